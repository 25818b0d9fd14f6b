// An administrator's history in a simulated domain of three nodes (real processes: recoveryd and
// testresd on every node): group g of the floating f, allowed on an equivalency of the two nodes
// other than the master's, after an operator's offline request and its cancel, the nominal state
// off and on and a move: the node g runs on goes down three times, and each time g is online on
// the other allowed node before the node comes back. A move interrupted by an operator's offline
// request leaves g Offline, and online on the other allowed node once the request is cancelled. A
// daemon stopped (SIGSTOP) until the master expels it, then let go, restarts and joins again: the
// next configuration change succeeds at once and reaches every node.
#include <signal.h>

#include <regex>
#include <string>
#include <vector>

#include "daemon/bridge/deck/tests/floating_domain.h"

namespace {

using zq::deck::testing::eventually;
using zq::deck::testing::FloatingDomain;
using zq::deck::testing::kGroup;

class AutomationHistoryDomain : public FloatingDomain {
 protected:
  // g allowed on the nodes given: an equivalency of their NRV.PeerNode resources.
  void allowOn(int ask, const std::vector<int>& nodes) {
    std::string members;
    for (int k : nodes) {
      const std::string out = rmc(ask, "list NRV.PeerNode -s 'Name==\"node" + std::to_string(k) + "\"' Name").out;
      std::smatch h;
      ASSERT_TRUE(std::regex_search(out, h, std::regex("Resource Handle = ([^\\n]+)"))) << out;
      members += (members.empty() ? "" : ", ") + ("\"" + h[1].str() + "\"");
    }
    auto e = rmc(ask, "define NRV.Equivalency Name=allowed MemberClass=NRV.PeerNode 'Membership={" + members + "}'");
    ASSERT_EQ(e.rc, 0) << e.out;
    std::vector<std::string> eq =
        attrValues(rmc(ask, "list NRV.Equivalency -s 'Name==\"allowed\"' ResourceHandle").out, "ResourceHandle");
    ASSERT_EQ(eq.size(), 1u);
    auto set = rmc(ask, std::string("set NRV.ResourceGroup -s ") + kGroup + " 'AllowedNode=\"" + eq[0] + "\"'");
    ASSERT_EQ(set.rc, 0) << set.out;
  }
  // An operator's request on g (1 offline, 2 move away from the nodes given, 3 cancel).
  void request(int ask, int action, const std::string& nodes = "") {
    zq::domain::testing::RunResult r;
    ASSERT_TRUE(eventually([&] {
      r = rmc(ask, std::string("action NRV.ResourceGroup -s ") + kGroup + " SubmitRequest Priority=u32:0 Action=u32:" +
                       std::to_string(action) + " Source=str:Operator 'Nodes=u64[]:{" + nodes +
                       "}' UserID=str:op Comments=str:history");
      return r.rc == 0;
    }, 60000)) << r.out;
  }
  // g of f (constituents on every node) allowed on the nodes other than the master (m_), defined
  // there, with the active version raised for operator requests.
  void defineAllowedGroup() {
    m_ = master({1, 2, 3});
    ASSERT_NE(m_, 0);
    allowed_ = nodesBut(m_);
    ASSERT_NO_FATAL_FAILURE(defineFloating({1, 2, 3}, m_));
    ASSERT_NO_FATAL_FAILURE(allowOn(m_, allowed_));
    ASSERT_NO_FATAL_FAILURE(raiseActiveVersion(m_));
  }
  std::string diagnostics(int ask) {
    std::vector<std::string> h =
        attrValues(rmc(ask, std::string("list NRV.ResourceGroup -s ") + kGroup + " ResourceHandle").out, "ResourceHandle");
    return h.empty() ? "" : rmc(ask, "class-action NRV.DROMAControl velmardiag 'Resource=str:" + h[0] + "'").out;
  }

  int m_ = 0;
  std::vector<int> allowed_;
};

TEST_F(AutomationHistoryDomain, AGroupAllowedOnAnEquivalencyOfTwoNodesFailsOverThreeTimesAfterItsHistory) {
  ASSERT_NO_FATAL_FAILURE(defineAllowedGroup());
  const int m = m_;
  const std::vector<int> allowed = allowed_;
  ASSERT_NO_FATAL_FAILURE(setOnline(m));
  int on = onlineElsewhere(m, m, 90000);
  ASSERT_NE(on, 0) << "group " << groupState(m);

  // The history: an operator's offline request and its cancel, the nominal state off and on, a
  // move to the other allowed node.
  ASSERT_NO_FATAL_FAILURE(request(m, 1));
  ASSERT_TRUE(eventually([&] { return groupState(m) == "2"; }, 60000)) << groupState(m);
  ASSERT_NO_FATAL_FAILURE(request(m, 3));
  ASSERT_NE(on = onlineElsewhere(m, m, 120000), 0) << "group " << groupState(m) << "\n" << diagnostics(m);
  ASSERT_EQ(rmc(m, std::string("set NRV.ResourceGroup -s ") + kGroup + " NominalState=1").rc, 0);
  ASSERT_TRUE(eventually([&] { return groupState(m) == "2"; }, 60000)) << groupState(m);
  ASSERT_NO_FATAL_FAILURE(setOnline(m));
  ASSERT_NE(on = onlineElsewhere(m, m, 120000), 0) << "group " << groupState(m) << "\n" << diagnostics(m);
  ASSERT_NO_FATAL_FAILURE(request(m, 2, ids_[on]));
  const int other = allowed[0] == on ? allowed[1] : allowed[0];
  ASSERT_EQ(onlineElsewhere(m, on, 120000), other) << "group " << groupState(m) << "\n" << diagnostics(m);
  on = other;

  for (int loss = 1; loss <= 3; ++loss) {
    const int next = allowed[0] == on ? allowed[1] : allowed[0];
    ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(on) + " down").rc, 0);
    EXPECT_EQ(onlineElsewhere(m, on, 120000), next) << "loss " << loss << ": group " << groupState(m) << "\n"
                                                    << diagnostics(m);
    ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(on) + " up").rc, 0);
    ASSERT_EQ(domain("wait " + dir_ + " 120").rc, 0);
    ASSERT_EQ(master({1, 2, 3}), m);
    on = next;
  }
}

