// Binding decisions: the checks of a bind in their order, the usage thresholds of the bound
// resource and of its supporting resources, the consequences for the table's other options and
// for the partner tables, bad choices, and undo as the exact inverse of a decision (a property
// over random small problems).
#include "engine/binder/qel_bind_decisions.h"

#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/binder/qel_bind_options.h"
#include "engine/binder/tests/bind_search_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// A problem whose options are built and whose contributions are reset, as a pass starts.
struct PassProblem : HandProblem {
  explicit PassProblem(std::initializer_list<resource_structure*> resources) : HandProblem(resources) {
    EXPECT_EQ(build_options(bp), 1);
    EXPECT_EQ(setup_contributions(bp), 1);
    EXPECT_EQ(reset_contributions(bp), 1);
  }
  // The option of the table on the location.
  static option_structure* on(resource_structure* r, const char* location) {
    for (option_structure* od = r->option->options; od; od = od->next) {
      if (std::string(od->location->name) == location) return od;
    }
    ADD_FAILURE() << location;
    return nullptr;
  }
  int bind(resource_structure* r, const char* location) { return decision_bind(bp, r->option, on(r, location)); }
  int unbind(resource_structure* r, const char* location) { return undecide_bind(bp, r->option, on(r, location)); }
};

class BindDecisionsTest : public BindSearchTest {
 protected:
  resource_structure* r(const char* name) { return t.at(name); }
  BindTable t;
};

TEST_F(BindDecisionsTest, UsageThresholds) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    const char* what;
    int32_t limit, count, test;  // of T
    int dependents;              // bind/DependsOn T
    int32_t sLimit, sCount, sTest;  // of S, which T depends on twice
    int expected;
    int32_t testAfter, sTestAfter;
  };
  const Case cases[] = {
      {"own: 1 + 1 + 2 > 3", 3, 1, 1, 2, 0, 0, 0, 3, 1, 0},
      {"own: 1 + 1 + 1 fits 3", 3, 1, 1, 1, 0, 0, 0, 2, 2, 2},
      {"own: a limit of 0 never refuses", 0, 9, 9, 2, 0, 0, 0, 2, 11, 2},
      {"supporting: 1 + 1 reaches 2", 0, 0, 0, 0, 2, 1, 1, 3, 0, 1},
      {"supporting: met twice, the second reaches the limit", 0, 0, 0, 0, 3, 1, 1, 3, 0, 1},
      {"supporting: 1 + 0 fits 3 twice", 0, 0, 0, 0, 3, 1, 0, 2, 0, 2},
      // Sums stop at the largest count instead of wrapping to a negative that would pass.
      {"own: the sum saturates and is refused", 5, kMax, 0, 1, 0, 0, 0, 3, 0, 0},
      {"own: the test count saturates, its undo takes back what was added", 0, 0, kMax - 1, 2, 0, 0, 0, 2, kMax, 2},
  };
  for (const Case& c : cases) {
    BindTable local;
    resource_structure* n1 = local.add("N1", NATURE_NODE);
    resource_structure* tr = local.add("T", kFixed);
    resource_structure* s = local.add("S", kFixed);
    local.rel(tr, REL_RUNSON, n1);
    local.rel(tr, REL_BIND_DEPENDSON, s);
    local.rel(tr, REL_BIND_DEPENDSON, s);
    for (int d = 0; d < c.dependents; ++d) local.rel(local.add("D" + std::to_string(d), kFixed), REL_BIND_DEPENDSON, tr);
    PassProblem p({tr});
    tr->usage_limit = c.limit;
    tr->usage_count = c.count;
    tr->usage_test = c.test;
    s->usage_limit = c.sLimit;
    s->usage_count = c.sCount;
    s->usage_test = c.sTest;
    newLines();
    EXPECT_EQ(p.bind(tr, "N1"), c.expected) << c.what;
    const Lines lines = newLines();
    EXPECT_EQ(has(lines, "      ...usage threshold exceeded for T!"), c.expected == 3) << c.what;
    if (c.expected == 2) {
      EXPECT_EQ(tr->usage_test, c.testAfter) << c.what;
      EXPECT_EQ(s->usage_test, c.sTestAfter) << c.what;
    }
    // Undone, refused or not, both are back where they were (the step that refused on S took
    // back exactly its own increments, S met twice included).
    EXPECT_EQ(p.unbind(tr, "N1"), 2) << c.what;
    EXPECT_EQ(tr->usage_test, c.test) << c.what;
    EXPECT_EQ(s->usage_test, c.sTest) << c.what;
  }
}

