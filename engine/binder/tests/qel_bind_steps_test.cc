// The decision steps of a pass and backtracking: binding what is online, processing the
// constraint subgroups in order, resuming at an earlier subgroup after a failure, clearing
// decisions that hold only bad choices, and aborting on a decision that cannot be taken back.
#include "engine/binder/qel_bind_steps.h"

#include <string>
#include <vector>

#include "engine/binder/qel_bind_decisions.h"
#include "engine/binder/tests/bind_search_fixture.h"

namespace {

using Lines = std::vector<std::string>;
using BindStepsTest = BindPassTest;

TEST_F(BindStepsTest, DecideOnlineBindsWhatIsOnlineOrPrebound) {
  auto p = pass({r("F"), r("G")}, false);
  set_contribution(p->bp, r("F")->option, on(r("F"), "N2"), p->index(r("F")), OPTION_ONLINE);
  set_contribution(p->bp, r("G")->option, on(r("G"), "N3"), p->index(r("G")), OPTION_PREBOUND);
  ASSERT_EQ(decide_online(p->bp), 2);
  EXPECT_EQ(bound({r("F"), r("G")}), "F2@N2 G3@N3");
  // Online on two locations: the second bind is refused.
  auto q = pass({r("H")}, false);
  set_contribution(q->bp, r("H")->option, on(r("H"), "N1"), q->index(r("H")), OPTION_ONLINE);
  set_contribution(q->bp, r("H")->option, on(r("H"), "N2"), q->index(r("H")), OPTION_ONLINE);
  newLines();
  EXPECT_EQ(decide_online(q->bp), 3);
  EXPECT_TRUE(has(newLines(), "         ...other option required, Online or Prebound!"));
  EXPECT_EQ(decide_online(nullptr), 1);
}

TEST_F(BindStepsTest, DecideOnlineBindsWhereAResourceRunsRatherThanWhereItWasBound) {
  // Bound on N1 before, running on N2 now (listed either way round): N2 is bound, N1 is left.
  for (const char* prebound : {"N1", "N3"}) {
    SCOPED_TRACE(prebound);
    auto p = pass({r("F")}, false);
    set_contribution(p->bp, r("F")->option, on(r("F"), prebound), p->index(r("F")), OPTION_PREBOUND);
    set_contribution(p->bp, r("F")->option, on(r("F"), "N2"), p->index(r("F")), OPTION_ONLINE);
    ASSERT_EQ(decide_online(p->bp), 2);
    EXPECT_EQ(bound({r("F")}), "F2@N2");
  }
}

TEST_F(BindStepsTest, NoSubgroupToProcess) {
  auto p = pass({r("F")}, false);
  p->bp->num_csg = 1;
  newLines();
  EXPECT_EQ(decide_offline(p->bp), 2);
  EXPECT_EQ(newLines(), Lines{"   ...0 constraint subgroup(s) to process..."});
  // Nothing decided: backtracking gives up at once.
  EXPECT_EQ(backtrack(p->bp), -1);
  EXPECT_EQ(newLines(), Lines{"   ...backtracked to decision 0 (csg 4294967295)"});
}

TEST_F(BindStepsTest, ALaterSubgroupWithoutLocationsSendsTheSearchBackUntilNothingIsLeft) {
  // F (subgroup 2) has three locations; G (subgroup 3) has none usable: every bind of F is
  // tried, turned into a bad choice, and at last the bad choices are cleared.
  auto p = pass({r("F"), r("G")}, false);
  problem_entry(p->bp, r("G"))->const_subgroup = 3;
  problem_entry(p->bp, r("F"))->const_subgroup = 2;
  p->bp->num_csg = 4;
  p->bp->num_ccsg = 2;  // 1 is collocated (and empty), 2 and 3 are not
  for (option_structure* od = r("G")->option->options; od; od = od->next) od->option_state |= OPTION_FORBIDDEN;
  r("F")->selPol = SELPOL_ORDERED;  // N1, then N2, then N3
  newLines();
  EXPECT_EQ(decide_offline(p->bp), 3);
  const Lines lines = newLines();
  for (const char* l : {"[decision 1, bind F1 to N1]", "[decision 1, do not bind F1 to N1]", "[decision 2, bind F2 to N2]",
                        "[decision 3, bind F3 to N3]", "[decision 3, do not bind F3 to N3]",
                        "   ...nothing unbound, backtracking further...", "      ...undoing bad choice for F2 on N2...",
                        "   ...backtracked to decision 0 (csg 4294967295)"}) {
    EXPECT_TRUE(has(lines, l)) << l;
  }
  // Back at subgroup 2 after each failure of subgroup 3.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Processing csg 2:"), 4);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "   ...backtracked to decision 1 (csg 2)"), 1);
  EXPECT_EQ(p->bp->sequence, 0);
  EXPECT_EQ(bound({r("F")}), "");
  for (option_structure* od = r("F")->option->options; od; od = od->next) EXPECT_EQ(od->option_state, 0u);
}

TEST_F(BindStepsTest, ABindRefusedInsideACollocatedSubgroupTakesItsWholeDecisionBack) {
  // F and G collocated (subgroup 1); G's option on N1 cannot be bound (its partner H, IsStartable
  // with G, fails there), so the shared decision of F1 and G1 is turned into bad choices and the
  // subgroup is bound again on N2.
  t.links("F Collocated G; G Collocated F; G IsStartable H");
  auto p = pass({r("F"), r("G"), r("H")}, true);
  problem_entry(p->bp, r("H"))->const_subgroup = 2;
  p->bp->num_csg = 3;
  on(r("H"), "N1")->option_state |= OPTION_FAILED;
  ScriptedDraws draws({0, 0, 0, 0});
  newLines();
  ASSERT_EQ(decide_offline(p->bp), 2);
  const Lines lines = newLines();
  EXPECT_TRUE(has(lines, "...no option for IsStartable resource H!"));
  EXPECT_TRUE(has(lines, "   ...backtracked to decision 1 (csg 1)"));
  EXPECT_TRUE(on(r("F"), "N1")->option_state & OPTION_BAD_CHOICE);
  EXPECT_TRUE(on(r("G"), "N1")->option_state & OPTION_BAD_CHOICE);
  EXPECT_EQ(bound({r("F"), r("G")}), "F2@N2 G2@N2");
}

TEST_F(BindStepsTest, ADecisionOnAnOnlineOptionCannotBeTakenBack) {
  auto p = pass({r("F"), r("G")}, false);
  problem_entry(p->bp, r("G"))->const_subgroup = 2;
  p->bp->num_csg = 3;
  set_contribution(p->bp, r("F")->option, on(r("F"), "N1"), p->index(r("F")), OPTION_ONLINE);
  for (option_structure* od = r("G")->option->options; od; od = od->next) od->option_state |= OPTION_FORBIDDEN;
  ASSERT_EQ(decide_online(p->bp), 2);
  newLines();
  EXPECT_EQ(decide_offline(p->bp), 3);
  const Lines lines = newLines();
  EXPECT_TRUE(has(lines, "   ...cannot backtrack decision, aborting..."));
  EXPECT_TRUE(has(lines, "   ...backtracking all decisions, aborting..."));
  EXPECT_TRUE(has(lines, "   ...backtrack abort complete..."));
  EXPECT_EQ(p->bp->sequence, 0);
  EXPECT_EQ(bound({r("F")}), "");
}

}  // namespace
