// Test support for event registrations against a scripted domain: the kind of a registration
// request, the first event a resource sends for one, and a world that records which registration
// id it gave to which request (refusals, requests left unanswered and error events chosen by the
// test).
//
// Threads: the handler and first events run on the scripted domain's reader; the test reads the
// record under its mutex.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "daemon/core/class_info.h"
#include "daemon/core/droma.h"
#include "daemon/core/resource.h"
#include "daemon/core/rmc_exchange.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/tests/policy_fixture.h"
#include "platform/rmc/c_values.h"
#include "platform/rmc/wire_value.h"

namespace zq::testing {

constexpr uint16_t kTest = zq::testing::kTestClass;  // OpState, MoveState, OpQuorumState, HealthState
constexpr uint16_t kApp = zq::testing::kAppClass;    // OpState, HealthState

// The kind of a registration request, by its expression.
inline RegEvent_t kindOf(const wire::Request& r) {
  if (r.expr.rfind("MoveState", 0) == 0) return MOVESTATE_EVENT;
  if (r.expr == "ConfigChanged") return CONFIGCHG_EVENT;
  if (r.expr.rfind("OpQuorumState", 0) == 0) return RBOQ_EVENT;
  if (r.expr.rfind("HealthState", 0) == 0) return HEALTHSTATE_EVENT;
  return OPSTATE_EVENT;
}

// The first event of a resource for a registration by handle.
inline wire::Event firstEvent(const wire::Request& r, uint64_t regId) {
  wire::Event ev;
  ev.regId = regId;
  ev.flags = wire::EV_IMMED_EVAL;
  // A selection reports the resources it matches: one of its class.
  ev.handle = r.kind == wire::RQ_REG_SELECT ? wire::toWire(handleOf(kTest, 77)) : r.handle;
  switch (kindOf(r)) {
    case OPSTATE_EVENT:
      ev.attrs = {{"Name", -1, wire::encText("res")},
                  {"ResourceType", -1, wire::encUint32(RMC_TYPE_FLOATING)},
                  {"OpState", -1, wire::encUint32(RMC_OPSTATE_OFFLINE)}};
      break;
    case MOVESTATE_EVENT:
      ev.attrs = {{"MoveState", -1, wire::encStruct({wire::encUint32(ZQ_MOVESTATE_NONE), wire::encUint64Array({})})}};
      break;
    case RBOQ_EVENT: ev.attrs = {{"OpQuorumState", -1, wire::encUint32(0)}}; break;
    case HEALTHSTATE_EVENT: ev.attrs = {{"HealthState", -1, wire::encUint32(20)}}; break;
    default: break;
  }
  return ev;
}

// A scripted domain that records which registration id it gave to which request.
struct Registrations {
  // nodes: the nodes of the domain's world.
  explicit Registrations(bool events = true, int nodes = 3) : world(worldOfNodes(nodes)) {
    droma.initClassInfo();
    domain.setHandler([this](const wire::Request& req, uint32_t) -> std::optional<wire::Response> {
      if (unanswered && unanswered(req)) return std::nullopt;  // held: a slow domain
      wire::Response r = domain.defaultAnswer(req);
      if (req.kind == wire::RQ_REG_HANDLE || req.kind == wire::RQ_REG_SELECT) {
        bool refuse = refused && refused(req);
        if (refuse) r.records[0] = wire::Record(), r.records[0].errnum = failure, r.records[0].errmsg = "refused";
        std::lock_guard<std::mutex> g(mu);
        if (!refuse) given[r.records[0].regId] = req;
      }
      return r;
    });
    if (events) {
      domain.setFirstEvents([this](const wire::Request& r, uint64_t id) {
        std::vector<wire::Event> out{firstEvent(r, id)};
        if (error && error(r)) out[0] = wire::Event{id, wire::EV_IMMED_EVAL, failure, "failed", r.handle, false, {}};
        return out;
      });
    }
  }
  ClassInfo* complete(uint16_t cls) {
    ClassInfo* info = nullptr;
    droma.getRsrcClsAttr(cls, info, true);
    return info;
  }
  void registerOne(const zq_resource_handle_t& h, Resource*& r) {
    bool gone = false;
    droma.regRsrcEvnt(nullptr, "g", nullptr, &h, RMC_OPSTATE_UNKNOWN, 0, 1, ORDEREDPOLICY,
                      complete(cu_get_resource_class_id_1(&h)), RESOURCE, nullptr, r, gone, 30);
  }
  size_t accepted() {
    std::lock_guard<std::mutex> g(mu);
    return given.size();
  }
  size_t unregistered() {
    size_t n = 0;
    for (const auto& r : domain.requests()) n += r.kind == wire::RQ_UNREG ? 1 : 0;
    return n;
  }
  // Waits (real time, bounded) until what RMC accepted and the object did not keep is cancelled.
  bool awaitCancelled(size_t kept) {
    for (int i = 0; i < 2500; ++i) {
      if (unregistered() + kept == accepted() && RmcExchange::liveForTest() == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  std::map<uint64_t, wire::Request> givenCopy() {
    std::lock_guard<std::mutex> g(mu);
    return given;
  }

  SessionWorld world;
  ScriptedDomain& domain = world.domain;
  DROMA& droma = world.droma;
  std::function<bool(const wire::Request&)> refused;
  std::function<bool(const wire::Request&)> unanswered;
  std::function<bool(const wire::Request&)> error;
  std::atomic<uint32_t> failure{0x4000a};  // the error number of refusals and error events
  std::mutex mu;
  std::map<uint64_t, wire::Request> given;
};

}  // namespace zq::testing
