// Node supervision in the simulated domain: nodes taken down and up, resource managers killed
// or ending without restart, and the platform classes' events seen from another node.
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/domain/tests/domain_fixture.h"
#include "platform/expr/value.h"
#include "platform/rmc/protocol.h"
#include "platform/rmc/rmac.h"
#include "platform/rmc/rmc_errors.h"

namespace zq::domain::testing {
namespace {

class Log : public RMACEventCallbackV1 {
 public:
  struct Seen {
    uint32_t flags;
    int32_t errnum;
    uint32_t node;      // from NodeList (PeerNode) or 0
    int64_t state;      // OpState or OpQuorumState, -1 if absent
  };
  int handleCallback(RMACResponseBaseV1*) override {
    const mc_event_2_t* ev = getEvent();
    Seen s{ev->mc_event_flags, ev->mc_error.mc_errnum, 0, -1};
    for (uint32_t k = 0; k < ev->mc_attr_count; ++k) {
      const mc_attribute_t& a = ev->mc_attrs[k];
      std::string name = a.mc_at_name;
      if ((name == "OpState" || name == "OpQuorumState") && a.mc_at_dtype == ZQ_UINT32) s.state = a.mc_at_value.val_uint32;
      if (name == "NodeList" && a.mc_at_dtype == ZQ_UINT32_ARRAY && a.mc_at_value.ptr_array->count > 0)
        s.node = a.mc_at_value.ptr_array->elems[0].val_uint32;
    }
    std::lock_guard<std::mutex> lock(mu);
    seen.push_back(s);
    cv.notify_all();
    return 0;
  }
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(15), [&] { return seen.size() >= n; });
  }
  Seen at(size_t k) {
    std::lock_guard<std::mutex> lock(mu);
    return seen.at(k);
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Seen> seen;
};

uint64_t nodeIdFor3() { return 0x5a51000000030003ull; }

uint16_t sampleClass(RMACSessionV1& s) {
  RMACQdefResClassRequestV1 q("ZQ.Sample", MC_QDEF_OPTS_NODSCRP);
  RMACQdefResClassResponseV1 r;
  s.submitRequest(&q, &r);
  return r.getClassQdef() ? r.getClassQdef()->mc_class_id : 0;
}

class NodesTest : public DomainFixture {
 protected:
  std::string status() { return domain("status " + dir_).out; }

  // A domain of two nodes served by zq_hub_order_domaind, env added to its environment.
  void startOrderDomain(const std::string& env) {
    ASSERT_NO_FATAL_FAILURE(createDomain(2, built("platform/domain/zq_sample_rm")));
    run(env + " setsid " + quote(tools_ + "zq_hub_order_domaind") + " " + quote(dir_) + " >> " + quote(orderLog()) +
        " 2>&1 < /dev/null &");
    ASSERT_EQ(domain("wait " + dir_ + " 60").rc, 0) << slurp(orderLog());
  }
  std::string orderLog() { return dir_ + "/hub_order.log"; }
  bool held() { return std::filesystem::exists(dir_ + "/hub-held"); }

  // A session of node 1 with its dispatcher, and the handle of fixed-2.
  struct OrderSession {
    OrderSession() {
      ::setenv("ZQ_NODE", "1", 1);
      session = std::make_unique<RMACSessionV1>(RMAC_TRACE_LEVEL_FYI, nullptr, 0, MC_SESSION_OPTS_SR_SCOPE);
      ::unsetenv("ZQ_NODE");
      if (!session->isOpen()) return;
      dispatcher = std::thread([this] { session->dispatchAndStay(); });
      h2 = cu_make_resource_handle_1(sampleClass(*session), 2, 0x5a51000000020002ull, 1, true);
    }
    ~OrderSession() { stop(); }
    void stop() {
      if (!dispatcher.joinable()) return;
      session->stopDispatch();
      dispatcher.join();
    }
    std::unique_ptr<RMACSessionV1> session;
    std::thread dispatcher;
    zq_resource_handle_t h2{};
  };

  static bool hasValues(Log& log) {
    std::lock_guard<std::mutex> lock(log.mu);
    return std::any_of(log.seen.begin(), log.seen.end(), [](const Log::Seen& e) { return e.errnum == 0; });
  }
  // The first events of a registration of fixed-2 whose watch failed: the node-offline error,
  // when it came, then the values.
  static void expectErrorThenValues(const Log& log) {
    ASSERT_FALSE(log.seen.empty());
    for (size_t k = 0; k + 1 < log.seen.size(); ++k) EXPECT_EQ(log.seen[k].errnum, 0x40011) << k;
    for (const Log::Seen& e : log.seen) EXPECT_EQ(e.flags, MC_EVENT_IMMED_EVAL);
    EXPECT_EQ(log.seen.back().errnum, 0);
    EXPECT_EQ(log.seen.back().state, RMC_OPSTATE_OFFLINE);
  }
};

TEST_F(NodesTest, NodeDownIsReportedToOtherNodesAndStopsItsResourceManagers) {
  startDomain(3);
  ::setenv("ZQ_NODE", "1", 1);
  auto session = std::make_unique<RMACSessionV1>(RMAC_TRACE_LEVEL_FYI, nullptr, 0, MC_SESSION_OPTS_SR_SCOPE);
  ::unsetenv("ZQ_NODE");
  ASSERT_TRUE(session->isOpen()) << session->openError();
  EXPECT_EQ(session->clusterName(), "c1");
  std::thread dispatcher([&] { session->dispatchAndStay(); });
  Log nodes, quorum;
  const char* names[] = {"Name", "NodeList", "NodeIDs", "QOPLVersion", "ClassVersions"};
  RMACEventRegSelectRequestV1 nodeReg(MC_REG_OPTS_IMMED_EVAL, "NRV.PeerNode", nullptr, names, 5, "OpState!=OpState@P",
                                      nullptr, &nodes);
  const char* dname[] = {"Name"};
  RMACEventRegSelectRequestV1 domReg(MC_REG_OPTS_IMMED_EVAL, "NRV.PeerDomain", "Name==\"c1\"", dname, 1,
                                     "OpQuorumState!=OpQuorumState@P", nullptr, &quorum);
  RMACRegistrationResponseV1 r1, r2;
  session->submitRequest(&nodeReg, &r1);
  session->submitRequest(&domReg, &r2);
  ASSERT_TRUE(nodes.waitFor(3));
  ASSERT_TRUE(quorum.waitFor(1));
  EXPECT_EQ(quorum.at(0).state, 0);  // HAS_QUORUM
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(nodes.at(k).flags, MC_EVENT_IMMED_EVAL);
    EXPECT_EQ(nodes.at(k).state, RMC_OPSTATE_ONLINE);
  }
  RMACEnumerateResourcesRequestV1 en("NRV.PeerNode");
  RMACEnumerateResourcesResponseV1 count;
  session->submitRequest(&en, &count);
  EXPECT_EQ(count.getResourceEnumeration()->mc_count, 3u);

