// The rebuild of the model from the registry rows of the policy classes on the master, against a
// scripted domain that registers the NRV.Test resources: the objects and registrations that come
// out, the completion of the configuration, a resource whose first events come after its waits, and
// the give-up when one never does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/core/daemon_context.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/tests/rebuild_world.h"
#include "testing/test_env.h"

namespace {

using zq::testing::handleOf;
using zq::testing::kTest;
using zq::testing::kindOf;
using zq::testing::RebuildWorld;
using zq::testing::handle;
using zq::testing::handles;
using zq::testing::number;
using zq::testing::text;
using zq::testing::REL_KIND;
using zq::testing::REL_NAME;
using zq::testing::REL_SOURCE;
using zq::testing::REL_TARGET;
namespace wire = zq::wire;
using namespace std::chrono_literals;

// First events of one resource's registrations held back until the test sends them; what the
// domain sends in their place (nothing by default).
struct HeldEvents {
  using Instead = std::function<std::vector<wire::Event>(const wire::Request&, uint64_t)>;
  HeldEvents(RebuildWorld& w, const zq_resource_handle_t& h, bool opStateOnly = false, Instead instead = nullptr) {
    w.regs.domain.setFirstEvents([this, h, opStateOnly, instead](const wire::Request& r, uint64_t id) {
      std::vector<wire::Event> out{zq::testing::firstEvent(r, id)};
      if (r.handle != wire::toWire(h) || (opStateOnly && kindOf(r) != OPSTATE_EVENT)) return out;
      std::lock_guard<std::mutex> g(mu);
      events.push_back(out[0]);
      return instead ? instead(r, id) : std::vector<wire::Event>{};
    });
  }
  size_t size() {
    std::lock_guard<std::mutex> g(mu);
    return events.size();
  }
  std::mutex mu;
  std::vector<wire::Event> events;
};

// Every answer and event the domain sent before this call has reached the daemon's callbacks:
// the session dispatches what comes on its one connection in order, and the domain answers this
// enumeration after whatever it sent before it (bounded in real time).
bool sessionCaughtUp() {
  struct Seen : RMACEnumerateResourcesResponseV1 {
    explicit Seen(std::atomic<bool>* d) : done(d) {}
    int processResponse() override {
      *done = true;
      return 0;
    }
    std::atomic<bool>* done;
  };
  std::atomic<bool> done{false};
  {
    ExchangePtr ex = RmcExchange::create(daemonContext().gpRMACSession);
    RMACEnumerateResourcesRequestV1 request("NRV.PeerNode");
    ex->submit(&request, std::make_shared<Seen>(&done));
    RmcExchange::send(ex);
  }
  return RebuildWorld::until([&] { return done.load(); });
}

// The waiting member late (of handle t2) leaves the waiting list and is taken on, registered, like
// the member of handle t1 that registered at once.
void expectTakenOn(RebuildWorld& w, Resource* late, const zq_resource_handle_t& t1, const zq_resource_handle_t& t2) {
  ASSERT_TRUE(w.until([&] { return w.droma.getCount(LISTINVALID) == 0; }));
  ASSERT_TRUE(w.settle());
  EXPECT_EQ(w.resource(t2), late);
  EXPECT_TRUE(late->isValid());
  EXPECT_EQ(late->getRegEvntCount(), 5u);
  EXPECT_FALSE(late->getInError());
  EXPECT_EQ(late->getInvalidCnt(), w.resource(t1)->getInvalidCnt());
}

TEST(Rebuild, TheRowsBecomeTheModelWithItsRegistrationsAndTheConfigurationCompletes) {
  RebuildWorld w;
  zq_resource_handle_t t1 = handleOf(kTest, 1), t2 = handleOf(kTest, 2), t3 = handleOf(kTest, 3);
  w.group("web", 1);
  w.group("db", 2);
  w.member(t1, "web", 1);
  w.member(t2, "web", 2);
  w.member(t3, "db", 3);
  zq_array_t* targets = zq_alloc_array(1);
  targets->elems[0].ptr_rsrc_handle = zq_alloc_handle(t3);
  w.addRow(MANAGEDRELATIONSHIP_CLASS_INDEX, 1,
           {handle(REL_SOURCE, &t1), handles(REL_TARGET, targets), number(REL_KIND, DEPENDSON), text(REL_NAME, "r1")});
  zq_free_value(ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = targets});
  w.rebuild();
  ASSERT_TRUE(w.until([&] { return w.engineStarts == 1; })) << w.droma.getCount(LISTMGDRSRC);
  EXPECT_EQ(w.states, 1);
  EXPECT_TRUE(w.droma.isInConfig());
  for (const char* name : {"web", "db"}) EXPECT_NE(w.droma.findRsrcByName(LISTRG, name, nullptr), nullptr) << name;
  EXPECT_EQ(w.droma.getCount(LISTMGDREL), 1);
  EXPECT_EQ(w.droma.getCount(LISTINVALID), 0);
  for (const auto& [h, groupName] : {std::pair{t1, "web"}, std::pair{t2, "web"}, std::pair{t3, "db"}}) {
    Resource* r = w.resource(h);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->getRGName(), groupName);
    EXPECT_TRUE(r->isMgdRes(true));
    EXPECT_EQ(r->getRegEvntCount(), 5u);  // OpState, MoveState, ConfigChanged, OpQuorumState, HealthState
    EXPECT_FALSE(r->getInError());
  }
  EXPECT_EQ(w.regs.accepted(), 15u);
  EXPECT_EQ(w.droma.verifyCountForTest(), 0u);
}

