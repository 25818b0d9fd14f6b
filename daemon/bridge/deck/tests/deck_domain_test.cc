// The logic deck in a simulated domain of three nodes (real processes: recoveryd and testresd on
// every node): a group of two test resources comes online when its nominal state is set online
// and goes offline when it is set offline; a member is refused while the group runs (the tree
// lock is denied) and accepted once it is offline (granted); two members ordered by StartsAfter come
// online in that order and go offline in reverse; an operator's offline request on an online
// group stops its members and its cancellation brings them back; a tree whose nested group runs
// refuses changes of its top group and of the nested group, and accepts them once it is offline;
// a top group follows the state of the nested group it holds, online and offline.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "daemon/tests/daemon_domain.h"
#include "daemon/tests/deck_install.h"

namespace {

using zq::domain::testing::eventually;
using zq::domain::testing::run;

// Requests need an active version of at least 1.2.0.0 (raiseActiveVersion).
class DeckDomain : public zq::daemon::testing::DaemonDomain {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepareFolder());
    auto c = run(tools_ + "zqdomain create " + dir_ + " --nodes 3 --name d51 --node-names 127.0.0.1,127.0.0.2,127.0.0.3" +
                 " --rm " + zq::domain::testing::quote(built("testres/testresd")) + " --rm " +
                 zq::domain::testing::quote(built("daemon/recoveryd")));
    ASSERT_EQ(c.rc, 0) << c.out;
    zq::daemon::testing::installDeck(zq::domain::testing::buildDir(), dir_, 3);
    ASSERT_NO_FATAL_FAILURE(startCreated());
  }
  std::string one(int node, const std::string& args, const std::string& attr) {
    std::vector<std::string> v = attrValues(rmc(node, args).out, attr);
    return v.empty() ? "" : v.front();
  }
  std::string state(const std::string& name) {
    return one(1, "list NRV.Test -s 'Name==\"" + name + "\"' OpState", "OpState");
  }
  std::string iv_lastRefusal;
  std::string groupState() { return one(1, "list NRV.ResourceGroup -s 'Name==\"g\"' OpState", "OpState"); }
  // A test resource on node 2 under automation in group; false when the define of its managed
  // resource is refused.
  bool member(const std::string& name, const std::string& group = "g") {
    const std::string node = one(1, "list NRV.PeerNode -s 'Name==\"node2\"' NodeIDs", "NodeIDs");
    if (rmc(1, "define NRV.Test Name=" + name + " TimeToStart=2 TimeToStop=2 'NodeIDs=" + node + "'").rc != 0) return false;
    const std::string handle = resource(name);
    auto r = rmc(2, "define NRV.ManagedResource 'ManagedResource=\"" + handle + "\"' MemberOf=" + group);
    iv_lastRefusal = r.out;
    return r.rc == 0;
  }
  // An operator request on g submitted on node: action 1 offline, 3 cancel.
  zq::domain::testing::RunResult request(int node, int action) {
    return rmc(node, "action NRV.ResourceGroup -s 'Name==\"g\"' SubmitRequest Priority=u32:0 Action=u32:" +
                         std::to_string(action) + " Source=str:Operator 'Nodes=u64[]:{}' UserID=str:op Comments=str:test");
  }
  // g with members A and B, its nominal state set online; returns once both are online.
  void onlineGroup() {
  ASSERT_TRUE(eventually([&] { return rmc(2, "define NRV.ResourceGroup Name=g").rc == 0; }, 30000));
  ASSERT_TRUE(member("A"));
  ASSERT_TRUE(member("B"));
  ASSERT_EQ(rmc(2, "set NRV.ResourceGroup -s 'Name==\"g\"' NominalState=0").rc, 0);
  ASSERT_TRUE(eventually([&] { return state("A") == "1" && state("B") == "1"; }, 60000))
      << state("A") << " " << state("B");
  }
  // Group name made a member of group (a nested group); false when refused.
  bool nest(const std::string& name, const std::string& group) {
    const std::string handle = one(1, "list NRV.ResourceGroup -s 'Name==\"" + name + "\"' ResourceHandle", "ResourceHandle");
    auto r = rmc(2, "define NRV.ManagedResource 'ManagedResource=\"" + handle + "\"' MemberOf=" + group);
    iv_lastRefusal = r.out;
    return r.rc == 0;
  }
  std::string resource(const std::string& name) {
    return one(1, "list NRV.Test -s 'Name==\"" + name + "\"' ResourceHandle", "ResourceHandle");
  }
};

