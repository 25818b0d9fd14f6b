// Test support for managed resources: the group world with the class records of the daemon's own
// classes (by the ids of the class control points) and of NRV.Test, the daemon's RMC session to a
// scripted domain that knows NRV.Test and reports each registered resource offline (so that a
// definition of a resource the daemon does not know yet registers it), helpers that define groups
// and managed resources through their class control points, make automated resources' handles,
// read rows of the managed-resource class, change, act on and undefine resources.
// Threads: the test's thread (actions may be invoked from others).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "daemon/classes/class_control_points.h"
#include "daemon/classes/tests/classes_world.h"
#include "daemon/classes/tests/group_world.h"
#include "daemon/core/class_info.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/tests/scripted_domain.h"
#include "platform/rmc/protocol.h"
#include "platform/rmc/wire_value.h"
#include "platform/rmf/rm_errors.h"

namespace classes_test {

constexpr uint16_t kTestId = 72, kManagedId = 73, kRelationshipId = 74;

inline rm_attribute_value handleValue(int id, zq_resource_handle_t* h) {
  return {id, ZQ_RSRC_HANDLE_PTR, {.ptr_rsrc_handle = h}};
}
inline rm_attribute_value arrayValue(int id, zq_data_type_t t, zq_array_t* a) { return {id, t, {.ptr_array = a}}; }

// A Subscription array of one entry {consumer, 1, filter}.
struct Subscription {
  Subscription(const char* consumer, uint64_t filter) {
    array = zq_alloc_array(1);
    array->elems[0].ptr_sd = qopl_rmf::RMMakeSdImm(3, ZQ_CHAR_PTR, consumer, ZQ_UINT32, 1u, ZQ_UINT64, filter);
  }
  ~Subscription() { zq_free_value(ZQ_SD_PTR_ARRAY, {.ptr_array = array}); }
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  zq_array_t* array;
};

// The answers of one request, rendered: the response's call log, then the text of each error.
inline std::vector<std::string> callsAndErrors(Answer& a) {
  std::vector<std::string> out = a.callsMade();
  for (const auto& r : a.response.records) {
    if (r.errnum != 0) out.push_back(r.errmsg);
  }
  return out;
}

// The domain's NRV.Test class, and the first event of each registration of one of its resources
// (its state offline, no move; a fixed resource on the node its handle names, else floating).
inline zq::testing::ScriptedDomain::World testDomain() {
  zq::testing::ScriptedDomain::World w;
  w.classes = {{kTestId, "NRV.Test", 0x8204, {}, {"Name", "NodeIDs"}, {"OpState"}}};
  return w;
}
inline std::vector<zq::wire::Event> offlineFirstEvent(const zq::wire::Request& r, uint64_t regId) {
  namespace wire = zq::wire;
  wire::Event ev;
  ev.regId = regId;
  ev.flags = wire::EV_IMMED_EVAL;
  ev.handle = r.handle;
  if (r.expr.rfind("OpState", 0) == 0) {
    zq_resource_handle_t h = wire::fromWire(r.handle);
    bool fixed = cu_rsrc_is_fixed_1(h);
    ev.attrs = {{"Name", -1, wire::encText("res")},
                {"ResourceType", -1, wire::encUint32(fixed ? RMC_TYPE_FIXED : RMC_TYPE_FLOATING)},
                {"OpState", -1, wire::encUint32(RMC_OPSTATE_OFFLINE)}};
    if (fixed) ev.attrs.push_back({"NodeIDs", -1, wire::encUint64Array({cu_get_resource_node_id_1(h)})});
  } else if (r.expr.rfind("MoveState", 0) == 0) {
    ev.attrs = {{"MoveState", -1, wire::encStruct({wire::encUint32(ZQ_MOVESTATE_NONE), wire::encUint64Array({})})}};
  }
  return {ev};
}

struct ManagedWorld : GroupWorld {
  // Groups the class control point makes carry its class id (0 without a domain).
  ManagedWorld() {
    for (ClassInfo* c : {&groups, &managed, &relationships, &test}) {
      c->setMyClass(c != &test);
      droma.mapInsert(c->getClassId(), c);
      droma.mapInsert(std::string(c->getClsName()), c);
    }
    droma.setHasClsInfo(true);
    domain.setFirstEvents(offlineFirstEvent);
  }
  ~ManagedWorld() { zq::testing::sweepModel(droma); }