  int pid3 = pidIn(status(), 3);
  ASSERT_GT(pid3, 0) << status();
  ASSERT_EQ(domain("node " + dir_ + " 3 down").rc, 0);
  ASSERT_TRUE(nodes.waitFor(4));
  EXPECT_EQ(nodes.at(3).flags, 0u);
  EXPECT_EQ(nodes.at(3).node, 3u);
  EXPECT_EQ(nodes.at(3).state, RMC_OPSTATE_OFFLINE);
  EXPECT_TRUE(eventually([&] { return ::kill(pid3, 0) != 0; }));
  EXPECT_EQ(pidIn(status(), 3), 0);
  EXPECT_NE(rmc(3, "list ZQ.Sample").rc, 0);  // a down node serves nobody
  // Handles of a down node are not known to be gone; a handle that names nothing is.
  {
    zq_resource_handle_t hs[3];
    hs[0] = cu_make_resource_handle_1(1, 3, nodeIdFor3(), 1, true);            // NRV.PeerNode of node 3
    hs[1] = cu_make_resource_handle_1(sampleClass(*session), 3, nodeIdFor3(), 1, true);  // fixed-3
    hs[2] = cu_make_resource_handle_1(sampleClass(*session), 1, 0x5a51000000010001ull, 77, false);
    RMACValidateRHRequestV1 v(hs, 3);
    RMACValidateRHResponseV1 vr;
    session->submitRequest(&v, &vr);
    ASSERT_EQ(vr.getResponseCount(), 3u);
    EXPECT_EQ(vr.getResp(0)->mc_error.mc_errnum, 0);
    EXPECT_EQ(vr.getResp(1)->mc_error.mc_errnum, 0x40011);
    EXPECT_EQ(vr.getResp(2)->mc_error.mc_errnum, 0x10008);
  }
  // Two of three nodes up still have quorum; one of three does not.
  ASSERT_EQ(domain("node " + dir_ + " 2 down").rc, 0);
  ASSERT_TRUE(quorum.waitFor(2));
  EXPECT_EQ(quorum.at(1).state, 2);  // NO_QUORUM

  // A registration on a resource of a down node: its first event says the node is offline (as
  // validation does); the registration stays and its first values follow once the node's
  // resource manager serves it again.
  Log fixed3;
  zq_resource_handle_t h3 = cu_make_resource_handle_1(sampleClass(*session), 3, nodeIdFor3(), 1, true);
  RMACEventRegHandleRequestV1 hreg(MC_REG_OPTS_IMMED_EVAL, &h3, nullptr, 0, "OpState!=OpState@P", nullptr, &fixed3);
  RMACRegistrationResponseV1 r3;
  session->submitRequest(&hreg, &r3);
  ASSERT_TRUE(fixed3.waitFor(1));
  EXPECT_EQ(fixed3.at(0).errnum, 0x40011);
  EXPECT_EQ(fixed3.at(0).flags, MC_EVENT_IMMED_EVAL);
  // A second registrar of the resource, whose values the shared watch has not got: told the
  // same, never given a first event without the values.
  Log again3;
  RMACEventRegHandleRequestV1 hreg2(MC_REG_OPTS_IMMED_EVAL, &h3, nullptr, 0, "OpState!=OpState@P", nullptr, &again3);
  RMACRegistrationResponseV1 r4;
  session->submitRequest(&hreg2, &r4);
  ASSERT_TRUE(again3.waitFor(1));
  EXPECT_EQ(again3.at(0).errnum, 0x40011);

  ASSERT_EQ(domain("node " + dir_ + " 3 up").rc, 0);
  for (Log* log : {&fixed3, &again3}) {
    ASSERT_TRUE(log->waitFor(2));
    EXPECT_EQ(log->at(1).errnum, 0);
    EXPECT_EQ(log->at(1).flags, MC_EVENT_IMMED_EVAL);
    EXPECT_EQ(log->at(1).state, RMC_OPSTATE_OFFLINE);
  }
  ASSERT_TRUE(nodes.waitFor(6));
  EXPECT_TRUE(eventually([&] { return pidIn(status(), 3) > 0; }));
  EXPECT_TRUE(eventually([&] { return rmc(3, "list ZQ.Sample").rc == 0; }));
  session->stopDispatch();
  dispatcher.join();
}

