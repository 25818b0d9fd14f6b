// The daemon group of three nodes in a simulated domain (real processes, each running the daemon
// core through zq_droma_member): operator requests held alike by every daemon and replayed to one
// that comes back, a node removed from the domain, and a version migration voted by the group.
#include <gtest/gtest.h>

#include <signal.h>

#include <string>

#include "daemon/tests/deck_install.h"
#include "platform/domain/tests/domain_fixture.h"

namespace {

using zq::domain::testing::eventually;
using zq::domain::testing::quote;
using zq::domain::testing::run;

bool endsWith(std::string text, const std::string& tail) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class MemberDomain : public zq::domain::testing::DomainFixture {
 protected:
  // Node names that resolve to the nodes' addresses, so that a daemon can reach another's RMC.
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepareFolder());
    auto c = run(tools_ + "zqdomain create " + dir_ + " --nodes 3 --name c1 --node-names 127.0.0.1,127.0.0.2,127.0.0.3" +
                 " --rm " + quote(built("daemon/zq_droma_member")));
    ASSERT_EQ(c.rc, 0) << c.out;
    zq::daemon::testing::installDeck(zq::domain::testing::buildDir(), dir_, 3);
    ASSERT_NO_FATAL_FAILURE(startCreated());
    ASSERT_TRUE(eventually([&] { return count(status(), "   Joined Member Count  : 3\n") == 3; }, 60000)) << status();
    // The configuration is complete on every daemon: the updates of its start are over.
    ASSERT_TRUE(eventually([&] { return count(status(), "   In Config State      : TRUE\n") == 3; }, 60000)) << status();
    const std::string text = status();
    for (int k = 1; k <= 3; ++k) {
      if (count(text, "(node number = " + std::to_string(k) + ")") == 3) master_ = k;
    }
    ASSERT_GT(master_, 0) << text;
  }
  std::string status() { return domain("status " + dir_).out; }
  // A daemon request to node's daemon; its answer.
  std::string ask(int node, int request, const std::string& text = "x", int parm1 = 0) {
    return domain("daemon " + dir_ + " " + std::to_string(node) + " NRV.Tavelun " + std::to_string(request) + " " +
                  std::to_string(parm1) + " 0 " + quote(text))
        .out;
  }
  // The daemon's main trace.
  std::string traces(int node) {
    return slurp(dir_ + "/nodes/" + std::to_string(node) + "/root/var/zq/c1/log/mc/NRV.Tavelun/trace");
  }
  int other(int skip = 0) {
    for (int k = 1; k <= 3; ++k) {
      if (k != master_ && k != skip) return k;
    }
    return 0;
  }
  int master_ = 0;
};

TEST_F(MemberDomain, RequestsMadeOnTheMasterAreHeldAlikeAndReplayedToADaemonThatCameBack) {
  std::string define;
  ASSERT_TRUE(eventually([&] {
    auto r = rmc(master_, "define NRV.ResourceGroup Name=web");
    define = r.out;
    return r.rc == 0;
  }, 60000)) << define;
  const size_t at = define.find("Resource Handle = ");
  ASSERT_NE(at, std::string::npos) << define;
  const std::string group = "web " + define.substr(at + 18, define.find('\n', at) - at - 18);
  std::string submitted = ask(master_, 950, "web 1 0 Operator");
  ASSERT_NE(submitted.find("submitted"), std::string::npos) << submitted;
  std::string held = ask(master_, 951, group);
  ASSERT_NE(held.find("priority::1::action::0::source::Operator::"), std::string::npos) << held;
  for (int k = 1; k <= 3; ++k) EXPECT_TRUE(eventually([&] { return ask(k, 951, group) == held; })) << k << ask(k, 951, group);

  // A daemon that ends comes back and gets the held requests in the replay of its join.
  const int back = other();
  const std::string replay = "SendAllRequests send time synchronization message";
  const size_t replays = count(traces(master_), replay);
  const int pid = rmPid(back);
  ASSERT_GT(pid, 0) << status();
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] {
    int now = rmPid(back);
    return now > 0 && now != pid;
  }, 60000)) << status();
  EXPECT_TRUE(eventually([&] { return ask(back, 951, group) == held; }, 60000)) << ask(back, 951, group);
  EXPECT_GT(count(traces(master_), replay), replays);
}

TEST_F(MemberDomain, ARemovedNodeIsDroppedByEveryDaemonAndTheMasterCommitsOneUpdate) {
  const int third = other(other());
  ASSERT_NE(third, 0);
  const size_t mark = traces(master_).size();
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(third) + " remove").rc, 0);
  std::string kept;
  for (int k = 1; k <= 3; ++k) kept += k == third ? "" : (kept.empty() ? "" : ",") + std::to_string(k);
  for (int k = 1; k <= 3; ++k) {
    if (k == third) continue;
    EXPECT_TRUE(eventually([&] { return endsWith(ask(k, 954), "nodes " + kept); }))
        << k << ": " << ask(k, 954);
  }
  EXPECT_TRUE(eventually([&] { return count(status(), "   Total Node Count     : 2\n") == 2; })) << status();
  // The master's update of the removal; the others change their models only.
  EXPECT_TRUE(eventually([&] {
    return count(traces(master_).substr(mark), "(rmc) begun: UPD_OWNED_RC") == 1;
  })) << traces(master_).substr(mark);
  EXPECT_EQ(count(traces(other(third)), "(rmc) begun"), 0u);
}

TEST_F(MemberDomain, ACompletedMigrationRaisesTheActiveVersionOnEveryDaemonAndOneVotedDownKeepsIt) {
  for (int k = 1; k <= 3; ++k) ASSERT_NE(ask(k, 953, "2.1.0.0").find("active 2.1.0.0"), std::string::npos);
  const std::string before = ask(master_, 954);
  ASSERT_NE(before.find("automation 1 migration 0"), std::string::npos) << before;
  ask(master_, 952, "2.2.0.1");
  EXPECT_TRUE(eventually([&] { return count(status(), "   Our AVN              : 2.2.0.1\n") == 3; })) << status();
  EXPECT_TRUE(eventually([&] {
    return traces(master_).find("replicateAVN() AVN: 2.2.0.1") != std::string::npos;
  })) << traces(master_);
  EXPECT_TRUE(eventually([&] { return ask(master_, 954).find("automation 1 migration 0") != std::string::npos; }));

  // A version above what the daemons run is voted down: the version stays, automation comes back.
  ask(master_, 952, "2.2.0.2", 1);
  EXPECT_TRUE(eventually([&] {
    return traces(master_).find("migration to 0x2020002 refused") != std::string::npos;
  })) << traces(master_);
  EXPECT_TRUE(eventually([&] { return ask(master_, 954).find("automation 1 migration 0") != std::string::npos; }));
  EXPECT_EQ(count(status(), "   Our AVN              : 2.2.0.1\n"), 3u) << status();
}

}  // namespace
