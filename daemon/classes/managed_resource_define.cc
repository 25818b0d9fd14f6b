// The define of a managed resource, on the master and while a whole policy is being replaced, and
// the values and release checks a define and a change share.
#include <string>
#include <vector>

#include "daemon/classes/admission.h"
#include "daemon/classes/definition_check.h"
#include "daemon/classes/managed_resource.h"
#include "daemon/classes/managed_resource_values.h"
#include "daemon/classes/update_envelope.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/policy_replacement.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/versions.h"
#include "platform/rmf/rm_errors.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

// Checks the definition of a managed resource and carries it out by one of two routes.
// defineResource scans the attributes and folds them over the defaults into a ManagedValues. On
// the master, defineOnMaster locks the group trees, verifies, adds the registry row and builds the
// model object once the row is committed; during a replacement, defineReplacing hands the same
// steps to the staging code as callbacks. The row is built from the scan and so holds only what
// the request gave, while the model gets the values with defaults filled in.
constexpr const char* kDefine = "ManagedResourceRccp::defineResource";

// The row of a new managed resource: its handle, Variety 1 and what the request gave, in
// attribute-id order (the registry's defaults stand for the rest).
std::vector<rm_attribute_value> newRow(zq_resource_handle_t& handle, const DefinitionScan& scan) {
  // The row stores the address of the caller's handle, so that handle must outlive it. A request
  // giving only ManagedResource and MemberOf yields the ids 0, 1, 2, 4.
  std::vector<rm_attribute_value> row = {{MR_RESOURCE_HANDLE, ZQ_RSRC_HANDLE_PTR, {.ptr_rsrc_handle = &handle}},
                                         {MR_VARIETY, ZQ_UINT32, {.val_uint32 = 1}}};
  for (int id = MR_MANAGED_RESOURCE; id <= MR_SUBSCRIPTION; ++id) {
    if (const rm_attribute_value* v = scan.given(id)) row.push_back(*v);
  }
  return row;
}

// Drops an object the verification made once nothing refers to it (delRes keeps any other).
void dropVerified(ModelStore* droma, ResBase* object) {
  if (object != nullptr && object->getKind() == RESOURCE && droma != nullptr) droma->delRes(object, false);
}

}  // namespace

// The handle, memberOf and subscriptions stay null until take() sets them.
ManagedValues ManagedValues::current(Resource& resource) {
  ManagedValues m;
  m.mandatory = resource.getMandatory();
  m.policy = resource.getRsrcPolicy();
  return m;
}

// Stores the request's pointers without copying, so the request must outlive this object. Ids
// without a case, such as the handle and the variety, are ignored.
void ManagedValues::take(const rm_attribute_value& v) {
  switch (v.rm_attribute_id) {
    case MR_MANAGED_RESOURCE:
      handle = v.rm_value.ptr_rsrc_handle;
      break;
    case MR_MANDATORY:
      mandatory = v.rm_value.val_uint32;
      break;
    case MR_MEMBER_OF:
      memberOf = v.rm_value.ptr_char;
      break;
    case MR_SELECT_FROM_POLICY:
      policy = v.rm_value.val_uint32;
      break;
    case MR_SUBSCRIPTION:
      subscriptions = v.rm_value.ptr_array;
      break;
    default:
      break;
  }
}

// Null means accepted. A Subscription has to pass the release test before its consumers are looked
// at; the selection policy has the release test alone.
cu_error_t* checkManagedRelease(ModelStore* droma, const rm_attribute_value& v, const char* function) {
  if (v.rm_attribute_id == MR_SELECT_FROM_POLICY && !DROMA::codeEnabled(droma->context(), DROMA_1_2_0_0)) {
    droma_trace(TR_INFO, 1, 3200, "SelectfromPolicy is not enabled... < DROMA_1_2_0_0");
    return pkgError(122, 73, function, __LINE__, __FILE__, nullptr);
  }
  if (v.rm_attribute_id != MR_SUBSCRIPTION) return nullptr;
  if (!DROMA::codeEnabled(droma->context(), DROMA_1_2_0_4)) {
    droma_trace(TR_INFO, 1, 3201, "Subscription for Managed Resource is not enabled... < DROMA_1_2_0_4");
    return pkgError(123, 74, function, __LINE__, __FILE__, nullptr);
  }
  return checkSubscribers(droma, v.rm_value.ptr_array, function);
}

// Gives callers a single error path: a std::exception becomes an error object, handled like a
// returned one. Anything thrown that is not a std::exception passes through.
cu_error_t* verifiedBy(const std::function<cu_error_t*()>& check) {
  try {
    return check();
  } catch (const std::exception& e) {
    return qopl_rmf::RMMapExceptionToError(e);
  }
}

void ManagedResourceRccp::defineResource(qopl_rmf2v::RMDefineResourceResponse* response, const zq_structured_data_t*,
                                         const rm_attribute_value* values, unsigned count) {
  CommandResponse answer(response);
  if (!admitCommand(getDROMA(), answer, ReplaceGate::NOT_CLIENT, AdmissionCheck::CMD_ALLOWED)) return;
  const PolicyReplacement* replace = policyReplacement(context());
  bool replacing = replace != nullptr && replace->isInReplaceConfigMode();
  DefinitionScan scan(managedResourceClassDef);
  cu_error_t* error = scan.run(values, count, nullptr, [this](const rm_attribute_value& v) {
    return checkManagedRelease(getDROMA(), v, kDefine);
  });
  // The group is named by MemberOf, which the class's required set leaves out.
  if (error == nullptr && scan.given(MR_MEMBER_OF) == nullptr) {
    error = pkgError(0x18006, 5, kDefine, __LINE__, __FILE__, nullptr, "MemberOf");
  }
  // refuseDefinition releases the error. With replacing set it also ends the replacement, so even
  // one bad attribute stops the whole policy change.
  if (error != nullptr) return refuseDefinition(answer, error, replacing);
  // scan.given is null for an omitted attribute, so the defaults must be there first: without
  // Mandatory in the request, m.mandatory stays 1.
  ManagedValues m = ManagedValues::defaults();
  for (int id = MR_MANAGED_RESOURCE; id <= MR_SUBSCRIPTION; ++id) {
    if (const rm_attribute_value* v = scan.given(id)) m.take(*v);
  }
  if (replacing) return defineReplacing(response, scan, m);
  defineOnMaster(response, scan, m);
}

