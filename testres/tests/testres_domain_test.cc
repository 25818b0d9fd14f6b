// testresd in a simulated domain of three nodes, driven through zqrmc: fixed and floating
// NRV.Test resources, timed and forced states, the move protocol, the quorum state, the
// aggregate's state and its constituents, event registrations, and refused input.
#include <vector>

#include "platform/domain/domain_config.h"
#include "platform/domain/tests/domain_fixture.h"
#include "testing/test_env.h"

namespace zq::domain::testing {
namespace {

const char* const kFixedSel = "Name==\"f1\"";
const char* const kAggregateSel = "Name==\"fl\" && ResourceType==1";
const std::string kFixed = quote(kFixedSel), kAggregate = quote(kAggregateSel);

class TestresDomain : public DomainFixture {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/zqtestresXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("ZQ_DOMAIN", dir_.c_str(), 1);
    ::setenv("ZQ_TIME_SCALE", "50", 1);
    std::string build = std::filesystem::absolute(buildDir()).lexically_normal().string();
    ::setenv("NLSPATH", (build + "/msg/%N").c_str(), 1);
    tools_ = build + "/platform/domain/";
    RunResult c = run(tools_ + "zqdomain create " + dir_ + " --nodes 3 --name c1 --rm " + build + "/testres/testresd");
    ASSERT_EQ(c.rc, 0) << c.out;
    RunResult s = run(tools_ + "zqdomain start " + dir_);
    ASSERT_EQ(s.rc, 0) << s.out;
    // Ready when every node's testresd is in step with the group: a define it refuses by its
    // own validation shows that (a list answers before the programs are there).
    for (int k = 1; k <= 3; ++k) {
      auto probe = [&] { return rmc(k, "define NRV.Test Name=probe TimeToStart=600").out; };
      ASSERT_TRUE(eventually([&] { return probe().find("2662-008") != std::string::npos; })) << probe();
    }
  }

