// DomainServer: a partition of the domain into two sides and its end, and the protection that
// resets a node without quorum while critical resources are active on it (domain_server.h).
#include <chrono>
#include <string>
#include <vector>

#include "platform/cu/env.h"
#include "platform/domain/domain_server.h"
#include "platform/domain/event_hub.h"
#include "platform/domain/gs_service.h"
#include "platform/domain/platform_classes.h"
#include "platform/domain/supervisor.h"

namespace zq::domain {

namespace {

std::string listed(const std::vector<uint32_t>& nodes) {
  std::string out;
  for (uint32_t k : nodes) out += (out.empty() ? "" : ",") + std::to_string(k);
  return out;
}

}  // namespace

bool DomainServer::reachable(uint32_t from, uint32_t to) {
  std::lock_guard<std::mutex> lock(iv_mu);
  return reachableLocked(from, to);
}

bool DomainServer::reachableLocked(uint32_t from, uint32_t to) {
  auto a = iv_sides.find(from), b = iv_sides.find(to);
  return a == iv_sides.end() || b == iv_sides.end() || a->second == b->second;
}

std::string DomainServer::partition(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  std::map<uint32_t, int> sides;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    if (!iv_sides.empty()) return "the domain is partitioned already (heal it first)";
    if (a.empty() || b.empty()) return "each side needs a node";
    int side = 1;
    for (const std::vector<uint32_t>* list : {&a, &b}) {
      for (uint32_t k : *list) {
        const NodeConfig* n = iv_config.node(k);
        if (!n || n->removed) return "no node " + std::to_string(k) + " in the domain";
        if (!sides.emplace(k, side).second) return "node " + std::to_string(k) + " is on both sides";
      }
      ++side;
    }
    for (const NodeConfig& n : iv_config.nodes) {
      if (!n.removed && !sides.count(n.number)) return "node " + std::to_string(n.number) + " is on neither side";
    }
    iv_sides = sides;
    iv_resetNodes.clear();
  }
  servedChanged();  // commands waiting for a starting resource manager across the cut end
  log("partition " + listed(a) + " / " + listed(b));
  // The requests of the sides no longer cross; the nodes that lost quorum with critical
  // resources go before either side hears of the cut.
  protectQuorum();
  // Each side hears of its quorum before its groups change.
  iv_platform->partitionChanged(sides);
  iv_hub->flush();
  iv_gs->partition(sides);
  return "";
}

std::string DomainServer::heal() {
  std::map<uint32_t, int> sides;
  DomainConfig config;
  std::set<uint32_t> reset;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    if (iv_sides.empty()) return "the domain is not partitioned";
    sides = iv_sides;
    config = iv_config;
    reset = iv_resetNodes;
  }
  const int keep = PlatformClasses::quorumSide(config, sides);
  std::vector<uint32_t> rejoin;
  for (const auto& [k, side] : sides) {
    const NodeConfig* n = config.node(k);
    if (side != keep && n && (n->up || reset.count(k))) rejoin.push_back(k);
  }
  log("heal: side " + std::to_string(keep) + " keeps the domain; node(s) " + listed(rejoin) + " rejoin");
  for (uint32_t k : rejoin) (void)changeNode(k, false, false);
  iv_gs->heal(keep);
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    iv_sides.clear();
    iv_resetNodes.clear();
  }
  iv_platform->partitionChanged({});
  for (uint32_t k : rejoin) setNodeUp(k, true);
  return "";
}

std::set<uint32_t> DomainServer::criticalNodesLocked() const {
  std::set<uint32_t> out;
  for (const auto& [k, handles] : iv_critical) {
    if (!handles.empty()) out.insert(k);
  }
  return out;
}

void DomainServer::protectQuorum() {
  std::lock_guard<std::recursive_mutex> pass(iv_protectMu);
  std::vector<uint32_t> reset;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    reset = iv_clusterQuorum < 0 ? PlatformClasses::nodesToReset(iv_config, iv_sides, criticalNodesLocked())
                                 : PlatformClasses::nodesToReset(iv_config, iv_clusterQuorum, criticalNodesLocked());
  }
  resetNodes(reset);
}

void DomainServer::setClusterQuorum(int state) {
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    iv_clusterQuorum = state;
  }
  iv_platform->forceQuorum(state);
  spawn([this] { followClusterQuorum(); });
}

void DomainServer::followClusterQuorum() {
  // Each pass acts on the quorum as it is when it runs: the last one leaves the nodes as the last
  // quorum has them.
  std::lock_guard<std::recursive_mutex> pass(iv_protectMu);
  std::vector<uint32_t> back;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    if (iv_clusterQuorum == 0) {
      back.assign(iv_resetNodes.begin(), iv_resetNodes.end());
      iv_resetNodes.clear();
    }
  }
  if (back.empty()) protectQuorum();
  for (uint32_t k : back) {
    log("node " + std::to_string(k) + ": quorate again, its programs start after its reset");
    (void)changeNode(k, true, false);
  }
}

void DomainServer::resetNodes(const std::vector<uint32_t>& nodes) {
  for (uint32_t k : nodes) {
    {
      std::lock_guard<std::mutex> lock(iv_mu);
      if (!iv_sides.empty() || iv_clusterQuorum >= 0) iv_resetNodes.insert(k);
    }
    (void)changeNode(k, false, true);
  }
}

void DomainServer::reportReset(uint32_t node) {
  // Real time: the processes were sent SIGKILL and only need to be collected.
  const bool gone = iv_supervisor->awaitNodeStopped(node, std::chrono::seconds(10));
  if (iv_onNodeReset) iv_onNodeReset(node);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(env::wallNow().time_since_epoch()).count();
  log("node " + std::to_string(node) + " reset: no quorum while critical resources are active" +
      (gone ? "" : " (some of its processes have not ended yet)") + ", at " + std::to_string(ms) + " ms");
}

void DomainServer::onCritical(const ConnPtr& c, const wire::Frame& f) {
  wire::CriticalChange m;
  if (!wire::decode(f.body, &m)) {
    c->close();
    return;
  }
  bool reset = false;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    const NodeConfig* n = iv_config.node(c->node);
    if (!n || !n->up) return;  // the node is going down: nothing of it runs on
    std::set<HandleKey>& active = iv_critical[c->node];
    if (!m.active) {
      active.erase(handleKey(m.handle));
    } else {
      active.insert(handleKey(m.handle));
      auto side = iv_sides.find(c->node);
      reset = iv_clusterQuorum >= 0
                  ? iv_clusterQuorum == 2
                  : PlatformClasses::quorumOf(iv_config, iv_sides, side == iv_sides.end() ? 0 : side->second) == 2;
    }
  }
  // A resource that becomes active on a node without quorum resets it; the report stays
  // unanswered, so the resource manager goes no further before its node goes.
  if (reset) {
    spawn([this, node = c->node] {
      std::lock_guard<std::recursive_mutex> pass(iv_protectMu);
      resetNodes({node});
      // Quorate again meanwhile: the node starts anew at once.
      if (clusterQuorumFollowed()) followClusterQuorum();
    });
    return;
  }
  if (f.seq != 0) c->send(wire::FAMILY_RM, wire::MSG_CRITICAL, f.seq, "");
}

}  // namespace zq::domain