// First events that come only after their registrations' waits ended (no registrar waits for
// them any more) take the resource on as they come.
TEST(Rebuild, AResourceWhoseFirstEventsComeAfterTwoWaitsIsTakenOnAsTheyCome) {
  RebuildWorld w;
  zq_resource_handle_t t1 = handleOf(kTest, 1), t2 = handleOf(kTest, 2);
  HeldEvents held(w, t2);
  w.group("web", 1);
  w.member(t1, "web", 1);
  w.member(t2, "web", 2);
  w.rebuild();
  // t2's registration wait (30 s) ends without its first events. t1 is taken on first: an answer
  // of t1 that came only after the clock moved would rightly start t2's wait again from there.
  ASSERT_TRUE(w.until([&] { return held.size() == 5 && w.resource(t1) != nullptr; }));
  ASSERT_TRUE(w.clock.clock().awaitWaiters(1));
  w.clock.advance(31s);
  ASSERT_TRUE(w.until([&] { return w.droma.getCount(LISTINVALID) == 1; }));
  Resource* late = static_cast<Resource*>(w.droma.findRsrcByRH(LISTINVALID, &t2));
  ASSERT_NE(late, nullptr);
  w.pass(70);  // two waits of 35 s
  EXPECT_EQ(w.droma.getCount(LISTINVALID), 1);
  EXPECT_EQ(w.engineStarts, 0);
  {
    std::lock_guard<std::mutex> g(held.mu);
    for (const wire::Event& ev : held.events) {
      if (kindOf(w.regs.givenCopy()[ev.regId]) == OPSTATE_EVENT) w.regs.domain.event(ev);
    }
  }
  ASSERT_TRUE(w.until([&] { return late->isValid(); }));
  ASSERT_TRUE(w.until([&] { return w.engineStarts == 1; }));
  EXPECT_EQ(w.droma.getCount(LISTINVALID), 0);
  EXPECT_EQ(w.resource(t2), late);
  EXPECT_EQ(late->getInvalidCnt(), w.resource(t1)->getInvalidCnt());
}

// A new master's rebuild meets resources whose manager cannot be reached for a while (its node
// just went): their registrations are refused or fail, and they are registered again after a wait.
TEST(Rebuild, AResourceWhoseRegistrationFailedIsRegisteredAgainAfterAWait) {
  struct Case {
    const char* name;
    bool refuse;  // else the first events of its registrations report an error
  } cases[] = {{"refused", true}, {"error events", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RebuildWorld w;
    zq_resource_handle_t t1 = handleOf(kTest, 1), t2 = handleOf(kTest, 2);
    std::atomic<bool> reachable{false};
    auto failing = [&](const wire::Request& r) { return !reachable && r.handle == wire::toWire(t2); };
    if (c.refuse) {
      w.regs.refused = failing;
    } else {
      w.regs.error = failing;
    }
    w.group("web", 1);
    w.member(t1, "web", 1);
    w.member(t2, "web", 2);
    w.rebuild();
    ASSERT_TRUE(w.until([&] { return w.droma.getCount(LISTINVALID) == 1; }));
    w.pass(36);  // a wait ends while the manager still cannot be reached
    EXPECT_EQ(w.droma.getCount(LISTINVALID), 1);
    EXPECT_EQ(w.engineStarts, 0);
    reachable = true;
    w.pass(36);  // the next wait ends: registered again and taken on
    ASSERT_TRUE(w.until([&] { return w.engineStarts == 1; }));
    EXPECT_EQ(w.droma.getCount(LISTINVALID), 0);
    ASSERT_NE(w.resource(t2), nullptr);
    EXPECT_TRUE(w.resource(t2)->isValid());
    EXPECT_FALSE(w.resource(t2)->getInError());
  }
}

// A new master's rebuild meets a member whose node's manager RMC cannot reach (the node is on the
// other side of a partition, or its manager is away): some of its registrations are refused or
// their first event is that error, while the others may bring values. The member holds no
// registration and is not valid, the rebuild completes without it, and it is registered again
// once it can be: by the retry timer, or at once when a node joins.
TEST(Rebuild, AMemberWhoseManagerCannotBeReachedIsRegisteredAgainOnceItCanBe) {
  struct Case {
    const char* name;
    std::vector<RegEvent_t> kinds;  // the kinds that fail
    bool refuse;                    // else their first event is the error
  } cases[] = {
      {"OpState and MoveState error events", {OPSTATE_EVENT, MOVESTATE_EVENT}, false},
      {"OpState error event", {OPSTATE_EVENT}, false},
      {"MoveState error event", {MOVESTATE_EVENT}, false},
      {"every kind's error event",
       {OPSTATE_EVENT, MOVESTATE_EVENT, CONFIGCHG_EVENT, RBOQ_EVENT, HEALTHSTATE_EVENT},
       false},
      {"OpState refused", {OPSTATE_EVENT}, true},
      {"MoveState refused", {MOVESTATE_EVENT}, true},
  };
  for (const Case& c : cases) {
    for (bool byJoin : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (byJoin ? ", a node joins" : ", the retry timer"));
      RebuildWorld w;
      zq_resource_handle_t t1 = handleOf(kTest, 1), t2 = handleOf(kTest, 2);
      std::atomic<bool> reachable{false};
      auto failing = [&](const wire::Request& r) {
        return !reachable && r.handle == wire::toWire(t2) &&
               std::find(c.kinds.begin(), c.kinds.end(), kindOf(r)) != c.kinds.end();
      };
      w.regs.failure = 0x40004;
      (c.refuse ? w.regs.refused : w.regs.error) = failing;
      w.group("web", 1);
      w.member(t1, "web", 1);
      w.member(t2, "web", 2);
      w.rebuild();
      ASSERT_TRUE(w.until([&] { return w.engineStarts == 1; })) << w.droma.getCount(LISTINVALID);
      Resource* cut = static_cast<Resource*>(w.droma.findRsrcByRH(LISTINVALID, &t2));
      ASSERT_NE(cut, nullptr);
      EXPECT_FALSE(cut->isValid());
      EXPECT_EQ(cut->getRegEvntCount(), 0u);
      EXPECT_EQ(w.resource(t2), nullptr);
      EXPECT_GT(cut->getInvalidCnt(), 0);
      EXPECT_TRUE(w.regs.awaitCancelled(5));  // only t1's registrations stay
      w.pass(6);  // a retry while it still cannot be reached
      ASSERT_TRUE(w.settle());
      EXPECT_EQ(w.resource(t2), nullptr);
      reachable = true;
      if (byJoin) {
        w.droma.nodeJoin();  // the retry timer is 10 s away: the join does not wait for it
      } else {
        w.pass(12);
      }
      expectTakenOn(w, cut, t1, t2);
    }
  }
}

