// The checks an engine action passes before it becomes a command: the daemon's (quorum,
// session, the target's node), then the target's (definition, deletion, controllability,
// manual mode, its group and tree, outstanding commands, retry limits, operational state).
// A refusal is queued as a rejection, which reports and destroys the action.
// Runs on the engine thread inside the batch's sequence; each check reads the flags of its
// object under the object's lock and queues its rejection after releasing it.
#include "daemon/bridge/action.h"
#include "daemon/bridge/model_work.h"
#include "daemon/bridge/zolmq.h"
#include "daemon/core/class_info.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"
#include "daemon/core/versions.h"

namespace {

// Refuses the action through the engine queue of the daemon of context (without one, the action
// is only destroyed).
bool reject(DaemonContext& context, Action_RC code, Action* action) {
  if (EngineQueue* queue = context.engineQueue; queue != nullptr) {
    queue->invokeZOLM(REJECT_ACTION, false, static_cast<int>(code), action);
  } else {
    delete action;
  }
  return false;
}

bool onlineLike(rmc_opstate_t s) {
  return s == RMC_OPSTATE_ONLINE || s == RMC_OPSTATE_PENDING_ONLINE || s == RMC_OPSTATE_STUCK_ONLINE;
}

rmc_opstate_t masked(rmc_opstate_t s) { return static_cast<rmc_opstate_t>(s & RMF_OPSTATE_MASK); }

}  // namespace

bool ZOLMQ::isActionValid(Action* action) {
  if (its_pDROMA == nullptr) {
    delete action;
    return false;
  }
  DROMA& droma = *its_pDROMA;
  auto* target = dynamic_cast<Resource*>(action->target);
  // Orders name managed resources; any other object gets the check of objects without one.
  if (target == nullptr) return action->target != nullptr ? action->target->ResBase::isActionValid(action) : reject(droma.context(), INVALID_RESOURCE_RC, action);
  switch (action->requestedAction) {
    case ACT_SEND_ONLINE: {
      Resource* aggregate = target->getAggregate();
      const bool rboq = DROMA::codeEnabled(droma.context(), DROMA_1_2_0_0) && aggregate != nullptr &&
                        aggregate->getType() == RMC_TYPE_FLOATING && aggregate->getOpQuorumState() != RBOQ_NOT_SUPPORTED;
      // A loss the engine has not been told of yet (its report still queued behind this batch)
      // means the order was decided as if the cluster had quorum: refused even where
      // resource-based quorum would allow it, or a side without quorum starts what the other
      // side starts too.
      if (!droma.its_InQuorum && (!rboq || droma.its_ReportedQuorum)) {
        reject(droma.context(), NOT_IN_QUORUM_RC, action);
        const bool inQuorum = droma.its_InQuorum, pending = droma.its_InPendingQuorum;
        if (inQuorum != droma.its_ReportedQuorum || pending != droma.its_ReportedPendingQuorum) {
          droma.its_ReportedQuorum = inQuorum;
          droma.its_ReportedPendingQuorum = pending;
          invokeZOLM(SET_QUORUM, false, static_cast<int>(inQuorum), static_cast<int>(pending));
        }
        return false;
      }
      if (!droma.its_InSession) {
        reject(droma.context(), LOST_SESSION_RC, action);
        if (droma.its_ReportedSession) {
          droma.its_ReportedSession = false;
          invokeZOLM(SET_SESSION, false, 0);
        }
        return false;
      }
      break;
    }
    case ACT_SEND_OFFLINE:
    case ACT_SEND_RESET: break;
    default: return reject(droma.context(), INVALID_REQUEST_RC, action);
  }
  Node* node = target->getNode();
  if (node == nullptr) {
    droma_trace(TR_INFO, 2, 1240, "DROMA::isActionValid() %p has no node: action dropped", static_cast<void*>(target));
    delete action;
    return false;
  }
  return node->isActionValid(action);
}

bool ModelWorkOfBridge::isActionValid(Node& node, Action* action) {
  node.lock();
  const bool touched = node.its_Touched, deleting = node.its_DeleteMe;
  const node_state_t state = node.NodeState;
  const bool report = state == NODE_DOWN && state != node.ReportedState && touched;
  if (report) node.ReportedState = state;
  node.unlock();
  bool excluded;
  {
    std::lock_guard<std::mutex> g(node.itsLock);
    excluded = node.its_Excluded;
  }
  if (!touched) return reject(node.context(), NODE_UNTOUCHED_RC, action);
  if (deleting) return reject(node.context(), NODE_GONE_RC, action);
  if (state == NODE_DOWN) {
    reject(node.context(), NODE_DOWN_RC, action);
    if (report && node.context().engineQueue != nullptr) node.context().engineQueue->invokeZOLM(REPORT_STATE, false, static_cast<ResBase*>(&node), static_cast<int>(NODE_DOWN));
    return false;
  }
  if (action->requestedAction == ACT_SEND_ONLINE && excluded) return reject(node.context(), NODE_EXCLUDED_RC, action);
  return true;
}

