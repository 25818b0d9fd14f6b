// DomainServer: a partition of the domain into two sides and its end (domain_server.h).
#include <string>
#include <vector>

#include "platform/domain/domain_server.h"
#include "platform/domain/gs_service.h"
#include "platform/domain/platform_classes.h"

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
  }
  log("partition " + listed(a) + " / " + listed(b));
  iv_platform->partitionChanged(sides);
  iv_gs->partition(sides);
  return "";
}

std::string DomainServer::heal() {
  std::map<uint32_t, int> sides;
  DomainConfig config;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    if (iv_sides.empty()) return "the domain is not partitioned";
    sides = iv_sides;
    config = iv_config;
  }
  const int keep = PlatformClasses::quorumSide(config, sides);
  std::vector<uint32_t> rejoin;
  for (const auto& [k, side] : sides) {
    const NodeConfig* n = config.node(k);
    if (side != keep && n && n->up) rejoin.push_back(k);
  }
  log("heal: side " + std::to_string(keep) + " keeps the domain; node(s) " + listed(rejoin) + " rejoin");
  for (uint32_t k : rejoin) setNodeUp(k, false);
  iv_gs->heal(keep);
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    iv_sides.clear();
  }
  iv_platform->partitionChanged({});
  for (uint32_t k : rejoin) setNodeUp(k, true);
  return "";
}

}  // namespace zq::domain
