// Relaxation: the levels in order (affinities, desired offline, low-priority groups), each call
// going on where the last stopped, the priority levels of discard_groups, and a technique that
// reports success without changing anything counting as none.
#include "engine/binder/qel_bind_relax.h"

#include <string>
#include <vector>

#include "engine/binder/qel_bind_util.h"
#include "engine/binder/tests/bind_search_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class BindRelaxTest : public BindSearchTest {
 protected:
  // Fixed A, B, C on N1, desired online.
  void SetUp() override {
    t.add("N1", NATURE_NODE);
    for (const char* n : {"A", "B", "C"}) t.add(n, kFixed)->desired_status = 1;
    t.links("A RunsOn N1; B RunsOn N1; C RunsOn N1");
  }
  resource_structure* r(const char* name) { return t.at(name); }
  resource_structure* group(const char* name, int32_t priority, bool top, bool mandatory = false) {
    resource_structure* g = t.add(name, NATURE_GROUP | (top ? NATURE_TOP_GROUP : 0u));
    g->priority = priority;
    g->mandatory = mandatory;
    g->desired_status = 1;
    return g;
  }
  std::unique_ptr<HandProblem> problem(std::initializer_list<resource_structure*> resources,
                                       std::initializer_list<resource_structure*> groups = {}) {
    auto p = std::make_unique<HandProblem>(resources);
    EXPECT_EQ(build_options(p->bp), 1);
    for (resource_structure* g : groups) EXPECT_EQ(addGroup(p->bp, g), 1);
    return p;
  }
  static std::vector<std::string> techniques(const Lines& lines) {
    std::vector<std::string> out;
    for (const std::string& l : lines) {
      if (l.rfind("   ...relaxation technique ", 0) == 0 || l.rfind("   ...relaxation ", 0) == 0) out.push_back(l);
    }
    return out;
  }
  BindTable t;
};

TEST_F(BindRelaxTest, AffinitiesFirstOneBitPerWordThenTheNextLevel) {
  t.links("A Affinity B; A AntiAffinity B; B AntiAffinity C");
  auto p = problem({r("A"), r("B"), r("C")});
  const int32_t a = p->index(r("A")), b = p->index(r("B")), c = p->index(r("C"));
  ASSERT_EQ(get_rescon(p->bp, a, b), uint32_t(CONSTRAINT_AFFINITY | CONSTRAINT_ANTIAFFINITY));
  newLines();
  EXPECT_TRUE(relax(p->bp, false));
  EXPECT_EQ(get_rescon(p->bp, a, b), uint32_t(CONSTRAINT_ANTIAFFINITY));  // the affinity bit only
  EXPECT_EQ(get_rescon(p->bp, b, c), 0u);
  EXPECT_EQ(p->bp->relax, 1);
  EXPECT_EQ(techniques(newLines()), (Lines{"   ...relaxation technique 0...", "   ...relaxation successful!"}));
  // Nothing desired offline and no groups: straight on from level 1, and at 3 nothing is left.
  EXPECT_FALSE(relax(p->bp, false));
  EXPECT_EQ(techniques(newLines()), (Lines{"   ...relaxation technique 1...", "   ...relaxation technique 2...",
                                           "   ...relaxation failed!"}));
  EXPECT_EQ(p->bp->relax, 3);
  EXPECT_FALSE(relax(p->bp, false));
  EXPECT_EQ(techniques(newLines()), Lines{"   ...relaxation failed!"});
}

TEST_F(BindRelaxTest, AMissingRowEndsTheAffinityStep) {
  t.links("B Affinity C");
  auto p = problem({r("A"), r("B"), r("C")});
  binder_heap_free(problem_entry(p->bp, r("C"))->rescon);
  problem_entry(p->bp, r("C"))->rescon = nullptr;
  EXPECT_FALSE(relax_affinities(p->bp));
  EXPECT_EQ(get_rescon(p->bp, p->index(r("B")), p->index(r("C"))), 0u);  // the earlier row lost its bit
}

