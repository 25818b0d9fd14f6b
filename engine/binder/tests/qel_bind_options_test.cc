// Options and contributions: usable candidates and the reasons of unbindable ones, the four
// builders (the exclude list of an equivalency matched by whole names, the instances a
// concurrent resource's groups want), the contributions rows and their reset.
#include "engine/binder/qel_bind_options.h"

#include <string>
#include <vector>

#include "engine/binder/qel_bind_util.h"
#include "engine/binder/tests/bind_search_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Each test fills the table, hands HandProblem only the resources that are to be placed, and calls
// the builders directly. Candidates such as C1 or U1 are reached through Selects links and are not
// in the problem themselves.
class BindOptionsTest : public BindSearchTest {
 protected:
  resource_structure* r(const char* name) { return t.at(name); }
  // "resource on location" of the table's options, in list order.
  static std::vector<std::string> options(const option_table_structure* ot) {
    std::vector<std::string> out;
    // A null table and a table without options both come out as an empty list, so a test that must
    // tell them apart has to check the table pointer as well.
    for (const option_structure* od = ot ? ot->options : nullptr; od; od = od->next) {
      out.push_back(std::string(od->resource->name) + " on " + od->location->name);
    }
    return out;
  }
  BindTable t;
};

TEST_F(BindOptionsTest, AFixedResourceIsItsOwnCandidateOnItsNode) {
  struct Case {
    const char* what;
    uint32_t nature;
    uint32_t observed;
    bool nodeExcluded;
    bool runsOnNothing;
    const char* reason;  // null: an option on N1
  };
  // The same observed state can go either way: SoftDown gives an option to a controllable resource
  // but makes an uncontrollable one unbindable. An inhibited resource, an excluded node and a
  // missing node share one reason text.
  const Case cases[] = {
      {"SoftDown is usable", kFixed, OBS_SOFTDOWN, false, false, nullptr},
      {"online and uncontrollable is usable", kFixed | NATURE_UNCONTROLLABLE, OBS_DEGRADED, false, false, nullptr},
      {"offline and uncontrollable", kFixed | NATURE_UNCONTROLLABLE, OBS_SOFTDOWN, false, false,
       " unbindable - Uncontrollable and Not Online..."},
      {"failed offline", kFixed, OBS_HARDDOWN, false, false, " unbindable - Failed_Offline..."},
      {"node gone", kFixed, OBS_SYSGONE, false, false, " unbindable - Node Offline..."},
      {"unknown", kFixed, OBS_UNKNOWN, false, false, " unbindable - OpState Unknown..."},
      {"standby", kFixed, OBS_STANDBY, false, false, " unbindable - OpState Unusable..."},
      {"disallowed", kFixed | NATURE_NOT_ALLOWED, OBS_SOFTDOWN, false, false, " unbindable - Disallowed..."},
      {"inhibited", kFixed, OBS_INHIBITED, false, false, " unbindable - Node Excluded..."},
      {"excluded node", kFixed, OBS_SOFTDOWN, true, false, " unbindable - Node Excluded..."},
      {"no node", kFixed, OBS_SOFTDOWN, false, true, " unbindable - Node Excluded..."},
  };
  for (const Case& c : cases) {
    // The build writes the option table and binding_status into the resources, so each case needs
    // a table of its own.
    BindTable local;
    resource_structure* n1 = local.add("N1", NATURE_NODE);
    n1->excluded = c.nodeExcluded;
    resource_structure* a = local.add("A", c.nature, c.observed);
    // The case without a node still gives A a relationship, a DependsOn to B. With none at all
    // build_options would return 0, as the next test shows, and no reason could be checked.
    local.rel(a, c.runsOnNothing ? REL_DEPENDSON : REL_RUNSON, c.runsOnNothing ? local.add("B", kFixed) : n1);
    HandProblem p({a});
    // Drops what was traced before this point, so that lines[0] below is the first line of
    // build_options.
    newLines();
    // An unbindable resource does not fail the build: the result is 1 in every case, and the
    // refusal shows in an empty table, the status and the trace.
    ASSERT_EQ(build_options(p.bp), 1) << c.what;
    ASSERT_NE(a->option, nullptr) << c.what;
    EXPECT_EQ(a->option->unique, 1);
    EXPECT_EQ(a->option->instances, 1);
    const Lines lines = newLines();
    EXPECT_EQ(lines[0], "Adding options for A (" + qel_bind::hex8(c.nature) + ")...") << c.what;
    EXPECT_EQ(lines[1], "   ...fixed...");
    if (c.reason) {
      EXPECT_EQ(options(a->option), std::vector<std::string>{}) << c.what;
      EXPECT_EQ(a->binding_status, uint32_t(BIND_UNBINDABLE)) << c.what;
      EXPECT_EQ(lines.back(), std::string("      ...A") + c.reason) << c.what;
    } else {
      EXPECT_EQ(options(a->option), std::vector<std::string>{"A on N1"}) << c.what;
      EXPECT_EQ(lines.back(), "      ...option of: A...N1") << c.what;
    }
  }
}

