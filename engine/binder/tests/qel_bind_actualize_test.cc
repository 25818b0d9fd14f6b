// Actualizing the result: the four forms of an option table (binding, waiting, failure,
// sacrifice), the groups by the engine's observed status, and the relationships created for a
// bound option.
#include "engine/binder/qel_bind_actualize.h"

#include <string>
#include <vector>

#include "engine/binder/qel_bind_discard.h"
#include "engine/binder/qel_bind_prefer.h"
#include "engine/binder/tests/bind_search_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Goes onto the option's resource M, not onto E, whose table holds the option; the rows with it
// therefore test the nature of the constituent.
constexpr uint32_t kUnc = NATURE_UNCONTROLLABLE;

// Starts with an empty table, unlike BindPassTest. The table-driven tests mostly build a BindTable
// per case instead of using `t`, so a status or nature set by one row can't reach the next.
class BindActualizeTest : public BindSearchTest {
 protected:
  resource_structure* r(const char* name) { return t.at(name); }
  BindTable t;
};

TEST_F(BindActualizeTest, TheFormsOfAnOption) {
  enum Form { kBinding, kWait, kFailure, kSacrifice };
  struct Case {
    Form form;
    uint32_t state;
    uint32_t nature;  // added to the option's resource
    bool hotStandby;
    uint32_t status;  // 0: unchanged (stays 99)
    const char* line;
  };
  constexpr uint32_t H = OPTION_BIND_HERE, P = OPTION_PREBOUND, O = OPTION_ONLINE;
  // The same state ends differently by form: with OPTION_ONLINE alone M is unwanted under binding,
  // bound under waiting and sacrifical under sacrifice. An uncontrollable M that is online stays
  // bound even under failure and sacrifice.
  const Case cases[] = {
      {kBinding, H, kUnc, false, BIND_UNBINDABLE, "      ...unbindable M to N1 (uncontrollable and offline)..."},
      {kBinding, P, 0, false, BIND_BOUND, "      ...bind M to N1..."},
      {kBinding, O, kUnc, false, BIND_BOUND, "      ...bind M to N1 (uncontrollable and online)..."},
      {kBinding, 0, 0, true, BIND_BOUND, "      ...bind M to N1 (hotstandby equivalency resource)..."},
      {kBinding, O, 0, false, BIND_UNWANTED, "      ...M unwanted on N1..."},
      {kWait, O, 0, false, BIND_BOUND, "      ...bind M to N1..."},
      {kWait, H, 0, false, BIND_WAITING, "      ...M waiting on N1..."},
      {kWait, P, 0, false, 0, "      ...M prebound to N1..."},
      {kFailure, P | O, 0, false, 0, "      ...M prebound to N1..."},
      {kFailure, O, kUnc, false, BIND_BOUND, "      ...bind M to N1 (uncontrollable and online)..."},
      {kFailure, H, 0, false, BIND_UNBINDABLE, "      ...M unbindable on N1..."},
      {kSacrifice, O, 0, false, BIND_SACRIFICAL, "      ...M sacrifical on N1..."},
      {kSacrifice, O, kUnc, false, BIND_BOUND, "      ...M cannot be sacrificed on N1; Uncontrollable..."},
      {kSacrifice, H, 0, false, BIND_SACRIFICED, "      ...M sacrificed on N1..."},
  };
  for (const Case& c : cases) {
    BindTable local;
    local.add("N1", NATURE_NODE);
    resource_structure* e = local.add("E", kEquivalency);
    // The policy sits on the table's owner. In the hot standby row the option is neither chosen,
    // prebound nor online (state 0), so the bound status can come from E's policy alone.
    e->selPol = c.hotStandby ? uint32_t(SELPOL_HOTSTANDBY) : 0u;
    resource_structure* m = local.add("M", NATURE_FIXED | c.nature);
    // A marker set before the call, so that a form that writes no status can be told from one that
    // does.
    m->binding_status = 99;
    HandProblem p({e});
    // Not unique, since an equivalency may bind several instances. M itself is no entry of the
    // problem and is reached through the option.
    option_table_structure* ot = p.table(e, 0);
    p.option(ot, m, local.at("N1"), c.state);
    newLines();
    bool stopping = false;
    switch (c.form) {
      case kBinding: actualize_binding(p.bp, ot); break;
      case kWait: actualize_wait(p.bp, ot); break;
      case kFailure: actualize_failure(p.bp, ot); break;
      case kSacrifice: stopping = actualize_sacrifice(p.bp, ot); break;
    }
    EXPECT_EQ(m->binding_status, c.status ? c.status : 99u) << c.line;
    // Reading the lines also consumes them. Two rows expect "...bind M to N1...", and the later
    // one must find its own line, not that of the earlier.
    EXPECT_TRUE(has(newLines(), c.line)) << c.line;
    // The result says whether something has to stop: true for the online, controllable M. It is
    // false for the uncontrollable one and for the chosen one that is offline, and `stopping`
    // keeps its false under the other three forms.
    EXPECT_EQ(stopping, c.status == BIND_SACRIFICAL) << c.line;
  }
}

