// The class actions of NRV.DROMAControl and the active version: the dispatch and redirection,
// node coordination, diagnosis, work items, simulation, the replacement actions, CompleteMigration
// and the ActiveVersion attribute.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <atomic>
#include <thread>
#include <utility>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/classes/tests/control_world.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma_migration.h"
#include "daemon/core/node.h"
#include "daemon/peer/tests/provider_fake.h"
#include "platform/cu/env.h"
#include "platform/rmf/rm_errors.h"

namespace classes_test {
namespace {

enum { COORDINATION, DIAGNOSIS, REPLACE, WORK_ITEM, MIGRATION, REPLACE_CLIENT, SIMULATION, SHUTDOWN };

// Structured data owned by the test.
struct Sd {
  explicit Sd(zq_structured_data_t* sd) : sd(sd) {}
  ~Sd() { zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = sd}); }
  Sd(const Sd&) = delete;
  Sd& operator=(const Sd&) = delete;
  zq_structured_data_t* sd;
};

zq_array_t* strings(std::initializer_list<const char*> texts) {
  zq_array_t* a = zq_alloc_array(static_cast<uint32_t>(texts.size()));
  uint32_t i = 0;
  for (const char* t : texts) a->elems[i++].ptr_char = zq_alloc_string(t);
  return a;
}
zq_array_t* numbers(std::initializer_list<uint32_t> values) {
  zq_array_t* a = zq_alloc_array(static_cast<uint32_t>(values.size()));
  uint32_t i = 0;
  for (uint32_t v : values) a->elems[i++].val_uint32 = v;
  return a;
}

struct ControlActionsTest : ::testing::Test, ControlWorld {
  ControlActionsTest() : savedAvn(daemonContext().gAVNInRegistry) {
    daemonContext().gpDROMAMigration = &migration;
    droma.setCountsForTest(3, 2, 2);
    controlServices().engineRunning = [](ModelStore*) { return true; };
    controlServices().memberCount = [this](ModelStore*) { return members; };
    controlServices().completeMigration = [this](ModelStore*, unsigned options, unsigned version) {
      started.push_back({options, version});
      return static_cast<cu_error_t*>(nullptr);
    };
  }
  ~ControlActionsTest() override {
    daemonContext().gpDROMAMigration = nullptr;
    daemonContext().gAVNInRegistry = savedAvn;
    DROMAMigration::setPlatformVersionForTest(nullptr);
  }
  Node* node(const char* name) { return static_cast<Node*>(droma.findRsrcByName(LISTNODE, name, nullptr)); }
  Acted migrate(uint32_t options, const char* version, uint32_t timeOut) {
    Sd in{qopl_rmf::RMMakeSdImm(3, ZQ_UINT32, options, ZQ_CHAR_PTR, version, ZQ_UINT32, timeOut)};
    return act(MIGRATION, in.sd);
  }
  // The message number of the error answered, or "ok <output>".
  static std::string outcome(const Acted& a) {
    for (const std::string& c : a.calls) {
      if (c.rfind("2621-", 0) == 0) return c;
    }
    for (const std::string& c : a.calls) {
      if (c.rfind("error ", 0) == 0) return c;
    }
    return "ok " + a.output;
  }

  DROMAMigration migration{daemonContext(), &droma};
  uint32_t savedAvn;
  int members = 3;
  std::vector<std::pair<unsigned, unsigned>> started;
};

TEST_F(ControlActionsTest, ANonMasterRedirectsEveryActionAndRegistersAsReplacementClient) {
  std::vector<uint64_t> announced;
  controlServices().velmarCfgClient = [&](ModelStore*, uint64_t id) { announced.push_back(id); };
  notMaster();
  for (int index = COORDINATION; index <= SHUTDOWN; ++index) {
    Acted a = act(index, nullptr);
    ASSERT_FALSE(a.calls.empty());
    EXPECT_EQ(a.calls[0].rfind("redirect ", 0), 0u) << index;
  }
  EXPECT_EQ(announced, std::vector<uint64_t>({rmcp.getNodeId()}));
  EXPECT_EQ(replace.getReplaceClient(), 1);
  replace.setReplaceConfigForTest(1, 0, 1);  // now the replacement runs and this node is its client
  act(REPLACE, nullptr);
  EXPECT_EQ(replace.peerRemovalsForTest(), 1);
  EXPECT_EQ(announced.size(), 1u);
}

