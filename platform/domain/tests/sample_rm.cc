// A small resource manager for the domain tests: class "ZQ.Sample" with resources defined by
// clients, one fixed resource per node ("fixed-K"), online/offline/reset, a state action, a
// class action that echoes its input, class actions that end the process, and a resource
// action "Pulse" that sends a paced series of Stamp changes (the benchmark's event source).
// With ZQ_SAMPLE_MASTER=K set, every node but K redirects defines and attribute changes to K;
// with ZQ_SAMPLE_START_DELAY=S it takes S seconds (of the environment's clock) before it serves.
// With ZQ_SAMPLE_FLIP_ON_WATCH=1, a resource whose OpState starts being watched changes it
// (offline <-> online) right after the watch is answered; with =2, the answer read before the
// change is sent after the change's notification. With ZQ_SAMPLE_UNREADABLE=NAME, the
// persistent attributes of resource NAME cannot be read (each is answered with an error), as a
// manager's whose store failed; with NAME:unknown each is answered as of a handle the manager
// does not know (a control point listed a moment before its own manager has the resource).
// With ZQ_SAMPLE_LOST_WATCH=NAME, resource NAME gives a persistent value only when its
// notification starts, and its first such answer is lost (an error). With
// ZQ_SAMPLE_COUNT_WATCH=NAME, the status tells how often monitoring of resource NAME's dynamic
// attributes was started and stopped. With ZQ_SAMPLE_SHARED=N, every node's manager also holds
// control points of the fixed resources of nodes 1 to N, as each node's manager of a class served
// on every node holds all of its resources (their values still come from their own node's).
// With ZQ_SAMPLE_END_FILE=F, while its node's root holds a file F, a manager that starts, or that
// is asked for the persistent values of its node's fixed resource, ends for good: it asks not to
// be restarted and hands its process to a helper that ends a moment later (0.1 s), so that its
// connection closes before its exit is collected, the read left unanswered.
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/cu/cu_error.h"
#include "platform/cu/cu_handle.h"
#include "platform/cu/env.h"
#include "platform/domain/domain_config.h"
#include "platform/rmf/rm_control_points.h"
#include "platform/rmf/rm_daemon.h"
#include "platform/rmf/rm_errors.h"
#include "platform/rmf/rm_link.h"
#include "platform/rmf/rm_rmcp.h"

using namespace qopl_rmf2v;

