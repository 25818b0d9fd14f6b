// Failover in a simulated domain of three nodes (real processes: recoveryd and testresd on every
// node): a floating test resource with one constituent per node, a member of group g, runs on one
// node; when that node is taken down it comes online on another node, and it is never online on
// two nodes at once. The lost node is a node other than the daemon group's master, or the master
// itself (a new master takes over from the replicated registry and carries the group on); and the
// same under the second binder (bit 8 of the operational flags), where f is a "Move" group.
// A move request takes g off its node and online on another, its MoveStatus carrying the
// request's token; a move whose start there fails is backed out, g online again where it ran.
// Groups of one fixed member that run when the master goes stay online under the new master, and
// one whose member was on the lost node is online again once that node is back.
// A fixed member whose resource manager is killed while it starts is started again by the
// restarted one, and one whose node goes down and up while it starts once its node is back. A new
// master that finds every constituent of f failed or gone places g once one is reset. A new master
// that starts while the daemon of f's node is away (killed) carries f on where it runs: it neither
// stops it there nor starts it elsewhere. A floating resource that DependsOn an equivalency with
// the ordered policy follows its members: stopped by hand or failed, the next one online is taken.
#include <signal.h>

#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "daemon/bridge/deck/tests/floating_domain.h"

namespace {

using zq::deck::testing::eventually;
using zq::deck::testing::FloatingDomain;
using zq::deck::testing::kGroup;

class FailoverDomain : public FloatingDomain {
 protected:
  // Group `group` holding the fixed NRV.Test `name` on node k.
  void defineFixed(const std::string& group, const std::string& name, int k, int timeToStart = 1) {
    ASSERT_TRUE(eventually([&] { return rmc(2, "define NRV.ResourceGroup Name=" + group).rc == 0; }, 60000));
    auto d = rmc(1, "define NRV.Test Name=" + name + " TimeToStart=" + std::to_string(timeToStart) +
                        " TimeToStop=1 'NodeIDs={" + ids_[k] + "}'");
    ASSERT_EQ(d.rc, 0) << d.out;
    std::vector<std::string> h =
        attrValues(rmc(1, "list NRV.Test -s 'Name==\"" + name + "\"' ResourceHandle").out, "ResourceHandle");
    ASSERT_EQ(h.size(), 1u);
    auto m = rmc(2, "define NRV.ManagedResource 'ManagedResource=\"" + h[0] + "\"' MemberOf=" + group);
    ASSERT_EQ(m.rc, 0) << m.out;
    ASSERT_EQ(rmc(1, "set NRV.ResourceGroup -s 'Name==\"" + group + "\"' NominalState=0").rc, 0);
  }
  std::string opState(int ask, const std::string& group) {
    std::vector<std::string> v =
        attrValues(rmc(ask, "list NRV.ResourceGroup -s 'Name==\"" + group + "\"' OpState").out, "OpState");
    return v.empty() ? "" : v[0];
  }
  bool online(int ask, const std::string& group, int ms) {
    return eventually([&] { return opState(ask, group) == "1"; }, ms);
  }
  // The OpState of x as node k serves it.
  std::string fixedState(int k) {
    std::vector<std::string> v = attrValues(rmc(k, "list NRV.Test -s 'Name==\"x\"' OpState").out, "OpState");
    return v.empty() ? "" : v[0];
  }
  // Group h of the fixed x on node k, x starting: its start (150 s) would end well before the
  // online order's time-out (300 s, the most allowed).
  void startingFixed(int m, int k) {
    ASSERT_TRUE(eventually([&] { return rmc(m, "set-class NRV.DROMAControl TimeOut=300").rc == 0; }, 60000));
    ASSERT_NO_FATAL_FAILURE(defineFixed("h", "x", k, 150));
    ASSERT_TRUE(eventually([&] { return fixedState(k) == "5"; }, 90000)) << fixedState(k);
  }
  void carriesFOnWhileItsNodesDaemonIsAway(bool secondBinder);

