// The group-services set-up: the host-membership subscriber's records and the Node events it
// makes, its fatal notifications, and the subscription's retries.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "daemon/core/daemon_context.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/node.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/peer/group.h"
#include "daemon/peer/tests/provider_fake.h"
#include "testing/fake_trace.h"
#include "testing/test_env.h"

namespace {

using zq::peer::testing::FakeGsBase;

// The singleton with a provider and the group set-up (no group services) installed.
Attr hostAttr() {
  Attr a;
  a.groupName = "NRV.Tavelun";
  a.myID = a.instNO = 1;
  return a;
}

// The destructor body runs before the members are destroyed, so the singleton and the daemon
// context drop their pointers while provider and group still exist.
struct HostWorld {
  HostWorld() : provider(&model.droma, &attr, &group) {
    model.droma.setProviderForTest(&provider);
    group.getSubscriber()->serve(&model.droma);  // as the start does once the singleton is published
    daemonContext().hostMembership = &group;
  }
  ~HostWorld() {
    zq::testing::sweepModel(model.droma);
    model.droma.setProviderForTest(nullptr);
    daemonContext().hostMembership = nullptr;
  }
  DROMASubscriber& sub() { return *group.getSubscriber(); }
  // One host-membership notification of the subscription type with these nodes.
  void notify(unsigned type, std::vector<int16_t> nodes) {
    std::vector<ha_gs_provider_t> providers;
    // Both numbers of an entry are the node's, so {4} yields the single entry {4, 4}.
    for (int16_t n : nodes) providers.push_back({n, n});
    // The list points into the vector's buffer, so it is built after the last push_back, which
    // could move that buffer, and the vector has to outlive the callback.
    ha_gs_membership_t list{static_cast<unsigned>(providers.size()), providers.data()};
    // One list fills both list fields, so these tests do not tell which of the two the callback
    // reads.
    ha_gs_subscription_notification_t n{HA_GS_SUBSCRIPTION_NOTIFICATION, type, "HostMembership", &list, &list};
    sub().subscribeCb(&n);
  }
  CBNodeRegister record(unsigned id) {
    // Zeroed first because EXPECT_TRUE does not return: without a record the test fails but the
    // caller still reads defined values.
    CBNodeRegister r{};
    EXPECT_TRUE(sub().recordOf(id, &r));
    return r;
  }

