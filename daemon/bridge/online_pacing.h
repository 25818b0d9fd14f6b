// OnlinePacing: a bound on the online commands the daemon has in flight to one node. A takeover
// orders thousands of resources online at once, mostly on one or two nodes; sent all together
// they would queue past what RMC lets wait for one resource manager, and the surplus would come
// back refused as not passed on and be sent again only after its back-off. Past the bound an
// online waits here, in the order it came, and goes as soon as one of its node's commands is
// answered; so the node's manager always has work and RMC never refuses it for being busy.
//
// An order is counted from its admission until its answer (or until its node leaves, which
// gives back the slots of its orders in flight and the orders still waiting: the caller answers
// those as their node's loss would). Only the bookkeeping is here: the caller owns the commands
// and sends what takeReady gives it.
// Threads: every member may be called from any thread (one mutex, never held by a caller's
// callback).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

class Action;
class RMACCallbackBaseV1;
class RMACRequestRootV1;
class Resource;

class OnlinePacing {
 public:
  // Enough to keep a manager busy, well under the 256 calls RMC lets wait for one manager: the
  // daemon's other calls to it (registrations, queries) still find room.
  static constexpr unsigned kDefaultBound = 64;

  // One online command, as the caller keeps it until it is sent (or given back).
  struct Order {
    uint64_t ticket = 0;
    Resource* target = nullptr;
    Action* action = nullptr;
    RMACRequestRootV1* request = nullptr;
    RMACCallbackBaseV1* callback = nullptr;
  };

  explicit OnlinePacing(unsigned bound = kDefaultBound) : its_Bound(bound) {}

  // A ticket for a new order (never 0).
  uint64_t newTicket();
  // An order for node (its ticket from newTicket): true when it may be sent now (it counts in
  // flight from here), false when it was kept to wait.
  bool admit(const std::string& node, const Order& order);
  // The order of ticket was answered: its slot is free. True when an order waits for it (the
  // caller then sends takeReady's). An unknown ticket (its node left meanwhile) changes nothing.
  bool answered(uint64_t ticket);
  // The waiting orders that fit now, each counted in flight, first come first per node.
  std::vector<Order> takeReady();
  // The node left: its orders in flight count no more (their answers, should they come, change
  // nothing) and its waiting orders are given back, in the order they came.
  std::vector<Order> release(const std::string& node);

  // The bound (0: none). A higher one lets waiting orders go at the next takeReady.
  void setBound(unsigned bound);
  unsigned bound() const;
  size_t inFlight(const std::string& node) const;
  size_t waiting(const std::string& node) const;

 private:
  struct PerNode {
    std::vector<uint64_t> inFlight;  // few: the bound
    std::deque<Order> waiting;
  };
  bool roomLocked(const PerNode& n) const { return its_Bound == 0 || n.inFlight.size() < its_Bound; }

  mutable std::mutex its_Lock;
  unsigned its_Bound;
  uint64_t its_LastTicket = 0;
  std::map<std::string, PerNode> its_Nodes;
  std::map<uint64_t, std::string> its_NodeOf;  // the tickets in flight
};
