// Relationship conditions and dependencies: values at supporting resources, aggregation at the
// dependent ones (AND, OR, numeric), broken links, paths of several parts and the collection of
// empty sub-dependencies, and the condition queries.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/agent/qel_resource_instance.h"
#include "engine/core/qel_structure.h"
#include "engine/dv/testing/qel_dv_test_support.h"

namespace {

using DV = QelDataVector;
using Rel = QelRelationship;
using Corr = QelTrigger::Correlation;
using Op = Corr::Operator;

unsigned attr(unsigned op, unsigned relation = 0) { return (op << 8) | relation; }

class RelationshipCorrelationTest : public ::testing::Test {
 protected:
  ~RelationshipCorrelationTest() override {
    out.reset();
    structure.reset();
  }
  QelResource* make(const char* id) {
    auto* r = new QelResourceInstance(static_cast<QelConfig::Source*>(nullptr));
    EXPECT_EQ(structure->addResource(r, id), 1);
    return r;
  }
  QelImmStr::Handle* h(const char* t) { return structure->dictionary()->acquireHandle(t); }
  QelImmStr id(const char* t) { return QelImmStr(t, structure->dictionary()); }
  Rel::Condition::Trigger* con() { return structure->getRelConTrigger(); }
  Rel::Dependency::Trigger* dep() { return structure->getRelDepTrigger(); }
  // A condition true where "state" is 1.
  Rel::Condition* online(const char* name, const char* relId, Rel::DIRECTION dir,
                         Corr::StateModel model = Corr::threeStateCorrelation) {
    Rel::Condition* c = con()->createCondition(name, relId, dir, model, 2);
    if (c) c->addLocalOperator(attr(Op::opEquals), state.getHandle(), nullptr, 1);
    return c;
  }
  void link(QelResource* from, const char* relId, QelResource* to) {
    ASSERT_EQ(from->addRelationship(relId, to->getId().getHandle(), to), 1);
  }
  unsigned var(QelResource* r, const char* name) { return r->getVarInt(name); }
  DV::OutMsgTable* table(const QelDvTableDescriptorData& d) { return out->addTable(d.get(), nullptr, 1); }
  QelDvParsedVector written() {
    std::vector<std::uint32_t> w = qelDvExternalize(out.get());
    return QelDvParsedVector::parse(w.data(), 4 * w.size());
  }

