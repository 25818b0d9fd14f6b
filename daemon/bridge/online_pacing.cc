// The bound on online commands in flight per node.
#include "daemon/bridge/online_pacing.h"

#include <algorithm>

uint64_t OnlinePacing::newTicket() {
  std::lock_guard<std::mutex> g(its_Lock);
  return ++its_LastTicket;
}

bool OnlinePacing::admit(const std::string& node, const Order& order) {
  std::lock_guard<std::mutex> g(its_Lock);
  // The first order for a node creates its entry here; the entry then stays, even when idle, until
  // release erases it.
  PerNode& n = its_Nodes[node];
  // Behind orders that wait already, never past them.
  if (n.waiting.empty() && roomLocked(n)) {
    n.inFlight.push_back(order.ticket);
    its_NodeOf[order.ticket] = node;
    return true;
  }
  // With a bound of 2, tickets 1 and 2 go and 3 waits. If 1 is answered and 4 arrives before
  // takeReady runs, 4 still queues behind 3 although a slot is free.
  n.waiting.push_back(order);
  return false;
}

bool OnlinePacing::answered(uint64_t ticket) {
  std::lock_guard<std::mutex> g(its_Lock);
  auto at = its_NodeOf.find(ticket);
  if (at == its_NodeOf.end()) return false;
  // n refers into its_Nodes, so it outlives the erase of at below; at->second must be read before
  // that erase.
  PerNode& n = its_Nodes[at->second];
  its_NodeOf.erase(at);
  n.inFlight.erase(std::remove(n.inFlight.begin(), n.inFlight.end(), ticket), n.inFlight.end());
  return !n.waiting.empty() && roomLocked(n);
}

std::vector<OnlinePacing::Order> OnlinePacing::takeReady() {
  std::vector<Order> ready;
  std::lock_guard<std::mutex> g(its_Lock);
  for (auto& [node, n] : its_Nodes) {
    while (!n.waiting.empty() && roomLocked(n)) {
      ready.push_back(n.waiting.front());
      n.waiting.pop_front();
      // The order is counted before the lock is dropped, so a concurrent admit can't take the same
      // slot.
      n.inFlight.push_back(ready.back().ticket);
      its_NodeOf[ready.back().ticket] = node;
    }
  }
  return ready;
}

std::vector<OnlinePacing::Order> OnlinePacing::release(const std::string& node) {
  std::vector<Order> given;
  std::lock_guard<std::mutex> g(its_Lock);
  auto at = its_Nodes.find(node);
  if (at == its_Nodes.end()) return given;
  // Without this, a late answer would find its ticket and its_Nodes[...] would create the departed
  // node anew.
  for (uint64_t t : at->second.inFlight) its_NodeOf.erase(t);
  given.assign(at->second.waiting.begin(), at->second.waiting.end());
  its_Nodes.erase(at);
  return given;
}

void OnlinePacing::setBound(unsigned bound) {
  std::lock_guard<std::mutex> g(its_Lock);
  // Lowering the bound recalls nothing: with 5 in flight and a new bound of 3, the next order goes
  // once 2 are in flight.
  its_Bound = bound;
}

unsigned OnlinePacing::bound() const {
  std::lock_guard<std::mutex> g(its_Lock);
  return its_Bound;
}

size_t OnlinePacing::inFlight(const std::string& node) const {
  std::lock_guard<std::mutex> g(its_Lock);
  auto at = its_Nodes.find(node);
  return at != its_Nodes.end() ? at->second.inFlight.size() : 0;
}

size_t OnlinePacing::waiting(const std::string& node) const {
  std::lock_guard<std::mutex> g(its_Lock);
  auto at = its_Nodes.find(node);
  return at != its_Nodes.end() ? at->second.waiting.size() : 0;
}