// Members whose manager could not be reached are registered again together once it can be: the
// registrations of all of them go out while the first one's answer is still awaited (not each
// behind the wait of the one before), and that one, left unanswered, holds the others for one wait
// only; it is due again and a later retry takes it on.
TEST(Rebuild, MembersDueForRegistrationAreRegisteredAgainTogether) {
  const zq_resource_handle_t t1 = handleOf(kTest, 1);
  // The first on another node's handle: an exchange of its own (an exchange is answered whole).
  std::vector<zq_resource_handle_t> cut{handleOf(kTest, 2, false, 2)};
  for (uint32_t k = 3; k <= 5; ++k) cut.push_back(handleOf(kTest, k));
  auto isCut = [&](const wire::Request& r) {
    return std::any_of(cut.begin(), cut.end(),
                       [&](const zq_resource_handle_t& h) { return r.handle == wire::toWire(h); });
  };
  std::atomic<bool> reachable{false}, slow{true};
  // After what its scripts read: the domain's threads may still ask them while the world ends.
  RebuildWorld w;
  w.regs.failure = 0x40004;
  w.regs.refused = [&](const wire::Request& r) { return !reachable && isCut(r) && kindOf(r) == OPSTATE_EVENT; };
  w.regs.unanswered = [&](const wire::Request& r) {
    return reachable && slow && r.handle == wire::toWire(cut[0]) && kindOf(r) == OPSTATE_EVENT;
  };
  auto asked = [&](bool opStateOnly) {
    size_t n = 0;
    for (const wire::Request& r : w.regs.domain.requests()) {
      n += r.kind == wire::RQ_REG_HANDLE && (!opStateOnly || kindOf(r) == OPSTATE_EVENT) && isCut(r) ? 1 : 0;
    }
    return n;
  };
  auto opStatesAsked = [&] { return asked(true); };
  w.group("web", 1);
  w.member(t1, "web", 1);
  for (size_t k = 0; k < cut.size(); ++k) w.member(cut[k], "web", static_cast<unsigned>(k) + 2);
  w.rebuild();
  ASSERT_TRUE(w.until([&] { return w.engineStarts == 1; }));
  ASSERT_TRUE(w.settle());
  for (const zq_resource_handle_t& h : cut) {
    auto* r = static_cast<Resource*>(w.droma.findRsrcByRH(LISTINVALID, &h));
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(r->registrationDue());
  }
  const size_t before = opStatesAsked(), regsBefore = asked(false);
  reachable = true;
  w.droma.nodeJoin();  // the retry at once
  ASSERT_TRUE(w.until([&] { return opStatesAsked() == before + cut.size(); }))
      << "the others' registrations go out beside the first one's, whose answer is held";
  ASSERT_TRUE(w.until([&] { return asked(false) == regsBefore + 5 * cut.size(); }));
  ASSERT_TRUE(w.clock.clock().awaitWaiters(1));
  // The others' answers are in before the clock moves: in a slow run they could still be on their
  // way when the first one's wait ends, and the others' waits, ending as it does, would miss them.
  ASSERT_TRUE(sessionCaughtUp());
  EXPECT_EQ(w.resource(cut[1]), nullptr);  // taken in order, after the first one's wait
  // The first one's wait ends unanswered. It counts from the last answer seen, which may come
  // after the clock was first moved on (a slow run): the clock then goes on in steps.
  w.clock.advance(28s);
  bool ended = false;
  for (int s = 0; s < 40 && !ended; s += 2) {
    w.clock.advance(2s);
    w.settle();
    ended = w.until([&] { return w.droma.getCount(LISTINVALID) == 1; }, 250);
  }
  ASSERT_TRUE(ended) << "the first one's wait ends unanswered";
  ASSERT_TRUE(w.settle());
  for (size_t k = 1; k < cut.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_NE(w.resource(cut[k]), nullptr);
    EXPECT_TRUE(w.resource(cut[k])->isValid());
    EXPECT_EQ(w.resource(cut[k])->getRegEvntCount(), 5u);
  }
  EXPECT_EQ(opStatesAsked(), before + cut.size());  // asked once each, no wait between them
  auto* first = static_cast<Resource*>(w.droma.findRsrcByRH(LISTINVALID, &cut[0]));
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->registrationDue());
  slow = false;
  w.pass(12);  // the next retry
  expectTakenOn(w, first, t1, cut[0]);
}

// The group "web" of members t1 and t2, whose OpState registration fails (refused, else its error
// event) as unreachable until reachable is set.
void cutOffMember(RebuildWorld& w, const zq_resource_handle_t& t1, const zq_resource_handle_t& t2,
                  const std::atomic<bool>& reachable, bool refuse) {
  w.regs.failure = 0x40004;
  (refuse ? w.regs.refused : w.regs.error) = [&reachable, t2](const wire::Request& r) {
    return !reachable && r.handle == wire::toWire(t2) && kindOf(r) == OPSTATE_EVENT;
  };
  w.group("web", 1);
  w.member(t1, "web", 1);
  w.member(t2, "web", 2);
}