  QelDvTestEngine engine;
  std::unique_ptr<QelStructure> structure = std::make_unique<QelStructure>();
  std::unique_ptr<DV::OutMsg> out = std::make_unique<DV::OutMsg>(nullptr, &engine.request(), &engine.structure(),
                                                                 nullptr, false, false);
  QelImmStr state = id("state");
};

TEST_F(RelationshipCorrelationTest, ConditionIdsDirectionsAndTheDependencyChain) {
  Rel::Condition* c = online("up", "DependsOn", Rel::FORWARD);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(QelImmStr::getText(c->getId()), "%fc:up/DependsOn");
  EXPECT_EQ(c->getVariable(), c->getId());
  EXPECT_EQ(c->getDirection(), Rel::BACKWARD);  // evaluated at the supporting resources
  Rel::Dependency* leaf = c->getDependency();
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(QelImmStr::getText(leaf->getId()), "%fd:up/DependsOn");
  EXPECT_EQ(leaf->getDirection(), Rel::FORWARD);
  EXPECT_EQ(QelImmStr::getText(leaf->getRelationshipId()), "DependsOn");
  EXPECT_EQ(leaf->getEvaluationRank(), 3u);
  EXPECT_EQ(leaf->getCondition(), c);
  Rel::Dependency* root = dep()->locateDependency("up", Rel::FORWARD);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(leaf->getParent(), root);
  EXPECT_EQ(root->getStateModel(), Corr::threeStateCorrelation);
  EXPECT_EQ(con()->locateCondition("up", "DependsOn", Rel::FORWARD), c);
  EXPECT_EQ(con()->locateCondition("up", "DependsOn", Rel::BACKWARD), nullptr);

  // Defined again: same object, operators gone, new state model and rank; the leaf keeps its rank.
  c->setHistoryMsg(1, h("UP"));
  Rel::Condition* again = con()->createCondition("up", "DependsOn", Rel::FORWARD, Corr::twoStateCorrelation, 5);
  EXPECT_EQ(again, c);
  EXPECT_TRUE(c->getCompoundOperator().isEmpty());
  EXPECT_EQ(c->getStateModel(), Corr::twoStateCorrelation);
  EXPECT_EQ(c->getEvaluationRank(), 5u);
  EXPECT_EQ(c->getHistoryMsg(2), nullptr);
  EXPECT_EQ(leaf->getEvaluationRank(), 3u);
}

TEST_F(RelationshipCorrelationTest, ThreeStateAndAggregationAlongLinks) {
  QelResource* a = make("A");
  QelResource* b1 = make("B1");
  QelResource* b2 = make("B2");
  b1->setVarInt("state", 1);
  online("up", "DependsOn", Rel::FORWARD);
  link(a, "DependsOn", b1);
  link(a, "DependsOn", b2);
  structure->evaluateCorrelations();
  // Condition values at the partners: 2 true, 1 false.
  EXPECT_EQ(var(b1, "%fc:up/DependsOn"), 2u);
  EXPECT_EQ(var(b2, "%fc:up/DependsOn"), 1u);
  // AND over the partners: false (three-state 1) at the leaf and the root.
  EXPECT_EQ(var(a, "%fd:up/DependsOn"), 1u);
  EXPECT_EQ(var(a, "%fd:up"), 1u);
  EXPECT_EQ(var(b1, "%fd:up"), 0u);  // no dependency value where the relationship is not forward

  // A change at a partner reaches the dependent resource through the relationship.
  b2->setVarInt("state", 1);
  structure->evaluateCorrelations();
  EXPECT_EQ(var(b2, "%fc:up/DependsOn"), 2u);
  EXPECT_EQ(var(a, "%fd:up/DependsOn"), 2u);
  EXPECT_EQ(var(a, "%fd:up"), 2u);

  // A broken link counts as not satisfied.
  a->addRelationship("DependsOn", id("Missing").getHandle(), nullptr);
  structure->evaluateCorrelations();
  EXPECT_EQ(var(a, "%fd:up"), 1u);

  // OR: one satisfied partner is enough.
  dep()->createDependency("up", Rel::FORWARD, Rel::Dependency::relOR, Corr::threeStateCorrelation, 4);
  structure->addForGlobalEvaluation(con()->locateCondition("up", "DependsOn", Rel::FORWARD)->getDependency());
  structure->evaluateCorrelations();
  EXPECT_EQ(var(a, "%fd:up"), 2u);

  // Losing the relationship takes the values away at both ends.
  ASSERT_EQ(a->removeRelationship("DependsOn", b1->getId().getHandle(), 0), 1);
  ASSERT_EQ(a->removeRelationship("DependsOn", b2->getId().getHandle(), 0), 1);
  ASSERT_EQ(a->removeRelationship("DependsOn", id("Missing").getHandle(), 0), 1);
  structure->evaluateCorrelations();
  EXPECT_EQ(var(b1, "%fc:up/DependsOn"), 0u);
  EXPECT_EQ(var(a, "%fd:up/DependsOn"), 0u);
  EXPECT_EQ(var(a, "%fd:up"), 0u);
}

// A relationship's answer over its partners' condition (AND: every partner holds it and no link
// is broken; OR: one partner holds it), asked with the condition evaluated everywhere (the held
// values are read) and with the last partner's change not yet evaluated (the walk evaluates it
// before it reads); the dependency's value after the drain agrees.
TEST_F(RelationshipCorrelationTest, RelationshipAnswersFromHeldAndFromPendingValues) {
  struct Case {
    const char* states;  // the partners' "state", in link order
    bool broken;         // one more link, to nowhere
    bool flipLast;       // the last partner's state changes after the drain, left pending
    int all, any;
  };
  const Case cases[] = {
      {"11", false, false, 1, 1}, {"10", false, false, 0, 1}, {"00", false, false, 0, 0},
      {"11", true, false, 0, 1},  {"00", true, false, 0, 0},  {"10", false, true, 1, 1},
      {"11", false, true, 0, 1},  {"01", false, true, 0, 0},  {"1", false, true, 0, 0},
  };
  Rel::Condition* c = online("up", "DependsOn", Rel::FORWARD);
  int n = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.states) + (k.broken ? " broken" : "") + (k.flipLast ? " flipped" : ""));
    const std::string tag = std::to_string(n++);
    QelResource* a = make(("A" + tag).c_str());
    std::vector<QelResource*> partners;
    for (const char* s = k.states; *s; ++s) {
      QelResource* p = make(("P" + tag + "_" + std::to_string(partners.size())).c_str());
      p->setVarInt("state", *s == '1' ? 1u : 0u);
      link(a, "DependsOn", p);
      partners.push_back(p);
    }
    if (k.broken) a->addRelationship("DependsOn", id(("Nowhere" + tag).c_str()).getHandle(), nullptr);
    structure->evaluateCorrelations();
    if (k.flipLast) {
      QelResource* last = partners.back();
      last->setVarInt("state", last->getVarInt("state") ? 0u : 1u);
      ASSERT_TRUE(c->isEvaluationPending(last));
    }
    Rel* rel = a->locateRelationship(Rel::FORWARD, h("DependsOn"));
    ASSERT_NE(rel, nullptr);
    EXPECT_EQ(rel->checkCondition(Rel::Dependency::relAND, c), k.all);
    EXPECT_EQ(rel->checkCondition(Rel::Dependency::relOR, c), k.any);
    structure->evaluateCorrelations();
    EXPECT_EQ(var(a, "%fd:up"), k.all ? 2u : 1u);
  }
}

