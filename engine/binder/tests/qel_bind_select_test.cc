// Selection along relationships: which constituent a selector stands for, under collocation,
// anti-collocation and none, read in either direction, in the problem or in a master problem,
// and the two ends of a relationship with the rejection of resources still being bound.
#include "engine/binder/qel_bind_select.h"

#include <string>
#include <vector>

#include "engine/binder/tests/bind_search_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class BindSelectTest : public BindSearchTest {
 protected:
  // A is collocated with the equivalency E, B anti-collocated with it; E's members M1 (on N1)
  // and M2 (on N2), both bound; the floating F selects C1 (N1) and C2 (N2), none bound.
  void SetUp() override {
    t.addAll("N1 N2", NATURE_NODE);
    t.addAll("A B", kFixed);
    t.add("E", kEquivalency);
    t.add("F", kFloating);
    t.addAll("M1 M2 C1 C2", NATURE_FIXED);
    t.links("A Collocated E; B AntiCollocated E; A RunsOn N1; B RunsOn N1; E Selects M1; E Selects M2;"
            "F Selects C1; F Selects C2; M1 RunsOn N1; M2 RunsOn N2; C1 RunsOn N1; C2 RunsOn N2");
  }
  resource_structure* r(const char* name) { return t.at(name); }
  BindTable t;
};

TEST_F(BindSelectTest, MultiSelectPicksTheBoundConstituentThatFitsTheConstraint) {
  HandProblem p({r("A"), r("B"), r("E"), r("F")});
  option_table_structure* a = p.table(r("A"));
  option_structure* onN1 = p.option(a, r("A"), r("N1"));
  option_structure* onN2 = p.option(a, r("A"), r("N2"));
  option_table_structure* b = p.table(r("B"));
  option_structure* bOnN1 = p.option(b, r("B"), r("N1"));
  option_table_structure* e = p.table(r("E"), 0);
  p.option(e, r("M1"), r("N1"), OPTION_BIND_HERE);
  p.option(e, r("M2"), r("N2"), OPTION_BIND_HERE);
  struct Case {
    resource_structure* own;
    option_structure* od;
    int backCheck;
    const char* expected;
    const char* constraintLine;
  };
  const Case cases[] = {
      {r("A"), onN1, 0, "M1", "...Collocated with A..."},
      {r("A"), onN2, 0, "M2", "...Collocated with A..."},
      {r("B"), bOnN1, 0, "M2", "...Anti-Collocated with B..."},
      // E's own row holds nothing towards A: any bound constituent.
      {r("A"), onN2, 1, "M1", "...unconstraintd with A..."},
  };
  for (const Case& c : cases) {
    newLines();
    resource_structure* got = multi_select(p.bp, c.own, c.od, r("E"), c.backCheck);
    ASSERT_NE(got, nullptr) << c.constraintLine;
    EXPECT_STREQ(got->name, c.expected) << c.constraintLine;
    const Lines lines = newLines();
    EXPECT_TRUE(has(lines, c.constraintLine)) << ::testing::PrintToString(lines);
    EXPECT_TRUE(has(lines, c.backCheck ? "...Checking from E to A" : std::string("...Checking from ") + c.own->name + " to E"));
  }
  // Only M1 bound: A on N2 finds nothing collocated.
  e->options->next->option_state = 0;
  EXPECT_EQ(multi_select(p.bp, r("A"), onN2, r("E"), 0), nullptr);
  // A missing table is named.
  newLines();
  EXPECT_EQ(multi_select(p.bp, r("A"), onN1, r("F"), 0), nullptr);
  EXPECT_EQ(newLines(), Lines{"...Unable to find ot2"});
}

TEST_F(BindSelectTest, BothBitsMeanCollocation) {
  t.links("A AntiCollocated E");
  HandProblem p({r("A"), r("E")});
  option_table_structure* a = p.table(r("A"));
  option_structure* onN2 = p.option(a, r("A"), r("N2"));
  option_table_structure* e = p.table(r("E"), 0);
  p.option(e, r("M1"), r("N1"), OPTION_BIND_HERE);
  p.option(e, r("M2"), r("N2"), OPTION_BIND_HERE);
  ASSERT_EQ(get_rescon(p.bp, p.index(r("A")), p.index(r("E"))), CONSTRAINT_COLLOC | CONSTRAINT_ANTICOLLOC);
  EXPECT_STREQ(multi_select(p.bp, r("A"), onN2, r("E"), 0)->name, "M2");
}

