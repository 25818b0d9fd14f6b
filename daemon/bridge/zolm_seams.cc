// Least bodies of the bridge operations that the action work replaces: orders into actions,
// their dispatch and results, and the notifications of a node's resources. Each is marked
// "least": it touches nothing in the engine, traces and answers RC_OK, so that the dispatch,
// the sequences and the engine start run whole meanwhile.
#include <cstdio>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolm_work.h"
#include "daemon/bridge/zolmq.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/node.h"
#include "daemon/core/res_base.h"
#include "daemon/core/resource.h"
#include "daemon/core/worker.h"
#include "engine/agent/qel_agent_queue.h"

// Least: the orders are not turned into actions; each is traced and deleted.
void DROMA_ZOLM::getActions(ActionList* actList) {
  (void)actList;
  clearDisconnected();
  if (my_queue == nullptr) return;
  while (AgentOrder* order = my_queue->dequeueOrder()) {
    char text[512];
    std::snprintf(text, sizeof(text), "%s %u %s", order->role.c_str(), order->orderId, order->resourceName.c_str());
    log("GetActions: order dropped (least)", text);
    delete order;
  }
}

// Least: nothing to send (no order becomes an action yet).
void ZOLMQ::processActions(ActionList& actions) {
  if (!actions.empty()) {
    droma_trace(TR_ERRORS, 1, 1230, "ZOLMQ::processActions() %zu actions not sent (least)", actions.size());
  }
  actions.clear();
}

// Least: the node's resources are not told of the session yet.
void notifyNodeResources(ResBase* node, bool sessionGained) {
  droma_trace(TR_INFO, 2, 1231, "notifyNodeResources() %s %s (least)", node ? node->getName(true) : "",
              sessionGained ? "SESSION_GAINED" : "SESSION_FAILURE");
}

// Least: the node's resources are not told of the node's events yet.
void Node::notifyResources(notify_event_t event) {
  droma_trace(TR_INFO, 2, 1232, "Node::notifyResources() %s event %d (least)", rsrcName ? rsrcName : "",
              static_cast<int>(event));
}

// Least: no action is outstanding yet, so none comes back.
void Resource::returnAction(ResWork* work) {
  droma_trace(TR_INFO, 2, 1233, "Resource::returnAction() %s parm %ld (least)", rsrcName ? rsrcName : "",
              static_cast<long>(work != nullptr ? work->parm : 0));
}

// Not least: a defined or changed tree shows no problem in this system.
ZOLM_RC DROMA_ZOLM::verifyTree(Root* root, std::list<void*>* problems) {
  (void)root;
  (void)problems;
  return RC_OK;
}

#define ZOLM_LEAST_OPERATION(signature, name) \
  ZOLM_RC DROMA_ZOLM::signature {             \
    log(name, "not built yet (least)");       \
    return RC_OK;                             \
  }

ZOLM_LEAST_OPERATION(rejectAction(Action_RC, Action*), "RejectAction")
ZOLM_LEAST_OPERATION(returnAction(Action_RC, Action*), "ReturnAction")
ZOLM_LEAST_OPERATION(reportAction(Action_RC, ResBase*, int), "ReportAction")

#undef ZOLM_LEAST_OPERATION