bool ModelWorkOfBridge::isActionValid(RG& group, Action* action) {
  group.lock();
  const bool touched = group.its_Touched, deleting = group.its_DeleteMe;
  group.unlock();
  if (!touched) return reject(group.context(), RG_UNTOUCHED_RC, action);
  if (deleting) return reject(group.context(), RG_GONE_RC, action);
  Root* root = group.getRoot();
  return root != nullptr ? root->isActionValid(action) : reject(group.context(), TREE_UNTOUCHED_RC, action);
}

bool ModelWorkOfBridge::isActionValid(Root& root, Action* action) {
  root.lock();
  const bool defined = root.its_DefinedtoZOLM, deleting = root.its_DeleteMe, pending = root.its_DeactivatePending;
  root.unlock();
  bool valid;
  {
    std::lock_guard<std::mutex> g(root.itsRootLock);
    valid = root.its_Valid;
  }
  if (!defined) return reject(root.context(), TREE_UNTOUCHED_RC, action);
  if (deleting) return reject(root.context(), TREE_GONE_RC, action);
  if (valid && !pending) return true;
  return reject(root.context(), DEACTIVATING_TREE_RC, action);
}

bool ModelWorkOfBridge::isActionValid(Resource& resource, Action* action) {
  resource.lock();
  const bool touched = resource.its_Touched, gone = resource.its_DeleteMe || resource.its_DeletePending;
  const bool manual = resource.its_ManualMode;
  resource.unlock();
  if (!touched) return reject(resource.context(), RESOURCE_UNTOUCHED_RC, action);
  if (gone) return reject(resource.context(), RESOURCE_GONE_RC, action);
  if (resource.pResClass == nullptr || !resource.pResClass->isControllable()) return reject(resource.context(), ACTION_NOT_SUPPORTED_RC, action);
  if (manual) return reject(resource.context(), MANUAL_MODE_RC, action);
  if (RG* group = resource.getRG(); group != nullptr && !group->isActionValid(action)) return false;

  const int32_t retries = static_cast<int32_t>(resource.getRetryCount());
  Action_RC code = ACCEPTED_RC;
  int givenUpAfter = 0;  // the stops of an extra instance of a floating resource given up
  resource.lock();
  const rmc_opstate_t state = masked(resource.ResState);
  const bool outstanding = resource.its_pAction != nullptr || resource.its_pReset != nullptr;
  switch (action->requestedAction) {
    case ACT_SEND_ONLINE:
      if (outstanding) {
        code = ACTION_IN_PROCESS_RC;
      } else if (resource.its_MaximumTO || resource.its_Retries >= retries) {
        code = RETRIES_EXCEEDED_RC;
        resource.cancelMaxTO();
        resource.cancelOnlineTO();
        resource.cancelPendingTO();
        resource.cancelOfflineTO();
        resource.cancelResetTO();
        droma_trace(TR_INFO, 1, 1241,
                    "Resource::isActionValid() this=%p Online request(=%d) REJECTED - exceeds maximum retres.",
                    static_cast<void*>(&resource), resource.its_Retries + 1);
      } else if (resource.its_OnlineSent && !(state == RMC_OPSTATE_OFFLINE && resource.startTakenUp())) {
        code = ONLINE_ALREADY_SENT;
      } else if (resource.its_OnlineSent) {
        // Its start was taken up (pending online came) and it is offline again: its resource
        // manager gave the start up or was restarted. The new order replaces the old one, under
        // the same maximum timer and retry count.
        resource.cancelOnlineTO();
        resource.cancelPendingTO();
        resource.its_OnlineSent = resource.its_StartSeen = false;
        droma_trace(TR_INFO, 1, 1243, "Resource::isActionValid() this=%p offline again after its start: online sent anew",
                    static_cast<void*>(&resource));
      } else if (state == RMC_OPSTATE_UNKNOWN || state == RMC_OPSTATE_INELIGIBLE || state == RMC_OPSTATE_PENDING_OFFLINE) {
        action->reject_state = state;
        code = INVALID_PER_STATE_RC;
      } else if (onlineLike(state)) {
        code = NOOP_RC;
      }
      break;
    case ACT_SEND_OFFLINE:
      if (outstanding) {
        code = ACTION_IN_PROCESS_RC;
      } else if (resource.its_OfflineRetries >= retries) {
        code = OFFLINE_RETRIES_EXCEEDED_RC;
        resource.cancelOfflineTO();
        droma_trace(TR_INFO, 1, 1242,
                    "Resource::isActionValid() this=%p Offline request(=%d) REJECTED - exceeds maximum retres.",
                    static_cast<void*>(&resource), resource.its_OfflineRetries + 1);
        if (resource.floatingConstituent()) givenUpAfter = resource.its_OfflineRetries;
        resource.its_OfflineRetries = 0;
        resource.its_OfflineSent = false;
      } else if (resource.its_OfflineSent) {
        code = OFFLINE_ALREADY_SENT;
      } else if (state == RMC_OPSTATE_FAILED_OFFLINE) {
        action->reject_state = state;
        code = INVALID_PER_STATE_RC;
      } else if ((state == RMC_OPSTATE_OFFLINE && !action->failed() && !resource.its_StartUnsettled) ||
                 state == RMC_OPSTATE_PENDING_OFFLINE) {
        code = NOOP_RC;
      }
      break;
    case ACT_SEND_RESET:
      if (resource.its_pReset != nullptr) {
        code = ACTION_IN_PROCESS_RC;
      } else if (resource.its_ResetRetries >= retries) {
        code = RESET_RETRIES_EXCEEDED_RC;
        resource.cancelResetTO();
        resource.its_ResetRetries = 0;
        resource.its_ResetSent = false;
      } else if (resource.its_ResetSent) {
        code = RESET_ALREADY_SENT;
      }
      break;
    default: code = INVALID_REQUEST_RC; break;
  }
  resource.unlock();
  if (givenUpAfter > 0) resource.logExtraInstanceGivenUp(givenUpAfter);
  if (code != ACCEPTED_RC) return reject(resource.context(), code, action);
  if (action->requestedAction != ACT_SEND_ONLINE) return true;

  // A floating resource starts on one node at a time: another constituent online, starting or
  // with an online outstanding blocks it; one that has gone down again no longer does, nor one
  // whose node has left (a daemon that rebuilt its model after the node left was never told), nor
  // one whose state was read before its node came back (the engine was told it is unknown: the
  // node's managers started afresh).
  Resource* aggregate = resource.getAggregate();
  if (aggregate == nullptr || aggregate->getType() != RMC_TYPE_FLOATING) return true;
  ObjList* constituents = aggregate->getPtr(MBRS, false, false);
  bool active = false;
  for (void* entry : constituents != nullptr ? *constituents : ObjList()) {
    auto* c = static_cast<Resource*>(entry);
    if (c == &resource || c == nullptr) continue;
    const rmc_opstate_t s = masked(c->getState(true));
    c->lock();
    if (c->its_Report && c->its_OnlineSent &&
        (s == RMC_OPSTATE_FAILED_OFFLINE || s == RMC_OPSTATE_OFFLINE || s == RMC_OPSTATE_INELIGIBLE)) {
      c->cancelPendingTO();
      c->cancelOnlineTO();
      c->cancelMaxTO();
      c->its_OnlineSent = false;
    }
    // A constituent made while its node was away has neither name nor node yet (its values could
    // not be read then): the node its handle names is its node.
    Node* node = c->getNode();
    if (ModelStore* droma = storeOf(resource); node == nullptr && droma != nullptr && cu_rsrc_is_fixed_1(c->listedHandle())) {
      node = droma->findNodeByID(cu_get_resource_node_id_1(c->listedHandle()));
    }
    const bool nodeLeft = node != nullptr && (node->getState() == NODE_DOWN || node->getState() == NODE_GONE);
    active = c->its_Report && !nodeLeft && !c->its_StateStale &&
             (s == RMC_OPSTATE_PENDING_ONLINE || s == RMC_OPSTATE_ONLINE || c->its_OnlineSent);
    const bool sent = c->its_OnlineSent;
    c->unlock();
    if (active) {
      droma_trace(TR_INFO, 1, 1244, "Resource::isActionValid() %s blocked by %s: state %d, online sent %d, node state %d",
                  resource.nameText(), c->nameText(), static_cast<int>(s), sent ? 1 : 0,
                  node != nullptr ? static_cast<int>(node->getState()) : -1);
      break;
    }
  }
  delete constituents;
  return active ? reject(resource.context(), CONSTITUENT_ACTIVE_RC, action) : true;
}
