// Snapshot round trip of resources and their forward links: persistent variables survive with
// their marks, transient ones do not, the persistent chain comes back in the reverse of the
// saved order, and relationships are rebuilt at both ends (broken ones wait again).
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "engine/agent/qel_resource_instance.h"
#include "engine/base/qel_time_ref.h"
#include "engine/core/qel_structure.h"
#include "engine/core/qel_structure_event.h"
#include "engine/model/qel_relationship_store.h"
#include "engine/model/qel_resource_correlation.h"
#include "engine/model/qel_resource_message.h"
#include "engine/model/qel_resource_timer.h"
#include "engine/model/qel_variable_history_map.h"
#include "engine/store/qel_persistent_media.h"
#include "engine/store/qel_persistent_slots.h"
#include "engine/store/qel_persistent_storage.h"
#include "engine/store/tests/persistent_test_classes.h"
#include "engine/store/tests/snapshot_file.h"
#include "engine/testing/qel_test_root.h"

namespace {

using QelPersistent::Storage;

using store_test::TimeRefs;

// Lists the ids of the persistent variables in chain order, each followed by a comma, the last one
// too. Three variables give "c,b,a," and a resource without any gives an empty string.
std::string chainOf(QelResource* r) {
  std::string chain;
  for (const auto& v : r->persistentVariables()) {
    chain += QelImmStr::getText(v.getId()).c_str();
    chain += ",";
  }
  return chain;
}

// Members are built from top to bottom and destroyed in reverse, so their order counts: the slot
// bindings stand above the storage that reads them, and the structure stands last. A derived
// fixture adds its own slots and then calls rebuild().
class ModelSnapshotTest : public ::testing::Test {
 protected:
  // By the time this body runs, the member initializers have already built the storage and the
  // structure, both before the time registry is set.
  ModelSnapshotTest() {
    QelTime::Ref::setRegistry(&timeRefs);
    std::filesystem::create_directories(root.path() + "/var/zq");
  }
  // The structure goes before the storage, the same order as in rebuild() and roundTrip(). The
  // registry is cleared last, so it is still set while both are torn down and no pointer to
  // timeRefs stays behind once that member is destroyed.
  ~ModelSnapshotTest() override {
    structure.reset();
    storage.reset();
    QelTime::Ref::setRegistry(nullptr);
  }

  // The storage reads the slot bindings when it is built: a fixture that binds more slots
  // builds it again once all are bound.
  void rebuild() {
    // Both are released before anything new is made. Plain assignment would build the new storage
    // while the old one still existed, since make_unique runs before the old object is deleted.
    structure.reset();
    storage.reset();
    storage = std::make_unique<Storage>(QelPersistent::MEDIA_FILE, QelPersistent::SEGMENT_SIZE);
    structure = std::make_unique<QelStructure>();
  }
  // Adds a resource without a configuration source and hands back a plain pointer for use until
  // the structure is reset. The check is an EXPECT because the fatal gtest macros only work in
  // functions that return void.
  QelResource* make(const char* id) {
    auto* r = new QelResourceInstance(static_cast<QelConfig::Source*>(nullptr));
    EXPECT_EQ(structure->addResource(r, id), 1);
    return r;
  }
  // Interns the text in the dictionary of the current structure. roundTrip() replaces that
  // structure, so handles taken before it must not be used after it; the tests look them up again
  // with locateHandle().
  QelImmStr id(const char* t) { return QelImmStr(t, structure->dictionary()); }

  // Saves, tears everything down and loads into new objects. Each resource, trigger, timer or
  // request pointer taken before the call dangles afterwards, so a test must copy the plain values
  // it wants to compare and locate the objects again by id.
  void roundTrip() {
    ASSERT_NO_FATAL_FAILURE(store_test::saveSnapshot(*storage));
    // A new engine: structure and storage gone, a fresh storage loads the snapshot.
    structure.reset();
    // The old resources must be gone with their structure. Otherwise a later lookup or count could
    // be met by leftovers instead of by restored objects.
    EXPECT_EQ(QelResource::getNumOfResources(), 0u);
    storage.reset();
    storage = std::make_unique<Storage>(QelPersistent::MEDIA_FILE, QelPersistent::SEGMENT_SIZE);
    // The structure is empty and already exists when the load starts, so whatever a test locates
    // in it afterwards came from the snapshot.
    structure = std::make_unique<QelStructure>();
    store_test::loadSnapshot(*storage);
  }

