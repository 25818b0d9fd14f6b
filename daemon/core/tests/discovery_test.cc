// Cluster discovery at start-up against a scripted domain: quorum counts, nodes, class records,
// the node and domain callbacks and the completion of class records.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "daemon/core/class_info.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/startup_callbacks.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/peer/droma_provider.h"
#include "daemon/peer/tests/provider_fake.h"
#include "daemon/peer/group.h"
#include "daemon/peer/upd_ctl.h"
#include "platform/rmc/c_values.h"
#include "platform/rmc/wire_value.h"
#include "daemon/core/droma_trace.h"
#include "testing/fake_trace.h"
#include "testing/test_env.h"

namespace {

using zq::testing::ModelWorld;
using zq::testing::ScriptedDomain;
using zq::testing::SessionWorld;
using zq::testing::worldOfNodes;
namespace wire = zq::wire;

std::string textOf(const cu_error_t* e) { return e ? e->message : ""; }

// The daemon-group pieces the start-up reaches: provider, host membership, update controller.
struct GroupPieces {
  explicit GroupPieces(DROMA& d) : droma(d), provider(&d, &attr, &group) {
    droma.setProviderForTest(&provider);
    daemonContext().hostMembership = &group;
    daemonContext().gpUpdCtl = &updCtl;
    daemonContext().configUpdates = &updCtl;
  }
  ~GroupPieces() {
    zq::testing::sweepModel(droma);  // the nodes leave their registrations while these live
    droma.setProviderForTest(nullptr);
    daemonContext().hostMembership = nullptr;
    daemonContext().gpUpdCtl = nullptr;
    daemonContext().configUpdates = nullptr;
  }
  DROMA& droma;
  Attr attr;
  // Requests to group services are recorded, not sent (the join is proposed at start-up).
  zq::peer::testing::FakeGsBase<DROMAProvider> provider;
  Group group{Group::NoGroupServicesForTest{}};
  UpdCtl updCtl{daemonContext(), &droma};
};

TEST(Discovery, QuorumCountsByQuorumTypeAndNodeCount) {
  struct Case {
    quorum_type_t type;
    int nodes;
    int quorum;
    int startup;
  } cases[] = {{NORMAL_MODE, 1, 1, 1},        {NORMAL_MODE, 2, 2, 1},        {NORMAL_MODE, 4, 3, 1},
               {NORMAL_MODE, 5, 3, 1},        {QUICK_STARTUP_MODE, 4, 3, 1}, {QUICK_STARTUP_MODE, 5, 3, 1},
               {TRELM_MODE, 1, 1, 1},         {TRELM_MODE, 5, 1, 1},         {PADOQ_MODE, 2, 0, 0},
               {PADOQ_MODE, 4, 0, 0}};
  for (const Case& c : cases) {
    SessionWorld world(worldOfNodes(c.nodes, c.type));
    GroupPieces group(world.droma);
    world.droma.initConfig();
    SCOPED_TRACE(std::to_string(c.type) + " with " + std::to_string(c.nodes) + " nodes");
    EXPECT_EQ(world.droma.getQuorumType(), c.type);
    EXPECT_EQ(world.droma.getTotalNodeCnt(), c.nodes);
    EXPECT_EQ(world.droma.getQuorumCt(), c.quorum);
    EXPECT_EQ(world.droma.getStartupQuorumCt(), c.startup);
    EXPECT_EQ(world.droma.getCount(LISTNODE), c.nodes);
    ASSERT_NE(world.droma.getDefaultEqu(), nullptr);
    EXPECT_EQ(world.droma.getDefaultEqu()->getMemberCnt(), static_cast<uint32_t>(c.nodes));
    EXPECT_EQ(world.droma.joinProposalsForTest().size(), 1u);
  }
}

TEST(Discovery, StartUpLearnsNodesClassesAndTheDomainQuorum) {
  auto w = worldOfNodes(3);
  w.opQuorumState = PENDING_QUORUM;
  SessionWorld world(w, 2);
  GroupPieces group(world.droma);
  Worker worker;
  zq::testing::ScopedGlobal<Worker*> workerSet(daemonContext().gpTimerWorkerThread, &worker);
  world.droma.initConfig();
  EXPECT_EQ(world.droma.getDROMAclass(LISTNODE), ScriptedDomain::kPeerNodeClass);
  EXPECT_EQ(world.droma.getDROMAclass(LISTRG), 17);
  ClassInfo* test = world.droma.findClassByName("NRV.Test");
  ASSERT_NE(test, nullptr);
  EXPECT_TRUE(test->getSupportsMove());
  // Every node reported its first event: the guard timer of the enumeration is stopped.
  EXPECT_EQ(world.droma.guardTimerForTest(), nullptr);
  EXPECT_TRUE(world.droma.isInPendingQuorum());
  EXPECT_STREQ(world.droma.getMyNodeName(), "node2");
  ASSERT_NE(daemonContext().gpSelf, nullptr);
  EXPECT_EQ(daemonContext().gpSelf->getNodeNum(), 2u);
  for (const auto& n : world.domain.world().nodes) {
    EXPECT_NE(world.droma.nodeNum2nodeObj(n.number), nullptr);
    EXPECT_NE(group.provider.findReg(n.number, false), nullptr);
    EXPECT_NE(group.group.getSubscriber()->nodeOf(n.number), nullptr);
  }
  std::string status = buildStatusText(&world.droma);
  for (const char* line : {"   Total Node Count     : 3\n", "   Config Quorum Count  : 2\n",
                           "   Startup Quorum Count : 1\n", "   Operational Quorum State: PENDING_QUORUM\n"}) {
    EXPECT_NE(status.find(line), std::string::npos) << line << status;
  }
}

// A node made at start-up takes what the host membership said of its host before it was known,
// and its removal takes back both its registrations (daemon group and host membership).
TEST(Discovery, ANodeTakesItsHostsEarlierEventAndGivesBackBothRegistrations) {
  SessionWorld world(worldOfNodes(3), 2);
  GroupPieces group(world.droma);
  DROMASubscriber& hosts = *group.group.getSubscriber();
  struct Case {
    unsigned number;
    const char* event;  // the host event seen before the node was known (null: none)
    bool joined;
  } cases[] = {{1, "joining", true}, {2, nullptr, false}, {3, "leaving", false}};
  for (const Case& c : cases) {
    if (c.event != nullptr) hosts.nodeRegister(nullptr, c.number, c.event);
  }
  world.droma.initConfig();
  for (const Case& c : cases) {
    SCOPED_TRACE("node " + std::to_string(c.number));
    Node* node = world.droma.nodeNum2nodeObj(c.number);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->isSubscriber(), c.joined);
    if (c.event != nullptr) {
      EXPECT_EQ(node->getState(), c.joined ? NODE_UP : NODE_DOWN);
    }
    EXPECT_EQ(hosts.nodeOf(c.number), node);
    ASSERT_NE(group.provider.findReg(c.number, false), nullptr);
    EXPECT_EQ(group.provider.findReg(c.number, false)->pObj, node);
  }
  zq::testing::sweepModel(world.droma);
  for (const Case& c : cases) {
    EXPECT_EQ(group.provider.findReg(c.number, false), nullptr) << c.number;
    EXPECT_EQ(hosts.nodeOf(c.number), nullptr) << c.number;
  }
  EXPECT_EQ(hosts.countForTest(), 0u);
}

