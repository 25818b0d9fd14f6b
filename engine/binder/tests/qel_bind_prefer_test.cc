// Option preference and location voting: the fast path, the ordered ranking (Select order, or a
// failback equivalency's member order), the random draw, and the votes of ordered members by
// Select order, member ordering (external) and location ordering (workload).
#include "engine/binder/qel_bind_prefer.h"

#include <string>
#include <vector>

#include "engine/binder/tests/bind_search_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class BindPreferTest : public BindSearchTest {
 protected:
  // The floating F selects C1 (N1, order 2), C2 (N2, order 1) and C3 (N3, order 1), in this
  // order of its relationships.
  void SetUp() override {
    t.addAll("N1 N2 N3", NATURE_NODE);
    t.add("F", kFloating)->selPol = SELPOL_ORDERED;
    t.addAll("C1 C2 C3", NATURE_FIXED);
    t.links("F Selects/1 C3; F Selects/1 C2; F Selects/2 C1; C1 RunsOn N1; C2 RunsOn N2; C3 RunsOn N3");
  }
  resource_structure* r(const char* name) { return t.at(name); }
  // F's table with one option per constituent, in the order C1, C2, C3.
  option_table_structure* tableOfF(HandProblem& p) {
    option_table_structure* f = p.table(r("F"));
    for (const char* c : {"C1", "C2", "C3"}) p.option(f, r(c), r(std::string("N").append(c + 1).c_str()));
    return f;
  }
  static option_structure* nth(option_table_structure* ot, int n) {
    option_structure* od = ot->options;
    while (n-- > 0) od = od->next;
    return od;
  }
  BindTable t;
};

TEST_F(BindPreferTest, PreferredOptionByPolicy) {
  struct Case {
    const char* what;
    uint32_t selPol;
    uint32_t states[3];  // of C1, C2, C3
    bool excludeN2;
    const char* location;  // filter
    std::vector<int> draws;
    const char* expected;  // null: none
    int drawsTaken;
  };
  const Case cases[] = {
      {"lowest Select order, the first of equal ranks", SELPOL_ORDERED, {0, 0, 0}, false, nullptr, {}, "C2", 0},
      {"a requested option wins before any ranking", SELPOL_ORDERED, {0, 0, OPTION_REQUEST}, false, nullptr, {}, "C3", 0},
      {"required, after an ineligible one", SELPOL_ORDERED, {OPTION_REQUIRED | OPTION_FORBIDDEN, 0, OPTION_REQUIRED}, false,
       nullptr, {}, "C3", 0},
      {"decided and bad choices are not eligible", SELPOL_ORDERED, {0, OPTION_BIND_HERE, OPTION_BAD_CHOICE}, false, nullptr,
       {}, "C1", 0},
      {"an excluded location is not eligible", SELPOL_ORDERED, {0, 0, OPTION_FAILED}, true, nullptr, {}, "C1", 0},
      {"the location filter", SELPOL_ORDERED, {0, 0, 0}, false, "N3", {}, "C3", 0},
      {"nothing eligible", SELPOL_ORDERED, {OPTION_FORBIDDEN, OPTION_AC3_BLOCKED, OPTION_FAILED}, false, nullptr, {}, nullptr, 0},
      {"random: draw 4 of 3 takes the second", 0, {0, 0, 0}, false, nullptr, {4}, "C2", 1},
      {"random: draw 2 of 3 takes the third", 0, {0, 0, 0}, false, nullptr, {2}, "C3", 1},
      {"random: one eligible needs no draw", 0, {OPTION_FORBIDDEN, 0, OPTION_FORBIDDEN}, false, nullptr, {7}, "C2", 0},
      {"random: the fast path needs no draw", 0, {0, OPTION_REQUIRED, 0}, false, nullptr, {7}, "C2", 0},
  };
  for (const Case& c : cases) {
    HandProblem p({r("F")});
    option_table_structure* f = tableOfF(p);
    r("F")->selPol = c.selPol;
    r("N2")->excluded = c.excludeN2;
    for (int i = 0; i < 3; ++i) nth(f, i)->option_state = c.states[i];
    ScriptedDraws draws(c.draws);
    option_structure* got = preferred_option(p.bp, f, c.location ? r(c.location) : nullptr);
    EXPECT_STREQ(got ? got->resource->name : nullptr, c.expected) << c.what;
    EXPECT_EQ(ScriptedDraws::cv_calls, c.drawsTaken) << c.what;
  }
}

TEST_F(BindPreferTest, TheRandomStrategyTracesEveryEligibleOptionAndThePick) {
  HandProblem p({r("F")});
  option_table_structure* f = tableOfF(p);
  nth(f, 0)->option_state = OPTION_FORBIDDEN;
  r("F")->selPol = 0;
  ScriptedDraws draws({3});
  newLines();
  EXPECT_EQ(preferred_option(p.bp, f, nullptr), nth(f, 2));
  EXPECT_EQ(newLines(), (Lines{"      ...selection policy for F is 0...", "      ...random selection...",
                               "            ...C2 eligible (00000000)...", "            ...C3 eligible (00000000)...",
                               "            ...2 options available...", "            ...selected number 2...",
                               "            ...skipping C2...", "            ...returning C3..."}));
}