TEST_F(ControlActionsTest, AnUnknownActionIsACommonError) {
  EXPECT_EQ(outcome(act(8, nullptr)), "error " + std::to_string(0x1000e) + " @8");
}

TEST_F(ControlActionsTest, ShutdownClusterHandsTheDelayedShutdownToTheEngine) {
  int asked = 0;
  bool handed = true;
  controlServices().shutdownCluster = [&](ModelStore* asking) {
    EXPECT_EQ(asking, &droma);  // the daemon object the control point serves
    return ++asked, handed;
  };
  EXPECT_EQ(outcome(act(SHUTDOWN, nullptr)), "ok {0}");
  EXPECT_EQ(asked, 1);
  Sd extra{qopl_rmf::RMMakeSdImm(1, ZQ_UINT32, 1u)};
  EXPECT_EQ(outcome(act(SHUTDOWN, extra.sd)), "2621-301");
  handed = false;  // the engine queue does not run on this node
  EXPECT_EQ(outcome(act(SHUTDOWN, nullptr)), "2621-303");
  controlServices().engineRunning = [](ModelStore*) { return false; };
  EXPECT_EQ(outcome(act(SHUTDOWN, nullptr)), "2621-303");
  EXPECT_EQ(asked, 2);
  controlServices().shutdownCluster = [](ModelStore*) { return false; };
}