  zq::testing::ModelWorld model;
  Attr attr = hostAttr();
  FakeGsBase<DROMAProvider> provider;
  Group group{Group::NoGroupServicesForTest{}};
};

TEST(HostMembership, EventsForUnknownNodesAreKeptForTheNodeMadeLater) {
  struct Case {
    unsigned type;
    nodeState_t state;
  };
  // A full membership list counts as a join for a node that has no record yet, hence JOIN_STATE in
  // the third case.
  for (const Case& c : {Case{HA_GS_SUBSCRIPTION_DELTA_JOIN, JOIN_STATE}, Case{HA_GS_SUBSCRIPTION_DELTA_LEAVE, LEAVE_STATE},
                        Case{HA_GS_SUBSCRIPTION_MEMBERSHIP, JOIN_STATE}}) {
    SCOPED_TRACE(c.type);
    HostWorld w;
    w.notify(c.type, {4});
    CBNodeRegister r = w.record(4);
    EXPECT_EQ(r.state, c.state);
    EXPECT_EQ(r.pObj, nullptr);
    EXPECT_EQ(w.model.droma.getCount(LISTNODE), 0);  // no node is made for it
    // The node the RMC callback makes later learns where its host stands.
    auto* node = new Node(&w.model.droma, "node4", 4, 0x44, nullptr, nullptr, RMC_OPSTATE_ONLINE);
    // Registering returns the state kept from the notification and attaches the node to that same
    // record, so the count below stays at 1.
    EXPECT_EQ(w.sub().nodeRegister(node, 4, nullptr), c.state);
    EXPECT_EQ(w.sub().nodeOf(4), node);
    EXPECT_EQ(w.record(4).reported, 1);
    EXPECT_EQ(w.sub().countForTest(), 1u);
  }
}

TEST(HostMembership, AJoinOfARecordWithoutNodeMakesAPseudoNodeThatProvides) {
  HostWorld w;
  // Registering without an object leaves a record in LEAVE_STATE. That existing record is what
  // makes the next join create a node; in the test above, a join without a record made none.
  EXPECT_EQ(w.sub().nodeRegister(nullptr, 3, "leaving"), LEAVE_STATE);
  w.notify(HA_GS_SUBSCRIPTION_DELTA_JOIN, {3});
  auto* node = static_cast<Node*>(w.sub().nodeOf(3));
  ASSERT_NE(node, nullptr);
  EXPECT_TRUE(node->getPseudoNode());
  EXPECT_EQ(node->getNodeNum(), 3u);
  EXPECT_TRUE(node->isSubscriber());  // nodeJoin ran
  EXPECT_TRUE(node->isJoinedDROMA());
  EXPECT_EQ(w.model.droma.getProviderCt(), 1);
  EXPECT_EQ(w.model.droma.getSubscriberCt(), 1);
  EXPECT_EQ(w.record(3).state, JOIN_STATE);
  EXPECT_EQ(w.model.droma.nodeNum2nodeObj(3), node);
  ASSERT_NE(w.provider.findReg(3, false), nullptr);
  EXPECT_EQ(w.provider.findReg(3, false)->pObj, node);
  // A leave of the node: nodeLeave, the reference of the join released.
  unsigned refs = node->getRefCt();
  // The node is read again after the leave, so the leave must not drop its last reference.
  w.notify(HA_GS_SUBSCRIPTION_DELTA_LEAVE, {3});
  EXPECT_FALSE(node->isSubscriber());
  EXPECT_EQ(node->getRefCt(), refs - 1);
  EXPECT_EQ(w.record(3).state, LEAVE_STATE);
  EXPECT_EQ(w.model.droma.getSubscriberCt(), 0);
}

TEST(HostMembership, UnregisteringAnUnknownNodeChangesNothing) {
  HostWorld w;
  w.notify(HA_GS_SUBSCRIPTION_MEMBERSHIP, {1, 2});
  // Node 7 has no record, so both records of the membership list stay; removing node 2 then leaves
  // one.
  w.sub().nodeUnRegister(7);
  EXPECT_EQ(w.sub().countForTest(), 2u);
  w.sub().nodeUnRegister(2);
  EXPECT_EQ(w.sub().countForTest(), 1u);
  EXPECT_EQ(w.sub().nodeOf(2), nullptr);
  // Flags the subscriber does not act on only trace.
  w.notify(0x40, {1});
  EXPECT_EQ(w.record(1).state, JOIN_STATE);
  EXPECT_EQ(w.sub().countForTest(), 1u);
}

TEST(HostMembership, ADissolvedOrLostSubscriptionEndsTheDaemonWithoutRestart) {
  // The trap outlives both cases and collects their exits, which is why the newest call is checked
  // and not the first.
  zq::testing::ExitTrap trap;
  // The first case also carries a join of node 2. The count of 0 below shows that the fatal flag
  // wins before a record is made. The cast gives both list elements one type, as the loop's braced
  // list requires.
  for (unsigned type : {HA_GS_SUBSCRIPTION_DISSOLVED | HA_GS_SUBSCRIPTION_DELTA_JOIN,
                        static_cast<unsigned>(HA_GS_SUBSCRIPTION_GS_HAS_DIED)}) {
    HostWorld w;
    EXPECT_THROW(w.notify(type, {2}), zq::testing::ExitTrapped);
    auto calls = trap.calls();
    EXPECT_EQ(calls.back().kind, zq::env::ExitKind::EXIT_NO_RESTART);
    EXPECT_EQ(calls.back().code, 255);
    EXPECT_EQ(w.sub().countForTest(), 0u);
  }
}

// Counts failed attempts by their trace text; rfind from position 0 matches at the start of the
// text and nowhere else.
int failures(const zq::testing::FakeTrace& trace) {
  int n = 0;
  for (const auto& e : trace.entries()) n += e.text.rfind("subscribeGroup() subscribing the", 0) == 0 ? 1 : 0;
  return n;
}

TEST(HostMembership, FiveFailedSubscriptionsEndTheDaemonAfterTheFifthPause) {
  zq::testing::FakeTrace trace;
  daemonContext().pTrace = &trace;
  zq::testing::ScopedManualClock clock;
  zq::testing::ExitTrap trap;
  Group group{Group::NoGroupServicesForTest{}};  // never connected: every subscription fails
  // The trapped exit is thrown on this thread and has to be caught here, since an exception that
  // leaves a thread's function terminates the process.
  std::thread subscriber([&] {
    try {
      group.subscribeGroup();
    } catch (const zq::testing::ExitTrapped&) {
    }
  });
  for (int pause = 1; pause <= 5; ++pause) {
    // In its pause after attempt `pause`: the attempt was traced and the thread sleeps.
    bool pausing = false;
    for (int k = 0; k < 10000 && !pausing; ++k) {
      // Both conditions are needed: advancing the clock after the trace but before the thread
      // sleeps would come too early to end that pause. The polling uses real time, up to about ten
      // seconds.
      pausing = failures(trace) == pause && clock.clock().waiters() == 1;
      if (!pausing) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(pausing) << pause;
    // Checked in the fifth round too: five failures are traced by then, yet the exit waits until
    // the last pause is over.
    EXPECT_TRUE(trap.calls().empty()) << pause;
    clock.advance(std::chrono::seconds(5));
  }
  // Joined before the calls are read, so the exit made on that thread has been recorded.
  subscriber.join();
  EXPECT_EQ(failures(trace), 5);
  auto calls = trap.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].kind, zq::env::ExitKind::EXIT);
  EXPECT_EQ(calls[0].code, 1);
  // The trace is a local object, so the context must let go of it before the test returns.
  daemonContext().pTrace = nullptr;
}

}  // namespace
