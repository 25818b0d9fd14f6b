// A change of an equivalency's attributes.
#include <algorithm>
#include <vector>

#include "daemon/classes/admission.h"
#include "daemon/classes/definition_check.h"
#include "daemon/classes/equivalency.h"
#include "daemon/classes/equivalency_values.h"
#include "daemon/classes/update_envelope.h"
#include "daemon/core/class_info.h"
#include "daemon/core/model_store.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/messages.h"
#include "daemon/core/resource.h"
#include "daemon/core/worker.h"
#include "platform/rmf/rm_errors.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

constexpr const char* kChange = "EquivalencyRcp::setAttributeValues";

// What the accepted attributes ask for.
struct Marks {
  bool name = false;     // Name: the engine hears of it
  bool policy = false;   // SelectFromPolicy: likewise
  bool verify = false;   // Name, MemberClass, Membership, SelectString
  bool members = false;  // Membership
};

// Turns one written attribute into the follow-up work it needs. Name, for example, sets both name
// and verify, while MinimumNecessary falls to the default: it is written to the row without a new
// verification or an engine work item.
void mark(Marks& m, int id) {
  switch (id) {
    case EQ_NAME:
      m.name = m.verify = true;
      break;
    case EQ_MEMBER_CLASS:
    case EQ_SELECT_STRING:
      m.verify = true;
      break;
    case EQ_MEMBERSHIP:
      m.members = m.verify = true;
      break;
    case EQ_SELECT_FROM_POLICY:
      m.policy = true;
      break;
    default:
      break;
  }
}

// The members the new list leaves out, in the order of the current list; 2621-014 when one of
// them is online and its class is controllable (unless the policy holds SELPOL_UNCONTROLLABLE).
cu_error_t* membersToRemove(Equivalency& equ, const ObjList& kept, uint32_t policy, ObjList*& removed) {
  // This list is deleted below on both outcomes; the members it points to are not.
  ObjList* current = equ.getPtr(MBRS, false, false);
  cu_error_t* refused = nullptr;
  for (void* m : current ? *current : ObjList()) {
    // Members are matched by object address, so both lists must refer to the same model objects.
    if (std::find(kept.begin(), kept.end(), m) != kept.end()) continue;
    auto* member = static_cast<ResBase*>(m);
    ClassInfo* info = member->getClassInfo();
    // A member without class information counts as not controllable and never blocks the change.
    bool controllable = info != nullptr && info->isControllable();
    // Only a resource has a reported operational state of its own.
    bool online = member->getKind() == RESOURCE && static_cast<Resource*>(member)->getState(true) == RMC_OPSTATE_ONLINE;
    droma_trace(TR_INFO, 2, 3420, "Controlable %d (%x) Active = %d", controllable ? 1 : 0, policy, online ? 1 : 0);
    // All three conditions must hold to refuse. With current members A, B and C and only B kept, A
    // is offline and noted for removal; if C is online and controllable, the whole change is
    // refused, A included.
    if (controllable && (policy & SELPOL_UNCONTROLLABLE) == 0 && online) {
      refused = pkgError(14, 14, kChange, __LINE__, __FILE__, nullptr);
      break;
    }
    // Created on the first dropped member, so a null list tells the caller that nothing leaves.
    if (removed == nullptr) removed = new ObjList();
    removed->push_back(member);
  }
  delete current;
  // The partly filled list is discarded, so a refusal leaves removed null.
  if (refused != nullptr) {
    delete removed;
    removed = nullptr;
  }
  return refused;
}


}  // namespace

