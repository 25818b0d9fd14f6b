// Nodes in the engine: their slots, blocks and bits, masks, deletion, and exclusion (also of
// a node only when it runs nothing).
#include <string>
#include <vector>

#include "daemon/bridge/tests/tree_fixture.h"
#include "engine/model/qel_resource.h"

namespace bridge_test {
namespace {

class Nodes : public TreeTest {
 protected:
  Nodes() { start(); }
  std::string engineName(Node* n) { return std::string(n->getName(true)) + "/Node/NRV.PeerNode"; }
  ZOLM_RC define(Node* n) {
    return inSequence([&] { return bridge_->defineNode(n); });
  }
};

TEST_F(Nodes, SlotsGiveEveryNodeItsOwnBlockAndBit) {
  std::vector<Node*> nodes;
  for (int i = 1; i <= 127; ++i) {
    nodes.push_back(node(("n" + std::to_string(i)).c_str()));
    ASSERT_EQ(define(nodes.back()), RC_OK) << i;
  }
  struct Case {
    int slot;
    unsigned block, bit;
  } cases[] = {{1, 0, 1}, {31, 0, 1u << 30}, {32, 1, 1u << 31}, {33, 1, 1}, {64, 2, 1u << 31}, {127, 3, 1u << 30}};
  for (const Case& c : cases) {
    QelResource* r = engine(engineName(nodes[c.slot - 1]));
    ASSERT_NE(r, nullptr) << c.slot;
    EXPECT_EQ(r->getVarInt("node/block"), c.block) << c.slot;
    EXPECT_EQ(r->getVarInt("node/bit"), c.bit) << c.slot;
    EXPECT_EQ(bridge_->nodeInSlot(c.slot), nodes[c.slot - 1]);
  }
  // No two nodes share a block and bit: the mask of all of them has 127 bits.
  ObjList all(nodes.begin(), nodes.end());
  uint32_t mask[4];
  inSequence([&] {
    bridge_->calculateNodeMask(&all, mask);
    return bridge_->getRc();
  });
  EXPECT_EQ(__builtin_popcount(mask[0]) + __builtin_popcount(mask[1]) + __builtin_popcount(mask[2]) +
                __builtin_popcount(mask[3]),
            127);
  EXPECT_TRUE(all.empty());
  // Defining a node again keeps its slot; a freed slot goes to the next new node.
  ASSERT_EQ(define(nodes[40]), RC_OK);
  EXPECT_EQ(bridge_->nodeInSlot(41), nodes[40]);
  ASSERT_EQ(inSequence([&] { return bridge_->deleteNode(nodes[2]); }), RC_OK);
  EXPECT_EQ(engine(engineName(nodes[2])), nullptr);
  Node* late = node("late");
  ASSERT_EQ(define(late), RC_OK);
  EXPECT_EQ(bridge_->nodeInSlot(3), late);
  EXPECT_EQ(engine(engineName(late))->getVarInt("node/bit"), 4u);
  // The 128th node finds no slot: the daemon ends on it.
  Node* extra = node("extra");
  ASSERT_EQ(bridge_->beginSequence(), RC_OK);
  EXPECT_EQ(bridge_->defineNode(extra), RC_OH_NO);
  EXPECT_TRUE(traced("DefineNode: To many nodes defined"));
}

TEST_F(Nodes, AnEmptyListMakesAnEmptyMask) {
  ObjList none;
  uint32_t mask[4] = {1, 1, 1, 1};
  bridge_->calculateNodeMask(&none, mask);
  EXPECT_EQ(mask[0] | mask[1] | mask[2] | mask[3], 0u);
}

TEST_F(Nodes, DeletingANodeTheTableDoesNotHoldEndsTheDaemon) {
  Node* n = node("n1");  // made after the start: never defined
  EXPECT_EQ(inSequence([&] { return bridge_->deleteNode(n); }), RC_SNO);
  EXPECT_TRUE(traced("DeleteNode: Node not indexed"));
}

TEST_F(Nodes, ExclusionAndInclusion) {
  Node* n = node("n1");
  ASSERT_EQ(define(n), RC_OK);
  auto excluded = [&] { return std::to_string(number(engineName(n).c_str(), "node/excluded")) + " " +
                               text(engineName(n).c_str(), "node/excluded"); };
  EXPECT_EQ(inSequence([&] { return bridge_->excludeNode(n); }), RC_OK);
  EXPECT_EQ(excluded(), "1 Excluded");
  EXPECT_EQ(inSequence([&] { return bridge_->includeNode(n); }), RC_OK);
  EXPECT_EQ(excluded(), "0 Included");
  // An empty node is excluded with the mark of an empty node; a later inclusion clears it.
  EXPECT_EQ(inSequence([&] { return bridge_->excludeIfEmpty(n, UNDEFINE); }), RC_OK);
  EXPECT_EQ(excluded(), std::to_string(0x80000001u) + " Excluded");
  EXPECT_EQ(inSequence([&] { return bridge_->includeNode(n); }), RC_OK);
  EXPECT_EQ(excluded(), "0 Included");
  // A node the engine does not know.
  Node* unknown = node("n2");
  EXPECT_EQ(inSequence([&] { return bridge_->excludeIfEmpty(unknown, UNDEFINE); }), RC_OK);
  EXPECT_EQ(inSequence([&] { return bridge_->excludeNode(unknown); }), RC_NOGO);
}

TEST_F(Nodes, ANodeThatRunsAnActiveResourceIsNotExcludedIfEmpty) {
  Node* n = node("n1");
  ASSERT_EQ(define(n), RC_OK);
  RG* g = group("g", n);
  Resource* app = fixed("app", g, n, testClass);
  (void)app;
  inLine(DEFINE_TREE, g->getRoot());
  const std::string appName = "app/Fixed/NRV.Test/n1";
  engine(appName)->setVar("status/observed", 512, "Online");
  EXPECT_EQ(inSequence([&] { return bridge_->excludeIfEmpty(n, UNDEFINE); }), RC_NOGO);
  EXPECT_EQ(number(engineName(n).c_str(), "node/excluded"), 0u);
  EXPECT_TRUE(traced("Node not empty; cannot be excluded"));
  engine(appName)->setVar("status/observed", 4, "Offline");
  EXPECT_EQ(inSequence([&] { return bridge_->excludeIfEmpty(n, UNDEFINE); }), RC_OK);
  EXPECT_EQ(number(engineName(n).c_str(), "node/excluded"), 0x80000001u);
}

}  // namespace
}  // namespace bridge_test