TEST_F(ControlActionsTest, CoordinationAsksNodesAndLeavesThoseThatAgreedExcludedAfterARefusal) {
  std::vector<std::string> asked;
  controlServices().RMCUpd = [&](ModelStore*, chgd_t change, Node* n) {
    asked.push_back((change == CHG_DELETE ? "del " : "add ") + std::string(n->getName(true)));
    return !(change == CHG_DELETE && std::strcmp(n->getName(true), "node2") == 0);  // node2 has resources online
  };
  struct Case {
    uint32_t operation;
    const char* cluster;
    const char* node;
    std::string outcome;
    std::vector<std::string> asked;
  } cases[] = {
      {1, "x", "node1", "2621-794", {"del node1"}},
      {1, "x", "node2", "2621-793", {"del node2"}},
      {1, "x", "node9", "2621-301", {}},
      {1, "", "node1", "2621-301", {}},
      {0, "elsewhere", "", "2621-301", {}},
      {3, rmcp.getClusterName(), "", "2621-301", {}},
      {0, rmcp.getClusterName(), "", "2621-793", {"del node1", "del node2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.operation) + " " + c.node);
    asked.clear();
    Sd in{qopl_rmf::RMMakeSdImm(3, ZQ_UINT32, c.operation, ZQ_CHAR_PTR, c.cluster, ZQ_CHAR_PTR, c.node)};
    Acted a = act(COORDINATION, in.sd);
    EXPECT_EQ(outcome(a), c.outcome);
    EXPECT_EQ(asked, c.asked);
    if (c.outcome == "2621-794") {
      EXPECT_EQ(a.calls[0], "error 0 @0");
    }
  }
  Sd shortInput{qopl_rmf::RMMakeSdImm(1, ZQ_UINT32, 1u)};
  EXPECT_EQ(outcome(act(COORDINATION, shortInput.sd)), "2621-301");
}

TEST_F(ControlActionsTest, DiagnosisOfAHandleNobodyHas) {
  int diagnosed = 0;
  controlServices().diagnoseObject = [&](ResBase*) {
    ++diagnosed;
    return strdup("object");
  };
  Sd zeros{qopl_rmf::RMMakeSdImm(1, ZQ_CHAR_PTR, "0 0 0 0 0 0")};
  EXPECT_EQ(outcome(act(DIAGNOSIS, zeros.sd)), "ok {'Resource handle not recognized\n'}");
  Node* n1 = node("node1");
  const zq_resource_handle_t& h = *n1->getRsrcHndl();
  char text[96];
  std::snprintf(text, sizeof text, "%x %x %x %x %x %x", h.header[0], h.header[1], h.word[0], h.word[1], h.word[2],
                h.word[3]);
  Sd named{qopl_rmf::RMMakeSdImm(1, ZQ_CHAR_PTR, text)};
  EXPECT_EQ(outcome(act(DIAGNOSIS, named.sd)), "ok {'object'}");
  EXPECT_EQ(diagnosed, 1);
  controlServices().engineRunning = [](ModelStore*) { return false; };
  EXPECT_EQ(outcome(act(DIAGNOSIS, zeros.sd)), "2621-303");
  Sd empty{qopl_rmf::RMMakeSdImm(1, ZQ_CHAR_PTR, "")};
  EXPECT_EQ(outcome(act(DIAGNOSIS, empty.sd)), "2621-301");
}

TEST_F(ControlActionsTest, WorkItemsGoInAndOutAsBinariesAndARefusalIsReported) {
  std::string seen;
  int rc = 0;
  controlServices().executeWorkitem = [&](ModelStore*, void* bytes, long length, char** out, unsigned* outLength) {
    seen.assign(static_cast<char*>(bytes), static_cast<size_t>(length));
    *out = new char[3]{'o', 'u', 't'};
    *outLength = 3;
    return rc;
  };
  zq_binary_t* item = zq_alloc_binary("item", 4);
  Sd in{qopl_rmf::RMMakeSdImm(1, ZQ_BINARY_PTR, item)};
  zq_free_value(ZQ_BINARY_PTR, zq_value_t{.ptr_binary = item});
  Answer a;
  control.invokeClassAction(a.make<qopl_rmf2v::RMActionResponse>(), WORK_ITEM, in.sd);
  EXPECT_EQ(seen, "item");
  zq_data_type_t t = ZQ_NONE;
  zq_value_t v{};
  ASSERT_TRUE(zq::wire::decodeC(a.response.records.at(0).sd, &t, &v));
  ASSERT_EQ(t, ZQ_SD_PTR);
  ASSERT_EQ(v.ptr_sd->elems[0].data_type, ZQ_BINARY_PTR);
  zq_binary_t* out = v.ptr_sd->elems[0].value.ptr_binary;
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out->data), out->length), "out");
  zq_free_value(t, v);

  rc = 7;
  EXPECT_EQ(outcome(act(WORK_ITEM, in.sd)), "2621-018");
  // A work item above the bound is refused unread.
  seen.clear();
  in.sd->elems[0].value.ptr_binary->length = DROMAControlRccp::kMaxWorkitem + 1;
  EXPECT_EQ(outcome(act(WORK_ITEM, in.sd)), "2621-301");
  in.sd->elems[0].value.ptr_binary->length = 4;
  EXPECT_TRUE(seen.empty());
}

// The control class's own services reach the engine bridge through the queue of the daemon's
// context: the bridge room's global stays unset here.
TEST_F(ControlActionsTest, TheDefaultServicesReachTheEngineBridgeThroughTheQueue) {
  const ControlServices& defaults = saved;  // as the world found them, before the fixture scripted some
  daemonContext().gZOLMQ = true;
  EXPECT_FALSE(defaults.engineRunning(&droma));  // the queue runs, but made no bridge yet
  queue.adoptBridgeForTest(new DROMA_ZOLM(&droma));
  EXPECT_TRUE(defaults.engineRunning(&droma));
  char item[4] = {};
  char* out = nullptr;
  unsigned length = 0;
  EXPECT_EQ(defaults.executeWorkitem(&droma, item, sizeof item, &out, &length), RC_NOGO);  // the bridge's check
  EXPECT_EQ(out, nullptr);
  daemonContext().gZOLMQ = false;
}