  QelTestRoot root;
  QelPart::Admin admin;
  QelPart::Structure part;
  QelPart::Schedule schedule;
  QelPart::Request request;
  // These two slots are enough for resources and their forward links. They must stay above the
  // storage, whose default initializer runs after them and finds them bound.
  QelPersistent::QelPersistentStoreSlot<QelPersistentStore<QelResourceInstance>> slot{QelResourceInstance::STORE_SLOT};
  QelPersistent::QelPersistentStoreSlot<QelRelationship::ForwardLink::Store> links{
      QelRelationship::ForwardLink::STORE_SLOT};
  TimeRefs timeRefs;
  std::unique_ptr<Storage> storage = std::make_unique<Storage>(QelPersistent::MEDIA_FILE, QelPersistent::SEGMENT_SIZE);
  std::unique_ptr<QelStructure> structure = std::make_unique<QelStructure>();
};

// One resource carries a variable of each kind, and a second one has none at all, so both the full
// and the empty chain make the trip.
TEST_F(ModelSnapshotTest, VariablesInReverseChainOrderAndRelationshipsAtBothEnds) {
  auto* r = new QelResourceInstance(static_cast<QelConfig::Source*>(nullptr));
  ASSERT_EQ(structure->addResource(r, "node/one"), 1);
  // The three variables differ in their text: none, a real one and an empty one. The last must
  // come back as an empty string and not as a missing text.
  r->setVar("a", 1, nullptr);
  r->setVar("b", 2, "two");
  r->setVar("c", 3, "");
  // The 0 passed here makes the variable transient. It is readable now but does not enter the
  // persistent chain, which is why the next check lists only three ids.
  r->setVariable(QelImmStr("t", structure->dictionary()).getHandle(), 9, "temp", 0, nullptr);
  // A new persistent variable goes to the front of the chain, so setting a, b and c in turn gives
  // c, b, a.
  ASSERT_EQ(chainOf(r), "c,b,a,");
  auto* empty = new QelResourceInstance(static_cast<QelConfig::Source*>(nullptr));
  ASSERT_EQ(structure->addResource(empty, "node/two"), 1);
  ASSERT_EQ(r->addRelationship("DependsOn", empty->getId().getHandle(), empty), 1);
  // No resource is called node/later yet, so the link is made with a null target and counts as
  // broken until one is added under that id.
  ASSERT_EQ(r->addRelationship("DependsOn/Chosen", QelImmStr("node/later", structure->dictionary()).getHandle(),
                               nullptr), 1);

  roundTrip();

  QelResource* back = structure->locateResource("node/one");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->getVarInt("a"), 1u);
  EXPECT_STREQ(back->getVarStr("b"), "two");
  EXPECT_STREQ(back->getVarStr("c"), "");  // an empty text is a text
  EXPECT_EQ(back->getVarInt("t"), 0u);      // transient: not saved
  // The chain was saved as c, b, a. Each restored variable goes to the front again, so c ends up
  // last and the result is a, b, c.
  EXPECT_EQ(chainOf(back), "a,b,c,");
  EXPECT_EQ(back->getNumberOfPersistentVariables(), 3u);
  QelResource* other = structure->locateResource("node/two");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->getNumberOfVariables(), 0u);
  EXPECT_TRUE(other->persistentVariables().empty());
  // Only node/one and node/two exist. Restoring the link to node/later does not create a resource
  // for it.
  EXPECT_EQ(QelResource::getNumOfResources(), 2u);

  // Relationships come back at both ends; the broken one waits for its partner again.
  QelRelationship* rel = back->locateRelationship(QelRelationship::FORWARD, "DependsOn");
  ASSERT_NE(rel, nullptr);
  ASSERT_EQ(rel->getNumberOfLinks(), 1u);
  EXPECT_EQ(rel->locateFirstLink()->getLinkedResource(), other);
  // Only forward links have a store here, so the backward end at node/two must have been rebuilt
  // from the forward link.
  ASSERT_NE(other->locateRelationship(QelRelationship::BACKWARD, "DependsOn"), nullptr);
  QelRelationship* chosen = back->locateRelationship(QelRelationship::FORWARD, "DependsOn/Chosen");
  ASSERT_NE(chosen, nullptr);
  EXPECT_TRUE(chosen->locateFirstLink()->isBroken());
  EXPECT_EQ(structure->getNumberOfBrokenResourceIds(), 1u);
  // Adding a resource under the awaited id mends the restored link without any further call on the
  // relationship.
  auto* later = new QelResourceInstance(static_cast<QelConfig::Source*>(nullptr));
  ASSERT_EQ(structure->addResource(later, "node/later"), 1);
  EXPECT_FALSE(chosen->locateFirstLink()->isBroken());
}

