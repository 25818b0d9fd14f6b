// The define of a resource group, and the checks of the values a define and a change share.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/classes/admission.h"
#include "daemon/classes/definition_check.h"
#include "daemon/classes/resource_group.h"
#include "daemon/classes/resource_group_values.h"
#include "daemon/classes/update_envelope.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/policy_replacement.h"
#include "daemon/core/replace_info.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/verify_support.h"
#include "daemon/core/versions.h"
#include "platform/rmf/rm_errors.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

// Defines a resource group, either at once or staged while a policy replacement is running, and
// supplies the value checks that changes use too. A define is admitted, its attributes are
// scanned, and the given values are laid over the defaults. In normal operation an update envelope
// verifies them, adds the registry row and creates the model object. During a replacement,
// stageDefinition runs its own verification and saves the group with the replacement instead.
constexpr const char* kDefine = "ResourceGroupRccp::defineResource";

// The trace of an attribute below its release, by attribute id.
const char* gateTrace(int id) {
  switch (id) {
    case RG_EXCLUDED_LIST:
      return "Excluded List for resource group is not enabled... < DROMA_1_2_0_0";
    case RG_SUBSCRIPTION:
      return "Subscription for resource group is not enabled... < DROMA_1_2_0_4";
    case RG_OWNER:
      return "Owner attribute for resource group is not enabled... < DROMA_1_2_0_0";
    case RG_DESCRIPTION:
      return "Description attribute for resource group is not enabled... < DROMA_1_2_0_0";
    default:
      // Reached for the location attribute only, as the callers pass no id but the five gated
      // ones.
      return "InfoLink attribute for resource group is not enabled... < DROMA_1_2_0_0";
  }
}

// The handle, Variety 1 and what the request gave, in attribute-id order.
std::vector<rm_attribute_value> groupRow(zq_resource_handle_t& handle, const DefinitionScan& scan) {
  // The first value points at the caller's handle and does not copy it, so the handle must outlive
  // the row.
  std::vector<rm_attribute_value> row = {{0, ZQ_RSRC_HANDLE_PTR, {.ptr_rsrc_handle = &handle}},
                                         {1, ZQ_UINT32, {.val_uint32 = 1}}};
  // Ids 0 and 1 are set above. Attributes that were not given are left out, not filled with
  // defaults: a request with Name and Priority gives a row of ids 0, 1, 2 and 4.
  for (int id = 2; id < static_cast<int>(resourceGroupClassDef.persResAttrCount); ++id) {
    if (const rm_attribute_value* v = scan.given(id)) row.push_back(*v);
  }
  return row;
}

// A null handle counts as zero: both mean that no allowed node was named.
bool allZero(const zq_resource_handle_t* h) {
  static const zq_resource_handle_t zero{};
  return h == nullptr || cu_rsrcs_are_same_1(h, &zero);
}

// A staged equivalency of nodes has the handle.
bool stagedNodeEquivalency(const DaemonContext& context, const zq_resource_handle_t* h) {
  PolicyReplacement& replace = *policyReplacement(context);
  for (const std::string& name : replace.stagedNames(EQMAP)) {
    const ReplaceInfo* e = replace.findReplaceInfoMap(EQMAP, name);
    // The first equivalency with this handle decides. If its members are of another class the
    // answer is false, without looking further.
    if (e != nullptr && cu_rsrcs_are_same_1(&e->rh, h)) {
      return e->pMbrClass != nullptr && std::strcmp(e->pMbrClass, "NRV.PeerNode") == 0;
    }
  }
  return false;
}

}  // namespace

// Takes the place of verifyRGObj while replacing. The checks run in order and the first failure is
// the one reported, so a taken name hides a bad priority.
cu_error_t* ResourceGroupRccp::verifyStaged(ModelStore& droma, const GroupValues& g) {
  if (cu_error_t* taken = policyReplacement(droma.context())->replace_verifyRG(g.name)) return taken;
  // 200 is still accepted, 201 is refused.
  if (g.priority > 200) return VERIFY_REFUSAL(54);
  if (g.memberLocation != NO_LOCATION && g.memberLocation != COLLOCATED) {
    return VERIFY_REFUSAL(56, static_cast<int>(g.memberLocation));
  }
  if (g.nominalState != 0 && g.nominalState != 1) return VERIFY_REFUSAL(57, static_cast<int>(g.nominalState));
  // A staged group must be offline (1), which is also the default. This comes after the range
  // check, so a value such as 2 gets refusal 57 and not 65.
  if (g.nominalState == 0) return VERIFY_REFUSAL(65, g.name != nullptr ? g.name : "");
  // The end deletes every equivalency of the old policy: a group may name only a staged one.
  const zq_resource_handle_t* an = g.allowedNodeRH;
  // No allowed node, or a node of the cluster, needs no equivalency at all.
  if (allZero(an) || droma.findRsrcByRH(LISTNODE, an) != nullptr) return nullptr;
  if (stagedNodeEquivalency(droma.context(), an)) return nullptr;
  return VERIFY_REFUSAL(51);
}