// Group web of t1 and t2, whose OpState registration of t2 goes unanswered (its manager
// unreachable) until t2 is made reachable, and the StartsAfter r1 between them: t2 is its target,
// or its source.
struct LateEnd {
  RebuildWorld w;
  zq_resource_handle_t t1 = handleOf(kTest, 1), t2 = handleOf(kTest, 2);
  std::atomic<bool> reachable{false};

  void rebuild(bool lateSource) {
    cutOffMember(w, t1, t2, reachable, true);
    zq_array_t* targets = zq_alloc_array(1);
    targets->elems[0].ptr_rsrc_handle = zq_alloc_handle(lateSource ? t1 : t2);
    w.addRow(MANAGEDRELATIONSHIP_CLASS_INDEX, 1,
             {handle(REL_SOURCE, lateSource ? &t2 : &t1), handles(REL_TARGET, targets), number(REL_KIND, STARTAFTER),
              text(REL_NAME, "r1")});
    zq_free_value(ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = targets});
    w.rebuild();
    ASSERT_TRUE(w.until([&] { return w.engineStarts == 1; }));
    ASSERT_TRUE(w.settle());
  }
  // t2 answers: the retry registers it and takes it on.
  void takeOnT2() {
    reachable = true;
    w.pass(12);
    ASSERT_TRUE(w.until([&] { return w.droma.getCount(LISTINVALID) == 0; }));
    ASSERT_TRUE(w.settle());
  }
  ManagedRelationship* r1() {
    return static_cast<ManagedRelationship*>(w.droma.findRsrcByName(LISTMGDREL, "r1", nullptr));
  }
  // r1, no longer in error, holds the one target.
  void expectSound(const zq_resource_handle_t& target) {
    ManagedRelationship* r = r1();
    ASSERT_NE(r, nullptr);
    EXPECT_FALSE(r->getInError());
    ObjList* held = r->getPtr(MBRS, false, false);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->size(), 1u);
    EXPECT_EQ(held->front(), w.resource(target));
    delete held;
  }
};

// A relationship whose target could not be registered in the rebuild is built in error, and its
// row keeps the target; once the target is registered and taken on, the relationship is verified
// again: it holds its target and is no longer in error (whose unit kept its group's tree from the
// engine).
TEST(Rebuild, ARelationshipBuiltInErrorForALateTargetIsVerifiedAgainOnceTheTargetIsTakenOn) {
  LateEnd e;
  ASSERT_NO_FATAL_FAILURE(e.rebuild(false));
  ASSERT_NE(e.r1(), nullptr);
  EXPECT_TRUE(e.r1()->getInError());
  ASSERT_NO_FATAL_FAILURE(e.takeOnT2());
  e.expectSound(e.t2);
}

// With its source late (a new master's rebuild while the node of a floating source's running copy
// is gone) no relationship is built then; once the source is taken on, it is, before its tree
// reaches the engine (without it a StartsAfter group started both members at once).
TEST(Rebuild, ARelationshipWhoseSourceWasLateIsBuiltOnceTheSourceIsTakenOn) {
  LateEnd e;
  ASSERT_NO_FATAL_FAILURE(e.rebuild(true));
  EXPECT_EQ(e.r1(), nullptr);
  ASSERT_NO_FATAL_FAILURE(e.takeOnT2());
  e.expectSound(e.t1);
  ASSERT_NE(e.r1(), nullptr);
  EXPECT_EQ(e.r1()->getSource(), e.w.resource(e.t2));
  EXPECT_EQ(e.w.droma.getCount(LISTMGDREL), 1u);
}

// A member cut off in a partition whose registration failed may still get a late first event of a
// kind that answered, which marks it valid; another resource's late values then take the waiting
// ones on. The member holds no registration: it stays waiting, and is registered once its node
// joins, instead of being taken on and never registered again (its group left offline).
TEST(Rebuild, AMemberCutOffThatALateEventMarksValidWaitsForItsRegistration) {
  RebuildWorld w;
  zq_resource_handle_t t1 = handleOf(kTest, 1), t2 = handleOf(kTest, 2);
  std::atomic<bool> reachable{false};
  cutOffMember(w, t1, t2, reachable, false);
  w.rebuild();
  ASSERT_TRUE(w.until([&] { return w.engineStarts == 1; }));
  ASSERT_TRUE(w.settle());
  Resource* cut = static_cast<Resource*>(w.droma.findRsrcByRH(LISTINVALID, &t2));
  ASSERT_NE(cut, nullptr);
  ASSERT_TRUE(cut->registrationDue());
  cut->setName("t2");  // the late first event
  cut->setValid(true, false);
  ASSERT_TRUE(cut->isValid());
  w.droma.scheduleLateTakeOn();
  ASSERT_TRUE(w.settle());
  EXPECT_EQ(w.droma.findRsrcByRH(LISTINVALID, &t2), cut);
  EXPECT_EQ(w.resource(t2), nullptr);
  reachable = true;
  w.droma.nodeJoin();
  expectTakenOn(w, cut, t1, t2);
}