// A forward link waits in the store of links until a save makes its record, and leaves the
// store with it: a link removed after a save is gone from the store at once and from the next
// image; one removed while it waits is never written.
TEST_F(ModelSnapshotTest, RemovedLinkLeavesTheStoreOfLinks) {
  using LinkStore = QelRelationship::ForwardLink::Store;
  // Three links go through different lives: the one to D is removed before any save, the one to B
  // after the first save, and the one to C survives both images.
  QelResource* a = make("node/a");
  QelResource* b = make("node/b");
  QelResource* c = make("node/c");
  QelResource* d = make("node/d");
  ASSERT_EQ(a->addRelationship("DependsOn", b->getId().getHandle(), b), 1);
  ASSERT_EQ(a->addRelationship("DependsOn", c->getId().getHandle(), c), 1);
  ASSERT_EQ(a->addRelationship("DependsOn", d->getId().getHandle(), d), 1);
  LinkStore* store = LinkStore::live();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->numberOfWaitingLinks(), 3u);
  // The link to D has no record yet, so removing it just takes it off the waiting list, from 3 to
  // 2. The store still needs an update for the two that remain.
  ASSERT_EQ(a->removeRelationship("DependsOn", d->getId().getHandle(), 0), 1);
  EXPECT_EQ(store->numberOfWaitingLinks(), 2u);
  EXPECT_TRUE(store->isUpdateRequired());
  QelRelationship* rel = a->locateRelationship(QelRelationship::FORWARD, "DependsOn");
  ASSERT_NE(rel, nullptr);
  EXPECT_EQ(static_cast<QelRelationship::ForwardLink*>(rel->locateFirstLink())->getRecord(), nullptr);

  ASSERT_NO_FATAL_FAILURE(store_test::saveSnapshot(*storage));
  // After the save, link and record must point at each other. A record that kept another link
  // would let a later removal take the wrong object out of the store.
  for (const auto& entry : rel->getLinks()) {
    auto* f = static_cast<QelRelationship::ForwardLink*>(entry.second);
    ASSERT_NE(f->getRecord(), nullptr);
    EXPECT_EQ(f->getRecord()->getLink(), f);
  }
  EXPECT_EQ(store->numberOfWaitingLinks(), 0u);
  // B and C now have records, and nothing waits. D was never written, so it does not count.
  EXPECT_EQ(store->numberOfObjects(), 2u);
  EXPECT_FALSE(store->isUpdateRequired());

  // This link has a record, so its removal shows in the number of objects at once, from 2 to 1,
  // without waiting for the next save.
  ASSERT_EQ(a->removeRelationship("DependsOn", b->getId().getHandle(), 0), 1);
  EXPECT_EQ(store->numberOfObjects(), 1u);

  // The second image is written after both removals, so only the link to node/c can come back.
  roundTrip();
  QelResource* back = structure->locateResource("node/a");
  ASSERT_NE(back, nullptr);
  rel = back->locateRelationship(QelRelationship::FORWARD, "DependsOn");
  ASSERT_NE(rel, nullptr);
  ASSERT_EQ(rel->getNumberOfLinks(), 1u);
  EXPECT_EQ(rel->locateFirstLink()->getLinkedResource(), structure->locateResource("node/c"));
  // The restored link has its record at once, queued as a new object of the fresh store.
  EXPECT_EQ(LinkStore::live()->numberOfUpdatedObjects(), 1u);
  EXPECT_EQ(LinkStore::live()->numberOfWaitingLinks(), 0u);
  EXPECT_EQ(static_cast<QelRelationship::ForwardLink*>(rel->locateFirstLink())->getRecord(),
            LinkStore::live()->updatedObjects().getFirstElement());
}

}  // namespace

// Triggers, explicit trigger links, relationship classes, dependency roots and conditions come
// back from a snapshot with their definitions and sources; the dependencies are rebuilt and
// evaluate again.
class RelationshipSnapshotTest : public ModelSnapshotTest {
 protected:
  // The base constructor built the storage when only its own slots were bound. The slot members
  // below are initialized before this body runs, so the rebuild sees them all.
  RelationshipSnapshotTest() { rebuild(); }

  QelPersistent::QelPersistentStoreSlot<QelPersistentStore<QelResource::Trigger>> triggers{
      QelResource::Trigger::STORE_SLOT};
  QelPersistent::QelPersistentStoreSlot<QelPersistentStore<QelResource::TriggerLinks::ExplicitLink>> explicitLinks{
      QelResource::TriggerLinks::ExplicitLink::STORE_SLOT};
  QelPersistent::QelPersistentStoreSlot<QelPersistentStore<QelRelationship::Class>> classes{
      QelRelationship::Class::STORE_SLOT};
  QelPersistent::QelPersistentStoreSlot<QelPersistentStore<QelRelationship::Dependency>> dependencies{
      QelRelationship::Dependency::STORE_SLOT};
  QelPersistent::QelPersistentStoreSlot<QelPersistentStore<QelRelationship::Condition>> conditions{
      QelRelationship::Condition::STORE_SLOT};
};