TEST_F(RelationshipCorrelationTest, AndLeafOverOnlyABrokenLinkIsFalse) {
  QelResource* a = make("A");
  online("up", "DependsOn", Rel::FORWARD, Corr::twoStateCorrelation);
  dep()->createDependency("up", Rel::FORWARD, Rel::Dependency::relAND, Corr::twoStateCorrelation, 3);
  a->addRelationship("DependsOn", id("Nowhere").getHandle(), nullptr);
  structure->evaluateCorrelations();
  EXPECT_EQ(var(a, "%fd:up/DependsOn"), 0u);
  EXPECT_EQ(var(a, "%fd:up"), 0u);
}

TEST_F(RelationshipCorrelationTest, AggregatorWithoutConditionOrRelationship) {
  QelResource* a = make("A");
  Rel::Dependency::Aggrigator agg;
  for (unsigned rel : {unsigned(Rel::Dependency::relAND), unsigned(Rel::Dependency::relOR)}) {
    // No condition at all.
    Rel::Dependency bare(rel, nullptr, Rel::FORWARD, h("%fd:bare"), h("DependsOn"), nullptr,
                         Corr::twoStateCorrelation, 3);
    EXPECT_EQ(agg.evaluate(a, &bare), rel == Rel::Dependency::relAND ? 1 : 0) << rel;
  }
  // A condition, but the resource has no relationship of that id and direction.
  Rel::Condition* c = online("up", "DependsOn", Rel::FORWARD, Corr::twoStateCorrelation);
  Rel::Dependency* leaf = c->getDependency();
  leaf->setRelation(Rel::Dependency::relAND);
  EXPECT_EQ(agg.evaluate(a, leaf), 1);
  leaf->setRelation(Rel::Dependency::relOR);
  EXPECT_EQ(agg.evaluate(a, leaf), 0);

  // A link whose partner is missing is broken and names no linked resource.
  a->addRelationship("DependsOn", id("Nowhere").getHandle(), nullptr);
  Rel::Link* l = a->locateRelationship(Rel::FORWARD, "DependsOn")->locateFirstLink();
  EXPECT_TRUE(l->isBroken());
  EXPECT_EQ(l->getLinkedResource(), nullptr);
}

TEST_F(RelationshipCorrelationTest, TwoLeavesShareOneRoot) {
  QelResource* a = make("A");
  QelResource* b = make("B");
  QelResource* c = make("C");
  b->setVarInt("state", 1);
  dep()->createDependency("up", Rel::FORWARD, Rel::Dependency::relOR, Corr::twoStateCorrelation, 3);
  online("up", "DependsOn", Rel::FORWARD);
  online("up", "StartsAfter", Rel::FORWARD);
  EXPECT_EQ(dep()->locateDependency("up", Rel::FORWARD)->getNumberOfSubDependencies(), 2u);
  link(a, "DependsOn", c);
  link(a, "StartsAfter", b);
  structure->evaluateCorrelations();
  EXPECT_EQ(var(a, "%fd:up/DependsOn"), 0u);
  EXPECT_EQ(var(a, "%fd:up/StartsAfter"), 1u);
  EXPECT_EQ(var(a, "%fd:up"), 1u);  // OR of the leaves
}

