// RMAgRcp: starts and stops of monitoring, and dynamic-attribute queries (see
// rm_ag_control_points.h).
//
// An aggregate's start of monitoring registers on its constituents, a call that needs request
// threads of their managers (this one among them): it runs on a thread of its own, and the
// watch is answered once it ends. (A stop's unregistration waits for no manager.)
//
// Every id is started in the class at most once while it is monitored: a watch of an id already
// monitored is answered with its current value, and one that comes while a start is under way
// waits for that start's answer. A query of a local fixed resource starts the ids nobody
// monitors for itself, answers with what the starts give and stops them again unless a watch
// came for them meanwhile.
#include <algorithm>
#include <cstdio>
#include <functional>

#include "platform/rmc/worker_pool.h"
#include "platform/rmf/rm_errors.h"
#include "platform/rmfg/rm_ag_control_points.h"
#include "platform/rmfg/rm_gbl.h"

namespace qopl_rmf2v {

namespace {

rm_attribute_value opStateValue(rmc_opstate_t s) {
  rm_attribute_value v{0, ZQ_UINT32, {}};
  v.rm_value.val_uint32 = s;
  return v;
}

}  // namespace

// A watch, query or stop waiting for the completions of its ids. `remaining` counts the ids
// still to answer plus one while the request is still handing out its ids.
struct RMAgRcp::MonJoin {
  RMAttributeValueResponse* values = nullptr;  // a watch or a query
  RMAttributeIdResponse* ids = nullptr;        // a stop; none for the stop that ends a query's start
  bool query = false;
  std::vector<int> asked;      // query: the ids asked, in order
  std::vector<int> temporary;  // query: the ids monitored for it alone
  RMAgValues got;              // query: what the starts answered
  int remaining = 1;
  std::mutex mu;
};

bool RMAgRcp::isDynamicId(int id) const {
  const RMClassDef* def = its_agRccp->getClassDef();
  return id >= 0 && def && static_cast<uint32_t>(id) < def->dynResAttrCount;
}

void RMAgRcp::startMonitoringResourceAttrs(RMAttributeValueResponse* response, const rm_monitoring_data* data,
                                           unsigned count) {
  if (!data || count == 0) return response->ResponseComplete();
  // An aggregate's own dynamic attributes (beyond the derived OpState, which every node keeps)
  // change where its actions run: on the group leader. Watches and queries go there too.
  if (uint64_t leader = isAggregate() ? actionTarget() : 0) return response->RedirectResponse(leader);
  auto* join = new MonJoin;
  join->values = response;
  std::vector<int> start, ready;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    for (unsigned k = 0; k < count; ++k) {
      int id = data[k].rm_attribute_id;
      its_queryOnly.erase(id);  // watched from now on
      std::vector<MonJoin*>& waiting = its_starting[id];
      if (std::find(waiting.begin(), waiting.end(), join) != waiting.end()) continue;  // asked twice
      if (waiting.empty() && its_monitored.count(id)) ready.push_back(id);
      else if (waiting.empty()) start.push_back(id);
      waiting.push_back(join);
      its_monitored.insert(id);
      ++join->remaining;
    }
  }
  const bool nested = !start.empty();
  auto rest = [this, join, start = std::move(start), ready = std::move(ready)] {
    for (int id : start) {
      if (id == 0 && isAggregate()) watchConstituents();
    }
    startInClass(start);
    for (int id : ready) startMonitoringComplete(id);
    finishStart(join, -1, nullptr, nullptr);
  };
  if (!nested) return rest();
  runAside(std::move(rest));
}

void RMAgRcp::startInClass(const std::vector<int>& ids) {
  for (int id : ids) {
    try {
      startMonitoring(id);
    } catch (const std::exception& e) {
      cu_error_t* err = qopl_rmf::RMMapExceptionToError(e);
      startMonitoringComplete(id, err);
      cu_rel_error_1(err);
    }
  }
}

void RMAgRcp::finishStart(MonJoin* join, int id, const rm_attribute_value* value, const cu_error_t* error) {
  bool done;
  {
    std::lock_guard<std::mutex> lock(join->mu);
    if (id >= 0 && join->query) {
      if (value) join->got.set(*value);
    } else if (id >= 0 && error) {
      join->values->AttributeValueErrorResponse(id, error);
    } else if (id >= 0 && value) {
      join->values->AttributeValueResponse(value, 1);
    }
    done = --join->remaining == 0;
  }
  if (!done) return;
  if (join->query) return finishQuery(join);
  join->values->ResponseComplete();
  delete join;
}