TEST_F(RelationshipSnapshotTest, DefinitionsAndLinksSurvive) {
  using Rel = QelRelationship;
  using Corr = QelTrigger::Correlation;
  // While this source is set as the update source, new definitions are marked with it. The checks
  // after the restore expect Policy on the trigger for that reason.
  QelConfig::Source* source = structure->locateOrAddConfigSource("Policy");
  structure->setUpdateConfigSource(source);
  QelResource::Trigger* t = structure->createTrigger("Watch", "watches things");
  QelResource* a = make("A");
  QelResource* b = make("B");
  a->linkToTrigger(t, t->getId().getHandle(), source);
  Rel::Class* c = structure->createRelationshipClass("Loops");
  c->addRelationship("DependsOn", Rel::FORWARD, 1);
  c->addRelationship("StartsAfter", Rel::BACKWARD, 0);
  structure->getRelDepTrigger()->createDependency("up", Rel::FORWARD, Rel::Dependency::relOR,
                                                  Corr::twoStateCorrelation, 6);
  Rel::Condition* cond =
      structure->getRelConTrigger()->createCondition("up", "bind/HasMember", Rel::FORWARD, Corr::threeStateCorrelation, 4);
  ASSERT_NE(cond, nullptr);
  // The operator code 0x300 with the value 1 compares the variable state with 1. After the restore
  // it must print as ( state == { 0x1 } ).
  cond->addLocalOperator(0x300, id("state").getHandle(), nullptr, 1);
  cond->addRequiredTrigger("Watch");
  // Messages are set by state but read by index, which is one higher: the message set for state 1
  // is read back below with getHistoryMsg(2).
  cond->setHistoryMsg(1, id("UP").getHandle());
  structure->setUpdateConfigSource(nullptr);
  ASSERT_EQ(a->addRelationship("bind/HasMember", b->getId().getHandle(), b), 1);
  b->setVarInt("state", 1);
  // This resource gets its source through the constructor rather than from the update source, so
  // it checks that a resource's own source is saved.
  ASSERT_EQ(structure->addResource(new QelResourceInstance(source), "S"), 1);
  QelResource* n = make("N");
  // The link from N to A is made under the binder's source. unbind() takes links by that source,
  // so the link must still carry it after the restore.
  structure->setUpdateConfigSource(structure->getCurrentDynamicBinderRels());
  ASSERT_EQ(n->addRelationship("RunsOn", a->getId().getHandle(), a), 1);
  structure->setUpdateConfigSource(nullptr);

  roundTrip();

  // A binder link keeps its source, so unbinding after a restore still takes it.
  QelResource* n2 = structure->locateResource("N");
  ASSERT_NE(n2, nullptr);
  ASSERT_NE(n2->runsOn(), nullptr);
  n2->unbind();
  EXPECT_EQ(n2->runsOn(), nullptr);
  EXPECT_EQ(structure->locateResource("S")->getConfigSource(), structure->locateConfigSource("Policy"));

  QelResource::Trigger* t2 = structure->locateTrigger("Watch");
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(QelImmStr::getText(t2->getDescription()), "watches things");
  ASSERT_NE(t2->getConfigSource(), nullptr);
  EXPECT_EQ(QelImmStr::getText(t2->getConfigSource()->getId().getHandle()), "Policy");
  QelResource* a2 = structure->locateResource("A");
  QelResource* b2 = structure->locateResource("B");
  ASSERT_NE(a2, nullptr);
  ASSERT_NE(b2, nullptr);
  QelResource::TriggerLinks* e = a2->locateTriggerLinks(t2->getId().getHandle());
  ASSERT_NE(e, nullptr);
  // The link made with linkToTrigger() counts as one explicit use. That is kept apart from the
  // implicit attachment the condition causes on B.
  EXPECT_EQ(e->getExplicitUsage(), 1u);
  EXPECT_TRUE(t2->isAttached(a2));
  // B is attached implicitly: the condition requires the trigger where it is evaluated.
  EXPECT_TRUE(t2->isAttached(b2));
  // The explicit link still belongs to its source: unlinking that source detaches A.
  EXPECT_EQ(a2->unlinkFromTrigger("Watch", structure->locateConfigSource("Policy")), 1);
  EXPECT_FALSE(t2->isAttached(a2));

  Rel::Class* c2 = structure->locateRelationshipClass("Loops");
  ASSERT_NE(c2, nullptr);
  ASSERT_EQ(c2->getMap().size(), 2u);
  // The map is ordered by relationship id first, so DependsOn stands at begin() and StartsAfter
  // follows, whatever the order of insertion was.
  EXPECT_EQ(QelImmStr::getText(c2->getMap().begin()->first.first), "DependsOn");
  EXPECT_EQ(c2->getMap().begin()->second, 1);
  EXPECT_EQ(std::next(c2->getMap().begin())->first.second, Rel::BACKWARD);

  Rel::Dependency* root = structure->getRelDepTrigger()->locateDependency("up", Rel::FORWARD);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->getRelation(), unsigned(Rel::Dependency::relOR));
  EXPECT_EQ(root->getStateModel(), Corr::twoStateCorrelation);
  EXPECT_EQ(root->getEvaluationRank(), 6u);
  Rel::Condition* cond2 = structure->getRelConTrigger()->locateCondition("up", "bind/HasMember", Rel::FORWARD);
  ASSERT_NE(cond2, nullptr);
  EXPECT_EQ(cond2->getStateModel(), Corr::threeStateCorrelation);
  EXPECT_EQ(cond2->getEvaluationRank(), 4u);
  EXPECT_EQ(QelImmStr::getText(cond2->getHistoryMsg(2)), "UP");
  EXPECT_EQ(cond2->getRequiredTriggerIds().size(), 1u);
  IString expr;
  cond2->buildExpression(expr);
  EXPECT_STREQ(expr.c_str(), "( state == { 0x1 } )");
  ASSERT_NE(cond2->getDependency(), nullptr);
  // The condition's dependency hangs two levels below the root: its parent is an intermediate
  // dependency, and the parent of that is the root for up.
  EXPECT_EQ(cond2->getDependency()->getParent()->getParent(), root);

  // B still has state 1, a persistent variable, so the three-state condition gives 2 on B. A
  // reaches B over bind/HasMember, and its two-state OR root turns that into 1.
  structure->evaluateCorrelations();
  EXPECT_EQ(b2->getVarInt("%fc:up/bind/HasMember"), 2u);
  EXPECT_EQ(a2->getVarInt("%fd:up"), 1u);
}

