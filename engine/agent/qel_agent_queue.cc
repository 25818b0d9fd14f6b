/*
 * Copies agent orders out of string handles into plain strings and keeps them in a singly linked
 * queue threaded through the orders themselves. Enqueueing gives the order to the queue,
 * dequeueing gives it back to the caller, and whatever is still queued is deleted with the queue.
 */
#include "engine/agent/qel_agent_queue.h"

AgentQueue* gv_pAgentQueue = nullptr;
AgentOrder* gv_pAgentOrder = nullptr;

namespace {
std::string textOf(QelImmStr::Handle* h) { return h ? std::string(QelImmStr::getText(h).c_str()) : std::string(); }
}  // namespace

AgentOrder::AgentOrder(QelImmStr::Handle* resourceId, QelImmStr::Handle* roleId, unsigned id)
    : role(textOf(roleId)), orderId(id), resourceName(textOf(resourceId)) {}

void AgentOrder::setParm(unsigned i, QelImmStr::Handle* id, unsigned number, QelImmStr::Handle* text) {
  if (i >= cuNumOfParms) return;
  strParmIds[i] = textOf(id);
  intParms[i] = number;
  strParms[i] = textOf(text);
}

int AgentOrder::findParm(const char* id) const {
  if (!id || !*id) return -1;
  for (unsigned i = 0; i < cuNumOfParms; ++i) {
    if (strParmIds[i] == id) return static_cast<int>(i);
  }
  return -1;
}

AgentQueue::~AgentQueue() { clear(); }

void AgentQueue::enqueueOrder(AgentOrder* order) {
  order->pNextOrder = nullptr;
  if (lastOrder) {
    lastOrder->pNextOrder = order;
  } else {
    orders = order;
  }
  lastOrder = order;
}

AgentOrder* AgentQueue::dequeueOrder() {
  AgentOrder* o = orders;
  if (!o) return nullptr;
  orders = o->pNextOrder;
  if (!orders) lastOrder = nullptr;
  return o;
}

void AgentQueue::clear() {
  while (AgentOrder* o = dequeueOrder()) {
    // The global may point at an order that is still queued; clearing it first keeps it from
    // dangling after the delete.
    if (o == gv_pAgentOrder) gv_pAgentOrder = nullptr;
    delete o;
  }
}
