// The binding run of a real engine under both binder implementations: loop protection, the set
// widened over relationships with the excluded nodes of a move, the entries made from the
// engine's variables, the relationships in their bind forms, and the result written back
// (statuses, usage counts, chosen marks, binder-made relationships without events, the move
// group's member policies) or the failure form.
#include "engine/binder/qel_bind_run.h"

#include <memory>
#include <string>
#include <vector>

#include "engine/agent/qel_agent_proxy.h"
#include "engine/binder/qel_bind_util.h"
#include "engine/binder/tests/bind_run_fixture.h"

namespace {

using Lines = std::vector<std::string>;

constexpr unsigned kFixedNature = 1, kFloatingNature = 2, kConcurrentNature = 4, kGroupNature = 8,
                   kEquivalencyNature = 16;

TEST_F(BindRunTest, AResourceQueuedTwiceInOneWorkItemIsNotBoundAgain) {
  for (bool newBinder : {false, true}) {
    const std::string p = newBinder ? "n" : "o";
    cluster(newBinder);
    QelResource* n1 = node(p + "N1");
    QelResource* a = resource(p + "A", kFixedNature, n1);
    QelResource* b = resource(p + "B", kFixedNature, n1);
    b->setVarInt("status/desired", 2);
    bind({a, b});
    EXPECT_EQ(var(a, "status/binding"), 2u) << p;
    EXPECT_EQ(textOf(a, "status/binding"), "Bound");
    newLines();
    bind({a, b});
    EXPECT_EQ(var(a, "status/binding"), 258u) << p;
    EXPECT_EQ(var(b, "status/binding"), 257u) << p;
    EXPECT_EQ(textOf(a, "status/binding"), "Loop protection active");
    const Lines lines = newLines();
    EXPECT_TRUE(inOrder(lines, {"-- Remove " + p + "A", "-- Remove " + p + "B", "--- Bind #0 Resources"})) << p;
    // A new work item binds them again.
    endWorkItem();
    bind({a});
    EXPECT_TRUE(inOrder(newLines(), {"-- Add " + p + "A", "--- Bind #1 Resources"}));
    EXPECT_EQ(var(a, "status/binding"), 2u) << p;
    endWorkItem();
  }
}

TEST_F(BindRunTest, TheSetWidensOverTheBinderRelationshipsButNotOverANodesResources) {
  cluster(true);
  QelResource* n1 = node("N1");
  QelResource* a = resource("A", kFixedNature, n1);
  QelResource* b = resource("B", kFixedNature, n1);  // runs on N1 too
  QelResource* c = resource("C", kFixedNature, n1);
  link(c, "Collocated", a);
  link(a, "Uses", b);  // no binder relationship
  bind({a});
  EXPECT_TRUE(has(binderLines(), "Added #3 resources to bind set"));  // A, N1 (RunsOn), C (backwards)
  EXPECT_EQ(var(b, "status/binding"), 1u);
  EXPECT_EQ(var(c, "status/binding"), 2u);
  Lines audit;
  for (const Line& l : cv_lines) {
    if (l.category == 4 && l.text.find("BINDER: Bind ") != std::string::npos) audit.push_back(l.text);
  }
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_NE(audit[0].find("BINDER: Bind A"), std::string::npos);
}

// Each resource notes its place in a run's list; a later run whose list holds the resources in
// another order (the note then names a place another resource holds, or one past the list) still
// takes every one of them once, with its relationships.
TEST_F(BindRunTest, APlaceNotedInAnEarlierRunDoesNotCountInTheNext) {
  cluster(true);
  QelResource* n1 = node("N1");
  QelResource* a = resource("A", kFixedNature, n1);
  QelResource* b = resource("B", kFixedNature, n1);
  QelResource* c = resource("C", kFixedNature, n1);
  link(b, "Collocated", a);
  link(c, "Collocated", b);
  bind({a, b, c});
  EXPECT_TRUE(has(binderLines(), "Added #4 resources to bind set"));  // A, B, C and N1
  endWorkItem();
  for (QelResource* r : {a, b, c}) r->setVarInt("status/binding", 1);
  newLines();
  bind({c});
  const Lines lines = newLines();
  EXPECT_TRUE(has(lines, "Added #4 resources to bind set"));
  for (QelResource* r : {a, b, c}) EXPECT_EQ(var(r, "status/binding"), 2u) << r->getId().getText();
  endWorkItem();
}

TEST_F(BindRunTest, TheNodesAMoveLeavesAndTheNodesAGroupExcludes) {
  // F (floating, in the move's scope) selects C1 on node1 and C10 on node10; the move leaves
  // node10 ("node1" is no name of that list). A group above G excludes node3 for H's C3.
  cluster(true);
  QelResource* node1 = node("node1");
  QelResource* node10 = node("node10");
  QelResource* node3 = node("node3");
  QelResource* f = group("Move", "F", kFloatingNature);
  f->setVarInt("policy/selection", 1);
  f->setVarInt("correlation/in/move/scope", 2);
  QelResource* c1 = resource("C1", kFixedNature, node1);
  QelResource* c10 = resource("C10", kFixedNature, node10);
  link(f, "Selects/2", c1);
  link(f, "Selects/1", c10);
  QelResource* anchor = make("MoveAnchor");
  anchor->setVar("request/desiredMove/nodelist", 1, "node10 node2");
  QelResource* g = group("Droma", "G", kGroupNature);
  QelResource* h = resource("H", kFloatingNature);
  QelResource* c3 = resource("C3", kFixedNature, node3);
  QelResource* c1h = resource("C1h", kFixedNature, node1);
  link(h, "Selects/1", c3);
  link(h, "Selects/2", c1h);
  link(g, "HasMember", h);
  g->setVar("resource/exclude/list", 2, "node10 node3");  // names node1 as text, not as a name
  // A fixed resource in the move's scope whose own node the move leaves.
  QelResource* x = resource("X", kFixedNature, node10);
  x->setVarInt("correlation/in/move/scope", 2);
  bind({f, h, x});
  EXPECT_EQ(var(c10, "status/binding"), 8u);  // Excluded, so StandBy: an unusable candidate...
  EXPECT_EQ(var(c1, "status/binding"), 2u);   // ...and F takes C1 although it ranks second
  EXPECT_EQ(var(c3, "status/binding"), 8u);
  EXPECT_EQ(var(c1h, "status/binding"), 2u);
  EXPECT_EQ(var(x, "status/binding"), 8u);    // its own node: no option left
  EXPECT_TRUE(has(explanation("C10"), "      ...C10 unbindable - OpState Unusable..."));
  EXPECT_TRUE(has(explanation("X"), "      ...X unbindable - OpState Unusable..."));
  (void)node3;
}

// The nature written in the first line of a resource's options.
std::string natureLine(const Lines& lines, const std::string& name) {
  const std::string prefix = "Adding options for " + name + " (";
  for (const std::string& l : lines) {
    if (l.rfind(prefix, 0) == 0) return l.substr(prefix.size(), 8);
  }
  return "";
}

TEST_F(BindRunTest, EntriesFromTheEngineVariables) {
  for (bool newBinder : {false, true}) {
    cluster(newBinder);
    const std::string p = newBinder ? "n" : "o";
    QelResource* n1 = node(p + "N1");
    struct Case {
      const char* name;
      unsigned nature;
      const char* variable;  // set to `value`, or null
      unsigned value;
      const char* expected;  // the nature bits, eight hex digits
    };
    const Case cases[] = {
        {"Fixed", kFixedNature, nullptr, 0, "00050000"},
        {"Floating", kFloatingNature, nullptr, 0, "00040008"},
        {"Concurrent", kConcurrentNature, nullptr, 0, "00040020"},
        {"Equivalency", kEquivalencyNature, nullptr, 0, "00040010"},
        {"InGroup", kEquivalencyNature, "%bd:inGroup", 2, "00040020"},
        {"Disallowed", kFixedNature, "resource/disallowed", 7, "00150000"},
        {"NotControllable", kFixedNature, "correlation/resource/controllable", 1, "00250000"},
        {"Controllable", kFixedNature, "correlation/resource/controllable", 2, "00050000"},
        {"Unknown", 99, nullptr, 0, "00000000"},
    };
    std::vector<QelResource*> all;
    for (const Case& c : cases) {
      QelResource* r = resource(p + c.name, c.nature, n1);
      if (c.variable) r->setVarInt(c.variable, c.value);
      all.push_back(r);
    }
    newLines();
    for (QelResource* r : all) structure()->addForBinding(r);
    EXPECT_EQ(engine->Qel_Ins_Evaluate(), 0);
    const Lines lines = newLines();
    for (const Case& c : cases) EXPECT_EQ(natureLine(lines, p + c.name), c.expected) << p << c.name;
    EXPECT_TRUE(has(lines, " Concurrent " + p + "InGroup"));
    endWorkItem();
  }
}

TEST_F(BindRunTest, AGroupsConstraintAndItsMembers) {
  cluster(true, TRACE_DUMP);
  QelResource* n1 = node("N1");
  struct Case {
    unsigned constraint;
    const char* row;  // A's row towards A and B
  };
  const Case cases[] = {{1, "00000001"}, {2, "00000010"}, {4, "00000020"}, {8, "00000002"}, {3, "00000000"}};
  for (const Case& c : cases) {
    const std::string s = std::to_string(c.constraint);
    QelResource* g = group("Droma", "G" + s, kGroupNature);
    g->setVarInt("group/constraint", c.constraint);
    QelResource* a = resource("A" + s, kFixedNature, n1);
    QelResource* b = resource("B" + s, kFixedNature, n1);
    link(g, "HasMember", a);
    link(g, "HasMember", b);
    newLines();
    bind({g});
    const Lines lines = newLines();
    // A member of a group loses the bindable bit: it is bound through its group.
    EXPECT_EQ(natureLine(lines, "A" + s), "00010000") << s;
    const auto row = std::find(lines.begin(), lines.end(), "   A" + s + " (Bsg: 1  Csg: 0)");
    ASSERT_NE(row, lines.end()) << s;
    EXPECT_EQ((row + 1)->substr(10, 8), c.row) << s;  // the value towards B
    endWorkItem();
  }
}

TEST_F(BindRunTest, RelationshipsInTheirBindForms) {
  // Under the new binder a DependsOn or StartsAfter between two fixed resources is bound as its
  // bind/ form; under the old one only the bind/ names are. Only the old binder creates the
  // plain relationship itself.
  struct Case {
    bool newBinder;
    const char* relationship;
    const char* result;   // the line of the result (A and B stand for the case's names)
    const char* created;  // A's binder-made relationship
  };
  const Case cases[] = {
      {true, "DependsOn", "-- Actualize Flag for : A -> DependsOn -> B", nullptr},
      {false, "DependsOn", nullptr, nullptr},
      {false, "bind/DependsOn", "-- Actualize rel: A -> DependsOn -> B", "DependsOn -> B"},
      {true, "StartsAfter", "-- Actualize Flag for : A -> StartsAfter -> B", nullptr},
      {true, "bind/StartsAfter", "-- Actualize Flag for : A -> StartsAfter -> B", nullptr},
  };
  int i = 0;
  for (const Case& c : cases) {
    cluster(c.newBinder);
    const std::string s = std::to_string(i++);
    QelResource* n1 = node("N" + s);
    QelResource* a = resource("A" + s, kFixedNature, n1);
    QelResource* b = resource("B" + s, kFixedNature, n1);
    link(a, c.relationship, b);
    newLines();
    bind({a});
    const Lines lines = newLines();
    std::string result = c.result ? c.result : "";
    if (c.result) {
      result.replace(result.find(" A "), 3, " A" + s + " ");
      result.replace(result.rfind(" B"), 2, " B" + s);
      EXPECT_TRUE(has(lines, result)) << result;
    }
    std::string created = c.created ? std::string(c.created) + s : "";
    EXPECT_EQ(binderLinks(a), c.created ? Lines{created} : Lines{}) << c.relationship << c.newBinder;
    const bool marked = c.newBinder && c.result;
    EXPECT_EQ(var(a, "flag/chosen"), marked ? 1u : 0u) << s;
    EXPECT_EQ(var(b, "flag/chosen"), marked ? 1u : 0u) << s;
    EXPECT_EQ(var(b, "correlation/isViable"), marked ? 1u : 0u) << s;
    EXPECT_EQ(var(a, "order/bind/phase"), c.newBinder ? 1u : 0u) << s;
    EXPECT_EQ(var(n1, "order/bind/phase"), c.newBinder ? 1u : 0u) << s;
    EXPECT_EQ(var(a, "status/binding"), 2u) << s;
    if (marked) {
      EXPECT_TRUE(has(lines, "EMPTY RELATIONSHIP")) << s;  // B has no selector
    }
    endWorkItem();
  }
}

TEST_F(BindRunTest, ADependencyOnAnEquivalencyMemberIsMadeAsDependsOnChosenWithoutEvents) {
  for (bool newBinder : {false, true}) {
    cluster(newBinder);
    const std::string p = newBinder ? "n" : "o";
    QelResource* n1 = node(p + "N1");
    QelResource* a = resource(p + "A", kFixedNature, n1);
    QelResource* e = resource(p + "E", kEquivalencyNature);
    QelResource* m1 = resource(p + "M1", kFixedNature, n1);
    link(e, "Selects/1", m1);
    link(a, newBinder ? "DependsOn" : "bind/DependsOn", e);
    // An agent proxy subscribed to A's configuration events.
    auto* proxy = new QelAgentProxy(nullptr);
    ASSERT_EQ(structure()->addResource(proxy, (p + "P").c_str()), 1);
    link(proxy, "SubscribeEvent/ops/1", a);
    std::unique_ptr<QelAgentProxy::Table> t1, t2, t3;
    proxy->takeTables(t1, t2, t3);
    bind({a});
    EXPECT_EQ(binderLinks(a), Lines{"DependsOn/Chosen -> " + p + "M1"}) << p;
    EXPECT_EQ(proxy->getEventsTable(), nullptr) << p;  // made with events suppressed
    EXPECT_FALSE(structure()->relationshipEventsSuppressed());
    EXPECT_EQ(var(m1, "status/binding"), 2u) << p;
    EXPECT_EQ(var(m1, "flag/chosen"), newBinder ? 1u : 0u) << p;
    // "usage/count" is usage_count + usage_test: the DependsOn to M1 is created twice (once by
    // each sub-problem, A's and E's), and both binds counted the dependency: 2 + 2.
    EXPECT_EQ(var(m1, "usage/count"), 4u) << p;
    EXPECT_TRUE(has(binderLines(), "-- Actualize rel: " + p + "A -> DependsOn/Chosen -> " + p + "M1")) << p;
    // A relationship made outside the run is an event.
    link(a, "DependsOn", n1);
    EXPECT_NE(proxy->getEventsTable(), nullptr);
    endWorkItem();
  }
}

TEST_F(BindRunTest, AFloatingMemberOfAGroupSteersItsMoveGroup) {
  // G holds the floating F (a move group under the new binder) with its constituents C1 (N1,
  // first) and C2 (N2). A floating resource that is no group in the engine (made under the old
  // binder, bound under the new one) gets no policy.
  enum Form { kOld, kNew, kNewWithPlainResource };
  for (Form form : {kOld, kNew, kNewWithPlainResource}) {
    const bool newBinder = form != kOld;
    cluster(newBinder);
    const std::string p = form == kOld ? "o" : form == kNew ? "n" : "x";
    QelResource* n1 = node(p + "N1");
    QelResource* n2 = node(p + "N2");
    QelResource* g = group("Droma", p + "G", kGroupNature);
    g->setVar("request/desiredStatus", 1, "Online");
    QelResource* f = form == kNew ? group("Move", p + "F", kFloatingNature) : resource(p + "F", kFloatingNature);
    f->setVarInt("policy/selection", 1);
    QelResource* c1 = resource(p + "C1", kFixedNature, n1);
    QelResource* c2 = resource(p + "C2", kFixedNature, n2);
    for (auto [c, order] : {std::pair{c1, "Selects/1"}, std::pair{c2, "Selects/2"}}) {
      link(f, order, c);
      if (newBinder) link(f, "HasMember", c);
    }
    link(g, newBinder ? "HasMember" : "bind/HasMember", f);
    newLines();
    bind({g});
    const Lines lines = newLines();
    EXPECT_EQ(var(c1, "status/binding"), 2u) << p;
    EXPECT_EQ(var(c2, "status/binding"), 4u) << p;
    EXPECT_EQ(var(g, "status/binding"), 2u) << p;
    // The constituent's name has no "/": the chosen text begins with "$".
    EXPECT_EQ(textOf(f, "flag/chosen"), "$Online$") << p;
    EXPECT_EQ(var(f, "flag/chosen"), 0u) << p;
    if (form == kNewWithPlainResource) {
      EXPECT_TRUE(has(lines, "-- Actualize move group: xF -> HasMember -> xC1"));
      EXPECT_FALSE(has(lines, "-- choose move group member: xC1"));
      EXPECT_FALSE(has(lines, "-- set group policy: AVTGT=1 SATTGT=1"));
    } else if (newBinder) {
      auto* move = static_cast<QelMoveGroup*>(f->castToResourceGroup());
      ASSERT_NE(move, nullptr);
      const auto* chosen = move->locateGroupMemberPolicy(c1->getId().getHandle());
      const auto* other = move->locateGroupMemberPolicy(c2->getId().getHandle());
      ASSERT_NE(chosen, nullptr);
      ASSERT_NE(other, nullptr);
      EXPECT_EQ(std::make_pair(chosen->getPref(), chosen->getPrefAdj()), std::make_pair(3200, 500));
      EXPECT_EQ(std::make_pair(other->getPref(), other->getPrefAdj()), std::make_pair(1, 0));
      EXPECT_TRUE(inOrder(lines, {"-- Actualize Flag for : " + p + "G -> HasMember -> " + p + "C1",
                                  "-- Actualize move group: " + p + "F -> HasMember -> " + p + "C1",
                                  "-- Reset move group member: " + p + "C2", "-- choose move group member: " + p + "C1",
                                  "-- set group policy: AVTGT=1 SATTGT=1"}));
      EXPECT_EQ(binderLinks(g), Lines{});
    } else {
      // The old binder creates the relationship itself and steers no group.
      EXPECT_EQ(binderLinks(g), Lines{"HasMember -> " + p + "C1"});
      EXPECT_FALSE(has(lines, "-- Actualize move group: " + p + "F -> HasMember -> " + p + "C1"));
    }
    endWorkItem();
  }
}

TEST_F(BindRunTest, TheFailureFormInAMoveRunAndWithoutOne) {
  // A fixed resource without any relationship cannot get options: its sub-problem fails, and
  // with it the run.
  for (bool move : {false, true}) {
    for (bool newBinder : {false, true}) {
      cluster(newBinder);
      const std::string p = std::string(move ? "m" : "s") + (newBinder ? "n" : "o");
      QelResource* n1 = node(p + "N1");
      QelResource* a = resource(p + "A", kFixedNature, n1);
      QelResource* lone = resource(p + "Lone", kFixedNature);
      if (move) a->setVarInt("request/desiredMove", 0x80000002u);
      bind({a, lone});
      EXPECT_EQ(var(a, "status/binding"), 16u) << p;
      EXPECT_EQ(textOf(a, "status/binding"), "Sacrificed") << p;
      EXPECT_EQ(var(lone, "status/binding"), move ? 1u : 16u) << p;
      EXPECT_EQ(var(n1, "status/binding"), move ? 2u : 16u) << p;
      EXPECT_EQ(var(a, "order/bind/phase"), 0u) << p;  // nothing else changes
      endWorkItem();
    }
  }
}

TEST_F(BindRunTest, AResourceNoLongerBoundLosesItsBinderRelationships) {
  // Under the old binder G gets HasMember A; then A's node fails and A waits... is Unbindable:
  // the relationship goes before the new status is written.
  cluster(false);
  QelResource* n1 = node("N1");
  QelResource* g = group("Droma", "G", kGroupNature);
  QelResource* a = resource("A", kFixedNature, n1);
  link(g, "bind/HasMember", a);
  bind({g});
  ASSERT_EQ(binderLinks(g), Lines{"HasMember -> A"});
  ASSERT_EQ(var(a, "status/binding"), 2u);
  endWorkItem();
  a->setVarInt("status/observed", 8);  // failed offline
  bind({g});
  EXPECT_EQ(var(a, "status/binding"), 8u);
  EXPECT_EQ(binderLinks(g), Lines{});
}

TEST_F(BindRunTest, AnExcludedNodeNobodyTouchesEndsUnwanted) {
  cluster(true);
  QelResource* n1 = node("N1");
  n1->setVarInt("status/binding", 0x10000000);
  QelResource* a = resource("A", kFixedNature, node("N2"));
  link(a, "Affinity", n1);
  bind({a, n1});
  EXPECT_EQ(var(a, "status/binding"), 2u);
  EXPECT_EQ(var(n1, "status/binding"), 4u);
  EXPECT_EQ(textOf(n1, "status/binding"), "Unwanted");
}

TEST_F(BindRunTest, ANodeWithAnyExcludedFlagIsNoPlaceForASelection) {
  // The flag takes any value: every one but 0 keeps the node out, 256 and 2^31 as well as 1.
  for (unsigned flag : {0u, 1u, 2u, 256u, 0x80000000u}) {
    cluster(true);
    const std::string p = "X" + std::to_string(flag);
    QelResource* n1 = node(p + "N1");
    n1->setVarInt("flag/excluded", flag);
    QelResource* f = group("Move", p + "F", kFloatingNature);
    f->setVarInt("policy/selection", 1);
    QelResource* c1 = resource(p + "C1", kFixedNature, n1);
    QelResource* c2 = resource(p + "C2", kFixedNature, node(p + "N2"));
    link(f, "Selects/1", c1);
    link(f, "HasMember", c1);
    link(f, "Selects/2", c2);
    link(f, "HasMember", c2);
    bind({f});
    EXPECT_EQ(var(c1, "status/binding") == 2, flag == 0) << flag;
    EXPECT_EQ(var(c2, "status/binding") == 2, flag != 0) << flag;
    endWorkItem();
  }
}

TEST_F(BindRunTest, FiveFloatingMembersOfAnAntiCollocatedGroupAreBoundApart) {
  // The benchmark's policy on one group: under the new binder, five move groups, each with a
  // constituent on each of three nodes, in one resource group with anti-collocation.
  cluster(true);
  std::vector<QelResource*> nodes = {node("N1"), node("N2"), node("N3"), node("N4"), node("N5")};
  QelResource* g = group("Droma", "G", kGroupNature);
  g->setVarInt("group/constraint", 8);
  std::vector<std::vector<QelResource*>> constituents;
  for (int f = 0; f < 5; ++f) {
    QelResource* fl = group("Move", "F" + std::to_string(f), kFloatingNature);
    fl->setVarInt("policy/selection", 1);
    link(g, "HasMember", fl);
    constituents.emplace_back();
    for (int k = 0; k < 5; ++k) {
      QelResource* c = resource("F" + std::to_string(f) + "C" + std::to_string(k), kFixedNature, nodes[std::size_t(k)]);
      link(fl, ("Selects/" + std::to_string(k + 1)).c_str(), c);
      link(fl, "HasMember", c);
      constituents.back().push_back(c);
    }
  }
  bind({g});
  std::vector<int> usedBy(5, -1);
  for (int f = 0; f < 5; ++f) {
    int bound = 0;
    for (int k = 0; k < 5; ++k) {
      if (var(constituents[std::size_t(f)][std::size_t(k)], "status/binding") != 2) continue;
      ++bound;
      EXPECT_EQ(usedBy[std::size_t(k)], -1) << "node " << k << " taken twice";
      usedBy[std::size_t(k)] = f;
    }
    EXPECT_EQ(bound, 1) << "F" << f;
  }
  EXPECT_EQ(var(g, "status/binding"), 2u);
}

TEST_F(BindRunTest, WithoutTheClusterResourceTheOldBinderRunsAtTraceLevelZero) {
  QelResource* n1 = node("N1");
  QelResource* a = resource("A", kFixedNature, n1);
  QelResource* b = resource("B", kFixedNature, n1);
  link(a, "DependsOn", b);
  bind({a});
  EXPECT_EQ(var(a, "status/binding"), 2u);
  EXPECT_EQ(var(a, "order/bind/phase"), 0u);  // no new binder
  const Lines lines = binderLines();
  EXPECT_FALSE(has(lines, "-- Actualize Flag for : A -> DependsOn -> B"));  // DependsOn kept its code
  EXPECT_FALSE(has(lines, "Culled Node N1"));                                // no detail lines
}

TEST(BindRelationshipNames, ActualizedRelId) {
  struct Case {
    long type, cond;
    bool noPlainMember;
    const char* expected;
  };
  const Case cases[] = {
      {4, 3, false, "HasMember/IfOffline"}, {2, 0, true, "DependsOn/Chosen"}, {2, 0, false, "DependsOn"},
      {3, 1, true, "StartsAfter/IfOnline"}, {8, 0, false, "Collocated"},     {9, 2, false, "Affinity/IfNotOnline"},
      {10, 4, false, "AntiCollocated/IfNotOffline"}, {11, 5, false, "AntiAffinity/IfPossible"},
      {12, 0, false, "IsStartable"},        {14, 0, false, "StopsAfter"},     {15, 0, false, "ForceDown"},
      {5, 0, false, nullptr},               {1, 0, false, nullptr},           {13, 0, false, nullptr},
      {-1, 0, false, nullptr},              {16, 0, false, nullptr},          {2, 6, false, nullptr},
      {2, -1, false, nullptr},
  };
  for (const Case& c : cases) {
    const char* got = actualizedRelId(c.type, c.cond, c.noPlainMember);
    if (c.expected) {
      EXPECT_STREQ(got, c.expected) << c.type << " " << c.cond;
    } else {
      EXPECT_EQ(got, nullptr) << c.type << " " << c.cond;
    }
  }
}

}  // namespace