struct NumericCase {
  unsigned op;
  unsigned expected;
};

class NumericDependencyTest : public RelationshipCorrelationTest,
                              public ::testing::WithParamInterface<NumericCase> {};

TEST_P(NumericDependencyTest, PartnersAggregateByTheOperation) {
  QelResource* a = make("A");
  QelResource* b = make("B");
  QelResource* c = make("C");
  b->setVarInt("value", 3);
  c->setVarInt("value", 7);
  dep()->createDependency("load", Rel::FORWARD, GetParam().op << 8, Corr::numericCorrelation, 3);
  Rel::Condition* cond = con()->createCondition("load", "Uses", Rel::FORWARD, Corr::numericCorrelation, 1);
  ASSERT_NE(cond, nullptr);
  cond->addLocalOperator(attr(Op::opSet), id("value").getHandle(), nullptr, 0);
  link(a, "Uses", b);
  link(a, "Uses", c);
  a->addRelationship("Uses", id("Gone").getHandle(), nullptr);  // adds nothing
  structure->evaluateCorrelations();
  EXPECT_EQ(var(b, "%fc:load/Uses"), 3u);
  EXPECT_EQ(var(a, "%fd:load/Uses"), GetParam().expected);
  EXPECT_EQ(var(a, "%fd:load"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Operations, NumericDependencyTest,
                         ::testing::Values(NumericCase{Op::opMax, 7}, NumericCase{Op::opMin, 3},
                                           NumericCase{Op::opPlus, 10}, NumericCase{Op::opTimes, 21},
                                           NumericCase{Op::opDivide, 0}, NumericCase{Op::opUnion, 7},
                                           NumericCase{Op::opSet, 7}, NumericCase{Op::opIntersect, 0}));

TEST_F(RelationshipCorrelationTest, BindHasMemberPathAndGarbageCollection) {
  QelResource* g = make("G");
  QelResource* m = make("M");
  m->setVarInt("state", 1);
  Rel::Condition* c1 = online("member", "bind/HasMember", Rel::FORWARD);
  Rel::Condition* c2 = online("member", "bind/Other", Rel::FORWARD);
  ASSERT_NE(c1, nullptr);
  ASSERT_NE(c2, nullptr);
  Rel::Dependency* root = dep()->locateDependency("member", Rel::FORWARD);
  ASSERT_EQ(root->getNumberOfSubDependencies(), 1u);
  Rel::Dependency* inner = c1->getDependency()->getParent();
  EXPECT_EQ(QelImmStr::getText(inner->getId()), "%fd:member/bind");
  EXPECT_EQ(QelImmStr::getText(inner->getRelationshipId()), "bind");
  EXPECT_EQ(inner->getParent(), root);
  EXPECT_EQ(QelImmStr::getText(c1->getDependency()->getId()), "%fd:member/bind/HasMember");
  EXPECT_EQ(QelImmStr::getText(c1->getDependency()->getRelationshipId()), "bind/HasMember");
  EXPECT_EQ(inner->getNumberOfSubDependencies(), 2u);

  link(g, "bind/HasMember", m);
  structure->evaluateCorrelations();
  EXPECT_EQ(var(m, "%fc:member/bind/HasMember"), 2u);
  EXPECT_EQ(var(g, "%fd:member/bind/HasMember"), 2u);
  EXPECT_EQ(var(g, "%fd:member/bind"), 2u);
  EXPECT_EQ(var(g, "%fd:member"), 2u);

  // Deleting a condition takes its leaf; the inner one stays for the other leaf and is re-run.
  c1->getConfigObjectFactory()->deleteConfigObject(c1);
  EXPECT_EQ(inner->getNumberOfSubDependencies(), 1u);
  EXPECT_TRUE(inner->addedForGlobalEvaluation());
  EXPECT_EQ(dep()->locateCorrelation("%fd:member/bind/HasMember"), nullptr);
  structure->evaluateCorrelations();
  EXPECT_EQ(var(g, "%fd:member/bind/HasMember"), 0u);
  EXPECT_EQ(var(g, "%fd:member"), 0u);  // no leaf applies any more: no value
  // The last one takes the inner one too; the root stays and is not queued.
  c2->getConfigObjectFactory()->deleteConfigObject(c2);
  EXPECT_EQ(dep()->locateCorrelation("%fd:member/bind"), nullptr);
  EXPECT_EQ(root->getNumberOfSubDependencies(), 0u);
  EXPECT_EQ(dep()->locateDependency("member", Rel::FORWARD), root);
  EXPECT_FALSE(root->addedForGlobalEvaluation());
  EXPECT_EQ(dep()->getNumberOfCorrelations(), 1u);
}

TEST_F(RelationshipCorrelationTest, PathsWithEmptyPartsAreRefused) {
  for (const char* path : {"/x", "a//b", "a/"}) {
    EXPECT_EQ(online("bad", path, Rel::FORWARD), nullptr) << path;
  }
  EXPECT_EQ(con()->getNumberOfCorrelations(), 0u);
  // Only the root remains: every sub-dependency made on the way was collected.
  EXPECT_EQ(dep()->getNumberOfCorrelations(), 1u);
}

TEST_F(RelationshipCorrelationTest, DeletingTheRootTakesItsConditions) {
  online("up", "DependsOn", Rel::FORWARD);
  online("up", "bind/HasMember", Rel::FORWARD);
  Rel::Dependency* root = dep()->locateDependency("up", Rel::FORWARD);
  root->getConfigObjectFactory()->deleteConfigObject(root);
  EXPECT_EQ(dep()->getNumberOfCorrelations(), 0u);
  EXPECT_EQ(con()->getNumberOfCorrelations(), 0u);
}

TEST_F(RelationshipCorrelationTest, BackwardConditionQueuesOnlyEstablishedDependents) {
  QelResource* b = make("B");
  QelResource* a1 = make("A1");
  QelResource* a2 = make("A2");
  Rel::Condition* c = online("sup", "DependsOn", Rel::BACKWARD);
  ASSERT_EQ(c->getDirection(), Rel::FORWARD);  // evaluated where the relationship is forward
  link(b, "DependsOn", a1);
  link(b, "DependsOn", a2);
  b->addRelationship("DependsOn", id("A3").getHandle(), nullptr);
  structure->evaluateCorrelations();
  EXPECT_EQ(var(b, "%bc:sup/DependsOn"), 1u);
  Rel::Dependency* leaf = c->getDependency();
  EXPECT_EQ(leaf->getNumberOfPendingResources(), 0u);
  b->setVarInt("state", 1);
  structure->evaluateCorrelations();  // runs the condition; its change queues the dependents
  EXPECT_EQ(var(b, "%bc:sup/DependsOn"), 2u);
  EXPECT_EQ(var(a1, "%bd:sup/DependsOn"), 2u);
  EXPECT_EQ(var(a2, "%bd:sup"), 2u);
  // Queued at A1 and A2 only (the broken link queues nothing).
  b->setVarInt("state", 0);
  c->evaluate(b);
  EXPECT_EQ(leaf->getNumberOfPendingResources(), 2u);
  EXPECT_TRUE(leaf->isEvaluationPending(a1));
  EXPECT_TRUE(leaf->isEvaluationPending(a2));
}

TEST_F(RelationshipCorrelationTest, ConditionQueries) {
  QelResource* a = make("A");
  QelResource* b = make("B");
  QelResource* c = make("C");
  b->setVarInt("state", 1);
  Rel::Condition* fwd = online("up", "DependsOn", Rel::FORWARD);
  online("down", "DependsOn", Rel::BACKWARD);
  link(a, "DependsOn", b);
  link(a, "DependsOn", c);
  a->addRelationship("DependsOn", id("Z").getHandle(), nullptr);
  structure->evaluateCorrelations();
  c->resetVariable(fwd->getVariable(), QelResource::corrNoNotify);  // an unset value

  Rel* rel = a->locateRelationship(Rel::FORWARD, "DependsOn");
  DV::OutMsgTable* all = table(QelDvTableDescriptorData(1, 0x80000003, {0x1011}, {0x3061, 0x3030, 0x3050}));
  all->addRow();
  rel->queryConditions(all, fwd->getVariable());
  const QelImmStr idQ = id("Q");  // held: the table keeps the bare handle
  DV::OutMsgTable* qualified =
      table(QelDvTableDescriptorData(2, 0x80000003, {0x1011, 0x3050, 0x3050, 0x3030}, {})
                .qualify(1, "B", b->getId().getHandle())
                .qualify(2, "Q", idQ.getHandle())
                .qualify(3, "Z", id("Z").getHandle()));
  qualified->addRow();
  rel->queryQualifiedConditions(qualified, fwd->getVariable());
  DV::OutMsgTable* global = table(QelDvTableDescriptorData(3, 0x8000001C, {0x3011, 0x3020, 0x3041, 0xE020, 0xE041}, {}));
  con()->queryCorrelations(global);

  QelDvParsedVector v = written();
  const auto* t = v.table(1);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->rows[0].blocks.size(), 3u);
  EXPECT_EQ(v.text(t->rows[0].blocks[0][0]), "B");
  EXPECT_EQ(t->rows[0].blocks[0][2], 2u);
  EXPECT_EQ(v.text(t->rows[0].blocks[1][0]), "C");  // unset: only the id
  EXPECT_EQ(t->rows[0].blocks[1][1], 0u);
  EXPECT_EQ(t->rows[0].blocks[1][2], 0u);
  EXPECT_EQ(v.text(t->rows[0].blocks[2][0]), "Z");
  EXPECT_EQ(t->rows[0].blocks[2][1], 1u);  // broken
  const auto* q = v.table(2);
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->rows[0].cells[1], 2u);  // B's value
  EXPECT_EQ(q->rows[0].cells[2], 0u);  // Q is no partner
  EXPECT_EQ(q->rows[0].cells[3], 1u);  // Z broken
  const auto* g = v.table(3);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(g->rows.size(), 2u);
  // Id order: "%bc:down/..." then "%fc:up/...". Only the condition defined forward shows 0x3020.
  EXPECT_EQ(v.text(g->rows[0].cells[2]), "down");
  EXPECT_EQ(g->rows[0].cells[1], 0u);
  EXPECT_EQ(v.text(g->rows[1].cells[0]), "DependsOn");
  EXPECT_EQ(g->rows[1].cells[1], 1u);
  EXPECT_EQ(v.text(g->rows[1].cells[2]), "up");
  EXPECT_EQ(g->rows[1].cells[3], 1u);  // three-state
  EXPECT_EQ(v.text(g->rows[1].cells[4]), "( state == { 0x1 } )");
}