// The domain does not answer a member's OpState registration within the wait (its other kinds
// answer, and their first events arrive): the rebuild completes without holding for it; the
// member is not known and its group's tree not valid until a retry registers it, then it is taken
// on. A retry that times out again is followed by another, later one.
TEST(Rebuild, AMemberWhoseRegistrationTimedOutIsRegisteredAgainAndTakenOn) {
  for (int slowRetries : {0, 1}) {
    SCOPED_TRACE(slowRetries);
    RebuildWorld w;
    zq_resource_handle_t t1 = handleOf(kTest, 1), t2 = handleOf(kTest, 2);
    std::atomic<int> slow{1 + slowRetries};
    w.regs.unanswered = [&](const wire::Request& r) {
      if (r.handle != wire::toWire(t2) || kindOf(r) != OPSTATE_EVENT || slow == 0) return false;
      --slow;
      return true;
    };
    w.group("web", 1);
    w.member(t1, "web", 1);
    w.member(t2, "web", 2);
    auto heldOnce = [&](size_t n) {
      return w.until([&] { return w.regs.domain.held().size() == n; }) && w.clock.clock().awaitWaiters(1);
    };
    w.rebuild();
    ASSERT_TRUE(heldOnce(1));
    w.clock.advance(31s);  // t2's registration wait ends
    ASSERT_TRUE(w.until([&] { return w.engineStarts == 1; }));
    Resource* late = static_cast<Resource*>(w.droma.findRsrcByRH(LISTINVALID, &t2));
    ASSERT_NE(late, nullptr);
    // Its unit of the wait stays with its group, whose tree the engine is therefore not told.
    auto waits = [&] {
      EXPECT_FALSE(late->isValid());
      EXPECT_EQ(late->getRegEvntCount(), 0u);
      EXPECT_EQ(w.resource(t2), nullptr);
      EXPECT_GT(late->getInvalidCnt(), 0);
    };
    waits();
    for (int i = 0; i < slowRetries; ++i) {
      w.clock.advance(6s);  // a retry, whose wait ends unanswered again
      ASSERT_TRUE(heldOnce(2 + i));
      w.clock.advance(31s);
      ASSERT_TRUE(w.settle());
      waits();
    }
    w.pass(10 << slowRetries);
    expectTakenOn(w, late, t1, t2);
  }
}

// A fixed member registered again while its node is away is answered "node offline", and its name
// is not known yet (its first registration got no answer): it is not known, and the retry passes
// it. The change that brings its name once its node serves it is no first event; it takes the
// member on, no other retry following.
TEST(Rebuild, AMemberRegisteredAgainIsTakenOnByTheChangeThatMakesItKnown) {
  RebuildWorld w;
  zq_resource_handle_t t1 = handleOf(kTest, 1), t2 = handleOf(kTest, 2, true, 2);
  std::atomic<bool> answerT2{false};
  auto t2OpState = [&](const wire::Request& r) { return r.handle == wire::toWire(t2) && kindOf(r) == OPSTATE_EVENT; };
  w.regs.unanswered = [&](const wire::Request& r) { return t2OpState(r) && !answerT2; };
  std::mutex mu;
  std::optional<std::pair<wire::Request, uint64_t>> retry;  // the retry's OpState registration
  w.regs.failure = 0x40011;                                 // node offline
  w.regs.domain.setFirstEvents([&](const wire::Request& r, uint64_t id) -> std::vector<wire::Event> {
    if (!t2OpState(r)) return {zq::testing::firstEvent(r, id)};
    std::lock_guard<std::mutex> g(mu);
    retry.emplace(r, id);
    return {wire::Event{id, wire::EV_IMMED_EVAL, w.regs.failure, "node offline", r.handle, false, {}}};
  });
  w.group("web", 1);
  w.member(t1, "web", 1);
  w.member(t2, "web", 2);
  w.rebuild();
  // t1 is taken on first: its answer after the clock moved would start t2's wait again from there.
  ASSERT_TRUE(w.until([&] { return w.regs.domain.held().size() == 1 && w.resource(t1) != nullptr; }) &&
              w.clock.clock().awaitWaiters(1));
  w.clock.advance(31s);  // t2's first registration wait ends unanswered
  ASSERT_TRUE(w.until([&] { return w.engineStarts == 1; }));
  Resource* late = static_cast<Resource*>(w.droma.findRsrcByRH(LISTINVALID, &t2));
  ASSERT_NE(late, nullptr);
  answerT2 = true;
  w.clock.advance(6s);  // the retry
  ASSERT_TRUE(w.until([&] {
    std::lock_guard<std::mutex> g(mu);
    return retry.has_value();
  }));
  ASSERT_TRUE(w.settle());
  EXPECT_FALSE(late->isValid());
  EXPECT_FALSE(late->registrationDue());  // its registration is kept: no other retry
  EXPECT_EQ(w.resource(t2), nullptr);
  std::pair<wire::Request, uint64_t> reg;
  {
    std::lock_guard<std::mutex> g(mu);
    reg = *retry;
  }
  wire::Event values = zq::testing::firstEvent(reg.first, reg.second);
  values.flags = 0;  // a change: its node's manager serves it again
  values.attrs = {{"Name", -1, wire::encText("x")},
                  {"ResourceType", -1, wire::encUint32(RMC_TYPE_FIXED)},
                  {"NodeIDs", -1, wire::encUint64Array({0x102})},
                  {"OpState", -1, wire::encUint32(RMC_OPSTATE_OFFLINE)}};
  w.regs.domain.event(values);
  expectTakenOn(w, late, t1, t2);
}

// A floating aggregate whose constituents (fixed on nodes 1 and 2, as their events report) the
// selection of its aggregate handle finds; the first events of the selection's OpState
// registration carry their states.
struct AggregateRebuild {
  AggregateRebuild() {
    w.regs.domain.setFirstEvents([this](const wire::Request& r, uint64_t id) {
      const bool select = r.kind == wire::RQ_REG_SELECT;
      std::vector<wire::Event> out;
      for (const auto& [c, node] : constituents) {
        if (!select && r.handle != wire::toWire(c)) continue;
        wire::Event ev = zq::testing::firstEvent(r, id);
        ev.handle = wire::toWire(c);
        if (kindOf(r) == OPSTATE_EVENT) {
          ev.attrs = {{"Name", -1, wire::encText("c")},
                      {"ResourceType", -1, wire::encUint32(RMC_TYPE_FIXED)},
                      {"NodeIDs", -1, wire::encUint64Array({node})},
                      {"AggregateResource", -1, wire::encHandle(wire::toWire(agg))},
                      {"OpState", -1, wire::encUint32(RMC_OPSTATE_OFFLINE)}};
        }
        out.push_back(ev);
      }
      if (out.empty() && !select) out.push_back(zq::testing::firstEvent(r, id));
      return out;
    });
  }
  // The constituents linked to the aggregate.
  int linked() {
    int n = 0;
    for (const auto& [c, node] : constituents) {
      auto* part = static_cast<Resource*>(w.droma.findRsrcByRH(LISTMGDRSRC, &c));
      n += part != nullptr && part->getAggregate() == w.resource(agg) ? 1 : 0;
    }
    return n;
  }
  RebuildWorld w;
  zq_resource_handle_t agg = handleOf(zq::testing::kApp, 10);
  zq_resource_handle_t c1 = handleOf(zq::testing::kApp, 11, true, 1), c2 = handleOf(zq::testing::kApp, 12, true, 2);
  const std::pair<zq_resource_handle_t, uint64_t> constituents[2] = {{c1, 0x101}, {c2, 0x102}};
};

