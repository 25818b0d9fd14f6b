// The supervision timers of a resource's commands and the node and session events told to the
// resources of a node. A fired timer marks the resource and reports the time-out (or the end of
// the back-off after an unreachable resource manager) to the engine as a REPORT_ACTION block; a lost session hands the outstanding actions back to the engine as
// rejected for the lost session.
// Threads: doTime on the worker thread; notifyResources on the engine thread. The timer fields
// and command marks are read and written under the resource's object lock; no lock is held
// across an engine call.
#include "daemon/bridge/action.h"
#include "daemon/bridge/zolm_work.h"
#include "daemon/bridge/zolmq.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/worker.h"

namespace {

// Cancels the timer in a slot while the worker still has it; a fired one is left alone.
bool cancelSlot(ResBase* owner, ResTime*& slot, const char* what) {
  ResTime* timer = slot;
  Worker* worker = daemonContext().gpTimerWorkerThread;
  if (timer == nullptr || worker == nullptr) return false;
  if (!worker->testTimer(timer, true)) return false;
  worker->cancelTimer(timer, true);
  droma_trace(TR_INFO, 3, 1222, "Resource::cancel%s() %p timer cancelled", what, static_cast<void*>(owner));
  delete timer;
  slot = nullptr;
  return true;
}

void report(Resource* resource, Action_RC code) {
  if (engineQueue() != nullptr) engineQueue()->enqueue(new ResWork(resource, REPORT_ACTION, code), true);
}

}  // namespace

bool Resource::cancelMaxTO() { return cancelSlot(this, its_pMaximumTO, "MaxTO"); }
void Resource::cancelOnlineTO() { cancelSlot(this, its_pOnlineTO, "OnlineTO"); }
void Resource::cancelPendingTO() { cancelSlot(this, its_pPendingTO, "PendingTO"); }
void Resource::cancelOfflineTO() { cancelSlot(this, its_pOfflineTO, "OfflineTO"); }
void Resource::cancelResetTO() { cancelSlot(this, its_pResetTO, "ResetTO"); }
void Resource::cancelUnreachableTO() { cancelSlot(this, its_pUnreachableTO, "UnreachableTO"); }

void Resource::doTime(ResTime* timer) {
  lock();
  ResTime** slots[] = {&its_pMaximumTO, &its_pOnlineTO, &its_pPendingTO, &its_pOfflineTO,
                       nullptr,         &its_pResetTO,  &its_pUnreachableTO};
  const int reason = timer->getReason();
  ResTime** slot = reason >= 0 && reason <= UNREACHABLE_TO ? slots[reason] : nullptr;
  // A record its slot no longer names was replaced: it reports nothing.
  const bool current = slot != nullptr && *slot == timer;
  if (current) *slot = nullptr;
  if (current && !its_DeleteMe) {
    switch (reason) {
      case MAXIMUM_TO:
        its_MaximumTO = true;
        its_StartUnsettled = true;
        its_OnlineSent = false;
        if (its_RmcResponse) {
          report(this, MAXIMUM_TIMED_OUT_RC);
        } else {
          droma_trace(TR_INFO, 1, 1261, "Resource::doTimer() Resource= %p RMC_TIMED_OUT poped", static_cast<void*>(this));
          report(this, RMC_TIMED_OUT_RC);
        }
        cancelOnlineTO();
        cancelPendingTO();
        // The start has failed: no back-off may report over it.
        cancelUnreachableTO();
        break;
      case ONLINE_TO:
        its_OnlineTO = true;
        its_StartUnsettled = true;
        its_OnlineSent = false;
        cancelPendingTO();
        report(this, ONLINE_TIMED_OUT_RC);
        break;
      case PENDING_TO:
        its_PendingTO = true;
        its_StartUnsettled = true;
        report(this, PENDING_TIMED_OUT_RC);
        break;
      case OFFLINE_TO:
        its_OfflineTO = true;
        its_OfflineSent = false;
        report(this, OFFLINE_TIMED_OUT_RC);
        break;
      case RESET_TO:
        its_ResetTO = true;
        its_ResetSent = false;
        report(this, RESET_TIMED_OUT_RC);
        break;
      case UNREACHABLE_TO:
        // The engine may order the resource again.
        report(this, UNREACHABLE_RC);
        break;
      default: break;
    }
  }
  const bool deleting = its_DeleteMe;
  unlock();
  if (current) delete timer;
  if (deleting) deleteMe(false);
  decRef(false);  // the timer's reference (last, it may destroy the resource)
}

// ---- node and session events ----

