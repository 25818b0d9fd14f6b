// The define of a managed relationship, on the master and while a whole policy is being replaced,
// and the values and checks a define and a change share.
#include <string>
#include <vector>

#include "daemon/classes/admission.h"
#include "daemon/classes/definition_check.h"
#include "daemon/classes/managed_relationship.h"
#include "daemon/classes/managed_relationship_values.h"
#include "daemon/classes/update_envelope.h"
#include "daemon/core/model_store.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/messages.h"
#include "daemon/core/policy_replacement.h"
#include "daemon/core/resource.h"
#include "platform/rmf/rm_errors.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

constexpr const char* kDefine = "ManagedRelationshipRccp::defineResource";

// The row of a new relationship: its handle, Variety 1 and what the request gave, in attribute-id
// order (the registry's default stands for an absent Conditional).
std::vector<rm_attribute_value> newRow(zq_resource_handle_t& handle, const DefinitionScan& scan) {
  // The first entry keeps the address of the caller's handle, not a copy, so the row is usable
  // only while that handle lives.
  std::vector<rm_attribute_value> row = {{REL_RESOURCE_HANDLE, ZQ_RSRC_HANDLE_PTR, {.ptr_rsrc_handle = &handle}},
                                         {REL_VARIETY, ZQ_UINT32, {.val_uint32 = 1}}};
  // Walking the ids instead of the request gives ascending order however the attributes were sent:
  // a request with Name, Target and Source gives a row of ids 0, 1, 2, 3, 6.
  for (int id = REL_SOURCE; id <= REL_NAME; ++id) {
    if (const rm_attribute_value* v = scan.given(id)) row.push_back(*v);
  }
  return row;
}

}  // namespace

// Changes only the field of the attribute passed, so what the caller had before stands for
// attributes not sent: the defaults in a define, the current kind and condition in a change. Ids 0
// and 1 are ignored.
void RelValues::take(const rm_attribute_value& v) {
  switch (v.rm_attribute_id) {
    case REL_SOURCE:
      source = v.rm_value.ptr_rsrc_handle;
      break;
    case REL_TARGET:
      targets = v.rm_value.ptr_array;
      break;
    case REL_RELATIONSHIP:
      kind = v.rm_value.val_uint32;
      break;
    case REL_CONDITIONAL:
      condition = v.rm_value.val_uint32;
      break;
    case REL_NAME:
      name = v.rm_value.ptr_char;
      break;
    default:
      break;
  }
}

cu_error_t* checkRelationshipValues(ModelStore* droma, const zq_resource_handle_t* source, uint32_t kind,
                                    uint32_t condition, const char* function) {
  if (!knownRelationship(kind)) return pkgError(0x1000f, 109, function, __LINE__, __FILE__, nullptr, "Relationship");
  if (!knownConditional(condition)) {
    return pkgError(0x1000f, 109, function, __LINE__, __FILE__, nullptr, "Conditional");
  }
  // Skipped without a source or a model store, so a change that keeps its source is not tested for
  // this again.
  if (source != nullptr && droma != nullptr && droma->isListClass(cu_get_resource_class_id_1(source), LISTEQU)) {
    return pkgError(158, tavelunMsgIdOf(158), function, __LINE__, __FILE__, nullptr);
  }
  return nullptr;
}

void ManagedRelationshipRccp::defineResource(qopl_rmf2v::RMDefineResourceResponse* response,
                                             const zq_structured_data_t*, const rm_attribute_value* values,
                                             unsigned count) {
  CommandResponse answer(response);
  if (!admitCommand(getDROMA(), answer, ReplaceGate::FULL, AdmissionCheck::CMD_ALLOWED)) return;
  const PolicyReplacement* replace = policyReplacement(context());
  bool replacing = replace != nullptr && replace->isInReplaceConfigMode();
  DefinitionScan scan(managedRelationshipClassDef);
  cu_error_t* error = scan.run(values, count, [](const rm_attribute_value& v) -> cu_error_t* {
    return v.rm_attribute_id == REL_TARGET ? checkHandleArray(v.rm_value.ptr_array, "Target", kDefine) : nullptr;
  });
  RelValues r;
  for (int id = REL_SOURCE; error == nullptr && id <= REL_NAME; ++id) {
    if (const rm_attribute_value* v = scan.given(id)) r.take(*v);
  }
  if (error == nullptr) error = checkRelationshipValues(getDROMA(), r.source, r.kind, r.condition, kDefine);
  // Both paths below start only with values that passed. The refusal is told whether a policy is
  // being replaced, because it then concerns the whole replacement.
  if (error != nullptr) return refuseDefinition(answer, error, replacing);
  if (replacing) return defineReplacing(response, scan, r);
  defineOnMaster(response, scan, r);
}

