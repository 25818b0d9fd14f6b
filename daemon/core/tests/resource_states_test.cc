// The states a resource is told: the command marks and timers each settles, the one pending
// report for the engine, the timeouts taken from the class's command timeouts, and the select
// string of an aggregate's constituents.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "daemon/core/daemon_context.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/tests/policy_fixture.h"
#include "daemon/core/versions.h"
#include "daemon/core/worker.h"
#include "testing/test_env.h"

namespace {

using zq::testing::ModelWorld;
using zq::testing::PolicyFixture;
using namespace std::chrono_literals;

struct States {
  States() {
    daemonContext().gpTimerWorkerThread = &worker;
    world.queue.enableForTest();
  }
  ~States() {
    // The items the states queued (an aggregate's constituent selection, and the item that
    // takes its answers) end before the worker is given up.
    zq::testing::settleWorker(worker);
    zq::testing::settleWorker(worker);
    // The timers no state cancelled go with the test (the worker still has them).
    for (ResTime* t : armedTimers) {
      if (!worker.testTimer(t, false)) continue;
      worker.cancelTimer(t, false);
      delete t;
    }
    daemonContext().gpTimerWorkerThread = nullptr;
  }
  // A resource the engine knows, of class info (floating unless fixed).
  Resource* known(ClassInfo* info = nullptr, bool fixed = false) {
    Resource* r = p.resource("r", ++seq, nullptr, info, fixed);
    r->inUse(true);
    return r;
  }
  // Arms a resource timer of a kind (as the engine bridge does when it sends a command).
  void arm(Resource* r, RESOURCE_TO kind, int seconds = 60) {
    auto* t = new ResTime(seconds, r);
    t->reason = kind;
    r->timerForTest(kind) = t;
    worker.startTimer(t, false);
    armedTimers.push_back(t);
  }
  bool armed(Resource* r, RESOURCE_TO kind) {
    ResTime* t = r->timerForTest(kind);
    return t != nullptr && worker.testTimer(t, false);
  }