TEST_F(BindDecisionsTest, UndoingABindRefusedBeforeItCountedUsersTakesNothingBack) {
  // X has two users; its bind is refused as forbidden before the users are counted. The undo
  // must not take two users off X (counting them again over X's own relationships would).
  t.add("N1", NATURE_NODE);
  t.add("X", kFixed)->desired_status = 0x4;
  t.addAll("D1 D2", kFixed);
  t.links("X RunsOn N1; D1 bind/DependsOn X; D2 bind/DependsOn X");
  PassProblem p({r("X")});
  r("X")->usage_test = 1;
  newLines();
  EXPECT_EQ(p.bind(r("X"), "N1"), 3);
  EXPECT_EQ(newLines().back(), "...forbidden or failed!");
  EXPECT_EQ(p.unbind(r("X"), "N1"), 2);
  EXPECT_EQ(r("X")->usage_test, 1);
  // The forbidden mark of desired bit 4 is the resource's own state: the undo keeps it.
  EXPECT_EQ(PassProblem::on(r("X"), "N1")->option_state, uint32_t(OPTION_FORBIDDEN));
  EXPECT_EQ(r("X")->option->open_options, -1);
}

TEST_F(BindDecisionsTest, TheChecksOfABindInTheirOrder) {
  // A and B are fixed and collocated (on N1 / N2); P is IsStartable with A; U uncontrollable.
  struct Case {
    const char* what;
    const char* links;
    const char* bindA;  // location of A's option
    uint32_t bState;    // added to B's options' states
    bool excludeN1;
    int expected;
    const char* line;
  };
  const Case cases[] = {
      {"already bound", "", "N1", 0, false, 2, "...ok..."},
      {"no partner option on the location", "A Collocated B", "N2", 0, false, 3,
       "...no option for Collocated resource B!"},
      {"a partner's bad choice does not count", "A Affinity B", "N1", OPTION_BAD_CHOICE, false, 3,
       "...no option for Affinity resource B!"},
      {"is-startable: a forbidden partner option counts", "A IsStartable B", "N1", OPTION_FORBIDDEN, false, 2, "...ok..."},
      {"is-startable: a failed one does not", "A IsStartable B", "N1", OPTION_FAILED, false, 3,
       "...no option for IsStartable resource B!"},
      {"the location is excluded", "", "N1", 0, true, 3, "...forbidden or failed!"},
  };
  for (const Case& c : cases) {
    BindTable local;
    local.addAll("N1 N2", NATURE_NODE);
    local.addAll("A B", kFixed);
    local.add("A2", NATURE_FIXED);
    local.links(std::string("A RunsOn N1; B RunsOn N1; ") + c.links);
    PassProblem p({local.at("A"), local.at("B")});
    // A second option of A on N2 (a hand-made one) for the location cases.
    option_structure* extra = new_od(local.at("A"), local.at("N2"));
    extra->contributions = static_cast<uint32_t*>(binder_heap_calloc(2, sizeof(uint32_t)));
    extra->next = local.at("A")->option->options;
    local.at("A")->option->options = extra;
    for (option_structure* o = local.at("B")->option->options; o; o = o->next) o->option_state |= c.bState;
    local.at("N1")->excluded = c.excludeN1;
    if (c.excludeN1) PassProblem::on(local.at("A"), "N1")->option_state |= OPTION_FORBIDDEN;
    if (std::string(c.what) == "already bound") {
      ASSERT_EQ(p.bind(local.at("A"), c.bindA), 2);
    }
    newLines();
    EXPECT_EQ(p.bind(local.at("A"), c.bindA), c.expected) << c.what;
    const Lines lines = newLines();
    if (std::string(c.what) == "already bound") {
      EXPECT_EQ(lines, Lines{"...already bound!"});
    } else {
      EXPECT_EQ(lines.back(), c.line) << c.what << ::testing::PrintToString(lines);
    }
    binder_heap_free(extra->contributions);
    extra->contributions = nullptr;
  }
}

