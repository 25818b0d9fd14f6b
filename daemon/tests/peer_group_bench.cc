// The daemon group of recoveryd in a simulated domain (real processes, time 50 times faster for
// the daemons' waits):
//   BM_GroupDefines/N: resource groups defined on the master of N nodes, one after the other; each
//     define is one update replicated to every node and answered once committed (updates_per_s).
//   BM_JoinReceivingAConfiguration/R: a node joins a one-node group whose registry holds R resource
//     groups; the seconds from the node coming up until it holds the group's version (it receives
//     the whole configuration, applies and commits it, and keeps its previous one).
#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "daemon/classes/class_tables.h"
#include "daemon/tests/logic_deck_install.h"
#include "platform/cu/cu_handle.h"
#include "platform/rmc/domain_link.h"
#include "platform/rmc/protocol.h"
#include "platform/rmc/wire_value.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

std::string built(const std::string& path) { return std::string(ZQ_BUILD_ROOT) + "/" + path; }

std::string sh(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

class GroupDomain {
 public:
  // nodes nodes running recoveryd; prepare runs on the folder before the domain starts.
  GroupDomain(int nodes, const std::function<void(const std::string&)>& prepare = {}) : nodes_(nodes) {
    char tmpl[] = "/tmp/zqgroupbenchXXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("ZQ_DOMAIN", dir_.c_str(), 1);
    ::setenv("ZQ_TIME_SCALE", "50", 1);
    sh(tool("zqdomain") + " create " + dir_ + " --nodes " + std::to_string(nodes) + " --name c1 --rm " +
       built("daemon/recoveryd"));
    zq::daemon::testing::installLogicDeck(dir_, nodes);
    if (prepare) prepare(dir_);
    sh(tool("zqdomain") + " start " + dir_ + " --wait 120");
  }
  ~GroupDomain() {
    sh(tool("zqdomain") + " stop " + dir_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  static std::string tool(const std::string& name) { return built("platform/domain/" + name); }
  const std::string& dir() const { return dir_; }
  std::string status() { return sh(tool("zqdomain") + " status " + dir_); }
  // The CVNs the nodes' daemons show, in node order ("" for one not running).
  std::vector<std::string> cvns() {
    std::vector<std::string> out;
    const std::string s = status();
    std::regex cvn("Our CVN *: ([0-9]+)");
    for (auto it = std::sregex_iterator(s.begin(), s.end(), cvn); it != std::sregex_iterator(); ++it) {
      out.push_back((*it)[1]);
    }
    return out;
  }
  // Waits (real time) until every daemon is in configuration under one master.
  bool formed(int members, int limitMs = 120000) {
    for (int waited = 0; waited <= limitMs; waited += 20) {
      const std::string s = status();
      std::regex m("Joined Member Count *: " + std::to_string(members) + "\n");
      size_t joined = std::distance(std::sregex_iterator(s.begin(), s.end(), m), std::sregex_iterator());
      std::regex c("In Config State *: TRUE");
      size_t inConfig = std::distance(std::sregex_iterator(s.begin(), s.end(), c), std::sregex_iterator());
      if (joined == static_cast<size_t>(members) && inConfig == static_cast<size_t>(members)) return true;
      if (limitMs > 0) ::poll(nullptr, 0, 20);
    }
    return false;
  }
  int master() {
    std::smatch m;
    const std::string s = status();
    return std::regex_search(s, m, std::regex("node number = ([0-9]+)")) ? std::stoi(m[1]) : 1;
  }

 private:
  std::string dir_;
  int nodes_;
};

// A client of a node's RMC that defines resource groups.
class Definer {
 public:
  Definer(const std::string& dir, int node) {
    zq::wire::Hello hello;
    hello.role = zq::wire::ROLE_TOOL;
    hello.node = static_cast<uint32_t>(node);
    hello.pid = static_cast<uint32_t>(::getpid());
    hello.program = "recoveryd_group_bench";
    zq::wire::HelloAck ack;
    std::string error;
    ok_ = link_.open(dir, zq::wire::FAMILY_RMC, hello, &ack, &error);
  }
  bool define(const std::string& name) {
    zq::wire::Request q;
    q.kind = zq::wire::RQ_DEFINE;
    q.className = "NRV.ResourceGroup";
    zq::wire::Attr a;
    a.name = "Name";
    std::string error;
    if (!zq::wire::parseValueText(zq::wire::DT_CHAR_PTR, name, &a.value, &error)) return false;
    q.attrs.push_back(a);
    zq::wire::Frame reply;
    zq::wire::Response r;
    if (!ok_ || !link_.call(zq::wire::FAMILY_RMC, zq::wire::MSG_REQUEST, ++seq_, zq::wire::encode(q), &reply) ||
        !zq::wire::decode(reply.body, &r)) {
      return false;
    }
    for (const auto& rec : r.records) {
      if (rec.errnum != 0) return false;
    }
    return true;
  }

 private:
  zq::wire::DomainLink link_;
  uint32_t seq_ = 1;
  bool ok_ = false;
};

void BM_GroupDefines(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  GroupDomain domain(nodes);
  if (!domain.formed(nodes)) {
    state.SkipWithError("the group did not form");
    return;
  }
  Definer definer(domain.dir(), domain.master());
  int k = 0;
  for (auto _ : state) {
    if (!definer.define("group" + std::to_string(k++))) {
      state.SkipWithError("a define failed");
      break;
    }
  }
  state.counters["updates_per_s"] = benchmark::Counter(static_cast<double>(k), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GroupDefines)->Arg(3)->Arg(8)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

// Node 1's registry with count resource groups, committed before the domain starts.
void fillRegistry(const std::string& dir, int count) {
  const std::string root = dir + "/nodes/1/root";
  qopl_rmf2v::RMVerUpd vu(cluster_objects, num_cluster_objects, "c1", root.c_str());
  for (int k = 0; k < count; ++k) {
    zq_resource_handle_t h = cu_make_resource_handle_1(0x11, 1, 0x5a51000000010001ull, 0x100000 + k, false);
    const std::string name = "group" + std::to_string(k);
    rm_attribute_value v[2] = {};
    v[0].rm_attribute_id = 1;  // Variety
    v[0].rm_data_type = ZQ_UINT32;
    v[0].rm_value.val_uint32 = 1;
    v[1].rm_attribute_id = 2;  // Name
    v[1].rm_data_type = ZQ_CHAR_PTR;
    v[1].rm_value.ptr_char = const_cast<char*>(name.c_str());
    vu.addResource(RESOURCEGROUP_CLASS_INDEX, &h, v, 2, nullptr);
  }
  void* data = nullptr;
  int length = 0;
  vu.getUpdates(data, length);
  vu.applyUpdates(data, length);
  vu.commitUpdates(data, length);
  vu.clearUpdates();
}

void BM_JoinReceivingAConfiguration(benchmark::State& state) {
  const int resources = static_cast<int>(state.range(0));
  for (auto _ : state) {
    GroupDomain domain(2, [&](const std::string& dir) { fillRegistry(dir, resources); });
    if (!domain.formed(2)) {
      state.SkipWithError("the group did not form");
      return;
    }
    // Node 2 comes back without a configuration of its own.
    sh(GroupDomain::tool("zqdomain") + " node " + domain.dir() + " 2 down");
    std::error_code ec;
    std::filesystem::remove_all(domain.dir() + "/nodes/2/root/var/zq/c1/registry", ec);
    if (!domain.formed(1)) {
      state.SkipWithError("node 1 did not go on alone");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    sh(GroupDomain::tool("zqdomain") + " node " + domain.dir() + " 2 up");
    bool caughtUp = false;
    for (int waited = 0; waited < 600000 && !caughtUp; waited += 20) {
      auto c = domain.cvns();
      caughtUp = domain.formed(2, 0) && c.size() == 2 && c[0] == c[1];
      if (!caughtUp) ::poll(nullptr, 0, 20);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!caughtUp) {
      state.SkipWithError("node 2 did not catch up");
      return;
    }
    state.SetIterationTime(seconds);
    state.counters["seconds"] = seconds;
  }
}
BENCHMARK(BM_JoinReceivingAConfiguration)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