// A node that went down and came back serves its resources from new resource managers: every
// registration of one of them hears its values again once it is watched again, unchanged values
// too (what a registrar held from before says nothing of the new manager's resource).
TEST_F(NodesTest, RegistrationsHearTheValuesOfANodeThatCameBackChangedOrNot) {
  startDomain(2);
  ::setenv("ZQ_NODE", "1", 1);
  auto session = std::make_unique<RMACSessionV1>(RMAC_TRACE_LEVEL_FYI, nullptr, 0, MC_SESSION_OPTS_SR_SCOPE);
  ::unsetenv("ZQ_NODE");
  ASSERT_TRUE(session->isOpen()) << session->openError();
  std::thread dispatcher([&] { session->dispatchAndStay(); });
  Log bySelect, byHandle;
  RMACEventRegSelectRequestV1 sreg(MC_REG_OPTS_IMMED_EVAL, "ZQ.Sample", "Name==\"fixed-2\"", nullptr, 0,
                                   "OpState!=OpState@P", nullptr, &bySelect);
  zq_resource_handle_t h2 = cu_make_resource_handle_1(sampleClass(*session), 2, 0x5a51000000020002ull, 1, true);
  RMACEventRegHandleRequestV1 hreg(MC_REG_OPTS_IMMED_EVAL, &h2, nullptr, 0, "OpState!=OpState@P", nullptr, &byHandle);
  RMACRegistrationResponseV1 r1, r2;
  session->submitRequest(&sreg, &r1);
  session->submitRequest(&hreg, &r2);
  for (Log* log : {&bySelect, &byHandle}) {
    ASSERT_TRUE(log->waitFor(1));
    EXPECT_EQ(log->at(0).errnum, 0);
    EXPECT_EQ(log->at(0).state, RMC_OPSTATE_OFFLINE);
  }
  ASSERT_EQ(domain("node " + dir_ + " 2 down").rc, 0);
  ASSERT_EQ(domain("node " + dir_ + " 2 up").rc, 0);
  for (Log* log : {&bySelect, &byHandle}) {
    ASSERT_TRUE(log->waitFor(2)) << status();
    EXPECT_EQ(log->at(1).errnum, 0);
    EXPECT_EQ(log->at(1).flags, 0u);
    EXPECT_EQ(log->at(1).state, RMC_OPSTATE_OFFLINE);
  }
  session->stopDispatch();
  dispatcher.join();
}

// The watches kept a while for a client that went away end with their manager: a registration
// made after the manager's node went down hears that its node is down, never the lost manager's
// last values.
TEST_F(NodesTest, AGoneClientsWatchesEndWithTheirManager) {
  startDomain(2);
  auto registerFixed2 = [&](Log& log) {
    ::setenv("ZQ_NODE", "1", 1);
    auto session = std::make_unique<RMACSessionV1>(RMAC_TRACE_LEVEL_FYI, nullptr, 0, MC_SESSION_OPTS_SR_SCOPE);
    ::unsetenv("ZQ_NODE");
    EXPECT_TRUE(session->isOpen()) << session->openError();
    zq_resource_handle_t h2 = cu_make_resource_handle_1(sampleClass(*session), 2, 0x5a51000000020002ull, 1, true);
    RMACEventRegHandleRequestV1 reg(MC_REG_OPTS_IMMED_EVAL, &h2, nullptr, 0, "OpState!=OpState@P", nullptr, &log);
    RMACRegistrationResponseV1 resp;
    session->submitRequest(&reg, &resp);
    return session;
  };
  {
    Log log;
    auto session = registerFixed2(log);
    std::thread dispatcher([&] { session->dispatchAndStay(); });
    ASSERT_TRUE(log.waitFor(1));
    ASSERT_EQ(rmc(1, "online ZQ.Sample -s 'Name==\"fixed-2\"'").rc, 0);
    ASSERT_TRUE(log.waitFor(2));
    EXPECT_EQ(log.at(1).state, RMC_OPSTATE_ONLINE);
    session->stopDispatch();
    dispatcher.join();
  }
  // A lookup by name waits for what the hub had queued before it: the client's loss, then the
  // manager's.
  ASSERT_EQ(rmc(1, "list ZQ.Sample -s 'Name==\"fixed-2\"' Name").rc, 0);
  ASSERT_EQ(domain("node " + dir_ + " 2 down").rc, 0);
  rmc(1, "list ZQ.Sample -s 'Name==\"fixed-1\"' Name");
  Log log;
  auto session = registerFixed2(log);
  std::thread dispatcher([&] { session->dispatchAndStay(); });
  ASSERT_TRUE(log.waitFor(1));
  EXPECT_EQ(log.at(0).errnum, rmc::RMC_ERR_NODE_OFFLINE);
  EXPECT_NE(log.at(0).state, RMC_OPSTATE_ONLINE);
  session->stopDispatch();
  dispatcher.join();
}

// A registration by handle whose watch failed (its node down) while the resource was watched
// again (the node back) before the registration was listed: its first values still follow, at
// once or after the node-offline error. The test's domain process holds the registration there
// until the rewatch has been answered.
TEST_F(NodesTest, FirstValuesFollowWhenTheResourceWasWatchedAgainBeforeTheRegistrationWasListed) {
  ASSERT_NO_FATAL_FAILURE(startOrderDomain(""));
  ASSERT_EQ(domain("node " + dir_ + " 2 down").rc, 0);
  OrderSession s;
  ASSERT_TRUE(s.session->isOpen()) << s.session->openError();
  Log fixed2;
  RMACEventRegHandleRequestV1 hreg(MC_REG_OPTS_IMMED_EVAL, &s.h2, nullptr, 0, "OpState!=OpState@P", nullptr, &fixed2);
  RMACRegistrationResponseV1 r;
  std::thread registrar([&] { s.session->submitRequest(&hreg, &r); });
  EXPECT_TRUE(eventually([&] { return held(); })) << slurp(orderLog());
  EXPECT_EQ(domain("node " + dir_ + " 2 up").rc, 0);
  registrar.join();
  const bool told = eventually([&] { return hasValues(fixed2); });
  s.stop();
  ASSERT_TRUE(told) << fixed2.seen.size() << " event(s)\n" << status();
  ASSERT_LE(fixed2.seen.size(), 2u);
  expectErrorThenValues(fixed2);
}

