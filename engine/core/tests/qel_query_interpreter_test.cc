// The query interpreter through work items: selections by name and wildcard, along
// relationships, by variable values, agent selection, and query tables filled per scope.
#include "engine/core/tests/core_fixture.h"

namespace {

// Each test builds the records of a MAIN procedure, runs them as one work item and reads the
// tables of the answer. The fixture supplies four resources whose names, relationships and status
// values are chosen so that each selection rule gives a different set. A query record shows the
// selection as it stands at that point of MAIN, so its place among the records matters. The answer
// and its return code rows belong to the latest run, so they are checked before the next one.
class QueryTest : public CoreTest {
 protected:
  QueryTest() {
    a = make("G/a");
    b = make("G/b");
    c = make("G/sub/c");
    d = make("D");
    a->addRelationship("DependsOn", b->getId().getHandle(), b);
    b->addRelationship("DependsOn", c->getId().getHandle(), c);
    c->addRelationship("DependsOn", a->getId().getHandle(), a);  // a cycle
    a->addRelationship("DependsOn/Strong", d->getId().getHandle(), d);
    // The values are bit patterns: 6 holds bits 4 and 2, 2 holds just bit 2, and 0 holds none. D
    // gets no variable at all, which lets the filter test treat a missing variable and a zero one
    // side by side.
    a->setVar("status/observed", 6, "Online");
    b->setVar("status/observed", 2, "Offline");
    c->setVar("status/observed", 0, "Unknown");
  }
  // The names of the resources a procedure leaves selected, after the given records.
  std::set<std::string> selected() {
    std::set<std::string> out;
    for (QelResource* r : engine->getContext().getSelectedResources()) {
      out.insert(QelImmStr::getText(r->getId().getHandle()).c_str());
    }
    return out;
  }
  // Runs MAIN's records as a facade sequence would see them: the work item ends, so selections
  // are read through a query table instead.
  std::set<std::string> namesIn(unsigned tableId) {
    // A table that is missing from the answer gives an empty set, just like a table without rows.
    // Using a set keeps the comparison independent of the row order.
    std::set<std::string> out;
    if (const auto* t = answer.table(tableId)) {
      for (const auto& row : t->rows) out.insert(answer.text(row.cells[0]));
    }
    return out;
  }
  // Asks for a single column, the resource name, which namesIn then reads from cell 0. The
  // parameter b is the builder and hides the resource member of the same name.
  void queryNames(B& b, unsigned tableId) {
    b.record(P::instQueryData, descriptor(tableId, 0x80000001, {0x1011}, {}));
  }
  QelResource *a, *b, *c, *d;
};

TEST_F(QueryTest, NamesAndWildcards) {
  using S = std::set<std::string>;
  struct Case {
    const char* name;
    S want;
    unsigned rc;
  } cases[] = {
      {"*", S{"D", "G/a", "G/b", "G/sub/c"}, 0},
      {"G/*", S{"G/a", "G/b", "G/sub/c"}, 0},
      {"*/b", S{"G/b"}, 0},
      {"D", S{"D"}, 0},
      {"nothing", S{}, 4},
  };
  for (const Case& k : cases) {
    B w;
    w.procedure("MAIN");
    w.record(P::instAddByName, {1, w.str(k.name)});
    queryNames(w, 1);
    const int rc = run(w);
    EXPECT_EQ(namesIn(1), k.want) << k.name;
    EXPECT_EQ(unsigned(rc), k.rc) << k.name;
  }
}

// The starting resource stays selected, so "G/a" is in every expected set, even where the
// relationship name matches nothing. Depth 1 stops at direct partners, while depth 0 sets no limit
// and ends when the walk meets resources it already has: a, b, c and back to a. Backward from a,
// the one DependsOn partner is c.
TEST_F(QueryTest, RelationshipWalksFollowDepthSubRelationshipsAndEndOnCycles) {
  using S = std::set<std::string>;
  struct Case {
    unsigned subrels, depth, dir;
    const char* rel;
    S want;
  } cases[] = {
      {0, 1, 0, "DependsOn", S{"G/a", "G/b"}},                      // direct partners only
      {0, 0, 0, "DependsOn", S{"G/a", "G/b", "G/sub/c"}},           // through the cycle, once each
      {1, 1, 0, "DependsOn", S{"G/a", "G/b", "D"}},                 // with DependsOn/Strong
      {0, 1, 1, "DependsOn", S{"G/a", "G/sub/c"}},                  // backward
      {0, 1, 0, "NotInterned", S{"G/a"}},                           // matches nothing
  };
  for (const Case& k : cases) {
    B w;
    w.procedure("MAIN");
    w.record(P::instAddByName, {1, w.str("G/a")});
    // Each case starts from "G/a" alone, so any other name in the result was reached by the walk.
    w.record(P::instAddByRelationship, {k.subrels, k.depth, 1, w.str(k.rel), k.dir});
    queryNames(w, 1);
    run(w);
    EXPECT_EQ(namesIn(1), k.want) << k.rel << " depth " << k.depth << " subrels " << k.subrels;
  }
  // An empty selection is a warning and selects nothing.
  B w;
  // No name is added first, so the walk has no resource to start from.
  w.procedure("MAIN");
  w.record(P::instAddByRelationship, {0, 0, 1, w.str("DependsOn"), 0});
  EXPECT_EQ(run(w), 4);
  EXPECT_EQ(answer.reason, 0x1004u);
}

// A nonzero test value matches when it shares at least one bit with the variable, so 6 accepts
// both 6 and 2. Zero is a case of its own, since no bits could be shared: it accepts a value of 0
// or a missing variable. Several tests are joined by "or", so 4 and 2 together keep a and b.
TEST_F(QueryTest, VariableFiltersKeepResourcesMatchingAnyElement) {
  using S = std::set<std::string>;
  struct Case {
    std::vector<std::pair<const char*, unsigned>> tests;
    S want;
  } cases[] = {
      {{{"status/observed", 4}}, S{"G/a"}},                   // 6 & 4
      {{{"status/observed", 6}}, S{"G/a", "G/b"}},            // bit 1 or bit 2
      {{{"status/observed", 0}}, S{"D", "G/sub/c"}},          // 0 or no variable
      {{{"status/observed", 4}, {"status/observed", 2}}, S{"G/a", "G/b"}},
      {{{"never/interned", 1}}, S{}},
  };
  for (const Case& k : cases) {
    B w;
    w.procedure("MAIN");
    w.record(P::instAddByName, {1, w.str("*")});
    // The number of tests comes first, then an id and a value for each, for example 2, id, 4, id,
    // 2.
    std::vector<std::uint32_t> params = {std::uint32_t(k.tests.size())};
    for (auto [id, v] : k.tests) params.push_back(w.str(id)), params.push_back(v);
    w.record(P::instFilterByNumVariable, params);
    queryNames(w, 1);
    run(w);
    EXPECT_EQ(namesIn(1), k.want) << k.tests.size();
  }
  // A text filter on the variable's text, and on the resource name.
  B w;
  // Text filters take regular expressions, not wildcards. "^O" keeps "Online" and "Offline" and
  // drops "Unknown" as well as D, which has no such text. The name filter then works on what is
  // left, so table 1 shows two resources and table 2, queried later, just "G/b".
  w.procedure("MAIN");
  w.record(P::instAddByName, {1, w.str("*")});
  w.record(P::instFilterByTxtVariable, {1, w.str("status/observed"), w.str("^O")});
  queryNames(w, 1);
  w.record(P::instFilterByResourceName, {1, w.str("b$")});
  queryNames(w, 2);
  run(w);
  EXPECT_EQ(namesIn(1), (S{"G/a", "G/b"}));
  EXPECT_EQ(namesIn(2), (S{"G/b"}));
}

// Good and bad query records are mixed in one work item to show that an error in one does not stop
// the others: tables 1 to 3 are filled although two records fail with 8.
TEST_F(QueryTest, QueryTablesAreFilledPerScopeAndMisuseIsReported) {
  B w;
  w.procedure("MAIN");
  w.record(P::instAddByName, {1, w.str("G/a")});
  w.record(P::instQueryData, descriptor(1, 0x80000001, {0x1011}, {0x2011, 0x2020, 0x2031, 0x2040}));
  w.record(P::instQueryData, descriptor(1, 0x80000001, {0x1011}, {0x2011, 0x2020}));  // replaces: 4/8
  w.record(P::instQueryData, descriptor(2, 0x80000219, {0x17011}, {}));               // cluster name
  w.record(P::instQueryData, descriptor(3, 0x80000002, {0x1011}, {0x3011, 0x3020, 0x3030, 0x3061}));
  // No record in this work item defines a table 99.
  w.record(P::instQueryMoreData, {99});                                               // 8/9
  w.record(P::instQueryData, descriptor(4, 0x8000000c, {0x1011}, {}));                // 8/10
  // The work item returns the highest code of its records, here 8 out of 4, 8 and 8.
  EXPECT_EQ(run(w), 8);
  const auto* vars = answer.table(1);
  ASSERT_NE(vars, nullptr);
  ASSERT_EQ(vars->rows.size(), 1u);
  EXPECT_EQ(answer.text(vars->rows[0].cells[0]), "G/a");
  // Blocks repeat per variable within a resource's row, and a has one variable, so there is one
  // block.
  ASSERT_EQ(vars->rows[0].blocks.size(), 1u);
  EXPECT_EQ(answer.text(vars->rows[0].blocks[0][0]), "status/observed");
  EXPECT_EQ(vars->rows[0].blocks[0][1], 6u);
  ASSERT_EQ(vars->block.size(), 2u);  // the second descriptor's columns
  const auto* name = answer.table(2);
  ASSERT_NE(name, nullptr);
  // The test sets no cluster name, so this is the one the engine starts with.
  EXPECT_EQ(answer.text(name->rows[0].cells[0]), "DROMA");
  const auto* rels = answer.table(3);
  ASSERT_NE(rels, nullptr);
  ASSERT_EQ(rels->rows.size(), 1u);
  EXPECT_EQ(rels->rows[0].blocks.size(), 3u);  // DependsOn -> b, DependsOn/Strong -> D, backward from c
  const std::vector<std::string> rows = retCodeRows();
  ASSERT_EQ(rows.size(), 3u);
  // Nine characters cover the code and the reason, as in "4/0x1024/", and leave the message text
  // out of the comparison.
  EXPECT_EQ(rows[0].substr(0, 9), "4/0x1024/");
  EXPECT_EQ(rows[1], "8/0x1028/Table not found, PROBLEM WITH: 99");
  EXPECT_EQ(rows[2].substr(0, 9), "8/0x102c/");
}

// Neither of the first two records selects an agent: "G/a" exists but is an ordinary resource, and
// "missing" does not exist. The clear therefore finds an empty selection and adds its own warning.
// The result is still 8, because a later 4 does not lower it.
TEST_F(QueryTest, AgentSelectionNeedsAgents) {
  B w;
  w.procedure("MAIN");
  w.record(P::instSelectAgentByName, {w.str("G/a")});
  w.record(P::instSelectAgentByName, {w.str("missing")});
  w.record(P::instClearAgentSelection, {});
  EXPECT_EQ(run(w), 8);
  const std::vector<std::string> rows = retCodeRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].substr(0, 9), "8/0x101c/");  // not an agent
  EXPECT_EQ(rows[1].substr(0, 9), "8/0x1018/");  // not found
  EXPECT_EQ(rows[2].substr(0, 9), "4/0x1010/");  // already empty
}

}  // namespace