TEST_F(RelationshipCorrelationTest, DeletedResourceLeavesNoQueueEntry) {
  QelResource* a = make("A");
  QelResource* b = make("B");
  online("up", "DependsOn", Rel::FORWARD);
  link(a, "DependsOn", b);
  b->setVarInt("state", 1);
  Rel::Condition* c = con()->locateCondition("up", "DependsOn", Rel::FORWARD);
  EXPECT_TRUE(c->isEvaluationPending(b));
  b->getResourceFactory()->deleteResource(b);
  structure->evaluateCorrelations();  // nothing left refers to B
  EXPECT_EQ(var(a, "%fd:up"), 1u);   // the link is broken now: not satisfied
}

// A resource's relationships queue their conditions for it, so the changes of a resource made
// since a condition last left a queue find them queued; one asked for its value (evaluated there
// and then, outside a drain) is told of the resource's changes again, and so is a resource made
// after that.
TEST_F(RelationshipCorrelationTest, ConditionsTakenOffTheQueueOutsideADrainAreToldOfChangesAgain) {
  QelResource* a = make("A");
  Rel::Condition* c = online("up", "DependsOn", Rel::FORWARD);
  ASSERT_NE(c, nullptr);
  structure->evaluateCorrelations();  // the new condition's global evaluation
  QelResource* b = make("B");
  link(a, "DependsOn", b);
  EXPECT_TRUE(c->isEvaluationPending(b));
  b->setVarInt("state", 1);
  b->checkCondition(c);
  EXPECT_FALSE(c->isEvaluationPending(b));
  EXPECT_EQ(var(b, "%fc:up/DependsOn"), 2u);
  b->setVarInt("state", 0);
  EXPECT_TRUE(c->isEvaluationPending(b));
  QelResource* d = make("D");
  link(a, "DependsOn", d);
  d->setVarInt("state", 1);
  structure->evaluateCorrelations();
  EXPECT_EQ(var(b, "%fc:up/DependsOn"), 1u);
  EXPECT_EQ(var(d, "%fc:up/DependsOn"), 2u);
  d->setVarInt("state", 0);
  EXPECT_TRUE(c->isEvaluationPending(d));
}

