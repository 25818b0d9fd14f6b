// The daemon frame and the singleton's construction, outside a domain (the cluster is "IW").
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "daemon/bridge/zolmq.h"
#include "daemon/classes/class_control_points.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/tavelun_daemon.h"
#include "daemon/core/tavelun_rmcp.h"
#include "daemon/core/worker.h"
#include "daemon/peer/droma_provider.h"
#include "daemon/peer/tests/provider_fake.h"
#include "daemon/peer/group.h"
#include "daemon/peer/upd_ctl.h"
#include "daemon/start/daemon_start.h"
#include "event/publisher/droma_publisher.h"
#include "platform/sr/rm_ver_upd.h"
#include "testing/fake_trace.h"
#include "testing/test_env.h"

namespace zq {
// Waits in real time (briefly) for a condition another thread makes true.
template <class Cond>
bool awaitTrue(Cond cond) {
  // The condition is tested before each 2 ms sleep, so one that already holds costs no wait. The
  // limit is 2500 sleeps, at least 5 seconds in all, which keeps a thread that never delivers from
  // hanging the test.
  for (int i = 0; i < 2500 && !cond(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Asked once more after the loop, so a condition that came true during the last sleep still
  // counts. It must therefore be harmless to evaluate repeatedly.
  return cond();
}
}  // namespace zq

namespace {

// Takes over the error: the text is copied before the release, so the caller must read other
// fields such as error_id first and not touch the error afterwards. Null gives an empty text.
std::string errorText(cu_error_t* e) {
  std::string s = e ? e->message : "";
  cu_rel_error_1(e);
  return s;
}

TEST(TavelunRmcp, CreatesTheControlPointsOfItsClassesByExactName) {
  zq::testing::TempRoot root;
  TavelunRmcp rmcp(daemonContext(), "NRV.Tavelun", 1);
  for (int i = 0; i < numberOfClasses; ++i) {
    cu_error_t* error = nullptr;
    qopl_rmf2v::RMRccp* rccp = rmcp.createRCCP(resourceClasses[i].pName, &error);
    ASSERT_NE(rccp, nullptr) << resourceClasses[i].pName;
    EXPECT_EQ(error, nullptr);
    EXPECT_STREQ(rccp->getClassName(), resourceClasses[i].pName);
    // No DROMA object exists in this test, so a new control point has nothing to link to. The cast
    // requires every class in the table to have a control point derived from DROMARccp.
    EXPECT_EQ(static_cast<DROMARccp*>(rccp)->getDROMA(), nullptr);
    delete rccp;
  }
  cu_error_t* error = nullptr;
  // Differs from the real class name only in case, so a comparison that ignored case would wrongly
  // find NRV.ResourceGroup here.
  EXPECT_EQ(rmcp.createRCCP("NRV.resourcegroup", &error), nullptr);
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->error_id, 0x10007);
  // Comes after the check of error_id because errorText releases the error.
  EXPECT_EQ(errorText(error),
            "2621-003 Class name \"NRV.resourcegroup\" is not recognized by this resource manager.\n");
  EXPECT_NE(rmcp.getTree(), nullptr);
}

// A request for a class may reach the framework while the daemon makes the class's control point
// (initRccp at the join): whichever comes second gets the first one's, so that the framework
// serves the control point whose resource control points the model links to.
TEST(TavelunRmcp, AClassGetsOneControlPointWhoeverMakesItFirst) {
  zq::testing::TempRoot root;
  TavelunRmcp rmcp(daemonContext(), "NRV.Tavelun", 1);
  const char* const name = "NRV.ResourceGroup";
  int made = 0;
  // Stands for the daemon's own way of making the control point. The counter shows whether
  // classControlPoint really ran it or handed back an object that was already there.
  auto make = [&]() -> qopl_rmf2v::RMRccp* {
    ++made;
    return new ResourceGroupRccp(name, static_cast<rm_object_type>(0), &rmcp, nullptr);
  };
  // The daemon first, then the framework for a request.
  qopl_rmf2v::RMRccp* daemons = rmcp.classControlPoint(name, make);
  ASSERT_NE(daemons, nullptr);
  cu_error_t* error = nullptr;
  EXPECT_EQ(rmcp.createRCCP(name, &error), daemons);
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(rmcp.findRccpByName(name), daemons);
  EXPECT_EQ(made, 1);
  // The second half needs a class without a control point again; otherwise createRCCP would have
  // an earlier object to hand back.
  delete daemons;
  // The framework first, on a request thread of its own, then the daemon.
  qopl_rmf2v::RMRccp* frameworks = nullptr;
  std::thread request([&] { frameworks = rmcp.createRCCP(name, nullptr); });
  // The join comes before frameworks is read, so the plain pointer needs no lock or atomic.
  request.join();
  ASSERT_NE(frameworks, nullptr);
  EXPECT_EQ(rmcp.classControlPoint(name, make), frameworks);
  EXPECT_EQ(rmcp.findRccpByName(name), frameworks);
  // Still 1 from the first half: createRCCP made this object without the lambda, and
  // classControlPoint then found it and did not call make.
  EXPECT_EQ(made, 1);
  delete frameworks;
}

TEST(TavelunRmcp, ConvertsThroughTheConverterItHas) {
  zq::testing::TempRoot root;
  TavelunRmcp rmcp(daemonContext(), "NRV.Tavelun", 1);
  char* out = nullptr;
  ASSERT_EQ(rmcp.convSysToUtf8("abc", &out), 0);
  EXPECT_STREQ(out, "abc");
  // The converted text is allocated for the caller, who releases it with free.
  std::free(out);
  rmcp.closeUtf8ToSysForTest();
  // A marker that is never dereferenced. If the failing conversion wrote anything to its output,
  // even null, the comparison below would show it.
  out = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(rmcp.convUtf8ToSys("abc", &out), 17);
  EXPECT_EQ(out, reinterpret_cast<char*>(0x1));  // left alone
  // Each direction has its own converter, so closing one leaves the other working. This call also
  // replaces the marker with a real allocation, which makes the free below valid.
  EXPECT_EQ(rmcp.convSysToUtf8("abc", &out), 0);
  std::free(out);
}

TEST(TavelunRmcp, OnlyASevereAsynchronousErrorEndsTheDaemon) {
  zq::testing::TempRoot root;
  TavelunRmcp rmcp(daemonContext(), "NRV.Tavelun", 1);
  // While the trap lives, a request to end the process is recorded and thrown as ExitTrapped, so
  // the test outlives it and can look at the kind, code and reason.
  zq::testing::ExitTrap trap;
  rmcp.asyncError(qopl_rmf2v::RM_ASYNC_ERROR_INFORMATION, 1, nullptr);
  rmcp.asyncError(qopl_rmf2v::RM_ASYNC_ERROR_WARNING, 2, nullptr);
  EXPECT_TRUE(trap.calls().empty());
  EXPECT_THROW(rmcp.asyncError(qopl_rmf2v::RM_ASYNC_ERROR_SEVERE, 3, nullptr),
               zq::testing::ExitTrapped);
  ASSERT_EQ(trap.calls().size(), 1u);
  EXPECT_EQ(trap.calls()[0].kind, zq::env::ExitKind::DIE);
  // The reason is the text of the condition that failed to hold, so it reads as the opposite of
  // what happened: the level was SEVERE.
  EXPECT_EQ(trap.calls()[0].reason, "errorLevel != RM_ASYNC_ERROR_SEVERE");
}

TEST(TavelunDaemon, ReportsGoOutInPiecesOfAtMost2048) {
  struct Case {
    // 5000 splits as 2048 + 2048 + 904. An exact 2048 must not be followed by an empty piece, 2049
    // leaves a piece of one character, and an empty report sends nothing at all.
    size_t length;
    std::vector<size_t> pieces;
  } cases[] = {{5000, {2048, 2048, 904}}, {2048, {2048}}, {2049, {2048, 1}}, {0, {}}};
  for (const Case& c : cases) {
    std::string report;
    // The letters repeat every 26 characters, which does not divide 2048: the second piece starts
    // at 2048 % 26 = 20, the letter u. Pieces swapped or starting at the wrong place therefore
    // change the joined text.
    for (size_t i = 0; i < c.length; ++i) report += static_cast<char>('a' + i % 26);
    std::vector<std::string> sent;
    // The callback gets only a pointer, and the string built from it ends at the first null
    // character, so each piece must be terminated at its own length.
    sendInPieces(report, [&](const char* piece) { sent.emplace_back(piece); });
    std::vector<size_t> sizes;
    std::string joined;
    for (auto& s : sent) {
      sizes.push_back(s.size());
      joined += s;
    }
    EXPECT_EQ(sizes, c.pieces) << c.length;
    EXPECT_EQ(joined, report);
  }
}

// Gives each test a DROMA and an engine queue, with the engine not ready until engineReady is
// called. The queue is declared after the DROMA it points to, so it is destroyed first.
class DiagnosticsTest : public ::testing::Test {
 protected:
  // The context is shared by the whole process. This body runs before the members are destroyed,
  // so the context never points to a dead queue and the next test starts without an engine.
  ~DiagnosticsTest() override {
    daemonContext().engineQueue = nullptr;
    daemonContext().gZOLMQ = false;
  }
  void engineReady() {
    queue.startQueueForTest(&droma);
    daemonContext().engineQueue = &queue;
    daemonContext().gZOLMQ = true;
  }
  DROMA droma{DROMA::NoServicesForTest{}};
  ZOLMQ queue{&droma};
};

TEST_F(DiagnosticsTest, AnswersOnlyOnTheMasterWithAnEngine) {
  EXPECT_EQ(TavelunDaemon::diagnosticsReport(&droma, "x/y"), "Command can be run only on VELMAR master node\n");
  // Passes the master check, so the second answer comes from the missing engine. Neither answer
  // gets as far as looking up x/y.
  droma.setGroupStateForTest(true, true, 1);
  EXPECT_EQ(TavelunDaemon::diagnosticsReport(&droma, "x/y"), "Engine not ready\n");
}

TEST_F(DiagnosticsTest, LooksUpHandlesOrEngineNames) {
  droma.setGroupStateForTest(true, true, 1);
  engineReady();
  EXPECT_EQ(TavelunDaemon::diagnosticsReport(&droma, "1 2 3 4 5 6"),
            "Query resource [1 2 3 4 5 6]\nResource handle not recognized\n");
  ResBase rg;
  rg.setName("web");
  rg.setEngineName("web/RG");
  zq_resource_handle_t h{};
  // The query text is read as hexadecimal, header fields first and then words: "4001 5 0 2a" gives
  // 0x4001, 0x0005, 0 and 0x2a, which is this handle. Leading zeros are not needed.
  h.header[0] = 0x4001;
  h.header[1] = 0x0005;
  h.word[0] = 0;
  h.word[1] = 0x2a;
  rg.setRsrcHndl(&h);
  droma.enqueue(LISTRG, &rg);
  // The resource is found by its handle but printed by its engine name, whose slash appears as a
  // question mark, since the slash separates the fields of that line.
  EXPECT_EQ(TavelunDaemon::diagnosticsReport(&droma, "4001 5 0 2a"),
            "Query resource [4001 5 0 2a]\nResource: web?RG/Unknown/Unknown\n\n  Not loaded into the ZOLME.\n");
  // A text with "/" is an engine name and never a handle.
  EXPECT_EQ(TavelunDaemon::diagnosticsReport(&droma, "4001/5"),
            "Query resource [4001/5]\nResource: 4001/5\n\n  Not loaded into the ZOLME.\n");
  // An outside request cannot end the daemon; the segment selects nothing.
  EXPECT_EQ(TavelunDaemon::diagnosticsReport(&droma, "web/RG/core"),
            "Query resource [web/RG/core]\nRequest to end the daemon refused.\nResource: web/RG/core\n\n"
            "  Not loaded into the ZOLME.\n");
  // rg is local to the test body while droma belongs to the fixture and lives longer, so the list
  // must give up the pointer before rg is destroyed.
  droma.removeThis(LISTRG, &rg);
}

TEST(ResBaseConfigValidity, PublishesThroughTheControlPointOfTheKind) {
  zq::testing::TempRoot root;
  TavelunRmcp rmcp(daemonContext(), "NRV.Tavelun", 1);
  ResourceGroupRccp rgClass("NRV.ResourceGroup", 0, &rmcp, nullptr);
  ManagedRelationshipRccp relClass("NRV.ManagedRelationship", 0, &rmcp, nullptr);
  zq_resource_handle_t h1 = cu_make_resource_handle_1(2, 1, 1, 1, false);
  zq_resource_handle_t h2 = cu_make_resource_handle_1(3, 1, 1, 2, false);
  ResourceGroupRcp rgRcp(&h1, &rgClass);
  ManagedRelationshipRcp relRcp(&h2, &relClass);
  ResBase group, relationship;
  group.setpRcp(&rgRcp, &h1);
  relationship.setpRcp(&relRcp, &h2);
  group.setConfigValidity(RESGROUP, 171, true);
  group.setConfigValidity(RESGROUP, 176, true);
  // Conditions accumulate: each code set adds its own sentence with a leading space. Clearing one
  // removes just that sentence, so the text is empty only after both have been cleared.
  EXPECT_EQ(rgRcp.getConfigValid(), " Allowed node list is empty. An enclosed resource group is invalid.");
  group.setConfigValidity(RESGROUP, 171, false);
  group.setConfigValidity(RESGROUP, 176, false);
  EXPECT_EQ(rgRcp.getConfigValid(), "");
  relationship.setConfigValidity(RELATIONSHIP, 174, true);
  EXPECT_EQ(relRcp.getConfigValid(), " No common nodes between source and target.");
  relationship.setConfigValidity(NODE, 175, true);  // another kind: only the list changes
  EXPECT_EQ(relRcp.getConfigValid(), " No common nodes between source and target.");
}

TEST(DromaDataExist, AsksTheControlPointsOfTheRegistryClasses) {
  zq::testing::TempRoot root;
  TavelunRmcp rmcp(daemonContext(), "NRV.Tavelun", 1);
  daemonContext().pRmcp = &rmcp;
  DROMA droma{DROMA::NoServicesForTest{}};
  EXPECT_FALSE(droma.dataExist());  // no control points yet
  ResourceGroupRccp rgClass("NRV.ResourceGroup", 0, &rmcp, nullptr);
  EquivalencyRccp equClass("NRV.Equivalency", 0, &rmcp, nullptr);
  // Having control points is not enough; the answer depends on whether their classes hold data in
  // the registry.
  EXPECT_FALSE(droma.dataExist());
  const RMVuObject objects[] = {{0xff, 5, &equivalencyClassDef}};
  qopl_rmf2v::RMVerUpd vu(objects, 1, "IW", root.path().c_str());
  zq_resource_handle_t h = cu_make_resource_handle_1(4, 1, 1, 9, false);
  // The 5 matches the table entry that carries the Equivalency definition, so the resource lands
  // in that class and the resource group class stays empty.
  vu.addResource(5, &h, nullptr, 0, nullptr);
  void* data = nullptr;
  int length = 0;
  // getUpdates packs the pending change into data and length, which the apply and commit steps
  // then take. The resource counts as registry data only after this sequence.
  vu.getUpdates(data, length);
  vu.applyUpdates(data, length);
  vu.commitUpdates(data, length);
  vu.clearUpdates();
  EXPECT_TRUE(equClass.dataInRegistry());
  EXPECT_FALSE(rgClass.dataInRegistry());
  // One class with data is enough, even though the resource group class has none.
  EXPECT_TRUE(droma.dataExist());
  // rmcp is local to this test, so the shared context must not keep pointing to it.
  daemonContext().pRmcp = nullptr;
}

TEST(TavelunDaemon, StatusAndNormalStop) {
  zq::testing::TempRoot root;
  zq::testing::ExitTrap trap;
  TavelunDaemon daemon("NRV.Tavelun", 4194304, 83886080, "*:Errors=255", "*:Errors=255");
  // Declared after the daemon, so the earlier value of the global is restored before the daemon is
  // destroyed. The same order holds for the DROMA and the publisher below.
  zq::testing::ScopedGlobal<TavelunDaemon*> daemonSet(daemonContext().pRMDaemon, &daemon);
  DROMA droma{DROMA::NoServicesForTest{}};
  Attr attr;
  zq::peer::testing::FakeGsBase<DROMAProvider> provider(&droma, &attr);
  droma.setProviderForTest(&provider);
  droma.setMyNodeName("n1");
  zq::testing::ScopedGlobal<DROMA*> dromaSet(daemonContext().gpDROMA, &droma);
  postStatus(&droma);
  EXPECT_EQ(daemon.getStatusString(), buildStatusText(&droma));
  EXPECT_NE(daemon.getStatusString().find("My Node Name         : n1"), std::string::npos);
  DromaPublisher publisher(nullptr);
  zq::testing::ScopedGlobal<DromaPublisher*> publisherSet(daemonContext().gpPubM, &publisher);
  droma.setGroupStateForTest(true, true, 1);
  // The trap throws where the process would end, so the goodbye to the group and the publisher's
  // stop request checked below must both have happened before the exit.
  EXPECT_THROW(daemon.stopNormal(), zq::testing::ExitTrapped);
  EXPECT_EQ(provider.count("goodbye"), 1);
  EXPECT_TRUE(publisher.stopRequestedForTest());
  ASSERT_EQ(trap.calls().size(), 1u);
  EXPECT_EQ(trap.calls()[0].kind, zq::env::ExitKind::EXIT);
  EXPECT_EQ(trap.calls()[0].code, 0);
}

TEST(ThreadBodies, EngineAndPublisherThreadsServeTheirQueues) {
  DROMA droma{DROMA::NoServicesForTest{}};
  ZOLMQ queue(&droma);
  zq::testing::ScopedGlobal<EngineQueue*> portSet(daemonContext().engineQueue, &queue);
  struct Engine : ResBase {
    bool doZOLMWork(ResWork* work, bool) override {
      seen = work->reason;
      return false;
    }
    std::atomic<int> seen{-1};
  } object;
  queue.enqueue(new ResWork(&object, SET_QUORUM), false);  // not enabled: dropped
  // Queued work holds a reference on its object, and work that is dropped must give it back, or
  // the object would stay held for good.
  EXPECT_EQ(object.getRefCt(), 0u);
  {
    ZOLMQThread engine(queue);
    engine.start(nullptr);
    // The engine thread raises this flag once it serves the queue. Work enqueued earlier would be
    // dropped like the first one, and the wait for REPORT_STATE would then time out.
    ASSERT_TRUE(zq::awaitTrue([&] { return static_cast<bool>(daemonContext().gZOLMQ); }));
    queue.enqueue(new ResWork(&object, REPORT_STATE), false);
    ASSERT_TRUE(zq::awaitTrue([&] { return object.seen.load() == REPORT_STATE; }));
    // seen is set inside doZOLMWork, before the work has let go of the object, so the reference
    // count needs a wait of its own.
    ASSERT_TRUE(zq::awaitTrue([&] {
      object.lock();  // the count changes under the object's lock
      const uint32_t held = object.getRefCt();
      object.unlock();
      return held == 0;
    }));
    queue.stopForTest();
  }
  DromaPublisher publisher(&queue);
  {
    DromaPublisherThread thread(&publisher);
    thread.start(nullptr);
    // May run before the new thread has reached its loop, so the stop request has to be remembered
    // and not merely signalled.
    publisher.stopPublish();
  }  // joins: the stop request ended the body
  // The flag was raised by the engine thread and outlives it; left set, it would tell later tests
  // that an engine is ready.
  daemonContext().gZOLMQ = false;
}

TEST(ThreadBodies, AFailedGroupServicesDispatchEndsTheDaemonWithoutRestart) {
  zq::testing::ExitTrap trap;
  qopl_gscl_V3::GSController controller(0x30012);  // never initialised: dispatch fails
  {
    GsWKThread thread(&controller);
    thread.start(nullptr);
    ASSERT_TRUE(zq::awaitTrue([&] { return !trap.calls().empty(); }));
    // Stops the thread before the recorded call is examined and before the controller it uses is
    // destroyed.
    thread.syncStop();
  }
  EXPECT_EQ(trap.calls()[0].kind, zq::env::ExitKind::EXIT_NO_RESTART);
  EXPECT_EQ(trap.calls()[0].code, 255);
}

TEST(TavelunDaemon, RefusesToRunOutsideAPeerDomain) {
  zq::testing::TempRoot root;
  zq::testing::ExitTrap trap;
  TavelunRmcp rmcp(daemonContext(), "NRV.Tavelun", 1);
  // Checks the precondition: this is the cluster name seen outside a domain, and the refusal below
  // depends on it.
  ASSERT_STREQ(rmcp.getClusterName(), "IW");
  TavelunDaemon daemon("NRV.Tavelun", 4194304, 83886080, "*:Errors=255", "*:Errors=255");
  EXPECT_THROW(daemon.mainInitThread(&rmcp), zq::testing::ExitTrapped);
  ASSERT_EQ(trap.calls().size(), 1u);
  EXPECT_EQ(trap.calls()[0].kind, zq::env::ExitKind::EXIT_NO_RESTART);
  EXPECT_EQ(trap.calls()[0].code, 255);
  // The refusal comes before any membership or DROMA is made. Both checks also rely on earlier
  // tests having left these globals null, one reason why the test that fills them for good runs
  // last.
  EXPECT_EQ(daemonContext().hostMembership, nullptr);
  EXPECT_EQ(daemonContext().gpDROMA, nullptr);
}

// The last test of this binary: the services it makes live for the rest of the process (held
// here, so that the leak check sees them reachable).
DROMA* gLivesForTheProcess = nullptr;

// The start's rooms, noting the order the singleton asks for them.
class OrderedRooms : public StartRooms {
 public:
  // Like the other overrides, this notes the name and then calls the base class, so the real
  // service is still made and the constructor runs as in the daemon.
  DROMAProvider* makeProvider(DROMA* droma, Attr* attributes) override {
    asked.emplace_back("provider");
    return StartRooms::makeProvider(droma, attributes);
  }
  void makeVersionUpdate(TavelunRmcp* rmcp, const char* clusterName) override {
    asked.emplace_back("version update");
    StartRooms::makeVersionUpdate(rmcp, clusterName);
  }
  bool makeUpdateControl(DROMA* droma, unsigned long long& version) override {
    asked.emplace_back("update control");
    return StartRooms::makeUpdateControl(droma, version);
  }
  void makeEngineQueue(DROMA* droma) override {
    asked.emplace_back("engine queue");
    StartRooms::makeEngineQueue(droma);
  }
  void makePublisher() override {
    asked.emplace_back("publisher");
    StartRooms::makePublisher();
  }
  void makeReplaceConfig(DROMA* droma) override {
    asked.emplace_back("replace config");
    StartRooms::makeReplaceConfig(droma);
  }
  std::vector<std::string> asked;
};

TEST(DromaConstruction, BuildsTheServicesInTheirFixedOrder) {
  zq::testing::TempRoot root;
  zq::testing::FakeTrace trace;
  daemonContext().pTrace = &trace;
  TavelunRmcp rmcp(daemonContext(), "NRV.Tavelun", 1);
  auto* group = new Group(Group::NoGroupServicesForTest{});
  daemonContext().hostMembership = group;
  // Static because the DROMA built with it is never destroyed, so the rooms must last as long as
  // the process.
  static OrderedRooms rooms;
  rooms.setGroupForTest(group);
  auto* droma = new DROMA(daemonContext(), &rmcp, rooms);
  // The trace is local to this test while the services go on living, so the context must let go of
  // it.
  daemonContext().pTrace = nullptr;
  EXPECT_EQ(rooms.asked, (std::vector<std::string>{"provider", "version update", "update control", "engine queue",
                                                   "publisher", "replace config"}));
  EXPECT_EQ(droma->getKind(), DROMAOBJ);
  EXPECT_EQ(daemonContext().pRmcp, &rmcp);
  for (void* service : {static_cast<void*>(daemonContext().gpDROMAMigration), static_cast<void*>(daemonContext().gpRMACSession), static_cast<void*>(droma->context().gpTimerWorkerThread),
                        static_cast<void*>(droma->getProvider()), static_cast<void*>(daemonContext().gpRMVerUpd),
                        static_cast<void*>(daemonContext().gpUpdCtl), static_cast<void*>(daemonContext().engineQueue),
                        static_cast<void*>(daemonContext().gpPubM),
                        static_cast<void*>(daemonContext().gpReplaceConfig)}) {
    EXPECT_NE(service, nullptr);
  }
  EXPECT_TRUE(droma->context().gpTimerWorkerThread->isRunning());
  // The publisher takes the engine queue from the context, which is why the queue has to be made
  // before it.
  EXPECT_EQ(static_cast<EngineQueue*>(daemonContext().gpPubM->getQueue()), daemonContext().engineQueue);
  EXPECT_STREQ(daemonContext().gMyClusterName, "IW");
  EXPECT_STREQ(droma->getOldConfigFile(), "/var/zq/IW/log/mc/NRV.Tavelun/oldConfig");
  EXPECT_EQ(std::string(droma->getLogicDeck()), root.file("/usr/sbin/qopl/bin/DROMA_LOGIC.DVS"));
  EXPECT_EQ(group->getDeactivatePath(), "/usr/sbin/qopl/bin/stopvelmar");
  const Attr& attr = droma->getGroupAttr();
  EXPECT_STREQ(attr.groupName, "NRV.Tavelun");
  EXPECT_EQ(attr.vn, 1);
  EXPECT_EQ(attr.to, 180);
  EXPECT_EQ(attr.instNO, droma->getMyNodeNum());
  EXPECT_EQ(attr.myID, droma->getMyNodeNum());
  EXPECT_EQ(droma->getOurCVN(), 0u);  // not joined
  EXPECT_EQ(droma->getCount(LISTNODE), 0);
  std::vector<std::string> order;
  for (const auto& e : trace.entries()) {
    // rfind with position 0 matches only at the start of the text. The prefix has 14 characters,
    // so substr(15) below skips it and one separator; 40 characters are enough for the longest
    // comparison, which ends at 15 + 19 = 34.
    if (e.text.rfind("DROMA::DROMA()", 0) == 0) order.push_back(e.text.substr(0, 40));
  }
  ASSERT_EQ(order.size(), 5u);
  EXPECT_EQ(order[0].substr(15, 19), "its_managedResource");
  EXPECT_EQ(order[2].substr(15, 14), "dromaAttr.vn =");
  EXPECT_EQ(order[3].substr(15, 12), "calling new ");
  EXPECT_EQ(order[4].substr(15, 4), "done");
  postStatus(droma);  // no daemon object: nothing to set
  gLivesForTheProcess = droma;
}

}  // namespace