// A rewatch answered before a registration's watch of the resource failed (the resource's node
// taken down between) may carry the values of that node's manager: nobody takes them as first
// values; the registrations owed them get them once the node is back. The test's domain process
// holds the rewatch's answer until the watch failed, and the registration until the rewatch
// has ended.
TEST_F(NodesTest, ARewatchAnsweredBeforeAFailedWatchGivesNoFirstValues) {
  ASSERT_NO_FATAL_FAILURE(startOrderDomain("ZQ_HUB_ORDER=answer"));
  ASSERT_EQ(domain("node " + dir_ + " 2 down").rc, 0);
  OrderSession s;
  ASSERT_TRUE(s.session->isOpen()) << s.session->openError();
  Log before, after;  // registered before the rewatch and after its answer
  RMACEventRegHandleRequestV1 reg1(MC_REG_OPTS_IMMED_EVAL, &s.h2, nullptr, 0, "OpState!=OpState@P", nullptr, &before);
  RMACEventRegHandleRequestV1 reg2(MC_REG_OPTS_IMMED_EVAL, &s.h2, nullptr, 0, "OpState!=OpState@P", nullptr, &after);
  RMACRegistrationResponseV1 r1, r2;
  s.session->submitRequest(&reg1, &r1);
  EXPECT_TRUE(before.waitFor(1));
  EXPECT_EQ(domain("node " + dir_ + " 2 up").rc, 0);
  EXPECT_TRUE(eventually([&] { return held(); })) << slurp(orderLog());
  EXPECT_EQ(domain("node " + dir_ + " 2 down").rc, 0);
  s.session->submitRequest(&reg2, &r2);
  EXPECT_TRUE(after.waitFor(1));
  {
    // Events come in order: the first one's values would have come before the second's error.
    std::lock_guard<std::mutex> lock(before.mu);
    EXPECT_EQ(before.seen.size(), 1u);
  }
  EXPECT_EQ(domain("node " + dir_ + " 2 up").rc, 0);
  const bool told = eventually([&] { return hasValues(before) && hasValues(after); });
  s.stop();
  ASSERT_TRUE(told) << before.seen.size() << " and " << after.seen.size() << " event(s)\n" << status();
  for (const Log* log : {&before, &after}) {
    EXPECT_EQ(log->seen.size(), 2u);
    expectErrorThenValues(*log);
  }
}

// The fixed resources of a node that is down are not watched again while it is down (each call
// would fail at once, and a lost node's thousands of resources asked pass after pass would keep
// the hub busy); once it is up they are, and their registrations hear their values again.
TEST_F(NodesTest, ANodesFixedResourcesAreWatchedAgainOnlyOnceItIsUp) {
  ASSERT_NO_FATAL_FAILURE(startOrderDomain("ZQ_HUB_ORDER=count"));
  // The maintenance thread's passes, and the rewatches begun of node 2's fixed resources.
  auto counts = [&] {
    std::pair<unsigned, unsigned> out{0, 0};
    std::istringstream in(slurp(dir_ + "/hub-rewatches"));
    std::string word, node;
    unsigned n = 0;
    while (in >> word) {
      if (word == "passes" && in >> n) out.first = n;
      if (word == "node" && in >> node >> n && node == "5a51000000020002") out.second = n;
    }
    return out;
  };
  OrderSession s;
  ASSERT_TRUE(s.session->isOpen()) << s.session->openError();
  Log before, whileDown;
  RMACEventRegHandleRequestV1 reg1(MC_REG_OPTS_IMMED_EVAL, &s.h2, nullptr, 0, "OpState!=OpState@P", nullptr, &before);
  // Its expression's attribute is watched by nobody yet: its watch asks the node's manager.
  const char* opState[] = {"OpState"};
  RMACEventRegHandleRequestV1 reg2(MC_REG_OPTS_IMMED_EVAL, &s.h2, opState, 1, "Name!=Name@P", nullptr, &whileDown);
  RMACRegistrationResponseV1 r1, r2;
  s.session->submitRequest(&reg1, &r1);
  ASSERT_TRUE(before.waitFor(1));
  EXPECT_EQ(before.at(0).errnum, 0);
  ASSERT_EQ(domain("node " + dir_ + " 2 down").rc, 0);
  // The resource's watch failed once this registration's first event (the error) came: it is
  // to be watched again from then on, and two passes later one has certainly looked at it.
  s.session->submitRequest(&reg2, &r2);
  ASSERT_TRUE(whileDown.waitFor(1));
  EXPECT_EQ(whileDown.at(0).errnum, 0x40011);
  const unsigned passes = counts().first;
  EXPECT_TRUE(eventually([&] { return counts().first >= passes + 2; })) << slurp(dir_ + "/hub-rewatches");
  EXPECT_EQ(counts().second, 0u) << slurp(dir_ + "/hub-rewatches");
  ASSERT_EQ(domain("node " + dir_ + " 2 up").rc, 0);
  EXPECT_TRUE(eventually([&] { return counts().second >= 1; })) << slurp(dir_ + "/hub-rewatches");
  auto seen = [](Log& log) {
    std::lock_guard<std::mutex> lock(log.mu);
    return log.seen.size();
  };
  const bool told = eventually([&] { return hasValues(whileDown) && seen(before) >= 2; });
  s.stop();
  ASSERT_TRUE(told) << before.seen.size() << " and " << whileDown.seen.size() << " event(s)\n" << status();
  EXPECT_EQ(before.seen.back().errnum, 0);
  EXPECT_EQ(before.seen.back().state, RMC_OPSTATE_OFFLINE);
  expectErrorThenValues(whileDown);
}