// An equivalency of an aggregate's fixed constituents is rebuilt before the managed resources:
// the constituents name an aggregate not yet known. The aggregate, a floating managed resource,
// is then rebuilt as what its own events report, not as a fixed resource on no node.
TEST(Rebuild, AFloatingAggregateWhoseConstituentsAnEquivalencyHoldsIsBuiltFloating) {
  AggregateRebuild a;
  RebuildWorld& w = a.w;
  const zq_resource_handle_t &agg = a.agg, &c1 = a.c1, &c2 = a.c2;
  zq_array_t* members = zq_alloc_array(2);
  members->elems[0].ptr_rsrc_handle = zq_alloc_handle(c1);
  members->elems[1].ptr_rsrc_handle = zq_alloc_handle(c2);
  w.addRow(EQUIVALENCY_CLASS_INDEX, 1,
           {text(zq::testing::EQ_NAME, "parts"), text(zq::testing::EQ_CLASS, "NRV.Application"),
            handles(zq::testing::EQ_MEMBERS, members)});
  zq_free_value(ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = members});
  w.group("web", 1);
  w.member(agg, "web", 1);
  w.rebuild();
  ASSERT_TRUE(w.until([&] { return w.engineStarts == 1; })) << w.droma.getCount(LISTINVALID);
  Resource* r = w.resource(agg);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->isMgdRes(true));
  EXPECT_FALSE(r->getInError());
  EXPECT_EQ(r->getType(), RMC_TYPE_FLOATING);
  EXPECT_GT(r->getRegEvntCount(), 0u);
  EXPECT_EQ(w.droma.getCount(LISTINVALID), 0);
  for (const auto& [c, node] : a.constituents) {
    Resource* part = static_cast<Resource*>(w.droma.findRsrcByRH(LISTMGDRSRC, &c));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->getAggregate(), r);
  }
}

// The OpState registration of the constituents' selection gets no answer within its wait (a new
// master's rebuild while the domain is slow): no constituent is linked without its states, the
// aggregate keeps its own registrations and its group waits; the registration retry registers the
// selection again and the constituents come with their states.
TEST(Rebuild, AnAggregateWhoseConstituentsSelectionGotNoAnswerRegistersItAgain) {
  AggregateRebuild a;
  RebuildWorld& w = a.w;
  std::atomic<int> slow{1};
  w.regs.unanswered = [&](const wire::Request& r) {
    return r.kind == wire::RQ_REG_SELECT && kindOf(r) == OPSTATE_EVENT && slow-- > 0;
  };
  w.group("web", 1);
  w.member(a.agg, "web", 1);
  w.rebuild();
  ASSERT_TRUE(w.until([&] { return w.regs.domain.held().size() == 1; }));
  ASSERT_TRUE(w.clock.clock().awaitWaiters(1));
  Resource* r = w.resource(a.agg);
  ASSERT_NE(r, nullptr);
  const size_t own = r->getRegEvntCount();
  EXPECT_GT(own, 0u);
  w.clock.advance(31s);  // the selection's wait ends unanswered
  ASSERT_TRUE(w.settle());
  EXPECT_EQ(a.linked(), 0);
  EXPECT_EQ(r->getRegEvntCount(), own);
  EXPECT_GT(r->getInvalidCnt(), 0);  // no constituents: its group's tree is not valid
  w.pass(6);  // the retry
  ASSERT_TRUE(w.until([&] { return a.linked() == 2; }));
  ASSERT_TRUE(w.settle());
  EXPECT_GT(r->getRegEvntCount(), own);
  EXPECT_EQ(r->getInvalidCnt(), 0);
  for (const auto& [c, node] : a.constituents) {
    auto* part = static_cast<Resource*>(w.droma.findRsrcByRH(LISTMGDRSRC, &c));
    EXPECT_EQ(part->getState(true), RMC_OPSTATE_OFFLINE);
  }
}

// The first values of each constituent come in an event of their own: the aggregate keeps its
// group's tree invalid until its constituents' selection has returned, so a new master never
// places the group knowing one constituent only (it bound a member there, apart from another
// member that ran on a constituent not known yet). Held here: the selection's last registration.
TEST(Rebuild, AnAggregateWaitsForItsConstituentsSelectionBeforeItsTreeIsValid) {
  AggregateRebuild a;
  RebuildWorld& w = a.w;
  std::atomic<bool> slow{true};
  w.regs.unanswered = [&](const wire::Request& r) {
    return slow && r.kind == wire::RQ_REG_SELECT && kindOf(r) == HEALTHSTATE_EVENT;
  };
  w.group("web", 1);
  w.member(a.agg, "web", 1);
  w.rebuild();
  ASSERT_TRUE(w.until([&] { return w.regs.domain.held().size() == 1 && a.linked() == 2; }));
  Resource* r = w.resource(a.agg);
  ASSERT_NE(r, nullptr);
  Root* tree = r->getRoot();
  ASSERT_NE(tree, nullptr);
  r->lock();
  EXPECT_GT(r->getInvalidCnt(), 0);
  r->unlock();
  EXPECT_FALSE(tree->isValid());
  slow = false;
  const auto [seq, req] = w.regs.domain.held().front();
  const wire::Response answer = w.regs.domain.defaultAnswer(req);
  w.regs.domain.answer(seq, answer);
  for (const wire::Event& ev : w.regs.domain.firstEvents(req, answer.records[0].regId)) w.regs.domain.event(ev);
  ASSERT_TRUE(w.until([&] {  // the count is the worker's, read under the resource's lock
    r->lock();
    const int invalid = r->getInvalidCnt();
    r->unlock();
    return invalid == 0;
  }));
  ASSERT_TRUE(w.settle());
  EXPECT_TRUE(tree->isValid());
  EXPECT_EQ(a.linked(), 2);
}

