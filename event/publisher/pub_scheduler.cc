/*
 * Loads and unloads publisher modules by name and routes each event row to them. loadPublisher
 * reads the configuration, adds the built-in publisher and initialises the selected modules.
 * publish has the filter complete the row, asks isEventForPublisher about each module and delivers
 * to the enabled ones. A module that fails is disabled and the loop goes on with the rest. Because
 * publish gives up the lock for a moment, nothing taken from the configuration may be kept across
 * that point.
 */
#include "event/publisher/pub_scheduler.h"

#include <cstring>
#include <string>

#include "event/publisher/droma_publisher.h"
#include "event/publisher/pub_agent.h"
#include "event/publisher/pub_error.h"
#include "event/publisher/pub_trace.h"

namespace {

void trace(const std::string& text) { publisher_trace(text.c_str()); }
bool internalName(const char* name) { return strcmp(name, "RMC") == 0 || strcmp(name, "EKZ") == 0; }
void traceError(std::exception& e) {
  // Only a PubError reaches the system log here; any other exception passes without a word, so the
  // callers add a trace line of their own.
  if (auto* error = dynamic_cast<PubError*>(&e)) publisher_syslog(error);
}

}  // namespace

PubScheduler::PubScheduler() : iv_pubConfig(new PubConfig), iv_pubFilter(new PubFilter) {}

PubScheduler::~PubScheduler() {
  delete iv_pubConfig;
  delete iv_pubFilter;
}

void PubScheduler::loadPublisher(const char* name) {
  const std::string shown = name != nullptr ? name : "ALL";
  trace("PubScheduler::loadPublisher(start) publisher name: " + shown);
  if (name == nullptr || strcmp(name, "RMC") != 0) {
    try {
      iv_pubConfig->readFile(iv_pubConfig->getNumberPublisher() == 0 ? 0 : 1, 0, nullptr);
    } catch (std::exception& e) {
      traceError(e);
      trace("PubScheduler::loadPublisher() disabled all publishers");
      // A failed read discards the whole configuration object, not just the new entries. An empty
      // one takes its place, so the pointer stays valid for addQuillon below and for later calls.
      delete iv_pubConfig;
      iv_pubConfig = new PubConfig;
    }
  }
  try {
    iv_pubConfig->addQuillon();
  } catch (std::exception& e) {
    traceError(e);
    trace("PubScheduler::loadPublisher() disabled RMC publisher.");
  }
  int selected = 0;
  for (int i = 0; i < iv_pubConfig->getNumberPublisher(); ++i) {
    PubModule* module = iv_pubConfig->getPublisher(i);
    const char* moduleName = module->getPublisherName() ? module->getPublisherName() : "";
    // A null name skips the internal publishers, while a given name needs an exact match. So "RMC"
    // is initialised only when asked for by name.
    if (name == nullptr ? internalName(moduleName) : strcmp(moduleName, name) != 0) continue;
    // Counted before initDLL, so the report after the loop means that nothing matched, not that a
    // match failed to load.
    ++selected;
    try {
      module->initDLL();
    } catch (std::exception& e) {
      traceError(e);
      module->enable(0);
      trace("PubScheduler::loadPublisher() disabled publisher name: " + shown);
      publisher_sysmsg_detail(PUB_SYSLOG_ONE_DISABLED, __FILE__, __LINE__, "'%s'", shown.c_str());
    }
  }
  if (selected == 0) {
    trace("PubScheduler::loadPublisher() No external publisher found.");
    publisher_sysmsg_detail(PUB_SYSLOG_ALL_DISABLED, __FILE__, __LINE__, nullptr);
  }
  trace("PubScheduler::loadPublisher(end) publisher name: " + shown);
}

void PubScheduler::unloadPublisher(const char* name) {
  const std::string shown = name != nullptr ? name : "ALL";
  trace("PubScheduler::unloadPublisher(start) publisher name: " + shown);
  for (int i = 0; i < iv_pubConfig->getNumberPublisher();) {
    PubModule* module = iv_pubConfig->getPublisher(i);
    const char* moduleName = module->getPublisherName() ? module->getPublisherName() : "";
    const bool selected = name == nullptr ? !internalName(moduleName) : strcmp(moduleName, name) == 0;
    if (!selected) {
      ++i;
      continue;
    }
    iv_pubConfig->removePublisher(module);
    // A removal may shift the positions, so the search starts again from the front; it ends when a
    // full pass meets no selected module.
    i = 0;
  }
  trace("PubScheduler::unloadPublisher(end) publisher name: " + shown);
}