TEST_F(BindActualizeTest, AFloatingResourceOnlineOnTwoNodesWhileOthersStopKeepsOneInstanceBound) {
  // Binding both would make both wanted online: the group would wait for the one stopped.
  constexpr uint32_t H = OPTION_BIND_HERE, P = OPTION_PREBOUND, O = OPTION_ONLINE;
  // The choice between instances needs two online options. In the last two rows C1 alone is
  // online, so C2 gets the plain waiting form: WAITING when chosen, unchanged when prebound.
  struct Case {
    uint32_t c1, c2;
    uint32_t s1, s2;  // 0: unchanged
  } cases[] = {
      {O | P, O | H, BIND_BOUND, BIND_UNWANTED},  // bound before wins over the choice
      {O | H, O | P, BIND_UNWANTED, BIND_BOUND},
      {O, O | H, BIND_UNWANTED, BIND_BOUND},      // else the one chosen
      {O, O, BIND_BOUND, BIND_UNWANTED},          // else the first
      {O, H, BIND_BOUND, BIND_WAITING},           // one online: as before
      {O | P, P, BIND_BOUND, 0},
  };
  for (const Case& c : cases) {
    BindTable local;
    local.addAll("N1 N2", NATURE_NODE);
    resource_structure* f = local.add("F", kFloating);
    resource_structure* c1 = local.add("C1", NATURE_FIXED);
    resource_structure* c2 = local.add("C2", NATURE_FIXED);
    c1->binding_status = c2->binding_status = 99;
    HandProblem p({f});
    // The defaults unique = 1 and instances = 1 give F a single instance, so two online
    // constituents compete for it.
    option_table_structure* ot = p.table(f);
    // Options are appended, so C1 stands before C2; the row with both merely online relies on this
    // order to keep C1.
    p.option(ot, c1, local.at("N1"), c.c1);
    p.option(ot, c2, local.at("N2"), c.c2);
    // Rows that keep C1 don't read their lines below, so this call also drops what the previous
    // case left.
    newLines();
    actualize_wait(p.bp, ot);
    const std::string what = std::to_string(c.c1) + "/" + std::to_string(c.c2);
    EXPECT_EQ(c1->binding_status, c.s1 ? c.s1 : 99u) << what;
    EXPECT_EQ(c2->binding_status, c.s2 ? c.s2 : 99u) << what;
    if (c.s1 == BIND_UNWANTED) {
      EXPECT_TRUE(has(newLines(), "      ...C1 online on N1, unwanted: another instance is kept...")) << what;
    }
  }
}

TEST_F(BindActualizeTest, ADiscardedResourceToStopTurnsTheSolutionIntoWaiting) {
  t.add("N1", NATURE_NODE);
  t.addAll("A B C", kFixed);
  t.links("A RunsOn N1; B RunsOn N1; C RunsOn N1");
  struct Case {
    bool solved;
    uint32_t aState;  // A is discarded
    const char* form;
    uint32_t b, c;    // B bound, C online
  };
  // With A online, B has to wait although the problem is solved, and C stays bound. With A offline
  // nothing has to stop: B is bound and C, online but not chosen, is unwanted.
  const Case cases[] = {
      {true, OPTION_ONLINE, "Actualizing STOPPING...", BIND_WAITING, BIND_BOUND},
      {true, 0, "Actualizing WAITING...", BIND_BOUND, BIND_UNWANTED},
      {false, OPTION_ONLINE, "Actualizing WAITING...", BIND_UNBINDABLE, BIND_UNBINDABLE},
  };
  for (const Case& c : cases) {
    // The three cases share the entries of `t`, so a discarded mark on A has to be cleared before
    // the next problem is built.
    r("A")->nature &= ~uint32_t(NATURE_DISCARDED);
    HandProblem p({r("A"), r("B"), r("C")});
    p.option(p.table(r("A")), r("A"), r("N1"), c.aState);
    p.option(p.table(r("B")), r("B"), r("N1"), OPTION_BIND_HERE);
    p.option(p.table(r("C")), r("C"), r("N1"), OPTION_ONLINE);
    // Needs A's table and option in place, as the table is taken from the entry.
    ASSERT_TRUE(discard_option(p.bp, r("A")->option, false));
    // Must follow the discard: the check on lines.front() expects the heading of actualize, not a
    // line recorded earlier.
    newLines();
    ASSERT_TRUE(actualize(p.bp, c.solved));
    const Lines lines = newLines();
    EXPECT_EQ(lines.front(), c.solved ? "Actualizing Solution..." : "Actualizing Failure...");
    EXPECT_TRUE(has(lines, c.form)) << c.form;
    // The statuses aren't reset between cases, but every row expects another value than the row
    // before it, so a stale one would show.
    EXPECT_EQ(r("B")->binding_status, c.b) << c.form;
    EXPECT_EQ(r("C")->binding_status, c.c) << c.form;
  }
  EXPECT_FALSE(actualize(nullptr, 1));
}