TEST_F(BindPreferTest, AnOrderedPolicyOnANonSelectorFallsBackToTheDraw) {
  t.add("A", kFixed)->selPol = SELPOL_ORDERED;
  t.links("A RunsOn N1");
  HandProblem p({r("A")});
  option_table_structure* a = p.table(r("A"));
  p.option(a, r("A"), r("N1"));
  ScriptedDraws draws({});
  EXPECT_EQ(preferred_option(p.bp, a, nullptr), a->options);
  EXPECT_EQ(pref_ordered_option(p.bp, a, nullptr), nullptr);
}

TEST_F(BindPreferTest, AFailbackEquivalencyImposesItsMemberOrder) {
  // F depends on the failback equivalency Q, whose members run on N3 (order 1) and N1 (order 2).
  t.add("Q", kEquivalency)->selPol = SELPOL_ORDERED | SELPOL_FAILBACK;
  t.addAll("Q1 Q3", NATURE_FIXED);
  t.links("F bind/DependsOn Q; Q Selects/2 Q1; Q Selects/1 Q3; Q1 RunsOn N1; Q3 RunsOn N3");
  HandProblem p({r("F"), r("Q")});
  option_table_structure* f = tableOfF(p);
  newLines();
  EXPECT_EQ(preferred_option(p.bp, f, nullptr), nth(f, 2));  // C3, on Q's first node
  const Lines lines = newLines();
  EXPECT_TRUE(has(lines, "         ...found failback Q nature(" + std::to_string(kEquivalency) + ") policy(3)"));
  EXPECT_TRUE(has(lines, "         ...failback test for location N3 ."));
  EXPECT_TRUE(has(lines, "         ...considering SELECT to C3 (seq 1)..."));
  EXPECT_TRUE(has(lines, "         ...considering SELECT to C1 (seq 2)..."));
  // C2 runs on N2, where Q has no member: not ranked.
  EXPECT_FALSE(has(lines, "         ...considering SELECT to C2 (seq 1)..."));
}

TEST_F(BindPreferTest, OrderedMembersVoteForTheirBestListedLocation) {
  r("N1")->ordering = 3;
  r("N2")->ordering = 1;
  r("N3")->ordering = 2;
  r("C1")->ordering = 0;  // C1 is the member with the lowest ordering
  r("C2")->ordering = 5;
  r("C3")->ordering = 4;
  struct Case {
    uint32_t selPol;
    const char* listed;
    const char* voted;  // null: no vote
  };
  const Case cases[] = {
      {SELPOL_ORDERED, "N1 N2 N3", "N2"},                    // Select order: C2 (first of order 1)
      {SELPOL_ORDERED, "N1 N3", "N3"},                       // C2's N2 not listed: C3 next
      {SELPOL_ORDERED | SELPOL_EXTERNAL, "N1 N2 N3", "N1"},  // member ordering: C1
      {SELPOL_ORDERED | SELPOL_WORKLOAD, "N1 N2 N3", "N2"},  // location ordering: N2 (1)
      {SELPOL_ORDERED | SELPOL_WORKLOAD, "N1 N3", "N3"},     // N3 (2) before N1 (3)
      {SELPOL_ORDERED | SELPOL_EXTERNAL | SELPOL_WORKLOAD, "N1", "N1"},
  };
  for (const Case& c : cases) {
    HandProblem p({r("F")});
    option_table_structure* f = tableOfF(p);
    std::istringstream in(c.listed);
    resource_list_structure* list = nullptr;
    for (std::string n; in >> n;) list = list ? (add_reslist(list, r(n.c_str())), list) : new_rl(r(n.c_str()));
    ASSERT_EQ(vote_ordered_location(p.bp, f, list, c.selPol), 1);
    std::string voted;
    for (resource_list_structure* e = list; e; e = e->next) {
      if (e->votes) voted += std::string(voted.empty() ? "" : " ") + e->resource->name + "=" + std::to_string(e->votes);
    }
    EXPECT_EQ(voted, c.voted ? std::string(c.voted) + "=1" : "") << c.selPol << " " << c.listed;
  }
}

TEST_F(BindPreferTest, VotingNeedsASubgroupOfTheProblem) {
  HandProblem p({r("F")});
  option_table_structure* f = tableOfF(p);
  resource_list_structure* list = new_rl(r("N1"));
  p.bp->num_csg = 2;
  problem_entry(p.bp, r("F"))->const_subgroup = 1;
  EXPECT_EQ(vote_for_locations(p.bp, list, 0), 0);
  EXPECT_EQ(vote_for_locations(p.bp, list, 2), 0);
  EXPECT_EQ(vote_for_locations(p.bp, nullptr, 1), 0);
  EXPECT_EQ(vote_for_locations(p.bp, list, 1), 1);
  EXPECT_EQ(list->votes, 1);  // C2 and C3 rank higher, but only C1's N1 is listed
  add_reslist(list, r("N2"));
  EXPECT_EQ(vote_for_locations(p.bp, list, 1), 1);
  EXPECT_EQ(list->votes, 1);
  EXPECT_EQ(list->next->votes, 1);
  // An unordered member casts no vote.
  r("F")->selPol = 0;
  EXPECT_EQ(vote_for_locations(p.bp, list, 1), 1);
  EXPECT_EQ(list->next->votes, 1);
  EXPECT_EQ(vote_ordered_location(p.bp, nullptr, list, 1), 0);
  (void)f;
}

}  // namespace
