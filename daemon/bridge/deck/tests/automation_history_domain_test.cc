// An administrator's history in a simulated domain of three nodes (real processes: recoveryd and
// testresd on every node): group g of the floating f, allowed on an equivalency of the two nodes
// other than the master's, after an operator's offline request and its cancel, the nominal state
// off and on and a move: the node g runs on goes down three times, and each time g is online on
// the other allowed node before the node comes back. A move interrupted by an operator's offline
// request leaves g Offline, and online on the other allowed node once the request is cancelled. A
// daemon stopped (SIGSTOP) until the master expels it, then let go, restarts and joins again: the
// next configuration change succeeds at once and reaches every node. A move asked as soon as a new
// master took over from a killed one is carried out. The same group with the
// floating application a beside f (a DependsOn f, globalresd on every node too), allowed on the
// master's node and one other: after rounds of operator requests, offline and online cycles, a
// move and nodes going and coming back, each loss of the node it runs on (the master's among them)
// sees it online on the other.
#include <signal.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "daemon/bridge/deck/tests/floating_domain.h"

namespace {

using zq::deck::testing::eventually;
using zq::deck::testing::FloatingDomain;
using zq::deck::testing::kCommandTimeouts;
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
  // An operator's request on g (0 online, 1 offline, 2 move away from the nodes given, 3 cancel).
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


// Group g of the floating test resource f and the floating application a (a DependsOn f, a's
// instance a marker file under its node's install root), allowed on an equivalency of the
// master's node and one other, so that the losses alternate between the master's node (a
// takeover) and the other. Each round is an administrator's history asked on the node outside the
// equivalency: the nominal state off and on, an operator's online request and an offline one,
// each cancelled, a move to the other allowed node, the node outside and the idle allowed node
// down and up again, then the loss of the node g runs on: g is online on
// the other allowed node before the lost node comes back. (A lost node's application was stopped
// for its lost supporter there: g placed back on that node later starts there.)
class ApplicationHistoryDomain : public AutomationHistoryDomain {
 protected:
  std::string extraRms() override { return " --rm " + zq::domain::testing::quote(built("globalres/globalresd")); }
  void prepareNodes() override {
    // Time 10 times faster only, as an administrator's domain runs it: a lost node's resource
    // managers then fall silent one after the other in the daemon's view.
    ::setenv("ZQ_TIME_SCALE", "10", 1);
    apps_ = dir_ + "/apps";
    const std::string root = "#!/bin/sh\nR=$(tr '\\0' '\\n' < /proc/$PPID/environ | sed -n 's/^ZQ_ROOT=//p'); M=\"$R/app-a\"";
    writeScripts(apps_, root, {{"start.sh", "; echo $$ > \"$M\"\n"}, {"stop.sh", "; rm -f \"$M\"\n"},
                               {"monitor.sh", "; test -f \"$M\" && exit 1; exit 2\n"}});
  }
  void defineWeb(int ask, const std::vector<int>& allowed) {
    ASSERT_NO_FATAL_FAILURE(defineFloating({1, 2, 3}, ask));
    auto app = rmc(ask, "define NRV.Application Name=a ResourceType=1 UserName=" + user() + " 'NodeIDs={" + ids_[1] +
                            "," + ids_[2] + "," + ids_[3] + "}' StartCommand=" +
                            zq::domain::testing::quote(apps_ + "/start.sh") + " StopCommand=" +
                            zq::domain::testing::quote(apps_ + "/stop.sh") + " MonitorCommand=" +
                            zq::domain::testing::quote(apps_ + "/monitor.sh") + kCommandTimeouts);
    ASSERT_EQ(app.rc, 0) << app.out;
    ASSERT_NO_FATAL_FAILURE(addToGroup(ask, ask, "NRV.Application", "a", 1));
    auto rel = rmc(ask, "relate a DependsOn f");
    ASSERT_EQ(rel.rc, 0) << rel.out;
    ASSERT_NO_FATAL_FAILURE(allowOn(ask, allowed));
    ASSERT_NO_FATAL_FAILURE(raiseActiveVersion(ask));
  }
  // The node where f, a and g are online, asked on node ask, other than notOn (0: not within ms).
  int running(int ask, int notOn, int ms) {
    int on = 0;
    eventually([&] {
      on = onlineElsewhere(ask, notOn, 1000);
      if (on == 0) return false;
      std::vector<int> app;
      for (auto& [k, s] : constituents(ask, "NRV.Application", "a")) {
        if (s == "1") app.push_back(k);
      }
      EXPECT_LE(app.size(), 1u) << "a online on two nodes";
      return app == std::vector<int>{on};
    }, ms);
    return on;
  }
  std::string why(int ask) { return "group " + groupState(ask) + "\n" + diagnostics(ask); }