TEST_F(BindDecisionsTest, AnOfflineUncontrollableOptionIsRefused) {
  t.add("N1", NATURE_NODE);
  t.add("U", kFixed | NATURE_UNCONTROLLABLE, OBS_AVAILABLE);
  t.links("U RunsOn N1");
  PassProblem p({r("U")});
  PassProblem::on(r("U"), "N1")->option_state &= ~uint32_t(OPTION_ONLINE);
  newLines();
  EXPECT_EQ(p.bind(r("U"), "N1"), 3);
  EXPECT_EQ(newLines().back(), "...Offline and Uncontrollable!");
}

// F (floating) selects C1 on N1 and C2 on N2; G (floating) selects D1 on N1 and D2 on N2;
// E (equivalency) has E1 on N1, E2 on N2.
class BindConsequencesTest : public BindDecisionsTest {
 protected:
  void SetUp() override {
    t.addAll("N1 N2", NATURE_NODE);
    t.addAll("F G", kFloating);
    t.add("E", kEquivalency);
    t.addAll("C1 C2 D1 D2 E1 E2", NATURE_FIXED);
    t.links("F Selects C2; F Selects C1; G Selects D2; G Selects D1; E Selects E2; E Selects E1;"
            "C1 RunsOn N1; C2 RunsOn N2; D1 RunsOn N1; D2 RunsOn N2; E1 RunsOn N1; E2 RunsOn N2");
  }
  static uint32_t state(resource_structure* r, const char* location) { return PassProblem::on(r, location)->option_state; }
};

TEST_F(BindConsequencesTest, AUniqueBindForbidsItsOtherOptionsAndTheConflictingPartnerOptions) {
  t.links("G Collocated F; E AntiCollocated F");
  PassProblem p({r("F"), r("G"), r("E")});
  ASSERT_EQ(p.bind(r("F"), "N1"), 2);
  EXPECT_EQ(state(r("F"), "N1"), uint32_t(OPTION_BIND_HERE | OPTION_REQUIRED));
  EXPECT_EQ(state(r("F"), "N2"), uint32_t(OPTION_FORBIDDEN));
  EXPECT_EQ(state(r("G"), "N2"), uint32_t(OPTION_FORBIDDEN));  // collocated: elsewhere
  EXPECT_EQ(state(r("G"), "N1"), 0u);
  EXPECT_EQ(state(r("E"), "N1"), uint32_t(OPTION_FORBIDDEN));  // anti-collocated: here
  EXPECT_EQ(state(r("E"), "N2"), 0u);
  EXPECT_EQ(p.bp->sequence, 1);
  EXPECT_EQ(r("F")->option->sequence, 1);
  EXPECT_EQ(r("F")->option->open_options, -1);
}

TEST_F(BindConsequencesTest, ARequiredCollocatedPartnerElsewhere) {
  struct Case {
    const char* what;
    const char* links;
    uint32_t fState;  // added to F's option on N1
    int expected;
  };
  const Case cases[] = {
      {"not online: refused", "G Collocated F", 0, 3},
      {"online: the partner's option is forbidden", "G Collocated F", OPTION_ONLINE, 2},
      {"online, but the collocation is optional: refused", "G Collocated/IfOnline F", OPTION_ONLINE, 3},
  };
  for (const Case& c : cases) {
    BindTable local;
    local.addAll("N1 N2", NATURE_NODE);
    local.addAll("F G", kFloating);
    local.addAll("C1 C2 D1 D2", NATURE_FIXED);
    local.add("D0", NATURE_FIXED, OBS_AVAILABLE);  // online: makes G's condition hold
    local.links(std::string("F Selects C2; F Selects C1; G Selects D2; G Selects D1; C1 RunsOn N1; C2 RunsOn N2;"
                            "D1 RunsOn N1; D2 RunsOn N2; ") + c.links);
    local.at("F")->observed_status = OBS_AVAILABLE;  // supporting side online for IfOnline
    PassProblem p({local.at("F"), local.at("G")});
    PassProblem::on(local.at("G"), "N2")->option_state |= OPTION_REQUIRED;
    PassProblem::on(local.at("F"), "N1")->option_state |= c.fState;
    newLines();
    EXPECT_EQ(p.bind(local.at("F"), "N1"), c.expected) << c.what;
    const Lines lines = newLines();
    EXPECT_TRUE(has(lines, "         ...oh-oh: D2 is Required and collocated!")) << c.what;
    EXPECT_EQ(has(lines, "         ...not-online and violating a non-optional constraint!"), c.expected == 3) << c.what;
    if (c.expected == 2) {
      EXPECT_TRUE(PassProblem::on(local.at("G"), "N2")->option_state & OPTION_FORBIDDEN);
    }
  }
}