TEST_F(RelationshipCorrelationTest, ARestoredRootKeepsTheSubDependenciesOfItsConditions) {
  Rel::Condition* c = online("up", "bind/HasMember", Rel::FORWARD);
  Rel::Dependency* implicitRoot = dep()->locateDependency("up", Rel::FORWARD);
  Rel::Dependency* inner = c->getDependency()->getParent();
  auto* root = new Rel::Dependency(Rel::Dependency::relOR, nullptr, Rel::FORWARD, implicitRoot->getId(), nullptr,
                                   nullptr, Corr::twoStateCorrelation, 6);
  EXPECT_EQ(dep()->addOrReplaceDependency(root), root);
  EXPECT_EQ(dep()->locateDependency("up", Rel::FORWARD), root);
  EXPECT_EQ(root->getNumberOfSubDependencies(), 1u);
  EXPECT_EQ(inner->getParent(), root);
  EXPECT_EQ(c->getDependency()->getParent(), inner);
  EXPECT_EQ(con()->getNumberOfCorrelations(), 1u);
}

TEST_F(RelationshipCorrelationTest, AConfigurationUpdateKeepsWhatItDefinesAgain) {
  QelResource* a = make("A");
  QelResource* b = make("B");
  b->setVarInt("state", 1);
  link(a, "DependsOn", b);
  auto define = [&](bool both) {
    structure->prepareConfigUpdate("Deck", QelConfig::CompleteUpdate);
    dep()->createDependency("up", Rel::FORWARD, Rel::Dependency::relAND, Corr::threeStateCorrelation, 3);
    online("up", "DependsOn", Rel::FORWARD);
    if (both) online("up", "bind/HasMember", Rel::FORWARD);
    structure->completeConfigUpdate();
  };
  define(true);
  EXPECT_EQ(con()->getNumberOfCorrelations(), 2u);
  EXPECT_EQ(dep()->getNumberOfCorrelations(), 4u);  // root, two leaves, the inner "bind"
  define(false);
  EXPECT_EQ(con()->getNumberOfCorrelations(), 1u);
  EXPECT_EQ(dep()->getNumberOfCorrelations(), 2u);
  Rel::Condition* c = con()->locateCondition("up", "DependsOn", Rel::FORWARD);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(QelImmStr::getText(c->getConfigSource()->getId().getHandle()), "Deck");
  // Defined again, the condition was reset and got its operator anew; it evaluates as before.
  structure->evaluateCorrelations();
  EXPECT_EQ(var(a, "%fd:up"), 2u);
  // Deleting the source takes everything it defined.
  QelConfig::Source* deck = structure->locateConfigSource("Deck");
  deck->getConfigSourceFactory()->deleteConfigSource(deck);
  EXPECT_EQ(con()->getNumberOfCorrelations(), 0u);
  EXPECT_EQ(dep()->getNumberOfCorrelations(), 0u);
  EXPECT_EQ(var(a, "%fd:up"), 0u);
}

