// The problem dump, line for line.
#include "engine/binder/qel_bind_dump.h"

#include <string>
#include <vector>

#include "engine/binder/tests/bind_search_fixture.h"

namespace {

using Lines = std::vector<std::string>;
using BindDumpTest = BindSearchTest;

const std::string kRule(58, '-');

// Even with nothing to list, a problem gets its rule, its title, one line for each missing part
// and a closing rule. A null problem ends after its message, with no closing rule.
TEST_F(BindDumpTest, AnEmptyAndANullProblem) {
  binding_problem_structure* bp = new_bp(0, true);
  // The returned lines are dropped, so the comparison that follows sees only what dump_bp writes.
  newLines();
  dump_bp(bp, "Empty");
  EXPECT_EQ(newLines(), (Lines{kRule, "*** Empty ***", "Binding problem has no groups.",
                               "Binding problem has no resources.", "Binding problem has no options.", kRule}));
  free_bp(bp);
  dump_bp(nullptr, "Nothing");
  EXPECT_EQ(newLines(), (Lines{kRule, "*** Nothing ***", "Dump of a null binding problem"}));
}

TEST_F(BindDumpTest, GroupsResourcesAndOptions) {
  BindTable t;
  t.addAll("N1 N2", NATURE_NODE);
  t.add("A", kFixed);
  t.add("E", kEquivalency);
  t.addAll("M1 M2", NATURE_FIXED);
  t.add("G", NATURE_GROUP)->priority = -5;
  // The condition makes this a one-way entry in the expected matrix: A's row holds 00001001 in E's
  // column, while E's row holds 00000000 in A's.
  t.links("A Collocated/IfOnline E; G bind/HasMember A");
  t.at("E")->observed_status = OBS_AVAILABLE;  // the condition holds
  // The limit and the test value come out as the first and last numbers of M1's (2/0/1); the
  // middle one was not set. M2, with neither set, shows (0/0/0).
  t.at("M1")->usage_limit = 2;
  t.at("M1")->usage_test = 1;
  HandProblem p({t.at("A"), t.at("E")});
  ASSERT_EQ(addGroup(p.bp, t.at("G")), 1);
  problem_entry(p.bp, t.at("A"))->bind_subgroup = 1;
  problem_entry(p.bp, t.at("E"))->const_subgroup = 3;
  // E's table is made before A's and is dumped first, although A comes first among the resources.
  // The 2 passed here appears as "multiple 2"; A's table, made without it, reads "unique".
  option_table_structure* e = p.table(t.at("E"), 0, 2);
  option_structure* m1 = p.option(e, t.at("M1"), t.at("N1"), OPTION_AC3_BLOCKED | OPTION_BIND_HERE);
  // The sequence is printed inside the bind flag, as (BIND_HERE 3).
  m1->sequence = 3;
  p.option(e, t.at("M2"), t.at("N2"));
  // A table without options still gets its heading, with a count of 0.
  p.table(t.at("A"));
  newLines();
  dump_bp(p.bp, "Problem to solve");
  EXPECT_EQ(newLines(), (Lines{kRule,
                               "*** Problem to solve ***",
                               "",
                               "Groups:",
                               "   G Pri: -5",
                               "2 resource(s):",
                               "   A (Bsg: 1  Csg: 0)",
                               " 00000001 00001001",
                               "   E (Bsg: 0  Csg: 3)",
                               " 00000000 00000001",
                               "",
                               "Options:",
                               "   2 option(s) for E (multiple 2):",
                               "      M1 on N1",
                               "         (AC3 blocked) (BIND_HERE 3) (2/0/1)",
                               "      M2 on N2",
                               "         (No flags) (0/0/0)",
                               "   0 option(s) for A (unique):",
                               kRule}));
}

}  // namespace