// The daemon of a node other than the master is stopped until the master's group services
// expel it (a change made meanwhile goes on without it), then let go: it ends itself as an
// expelled daemon does and comes back. Once every node is in configuration again, a change
// succeeds at the first attempt (no member refuses its block as not newer than its committed
// version) and every node holds it.
TEST_F(AutomationHistoryDomain, AChangeRightAfterAnExpelledDaemonCameBackSucceedsAtOnce) {
  const int m = master({1, 2, 3});
  ASSERT_NE(m, 0);
  const int victim = m == 3 ? 2 : 3;
  ASSERT_TRUE(eventually([&] { return rmc(m, "define NRV.ResourceGroup Name=before").rc == 0; }, 60000));
  const int pid = pidOf(victim, "recoveryd");
  ASSERT_NE(pid, 0);
  ASSERT_EQ(::kill(pid, SIGSTOP), 0);
  const std::string trace = dir_ + "/nodes/" + std::to_string(m) + "/root/var/zq/d52/log/mc/NRV.Tavelun/trace";
  const bool expelled = eventually([&] {
    return (slurp(trace + ".1") + slurp(trace)).find("MEMBER LEAVING id=" + std::to_string(victim)) != std::string::npos;
  }, 120000);
  if (expelled) {
    auto during = rmc(m, "define NRV.ResourceGroup Name=during");
    EXPECT_EQ(during.rc, 0) << during.out;
  }
  ::kill(pid, SIGCONT);
  ASSERT_TRUE(expelled) << "the stopped daemon was not expelled";
  ASSERT_TRUE(eventually([&] { return pidOf(victim, "recoveryd") != 0 && pidOf(victim, "recoveryd") != pid; }, 120000))
      << domain("status " + dir_).out;
  ASSERT_EQ(master({1, 2, 3}), m);
  for (const char* name : {"after", "again"}) {
    auto r = rmc(m, std::string("define NRV.ResourceGroup Name=") + name);
    EXPECT_EQ(r.rc, 0) << name << ": " << r.out;
  }
  for (int k = 1; k <= 3; ++k) {
    EXPECT_TRUE(eventually([&] {
      const std::vector<std::string> names = attrValues(rmc(k, "list NRV.ResourceGroup Name").out, "Name");
      return names.size() == 4u;
    }, 60000)) << "node " << k << ": " << rmc(k, "list NRV.ResourceGroup Name").out;
  }
}

// A move asked while g runs, an operator's offline request while the move stops f: g reads
// Offline once f is down (not Pending Offline with the move's placement). Then the request's
// cancel: g wants online with the move still to carry out, and is online on the other allowed
// node.
TEST_F(AutomationHistoryDomain, AGroupStoppedByTheOperatorDuringAMoveIsOnlineAgainAfterTheCancel) {
  ASSERT_NO_FATAL_FAILURE(defineAllowedGroup());
  const int m = m_;
  const std::vector<int> allowed = allowed_;
  ASSERT_EQ(rmc(m, "set NRV.Test -s 'Name==\"f\" && ResourceType==1' TimeToStop=100").rc, 0);
  ASSERT_NO_FATAL_FAILURE(setOnline(m));
  const int on = onlineElsewhere(m, m, 90000);
  ASSERT_NE(on, 0) << "group " << groupState(m);
  ASSERT_NO_FATAL_FAILURE(request(m, 2, ids_[on]));
  ASSERT_TRUE(eventually([&] { return constituents(m)[on] == "6"; }, 30000)) << constituents(m)[on];
  ASSERT_NO_FATAL_FAILURE(request(m, 1));
  ASSERT_TRUE(eventually([&] { return groupState(m) == "2"; }, 60000))
      << "group " << groupState(m) << "\n" << diagnostics(m);
  ASSERT_NO_FATAL_FAILURE(request(m, 3));
  EXPECT_NE(onlineElsewhere(m, m, 120000), 0) << "group " << groupState(m) << "\n" << diagnostics(m);
}

}  // namespace