TEST_F(ControlActionsTest, SimulationChecksItsTuplesAndAnswersTheOrders) {
  std::vector<std::string> given;
  std::list<SimulationEntry> orders;
  controlServices().startSimulation = [&](ModelStore*, std::list<SimulationEntry>* entries) {
    for (const SimulationEntry& e : *entries) given.push_back(std::string(e.name) + "@" + std::to_string(e.stepnumber));
    *entries = orders;
    return 0;
  };
  auto input = [](uint32_t steps) {
    const std::pair<zq_data_type_t, zq_array_t*> a[] = {
        {ZQ_CHAR_PTR_ARRAY, strings({"a", "b"})}, {ZQ_UINT32_ARRAY, steps == 2 ? numbers({1, 2}) : numbers({1})},
        {ZQ_UINT32_ARRAY, numbers({0, 0})},       {ZQ_UINT32_ARRAY, numbers({1, 2})},
        {ZQ_CHAR_PTR_ARRAY, strings({"s", "s"})}, {ZQ_CHAR_PTR_ARRAY, strings({"n1", "n2"})}};
    zq_structured_data_t* sd = qopl_rmf::RMMakeSdImm(6, a[0].first, a[0].second, a[1].first, a[1].second, a[2].first,
                                                     a[2].second, a[3].first, a[3].second, a[4].first, a[4].second,
                                                     a[5].first, a[5].second);
    for (const auto& [type, array] : a) zq_free_value(type, zq_value_t{.ptr_array = array});  // copied into sd
    return sd;
  };
  auto freeArrays = [](zq_structured_data_t* sd) { zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = sd}); };
  zq_structured_data_t* shortSteps = input(1);
  EXPECT_EQ(outcome(act(SIMULATION, shortSteps)), "2621-301");
  EXPECT_TRUE(given.empty());
  freeArrays(shortSteps);

  zq_structured_data_t* full = input(2);
  EXPECT_EQ(outcome(act(SIMULATION, full)), "ok {['-'],[0],[0]}");
  EXPECT_EQ(given, std::vector<std::string>({"a@1", "b@2"}));
  orders.emplace_back("x", 3, 5);
  orders.emplace_back("y", 4, 6);
  EXPECT_EQ(outcome(act(SIMULATION, full)), "ok {['x','y'],[3,4],[5,6]}");
  freeArrays(full);
  EXPECT_EQ(outcome(act(SIMULATION, nullptr)), "2621-301");
}

TEST_F(ControlActionsTest, OnlyAnotherNodeOfTheClusterIsRecordedAsTheReplacementClient) {
  // A stranger and the master itself are answered as any node, and not recorded.
  Sd stranger{qopl_rmf::RMMakeSdImm(2, ZQ_UINT32, 0u, ZQ_UINT64, uint64_t{0x9999})};
  EXPECT_EQ(outcome(act(REPLACE_CLIENT, stranger.sd)), "ok {1}");
  EXPECT_EQ(replace.getVelmarCfgClient(), 0u);
  droma.setMasterID(node("node1")->getNodeID());
  Sd master{qopl_rmf::RMMakeSdImm(2, ZQ_UINT32, 0u, ZQ_UINT64, uint64_t{node("node1")->getNodeID()})};
  EXPECT_EQ(outcome(act(REPLACE_CLIENT, master.sd)), "ok {1}");
  EXPECT_EQ(replace.getVelmarCfgClient(), 0u);
  Sd shortInput{qopl_rmf::RMMakeSdImm(1, ZQ_UINT32, 0u)};
  EXPECT_EQ(outcome(act(REPLACE_CLIENT, shortInput.sd)), "2621-301");
  const uint64_t id = node("node2")->getNodeID();
  Sd known{qopl_rmf::RMMakeSdImm(2, ZQ_UINT32, 5u, ZQ_UINT64, id)};
  EXPECT_EQ(outcome(act(REPLACE_CLIENT, known.sd)), "ok {1}");
  EXPECT_EQ(replace.getVelmarCfgClient(), id);
}