// Saved numbers no engine writes (a crafted or damaged image): a dependency's direction, state
// model and rank read as a direction, two-state and the last rank, never as values outside them.
TEST_F(RelationshipSnapshotTest, OutOfRangeSavedNumbersOfADependencyReadAsValidOnes) {
  using Rel = QelRelationship;
  using Corr = QelTrigger::Correlation;
  // The model and the rank start out as numeric and 6, so finding two-state and 15 at the end
  // cannot be the original values coming back.
  Rel::Dependency* dep = structure->getRelDepTrigger()->createDependency("up", Rel::FORWARD, Rel::Dependency::relOR,
                                                                         Corr::numericCorrelation, 6);
  ASSERT_NE(dep, nullptr);
  // A completed update is needed first: only then does the dependency have a descriptor in the
  // storage that the test can change directly.
  storage->completeUpdate(storage->update());
  auto* d = static_cast<QelDependencyDescriptor*>(dep->QelPersistentInstance<Rel::Dependency>::getPersistentHandle());
  ASSERT_NE(d, nullptr);
  d->uDir = 0x00FFFFFE;  // the low bit: FORWARD
  // The value 7 names no state model and reads back as two-state. The rank 99 below is cut to the
  // last one, 15.
  d->uStateModel = 7;
  d->uEvaluationRank = 99;

  roundTrip();

  Rel::Dependency* back = structure->getRelDepTrigger()->locateDependency("up", Rel::FORWARD);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->getDirection(), Rel::FORWARD);
  EXPECT_EQ(back->getStateModel(), Corr::twoStateCorrelation);
  EXPECT_EQ(back->getEvaluationRank(), 15u);
}

// Messages, timers with their running timeouts and resource requests come back from a snapshot.
class AutomationSnapshotTest : public ModelSnapshotTest {
 protected:
  // As in the fixture for relationships, the storage is built again once the slots for messages,
  // timers, timeouts and requests are bound.
  AutomationSnapshotTest() { rebuild(); }