TEST_F(DeckDomain, AGroupFollowsItsNominalStateAndIsChangedOnlyWhileOffline) {
  ASSERT_NO_FATAL_FAILURE(onlineGroup());
  ASSERT_TRUE(eventually([&] { return groupState() == "1"; }, 30000)) << groupState();

  EXPECT_FALSE(member("C")) << "a member joined a running group";
  EXPECT_NE(iv_lastRefusal.find("2621-014"), std::string::npos) << iv_lastRefusal;

  ASSERT_EQ(rmc(2, "set NRV.ResourceGroup -s 'Name==\"g\"' NominalState=1").rc, 0);
  ASSERT_TRUE(eventually([&] { return state("A") == "2" && state("B") == "2"; }, 60000))
      << state("A") << " " << state("B");
  ASSERT_TRUE(eventually([&] { return groupState() == "2"; }, 30000)) << groupState();
  EXPECT_TRUE(member("D")) << "a member was refused in an offline group";
}

TEST_F(DeckDomain, StartsAfterOrdersOnlineAndReversesOffline) {
  ASSERT_TRUE(eventually([&] { return rmc(2, "define NRV.ResourceGroup Name=g").rc == 0; }, 30000));
  ASSERT_TRUE(member("db"));
  ASSERT_TRUE(member("app"));
  ASSERT_EQ(rmc(2, "define NRV.ManagedRelationship Name=appAfterDb 'Source=\"" + resource("app") + "\"' 'Target={\"" +
                       resource("db") + "\"}' Relationship=6")
                .rc,
            0);
  // The poll at which each member was first seen in each OpState (1 online, 2 offline, 5 pending
  // online, 6 pending offline), until both are in state want. Each poll reads the one that must
  // wait first: what it shows, the other had reached before the other's read.
  auto watch = [&](const std::string& want, std::vector<const char*> order) {
    std::map<std::string, std::map<std::string, int>> first;
    int poll = 0;
    eventually([&] {
      ++poll;
      bool all = true;
      for (const char* m : order) {
        std::string s = state(m);
        first[m].emplace(s, poll);
        all = all && s == want;
      }
      return all;
    }, 60000);
    return first;
  };
  ASSERT_EQ(rmc(2, "set NRV.ResourceGroup -s 'Name==\"g\"' NominalState=0").rc, 0);
  auto up = watch("1", {"app", "db"});
  ASSERT_TRUE(up["db"].count("1") && up["app"].count("1")) << state("db") << " " << state("app");
  // app is not started before db is online.
  EXPECT_GE(std::min(up["app"].count("5") ? up["app"]["5"] : up["app"]["1"], up["app"]["1"]), up["db"]["1"]);
  ASSERT_EQ(rmc(2, "set NRV.ResourceGroup -s 'Name==\"g\"' NominalState=1").rc, 0);
  auto down = watch("2", {"db", "app"});
  ASSERT_TRUE(down["db"].count("2") && down["app"].count("2")) << state("db") << " " << state("app");
  // db is not stopped before app is offline.
  EXPECT_GE(std::min(down["db"].count("6") ? down["db"]["6"] : down["db"]["2"], down["db"]["2"]), down["app"]["2"]);
}

