// What the daemon reads of a harvested order, for the deck harness: the parameters by variable
// name, the checks under which the daemon accepts an order (every parameter it needs present,
// every value in its set; otherwise it ends), the kind of a ClusterManager order and the OpState
// a group update (CMObserver 1) gives the group.
// Threads: plain functions and values.
#pragma once

#include <optional>
#include <string>

struct AgentOrder;

namespace zq::deck {

class EngineDeckDriver;

// The parameters of one order, looked up as the daemon does: the first slot with the name.
class OrderView {
 public:
  explicit OrderView(const AgentOrder& o) : iv_order(o) {}
  const AgentOrder& order() const { return iv_order; }
  bool has(const char* id) const;
  unsigned number(const char* id) const;  // 0 when missing
  std::string text(const char* id) const;  // "" when missing

 private:
  const AgentOrder& iv_order;
};

// True when the daemon takes the order; otherwise `problem` says why it would end. `object` is
// the model name "config/pointer" resolves to ("" for none).
bool checkOrder(const OrderView& o, const std::string& object, EngineDeckDriver* driver, std::string* problem);
// "online", "offline", ... for a ClusterManager order id.
std::string actionKind(unsigned orderId);
// The OpState of a group from its update observation ("Online", "PendingOnline", ...; "" for a
// desired or observed status outside the daemon's table).
std::string groupState(const OrderView& o);

}  // namespace zq::deck