void ManagedRelationshipRccp::defineOnMaster(qopl_rmf2v::RMDefineResourceResponse* response,
                                             const DefinitionScan& scan, const RelValues& r) {
  zq_resource_handle_t handle{};
  // Tells a failure before the row was added from a later one. Example: when verifyRelObj refuses,
  // the flag is false and the answer carries a zero handle; when the update fails after addNewRow,
  // the answer carries both the new handle and the error.
  bool rowRecorded = false;
  ObjList* supporters = new ObjList();
  Resource* source = nullptr;
  UpdateEnvelope envelope(*getDROMA(), kDefine);
  cu_error_t* error = envelope.run(
      [&]() -> cu_error_t* {
        if (cu_error_t* refused = getDROMA()->verifyRelObj(r.source, r.targets, r.kind, r.condition, r.name, supporters,
                                                        source, nullptr, false, false)) {
          return refused;
        }
        // source is set by the check above, so its trees can be locked only now, and they must be
        // locked before the row is added.
        if (source != nullptr) {
          source->getTrees(envelope.trees(), nullptr);
          if (cu_error_t* locked = envelope.lockTrees()) return locked;
        }
        addNewRow(kDefine, MANAGEDRELATIONSHIP_CLASS_INDEX, handle,
                  [&](zq_resource_handle_t& h) { return newRow(h, scan); });
        rowRecorded = true;
        return nullptr;
      },
      [&] {
        // Looked up only after the commit; the cast gives null when no control point of this class
        // is found, and createRelObj is then called without one.
        auto* rcp = dynamic_cast<ManagedRelationshipRcp*>(findRcpByHandle(&handle));
        ManagedRelationship* made = nullptr;
        ObjList* taken = supporters;
        supporters = nullptr;  // the model object takes the targets
        cu_error_t* failed = getDROMA()->createRelObj(&handle, r.source, r.targets, r.kind, r.condition, r.name, rcp,
                                                   taken, source, made, false);
        // The row is already committed here, so a failure is traced and released but does not turn
        // the answer into an error.
        if (failed != nullptr) {
          droma_trace(TR_ERRORS, 1, 3430, "%s: the model object failed: %s", kDefine, failed->message.c_str());
          cu_rel_error_1(failed);
        }
      });
  releaseResolved(getDROMA(), supporters);
  if (error != nullptr && !rowRecorded) handle = zq_resource_handle_t{};
  response->DefineResourceResponse(&handle, error);
  cu_rel_error_1(error);
  // error has been released and may only be compared with null from here on.
  if (error != nullptr) return;
  droma_trace(TR_INFO, 1, 3431, "%s %s defined", kDefine, cu_format_rsrc_hndl_1(handle).c_str());
  int defined = 0;  // ResourceDefined
  reportDynAttributeValues(&defined, 1, nullptr);
}

void ManagedRelationshipRccp::defineReplacing(qopl_rmf2v::RMDefineResourceResponse* response,
                                              const DefinitionScan& scan, const RelValues& r) {
  // Relies on defineResource having found a replacement in progress; the pointer is not tested
  // again.
  PolicyReplacement& replace = *policyReplacement(context());
  droma_trace(TR_INFO, 1, 3432, "%s: replacing", kDefine);
  // The three lambdas supply the check, the row and the saving in the replacement. REL_NAME + 1 is
  // 7, the number of persistent attribute ids from 0 to 6.
  stageDefinition(
      response, kDefine, MANAGEDRELATIONSHIP_CLASS_INDEX, REL_NAME + 1, r.name,
      [&] { return replace.replace_verifyMRel(r.source, r.targets, r.kind, r.condition, r.name); },
      [&](zq_resource_handle_t& handle) { return newRow(handle, scan); },
      [&](const zq_resource_handle_t& handle, const std::string& name, DROMARcp* rcp) {
        // Saves the name stageDefinition passes in, because r.name is null when the request gave
        // none.
        replace.saveMRel(&handle, name.c_str(), r.source, r.targets, r.kind, r.condition, 1, rcp);
      });
}