void Node::notifyResources(notify_event_t event) {
  const char* name = nameText();
  switch (event) {
    case SESSION_FAILURE: droma_trace(TR_AUDIT, 1, 1262, "Session failure on node %s", name); break;
    case SESSION_GAINED:
    case NODE_JOINED: droma_trace(TR_AUDIT, 1, 1262, "Node %s joined", name); break;
    case NODE_FAILURE: droma_trace(TR_AUDIT, 1, 1262, "Node %s failed", name); break;
    case NODE_UNDEFINED: droma_trace(TR_AUDIT, 1, 1262, "Node %s undefined", name); break;
  }
  // The list is purged and copied under the node's lock (waited for unless this thread holds
  // it); the resources are told without it.
  const bool took = its_Lock.lock() == 0;
  if (!took) {
    droma_trace(TR_INFO, 1, 1263, "Node::notifyResources already locked by Thread %lu",
                static_cast<unsigned long>(its_Lock.getThreadId()));
  }
  if (nodeRsrc != nullptr) {
    nodeRsrc->remove_if([](void* entry) {
      if (ResBase::isInitialized(static_cast<ResBase*>(entry))) return false;
      droma_trace(TR_INFO, 2, 1264, "Deleting %p resource from RESOURCES list", entry);
      return true;
    });
    if (nodeRsrc->empty()) {
      delete nodeRsrc;
      nodeRsrc = nullptr;
    }
  }
  ObjList copy = nodeRsrc != nullptr ? *nodeRsrc : ObjList();
  // The references keep each resource alive until it was told.
  for (void* entry : copy) static_cast<ResBase*>(entry)->upRef(false, false);
  if (took) its_Lock.unlock();
  for (void* entry : copy) {
    if (auto* r = dynamic_cast<Resource*>(static_cast<ResBase*>(entry))) r->notifyResource(event);
    static_cast<ResBase*>(entry)->decRef(false);
  }
  // The onlines that waited for the node's bound go with it: answered as its loss (after a lost
  // session their actions are no longer outstanding, and the answer changes nothing).
  ZOLMQ* queue = event != SESSION_GAINED && event != NODE_JOINED ? bridgeQueue() : nullptr;
  if (queue != nullptr) queue->releaseOnlines(name);
}

void Resource::notifyResource(notify_event_t event) {
  if (event == NODE_FAILURE || event == NODE_UNDEFINED) {
    lock();
    if (getType() == RMC_TYPE_FIXED) its_Report = false;
    // Whatever it last reported went with its node: once the node is back, its managers report
    // afresh, and until then the engine must not take the old state for the node's.
    if (getType() == RMC_TYPE_FIXED) its_StateStale = true;
    // An online its node took along can never be answered, and the node's resource managers
    // start afresh: the order is no longer outstanding, its timers and retries end with it. A
    // command still unanswered is answered by RMC; as it is no longer sent, it arms no timer.
    if (its_OnlineSent || its_Retries != 0 || its_MaximumTO) {
      droma_trace(TR_INFO, 1, 1274, "Resource::notifyResource() %p: its node left, its online order ends",
                  static_cast<void*>(this));
      its_OnlineSent = its_StartSeen = its_MaximumTO = false;
      its_Retries = 0;
      cancelMaxTO();
      cancelOnlineTO();
      cancelPendingTO();
    }
    unlock();
    return;
  }
  lock();
  if (event == SESSION_FAILURE) {
    // Outstanding commands went with the session: the engine hears they were refused for it.
    Action* actions[] = {static_cast<Action*>(its_pAction), static_cast<Action*>(its_pReset)};
    its_pAction = nullptr;
    its_pReset = nullptr;
    its_OnlineSent = its_OfflineSent = its_ResetSent = false;
    cancelMaxTO();
    cancelOnlineTO();
    cancelPendingTO();
    const bool defined = its_Touched;
    const bool deleting = its_DeleteMe;
    if (ResType == RMC_TYPE_FIXED) its_Report = false;
    unlock();
    for (Action* a : actions) {
      if (a == nullptr) continue;
      if (defined && engineQueue() != nullptr) {
        engineQueue()->invokeZOLM(REJECT_ACTION, false, static_cast<int>(LOST_SESSION_RC), a);
      } else {
        delete a;
      }
    }
    if (deleting) deleteMe(false);
    return;
  }
  if (event == SESSION_GAINED || event == NODE_JOINED) {
    its_Report = true;
    const rmc_opstate_t state = its_StateStale ? RMC_OPSTATE_UNKNOWN : ResState;
    const bool send = its_Touched && state != ReportedState;
    if (send) ReportedState = state;
    // The node's managers may have told their values before its leave was known here: asked.
    const bool reread = its_StateStale && its_Touched && event == NODE_JOINED;
    unlock();
    if (send && engineQueue() != nullptr) engineQueue()->invokeZOLM(REPORT_STATE, false, static_cast<ResBase*>(this), static_cast<int>(state));
    if (reread) rereadStaleState();
    return;
  }
  unlock();
}

void notifyNodeResources(ResBase* node, bool sessionGained) {
  if (auto* n = dynamic_cast<Node*>(node)) n->notifyResources(sessionGained ? SESSION_GAINED : SESSION_FAILURE);
}
