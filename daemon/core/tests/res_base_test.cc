/*
 * Checks the base class of the model objects by driving its calls directly: kinds and names,
 * reference counts and deletion, links to members and containers, problem texts and default
 * attributes. Lifetime tests pass a flag to a probe and read it after each step, since the object
 * itself may no longer be touched once a call has destroyed it. Tests that need an engine queue
 * put a local one into the shared daemon context and clear it before they return. Two tests run a
 * writer thread against a reading one without any lock.
 */
#include "daemon/core/res_base.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "daemon/bridge/zolmq.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "testing/test_env.h"

namespace {

// A model object that reports its destruction.
struct Probe : ResBase {
  // The flag is borrowed, so it has to outlive the probe; the tests declare it first.
  explicit Probe(bool* gone, ResKind kind = RESOURCE) : gone_(gone) { setKind(kind); }
  ~Probe() override { *gone_ = true; }
  bool* gone_;
};

// getKind() reports the three member-like kinds as RESOURCE, while getKind(true) returns the kind
// as stored; kinds outside that group read the same both ways.
TEST(ResBase, KindsFoldIntoResource) {
  bool gone = false;
  struct Case {
    ResKind stored;
    ResKind reported;
  } cases[] = {{AGGREGATE, RESOURCE}, {TGTMBR, RESOURCE}, {EQUMBR, RESOURCE},
               {FIXED_RESOURCE, FIXED_RESOURCE}, {DROMAOBJ, DROMAOBJ}, {UNDEFINED, UNDEFINED}};
  for (const Case& c : cases) {
    Probe p(&gone, c.stored);
    EXPECT_EQ(p.getKind(), c.reported) << c.stored;
    EXPECT_EQ(p.getKind(true), c.stored);
  }
}

TEST(ResBase, NamesValidityAndIdentity) {
  ResBase o;
  EXPECT_FALSE(ResBase::isValid(nullptr));
  o.setValid(true, false);
  EXPECT_FALSE(o.isValid());  // no name yet
  o.modifyName("first");
  // The first naming has no predecessor, so the old name stays null until a second modifyName
  // moves "first" there.
  EXPECT_EQ(o.getOldName(true), nullptr);
  o.modifyName("second");
  EXPECT_STREQ(o.getOldName(true), "first");
  EXPECT_STREQ(o.getName(true), "second");
  EXPECT_TRUE(o.isValid());
  // With false the caller gets its own copy, to be released with free; with true it gets the
  // object's own text, which it must not free.
  char* copy = o.getName(false);
  EXPECT_NE(copy, o.getName(true));
  std::free(copy);
  // Until an engine name is set, the ordinary name stands in for it.
  EXPECT_STREQ(o.getEngineName(), "second");
  o.setEngineName("rg/second");
  EXPECT_STREQ(o.getEngineName(), "rg/second");
  char* cls = o.getClassName();
  EXPECT_STREQ(cls, "Unknown");
  std::free(cls);
  EXPECT_EQ(o.getClassId(), 0xFFFF);
  EXPECT_FALSE(ResBase::isOpStateInitial(nullptr));
  EXPECT_TRUE(o.isOpStateInitial());
  zq_resource_handle_t h = cu_make_resource_handle_1(7, 1, 11, 12, false);
  o.setpRcp(nullptr, &h);
  EXPECT_TRUE(cu_rsrcs_are_same_1(o.getRsrcHndl(), &h));
  // A null handle resets the stored one to the null handle; getRsrcHndl() still returns a pointer
  // that can be dereferenced.
  o.setpRcp(nullptr, nullptr);
  EXPECT_TRUE(cu_rsrc_hndl_is_null_1(*o.getRsrcHndl()));
}

TEST(ResBase, ReferencesKeepAFlaggedObjectAlive) {
  bool gone = false;
  auto* o = new Probe(&gone);
  EXPECT_TRUE(o->upRef(false, false));
  EXPECT_FALSE(o->decRef(false));  // not flagged: lives on at zero
  EXPECT_FALSE(gone);
  // The second argument asks for refusal once the object is flagged for deletion. It is not
  // flagged yet, so the count goes from 0 to 1.
  EXPECT_TRUE(o->upRef(false, true));
  EXPECT_FALSE(o->deleteSelf());  // flagged but referenced
  EXPECT_FALSE(o->upRef(false, true));  // refused for a flagged object
  EXPECT_EQ(o->getRefCt(), 1u);
  // Without that argument even a flagged object takes a reference: the count goes 1 to 2, then
  // back to 1 and 0 below, and only the step to 0 destroys it.
  EXPECT_TRUE(o->upRef(false, false));
  EXPECT_FALSE(o->decRef(false));
  EXPECT_FALSE(gone);
  EXPECT_TRUE(o->decRef(false));  // the last reference
  EXPECT_TRUE(gone);
}

TEST(ResBase, DecRefWithTheLockHeldKeepsItUnlessTheObjectGoes) {
  bool gone = false;
  auto* o = new Probe(&gone);
  o->upRef(false, false);
  o->upRef(false, false);
  o->setDeleteMe(true);
  o->lock();
  // True tells decRef that the caller holds the object lock. Here the count drops from 2 to 1, the
  // object stays and the lock remains the caller's to release.
  EXPECT_FALSE(o->decRef(true));
  o->unlock();  // still held by this thread
  o->lock();
  // After a true result the caller must not unlock, because the object holding the lock no longer
  // exists.
  EXPECT_TRUE(o->decRef(true));  // released before the deletion
  EXPECT_TRUE(gone);
}

TEST(ResBase, EngineUseDefersDeletion) {
  bool gone = false;
  auto* o = new Probe(&gone);
  o->inUse(true);
  EXPECT_FALSE(o->deleteSelf());
  EXPECT_FALSE(gone);
  // Ending the engine's use completes the deletion deleteSelf had asked for, so o dangles from
  // here on.
  o->inUse(false);
  EXPECT_TRUE(gone);
}

TEST(ResBase, DeletionOnTheEngineThreadWaitsForTheEndOfTheSequence) {
  ZOLMQ queue;
  daemonContext().engineQueue = &queue;
  bool gone = false;
  auto* o = new Probe(&gone);
  o->setDeleteMe(true);
  // The false result means only that the object is not destroyed yet: it already counts as gone,
  // and the queue destroys it in deleteDeferred.
  EXPECT_FALSE(o->deleteMe(true));
  EXPECT_FALSE(gone);
  EXPECT_TRUE(o->isGone());
  queue.deleteDeferred();
  EXPECT_TRUE(gone);
  // The queue is a local, so the context must not keep its address after the test.
  daemonContext().engineQueue = nullptr;
}

TEST(ResBase, ReferencedObjectsAreNotDestroyed) {
  bool gone = false, groupGone = false;
  auto* member = new Probe(&gone);
  auto* group = new Probe(&groupGone, RESGROUP);
  group->addMember(member);
  group->setDeleteMe(true);
  // The deletion mark alone is not enough: while the member is linked the group stays, and the
  // same call succeeds once rmvMember has emptied the list.
  EXPECT_FALSE(group->deleteMe(false));
  group->rmvMember(member);
  EXPECT_FALSE(group->hasPtr(MBRS, false));
  EXPECT_TRUE(group->deleteMe(false));
  EXPECT_TRUE(groupGone);
  EXPECT_TRUE(member->deleteSelf());
  EXPECT_TRUE(gone);
}

TEST(ResBase, TakingTheObjectLockTwiceEndsTheDaemon) {
  // The trap turns the daemon's exit into an exception and records it, so the test can go on after
  // the fatal call.
  zq::testing::ExitTrap trap;
  ResBase o;
  o.lock();
  EXPECT_THROW(o.lock(), zq::testing::ExitTrapped);
  // Only the first lock succeeded, so one unlock balances it.
  o.unlock();
  ASSERT_EQ(trap.calls().size(), 1u);
  EXPECT_EQ(trap.calls()[0].kind, zq::env::ExitKind::DIE);
}

TEST(ResBase, ContainersByKind) {
  bool g1 = false, g2 = false;
  ResBase o;
  Probe equ(&g1, EQUIVALENCY), rel(&g2, RELATIONSHIP);
  o.addContainer(EQUIVALENCY, &equ);
  o.addContainer(EQUIVALENCY, &equ);  // never twice
  o.addContainer(TGTMBR, &rel);
  o.addContainer(NODE, &rel);  // no list for that kind
  ObjList* equivs = o.getContainer(EQUIVALENCY);
  ASSERT_NE(equivs, nullptr);
  EXPECT_EQ(equivs->size(), 1u);
  // getContainer hands out a list the caller deletes, and null rather than an empty list when
  // there is nothing to return.
  delete equivs;
  EXPECT_EQ(o.getContainer(NODE), nullptr);
  // One removal is enough although the container was added twice, as the second add changed
  // nothing.
  o.rmvContainer(EQUIVALENCY, &equ);
  EXPECT_EQ(o.getContainer(EQUIVALENCY), nullptr);
  // Locals are destroyed in reverse order, so o outlives both probes; their links are taken out
  // while they still exist.
  o.rmvContainer(TGTMBR, &rel);
}

// A define links a managed resource into its group and tree on a request thread while its
// selection's events, on the RMC dispatch thread, already read those links: each read sees a
// link whole, unset or set. The group and tree stand in as addresses, never followed.
TEST(ResBase, GroupAndTreeLinksAreReadWhileADefineSetsThem) {
  ResBase o;
  alignas(64) static char group[1], tree[1];
  RG* g = reinterpret_cast<RG*>(group);
  Root* t = reinterpret_cast<Root*>(tree);
  std::thread define([&] {
    for (int k = 0; k < 1000; ++k) {
      // Even rounds set the link and odd ones clear it; the last round, 999, leaves both links
      // null.
      o.setRG(k % 2 ? nullptr : g);
      o.setRoot(k % 2 ? nullptr : t);
    }
  });
  for (int k = 0; k < 1000; ++k) {
    RG* seen = o.getRG();
    Root* root = o.getRoot();
    ASSERT_TRUE(seen == nullptr || seen == g);
    ASSERT_TRUE(root == nullptr || root == t);
  }
  define.join();
}

// Readers take no lock: a name they hold stays readable after a rename on another thread, as
// long as the object lives; the initial-state flag is read while an event sets it.
TEST(ResBase, NamesAndTheInitialFlagAreReadWhileAnEventChangesThem) {
  ResBase o;
  o.setName("first");
  // Points at the object's own text, not a copy, so the check after the join shows that 1000
  // renames left the old text in place.
  const char* held = o.getName(true);
  std::thread event([&] {
    for (int k = 0; k < 1000; ++k) {
      o.setName(k % 2 ? "odd" : "even");
      o.setOpStateIsInitial(k % 2 == 0, false);
    }
  });
  for (int k = 0; k < 1000; ++k) {
    const std::string name = o.getEngineName();
    ASSERT_TRUE(name == "first" || name == "odd" || name == "even") << name;
    (void)o.isOpStateInitial();
  }
  event.join();
  EXPECT_STREQ(held, "first");
  EXPECT_STREQ(o.getName(true), "odd");
}

TEST(ResBase, MembersOfAGroupLeaveOutResourcesInError) {
  bool g = false;
  Probe group(&g, RESGROUP), bad(&g), good(&g), node(&g, NODE);
  bad.setInError(true);
  for (ResBase* m : {static_cast<ResBase*>(&bad), static_cast<ResBase*>(&good),
                     static_cast<ResBase*>(&node)}) {
    group.addMember(m);
  }
  ObjList* members = group.getMembers();
  ASSERT_NE(members, nullptr);
  // Only the resource in error is missing; the others keep the order in which they were added.
  EXPECT_EQ(*members, (ObjList{&good, &node}));
  delete members;
  zq_resource_handle_t h = cu_make_resource_handle_1(3, 1, 1, 5, false);
  good.setRsrcHndl(&h);
  EXPECT_EQ(group.findMbrByRH(&h), &good);
  EXPECT_EQ(group.findInvalidMbrByRH(&h), nullptr);
  for (ResBase* m : {static_cast<ResBase*>(&bad), static_cast<ResBase*>(&good),
                     static_cast<ResBase*>(&node)}) {
    group.rmvMember(m);
  }
  EXPECT_EQ(group.getMembers(), nullptr);
}

TEST(ResBase, MembersStandingForNestedGroupsAreReplacedByTheGroups) {
  bool g = false;
  Probe group(&g, RESGROUP), nested(&g, RESGROUP), bad(&g), plain(&g);
  struct Stand : Probe {
    Stand(bool* gone, ResBase* rg) : Probe(gone), rg_(rg) {}
    // getMembers puts the group returned here in place of this member, so nested shows up in the
    // result without ever being added itself.
    ResBase* representedGroup() override { return rg_; }
    ResBase* rg_;
  } stand(&g, &nested);
  bad.setInError(true);
  for (ResBase* m : {static_cast<ResBase*>(&bad), static_cast<ResBase*>(&stand), static_cast<ResBase*>(&plain)}) {
    group.addMember(m);
  }
  ObjList* members = group.getMembers();
  ASSERT_NE(members, nullptr);
  EXPECT_EQ(*members, (ObjList{&nested, &plain}));
  delete members;
  for (ResBase* m : {static_cast<ResBase*>(&bad), static_cast<ResBase*>(&stand), static_cast<ResBase*>(&plain)}) {
    group.rmvMember(m);
  }
}

TEST(ResBase, ConfigValidityConcatenatesTheProblemTexts) {
  ResBase o;
  o.setConfigValidity(RESGROUP, 171, true);
  o.setConfigValidity(RESGROUP, 176, true);
  // Each recorded problem adds its text with a leading space, in this case 171 before 176.
  EXPECT_EQ(o.configValidityText(),
            " Allowed node list is empty. An enclosed resource group is invalid.");
  // An id without a text yields a message saying so instead of being dropped.
  o.setConfigValidity(RESGROUP, 300, true);
  EXPECT_NE(o.configValidityText().find("Bad message id for message set Tavelun_set"), std::string::npos);
  // Passing false withdraws a single problem, so each id set has to be cleared before the text is
  // empty again.
  o.setConfigValidity(RESGROUP, 300, false);
  o.setConfigValidity(RESGROUP, 171, false);
  o.setConfigValidity(RESGROUP, 176, false);
  EXPECT_EQ(o.configValidityText(), "");
}

TEST(ResBase, AttributesAndDefaults) {
  ResBase o;
  ResAttr_t a = o.getAttr();
  EXPECT_FALSE(a.Mandatory);
  EXPECT_TRUE(a.Restartable);
  EXPECT_FALSE(a.Controllable);
  EXPECT_EQ(a.ShareCount, 1u);
  o.setMandatory(1);
  EXPECT_TRUE(o.getAttr().Mandatory);
  EXPECT_EQ(o.getExcludedNodes(), nullptr);
  EXPECT_FALSE(o.doZOLMWork(nullptr, false));
  ZOLMQ queue;
  // Rejecting the action goes through the context's queue, so one must be in place before
  // isActionValid is called.
  daemonContext().engineQueue = &queue;
  EXPECT_FALSE(o.isActionValid(nullptr));
  EXPECT_EQ(queue.invokedForTest(), std::vector<zolm_calls_t>{REJECT_ACTION});
  daemonContext().engineQueue = nullptr;
}

}  // namespace
