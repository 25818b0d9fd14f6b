// Binding one constraint subgroup: the candidate locations of a collocated subgroup (first and
// later members, a member already online), the vote and the draw, one decision number for the
// whole subgroup; single-instance members with bad choices, multiple members up to their target.
#include "engine/binder/qel_bind_binding.h"

#include <string>
#include <vector>

#include "engine/binder/qel_bind_decisions.h"
#include "engine/binder/tests/bind_search_fixture.h"

namespace {

using Lines = std::vector<std::string>;

using BindBindingTest = BindPassTest;

TEST_F(BindBindingTest, ACollocatedSubgroupAgreesOnOneLocationUnderOneNumber) {
  auto p = pass({r("F"), r("G")}, true);
  on(r("G"), "N1")->option_state |= OPTION_FORBIDDEN;
  p->bp->sequence = 4;
  ScriptedDraws draws({1});  // no votes: the second candidate of N2, N3
  newLines();
  ASSERT_EQ(bind_collocated(p->bp, 1), 2);
  EXPECT_EQ(bound({r("F"), r("G")}), "F3@N3 G3@N3");
  EXPECT_EQ(p->bp->sequence, 5);
  EXPECT_EQ(on(r("F"), "N3")->sequence, 5);
  EXPECT_EQ(on(r("G"), "N3")->sequence, 5);
  const Lines lines = newLines();
  EXPECT_TRUE(has(lines, "      ...no preference - random selection..."));
  EXPECT_TRUE(has(lines, "   ...selected location N3"));
  // The tables stand in descending master index: G is found first, so it is decided last.
  const auto g = std::find(lines.begin(), lines.end(), "[decision 5, bind G3 to N3]");
  const auto f = std::find(lines.begin(), lines.end(), "[decision 5, bind F3 to N3]");
  EXPECT_LT(f, g);
}

TEST_F(BindBindingTest, AMemberAlreadyOnlineDecidesTheLocation) {
  // F (found first) is bound on N2 already and online: not decided again, and the members after
  // it must share N2: G's and H's locations are intersected with it. H online on N3 leaves no
  // location: binding G and H there would leave them apart from F.
  struct Case {
    bool hOnline;
    int rc;
    const char* expected;
  };
  for (const Case& c : {Case{false, 2, "F2@N2 G2@N2 H2@N2"}, Case{true, 3, "F2@N2"}}) {
    auto p = pass({r("H"), r("G"), r("F")}, true);
    ASSERT_EQ(p->bp->opt->resource, r("F"));
    ASSERT_EQ(decision_bind(p->bp, r("F")->option, on(r("F"), "N2")), 2);
    set_contribution(p->bp, r("F")->option, on(r("F"), "N2"), p->index(r("F")), OPTION_ONLINE);
    if (c.hOnline) set_contribution(p->bp, r("H")->option, on(r("H"), "N3"), p->index(r("H")), OPTION_ONLINE);
    ScriptedDraws draws({0});
    newLines();
    EXPECT_EQ(bind_collocated(p->bp, 1), c.rc) << c.hOnline;
    EXPECT_EQ(bound({r("F"), r("G"), r("H")}), c.expected) << c.hOnline;
    const Lines lines = newLines();
    EXPECT_TRUE(has(lines, "      ...unique resource already online! Only location: N2"));
    EXPECT_FALSE(has(lines, "      ...considering location (1st) N1 (00000000)..."));  // G: the later rule
    EXPECT_TRUE(has(lines, "      ...considering location N1 (00000000)..."));
    EXPECT_EQ(has(lines, "      ...unique resource already online! Only location: N3"), c.hOnline);
    EXPECT_EQ(has(lines, "      ...no locations!"), c.hOnline);
    EXPECT_FALSE(has(lines, "[decision 2, bind F2 to N2]"));
  }
}

TEST_F(BindBindingTest, AMemberBoundWhereItRunsKeepsTheOthersWithIt) {
  // F runs and is bound on N2; G, found after it, can run on N1 only (its other instances are
  // not known yet): G is not bound on N1 beside F on N2.
  auto p = pass({r("G"), r("F")}, true);
  ASSERT_EQ(p->bp->opt->resource, r("F"));
  ASSERT_EQ(decision_bind(p->bp, r("F")->option, on(r("F"), "N2")), 2);
  set_contribution(p->bp, r("F")->option, on(r("F"), "N2"), p->index(r("F")), OPTION_ONLINE);
  on(r("G"), "N2")->option_state |= OPTION_FORBIDDEN;
  on(r("G"), "N3")->option_state |= OPTION_FORBIDDEN;
  newLines();
  EXPECT_EQ(bind_collocated(p->bp, 1), 3);
  EXPECT_EQ(bound({r("F"), r("G")}), "F2@N2");
  EXPECT_EQ(newLines().back(), "      ...no locations!");
}

TEST_F(BindBindingTest, NoCommonLocationAndEqualVotes) {
  {
    auto p = pass({r("F"), r("G")}, true);
    on(r("F"), "N1")->option_state |= OPTION_FORBIDDEN;
    on(r("F"), "N2")->option_state |= OPTION_AC3_BLOCKED;
    on(r("G"), "N3")->option_state |= OPTION_FORBIDDEN;
    newLines();
    EXPECT_EQ(bind_collocated(p->bp, 1), 3);
    EXPECT_EQ(newLines().back(), "      ...no locations!");
  }
  // Ordered members vote: F for N3, G for N1 (by their Select orders); equal votes take the
  // location listed first (G's, found first: N1).
  auto p = pass({r("F"), r("G")}, true);
  for (const char* s : {"F", "G"}) {
    r(s)->selPol = SELPOL_ORDERED;
    for (relationship_structure* rel = r(s)->rels_out; rel; rel = rel->next_out) {
      const int n = rel->supporting->name[1] - '0';
      rel->order = s[0] == 'F' ? 4 - n : n;
    }
  }
  ScriptedDraws draws({});
  newLines();
  ASSERT_EQ(bind_collocated(p->bp, 1), 2);
  EXPECT_EQ(ScriptedDraws::cv_calls, 0);
  const Lines lines = newLines();
  EXPECT_TRUE(has(lines, "      ...votes for N1: 1..."));
  EXPECT_TRUE(has(lines, "      ...votes for N2: 0..."));
  EXPECT_TRUE(has(lines, "      ...votes for N3: 1..."));
  EXPECT_TRUE(has(lines, "   ...selected location N1"));
  EXPECT_EQ(bound({r("F"), r("G")}), "F1@N1 G1@N1");
}

TEST_F(BindBindingTest, AnEmptyCollocatedNumberHasNothingToBind) {
  auto p = pass({r("F")}, true);
  p->bp->num_csg = 3;
  p->bp->num_ccsg = 3;
  newLines();
  EXPECT_EQ(bind_collocated(p->bp, 2), 2);
  EXPECT_EQ(newLines(), Lines{"      ...no members - nothing to bind..."});
  EXPECT_EQ(bind_collocated(p->bp, 3), 1);
  EXPECT_EQ(bind_collocated(p->bp, 0), 1);
  EXPECT_EQ(bind_anti_collocated(p->bp, 2), 2);
}

TEST_F(BindBindingTest, AUniqueMemberTurnsRefusedLocationsIntoBadChoices) {
  // G is collocated with F, whose only usable option is on N3: G's N1 and N2 are refused.
  t.links("G Collocated F");
  auto p = pass({r("F"), r("G")}, false);
  on(r("F"), "N1")->option_state |= OPTION_FORBIDDEN;
  on(r("F"), "N2")->option_state |= OPTION_FORBIDDEN;
  r("G")->selPol = SELPOL_ORDERED;
  newLines();
  ASSERT_EQ(bind_unique_resource(p->bp, r("G")->option), 2);
  EXPECT_EQ(bound({r("G")}), "G3@N3");
  EXPECT_TRUE(on(r("G"), "N1")->option_state & OPTION_BAD_CHOICE);
  EXPECT_TRUE(on(r("G"), "N2")->option_state & OPTION_BAD_CHOICE);
  EXPECT_EQ(p->bp->sequence, 3);  // two bad choices, then the bind
  EXPECT_TRUE(has(newLines(), "[decision 1, do not bind G1 to N1]"));
  // Nothing left: 3.
  on(r("F"), "N3")->option_state |= OPTION_FORBIDDEN;
  ASSERT_EQ(undecide_bind(p->bp, r("G")->option, on(r("G"), "N3")), 2);
  on(r("G"), "N3")->option_state |= OPTION_FORBIDDEN;
  EXPECT_EQ(bind_unique_resource(p->bp, r("G")->option), 3);
  EXPECT_EQ(newLines().back(), "      ...no binding location found!");
}

TEST_F(BindBindingTest, AMultipleMemberBindsItsTargetAndEveryRequestedOption) {
  t.add("E", kEquivalency);
  t.links("E Selects F1; E Selects F2; E Selects F3");
  struct Case {
    int32_t target;
    uint32_t requested;  // on F2 and F3
    int32_t expectedBound;
    int rc;
  };
  const Case cases[] = {{2, 0, 2, 2}, {1, OPTION_REQUEST, 2, 2}, {4, 0, 3, 3}};
  for (const Case& c : cases) {
    auto p = pass({r("E")}, false);
    r("E")->option->instances = c.target;
    on(r("E"), "N2")->option_state |= c.requested;
    on(r("E"), "N3")->option_state |= c.requested;
    ScriptedDraws draws({0, 0, 0});
    newLines();
    EXPECT_EQ(bind_anti_collocated(p->bp, 1), c.rc) << c.target;
    int32_t n = 0;
    for (option_structure* od = r("E")->option->options; od; od = od->next) n += (od->option_state & OPTION_BIND_HERE) ? 1 : 0;
    EXPECT_EQ(n, c.expectedBound) << c.target;
    EXPECT_EQ(p->bp->sequence, 1) << c.target;  // one number for all instances
    EXPECT_TRUE(has(newLines(), "      ..." + std::to_string(c.expectedBound) + " instances bound; target " +
                                    std::to_string(c.target) + "..."));
  }
}

}  // namespace