// The same random run (partners made, linked, unlinked, deleted, their state set, the condition
// values written at them directly, told and quiet, AND and OR asked) gives the same values and
// answers with every relationship answering from its tallies as with none of them: the tallies
// stay exact through every change a walk would see. Over a node-like hub (backward links, one
// per partner) and a dependent resource whose forward links break and are restored.
std::vector<unsigned> tallyRun(unsigned minLinks, unsigned long& answers) {
  const unsigned saved = Rel::cv_uTallyMinLinks;
  Rel::cv_uTallyMinLinks = minLinks;
  const unsigned long before = Rel::cv_uTallyAnswers;
  std::vector<unsigned> trace;
  {
    QelDvTestEngine engine;
    auto structure = std::make_unique<QelStructure>();
    QelImmStr::Dictionary* dict = structure->dictionary();
    auto make = [&](const std::string& id) {
      auto* r = new QelResourceInstance(static_cast<QelConfig::Source*>(nullptr));
      structure->addResource(r, id.c_str());
      return static_cast<QelResource*>(r);
    };
    QelImmStr state("state", dict);
    auto condition = [&](const char* name, const char* relId, Rel::DIRECTION dir, Corr::StateModel model,
                         unsigned wanted) {
      Rel::Condition* c = structure->getRelConTrigger()->createCondition(name, relId, dir, model, 0);
      c->addLocalOperator(attr(Op::opEquals), state.getHandle(), nullptr, wanted);
      return c;
    };
    Rel::Condition* active = condition("active", "RunsOn", Rel::BACKWARD, Corr::twoStateCorrelation, 1);
    Rel::Condition* idle = condition("idle", "RunsOn", Rel::BACKWARD, Corr::threeStateCorrelation, 0);
    Rel::Condition* up = condition("up", "DependsOn", Rel::FORWARD, Corr::threeStateCorrelation, 1);
    QelResource* hub = make("H");
    QelResource* a = make("A");
    constexpr int kPartners = 12;
    std::vector<QelResource*> partners(kPartners, nullptr);
    auto name = [](int i) { return "P" + std::to_string(i); };
    std::mt19937 random(7);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    auto ask = [&](QelResource* r, Rel::DIRECTION dir, const char* relId, Rel::Condition* c) {
      Rel* rel = r->locateRelationship(dir, relId);
      trace.push_back(rel ? 10u + unsigned(rel->checkCondition(unsigned(pick(2)), c)) : 9u);
    };
    for (int step = 0; step < 3000; ++step) {
      const int i = pick(kPartners);
      QelResource*& p = partners[i];
      const QelImmStr pid(name(i).c_str(), dict);
      switch (pick(10)) {
        case 0:
          if (!p) p = make(name(i));
          break;
        case 1:
          if (p && pick(3) == 0) {
            delete p;
            p = nullptr;
          }
          break;
        case 2:
          if (p) p->addRelationship("RunsOn", hub->getId().getHandle(), hub);
          break;
        case 3:
          if (p) p->removeRelationship("RunsOn", hub->getId().getHandle(), 0);
          break;
        case 4:
          a->addRelationship("DependsOn", pid.getHandle(), p);
          break;
        case 5:
          a->removeRelationship("DependsOn", pid.getHandle(), 0);
          break;
        case 6:
          if (p) p->setVarInt("state", unsigned(pick(2)));
          break;
        case 7:
          if (p) {
            Rel::Condition* c = pick(2) ? active : up;
            p->setVariable(c->getVariable(), unsigned(pick(3)), static_cast<QelImmStr::Handle*>(nullptr), 0,
                           pick(2) ? QelResource::corrNoNotify : nullptr);
          }
          break;
        case 8:
          ask(hub, Rel::BACKWARD, "RunsOn", pick(2) ? active : idle);
          ask(a, Rel::FORWARD, "DependsOn", up);
          break;
        default:
          structure->evaluateCorrelations();
          for (const char* v : {"%bd:active", "%bd:idle"}) trace.push_back(hub->getVarInt(v));
          trace.push_back(a->getVarInt("%fd:up"));
          for (QelResource* q : partners) trace.push_back(q ? q->getVarInt("%bc:active/RunsOn") : 99u);
          break;
      }
    }
    structure.reset();
  }
  answers = Rel::cv_uTallyAnswers - before;
  Rel::cv_uTallyMinLinks = saved;
  return trace;
}

TEST(RelationshipTallyTest, AnswersAsTheWalkDoesThroughEveryChange) {
  unsigned long walked = 0;
  unsigned long tallied = 0;
  const std::vector<unsigned> byWalk = tallyRun(UINT_MAX, walked);
  const std::vector<unsigned> byTally = tallyRun(0, tallied);
  EXPECT_EQ(walked, 0u);
  EXPECT_GT(tallied, 500u);
  ASSERT_EQ(byWalk.size(), byTally.size());
  for (size_t k = 0; k < byWalk.size(); ++k) ASSERT_EQ(byWalk[k], byTally[k]) << "at " << k;
}

}  // namespace