namespace {

const sr_sd_field_def_t kMoveFields[] = {{ZQ_UINT32, "State"}, {ZQ_UINT64_ARRAY, "NodeIDs"}};
const sr_sd_def_t kMoveDef = {2, kMoveFields};
const RMPersAttrDefs kPersRes[] = {
    {"Name", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0, {2}},
    {"Level", ZQ_UINT32, nullptr, nullptr, 0, 0, {2}},
    {"NodeIDs", ZQ_UINT64_ARRAY, nullptr, nullptr, 0, 0, {2}},
};
const RMDynAttrDefs kDynRes[] = {
    {"OpState", ZQ_UINT32, nullptr, 2, 0, {2}},
    {"MoveState", ZQ_SD_PTR, &kMoveDef, 2, 0, {2}},
    {"ConfigChanged", ZQ_UINT32, nullptr, 3, 0, {2}},
    {"Stamp", ZQ_UINT64, nullptr, 2, 0, {2}},
};
const RMPersAttrDefs kPersClass[] = {{"Mode", ZQ_UINT32, nullptr, nullptr, 0, 0, {2}}};
const RMActionDefs kResActions[] = {{"SetState", nullptr, nullptr, 0, {2}}, {"Pulse", nullptr, nullptr, 0, {2}}};
const RMActionDefs kClassActions[] = {
    {"Echo", nullptr, nullptr, 0, {2}}, {"Quit", nullptr, nullptr, 0, {2}}, {"Crash", nullptr, nullptr, 0, {2}}};
const RMClassDef kClass = {"ZQ.Sample", 0x3d, nullptr, nullptr, nullptr, kPersClass, 1, kPersRes, 3,
                           nullptr, 0, kDynRes, 4, kClassActions, 3, kResActions, 2};

RMDaemon* gpDaemon = nullptr;

uint32_t masterNode() {
  const char* m = std::getenv("ZQ_SAMPLE_MASTER");
  return m ? static_cast<uint32_t>(std::atoi(m)) : 0;
}

// ZQ_SAMPLE_END_FILE: the manager ends for good when its node's root (the process's folder) holds
// that file. The descriptors, its connection's among them, close on exec: the pid lives on.
void endForGoodIfAsked() {
  const char* file = std::getenv("ZQ_SAMPLE_END_FILE");
  if (file == nullptr || ::access(file, F_OK) != 0) return;
  std::string ack;
  qopl_rmf2v::detail::FrameworkLink::instance().call(zq::wire::MSG_NORESTART, "", &ack, std::chrono::seconds(5));
  ::execlp("sleep", "sleep", "0.1", static_cast<char*>(nullptr));
  std::_Exit(127);
}

// Every one of ids answered with the same error.
void answerErrors(RMAttributeValueResponse* r, const int* ids, unsigned n, int code, int message, const char* text) {
  cu_error_t* error = nullptr;
  cu_pkg_error_1(&error, code, nullptr, "zq.cat", 1, message, "%s", text);
  for (unsigned k = 0; k < n; ++k) r->AttributeValueErrorResponse(ids[k], error);
  cu_rel_error_1(error);
  r->ResponseComplete();
}

class SampleRcp : public RMRcp {
 public:
  SampleRcp(const zq_resource_handle_t* h, RMRccp* rccp, std::string name, uint32_t level, uint64_t nodeId)
      : RMRcp(h, rccp, 0), iv_name(std::move(name)), iv_level(level), iv_nodeId(nodeId) {}

  void getAttributeValues(RMAttributeValueResponse* r, const int* ids, unsigned n) override {
    if (iv_name == "fixed-" + std::to_string(getRmcp()->getNodeNumber())) endForGoodIfAsked();
    std::lock_guard<std::mutex> lock(iv_mu);
    const char* unreadable = std::getenv("ZQ_SAMPLE_UNREADABLE");
    if (unreadable != nullptr && iv_name == unreadable) {
      return answerErrors(r, ids, n, 0x10020, 1, "The registry store failed: read row: file is not a database.");
    }
    if (unreadable != nullptr && iv_name + ":unknown" == unreadable) {
      return answerErrors(r, ids, n, 0x10008, 4, "The resource handle is not known.");
    }
    zq_array_t* nodes = qopl_rmf::RMMakeArray(ZQ_UINT64, 1, iv_nodeId);
    for (unsigned k = 0; k < n; ++k) {
      rm_attribute_value v{ids[k], ZQ_NONE, {}};
      if (ids[k] == 0) { v.rm_data_type = ZQ_CHAR_PTR; v.rm_value.ptr_char = const_cast<char*>(iv_name.c_str()); }
      else if (ids[k] == 1) { v.rm_data_type = ZQ_UINT32; v.rm_value.val_uint32 = iv_level; }
      else if (ids[k] == 2) { v.rm_data_type = ZQ_UINT64_ARRAY; v.rm_value.ptr_array = nodes; }
      else continue;
      r->AttributeValueResponse(&v, 1);
    }
    zq_value_t nv;
    nv.ptr_array = nodes;
    zq_free_value(ZQ_UINT64_ARRAY, nv);
    r->ResponseComplete();
  }