TEST_F(NodesTest, ARemovedNodeLeavesTheDomainUntilItIsAddedBack) {
  startDomain(3);
  ::setenv("ZQ_NODE", "1", 1);
  auto session = std::make_unique<RMACSessionV1>(RMAC_TRACE_LEVEL_FYI, nullptr, 0, MC_SESSION_OPTS_SR_SCOPE);
  ::unsetenv("ZQ_NODE");
  ASSERT_TRUE(session->isOpen()) << session->openError();
  std::thread dispatcher([&] { session->dispatchAndStay(); });
  Log nodes;
  const char* names[] = {"Name", "NodeList"};
  RMACEventRegSelectRequestV1 nodeReg(MC_REG_OPTS_IMMED_EVAL, "NRV.PeerNode", nullptr, names, 2, "OpState!=OpState@P",
                                      nullptr, &nodes);
  RMACRegistrationResponseV1 r1;
  session->submitRequest(&nodeReg, &r1);
  ASSERT_TRUE(nodes.waitFor(3));
  auto counted = [&](const char* cls) {
    RMACEnumerateResourcesRequestV1 en(cls);
    RMACEnumerateResourcesResponseV1 count;
    session->submitRequest(&en, &count);
    return count.getResourceEnumeration() ? count.getResourceEnumeration()->mc_count : 0u;
  };
  auto seenWith = [&](uint32_t flags) {
    std::lock_guard<std::mutex> lock(nodes.mu);
    return std::count_if(nodes.seen.begin(), nodes.seen.end(), [&](const Log::Seen& s) { return (s.flags & flags) != 0; });
  };
  int pid3 = pidIn(status(), 3);
  ASSERT_GT(pid3, 0) << status();

  // Removal takes the node down and its platform resources out: the selection loses it.
  ASSERT_EQ(domain("node " + dir_ + " 3 remove").rc, 0);
  EXPECT_TRUE(eventually([&] { return seenWith(MC_EVENT_UNASSIGN_UNDEF) == 1; }));
  EXPECT_TRUE(eventually([&] { return ::kill(pid3, 0) != 0; }));
  EXPECT_EQ(counted("NRV.PeerNode"), 2u);
  EXPECT_EQ(counted("NRV.NetworkInterface"), 2u);
  EXPECT_NE(status().find("node3 0x5a51000000030003 removed"), std::string::npos) << status();
  RunResult up = domain("node " + dir_ + " 3 up");
  EXPECT_EQ(up.rc, 1) << up.out;
  EXPECT_NE(up.out.find("not in the domain"), std::string::npos) << up.out;
  EXPECT_EQ(domain("node " + dir_ + " 3 remove").rc, 0);  // already out: nothing changes
  EXPECT_EQ(seenWith(MC_EVENT_UNASSIGN_UNDEF), 1);

  // The removal outlives a restart of the domain.
  session->stopDispatch();
  dispatcher.join();
  session.reset();
  ASSERT_EQ(domain("stop " + dir_).rc, 0);
  ASSERT_EQ(domain("start " + dir_ + " --wait").rc, 0);
  EXPECT_EQ(pidIn(status(), 3), 0) << status();
  EXPECT_NE(status().find("removed"), std::string::npos) << status();

  ::setenv("ZQ_NODE", "1", 1);
  session = std::make_unique<RMACSessionV1>(RMAC_TRACE_LEVEL_FYI, nullptr, 0, MC_SESSION_OPTS_SR_SCOPE);
  ::unsetenv("ZQ_NODE");
  ASSERT_TRUE(session->isOpen()) << session->openError();
  std::thread again([&] { session->dispatchAndStay(); });
  Log back;
  RMACEventRegSelectRequestV1 backReg(MC_REG_OPTS_IMMED_EVAL, "NRV.PeerNode", nullptr, names, 2, "OpState!=OpState@P",
                                      nullptr, &back);
  RMACRegistrationResponseV1 r2;
  session->submitRequest(&backReg, &r2);
  ASSERT_TRUE(back.waitFor(2));
  EXPECT_EQ(counted("NRV.PeerNode"), 2u);

  // Added back, the node is new to the selection and stays down until it is brought up.
  ASSERT_EQ(domain("node " + dir_ + " 3 add").rc, 0);
  ASSERT_TRUE(back.waitFor(3));
  EXPECT_EQ(back.at(2).flags & MC_EVENT_ASSIGN_NEW_RESOURCE, MC_EVENT_ASSIGN_NEW_RESOURCE);
  EXPECT_EQ(back.at(2).node, 3u);
  EXPECT_EQ(back.at(2).state, RMC_OPSTATE_OFFLINE);
  EXPECT_EQ(counted("NRV.PeerNode"), 3u);
  EXPECT_EQ(pidIn(status(), 3), 0);
  ASSERT_EQ(domain("node " + dir_ + " 3 up").rc, 0);
  EXPECT_TRUE(eventually([&] { return pidIn(status(), 3) > 0; })) << status();
  session->stopDispatch();
  again.join();
}

