// The singleton's view of the daemon group after its membership changes: the master is the group
// leader, a new master waits for the other daemons before the configuration starts, a master
// without RMC session gives way, the departures of a master are logged where they matter; the
// state and leave protocols; the start of the engine.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "daemon/core/daemon_context.h"
#include "daemon/core/versions.h"
#include "daemon/peer/peer_protocol.h"
#include "daemon/peer/tests/upd_world.h"

namespace {

using namespace zq::peer::testing;  // NOLINT: the test support of this folder

// The end of a membership protocol as the provider sees it: the members after it and those that
// changed (the proposer is not one the test names).
Notice ended(int request, std::vector<int> current, std::vector<int> changing) {
  Notice n = Notice::of(-1, request, 2, HA_GS_APPROVED_NOTIFICATION);
  n.current = std::move(current);
  n.changing = std::move(changing);
  return n;
}

// A daemon of node 1 that is not joined yet, in a cluster of nodes nodes (all up in the host
// membership), with its RMC session.
struct Joining : PeerWorld {
  Joining(int nodes, int startupQuorum, bool session = true) : PeerWorld(0, {}) {
    model.droma.setCountsForTest(nodes, nodes / 2 + 1, startupQuorum);
    DROMA::AdmissionStateForTest s;
    s.inSession = session;
    model.droma.setAdmissionForTest(s);
    for (int n = 1; n <= 3; ++n) node(n)->nodeJoin();
  }
  // processMembership after the protocol n ended.
  void after(const Notice& n) {
    const bool wasJoined = model.droma.isJoined();
    delete see(n);
    protocol().processMembership(wasJoined);
  }
  bool timerRuns() {
    ResTime* t = model.droma.settleDownTimerForTest();
    return model.droma.inSettleDownForTest() && t != nullptr && model.droma.context().gpTimerWorkerThread->testTimer(t, false);
  }
  bool configurationStarted() {
    return within([&] { return model.droma.isInCluster(); }, std::chrono::milliseconds(2000));
  }
};

TEST(Membership, AOneNodeClusterStartsItsConfigurationAtOnce) {
  Joining w(1, 1);
  w.after(ended(HA_GS_JOIN, {1}, {1}));
  EXPECT_TRUE(w.model.droma.isJoined());
  EXPECT_TRUE(w.model.droma.isMaster());
  EXPECT_EQ(w.model.droma.getMasterNodeNum(), 1u);
  EXPECT_EQ(w.model.droma.getProviderCt(), 1);
  EXPECT_FALSE(w.timerRuns());
  EXPECT_TRUE(w.configurationStarted());
}

TEST(Membership, ANewMasterWaitsForEveryDaemonBeforeTheConfigurationStarts) {
  SysLog log;
  Joining w(3, 1);
  w.after(ended(HA_GS_JOIN, {1}, {1}));
  EXPECT_TRUE(w.model.droma.isMaster());
  EXPECT_TRUE(w.timerRuns());
  w.after(ended(HA_GS_JOIN, {1, 2}, {2}));
  EXPECT_TRUE(w.timerRuns());
  EXPECT_FALSE(w.model.droma.isInCluster());
  EXPECT_EQ(log.count("A new member has joined."), 1);
  EXPECT_EQ(w.model.droma.getProviderCt(), 2);
  // The third daemon: every node is a member and up in the host membership.
  w.after(ended(HA_GS_JOIN, {1, 2, 3}, {3}));
  EXPECT_FALSE(w.timerRuns());
  EXPECT_EQ(w.model.droma.settleDownTimerForTest(), nullptr);
  EXPECT_TRUE(w.protocol().gPhaseState.sInCluster);
  EXPECT_TRUE(w.configurationStarted());
  EXPECT_TRUE(w.model.droma.isInConfigQuorum());
}

TEST(Membership, ALeaveBelowTheStartupQuorumCancelsTheSettleDown) {
  SysLog log;
  Joining w(3, 2);
  w.after(ended(HA_GS_JOIN, {1, 2}, {1}));
  ASSERT_TRUE(w.timerRuns());
  w.after(ended(HA_GS_LEAVE, {1}, {2}));
  EXPECT_FALSE(w.timerRuns());
  EXPECT_EQ(w.model.droma.settleDownTimerForTest(), nullptr);
  EXPECT_FALSE(w.model.droma.isInCluster());
  EXPECT_FALSE(w.model.droma.isInConfigQuorum());
  EXPECT_EQ(log.count("A  member has left."), 1);
  EXPECT_EQ(w.model.droma.getProviderCt(), 1);
}

// Each daemon of a test world runs its timers on a worker of its own: the settle-down of a daemon
// handed a context of its own is started and cancelled there, never on the process's worker.
TEST(Membership, TheSettleDownRunsOnTheWorkerOfTheDaemonsOwnContext) {
  Joining w(3, 2);
  struct OwnContext {
    explicit OwnContext(DROMA& d) : droma(d) {
      context.gpTimerWorkerThread = &worker;
      droma.setContextForTest(&context);
    }
    ~OwnContext() { droma.setContextForTest(&daemonContext()); }
    DROMA& droma;
    DaemonContext context;
    Worker worker;
  } own(w.model.droma);
  Worker& process = *daemonContext().gpTimerWorkerThread;
  w.after(ended(HA_GS_JOIN, {1, 2}, {1}));
  ResTime* t = w.model.droma.settleDownTimerForTest();
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(own.worker.testTimer(t, false));
  EXPECT_FALSE(process.testTimer(t, false));
  w.after(ended(HA_GS_LEAVE, {1}, {2}));
  EXPECT_EQ(w.model.droma.settleDownTimerForTest(), nullptr);
  EXPECT_FALSE(own.worker.testTimer(t, false));  // cancelled where it was started
}

// Expelled while it could not answer (frozen), the daemon hears its own departure: it ends there,
// saying why, rather than on the refusal of whatever it proposes next on another thread. Another
// member's expulsion or its own voluntary leave does not end it.
TEST(Membership, ADaemonThatHearsItsOwnExpulsionEndsSayingWhy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto leaving = [](int who, unsigned flags) {
    Notice n = ended(HA_GS_EXPEL, who == 1 ? std::vector<int>{2, 3} : std::vector<int>{1, 3}, {who});
    n.leaves = {ha_gs_leave_info_t{flags, 0}};
    return n;
  };
  EXPECT_DEATH(
      {
        Joining w(3, 1);
        w.after(ended(HA_GS_JOIN, {1, 2, 3}, {1}));
        w.after(leaving(1, HA_GS_PROVIDER_EXPELLED));
      },
      "DROMA is exiting \\(code 4\\)");
  Joining w(3, 1);
  w.after(ended(HA_GS_JOIN, {1, 2, 3}, {1}));
  w.after(leaving(2, HA_GS_PROVIDER_EXPELLED));
  EXPECT_TRUE(w.model.droma.isJoined());
  w.after(leaving(1, HA_GS_VOLUNTARY_LEAVE));
  EXPECT_FALSE(w.model.droma.isJoined());
}

// The host membership (nodes up and down) and the daemon group (members joining and leaving)
// start, push back and cancel the one settle-down timer from their own threads.
TEST(Membership, TheHostMembershipAndTheDaemonGroupShareOneSettleDownTimer) {
  Joining w(3, 1);
  w.after(ended(HA_GS_JOIN, {1, 2}, {1}));
  ASSERT_TRUE(w.timerRuns());
  constexpr int kRounds = 200;
  std::thread host([&] {
    for (int i = 0; i < kRounds; ++i) {
      w.node(3)->nodeLeave();
      w.node(3)->nodeJoin();
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    w.after(ended(HA_GS_LEAVE, {1}, {2}));
    w.after(ended(HA_GS_JOIN, {1, 2}, {2}));
  }
  host.join();
  // Every node is up: the join of the last daemon ends the wait and starts the configuration.
  w.after(ended(HA_GS_JOIN, {1, 2, 3}, {3}));
  EXPECT_FALSE(w.model.droma.inSettleDownForTest());
  EXPECT_EQ(w.model.droma.settleDownTimerForTest(), nullptr);
  EXPECT_TRUE(w.configurationStarted());
}

TEST(Membership, AMasterWithoutRmcSessionGivesWayOnlyToAnotherProvider) {
  struct Case {
    std::vector<int> members;
    bool leaves;
  };
  for (const Case& c : {Case{{1}, false}, Case{{1, 2}, true}}) {
    SCOPED_TRACE(c.members.size());
    Joining w(3, 1, false);
    w.after(ended(HA_GS_JOIN, c.members, {1}));
    EXPECT_EQ(w.model.droma.isMaster(), !c.leaves);
    ASSERT_EQ(w.provider.count("leave"), c.leaves ? 1 : 0);
    if (c.leaves) {
      auto r = w.provider.requests().back();
      EXPECT_EQ(r.leaveCode, 1u);
      EXPECT_EQ(r.phases, HA_GS_1_PHASE);
    }
  }
}

TEST(Membership, TheDepartureOfTheMasterIsLoggedByTheNewOneAndByTheOthers) {
  struct Case {
    const char* what;
    std::vector<int> after;
    int gone;
    bool thisIsNew;  // "this node is now the master"
    bool otherIsNew;  // "a new master has taken over"
  };
  const Case cases[] = {
      {"this daemon leads now", {1, 3}, 2, true, false},
      {"another daemon leads now", {3, 1}, 2, false, true},
      {"a member that was not the master left", {2, 1}, 3, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SysLog log;
    Joining w(3, 1);
    w.after(ended(HA_GS_JOIN, {2, 3, 1}, {1}));  // node 2 leads
    ASSERT_FALSE(w.model.droma.isMaster());
    ASSERT_EQ(w.model.droma.getMasterNodeNum(), 2u);
    w.after(ended(HA_GS_LEAVE, c.after, {c.gone}));
    EXPECT_EQ(w.model.droma.isMaster(), c.thisIsNew);
    EXPECT_EQ(w.model.droma.getMasterNodeNum(), static_cast<unsigned>(c.after.front()));
    EXPECT_EQ(log.count("Master has left, this node is now the master."), c.thisIsNew ? 1 : 0);
    EXPECT_EQ(log.count("Master has left, a new master has taken over."), c.otherIsNew ? 1 : 0);
  }
}

TEST(Membership, EveryMemberApprovesALeave) {
  Joining w(3, 1);
  w.after(ended(HA_GS_JOIN, {1, 2, 3}, {1}));
  Notice first = Notice::of(2, HA_GS_LEAVE, 1);
  first.changing = std::vector<int>{2};
  Proposal* p = w.see(first);
  w.protocol().LeaveCallback(p);
  ASSERT_EQ(w.provider.count("vote"), 1);
  EXPECT_EQ(w.provider.requests().back().vote, HA_GS_VOTE_APPROVE);
  Notice end = ended(HA_GS_LEAVE, {1, 3}, {2});
  p = w.see(end);
  w.protocol().LeaveCallback(p);
  EXPECT_EQ(w.model.droma.getProviderCt(), 2);
  EXPECT_FALSE(w.node(2)->isJoinedDROMA());
}

// A node removed from the cluster goes from the model on its RMC report, which may come before
// the leave of its daemon: the leave must not bring the node back as a pseudo node.
TEST(Membership, ALeaveAfterItsNodeWasRemovedBringsNoNodeBack) {
  for (bool removedFirst : {true, false}) {
    SCOPED_TRACE(removedFirst);
    Joining w(3, 1);
    w.after(ended(HA_GS_JOIN, {1, 2, 3}, {1}));
    ASSERT_EQ(w.model.droma.getProviderCt(), 3);
    if (removedFirst) w.node(2)->ResUnDef(false);
    w.after(ended(HA_GS_LEAVE, {1, 3}, {2}));
    if (!removedFirst) w.node(2)->ResUnDef(false);
    EXPECT_EQ(w.node(2), nullptr);
    EXPECT_EQ(w.model.droma.getProviderCt(), 2);
    EXPECT_EQ(w.model.droma.snapshot(LISTNODE).size(), 2u);
    EXPECT_TRUE(w.model.droma.isMaster());
  }
}

// ---- the state protocol and the engine ----

struct Member : PeerWorld {
  explicit Member(bool master) {
    DROMA::AdmissionStateForTest s;
    s.master = master;
    s.joined = s.inSession = s.inCluster = true;
    model.droma.setAdmissionForTest(s);
    model.queue.enableForTest();  // the engine runs already: no engine thread is made
  }
  ~Member() {
    daemonContext().gInConfig = false;
    daemonContext().gZOLMQ = false;
    setActiveVersion(daemonContext(), DROMA_1_1_1_0);
    daemonContext().gMixVersions = false;
  }
  // The group state value proposed with inConfig becomes the group's; the current one names avn.
  void stateProtocol(bool inConfig, uint32_t avn) {
    Notice n = Notice::of(2, HA_GS_STATE_VALUE_CHANGE, 1, HA_GS_APPROVED_NOTIFICATION);
    n.phases = 1;
    n.currentState = stateBytes(4, false, 0, 0, avn);
    n.proposedState = stateBytes(4, inConfig, 0, 0, avn);
    Proposal* p = see(n);
    protocol().StateCallback(p);
  }
};

TEST(StateProtocol, AConfiguredGroupStateBringsEveryDaemonIntoConfiguration) {
  struct Case {
    bool master;
    bool inConfig;
    uint32_t avn;
    bool mixed;
  };
  for (const Case& c : {Case{false, true, 0x02020001, false}, Case{false, true, 0x02010000, true},
                        Case{true, true, 0x02010000, false}, Case{false, false, 0x02010000, false}}) {
    SCOPED_TRACE(c.master * 100 + c.inConfig * 10 + c.mixed);
    Member w(c.master);
    w.stateProtocol(c.inConfig, c.avn);
    EXPECT_EQ(w.model.droma.isInConfig(), c.inConfig);
    EXPECT_EQ(daemonContext().gInConfig, c.master && c.inConfig);  // the master starts the engine once
    EXPECT_EQ(daemonContext().gActiveDROMA_VN, c.inConfig && !c.master ? c.avn : DROMA_1_1_1_0);
    EXPECT_EQ(daemonContext().gMixVersions.load(), c.mixed);
  }
}

TEST(StateProtocol, AnActiveVersionThisDaemonCannotRunAtEndsIt) {
  SysLog log;
  Member w(false);
  zq::testing::ExitTrap trap;
  EXPECT_THROW(w.stateProtocol(true, 0x02020002), zq::testing::ExitTrapped);
  ASSERT_EQ(trap.calls().size(), 1u);
  EXPECT_EQ(trap.calls()[0].kind, zq::env::ExitKind::EXIT_NO_RESTART);
  EXPECT_EQ(trap.calls()[0].code, 255);
  EXPECT_EQ(log.count("NRV.Tavelun daemon is exiting."), 1);
  EXPECT_FALSE(w.model.droma.isInConfig());
}

TEST(Engine, StartsOnlyOnTheMasterInConfiguration) {
  struct Case {
    bool master, inConfig;
    uint32_t automation;
    size_t queued;  // START_ZOLM, and STOP_ZOLM when automation is off
  };
  daemonContext().announceEngineQueue();
  for (const Case& c : {Case{true, true, 1, 1}, Case{true, true, 0, 2}, Case{false, true, 1, 0}, Case{true, false, 1, 0}}) {
    SCOPED_TRACE(c.master * 100 + c.inConfig * 10 + c.automation);
    Member w(c.master);
    DROMA::AdmissionStateForTest s;
    s.master = c.master;
    s.joined = s.inSession = true;
    s.inConfig = c.inConfig;
    w.model.droma.setAdmissionForTest(s);
    w.model.droma.setAutomation(c.automation);
    daemonContext().gZOLMQ = true;
    w.model.droma.startEngine(false);
    EXPECT_EQ(w.model.queue.queuedForTest(), c.queued);
  }
}

TEST(Engine, ADelayedStopIsQueuedOnlyOnTheMaster) {
  daemonContext().announceEngineQueue();
  for (bool master : {true, false}) {
    SCOPED_TRACE(master);
    Member w(master);
    DROMA::AdmissionStateForTest s;
    s.master = master;
    s.joined = s.inSession = s.inConfig = true;
    w.model.droma.setAdmissionForTest(s);
    EXPECT_EQ(w.model.droma.stopEngine(true), master);
    std::vector<ZOLMQ::QueuedForTest> queued = w.model.queue.drainForTest();
    ASSERT_EQ(queued.size(), master ? 1u : 0u);
    if (master) {
      EXPECT_EQ(queued[0].target, &w.model.droma);
      EXPECT_EQ(queued[0].reason, STOP_ZOLM);
      EXPECT_EQ(queued[0].parm, 1);
    }
  }
}

}  // namespace