// Works in three stages: the scan checks the attributes one by one, the envelope's first function
// verifies and writes the row, and its second function updates the model after the commit. A
// refusal in the first two leaves the row as it was.
void EquivalencyRcp::setAttributeValues(qopl_rmf2v::RMAttributeIdResponse* response, const rm_attribute_value* values,
                                        unsigned count) {
  if (!admitCommand(getDROMA(), CommandResponse(response, 0), ReplaceGate::NOT_CLIENT, AdmissionCheck::CMD_ALLOWED)) {
    return;
  }
  Equivalency* equ = getpEqu();
  if (equ == nullptr) {
    // No model object (not built on this node yet): nothing to change.
    cu_error_t* unknown = pkgCommonError(0x10008, kChange, __LINE__, __FILE__, nullptr);
    // One error object serves all the answers and is released once, after the loop.
    for (unsigned k = 0; values != nullptr && k < count; ++k) response->AttributeIdResponse(values[k].rm_attribute_id, unknown);
    cu_rel_error_1(unknown);
    return response->ResponseComplete();
  }
  equ->invalidateResetBit();
  // Policy and minimum start from the values in force, so changing one of them does not reset the
  // other to its default.
  EquValues e = EquValues::current(*equ);
  ChangeScan scan;
  scan.run(response, equivalencyClassDef, getResourceVariety(), itsNotificationFlags.load(), values, count, kChange,
           [&](const rm_attribute_value& v) -> cu_error_t* {
             if (v.rm_attribute_id == EQ_MEMBERSHIP) return checkHandleArray(v.rm_value.ptr_array, "Membership", kChange);
             if (v.rm_attribute_id != EQ_SUBSCRIPTION) return nullptr;
             cu_error_t* error = checkEquSubscription(getDROMA(), v.rm_value.ptr_array, kChange);
             // The initial-event bits never reach the registry; the equivalency notes them for the model.
             if (error == nullptr) equ->prepSubscription(v.rm_value.ptr_array);
             return error;
           });
  Marks marks;
  for (const rm_attribute_value& v : scan.written) {
    e.take(v);
    mark(marks, v.rm_attribute_id);
  }
  std::vector<int>& accepted = scan.accepted;
  std::vector<rm_attribute_value>& written = scan.written;
  std::vector<rm_attribute_value>& notified = scan.notified;
  // A single refused attribute stops the whole change; the accepted ones are not written either.
  if (scan.refused || accepted.empty()) return response->ResponseComplete();
  // Filled by verifyEquObj. It stays null when no attribute calls for verification.
  ObjList* members = marks.verify ? new ObjList() : nullptr;
  ObjList* removed = nullptr;
  UpdateEnvelope envelope(*getDROMA(), kChange, equ);
  cu_error_t* error = envelope.run(
      [&]() -> cu_error_t* {
        if (marks.verify) {
          if (cu_error_t* refusal = getDROMA()->verifyEquObj(e.name, e.memberClass, e.membership, e.select,
                                                          e.selPolicy(), e.minimum, members, equ, true, true)) {
            return refusal;
          }
        }
        // The flag and the invalid count move as a pair, as they do when a define fails to build
        // its object. The test keeps the count from dropping twice for one error.
        if (equ->getInError()) {
          equ->setInError(false);
          equ->decInvalidCnt(false);
        }
        if (marks.members && equ->hasPtr(MBRS, false)) {
          // Dereferencing members is sound because mark sets verify whenever it sets members. The
          // check precedes chgResource, so a refusal comes before the row is touched.
          if (cu_error_t* online = membersToRemove(*equ, *members, e.policy, removed)) return online;
          if (removed != nullptr) equ->setPtr(EQV_RMVDMBRS, removed, false, false);
        }
        if (marks.members && equ->isSelect()) {
          droma_trace(TR_ERRORS, 1, 3422, "%s %s: new members clear the select string", kChange,
                      equ->getName(true) ? equ->getName(true) : "");
          // An explicit member list replaces the selection, so the cleared string joins the same
          // row change. It is added after the accepted ids were gathered and is therefore not
          // answered to the client.
          written.push_back({EQ_SELECT_STRING, ZQ_CHAR_PTR, {.ptr_char = nullptr}});
        }
        if (context().gpRMVerUpd == nullptr) throw qopl_rmf::RMOperError(kChange, __LINE__, __FILE__, "RMVerUpd", 0);
        context().gpRMVerUpd->chgResource(EQUIVALENCY_CLASS_INDEX, getResourceHandle(), written.data(),
                                static_cast<unsigned>(written.size()), nullptr);
        return nullptr;
      },
      [&] {
        std::list<void*> trees;
        // Collected before changeEqObj alters the object, and reported below once the new
        // definition is in place.
        equ->getTrees(trees, nullptr);
        ObjList* taken = members;
        members = nullptr;  // the model object takes the new members
        equ->prepSubscription2(e.subscriptions, false);
        // The resolved list is handed over only when Membership itself changed. A new Name also
        // resolves members for the verification, but that list is released on the next line and
        // the model gets null.
        equ->changeEqObj(e.name, e.memberClass, e.membership, e.select, e.selPolicy(), e.minimum, e.subscriptions,
                         marks.members ? taken : nullptr);
        if (!marks.members) releaseResolved(getDROMA(), taken);
        equ->prepSubscription2(e.subscriptions, true);
        envelope.services().informZOLM(trees, true);
        // One mask for both changes: the first work item hands it to the engine.
        long mask = (marks.name ? 0x1 : 0) | (marks.policy ? 0x10 : 0);
        // Name and SelectFromPolicy together give 0x1 | 0x10 = 0x11, set once, and two work items.
        // Name alone gives 0x1 and one item; with neither, no mask is set.
        if (mask != 0) equ->setModified(mask);
        for (bool queued : {marks.name, marks.policy}) {
          if (queued) equ->queueEngineWork(MODIFY_ATTRIBUTES);
        }
        // Queued after the attribute items, and only when members were dropped.
        if (removed != nullptr) equ->queueEngineWork(RESET_TREE);
      });
  // Still holds a list only when the commit function did not take it, as after a refused
  // verification.
  releaseResolved(getDROMA(), members);
  if (error != nullptr) {
    // The row change is all or nothing, so every accepted attribute gets the same error.
    for (int id : accepted) response->AttributeIdResponse(id, error);
    cu_rel_error_1(error);
    return response->ResponseComplete();
  }
  response->ResponseComplete();
  // Sent only after the request is completed, and only on success.
  if (!notified.empty()) notifyPersistentResourceAttrsModified(notified.data(), static_cast<unsigned>(notified.size()));
  configChangedPulse();
}