  // ZQ_SAMPLE_LOST_WATCH: one flag per attribute, as managers keep; the lost first answer is one
  // that never came back (the notifications started all the same). The status counts the rest.
  void enablePersResourceAttrsNotification(RMAttributeValueResponse* r, const int* ids, unsigned n) override {
    const char* lost = std::getenv("ZQ_SAMPLE_LOST_WATCH");
    std::vector<int> fresh;
    unsigned enables = 0;
    {
      std::lock_guard<std::mutex> lock(iv_mu);
      if (lost != nullptr && iv_name == lost) {
        enables = ++iv_enables;
        for (unsigned k = 0; k < n; ++k) {
          if (iv_enabled.insert(ids[k]).second) fresh.push_back(ids[k]);
        }
      }
    }
    if (enables == 0) return RMRcp::enablePersResourceAttrsNotification(r, ids, n);
    if (enables == 1) return answerErrors(r, ids, n, 0x10021, 2, "The answer was lost.");
    if (fresh.empty()) r->ResponseComplete();
    else getAttributeValues(r, fresh.data(), static_cast<unsigned>(fresh.size()));
    gpDaemon->setStatusString("%s watched %u times", lost, enables);
  }
  void disablePersResourceAttrsNotification(RMAttributeIdResponse* r, const int* ids, unsigned n) override {
    {
      std::lock_guard<std::mutex> lock(iv_mu);
      for (unsigned k = 0; k < n; ++k) iv_enabled.erase(ids[k]);
    }
    RMRcp::disablePersResourceAttrsNotification(r, ids, n);
  }

  void setAttributeValues(RMAttributeIdResponse* r, const rm_attribute_value* values, unsigned n) override {
    if (redirect(r)) return;
    {
      std::lock_guard<std::mutex> lock(iv_mu);
      for (unsigned k = 0; k < n; ++k) {
        if (values[k].rm_attribute_id == 0 && values[k].rm_data_type == ZQ_CHAR_PTR) iv_name = values[k].rm_value.ptr_char;
        if (values[k].rm_attribute_id == 1 && values[k].rm_data_type == ZQ_UINT32) iv_level = values[k].rm_value.val_uint32;
        r->AttributeIdResponse(values[k].rm_attribute_id, nullptr);
      }
    }
    r->ResponseComplete();
    notifyPersistentResourceAttrsModified(values, n);
    rm_attribute_value pulse{2, ZQ_UINT32, {}};
    pulse.rm_value.val_uint32 = 1;
    notifyDynamicResourceAttrsModified(&pulse, 1);
  }

  void reportDynAttributeValues(const int* ids, unsigned n, RMAttributeValueResponse* r) override {
    if (!r) return;
    std::lock_guard<std::mutex> lock(iv_mu);
    answerDynLocked(ids, n, r);
    r->ResponseComplete();
  }

  void answerDynLocked(const int* ids, unsigned n, RMAttributeValueResponse* r) {
    for (unsigned k = 0; k < n; ++k) {
      rm_attribute_value v{ids[k], ZQ_UINT32, {}};
      if (ids[k] == 0) {
        v.rm_value.val_uint32 = iv_opState;
        r->AttributeValueResponse(&v, 1);
      } else if (ids[k] == 1) {
        zq_array_t* nodes = iv_opState == 1 ? qopl_rmf::RMMakeArray(ZQ_UINT64, 1, iv_nodeId) : cu_ptr_empty_array;
        zq_structured_data_t* sd = qopl_rmf::RMMakeSdImm(2, ZQ_UINT32, iv_opState == 1 ? 2u : 0u, ZQ_UINT64_ARRAY, nodes);
        v.rm_data_type = ZQ_SD_PTR;
        v.rm_value.ptr_sd = sd;
        r->AttributeValueResponse(&v, 1);
        zq_free_value(ZQ_SD_PTR, v.rm_value);
        zq_value_t nv;
        nv.ptr_array = nodes;
        zq_free_value(ZQ_UINT64_ARRAY, nv);
      } else if (ids[k] == 2) {
        v.rm_value.val_uint32 = 0;
        r->AttributeValueResponse(&v, 1);
      } else if (ids[k] == 3) {
        v.rm_data_type = ZQ_UINT64;
        v.rm_value.val_uint64 = iv_stamp;
        r->AttributeValueResponse(&v, 1);
      }
    }
  }

