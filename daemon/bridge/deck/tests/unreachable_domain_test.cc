// A stop that RMC refuses because the resource's resource manager is away, in a simulated domain
// of three nodes (recoveryd, testresd and globalresd on each): group g of the fixed application x
// on node 1 runs; globalresd of node 1 is killed again and again until the domain waits longer to
// restart it than a command waits for it, and g is set offline meanwhile. The stop is refused as
// unreachable; the restarted globalresd finds x still running (no state change), and the stop is
// ordered again after the daemon's back-off: x and g end offline, after a few stops only.
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/bridge/deck/tests/floating_domain.h"

namespace {

using zq::deck::testing::eventually;
using zq::deck::testing::kCommandTimeouts;
using zq::deck::testing::FloatingDomain;
using zq::domain::testing::quote;

class UnreachableDomain : public FloatingDomain {
 protected:
  std::string extraRms() override { return " --rm " + quote(built("globalres/globalresd")); }

  // x's instance is a marker file under the node's install root; each stop adds a line to "stops".
  void prepareNodes() override {
    apps_ = dir_ + "/apps";
    const std::string root =
        "#!/bin/sh\nR=$(tr '\\0' '\\n' < /proc/$PPID/environ | sed -n 's/^ZQ_ROOT=//p'); M=\"$R/app-x\"";
    writeScripts(apps_, root, {{"start.sh", "; echo $$ > \"$M\"\n"}, {"stop.sh", "; echo stop >> \"$R/stops\"; rm -f \"$M\"\n"},
                               {"monitor.sh", "; test -f \"$M\" && exit 1; exit 2\n"}});
  }

  void definePolicy() {
    ASSERT_TRUE(eventually([&] { return rmc(2, "define NRV.ResourceGroup Name=g").rc == 0; }, 60000));
    const std::string user = zq::domain::testing::run("id -un").out;
    auto app = rmc(1, "define NRV.Application Name=x ResourceType=0 UserName=" + user.substr(0, user.find('\n')) +
                          " 'NodeIDs={" + ids_[1] + "}' MonitorCommandPeriod=5 StartCommand=" +
                          quote(apps_ + "/start.sh") + " StopCommand=" + quote(apps_ + "/stop.sh") +
                          " MonitorCommand=" + quote(apps_ + "/monitor.sh") + kCommandTimeouts);
    ASSERT_EQ(app.rc, 0) << app.out;
    std::vector<std::string> h =
        attrValues(rmc(1, "list NRV.Application -s 'Name==\"x\"' ResourceHandle").out, "ResourceHandle");
    ASSERT_EQ(h.size(), 1u);
    auto m = rmc(2, "define NRV.ManagedResource 'ManagedResource=\"" + h[0] + "\"' MemberOf=g");
    ASSERT_EQ(m.rc, 0) << m.out;
  }

  std::string appState(int ask) {
    std::vector<std::string> v = attrValues(rmc(ask, "list NRV.Application -s 'Name==\"x\"' OpState").out, "OpState");
    return v.empty() ? "" : v[0];
  }
  std::string node1(const std::string& file) { return dir_ + "/nodes/1/root/" + file; }
  size_t stops() {
    std::ifstream in(node1("stops"));
    size_t n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
  }

  std::string apps_;
};

TEST_F(UnreachableDomain, AStopCutOffByItsResourceManagersRestartIsOrderedAgain) {
  ASSERT_NE(master({1, 2, 3}), 0);
  ASSERT_NO_FATAL_FAILURE(definePolicy());
  ASSERT_NO_FATAL_FAILURE(setOnline(2));
  ASSERT_TRUE(eventually([&] { return appState(2) == "1" && groupState(2) == "1"; }, 120000))
      << "x " << appState(2) << ", g " << groupState(2);

  // Each restart of a resource manager that ended at once waits twice as long (1 s, 2 s ... 60 s):
  // after seven, longer than a command waits for it (30 s).
  int last = 0;
  for (int kill = 0; kill < 7; ++kill) {
    int pid = 0;
    ASSERT_TRUE(eventually([&] { return (pid = pidOf(1, "globalresd")) != 0 && pid != last; }, 60000)) << kill;
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    last = pid;
  }
  ASSERT_EQ(rmc(2, std::string("set NRV.ResourceGroup -s ") + zq::deck::testing::kGroup + " NominalState=1").rc, 0);

  EXPECT_TRUE(eventually([&] { return appState(2) == "2" && groupState(2) == "2"; }, 60000))
      << "x " << appState(2) << ", g " << groupState(2) << " after " << stops() << " stops";
  EXPECT_EQ(::access(node1("app-x").c_str(), F_OK), -1) << "x still runs";
  EXPECT_LE(stops(), 6u) << "a stop storm";
}

}  // namespace