TEST_F(BindRelaxTest, DesiredOffline) {
  resource_structure* g1 = group("G1", 0, true);
  resource_structure* g2 = group("G2", 0, true);
  t.links("G1 bind/HasMember A; G2 bind/HasMember B");
  g1->desired_status = 2;
  {
    auto p = problem({r("A"), r("B"), r("C")}, {g1, g2});
    // G1 goes (with A), G2 stays: no table was discarded on its own, so no success.
    EXPECT_FALSE(discard_offline(p->bp, false));
    EXPECT_TRUE(qel_bind::isDiscarded(r("A")));
    EXPECT_TRUE(qel_bind::isDiscarded(g1));
  }
  for (resource_structure* x : {r("A"), g1}) x->nature &= ~uint32_t(NATURE_DISCARDED);
  r("C")->desired_status = 2;
  auto p = problem({r("A"), r("B"), r("C")}, {g1, g2});
  EXPECT_TRUE(discard_offline(p->bp, false));  // C's table
}

TEST_F(BindRelaxTest, OnlyTheLowestPriorityGroupsAreExamined) {
  // Low (10, nested, mandatory) holds A; High (30, top) holds B and Low. Low cannot be emptied
  // of A (A is mandatory), so it is raised to 30 and examined again together with High.
  resource_structure* low = group("Low", 10, false, true);
  resource_structure* high = group("High", 30, true, true);
  t.links("Low bind/HasMember A; High bind/HasMember B; High HasMember Low");
  r("A")->mandatory = 1;
  r("B")->mandatory = 1;
  auto p = problem({r("A"), r("B")}, {low});  // records High as Low's enclosing group
  newLines();
  EXPECT_TRUE(discard_groups(p->bp, false));
  // The last resort in the null-element mode: High (top-level) goes with everything in it.
  EXPECT_TRUE(qel_bind::isDiscarded(high));
  EXPECT_TRUE(qel_bind::isDiscarded(low));
  EXPECT_EQ(p->bp->opt, nullptr);
  const Lines lines = newLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "   ...removing low priority non-mandatory [all] resources and groups..."),
            2);  // at 10, then at 30
}

TEST_F(BindRelaxTest, ASuccessThatChangesNothingCountsAsNone) {
  // G's only member U is uncontrollable and online: discarding it "succeeds" without change.
  resource_structure* g = group("G", 0, true);
  t.add("U", kFixed | NATURE_UNCONTROLLABLE, OBS_AVAILABLE)->desired_status = 1;
  t.links("U RunsOn N1; G bind/HasMember U");
  auto p = problem({t.at("U")}, {g});
  p->bp->relax = 2;
  newLines();
  EXPECT_TRUE(discard_groups(p->bp, false));  // the technique itself reports success
  p->bp->relax = 2;
  EXPECT_FALSE(relax(p->bp, false));
  const Lines lines = newLines();
  EXPECT_TRUE(has(lines, "   ...relaxation technique 2 changed nothing..."));
  EXPECT_EQ(p->bp->relax, 3);
  EXPECT_EQ(p->bp->opt->resource, t.at("U"));
}

TEST_F(BindRelaxTest, PriorityRaisesAreBounded) {
  // Two nested groups that cannot be emptied and no top-level group: each round raises them,
  // the rounds stop after the number of groups plus one.
  resource_structure* n1 = group("N1g", 10, false, true);
  resource_structure* n2 = group("N2g", 10, false, true);
  t.links("N1g bind/HasMember A; N2g bind/HasMember B");
  r("A")->mandatory = r("B")->mandatory = 1;
  auto p = problem({r("A"), r("B")}, {n1, n2});
  EXPECT_FALSE(discard_groups(p->bp, false));
  for (group_data_structure* gd = p->bp->groups; gd; gd = gd->next) EXPECT_LE(gd->priority, 10 + 3 * 20);
  // Priorities held at the top of the range do not wrap.
  for (group_data_structure* gd = p->bp->groups; gd; gd = gd->next) gd->priority = std::numeric_limits<int32_t>::max();
  EXPECT_FALSE(discard_groups(p->bp, false));
  for (group_data_structure* gd = p->bp->groups; gd; gd = gd->next) {
    EXPECT_EQ(gd->priority, std::numeric_limits<int32_t>::max());
  }
}

}  // namespace