std::vector<RMAgRcp::MonJoin*> RMAgRcp::takeStarting(int attributeId) {
  std::lock_guard<std::mutex> lock(its_mu);
  auto it = its_starting.find(attributeId);
  if (it == its_starting.end()) return {};
  std::vector<MonJoin*> joins = std::move(it->second);
  its_starting.erase(it);
  return joins;
}

void RMAgRcp::startMonitoringComplete(int attributeId, const cu_error_t* error) {
  std::vector<MonJoin*> joins = takeStarting(attributeId);
  if (joins.empty()) return;
  if (error) {
    for (MonJoin* j : joins) finishStart(j, attributeId, nullptr, error);
    return;
  }
  RMAgAttrResponse values;
  int id = attributeId;
  try {
    reportDynAttributeValues(&id, 1, &values);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: reportDynAttributeValues failed: %s\n", its_agRccp->getClassName(), e.what());
  }
  rm_attribute_value state = opStateValue(getOpState());
  const rm_attribute_value* v = values.values().find(attributeId);
  if (!v && attributeId == 0) v = &state;
  for (MonJoin* j : joins) finishStart(j, attributeId, v, nullptr);
}

void RMAgRcp::startMonitoringComplete(const rm_attribute_value& value, const cu_error_t* error) {
  std::vector<MonJoin*> joins = takeStarting(value.rm_attribute_id);
  // The value answers the start; an error that came with it (a monitor that failed) is traced
  // only, since an error in the answer would end the client's watch.
  for (MonJoin* j : joins) finishStart(j, value.rm_attribute_id, &value, nullptr);
  if (!joins.empty() && error)
    std::fprintf(stderr, "%s: monitoring of attribute %d started with an error: %s\n", its_agRccp->getClassName(),
                 value.rm_attribute_id, error->message.c_str());
}

void RMAgRcp::stopMonitoringResourceAttrs(RMAttributeIdResponse* response, const int* ids, unsigned count) {
  if (!ids || count == 0) return response->ResponseComplete();
  if (uint64_t leader = isAggregate() ? actionTarget() : 0) {
    bool here = false;
    for (unsigned k = 0; k < count; ++k) here = here || testMonitoringFlag(ids[k]);
    if (!here) return response->RedirectResponse(leader);
  }
  stopInClass(response, std::vector<int>(ids, ids + count), false);
}

void RMAgRcp::stopInClass(RMAttributeIdResponse* response, const std::vector<int>& ids, bool queryOnly) {
  auto* join = new MonJoin;
  join->ids = response;
  std::vector<int> ended;  // the ids whose monitoring this stop ends
  std::vector<int> list;
  // Starts still waiting for their first value: the stop ends the start (the class cancels a
  // run under way), so no completion would ever answer them.
  std::vector<std::pair<int, MonJoin*>> cut;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    for (int id : ids) {
      // A query's own monitoring ends only while nothing else took it on: a watch that came
      // after the query's answer (it found the id monitored) keeps it. Checked under the lock
      // that ends it, so that no watch comes between the check and the end.
      if (queryOnly && (!its_queryOnly.count(id) || its_starting.count(id))) continue;
      ended.push_back(id);
      its_monitored.erase(id);
      its_queryOnly.erase(id);
      auto starting = its_starting.find(id);
      if (starting != its_starting.end()) {
        for (MonJoin* j : starting->second) cut.emplace_back(id, j);
        its_starting.erase(starting);
      }
      if (its_stopping.count(id)) continue;
      its_stopping[id] = join;
      list.push_back(id);
      ++join->remaining;
    }
  }
  for (int id : ended) {
    if (id == 0 && isAggregate()) unwatchConstituents();
  }
  for (int id : list) {
    try {
      stopMonitoring(id);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: stopMonitoring failed: %s\n", its_agRccp->getClassName(), e.what());
      stopMonitoringComplete(id);
    }
  }
  if (!cut.empty()) {
    cu_error_t* err = nullptr;
    qopl_rmf::RMPkgCommonError(qopl_rmf::RM_COMMON_EVENT_REG, nullptr, &err, -1, "monitoring stopped before it started");
    for (auto& [id, j] : cut) finishStart(j, id, nullptr, err);
    cu_rel_error_1(err);
  }
  finishStop(join, -1);
}