TEST_F(BindActualizeTest, GroupsByTheEngineObservedStatus) {
  struct Case {
    bool discarded, solved, stopping;
    unsigned observed;  // the engine variable
    uint32_t status;    // 0: unchanged (99)
    const char* line;   // null: none
  };
  const Case cases[] = {
      {false, false, false, 512, BIND_UNBINDABLE, nullptr},
      {false, true, false, 4, BIND_BOUND, "      ...group G bound."},
      {false, true, true, 8192, BIND_BOUND, "      ...group G bound."},
      {false, true, true, 512 | 4, BIND_WAITING, "      ...group G waiting."},  // not exactly one value
      {true, true, false, 256, BIND_SACRIFICAL, "      ...group G sacrifical."},
      {true, false, false, 2048, 0, nullptr},
      {true, true, false, 4, BIND_SACRIFICED, "      ...group G sacrificed."},
      {true, false, false, 0, BIND_UNBINDABLE, "      ...group G unbindable."},
  };
  for (const Case& c : cases) {
    BindTable local;
    resource_structure* a = local.add("A", kFixed);
    resource_structure* g = local.add("G", NATURE_GROUP);
    g->observed_status = OBS_AVAILABLE;  // the entry's field is not what counts
    g->binding_status = 99;
    // Each row gets an engine resource of its own, G0 to G7, so a variable set for one row isn't
    // seen by the next. The last row leaves status/observed unset.
    QelResource* engineG = make(("G" + std::to_string(&c - cases)).c_str());
    if (c.observed) engineG->setVarInt("status/observed", c.observed);
    g->resQEL = engineG;
    local.rel(g, REL_BIND_HASMEMBER, a);
    HandProblem p({a});
    ASSERT_EQ(addGroup(p.bp, g), 1);
    if (c.discarded) {
      ASSERT_TRUE(discard_group(p.bp, g, false));
    }
    newLines();
    actualize_Groups(p.bp, c.solved, c.stopping);
    EXPECT_EQ(g->binding_status, c.status ? c.status : 99u) << &c - cases;
    const Lines lines = newLines();
    // One line comes in any case; the second is the group's own. A row with a null line thus also
    // checks that nothing is logged for the group, even where its status changes to unbindable.
    EXPECT_EQ(lines.size(), c.line ? 2u : 1u) << &c - cases;
    if (c.line) {
      EXPECT_EQ(lines.back(), c.line);
    }
  }
}

TEST_F(BindActualizeTest, ABoundOptionGetsThePlainFormsOfItsBindingRelationships) {
  // A is bound; it bind/DependsOn F (a floating resource whose C2 is bound) and D (discarded);
  // B bind/StartsAfter A; A is Collocated with B and DependsOn E (no binding types).
  t.add("N1", NATURE_NODE);
  t.addAll("A B D E", kFixed);
  t.add("F", kFloating);
  t.addAll("C1 C2", NATURE_FIXED);
  t.links("A RunsOn N1; F Selects C1; F Selects C2; A bind/DependsOn F; A bind/DependsOn D; B bind/StartsAfter A;"
          "A Collocated B; A DependsOn E");
  // B, D and E are not in the problem, yet the StartsAfter from B is still expected.
  HandProblem p({r("A"), r("F")});
  option_table_structure* a = p.table(r("A"));
  option_structure* od = p.option(a, r("A"), r("N1"), OPTION_BIND_HERE);
  option_table_structure* f = p.table(r("F"));
  // C1 is listed first but not bound, so the DependsOn must pick C2 by its state and not by its
  // place.
  p.option(f, r("C1"), r("N1"));
  p.option(f, r("C2"), r("N1"), OPTION_BIND_HERE);
  r("D")->nature |= NATURE_DISCARDED;
  newLines();
  actualize_relationships(p.bp, a, od);
  std::vector<std::string> created;
  for (relationship_structure* rel = p.bp->act_rels; rel; rel = rel->next_act) {
    created.push_back(std::string(rel->dependent->name) + " " + reltypeName(rel->reltype) + " " + rel->supporting->name);
  }
  // The last created first.
  EXPECT_EQ(created, (std::vector<std::string>{"B StartsAfter A", "A DependsOn C2"}));
  // With two relationships created, the tail is the one right after the head: the first created, A
  // DependsOn C2.
  EXPECT_EQ(p.bp->act_rels_tail, p.bp->act_rels->next_act);
  EXPECT_EQ(r("C2")->usage_count, 1);  // a DependsOn raises the supporting side's count
  const Lines lines = newLines();
  EXPECT_TRUE(has(lines, "         ...create DependsOn to C2..."));
  EXPECT_TRUE(has(lines, "         ...create StartsAfter from B..."));
  EXPECT_FALSE(has(lines, "         ...create DependsOn to D..."));
}

}  // namespace