TEST_F(DeckDomain, AnOperatorOfflineRequestWinsOverTheNominalStateUntilCancelled) {
  ASSERT_NO_FATAL_FAILURE(raiseActiveVersion(2));
  ASSERT_NO_FATAL_FAILURE(onlineGroup());

  // Submitted on a node other than the one the group was defined on.
  auto offline = request(3, 1);
  ASSERT_EQ(offline.rc, 0) << offline.out;
  ASSERT_TRUE(eventually([&] { return state("A") == "2" && state("B") == "2"; }, 60000))
      << state("A") << " " << state("B");
  EXPECT_EQ(one(1, "list NRV.ResourceGroup -s 'Name==\"g\"' NominalState", "NominalState"), "0");

  auto cancel = request(1, 3);
  ASSERT_EQ(cancel.rc, 0) << cancel.out;
  EXPECT_TRUE(eventually([&] { return state("A") == "1" && state("B") == "1"; }, 60000))
      << state("A") << " " << state("B");
  EXPECT_TRUE(eventually([&] { return groupState() == "1"; }, 30000)) << groupState();
  // Nothing is left to cancel.
  EXPECT_NE(request(2, 3).rc, 0);
}

TEST_F(DeckDomain, ATreeIsLockedAgainstChangesWhileANestedGroupRunsAndOpenWhileItIsOffline) {
  // g, offline, holds the nested group n, which holds A and follows its own nominal state.
  ASSERT_TRUE(eventually([&] { return rmc(2, "define NRV.ResourceGroup Name=g").rc == 0; }, 30000));
  ASSERT_EQ(rmc(2, "define NRV.ResourceGroup Name=n").rc, 0);
  ASSERT_TRUE(member("A", "n"));
  ASSERT_TRUE(nest("n", "g")) << iv_lastRefusal;
  auto nominal = [&](const char* state) { return rmc(2, std::string("set NRV.ResourceGroup -s 'Name==\"n\"' NominalState=") + state).rc; };
  auto nested = [&] { return one(1, "list NRV.ResourceGroup -s 'Name==\"n\"' OpState", "OpState"); };
  ASSERT_EQ(nominal("0"), 0);
  ASSERT_TRUE(eventually([&] { return state("A") == "1" && nested() == "1"; }, 60000)) << state("A") << " " << nested();

  // While n runs, a change of the top group and one of n are both refused.
  for (const char* group : {"g", "n"}) {
    EXPECT_FALSE(member(std::string("B") + group, group)) << "a member joined " << group << " while n runs";
    EXPECT_NE(iv_lastRefusal.find("2621-014"), std::string::npos) << iv_lastRefusal;
  }

  ASSERT_EQ(nominal("1"), 0);
  ASSERT_TRUE(eventually([&] { return state("A") == "2" && nested() == "2"; }, 60000)) << state("A") << " " << nested();
  for (const char* group : {"g", "n"}) {
    EXPECT_TRUE(member(std::string("C") + group, group)) << "a member was refused in " << group << ": " << iv_lastRefusal;
  }
}

TEST_F(DeckDomain, ATopGroupFollowsTheStateOfItsNestedGroup) {
  // g holds the nested group n, which holds A; only g has a nominal state.
  ASSERT_TRUE(eventually([&] { return rmc(2, "define NRV.ResourceGroup Name=g").rc == 0; }, 30000));
  ASSERT_EQ(rmc(2, "define NRV.ResourceGroup Name=n").rc, 0);
  ASSERT_TRUE(member("A", "n"));
  ASSERT_TRUE(nest("n", "g")) << iv_lastRefusal;
  auto nested = [&] { return one(1, "list NRV.ResourceGroup -s 'Name==\"n\"' OpState", "OpState"); };
  for (const char* nominal : {"0", "1"}) {
    const std::string want = nominal[0] == '0' ? "1" : "2";
    ASSERT_EQ(rmc(2, std::string("set NRV.ResourceGroup -s 'Name==\"g\"' NominalState=") + nominal).rc, 0);
    ASSERT_TRUE(eventually([&] { return state("A") == want && nested() == want && groupState() == want; }, 60000))
        << "nominal " << nominal << ": A " << state("A") << ", n " << nested() << ", g " << groupState();
  }
}

}  // namespace