TEST_F(BindOptionsTest, AFixedResourceWithoutRelationshipsEndsTheBuild) {
  resource_structure* a = t.add("A", kFixed);
  HandProblem p({a});
  EXPECT_EQ(build_options(p.bp), 0);
}

TEST_F(BindOptionsTest, SelectorsTakeTheirSelectTargetsAndAnEquivalencyItsExcludeList) {
  // The names are chosen so that one is the beginning of the other, node1 and node10, then U1 and
  // U10. A match by substring would wrongly take U10 for listed.
  t.addAll("node1 node10", NATURE_NODE);
  t.add("F", kFloating);
  t.add("E", kEquivalency);
  t.add("U1", NATURE_FIXED | NATURE_UNCONTROLLABLE, OBS_AVAILABLE);
  t.add("U10", NATURE_FIXED | NATURE_UNCONTROLLABLE, OBS_AVAILABLE);
  t.add("C", NATURE_FIXED);
  t.links("U1 RunsOn node1; U10 RunsOn node10; C RunsOn node1; F Selects U1; F Selects U10; F Selects C;"
          "E Selects U1; E Selects U10; E Selects C; E Selects node10");
  // The equivalency's engine object lists U1 only ("U10" contains "U1" as text, not as a name).
  QelResource* engineE = make("E");
  // For the uncontrollable members the list admits rather than removes: U1 is named and becomes an
  // option of E, U10 is not and is refused. C is controllable and gets in without being named.
  engineE->setVar("resource/exclude/list", 1, "node10 U1");
  r("E")->resQEL = engineE;
  HandProblem p({r("F"), r("E")});
  ASSERT_EQ(build_options(p.bp), 1);
  EXPECT_EQ(options(r("F")->option), (std::vector<std::string>{"U1 on node1", "U10 on node10", "C on node1"}));
  EXPECT_EQ(r("F")->option->unique, 1);
  // A node candidate is its own location; U10 is uncontrollable and not listed.
  EXPECT_EQ(options(r("E")->option), (std::vector<std::string>{"U1 on node1", "C on node1", "node10 on node10"}));
  EXPECT_EQ(r("E")->option->unique, 0);
  // U10 carries the unbindable status although F holds it as an option. The status on a candidate
  // therefore does not prove that no table offers it.
  EXPECT_EQ(r("U10")->binding_status, uint32_t(BIND_UNBINDABLE));
  EXPECT_EQ(r("C")->binding_status, 0u);
  // The tables stand in descending master index.
  EXPECT_EQ(p.bp->opt, r("E")->option);
  EXPECT_EQ(p.bp->opt->next, r("F")->option);
}

