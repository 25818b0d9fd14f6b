// The domain's quorum rules: which side of a partition has quorum, and which nodes the
// platform's protection resets (no quorum on their side while critical resources are active).
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>

#include "platform/domain/platform_classes.h"

namespace {

using zq::domain::DomainConfig;
using zq::domain::PlatformClasses;

// Builds nodes numbered 1 to nodes. A node in down stays in the configuration with up false, so it
// still counts towards the domain's size: four nodes with 3 and 4 down are two up of four, not two
// of two.
DomainConfig domainOf(int nodes, const std::set<uint32_t>& down = {}) {
  DomainConfig c;
  for (int k = 1; k <= nodes; ++k) {
    zq::domain::NodeConfig n;
    n.number = static_cast<uint32_t>(k);
    // The id differs from the number (node 2 has id 102). The sides, the critical sets and the
    // expected resets below all use numbers.
    n.id = 100 + static_cast<uint64_t>(k);
    n.up = !down.count(n.number);
    c.nodes.push_back(n);
  }
  return c;
}

TEST(Quorum, ASideHasQuorumWithMoreThanHalfOfTheDomainsNodes) {
  struct Case {
    const char* name;
    int nodes;
    std::set<uint32_t> down;
    // Node number to side. With an empty map the whole domain is asked about as side 0.
    std::map<uint32_t, int> sides;
    int side;
    // Twice the side's nodes that are up, against all nodes of the domain: more is 0, equal is 1,
    // fewer is 2. In the last case side 2 lists three of five, but node 5 is down, so 2 * 2 < 5
    // gives 2.
    uint32_t expected;  // 0 has, 1 pending, 2 none
  } cases[] = {
      {"every node up", 3, {}, {}, 0, 0},
      {"two of three up", 3, {3}, {}, 0, 0},
      {"one of three up", 3, {2, 3}, {}, 0, 2},
      {"two of four up", 4, {3, 4}, {}, 0, 1},
      {"the side of one of three", 3, {}, {{1, 1}, {2, 2}, {3, 2}}, 1, 2},
      {"the side of two of three", 3, {}, {{1, 1}, {2, 2}, {3, 2}}, 2, 0},
      {"a side of two of four", 4, {}, {{1, 1}, {2, 1}, {3, 2}, {4, 2}}, 1, 1},
      {"a side of three of five, one of them down", 5, {5}, {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 2}}, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlatformClasses::quorumOf(domainOf(c.nodes, c.down), c.sides, c.side), c.expected);
  }
}

TEST(Quorum, ProtectionResetsOnlyNodesWithoutQuorumThatRunCriticalResources) {
  struct Case {
    const char* name;
    int nodes;
    std::set<uint32_t> down;
    std::map<uint32_t, int> sides;
    std::set<uint32_t> critical;
    // Compared element by element, so the order counts too: ascending node numbers. A node whose
    // side's quorum is pending is not listed, nor is one that is down already.
    std::vector<uint32_t> expected;
  } cases[] = {
      {"the lone node of a cut, critical", 3, {}, {{1, 1}, {2, 2}, {3, 2}}, {1, 2}, {1}},
      {"the lone node of a cut, nothing critical", 3, {}, {{1, 1}, {2, 2}, {3, 2}}, {2, 3}, {}},
      {"both nodes of the smaller side", 5, {}, {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 2}}, {1, 2, 3}, {1, 2}},
      {"a tie: quorum pending on both sides", 4, {}, {{1, 1}, {2, 1}, {3, 2}, {4, 2}}, {1, 3}, {}},
      {"the last node up of three", 3, {2, 3}, {}, {1}, {1}},
      {"a critical node that is down already", 3, {1}, {{1, 1}, {2, 2}, {3, 2}}, {1}, {}},
      {"a whole domain with quorum", 3, {}, {}, {1, 2, 3}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlatformClasses::nodesToReset(domainOf(c.nodes, c.down), c.sides, c.critical), c.expected);
  }
}

// On hosts the cluster engine's quorum decides, not the count of the nodes up; only the host's own
// node can be reset.
TEST(Quorum, OnHostsProtectionFollowsTheClusterEnginesQuorum) {
  struct Case {
    const char* name;
    std::set<uint32_t> down;
    // Uses the numbers of quorumOf: 0 has quorum, 2 has none. The value overrides the count, so
    // one node up of three with 0 is not reset.
    int clusterQuorum;
    std::set<uint32_t> critical;
    std::vector<uint32_t> expected;
  } cases[] = {
      {"no quorum, the own node critical", {}, 2, {2}, {2}},
      {"no quorum though most nodes are up", {}, 2, {1, 2, 3}, {2}},
      {"quorate though the own node is the last one up", {1, 3}, 0, {2}, {}},
      {"no quorum, nothing critical here", {}, 2, {1, 3}, {}},
      {"no quorum, the own node down already", {2}, 2, {2}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DomainConfig config = domainOf(3, c.down);
    // Must be set before the call, as it names the one node that may be listed: with nodes 1, 2
    // and 3 all critical, only 2 is expected.
    config.localNode = 2;
    EXPECT_EQ(PlatformClasses::nodesToReset(config, c.clusterQuorum, c.critical), c.expected);
  }
}

}  // namespace