// The aggregate's own OpQuorumState and HealthState registrations are refused as unreachable
// while its other kinds report, so its constituents are registered meanwhile: that selection
// succeeding does not end the aggregate's own due registration, made once it can be reached.
TEST(Rebuild, AnAggregateWhoseManagerCannotBeReachedIsRegisteredAgainAfterItsConstituents) {
  AggregateRebuild a;
  RebuildWorld& w = a.w;
  std::atomic<bool> reachable{false};
  w.regs.failure = 0x40004;
  w.regs.refused = [&](const wire::Request& r) {
    const RegEvent_t kind = kindOf(r);
    return !reachable && r.handle == wire::toWire(a.agg) && (kind == RBOQ_EVENT || kind == HEALTHSTATE_EVENT);
  };
  w.group("web", 1);
  w.member(a.agg, "web", 1);
  w.rebuild();
  ASSERT_TRUE(w.until([&] { return w.engineStarts == 1; }));
  ASSERT_TRUE(w.settle());
  Resource* cut = static_cast<Resource*>(w.droma.findRsrcByRH(LISTINVALID, &a.agg));
  ASSERT_NE(cut, nullptr);
  EXPECT_FALSE(cut->isValid());
  reachable = true;
  w.pass(12);
  ASSERT_TRUE(w.until([&] { return w.droma.getCount(LISTINVALID) == 0; }));
  ASSERT_TRUE(w.settle());
  EXPECT_EQ(w.resource(a.agg), cut);
  EXPECT_TRUE(cut->isValid());
  EXPECT_GT(cut->getRegEvntCount(), 0u);
  EXPECT_EQ(a.linked(), 2);
}

// A new master's rebuild of group web with t1 and t2, where the domain answers t2's OpState
// registration "node offline" (no node up serves it, as far as the domain knows), nodes 2 and 3
// in the state given; or, fixed, where t2 is fixed on node 1 and that first event carries none of
// its values (as the domain sent while the node's resource manager was only starting). The first
// registration wait has ended (unless inFirstWait).
struct UnservedRebuild {
  explicit UnservedRebuild(node_state_t others, bool fixed = false, bool inFirstWait = false)
      : t2(handleOf(kTest, 2, fixed, 1)), held(w, t2, true, [fixed](const wire::Request& r, uint64_t id) {
          wire::Event first{id, wire::EV_IMMED_EVAL, 0x40011, "node offline", r.handle, false, {}};
          if (fixed) {
            first.errnum = 0;
            first.errmsg.clear();
          }
          return std::vector<wire::Event>{first};
        }) {
    w.nodes[1]->setStateForTest(others);
    w.nodes[2]->setStateForTest(others);
    w.group("web", 1);
    w.member(t1, "web", 1);
    w.member(t2, "web", 2);
    w.rebuild();
    // Waiting for t2 (its wait's timer armed) before the clock moves.
    EXPECT_TRUE(w.until([&] { return w.droma.findRsrcByRH(LISTINVALID, &t2) != nullptr; }));
    w.settle();
    if (!inFirstWait) w.pass(36);
  }
  // A node serving t2 sends its first values (held back so far).
  void sendValues() {
    std::lock_guard<std::mutex> g(held.mu);
    w.regs.domain.event(held.events[0]);
  }
  RebuildWorld w;
  zq_resource_handle_t t1 = handleOf(kTest, 1), t2 = handleOf(kTest, 2);
  HeldEvents held;
};

// The node the domain asked for a floating resource was just going while another serving it is
// up: the resource is not taken for a fixed resource offline; the rebuild waits for its values and
// takes it on as they report it.
TEST(Rebuild, AFloatingResourceAnsweredNodeOfflineIsTakenOnWhenItsValuesCome) {
  UnservedRebuild u(NODE_UP);
  RebuildWorld& w = u.w;
  EXPECT_EQ(w.engineStarts, 0);
  // Found before its values come: they take it off the invalid list.
  Resource* late = static_cast<Resource*>(w.droma.findRsrcByRH(LISTINVALID, &u.t2));
  ASSERT_NE(late, nullptr) << w.droma.getCount(LISTINVALID) << " " << (w.resource(u.t2) != nullptr);
  u.sendValues();
  ASSERT_TRUE(w.until([&] { return late->isValid(); }));
  w.pass(36);
  ASSERT_TRUE(w.until([&] { return w.engineStarts == 1; }));
  Resource* r = w.resource(u.t2);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->isValid());
  EXPECT_EQ(r->getType(), RMC_TYPE_FLOATING);
  EXPECT_EQ(w.droma.getCount(LISTINVALID), 0);
}

