/*
 * Exercises the resource model through its public calls: variables, relationships, triggers,
 * requests with their votes, agent links, teardown and renaming. The fixture supplies a fresh
 * structure for each test, and its make() puts resources into that structure under an id. Tests
 * then change one object and check the other ends of its connections, so a link, vote or trigger
 * attachment must appear and vanish on both sides together. Ends that wait for a missing partner
 * are checked through the structure's counts of broken ids. Vote results are read after
 * evaluateVotes(), which has to run once requests have changed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/qel_structure.h"
#include "engine/model/qel_resource.h"

namespace {

// A concrete resource whose one addition is a count of persistent-update calls, so a test can tell
// a write that concerns stored state from one that does not. The factory is a single static object
// because getConfigObjectFactory() hands out its address, which must stay valid for as long as a
// resource exists.
class TestResource : public QelResource {
 public:
  struct F : QelResource::Factory {
    F() : QelResource::Factory("Resource") {}
    // Plain delete matches the new in ModelTest::make().
    void deleteResource(QelResource* r) override { delete r; }
  };
  static F cv_factory;
  using QelResource::QelResource;
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return &cv_factory; }
  void handlePersistentUpdate() override { ++updates; }
  int updates = 0;
};
TestResource::F TestResource::cv_factory;

// Counts how often it is queued and runs nothing. Removal reports 0 and leaves the count alone, so
// queued only grows and a test can compare it with the exact number of times the action was
// requested.
struct CountingAction : QelTrigger::Action {
  void addForEvaluation(QelResource*) override { ++queued; }
  int removeFromEvaluation(QelResource*, int) override { return 0; }
  int queued = 0;
};

// Members are built in the order declared and destroyed in reverse, so the structure is set up
// after part and request and torn down while both still exist. Keep that order when adding
// members. Objects local to a test body die before any of these.
class ModelTest : public ::testing::Test {
 protected:
  QelPart::Structure part;
  QelPart::Request request;
  QelStructure structure;
  QelImmStr::Handle* h(const char* t) { return structure.dictionary()->acquireHandle(t); }
  // Each id must be new to the structure, because addResource() is expected to return 1. The cast
  // picks the constructor that takes a source. EXPECT is used since the ASSERT macros cannot be
  // used in a function that returns a value.
  TestResource* make(const char* id) {
    auto* r = new TestResource(static_cast<QelConfig::Source*>(nullptr));
    EXPECT_EQ(structure.addResource(r, id), 1);
    return r;
  }
  // The handle comes from the returned object. A temporary, as in id("B").getHandle(), lives until
  // the end of the full expression, which covers the call it is passed to; where a handle is
  // needed over several statements, the tests keep the object in a local.
  QelImmStr id(const char* t) { return QelImmStr(t, structure.dictionary()); }
};

TEST_F(ModelTest, VariablesSetResetCopyAndDump) {
  TestResource* r = make("A");
  QelImmStr a = id("a"), b = id("b"), c = id("c");
  // The fourth argument asks for a persistent variable. With 0 the variable is transient, and
  // updates stays at 0.
  r->setVariable(a.getHandle(), 5, "x", 0, nullptr);
  EXPECT_EQ(r->getVariable(a.getHandle()), 5u);
  EXPECT_EQ(r->updates, 0);
  r->setVariable(a.getHandle(), 5, "x", 1, nullptr);  // unchanged: stays transient
  EXPECT_FALSE(r->locateVariable(a.getHandle())->isPersistent());
  r->setVariable(b.getHandle(), 0, "", 1, nullptr);  // empty text is a text
  EXPECT_TRUE(r->locateVariable(b.getHandle()).has_value());
  EXPECT_EQ(r->updates, 1);
  // The copy in c is persistent although its source a is transient, so persistence is not taken
  // over from the source.
  r->copyVariable(a.getHandle(), c.getHandle());
  EXPECT_EQ(r->getVariable(c.getHandle()), 5u);
  EXPECT_TRUE(r->locateVariable(c.getHandle())->isPersistent());
  std::ostringstream os;
  r->dumpVariables(os);
  // T marks a transient variable and P a persistent one; the text follows in parentheses. b shows
  // empty parentheses because its text is empty, not absent.
  EXPECT_EQ(os.str(), "-- BEGIN of VARIABLES\na T= 5 (x)\nb P= 0 ()\nc P= 5 (x)\n-- END of VARIABLES\n");
  r->copyVariable("missing", "c");  // a missing source resets the target
  EXPECT_FALSE(r->locateVariable(c.getHandle()).has_value());
  // Number 0 with a null text unsets the variable, unlike the 0 with an empty text that created b
  // above. The cast is needed to choose the handle overload.
  r->setVariable(a.getHandle(), 0, static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
  r->resetVariable(b.getHandle(), nullptr);
  EXPECT_EQ(r->getNumberOfVariables(), 0u);
  EXPECT_EQ(r->getNumberOfPersistentVariables(), 0u);
  std::ostringstream empty;
  r->dumpVariables(empty);
  EXPECT_EQ(empty.str(), "-- BEGIN of VARIABLES\n   !!! POOL IS EMPTY !!!\n-- END of VARIABLES\n");
  // A variable written as a number alone has no text, so reading its text gives null, while "s"
  // carries both 1 and "text".
  r->setVarInt("n", 3);
  EXPECT_EQ(r->getVarInt("n"), 3u);
  r->setVar("s", 1, "text");
  EXPECT_STREQ(r->getVarStr("s"), "text");
  EXPECT_EQ(r->getVarStr("n"), nullptr);
}

// The by-name forms intern nothing they do not keep (a name no variable holds is only looked
// up), and the held handles of a pass write exactly what the by-name forms write.
TEST_F(ModelTest, VariablesByNameAndByHeldHandleAgreeAndLeaveNoEntries) {
  TestResource* byName = make("A");
  TestResource* byHandle = make("B");
  // Taken after both resources exist, so their ids are part of the baseline and any later
  // difference comes from variable names and texts.
  const unsigned entries = part.numberOfEntries();
  EXPECT_EQ(byName->getVarInt("never/set"), 0u);
  EXPECT_EQ(byName->getVarStr("never/set"), nullptr);
  // Writing 0 or a null text to a name that no variable holds is a reset of nothing: no variable
  // appears and the name is not interned.
  byName->setVarInt("never/set", 0);
  byName->setVar("never/set", 0, static_cast<const char*>(nullptr));
  EXPECT_EQ(part.numberOfEntries(), entries);
  EXPECT_EQ(byName->getNumberOfVariables(), 0u);
  struct Write {
    const char* name;
    unsigned number;
    const char* text;
  };
  // Chosen so that the final state differs from the writes: n/a is set to 3 and then removed by 0,
  // n/b survives with number 0 because it has a text, n/c has its text replaced, and n/d never
  // comes into being. Two variables remain, n/b and n/c.
  const Write writes[] = {{"n/a", 3, nullptr}, {"n/b", 0, "empty number"}, {"n/c", 7, "text"},
                          {"n/a", 0, nullptr},  {"n/c", 7, "other"},       {"n/d", 0, nullptr}};
  {
    // Keeps the handles it has given out until the block ends. The block must close before the
    // lookups below, since a handle still held here would keep "n/a" and "text" in the dictionary.
    QelVariable::HeldTexts held;
    for (const Write& w : writes) {
      if (w.text) {
        byName->setVar(w.name, w.number, w.text);
        byHandle->setVar(held(w.name), w.number, held(w.text));
      } else {
        byName->setVarInt(w.name, w.number);
        byHandle->setVarInt(held(w.name), w.number);
      }
    }
    EXPECT_EQ(held("n/c"), structure.locateHandle("n/c"));
    EXPECT_EQ(held(nullptr), nullptr);
    for (const char* name : {"n/a", "n/b", "n/c", "n/d"}) {
      EXPECT_EQ(byHandle->getVarInt(held(name)), byName->getVarInt(name)) << name;
      const char* a = byName->getVarStr(name);
      const char* b = byHandle->getVarStr(held(name));
      // For n/a and n/d both sides must give null, and for n/b and n/c both must give a text;
      // contents are compared only in the second case.
      EXPECT_EQ(a == nullptr, b == nullptr) << name;
      if (a && b) {
        EXPECT_STREQ(a, b) << name;
      }
    }
  }
  std::ostringstream a, b;
  byName->dumpVariables(a);
  byHandle->dumpVariables(b);
  EXPECT_EQ(a.str(), b.str());
  EXPECT_EQ(a.str(), "-- BEGIN of VARIABLES\nn/b P= 0 (empty number)\nn/c P= 7 (other)\n-- END of VARIABLES\n");
  // What the table held and no variable holds is gone with it.
  EXPECT_EQ(structure.locateHandle("n/a"), nullptr);
  EXPECT_EQ(structure.locateHandle("text"), nullptr);
  // Dropping n/b and n/c on both resources releases the last names and texts, which brings the
  // entry count back to the baseline.
  byName->cleanupVariables();
  byHandle->cleanupVariables();
  EXPECT_EQ(part.numberOfEntries(), entries);
}

TEST_F(ModelTest, RestoredVariablesChainWithoutUpdatesOrNotifications) {
  TestResource* r = make("A");
  // Counts notifications for one variable. It is registered by address and local to the test, so
  // it has to be removed again before the test body ends.
  struct Watch : QelVariable::Dependent {
    void variableChanged(QelVariable::ChangeDescriptor*) override { ++calls; }
    int calls = 0;
  } watch;
  QelImmStr a = id("a"), b = id("b"), c = id("c");
  r->addVariableDependent(b.getHandle(), &watch);
  // Stored order a, b, c: each is pushed on the chain head, so the chain reads c, b, a.
  for (auto* v : {a.getHandle(), b.getHandle(), c.getHandle()}) {
    // corrRestore marks a value as read back from storage: the variable joins the chain, but
    // neither the update count nor the watcher moves.
    r->setVariable(v, 1, static_cast<QelImmStr::Handle*>(nullptr), 1, QelResource::corrRestore);
  }
  std::string chain;
  for (const auto& v : r->persistentVariables()) chain += QelImmStr::getText(v.getId()).c_str();
  EXPECT_EQ(chain, "cba");
  EXPECT_EQ(r->updates, 0);
  EXPECT_EQ(watch.calls, 0);
  // corrNoNotify still chains and updates, but tells nobody.
  r->setVariable(b.getHandle(), 2, static_cast<QelImmStr::Handle*>(nullptr), 1, QelResource::corrNoNotify);
  EXPECT_EQ(r->updates, 1);
  EXPECT_EQ(watch.calls, 0);
  // No correlator this time, so the watcher is told. This write and the reset that follows add two
  // notifications but just one persistent update between them.
  r->setVariable(b.getHandle(), 3, static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
  EXPECT_EQ(watch.calls, 1);
  r->resetVariable(b.getHandle(), nullptr);  // unchained, one more update
  EXPECT_EQ(r->getNumberOfPersistentVariables(), 2u);
  EXPECT_EQ(r->updates, 2);
  EXPECT_EQ(watch.calls, 2);
  r->removeVariableDependent(b.getHandle(), &watch);
  // Made persistent again, b heads the chain; when the orders run out they are numbered again
  // without changing the chain.
  r->setLastPersistentOrderForTest(0xFFFFFFFE);
  r->setVariable(b.getHandle(), 4, static_cast<QelImmStr::Handle*>(nullptr), 1, nullptr);
  QelImmStr d = id("d");
  r->setVariable(d.getHandle(), 1, static_cast<QelImmStr::Handle*>(nullptr), 1, nullptr);
  chain.clear();
  for (const auto& v : r->persistentVariables()) chain += QelImmStr::getText(v.getId()).c_str();
  EXPECT_EQ(chain, "dbca");
  EXPECT_EQ(r->getNumberOfPersistentVariables(), 4u);
}

TEST_F(ModelTest, RelationshipsBothEndsBrokenAndRepaired) {
  TestResource* a = make("A");
  // Only the id of B is known, so the link is made without a partner. It is broken and its id is
  // counted as waiting in the structure.
  EXPECT_EQ(a->addRelationship("DependsOn", id("B").getHandle(), nullptr), 1);
  QelRelationship* rel = a->locateRelationship(QelRelationship::FORWARD, "DependsOn");
  ASSERT_NE(rel, nullptr);
  EXPECT_TRUE(rel->locateFirstLink()->isBroken());
  EXPECT_EQ(structure.getNumberOfBrokenResourceIds(), 1u);
  TestResource* b = make("B");  // the waiting link is completed
  EXPECT_FALSE(rel->locateFirstLink()->isBroken());
  // Completing the forward link also creates the backward relationship on B, which A could not do
  // while B was missing.
  ASSERT_NE(b->locateRelationship(QelRelationship::BACKWARD, "DependsOn"), nullptr);
  EXPECT_EQ(structure.getNumberOfBrokenResourceIds(), 0u);
  std::ostringstream os;
  a->dumpRelationships(os);
  EXPECT_NE(os.str().find("DependsOn:1 < B >"), std::string::npos) << os.str();
  EXPECT_NE(os.str().find("END A FORWARD RELS"), std::string::npos);
  // Deleting the partner breaks the forward link, which keeps its place.
  delete b;
  EXPECT_TRUE(rel->locateFirstLink()->isBroken());
  EXPECT_EQ(structure.getNumberOfBrokenResourceIds(), 1u);
  std::ostringstream broken;
  rel->dumpLinks(broken);
  EXPECT_EQ(broken.str(), ":1 < BROKEN:B >");
  // A different object with the same id completes the link again, so matching goes by id and not
  // by address.
  b = make("B");
  EXPECT_FALSE(rel->locateFirstLink()->isBroken());
  // Removing the only link removes both relationships.
  EXPECT_EQ(a->removeRelationship("DependsOn", id("B").getHandle(), 0), 1);
  EXPECT_EQ(a->locateRelationship(QelRelationship::FORWARD, "DependsOn"), nullptr);
  EXPECT_EQ(b->locateRelationship(QelRelationship::BACKWARD, "DependsOn"), nullptr);
}

TEST_F(ModelTest, SubRelationshipsAndSameLinkTwice) {
  TestResource* a = make("A");
  TestResource* b = make("B");
  QelConfig::Source src(id("src").getHandle());
  // The structure is given the address of a local, so it is set back to null at the end of the
  // test, before src is destroyed.
  structure.setUpdateConfigSource(&src);
  EXPECT_EQ(a->addRelationship("DependsOn/Chosen", b->getId().getHandle(), b), 1);
  // Adding the same link again from the same source still returns 1, but the relationship keeps a
  // single link.
  EXPECT_EQ(a->addRelationship("DependsOn/Chosen", b->getId().getHandle(), b), 1);
  EXPECT_EQ(a->locateRelationship(QelRelationship::FORWARD, "DependsOn/Chosen")->getNumberOfLinks(), 1u);
  // Only the sub-relationship was added, yet asking for its parent name succeeds.
  EXPECT_EQ(a->hasRelationship(QelRelationship::FORWARD, id("DependsOn").getHandle()), 1);
  // With the last argument 1, removal by the parent name also reaches DependsOn/Chosen, and the
  // backward end on B goes too.
  EXPECT_EQ(a->removeRelationship("DependsOn", b->getId().getHandle(), 1), 1);
  EXPECT_EQ(b->locateRelationship(QelRelationship::BACKWARD, "DependsOn/Chosen"), nullptr);
  structure.setUpdateConfigSource(nullptr);
}

TEST_F(ModelTest, SelectionFollowsDepthAndEndsOnCycles) {
  TestResource* a = make("A");
  TestResource* b = make("B");
  TestResource* c = make("C");
  a->addRelationship("DependsOn", b->getId().getHandle(), b);
  b->addRelationship("DependsOn", c->getId().getHandle(), c);
  c->addRelationship("DependsOn", a->getId().getHandle(), a);  // cycle
  a->addRelationship("DependsOn", id("X").getHandle(), nullptr);  // broken
  QelRelationship::ResourceSet dst, src;
  unsigned broken = 0;
  // Depth 1 stops after A's own links: B is selected, and X, which has no resource, is counted as
  // broken instead.
  EXPECT_EQ(a->selectByRelationship(1, dst, src, "DependsOn", QelRelationship::FORWARD, 0, 1, broken), 1u);
  EXPECT_EQ(broken, 1u);
  EXPECT_EQ(dst.size(), 1u);
  dst.clear(), src.clear(), broken = 0;
  // Depth 0 sets no limit, so the walk goes from B to C and back to A. It must stop there although
  // A links to B again.
  EXPECT_EQ(a->selectByRelationship(1, dst, src, "DependsOn", QelRelationship::FORWARD, 0, 0, broken), 3u);
  EXPECT_EQ(dst.size(), 3u);  // B, C and, through the cycle, A; each continued from once
  QelRelationship::ResourceSet src2;
  unsigned broken2 = 0;
  // First argument 0 takes the selected resources out of dst instead of adding them. dst therefore
  // keeps its earlier content, while src2 and broken2 start fresh.
  EXPECT_EQ(a->selectByRelationship(0, dst, src2, "DependsOn", QelRelationship::FORWARD, 0, 1, broken2), 1u);
  EXPECT_EQ(dst.count(b->getId().getHandle()), 0u);
}

TEST_F(ModelTest, TriggerLinkUsageRunsActionsOnce) {
  TestResource* r = make("R");
  QelResource::Trigger* t = structure.createTrigger("T", "desc");
  CountingAction link, unlink;
  // Selector 1 sets the action for becoming attached, 0 the one for becoming detached.
  t->setAction(1, &link, id("onLink").getHandle());
  t->setAction(0, &unlink, id("onUnlink").getHandle());
  QelConfig::Source s1(id("s1").getHandle()), s2(id("s2").getHandle());
  r->linkToTrigger(t, t->getId().getHandle(), &s1);
  r->linkToTrigger(t, t->getId().getHandle(), &s1);  // same source: no second link
  r->linkToTrigger(t, t->getId().getHandle(), &s2);
  r->linkToTrigger(t, t->getId().getHandle(), nullptr);
  // Usage counts distinct sources: s1, s2 and the null source make 3, and the repeated s1 adds
  // nothing. The link action ran for the first one only.
  QelResource::TriggerLinks* e = r->locateTriggerLinks(t->getId().getHandle());
  EXPECT_EQ(e->getUsage(), 3u);
  EXPECT_EQ(link.queued, 1);
  // Usage falls from 3 to 2 with s1 and to 1 with the null source. The second null removal is
  // refused, so s2 still holds the attachment and the unlink action waits until that goes.
  EXPECT_EQ(r->unlinkFromTrigger(t->getId().getHandle(), &s1), 1);
  EXPECT_EQ(r->unlinkFromTrigger(t->getId().getHandle(), nullptr), 1);
  EXPECT_EQ(r->unlinkFromTrigger(t->getId().getHandle(), nullptr), 0);  // unbalanced: refused
  EXPECT_TRUE(t->isAttached(r));
  EXPECT_EQ(unlink.queued, 0);
  EXPECT_EQ(r->unlinkFromTrigger("T", &s2), 1);
  EXPECT_FALSE(t->isAttached(r));
  EXPECT_EQ(unlink.queued, 1);
  EXPECT_FALSE(r->hasTriggerLinks());
}

TEST_F(ModelTest, TriggerLinksWaitForTheTriggerAndBreakWithIt) {
  TestResource* r = make("R");
  QelImmStr tid = id("Later");
  // Linking by id alone is allowed: the entry stays broken until a trigger with that id is
  // created, which then attaches the resource itself.
  r->linkToTrigger(nullptr, tid.getHandle(), nullptr);
  EXPECT_TRUE(r->locateTriggerLinks(tid.getHandle())->isBroken());
  QelResource::Trigger* t = structure.createTrigger("Later", nullptr);
  EXPECT_TRUE(t->isAttached(r));
  delete t;
  EXPECT_TRUE(r->locateTriggerLinks(tid.getHandle())->isBroken());
  EXPECT_EQ(structure.getNumberOfBrokenTriggerIds(), 1u);
  // The resource was the last one waiting for the id, so the structure stops counting it as
  // broken.
  delete r;
  EXPECT_EQ(structure.getNumberOfBrokenTriggerIds(), 0u);
}

TEST_F(ModelTest, RequestReplacementTestRequestsAndWinners) {
  TestResource* r = make("R");
  // The fourth argument is the priority, 10 here. Requests with the same name and source replace
  // one another, while a different source makes them compete.
  auto* r1 = r->createRequest("desiredStatus", "op", 1, 10, 0, 0, 0, 0, 0);
  r->addRequest(r1);
  auto* t = r->createRequest("desiredStatus", "op", 1, 10, QelAgent::Request::modTest, 0, 0, 0, 0);
  r->addRequest(t);  // holds r1 aside: r1 leaves the resource and drops its votes
  EXPECT_EQ(r->getNumberOfRequests(), 1u);
  EXPECT_EQ(t->getPendingRequest(), r1);
  EXPECT_EQ(r1->getPendOwnerRequest(), t);
  EXPECT_TRUE(r1->getVotes().empty());
  EXPECT_EQ(r->getVarInt("request/desiredStatus/counter"), 1u);
  auto* r2 = r->createRequest("desiredStatus", "op", 1, 20, 0, 0, 0, 0, 0);
  // Read before the next addRequest(), which destroys r1. The id can then be resolved to null
  // without touching the dead object; t is not used afterwards either.
  const uint32_t heldId = r1->getIdentity();
  r->addRequest(r2);  // replaces the test request and, once released, the request it held
  EXPECT_EQ(r->getNumberOfRequests(), 1u);
  EXPECT_EQ(QelAgent::Request::resolve(heldId), nullptr);
  EXPECT_EQ(r->getVarInt("request/desiredStatus/counter"), 1u);
  // A different source, so r2 stays and both vote. Priority 30 beats 20.
  auto* hi = r->createRequest("desiredStatus", "other", 1, 30, 0, 0, 0, 0, 0);
  r->addRequest(hi);
  structure.evaluateVotes();
  EXPECT_TRUE(hi->getVote(1)->isWinningOn(r));
  // Status 6 is what the winning vote shows: hi has it now, and r2 has it once hi is deleted and
  // the votes are evaluated again.
  EXPECT_EQ(hi->getVote(1)->getStatusOn(r), 6u);
  EXPECT_EQ(r->findRequestWinningVote(hi->getId(), nullptr), hi->getVote(1));
  delete hi;
  structure.evaluateVotes();
  EXPECT_EQ(r2->getVote(1)->getStatusOn(r), 6u);
  // Equal priority: the lower global id wins.
  auto* same = r->createRequest("desiredStatus", "third", 1, 20, 0, 0, 0, 0, 0);
  r->addRequest(same);
  structure.evaluateVotes();
  EXPECT_EQ(r2->getVote(1)->getStatusOn(r), 6u);
}

TEST_F(ModelTest, LockTakeOverWithLockSource) {
  TestResource* r = make("R");
  auto* a = r->createRequest("lock", "ops", 1, 10, 0, 0, 0, 0, 0);
  r->addRequest(a);
  structure.evaluateVotes();
  ASSERT_EQ(a->getVote(1)->getStatusOn(r), 6u);
  // Must be set before the request is deleted. It makes the deletion leave a successor under the
  // source "LOCK-ops", formed from the old source "ops", so the request count stays at 1.
  r->setVarInt("request/lock/lock", 1);  // the lock is held
  delete a;
  ASSERT_EQ(r->getNumberOfRequests(), 1u);
  auto* lock = r->locateRequest(structure.dictionary()->locateHandle("lock"),
                                structure.locateOrAddRequestSource("LOCK-ops", 0));
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(lock->isLock());
  EXPECT_TRUE(lock->isLocal());
  delete lock;  // removing the lock request resets the lock variable
  EXPECT_EQ(r->getVarInt("request/lock/lock"), 0u);
}

TEST_F(ModelTest, VoidRequestsTimeoutsAndFilters) {
  TestResource* r = make("R");
  // A void request is attached to the resource but casts no vote.
  auto* v = r->createRequest("x", "s", 1, 1, QelAgent::Request::modVoid, 0, 0, 0, 0);
  r->addRequest(v);
  EXPECT_EQ(r->getNumberOfVotes(), 0u);
  // The pair after the modifiers gives a timeout, and the last pair gives an expiration. Either
  // one is enough for the structure to hold the request as a timeout.
  auto* timed = r->createRequest("y", "s", 1, 1, 0, 20260101, 5, 0, 0);
  r->addRequest(timed);
  EXPECT_TRUE(structure.holdsTimeout(timed));
  auto* exp = r->createRequest("z", "s", 1, 1, 0, 0, 0, 20260102, 6);
  r->addRequest(exp);
  EXPECT_TRUE(structure.holdsTimeout(exp));
  EXPECT_TRUE(exp->hasExpirationTimeout());
  exp->setRequestVariable("flag", 4, "abc");
  QelImmStr flag = id("flag");
  unsigned zero = 0, bit = 4;
  EXPECT_EQ(r->filterRequests(nullptr, nullptr, flag.getHandle(), &bit), 1u);
  EXPECT_EQ(r->getNumberOfRequests(), 2u);
  // filterRequests() removes what matches and returns how many. The value 4 matched only the
  // request that had the flag set; the other two have no such variable, which counts as 0, so they
  // go now.
  EXPECT_EQ(r->filterRequests(nullptr, nullptr, flag.getHandle(), &zero), 2u);
  EXPECT_EQ(r->getNumberOfRequests(), 0u);
}

TEST_F(ModelTest, VoteTwiceNeedsTwoRemovals) {
  TestResource* r = make("R");
  TestResource* p = make("P");
  auto* q = r->createRequest("x", "s", 1, 1, 0, 0, 0, 0, 0);
  r->addRequest(q);
  QelAgent::Request::Vote* v = q->getVote(1);
  // The same vote added twice must be removed twice: it is still held after the first removal and
  // gone after the second.
  p->addVote(v);
  p->addVote(v);
  EXPECT_EQ(p->removeVote(v), 1);
  EXPECT_TRUE(p->holdsVote(v));
  EXPECT_EQ(p->removeVote(v), 1);
  EXPECT_FALSE(p->holdsVote(v));
}

// An agent represented by a resource. It keeps a plain pointer and does not own the resource, so
// the resource has to be deleted separately.
struct TestAgent : QelAgent {
  explicit TestAgent(QelResource* r) : self(r) {}
  QelResource* castToResource() override { return self; }
  QelResource* self;
};

struct OrderLink : QelAgent::Link {
  using QelAgent::Link::Link;
  void processOrder(QelAgent::Order*) override { log += QelImmStr::getText(getRole()->getId().getHandle()).c_str(); }
  int disconnect() override { return keep; }
  static std::string log;
  int keep = 0;
};
std::string OrderLink::log;

TEST_F(ModelTest, AgentLinksUnderRoles) {
  TestResource* r = make("R");
  TestAgent g1(make("G1")), g2(make("G2"));
  // The second argument makes a role shared. Under "member" a new agent displaces the linked one,
  // under "observer" agents add up.
  QelAgent::Role single("member", 0, 0), shared("observer", 1, 0);
  QelAgent::Link* l1 = r->linkToAgent(&single, &g1);
  EXPECT_EQ(r->linkToAgent(&single, &g1), l1);  // same link, not duplicated
  r->linkToAgent(&single, &g2);                 // not shared: g1's link goes
  EXPECT_EQ(r->isLinkedWithAgent(&single, &g1), 0);
  EXPECT_EQ(r->isLinkedWithAgent(&single, &g2), 1);
  EXPECT_EQ(g1.getNumberOfLinks(), 0u);
  r->linkToAgent(&shared, &g1);
  r->linkToAgent(&shared, &g2);
  EXPECT_EQ(r->locateAgentLinks(&shared)->getLinks().size(), 2u);
  QelAgent::Order order(&shared, 1, 0, "check");
  EXPECT_EQ(r->isOrderSupported(&order), 1);
  EXPECT_EQ(r->unlinkFromAgent(&single, &g2), 1);
  // The entry for a role disappears with its last link, so the lookup gives null and not an empty
  // list. A further unlink returns 0.
  EXPECT_EQ(r->locateAgentLinks(&single), nullptr);
  EXPECT_EQ(r->unlinkFromAgent(&single, &g2), 0);
  // Deleting the resource must also take its links out of both agents, which outlive it.
  delete r;
  EXPECT_EQ(g1.getNumberOfLinks(), 0u);
  EXPECT_EQ(g2.getNumberOfLinks(), 0u);
}

// A resource's links under a shared role keep the order they were added in, whichever link
// goes, as they move from one link to several and back.
TEST_F(ModelTest, SharedRoleLinksKeepTheirOrderAsTheyComeAndGo) {
  struct Case {
    std::vector<int> unlinkOrder;
  };
  // Removal from the front, from the back, from the middle, and in mixed order, so each position
  // is vacated while others remain.
  const Case cases[] = {{{0, 1, 2, 3}}, {{3, 2, 1, 0}}, {{1, 2, 0, 3}}, {{2, 0, 3, 1}}};
  for (const Case& c : cases) {
    TestResource* r = make("R");
    std::vector<TestResource*> selves;
    std::vector<std::unique_ptr<TestAgent>> agents;
    for (int i = 0; i < 4; ++i) {
      // The temporary string lives until make() has returned, which is long enough for the pointer
      // from c_str().
      selves.push_back(make(("G" + std::to_string(i)).c_str()));
      agents.push_back(std::make_unique<TestAgent>(selves.back()));
    }
    QelAgent::Role shared("observer", 1, 0);
    std::vector<QelAgent::Link*> expected;
    // Reads the current links in order, giving an empty list when the role has no entry. It also
    // checks that the reported size agrees with what iteration yields.
    auto links = [&] {
      const QelResource::AgentLinks* e = r->locateAgentLinks(&shared);
      std::vector<QelAgent::Link*> out;
      if (e) out.assign(e->getLinks().begin(), e->getLinks().end());
      EXPECT_EQ(e ? e->getLinks().size() : 0u, out.size());
      return out;
    };
    for (auto& a : agents) {
      expected.push_back(r->linkToAgent(&shared, a.get()));
      EXPECT_EQ(links(), expected);
    }
    // Linking again returns the existing link, the same one the agent finds from its side, and
    // leaves the order alone.
    for (auto& a : agents) EXPECT_EQ(r->linkToAgent(&shared, a.get()), a->locateOrAddLink(&shared, r, 1));
    EXPECT_EQ(links(), expected);
    for (int i : c.unlinkOrder) {
      // Fetched before unlinking. Afterwards the pointer serves only as a value to find in
      // expected and is not dereferenced.
      QelAgent::Link* gone = agents[std::size_t(i)]->locateOrAddLink(&shared, r, 1);
      EXPECT_EQ(r->unlinkFromAgent(&shared, agents[std::size_t(i)].get()), 1);
      EXPECT_EQ(r->unlinkFromAgent(&shared, agents[std::size_t(i)].get()), 0);
      expected.erase(std::find(expected.begin(), expected.end(), gone));
      EXPECT_EQ(links(), expected);
      for (std::size_t j = 0; j < agents.size(); ++j) {
        // Agent j is still linked exactly when it comes later in the unlink order than i. For {1,
        // 2, 0, 3} after i = 2, agents 0 and 3 give 1, while 1 and 2 give 0.
        EXPECT_EQ(r->isLinkedWithAgent(&shared, agents[j].get()), std::find(c.unlinkOrder.begin(), c.unlinkOrder.end(), int(j)) > std::find(c.unlinkOrder.begin(), c.unlinkOrder.end(), i) ? 1 : 0);
      }
    }
    EXPECT_EQ(r->locateAgentLinks(&shared), nullptr);
    // Links made again go away with the resource.
    for (auto& a : agents) r->linkToAgent(&shared, a.get());
    delete r;
    for (auto& a : agents) EXPECT_EQ(a->getNumberOfLinks(), 0u);
    // Agents go before the resources they point to. Deleting those resources frees the ids, so the
    // next case can make "R" and "G0" to "G3" again.
    agents.clear();
    for (TestResource* s : selves) delete s;
  }
}

TEST_F(ModelTest, TeardownLeavesNothingBehind) {
  // The count is static and not tied to this structure, so the test compares against a starting
  // value.
  const unsigned before = QelResource::getNumOfResources();
  TestResource* r = make("R");
  TestResource* p = make("P");
  r->setVar("v", 1, nullptr);
  r->addRelationship("DependsOn", p->getId().getHandle(), p);
  p->addRelationship("HasMember", r->getId().getHandle(), r);
  QelResource::Trigger* t = structure.createTrigger("T", nullptr);
  r->linkToTrigger(t, t->getId().getHandle(), nullptr);
  auto* q = r->createRequest("x", "s", 1, 1, QelAgent::Request::modNotifyDromaDel, 0, 0, 0, 0);
  r->addRequest(q);
  // Gives r's request a vote on a second resource, so that deleting r has to reach into p as well.
  p->addVote(q->getVote(1));
  const unsigned droma = QelAgent::Request::getNumberOfDromaNotifications();
  delete r;
  EXPECT_EQ(QelAgent::Request::getNumberOfDromaNotifications(), droma);  // not told of teardown
  EXPECT_FALSE(t->isAttached(r));
  EXPECT_EQ(p->getNumberOfVotes(), 0u);
  // The two directions end differently. The backward end of r's relationship vanishes from p,
  // while p's own forward link to r stays and waits as broken.
  EXPECT_EQ(p->locateRelationship(QelRelationship::BACKWARD, "DependsOn"), nullptr);
  EXPECT_TRUE(p->locateRelationship(QelRelationship::FORWARD, "HasMember")->locateFirstLink()->isBroken());
  EXPECT_EQ(structure.locateResource("R"), nullptr);
  std::string last;
  // The callback captures nothing and gets its target through the void pointer. Each message
  // overwrites the string, so the one delivered last remains.
  structure.forEachResourceHistoryMsg(
      nullptr,
      [](unsigned, unsigned, unsigned, unsigned, unsigned, const char*, const char* msg, void* p) {
        *static_cast<std::string*>(p) = msg;
        return 1;
      },
      &last);
  EXPECT_EQ(last, "QELL6287I Resource deleted");
  EXPECT_EQ(QelResource::getNumOfResources(), before + 1);
}

TEST_F(ModelTest, RenameMovesTheIdWithTheNameSpaceEntry) {
  TestResource* r = make("Old");
  make("Taken");
  // A name already in use is refused with 0, and the resource can still be renamed afterwards.
  EXPECT_EQ(structure.renameResource(r, "Taken"), 0);
  EXPECT_EQ(structure.renameResource(r, "New"), 1);
  EXPECT_EQ(structure.locateResource("Old"), nullptr);
  EXPECT_EQ(structure.locateResource("New"), r);
  EXPECT_STREQ(QelImmStr::getText(r->getId().getHandle()), "New");
}

}  // namespace
