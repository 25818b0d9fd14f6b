// The node and session events told to the resources of a node: a lost session hands the
// outstanding actions back to the engine as rejected for the lost session. (The supervision
// timers themselves are the core's, daemon/core/resource_timers.cc.)
// Threads: notifyResources on the engine thread. The command marks are read and written under
// the resource's object lock; no lock is held across an engine call.
#include "daemon/bridge/action.h"
#include "daemon/bridge/model_work.h"
#include "daemon/bridge/zolm_work.h"
#include "daemon/bridge/zolmq.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/worker.h"

// ---- node and session events ----

void ModelWorkOfBridge::notifyResources(Node& node, notify_event_t event) {
  const char* name = node.nameText();
  switch (event) {
    case SESSION_FAILURE: droma_trace(TR_AUDIT, 1, 1262, "Session failure on node %s", name); break;
    case SESSION_GAINED:
    case NODE_JOINED: droma_trace(TR_AUDIT, 1, 1262, "Node %s joined", name); break;
    case NODE_FAILURE: droma_trace(TR_AUDIT, 1, 1262, "Node %s failed", name); break;
    case NODE_UNDEFINED: droma_trace(TR_AUDIT, 1, 1262, "Node %s undefined", name); break;
  }
  // The list is purged and copied under the node's lock (waited for unless this thread holds
  // it); the resources are told without it.
  const bool took = node.its_Lock.lock() == 0;
  if (!took) {
    droma_trace(TR_INFO, 1, 1263, "Node::notifyResources already locked by Thread %lu",
                static_cast<unsigned long>(node.its_Lock.getThreadId()));
  }
  if (node.nodeRsrc != nullptr) {
    node.nodeRsrc->remove_if([](void* entry) {
      if (ResBase::isInitialized(static_cast<ResBase*>(entry))) return false;
      droma_trace(TR_INFO, 2, 1264, "Deleting %p resource from RESOURCES list", entry);
      return true;
    });
    if (node.nodeRsrc->empty()) {
      delete node.nodeRsrc;
      node.nodeRsrc = nullptr;
    }
  }
  ObjList copy = node.nodeRsrc != nullptr ? *node.nodeRsrc : ObjList();
  // The references keep each resource alive until it was told.
  for (void* entry : copy) static_cast<ResBase*>(entry)->upRef(false, false);
  if (took) node.its_Lock.unlock();
  for (void* entry : copy) {
    if (auto* r = dynamic_cast<Resource*>(static_cast<ResBase*>(entry))) notifyResource(*r, event);
    static_cast<ResBase*>(entry)->decRef(false);
  }
  // The onlines that waited for the node's bound go with it: answered as its loss (after a lost
  // session their actions are no longer outstanding, and the answer changes nothing).
  ZOLMQ* queue = event != SESSION_GAINED && event != NODE_JOINED ? bridgeQueue(node.context()) : nullptr;
  if (queue != nullptr) queue->releaseOnlines(name);
}

void ModelWorkOfBridge::notifyResource(Resource& resource, notify_event_t event) {
  if (event == NODE_FAILURE || event == NODE_UNDEFINED) {
    resource.lock();
    if (resource.getType() == RMC_TYPE_FIXED) resource.its_Report = false;
    // Whatever it last reported went with its node: once the node is back, its managers report
    // afresh, and until then the engine must not take the old state for the node's.
    if (resource.getType() == RMC_TYPE_FIXED) resource.its_StateStale = true;
    // An online its node took along can never be answered, and the node's resource managers
    // start afresh: the order is no longer outstanding, its timers and retries end with it. A
    // command still unanswered is answered by RMC; as it is no longer sent, it arms no timer.
    if (resource.its_OnlineSent || resource.its_Retries != 0 || resource.its_MaximumTO) {
      droma_trace(TR_INFO, 1, 1274, "Resource::notifyResource() %p: its node left, its online order ends",
                  static_cast<void*>(&resource));
      resource.its_OnlineSent = resource.its_StartSeen = resource.its_MaximumTO = false;
      resource.its_Retries = 0;
      resource.cancelMaxTO();
      resource.cancelOnlineTO();
      resource.cancelPendingTO();
    }
    resource.unlock();
    return;
  }
  resource.lock();
  if (event == SESSION_FAILURE) {
    // Outstanding commands went with the session: the engine hears they were refused for it.
    Action* actions[] = {static_cast<Action*>(resource.its_pAction), static_cast<Action*>(resource.its_pReset)};
    resource.its_pAction = nullptr;
    resource.its_pReset = nullptr;
    resource.its_OnlineSent = resource.its_OfflineSent = resource.its_ResetSent = false;
    resource.cancelMaxTO();
    resource.cancelOnlineTO();
    resource.cancelPendingTO();
    const bool defined = resource.its_Touched;
    const bool deleting = resource.its_DeleteMe;
    if (resource.ResType == RMC_TYPE_FIXED) resource.its_Report = false;
    resource.unlock();
    for (Action* a : actions) {
      if (a == nullptr) continue;
      if (defined && resource.context().engineQueue != nullptr) {
        resource.context().engineQueue->invokeZOLM(REJECT_ACTION, false, static_cast<int>(LOST_SESSION_RC), a);
      } else {
        delete a;
      }
    }
    if (deleting) resource.deleteMe(false);
    return;
  }
  if (event == SESSION_GAINED || event == NODE_JOINED) {
    resource.its_Report = true;
    const rmc_opstate_t state = resource.its_StateStale ? RMC_OPSTATE_UNKNOWN : resource.ResState;
    const bool send = resource.its_Touched && state != resource.ReportedState;
    if (send) resource.ReportedState = state;
    // The node's managers may have told their values before its leave was known here: asked.
    const bool reread = resource.its_StateStale && resource.its_Touched && event == NODE_JOINED;
    resource.unlock();
    if (send && resource.context().engineQueue != nullptr) resource.context().engineQueue->invokeZOLM(REPORT_STATE, false, static_cast<ResBase*>(&resource), static_cast<int>(state));
    if (reread) resource.rereadStaleState();
    return;
  }
  resource.unlock();
}

void notifyNodeResources(ResBase* node, bool sessionGained) {
  if (auto* n = dynamic_cast<Node*>(node)) n->notifyResources(sessionGained ? SESSION_GAINED : SESSION_FAILURE);
}