TEST_F(BindConsequencesTest, AMultipleBindForbidsNothingCollocatedButRequestsAnInstanceHere) {
  t.links("G Collocated E; F AntiCollocated E; E Collocated G");
  t.add("E3", NATURE_FIXED, OBS_AVAILABLE);
  t.links("E Selects E3; E3 RunsOn N1");
  {
    PassProblem p({r("F"), r("G"), r("E")});
    ASSERT_EQ(p.bind(r("E"), "N2"), 2);
    EXPECT_EQ(state(r("G"), "N1"), 0u);                          // E is not unique: no collocation
    EXPECT_EQ(state(r("F"), "N2"), uint32_t(OPTION_FORBIDDEN));  // anti-collocation holds
  }
  // Binding G on N1 requests an instance of E there, the online one (E3) first.
  PassProblem p({r("F"), r("G"), r("E")});
  ASSERT_EQ(p.bind(r("G"), "N1"), 2);
  std::map<std::string, uint32_t> states;
  for (option_structure* o = r("E")->option->options; o; o = o->next) states[o->resource->name] = o->option_state;
  EXPECT_EQ(states, (std::map<std::string, uint32_t>{{"E1", 0u},
                                                     {"E2", OPTION_FORBIDDEN},  // G is unique, collocated with E
                                                     {"E3", OPTION_ONLINE | OPTION_REQUEST}}));
}

TEST_F(BindConsequencesTest, BadChoicesAndTheSequence) {
  PassProblem p({r("F"), r("G")});
  option_structure* f1 = PassProblem::on(r("F"), "N1");
  ASSERT_EQ(p.bind(r("F"), "N1"), 2);
  newLines();
  EXPECT_EQ(decision_bad_choice(p.bp, r("F")->option, f1), 3);  // required now
  EXPECT_EQ(newLines(), Lines{"...Online, Required or Prebound!"});
  ASSERT_EQ(decision_bad_choice(p.bp, r("G")->option, PassProblem::on(r("G"), "N2")), 2);
  EXPECT_EQ(newLines(), Lines{"[decision 2, do not bind D2 to N2]"});
  EXPECT_EQ(state(r("G"), "N2"), uint32_t(OPTION_BAD_CHOICE | OPTION_FORBIDDEN));
  // Undoing an older decision leaves the problem's number; the latest lowers it.
  EXPECT_EQ(p.unbind(r("F"), "N1"), 2);
  EXPECT_EQ(p.bp->sequence, 2);
  EXPECT_EQ(undecide_bad_choice(p.bp, r("G")->option, PassProblem::on(r("G"), "N2")), 2);
  EXPECT_EQ(p.bp->sequence, 1);
  EXPECT_EQ(undecide_bad_choice(p.bp, r("G")->option, PassProblem::on(r("G"), "N2")), 3);
  EXPECT_EQ(p.unbind(r("F"), "N1"), 3);
  EXPECT_EQ(decision_bind(p.bp, nullptr, f1), 1);
  EXPECT_EQ(undecide_bind(p.bp, r("F")->option, nullptr), 1);
}

// --- undo is the exact inverse of a decision -------------------------------------------------

struct Snapshot {
  std::vector<uint32_t> states, rows;
  std::vector<int32_t> open, usage;
  int32_t sequence = 0;
  bool operator==(const Snapshot&) const = default;
  friend void PrintTo(const Snapshot& s, std::ostream* os) {
    *os << "states" << ::testing::PrintToString(s.states) << " rows" << ::testing::PrintToString(s.rows) << " open"
        << ::testing::PrintToString(s.open) << " usage" << ::testing::PrintToString(s.usage) << " seq " << s.sequence;
  }
};

Snapshot take(binding_problem_structure* bp, const std::vector<resource_structure>& all) {
  Snapshot s;
  for (option_table_structure* ot = bp->opt; ot; ot = ot->next) {
    s.open.push_back(ot->open_options);
    for (option_structure* od = ot->options; od; od = od->next) {
      s.states.push_back(od->option_state);
      s.rows.insert(s.rows.end(), od->contributions, od->contributions + bp->num_res);
    }
  }
  for (const resource_structure& r : all) s.usage.push_back(r.usage_test);
  s.sequence = bp->sequence;
  return s;
}

