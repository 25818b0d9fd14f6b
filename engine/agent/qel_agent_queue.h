// AgentOrder and AgentQueue: the orders the harvest at the end of a work item hands to the
// engine bridge. One queue exists, the facade's; the bridge dequeues on the engine thread
// between work items and deletes every order it takes.
// Threads: engine-lock thread only (the queue has no lock of its own).
// Invariants: orders leave in the order they were harvested; lastOrder is null exactly when
// the queue is empty.
#pragma once

#include <string>

#include "engine/base/qel_imm_str.h"

struct AgentOrder {
  static constexpr unsigned cuNumOfParms = 15;
  // The texts of the two handles become resourceName and role; parameters empty.
  AgentOrder(QelImmStr::Handle* resourceId, QelImmStr::Handle* roleId, unsigned orderId);
  // Parameter i: the variable id text, its number and its text (empty for none).
  void setParm(unsigned i, QelImmStr::Handle* id, unsigned number, QelImmStr::Handle* text);
  // The first slot whose id is the wanted one, or -1.
  int findParm(const char* id) const;

  std::string role;
  unsigned orderId;
  std::string resourceName;
  unsigned intParms[cuNumOfParms] = {};
  std::string strParms[cuNumOfParms];
  std::string strParmIds[cuNumOfParms];
  AgentOrder* pNextOrder = nullptr;
};

class AgentQueue {
 public:
  AgentQueue() = default;
  ~AgentQueue();
  AgentQueue(const AgentQueue&) = delete;
  AgentQueue& operator=(const AgentQueue&) = delete;
  void enqueueOrder(AgentOrder* order);
  // The first order (the caller owns it), or null.
  AgentOrder* dequeueOrder();
  int hasMoreOrders() const { return orders != nullptr; }
  // Deletes every queued order.
  void clear();

  AgentOrder* orders = nullptr;
  AgentOrder* lastOrder = nullptr;
};

// The facade's queue while a facade lives; the order made last (its parameters are filled).
extern AgentQueue* gv_pAgentQueue;
extern AgentOrder* gv_pAgentOrder;
