// The define of an equivalency, on the master and while a whole policy is being replaced, and the
// values and checks a define and a change share.
#include <string>
#include <vector>

#include "daemon/classes/admission.h"
#include "daemon/classes/definition_check.h"
#include "daemon/classes/equivalency.h"
#include "daemon/classes/equivalency_values.h"
#include "daemon/classes/update_envelope.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/policy_replacement.h"
#include "daemon/core/versions.h"
#include "platform/rmf/rm_errors.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

constexpr const char* kDefine = "EquivalencyRccp::defineResource";

// The row of a new equivalency: its handle, Variety 1 and what the request gave, in attribute-id
// order (the registry's defaults stand for the rest).
std::vector<rm_attribute_value> newRow(zq_resource_handle_t& handle, const DefinitionScan& scan) {
  std::vector<rm_attribute_value> row = {{EQ_RESOURCE_HANDLE, ZQ_RSRC_HANDLE_PTR, {.ptr_rsrc_handle = &handle}},
                                         {EQ_VARIETY, ZQ_UINT32, {.val_uint32 = 1}}};
  // Relies on the ids from Name (2) to Subscription (8) being consecutive; an attribute added
  // after Subscription needs a new upper bound here and in defineResource.
  for (int id = EQ_NAME; id <= EQ_SUBSCRIPTION; ++id) {
    if (const rm_attribute_value* v = scan.given(id)) row.push_back(*v);
  }
  return row;
}


}  // namespace

// Texts and arrays stay null, which a change reads as not given. If a request sets only
// MinimumNecessary to 2, take overwrites minimum and the policy remains the one in force.
EquValues EquValues::current(Equivalency& equ) {
  EquValues e;
  e.policy = equ.getPolicy();
  e.minimum = equ.getMinimum();
  return e;
}

// Copies pointers, not contents, so the values are usable only while the request's are. The handle
// and Variety fall to the default and are ignored.
void EquValues::take(const rm_attribute_value& v) {
  switch (v.rm_attribute_id) {
    case EQ_NAME:
      name = v.rm_value.ptr_char;
      break;
    case EQ_MEMBER_CLASS:
      memberClass = v.rm_value.ptr_char;
      break;
    case EQ_MEMBERSHIP:
      membership = v.rm_value.ptr_array;
      break;
    case EQ_SELECT_STRING:
      select = v.rm_value.ptr_char;
      break;
    case EQ_SELECT_FROM_POLICY:
      policy = v.rm_value.val_uint32;
      break;
    case EQ_MINIMUM_NECESSARY:
      minimum = v.rm_value.val_uint32;
      break;
    case EQ_SUBSCRIPTION:
      subscriptions = v.rm_value.ptr_array;
      break;
    default:
      break;
  }
}

cu_error_t* checkEquSubscription(ModelStore* droma, const zq_array_t* subscriptions, const char* function) {
  if (!DROMA::codeEnabled(droma->context(), DROMA_1_2_0_4)) {
    droma_trace(TR_INFO, 1, 3410, "Subscription for Equivalency is not enabled... < DROMA_1_2_0_4");
    return pkgError(68, tavelunMsgIdOf(219), function, __LINE__, __FILE__, nullptr, "Subscription");
  }
  return checkSubscribers(droma, subscriptions, function);
}

// Admits the request, checks every attribute, gathers the values and then takes one of two routes:
// staging during a replacement, or the replicated update otherwise.
void EquivalencyRccp::defineResource(qopl_rmf2v::RMDefineResourceResponse* response, const zq_structured_data_t*,
                                     const rm_attribute_value* values, unsigned count) {
  CommandResponse answer(response);
  if (!admitCommand(getDROMA(), answer, ReplaceGate::FULL, AdmissionCheck::CMD_ALLOWED)) return;
  const PolicyReplacement* replace = policyReplacement(context());
  // Read once and used for both the refusal and the routing, so the two cannot disagree within a
  // request.
  bool replacing = replace != nullptr && replace->isInReplaceConfigMode();
  DefinitionScan scan(equivalencyClassDef);
  cu_error_t* error = scan.run(values, count, [this](const rm_attribute_value& v) -> cu_error_t* {
    if (v.rm_attribute_id == EQ_SUBSCRIPTION) return checkEquSubscription(getDROMA(), v.rm_value.ptr_array, kDefine);
    if (v.rm_attribute_id == EQ_MEMBERSHIP) return checkHandleArray(v.rm_value.ptr_array, "Membership", kDefine);
    return nullptr;
  });
  // The refusal is told whether a replacement is running, because a definition that cannot be
  // staged ends it.
  if (error != nullptr) return refuseDefinition(answer, error, replacing);
  EquValues e;
  for (int id = EQ_NAME; id <= EQ_SUBSCRIPTION; ++id) {
    if (const rm_attribute_value* v = scan.given(id)) e.take(*v);
  }
  if (replacing) return defineReplacing(response, scan, e);
  defineOnMaster(response, scan, e);
}