  // g of f on the two nodes other than the master m, online on first, at the active version that
  // allows moves, with the longest online order time-out: the default (60 s) is little more than
  // a second of real time, which a start on a loaded machine may outlast (a move is then backed
  // out).
  void onlineToMove(int& m, int& first) {
    m = master({1, 2, 3});
    ASSERT_NE(m, 0);
    ASSERT_TRUE(eventually([&] { return rmc(m, "set-class NRV.DROMAControl TimeOut=300").rc == 0; }, 60000));
    ASSERT_NO_FATAL_FAILURE(defineFloating(nodesBut(m)));
    ASSERT_NO_FATAL_FAILURE(raiseActiveVersion(m));
    ASSERT_NO_FATAL_FAILURE(setOnline(m));
    first = onlineElsewhere(m, 0, 90000);
    ASSERT_NE(first, 0) << groupState(m);
  }
  // A watch of g's MoveStatus changes, asked on node m.
  std::string watchMoveStatus(int m) {
    return watchInBackground(m, "NRV.ResourceGroup", "Name==\"g\"", "MoveStatus != MoveStatus@P", 1000, "MoveStatus");
  }
  // Asks on node m for a move of g away from node from; the request's token ("0x" and 32 digits,
  // not all zero; empty when the request failed).
  std::string moveAway(int m, int from) {
    zq::domain::testing::RunResult moved;
    std::smatch token;
    if (!eventually([&] {
          moved = rmc(m, std::string("action NRV.ResourceGroup -s ") + kGroup +
                             " SubmitRequest Priority=u32:0 Action=u32:2 Source=str:Operator 'Nodes=u64[]:{" +
                             ids_[from] + "}' UserID=str:op Comments=str:move");
          return moved.rc == 0;
        }, 60000) ||
        !std::regex_search(moved.out, token, std::regex("0x[0-9a-f]{32}")) || token[0] == "0x" + std::string(32, '0')) {
      ADD_FAILURE() << moved.out;
      return "";
    }
    return token[0];
  }
  // Whether the watch shows the MoveStatus status with the token.
  bool moveStatusSeen(const std::string& watch, const std::string& status, const std::string& token) {
    return eventually([&] {
      const std::vector<std::string> seen = attrValues(slurp(watch), "MoveStatus");
      return std::find(seen.begin(), seen.end(), "{" + status + ", " + token + "}") != seen.end();
    }, 30000);
  }
  // Whether the last MoveStatus the watch shows is none (2).
  bool moveStatusEnds(const std::string& watch) {
    return eventually([&] {
      const std::vector<std::string> seen = attrValues(slurp(watch), "MoveStatus");
      return !seen.empty() && seen.back().rfind("{2, ", 0) == 0;
    }, 30000);
  }
};

TEST_F(FailoverDomain, TheFloatingResourceOfAGroupMovesWhenItsNodeGoes) {
  const int m = master({1, 2, 3});
  ASSERT_NE(m, 0);
  ASSERT_NO_FATAL_FAILURE(defineFloating(nodesBut(m)));
  ASSERT_NO_FATAL_FAILURE(setOnline(m));
  const int first = onlineElsewhere(m, 0, 90000);
  ASSERT_NE(first, 0) << groupState(m);

  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(first) + " down").rc, 0);
  const int second = onlineElsewhere(m, first, 120000);
  EXPECT_NE(second, 0) << "f did not come online on another node; group " << groupState(m);
  std::set<int> up{1, 2, 3};
  up.erase(first);
  EXPECT_EQ(master(up), m) << "the master changed although it stayed";
}

TEST_F(FailoverDomain, UnderTheSecondBinderTheFloatingResourceMovesWhenItsNodeGoes) {
  const int m = master({1, 2, 3});
  ASSERT_NE(m, 0);
  // The default flags 0x3F04 with the bit of the second binder, before f is declared.
  ASSERT_TRUE(eventually([&] { return rmc(m, "set-class NRV.DROMAControl OperationalFlags=16140").rc == 0; }, 60000));
  ASSERT_NO_FATAL_FAILURE(defineFloating(nodesBut(m)));
  ASSERT_NO_FATAL_FAILURE(setOnline(m));
  const int first = onlineElsewhere(m, 0, 90000);
  ASSERT_NE(first, 0) << groupState(m);

  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(first) + " down").rc, 0);
  EXPECT_NE(onlineElsewhere(m, first, 120000), 0) << "f did not come online on another node; group " << groupState(m);
}