TEST_F(ControlActionsTest, ReplaceConfigActions) {
  struct Case {
    uint32_t version;
    uint32_t action;
    std::string outcome;
  } cases[] = {{0x02020000, 0, "2621-301"}, {0x02020000, 4, "2621-301"}, {0x02020000, 3, "ok {0}"},
               {0x01010100, 3, "2621-305"}, {0x02020000, 1, "ok {0}"}, {0x02020000, 3, "ok {0}"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    daemonContext().gActiveDROMA_VN = c.version;
    Sd in{qopl_rmf::RMMakeSdImm(2, ZQ_CHAR_PTR, "root", ZQ_UINT32, c.action)};
    EXPECT_EQ(outcome(act(REPLACE, in.sd)), c.outcome);
  }
  EXPECT_EQ(replace.getReplaceConfigState(), 2);  // begun, then aborted on this lead
}

TEST_F(ControlActionsTest, ASuccessfulEndOfAReplacementEndsTheDaemonAfterTheAnswer) {
  Attr attr;
  zq::peer::testing::FakeGsBase<DROMAProvider> provider{&droma, &attr};
  droma.setProviderForTest(&provider);
  controlServices().endReplaceConfig = [](ModelStore*) { return static_cast<cu_error_t*>(nullptr); };
  controlServices().exitAfterReplacement = saved.exitAfterReplacement;
  zq::env::ManualClock clock;
  auto previousClock = zq::env::setClockForTest(&clock);
  int exitCode = -1;
  auto previousHook = zq::env::setExitHookForTest([&](zq::env::ExitKind, int code, std::string_view) {
    exitCode = code;
    throw std::runtime_error("exit");
  });
  std::atomic<bool> ended{false};
  std::thread time([&] {
    // Each sleep of the exit is let pass once it waits.
    while (!ended) {
      if (clock.awaitWaiters(1, std::chrono::milliseconds(50))) clock.advance(std::chrono::seconds(1));
    }
  });
  Answer a;
  Sd in{qopl_rmf::RMMakeSdImm(2, ZQ_CHAR_PTR, "root", ZQ_UINT32, 2u)};
  EXPECT_THROW(control.invokeClassAction(a.make<qopl_rmf2v::RMActionResponse>(), REPLACE, in.sd), std::runtime_error);
  ended = true;
  time.join();
  zq::env::setExitHookForTest(previousHook);
  zq::env::setClockForTest(previousClock);
  droma.setProviderForTest(nullptr);
  EXPECT_EQ(exitCode, 0);
  EXPECT_EQ(provider.count("goodbye"), 1);  // the daemon group was left
  EXPECT_TRUE(a.sent);                      // answered before the end
}

TEST_F(ControlActionsTest, VersionTextsConvert) {
  struct Case {
    const char* text;
    uint32_t version;
  } cases[] = {{"1.2.0.4", 0x01020004}, {"2.2.0.1", 0x02020001}, {"1.1", 0x01010000},
               {"256.256.256.256", 0},  {"", 0},                 {"3", 0x03000000}};
  for (const Case& c : cases) EXPECT_EQ(cvtVersionToNumeric(c.text), c.version) << c.text;
}

TEST_F(ControlActionsTest, CompleteMigrationChecksItsVersionAndMembers) {
  setActiveVersion(daemonContext(), 0x01020000);
  struct Case {
    uint32_t options;
    const char* version;
    int members;
    std::string outcome;
    bool starts;
  } cases[] = {
      {0, "1.2.3.4.5.6.7.8.9", 3, "2621-301", false}, {0, "256.256.256.256", 3, "2621-307", false},
      {0, "2.2.0.2", 3, "2621-308", false},           {0, "1.1.1.0", 3, "2621-308", false},
      {0, "1.2.0.0", 1, "ok {0}", false},             {0, "1.2.0.4", 3, "ok {0}", true},
      {0, "1.2.0.4", 2, "2621-310", false},           {1, "1.2.0.4", 2, "ok {0}", true},
      {2, "1.2.0.4", 3, "2621-301", false},           {0, "", 3, "ok {0}", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.options) + " " + c.version);
    members = c.members;
    started.clear();
    EXPECT_EQ(outcome(migrate(c.options, c.version, 0)), c.outcome);
    EXPECT_EQ(started.size(), c.starts ? 1u : 0u);
  }
  members = 3;
  started.clear();
  migrate(0, "", 0);
  EXPECT_EQ(started.at(0), std::make_pair(0u, 0u));  // the migration chooses the version
  EXPECT_EQ(migration.getTimeOutValue(), 2u);
  migrate(0, "1.2.0.4", 30);
  EXPECT_EQ(migration.getTimeOutValue(), 30u);
  DROMAMigration::setPlatformVersionForTest([] { return 0u; });
  EXPECT_EQ(outcome(migrate(0, "2.2.0.1", 0)), "2621-314");
  Sd wrongTypes{qopl_rmf::RMMakeSdImm(3, ZQ_UINT32, 0u, ZQ_UINT32, 1u, ZQ_UINT32, 0u)};
  EXPECT_EQ(outcome(act(MIGRATION, wrongTypes.sd)), "2621-301");
}