  std::string apps_;
};

TEST_F(ApplicationHistoryDomain, AGroupOfAnApplicationFailsOverEachTimeAfterAnAdministratorsHistory) {
  const int m = master({1, 2, 3});
  ASSERT_NE(m, 0);
  const std::vector<int> allowed = {m, m % 3 + 1};
  const int outside = 6 - allowed[0] - allowed[1];
  ASSERT_NO_FATAL_FAILURE(defineWeb(m, allowed));
  ASSERT_EQ(rmc(m, "set NRV.Test -s 'Name==\"f\" && ResourceType==1' TimeToStart=0 TimeToStop=0").rc, 0);
  ASSERT_NO_FATAL_FAILURE(setOnline(m));
  int on = running(m, 0, 120000);
  ASSERT_NE(on, 0) << why(m);
  // Node k down and up again; every node is in the daemon group again after it.
  auto bounce = [&](int k) {
    ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(k) + " down").rc, 0);
    ::unlink((dir_ + "/nodes/" + std::to_string(k) + "/root/app-a").c_str());
    ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(k) + " up").rc, 0);
    ASSERT_EQ(domain("wait " + dir_ + " 120").rc, 0);
    ASSERT_NE(master({1, 2, 3}), 0);
  };
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const int ask = outside;  // never lost
    ASSERT_EQ(rmc(ask, std::string("set NRV.ResourceGroup -s ") + kGroup + " NominalState=1").rc, 0);
    ASSERT_TRUE(eventually([&] { return groupState(ask) == "2"; }, 60000)) << why(ask);
    ASSERT_NO_FATAL_FAILURE(setOnline(ask));
    ASSERT_NE(on = running(ask, 0, 120000), 0) << why(ask);
    for (int action : {0, 1}) {  // an online request, an offline one; each cancelled
      ASSERT_NO_FATAL_FAILURE(request(ask, action));
      if (action == 1) {
        ASSERT_TRUE(eventually([&] { return groupState(ask) == "2"; }, 60000)) << why(ask);
      }
      ASSERT_NO_FATAL_FAILURE(request(ask, 3));
      ASSERT_NE(on = running(ask, 0, 120000), 0) << why(ask);
    }
    const int other = allowed[0] == on ? allowed[1] : allowed[0];
    ASSERT_NO_FATAL_FAILURE(request(ask, 2, ids_[on]));
    ASSERT_EQ(running(ask, on, 120000), other) << why(ask);
    on = other;
    // The node outside the equivalency and the allowed node g does not run on go and come back
    // (the master's node among them, at times).
    ASSERT_NO_FATAL_FAILURE(bounce(outside));
    ASSERT_NO_FATAL_FAILURE(bounce(allowed[0] == on ? allowed[1] : allowed[0]));
    ASSERT_NE(on = running(ask, 0, 120000), 0) << why(ask);

    const int next = allowed[0] == on ? allowed[1] : allowed[0];
    ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(on) + " down").rc, 0);
    // The node's application instance went with the node.
    ::unlink((dir_ + "/nodes/" + std::to_string(on) + "/root/app-a").c_str());
    EXPECT_EQ(running(ask, on, 120000), next) << "loss of node " << on << ": " << why(ask);
    ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(on) + " up").rc, 0);
    ASSERT_EQ(domain("wait " + dir_ + " 120").rc, 0);
    ASSERT_NE(master({1, 2, 3}), 0);
    on = next;
  }
}

}  // namespace

// g runs on one of the two allowed nodes when the master's daemon is killed: as soon as the new
// master takes the operator's move of g away from that node, the move is carried out (g online on
// the other allowed node), not left acknowledged with g where it ran.
TEST_F(AutomationHistoryDomain, AMoveAskedRightAfterATakeoverIsCarriedOut) {
  ASSERT_NO_FATAL_FAILURE(defineAllowedGroup());
  const int m = m_;
  ASSERT_NO_FATAL_FAILURE(setOnline(m));
  const int on = onlineElsewhere(m, m, 90000);
  ASSERT_NE(on, 0) << "group " << groupState(m);
  const int other = allowed_[0] == on ? allowed_[1] : allowed_[0];
  const int pid = pidOf(m, "recoveryd");
  ASSERT_NE(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_NO_FATAL_FAILURE(request(other, 2, ids_[on]));
  EXPECT_EQ(onlineElsewhere(other, on, 120000), other) << "group " << groupState(other) << "\n" << diagnostics(other);
}
