// A change of a resource group's attributes, in attribute mode (setAttributeValues) and in action
// mode (the Subscribe action).
#include <vector>

#include "daemon/classes/admission.h"
#include "daemon/classes/definition_check.h"
#include "daemon/classes/resource_group.h"
#include "daemon/classes/resource_group_values.h"
#include "daemon/classes/update_envelope.h"
#include "daemon/core/model_store.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/messages.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/worker.h"
#include "platform/rmf/rm_errors.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

// Changes attributes of an existing resource group, for a plain attribute request and for an
// action that passes its own response and a hook. The values are checked one by one first, and a
// single refusal ends the request before the registry is touched. What passed is overlaid on the
// group's current values, and an update envelope runs two steps: one verifies and writes the
// registry, the other brings the model object in line. Notifications, completion of the answer and
// the configuration pulse follow a successful run.
constexpr const char* kChange = "ResourceGroupRcp::_setAttributeValues";


// Where the change answers: attribute ids in attribute mode, the action's index in action mode.
struct ChangeAnswer {
  qopl_rmf2v::RMAttributeIdResponse* response;
  qopl_rmf2v::RMActionResponse* action;
  int index;

  // In action mode the attribute id is dropped, because the errors of an action are filed under
  // its index.
  void refuse(int id, const cu_error_t* error) const {
    if (action != nullptr) {
      action->ActionErrorResponse(index, error);
    } else {
      response->AttributeIdResponse(id, error);
    }
  }
  // Attribute mode completes; the calling action completes its own response.
  void complete() const {
    if (action == nullptr) response->ResponseComplete();
  }
};

// What the accepted attributes ask for.
struct Marks {
  bool name = false;       // Name
  bool nominal = false;    // Name, NominalState: the engine gets a work item
  bool model = false;      // values to verify
  bool structure = false;  // the engine trees are locked and reported
};

// The marks of several attributes add up. Priority alone sets model and structure; with
// NominalState, nominal is set as well, and structure then keeps the work item from being queued.
// Subscription sets none, so it is written without verifyRGObj.
void mark(Marks& m, int id) {
  switch (id) {
    case RG_NAME:
      m.name = m.nominal = m.model = true;
      break;
    case RG_NOMINAL_STATE:
      m.nominal = m.model = true;
      break;
    case RG_MEMBER_LOCATION:
    case RG_PRIORITY:
    case RG_ALLOWED_NODE:
      m.model = m.structure = true;
      break;
    case RG_EXCLUDED_LIST:
      // No model mark: verifyRGObj takes no excluded list, and checkExcludedList has already
      // looked at the handles.
      m.structure = true;
      break;
    default:
      break;
  }
}

}  // namespace

void ResourceGroupRcp::setAttributeValues(qopl_rmf2v::RMAttributeIdResponse* response, const rm_attribute_value* values,
                                          unsigned count) {
  _setAttributeValues(response, values, count, 0, nullptr);
}

