// Dynamic relationship verification: the problems of groups and relationships found again when
// the nodes of a resource shrink.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/tests/policy_fixture.h"

namespace {

using zq::testing::ModelWorld;
using zq::testing::PolicyFixture;

// A model world with three nodes, and helpers that limit groups and resources to some of them. The
// tests then compare what those limits have in common.
struct Scene {
  Scene() {
    p.allNodes();
    // The index equals the node number; slot 0 stays null.
    for (unsigned k = 1; k <= 3; ++k) nodes[k] = p.node(k);
  }
  // A group on node k only, nested in parent when given.
  RG* groupOn(const char* name, uint64_t seq, unsigned k, RG* parent = nullptr) {
    zq_resource_handle_t h = zq::testing::handleOf(zq::testing::kGroupClass, seq);
    auto* g = new RG(&world.droma, &h, nullptr, name, NO_LOCATION, 0, RMC_OPSTATE_OFFLINE, nullptr, nodes[k], nullptr, nullptr);
    if (parent != nullptr) PolicyFixture::nest(g, parent);
    return g;
  }
  // A resource that can run on the nodes given.
  Resource* on(const char* name, uint64_t seq, RG* g, std::vector<unsigned> where) {
    Resource* r = p.resource(name, seq, g);
    zq_array_t* ids = zq_alloc_array(static_cast<uint32_t>(where.size()));
    // Node ids are 0x100 plus the node number, so node 2 becomes 0x102.
    for (size_t i = 0; i < where.size(); ++i) ids->elems[i].val_uint64 = 0x100 + where[i];
    r->setNodeList(ids);
    // The array remains the caller's after setNodeList and is released here.
    zq_free_value(ZQ_UINT64_ARRAY, zq_value_t{.ptr_array = ids});
    return r;
  }

  // world must stay declared before p, because p is built from world.droma and members are
  // initialized in declaration order.
  ModelWorld world;
  PolicyFixture p{world.droma};
  Node* nodes[4] = {};
};

TEST(DynamicVerification, NoUsableNodeMarksTheGroupAndEveryGroupAbove) {
  Scene s;
  RG* outer = s.p.group("outer", 1);
  RG* inner = s.groupOn("inner", 2, 1, outer);
  // inner allows node 1 only and agg can run on 2 and 3, so no node is left. inner gets both
  // messages, while outer gets only the one about an enclosed group.
  Resource* agg = s.on("agg", 10, inner, {2, 3});
  agg->dynVerifyRel();
  EXPECT_EQ(inner->configValidityText(), " No common nodes to start a resource. An enclosed resource group is invalid.");
  EXPECT_EQ(outer->configValidityText(), " An enclosed resource group is invalid.");
  // A node inside the allowed nodes comes back: 173 goes, 176 stays; a second run adds nothing.
  zq_array_t* ids = zq_alloc_array(2);
  ids->elems[0].val_uint64 = 0x101;
  ids->elems[1].val_uint64 = 0x102;
  agg->setNodeList(ids);
  zq_free_value(ZQ_UINT64_ARRAY, zq_value_t{.ptr_array = ids});
  agg->dynVerifyRel();
  agg->dynVerifyRel();
  EXPECT_EQ(inner->configValidityText(), " An enclosed resource group is invalid.");
  // Nothing happens for a resource without nodes.
  Resource* bare = s.p.resource("bare", 11, inner);
  bare->dynVerifyRel();
  EXPECT_EQ(inner->configValidityText(), " An enclosed resource group is invalid.");
}

TEST(DynamicVerification, RelationshipsWithoutCommonNodesAsATable) {
  // Each entry of targets lists the node numbers of one target resource; an empty expected text
  // means the relationship stays valid.
  struct Case {
    const char* what;
    uint32_t type;
    std::vector<std::vector<unsigned>> targets;
    const char* expected;
  } cases[] = {
      {"DependsOn without a common node", DEPENDSON, {{3}}, " No common nodes between source and target."},
      {"Collocated with a common node", COLLOCATE, {{2}}, ""},
      {"AntiCollocated on one usable node", ANTICOLLOCATE, {{1}}, " Anti-collocation relationship can not be satisfied."},
      {"AntiCollocated on two", ANTICOLLOCATE, {{1, 2}}, ""},
      {"two targets that share only node 1: one node", ANTICOLLOCATE, {{1}, {1, 3}},
       " Anti-collocation relationship can not be satisfied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new scene per row keeps the messages and relationships of one case out of the next.
    Scene s;
    RG* g = s.p.group("G", 1);
    // The source runs on nodes 1 and 2 in every row. A target on 3 shares nothing with it, one on
    // 1 shares a single node, too few for anti-collocation, and one on 1 and 2 shares two, which
    // is enough.
    Resource* src = s.on("src", 10, g, {1, 2});
    std::vector<ResBase*> targets;
    uint64_t seq = 20;
    for (const auto& where : c.targets) {
      targets.push_back(s.on(("t" + std::to_string(seq)).c_str(), seq, nullptr, where));
      ++seq;
    }
    // Only one or two targets are passed on; a row with three would silently lose the third.
    ManagedRelationship* r = targets.size() == 1 ? s.p.rel(src, c.type, NOCONDITION, {targets[0]}, "r")
                                                 : s.p.rel(src, c.type, NOCONDITION, {targets[0], targets[1]}, "r");
    src->dynVerifyRel();
    EXPECT_EQ(r->configValidityText(), c.expected);
    // Seen from a target the same holds.
    static_cast<Resource*>(targets[0])->dynVerifyRel();
    // The second run finds the same problem again, and the text must not gain a second copy of it.
    EXPECT_EQ(r->configValidityText(), c.expected);
  }
}

TEST(DynamicVerification, ARelationshipWithoutSourceLeavesEveryList) {
  Scene s;
  RG* g = s.p.group("G", 1);
  RG* h = s.p.group("H", 2);
  Resource* src = s.on("src", 10, g, {1});
  Resource* t1 = s.on("t1", 11, h, {1});
  Resource* t2 = s.on("t2", 12, h, {1});
  ManagedRelationship* r = s.p.rel(src, DEPENDSON, NOCONDITION, {t1, t2}, "r");
  // The relationship is taken off the source's own list before its source is cleared, so that
  // afterwards only the targets and the global list still refer to it.
  src->chgResinList(CHG_REMOVE, SRC_OF, r, false, true);
  r->setSource(nullptr);
  // Verifying t1 alone is enough: the relationship also leaves t2's list and LISTMGDREL. The
  // checks therefore look at the lists and no longer touch r.
  t1->dynVerifyRel();
  EXPECT_EQ(s.world.droma.getCount(LISTMGDREL), 0);
  EXPECT_FALSE(t1->hasPtr(TGTS_OF, false));
  EXPECT_FALSE(t2->hasPtr(TGTS_OF, false));
}

}  // namespace