TEST_F(NodesTest, KilledResourceManagerIsRestartedOneEndingWithoutRestartIsNot) {
  startDomain(2);
  int pid = pidIn(status(), 2);
  ASSERT_GT(pid, 0) << status();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] {
    int now = pidIn(status(), 2);
    return now > 0 && now != pid;
  })) << status();
  EXPECT_NE(status().find("restarts 1"), std::string::npos) << status();
  ASSERT_TRUE(eventually([&] { return rmc(2, "list ZQ.Sample -s 'Name==\"fixed-2\"'").out.find("fixed-2") != std::string::npos; }));

  // A crash is restarted too, and the request it died in is answered with an error; an exit
  // without restart is final.
  RunResult crash = rmc(1, "-n 1 class-action ZQ.Sample Crash");
  EXPECT_NE(crash.rc, 0) << crash.out;
  EXPECT_NE(crash.out.find("error 0x40004"), std::string::npos) << crash.out;
  ASSERT_TRUE(eventually([&] { return status().find("restarts 1") != status().rfind("restarts 1"); })) << status();
  ASSERT_TRUE(eventually([&] { return rmc(2, "list ZQ.Sample").rc == 0; }));
  RunResult quit = rmc(2, "class-action ZQ.Sample Quit");
  EXPECT_TRUE(eventually([&] { return status().find("ended, not restarted") != std::string::npos; })) << status();
  ::poll(nullptr, 0, 300);  // many back-off periods at the test's time scale
  EXPECT_NE(status().find("ended, not restarted"), std::string::npos) << status();
  EXPECT_EQ(pidIn(status(), 2), 0);
  // Bringing the node up again starts what it runs.
  ASSERT_EQ(domain("node " + dir_ + " 2 down").rc, 0);
  ASSERT_EQ(domain("node " + dir_ + " 2 up").rc, 0);
  EXPECT_TRUE(eventually([&] { return pidIn(status(), 2) > 0; })) << status();
}

// Online, offline and reset of a fixed resource by its handle, or a read of its Name, from a
// session on node 1; the request's error number (0 when it was done).
int32_t command(const std::string& handleText, uint32_t kind) {
  expr::HandleValue hv;
  if (!expr::parseHandleText(handleText, &hv)) return -1;
  zq_resource_handle_t h{{hv.low, hv.high}, {hv.words[0], hv.words[1], hv.words[2], hv.words[3]}};
  ::setenv("ZQ_NODE", "1", 1);
  RMACSessionV1 s(RMAC_TRACE_LEVEL_FYI, nullptr, 0, MC_SESSION_OPTS_SR_SCOPE);
  ::unsetenv("ZQ_NODE");
  std::unique_ptr<RMACRequestRootV1> req;
  const char* name[] = {"Name"};
  if (kind == wire::RQ_QUERY_P) req = std::make_unique<RMACQueryPersistentAttrsRequestV1>(&h, name, 1);
  else if (kind == wire::RQ_ONLINE) req = std::make_unique<RMACOnlineRequestV1>(&h, nullptr, 0, nullptr);
  else req = std::make_unique<RMACOfflineRequestV1>(&h, MC_OFFLINE_OPTS_NONE, nullptr);
  RMACResponseBaseV1 resp;
  s.submitRequest(req.get(), &resp);
  return resp.getResponse() ? resp.getResponse()->mc_errnum : -1;
}

TEST_F(NodesTest, ACommandForANodeThatCameUpWaitsForItsResourceManager) {
  // Each start of the resource manager takes 25 s of the domain's clock (0.5 s) before it serves.
  startDomain(2, "ZQ_SAMPLE_START_DELAY=25");
  const std::string out = rmc(1, "list ZQ.Sample -s 'Name==\"fixed-2\"' Name").out;
  const auto at = out.find("Resource Handle = ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string handle = out.substr(at + 18, out.find('\n', at) - at - 18);
  // Taken down and up: the node is up at once, its resource manager serves only later. A command
  // meanwhile is carried out once it serves, as on a node whose resource manager restarts.
  ASSERT_EQ(domain("node " + dir_ + " 2 down").rc, 0);
  ASSERT_EQ(domain("node " + dir_ + " 2 up").rc, 0);
  EXPECT_EQ(command(handle, wire::RQ_ONLINE), 0);
  EXPECT_EQ(attrValues(rmc(1, "list ZQ.Sample -s 'Name==\"fixed-2\"' OpState").out, "OpState"),
            std::vector<std::string>{"1"});
  int pid = pidIn(status(), 2);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { return pidIn(status(), 2) != pid; })) << status();
  EXPECT_EQ(command(handle, wire::RQ_OFFLINE), 0);
  // A node that is down answers at once.
  ASSERT_EQ(domain("node " + dir_ + " 2 down").rc, 0);
  EXPECT_EQ(command(handle, wire::RQ_ONLINE), static_cast<int32_t>(rmc::RMC_ERR_NODE_DOWN));
}