// The wait ends as the values of the last resource it waits for come, not when its timer runs
// out (no time passes after the values), whether every node is up or one is down (a new master
// after its node was lost carries on at once).
TEST(Rebuild, AWaitEndsAsTheLastResourceItWaitsForGetsItsValues) {
  for (node_state_t others : {NODE_UP, NODE_DOWN}) {
    SCOPED_TRACE(static_cast<int>(others));
    UnservedRebuild u(others, false, true);
    RebuildWorld& w = u.w;
    EXPECT_EQ(w.engineStarts, 0);
    Resource* late = static_cast<Resource*>(w.droma.findRsrcByRH(LISTINVALID, &u.t2));
    ASSERT_NE(late, nullptr);
    u.sendValues();
    ASSERT_TRUE(w.until([&] { return late->isValid(); }));
    ASSERT_TRUE(w.until([&] { return w.engineStarts == 1; })) << "the wait held the rebuild after the values came";
    EXPECT_EQ(w.resource(u.t2), late);
    EXPECT_EQ(w.droma.getCount(LISTINVALID), 0);
  }
}

// The floating resource's serving nodes are all down: once a wait has passed while a node is
// down, the rebuild completes without it (the daemon does not end); it waits, not placed, its
// registrations kept, until a node serving it is back and sends its values.
TEST(Rebuild, AFloatingResourceServedByNoNodeUpWaitsBeyondTheRebuild) {
  for (node_state_t lost : {NODE_DOWN, NODE_GONE}) {
    SCOPED_TRACE(static_cast<int>(lost));
    UnservedRebuild u(lost);
    RebuildWorld& w = u.w;
    ASSERT_TRUE(w.until([&] { return w.engineStarts == 1; }));
    Resource* late = static_cast<Resource*>(w.droma.findRsrcByRH(LISTINVALID, &u.t2));
    ASSERT_NE(late, nullptr);
    EXPECT_FALSE(late->isValid());
    EXPECT_TRUE(w.droma.isInConfig());
    u.sendValues();
    ASSERT_TRUE(w.until([&] { return w.droma.getCount(LISTINVALID) == 0; }));
    ASSERT_TRUE(w.settle());  // the worker item that took it on may still be counting
    EXPECT_EQ(w.resource(u.t2), late);
    EXPECT_TRUE(late->isValid());
    EXPECT_EQ(late->getType(), RMC_TYPE_FLOATING);
    EXPECT_EQ(late->getInvalidCnt(), w.resource(u.t1)->getInvalidCnt());
  }
}

// A fixed member whose first OpState event carries none of its values waits, not known yet and
// not placed, until an event (a change, flags 0) names its node: placed there and taken on, by the
// rebuild's wait while every node is up, after the rebuild when one is down.
TEST(Rebuild, AFixedResourceWhoseFirstEventLacksItsNodeIsTakenOnWhenAnEventNamesIt) {
  for (node_state_t others : {NODE_UP, NODE_DOWN}) {
    SCOPED_TRACE(static_cast<int>(others));
    UnservedRebuild u(others, true);
    RebuildWorld& w = u.w;
    Resource* late = static_cast<Resource*>(w.droma.findRsrcByRH(LISTINVALID, &u.t2));
    ASSERT_NE(late, nullptr);
    EXPECT_FALSE(late->isValid());
    EXPECT_EQ(late->getNode(), nullptr);
    if (others == NODE_UP) EXPECT_EQ(w.engineStarts, 0);
    else EXPECT_TRUE(w.until([&] { return w.engineStarts == 1; }));
    wire::Event values;
    {
      std::lock_guard<std::mutex> g(u.held.mu);
      values = u.held.events.at(0);
    }
    values.flags = 0;
    values.attrs = {{"Name", -1, wire::encText("x")},
                    {"ResourceType", -1, wire::encUint32(RMC_TYPE_FIXED)},
                    {"NodeIDs", -1, wire::encUint64Array({0x101})},
                    {"OpState", -1, wire::encUint32(RMC_OPSTATE_OFFLINE)}};
    w.regs.domain.event(values);
    ASSERT_TRUE(w.until([&] { return late->isValid(); }));
    w.pass(36);
    ASSERT_TRUE(w.until([&] { return w.engineStarts == 1 && w.droma.getCount(LISTINVALID) == 0; }));
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(w.resource(u.t2), late);
    EXPECT_EQ(late->getNode(), w.nodes[0]);
    EXPECT_EQ(late->getError(), nullptr);
    EXPECT_EQ(late->getInvalidCnt(), w.resource(u.t1)->getInvalidCnt());
  }
}

TEST(Rebuild, AResourceThatNeverRegistersReleasesTheExcludedNodesAndEndsTheDaemon) {
  RebuildWorld w;
  zq_resource_handle_t t1 = handleOf(kTest, 1);
  w.regs.refused = [&](const wire::Request& r) { return r.handle == wire::toWire(t1); };
  w.group("web", 1);
  w.member(t1, "web", 1);
  w.exclude({w.nodes[1], w.nodes[2]});
  ASSERT_EQ(w.excludedInRegistry(), 2u);
  // Without a worker no wait is made: the give-up comes at once, on this thread.
  daemonContext().gpTimerWorkerThread = nullptr;
  zq::testing::ExitTrap trap;
  EXPECT_THROW(w.droma.verifyConfig(), zq::testing::ExitTrapped);
  w.droma.dropRebuildForTest();
  ASSERT_EQ(trap.calls().size(), 1u);
  EXPECT_EQ(trap.calls()[0].kind, zq::env::ExitKind::DIE);
  EXPECT_NE(trap.calls()[0].reason.find("code 4"), std::string::npos) << trap.calls()[0].reason;
  // The released nodes were committed before the end: the update is over.
  EXPECT_EQ(w.excludedInRegistry(), 0u);
  EXPECT_FALSE(w.nodes[1]->getExcluded());
  EXPECT_FALSE(w.nodes[2]->getExcluded());
  UpdObj next{RMC_UPD, nullptr, nullptr};
  EXPECT_EQ(w.updCtl.bgnUpdate(&next), UPD_OWNED_RC);
  w.updCtl.endUpdate(&next);
}

}  // namespace
