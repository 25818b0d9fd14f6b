#include "event/publisher/pub_agent.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "event/publisher/droma_publisher.h"
#include "event/publisher/pub_scheduler.h"
#include "event/publisher/pub_trace.h"

PubAgent PubAgent::cv_pubAgent(0);

namespace {
void trace(const std::string& text) { publisher_trace(text.c_str()); }
}  // namespace

PubAgent::PubAgent(int initInstance) : iv_initInstance(initInstance) {}

PubAgent::~PubAgent() {
  delete iv_pubScheduler;
  PubData::deleteDVSTableRow(iv_dvsRow);
  free(iv_ClusterName);
  PubConfig::deletePublisherList(iv_publisherList);
}

void PubAgent::resetForTest() {
  delete iv_pubScheduler;
  iv_pubScheduler = nullptr;
  PubData::deleteDVSTableRow(iv_dvsRow);
  iv_dvsRow = nullptr;
  free(iv_ClusterName);
  iv_ClusterName = nullptr;
  PubConfig::deletePublisherList(iv_publisherList);
  iv_publisherList = nullptr;
  iv_publisherNames[0] = '\0';
  iv_initDone = iv_initFirstEvent = 0;
  iv_zolMQ = nullptr;
  iv_zolm = nullptr;
  iv_DromaPublisher = nullptr;
}

void PubAgent::lock() {
  if (iv_DromaPublisher != nullptr) iv_DromaPublisher->lockPublish();
}
void PubAgent::unlock() {
  if (iv_DromaPublisher != nullptr) iv_DromaPublisher->unlockPublish();
}

void PubAgent::setClusterName(const char* name) {
  free(iv_ClusterName);
  iv_ClusterName = name != nullptr ? strdup(name) : nullptr;
}

void PubAgent::init() {
  trace("PubAgent::init()");
  // Under the publish lock: the engine thread loads publishers into the scheduler made here.
  lock();
  struct Unlock {
    PubAgent* agent;
    ~Unlock() { agent->unlock(); }
  } unlockAtEnd{this};
  if (iv_dvsRow == nullptr) {
    iv_dvsRow = PubData::createDVSTableRow(PUB_ROW_COLUMNS);
    iv_initDone = 1;
  }
  iv_initDone = 1;
  if (iv_pubScheduler == nullptr) {
    iv_pubScheduler = new PubScheduler;
    iv_publisherNames[0] = '\0';
    PubConfig::deletePublisherList(iv_publisherList);
    iv_publisherList = nullptr;
  }
}

void PubAgent::publishMarker(int eventType, PubData::DVS_Table_Row* row) {
  PubData::resetDVSTableRow(row);
  PubData::createAutomationManagerEventAttributes(row, eventType, iv_ClusterName);
  iv_pubScheduler->publish(row);
}

void PubAgent::publish(void* item) {
  auto* data = static_cast<PubData*>(item);
  if (!iv_initDone || iv_pubScheduler == nullptr) {
    PubData::release(data);
    return;
  }
  struct Guard {
    PubAgent* agent;
    PubData* data;
    ~Guard() {
      PubData::release(data);
      agent->unlock();
    }
  };
  lock();
  Guard guard{this, data};
  trace("PubAgent::publish()");
  const int marker = data->getAutomationManagerEvent();
  if (marker == 0 || marker == 1) {
    publishMarker(marker, iv_dvsRow);
    return;
  }
  const int rows = data->getNumberRows(0);
  for (int r = 0; r < rows; ++r) {
    PubData::resetDVSTableRow(iv_dvsRow);
    data->getDVSTableRow(iv_dvsRow, 0, r);
    data->getDVSConsumerRow(iv_dvsRow, 1, r);
    if (!iv_initFirstEvent) {
      const char* domain = PubData::getDVSTableRowStrVal(iv_dvsRow, ATTR_DOMAIN_NAME);
      if (domain != nullptr && *domain != '\0' && strncmp(domain, "DROMA", 5) != 0) setClusterName(domain);
      if (iv_ClusterName != nullptr) {
        std::unique_ptr<PubData::DVS_Table_Row, void (*)(PubData::DVS_Table_Row*)> started(
            PubData::createDVSTableRow(PUB_ROW_COLUMNS), PubData::deleteDVSTableRow);
        publishMarker(0, started.get());
        iv_initFirstEvent = 1;
      }
    }
    addALLPublisher(iv_dvsRow, iv_publisherList);
    iv_pubScheduler->publish(iv_dvsRow);
  }
}

