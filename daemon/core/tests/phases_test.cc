// The configuration phases on the master with a fake daemon-group membership: the settle-down
// while nodes and daemons come, its cancellation, one rebuild per start, the completion of the
// configuration, the configuration timer against the verification counter, the join retry, and
// the exclusion-complete report.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "daemon/core/daemon_context.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/tests/policy_fixture.h"
#include "daemon/core/worker.h"
#include "daemon/peer/droma_provider.h"
#include "daemon/peer/tests/provider_fake.h"
#include "daemon/peer/upd_ctl.h"
#include "testing/test_env.h"

namespace {

using zq::testing::ModelWorld;
using zq::testing::PolicyFixture;
using namespace std::chrono_literals;

struct Master {
  Master() {
    daemonContext().gpTimerWorkerThread = &worker;
    daemonContext().gpUpdCtl = &updCtl;
    daemonContext().configUpdates = &updCtl;
    droma.setProviderForTest(&provider);
    droma.setMyNodeNumForTest(1);
    droma.setGroupStateForTest(true, true, 0);
    droma.setCountsForTest(3, 2, 1);
    DROMA::RebuildHooksForTest hooks;
    hooks.createRows = [this] { ++rebuilds; };
    hooks.readClassAttr = [] {};
    hooks.createRelationships = [] {};
    hooks.sendState = [this] { ++states; };
    hooks.startEngine = [this] { ++engineStarts; };
    droma.setRebuildHooksForTest(hooks);
  }
  ~Master() {
    // Nothing of the worker still reads what goes.
    EXPECT_TRUE(zq::testing::settleWorkerAtEnd(worker, clock.clock()));
    droma.setProviderForTest(nullptr);
    daemonContext().gpUpdCtl = nullptr;
    daemonContext().configUpdates = nullptr;
    daemonContext().gpTimerWorkerThread = nullptr;
    daemonContext().gInConfig = false;
  }
  void members(std::vector<int> ids) { zq::peer::testing::setMembers(provider, std::move(ids)); }
  // The worker has run everything queued so far.
  void settle() { ASSERT_TRUE(zq::testing::settleWorker(worker)); }
  // Moves the manual clock on by seconds in steps of the worker's wait, the worker looking at
  // its timers and running what they queued after each step.
  void pass(int seconds) {
    for (int s = 0; s < seconds; s += 2) {
      clock.advance(2s);
      settle();
    }
    settle();
  }

