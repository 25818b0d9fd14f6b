// Relationship classes and the loop check; binder relationships, unbinding and the walks over a
// resource's relationships.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/agent/qel_agent_proxy.h"
#include "engine/agent/qel_resource_instance.h"
#include "engine/core/qel_structure.h"
#include "engine/pcode/qel_pcode_context.h"
#include "engine/pcode/qel_pcode_interpreter.h"
#include "engine/dv/qel_trace.h"
#include "engine/dv/testing/qel_dv_test_support.h"

namespace {

using DV = QelDataVector;
using Rel = QelRelationship;

// A group: an agent resource that records the member policies set on it.
class TestGroup : public QelResourceInstance, public QelAgent {
 public:
  TestGroup() : QelResourceInstance(static_cast<QelConfig::Source*>(nullptr)) {}
  // Larger than a pool block of the plain resource kind.
  static void* operator new(std::size_t size) { return ::operator new(size); }
  static void operator delete(void* p) { ::operator delete(p); }
  QelAgent* castToAgent() override { return this; }
  QelResource* castToResource() override { return this; }
  int setGroupMemberPolicy(QelImmStr::Handle* memberId, const char* policy) override {
    policies.push_back(std::string(QelImmStr::getText(memberId).c_str()) + "=" + policy);
    return 1;
  }
  std::vector<std::string> policies;
};

std::vector<std::string>* gTrace = nullptr;
void recordTrace(IString*, unsigned, unsigned, const char* text) {
  if (gTrace) gTrace->push_back(text);
}

class RelationshipClassTest : public ::testing::Test {
 protected:
  RelationshipClassTest() : previousSink(qelInstalledTraceSink()) {
    structure->setCurrentContext(&context);
    gTrace = &lines;
    qelInstallTraceSink(&recordTrace);
  }
  ~RelationshipClassTest() override {
    out.reset();
    structure.reset();
    qelInstallTraceSink(previousSink);
    gTrace = nullptr;
  }
  bool traced(const char* text) const {
    for (const std::string& l : lines) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  QelResource* make(const char* id) { return add(new QelResourceInstance(static_cast<QelConfig::Source*>(nullptr)), id); }
  template <class R>
  R* add(R* r, const char* id) {
    EXPECT_EQ(structure->addResource(r, id), 1);
    return r;
  }
  QelImmStr id(const char* t) { return QelImmStr(t, structure->dictionary()); }
  void link(QelResource* from, const char* relId, QelResource* to) {
    ASSERT_EQ(from->addRelationship(relId, to->getId().getHandle(), to), 1);
  }
  bool linked(QelResource* from, const char* relId, QelResource* to) {
    return from->hasRelationshipTo(Rel::FORWARD, id(relId).getHandle(), to->getId().getHandle()) != 0;
  }
  Rel::Class* dependsOnClass(int fSubRels = 0) {
    Rel::Class* c = structure->createRelationshipClass("Dependencies");
    c->addRelationship("DependsOn", Rel::FORWARD, fSubRels);
    return c;
  }

  QelDvTestEngine engine;
  std::unique_ptr<QelStructure> structure = std::make_unique<QelStructure>();
  std::unique_ptr<DV::OutMsg> out = std::make_unique<DV::OutMsg>(nullptr, &engine.request(), &engine.structure(),
                                                                 nullptr, false, false);
  QelPCode::Interpreter interpreter;
  QelPCode::Interpreter::Context context{&interpreter};
  std::vector<std::string> lines;
  QelTraceFunc previousSink;
};

TEST_F(RelationshipClassTest, ChainThenCycleReportedOnceAndItsLinkRemovedThenClean) {
  QelResource* a = make("A");
  QelResource* b = make("B");
  QelResource* c = make("C");
  dependsOnClass();
  link(a, "DependsOn", b);
  link(b, "DependsOn", c);
  EXPECT_EQ(structure->iv_fCheckForRelationshipLoopsPending, 1);
  structure->checkForRelationshipLoops();
  EXPECT_EQ(structure->iv_fCheckForRelationshipLoopsPending, 0);
  EXPECT_EQ(context.getNumberOfReportedProblems(), 0u);
  EXPECT_EQ(context.getRetCode(), 0u);

  link(c, "DependsOn", a);
  structure->checkForRelationshipLoops();
  EXPECT_EQ(context.getNumberOfReportedProblems(), 1u);
  EXPECT_EQ(context.getRetCode(), unsigned(DV::rcWorkItemError));
  EXPECT_EQ(unsigned(DV::rsnRelationshipLoopDetected), 94u);
  EXPECT_EQ(context.getRetCodeReason(), DV::getReasonCode(DV::rsnRelationshipLoopDetected));
  // The pair just established closes the loop: it is reported, and it goes at both ends.
  EXPECT_TRUE(traced("(C->DependsOn->A: FORWARD, REL-CLASS: Dependencies)"));
  EXPECT_TRUE(linked(a, "DependsOn", b));
  EXPECT_TRUE(linked(b, "DependsOn", c));
  EXPECT_FALSE(linked(c, "DependsOn", a));
  EXPECT_EQ(a->locateRelationship(Rel::BACKWARD, "DependsOn"), nullptr);

  context.resetRetCode();
  structure->checkForRelationshipLoops();
  EXPECT_EQ(context.getNumberOfReportedProblems(), 1u);
  EXPECT_EQ(context.getRetCode(), 0u);
}

// After a check the class's graph has no loop, so only the pairs established since are searched,
// from both their ends: each case checks a set of links, then adds more in one batch.
TEST_F(RelationshipClassTest, NewPairsAreCheckedFromBothEnds) {
  struct Link {
    const char* from;
    const char* rel;
    const char* to;
  };
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, Rel::DIRECTION>> entries;
    std::vector<Link> checked, added;
    std::vector<std::string> reports;  // the loop texts, in order
    int fSubRels = 0;                  // the entries cover the ids below their own
  } cases[] = {
      {"a chain grown from its tail, then closed", {{"DependsOn", Rel::FORWARD}},
       {{"C", "DependsOn", "D"}, {"B", "DependsOn", "C"}, {"A", "DependsOn", "B"}},
       {{"D", "DependsOn", "A"}},
       {"D->DependsOn->A: FORWARD"}},
      {"a long way round that does not close", {{"DependsOn", Rel::FORWARD}},
       {{"A", "DependsOn", "B"}, {"B", "DependsOn", "C"}, {"A", "DependsOn", "D"}},
       {{"D", "DependsOn", "C"}},
       {}},
      {"edges walked backward", {{"StartsAfter", Rel::BACKWARD}},
       {{"A", "StartsAfter", "B"}},
       {{"B", "StartsAfter", "A"}},
       {"B->StartsAfter->A: BACKWARD"}},
      {"two new pairs close one loop: the first in order goes", {{"DependsOn", Rel::FORWARD}},
       {{"B", "DependsOn", "C"}},
       {{"C", "DependsOn", "A"}, {"A", "DependsOn", "B"}},
       {"A->DependsOn->B: FORWARD"}},
      {"a loop of two relationships of the class", {{"DependsOn", Rel::FORWARD}, {"StartsAfter", Rel::FORWARD}},
       {{"A", "DependsOn", "B"}},
       {{"B", "StartsAfter", "A"}},
       {"B->StartsAfter->A: FORWARD"}},
      {"a relationship of another id is no edge", {{"DependsOn", Rel::FORWARD}},
       {{"A", "DependsOn", "B"}},
       {{"B", "StartsAfter", "A"}},
       {}},
      {"pairs of an id no class covers are passed over, the covered one behind them still closes", {{"DependsOn", Rel::FORWARD}},
       {{"A", "DependsOn", "B"}, {"B", "DependsOn", "C"}},
       {{"A", "StartsAfter", "C"}, {"B", "StartsAfter", "A"}, {"C", "DependsOn", "A"}},
       {"C->DependsOn->A: FORWARD"}},
      {"a relationship below an entry that covers its sub-relationships closes a loop", {{"DependsOn", Rel::FORWARD}},
       {{"A", "DependsOn", "B"}},
       {{"B", "DependsOn/soft", "A"}},
       {"B->DependsOn/soft->A: FORWARD"}, 1},
      {"an id below an entry that does not cover its sub-relationships is no edge", {{"DependsOn", Rel::FORWARD}},
       {{"A", "DependsOn", "B"}},
       {{"B", "DependsOn/soft", "A"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    structure.reset();
    structure = std::make_unique<QelStructure>();
    structure->setCurrentContext(&context);
    context.resetRetCode();
    lines.clear();
    Rel::Class* k = structure->createRelationshipClass("K");
    for (auto& [rel, dir] : c.entries) k->addRelationship(rel, dir, c.fSubRels);
    auto resource = [this](const char* name) {
      QelResource* r = structure->locateResource(name);
      return r ? r : make(name);
    };
    for (const Link& l : c.checked) link(resource(l.from), l.rel, resource(l.to));
    structure->checkForRelationshipLoops();
    ASSERT_EQ(context.getRetCode(), 0u);
    for (const Link& l : c.added) link(resource(l.from), l.rel, resource(l.to));
    structure->checkForRelationshipLoops();
    std::vector<std::string> reports;
    for (const std::string& line : lines) {
      const std::size_t open = line.find('('), end = line.find(", REL-CLASS: K)");
      if (open != std::string::npos && end != std::string::npos) reports.push_back(line.substr(open + 1, end - open - 1));
    }
    EXPECT_EQ(reports, c.reports);
    EXPECT_EQ(structure->iv_fCheckForRelationshipLoopsPending, 0);
    // What was reported is gone; the next check finds nothing.
    context.resetRetCode();
    structure->checkForRelationshipLoops();
    EXPECT_EQ(context.getRetCode(), 0u);
  }
}

// A pair made and deleted again before the check, and a pair that two classes cover (the first
// class's report deletes it), are each handled once.
TEST_F(RelationshipClassTest, PairsGoneBeforeTheirTurnAreSkipped) {
  QelResource* a = make("A");
  QelResource* b = make("B");
  for (const char* id : {"K1", "K2"}) structure->createRelationshipClass(id)->addRelationship("DependsOn", Rel::FORWARD, 0);
  link(a, "DependsOn", b);
  structure->checkForRelationshipLoops();
  link(b, "DependsOn", a);
  ASSERT_EQ(a->removeRelationship("DependsOn", b->getId().getHandle(), 0), 1);
  link(a, "DependsOn", b);
  structure->checkForRelationshipLoops();
  EXPECT_EQ(context.getNumberOfReportedProblems(), 1u);
  EXPECT_TRUE(traced("(A->DependsOn->B: FORWARD, REL-CLASS: K1)"));
  EXPECT_TRUE(linked(b, "DependsOn", a));
  EXPECT_FALSE(linked(a, "DependsOn", b));
}

// Pairs established while no class exists still ask for a check, and a class made afterwards
// finds the loop among them (its first check takes its whole graph); a class that has checked
// its graph then takes only what is new.
TEST_F(RelationshipClassTest, PairsMadeBeforeAnyClassAreCheckedByAClassMadeLater) {
  QelResource* a = make("A");
  QelResource* b = make("B");
  QelResource* c = make("C");
  link(a, "DependsOn", b);
  link(b, "DependsOn", a);
  EXPECT_EQ(structure->iv_fCheckForRelationshipLoopsPending, 1);
  structure->checkForRelationshipLoops();
  EXPECT_EQ(structure->iv_fCheckForRelationshipLoopsPending, 0);
  EXPECT_EQ(context.getNumberOfReportedProblems(), 0u);

  dependsOnClass();
  link(c, "StartsAfter", a);
  EXPECT_EQ(structure->iv_fCheckForRelationshipLoopsPending, 1);
  structure->checkForRelationshipLoops();
  EXPECT_EQ(context.getNumberOfReportedProblems(), 1u);
  EXPECT_EQ(int(linked(a, "DependsOn", b)) + int(linked(b, "DependsOn", a)), 1);

  context.resetRetCode();
  link(c, "DependsOn", c);
  structure->checkForRelationshipLoops();
  EXPECT_EQ(context.getNumberOfReportedProblems(), 2u);
  EXPECT_TRUE(traced("(C->DependsOn->C: FORWARD, REL-CLASS: Dependencies)"));
}

TEST_F(RelationshipClassTest, OutsideAWorkItemTheLoopGoesToTheTrace) {
  structure->setCurrentContext(nullptr);
  QelResource* a = make("A");
  QelResource* b = make("B");
  dependsOnClass();
  link(a, "DependsOn", b);
  link(b, "DependsOn", a);
  structure->checkForRelationshipLoops();
  EXPECT_EQ(int(linked(a, "DependsOn", b)) + int(linked(b, "DependsOn", a)), 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ZOLME-SETRETCODE 12:"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("REL-CLASS: Dependencies"), std::string::npos) << lines[0];
}

TEST_F(RelationshipClassTest, WhatTheCheckFollows) {
  QelResource* a = make("A");
  QelResource* b = make("B");
  // Without entries nothing is checked.
  structure->createRelationshipClass("Empty");
  link(a, "DependsOn", b);
  link(b, "DependsOn", a);
  structure->checkForRelationshipLoops();
  EXPECT_EQ(context.getNumberOfReportedProblems(), 0u);
  // A relationship of another id is no edge; a broken link is not followed.
  Rel::Class* c = structure->createRelationshipClass("Starts");
  c->addRelationship("StartsAfter", Rel::FORWARD, 0);
  link(a, "StartsAfter", b);
  b->addRelationship("StartsAfter", id("Gone").getHandle(), nullptr);
  structure->checkForRelationshipLoops();
  EXPECT_EQ(context.getNumberOfReportedProblems(), 0u);
  // Sub-relationships count only with the flag.
  QelResource* x = make("X");
  QelResource* y = make("Y");
  link(x, "StartsAfter/soft", y);
  link(y, "StartsAfter", x);
  structure->checkForRelationshipLoops();
  EXPECT_EQ(context.getNumberOfReportedProblems(), 0u);
  c->addRelationship("StartsAfter", Rel::FORWARD, 1);
  structure->checkForRelationshipLoops();
  EXPECT_EQ(context.getNumberOfReportedProblems(), 1u);
  EXPECT_EQ(int(linked(x, "StartsAfter/soft", y)) + int(linked(y, "StartsAfter", x)), 1);
}

// The searches keep what they read of each resource's edges; every later change to a resource's
// links counts: a partner deleted and made again (at the same address or not), a link removed,
// a sub-relationship added once the class takes them.
TEST_F(RelationshipClassTest, SearchesFollowLinksChangedSinceTheLastSearch) {
  QelResource* a = make("A");
  QelResource* b = make("B");
  QelResource* c = make("C");
  QelResource* d = make("D");
  Rel::Class* k = dependsOnClass();
  link(a, "DependsOn", b);
  link(b, "DependsOn", c);
  structure->checkForRelationshipLoops();
  link(d, "DependsOn", a);  // searched: A, B and C below, D above
  structure->checkForRelationshipLoops();
  ASSERT_EQ(context.getNumberOfReportedProblems(), 0u);

  // C goes and comes back: B's link waits for it, then is completed; C -> D closes the loop.
  delete c;
  structure->checkForRelationshipLoops();
  c = make("C");
  structure->checkForRelationshipLoops();
  ASSERT_EQ(context.getNumberOfReportedProblems(), 0u);
  link(c, "DependsOn", d);
  structure->checkForRelationshipLoops();
  EXPECT_EQ(context.getNumberOfReportedProblems(), 1u);
  EXPECT_TRUE(traced("(C->DependsOn->D: FORWARD, REL-CLASS: Dependencies)"));
  EXPECT_FALSE(linked(c, "DependsOn", d));

  // Without B -> C, C -> D closes nothing.
  context.resetRetCode();
  ASSERT_EQ(b->removeRelationship("DependsOn", c->getId().getHandle(), 0), 1);
  link(c, "DependsOn", d);
  structure->checkForRelationshipLoops();
  EXPECT_EQ(context.getRetCode(), 0u);
  EXPECT_TRUE(linked(c, "DependsOn", d));

  // A sub-relationship B -> C counts once the class takes them.
  k->addRelationship("DependsOn", Rel::FORWARD, 1);
  structure->checkForRelationshipLoops();
  ASSERT_EQ(context.getRetCode(), 0u);
  link(b, "DependsOn/soft", c);
  structure->checkForRelationshipLoops();
  EXPECT_EQ(context.getRetCode(), unsigned(DV::rcWorkItemError));
  EXPECT_TRUE(traced("(B->DependsOn/soft->C: FORWARD, REL-CLASS: Dependencies)"));
  EXPECT_FALSE(linked(b, "DependsOn/soft", c));
}

// A resource's partner list kept between searches grows past one partner, shrinks back to one
// and moves when the kept lists outgrow their table (a chain of 40 resources is searched).
TEST_F(RelationshipClassTest, KeptPartnerListsOfEverySizeAnswerLikeAFreshWalk) {
  dependsOnClass();
  std::vector<QelResource*> chain;
  for (int i = 0; i < 40; ++i) chain.push_back(make(("R" + std::to_string(i)).c_str()));
  for (int i = 0; i + 1 < 40; ++i) link(chain[i], "DependsOn", chain[i + 1]);
  QelResource* hub = make("H");
  QelResource* p0 = make("P0");
  link(hub, "DependsOn", p0);
  structure->checkForRelationshipLoops();
  link(chain.back(), "DependsOn", hub);  // searched: H's list holds P0 alone
  structure->checkForRelationshipLoops();
  ASSERT_EQ(context.getNumberOfReportedProblems(), 0u);
  ASSERT_EQ(chain.back()->removeRelationship("DependsOn", hub->getId().getHandle(), 0), 1);
  structure->checkForRelationshipLoops();

  // H -> P0, P1, P2, R0: R39 -> H closes the loop through the last of four partners.
  QelResource* p1 = make("P1");
  QelResource* p2 = make("P2");
  link(hub, "DependsOn", p1);
  link(hub, "DependsOn", p2);
  link(hub, "DependsOn", chain.front());
  structure->checkForRelationshipLoops();
  link(chain.back(), "DependsOn", hub);
  structure->checkForRelationshipLoops();
  EXPECT_EQ(context.getNumberOfReportedProblems(), 1u);
  EXPECT_TRUE(traced("(R39->DependsOn->H: FORWARD, REL-CLASS: Dependencies)"));
  EXPECT_FALSE(linked(chain.back(), "DependsOn", hub));

  // Without H -> R0 and H -> P1, P2 (one partner again), R39 -> H stays, and P0 -> R39 closes
  // the loop H -> P0 -> R39 -> H.
  for (QelResource* p : {chain.front(), p1, p2}) {
    ASSERT_EQ(hub->removeRelationship("DependsOn", p->getId().getHandle(), 0), 1);
  }
  context.resetRetCode();
  link(chain.back(), "DependsOn", hub);
  structure->checkForRelationshipLoops();
  EXPECT_EQ(context.getRetCode(), 0u);
  EXPECT_TRUE(linked(chain.back(), "DependsOn", hub));
  link(p0, "DependsOn", chain.back());
  structure->checkForRelationshipLoops();
  EXPECT_EQ(context.getRetCode(), unsigned(DV::rcWorkItemError));
  EXPECT_TRUE(traced("(P0->DependsOn->R39: FORWARD, REL-CLASS: Dependencies)"));
  EXPECT_FALSE(linked(p0, "DependsOn", chain.back()));
}

TEST_F(RelationshipClassTest, EntriesTakeOneUseOfTheirIdAndRestoredClassesReplace) {
  Rel::Class* c = structure->createRelationshipClass("K");
  QelImmStr rel = id("DependsOn");
  const unsigned before = QelImmStr::getUsage(rel.getHandle());
  c->addRelationship(rel.getHandle(), Rel::FORWARD, 0);
  c->addRelationship(rel.getHandle(), Rel::FORWARD, 1);  // only the flag changes
  c->addRelationship(rel.getHandle(), Rel::BACKWARD, 0);
  EXPECT_EQ(QelImmStr::getUsage(rel.getHandle()), before + 2);
  ASSERT_EQ(c->getMap().size(), 2u);
  EXPECT_EQ(c->getMap().begin()->second, 1);
  EXPECT_EQ(c->removeRelationship("Unknown", Rel::FORWARD), 0);
  EXPECT_EQ(c->removeRelationship("DependsOn", Rel::BACKWARD), 1);
  EXPECT_EQ(c->removeRelationship("DependsOn", Rel::BACKWARD), 0);
  EXPECT_EQ(QelImmStr::getUsage(rel.getHandle()), before + 1);
  // Defining it again empties it.
  EXPECT_EQ(structure->createRelationshipClass("K"), c);
  EXPECT_TRUE(c->getMap().empty());
  EXPECT_EQ(QelImmStr::getUsage(rel.getHandle()), before);
  // A class of the same id replaces the registered one.
  auto* other = new Rel::Class(id("K").getHandle());
  structure->addOrReplaceRelationshipClass(other);
  EXPECT_EQ(structure->locateRelationshipClass("K"), other);
  EXPECT_EQ(structure->getNumberOfRelationshipClasses(), 1u);
}

TEST_F(RelationshipClassTest, ClassQueryRow) {
  Rel::Class* c = structure->createRelationshipClass("K");
  c->addRelationship("StartsAfter", Rel::BACKWARD, 1);
  c->addRelationship("DependsOn", Rel::FORWARD, 0);
  c->query(out->addTable(QelDvTableDescriptorData(1, 0x80000026, {0x3081, 0x11011}, {0x3011, 0x3020, 0x3090}).get(),
                         nullptr, 1));
  std::vector<std::uint32_t> w = qelDvExternalize(out.get());
  QelDvParsedVector v = QelDvParsedVector::parse(w.data(), 4 * w.size());
  const auto* t = v.table(1);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->rows.size(), 1u);
  EXPECT_EQ(v.text(t->rows[0].cells[0]), "K");
  ASSERT_EQ(t->rows[0].blocks.size(), 2u);
  EXPECT_EQ(v.text(t->rows[0].blocks[0][0]), "DependsOn");
  EXPECT_EQ(t->rows[0].blocks[0][1], 0u);
  EXPECT_EQ(t->rows[0].blocks[0][2], 0u);
  EXPECT_EQ(v.text(t->rows[0].blocks[1][0]), "StartsAfter");
  EXPECT_EQ(t->rows[0].blocks[1][1], 1u);
  EXPECT_EQ(t->rows[0].blocks[1][2], 1u);
}

// --- Binder relationships ---

TEST_F(RelationshipClassTest, UnbindTakesOnlyTheBinderRelationships) {
  QelResource* r = make("R");
  QelResource* node = make("N1");
  QelResource* other = make("N2");
  node->setVarInt("usage/limit", 1);
  node->setVarInt("usage/count", 2);
  other->setVarInt("usage/count", 5);  // no limit: not counted
  link(r, "DependsOn", other);
  structure->setupInternalConfigSources();
  structure->setUpdateConfigSource(structure->getCurrentDynamicBinderRels());
  link(r, "RunsOn", node);
  link(r, "Uses", other);
  structure->setUpdateConfigSource(nullptr);
  EXPECT_EQ(r->runsOn(), node);
  QelAgent* droma = reinterpret_cast<QelAgent*>(0x1);
  g_pDromaAgent = droma;
  // A subscriber to every resource's configuration events.
  QelResource* globals = make("QelGlobals");
  auto* watcher = new QelAgentProxy(nullptr);
  add(watcher, "Watcher");
  link(watcher, "SubscribeEvent/ops/1", globals);
  std::unique_ptr<QelAgentProxy::Table> m, e, s;
  watcher->takeTables(m, e, s);

  r->unbind();
  EXPECT_EQ(g_pDromaAgent, droma);  // taken away only while the binder relationships went
  g_pDromaAgent = nullptr;
  EXPECT_EQ(r->runsOn(), nullptr);
  EXPECT_FALSE(linked(r, "Uses", other));
  EXPECT_TRUE(linked(r, "DependsOn", other));
  EXPECT_EQ(node->getVarInt("usage/count"), 1u);
  EXPECT_EQ(other->getVarInt("usage/count"), 5u);
  EXPECT_EQ(r->getVarInt("status/binding"), 1u);
  EXPECT_STREQ(r->getVarStr("status/binding"), "Unbound");
  EXPECT_EQ(watcher->getEventsTable(), nullptr);  // no relationship events meanwhile
  EXPECT_FALSE(structure->relationshipEventsSuppressed());
  EXPECT_EQ(structure->getUnboundDynamicBinderRels()->getNumberOfObjects(), 0u);

  // A resource without binder relationships only changes its binding status.
  QelResource* plain = make("P");
  plain->unbind();
  EXPECT_STREQ(plain->getVarStr("status/binding"), "Unbound");
}

TEST_F(RelationshipClassTest, UnbindFromTheBackwardSideAndTheCountStopsAtZero) {
  QelResource* r = make("R");
  QelResource* user = make("U");
  r->setVarInt("usage/limit", 1);
  structure->setupInternalConfigSources();
  structure->setUpdateConfigSource(structure->getCurrentDynamicBinderRels());
  link(user, "Uses", r);
  structure->setUpdateConfigSource(nullptr);
  r->unbindRels();  // the link is found through r's backward relationship
  EXPECT_FALSE(linked(user, "Uses", r));
  EXPECT_EQ(r->getVarInt("usage/count"), 0u);
  EXPECT_EQ(r->getNumberOfVariables(), 1u);  // usage/limit only
}

TEST_F(RelationshipClassTest, NewBinderResetsThePolicyInTheFirstGroup) {
  make("Cluster")->setVarInt("attribute/code/version", 8);
  QelResource* m = make("M");
  auto* g1 = add(new TestGroup, "G1");
  auto* g2 = add(new TestGroup, "G2");
  link(g1, "HasMember", m);
  link(g2, "HasMember", m);
  m->unbind();
  ASSERT_EQ(g1->policies.size(), 1u);
  EXPECT_EQ(g1->policies[0], "M=PREF=1 PREFADJ=0");
  EXPECT_TRUE(g2->policies.empty());  // the walk stops after the first
}

TEST_F(RelationshipClassTest, PartnerWalksAndTests) {
  QelResource* a = make("A");
  QelResource* b = make("B");
  QelResource* c = make("C");
  EXPECT_EQ(a->forEachRelationshipPartner(Rel::FORWARD, [](const char*, const char*, void*) { return 0; }, nullptr), 1);
  link(a, "DependsOn", b);
  link(a, "DependsOn/soft", c);
  a->addRelationship("DependsOn", id("Gone").getHandle(), nullptr);
  std::vector<std::string> seen;
  EXPECT_EQ(a->forEachRelationshipPartner(Rel::FORWARD,
                                          [](const char* rel, const char* partner, void* p) {
                                            static_cast<std::vector<std::string>*>(p)->push_back(
                                                std::string(rel) + ">" + partner);
                                            return 1;
                                          },
                                          &seen),
            1);
  EXPECT_EQ(seen, (std::vector<std::string>{"DependsOn>B", "DependsOn/soft>C"}));
  int calls = 0;
  EXPECT_EQ(a->forEachRelationshipPartner2(Rel::FORWARD,
                                           [](const char*, QelResource*, void* p) {
                                             ++*static_cast<int*>(p);
                                             return 0;
                                           },
                                           &calls),
            0);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(a->hasRelationshipTo(Rel::FORWARD, id("DependsOn").getHandle(), id("Gone").getHandle()), 1);
  EXPECT_EQ(b->hasRelationshipTo(Rel::BACKWARD, id("DependsOn").getHandle(), id("A").getHandle()), 1);
  EXPECT_EQ(b->hasRelationshipTo(Rel::FORWARD, id("DependsOn").getHandle(), id("A").getHandle()), 0);
  a->addRelationship("RunsOn", id("Node9").getHandle(), nullptr);
  EXPECT_EQ(a->runsOn(), nullptr);  // broken
  EXPECT_EQ(a->forEachRequest([](QelAgent::Request*, void*) { return 0; }, nullptr), 1);
  EXPECT_EQ(a->forEachVote([](QelAgent::Request::Vote*, void*) { return 0; }, nullptr), 1);
  // Renaming to a taken id changes nothing.
  EXPECT_EQ(a->rename("B"), 0);
  EXPECT_EQ(structure->locateResource("A"), a);
}

TEST_F(RelationshipClassTest, ExcludedNodeAlongTheMembershipChain) {
  QelResource* m = make("M");
  QelResource* g1 = make("G1");
  QelResource* g2 = make("G2");
  link(g1, "bind/HasMember", m);
  link(g2, "HasMember", g1);
  g2->setVar("resource/exclude/list", 0, "node1 node2");
  EXPECT_EQ(m->hasDromaGroupExcludedNode("node2"), 1);
  EXPECT_EQ(m->hasDromaGroupExcludedNode("node3"), 0);
  // A broken link ends the walk.
  QelResource* lone = make("L");
  QelResource* g3 = make("G3");
  link(g3, "bind/HasMember", lone);
  g3->addRelationship("HasMember", id("Gone").getHandle(), nullptr);
  QelResource* g4 = make("G4");
  g4->setVar("resource/exclude/list", 0, "node2");
  lone->addRelationship("HasMember", g4->getId().getHandle(), g4);
  EXPECT_EQ(lone->hasDromaGroupExcludedNode("node2"), 0);
  // A membership cycle ends the walk too.
  link(g1, "HasMember", g2);
  EXPECT_EQ(m->hasDromaGroupExcludedNode("node3"), 0);
}

TEST_F(RelationshipClassTest, VotesPassAlongARelationshipAndItsSubRelationships) {
  QelResource* g = make("G");
  QelResource* m1 = make("M1");
  QelResource* m2 = make("M2");
  link(g, "HasMember", m1);
  link(g, "HasMember/extra", m2);
  g->addRelationship("HasMember", id("Gone").getHandle(), nullptr);
  QelAgent::Request* r = g->createRequest("desiredStatus", "op", 1, 10, 0, 0, 0, 0, 0);
  g->addRequest(r);
  QelAgent::Request::Vote* v = r->getVote(1);
  QelAgent::Request::Propagation::Descriptor only(id("HasMember").getHandle(), Rel::FORWARD, 0, 2);
  QelAgent::Request::Propagation::Descriptor withSubs(id("HasMember").getHandle(), Rel::FORWARD, 1, 2);
  g->propagateVote(v, 0, &only);
  QelAgent::Request::Vote* target = r->getVote(2);
  EXPECT_TRUE(m1->holdsVote(target));
  EXPECT_FALSE(m2->holdsVote(target));
  g->propagateVote(v, 0, &withSubs);  // M1 a second time: one vote with a higher usage
  EXPECT_TRUE(m2->holdsVote(target));
  EXPECT_EQ(m1->getNumberOfVotes(), 1u);
  g->propagateVote(v, 1, &only);
  EXPECT_TRUE(m1->holdsVote(target));
  g->propagateVote(v, 1, &withSubs);
  EXPECT_FALSE(m1->holdsVote(target));
  EXPECT_FALSE(m2->holdsVote(target));
  // A relationship the resource does not have passes nothing.
  QelAgent::Request::Propagation::Descriptor none(id("DependsOn").getHandle(), Rel::FORWARD, 1, 2);
  g->propagateVote(v, 0, &none);
  EXPECT_EQ(m1->getNumberOfVotes(), 0u);
}

TEST_F(RelationshipClassTest, TheEvaluationCycleChecksLoopsFirstThenRunsTheCorrelations) {
  QelResource* a = make("A");
  QelResource* b = make("B");
  dependsOnClass();
  Rel::Condition* up = structure->getRelConTrigger()->createCondition(
      "up", "DependsOn", Rel::FORWARD, QelTrigger::Correlation::twoStateCorrelation, 0);
  up->addLocalOperator(QelTrigger::Correlation::Operator::opEquals << 8, id("state").getHandle(), nullptr, 1);
  b->setVarInt("state", 1);
  link(a, "DependsOn", b);
  link(b, "DependsOn", a);
  structure->evaluate(&context, 0);
  EXPECT_EQ(structure->iv_fCheckForRelationshipLoopsPending, 0);
  EXPECT_EQ(context.getRetCode(), unsigned(DV::rcWorkItemError));
  // The walk starts at B (last by id): B -> A -> B, so A -> B closes the loop and goes.
  EXPECT_FALSE(linked(a, "DependsOn", b));
  EXPECT_TRUE(linked(b, "DependsOn", a));
  EXPECT_EQ(structure->getCorrelationEvaluationRank(), QelStructure::NUM_OF_RANKS);
  // B depends on A, whose state is not 1: false in the implicit (three-state) root.
  EXPECT_EQ(b->getVarInt("%fd:up"), 1u);
  EXPECT_EQ(a->getVarInt("%fd:up"), 0u);
}

}  // namespace