  QelPersistent::QelPersistentStoreSlot<QelPersistentStore<QelResource::Message>> messages{
      QelResource::Message::STORE_SLOT};
  QelPersistent::QelPersistentStoreSlot<QelPersistentStore<QelResource::Timer>> timers{QelResource::Timer::STORE_SLOT};
  QelPersistent::QelPersistentStoreSlot<QelPersistentStore<QelResource::Timer::Timeout>> timeouts{
      QelResource::Timer::Timeout::STORE_SLOT};
  QelPersistent::QelPersistentStoreSlot<QelPersistentStore<QelResource::Request>> requests{
      QelResource::Request::STORE_SLOT};
};

TEST_F(AutomationSnapshotTest, MessagesTimersTimeoutsAndRequestsSurvive) {
  using Request = QelAgent::Request;
  QelConfig::Source* source = structure->locateOrAddConfigSource("Policy");
  structure->setUpdateConfigSource(source);
  auto* m = new QelResource::Message(id("QELL6284I").getHandle(), id("timed out").getHandle());
  m->addClass("req");
  m->addClass("ops");
  structure->addOrReplaceMessage(m);
  QelResource* v = make("V");
  QelResource* r = make("R");
  // The timer names its variable delay and the resource V by id. After the restore it must find
  // the new V again, which getVariableResource() checks.
  auto* t = new QelResource::Timer("Tick", "every second", "delay", nullptr, nullptr, nullptr, "V",
                                   QelResource::Timer::modPermanent, nullptr, "OnTick");
  structure->addOrReplaceTimer(t);
  structure->setUpdateConfigSource(nullptr);
  v->setVarInt("delay", 1000);
  ASSERT_EQ(t->startOn(r, 2, 5000, nullptr), 1);
  // The end of the running timeout depends on the clock, so it is copied before the round trip.
  // The restored timeout must keep this very end and not start over.
  const unsigned endDate = t->locateTimeout(r)->getTimeoutDate();
  const unsigned endTime = t->locateTimeout(r)->getTimeoutTime();
  // The request borrows the end of the timer's timeout, so one pair of saved numbers serves to
  // check both restored timeouts.
  Request* q = r->createRequest("desiredStatus", "ops", 1, 10, Request::modTimeoutNotify, endDate, endTime, 0, 0);
  q->setRequestVariable("why", 3, "asked");
  r->addRequest(q);
  structure->evaluateVotes();
  // The status is set by hand after the votes are evaluated, so that the snapshot holds a known
  // one. The id is copied next, because q is gone after the round trip.
  q->setStatus(Request::stsWinning);
  const uint64_t gid = q->getGlobalId();

  roundTrip();

  QelResource::Message* m2 = structure->locateMessage("QELL6284I");
  ASSERT_NE(m2, nullptr);
  EXPECT_EQ(m2->getText().getText(), "timed out");
  EXPECT_EQ(m2->getNumberOfClasses(), 2u);
  EXPECT_EQ(m2->hasClass("ops"), 1);
  ASSERT_NE(m2->getConfigSource(), nullptr);
  EXPECT_EQ(m2->getConfigSource()->getId().getText(), "Policy");

  QelResource* r2 = structure->locateResource("R");
  QelResource* v2 = structure->locateResource("V");
  QelResource::Timer* t2 = structure->locateTimer("Tick");
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(t2->getDescription().getText(), "every second");
  EXPECT_TRUE(t2->isPermanent());
  EXPECT_EQ(t2->getVariableResource(), v2);
  EXPECT_EQ(QelImmStr::getText(t2->getActionId(0)), "OnTick");
  EXPECT_EQ(t2->getAction(0), nullptr);  // no such procedure
  QelResource::Timer::Timeout* to = t2->locateTimeout(r2);
  ASSERT_NE(to, nullptr);
  EXPECT_EQ(to->getTimeoutDate(), endDate);
  EXPECT_EQ(to->getTimeoutTime(), endTime);
  // A restored timeout must also be queued in the structure and not just be reachable from its
  // timer. The next check finds the same object from the resource's side.
  EXPECT_TRUE(structure->holdsTimeout(to));
  EXPECT_EQ(r2->locateTimeout(t2->getId().getHandle()), to);

  ASSERT_EQ(r2->getNumberOfRequests(), 1u);
  Request* q2 = r2->locateRequest(structure->locateHandle("desiredStatus"), structure->locateOrAddRequestSource("ops", 0));
  ASSERT_NE(q2, nullptr);
  EXPECT_EQ(q2->getGlobalId(), gid);
  EXPECT_EQ(q2->getStatus(), unsigned(Request::stsWinning));
  EXPECT_EQ(q2->getPriority(), 10u);
  EXPECT_TRUE(q2->isTimeoutNotify());
  EXPECT_EQ(q2->getTimeoutTime(), endTime);
  EXPECT_TRUE(structure->holdsTimeout(q2));
  QelImmStr::Handle* text = nullptr;
  EXPECT_EQ(q2->getVariable(structure->locateHandle("why"), &text), 3u);
  EXPECT_EQ(QelImmStr::getText(text), "asked");
  // Voting runs again on the restored request, which must win on its own merit and not just show
  // the saved status.
  structure->evaluateVotes();
  EXPECT_TRUE(q2->isWinningOn(r2));
  // Requests made after the restore get greater global ids.
  Request* later = r2->createRequest("other", "ops", 1, 1, 0, 0, 0, 0, 0);
  EXPECT_GT(later->getGlobalId(), gid);
  // This request was never added to the resource, so nothing else will free it and the test
  // returns it to its factory.
  later->getFactory()->deleteRequest(later);
}

