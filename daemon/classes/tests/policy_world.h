// Test support for equivalencies and relationships: the four policy classes on the master over a
// small policy built in the model (zq::testing::PolicyFixture: nodes, groups, resources), the
// update controller committing locally, the engine queue and release 2.2 active. Requests go
// through the control points as the framework hands them (a resource control point held in use
// for the call) and their answers come back rendered.
// Threads: the test's thread; the service counters also count from request threads a test starts.
#pragma once

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "daemon/classes/tests/group_world.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/tests/policy_fixture.h"

namespace classes_test {

using Strings = std::vector<std::string>;

// The message number of an answer ("2621-216"), or "" for none.
inline std::string messageOf(const std::string& error) { return error.substr(0, 8); }

inline rm_attribute_value handleValue(int id, const zq_resource_handle_t* h) {
  return {id, ZQ_RSRC_HANDLE_PTR, {.ptr_rsrc_handle = const_cast<zq_resource_handle_t*>(h)}};
}
inline rm_attribute_value arrayValue(int id, zq_array_t* a) { return {id, ZQ_RSRC_HANDLE_PTR_ARRAY, {.ptr_array = a}}; }

// An array of handles owned by the test.
struct Handles {
  Handles(std::initializer_list<const zq_resource_handle_t*> hs) {
    array = zq_alloc_array(static_cast<uint32_t>(hs.size()));
    uint32_t i = 0;
    for (const zq_resource_handle_t* h : hs) array->elems[i++].ptr_rsrc_handle = h ? zq_alloc_handle(*h) : nullptr;
  }
  ~Handles() { zq_free_value(ZQ_RSRC_HANDLE_PTR_ARRAY, {.ptr_array = array}); }
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  zq_array_t* array;
};

// The process's controller and queue, with failures a test asks for: the next end of an update
// fails (the update released as a failed end leaves it), tree locks are refused or throw.
struct PolicyServices : Services {
  upd_rc_t bgnUpdate(UpdObj* u) override {
    ++begun;
    return Services::bgnUpdate(u);
  }
  upd_rc_t cancelUpd(UpdObj* u) override {
    ++closed;
    return Services::cancelUpd(u);
  }
  void CMDComplete(UpdObj* u) override {
    ++closed;
    Services::CMDComplete(u);
  }
  upd_rc_t endUpdate(UpdObj* u) override {
    if (!failNextEnd) return Services::endUpdate(u);
    failNextEnd = false;
    ++closed;
    daemonContext().gpUpdCtl->cancelUpd(u);
    return UPD_CANCEL_RC;
  }
  int LockTrees(std::list<void*>& trees) override {
    ++locks;
    if (throwOnLock) throw std::runtime_error("lock");
    return refuseLocks ? 0 : Services::LockTrees(trees);
  }
  bool failNextEnd = false, refuseLocks = false, throwOnLock = false;
  // Counted on the request threads of a test that defines from several.
  std::atomic<int> locks{0};
  std::atomic<int> begun{0}, closed{0};  // updates begun, and cancelled or completed
};

struct PolicyWorld : ModelBase {
  PolicyWorld() : savedVersion(daemonContext().gActiveDROMA_VN) {
    daemonContext().engineQueue = &queue;
    daemonContext().modelWork = &modelWork;
    daemonContext().gpUpdCtl = &upd;
    daemonContext().configUpdates = &upd;
    daemonContext().gActiveDROMA_VN = 0x02020000;
    p.allNodes();
    for (unsigned n = 1; n <= 3; ++n) p.node(n);
    // The resource classes answer from the model: nothing is asked of RMC for them (a handle the
    // model does not know is refused as not valid, as for the daemon's own classes).
    for (ClassInfo* c : {&p.app, &p.test}) c->setMyClass(true);
    ZOLMQ::setNoGoLogForTest([](const char*) {});
    // The engine takes work and locks trees; what it is asked is left on the queue.
    queue.enableForTest();
    queue.scriptResultForTest(LOCK_TREES, RC_OK);
  }
  ~PolicyWorld() {
    ZOLMQ::setNoGoLogForTest(nullptr);
    daemonContext().gActiveDROMA_VN = savedVersion;
    daemonContext().gpUpdCtl = nullptr;
    daemonContext().configUpdates = nullptr;
  }

  struct Defined {
    zq_resource_handle_t handle{};
    std::string error;  // "" on success
  };
  Defined define(DROMARccp& rccp, std::vector<rm_attribute_value> values) {
    Answer a;
    rccp.defineResource(a.make<qopl_rmf2v::RMDefineResourceResponse>(), nullptr, values.data(),
                        static_cast<unsigned>(values.size()));
    Defined d;
    d.error = a.error().errmsg;
    for (const auto& r : a.response.records) {
      if (!r.handle.isNull()) d.handle = zq::wire::fromWire(r.handle);
    }
    return d;
  }
  // An attribute change of the resource h: "error <id> @<attribute>" per refusal, "end", then the
  // texts of the errors, as the framework's answer holds them.
  Strings set(DROMARccp& rccp, const zq_resource_handle_t& h, std::vector<rm_attribute_value> values) {
    Answer a;
    qopl_rmf2v::RMRcp* rcp = rccp.acquireRcp(&h);
    if (rcp == nullptr) return {"no control point"};
    rcp->setAttributeValues(a.make<qopl_rmf2v::RMAttributeIdResponse>(), values.data(),
                            static_cast<unsigned>(values.size()));
    rccp.releaseRcp(rcp);
    Strings out;
    for (const std::string& c : a.callsMade()) out.push_back(c);
    for (const auto& r : a.response.records) {
      if (r.errnum != 0) out.push_back(r.errmsg);
    }
    return out;
  }
  Strings row(DROMARccp& rccp, const zq_resource_handle_t& h, std::vector<const char*> names) {
    return renderedRow(rccp.getTable(), h, std::move(names));
  }
  // The queued engine work (target, reason), taken off the queue.
  std::vector<std::pair<ResBase*, int>> work() {
    std::vector<std::pair<ResBase*, int>> out;
    for (const auto& q : queue.drainForTest()) {
      if (q.reason == SET_PUBLISHER) std::free(reinterpret_cast<char*>(q.parm));  // the work owns its text
      out.emplace_back(q.target, q.reason);
    }
    return out;
  }

  ZOLMQ queue{&droma};

  ModelWorkOfBridge modelWork;  // the model objects' engine work beside the queue
  UpdCtl upd{daemonContext(), &droma};
  PolicyServices services;
  uint32_t savedVersion;
  zq::testing::PolicyFixture p{droma};
};

}  // namespace classes_test