  void invokeAction(RMActionResponse* r, int index, const zq_structured_data_t* input) override {
    if (index == 0 && input && input->count == 1 && input->elems[0].data_type == ZQ_UINT32) {
      setState(input->elems[0].value.val_uint32);
      r->ActionResponse(index, nullptr);
      r->ResponseComplete();
      return;
    }
    if (index == 1 && input && input->count == 2 && input->elems[0].data_type == ZQ_UINT32 &&
        input->elems[1].data_type == ZQ_UINT32) {
      uint32_t count = input->elems[0].value.val_uint32, rate = input->elems[1].value.val_uint32;
      r->ActionResponse(index, nullptr);
      r->ResponseComplete();
      std::thread([this, count, rate] { pulse(count, rate); }).detach();
      return;
    }
    RMRcp::invokeAction(r, index, input);
  }

  // ZQ_SAMPLE_COUNT_WATCH: the starts and stops of monitoring of the resource named.
  void countMonitoring(bool start) {
    const char* counted = std::getenv("ZQ_SAMPLE_COUNT_WATCH");
    if (counted == nullptr || iv_name != counted) return;
    unsigned starts = 0, stops = 0;
    {
      std::lock_guard<std::mutex> lock(iv_mu);
      (start ? iv_starts : iv_stops) += 1;
      starts = iv_starts;
      stops = iv_stops;
    }
    gpDaemon->setStatusString("%s monitored %u times, stopped %u times", counted, starts, stops);
  }
  void stopMonitoringResourceAttrs(RMAttributeIdResponse* r, const int* ids, unsigned n) override {
    countMonitoring(false);
    RMRcp::stopMonitoringResourceAttrs(r, ids, n);
  }

  void startMonitoringResourceAttrs(RMAttributeValueResponse* r, const rm_monitoring_data* data,
                                    unsigned n) override {
    countMonitoring(true);
    const char* flip = std::getenv("ZQ_SAMPLE_FLIP_ON_WATCH");
    const bool after = flip && std::strcmp(flip, "1") == 0, before = flip && std::strcmp(flip, "2") == 0;
    bool opState = false;
    for (unsigned k = 0; k < n; ++k) opState = opState || data[k].rm_attribute_id == 0;
    if (!(after || before) || !opState) return RMRcp::startMonitoringResourceAttrs(r, data, n);
    std::vector<int> ids;
    for (unsigned k = 0; k < n; ++k) ids.push_back(data[k].rm_attribute_id);
    std::lock_guard<std::mutex> lock(iv_mu);
    answerDynLocked(ids.data(), n, r);
    // The answer holds the values from before the change either way; "2" sends it after the
    // change's notification.
    if (after) r->ResponseComplete();
    setStateLocked(iv_opState == 1 ? 2 : 1);
    if (before) r->ResponseComplete();
  }

  void online(RMSimpleResponse* r, const char*, const zq_structured_data_t*) override {
    r->SimpleResponse(nullptr);
    setState(1);
  }
  void offline(RMSimpleResponse* r, unsigned, const zq_structured_data_t*) override {
    r->SimpleResponse(nullptr);
    setState(2);
  }
  void reset(RMSimpleResponse* r, const zq_structured_data_t*) override {
    r->SimpleResponse(nullptr);
    setState(2);
  }

