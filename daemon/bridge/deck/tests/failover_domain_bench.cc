// Failover in a simulated domain of three nodes running testresd and recoveryd (real processes,
// time at its normal pace): 10 groups of 10 floating test resources (one constituent per node,
// each taking 1 s to start) are online; the node that runs the most of them is taken down (the
// master when it runs the most: its successor then rebuilds the model first).
//   BM_FailoverAfterNodeLoss: the time from the node's loss until every one of the 100 resources
//     is online again on a node that is up (counters: the resources moved, their start time, the
//     node restart delay the daemon waits before it recovers what ran on a lost node).
// The policy is defined and brought online before the timed part, untimed.
#include <benchmark/benchmark.h>

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "daemon/tests/deck_install.h"

namespace {

constexpr int kNodes = 3, kGroups = 10, kMembers = 10, kStartSeconds = 1, kRestartDelaySeconds = 5;

std::string buildDir() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path().parent_path().parent_path().string();
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

std::vector<std::string> values(const std::string& out, const std::string& attr) {
  std::vector<std::string> v;
  std::regex line("  " + attr + " = ([^\n]*)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it) v.push_back((*it)[1]);
  return v;
}

class Domain {
 public:
  Domain() {
    char tmpl[] = "/tmp/zqfailoverbenchXXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("ZQ_DOMAIN", dir_.c_str(), 1);
    ::unsetenv("ZQ_TIME_SCALE");
    tools_ = buildDir() + "/platform/domain/";
    run(tools_ + "zqdomain create " + dir_ + " --nodes " + std::to_string(kNodes) + " --name fobench --rm " +
        buildDir() + "/testres/testresd --rm " + buildDir() + "/daemon/recoveryd");
    zq::daemon::testing::installDeck(buildDir(), dir_, kNodes);
    run(tools_ + "zqdomain start " + dir_ + " --wait 120");
    for (int k = 1; k <= kNodes; ++k) {
      auto id = values(rmc(1, "list NRV.PeerNode -s 'Name==\"node" + std::to_string(k) + "\"' NodeIDs"), "NodeIDs");
      if (!id.empty()) node_["" + id[0]] = k;
    }
  }
  ~Domain() {
    run(tools_ + "zqdomain stop " + dir_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  std::string rmc(int node, const std::string& args) {
    return run(tools_ + "zqrmc -n " + std::to_string(node) + " " + args);
  }
  std::string domain(const std::string& args) { return run(tools_ + "zqdomain " + args); }
  // The master's node number as node 1 names it (0: none).
  int master() {
    std::smatch m;
    std::string s = domain("status " + dir_);
    return std::regex_search(s, m, std::regex("Master Node Name +: \\S+ \\(node number = ([0-9]+)\\)")) ? std::stoi(m[1]) : 0;
  }
  // "" once the policy is defined, else what failed.
  std::string define() {
    for (int tries = 0; tries < 600 && rmc(2, "define NRV.ResourceGroup Name=g1").find("Resource Handle") == std::string::npos; ++tries) {
      ::poll(nullptr, 0, 100);
    }
    for (int g = 1; g <= kGroups; ++g) {
      const std::string group = "g" + std::to_string(g);
      if (g > 1 && rmc(2, "define NRV.ResourceGroup Name=" + group).find("Resource Handle") == std::string::npos) {
        return "group " + group;
      }
      for (int m = 1; m <= kMembers; ++m) {
        const std::string name = group + "m" + std::to_string(m);
        rmc(1, "define NRV.Test Name=" + name + " ResourceType=1 TimeToStart=" + std::to_string(kStartSeconds) +
                   " TimeToStop=1");
        auto h = values(rmc(1, "list NRV.Test -s 'Name==\"" + name + "\" && ResourceType==1' ResourceHandle"),
                        "ResourceHandle");
        if (h.size() != 1) return "resource " + name;
        if (rmc(2, "define NRV.ManagedResource 'ManagedResource=\"" + h[0] + "\"' MemberOf=" + group)
                .find("Resource Handle") == std::string::npos) {
          return "managed resource " + name;
        }
      }
    }
    for (int g = 1; g <= kGroups; ++g) rmc(2, "set NRV.ResourceGroup -s 'Name==\"g" + std::to_string(g) + "\"' NominalState=0");
    return "";
  }
  // The node each resource's online constituent is on, asked on node ask (resources with none
  // online are absent).
  std::map<std::string, int> online(int ask) {
    std::string out = rmc(ask, "list NRV.Test -s 'ResourceType==0 && OpState==1' Name NodeIDs");
    std::vector<std::string> names = values(out, "Name"), nodes = values(out, "NodeIDs");
    std::map<std::string, int> on;
    for (size_t i = 0; i < names.size() && i < nodes.size(); ++i) on[names[i]] = node_[nodes[i]];
    return on;
  }
  // Waits (up to seconds) until all resources are online on nodes other than lost; whether so.
  bool allOnline(int ask, int lost, int seconds) {
    for (int waited = 0; waited < seconds * 50; ++waited) {
      auto on = online(ask);
      bool all = on.size() == static_cast<size_t>(kGroups * kMembers);
      for (auto& [name, node] : on) all = all && node != lost;
      if (all) return true;
      ::poll(nullptr, 0, 20);
    }
    return false;
  }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_, tools_;
  std::map<std::string, int> node_;  // "{id}" -> node number
};

void BM_FailoverAfterNodeLoss(benchmark::State& state) {
  Domain d;
  if (std::string failed = d.define(); !failed.empty()) {
    state.SkipWithError(("the policy was not defined: " + failed).c_str());
    return;
  }
  const int m = d.master();
  if (m == 0 || !d.allOnline(m, 0, 300)) {
    state.SkipWithError("the policy did not come online");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    std::map<int, int> per;
    for (auto& [name, node] : d.online(m)) ++per[node];
    int lost = 0;
    for (auto& [node, count] : per) {
      if (lost == 0 || count > per[lost]) lost = node;
    }
    const int ask = lost == m ? m % kNodes + 1 : m;
    state.ResumeTiming();
    d.domain("node " + d.dir() + " " + std::to_string(lost) + " down");
    if (!d.allOnline(ask, lost, 300)) {
      state.SkipWithError("the resources of the lost node did not come online elsewhere");
      return;
    }
    state.PauseTiming();
    state.counters["moved"] = per[lost];
    state.counters["master_lost"] = lost == m;
    d.domain("node " + d.dir() + " " + std::to_string(lost) + " up");
    d.domain("wait " + d.dir() + " 120");
    state.ResumeTiming();
  }
  state.counters["start_s"] = kStartSeconds;
  state.counters["restart_delay_s"] = kRestartDelaySeconds;
}
BENCHMARK(BM_FailoverAfterNodeLoss)->UseRealTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