TEST_F(FailoverDomain, ANewMasterCarriesTheGroupToAnotherNodeWhenTheMasterGoes) {
  const int m = master({1, 2, 3});
  ASSERT_NE(m, 0);
  const int spare = m == 1 ? 2 : 1;  // the other node f may run on
  const int rest = 6 - m - spare;    // the node f has no constituent on
  ASSERT_NO_FATAL_FAILURE(defineFloating({m, spare}));
  // f is placed while its only other node is down, so it runs on the master.
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(spare) + " down").rc, 0);
  ASSERT_NO_FATAL_FAILURE(setOnline(m));
  ASSERT_EQ(onlineElsewhere(m, spare, 90000), m) << groupState(m);
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(spare) + " up").rc, 0);
  ASSERT_EQ(domain("wait " + dir_ + " 120").rc, 0);
  ASSERT_EQ(master({1, 2, 3}), m);
  ASSERT_EQ(onlineElsewhere(rest, spare, 30000), m) << "f moved back";

  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(m) + " down").rc, 0);
  const int next = master({spare, rest});
  EXPECT_NE(next, 0);
  EXPECT_NE(next, m);
  EXPECT_EQ(onlineElsewhere(rest, m, 120000), spare) << "group " << groupState(rest);
}

TEST_F(FailoverDomain, AMoveTakesTheGroupOffItsNodeThenOnlineOnAnother) {
  int m = 0, first = 0;
  ASSERT_NO_FATAL_FAILURE(onlineToMove(m, first));
  // A move away from the node f runs on: offline there, then online on the other (never both).
  // The group's MoveStatus shows the move's phases with the token SubmitRequest answered.
  const std::string watch = watchMoveStatus(m);
  const std::string token = moveAway(m, first);
  ASSERT_FALSE(token.empty());
  EXPECT_NE(onlineElsewhere(m, first, 120000), 0) << placement(m);
  // Execution stop (8) and start (0x20) carry the token; the move ends with none (2).
  for (const std::string status : {"8", "32"}) EXPECT_TRUE(moveStatusSeen(watch, status, token)) << status << "\n" << slurp(watch);
  EXPECT_TRUE(moveStatusEnds(watch)) << slurp(watch);
  stopWatch(watch);
}

// The start of f on the node a move chose fails (its constituent there reads Failed Offline while it
// starts): the move is backed out, g comes online again on the node it left, and the move ends.
TEST_F(FailoverDomain, AMoveWhoseStartFailsIsBackedOutAndTheGroupOnlineAgain) {
  int m = 0, first = 0;
  ASSERT_NO_FATAL_FAILURE(onlineToMove(m, first));
  const std::vector<int> nodes = nodesBut(m);
  const int target = nodes[0] + nodes[1] - first;
  // The start there takes the longest the class allows (599 s), longer than what follows.
  ASSERT_EQ(rmc(m, "set NRV.Test " + constituentOn(target) + " TimeToStart=599").rc, 0);
  const std::string watch = watchMoveStatus(m);
  const std::string token = moveAway(m, first);
  ASSERT_FALSE(token.empty());
  ASSERT_TRUE(eventually([&] { return constituents(m)[target] == "5"; }, 60000)) << placement(m);
  ASSERT_EQ(rmc(m, "set NRV.Test " + constituentOn(target) + " ForceOpState=3").rc, 0);
  EXPECT_EQ(onlineElsewhere(m, target, 120000), first) << placement(m);
  // Execution start (0x20), then backout (0x40); the move ends with none (2).
  for (const std::string status : {"32", "64"}) EXPECT_TRUE(moveStatusSeen(watch, status, token)) << status << "\n" << slurp(watch);
  EXPECT_TRUE(moveStatusEnds(watch)) << slurp(watch);
  stopWatch(watch);
}

TEST_F(FailoverDomain, GroupsOfFixedMembersAreOnlineUnderANewMaster) {
  const int m = master({1, 2, 3});
  ASSERT_NE(m, 0);
  const int other = m == 1 ? 2 : 1;
  ASSERT_NO_FATAL_FAILURE(defineFixed("h", "x", other));  // runs on while the master goes
  ASSERT_NO_FATAL_FAILURE(defineFixed("k", "y", m));      // goes with the master's node
  ASSERT_TRUE(online(m, "h", 90000)) << opState(m, "h");
  ASSERT_TRUE(online(m, "k", 90000)) << opState(m, "k");

  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(m) + " down").rc, 0);
  const int next = master({other, 6 - m - other});
  ASSERT_NE(next, 0);
  ASSERT_NE(next, m);
  // The new master takes over a group whose member runs: it reports it online, not pending.
  EXPECT_TRUE(online(next, "h", 60000)) << "h stayed " << opState(next, "h");
  // The lost node's member is placed again once its node is back, and started.
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(m) + " up").rc, 0);
  EXPECT_TRUE(online(next, "k", 120000)) << "k stayed " << opState(next, "k");
  EXPECT_EQ(opState(next, "h"), "1");
}

