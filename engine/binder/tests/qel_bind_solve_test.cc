// Whole binding problems, from discovery through binder_resolve with scripted draws: each
// resource's binding status, the relationships to create and the resource's explanation (the
// lines of the history that name it).
#include "engine/binder/qel_bind_solve.h"

#include <map>
#include <string>
#include <vector>

#include "engine/binder/qel_bind_ac3.h"
#include "engine/binder/qel_bind_prefer.h"
#include "engine/binder/tests/bind_search_fixture.h"

namespace {

using Lines = std::vector<std::string>;
using Statuses = std::map<std::string, uint32_t>;

constexpr uint32_t kMember = NATURE_FIXED;           // a fixed member or constituent: bound through its group or selector
constexpr uint32_t kFloatingMember = NATURE_FLOATING;  // a floating member of a group

class BindSolveTest : public BindSearchTest {
 protected:
  ~BindSolveTest() override { free_bp(bp); }
  // Every resource desired online and unbound; nodes N1..N3.
  void SetUp() override { t.addAll("N1 N2 N3", NATURE_NODE); }
  resource_structure* add(const std::string& name, uint32_t nature, uint32_t observed = OBS_SOFTDOWN) {
    resource_structure* r = t.add(name, nature, observed);
    r->desired_status = 1;
    r->binding_status = BIND_UNBOUND;
    return r;
  }
  // A floating resource with a constituent on each of the nodes (named S + node number).
  resource_structure* floating(const std::string& name, uint32_t nature, const std::string& nodes = "1 2 3") {
    resource_structure* f = add(name, nature);
    std::istringstream in(nodes);
    for (std::string n; in >> n;) {
      add(name + n, NATURE_FIXED);
      t.links(name + n + " RunsOn N" + n + "; " + name + " Selects/" + n + " " + name + n);
    }
    return f;
  }
  bool resolve(unsigned traceLevel = 0) {
    bp = binder_discovery(t.data(), t.count(), traceLevel, true);
    EXPECT_NE(bp, nullptr);
    return bp && binder_resolve(bp);
  }
  Statuses statuses(std::initializer_list<const char*> names) {
    Statuses out;
    for (const char* n : names) out[n] = t.at(n)->binding_status;
    return out;
  }
  std::vector<std::string> actRels() const {
    std::vector<std::string> out;
    for (relationship_structure* r = bp->act_rels; r; r = r->next_act) {
      out.push_back(std::string(r->dependent->name) + " " + reltypeName(r->reltype) + " " + r->supporting->name);
    }
    return out;
  }
  BindTable t;
  binding_problem_structure* bp = nullptr;
};

TEST_F(BindSolveTest, ACollocatedGroupWithOneFailedNode) {
  resource_structure* g = add("G", NATURE_GROUP | NATURE_GROUP_COLLOC);
  floating("F", kFloatingMember)->selPol = SELPOL_ORDERED;
  floating("H", kFloatingMember)->selPol = SELPOL_ORDERED;
  t.links("G bind/HasMember F; G bind/HasMember H");
  // N1 has failed: the constituents there are gone with it.
  t.at("F1")->observed_status = OBS_SYSGONE;
  t.at("H1")->observed_status = OBS_SYSGONE;
  ScriptedDraws draws({});
  ASSERT_TRUE(resolve());
  EXPECT_EQ(statuses({"F1", "F2", "F3", "H1", "H2", "H3", "G"}),
            (Statuses{{"F1", BIND_UNBINDABLE}, {"F2", BIND_BOUND}, {"F3", BIND_UNWANTED}, {"H1", BIND_UNBINDABLE},
                      {"H2", BIND_BOUND}, {"H3", BIND_UNWANTED}, {"G", BIND_BOUND}}));
  EXPECT_EQ(actRels(), (Lines{"G HasMember F2", "G HasMember H2"}));
  EXPECT_EQ(ScriptedDraws::cv_calls, 0);  // the ordered members voted for N2
  const Lines f1 = explanation("F1");
  EXPECT_EQ(f1.front(), "      ...F1 unbindable - Node Offline...");
  EXPECT_FALSE(has(f1, "[decision 1, bind F1 to N1]"));
  EXPECT_TRUE(inOrder(explanation("F2"), {"      ...option of: F2...N2", "[decision 1, bind F2 to N2]",
                                          "...checking usage thresholds for F2...", "      ...bind F2 to N2..."}));
  EXPECT_TRUE(has(explanation("G"), "      ...group G bound."));
  (void)g;
}

TEST_F(BindSolveTest, AnAntiAffinePairOnOneNodeIsPlacedOnceTheAntiAffinityIsRelaxed) {
  struct Case {
    const char* relationship;
    bool solved;
    uint32_t status;
  };
  for (const Case& c : {Case{"AntiAffinity", true, BIND_BOUND}, Case{"AntiCollocated", false, BIND_UNBINDABLE}}) {
    BindTable local;
    local.add("N1", NATURE_NODE);
    for (const char* n : {"A", "B"}) local.add(n, NATURE_FIXED | NATURE_BINDABLE)->desired_status = 1;
    local.links(std::string("A RunsOn N1; B RunsOn N1; A ") + c.relationship + " B");
    newLines();
    binding_problem_structure* p = binder_discovery(local.data(), local.count(), 0, true);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(binder_resolve(p), c.solved) << c.relationship;
    EXPECT_EQ(local.at("A")->binding_status, c.status) << c.relationship;
    EXPECT_EQ(local.at("B")->binding_status, c.status) << c.relationship;
    // B is bound first and forbids A's only place; the search takes B back and fails.
    EXPECT_TRUE(inOrder(explanation("B"), {"[decision 1, bind B to N1]", "      ...unbinding B from N1...",
                                           "[decision 1, do not bind B to N1]", "      ...undoing bad choice for B on N1..."}))
        << c.relationship;
    free_bp(p);
  }
  const Lines lines = binderLines();
  EXPECT_TRUE(inOrder(lines, {"Decide_offline failed!", "   ...removing affinity and anti-affinity constraints...",
                              "   ...relaxation successful!", "[decision 2, bind B to N1]", "Decide_offline succeeded!",
                              "      ...bind A to N1..."}));
  EXPECT_TRUE(inOrder(lines, {"Actualizing Solution...", "   ...relaxation failed!", "Actualizing Failure...",
                              "      ...B unbindable on N1..."}));
}

TEST_F(BindSolveTest, AFloatingSelectorUnderAnOrderedPolicyTakesItsFirstUsableConstituent) {
  floating("F", NATURE_FLOATING | NATURE_BINDABLE)->selPol = SELPOL_ORDERED;
  t.at("N1")->excluded = 1;
  ScriptedDraws draws({});
  ASSERT_TRUE(resolve());
  EXPECT_EQ(statuses({"F1", "F2", "F3"}), (Statuses{{"F1", BIND_UNBINDABLE}, {"F2", BIND_BOUND}, {"F3", BIND_UNWANTED}}));
  EXPECT_EQ(ScriptedDraws::cv_calls, 0);
  EXPECT_TRUE(inOrder(explanation("F2"), {"         ...considering SELECT to F2 (seq 2)...", "[decision 1, bind F2 to N2]",
                                          "      ...bind F2 to N2..."}));
  EXPECT_TRUE(has(explanation("F1"), "      ...F1 unbindable - Node Excluded..."));
  EXPECT_EQ(actRels(), Lines{});
}

TEST_F(BindSolveTest, AUsageLimitOfOneWithTwoDependents) {
  // S may support one dependent; A and B both depend on it. S's own bind counts its two users
  // and is refused; A, solved after S, is bound and takes S's one use; B is refused.
  for (const char* n : {"S", "A", "B"}) add(n, NATURE_FIXED | NATURE_BINDABLE);
  t.at("S")->usage_limit = 1;
  t.links("S RunsOn N1; A RunsOn N1; B RunsOn N2; A bind/DependsOn S; B bind/DependsOn S");
  EXPECT_FALSE(resolve());
  EXPECT_EQ(statuses({"S", "A", "B"}), (Statuses{{"S", BIND_UNBINDABLE}, {"A", BIND_BOUND}, {"B", BIND_UNBINDABLE}}));
  EXPECT_EQ(actRels(), Lines{"A DependsOn S"});
  EXPECT_EQ(t.at("S")->usage_test, 1);
  EXPECT_TRUE(has(explanation("S"), "      ...usage threshold exceeded for S!"));
  EXPECT_TRUE(has(explanation("B"), "      ...usage threshold exceeded for B!"));
  EXPECT_TRUE(inOrder(binderLines(), {"Processing binding subgroup 1:", "   ...added to sbp: S", "Processing binding subgroup 2:"}));
}

TEST_F(BindSolveTest, ABacktrackAfterARefusedCollocatedBind) {
  // H (ordered: N1 first) and the equivalency E are collocated; E's member M2 is bound on N2
  // already. Binding H on N1 is refused (M2 is required elsewhere), the shared decision becomes
  // bad choices and the pair is bound on N2.
  floating("H", NATURE_FLOATING | NATURE_BINDABLE, "1 2")->selPol = SELPOL_ORDERED;
  add("E", NATURE_EQUIVALENCY | NATURE_BINDABLE);
  add("M1", NATURE_FIXED);
  add("M2", NATURE_FIXED)->binding_status = BIND_BOUND;
  t.links("M1 RunsOn N1; M2 RunsOn N2; E Selects M1; E Selects M2; E Collocated H");
  ScriptedDraws draws({0, 0, 0, 0});
  ASSERT_TRUE(resolve());
  EXPECT_EQ(statuses({"H1", "H2", "M1", "M2"}),
            (Statuses{{"H1", BIND_UNWANTED}, {"H2", BIND_BOUND}, {"M1", BIND_UNWANTED}, {"M2", BIND_BOUND}}));
  EXPECT_TRUE(inOrder(explanation("H1"), {"[decision 1, bind H1 to N1]", "      ...unbinding H1 from N1...",
                                          "[decision 1, do not bind H1 to N1]", "      ...H1 unwanted on N1..."}));
  EXPECT_TRUE(has(explanation("M2"), "         ...oh-oh: M2 is Required and collocated!"));
  EXPECT_TRUE(has(binderLines(), "   ...backtracked to decision 1 (csg 1)"));
}

TEST_F(BindSolveTest, NullElementsThatCannotBeRelaxedAway) {
  // X can be placed nowhere and belongs to no group; it is tied to A. The group G holds A
  // (online, controllable), U (online, uncontrollable) and V (floating, its one constituent V1
  // online and uncontrollable).
  add("G", NATURE_GROUP | NATURE_TOP_GROUP)->mandatory = 1;
  add("A", kMember, OBS_AVAILABLE);
  add("U", kMember | NATURE_UNCONTROLLABLE, OBS_AVAILABLE);
  add("V", kFloatingMember);
  add("V1", NATURE_FIXED | NATURE_UNCONTROLLABLE, OBS_AVAILABLE);
  add("X", NATURE_FIXED | NATURE_BINDABLE, OBS_HARDDOWN)->mandatory = 1;
  t.links("A RunsOn N1; U RunsOn N2; V1 RunsOn N3; V Selects V1; X RunsOn N1; X IsStartable A;"
          "G bind/HasMember A; G bind/HasMember U; G bind/HasMember V");
  ASSERT_TRUE(resolve());
  // G is never discarded: each of its relaxations drops a member instead (the last, U, only
  // seems to), and it waits while A is stopped.
  EXPECT_EQ(statuses({"A", "U", "V1", "X", "G"}), (Statuses{{"A", BIND_SACRIFICAL},
                                                          {"U", BIND_BOUND},
                                                          {"V1", BIND_BOUND},
                                                          {"X", BIND_UNBINDABLE},
                                                          {"G", BIND_WAITING}}));
  EXPECT_TRUE(has(explanation("G"), "      ...group G waiting."));
  const Lines lines = binderLines();
  EXPECT_TRUE(has(lines, "   ...relaxation technique 2 changed nothing..."));
  EXPECT_TRUE(inOrder(lines, {"Found null element X", "Abandoned: Eliminating null elements", "Found null element X",
                              "Abandoned : Eliminating null elements", "Actualizing Solution...", "Actualizing STOPPING..."}));
  EXPECT_TRUE(has(explanation("A"), "      ...A sacrifical on N1..."));
  EXPECT_TRUE(has(explanation("V1"), "      ...V1 cannot be sacrificed on N3; Uncontrollable..."));
  const Lines u = explanation("U");
  EXPECT_TRUE(has(u, "      ...resource U cannot be discarded (uncontrollable)..."));
  EXPECT_FALSE(has(u, "      ...discarding resource U..."));
  EXPECT_TRUE(inOrder(u, {"      ...U online on N2...", "      ...bind U to N2..."}));
  EXPECT_TRUE(has(explanation("X"), "      ...X unbindable - Failed_Offline..."));
}

TEST_F(BindSolveTest, TwoIndependentSubgroupsAreSolvedAsSubProblems) {
  add("G1", NATURE_GROUP);
  add("G2", NATURE_GROUP);
  add("A", kMember);
  add("B", kMember);
  t.links("A RunsOn N1; B RunsOn N2; G1 bind/HasMember A; G2 bind/HasMember B");
  ASSERT_TRUE(resolve());
  ASSERT_EQ(bp->num_bsg, 2);
  EXPECT_EQ(statuses({"A", "B", "G1", "G2"}),
            (Statuses{{"A", BIND_BOUND}, {"B", BIND_BOUND}, {"G1", BIND_BOUND}, {"G2", BIND_BOUND}}));
  // Sub-problem 1's relationships come first; its tables last.
  const std::string first = bp->mct->bind_subgroup == 1 ? "A" : "B";
  const std::string second = first == "A" ? "B" : "A";
  EXPECT_EQ(actRels(), (Lines{std::string(first == "A" ? "G1" : "G2") + " HasMember " + first,
                              std::string(first == "A" ? "G2" : "G1") + " HasMember " + second}));
  EXPECT_EQ(std::string(bp->opt->resource->name), second);
  EXPECT_EQ(std::string(bp->opt->next->resource->name), first);
  EXPECT_EQ(bp->opt->owner, bp);
  const Lines lines = binderLines();
  EXPECT_TRUE(inOrder(lines, {"Processing binding subgroup 1:", "   ...added to sbp: " + first, "   ...resources copied.",
                              "   ...constraints setup.", "...groups copied.", "Solved!", "Freed!",
                              "Processing binding subgroup 2:", "   ...added to sbp: " + second}));
  EXPECT_FALSE(has(lines, "Fastpath - only 1 sub group"));
}

TEST_F(BindSolveTest, GroupsGoToTheSubProblemsOfTheirMembers) {
  // G1 holds A (subgroup 1); G2 holds B and is Collocated with A's group only through a
  // relationship that is no membership; G3's observed status is unknown.
  add("G1", NATURE_GROUP);
  add("G2", NATURE_GROUP);
  add("G3", NATURE_GROUP)->observed_status = OBS_UNKNOWN;
  add("A", kMember);
  add("B", kMember);
  add("C", kMember);
  t.links("A RunsOn N1; B RunsOn N2; C RunsOn N3; G1 bind/HasMember A; G2 bind/HasMember B; G2 StartsAfter G1;"
          "G3 bind/HasMember C");
  for (unsigned traceLevel : {0u, unsigned(TRACE_DETAIL)}) {
    for (resource_structure& r : t.entries) r.binding_status = BIND_UNBOUND, r.nature &= ~uint32_t(NATURE_DISCARDED);
    free_bp(bp);
    ASSERT_TRUE(resolve(traceLevel)) << traceLevel;
    EXPECT_EQ(statuses({"A", "B", "C", "G1", "G2", "G3"}),
              (Statuses{{"A", BIND_BOUND}, {"B", BIND_BOUND}, {"C", BIND_SACRIFICED}, {"G1", BIND_BOUND},
                        {"G2", BIND_BOUND}, {"G3", BIND_SACRIFICED}}))
        << traceLevel;
    EXPECT_EQ(actRels().size(), 2u) << traceLevel;
  }
  const Lines lines = binderLines();
  EXPECT_TRUE(has(lines, "Eliminating group G3 with observed state unknown"));
  EXPECT_TRUE(has(lines, "      ...copied group G2..."));
  EXPECT_TRUE(has(lines, "         ...not matched: B"));
  // A subgroup number without resources.
  ++bp->num_bsg;
  newLines();
  EXPECT_TRUE(binder_resolve(bp));
  EXPECT_TRUE(inOrder(newLines(), {"Processing binding subgroup 4:", "   ...resources copied.", "...no resources!"}));
}

TEST_F(BindSolveTest, OneSubgroupIsSolvedInPlace) {
  add("A", NATURE_FIXED | NATURE_BINDABLE);
  t.links("A RunsOn N1");
  ASSERT_TRUE(resolve());
  EXPECT_TRUE(has(binderLines(), "Fastpath - only 1 sub group"));
  EXPECT_EQ(t.at("A")->binding_status, uint32_t(BIND_BOUND));
  EXPECT_FALSE(binder_resolve(nullptr));
  EXPECT_FALSE(solve(nullptr));
}

}  // namespace