// A list made while a node's resource manager restarts (as a node's programs do when it rejoins)
// waits for it: every node's manager holds every fixed resource, but a resource's values come
// from its own node's, so the list is whole once that one serves, or fails with an error the
// client may ask again upon; never the resources with their handles and without their values.
// Asked on the node whose manager restarts and on another: once it is started again, and while
// the list's read waits for it as it ends (stopped, then killed).
TEST_F(NodesTest, AListWhileANodesResourceManagerRestartsIsWholeOrToBeAskedAgain) {
  // Each start takes 15 s of the domain's clock (0.3 s): with the restarts' back-off (1, 2, 4,
  // then 8 s) within the 30 s a read waits.
  startDomain(3, "ZQ_SAMPLE_SHARED=3 ZQ_SAMPLE_START_DELAY=15");
  const std::vector<std::string> all{"fixed-1", "fixed-2", "fixed-3"};
  for (auto [asked, midRead] : {std::pair{2, false}, std::pair{1, false}, std::pair{1, true}, std::pair{2, true}}) {
    SCOPED_TRACE("asked on node " + std::to_string(asked) + (midRead ? " as the read waits" : ""));
    const int pid = pidIn(status(), 2);
    ASSERT_GT(pid, 0) << status();
    RunResult r;
    if (midRead) {
      ASSERT_EQ(::kill(pid, SIGSTOP), 0);
      std::thread lister([&, asked = asked] { r = rmc(asked, "list ZQ.Sample Name"); });
      // Time for the list to reach the stopped manager; a kill before it is a restart as above.
      env::realSleepFor(std::chrono::milliseconds(300));
      ::kill(pid, SIGKILL);
      lister.join();
    } else {
      ASSERT_EQ(::kill(pid, SIGKILL), 0);
      ASSERT_TRUE(eventually([&] { int now = pidIn(status(), 2); return now != 0 && now != pid; }, 30000)) << status();
      r = rmc(asked, "list ZQ.Sample Name");
    }
    size_t rows = 0;
    for (size_t at = r.out.find("Resource Handle = "); at != std::string::npos; at = r.out.find("Resource Handle = ", at + 1)) ++rows;
    std::vector<std::string> names = attrValues(r.out, "Name");
    std::sort(names.begin(), names.end());
    if (r.rc == 0) {
      EXPECT_EQ(names, all) << r.out;
      EXPECT_EQ(rows, names.size()) << r.out;
    } else {
      EXPECT_NE(r.out.find("(error 0x4000c)"), std::string::npos) << r.out;
    }
    // The next case starts from a manager that serves.
    auto serving = [&] {
      const std::string s = status();
      return s.find("running pid " + std::to_string(pidIn(s, 2)) + " serving") != std::string::npos;
    };
    ASSERT_TRUE(eventually(serving, 30000)) << status();
  }
}