void PubAgent::destroy() {
  trace("PubAgent::destroy()");
  if (!iv_initDone) return;
  lock();
  struct Unlock {
    PubAgent* agent;
    ~Unlock() { agent->unlock(); }
  } unlockAtEnd{this};
  publishMarker(1, iv_dvsRow);
  PubData::deleteDVSTableRow(iv_dvsRow);
  iv_dvsRow = nullptr;
  iv_pubScheduler->unloadPublisher(nullptr);
  delete iv_pubScheduler;
  iv_pubScheduler = nullptr;
  PubConfig::deletePublisherList(iv_publisherList);
  iv_publisherList = nullptr;
  iv_initDone = 0;
}

void PubAgent::loadPublisher(int, const char* names) {
  lock();
  struct Unlock {
    PubAgent* agent;
    ~Unlock() { agent->unlock(); }
  } unlockAtEnd{this};
  trace("PubAgent::loadPublisher(start)");
  if (iv_pubScheduler != nullptr) {
    // Names beyond the field's 1023 characters are dropped whole.
    std::string text = names != nullptr ? names : "";
    if (text.size() >= size_t(cv_namesSize)) {
      text.resize(cv_namesSize - 1);
      const size_t blank = text.rfind(' ');
      text.resize(blank == std::string::npos ? 0 : blank);
      trace("PubAgent::loadPublisher() names text too long, cut to: " + text);
    }
    PublisherList* newList = PubConfig::createPublisherList(text.c_str());
    PublisherList* load = getLoadPublisherList(iv_publisherList, newList);
    PublisherList* unload = getUnloadPublisherList(iv_publisherList, newList);
    PubConfig::deletePublisherList(iv_publisherList);
    iv_publisherList = newList;
    if (text != iv_publisherNames) {
      std::memcpy(iv_publisherNames, text.c_str(), text.size() + 1);
      for (const std::string* name : *unload) {
        iv_pubScheduler->unloadPublisher(*name == "ALL" ? nullptr : name->c_str());
      }
      for (const std::string* name : *load) {
        iv_pubScheduler->loadPublisher(*name == "ALL" ? nullptr : name->c_str());
      }
    }
    PubConfig::deletePublisherList(load);
    PubConfig::deletePublisherList(unload);
  }
  trace("PubAgent::loadPublisher(end)");
}

int PubAgent::validatePublisherList(const char* list, const char* reference, char** result) {
  if (iv_DromaPublisher == nullptr) return 1;
  lock();
  const int rc = iv_pubScheduler != nullptr ? iv_pubScheduler->validatePublisherList(list, reference, result) : 1;
  unlock();
  return rc;
}

PublisherList* PubAgent::getLoadPublisherList(const PublisherList* oldList, const PublisherList* newList) {
  auto* out = new PublisherList;
  if (newList == nullptr) return out;
  for (const std::string* name : *newList) {
    if (oldList != nullptr && PubConfig::listContains(oldList, name)) continue;
    out->push_back(new std::string(*name));
    trace("PubAgent::getLoadPublisherList() publisher: " + *name);
  }
  return out;
}

PublisherList* PubAgent::getUnloadPublisherList(const PublisherList* oldList, const PublisherList* newList) {
  auto* out = new PublisherList;
  if (oldList == nullptr || newList == nullptr) return out;
  for (const std::string* name : *oldList) {
    if (PubConfig::listContains(newList, name)) continue;
    out->push_back(new std::string(*name));
    trace("PubAgent::getUnloadPublisherList() publisher: " + *name);
  }
  return out;
}

void PubAgent::addALLPublisher(PubData::DVS_Table_Row* row, const PublisherList* enabled) {
  if (!PubConfig::listContains(enabled, "ALL")) return;
  PublisherList* consumers = PubConfig::createPublisherList(PubData::getDVSTableRowStrVal(row, ATTR_CONSUMERS));
  consumers->push_back(new std::string("ALL"));
  char* text = PubConfig::listToString(consumers);
  PubData::setColumn(row, ATTR_CONSUMERS, PubData::getDVSTableRowIntVal(row, ATTR_CONSUMERS), text);
  free(text);
  PubConfig::deletePublisherList(consumers);
}