void ResourceGroupRccp::defineReplacing(qopl_rmf2v::RMDefineResourceResponse* response, const DefinitionScan& scan,
                                        const GroupValues& g) {
  PolicyReplacement& replace = *policyReplacement(context());
  droma_trace(TR_INFO, 1, 3194, "%s: replacing", kDefine);
  // stageDefinition verifies first, then makes the handle and asks for the row, and saves once the
  // control point exists. It answers the request on success and on failure, so its result is not
  // needed here.
  stageDefinition(
      response, kDefine, RESOURCEGROUP_CLASS_INDEX, static_cast<int>(resourceGroupClassDef.persResAttrCount), g.name,
      [&] { return verifyStaged(*getDROMA(), g); },
      [&](zq_resource_handle_t& handle) { return groupRow(handle, scan); },
      [&](const zq_resource_handle_t& handle, const std::string& name, DROMARcp* rcp) {
        // The name is the control point's own, read back after its creation, and not the pointer
        // from the request.
        replace.saveRG(&handle, name.c_str(), g.memberLocation, g.priority, g.allowedNodeRH, g.nominalState, rcp);
      });
}

GroupValues GroupValues::current(RG& group) {
  GroupValues g;
  g.memberLocation = group.getMbrLoc();
  g.priority = group.getPriority();
  // Only ONLINE becomes 0; every other state counts as offline.
  g.nominalState = group.getNomState() == RMC_OPSTATE_ONLINE ? 0 : 1;
  return g;
}

void GroupValues::take(const rm_attribute_value& v) {
  switch (v.rm_attribute_id) {
    case RG_NAME:
      name = v.rm_value.ptr_char;
      break;
    case RG_MEMBER_LOCATION:
      memberLocation = v.rm_value.val_uint32;
      break;
    case RG_PRIORITY:
      priority = v.rm_value.val_uint32;
      break;
    case RG_ALLOWED_NODE:
      allowedNodeRH = v.rm_value.ptr_rsrc_handle;
      break;
    case RG_NOMINAL_STATE:
      nominalState = v.rm_value.val_uint32;
      break;
    case RG_EXCLUDED_LIST:
      excluded = v.rm_value.ptr_array;
      break;
    case RG_SUBSCRIPTION:
      subscriptions = v.rm_value.ptr_array;
      break;
    // Owner, Description and Location have no field here: they reach the registry through the row,
    // and the model object does not get them.
    default:
      break;
  }
}

void GroupValues::take(const DefinitionScan& scan) {
  // An attribute that was not given leaves its field as it was, so defaults survive: without
  // Priority it stays 0.
  for (int id = RG_NAME; id <= RG_LOCATION; ++id) {
    if (const rm_attribute_value* v = scan.given(id)) take(*v);
  }
}

cu_error_t* checkExcludedList(ModelStore* droma, const zq_array_t* excluded, const char* function) {
  if (!DROMA::codeEnabled(droma->context(), DROMA_1_2_0_0)) {
    droma_trace(TR_INFO, 1, 3190, "%s", gateTrace(RG_EXCLUDED_LIST));
    return pkgError(60, 42, function, __LINE__, __FILE__, nullptr);
  }
  bool allNodes = true;  // every handle is looked up before the refusal
  // A null or empty list passes; a null handle inside a list does not.
  for (uint32_t i = 0; excluded != nullptr && i < excluded->count; ++i) {
    const zq_resource_handle_t* h = excluded->elems[i].ptr_rsrc_handle;
    if (h == nullptr || droma == nullptr || droma->findRsrcByRH(LISTNODE, h) == nullptr) allNodes = false;
  }
  return allNodes ? nullptr : pkgError(61, 43, function, __LINE__, __FILE__, nullptr);
}