// A resource manager that ends for good (it asked not to be restarted) while a client's call waits
// for it is waited for no longer: the call fails at once as unreachable, not as busy at the end
// of the wait for a starting manager. Its connection closes a moment before its exit is
// collected, so that the call finds it starting first: a read held in it as it ends (asked again
// of the manager started again, which none is), and a command for its node come up again, waiting
// for it as it starts.
TEST_F(NodesTest, ACallWaitingForAResourceManagerThatEndsForGoodFailsAtOnce) {
  // Each start takes 10 s of the domain's clock; time runs 10 times faster, so the 30 s a call
  // waits for a starting manager are 3 s.
  ASSERT_NO_FATAL_FAILURE(createDomain(2, "/usr/bin/env ZQ_SAMPLE_END_FILE=end-for-good ZQ_SAMPLE_START_DELAY=10 " +
                                              built("platform/domain/zq_sample_rm")));
  ::setenv("ZQ_TIME_SCALE", "10", 1);
  ASSERT_NO_FATAL_FAILURE(startCreated());
  const auto bound = std::chrono::seconds(3);
  const std::string out = rmc(1, "list ZQ.Sample -s 'Name==\"fixed-2\"' Name").out;
  const auto at = out.find("Resource Handle = ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string handle = out.substr(at + 18, out.find('\n', at) - at - 18);
  ASSERT_TRUE(std::ofstream(dir_ + "/nodes/2/root/end-for-good").good());

  env::MonoTime start = env::realMonoNow();
  EXPECT_EQ(command(handle, wire::RQ_QUERY_P), static_cast<int32_t>(rmc::RMC_ERR_UNREACHABLE));
  EXPECT_LT(env::realMonoNow() - start, bound);
  ASSERT_TRUE(eventually([&] { return status().find("ended, not restarted") != std::string::npos; })) << status();

  ASSERT_EQ(domain("node " + dir_ + " 2 down").rc, 0);
  ASSERT_EQ(domain("node " + dir_ + " 2 up").rc, 0);
  start = env::realMonoNow();
  EXPECT_EQ(command(handle, wire::RQ_ONLINE), static_cast<int32_t>(rmc::RMC_ERR_UNREACHABLE));
  EXPECT_LT(env::realMonoNow() - start, bound);
  EXPECT_TRUE(eventually([&] { return status().find("ended, not restarted") != std::string::npos; })) << status();
}

TEST_F(NodesTest, APartitionCutsRequestsBetweenItsSidesUntilItHeals) {
  startDomain(3);
  // The tool's own checks: the form "A / B" with node numbers.
  for (const char* bad : {"1,2 3", "1,x / 3", "1 / 2 / 3", "/ 2"}) {
    EXPECT_EQ(domain("partition " + dir_ + " " + bad).rc, 2) << bad;
  }
  EXPECT_EQ(domain("partition " + dir_ + " 1 / 2").rc, 1);  // node 3 on neither side
  EXPECT_EQ(domain("heal " + dir_).rc, 1);                   // nothing to heal
  // Watches of the domain's quorum from each side: each hears its own side's.
  for (int k : {1, 3}) {
    const std::string file = dir_ + "/quorum" + std::to_string(k);
    run("(" + tools_ + "zqrmc -n " + std::to_string(k) +
        " watch NRV.PeerDomain -e 'OpQuorumState!=OpQuorumState@P' OpQuorumState > " + file + " 2>&1) > /dev/null 2>&1 &");
    ASSERT_TRUE(eventually([&] { return slurp(file).find("OpQuorumState = 0") != std::string::npos; })) << slurp(file);
  }
  ASSERT_EQ(domain("partition " + dir_ + " 1 / 2,3").rc, 0);
  EXPECT_TRUE(eventually([&] { return slurp(dir_ + "/quorum1").find("OpQuorumState = 2") != std::string::npos; }))
      << slurp(dir_ + "/quorum1");
  EXPECT_EQ(slurp(dir_ + "/quorum3").find("OpQuorumState = 2"), std::string::npos) << slurp(dir_ + "/quorum3");
  // A registration made during the cut hears its own side's quorum in its first event.
  for (auto [k, quorum] : {std::pair{1, "2"}, std::pair{2, "0"}}) {
    const std::string file = watchInBackground(k, "NRV.PeerDomain", "Name==\"c1\"", "OpQuorumState!=OpQuorumState@P", 1,
                                               "OpQuorumState");
    EXPECT_EQ(attrValues(slurp(file), "OpQuorumState"), std::vector<std::string>{quorum}) << k;
    stopWatch(file);
  }
  // Each side reads the other side's nodes offline, and its own quorum.
  struct View {
    int from;
    std::vector<std::string> nodes;
    const char* quorum;
  } views[] = {{1, {"1", "2", "2"}, "2"}, {3, {"2", "1", "1"}, "0"}};
  for (const View& v : views) {
    EXPECT_EQ(attrValues(rmc(v.from, "list NRV.PeerNode OpState").out, "OpState"), v.nodes) << v.from;
    EXPECT_EQ(attrValues(rmc(v.from, "list NRV.PeerDomain OpQuorumState").out, "OpQuorumState"),
              std::vector<std::string>{v.quorum}) << v.from;
  }
  // The other side's resources are out of reach; one's own side answers.
  EXPECT_EQ(attrValues(rmc(1, "list ZQ.Sample Name").out, "Name"), std::vector<std::string>{"fixed-1"});
  EXPECT_EQ(attrValues(rmc(3, "list ZQ.Sample Name").out, "Name"), (std::vector<std::string>{"fixed-2", "fixed-3"}));
  EXPECT_NE(rmc(1, "online ZQ.Sample -s 'Name==\"fixed-2\"'").rc, 0);
  EXPECT_EQ(rmc(3, "online ZQ.Sample -s 'Name==\"fixed-2\"'").rc, 0);
  EXPECT_EQ(domain("partition " + dir_ + " 1,2 / 3").rc, 1);  // cut already

  // Healing: the side without quorum (node 1) rejoins as a restarted node.
  int pid1 = pidIn(status(), 1);
  ASSERT_EQ(domain("heal " + dir_).rc, 0);
  EXPECT_TRUE(eventually([&] { return pidIn(status(), 1) > 0 && pidIn(status(), 1) != pid1; })) << status();
  EXPECT_EQ(attrValues(rmc(1, "list NRV.PeerNode OpState").out, "OpState"), (std::vector<std::string>{"1", "1", "1"}));
  EXPECT_TRUE(eventually([&] { return rmc(1, "online ZQ.Sample -s 'Name==\"fixed-2\"'").rc == 0; }));
}

TEST_F(NodesTest, NodesTakeTheirInterfaceAndNetmaskFromCreateAndSet) {
  ASSERT_NO_FATAL_FAILURE(prepareFolder());
  std::string base = "create " + dir_ + " --nodes 3 --name c1 --rm " + tools_ + "zq_sample_rm";
  for (const char* bad : {"--iface 'a b'", "--iface a/b", "--iface sixteen_chars_xx", "--netmask 255.0.255.0",
                          "--netmask 300.0.0.0", "--iface a,b"}) {
    RunResult r = domain(base + " " + bad);
    EXPECT_EQ(r.rc, 2) << bad << ": " << r.out;
  }
  ASSERT_EQ(domain(base + " --iface zqa,zqb,zqc --netmask 255.255.255.0").rc, 0);
  ASSERT_EQ(domain("node " + dir_ + " 2 set netmask=255.255.0.0 iface=zqx").rc, 0);
  RunResult unknown = domain("node " + dir_ + " 2 set mtu=9000");
  EXPECT_EQ(unknown.rc, 2) << unknown.out;
  ASSERT_EQ(domain("start " + dir_).rc, 0);
  auto shown = [&](int node) {
    std::string sel = quote("NodeNameList == \"node" + std::to_string(node) + "\"");
    RunResult l = rmc(1, "list NRV.NetworkInterface -s " + sel + " Name SubnetMask");
    auto names = attrValues(l.out, "Name"), masks = attrValues(l.out, "SubnetMask");
    return (names.empty() ? "-" : names[0]) + " " + (masks.empty() ? "-" : masks[0]);
  };
  EXPECT_TRUE(eventually([&] { return shown(1) == "zqa 255.255.255.0"; })) << shown(1);
  EXPECT_EQ(shown(2), "zqx 255.255.0.0");
  EXPECT_EQ(shown(3), "zqc 255.255.255.0");
  // A running domain takes a setting when it starts next.
  RunResult late = domain("node " + dir_ + " 3 set iface=zqlate");
  EXPECT_EQ(late.rc, 0);
  EXPECT_NE(late.out.find("takes the settings when the domain starts next"), std::string::npos) << late.out;
  EXPECT_EQ(shown(3), "zqc 255.255.255.0");
  ASSERT_EQ(domain("stop " + dir_).rc, 0);
  ASSERT_EQ(domain("start " + dir_).rc, 0);
  EXPECT_TRUE(eventually([&] { return shown(3) == "zqlate 255.255.255.0"; })) << shown(3);
}

}  // namespace
}  // namespace zq::domain::testing