TEST_F(BindOptionsTest, AConcurrentResourceTakesTheLargestInstancesItsGroupsWant) {
  t.add("N1", NATURE_NODE);
  t.addAll("K L", kConcurrent);
  t.add("C", NATURE_FIXED);
  t.addAll("G H", NATURE_GROUP);
  t.links("C RunsOn N1; K Selects C; L Selects C; G bind/HasMember K; H bind/HasMember K");
  // The wanted number stands on the membership edge, not on the group or on K, so two groups can
  // ask different numbers of the same member.
  findForwardRel(r("G")->rels_out, REL_BIND_HASMEMBER)->instances = 2;
  findForwardRel(r("H")->rels_out, REL_BIND_HASMEMBER)->instances = 3;
  HandProblem p({r("K"), r("L")});
  newLines();
  ASSERT_EQ(build_options(p.bp), 1);
  // The larger of 2 and 3 is taken, not their sum of 5. L is in no group and keeps the default of
  // 1.
  EXPECT_EQ(r("K")->option->instances, 3);
  EXPECT_EQ(r("L")->option->instances, 1);
  const Lines lines = newLines();
  EXPECT_TRUE(has(lines, "      ...group H wants 3..."));
  EXPECT_TRUE(has(lines, "      ...group G wants 2..."));
  EXPECT_TRUE(has(lines, "      ...not in a group..."));
}

TEST_F(BindOptionsTest, ContributionsStartFromTheStatesAndKeepThePreviousPassFlags) {
  t.addAll("N1 N2", NATURE_NODE);
  t.add("A", kFixed, OBS_AVAILABLE)->binding_status = BIND_BOUND;
  t.add("B", kFixed, OBS_HARDDOWN);
  t.add("F", kFloating);
  t.add("C1", NATURE_FIXED, OBS_STARTING);
  t.add("C2", NATURE_FIXED)->desired_status = 0x4;
  t.links("A RunsOn N1; B RunsOn N2; F Selects C1; F Selects C2; C1 RunsOn N1; C2 RunsOn N2");
  HandProblem p({r("A"), r("B"), r("F")});
  ASSERT_EQ(build_options(p.bp), 1);
  // B is failed: no option. Its table has none and allocates nothing.
  ASSERT_EQ(setup_contributions(p.bp), 1);
  // The node is excluded only after the options were built. Excluded earlier, it would have left A
  // unbindable without an option; now the option exists and the reset marks it forbidden.
  r("N1")->excluded = 1;
  // This subgroup number and the count below are planted non-zero so that the zeros after the
  // reset show that it clears them.
  problem_entry(p.bp, r("A"))->const_subgroup = 4;
  p.bp->num_csg = 5;
  ASSERT_EQ(reset_contributions(p.bp), 1);
  const int32_t a = p.index(r("A")), f = p.index(r("F"));
  option_structure* aOpt = r("A")->option->options;
  // A resource's own flags stand in the row at its own index. Here ONLINE comes from the available
  // state, PREBOUND from the bound status and FORBIDDEN from the excluded N1.
  EXPECT_EQ(aOpt->contributions[a], uint32_t(OPTION_ONLINE | OPTION_PREBOUND | OPTION_FORBIDDEN));
  EXPECT_EQ(aOpt->option_state, aOpt->contributions[a]);
  // The counter starts at zero and goes down by one for a forbidden option, so it is a difference
  // and not the number of options left. A has one option, now forbidden, hence -1.
  EXPECT_EQ(r("A")->option->open_options, -1);
  // Selects and options both go to the front of their lists: the options stand in the order
  // the Selects were linked.
  option_structure* c1 = r("F")->option->options;
  option_structure* c2 = c1->next;
  EXPECT_EQ(c1->contributions[f], uint32_t(OPTION_ONLINE | OPTION_FORBIDDEN));  // on the excluded N1
  EXPECT_EQ(c2->contributions[f], uint32_t(OPTION_FORBIDDEN));                  // desired bit 4
  EXPECT_EQ(problem_entry(p.bp, r("A"))->const_subgroup, 0);
  EXPECT_EQ(p.bp->num_csg, 0);
  // A flag of the previous pass stays in the state, not in the row; arc consistency's does not.
  r("N1")->excluded = 0;
  c1->option_state |= OPTION_BIND_HERE | OPTION_AC3_BLOCKED;
  // Written into the row as well as the state, to show that the reset treats them differently: the
  // row is emptied while the state keeps the flag.
  c1->contributions[a] = OPTION_BIND_HERE;
  const int32_t pass = p.bp->pass;
  ASSERT_EQ(reset_contributions(p.bp), 1);
  EXPECT_EQ(p.bp->pass, pass + 1);
  // FORBIDDEN is left over from the previous pass, since N1 is no longer excluded; row f below
  // holds only ONLINE. Until a removal, the state can hold more than its rows do.
  EXPECT_EQ(c1->option_state, uint32_t(OPTION_BIND_HERE | OPTION_FORBIDDEN | OPTION_ONLINE));
  EXPECT_EQ(c1->contributions[a], 0u);
  EXPECT_EQ(c1->contributions[f], uint32_t(OPTION_ONLINE));
  // The next removal drops it.
  ASSERT_EQ(remove_contribution(p.bp, r("F")->option, c1, f, 0), 1);
  EXPECT_EQ(c1->option_state, uint32_t(OPTION_ONLINE));
}

