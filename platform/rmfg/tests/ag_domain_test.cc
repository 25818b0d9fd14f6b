// The aggregate framework in a simulated domain of three nodes, each running the sample
// aggregate resource manager: replication of definitions, derived aggregate states, command and
// action forwarding, and refused definitions and actions.
#include <fstream>
#include <regex>
#include <thread>

#include "platform/domain/domain_config.h"
#include "platform/domain/tests/domain_fixture.h"
#include "platform/rmc/rmac.h"

namespace zq::domain::testing {
namespace {

class AgDomainTest : public DomainFixture {
 protected:
  void SetUp() override {
    createDomain(3, built("platform/rmfg/zq_ag_sample_rm"));
    if (!HasFatalFailure()) startCreated();
  }

  // Blocks of "list" output that contain every one of the given lines.
  static int countBlocks(const std::string& out, const std::vector<std::string>& lines) {
    int n = 0;
    size_t from = 0;
    while (from < out.size()) {
      size_t to = out.find("\n\n", from);
      std::string block = out.substr(from, to == std::string::npos ? std::string::npos : to - from);
      bool all = !block.empty();
      for (const auto& l : lines) all = all && block.find(l) != std::string::npos;
      n += all ? 1 : 0;
      if (to == std::string::npos) break;
      from = to + 2;
    }
    return n;
  }
  std::string list(int node, const std::string& select = "") {
    return rmc(node, "list ZQ.AgSample" + (select.empty() ? "" : " -s " + quote(select)) +
                         " Name ResourceType NodeIDs OpState").out;
  }
};

TEST_F(AgDomainTest, DefineOnOneNodeIsSeenOnAllWithOneConstituentPerNode) {
  RunResult d = rmc(2, "define ZQ.AgSample Name=app1 Level=7");
  ASSERT_EQ(d.rc, 0) << d.out;
  for (int k = 1; k <= 3; ++k) {
    EXPECT_TRUE(eventually([&] { return countBlocks(list(k, "Name == \"app1\""), {"ResourceType = 0"}) == 3; }))
        << list(k);
    EXPECT_EQ(countBlocks(list(k, "Name == \"app1\""), {"ResourceType = 1"}), 1) << list(k);
  }
  RunResult u = rmc(3, "undefine ZQ.AgSample -s 'Name == \"app1\" && ResourceType == 1'");
  ASSERT_EQ(u.rc, 0) << u.out;
  for (int k = 1; k <= 3; ++k) {
    EXPECT_TRUE(eventually([&] { return list(k, "Name == \"app1\"").find("app1") == std::string::npos; })) << list(k);
  }
}

TEST_F(AgDomainTest, OnlineOnAnotherNodeIsAnsweredByItsCompletionAndTheAggregateFollows) {
  ASSERT_EQ(rmc(1, "define ZQ.AgSample Name=web").rc, 0);
  ASSERT_TRUE(eventually([&] { return countBlocks(list(3, "Name == \"web\""), {"ResourceType = 0"}) == 3; }));
  // The aggregate's online for node 3, asked on node 1: node 3's constituent runs it and its
  // completion (one second later, on the scheduler) answers the request.
  RunResult on = rmc(1, "online ZQ.AgSample -s 'Name == \"web\" && ResourceType == 1' --node node3");
  ASSERT_EQ(on.rc, 0) << on.out;
  for (int k = 1; k <= 3; ++k) {
    EXPECT_TRUE(eventually([&] {
      return countBlocks(list(k, "Name == \"web\" && ResourceType == 1"), {"OpState = 1"}) == 1;
    })) << list(k);
  }
  EXPECT_EQ(countBlocks(list(2, "Name == \"web\" && ResourceType == 0"), {"OpState = 1"}), 1) << list(2);
  EXPECT_EQ(countBlocks(list(2, "Name == \"web\" && ResourceType == 0"), {"OpState = 2"}), 2) << list(2);

  // Without a node, the aggregate's offline runs on the asking node's constituent.
  RunResult off = rmc(3, "offline ZQ.AgSample -s 'Name == \"web\" && ResourceType == 1'");
  ASSERT_EQ(off.rc, 0) << off.out;
  EXPECT_TRUE(eventually([&] {
    return countBlocks(list(1, "Name == \"web\" && ResourceType == 1"), {"OpState = 2"}) == 1;
  })) << list(1);

  // Reset completes twice: the first completion answers, the second is ignored, and the
  // resource takes further requests.
  RunResult reset = rmc(2, "reset ZQ.AgSample -s 'Name == \"web\" && ResourceType == 1'");
  EXPECT_EQ(reset.rc, 0) << reset.out;
  EXPECT_EQ(rmc(2, "online ZQ.AgSample -s 'Name == \"web\" && ResourceType == 1'").rc, 0);
}

TEST_F(AgDomainTest, AMonitoredAggregateReportsItsDerivedStateChange) {
  ASSERT_EQ(rmc(1, "define ZQ.AgSample Name=mon").rc, 0);
  std::string aggregate = "Name == \"mon\" && ResourceType == 1";
  ASSERT_TRUE(eventually([&] { return countBlocks(list(2, aggregate), {"OpState = 2"}) == 1; }));
  // The watch's first event is the current state (it has registered then), the second the
  // derived online.
  std::string watch = watchInBackground(2, "ZQ.AgSample", aggregate, "OpState == 1", 2, "OpState");
  ASSERT_EQ(rmc(3, "online ZQ.AgSample -s " + quote(aggregate) + " --node node1").rc, 0);
  EXPECT_TRUE(eventually([&] { return attrValues(slurp(watch), "OpState").size() == 2; })) << slurp(watch);
  EXPECT_EQ(attrValues(slurp(watch), "OpState"), (std::vector<std::string>{"2", "1"})) << slurp(watch);
}

TEST_F(AgDomainTest, ARestartedGroupLeaderDerivesTheAggregateFromTheOthersStates) {
  ASSERT_EQ(rmc(1, "define ZQ.AgSample Name=lead").rc, 0);
  std::string aggregate = "Name == \"lead\" && ResourceType == 1";
  ASSERT_TRUE(eventually([&] { return countBlocks(list(3, "Name == \"lead\""), {"ResourceType = 0"}) == 3; }));
  ASSERT_EQ(rmc(1, "online ZQ.AgSample -s " + quote(aggregate) + " --node node2").rc, 0);
  ASSERT_TRUE(eventually([&] { return countBlocks(list(1, aggregate), {"OpState = 1"}) == 1; })) << list(1, aggregate);
  ASSERT_EQ(domain("node " + dir_ + " 1 down").rc, 0);
  ASSERT_EQ(domain("node " + dir_ + " 1 up").rc, 0);
  // Node 1 leads again once it is in step (the aggregate's actions run there), and its view of
  // node 2's constituent is the state node 2 holds, not the offline of a fresh control point.
  auto leader = [&] { return rmc(3, "action ZQ.AgSample -s " + quote(aggregate) + " WhoAmI").out; };
  ASSERT_TRUE(eventually([&] { return leader().find(std::to_string(nodeIdFor(1))) != std::string::npos; }, 30000))
      << leader();
  EXPECT_TRUE(eventually([&] { return countBlocks(list(1, aggregate), {"OpState = 1"}) == 1; })) << list(1, aggregate);
  EXPECT_EQ(countBlocks(list(3, aggregate), {"OpState = 1"}), 1) << list(3, aggregate);
}

TEST_F(AgDomainTest, AggregateActionsGoToTheGroupLeader) {
  ASSERT_EQ(rmc(1, "define ZQ.AgSample Name=svc").rc, 0);
  ASSERT_TRUE(eventually([&] { return countBlocks(list(3, "Name == \"svc\""), {"ResourceType = 1"}) == 1; }));
  // Once every node has heard the others' versions after the define (until then a node may take
  // itself for the leader, at the highest version it knows), node 1 leads.
  RunResult who;
  EXPECT_TRUE(eventually([&] {
    who = rmc(3, "action ZQ.AgSample -s 'Name == \"svc\" && ResourceType == 1' WhoAmI");
    return who.rc == 0 && who.out.find(std::to_string(nodeIdFor(1))) != std::string::npos;
  }))
      << who.out;
}

TEST_F(AgDomainTest, BadDefinesAreRefusedAndLeaveNothingBehind) {
  struct Case {
    const char* args;
    const char* error;
  } cases[] = {
      {"Level=3", "missing from the request: Name. (error 0x18006)"},  // required Name missing, named
      {"Name=x 'AggregateResource=0x0 0x40 0x1 0x2 0x3 0x4'", "0x10005"},  // not allowed at define
      {"Name=x Level=500", "Level too high"},                            // validateDefineParms
      {"Name=refuse-me", "refused by the Applied callback"},             // newResourceApplied, any node
      {"Name=x NodeIDs={5}", "not in the domain"},
  };
  for (const Case& c : cases) {
    RunResult d = rmc(2, std::string("define ZQ.AgSample ") + c.args);
    EXPECT_NE(d.rc, 0) << c.args;
    EXPECT_NE(d.out.find(c.error), std::string::npos) << c.args << ": " << d.out;
  }
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(countBlocks(list(k), {"Name = "}), 0) << list(k);
}

TEST_F(AgDomainTest, ChangesReachTheConstituentsAndARestartedNodeCatchesUp) {
  ASSERT_EQ(rmc(2, "define ZQ.AgSample Name=y Level=5").rc, 0);
  std::string aggregate = "Name == \"y\" && ResourceType == 1";
  RunResult bad = rmc(3, "set ZQ.AgSample -s " + quote(aggregate) + " Level=500");
  EXPECT_NE(bad.out.find("Level too high"), std::string::npos) << bad.out;
  RunResult fixed = rmc(3, "set ZQ.AgSample -s " + quote(aggregate) + " ResourceType=0");
  EXPECT_NE(fixed.out.find("0x10005"), std::string::npos) << fixed.out;
  ASSERT_EQ(rmc(3, "set ZQ.AgSample -s " + quote(aggregate) + " Level=50").rc, 0);
  EXPECT_TRUE(eventually([&] {
    return countBlocks(rmc(1, "list ZQ.AgSample -s 'Name == \"y\"' Level").out, {"Level = 50"}) == 4;
  }));

  ASSERT_EQ(domain("node " + dir_ + " 3 down").rc, 0);
  ASSERT_EQ(rmc(1, "define ZQ.AgSample Name=z").rc, 0);
  ASSERT_EQ(domain("node " + dir_ + " 3 up").rc, 0);
  EXPECT_TRUE(eventually([&] { return countBlocks(list(3, "Name == \"z\""), {"Name = z"}) == 4; })) << list(3);
}

// A node that comes back copies the whole registry from another member; with many resources
// that copy is larger than one attribute text may be (here about 2 MiB), and it still arrives.
TEST_F(AgDomainTest, ANodeThatComesBackCopiesARegistryOfSeveralMegabytes) {
  const std::string lines = dir_ + "/big.defs";
  {
    std::ofstream out(lines);
    for (int k = 0; k < 160; ++k) out << "Name=big" << k << std::string(3000, 'x') << "\n";
  }
  RunResult defined = run("timeout -k 5 120 " + tools_ + "zqrmc -n 1 --timeout 100 define-many ZQ.AgSample < " + lines);
  ASSERT_EQ(defined.rc, 0) << defined.out;
  ASSERT_EQ(domain("node " + dir_ + " 3 down").rc, 0);
  ASSERT_EQ(rmc(1, "define ZQ.AgSample Name=late").rc, 0);
  ASSERT_EQ(domain("node " + dir_ + " 3 up").rc, 0);
  EXPECT_TRUE(eventually([&] { return countBlocks(list(3, "Name == \"late\""), {"Name = late"}) == 4; }, 60000))
      << list(3, "Name == \"late\"");
  const std::string log = slurp(dir_ + "/zqdomaind.log");
  EXPECT_EQ(log.find("malformed"), std::string::npos) << log;
}

// The leader that defines while the old one is away makes constituent handles of its own (even
// within the same second), and the node that comes back has both definitions whole.
TEST_F(AgDomainTest, ANewLeaderMakesHandlesOfItsOwnAndTheOldOneComesBackWithBothDefinitions) {
  ASSERT_EQ(rmc(2, "define ZQ.AgSample Name=before").rc, 0);
  ASSERT_TRUE(eventually([&] { return countBlocks(list(3, "Name == \"before\""), {"Name = before"}) == 4; })) << list(3);
  ASSERT_EQ(domain("node " + dir_ + " 1 down").rc, 0);
  ASSERT_TRUE(eventually([&] { return rmc(2, "define ZQ.AgSample Name=meanwhile").rc == 0; }));
  ASSERT_EQ(domain("node " + dir_ + " 1 up").rc, 0);
  for (int k = 1; k <= 3; ++k) {
    for (const std::string name : {"meanwhile", "before"}) {
      EXPECT_TRUE(eventually([&] { return countBlocks(list(k, "Name == \"" + name + "\""), {"Name = " + name}) == 4; }))
          << k << " " << name << ":\n" << list(k);
    }
  }
}

TEST_F(AgDomainTest, ActionOnAnUnknownHandleIsRefused) {
  ::setenv("ZQ_NODE", "2", 1);
  RMACSessionV1 session(RMAC_TRACE_LEVEL_NONE, nullptr, 0, MC_SESSION_OPTS_NONE);
  ::unsetenv("ZQ_NODE");
  ASSERT_TRUE(session.isOpen()) << session.openError();
  rmc_resource_class_id_t classId = 0;
  {
    RMACEnumerateResourcesRequestV1 req("ZQ.AgSample");
    RMACEnumerateResourcesResponseV1 rsp;
    ASSERT_EQ(session.submitRequest(&req, &rsp), 0);
  }
  RMACQdefResClassRequestV1 q("ZQ.AgSample", 0);
  RMACQdefResClassResponseV1 qr;
  ASSERT_EQ(session.submitRequest(&q, &qr), 0);
  classId = qr.getClassQdef()->mc_class_id;
  zq_resource_handle_t bogus = cu_make_resource_handle_1(classId, 2, nodeIdFor(2), 0x7777, false);
  RMACInvokeActionRequestV1 act(&bogus, "WhoAmI", nullptr);
  RMACClassActionResponseV1 ar;
  EXPECT_NE(session.submitRequest(&act, &ar), 0);
}

// Each manager serves on two request threads. An aggregate's watch of its OpState makes its
// manager register on the constituents, and that registration is served by the constituents'
// managers, this one among them: more such watches at once than a manager has request threads
// must not take every thread while their registrations wait for one.
class AgDomainFewThreadsTest : public AgDomainTest {
 protected:
  void SetUp() override {
    createDomain(3, "/usr/bin/env ZQ_RM_REQUEST_THREADS=2 " + built("platform/rmfg/zq_ag_sample_rm"));
    if (!HasFatalFailure()) startCreated();
  }
};

TEST_F(AgDomainFewThreadsTest, MoreAggregateWatchesAtOnceThanRequestThreadsAreAllAnswered) {
  const std::vector<std::string> names = {"w1", "w2", "w3", "w4", "w5", "w6"};
  for (const auto& n : names) ASSERT_EQ(rmc(1, "define ZQ.AgSample Name=" + n).rc, 0);
  ASSERT_TRUE(eventually([&] { return countBlocks(list(2, "ResourceType == 1"), {"OpState = 2"}) == 6; }))
      << list(2, "ResourceType == 1");
  // Every watch at once, each from its own client.
  std::vector<std::string> files;
  std::string all;
  for (const auto& n : names) {
    files.push_back(dir_ + "/watch-" + n);
    all += tools_ + "zqrmc -n 2 watch ZQ.AgSample -s " + quote("Name == \"" + n + "\" && ResourceType == 1") +
           " -e " + quote("OpState == 1") + " --count 2 OpState > " + files.back() + " 2>&1 & ";
  }
  run("(" + all + ")");
  // Each watch's first event is the aggregate's current state, once it has registered.
  for (const auto& f : files) {
    EXPECT_TRUE(eventually([&] { return attrValues(slurp(f), "OpState").size() == 1; }, 30000)) << f << ":\n"
                                                                                              << slurp(f);
  }
  // The constituents' registrations were made: an aggregate follows its constituent's online.
  ASSERT_EQ(rmc(3, "online ZQ.AgSample -s " + quote("Name == \"w4\" && ResourceType == 1") + " --node node1").rc, 0);
  EXPECT_TRUE(eventually([&] { return attrValues(slurp(files[3]), "OpState").size() == 2; })) << slurp(files[3]);
  EXPECT_EQ(attrValues(slurp(files[3]), "OpState"), (std::vector<std::string>{"2", "1"})) << slurp(files[3]);
}

}  // namespace
}  // namespace zq::domain::testing