TEST_F(ControlActionsTest, TheActiveVersionIsWrittenOnceAndReadBack) {
  daemonContext().gActiveDROMA_VN = 0x01010100;
  daemonContext().gAVNInRegistry = 0;
  control.replicateAVN();
  Strings written = classRow({"ActiveVersion"});
  EXPECT_EQ(written[0].rfind("{'1.1',", 0), 0u) << written[0];
  EXPECT_EQ(daemonContext().gAVNInRegistry, 0x01010100u);
  EXPECT_EQ(control.readActiveVersionClassAttr(), 0x01010100u);
  daemonContext().gpUpdCtl = nullptr;  // a second call writes nothing, so it needs no update
  daemonContext().configUpdates = nullptr;
  control.replicateAVN();
  daemonContext().gpUpdCtl = &upd;
  daemonContext().configUpdates = &upd;
  daemonContext().gActiveDROMA_VN = 0x02020001;
  control.replicateAVN();
  EXPECT_EQ(control.readActiveVersionClassAttr(), 0x02020001u);

  Sd noText{qopl_rmf::RMMakeSdImm(2, ZQ_CHAR_PTR, "", ZQ_CHAR_PTR, "now")};
  rm_attribute_value v{6, ZQ_SD_PTR, zq_value_t{.ptr_sd = noText.sd}};
  verUpd.chgClass(1, &v, 1, nullptr);
  commit();
  EXPECT_EQ(control.readActiveVersionClassAttr(), 0u);
}

TEST_F(ControlActionsTest, APolicyReplacementSetsTheSettingsBackToTheirDefaults) {
  Handles one{node("node1")->getRsrcHndl()};
  rm_attribute_value changed[] = {number(1, 45), number(2, 7), number(3, 0), arrayValue(4, one.array),
                                  number(5, 9), number(8, 0x44), text(7, "ALL")};
  verUpd.chgClass(1, changed, 7, nullptr);
  commit();
  EXPECT_EQ(control.replDromaCtrlDef(), nullptr);
  commit();
  EXPECT_EQ(classRow({"TimeOut", "RetryCount", "ResourceRestartTimeOut", "OperationalFlags", "EnablePublisher",
                      "Automation", "ExcludedNodes"}),
            Strings({"60", "3", "5", "16132", "'RMC'", "1", "[]"}));
}

}  // namespace
}  // namespace classes_test