TEST(Discovery, AFailedQuorumTypeQueryLeavesNormalModeAndStartUpGoesOn) {
  SessionWorld world(worldOfNodes(4, TRELM_MODE));
  GroupPieces group(world.droma);
  world.domain.setHandler([&](const wire::Request& req, uint32_t) -> std::optional<wire::Response> {
    if (req.kind != wire::RQ_QUERY_PCLASS) return world.domain.defaultAnswer(req);
    wire::Response r;
    r.kind = req.kind;
    wire::Record failed;
    failed.errnum = 0x40004;
    failed.errmsg = "the configuration resource manager is not running";
    r.records.push_back(failed);
    return r;
  });
  world.droma.initConfig();
  EXPECT_EQ(world.droma.getQuorumType(), NORMAL_MODE);
  EXPECT_EQ(world.droma.getQuorumCt(), 3);
  EXPECT_EQ(world.droma.getCount(LISTNODE), 4);
}

TEST(Discovery, AnUnansweredQuorumTypeQueryStopsTheDaemon) {
  zq::testing::ScopedManualClock clock;
  SessionWorld world(worldOfNodes(1));
  world.domain.setHandler([](const wire::Request&, uint32_t) { return std::optional<wire::Response>(); });
  zq::testing::ExitTrap trap;
  zq::testing::ClockedThreads threads(clock);
  auto start = threads.start([&] { EXPECT_THROW(world.droma.registerQuorumType(), zq::testing::ExitTrapped); });
  ASSERT_TRUE(world.domain.awaitRequests(wire::RQ_QUERY_PCLASS, 1));
  ASSERT_TRUE(clock.clock().awaitWaiters(1));
  clock.advance(std::chrono::seconds(61));
  start.wait();
  ASSERT_EQ(trap.calls().size(), 1u);
  EXPECT_EQ(trap.calls()[0].kind, zq::env::ExitKind::DIE);
  EXPECT_NE(trap.calls()[0].reason.find("code 0"), std::string::npos);
  cu_error_t* error = world.droma.getError();
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->error_id, 24);
  EXPECT_EQ(textOf(error),
            "2621-030 Timed out waiting for query persistent class attribute request responses for the NRV.PeerNode "
            "class.");
}