  zq::testing::ScopedManualClock clock;
  ModelWorld world;
  PolicyFixture p{world.droma};
  Worker worker;
  uint64_t seq = 0;
  std::vector<ResTime*> armedTimers;
};

TEST(ResourceStates, EachStateSettlesItsCommandsAndTimers) {
  struct Case {
    const char* what;
    rmc_opstate_t state;
    bool application;
    Resource::MarksForTest before;
    rmc_opstate_t stored;
    Resource::MarksForTest after;
    bool onlineTimers, offlineTimer, resetTimer;  // still armed afterwards
  } cases[] = {
      {"online with manual mode", RMC_OPSTATE_ONLINE_MANUAL, false, {true, true, true, false, false, true, 2, 1, 1},
       RMC_OPSTATE_ONLINE_MANUAL, {false, false, false, false, false, false, 0, 1, 1}, false, true, true},
      {"offline after an offline for a failed resource", RMC_OPSTATE_OFFLINE, false,
       {false, false, false, true, false, true, 0, 2, 1}, RMC_OPSTATE_FAILED_OFFLINE,
       {false, false, false, false, false, true, 0, 0, 0}, true, false, false},
      {"failed offline of another class keeps the online command", RMC_OPSTATE_FAILED_OFFLINE, false,
       {true, true, true, true, true, true, 3, 2, 2}, RMC_OPSTATE_FAILED_OFFLINE,
       {true, false, true, false, false, false, 0, 0, 0}, false, false, false},
      {"failed offline of an application", RMC_OPSTATE_FAILED_OFFLINE, true, {true, true, true, false, false, false, 3, 0, 0},
       RMC_OPSTATE_FAILED_OFFLINE, {false, false, false, false, false, false, 0, 0, 0}, false, false, false},
      {"stuck online ends a reset", RMC_OPSTATE_STUCK_ONLINE, false, {true, false, false, false, true, false, 1, 1, 2},
       RMC_OPSTATE_STUCK_ONLINE, {true, false, false, false, false, false, 1, 1, 0}, true, true, false},
      {"mixed changes nothing", RMC_OPSTATE_MIXED, false, {true, true, true, true, true, true, 1, 1, 1},
       RMC_OPSTATE_MIXED, {true, true, true, true, true, true, 1, 1, 1}, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    States s;
    Resource* r = s.known(c.application ? &s.p.app : &s.p.test);
    r->setMarksForTest(c.before);
    for (RESOURCE_TO k : {MAXIMUM_TO, ONLINE_TO, PENDING_TO, OFFLINE_TO, RESET_TO}) s.arm(r, k);
    r->setState(c.state);
    EXPECT_EQ(r->getState(true), c.stored);
    Resource::MarksForTest m = r->marksForTest();
    const Resource::MarksForTest& e = c.after;
    EXPECT_EQ(std::vector<bool>({m.onlineSent, m.maximumTO, m.pendingTO, m.offlineSent, m.resetSent, m.failedSent}),
              std::vector<bool>({e.onlineSent, e.maximumTO, e.pendingTO, e.offlineSent, e.resetSent, e.failedSent}));
    EXPECT_EQ(std::vector<int>({m.retries, m.offlineRetries, m.resetRetries}),
              std::vector<int>({e.retries, e.offlineRetries, e.resetRetries}));
    EXPECT_EQ(s.armed(r, ONLINE_TO), c.onlineTimers);
    EXPECT_EQ(s.armed(r, MAXIMUM_TO), c.onlineTimers);
    EXPECT_EQ(s.armed(r, OFFLINE_TO), c.offlineTimer);
    EXPECT_EQ(s.armed(r, RESET_TO), c.resetTimer);
  }
}

TEST(ResourceStates, AForcedFailedOfflineLastsUntilTheResourceCameOnline) {
  States s;
  Resource* r = s.known();
  Resource::MarksForTest m{};
  m.failedSent = true;
  r->setMarksForTest(m);
  r->setState(RMC_OPSTATE_OFFLINE);
  EXPECT_EQ(r->getState(true), RMC_OPSTATE_FAILED_OFFLINE);
  r->setState(RMC_OPSTATE_OFFLINE);
  EXPECT_EQ(r->getState(true), RMC_OPSTATE_FAILED_OFFLINE);
  r->setState(RMC_OPSTATE_ONLINE);
  r->setState(RMC_OPSTATE_OFFLINE);
  EXPECT_EQ(r->getState(true), RMC_OPSTATE_OFFLINE);
}

TEST(ResourceStates, AConstituentOnlineEndsTheOthersCommandsButNoStartStillOutstanding) {
  States s;
  Resource* aggregate = s.known(&s.p.app);
  Resource* extra = s.known(&s.p.app, true);
  Resource* starting = s.known(&s.p.app, true);  // its start sent, not yet online
  Resource* refused = s.known(&s.p.app, true);   // an online refused as unreachable: no start out
  for (Resource* c : {extra, starting, refused}) {
    Aggregate::modifyConstituents(aggregate, c, Aggregate::ADD);
    c->setAggregate(aggregate);
  }
  Resource::MarksForTest sent{};
  sent.onlineSent = true;
  starting->setMarksForTest(sent);
  for (RESOURCE_TO k : {MAXIMUM_TO, ONLINE_TO, PENDING_TO}) s.arm(starting, k);
  s.arm(refused, MAXIMUM_TO);
  extra->setState(RMC_OPSTATE_ONLINE);
  for (RESOURCE_TO k : {MAXIMUM_TO, ONLINE_TO, PENDING_TO}) EXPECT_TRUE(s.armed(starting, k)) << k;
  EXPECT_TRUE(starting->marksForTest().onlineSent);
  EXPECT_FALSE(s.armed(refused, MAXIMUM_TO));
}

// The state changes again while its report runs (the resource manager's Offline right after its
// Pending Offline): whichever comes first, once no report is pending the engine was told the
// last state. Each round starts both at once, so that the change falls inside the report at times.
TEST(ResourceStates, AChangeWhileItsReportRunsIsToldToo) {
  States s;
  Resource* r = s.known();
  for (int round = 0; round < 2000; ++round) {
    r->setState(round % 2 == 0 ? RMC_OPSTATE_ONLINE : RMC_OPSTATE_PENDING_OFFLINE);
    ResWork* work = r->stateWorkForTest();
    ASSERT_NE(work, nullptr) << round;
    std::atomic<int> ready{0};
    std::thread reporter([&] {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      r->doZOLMWork(work, false);
    });
    ++ready;
    while (ready < 2) std::this_thread::yield();
    r->setState(round % 2 == 0 ? RMC_OPSTATE_OFFLINE : RMC_OPSTATE_FAILED_OFFLINE);
    reporter.join();
    if (ResWork* next = r->stateWorkForTest()) r->doZOLMWork(next, false);
    ASSERT_EQ(r->reportedStateForTest(), r->getState(true)) << "round " << round;
    s.world.queue.drainForTest();
  }
}

TEST(ResourceStates, OneReportIsPendingAtATimeAndOnlyForWhatTheEngineKnows) {
  States s;
  Resource* r = s.known();
  r->setState(RMC_OPSTATE_PENDING_ONLINE);
  r->setState(RMC_OPSTATE_ONLINE);
  EXPECT_EQ(s.world.queue.queuedForTest(), 1u);
  EXPECT_NE(r->stateWorkForTest(), nullptr);
  // The engine took the report: the next change is reported again.
  r->doZOLMWork(r->stateWorkForTest(), false);
  EXPECT_EQ(r->stateWorkForTest(), nullptr);
  EXPECT_EQ(r->reportedStateForTest(), RMC_OPSTATE_ONLINE);
  r->setState(RMC_OPSTATE_ONLINE);  // the value the engine has: nothing
  EXPECT_EQ(s.world.queue.queuedForTest(), 1u);
  r->setState(RMC_OPSTATE_OFFLINE);
  EXPECT_EQ(s.world.queue.queuedForTest(), 2u);
  // A fixed resource on no node, or on a node the engine does not know, only records.
  Resource* fixed = s.known(nullptr, true);
  fixed->setState(RMC_OPSTATE_ONLINE);
  Node* n = s.p.node(1);
  fixed->setNode(n);
  fixed->setState(RMC_OPSTATE_OFFLINE);
  EXPECT_EQ(s.world.queue.queuedForTest(), 2u);
  n->inUse(true);
  fixed->setState(RMC_OPSTATE_ONLINE);
  EXPECT_EQ(s.world.queue.queuedForTest(), 3u);
  EXPECT_EQ(fixed->getState(true), RMC_OPSTATE_ONLINE);
}

TEST(ResourceStates, PendingOnlineRestartsAnArmedOnlineTimerOnce) {
  States s;
  Resource* r = s.known();
  r->setOnlineTO(90);
  Resource::MarksForTest m{};
  m.onlineSent = true;
  r->setMarksForTest(m);
  s.arm(r, ONLINE_TO, 10);
  s.clock.advance(5s);
  r->setState(RMC_OPSTATE_PENDING_ONLINE);
  EXPECT_TRUE(r->timerForTest(ONLINE_TO)->expiry == zq::env::monoNow() + 90s);
  // With a pending timer armed, the online timer stays as it is.
  s.arm(r, PENDING_TO, 10);
  s.clock.advance(5s);
  r->setState(RMC_OPSTATE_PENDING_ONLINE);
  EXPECT_TRUE(r->timerForTest(ONLINE_TO)->expiry == zq::env::monoNow() + 85s);
  EXPECT_FALSE(s.armed(r, PENDING_TO));  // cancelled
}

TEST(ResourceStates, MoveQuorumAndHealthAreReportedFromOneTwoZeroZero) {
  for (uint32_t version : {0x01010100u, DROMA_1_2_0_0}) {
    SCOPED_TRACE(version);
    uint32_t old = daemonContext().gActiveDROMA_VN;
    daemonContext().gActiveDROMA_VN = version;
    States s;
    Resource* r = s.known();
    r->setMoveState(ZQ_MOVESTATE_READY, true);
    r->setOpQuorumState(0, true);
    r->setHealthState(20, true);
    bool on = version == DROMA_1_2_0_0;
    EXPECT_EQ(s.world.queue.queuedForTest(), on ? 3u : 0u);
    EXPECT_EQ(r->getMoveState(), on ? ZQ_MOVESTATE_READY : ZQ_MOVESTATE_NOTSUPPORTED);
    EXPECT_EQ(r->getOpQuorumState(), on ? 0u : 65534u);
    EXPECT_EQ(r->getHealthState(), on ? 20u : 4u);
    // A fixed resource's move state is not changed.
    Resource* fixed = s.known(nullptr, true);
    fixed->setMoveState(ZQ_MOVESTATE_READY, true);
    EXPECT_EQ(fixed->getMoveState(), on ? ZQ_MOVESTATE_UNKNOWN : ZQ_MOVESTATE_NOTSUPPORTED);
    daemonContext().gActiveDROMA_VN = old;
  }
}

// Two daemons of one process at different active versions: each one's resources answer by the
// version of their own daemon, not by the process's.
TEST(ResourceStates, EachDaemonsResourcesAnswerByItsOwnActiveVersion) {
  const uint32_t old = daemonContext().gActiveDROMA_VN;
  daemonContext().gActiveDROMA_VN = DROMA_1_1_1_0;
  States s;  // the first daemon's model, on the process's context
  DaemonContext context;  // the second daemon's: the same control points, another version
  context.controlPoints = daemonContext().controlPoints;
  setActiveVersion(context, DROMA_1_2_0_0);
  DROMA second{DROMA::NoServicesForTest{}};
  second.setContextForTest(&context);
  PolicyFixture p2{second};
  Resource* older = s.known();
  Resource* newer = p2.resource("r2", 1, nullptr);
  for (Resource* r : {older, newer}) {
    r->setMoveState(ZQ_MOVESTATE_READY, true);
    r->setHealthState(20, true);
  }
  EXPECT_EQ(older->getMoveState(), ZQ_MOVESTATE_NOTSUPPORTED);
  EXPECT_EQ(older->getHealthState(), 4u);
  EXPECT_EQ(newer->getMoveState(), ZQ_MOVESTATE_READY);
  EXPECT_EQ(newer->getHealthState(), 20u);
  daemonContext().gActiveDROMA_VN = old;
}

// A floating resource's state and its move state change together: each is told to the engine,
// whichever report was queued first (a pending report of the one held back the other's, and
// the report that ran told only its own value).
TEST(ResourceStates, AStateAndAMoveStateChangedTogetherAreBothTold) {
  const uint32_t old = daemonContext().gActiveDROMA_VN;
  daemonContext().gActiveDROMA_VN = DROMA_1_2_0_0;
  for (bool moveFirst : {true, false}) {
    SCOPED_TRACE(moveFirst ? "move state first" : "state first");
    States s;
    Resource* r = s.known();
    if (moveFirst) r->setMoveState(ZQ_MOVESTATE_READY, true);
    r->setState(RMC_OPSTATE_ONLINE);
    if (!moveFirst) r->setMoveState(ZQ_MOVESTATE_READY, true);
    EXPECT_EQ(s.world.queue.queuedForTest(), 2u);
    ASSERT_NE(r->stateWorkForTest(), nullptr);
    ASSERT_NE(r->moveWorkForTest(), nullptr);
    r->doZOLMWork(r->stateWorkForTest(), false);
    r->doZOLMWork(r->moveWorkForTest(), false);
    EXPECT_EQ(r->reportedStateForTest(), RMC_OPSTATE_ONLINE);
    // Both were told: changed again, each queues its report anew.
    r->setState(RMC_OPSTATE_OFFLINE);
    r->setMoveState(ZQ_MOVESTATE_NONE, true);
    EXPECT_NE(r->stateWorkForTest(), nullptr);
    EXPECT_NE(r->moveWorkForTest(), nullptr);
    s.world.queue.drainForTest();
  }
  daemonContext().gActiveDROMA_VN = old;
}

TEST(ResourceStates, TimeoutsComeFromTheLongestCommandTimeouts) {
  struct Case {
    unsigned start, period, monitor, stop, reset;
    Resource::TimeoutsForTest expected;
  } cases[] = {{10, 0, 60, 20, 20, {65, 65, 65, 65, 65}},
               {0, 0, 25, 0, 0, {30, 30, 30, 30, 30}},
               {0, 0, 0, 0, 0, {0, 0, 0, 0, 30}},
               {40, 5, 0, 70, 8, {45, 45, 75, 13, 30}}};
  for (const Case& c : cases) {
    ModelWorld world;
    PolicyFixture p{world.droma};
    Resource* r = p.resource("r", 1, nullptr);
    r->initTimeoutValues(c.start, c.period, c.monitor, c.stop, c.reset);
    Resource::TimeoutsForTest t = r->timeoutsForTest();
    EXPECT_EQ(std::vector<uint32_t>({t.online, t.pending, t.offline, t.reset, t.registration}),
              std::vector<uint32_t>({c.expected.online, c.expected.pending, c.expected.offline, c.expected.reset,
                                     c.expected.registration}))
        << c.start << " " << c.period << " " << c.monitor << " " << c.stop << " " << c.reset;
    EXPECT_GE(r->getRegistrationTO(), 30u);
  }
}

TEST(ResourceStates, TheConstituentsOfAnAggregateAreSelectedByItsHandleText) {
  ModelWorld world;
  zq_resource_handle_t h{};
  h.header[0] = 0x4003;
  h.header[1] = 0x0030;
  h.word[0] = 0x1f;
  h.word[1] = 0;
  h.word[2] = 0xabc;
  h.word[3] = 5;
  Resource r(&world.droma, nullptr, nullptr, &h, 0, nullptr, RESOURCE, nullptr, true, ORDEREDPOLICY, nullptr, nullptr);
  EXPECT_EQ(r.aggregateSelect(),
            "AggregateResource==\"0x4003 0x0030 0x0000001f 0x00000000 0x00000abc 0x00000005\"");
}

}  // namespace