TEST_F(BindOptionsTest, WithoutAnyOptionNothingIsAllocated) {
  // Excluded before the build this time, so A gets a table with no option in it and the setup has
  // nothing to allocate for.
  t.add("N1", NATURE_NODE)->excluded = 1;
  t.add("A", kFixed);
  t.links("A RunsOn N1");
  HandProblem p({r("A")});
  ASSERT_EQ(build_options(p.bp), 1);
  const std::size_t before = get_binder_mem_stats().heap_bytes;
  ASSERT_EQ(setup_contributions(p.bp), 1);
  EXPECT_EQ(p.bp->optcondata, nullptr);
  EXPECT_EQ(get_binder_mem_stats().heap_bytes, before);
}

TEST_F(BindOptionsTest, TheBookkeepingCountsOpenOptions) {
  t.add("N1", NATURE_NODE);
  t.add("A", kFixed);
  t.add("B", kFixed);
  t.links("A RunsOn N1; B RunsOn N1; A Collocated B");
  HandProblem p({r("A"), r("B")});
  ASSERT_EQ(build_options(p.bp), 1);
  ASSERT_EQ(setup_contributions(p.bp), 1);
  ASSERT_EQ(reset_contributions(p.bp), 1);
  option_table_structure* ot = r("A")->option;
  option_structure* od = ot->options;
  const int32_t a = p.index(r("A")), b = p.index(r("B"));
  EXPECT_EQ(set_contribution(p.bp, ot, od, b, OPTION_FORBIDDEN), 1);
  // A second resource forbids the same option. The counter moves only when the option turns from
  // open to forbidden or back, so it stays at -1.
  EXPECT_EQ(set_contribution(p.bp, ot, od, a, OPTION_FORBIDDEN | OPTION_REQUEST), 1);
  EXPECT_EQ(ot->open_options, -1);  // forbidden once, counted once
  EXPECT_EQ(remove_contribution(p.bp, ot, od, b, OPTION_FORBIDDEN), 1);
  EXPECT_EQ(ot->open_options, -1);  // still forbidden by A
  EXPECT_EQ(remove_contribution(p.bp, ot, od, a, OPTION_FORBIDDEN), 1);
  EXPECT_EQ(ot->open_options, 0);
  // Only the named flag was taken out of A's row; REQUEST, set in the same call as FORBIDDEN,
  // survives.
  EXPECT_EQ(od->option_state, uint32_t(OPTION_REQUEST));
  EXPECT_EQ(set_contribution(p.bp, nullptr, od, a, 1), 0);
  EXPECT_EQ(remove_contribution(p.bp, ot, nullptr, a, 1), 0);
  // The problem has two resources, so index 7 lies outside the row and is refused with 0, like the
  // null table and the null option above.
  EXPECT_EQ(set_contribution(p.bp, ot, od, 7, 1), 0);
}

}  // namespace