// Without the first events of every node the guard timer fires: error 7 in the trace, nothing else.
TEST(Discovery, TheNodeEnumerationGuardTimerRecordsErrorSevenWhenItFires) {
  zq::testing::FakeTrace trace("_KPZ");
  zq::testing::ScopedTrace traceSet(&trace);
  zq::testing::ScopedManualClock clock;
  {
    SessionWorld world(worldOfNodes(2));
    Worker worker;
    zq::testing::ScopedGlobal<Worker*> workerSet(daemonContext().gpTimerWorkerThread, &worker);
    world.droma.getNodeCnt();
    ASSERT_NE(world.droma.guardTimerForTest(), nullptr);
    // Time runs on (each step once the worker waits) until the timer has fired.
    for (int i = 0; i < 5000 && world.droma.guardTimerForTest() != nullptr; ++i) {
      if (clock.clock().awaitWaiters(1, std::chrono::milliseconds(20))) clock.advance(std::chrono::seconds(2));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(world.droma.guardTimerForTest(), nullptr);
  }
  bool recorded = false;
  for (const auto& e : trace.entries()) {
    recorded = recorded || e.text.find("2621-007 Time out waiting for resource enumeration responses") != std::string::npos;
  }
  EXPECT_TRUE(recorded);
}

TEST(Discovery, TheDomainIsSelectedByItsNameWithQuotesEscaped) {
  struct Case {
    const char* cluster;
    const char* select;
  } cases[] = {{"c1", R"(Name=="c1")"}, {R"(a"b)", R"(Name=="a\"b")"}, {R"(x\y)", R"(Name=="x\\y")"}, {"", R"(Name=="")"}};
  for (const Case& c : cases) EXPECT_EQ(peerDomainSelect(c.cluster), c.select) << c.cluster;
}

TEST(Discovery, QuorumStatesSetTheFlagsAndQueueWorkForTheEngine) {
  struct Case {
    unsigned state;
    bool inQuorum;
    bool pending;
    size_t queued;
  } cases[] = {{HAS_QUORUM, true, false, 1}, {PENDING_QUORUM, false, true, 1}, {NO_QUORUM, false, false, 1},
               {RMC_QUORUM_STATE_UNKNOWN, false, true, 0}, {RMC_QUORUM_STATE_NO_SUPPORT, false, true, 0}};
  ModelWorld model;
  model.queue.enableForTest();
  model.droma.updateQuorumState(PENDING_QUORUM);
  for (const Case& c : cases) {
    model.droma.updateQuorumState(PENDING_QUORUM);
    size_t before = model.queue.queuedForTest();
    model.droma.updateQuorumState(c.state);
    EXPECT_EQ(model.droma.isInQuorum(), c.inQuorum) << c.state;
    EXPECT_EQ(model.droma.isInPendingQuorum(), c.pending) << c.state;
    EXPECT_EQ(model.droma.getOpQuorumState(), c.state);
    EXPECT_EQ(model.queue.queuedForTest() - before, c.queued) << c.state;
  }
}

// The node callback on its own, fed with events.
class NodeEvents : public ::testing::Test {
 protected:
  NodeEvents() : group(model.droma) {
    model.queue.enableForTest();
    model.droma.setCountsForTest(3, 2, 1);
    // The node class is known before the nodes are (discovery reads the classes first).
    auto* peerNode = new ClassInfo(1, 0x2000, "NRV.PeerNode");
    model.droma.keepClassInfo(peerNode);
    model.droma.mapInsert(1, peerNode);
    model.droma.mapInsert(std::string("NRV.PeerNode"), peerNode);
    equ = new Equivalency(&model.droma, nullptr, "defaultNodeList", "NRV.PeerNode", nullptr, ANY, 1, nullptr, nullptr);
    model.droma.setDefaultEqu(equ);
    bundle->count(0) = 1;
  }
  void deliver(uint32_t flags, uint32_t number, std::vector<wire::Attr> attrs) {
    wire::Event ev;
    ev.flags = flags;
    ev.handle = wire::toWire(cu_make_resource_handle_1(1, static_cast<uint16_t>(number), 0x100 + number, 1, true));
    ev.attrs = std::move(attrs);
    RMACEventResponseV1 response;
    response.setEvent(ev);
    callback.handleCallback(&response);
  }
  static std::vector<wire::Attr> node(uint32_t number, uint32_t opState) {
    return {{"Name", -1, wire::encText("node" + std::to_string(number))},
            {"NodeList", -1, wire::encUint32Array({number})},
            {"NodeIDs", -1, wire::encUint64Array({0x100 + number})},
            {"OpState", -1, wire::encUint32(opState)}};
  }
  // The INCLUDE_NODE work queued since the last call.
  size_t includes() {
    size_t n = model.queue.queuedForTest();
    size_t added = n - seen;
    seen = n;
    return added;
  }

  ModelWorld model;
  GroupPieces group;
  Equivalency* equ;
  BundlePtr bundle = std::make_shared<ConditionBundle>();
  NodeRgstrSlctCbk callback{&model.droma, nullptr, nullptr, bundle};
  size_t seen = 0;
};

TEST_F(NodeEvents, FirstEventsMakeNodesAndOnlyTheFirstIsCounted) {
  deliver(MC_EVENT_IMMED_EVAL, 1, node(1, RMC_OPSTATE_ONLINE));
  deliver(MC_EVENT_IMMED_EVAL, 2, node(2, RMC_OPSTATE_ONLINE));
  EXPECT_EQ(bundle->count(0), 0);
  EXPECT_EQ(model.droma.getCount(LISTNODE), 2);
  EXPECT_EQ(equ->getMemberCnt(), 2u);
  Node* n2 = model.droma.nodeNum2nodeObj(2);
  ASSERT_NE(n2, nullptr);
  EXPECT_EQ(n2->getNodeID(), 0x102u);
  EXPECT_STREQ(n2->getRsrcName(), "node2");
  EXPECT_TRUE(n2->isValid());
  // No NodeList: no node is made, and nothing made before is lost.
  auto noList = node(3, RMC_OPSTATE_ONLINE);
  noList.erase(noList.begin() + 1);
  deliver(MC_EVENT_IMMED_EVAL, 3, noList);
  EXPECT_EQ(model.droma.getCount(LISTNODE), 2);
  EXPECT_EQ(bundle->count(0), 0);
}

TEST_F(NodeEvents, AKnownNodeGoingOfflineIsIncludedAgainUnlessExcluded) {
  deliver(MC_EVENT_IMMED_EVAL, 1, node(1, RMC_OPSTATE_ONLINE));
  includes();
  deliver(0, 1, node(1, RMC_OPSTATE_OFFLINE));
  EXPECT_EQ(includes(), 1u);
  deliver(0, 1, node(1, RMC_OPSTATE_ONLINE));
  EXPECT_EQ(includes(), 0u);
  model.droma.nodeNum2nodeObj(1)->setExcluded(true, false);
  deliver(0, 1, node(1, RMC_OPSTATE_OFFLINE));
  EXPECT_EQ(includes(), 0u);
  // An attribute of another type is not read: the state is unknown, nothing is queued.
  auto asText = node(1, 0);
  asText[3].value = wire::encText("2");
  model.droma.nodeNum2nodeObj(1)->setExcluded(false, false);
  deliver(0, 1, asText);
  EXPECT_EQ(includes(), 0u);
}

TEST_F(NodeEvents, NodesDefinedAndUndefinedChangeTheTotalNodeCount) {
  deliver(MC_EVENT_IMMED_EVAL, 1, node(1, RMC_OPSTATE_ONLINE));
  deliver(MC_EVENT_ASSIGN_NEW_RESOURCE, 4, node(4, RMC_OPSTATE_ONLINE));
  EXPECT_EQ(model.droma.getTotalNodeCnt(), 4);
  EXPECT_EQ(model.droma.getQuorumCt(), 3);
  deliver(MC_EVENT_UNASSIGN_UNDEF, 1, node(1, RMC_OPSTATE_OFFLINE));
  EXPECT_EQ(model.droma.getTotalNodeCnt(), 3);
  EXPECT_EQ(equ->getMemberCnt(), 0u);
}

TEST(Discovery, ClassRecordsAreCompletedOnce) {
  SessionWorld world(worldOfNodes(1));
  world.droma.initClassInfo();
  auto queries = [&] {
    size_t n = 0;
    for (const auto& r : world.domain.requests()) {
      n += r.kind == wire::RQ_QUERY_PCLASS || r.kind == wire::RQ_QDEF_PATTR || r.kind == wire::RQ_QDEF_DATTR;
    }
    return n;
  };
  ClassInfo* info = nullptr;
  world.droma.getRsrcClsAttr("NRV.ResourceGroup", info, true);  // the daemon's own: nothing asked
  EXPECT_EQ(queries(), 0u);
  world.droma.getRsrcClsAttr(32, info, true);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(queries(), 5u);
  EXPECT_EQ(info->getType(), RMC_TYPE_FLOATING);
  EXPECT_EQ(info->getTimeOut(), 45u);
  EXPECT_TRUE(info->hasAggregate());
  EXPECT_TRUE(info->getOpState());
  EXPECT_TRUE(info->getHealthState());
  EXPECT_FALSE(info->getOpQuorumState());
  world.droma.getRsrcClsAttr(32, info, true);  // complete: nothing asked again
  EXPECT_EQ(queries(), 5u);
  // The node class has no control interface: refused only when one is asked for.
  try {
    world.droma.getRsrcClsAttr(ScriptedDomain::kPeerNodeClass, info, true);
    ADD_FAILURE() << "no error";
  } catch (const DROMAError& e) {
    EXPECT_EQ(textOf(e.getError()), "2621-103 Managed resource \"NRV.PeerNode\" does not have control interface.\n");
  }
  EXPECT_NO_THROW(world.droma.getRsrcClsAttr(ScriptedDomain::kPeerNodeClass, info, false));
  try {
    world.droma.getRsrcClsAttr(0x777, info, false);
    ADD_FAILURE() << "no error";
  } catch (const DROMAError& e) {
    EXPECT_EQ(textOf(e.getError()), "2621-105 Managed resource has an invalid resource class id 777.\n");
  }
}

TEST(Discovery, AClassWithoutOpStateIsRefused) {
  auto w = worldOfNodes(1);
  w.classes.push_back({40, "NRV.Silent", 4, {}, {"Name"}, {"HealthState"}});
  SessionWorld world(w);
  world.droma.initClassInfo();
  ClassInfo* info = nullptr;
  try {
    world.droma.getRsrcClsAttr(40, info, true);
    ADD_FAILURE() << "no error";
  } catch (const DROMAError& e) {
    EXPECT_EQ(textOf(e.getError()), "2621-116 Resource does not have dynamic attribute - OpState.");
  }
  ASSERT_NE(info, nullptr);
  EXPECT_FALSE(info->getOpState());
}

}  // namespace
