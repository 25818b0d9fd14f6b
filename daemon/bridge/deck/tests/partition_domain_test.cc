// A partition of a simulated domain of three nodes (recoveryd, testresd and globalresd on each):
// group g of a floating test resource f and a floating application a with protection on runs on
// one node; that node is cut off alone. It has no quorum while a critical resource is active on
// it, so the platform resets it (its processes end) before the two other nodes, which keep quorum,
// bring g online; neither member is ever online on two nodes. The heal brings the node back and g
// stays where it went. The same group, a DependsOn f and allowed on the nodes of an equivalency,
// fails over each time its node goes, also after operator requests and offline and online cycles.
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

// g of f and a (a DependsOn and StartsAfter f) allowed on the nodes other than the master m (an
// equivalency of their NRV.PeerNode resources), after an operator's offline request and its
// cancel and the nominal state off and on: each time the node it runs on goes, g is online on the
// other allowed node; the node then comes back.
TEST_F(PartitionDomain, AGroupAllowedOnAnEquivalencyOfNodesFailsOverAfterItsHistory) {
  const int m = master({1, 2, 3});
  ASSERT_NE(m, 0);
  ASSERT_NO_FATAL_FAILURE(definePolicy());
  const std::vector<int> allowed = nodesBut(m);
  std::string members;
  for (int k : allowed) {
    const std::string out = rmc(m, "list NRV.PeerNode -s 'Name==\"node" + std::to_string(k) + "\"' Name").out;
    std::smatch h;
    ASSERT_TRUE(std::regex_search(out, h, std::regex("Resource Handle = ([^\\n]+)"))) << out;
    members += (members.empty() ? "" : ", ") + ("\"" + h[1].str() + "\"");
  }
  auto handle = [&](const std::string& cls, const std::string& select) {
    std::vector<std::string> h = attrValues(rmc(m, "list " + cls + " -s '" + select + "' ResourceHandle").out, "ResourceHandle");
    return h.size() == 1 ? h[0] : std::string();
  };
  auto e = rmc(m, "define NRV.Equivalency Name=allowed MemberClass=NRV.PeerNode 'Membership={" + members + "}'");
  ASSERT_EQ(e.rc, 0) << e.out;
  const std::string eq = handle("NRV.Equivalency", "Name==\"allowed\"");
  auto set = rmc(m, std::string("set NRV.ResourceGroup -s ") + zq::deck::testing::kGroup + " 'AllowedNode=\"" + eq + "\"'");
  ASSERT_EQ(set.rc, 0) << set.out;
  const std::string f = handle("NRV.Test", "Name==\"f\" && ResourceType==1");
  const std::string a = handle("NRV.Application", "Name==\"a\" && ResourceType==1");
  for (auto [name, kind] : {std::pair{"aAfterF", "6"}, std::pair{"aOnF", "7"}}) {
    auto r = rmc(m, std::string("define NRV.ManagedRelationship Name=") + name + " 'Source=\"" + a +
                        "\"' 'Target={\"" + f + "\"}' Relationship=" + kind);
    ASSERT_EQ(r.rc, 0) << r.out;
  }
  auto request = [&](int action) {
    return rmc(m, "action NRV.ResourceGroup -s " + std::string(zq::deck::testing::kGroup) +
                      " SubmitRequest Priority=u32:0 Action=u32:" + std::to_string(action) +
                      " Source=str:Operator 'Nodes=u64[]:{}' UserID=str:op Comments=str:test").rc;
  };
  // The node where f, a and g are online, other than notOn (0: they did not get there).
  auto running = [&](int notOn) {
    int on = 0;
    const bool there = eventually([&] {
      on = onlineElsewhere(m, notOn, 1000);
      return on != 0 && appOnline(m) == std::vector<int>{on};
    }, 120000);
    return there ? on : 0;
  };
  ASSERT_EQ(rmc(m, "set NRV.Test -s 'Name==\"f\" && ResourceType==1' TimeToStart=5 TimeToStop=3").rc, 0);
  ASSERT_NO_FATAL_FAILURE(setOnline(m));
  int on = running(0);
  ASSERT_NE(on, 0) << "group " << groupState(m);
  auto lose = [&](int loss) {
    const int other = allowed[0] == on ? allowed[1] : allowed[0];
    ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(on) + " down").rc, 0);
    // The node's application instance went with the node.
    ::unlink((dir_ + "/nodes/" + std::to_string(on) + "/root/app-a").c_str());
    EXPECT_EQ(running(on), other) << "loss " << loss << ": group " << groupState(m) << "\n"
                                  << rmc(m, "class-action NRV.DROMAControl velmardiag 'Resource=str:" +
                                                handle("NRV.ResourceGroup", "Name==\"g\"") + "'").out;
    ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(on) + " up").rc, 0);
    ASSERT_NE(master({1, 2, 3}), 0);
    on = other;
  };
  ASSERT_NO_FATAL_FAILURE(lose(0));
  // The history: an operator's offline request and its cancel, then the nominal state off and on.
  ASSERT_EQ(request(1), 0);
  ASSERT_TRUE(eventually([&] { return groupState(m) == "2"; }, 60000)) << groupState(m);
  ASSERT_EQ(request(3), 0);
  ASSERT_NE(on = running(0), 0) << "group " << groupState(m);
  ASSERT_EQ(rmc(m, std::string("set NRV.ResourceGroup -s ") + zq::deck::testing::kGroup + " NominalState=1").rc, 0);
  ASSERT_TRUE(eventually([&] { return groupState(m) == "2"; }, 60000)) << groupState(m);
  ASSERT_NO_FATAL_FAILURE(setOnline(m));
  ASSERT_NE(on = running(0), 0) << "group " << groupState(m);
  for (int loss = 1; loss <= 3; ++loss) ASSERT_NO_FATAL_FAILURE(lose(loss));
}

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
