// A change of a managed resource's attributes: the admission, the per-attribute checks, then one
// replicated update with the re-verification, the tree locks and the row change, and the model
// change after the commit.
#include <vector>

#include "daemon/classes/admission.h"
#include "daemon/classes/definition_check.h"
#include "daemon/classes/managed_resource.h"
#include "daemon/classes/managed_resource_values.h"
#include "daemon/classes/update_envelope.h"
#include "daemon/core/model_store.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "platform/rmf/rm_errors.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

constexpr const char* kChange = "ManagedResourceRcp::setAttributeValues";

// What the accepted attributes ask for.
struct Marks {
  bool handle = false;     // ManagedResource
  bool move = false;       // MemberOf
  bool structure = false;  // the engine trees are locked and reported
};

void mark(Marks& m, int id) {
  m.handle = m.handle || id == MR_MANAGED_RESOURCE;
  m.move = m.move || id == MR_MEMBER_OF;
  m.structure = m.structure || (id >= MR_MANAGED_RESOURCE && id <= MR_SELECT_FROM_POLICY);
}

void answerEach(qopl_rmf2v::RMAttributeIdResponse* response, const std::vector<int>& ids, const cu_error_t* error) {
  for (int id : ids) response->AttributeIdResponse(id, error);
}

}  // namespace

void ManagedResourceRcp::setAttributeValues(qopl_rmf2v::RMAttributeIdResponse* response,
                                            const rm_attribute_value* values, unsigned count) {
  // The master decides; on any other node no model object of a resource defined since its start
  // exists, so the hold and the missing model object are looked at only here.
  if (!admitCommand(getDROMA(), CommandResponse(response, 0), ReplaceGate::NOT_CLIENT, AdmissionCheck::CMD_ALLOWED)) {
    return;
  }
  Resource* resource = getpRsrc();
  if (isOnHold() || resource == nullptr) {
    cu_error_t* held = pkgError(120, 71, kChange, __LINE__, __FILE__, nullptr);
    CommandResponse(response, 0).refuse(held);
    cu_rel_error_1(held);
    return;
  }
  resource->invalidateResetBit();
  const RMClassDef& def = managedResourceClassDef;
  ManagedValues m = ManagedValues::current(*resource);
  Marks marks;
  uint32_t accepted = 0;
  bool refused = false;
  std::vector<int> ids;
  std::vector<rm_attribute_value> notified;
  for (unsigned k = 0; values != nullptr && k < count; ++k) {
    const rm_attribute_value& v = values[k];
    int id = v.rm_attribute_id;
    cu_error_t* error = checkChangedAttribute(def, v, accepted, getResourceVariety(), kChange);
    if (error == nullptr) error = checkManagedRelease(getDROMA(), v, kChange);
    // The initial-event bits never reach the registry; the resource notes them for the model.
    if (error == nullptr && id == MR_SUBSCRIPTION) resource->prepSubscription(v.rm_value.ptr_array);
    if (error != nullptr) {
      response->AttributeIdResponse(id, error);
      cu_rel_error_1(error);
      refused = true;
      continue;
    }
    m.take(v);
    mark(marks, id);
    accepted |= 1u << id;
    ids.push_back(id);
    if ((itsNotificationFlags.load() & 1u << id) != 0) notified.push_back(v);
  }
  if (refused) return response->ResponseComplete();
  // A resource standing for a nested group (or an equivalency) is verified as that group.
  ResBase* object = resource->RsrcToRG() != nullptr ? static_cast<ResBase*>(resource->RsrcToRG()) : resource;
  RG* current = resource->getRG();
  RG* group = current;
  UpdateEnvelope envelope(*getDROMA(), kChange, resource);
  cu_error_t* error = envelope.run(
      [&]() -> cu_error_t* {
        ResBase* verified = object;
        if (marks.handle || marks.move) {
          bool regFailure = false, gone = false;
          if (cu_error_t* refusal = verifiedBy([&] {
                return getDROMA()->verifyRsrcObj(marks.handle ? m.handle : nullptr, marks.move ? m.memberOf : nullptr,
                                              m.mandatory, RESOURCE, group, static_cast<ResSelPolicy>(m.policy),
                                              verified, regFailure, gone, resource->getRegistrationTO(), true,
                                              false);
              })) {
            return refusal;
          }
        }
        if (marks.structure) {
          object->getTrees(envelope.trees(), nullptr);
          if (verified != nullptr && verified != object) verified->getTrees(envelope.trees(), nullptr);
          if (current != nullptr) current->getTrees(envelope.trees(), nullptr);
          if (group != nullptr && group != current) group->getTrees(envelope.trees(), nullptr);
          if (cu_error_t* locked = envelope.lockTrees()) return locked;
        }
        if (ids.empty()) return nullptr;
        if (context().gpRMVerUpd == nullptr) throw qopl_rmf::RMOperError(kChange, __LINE__, __FILE__, "RMVerUpd", 0);
        context().gpRMVerUpd->chgResource(MANAGEDRESOURCE_CLASS_INDEX, getResourceHandle(), values, count, nullptr);
        return nullptr;
      },
      [&] {
        resource->prepSubscription2(m.subscriptions, false);
        resource->changeRsrcObj(marks.handle ? m.handle : nullptr, marks.move ? m.memberOf : nullptr, m.mandatory,
                                group, static_cast<ResSelPolicy>(m.policy), nullptr, m.subscriptions, object);
        resource->prepSubscription2(m.subscriptions, true);
      });
  if (error != nullptr) {
    answerEach(response, ids, error);
    cu_rel_error_1(error);
    return response->ResponseComplete();
  }
  response->ResponseComplete();
  if (!notified.empty()) notifyPersistentResourceAttrsModified(notified.data(), static_cast<unsigned>(notified.size()));
  if (!ids.empty()) configChangedPulse();
}
