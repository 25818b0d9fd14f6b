/*
 * Judges a harvested agent order by the parameters it carries and turns its codes into names.
 * checkOrder routes an order by its role to the manager or the observer check, and a group's
 * update goes on to checkGroupUpdate, which uses groupState to prove that the observed status can
 * be translated. The checks stop at the first problem and write its text through `problem`, which
 * stays untouched when an order passes. Nothing is kept between calls; the driver is consulted
 * only for its model, to learn whether a name is a resource or a group.
 */
#include "daemon/bridge/deck/deck_orders.h"

#include <cstdio>
#include <set>

#include "daemon/bridge/deck/deck_engine.h"
#include "engine/agent/qel_agent_queue.h"

namespace zq::deck {

namespace {

bool oneOf(unsigned v, std::initializer_list<unsigned> set) {
  for (unsigned s : set) {
    if (v == s) return true;
  }
  return false;
}

bool isAction(unsigned id) { return oneOf(id, {1, 2, 4, 8, 0x10, 0x20}); }

// The parameters each order must carry (a missing one ends the daemon).
bool need(const OrderView& o, std::initializer_list<const char*> ids, std::string* problem) {
  // The ids are tried in the order given, so the message names the first one missing. Callers run
  // this before reading values, because number() gives 0 for a missing parameter and 0 is an
  // accepted value of several of them.
  for (const char* id : ids) {
    if (!o.has(id)) {
      *problem = std::string("parameter \"") + id + "\" missing";
      return false;
    }
  }
  return true;
}

// Two ids outside the action set pass as well, 0x1000 (disconnect) and 0x80000040 (replicate);
// they need only a pointer that resolves to an object, while actions must also carry their flags
// and target a resource of the model.
bool checkManagerOrder(const OrderView& o, const std::string& object, EngineDeckDriver* d, std::string* problem) {
  const unsigned id = o.order().orderId;
  if (!isAction(id) && id != 0x1000 && id != 0x80000040) {
    *problem = "unexpected order id";
    return false;
  }
  if (!need(o, {"config/pointer"}, problem)) return false;
  if (object.empty()) {
    *problem = "\"config/pointer\" names no object";
    return false;
  }
  if (!isAction(id)) return true;
  if (!need(o, {"flag/failed"}, problem)) return false;
  if (id == 4 && !need(o, {"request/reset/node"}, problem)) return false;
  // The daemon takes every action target for a managed resource.
  if (!d->model().resource(object)) {
    *problem = "an action for " + object + ", which is not a fixed resource";
    return false;
  }
  return true;
}

bool checkGroupUpdate(const OrderView& o, std::string* problem) {
  if (!need(o, {"status/binding", "status/observed", "status/desired", "group/quorum", "correlation/status/health",
                "order/move/phase"},
            problem)) {
    return false;
  }
  if (!oneOf(o.number("status/desired"), {0, 1, 2, 4})) {
    *problem = "desired status " + std::to_string(o.number("status/desired"));
    return false;
  }
  if (!oneOf(o.number("group/quorum"), {0, 1, 2, 4, 8, 0x10})) {
    *problem = "group quorum " + std::to_string(o.number("group/quorum"));
    return false;
  }
  if (!oneOf(o.number("order/move/phase"), {0, 1, 2, 4, 8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200, 0x400})) {
    *problem = "move phase " + std::to_string(o.number("order/move/phase"));
    return false;
  }
  // Comes last on purpose: the desired status has already been checked, so an empty state here can
  // only stem from the observed one, which the message then blames.
  if (groupState(o).empty()) {
    *problem = "observed status " + std::to_string(o.number("status/observed"));
    return false;
  }
  return true;
}

bool checkObservation(const OrderView& o, const std::string& object, EngineDeckDriver* d, std::string* problem) {
  const unsigned id = o.order().orderId;
  if (!need(o, {"config/pointer"}, problem)) return false;
  void* p = nullptr;
  // The text is parsed as an address, and a null one stands for the cluster itself. The cases
  // below depend on that: ids 2 and 0x1000 demand an object, id 4 demands the cluster.
  if (std::sscanf(o.text("config/pointer").c_str(), "%p", &p) != 1) {
    *problem = "\"config/pointer\" does not parse";
    return false;
  }
  switch (id) {
    case 1:
      // Only a group's update is checked in depth; one for the cluster or for any other object
      // passes with its pointer alone.
      return p == nullptr || !d->model().group(object) || checkGroupUpdate(o, problem);
    case 2:
      if (p == nullptr) {
        *problem = "a node-empty observation of the cluster";
        return false;
      }
      return need(o, {"node/excluded", "flag/mode"}, problem);
    case 4:
      if (p != nullptr) {
        *problem = "a cluster-empty observation of " + object;
        return false;
      }
      return need(o, {"flag/mode"}, problem);
    case 0x1000:
      if (p == nullptr) *problem = "a disconnect of the cluster";
      return p != nullptr;
    default:
      *problem = "unexpected observation id";
      return false;
  }
}

}  // namespace

bool OrderView::has(const char* id) const { return iv_order.findParm(id) >= 0; }

unsigned OrderView::number(const char* id) const {
  const int i = iv_order.findParm(id);
  return i < 0 ? 0 : iv_order.intParms[i];
}

std::string OrderView::text(const char* id) const {
  const int i = iv_order.findParm(id);
  return i < 0 ? std::string() : iv_order.strParms[i];
}

bool checkOrder(const OrderView& o, const std::string& object, EngineDeckDriver* driver, std::string* problem) {
  if (o.order().role == "ClusterManager") return checkManagerOrder(o, object, driver, problem);
  if (o.order().role == "CMObserver") return checkObservation(o, object, driver, problem);
  return true;  // other roles are not the daemon's
}

std::string actionKind(unsigned orderId) {
  switch (orderId) {
    case 1: return "online";
    case 2: return "offline";
    case 4: return "reset";
    case 8: return "move-prepare";
    case 0x10: return "move-complete";
    case 0x20: return "move-cancel";
    case 0x1000: return "disconnect";
    case 0x80000040: return "replicate";
    // Written in decimal, so an id of 0x40 gives "order-64".
    default: return "order-" + std::to_string(orderId);
  }
}

std::string groupState(const OrderView& o) {
  // Bit 0x100 is masked out before comparing, so a binding of 0x102 counts as 2.
  const unsigned binding = o.number("status/binding") & ~0x100u;
  unsigned observed = o.number("status/observed");
  const unsigned operational = o.has("correlation/status/operational") ? o.number("correlation/status/operational") : 2;
  // An operational status with bit 8 or 16 overrides the observed one and ends in "FailedOffline".
  // A missing parameter counts as 2, which has neither bit.
  if (operational & 0x18) observed = 8;
  const unsigned desired = o.number("status/desired");
  if (!oneOf(desired, {0, 1, 2, 4})) return "";
  const bool downKnown = oneOf(observed, {1, 4});
  const bool failedBinding = oneOf(binding, {8, 16});
  const bool unboundBinding = oneOf(binding, {1, 4, 128});
  if (oneOf(observed, {2, 8})) return "FailedOffline";
  if (observed == 2048) return "StuckOnline";
  if (observed == 16384) return "Ineligible";
  // Example for desired 1: observed 512 gives "Online" with binding 2, "PendingOffline" with 32
  // and "PendingOnline" with anything else.
  if (desired == 1) {
    if (oneOf(observed, {512, 1024, 8192})) return binding == 32 ? "PendingOffline" : binding == 2 ? "Online" : "PendingOnline";
    if (downKnown) return failedBinding ? "FailedOffline" : unboundBinding ? "Offline" : "PendingOnline";
    if (observed == 256) return "PendingOnline";
    if (observed == 4096) return "PendingOffline";
    return "";
  }
  // Desired 0, 2 and 4 share this part, where an object still up is on its way down: observed 512
  // gives "PendingOffline" whatever the binding is.
  if (oneOf(observed, {512, 256, 4096, 1024, 8192})) return "PendingOffline";
  if (downKnown) return failedBinding ? "FailedOffline" : unboundBinding ? "Offline" : "PendingOffline";
  return "";
}

}  // namespace zq::deck