 private:
  template <class R>
  bool redirect(R* r) {
    uint32_t m = masterNode();
    if (!m || m == getRmcp()->getNodeNumber()) return false;
    r->RedirectResponse(zq::domain::nodeIdFor(m));
    return true;
  }
  // count changes of Stamp, each the monotonic time it was sent (ns), rate per second (0: at
  // once): the benchmark's event source.
  void pulse(uint32_t count, uint32_t rate) {
    zq::env::MonoTime start = zq::env::monoNow();
    for (uint32_t k = 0; k < count; ++k) {
      if (rate) {
        zq::env::MonoTime due = start + std::chrono::nanoseconds(uint64_t(k) * 1000000000ull / rate);
        zq::env::Duration early = due - zq::env::monoNow();
        if (early > std::chrono::microseconds(50)) zq::env::sleepFor(early);
      }
      rm_attribute_value v{3, ZQ_UINT64, {}};
      v.rm_value.val_uint64 = static_cast<uint64_t>(zq::env::monoNow().time_since_epoch().count());
      {
        std::lock_guard<std::mutex> lock(iv_mu);
        iv_stamp = v.rm_value.val_uint64;
      }
      notifyDynamicResourceAttrsModified(&v, 1);
    }
  }

  void setState(uint32_t s) {
    std::lock_guard<std::mutex> lock(iv_mu);
    setStateLocked(s);
  }
  // Notified under the lock: changes made on several request threads at once are notified in
  // the order they were made.
  void setStateLocked(uint32_t s) {
    iv_opState = s;
    rm_attribute_value v[2] = {{0, ZQ_UINT32, {}}, {1, ZQ_SD_PTR, {}}};
    v[0].rm_value.val_uint32 = s;
    zq_structured_data_t* move = qopl_rmf::RMMakeSdImm(2, ZQ_UINT32, s == 1 ? 2u : 0u, ZQ_UINT64_ARRAY, cu_ptr_empty_array);
    v[1].rm_value.ptr_sd = move;
    notifyDynamicResourceAttrsModified(v, 2);
    zq_free_value(ZQ_SD_PTR, v[1].rm_value);
  }

  std::mutex iv_mu;
  std::string iv_name;
  uint32_t iv_level;
  uint64_t iv_nodeId;
  uint32_t iv_opState = 2;
  uint64_t iv_stamp = 0;
  unsigned iv_enables = 0;   // of persistent notification (ZQ_SAMPLE_LOST_WATCH)
  std::set<int> iv_enabled;  // persistent attributes whose notification runs
  unsigned iv_starts = 0, iv_stops = 0;  // of monitoring (ZQ_SAMPLE_COUNT_WATCH)
};

class SampleRccp : public RMRccp {
 public:
  explicit SampleRccp(RMRmcp* rmcp) : RMRccp("ZQ.Sample", 0, rmcp) {
    uint32_t node = rmcp->getNodeNumber();
    zq_resource_handle_t h = cu_make_resource_handle_1(getClassId(), static_cast<uint16_t>(node), rmcp->getNodeId(), 1, true);
    new SampleRcp(&h, this, "fixed-" + std::to_string(node), 0, rmcp->getNodeId());
    const char* shared = std::getenv("ZQ_SAMPLE_SHARED");
    for (uint32_t other = 1; shared && other <= static_cast<uint32_t>(std::atoi(shared)); ++other) {
      if (other == node) continue;
      const uint64_t id = zq::domain::nodeIdFor(other);
      zq_resource_handle_t oh = cu_make_resource_handle_1(getClassId(), static_cast<uint16_t>(other), id, 1, true);
      new SampleRcp(&oh, this, "fixed-" + std::to_string(other), 0, id);
    }
  }

