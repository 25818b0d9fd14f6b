// A partition of a simulated domain of three nodes (recoveryd, testresd and globalresd on each):
// group g of a floating test resource f and a floating application a with protection on runs on
// one node; that node is cut off alone. It has no quorum while a critical resource is active on
// it, so the platform resets it (its processes end) before the two other nodes, which keep quorum,
// bring g online; neither member is ever online on two nodes. The heal brings the node back and g
// stays where it went.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "daemon/bridge/deck/tests/floating_domain.h"

namespace {

using zq::deck::testing::eventually;
using zq::deck::testing::FloatingDomain;
using zq::domain::testing::quote;

std::string slurpFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PartitionDomain : public FloatingDomain {
 protected:
  std::string extraRms() override { return " --rm " + quote(built("globalres/globalresd")); }

  // The application's instance on a node is a marker file under the node's install root (the
  // root of the resource manager that runs the command).
  void prepareNodes() override {
    apps_ = dir_ + "/apps";
    const std::string root = "#!/bin/sh\nR=$(tr '\\0' '\\n' < /proc/$PPID/environ | sed -n 's/^ZQ_ROOT=//p'); M=\"$R/app-a\"";
    writeScripts(apps_, root, {{"start.sh", "; echo $$ > \"$M\"\n"}, {"stop.sh", "; rm -f \"$M\"\n"},
                               {"monitor.sh", "; test -f \"$M\" && exit 1; exit 2\n"}});
  }

  void definePolicy() {
    ASSERT_NO_FATAL_FAILURE(defineFloating({1, 2, 3}));
    const std::string user = zq::domain::testing::run("id -un").out;
    auto app = rmc(1, "define NRV.Application Name=a ResourceType=1 ProtectionMode=1 UserName=" +
                          user.substr(0, user.find('\n')) + " 'NodeIDs={" + ids_[1] + "," + ids_[2] + "," + ids_[3] +
                          "}' MonitorCommandPeriod=5 StartCommand=" + quote(apps_ + "/start.sh") +
                          " StopCommand=" + quote(apps_ + "/stop.sh") + " MonitorCommand=" + quote(apps_ + "/monitor.sh"));
    ASSERT_EQ(app.rc, 0) << app.out;
    std::vector<std::string> h =
        attrValues(rmc(1, "list NRV.Application -s 'Name==\"a\" && ResourceType==1' ResourceHandle").out, "ResourceHandle");
    ASSERT_EQ(h.size(), 1u);
    auto m = rmc(2, "define NRV.ManagedResource 'ManagedResource=\"" + h[0] + "\"' MemberOf=g");
    ASSERT_EQ(m.rc, 0) << m.out;
  }

  // The nodes on which a's constituent is online, asked on node ask.
  std::vector<int> appOnline(int ask) {
    std::vector<int> on;
    for (auto& [k, s] : constituents(ask, "NRV.Application", "a")) {
      if (s == "1") on.push_back(k);
    }
    return on;
  }

  // Times (ms) of the state lines of a resource manager of node k into the given state.
  std::vector<long long> stateTimes(int k, const std::string& program, const std::string& cls, int state) {
    std::vector<long long> out;
    std::istringstream in(slurpFile(dir_ + "/nodes/" + std::to_string(k) + "/log/" + program + ".out"));
    const std::regex line(cls + ": state of .* \\d+ -> " + std::to_string(state) + " at (\\d+) ms");
    std::smatch m;
    for (std::string l; std::getline(in, l);) {
      if (std::regex_search(l, m, line)) out.push_back(std::stoll(m[1]));
    }
    return out;
  }

  // Times (ms) at which node k's application instance of a went starting or online, in order: a
  // slow node may see its start already online, with no pending state between.
  std::vector<long long> appStarts(int k) {
    std::vector<long long> out = stateTimes(k, "globalresd", "NRV.Application", 5);
    for (long long t : stateTimes(k, "globalresd", "NRV.Application", 1)) out.push_back(t);
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string apps_;
};

TEST_F(PartitionDomain, TheNodeWithoutQuorumIsResetBeforeTheOthersStartItsGroup) {
  ASSERT_NE(master({1, 2, 3}), 0);
  ASSERT_NO_FATAL_FAILURE(definePolicy());
  ASSERT_NO_FATAL_FAILURE(setOnline(2));
  int x = 0;
  ASSERT_TRUE(eventually([&] {
    std::vector<int> a = appOnline(2);
    x = a.size() == 1 && groupState(2) == "1" ? a[0] : 0;
    return x != 0;
  }, 120000)) << groupState(2);
  std::vector<int> others = nodesBut(x);
  const size_t startsBefore = appStarts(others[0]).size() + appStarts(others[1]).size();

  auto cut = domain("partition " + dir_ + " " + std::to_string(x) + " / " + std::to_string(others[0]) + "," +
                    std::to_string(others[1]));
  ASSERT_EQ(cut.rc, 0) << cut.out;
  const std::string log = slurpFile(dir_ + "/zqdomaind.log");
  std::smatch reset;
  ASSERT_TRUE(std::regex_search(log, reset, std::regex("node " + std::to_string(x) + " reset: [^\\n]*, at (\\d+) ms")))
      << log;
  const long long resetAt = std::stoll(reset[1]);
  // The node's application instance went with the node.
  ::unlink((dir_ + "/nodes/" + std::to_string(x) + "/root/app-a").c_str());

  const int y = onlineElsewhere(others[0], x, 120000);
  ASSERT_NE(y, 0) << "g did not come online on the side with quorum; group " << groupState(others[0]);
  ASSERT_TRUE(eventually([&] { return appOnline(others[0]) == std::vector<int>{y}; }, 60000));
  // Nothing of the reset node changed state after its reset; the other side started after it.
  for (const char* program : {"testresd", "globalresd"}) {
    for (int state : {1, 5}) {
      for (long long t : stateTimes(x, program, program[0] == 't' ? "NRV.Test" : "NRV.Application", state)) {
        EXPECT_LT(t, resetAt) << program << " of node " << x << " went to " << state << " after the reset";
      }
    }
  }
  std::vector<long long> starts = appStarts(y);
  ASSERT_GT(starts.size() + appStarts(6 - x - y).size(), startsBefore);
  EXPECT_GT(starts.back(), resetAt) << "a started on node " << y << " before node " << x << " was reset";

  ASSERT_EQ(domain("heal " + dir_).rc, 0);
  ASSERT_EQ(domain("wait " + dir_ + " 120").rc, 0);
  EXPECT_NE(master({1, 2, 3}), 0) << "node " << x << " did not come back into the daemon group";
  EXPECT_EQ(onlineElsewhere(x, x, 60000), y) << "g moved after the heal";
  EXPECT_EQ(appOnline(x), std::vector<int>{y});
}

}  // namespace