namespace {

TEST_F(QueryTest, RolesAndAgentsSelectTheirLinkedResources) {
  QelStructure* s = structure();
  QelResource* p1 = s->createResource("Agents/P1", 1);
  QelResource* p2 = s->createResource("Agents/P2", 1);
  QelAgent::Role* automater = s->createRole("Automater", 1, 0);
  QelAgent::Role* observer = s->createRole("Observer", 1, 0);
  // P1 serves a as "Automater" and b as "Observer", while P2 serves c as "Automater". D has no
  // link and must not show up in any case.
  a->linkToAgent(automater, p1->castToAgent());
  b->linkToAgent(observer, p1->castToAgent());
  c->linkToAgent(automater, p2->castToAgent());
  using S = std::set<std::string>;
  struct Case {
    const char* agents;
    const char* role;
    S want;
    unsigned rc;
  } cases[] = {
      {"Agents/P1", "Automater", S{"G/a"}, 0},
      {"Agents/P1", "", S{"G/a", "G/b"}, 0},               // every role
      {"Agents/*", "Automater", S{"G/a", "G/sub/c"}, 4},   // two agents: 4/7 from SelectAsAgent
      {"Agents/P2", "Observer", S{}, 4},
      {"Agents/P1", "NoSuchRole", S{}, 4},
  };
  for (const Case& k : cases) {
    B w;
    w.procedure("MAIN");
    w.record(P::instAddByName, {1, w.str(k.agents)});
    // The agents are first selected as resources by name, which permits wildcards, and this record
    // turns them into the agent selection that instAddByRole uses.
    w.record(P::instSelectAsAgent, {});
    // Drops the agents from the resource selection; otherwise they would be listed next to the
    // resources found through the role.
    w.record(P::instClearResourceSelection, {});
    w.record(P::instAddByRole, {1, w.str(k.role)});
    queryNames(w, 1);
    EXPECT_EQ(unsigned(run(w)), k.rc) << k.agents << " " << k.role;
    EXPECT_EQ(namesIn(1), k.want) << k.agents << " " << k.role;
  }
}

}  // namespace