TEST(BindDecisionUndo, RestoresEveryOptionStateRowOpenCountAndUsageExactly) {
  std::mt19937 rng(46);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  int undone[2][2] = {};  // [bind or bad choice][accepted or refused]
  for (int round = 0; round < 400; ++round) {
    free_binder_mem();
    BindTable t;
    const int nodes = 3;
    for (int n = 0; n < nodes; ++n) t.add("N" + std::to_string(n), NATURE_NODE)->excluded = pick(6) == 0;
    const int count = 2 + pick(4);
    static const uint32_t kStates[] = {OBS_SOFTDOWN, OBS_AVAILABLE, OBS_HARDDOWN, OBS_STARTING};
    std::vector<resource_structure*> bindable;
    for (int i = 0; i < count; ++i) {
      const int kind = pick(3);
      resource_structure* r =
          t.add("R" + std::to_string(i), kind == 0 ? kFixed : kind == 1 ? kFloating : kEquivalency, kStates[pick(4)]);
      r->desired_status = pick(8) == 0 ? 0x4 : 1;
      r->binding_status = pick(4) == 0 ? BIND_BOUND : BIND_UNBOUND;
      r->usage_limit = pick(3);
      r->usage_count = pick(2);
      if (kind == 0) {
        t.rel(r, REL_RUNSON, &t.entries[std::size_t(pick(nodes))]);
      } else {
        for (int c = 0; c < 2 + pick(2); ++c) {
          resource_structure* member = t.add(std::string(r->name) + "C" + std::to_string(c), NATURE_FIXED, kStates[pick(4)]);
          member->binding_status = pick(4) == 0 ? uint32_t(BIND_BOUND) : 0u;
          member->usage_limit = pick(3);
          t.rel(member, REL_RUNSON, &t.entries[std::size_t(pick(nodes))]);
          t.rel(r, REL_SELECT, member);
        }
      }
      bindable.push_back(r);
    }
    static const int32_t kTypes[] = {REL_COLLOCATED, REL_ANTICOLLOCATED, REL_AFFINITY, REL_ANTIAFFINITY,
                                     REL_ISSTARTABLE, REL_BIND_DEPENDSON};
    for (int k = pick(2 * count); k > 0; --k) {
      t.rel(bindable[std::size_t(pick(count))], kTypes[pick(6)], bindable[std::size_t(pick(count))],
            pick(5) == 0 ? COND_IFONLINE : COND_NONE);
    }
    binding_problem_structure* bp = new_bp(0, true);
    for (resource_structure* r : bindable) ASSERT_EQ(addRes(bp, r), 1);
    ASSERT_EQ(setup_constraints(bp), 1);
    ASSERT_EQ(build_options(bp), 1);
    ASSERT_EQ(setup_contributions(bp), 1);
    ASSERT_EQ(reset_contributions(bp), 1);
    std::vector<std::pair<option_table_structure*, option_structure*>> options;
    for (option_table_structure* ot = bp->opt; ot; ot = ot->next) {
      for (option_structure* od = ot->options; od; od = od->next) options.emplace_back(ot, od);
    }
    if (options.empty()) {
      free_bp(bp);
      continue;
    }
    for (int step = 0; step < 12; ++step) {
      auto [ot, od] = options[std::size_t(pick(int(options.size())))];
      const bool bad = pick(3) == 0;
      const Snapshot before = take(bp, t.entries);
      const int rc = bad ? decision_bad_choice(bp, ot, od) : decision_bind(bp, ot, od);
      ASSERT_NE(rc, 1);
      if (take(bp, t.entries) == before) continue;  // "already bound" or refused up front
      // Keep some accepted decisions as the ground the next ones stand on.
      if (rc == 2 && pick(3) == 0) continue;
      ASSERT_EQ(bad ? undecide_bad_choice(bp, ot, od) : undecide_bind(bp, ot, od), 2);
      EXPECT_EQ(take(bp, t.entries), before) << "round " << round << " step " << step << (bad ? " bad choice" : " bind");
      EXPECT_EQ(od->sequence, -1);
      EXPECT_EQ(ot->sequence, -1);
      ++undone[bad][rc == 3];
    }
    free_bp(bp);
  }
  free_binder_mem();
  EXPECT_GT(undone[0][0], 100);  // accepted binds
  EXPECT_GT(undone[0][1], 100);  // refused binds
  EXPECT_GT(undone[1][0], 50);   // bad choices
}

}  // namespace