cu_error_t* checkSubscription(ModelStore* droma, const zq_array_t* subscriptions, const char* function) {
  // The release is checked before the list, so an older cluster gives this error whatever the list
  // holds.
  if (!DROMA::codeEnabled(droma->context(), DROMA_1_2_0_4)) {
    droma_trace(TR_INFO, 1, 3191, "%s", gateTrace(RG_SUBSCRIPTION));
    return pkgError(68, 50, function, __LINE__, __FILE__, nullptr);
  }
  return checkSubscribers(droma, subscriptions, function);
}

void ResourceGroupRccp::defineResource(qopl_rmf2v::RMDefineResourceResponse* response, const zq_structured_data_t*,
                                       const rm_attribute_value* values, unsigned count) {
  CommandResponse answer(response);
  if (!admitCommand(getDROMA(), answer, ReplaceGate::PASS_ON, AdmissionCheck::CMD_ALLOWED)) return;
  const PolicyReplacement* replace = policyReplacement(context());
  // Read once, after admission: it decides both how a refusal is handled and which way the define
  // takes.
  const bool replacing = replace != nullptr && replace->isInReplaceConfigMode();
  DefinitionScan scan(resourceGroupClassDef);
  // The callback adds the checks that only groups need to those of the scan.
  cu_error_t* error = scan.run(values, count, [this](const rm_attribute_value& v) -> cu_error_t* {
    switch (v.rm_attribute_id) {
      case RG_EXCLUDED_LIST:
        return checkExcludedList(getDROMA(), v.rm_value.ptr_array, kDefine);
      case RG_SUBSCRIPTION:
        return checkSubscription(getDROMA(), v.rm_value.ptr_array, kDefine);
      case RG_OWNER:
      case RG_DESCRIPTION:
      case RG_LOCATION:
        if (DROMA::codeEnabled(context(), DROMA_1_2_0_0)) return nullptr;
        droma_trace(TR_INFO, 1, 3192, "%s", gateTrace(v.rm_attribute_id));
        return pkgError(69, 51, kDefine, __LINE__, __FILE__, nullptr);
      default:
        return nullptr;
    }
  });
  // During a replacement a refused attribute ends the whole replacement, as refuseDefinition
  // aborts it.
  if (error != nullptr) return refuseDefinition(answer, error, replacing);
  GroupValues g = GroupValues::defaults();
  g.take(scan);
  if (replacing) return defineReplacing(response, scan, g);
  zq_resource_handle_t handle{};
  ResBase* allowedNode = nullptr;
  UpdateEnvelope envelope(*getDROMA(), kDefine);
  error = envelope.run(
      [&]() -> cu_error_t* {
        // No existing group is passed, unlike in a change, because the object is created only in
        // the second step.
        if (cu_error_t* refused = getDROMA()->verifyRGObj(g.allowedNodeRH, g.name, g.memberLocation, g.priority,
                                                       g.nominalState, allowedNode, nullptr, false, false)) {
          return refused;
        }
        // addNewRow makes the handle and stores it in the local variable, which the second step
        // and the answer then use.
        addNewRow(kDefine, RESOURCEGROUP_CLASS_INDEX, handle,
                  [&](zq_resource_handle_t& h) { return groupRow(h, scan); });
        return nullptr;
      },
      [&] {
        // The cast gives null when no control point is found or it is of another type.
        auto* rcp = dynamic_cast<ResourceGroupRcp*>(findRcpByHandle(&handle));
        RG* group = nullptr;
        getDROMA()->createRGObj(&handle, g.allowedNodeRH, g.name, g.memberLocation, g.priority, g.nominalOpState(), rcp,
                             group, allowedNode, g.excluded, g.subscriptions, false);
        // The link back to the model object: while it is missing, a later change is refused as
        // having nothing to change.
        if (rcp != nullptr) rcp->setpRG(group);
      });
  response->DefineResourceResponse(&handle, error);
  cu_rel_error_1(error);
  // After the release the pointer is only compared with null, never followed.
  if (error != nullptr) return;
  droma_trace(TR_INFO, 1, 3193, "%s group %s defined", kDefine, g.name != nullptr ? g.name : "");
  // Reported only after a successful define and after its answer.
  int defined = 0;  // ResourceDefined
  reportDynAttributeValues(&defined, 1, nullptr);
}