TEST_F(BindSelectTest, SingleSelectTakesTheFirstBoundOptionAndTracesEveryTableItPasses) {
  HandProblem p({r("A"), r("F")});
  option_table_structure* a = p.table(r("A"));
  option_structure* od = p.option(a, r("A"), r("N1"));
  option_table_structure* f = p.table(r("F"));
  p.option(f, r("C1"), r("N1"));
  p.option(f, r("C2"), r("N2"));
  newLines();
  EXPECT_EQ(single_select(p.bp, r("A"), od, r("F")), nullptr);
  EXPECT_EQ(newLines(), (Lines{"...single_select(): considering A... looking for: F",
                               "...single_select(): considering F... looking for: F"}));
  f->options->next->option_state = OPTION_BIND_HERE;
  EXPECT_STREQ(single_select(p.bp, r("A"), od, r("F"))->name, "C2");
  EXPECT_EQ(single_select(p.bp, r("A"), nullptr, r("F")), nullptr);
}

TEST_F(BindSelectTest, ASelectorOfAnEarlierSubProblemIsFoundInTheMasterWithoutConstraint) {
  HandProblem master({r("A"), r("E")});
  option_table_structure* e = master.table(r("E"), 0);
  master.option(e, r("M1"), r("N1"));
  master.option(e, r("M2"), r("N2"), OPTION_BIND_HERE);
  // The sub-problem holds A only; E's table belongs to the master.
  HandProblem sub({r("A")});
  sub.bp->master = master.bp;
  option_table_structure* a = sub.table(r("A"));
  option_structure* onN1 = sub.option(a, r("A"), r("N1"));
  newLines();
  // Collocated with A, yet M2 on N2 is returned: no constraint reaches across problems.
  EXPECT_STREQ(multi_select(sub.bp, r("A"), onN1, r("E"), 0)->name, "M2");
  EXPECT_TRUE(has(newLines(), "...No constraints from non-local suporting resource E"));
  EXPECT_STREQ(single_select(sub.bp, r("A"), onN1, r("E"))->name, "M2");
  // A table that left the master's list (discarded) is not found.
  e->owner = nullptr;
  EXPECT_EQ(single_select(sub.bp, r("A"), onN1, r("E")), nullptr);
}

TEST_F(BindSelectTest, TheEndsOfARelationship) {
  t.links("A bind/DependsOn F; F bind/DependsOn B; E bind/DependsOn A");
  HandProblem p({r("A"), r("B"), r("E"), r("F")});
  option_table_structure* a = p.table(r("A"));
  option_structure* od = p.option(a, r("A"), r("N1"));
  option_table_structure* f = p.table(r("F"));
  p.option(f, r("C1"), r("N1"));
  relationship_structure* aToF = findForwardRel(r("A")->rels_out, REL_BIND_DEPENDSON);
  newLines();
  EXPECT_EQ(supporting(p.bp, r("A"), od, aToF), nullptr);
  EXPECT_EQ(newLines().back(), "...NULL supporting resource!");
  f->options->option_state = OPTION_BIND_HERE;
  EXPECT_STREQ(supporting(p.bp, r("A"), od, aToF)->name, "C1");
  // A partner that is no selector is itself.
  relationship_structure* fToB = findForwardRel(r("F")->rels_out, REL_BIND_DEPENDSON);
  EXPECT_EQ(supporting(p.bp, r("F"), od, fToB), r("B"));
  // B is no table's resource and no option's: kept. A is a table's resource: rejected.
  EXPECT_EQ(dependent(p.bp, r("B"), od, fToB), nullptr);  // F is a selector: resolved, C1 is bound here
  relationship_structure* eToA = findForwardRel(r("E")->rels_out, REL_BIND_DEPENDSON);
  newLines();
  EXPECT_EQ(dependent(p.bp, r("A"), od, eToA), nullptr);  // E has no table in the problem
  EXPECT_TRUE(has(newLines(), "...Unable to find ot2"));
  relationship_structure* plain = t.rel(r("B"), REL_BIND_DEPENDSON, r("A"));
  newLines();
  EXPECT_EQ(dependent(p.bp, r("A"), od, plain), r("B"));
  t.rel(r("A"), REL_BIND_DEPENDSON, r("A"));
  EXPECT_EQ(dependent(p.bp, r("A"), od, r("A")->rels_out), nullptr);
  EXPECT_TRUE(has(newLines(), "...rejected - also being bound..."));
}

}  // namespace