ResourceGroupRcp::ChangeOutcome ResourceGroupRcp::_setAttributeValues(
    qopl_rmf2v::RMAttributeIdResponse* response, const rm_attribute_value* values, unsigned count, int actionIndex,
    qopl_rmf2v::RMActionResponse* actionResponse, const SubscriptionsInUpdate& inUpdate) {
  CommandResponse admission =
      actionResponse != nullptr ? CommandResponse(actionResponse, actionIndex) : CommandResponse(response, 0);
  // A false return means the caller has its answer already, a refusal or a redirect, so nothing
  // may be sent or completed here.
  if (!admitCommand(getDROMA(), admission, ReplaceGate::NONE, AdmissionCheck::CMD_ALLOWED2)) {
    return ChangeOutcome::ANSWERED;
  }
  const ChangeAnswer answer{response, actionResponse, actionIndex};
  RG* group = getpRG();
  if (group == nullptr) {
    // No model object (not built on this node yet): nothing to change.
    cu_error_t* unknown = pkgCommonError(0x10008, kChange, __LINE__, __FILE__, nullptr);
    // One error object serves all the answers, so it is released only after the loop.
    for (unsigned k = 0; values != nullptr && k < count; ++k) answer.refuse(values[k].rm_attribute_id, unknown);
    cu_rel_error_1(unknown);
    answer.complete();
    return ChangeOutcome::REFUSED;
  }
  group->invalidateResetBit();
  const RMClassDef& def = resourceGroupClassDef;
  // Starts from the group's numbers so that verification sees the group as it will be. With a
  // current priority of 10 and a request for NominalState 0 only, verifyRGObj gets 10 and 0.
  GroupValues g = GroupValues::current(*group);
  Marks marks;
  // One bit per accepted id, handed to the check of each later value: after Priority (id 4) it
  // holds 16.
  uint32_t seen = 0;
  bool refused = false;
  std::vector<int> accepted;
  std::vector<rm_attribute_value> notified;
  for (unsigned k = 0; values != nullptr && k < count; ++k) {
    const rm_attribute_value& v = values[k];
    int id = v.rm_attribute_id;
    droma_trace(TR_INFO, 2, 3194, "%s attribute %d", kChange, id);
    cu_error_t* error = checkChangedAttribute(def, v, seen, getResourceVariety(), kChange);
    if (error == nullptr && id == RG_EXCLUDED_LIST) {
      error = checkExcludedList(getDROMA(), v.rm_value.ptr_array, kChange);
    } else if (error == nullptr && id == RG_SUBSCRIPTION) {
      error = checkSubscription(getDROMA(), v.rm_value.ptr_array, kChange);
      // The initial-event bits never reach the registry; the group notes them for the model.
      group->prepSubscription(v.rm_value.ptr_array);
    }
    if (error != nullptr) {
      // The loop goes on after a refusal, so that one request reports every bad attribute and not
      // just the first.
      answer.refuse(id, error);
      cu_rel_error_1(error);
      refused = true;
      continue;
    }
    g.take(v);
    mark(marks, id);
    seen |= 1u << id;
    accepted.push_back(id);
    // The shift binds tighter than the &, so this tests bit id of the flags.
    if ((itsNotificationFlags.load() & 1u << id) != 0) notified.push_back(v);
  }
  if (refused) {
    answer.complete();
    return ChangeOutcome::REFUSED;
  }
  // Filled by verifyRGObj for changeRGObj. Without the model mark it stays null, and so does
  // g.allowedNodeRH, since AllowedNode sets that mark.
  ResBase* allowedNode = nullptr;
  // What the registry gets: the request's values, with the Subscription the action completes.
  std::vector<rm_attribute_value> written(values, values + (values != nullptr ? count : 0));
  bool unchanged = false;
  UpdateEnvelope envelope(*getDROMA(), kChange, group);
  cu_error_t* error = envelope.run(
      [&]() -> cu_error_t* {
        // The hook may put another list in place of the request's. When it returns false, the step
        // ends before verification, locks and the registry write.
        if (inUpdate && g.subscriptions != nullptr) {
          zq_array_t* subscriptions = g.subscriptions;
          if (!inUpdate(subscriptions)) {
            unchanged = true;
            envelope.setNothingToChange();
            return nullptr;
          }
          // The same list goes into g for the model and into written for the registry; if one were
          // left out, the two would disagree.
          g.subscriptions = subscriptions;
          group->prepSubscription(subscriptions);
          for (rm_attribute_value& v : written) {
            if (v.rm_attribute_id == RG_SUBSCRIPTION) v.rm_value.ptr_array = subscriptions;
          }
        }
        if (marks.model) {
          if (cu_error_t* refusal = getDROMA()->verifyRGObj(g.allowedNodeRH, g.name, g.memberLocation, g.priority,
                                                         g.nominalState, allowedNode, group, true, false)) {
            return refusal;
          }
        }
        // The locks come before the registry write, so a failed lock leaves the registry as it
        // was.
        if (marks.structure && !accepted.empty()) {
          group->getTrees(envelope.trees(), nullptr);
          if (cu_error_t* locked = envelope.lockTrees()) return locked;
        }
        if (!accepted.empty()) {
          if (context().gpRMVerUpd == nullptr) throw qopl_rmf::RMOperError(kChange, __LINE__, __FILE__, "RMVerUpd", 0);
          context().gpRMVerUpd->chgResource(RESOURCEGROUP_CLASS_INDEX, getResourceHandle(), written.data(),
                                  static_cast<unsigned>(written.size()), nullptr);
        }
        return nullptr;
      },
      [&] {
        group->prepSubscription2(g.subscriptions, false);
        // Pointer values the request left out arrive as null, the three numbers as the group's
        // current ones.
        group->changeRGObj(g.allowedNodeRH, g.name, g.memberLocation, g.priority, g.nominalOpState(), g.excluded,
                           g.subscriptions, allowedNode);
        group->prepSubscription2(g.subscriptions, true);
        if (marks.structure || !marks.nominal) return;  // the trees go back to the engine changed
        // 5 as soon as Name is in the request, 4 for NominalState alone.
        group->setModified(marks.name ? 5 : 4);
        group->queueEngineWork(MODIFY_ATTRIBUTES);
      });
  if (error != nullptr) {
    // An action gets one error under its index; an attribute request gets the same error once for
    // each accepted id.
    if (actionResponse != nullptr) {
      answer.refuse(0, error);
    } else {
      for (int id : accepted) answer.refuse(id, error);
    }
    cu_rel_error_1(error);
    answer.complete();
    return ChangeOutcome::REFUSED;
  }
  // Sent only after the update succeeded, and with the list the registry got, which may differ
  // from the request's.
  if (!unchanged && !notified.empty()) {
    for (rm_attribute_value& v : notified) {
      if (v.rm_attribute_id == RG_SUBSCRIPTION) v.rm_value.ptr_array = g.subscriptions;
    }
    notifyPersistentResourceAttrsModified(notified.data(), static_cast<unsigned>(notified.size()));
  }
  answer.complete();
  if (!unchanged && !accepted.empty()) configChangedPulse();
  // CHANGED is returned also when the hook found nothing to change; only the notifications and the
  // pulse are left out then.
  return ChangeOutcome::CHANGED;
}