TEST_F(FailoverDomain, AFixedMemberWhoseResourceManagerDiesWhileItStartsIsStartedAgain) {
  const int m = master({1, 2, 3});
  ASSERT_NE(m, 0);
  const int k = m == 1 ? 2 : 1;
  ASSERT_NO_FATAL_FAILURE(startingFixed(m, k));
  const int pid = pidOf(k, "testresd");
  ASSERT_NE(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { int p = pidOf(k, "testresd"); return p != 0 && p != pid; }, 60000));
  // The restarted resource manager reports x offline; the daemon starts it again, and it comes
  // online before the first order's time-out would have failed it.
  EXPECT_TRUE(online(m, "h", 60000)) << "h stayed " << opState(m, "h") << ", x " << fixedState(k);
  EXPECT_EQ(fixedState(k), "1");
}

TEST_F(FailoverDomain, AFixedMemberWhoseNodeBouncesWhileItStartsIsStartedOnceTheNodeIsBack) {
  const int m = master({1, 2, 3});
  ASSERT_NE(m, 0);
  const int k = m == 1 ? 2 : 1;
  ASSERT_NO_FATAL_FAILURE(startingFixed(m, k));
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(k) + " down").rc, 0);
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(k) + " up").rc, 0);
  EXPECT_TRUE(online(m, "h", 90000)) << "h stayed " << opState(m, "h") << ", x " << fixedState(k);
  EXPECT_EQ(fixedState(k), "1");
}

TEST_F(FailoverDomain, ANewMasterPlacesAGroupWhoseConstituentsAllFailedOnceOneIsReset) {
  const int m = master({1, 2, 3});
  ASSERT_NE(m, 0);
  const int a = m == 1 ? 2 : 1;
  ASSERT_NO_FATAL_FAILURE(defineFloating({a, m}, m));
  ASSERT_NO_FATAL_FAILURE(setOnline(m));
  const int running = onlineElsewhere(m, 0, 90000);
  ASSERT_NE(running, 0) << groupState(m);
  // The idle constituent fails first, so f has nowhere to fail over to.
  for (int k : {a + m - running, running}) ASSERT_EQ(rmc(m, "set NRV.Test " + constituentOn(k) + " ForceOpState=3").rc, 0);
  ASSERT_TRUE(eventually([&] { return groupState(m) == "3"; }, 60000)) << groupState(m);
  // The master goes with one constituent; the new master finds the other failed.
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(m) + " down").rc, 0);
  const int next = master({a, 6 - m - a});
  ASSERT_NE(next, 0);
  ASSERT_TRUE(eventually([&] { return groupState(next) == "3"; }, 90000)) << groupState(next);
  ASSERT_EQ(rmc(next, "reset NRV.Test " + constituentOn(a)).rc, 0);
  EXPECT_EQ(onlineElsewhere(next, m, 90000), a) << "g stayed " << groupState(next);
}