namespace {

// Only a and c are linked to the trigger, so its row must hold two blocks and b and D must be
// absent.
TEST_F(QueryTest, TriggerTablesListTheLinkedResources) {
  QelResource::Trigger* t = structure()->createTrigger("T", "watch");
  a->linkToTrigger(t, t->getId().getHandle(), nullptr);
  c->linkToTrigger(t, t->getId().getHandle(), nullptr);
  B w;
  w.procedure("MAIN");
  // Defining a query lays out the table without filling it; the instQueryTriggerUsage record below
  // names the table by its id and supplies the rows.
  w.record(P::instDefineQuery, descriptor(1, 0x8000020a, {0xd011, 0xd021}, {0x1011, 0xd030}));
  // Table 1, then two trigger names. "Missing" costs a warning and adds no row, so the table ends
  // up with the row of "T" alone.
  w.record(P::instQueryTriggerUsage, {1, 2, w.str("T"), w.str("Missing")});
  w.record(P::instQueryData, descriptor(2, 0x80000215, {0x3081, 0x11011}, {0x3011, 0x3020, 0x3090}));
  // Table 2 exists but was described with scope 0x80000215 instead of the 0x8000020a of table 1,
  // so the record is refused with 8.
  w.record(P::instQueryTriggerUsage, {2, 1, w.str("T")});  // wrong scope
  EXPECT_EQ(run(w), 8);
  const auto* usage = answer.table(1);
  ASSERT_NE(usage, nullptr);
  ASSERT_EQ(usage->rows.size(), 1u);
  EXPECT_EQ(answer.text(usage->rows[0].cells[0]), "T");
  EXPECT_EQ(answer.text(usage->rows[0].cells[1]), "watch");
  ASSERT_EQ(usage->rows[0].blocks.size(), 2u);
  EXPECT_EQ(answer.text(usage->rows[0].blocks[0][0]), "G/a");
  EXPECT_EQ(usage->rows[0].blocks[0][1], 1u);
  // The blocks come out with a before c, the order in which the two were linked.
  EXPECT_EQ(answer.text(usage->rows[0].blocks[1][0]), "G/sub/c");
  const std::vector<std::string> rows = retCodeRows();
  ASSERT_EQ(rows.size(), 2u);  // the relationship-class table draws no column warning
  EXPECT_EQ(rows[0], "4/0x104c/Trigger not found, PROBLEM WITH: Missing");
  EXPECT_EQ(rows[1].substr(0, 9), "8/0x10b4/");
}

}  // namespace