// A resource trigger's correlation (and the history map of its variable) comes back with its operators (a nested list and an operand
// of a named resource restored after it), history messages, required triggers and its actions,
// still waiting for their procedures; it evaluates as before.
class TriggerSnapshotTest : public RelationshipSnapshotTest {
 protected:
  // This is the third time the storage is built: once by the first base, once for the relationship
  // slots, and once more now that correlations, history maps and events are bound too.
  TriggerSnapshotTest() { rebuild(); }
  QelPersistent::QelPersistentStoreSlot<QelPersistentStore<QelResource::Trigger::Correlation>> correlations{
      QelResource::Trigger::Correlation::STORE_SLOT};
  QelPersistent::QelPersistentStoreSlot<QelPersistentStore<QelVariable::HistoryMap>> historyMaps{
      QelVariable::HistoryMap::STORE_SLOT};
  QelPersistent::QelPersistentStoreSlot<QelPersistentStore<QelStructure::Event>> events{QelStructure::Event::STORE_SLOT};
};

TEST_F(TriggerSnapshotTest, CorrelationSurvives) {
  using Corr = QelTrigger::Correlation;
  using Op = Corr::Operator;
  QelConfig::Source* source = structure->locateOrAddConfigSource("Policy");
  structure->setUpdateConfigSource(source);
  QelResource::Trigger* t = structure->createTrigger("Watch", "");
  QelResource* r = make("R");
  // G exists only to supply limit to the expression below. The operand names it as limit@G, so the
  // restored operator has to find G again by id.
  make("G")->setVarInt("limit", 3);
  r->linkToTrigger(t, t->getId().getHandle(), source);
  QelResource::Trigger::Correlation* c = t->createCorrelation("C", Corr::threeStateCorrelation, 3);
  // x == 1 AND ( limit@G > 2 OR y < 0x10 )
  Corr::CompoundOperator* cur = c->addOperator(unsigned(Op::opEquals) << 8, "x", nullptr, 1);
  // The element operator opens a nested list joined with AND and returns it as the new insertion
  // point. The two comparisons that follow go into it, and closeCompoundOperator() ends it.
  // Without relAND they join with OR.
  cur = c->addOperator((unsigned(Op::opElement) << 8) | Op::relAND, nullptr, nullptr, 0, cur);
  cur = c->addOperator(unsigned(Op::opGreater) << 8, "limit@G", nullptr, 2, cur);
  cur = c->addOperator(unsigned(Op::opLesser) << 8, "y", nullptr, 0x10, cur);
  c->closeCompoundOperator(cur);
  c->setHistoryMsg(1, "SATISFIED");
  c->setHistoryMsg(-1, "UNEVALUATED");
  // There is no trigger called Later, so this requirement stays broken. The restored correlation
  // must still count it as one broken dependency.
  c->addRequiredTrigger("Later");
  c->setAction(1, nullptr, id("GoUp").getHandle());
  // Both states ask for the same missing procedure. The structure counts ids and not uses, so two
  // waiting actions give one broken id.
  c->setAction(0, nullptr, id("GoUp").getHandle());
  EXPECT_EQ(structure->getNumberOfBrokenActionIds(), 1u);
  QelVariable::HistoryMap* map = structure->createVariableHistoryMap("C");
  map->addMessage(2, "C is up on %TEXT%");
  // The second key has its top bit set and must survive as an unsigned number. Its text holds no
  // %TEXT%, so locateMessage() gives the flag 0 for it and 1 for the message above.
  map->addMessage(0x80000001, "odd");
  QelStructure::Event* ev = structure->createEvent(7, 3);
  // The first parameter has a null text and the second a real one. Both must come back, in the
  // order they were added.
  ev->addParam(1, static_cast<const char*>(nullptr));
  ev->addParam(2, "C");
  structure->setUpdateConfigSource(nullptr);
  r->setVarInt("x", 1);
  // With x at 1 and limit at 3, both sides of the AND hold, so the three-state correlation gives
  // 2.
  structure->evaluateCorrelations();
  ASSERT_EQ(r->getVarInt("C"), 2u);
  // The expression is copied into a string of its own, since the correlation is deleted in the
  // round trip and the text is needed to compare with the restored one.
  const std::string text = [&] {
    IString e;
    c->buildExpression(e);
    return std::string(e.c_str());
  }();
  EXPECT_EQ(text, "( x == { 0x1 } AND ( limit@G > { 0x2 } OR y < { 0x10 } ) )");

  roundTrip();

  QelResource::Trigger* t2 = structure->locateTrigger("Watch");
  ASSERT_NE(t2, nullptr);
  auto* c2 = static_cast<QelResource::Trigger::Correlation*>(t2->locateCorrelation("C"));
  ASSERT_NE(c2, nullptr);
  EXPECT_EQ(c2->getConfigSource(), structure->locateConfigSource("Policy"));
  EXPECT_EQ(c2->getStateModel(), Corr::threeStateCorrelation);
  EXPECT_EQ(c2->getEvaluationRank(), 3u);
  EXPECT_EQ(QelImmStr::getText(c2->getHistoryMsg(2)), "SATISFIED");
  // Index 0 belongs to state -1 and index 2 to state 1. Nothing was set for state 0, so index 1
  // gives null.
  EXPECT_EQ(QelImmStr::getText(c2->getHistoryMsg(0)), "UNEVALUATED");
  EXPECT_EQ(c2->getHistoryMsg(1), nullptr);
  EXPECT_EQ(c2->getRequiredTriggerIds().size(), 1u);
  EXPECT_EQ(c2->getNumOfBrokenTriDependencies(), 1u);
  EXPECT_EQ(c2->getNumOfBrokenVarDependencies(), 0u);  // G came back after the correlation
  IString e;
  c2->buildExpression(e);
  EXPECT_EQ(std::string(e.c_str()), text);
  EXPECT_TRUE(c2->hasBrokenAction(1));
  EXPECT_TRUE(c2->hasBrokenAction(0));
  EXPECT_EQ(QelImmStr::getText(c2->getActionId(1)), "GoUp");
  EXPECT_EQ(structure->getNumberOfBrokenActionIds(), 1u);
  QelVariable::HistoryMap* map2 = structure->locateVariableHistoryMap(structure->locateHandle("C"));
  ASSERT_NE(map2, nullptr);
  EXPECT_EQ(map2->getConfigSource(), structure->locateConfigSource("Policy"));
  int flag = 0;
  EXPECT_STREQ(QelImmStr::getText(map2->locateMessage(2, flag)).c_str(), "C is up on %TEXT%");
  EXPECT_EQ(flag, 1);
  EXPECT_STREQ(QelImmStr::getText(map2->locateMessage(0x80000001, flag)).c_str(), "odd");
  EXPECT_EQ(flag, 0);
  QelStructure::Event* ev2 = structure->locateEvent(7, 3);
  ASSERT_NE(ev2, nullptr);
  EXPECT_EQ(ev2->getConfigSource(), structure->locateConfigSource("Policy"));
  ASSERT_EQ(ev2->getParams().size(), 2u);
  EXPECT_EQ(ev2->getParams()[1].iv_uTypeId, 2u);
  EXPECT_EQ(ev2->getParams()[1].iv_hQualifier.getText(), "C");
  QelResource* r2 = structure->locateResource("R");
  ASSERT_NE(r2, nullptr);
  EXPECT_EQ(r2->getVarInt("C"), 0u);  // a correlation's value is not saved
  structure->evaluateCorrelations();
  r2->setVarInt("x", 1);
  structure->evaluateCorrelations();
  EXPECT_EQ(r2->getVarInt("C"), 2u);
  // With limit at 1 the first half of the OR fails. The variable y was never set and still
  // satisfies y < 0x10, so the result stays 2.
  structure->locateResource("G")->setVarInt("limit", 1);
  structure->evaluateCorrelations();
  EXPECT_EQ(r2->getVarInt("C"), 2u);  // y < 0x10 still holds
  // Now limit is 1 and y is 0x20, so neither half of the OR holds. The result is 1, evaluated but
  // not satisfied, as opposed to 0 before any evaluation.
  r2->setVarInt("y", 0x20);
  structure->evaluateCorrelations();
  EXPECT_EQ(r2->getVarInt("C"), 1u);
}