  std::string value(int node, const std::string& select, const std::string& attr) {
    auto v = attrValues(rmc(node, "list NRV.Test -s " + select + " " + attr).out, attr);
    return v.size() == 1 ? v[0] : "(" + std::to_string(v.size()) + " values)";
  }
  bool becomes(int node, const std::string& select, const std::string& attr, const std::string& want) {
    return eventually([&] { return value(node, select, attr) == want; });
  }
  RunResult act(int node, const std::string& select, const std::string& action) {
    return rmc(node, "action NRV.Test -s " + select + " " + action);
  }
};

TEST_F(TestresDomain, FixedResourceFollowsItsTimersAndForcedStates) {
  std::string node2 = std::to_string(nodeIdFor(2));
  ASSERT_EQ(rmc(1, "define NRV.Test Name=f1 TimeToStart=150 TimeToStop=150 WriteToSyslog=1 NodeIDs={" + node2 + "}").rc, 0);
  ASSERT_TRUE(becomes(3, kFixed, "OpState", "2"));
  EXPECT_EQ(value(3, kFixed, "NodeIDs"), "{" + node2 + "}");
  std::string watch = watchInBackground(1, "NRV.Test", kFixedSel, "OpState!=OpState@P", 14, "OpState");

  // Online: pending online at once (the request completes), online after TimeToStart.
  ASSERT_EQ(rmc(3, std::string("online NRV.Test -s ") + kFixed).rc, 0);
  EXPECT_EQ(value(1, kFixed, "OpState"), "5");
  EXPECT_TRUE(becomes(1, kFixed, "OpState", "1"));
  // Offline from online: pending offline, then offline; offline when offline changes nothing.
  ASSERT_EQ(rmc(2, std::string("offline NRV.Test -s ") + kFixed).rc, 0);
  EXPECT_EQ(value(2, kFixed, "OpState"), "6");
  EXPECT_TRUE(becomes(2, kFixed, "OpState", "2"));
  ASSERT_EQ(rmc(2, std::string("offline NRV.Test -s ") + kFixed).rc, 0);
  EXPECT_EQ(value(2, kFixed, "OpState"), "2");

  // A forced state holds at once; a later online still goes pending online, then online.
  ASSERT_EQ(rmc(1, std::string("set NRV.Test -s ") + kFixed + " ForceOpState=3").rc, 0);
  EXPECT_TRUE(becomes(3, kFixed, "OpState", "3"));
  ASSERT_EQ(rmc(1, std::string("online NRV.Test -s ") + kFixed).rc, 0);
  EXPECT_TRUE(becomes(1, kFixed, "OpState", "1"));
  // Setting the value it already has forces the state again.
  ASSERT_EQ(rmc(2, std::string("set NRV.Test -s ") + kFixed + " ForceOpState=3").rc, 0);
  EXPECT_TRUE(becomes(3, kFixed, "OpState", "3"));

  // A failed start: failed offline forced while pending online; the pending start still ends
  // online, and a reset brings the resource offline.
  ASSERT_EQ(rmc(1, std::string("set NRV.Test -s ") + kFixed + " TimeToStart=300").rc, 0);
  ASSERT_EQ(rmc(1, std::string("reset NRV.Test -s ") + kFixed).rc, 0);
  EXPECT_TRUE(becomes(1, kFixed, "OpState", "2"));
  ASSERT_EQ(rmc(1, std::string("online NRV.Test -s ") + kFixed).rc, 0);
  ASSERT_EQ(rmc(1, std::string("set NRV.Test -s ") + kFixed + " ForceOpState=3").rc, 0);
  EXPECT_EQ(value(1, kFixed, "OpState"), "3");
  EXPECT_TRUE(becomes(1, kFixed, "OpState", "1"));
  ASSERT_EQ(rmc(3, std::string("reset NRV.Test -s ") + kFixed).rc, 0);
  EXPECT_TRUE(becomes(1, kFixed, "OpState", "2"));

  // The registration saw every transition, each from the value before it.
  std::vector<std::string> want = {"2", "5", "1", "6", "2", "3", "5", "1", "3", "2", "5", "3", "1", "2"};
  ASSERT_TRUE(eventually([&] { return attrValues(slurp(watch), "OpState").size() >= want.size(); })) << slurp(watch);
  std::vector<std::string> seen = attrValues(slurp(watch), "OpState");
  seen.resize(want.size());
  EXPECT_EQ(seen, want) << slurp(watch);

  // With TimeToStart 0 an online request still shows pending online first, then online at the
  // scheduler's next turn.
  ASSERT_EQ(rmc(2, "define NRV.Test Name=f0").rc, 0);
  ASSERT_TRUE(becomes(1, "'Name==\"f0\"'", "OpState", "2"));
  std::string quick = watchInBackground(3, "NRV.Test", "Name==\"f0\"", "OpState!=OpState@P", 3, "OpState");
  ASSERT_EQ(rmc(1, "online NRV.Test -s 'Name==\"f0\"'").rc, 0);
  EXPECT_TRUE(eventually([&] { return attrValues(slurp(quick), "OpState").size() >= 3; })) << slurp(quick);
  EXPECT_EQ(attrValues(slurp(quick), "OpState"), (std::vector<std::string>{"2", "5", "1"})) << slurp(quick);
}

TEST_F(TestresDomain, QueriesAloneFollowTheState) {
  // Nobody watches: every value comes from a query, from the owner's node and from the others.
  std::string node2 = std::to_string(nodeIdFor(2));
  ASSERT_EQ(rmc(1, "define NRV.Test Name=f1 TimeToStart=50 NodeIDs={" + node2 + "}").rc, 0);
  ASSERT_TRUE(becomes(2, kFixed, "OpState", "2"));
  ASSERT_EQ(rmc(1, std::string("online NRV.Test -s ") + kFixed).rc, 0);
  EXPECT_EQ(value(2, kFixed, "OpState"), "5");
  EXPECT_TRUE(becomes(1, kFixed, "OpState", "1"));
  EXPECT_EQ(value(3, kFixed, "OpState"), "1");
  ASSERT_EQ(rmc(3, std::string("set NRV.Test -s ") + kFixed + " ForceOpState=4").rc, 0);
  EXPECT_TRUE(becomes(1, kFixed, "OpState", "4"));
  EXPECT_EQ(value(2, kFixed, "OpState"), "4");
  ASSERT_EQ(rmc(3, std::string("reset NRV.Test -s ") + kFixed).rc, 0);
  EXPECT_TRUE(becomes(3, kFixed, "OpState", "2"));
}

TEST_F(TestresDomain, CommandsOnANameGoToTheAggregateOrTheNodesConstituent) {
  // A selection by name matches the aggregate and its three constituents.
  ASSERT_EQ(rmc(2, "define NRV.Test Name=fl ResourceType=1").rc, 0);
  const std::string byName = "'Name==\"fl\"'";
  ASSERT_TRUE(eventually([&] { return attrValues(rmc(3, "list NRV.Test -s " + byName + " Name").out, "Name").size() == 4; }));
  auto online = [&] {
    std::vector<std::string> nodes;
    std::string out = rmc(1, "list NRV.Test -s 'Name==\"fl\" && ResourceType==0 && OpState==1' NodeIDs").out;
    for (const std::string& n : attrValues(out, "NodeIDs")) nodes.push_back(n);
    return nodes;
  };
  auto on = [](int node) { return "{" + std::to_string(nodeIdFor(node)) + "}"; };
  // With --node: that node's constituent only.
  RunResult r = rmc(1, "online NRV.Test -s " + byName + " --node node2");
  ASSERT_EQ(r.rc, 0) << r.out;
  EXPECT_TRUE(eventually([&] { return online() == std::vector<std::string>{on(2)}; })) << rmc(1, "list NRV.Test OpState").out;
  ASSERT_EQ(rmc(1, "offline NRV.Test -s " + byName + " --node node2").rc, 0);
  EXPECT_TRUE(eventually([&] { return online().empty(); }));
  // Without: the aggregate only, which runs on the asking node's constituent.
  ASSERT_EQ(rmc(3, "online NRV.Test -s " + byName).rc, 0);
  EXPECT_TRUE(eventually([&] { return online() == std::vector<std::string>{on(3)}; })) << rmc(1, "list NRV.Test OpState").out;
  // With --all: every resource selected.
  ASSERT_EQ(rmc(1, "online NRV.Test -s " + byName + " --all").rc, 0);
  EXPECT_TRUE(eventually([&] { return online().size() == 3; }));
  RunResult nowhere = rmc(1, "online NRV.Test -s 'Name==\"fl\" && ResourceType==0' --node node9");
  EXPECT_NE(nowhere.rc, 0);
  EXPECT_NE(nowhere.out.find("no node is named node9"), std::string::npos) << nowhere.out;
  // An undefine by name removes the constituents with the aggregate: no errors for them.
  for (int node : {1, 2, 3}) ASSERT_EQ(rmc(node, "reset NRV.Test -s 'Name==\"fl\" && ResourceType==0' --all").rc, 0);
  RunResult undefine = rmc(2, "undefine NRV.Test -s " + byName);
  EXPECT_EQ(undefine.rc, 0) << undefine.out;
  EXPECT_EQ(undefine.out.find("error"), std::string::npos) << undefine.out;
  EXPECT_TRUE(eventually([&] { return attrValues(rmc(1, "list NRV.Test -s " + byName + " Name").out, "Name").empty(); }));
}

TEST_F(TestresDomain, FloatingResourceMovesWithItsConstituents) {
  ASSERT_EQ(rmc(2, "define NRV.Test Name=fl ResourceType=1 MoveTime=30").rc, 0);
  const char* parts = "'Name==\"fl\" && ResourceType==0'";
  ASSERT_TRUE(eventually([&] { return attrValues(rmc(3, std::string("list NRV.Test -s ") + parts + " AggregateResource").out,
                                             "AggregateResource").size() == 3; }));
  EXPECT_TRUE(becomes(1, kAggregate, "OpState", "2"));
  std::string moves = watchInBackground(2, "NRV.Test", kAggregateSel, "MoveState.State != MoveState@P.State", 8, "MoveState");

  // The aggregate's state follows its constituents: online when one is.
  for (const char* node : {"node3", "node1"}) {
    ASSERT_EQ(rmc(2, std::string("online NRV.Test -s ") + kAggregate + " --node " + node).rc, 0);
  }
  EXPECT_TRUE(becomes(2, kAggregate, "OpState", "1"));
  const char* onNode2 = "'Name==\"fl\" && ResourceType==0 && OpState==2'";
  EXPECT_EQ(attrValues(rmc(1, std::string("list NRV.Test -s ") + onNode2 + " NodeIDs").out, "NodeIDs"),
            std::vector<std::string>{"{" + std::to_string(nodeIdFor(2)) + "}"});

  // Prepare, a second prepare refused, ready with the online constituents' nodes, complete.
  ASSERT_EQ(act(3, kAggregate, "MovePrepare").rc, 0);
  RunResult again = act(2, kAggregate, "MovePrepare");
  EXPECT_NE(again.rc, 0);
  EXPECT_NE(again.out.find("2662-012"), std::string::npos) << again.out;
  std::string ready = "{2, {" + std::to_string(nodeIdFor(1)) + ", " + std::to_string(nodeIdFor(3)) + "}}";
  EXPECT_TRUE(becomes(1, kAggregate, "MoveState", ready));
  for (int node : {2, 3}) EXPECT_EQ(value(node, kAggregate, "MoveState"), ready) << node;  // the leader's
  ASSERT_EQ(act(2, kAggregate, "MoveComplete").rc, 0);
  EXPECT_TRUE(becomes(1, kAggregate, "MoveState", "{0, {}}"));

  // A failing prepare: complete refused, cancel accepted.
  ASSERT_EQ(rmc(3, std::string("set NRV.Test -s ") + kAggregate + " MoveFail=1").rc, 0);
  RunResult cancel0 = act(1, kAggregate, "MoveCancel");
  EXPECT_NE(cancel0.out.find("2662-016"), std::string::npos) << cancel0.out;
  ASSERT_EQ(act(1, kAggregate, "MovePrepare").rc, 0);
  EXPECT_TRUE(becomes(1, kAggregate, "MoveState", "{3, {}}"));
  RunResult complete = act(1, kAggregate, "MoveComplete");
  EXPECT_NE(complete.out.find("2662-013"), std::string::npos) << complete.out;
  ASSERT_EQ(act(3, kAggregate, "MoveCancel").rc, 0);
  EXPECT_TRUE(becomes(1, kAggregate, "MoveState", "{0, {}}"));

  std::vector<std::string> want = {"0", "1", "2", "4", "0", "1", "3", "4", "0"};
  ASSERT_TRUE(eventually([&] { return attrValues(slurp(moves), "MoveState").size() >= 8; })) << slurp(moves);
  std::vector<std::string> states;
  for (const std::string& v : attrValues(slurp(moves), "MoveState")) states.push_back(v.substr(1, v.find(',') - 1));
  states.resize(8);
  want.resize(8);  // the immediate first event and seven changes
  EXPECT_EQ(states, want) << slurp(moves);

  // Move actions on a constituent are refused; the quorum state is set on the aggregate.
  RunResult onPart = act(1, parts, "MovePrepare");
  EXPECT_NE(onPart.out.find("2662-011"), std::string::npos) << onPart.out;
  ASSERT_EQ(act(3, kAggregate, "SetOpQuorumState OpQuorum=7").rc, 0);
  EXPECT_TRUE(becomes(1, kAggregate, "OpQuorumState", "7"));
  RunResult two = act(3, kAggregate, "SetOpQuorumState A=1 B=2");
  EXPECT_NE(two.out.find("2662-018"), std::string::npos) << two.out;

  // All constituents offline (an aggregate's offline runs on the asking node): offline.
  for (int node : {3, 1}) ASSERT_EQ(rmc(node, std::string("offline NRV.Test -s ") + kAggregate).rc, 0);
  EXPECT_TRUE(becomes(3, kAggregate, "OpState", "2"));
}

TEST_F(TestresDomain, BadInputIsRefusedWithItsCatalogMessage) {
  struct Case {
    const char* args;
    const char* message;
  } cases[] = {
      {"Name=b TimeToStart=600", "2662-008 The time in the Start/Stop/Move attribute must be >= 0 and < 600"},
      {"Name=b MoveTime=1000", "2662-008"},
      {"Name=b ForceOpState=7", "2662-009 The value of ForceOpState must be a valid rmc opstate"},
      {"Name=b ResourceType=2", "2662-007 The value of the ResourceType attribute must be 0 or 1."},
      {"Name=b WriteToSyslog=2", "2662-006 The value of the attribute must be 0 or 1."},
      {"Name=b MoveFail=5 TimeToStop=700", "2662-008"},  // the last error found wins
  };
  for (const Case& c : cases) {
    RunResult d = rmc(2, std::string("define NRV.Test ") + c.args);
    EXPECT_NE(d.rc, 0) << c.args;
    EXPECT_NE(d.out.find(c.message), std::string::npos) << c.args << ": " << d.out;
  }
  EXPECT_EQ(attrValues(rmc(1, "list NRV.Test Name").out, "Name").size(), 0u);

  // Accepted edges; a bad change is refused and leaves the value.
  ASSERT_EQ(rmc(3, "define NRV.Test Name=f1 TimeToStart=599 ForceOpState=8").rc, 0);
  RunResult set = rmc(1, std::string("set NRV.Test -s ") + kFixed + " TimeToStart=600");
  EXPECT_NE(set.rc, 0);
  EXPECT_NE(set.out.find("2662-008"), std::string::npos) << set.out;
  EXPECT_EQ(value(1, kFixed, "TimeToStart"), "599");

  // Actions on a resource that does not exist, and an action the class does not have.
  RunResult none = act(1, "'Name==\"nothing\"'", "MovePrepare");
  EXPECT_NE(none.rc, 0);
  RunResult unknown = act(1, kFixed, "NoSuchAction");
  EXPECT_NE(unknown.rc, 0) << unknown.out;
}

TEST(TestresAlone, ExitsWithoutRestartOutsideAPeerDomain) {
  zq::testing::TempRoot root;
  ::unsetenv("ZQ_DOMAIN");
  std::string program = std::filesystem::absolute(buildDir() + "/testres/testresd").lexically_normal().string();
  RunResult r = run("env ZQ_ROOT=" + root.path() + " " + program);
  EXPECT_EQ(r.rc, 255) << r.out;
}

}  // namespace
}  // namespace zq::domain::testing