// Fixed t1, t2, t3 (one per node, in no group, online) in the equivalency e with the ordered
// selection policy; f of group g DependsOn e. f runs with t1; when t1 is stopped by hand, g is
// placed again with t2, and when t2 is forced to Failed Offline, with t3.
TEST_F(FailoverDomain, TheDependentOfAnOrderedEquivalencyFollowsTheNextMemberOnline) {
  const int m = master({1, 2, 3});
  ASSERT_NE(m, 0);
  std::string members;
  for (int k = 1; k <= 3; ++k) {
    const std::string t = "t" + std::to_string(k);
    auto d = rmc(1, "define NRV.Test Name=" + t + " TimeToStart=1 TimeToStop=1 'NodeIDs={" + ids_[k] + "}'");
    ASSERT_EQ(d.rc, 0) << d.out;
    std::vector<std::string> h =
        attrValues(rmc(1, "list NRV.Test -s 'Name==\"" + t + "\"' ResourceHandle").out, "ResourceHandle");
    ASSERT_EQ(h.size(), 1u);
    members += (members.empty() ? "" : ", ") + ("\"" + h[0] + "\"");
    ASSERT_EQ(rmc(k, "online NRV.Test -s 'Name==\"" + t + "\"'").rc, 0);
  }
  auto state = [&](int k) {
    std::vector<std::string> v =
        attrValues(rmc(k, "list NRV.Test -s 'Name==\"t" + std::to_string(k) + "\"' OpState").out, "OpState");
    return v.empty() ? "" : v[0];
  };
  for (int k = 1; k <= 3; ++k) ASSERT_TRUE(eventually([&] { return state(k) == "1"; }, 60000)) << k << " " << state(k);
  auto e = rmc(m, "define NRV.Equivalency Name=e MemberClass=NRV.Test SelectFromPolicy=1 'Membership={" + members + "}'");
  ASSERT_EQ(e.rc, 0) << e.out;
  ASSERT_NO_FATAL_FAILURE(defineFloating({1, 2, 3}, m));
  auto handle = [&](const std::string& cls, const std::string& select) {
    std::vector<std::string> h = attrValues(rmc(m, "list " + cls + " -s '" + select + "' ResourceHandle").out, "ResourceHandle");
    return h.size() == 1 ? h[0] : std::string();
  };
  const std::string f = handle("NRV.Test", "Name==\"f\" && ResourceType==1"), eq = handle("NRV.Equivalency", "Name==\"e\"");
  ASSERT_FALSE(f.empty() || eq.empty());
  auto rel = rmc(m, "define NRV.ManagedRelationship Name=fOnE 'Source=\"" + f + "\"' 'Target={\"" + eq + "\"}' Relationship=7");
  ASSERT_EQ(rel.rc, 0) << rel.out;
  ASSERT_NO_FATAL_FAILURE(setOnline(m));
  ASSERT_EQ(onlineElsewhere(m, 0, 90000), 1) << "group " << groupState(m);
  ASSERT_EQ(rmc(1, "offline NRV.Test -s 'Name==\"t1\"'").rc, 0);
  EXPECT_EQ(onlineElsewhere(m, 1, 90000), 2) << "group " << groupState(m) << ", t1 " << state(1);
  ASSERT_EQ(rmc(2, "set NRV.Test -s 'Name==\"t2\"' ForceOpState=3").rc, 0);
  EXPECT_EQ(onlineElsewhere(m, 2, 90000), 3) << "group " << groupState(m) << ", t2 " << state(2);
}

// f runs on a node other than the master m; that node's daemon is killed as m is lost: the
// new master carries f on there (its constituent never leaves Online), with g Online.
void FailoverDomain::carriesFOnWhileItsNodesDaemonIsAway(bool secondBinder) {
  const int m = master({1, 2, 3});
  ASSERT_NE(m, 0);
  if (secondBinder) {
    ASSERT_TRUE(eventually([&] { return rmc(m, "set-class NRV.DROMAControl OperationalFlags=16140").rc == 0; }, 60000));
  }
  ASSERT_NO_FATAL_FAILURE(defineFloating(nodesBut(m)));
  ASSERT_NO_FATAL_FAILURE(setOnline(m));
  const int on = onlineElsewhere(m, 0, 90000);
  ASSERT_NE(on, 0) << groupState(m);
  const int other = 6 - m - on;
  std::vector<std::string> h = attrValues(
      rmc(m, "list NRV.Test -s 'Name==\"f\" && ResourceType==0 && NodeIDs==" + ids_[on] + "' ResourceHandle").out,
      "ResourceHandle");
  ASSERT_EQ(h.size(), 1u);
  const int pid = pidOf(on, "recoveryd");
  ASSERT_NE(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(m) + " down").rc, 0);
  ASSERT_NE(master({on, other}), 0);
  EXPECT_EQ(onlineElsewhere(other, m, 60000), on) << "group " << groupState(other);
  // The resource manager's log of f's constituent there: started once, never stopped since.
  const std::string log = slurp(dir_ + "/nodes/" + std::to_string(on) + "/log/testresd.out");
  EXPECT_EQ(log.find("state of " + h[0] + " 1 -> "), std::string::npos) << log;
}

TEST_F(FailoverDomain, ANewMasterCarriesFOnWhereItRunsWhileThatNodesDaemonIsAway) {
  carriesFOnWhileItsNodesDaemonIsAway(false);
}

TEST_F(FailoverDomain, UnderTheSecondBinderANewMasterCarriesFOnWhereItRunsWhileThatNodesDaemonIsAway) {
  carriesFOnWhileItsNodesDaemonIsAway(true);
}

}  // namespace