// The envelope's first function verifies and adds the row, and its second builds the model object
// after the commit. The member list passes from this method to the model object in between.
void EquivalencyRccp::defineOnMaster(qopl_rmf2v::RMDefineResourceResponse* response, const DefinitionScan& scan,
                                     const EquValues& e) {
  zq_resource_handle_t handle{};
  ObjList* members = new ObjList();
  UpdateEnvelope envelope(*getDROMA(), kDefine);
  cu_error_t* error = envelope.run(
      [&]() -> cu_error_t* {
        // No existing equivalency is passed, since none has been made yet; a change passes its own
        // object here.
        if (cu_error_t* refused = getDROMA()->verifyEquObj(e.name, e.memberClass, e.membership, e.select, e.selPolicy(),
                                                        e.minimum, members, nullptr, false, false)) {
          return refused;
        }
        // Fills in handle, which the commit function then uses to find the control point and the
        // answer returns to the client.
        addNewRow(kDefine, EQUIVALENCY_CLASS_INDEX, handle,
                  [&](zq_resource_handle_t& h) { return newRow(h, scan); });
        return nullptr;
      },
      [&] {
        auto* rcp = dynamic_cast<EquivalencyRcp*>(findRcpByHandle(&handle));
        Equivalency* made = nullptr;
        ObjList* taken = members;
        members = nullptr;  // the model object owns the list from here on
        // A failure here is traced but not returned: the row already exists, so the client is
        // still told that the define succeeded.
        if (cu_error_t* failed = getDROMA()->createEquObj(&handle, e.name, e.memberClass, e.select, e.selPolicy(),
                                                       e.minimum, e.subscriptions, rcp, taken, made, false)) {
          // The row is committed: the object stays, in error, until a change verifies it.
          droma_trace(TR_ERRORS, 1, 3411, "%s %s: the model object failed: %s", kDefine, e.name ? e.name : "",
                      failed->message.c_str());
          cu_rel_error_1(failed);
          // The test keeps an object that is already in error from being counted a second time.
          if (made != nullptr && !made->getInError()) {
            made->setInError(true);
            made->incInvalidCnt(false);
          }
        }
        // Without a control point or a model object there is nothing to link, and the control
        // point reports empty member lists until it is linked.
        if (rcp != nullptr && made != nullptr) rcp->setpEqu(made);
      });
  // Null after a commit; after a refusal it is still the list allocated above, which has to be
  // released here.
  releaseResolved(getDROMA(), members);
  response->DefineResourceResponse(&handle, error);
  cu_rel_error_1(error);
  // Only a committed define goes on to report ResourceDefined.
  if (error != nullptr) return;
  droma_trace(TR_INFO, 1, 3412, "%s equivalency %s defined", kDefine, e.name ? e.name : "");
  int defined = 0;  // ResourceDefined
  reportDynAttributeValues(&defined, 1, nullptr);
}

void EquivalencyRccp::defineReplacing(qopl_rmf2v::RMDefineResourceResponse* response, const DefinitionScan& scan,
                                      const EquValues& e) {
  // Dereferenced without a test because defineResource comes here only after finding a replacement
  // in progress.
  PolicyReplacement& replace = *policyReplacement(context());
  droma_trace(TR_INFO, 1, 3413, "%s: replacing", kDefine);
  // Supplies three steps to the shared staging code: the check against the replacement, the
  // building of the row, and the saving of the staged record. The count EQ_SUBSCRIPTION + 1 is 9,
  // for the ids 0 to 8.
  stageDefinition(
      response, kDefine, EQUIVALENCY_CLASS_INDEX, EQ_SUBSCRIPTION + 1, e.name,
      [&] { return replace.replace_verifyEQ(e.name, e.memberClass, e.membership, e.select, e.policy, e.minimum); },
      [&](zq_resource_handle_t& handle) { return newRow(handle, scan); },
      [&](const zq_resource_handle_t& handle, const std::string& name, DROMARcp* rcp) {
        // Minimum and subscriptions are not passed to the record; when the request gave them, they
        // are in the row that newRow builds.
        replace.saveEQ(&handle, name.c_str(), e.memberClass, e.membership, e.select, e.policy, rcp);
      });
}
