// Replicated states in a simulated domain of three nodes (real processes: recoveryd and testresd
// on every node). The floating NRV.Test f of group g fails its online on node a and fails over to
// the master; a node that was down then joins and learns the failure from the master's table
// replication only. Once it is the master itself, it does not start f on a again until the
// failed constituent is reset (which clears the failure and starts f there).
#include <string>

#include "daemon/bridge/deck/tests/floating_domain.h"

namespace {

using zq::deck::testing::eventually;
using zq::deck::testing::FloatingDomain;
using zq::deck::testing::kGroup;

class ReplicationDomain : public FloatingDomain {
 protected:
  std::string stateOn(int k, int ask) {
    std::map<int, std::string> states = constituents(ask);
    return states.count(k) ? states[k] : "";
  }
  // The diagnostics report of the resource a selection names, asked on node ask.
  std::string diagnostics(int ask, const std::string& cls, const std::string& selection) {
    std::vector<std::string> h = attrValues(rmc(ask, "list " + cls + " " + selection + " ResourceHandle").out, "ResourceHandle");
    if (h.size() != 1) return "";
    return rmc(ask, "class-action NRV.DROMAControl velmardiag 'Resource=str:" + h[0] + "'").out;
  }
  // Lines of testresd on node k that show f's constituent there going pending online.
  int startsOn(int k) {
    const std::string out = slurp(dir_ + "/nodes/" + std::to_string(k) + "/log/testresd.out");
    int n = 0;
    for (size_t at = out.find("-> 5 at"); at != std::string::npos; at = out.find("-> 5 at", at + 1)) ++n;
    return n;
  }
};

TEST_F(ReplicationDomain, ANodeJoiningAfterAFailoverLearnsTheFailureAndDoesNotRetryItAsMaster) {
  const int m = master({1, 2, 3});
  ASSERT_NE(m, 0);
  const int a = m == 1 ? 2 : 1;  // where f's online fails
  const int j = 6 - m - a;       // the node that joins after the failover
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(j) + " down").rc, 0);
  ASSERT_EQ(master({m, a}), m);
  // A long command time-out: the failed online below is made before it runs out.
  ASSERT_TRUE(eventually([&] { return rmc(m, "set-class NRV.DROMAControl TimeOut=300").rc == 0; }, 60000));
  ASSERT_NO_FATAL_FAILURE(defineFloating({a, m}, m));
  ASSERT_EQ(rmc(m, "set NRV.Test " + constituentOn(a) + " TimeToStart=599").rc, 0);
  // f's constituent on the master is failed for now: f is placed on a.
  ASSERT_EQ(rmc(m, "set NRV.Test " + constituentOn(m) + " ForceOpState=3").rc, 0);
  ASSERT_NO_FATAL_FAILURE(setOnline(m));

  // Each start of f on a is cut short by its resource manager (reset while it starts): the daemon
  // starts it again until its retries are used up, and the online order fails.
  std::string report;
  ASSERT_TRUE(eventually([&] {
    if (stateOn(a, m) == "5") rmc(m, "reset NRV.Test " + constituentOn(a));
    report = diagnostics(m, "NRV.Test", constituentOn(a));
    return report.find("Online order failed") != std::string::npos;
  }, 120000)) << report;
  // The operator resets the master's constituent: f fails over to it.
  ASSERT_EQ(rmc(m, "reset NRV.Test " + constituentOn(m)).rc, 0);
  ASSERT_EQ(onlineElsewhere(m, a, 90000), m) << groupState(m);

  // j joins: it hears of a's failure only from the master's table replication.
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(j) + " up").rc, 0);
  ASSERT_EQ(domain("wait " + dir_ + " 120").rc, 0);
  ASSERT_EQ(master({1, 2, 3}), m);
  // a's daemon starts again and joins after j, so j is the next master.
  const int pid = pidOf(a, "recoveryd");
  ASSERT_NE(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  ASSERT_TRUE(eventually([&] { int p = pidOf(a, "recoveryd"); return p != 0 && p != pid; }, 60000));
  ASSERT_EQ(master({1, 2, 3}), m);
  ASSERT_EQ(rmc(m, "set NRV.Test " + constituentOn(a) + " TimeToStart=2").rc, 0);
  const int before = startsOn(a);

  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(m) + " down").rc, 0);
  ASSERT_EQ(master({a, j}), j);
  ASSERT_TRUE(eventually([&] {
    report = diagnostics(j, "NRV.Test", constituentOn(a));
    return report.find("(replicated)") != std::string::npos;
  }, 90000)) << report;
  // f lost its node and its only other constituent failed: f is observed failed and stays down.
  const std::string floating = "-s 'Name==\"f\" && ResourceType==1'";
  ASSERT_TRUE(eventually([&] {
    report = diagnostics(j, "NRV.Test", floating);
    return report.find("Observed: Failed_Offline") != std::string::npos;
  }, 90000)) << report;
  EXPECT_FALSE(eventually([&] { return startsOn(a) != before || stateOn(a, j) != "2"; }, 5000))
      << "f was started again on " << a << " before its reset: " << stateOn(a, j);

  // Reset (failed, then reset by its resource manager): the replicated failure is cleared, and g,
  // which the new master could not place, is placed on a and comes online there.
  ASSERT_EQ(rmc(j, "set NRV.Test " + constituentOn(a) + " ForceOpState=3").rc, 0);
  ASSERT_EQ(rmc(j, "reset NRV.Test " + constituentOn(a)).rc, 0);
  EXPECT_EQ(onlineElsewhere(j, m, 90000), a) << groupState(j);
  report = diagnostics(j, "NRV.Test", constituentOn(a));
  EXPECT_EQ(report.find("(replicated)"), std::string::npos) << report;
}

}  // namespace