  // The handle of the automated NRV.Test resource number n (fixed: on node, by its id).
  zq_resource_handle_t testResource(uint64_t n, bool fixed = false, unsigned node = 1) const {
    return cu_make_resource_handle_1(kTestId, static_cast<uint16_t>(node), 0x100 + node, n, fixed);
  }

  // A refusal of a define the caller counts on ends the test (or benchmark) with its text.
  static zq_resource_handle_t definedOrThrow(const Defined& d, const char* what) {
    if (!d.error.empty()) throw std::runtime_error(std::string(what) + ": " + d.error);
    return d.handle;
  }
  // A group defined through its class control point (its handle).
  zq_resource_handle_t defineGroup(const char* name, std::vector<rm_attribute_value> extra = {}) {
    extra.insert(extra.begin(), text(2, name));
    return definedOrThrow(define(extra), name);
  }
  Defined defineManaged(std::vector<rm_attribute_value> values) { return defineIn(mr, std::move(values)); }
  // The managed resource of real in group (its handle).
  zq_resource_handle_t manage(zq_resource_handle_t real, const char* group) {
    return definedOrThrow(defineManaged({handleValue(2, &real), text(4, group)}), group);
  }
  ManagedResourceRcp* mrRcp(const zq_resource_handle_t& h) {
    return dynamic_cast<ManagedResourceRcp*>(mr.findRcpByHandle(&h));
  }
  // The members a group lists (present or not).
  size_t membersOf(const char* name) {
    ObjList* members = group(name)->getPtr(MBRS, false, false);
    size_t n = members != nullptr ? members->size() : 0;
    delete members;
    return n;
  }
  Resource* modelOf(const zq_resource_handle_t& managed) {
    ManagedResourceRcp* rcp = mrRcp(managed);
    return rcp != nullptr ? rcp->getpRsrc() : nullptr;
  }
  // Columns of a row of a class (index 2 groups, 3 managed resources, 4 relationships,
  // 5 equivalencies), rendered; "gone" when the row is not there.
  std::vector<std::string> rowOf(PolicyRccp& rccp, const zq_resource_handle_t& h, std::vector<const char*> names) {
    try {
      return renderedRow(rccp.getTable(), h, names);
    } catch (const std::exception&) {
      return {"gone"};
    }
  }
  bool rowExists(PolicyRccp& rccp, const zq_resource_handle_t& h) {
    return rowOf(rccp, h, {"ResourceHandle"}) != std::vector<std::string>{"gone"};
  }
  // A change of a managed resource's attributes: the calls made and the error texts.
  std::vector<std::string> change(const zq_resource_handle_t& managed, std::vector<rm_attribute_value> values) {
    Answer a;
    mrRcp(managed)->setAttributeValues(a.make<qopl_rmf2v::RMAttributeIdResponse>(), values.data(),
                                       static_cast<unsigned>(values.size()));
    return callsAndErrors(a);
  }
  // An undefine of handles of a class: the calls made and the error texts.
  std::vector<std::string> undefine(PolicyRccp& rccp, std::vector<zq_resource_handle_t> handles) {
    Answer a;
    rccp.undefineResources(a.make<qopl_rmf2v::RMUndefineResourcesResponse>(), nullptr, handles.data(),
                           static_cast<unsigned>(handles.size()));
    return callsAndErrors(a);
  }

  ClassInfo groups{rg.getClassId(), 0x4000, "NRV.ResourceGroup"};
  ClassInfo managed{kManagedId, 0x4000, "NRV.ManagedResource"};
  ClassInfo relationships{kRelationshipId, 0x4000, "NRV.ManagedRelationship"};
  ClassInfo test{kTestId, 0x8204, "NRV.Test"};
  zq::testing::ScriptedDomain domain{testDomain()};
  zq::testing::DaemonSession session{domain, droma, 1};
};

}  // namespace classes_test