void RMAgRcp::finishStop(MonJoin* join, int id) {
  bool done;
  {
    std::lock_guard<std::mutex> lock(join->mu);
    if (id >= 0 && join->ids) join->ids->AttributeIdResponse(id, nullptr);
    done = --join->remaining == 0;
  }
  if (!done) return;
  if (join->ids) join->ids->ResponseComplete();
  delete join;
}

void RMAgRcp::stopMonitoringComplete(int attributeId) {
  MonJoin* join;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    auto it = its_stopping.find(attributeId);
    if (it == its_stopping.end()) return;
    join = it->second;
    its_stopping.erase(it);
  }
  finishStop(join, attributeId);
}

void RMAgRcp::abandonMonitoring() {
  std::vector<MonJoin*> joins;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    for (auto& [id, waiting] : its_starting) joins.insert(joins.end(), waiting.begin(), waiting.end());
    for (auto& [id, j] : its_stopping) joins.push_back(j);
    its_starting.clear();
    its_stopping.clear();
  }
  std::sort(joins.begin(), joins.end());
  joins.erase(std::unique(joins.begin(), joins.end()), joins.end());
  for (MonJoin* j : joins) {
    if (j->values) j->values->ResponseComplete();
    if (j->ids) j->ids->ResponseComplete();
    delete j;
  }
}

void RMAgRcp::runAside(std::function<void()> rest) {
  RMRcp* self = isAggregate() ? its_agRccp->acquireRcp(getResourceHandle()) : nullptr;
  if (self != this) {
    its_agRccp->releaseRcp(self);
    return rest();
  }
  // Never destroyed, as the request threads: its tasks may still run while the process exits.
  // The tasks wait only on request threads, never on each other, so a bounded pool serves.
  static auto* gpAside = new zq::wire::WorkerPool(64);
  gpAside->post([this, rest = std::move(rest)] {
    try {
      rest();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "%s: monitoring of an aggregate failed: %s\n", its_agRccp->getClassName(), e.what());
    }
    its_agRccp->releaseRcp(this);
  });
}

// ---- queries ----

void RMAgRcp::reportDynAttributeValues(const int* ids, unsigned count, RMAttributeValueResponse* response) {
  if (uint64_t leader = isAggregate() ? actionTarget() : 0) return response->RedirectResponse(leader);
  // A constituent of another member node: its owner knows its state.
  if (uint64_t owner = isFixed() ? actionTarget() : 0) return response->RedirectResponse(owner);
  auto* join = new MonJoin;
  join->values = response;
  join->query = true;
  std::vector<int> start;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    for (unsigned k = 0; ids && k < count; ++k) {
      int id = ids[k];
      if (std::find(join->asked.begin(), join->asked.end(), id) != join->asked.end()) continue;
      join->asked.push_back(id);
      if (!isLocal() || !isDynamicId(id) || its_stopping.count(id)) continue;
      std::vector<MonJoin*>& waiting = its_starting[id];
      if (waiting.empty() && its_monitored.count(id)) {
        its_starting.erase(id);  // answered at the end from the current value
        continue;
      }
      if (waiting.empty()) {
        start.push_back(id);
        join->temporary.push_back(id);
        its_monitored.insert(id);
        its_queryOnly.insert(id);
      }
      waiting.push_back(join);
      ++join->remaining;
    }
  }
  startInClass(start);
  finishStart(join, -1, nullptr, nullptr);
}

void RMAgRcp::finishQuery(MonJoin* join) {
  RMAgAttrResponse now;
  try {
    reportDynAttributeValues(join->asked.data(), static_cast<unsigned>(join->asked.size()), &now);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: reportDynAttributeValues failed: %s\n", its_agRccp->getClassName(), e.what());
  }
  RMAgValues out;
  for (int id : join->asked) {
    const rm_attribute_value* v = join->got.find(id);
    if (!v) v = now.values().find(id);
    if (v) out.set(*v);
    // OpState is the framework's: a query gets it also when the class has not reported it.
    else if (id == 0) out.set(opStateValue(getOpState()));
  }
  join->values->AttributeValueResponse(out.data(), out.size());
  join->values->ResponseComplete();
  std::vector<int> temporary = std::move(join->temporary);
  delete join;
  if (temporary.empty()) return;
  std::function<void()> answered;
  {
    std::lock_guard<std::mutex> lock(its_mu);
    answered = its_queryAnsweredForTest;
  }
  if (answered) answered();
  stopInClass(nullptr, temporary, true);
}

void RMAgRcp::onQueryAnsweredForTest(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(its_mu);
  its_queryAnsweredForTest = std::move(hook);
}

}  // namespace qopl_rmf2v