  zq::testing::ScopedManualClock clock;
  ModelWorld world;
  DROMA& droma = world.droma;
  PolicyFixture p{droma};
  Attr attr;
  zq::peer::testing::FakeGsBase<DROMAProvider> provider{&droma, &attr};
  UpdCtl updCtl{daemonContext(), &droma};
  Worker worker;
  std::atomic<int> rebuilds{0}, states{0}, engineStarts{0};
};

TEST(Phases, TheSettleDownRunsUntilEveryNodeIsUpAndEveryDaemonJoined) {
  Master m;
  Node* n1 = m.p.node(1);
  Node* n2 = m.p.node(2);
  Node* n3 = m.p.node(3);
  m.members({1, 2});
  n1->nodeJoin();  // one node up, two members: enough for configuration quorum
  EXPECT_TRUE(m.droma.inSettleDownForTest());
  m.pass(12);
  n2->nodeJoin();  // still a node down: 20 seconds again
  m.pass(12);
  EXPECT_FALSE(m.droma.inClusterForTest());
  n3->nodeJoin();  // every node up, but only two daemons joined
  m.pass(12);
  EXPECT_FALSE(m.droma.inClusterForTest());
  EXPECT_TRUE(m.droma.inSettleDownForTest());
  m.members({1, 2, 3});
  m.droma.nodeJoin();  // every node up and every daemon joined: the build starts at once
  m.settle();
  EXPECT_FALSE(m.droma.inSettleDownForTest());
  EXPECT_TRUE(m.droma.inClusterForTest());
  EXPECT_EQ(m.rebuilds, 1);
}

TEST(Phases, TheSettleDownEndsByItsTimerOrAnyNodeLeaving) {
  {
    Master m;
    m.members({1, 2});
    m.p.node(1)->nodeJoin();
    m.pass(20);
    EXPECT_TRUE(m.droma.inClusterForTest());
    EXPECT_EQ(m.rebuilds, 1);
  }
  {
    Master m;
    m.members({1, 2});
    Node* n1 = m.p.node(1);
    n1->nodeJoin();
    ASSERT_TRUE(m.droma.inSettleDownForTest());
    n1->nodeLeave();
    EXPECT_FALSE(m.droma.inSettleDownForTest());
    m.pass(40);
    EXPECT_FALSE(m.droma.inClusterForTest());
    EXPECT_EQ(m.rebuilds, 0);
  }
  {
    Master m;  // not the master: nothing
    m.droma.setGroupStateForTest(true, false, 0);
    m.members({1, 2});
    m.p.node(1)->nodeJoin();
    EXPECT_FALSE(m.droma.inSettleDownForTest());
  }
}

TEST(Phases, AStartOfTheConfigurationRebuildsOnce) {
  Master m;
  m.worker.scheduleWork(new ResWork(&m.droma, START_CONFIG), false);
  m.worker.scheduleWork(new ResWork(&m.droma, START_CONFIG), false);
  m.settle();
  EXPECT_EQ(m.rebuilds, 1);
  // A settle-down timer firing after the start does not rebuild either.
  m.members({1, 2});
  auto* timer = new ResTime(0, &m.droma);
  timer->reason = SETTLE_DOWN_TO;
  m.worker.startTimer(timer, false);
  m.pass(2);
  EXPECT_EQ(m.rebuilds, 1);
  delete timer;
  // The rebuild completed: the first completion proposes the group state, the second starts the
  // engine, a third does nothing.
  EXPECT_EQ(m.states, 1);
  m.droma.inConfig();
  m.droma.inConfig();
  EXPECT_EQ(m.states, 1);
  EXPECT_EQ(m.engineStarts, 1);
  EXPECT_TRUE(m.droma.isInConfig());
}

TEST(Phases, TheConfigurationTimerAndTheLastCountedAnswerCompleteTheVerification) {
  {
    Master m;  // the last answer comes first: the timer goes
    m.droma.setInVerifyForTest(true);
    m.droma.incVerifyCnt();
    m.droma.incVerifyCnt();
    m.droma.armConfigTimerForTest();
    m.droma.decVerifyCnt();
    EXPECT_TRUE(m.droma.inVerifyForTest());
    m.droma.decVerifyCnt();
    EXPECT_FALSE(m.droma.inVerifyForTest());
    m.settle();
    EXPECT_EQ(m.states, 1);
    m.pass(60);
    EXPECT_EQ(m.states, 1);
  }
  {
    Master m;  // the timer comes first
    m.droma.setInVerifyForTest(true);
    m.droma.incVerifyCnt();
    m.droma.armConfigTimerForTest();
    m.pass(60);
    EXPECT_FALSE(m.droma.inVerifyForTest());
    EXPECT_EQ(m.states, 1);
    m.droma.decVerifyCnt();  // late: no second completion
    m.settle();
    EXPECT_EQ(m.states, 1);
  }
  {
    Master m;  // on another daemon the timer changes nothing
    m.droma.setGroupStateForTest(true, false, 0);
    m.droma.setInVerifyForTest(true);
    m.droma.armConfigTimerForTest();
    m.pass(60);
    EXPECT_TRUE(m.droma.inVerifyForTest());
    EXPECT_EQ(m.states, 0);
  }
}

TEST(Phases, AJoinRetryWaitsAsATimerWhileTheWorkerGoesOn) {
  Master m;
  m.droma.setGroupStateForTest(false, false, 0);
  m.worker.scheduleWork(new ResWork(&m.droma, GS_JOIN_RETRY), false);
  m.settle();  // the worker is free at once
  EXPECT_EQ(m.provider.count("join"), 0);
  m.pass(18);
  EXPECT_EQ(m.provider.count("join"), 0);
  m.pass(2);
  EXPECT_EQ(m.provider.count("join"), 1);
}

TEST(Phases, ExclusionCompleteAndExcludedNodes) {
  Master m;
  Node* n1 = m.p.node(1);
  m.p.node(2);
  Node* n3 = m.p.node(3);
  zq_array_t* none = m.droma.getExclusionComplete();
  EXPECT_EQ(none->count, 0u);
  zq_free_value(ZQ_UINT32_ARRAY, zq_value_t{.ptr_array = none});
  n1->setExclusionCompleteForTest(true);
  n3->setExclusionCompleteForTest(true);
  zq_array_t* done = m.droma.getExclusionComplete();
  ASSERT_EQ(done->count, 2u);
  EXPECT_EQ(done->elems[0].val_uint32, 1u);
  EXPECT_EQ(done->elems[1].val_uint32, 3u);
  zq_free_value(ZQ_UINT32_ARRAY, zq_value_t{.ptr_array = done});
  // A handle that names no node is left out of the excluded nodes.
  zq_resource_handle_t stranger = zq::testing::handleOf(1, 77, true, 9);
  zq_array_t* excluded = zq_alloc_array(2);
  excluded->elems[0].ptr_rsrc_handle = zq_alloc_handle(*n3->getRsrcHndl());
  excluded->elems[1].ptr_rsrc_handle = zq_alloc_handle(stranger);
  m.droma.setExcludedNodes(excluded);
  zq_free_value(ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = excluded});
  m.droma.markNodeExcluded();
  EXPECT_TRUE(n3->getExcluded());
  EXPECT_FALSE(n1->getExcluded());
}

}  // namespace
