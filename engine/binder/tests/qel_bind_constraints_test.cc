// Pairwise constraints: merging, conditions, the derivation through groups, and the rows that
// setup_constraints builds per constraint component.
#include "engine/binder/qel_bind_constraints.h"

#include <vector>

#include "engine/binder/qel_bind_discovery.h"
#include "engine/binder/tests/bind_fixture.h"

namespace {

using BindConstraintTest = BindMemoryScope;

constexpr uint32_t GROUP = NATURE_GROUP;
constexpr uint32_t FIXED = NATURE_FIXED;
constexpr uint32_t OPT = CONSTRAINT_OPTIONAL;

TEST(BindMergeConstraints, Table) {
  struct Case {
    uint32_t con1, con2, result;
  };
  const Case cases[] = {
      {CONSTRAINT_COLLOC, 0, 0},
      {CONSTRAINT_COLLOC, CONSTRAINT_REVISIT, 0},
      {CONSTRAINT_COLLOC, CONSTRAINT_MEMBER, CONSTRAINT_COLLOC},
      {CONSTRAINT_AFFINITY, CONSTRAINT_MEMBER, CONSTRAINT_AFFINITY},
      {0, CONSTRAINT_MEMBER, 0},
      {CONSTRAINT_COLLOC, CONSTRAINT_COLLOC, CONSTRAINT_COLLOC},
      {CONSTRAINT_COLLOC, CONSTRAINT_AFFINITY | OPT, CONSTRAINT_AFFINITY | OPT},
      {CONSTRAINT_COLLOC, CONSTRAINT_ISSTARTABLE, CONSTRAINT_ISSTARTABLE},
      {CONSTRAINT_COLLOC, CONSTRAINT_ANTICOLLOC | CONSTRAINT_ANTIAFFINITY, 0},
      {CONSTRAINT_ANTICOLLOC, CONSTRAINT_COLLOC | OPT, CONSTRAINT_ANTICOLLOC | OPT},
      {CONSTRAINT_ANTICOLLOC, CONSTRAINT_ANTICOLLOC, CONSTRAINT_ANTICOLLOC},
      {CONSTRAINT_ANTICOLLOC, CONSTRAINT_AFFINITY, CONSTRAINT_ANTIAFFINITY},
      {CONSTRAINT_ANTICOLLOC, CONSTRAINT_COLLOC | CONSTRAINT_ANTIAFFINITY, CONSTRAINT_ANTICOLLOC | CONSTRAINT_ANTIAFFINITY},
      {CONSTRAINT_ANTICOLLOC, CONSTRAINT_ISSTARTABLE, 0},
      {CONSTRAINT_ISSTARTABLE, CONSTRAINT_COLLOC, CONSTRAINT_ISSTARTABLE},
      {CONSTRAINT_ISSTARTABLE, CONSTRAINT_AFFINITY, 0},
      {CONSTRAINT_AFFINITY, CONSTRAINT_COLLOC | OPT, CONSTRAINT_AFFINITY | OPT},
      {CONSTRAINT_AFFINITY, CONSTRAINT_ANTICOLLOC, 0},
      {CONSTRAINT_ANTIAFFINITY, CONSTRAINT_ANTICOLLOC, CONSTRAINT_ANTIAFFINITY},
      {CONSTRAINT_ANTIAFFINITY, CONSTRAINT_AFFINITY | OPT, CONSTRAINT_ANTIAFFINITY | OPT},
      {CONSTRAINT_ANTIAFFINITY, CONSTRAINT_ISSTARTABLE, 0},
      // The equality tests are on the whole value: mixed values go through the table.
      {CONSTRAINT_COLLOC, CONSTRAINT_MEMBER | CONSTRAINT_COLLOC, CONSTRAINT_COLLOC},
      {CONSTRAINT_COLLOC, CONSTRAINT_REVISIT | CONSTRAINT_AFFINITY, CONSTRAINT_AFFINITY},
      {CONSTRAINT_COLLOC, CONSTRAINT_REVISIT | CONSTRAINT_MEMBER, 0},
      // Only the five single kinds merge.
      {CONSTRAINT_COLLOC | CONSTRAINT_AFFINITY, CONSTRAINT_COLLOC, 0},
      {OPT, CONSTRAINT_COLLOC, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(merge_constraints(c.con1, c.con2), c.result) << std::hex << c.con1 << " " << c.con2;
  }
}

TEST(BindRelCondOk, ConditionsCountOnlyWhileTheDependentIsDown) {
  struct Case {
    int32_t cond;
    uint32_t dependent, supporting;
    int ok;
  };
  const Case cases[] = {
      {COND_NONE, OBS_AVAILABLE, OBS_AVAILABLE, 1},
      {COND_IFONLINE, OBS_SOFTDOWN, OBS_AVAILABLE, 1},
      {COND_IFONLINE, OBS_SOFTDOWN, OBS_DEGRADED, 1},
      {COND_IFONLINE, OBS_AVAILABLE, OBS_AVAILABLE, 0},  // the dependent is up
      {COND_IFONLINE, OBS_STARTING, OBS_AVAILABLE, 0},
      {COND_IFONLINE, OBS_SOFTDOWN, OBS_SOFTDOWN, 0},
      {COND_IFNOTONLINE, OBS_UNKNOWN, OBS_STARTING, 1},
      {COND_IFNOTONLINE, OBS_HARDDOWN, OBS_AVAILABLE, 0},
      {COND_IFOFFLINE, OBS_STANDBY, OBS_SYSGONE, 1},
      {COND_IFOFFLINE, OBS_SOFTDOWN, OBS_INHIBITED, 0},  // Inhibited is not down-like
      {COND_IFNOTOFFLINE, OBS_SOFTDOWN, OBS_PROBLEM, 1},
      {COND_IFNOTOFFLINE, OBS_SOFTDOWN, OBS_HARDDOWN, 0},
      {COND_IFPOSSIBLE, OBS_SOFTDOWN, OBS_AVAILABLE, 0},
      {9, OBS_SOFTDOWN, OBS_AVAILABLE, 0},
  };
  for (const Case& c : cases) {
    resource_structure dep{}, sup{};
    dep.observed_status = c.dependent;
    sup.observed_status = c.supporting;
    relationship_structure r{};
    r.dependent = &dep;
    r.supporting = &sup;
    r.relcond = c.cond;
    EXPECT_EQ(relCondOk(&r), c.ok) << c.cond << " " << std::hex << c.dependent << " " << c.supporting;
  }
  EXPECT_EQ(relCondOk(nullptr), 0);
  relationship_structure halfOpen{};
  EXPECT_EQ(relCondOk(&halfOpen), 0);
}

TEST_F(BindConstraintTest, DirectRelationshipsAndConditions) {
  BindTable t;
  t.addAll("A C D", FIXED);
  t.add("B", FIXED, OBS_AVAILABLE);
  // DependsOn is no placement relationship.
  t.links("A Collocated/IfOnline B; A AntiAffinity C; A IsStartable C; A Collocated/IfPossible D; A DependsOn D");
  resource_structure *a = t.at("A"), *b = t.at("B"), *c = t.at("C"), *d = t.at("D");
  EXPECT_EQ(constraint(a, b, nullptr, 0), CONSTRAINT_COLLOC | OPT);  // A down, B online
  EXPECT_EQ(constraint(b, a, nullptr, 0), 0u);                       // not symmetric
  EXPECT_EQ(constraint(a, c, nullptr, 0), CONSTRAINT_ANTIAFFINITY | CONSTRAINT_ISSTARTABLE);
  EXPECT_EQ(constraint(a, d, nullptr, 0), 0u);  // IfPossible never holds
  a->observed_status = OBS_AVAILABLE;
  EXPECT_EQ(constraint(a, b, nullptr, 0), 0u);  // the dependent is up: the condition is off
  EXPECT_EQ(constraint(a, a, nullptr, 0), CONSTRAINT_COLLOC);
  EXPECT_EQ(constraint(a, nullptr, nullptr, 0), CONSTRAINT_INVALID);
  EXPECT_EQ(constraint(nullptr, a, nullptr, 0), CONSTRAINT_INVALID);
}

TEST_F(BindConstraintTest, ThroughGroups) {
  struct Case {
    const char* from;
    const char* to;
    uint32_t value;
  };
  BindTable t;
  // G collocates its members M1, M2; H (unconstrained) is Collocated with X, and holds N;
  // K is anti-collocated and holds M1 and the group L, which holds P; Q is Affinity with L, R
  // with the plain group L2, which holds P2.
  t.add("G", GROUP | NATURE_GROUP_COLLOC);
  t.add("K", GROUP | NATURE_GROUP_ANTICOLLOC);
  t.addAll("H L L2", GROUP);
  t.addAll("M1 M2 X N P Q R P2", FIXED);
  t.links("G HasMember M1; G bind/HasMember M2; H Collocated X; H HasMember N; K HasMember L;"
          "K HasMember M1; L HasMember P; Q Affinity L; R Affinity L2; L2 HasMember P2");
  const Case cases[] = {
      {"M1", "M2", CONSTRAINT_COLLOC},       // members of one collocated group
      {"M2", "M1", CONSTRAINT_COLLOC},
      {"N", "X", CONSTRAINT_COLLOC},         // inherited through the unconstrained group
      {"X", "N", 0},
      {"M1", "G", CONSTRAINT_COLLOC},        // member towards its collocated group
      {"G", "M2", CONSTRAINT_COLLOC},        // a collocated group towards its member
      {"R", "P2", CONSTRAINT_AFFINITY},      // through L2, P2 being L2's member
      // L's own supergroup K already ties L to P (anti-collocated), and affinity merged with
      // anti-collocation gives nothing.
      {"Q", "P", 0},
      {"P", "M1", CONSTRAINT_ANTICOLLOC},    // L and M1 share the anti-collocated K
      {"M1", "P", CONSTRAINT_ANTICOLLOC},
      {"N", "M1", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(constraint(t.at(c.from), t.at(c.to), nullptr, 0), c.value) << c.from << "->" << c.to;
  }
}

TEST_F(BindConstraintTest, AMembershipCycleEndsWithRevisit) {
  BindTable t;
  resource_structure* g1 = t.add("G1", GROUP);
  resource_structure* g2 = t.add("G2", GROUP);
  resource_structure* a = t.add("A", FIXED);
  resource_structure* x = t.add("X", FIXED);
  t.rel(g1, REL_HASMEMBER, g2);
  t.rel(g2, REL_HASMEMBER, g1);
  t.rel(g1, REL_HASMEMBER, a);
  EXPECT_EQ(constraint(a, x, nullptr, 0), CONSTRAINT_REVISIT);
  EXPECT_EQ(isGroupMember(x, a), 0);  // the climb ends too
  EXPECT_EQ(isGroupMember(g2, a), 1);
  // A self-membership and a group Collocated with itself end the same way.
  resource_structure* s = t.add("S", GROUP | NATURE_GROUP_COLLOC);
  t.rel(s, REL_HASMEMBER, s);
  t.rel(s, REL_COLLOCATED, s);
  EXPECT_EQ(constraint(s, x, nullptr, 0), 0u);  // every revisit is merged away
  EXPECT_EQ(constraint(s, s, nullptr, 0), CONSTRAINT_COLLOC);
}

TEST_F(BindConstraintTest, AMemberOfTwoGroupsIsFoundInEitherGroup) {
  BindTable t;
  // A is Collocated with the plain group G. B is a member of G and also of H; H's membership
  // was linked last, so it comes first in B's chain. Only a climb over every chain finds G.
  resource_structure* a = t.add("A", FIXED);
  resource_structure* g = t.add("G", GROUP);
  resource_structure* h = t.add("H", GROUP);
  resource_structure* b = t.add("B", NATURE_FLOATING);
  t.rel(a, REL_COLLOCATED, g);
  t.rel(g, REL_BIND_HASMEMBER, b);
  t.rel(h, REL_BIND_HASMEMBER, b);
  EXPECT_EQ(isGroupMember(g, b), 1);
  EXPECT_EQ(isGroupMember(h, b), 1);
  EXPECT_EQ(constraint(a, b, nullptr, 0), CONSTRAINT_COLLOC);
  // Two levels up on the second chain, compared by name.
  resource_structure* top = t.add("Top", GROUP);
  t.rel(top, REL_HASMEMBER, g);
  resource_structure* sameName = t.outside("Top", GROUP);
  EXPECT_EQ(isGroupMember(top, b), 1);
  EXPECT_EQ(isGroupMember(sameName, b), 1);
  EXPECT_EQ(isGroupMember(b, g), 0);
  EXPECT_EQ(isGroupMember(nullptr, b), 0);
}

TEST_F(BindConstraintTest, AnOuterVisitedListCountsAndGrows) {
  BindTable t;
  resource_structure* a = t.add("A", FIXED);
  resource_structure* g = t.add("G", GROUP);
  resource_structure* b = t.add("B", FIXED);
  t.rel(a, REL_COLLOCATED, g);
  t.rel(g, REL_COLLOCATED, b);
  resource_list_structure* rl = new_rl(b);
  EXPECT_EQ(constraint(a, b, rl, 0), CONSTRAINT_COLLOC);  // A, then G, are visited
  EXPECT_EQ(find_resource(rl, a), 1);
  EXPECT_EQ(find_resource(rl, g), 1);
  EXPECT_EQ(constraint(g, b, rl, 0), CONSTRAINT_REVISIT);
}

TEST_F(BindConstraintTest, RowsAreDerivedPerComponentAndZeroAcross) {
  BindTable t;
  // Component 1: A, B (members of the anti-collocated G) and C (Affinity with B); component 2:
  // D and E (E Collocated with D); F alone.
  t.addAll("A B", NATURE_FLOATING);
  t.addAll("C D E F", FIXED);
  t.add("G", GROUP | NATURE_GROUP_ANTICOLLOC);
  t.links("G bind/HasMember A; G bind/HasMember B; C Affinity B; E Collocated D");
  resource_structure *a = t.at("A"), *b = t.at("B"), *c = t.at("C"), *d = t.at("D"), *e = t.at("E"), *f = t.at("F");
  binding_problem_structure* bp = new_bp(0, false);
  for (resource_structure* r : {c, e, f, b, d, a}) ASSERT_EQ(addRes(bp, r), 1);
  ASSERT_EQ(setup_constraints(bp), 1);
  ASSERT_EQ(bp->num_comp, 3);
  const std::vector<const char*> order = {"C", "E", "F", "B", "D", "A"};
  for (int i = 0; i < 6; ++i) EXPECT_STREQ(bp->mra[i]->resource->name, order[i]);
  EXPECT_EQ(bp->mra[0]->component, 0);  // numbered by their first resource
  EXPECT_EQ(bp->mra[1]->component, 1);
  EXPECT_EQ(bp->mra[2]->component, 2);
  EXPECT_EQ(rescon_length(bp, bp->mra[0]), 3);  // C, B, A
  EXPECT_EQ(rescon_index(bp, bp->mra[0], 1), 3);
  EXPECT_EQ(rescon_index(bp, bp->mra[0], 3), -1);
  const uint32_t X = 0;
  const uint32_t expected[6][6] = {
      // C   E   F   B   D   A
      {1, X, X, CONSTRAINT_AFFINITY, X, X},                // C
      {X, 1, X, X, CONSTRAINT_COLLOC, X},                  // E
      {X, X, 1, X, X, X},                                  // F
      {X, X, X, 1, X, CONSTRAINT_ANTICOLLOC},              // B
      {X, X, X, X, 1, X},                                  // D
      {X, X, X, CONSTRAINT_ANTICOLLOC, X, 1},              // A
  };
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) EXPECT_EQ(get_rescon(bp, i, j), expected[i][j]) << order[i] << "->" << order[j];
  }
  EXPECT_EQ(rescon_cell(bp, 0, 1), nullptr);
  ASSERT_NE(rescon_cell(bp, 3, 5), nullptr);
  *rescon_cell(bp, 3, 5) = 0;
  EXPECT_EQ(get_rescon(bp, 3, 5), 0u);
  EXPECT_EQ(get_rescon(bp, 0, 6), 0u);
  EXPECT_EQ(get_rescon(bp, -1, 0), 0u);
  // Set up again (as after a change): the rows are rebuilt, not leaked.
  ASSERT_EQ(setup_constraints(bp), 1);
  EXPECT_EQ(get_rescon(bp, 3, 5), CONSTRAINT_ANTICOLLOC);
  free_bp(bp);
  EXPECT_EQ(get_binder_mem_stats().heap_bytes, 0u);
}

TEST_F(BindConstraintTest, DeepNestingNeitherLoopsNorExhaustsTheStack) {
  BindTable t;
  resource_structure* a = t.add("A", FIXED);
  resource_structure* x = t.add("X", FIXED);
  resource_structure* below = t.nest(a, 20000, REL_HASMEMBER).back();
  t.rel(below, REL_COLLOCATED, x);  // the outermost group is Collocated with X
  const uint32_t c = constraint(a, x, nullptr, 0);
  EXPECT_EQ(c, CONSTRAINT_REVISIT);  // cut off before the outermost group
  EXPECT_EQ(isGroupMember(below, a), 1);
}

}  // namespace
