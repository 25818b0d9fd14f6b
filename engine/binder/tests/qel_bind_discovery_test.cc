// Problem discovery and subgroups on small hand-built tables: the list operations, culling,
// group recording, binding subgroup numbering and sorting, constraint subgroups, and bad input.
#include "engine/binder/qel_bind_discovery.h"

#include <string>
#include <vector>

#include "engine/binder/qel_bind_constraints.h"
#include "engine/binder/qel_bind_subgroups.h"
#include "engine/binder/tests/bind_fixture.h"

namespace {

constexpr uint32_t FIXED = NATURE_FIXED | NATURE_BINDABLE;
constexpr uint32_t FLOATING = NATURE_FLOATING | NATURE_BINDABLE;
constexpr uint32_t GROUP = NATURE_GROUP;

class BindDiscoveryTest : public BindMemoryScope {
 protected:
  ~BindDiscoveryTest() override { free_bp(bp); }
  binding_problem_structure* discover(BindTable& t, unsigned traceLevel = 0) {
    free_bp(bp);
    bp = binder_discovery(t.data(), t.count(), traceLevel, true);
    return bp;
  }
  // "name:bsg" of every entry in problem order.
  std::vector<std::string> subgroups() const {
    std::vector<std::string> out;
    for (constraint_table_structure* ct = bp->mct; ct; ct = ct->next) {
      out.push_back(std::string(ct->resource->name) + ":" + std::to_string(ct->bind_subgroup));
    }
    return out;
  }
  std::vector<std::string> constSubgroups() const {
    std::vector<std::string> out;
    for (constraint_table_structure* ct = bp->mct; ct; ct = ct->next) {
      out.push_back(std::string(ct->resource->name) + ":" + std::to_string(ct->const_subgroup));
    }
    return out;
  }
  std::vector<std::string> groups() const {
    std::vector<std::string> out;
    for (group_data_structure* gd = bp->groups; gd; gd = gd->next) out.push_back(gd->group->name);
    return out;
  }
  binding_problem_structure* bp = nullptr;
};

using Names = std::vector<std::string>;

TEST_F(BindDiscoveryTest, NodesAndGroupsOnlyGiveNoProblem) {
  BindTable t;
  resource_structure* n1 = t.add("N1", NATURE_NODE);
  resource_structure* g = t.add("G", GROUP | NATURE_GROUP_COLLOC);
  resource_structure* outer = t.add("Outer", GROUP);
  t.rel(outer, REL_HASMEMBER, g);
  t.rel(g, REL_RUNSON, n1);
  EXPECT_EQ(discover(t), nullptr);
  EXPECT_EQ(get_binder_mem_stats().heap_bytes, 0u);  // the groups went with the problem
  EXPECT_EQ(binder_discovery(t.data(), 0, 0, true), nullptr);
  EXPECT_EQ(binder_discovery(nullptr, 3, 0, true), nullptr);
}

TEST_F(BindDiscoveryTest, TheListClosesOverPlacementRelationshipsAndCullsNodesGroupsAndSelectables) {
  BindTable t;
  // S selects F1 and F2 (fixed, on N1 and N2); F2 is also a bind/HasMember member of G; X is
  // DependsOn S (does not pull). Only S is in the table.
  resource_structure* s = t.add("S", FLOATING);
  for (const char* node : {"N1", "N2"}) t.outside(node, NATURE_NODE);
  for (const char* fixed : {"F1", "F2"}) t.outside(fixed, NATURE_FIXED);
  resource_structure* g = t.outside("G", GROUP);
  resource_structure* x = t.outside("X", FIXED);
  t.links("S Selects F1; S Selects F2; F1 RunsOn N1; F2 RunsOn N2; G bind/HasMember F2; X DependsOn S");
  resource_structure* f1 = t.at("F1");
  ASSERT_NE(discover(t), nullptr);
  EXPECT_EQ(bp->problem_state, 1);
  // Expansion order: S, then its Select partners F2 (linked last, first in the chain) and F1;
  // F2 pulls G. Nodes are not pulled over RunsOn; F1 is culled, F2 stays as a member of G.
  EXPECT_EQ(subgroups(), (Names{"S:2", "F2:1"}));
  EXPECT_EQ(bp->num_res, 2);
  EXPECT_EQ(groups(), (Names{"G"}));
  EXPECT_EQ(s->ct, bp->mct);
  EXPECT_EQ(f1->ct, nullptr);
  EXPECT_EQ(g->ct, nullptr);
  EXPECT_NE(g->nature & NATURE_TOP_GROUP, 0u);
  EXPECT_EQ(x->ct, nullptr);
}

TEST_F(BindDiscoveryTest, ListOperationsKeepOrderAndAnswerMembership) {
  BindTable t;
  resource_structure* a = t.add("A", FIXED);
  resource_structure* b = t.add("B", FIXED);
  resource_structure* c = t.add("C", FIXED);
  bp = new_bp(0, false);
  EXPECT_EQ(addRes(bp, nullptr), 0);
  EXPECT_EQ(addRes(nullptr, a), 0);
  for (resource_structure* r : {a, b, c}) EXPECT_EQ(addRes(bp, r), 1);
  EXPECT_EQ(addRes(bp, b), 1);  // already there: no change
  EXPECT_EQ(bp->num_res, 3);
  EXPECT_EQ(subgroups(), (Names{"A:0", "B:0", "C:0"}));
  EXPECT_EQ(removeRes(bp, b), 1);
  EXPECT_EQ(b->ct, nullptr);
  EXPECT_EQ(removeRes(bp, b), 1);  // not there
  EXPECT_EQ(removeRes(bp, nullptr), 0);
  EXPECT_EQ(subgroups(), (Names{"A:0", "C:0"}));
  EXPECT_EQ(removeRes(bp, c), 1);  // the last one: appends go after A again
  EXPECT_EQ(addRes(bp, b), 1);
  EXPECT_EQ(addRes(bp, c), 1);
  EXPECT_EQ(removeRes(bp, a), 1);  // the first one
  EXPECT_EQ(addRes(bp, a), 1);
  EXPECT_EQ(subgroups(), (Names{"B:0", "C:0", "A:0"}));
  EXPECT_EQ(bp->num_res, 3);
  // A sub-problem shares the records: membership is each problem's own, whatever `ct` says.
  binding_problem_structure* sub = new_bp(0, false);
  EXPECT_EQ(addRes(sub, c), 1);
  EXPECT_EQ(c->ct, sub->mct);
  EXPECT_EQ(addRes(bp, c), 1);  // still there
  EXPECT_EQ(bp->num_res, 3);
  EXPECT_EQ(removeRes(sub, a), 1);  // never there
  EXPECT_EQ(sub->num_res, 1);
  EXPECT_EQ(removeRes(sub, c), 1);
  EXPECT_EQ(c->ct, nullptr);
  EXPECT_EQ(addRes(bp, c), 1);
  EXPECT_EQ(bp->num_res, 3);
  EXPECT_EQ(addRes(sub, c), 1);
  EXPECT_EQ(addRes(sub, b), 1);
  free_bp(sub);  // its entries are cleared; C and B are still the master's
  EXPECT_EQ(subgroups(), (Names{"B:0", "C:0", "A:0"}));
  EXPECT_EQ(removeRes(bp, c), 1);
  EXPECT_EQ(subgroups(), (Names{"B:0", "A:0"}));
  EXPECT_EQ(addRes(bp, c), 1);
  EXPECT_EQ(c->ct, bp->mct->next->next);
  EXPECT_EQ(subgroups(), (Names{"B:0", "A:0", "C:0"}));
  EXPECT_EQ(bp->num_res, 3);
}

TEST_F(BindDiscoveryTest, GroupsAreRecordedWithTheirEnclosingGroupsOnce) {
  BindTable t;
  // S holds the groups A and B; A holds the floating M; B and A are also held by T.
  t.add("M", FLOATING);
  t.addAll("A B S T", GROUP);
  t.links("A bind/HasMember M; S HasMember A; S HasMember B; T HasMember A; T HasMember B");
  resource_structure *a = t.at("A"), *s = t.at("S"), *m = t.at("M");
  ASSERT_NE(discover(t), nullptr);
  // A: A, T, S (T's membership is first in A's chain). B: B (S and T are recorded). S and T
  // are culled themselves and so recorded again, at the front.
  EXPECT_EQ(groups(), (Names{"T", "S", "B", "S", "T", "A"}));
  EXPECT_EQ(hasGroup(bp, s), 1);
  EXPECT_EQ(hasGroup(bp, m), 0);
  EXPECT_EQ(hasGroup(bp, nullptr), 0);
  // T and S are top groups, each recorded twice and so primed twice: M keeps the last of the
  // numbers 1 to 4, and the three emptied numbers still count.
  EXPECT_EQ(subgroups(), (Names{"M:4"}));
  EXPECT_EQ(bp->num_bsg, 4);
  EXPECT_EQ(addGroup(bp, nullptr), 0);
  EXPECT_EQ(addGroup(nullptr, a), 0);
}

TEST_F(BindDiscoveryTest, MembersOfATopGroupShareItsNumber) {
  BindTable t;
  t.addAll("Top Inner", GROUP);
  t.add("A", FLOATING);
  t.addAll("B C D", FIXED);
  t.add("E", NATURE_NODE);
  // C is an already bound member (not primed); E has no bindable nature.
  t.links("Top HasMember Inner; Inner bind/HasMember A; Top bind/HasMember B; Top HasMember C; D Collocated C;"
          "Top bind/HasMember E");
  resource_structure *top = t.at("Top"), *inner = t.at("Inner");
  ASSERT_NE(discover(t), nullptr);
  EXPECT_EQ(subgroups(), (Names{"A:1", "B:1", "C:2", "D:2"}));
  EXPECT_EQ(bp->num_bsg, 2);
  EXPECT_NE(top->nature & NATURE_TOP_GROUP, 0u);
  EXPECT_EQ(inner->nature & NATURE_TOP_GROUP, 0u);
}

TEST_F(BindDiscoveryTest, PrimingEndsOnAMembershipCycleBelowATopGroup) {
  BindTable t;
  t.addAll("Top G1 G2", GROUP);
  t.add("A", FLOATING);
  t.add("B", FIXED);
  t.links("Top HasMember G1; G1 HasMember G2; G2 HasMember G1; G2 bind/HasMember A");
  ASSERT_NE(discover(t), nullptr);
  EXPECT_EQ(subgroups(), (Names{"A:1", "B:2"}));
}

TEST_F(BindDiscoveryTest, UnconstrainedResourcesGetOneSubgroupEachAndOneWayValuesJoin) {
  BindTable t;
  t.addAll("A B C D", FIXED);
  t.links("D AntiAffinity B");  // D -> B only
  ASSERT_NE(discover(t), nullptr);
  EXPECT_EQ(subgroups(), (Names{"A:1", "B:2", "C:3", "D:2"}));
  EXPECT_EQ(bp->num_bsg, 3);
  EXPECT_EQ(get_rescon(bp, 1, 3), 0u);
  EXPECT_EQ(get_rescon(bp, 3, 1), CONSTRAINT_ANTIAFFINITY);
}

TEST_F(BindDiscoveryTest, ASubgroupMergedAwayLeavesAnEmptyNumberThatStillCounts) {
  BindTable t;
  // A and B get 1 and 2; C, tied to both, first takes A's 1, then its subgroup is merged into
  // B's 2, so 1 stays empty.
  t.addAll("A B C", FIXED);
  t.links("C Collocated A; C Collocated B");
  ASSERT_NE(discover(t), nullptr);
  EXPECT_EQ(subgroups(), (Names{"A:2", "B:2", "C:2"}));
  EXPECT_EQ(bp->num_bsg, 2);
}

TEST_F(BindDiscoveryTest, SortingPutsSupportingSubgroupsFirst) {
  struct Case {
    const char* what;
    std::vector<std::pair<char, char>> bindDependsOn;  // from, to
    Names subgroups;
    int32_t numBsg;
  };
  const std::vector<Case> cases = {
      {"A on B: the two swap", {{'A', 'B'}}, {"A:2", "B:1", "C:3", "D:4"}, 4},
      {"A on D", {{'A', 'D'}}, {"A:4", "B:2", "C:3", "D:1"}, 4},
      {"a chain A on B on C", {{'A', 'B'}, {'B', 'C'}}, {"A:3", "B:2", "C:1", "D:4"}, 4},
      // After num_bsg + 1 swaps the dependency counts as circular: 1 and 2 combine and the
      // numbers above move down.
      {"A and B on each other", {{'A', 'B'}, {'B', 'A'}}, {"A:1", "B:1", "C:2", "D:3"}, 3},
      {"already in order", {{'B', 'A'}}, {"A:1", "B:2", "C:3", "D:4"}, 4},
  };
  for (const Case& c : cases) {
    BindTable t;
    for (const char* name : {"A", "B", "C", "D"}) t.add(name, FIXED);
    for (auto [from, to] : c.bindDependsOn) t.rel(t.at(std::string(1, from)), REL_BIND_DEPENDSON, t.at(std::string(1, to)));
    ASSERT_NE(discover(t), nullptr) << c.what;
    EXPECT_EQ(subgroups(), c.subgroups) << c.what;
    EXPECT_EQ(bp->num_bsg, c.numBsg) << c.what;
  }
}

TEST_F(BindDiscoveryTest, SingleSubgroupStepsOnTheWholeProblem) {
  BindTable t;
  for (const char* name : {"A", "B", "C", "D"}) t.add(name, FIXED);
  ASSERT_NE(discover(t), nullptr);  // 1 2 3 4
  swap_bind_subgroups(bp, 1, 3);
  EXPECT_EQ(subgroups(), (Names{"A:3", "B:2", "C:1", "D:4"}));
  combine_bind_subgroups(bp, 2, 3);
  EXPECT_EQ(subgroups(), (Names{"A:2", "B:2", "C:1", "D:3"}));
  EXPECT_EQ(bp->num_bsg, 3);
  merge_bind_subgroups(bp, 2, 3);  // D's subgroup into C's
  EXPECT_EQ(subgroups(), (Names{"A:2", "B:2", "C:1", "D:1"}));
  merge_const_subgroups(bp, 0, 1);
  for (int i = 0; i < 4; ++i) bp->mra[i]->const_subgroup = i + 1;
  merge_const_subgroups(bp, 0, 1);
  EXPECT_EQ(constSubgroups(), (Names{"A:1", "B:1", "C:3", "D:4"}));
}

TEST_F(BindDiscoveryTest, ConstraintSubgroups) {
  struct Rel {
    char from;
    int32_t type;
    char to;
  };
  struct Case {
    const char* what;
    std::vector<uint32_t> natures;  // of A, B, C, D
    std::vector<Rel> rels;
    Names subgroups;
    int32_t ccsg, csg;
  };
  const uint32_t CONCURRENT = NATURE_CONCURRENT | NATURE_BINDABLE;
  const std::vector<Case> cases = {
      {"collocated pairs share, the rest get their own",
       {FIXED, FIXED, FIXED, FIXED},
       {{'A', REL_COLLOCATED, 'C'}, {'B', REL_AFFINITY, 'D'}},
       {"A:1", "B:2", "C:1", "D:2"}, 3, 3},
      {"two collocation subgroups merge into the lower number",
       {FIXED, FIXED, FIXED, FIXED},
       {{'A', REL_COLLOCATED, 'B'}, {'C', REL_COLLOCATED, 'D'}, {'D', REL_COLLOCATED, 'A'}},
       {"A:1", "B:1", "C:1", "D:1"}, 2, 2},
      // Step 1 skips a pair towards a concurrent selector; step 3 numbers the fixed side after
      // the collocation subgroups.
      {"fixed resource collocated towards a concurrent selector",
       {FIXED, CONCURRENT, FIXED, FIXED},
       {{'A', REL_COLLOCATED, 'B'}},
       {"A:1", "B:2", "C:3", "D:4"}, 1, 5},
      // C is anti-collocated with A, which is in a collocation subgroup: C gets nothing in the
      // anti-collocation step and a subgroup of its own afterwards.
      {"anti-collocated towards a collocation subgroup",
       {FIXED, FIXED, FIXED, FIXED},
       {{'A', REL_COLLOCATED, 'B'}, {'A', REL_ANTICOLLOCATED, 'C'}},
       {"A:1", "B:1", "C:2", "D:3"}, 2, 4},
      // D towards A joins A's anti-collocation subgroup into D's.
      {"anti-collocation subgroups join",
       {FIXED, FIXED, FIXED, FIXED},
       {{'A', REL_ANTICOLLOCATED, 'B'}, {'C', REL_ANTIAFFINITY, 'D'}, {'D', REL_ANTICOLLOCATED, 'A'}},
       {"A:2", "B:2", "C:2", "D:2"}, 1, 3},
  };
  for (const Case& c : cases) {
    BindTable t;
    const char* names[] = {"A", "B", "C", "D"};
    for (int i = 0; i < 4; ++i) t.add(names[i], c.natures[i]);
    for (const Rel& r : c.rels) t.rel(t.at(std::string(1, r.from)), r.type, t.at(std::string(1, r.to)));
    ASSERT_NE(discover(t), nullptr) << c.what;
    EXPECT_EQ(set_const_subgroups(bp), 1);
    EXPECT_EQ(constSubgroups(), c.subgroups) << c.what;
    EXPECT_EQ(bp->num_ccsg, c.ccsg) << c.what;
    EXPECT_EQ(bp->num_csg, c.csg) << c.what;
  }
}

TEST_F(BindDiscoveryTest, ConstraintSubgroupsStartFromTheNumbersLeftInPlace) {
  BindTable t;
  for (const char* name : {"A", "B", "C"}) t.add(name, FIXED);
  t.rel(t.at("A"), REL_COLLOCATED, t.at("B"));
  ASSERT_NE(discover(t), nullptr);
  // C kept number 1 from a previous pass: new numbering starts at 1 as well, so A and B join it.
  bp->mra[2]->const_subgroup = 1;
  set_const_subgroups(bp);
  EXPECT_EQ(constSubgroups(), (Names{"A:1", "B:1", "C:1"}));
  EXPECT_EQ(bp->num_ccsg, 2);
  EXPECT_EQ(bp->num_csg, 2);
}

TEST_F(BindDiscoveryTest, BadInputNeitherCrashesNorLoops) {
  BindTable t;
  resource_structure* a = t.add("A", FIXED);
  t.add("G", GROUP | NATURE_GROUP_ANTICOLLOC);
  t.add("H", GROUP);
  resource_structure* ghost = t.outside("Ghost", FLOATING);  // not in the table
  t.rel(nullptr, REL_COLLOCATED, a);
  t.rel(a, REL_AFFINITY, nullptr);
  // G and H hold each other, G holds itself.
  t.links("A Collocated A; G HasMember H; H HasMember G; G bind/HasMember A; G HasMember G;"
          "Ghost bind/DependsOn A; A bind/DependsOn A; H bind/HasMember Ghost");
  t.rel(a, 99, ghost);
  t.rel(a, -4, ghost);
  ASSERT_NE(discover(t, TRACE_DETAIL), nullptr);
  EXPECT_EQ(subgroups(), (Names{"A:1", "Ghost:1"}));  // the ghost came in over its membership
  EXPECT_EQ(groups(), (Names{"H", "H", "G"}));  // H recorded as G's enclosing group, then culled
  EXPECT_EQ(get_rescon(bp, 0, 0), CONSTRAINT_COLLOC);
  EXPECT_EQ(get_rescon(bp, 0, 1), CONSTRAINT_ANTICOLLOC);
  EXPECT_EQ(set_const_subgroups(bp), 1);
}

TEST_F(BindDiscoveryTest, DeepNestingIsRecordedWithoutRecursion) {
  BindTable t;
  resource_structure* a = t.add("A", FLOATING);
  const std::vector<resource_structure*> chain = t.nest(a, 50000, REL_BIND_HASMEMBER);
  bp = new_bp(0, false);
  ASSERT_EQ(addRes(bp, a), 1);
  ASSERT_EQ(addGroup(bp, chain.front()), 1);
  int n = 0;
  for (group_data_structure* gd = bp->groups; gd; gd = gd->next) ++n;
  EXPECT_EQ(n, 50000);
  EXPECT_EQ(bp->groups->group, chain.back());
  EXPECT_EQ(prime_bind_subgroup(bp, chain.back(), 7), 1);
  EXPECT_EQ(a->ct->bind_subgroup, 7);
}

TEST_F(BindDiscoveryTest, TheSameTableGivesTheSameProblem) {
  std::vector<std::vector<std::string>> runs;
  for (int run = 0; run < 2; ++run) {
    BindTable t;
    t.add("G", GROUP | NATURE_GROUP_COLLOC);
    t.addAll("A B", FLOATING);
    t.add("C", FIXED);
    t.links("G bind/HasMember A; G bind/HasMember B; C bind/DependsOn A; C AntiCollocated B");
    ASSERT_NE(discover(t), nullptr);
    std::vector<std::string> shape = subgroups();
    for (int i = 0; i < bp->num_res; ++i) {
      for (int j = 0; j < bp->num_res; ++j) shape.push_back(std::to_string(get_rescon(bp, i, j)));
    }
    runs.push_back(shape);
    free_bp(bp);
    bp = nullptr;
    free_binder_mem();  // the next run gets other addresses
    void* spacer = perm_mem(4096);
    ASSERT_NE(spacer, nullptr);
  }
  EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(BindDiscoveryTest, RunningOutOfPrivateMemoryGivesNoProblem) {
  BindTable t;
  t.add("A", FIXED);
  set_binder_mem_max_blocks(0);
  EXPECT_EQ(discover(t), nullptr);
  set_binder_mem_max_blocks(1);
  ASSERT_NE(discover(t), nullptr);
}

}  // namespace