  void defineResource(RMDefineResourceResponse* r, const zq_structured_data_t*, const rm_attribute_value* values,
                      unsigned n) override {
    uint32_t m = masterNode();
    if (m && m != getRmcp()->getNodeNumber()) {
      r->RedirectResponse(zq::domain::nodeIdFor(m));
      return;
    }
    std::string name;
    uint32_t level = 0;
    for (unsigned k = 0; k < n; ++k) {
      if (values[k].rm_attribute_id == 0 && values[k].rm_data_type == ZQ_CHAR_PTR) name = values[k].rm_value.ptr_char;
      if (values[k].rm_attribute_id == 1 && values[k].rm_data_type == ZQ_UINT32) level = values[k].rm_value.val_uint32;
    }
    if (name.empty()) {
      cu_error_t* e = nullptr;
      // Ends with a newline, as message catalog texts do.
      cu_pkg_error_1(&e, 17, nullptr, nullptr, 0, 0, "A sample resource needs a Name.\n");
      zq_resource_handle_t none{};
      r->DefineResourceResponse(&none, e);
      cu_rel_error_1(e);
      return;
    }
    zq_resource_handle_t h;
    makeResourceHandles(getRmcp()->getNodeNumber(), 0, 1, &h);
    new SampleRcp(&h, this, name, level, getRmcp()->getNodeId());
    r->DefineResourceResponse(&h, nullptr);
  }

  void undefineResources(RMUndefineResourcesResponse* r, const zq_structured_data_t*, const zq_resource_handle_t* hs,
                         unsigned n) override {
    for (unsigned k = 0; k < n; ++k) {
      RMRcp* rcp = findRcpByHandle(&hs[k]);
      cu_error_t* e = nullptr;
      if (rcp) rcp->deleteRcp();
      else qopl_rmf::RMPkgCommonError(0x10008, nullptr, &e);
      r->UndefineResourcesResponse(&hs[k], e);
      if (e) cu_rel_error_1(e);
    }
    r->ResponseComplete();
  }

  void getClassAttributeValues(RMAttributeValueResponse* r, const rmc_attribute_id_t* ids, unsigned n) override {
    for (unsigned k = 0; k < n; ++k) {
      if (ids[k] != 0) continue;
      rm_attribute_value v{0, ZQ_UINT32, {}};
      v.rm_value.val_uint32 = iv_mode;
      r->AttributeValueResponse(&v, 1);
    }
    r->ResponseComplete();
  }

  void setClassAttributeValues(RMAttributeIdResponse* r, const rm_attribute_value* values, unsigned n) override {
    for (unsigned k = 0; k < n; ++k) {
      if (values[k].rm_attribute_id == 0 && values[k].rm_data_type == ZQ_UINT32) iv_mode = values[k].rm_value.val_uint32;
      r->AttributeIdResponse(values[k].rm_attribute_id, nullptr);
    }
    r->ResponseComplete();
    notifyPersistentClassAttrsModified(values, n);
  }

  void invokeClassAction(RMActionResponse* r, int index, const zq_structured_data_t* input) override {
    if (index == 0) {
      r->ActionResponse(index, input);
      r->ResponseComplete();
    } else if (index == 1) {
      r->ActionResponse(index, nullptr);
      r->ResponseComplete();
      gpDaemon->exitNoRestart(3);
    } else {
      std::abort();
    }
  }

 private:
  uint32_t iv_mode = 0;
};

class SampleDaemon : public RMDaemon {
 public:
  SampleDaemon() : RMDaemon("ZQ.SampleRM", 0, 0, "", "", 1) {}
  void mainInitThread(void* token) override {
    auto* rmcp = static_cast<RMRmcp*>(token);
    if (const char* d = std::getenv("ZQ_SAMPLE_START_DELAY")) zq::env::sleepFor(std::chrono::seconds(std::atoi(d)));
    endForGoodIfAsked();
    new SampleRccp(rmcp);
    rmcp->start();
    setStatusString("%s", "serving ZQ.Sample");
  }
  int otherRequest(short request, short, short, const void* text, int) override {
    dae_inform_printf("request %d: %s\n", request, static_cast<const char*>(text));
    return 0;
  }
};

}  // namespace

int main() {
  SampleDaemon daemon;
  gpDaemon = &daemon;
  RMClassEntry classes[] = {{&kClass}};
  RMRmcp rmcp("ZQ.SampleRM", 1, classes, 1, 0);
  daemon.startInitThread(&rmcp);
  int rc = daemon.handleSRC(0);
  std::_Exit(rc);
}
