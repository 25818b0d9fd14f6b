/*
 * Requests, membership changes and time limits enter the protocol core under one lock, and
 * flushLocked hands the resulting frames to the clients before that lock is released. A client
 * sends through the callback it was created with, which names its connection; byConn_ leads from
 * that connection back to the client. Notifications stay queued there until step runs their
 * callbacks with the lock free, so a vote can come back in through fromClient.
 */
#include "platform/gs/tests/gs_hub.h"

#include <utility>

#include "platform/gs/gs_types.h"
#include "platform/gs/gs_wire.h"
#include "platform/rmc/wire.h"

namespace zq::gs::testing {

// Members initialise in declaration order, so the manual clock is installed before the core is
// built.
GsHub::GsHub(std::vector<uint32_t> nodesUp)
    : previousClock_(env::setClockForTest(&clock_)), core_(std::move(nodesUp)) {}

// The clients are destroyed while the manual clock is still installed; only then does the old one
// return.
GsHub::~GsHub() {
  nodes_.clear();
  crashed_.clear();
  env::setClockForTest(previousClock_);
}

Client& GsHub::client(uint32_t node) {
  std::lock_guard<std::mutex> lock(mu_);
  Node& n = nodes_[node];
  // Null at first use and after a crash, which moved the client out; either way a fresh connection
  // number follows.
  if (n.client) return *n.client;
  n.conn = nextConn_++;
  const uint64_t conn = n.conn;
  n.client = Client::inProcessForTest(static_cast<int>(node), [this, conn, node](uint16_t type, uint32_t seq,
                                                                                  const std::string& body) {
    return fromClient(conn, node, type, seq, body);
  });
  // Registered before the set-up frame, or flushLocked would drop whatever the core sends to this
  // connection.
  byConn_[conn] = n.client.get();
  // The set-up the controller would send when it connects: no deactivate command, no pings.
  wire::Frame setup{wire::FAMILY_GS, GS_SETUP, 1, encode(Setup{})};
  // Its reply names no request of the client, which drops it.
  core_.frame(conn, node, setup);
  flushLocked();
  return *n.client;
}

bool GsHub::fromClient(uint64_t conn, uint32_t node, uint16_t type, uint32_t seq, const std::string& body) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!byConn_.count(conn)) return false;
  // A responsiveness answer: the hub never asks.
  if (type == GS_PONG) return true;
  if (!core_.frame(conn, node, wire::Frame{wire::FAMILY_GS, type, seq, body})) return false;
  flushLocked();
  return true;
}

void GsHub::flushLocked() {
  // Nobody runs expelled providers' commands here: the test sees the expulsion in the protocol.
  (void)core_.takeDeactivations();
  for (GsCore::Out& o : core_.takeOut()) {
    auto it = byConn_.find(o.conn);
    if (it != byConn_.end()) it->second->receiveForTest(wire::Frame{wire::FAMILY_GS, o.type, o.seq, std::move(o.body)});
  }
}

bool GsHub::step(uint32_t node) {
  Client* c = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = nodes_.find(node);
    if (it == nodes_.end() || !it->second.client || it->second.held) return false;
    // The pointer stays good after unlocking: crash moves a client to crashed_ instead of
    // destroying it.
    c = it->second.client.get();
  }
  // Delivered without the hub's lock: the callback sends its votes and requests through it.
  if (c->idleForTest()) return false;
  (void)c->dispatch(false);
  return true;
}

int GsHub::settle() {
  int delivered = 0;
  // A callback may queue more for a node already visited, so rounds repeat until a whole one
  // delivers nothing.
  for (bool any = true; any;) {
    any = false;
    std::vector<uint32_t> order;
    {
      std::lock_guard<std::mutex> lock(mu_);
      for (const auto& [node, n] : nodes_) order.push_back(node);
    }
    for (uint32_t node : order) {
      if (!step(node)) continue;
      any = true;
      ++delivered;
    }
  }
  return delivered;
}

void GsHub::hold(uint32_t node, bool held) {
  std::lock_guard<std::mutex> lock(mu_);
  nodes_[node].held = held;
}

void GsHub::crash(uint32_t node) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = nodes_.find(node);
  if (it == nodes_.end() || !it->second.client) return;
  Node& n = it->second;
  // Unmapped before the core learns of the close, so none of the resulting frames reach the dead
  // client.
  byConn_.erase(n.conn);
  crashed_.push_back(std::move(n.client));
  n.held = false;
  core_.closed(n.conn);
  flushLocked();
}

void GsHub::nodeChanged(uint32_t node, bool up) {
  std::lock_guard<std::mutex> lock(mu_);
  core_.nodeChanged(node, up);
  flushLocked();
}

int GsHub::advance(env::Duration d) {
  clock_.advance(d);
  return endPhases(env::monoNow());
}

int GsHub::passTimeLimits() { return endPhases(env::MonoTime::max()); }

int GsHub::endPhases(env::MonoTime now) {
  std::lock_guard<std::mutex> lock(mu_);
  // The list is taken once: a phase that opens because another ended is not ended in the same
  // call.
  std::vector<GsCore::Phase> due = core_.expired(now);
  for (const GsCore::Phase& p : due) core_.timeLimitPassed(p.key, p.serial);
  flushLocked();
  return static_cast<int>(due.size());
}

std::vector<GsCore::Phase> GsHub::waitingForVotes() {
  std::lock_guard<std::mutex> lock(mu_);
  return core_.waitingForVotes();
}

}  // namespace zq::gs::testing