void ManagedResourceRccp::defineOnMaster(qopl_rmf2v::RMDefineResourceResponse* response, const DefinitionScan& scan,
                                         const ManagedValues& m) {
  zq_resource_handle_t handle{};
  bool rowRecorded = false;
  RG* target = nullptr;
  RG* nested = nullptr;
  ResBase* verified = nullptr;
  UpdateEnvelope envelope(*getDROMA(), kDefine);
  cu_error_t* error = envelope.run(
      [&]() -> cu_error_t* {
        // The groups are looked up before locking because their trees decide what has to be
        // locked.
        target = static_cast<RG*>(getDROMA()->findRsrcByName(LISTRG, m.memberOf, nullptr));
        if (target == nullptr) return pkgError(104, 55, kDefine, __LINE__, __FILE__, nullptr, m.memberOf);
        // Null when the automated resource is not itself a group; then only the target's trees are
        // locked.
        nested = static_cast<RG*>(getDROMA()->findRsrcByRH(LISTRG, m.handle));
        target->getTrees(envelope.trees(), nullptr);
        if (nested != nullptr) nested->getTrees(envelope.trees(), nullptr);
        if (cu_error_t* locked = envelope.lockTrees()) return locked;
        RG* group = nullptr;
        bool regFailure = false, gone = false;
        // Runs under the tree locks and ahead of the row, so a refusal adds nothing to the
        // registry. An object handed back in verified goes to createRsrcObj in the second step, or
        // to dropVerified on failure.
        if (cu_error_t* refused = verifiedBy([&] {
              return getDROMA()->verifyRsrcObj(m.handle, m.memberOf, m.mandatory, RESOURCE, group,
                                            static_cast<ResSelPolicy>(m.policy), verified, regFailure, gone, 30,
                                            false, false);
            })) {
          return refused;
        }
        addNewRow(kDefine, MANAGEDRESOURCE_CLASS_INDEX, handle,
                  [&](zq_resource_handle_t& h) { return newRow(h, scan); });
        // Set only after addNewRow has returned, so an exception inside it still counts as no row.
        rowRecorded = true;
        return nullptr;
      },
      [&] {
        // The framework made the control point of the committed row.
        auto* rcp = dynamic_cast<ManagedResourceRcp*>(findRcpByHandle(&handle));
        if (rcp == nullptr) throw qopl_rmf::RMOperError(kDefine, __LINE__, __FILE__, "findRcpByHandle", 0);
        Resource* made = nullptr;
        cu_rel_error_1(getDROMA()->createRsrcObj(&handle, m.memberOf, m.handle, m.mandatory, RESOURCE, rcp, target,
                                              static_cast<ResSelPolicy>(m.policy), nullptr, m.subscriptions,
                                              verified, made, false));
      });
  if (error != nullptr) {
    dropVerified(getDROMA(), verified);
    // A failure before the row was added answers with a zeroed handle; a later one still answers
    // with the new handle.
    if (!rowRecorded) handle = zq_resource_handle_t{};
  }
  // The response needs the error, so it is released only afterwards; the test that follows looks
  // at the pointer alone.
  response->DefineResourceResponse(&handle, error);
  cu_rel_error_1(error);
  if (error != nullptr) return;
  droma_trace(TR_INFO, 1, 3202, "%s %s defined in %s", kDefine, cu_format_rsrc_hndl_1(handle).c_str(), m.memberOf);
  int defined = 0;  // ResourceDefined
  reportDynAttributeValues(&defined, 1, nullptr);
}

// A replacement must exist, because its pointer is dereferenced untested; defineResource has
// checked that. The result of stageDefinition is not needed here, as it answers the request
// itself.
void ManagedResourceRccp::defineReplacing(qopl_rmf2v::RMDefineResourceResponse* response, const DefinitionScan& scan,
                                          const ManagedValues& m) {
  PolicyReplacement& replace = *policyReplacement(context());
  droma_trace(TR_INFO, 1, 3203, "%s: replacing", kDefine);
  // The attribute count is 6 + 1 = 7, for the ids 0 to 6.
  stageDefinition(
      response, kDefine, MANAGEDRESOURCE_CLASS_INDEX, MR_SUBSCRIPTION + 1, nullptr,
      [&] { return replace.replace_verifyMR(m.handle, m.memberOf, m.mandatory); },
      [&](zq_resource_handle_t& handle) { return newRow(handle, scan); },
      [&](const zq_resource_handle_t& handle, const std::string& name, DROMARcp* rcp) {
        // The 1 is the same variety that newRow writes. The selection policy and the subscriptions
        // are not passed here; they travel in the row.
        replace.saveMR(&handle, name.c_str(), m.handle, 1, m.mandatory, m.memberOf, rcp);
      });
}