int PubScheduler::isEventForPublisher(void* row, const char* name) {
  auto* r = static_cast<PubData::DVS_Table_Row*>(row);
  PublisherList* consumers = PubConfig::createPublisherList(PubData::getDVSTableRowStrVal(r, ATTR_CONSUMERS));
  int result = 0;
  bool all = false, rmc = false;
  for (const std::string* c : *consumers) {
    // An exact name decides at once with 2, whatever else the list holds. "ALL" and "RMC" are only
    // noted here and weighed after the loop.
    if (*c == name) {
      result = 2;
      break;
    }
    all = all || *c == "ALL";
    rmc = rmc || *c == "RMC";
  }
  PubConfig::deletePublisherList(consumers);
  // "ALL" does not cover the internal names: a list holding only "ALL" gives 1 for an external
  // publisher and 0 for "RMC".
  if (result == 0 && all && !internalName(name)) result = 1;
  if (result == 0 && rmc) {
    const int family = PubData::getDVSTableRowIntVal(r, ATTR_EVENT_FAMILY);
    const int type = PubData::getDVSTableRowIntVal(r, ATTR_EVENT_TYPE);
    // An "RMC" entry has already given RMC itself a 2, so these rules serve the other names.
    // Family 1 gives 1 for type 2 but 0 for type 3. Family 2 with type 1 gives 0 when the resource
    // type is 8 or the managed-resource flag is 1, and otherwise 1.
    if (family == 1 && type != 3) {
      result = 1;
    } else if (family == 2 && type == 1) {
      result = PubData::getDVSTableRowIntVal(r, ATTR_RESOURCE_TYPE) == 8 ||
                       PubData::getDVSTableRowIntVal(r, ATTR_FLAG_MANAGED_RESOURCE) == 1
                   ? 0
                   : 1;
    } else if (family == 2 && type == 3) {
      result = 1;
    }
  }
  trace(std::string("PubScheduler::isEventForPublisher() ") + name + " = " + std::to_string(result));
  return result;
}

void PubScheduler::publish(void* row) {
  DromaPublisher* entry = PubAgent::instance().getDromaPublisher();
  int value = -1;
  if (entry != nullptr) {
    // The caller must hold the publish lock on entry. Another thread may load or unload modules
    // while it is released, so the module count and pointers are read only after it is taken
    // again.
    entry->unlockPublish();
    value = entry->getPublishers();
    entry->lockPublish();
  }
  // The initial -1 also ends here, so a missing entry object drops the event just as a value of 0
  // does.
  if (value < 1) {
    trace("PubScheduler::publish() all publishers disabled.");
    return;
  }
  auto* r = static_cast<PubData::DVS_Table_Row*>(row);
  // Must run before routing, because isEventForPublisher reads attributes such as the resource
  // type that the filter completes.
  if (iv_pubFilter->checkEventAttributes(r) != 0) return;
  trace("PubScheduler::publish() printDVSTableRow start ----");
  PubData::printDVSTableRow(r);
  trace("PubScheduler::publish() printDVSTableRow end   ----");
  int sent = 0;
  const int count = iv_pubConfig->getNumberPublisher();
  for (int i = 0; i < count; ++i) {
    PubModule* module = iv_pubConfig->getPublisher(i);
    if (module == nullptr) continue;
    const char* name = module->getPublisherName() ? module->getPublisherName() : "";
    if (isEventForPublisher(row, name) <= 0) continue;
    if (!module->isEnabled()) {
      trace(std::string("PubScheduler::publish() ignored disabled publisher name: ") + name);
      continue;
    }
    try {
      module->publish(row);
      ++sent;
    } catch (std::exception& e) {
      traceError(e);
      // Later events stop at the isEnabled test above, so the system log gets one entry for the
      // failure and not one per event. The plug-in itself stays loaded; only the flag changes.
      if (module->isEnabled()) {
        module->enable(0);
        trace(std::string("PubScheduler::publish() disabled publisher name: ") + name);
        publisher_sysmsg_detail(PUB_SYSLOG_ONE_DISABLED, __FILE__, __LINE__, "'%s'", name);
      }
    }
  }
  // sent counts deliveries, so an event that no module wanted is traced too; with fewer than two
  // publishers nothing is traced.
  if (sent == 0 && iv_pubConfig->getNumberPublisher() >= 2) {
    trace("PubScheduler::publish() Event could not be send to at least one publisher.");
  }
}

int PubScheduler::validatePublisherList(const char* list, const char* reference, char** result) {
  return iv_pubConfig->validatePublisherList(list, reference, result);
}
