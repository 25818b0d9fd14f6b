// The daemon group of recoveryd in a simulated domain (real processes, time 50 times faster for
// the daemons' waits):
//   BM_GroupDefines/N: resource groups defined on the master of N nodes, one after the other; each
//     define is one update replicated to every node and answered once committed (updates_per_s).
//   BM_RmcGroupsOnThreeNodes: 10,000 groups defined through RMC on a node that is not the master
//     (sent on to it; groups_per_s), then enumerated and read with their names on another node
//     (rows_per_s).
//   BM_ReplacementOnThreeNodes/C: a whole policy of 1,000 resource groups replaces the domain's
//     (empty) one, begun, defined and ended through RMC (time 5 times faster); C 0 on the master
//     (no client), C 1 on another node, the replacement client, whose RMC the master asks for each
//     definition's peer control point over a session of its own (definitions_per_s), then the
//     end's commit on every node (end_s: until zqrmc's end is answered; everywhere_s: until every
//     node lists the groups).
//   BM_JoinReceivingAConfiguration/R: a node joins a group whose registry holds R resource groups;
//     the seconds from the node coming up until it holds the group's version (it receives the
//     whole configuration, applies and commits it, and keeps its previous one).
#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "daemon/classes/class_tables.h"
#include "daemon/tests/group_status.h"
#include "daemon/tests/deck_install.h"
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
  // scale: how many times faster time runs for the daemons.
  GroupDomain(int nodes, const std::function<void(const std::string&)>& prepare = {}, const char* scale = "50")
      : nodes_(nodes) {
    char tmpl[] = "/tmp/zqgroupbenchXXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("ZQ_DOMAIN", dir_.c_str(), 1);
    ::setenv("ZQ_TIME_SCALE", scale, 1);
    sh(tool("zqdomain") + " create " + dir_ + " --nodes " + std::to_string(nodes) + " --name c1 --rm " +
       built("daemon/recoveryd"));
    zq::daemon::testing::installDeck(ZQ_BUILD_ROOT, dir_, nodes);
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
  // Waits (real time, limitMs) until the daemons of nodes up are in configuration under one
  // master with one CVN.
  bool formed(const std::set<int>& up, int limitMs = 120000) {
    for (int waited = 0;; waited += 20) {
      if (zq::daemon::testing::groupFormed(status(), up)) return true;
      if (waited >= limitMs) return false;
      ::poll(nullptr, 0, 20);
    }
  }
  bool formed(int limitMs = 120000) {
    std::set<int> all;
    for (int n = 1; n <= nodes_; ++n) all.insert(n);
    return formed(all, limitMs);
  }
  int master() {
    const std::string m = zq::daemon::testing::statusMaster(zq::daemon::testing::recoverydStatus(status(), 1));
    return m.empty() ? 1 : std::stoi(m);
  }

 private:
  std::string dir_;
  int nodes_;
};

// A client of a node's RMC that defines, enumerates and reads resource groups.
class Client {
 public:
  Client(const std::string& dir, int node) {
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
    return call(q) >= 0;
  }
  // The rows of the resource groups (their handles), or with their names; -1 on an error.
  long enumerate() {
    zq::wire::Request q;
    q.kind = zq::wire::RQ_ENUMERATE;
    q.className = "NRV.ResourceGroup";
    return call(q);
  }
  long readNames() {
    zq::wire::Request q;
    q.kind = zq::wire::RQ_QUERY_SELECT;
    q.className = "NRV.ResourceGroup";
    q.names = {"Name"};
    return call(q);
  }

 private:
  // The records answered (each without an error), -1 when the call or a record failed.
  long call(const zq::wire::Request& q) {
    zq::wire::Frame reply;
    zq::wire::Response r;
    if (!ok_ || !link_.call(zq::wire::FAMILY_RMC, zq::wire::MSG_REQUEST, ++seq_, zq::wire::encode(q), &reply) ||
        !zq::wire::decode(reply.body, &r)) {
      return -1;
    }
    for (const auto& rec : r.records) {
      if (rec.errnum != 0) return -1;
    }
    return static_cast<long>(r.records.size());
  }

  zq::wire::DomainLink link_;
  uint32_t seq_ = 1;
  bool ok_ = false;
};

void BM_GroupDefines(benchmark::State& state) {
  const int nodes = static_cast<int>(state.range(0));
  GroupDomain domain(nodes);
  if (!domain.formed()) {
    state.SkipWithError("the group did not form");
    return;
  }
  Client client(domain.dir(), domain.master());
  int k = 0;
  for (auto _ : state) {
    if (!client.define("group" + std::to_string(k++))) {
      state.SkipWithError("a define failed");
      break;
    }
  }
  state.counters["updates_per_s"] = benchmark::Counter(static_cast<double>(k), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GroupDefines)->Arg(3)->Arg(8)->Iterations(200)->UseRealTime()->Unit(benchmark::kMillisecond);

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The seconds count groups named prefix0, prefix1 ... took to define one after the other; -1 when
// one was refused.
double defineGroups(Client& client, const std::string& prefix, int count) {
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < count; ++k) {
    if (!client.define(prefix + std::to_string(k))) return -1;
  }
  return secondsSince(start);
}

void BM_RmcGroupsOnThreeNodes(benchmark::State& state) {
  constexpr int kGroups = 10000;
  for (auto _ : state) {
    GroupDomain domain(3);
    if (!domain.formed()) {
      state.SkipWithError("the group did not form");
      return;
    }
    const int m = domain.master();
    const int definer = m == 1 ? 2 : 1;
    const int reader = 6 - m - definer;
    Client defining(domain.dir(), definer);
    const double defines = defineGroups(defining, "group", kGroups);
    if (defines < 0) {
      state.SkipWithError("a define failed");
      return;
    }
    Client reading(domain.dir(), reader);
    auto start = std::chrono::steady_clock::now();
    const long enumerated = reading.enumerate();
    const double enumeration = secondsSince(start);
    start = std::chrono::steady_clock::now();
    const long read = reading.readNames();
    const double reads = secondsSince(start);
    if (enumerated != kGroups || read != kGroups) {
      state.SkipWithError("the other node does not list every group");
      return;
    }
    state.SetIterationTime(defines + enumeration + reads);
    state.counters["groups_per_s"] = kGroups / defines;
    state.counters["enumerated_rows_per_s"] = kGroups / enumeration;
    state.counters["read_rows_per_s"] = kGroups / reads;
  }
}
BENCHMARK(BM_RmcGroupsOnThreeNodes)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// One class action of NRV.DROMAControl through zqrmc on node; true when it was answered without
// an error.
bool controlAction(const GroupDomain& domain, int node, const std::string& action) {
  return std::system((GroupDomain::tool("zqrmc") + " -D " + domain.dir() + " -n " + std::to_string(node) +
                      " class-action NRV.DROMAControl " + action + " > /dev/null 2>&1")
                         .c_str()) == 0;
}

// Repeats attempt every 100 ms until it holds, for limitMs at most.
bool within(int limitMs, const std::function<bool()>& attempt) {
  for (int waited = 0;; waited += 100) {
    if (attempt()) return true;
    if (waited >= limitMs) return false;
    ::poll(nullptr, 0, 100);
  }
}

void BM_ReplacementOnThreeNodes(benchmark::State& state) {
  constexpr int kDefinitions = 1000;
  const bool withClient = state.range(0) != 0;
  for (auto _ : state) {
    GroupDomain domain(3, {}, "5");
    if (!domain.formed()) {
      state.SkipWithError("the group did not form");
      return;
    }
    const int m = domain.master();
    const int client = withClient ? (m == 1 ? 2 : 1) : m;
    // A replacement needs the active version of this release.
    if (!within(60000, [&] {
          return controlAction(domain, client, "CompleteMigration Options=0 NewActiveVersion='\"\"' TimeOutValue=0");
        }) ||
        !within(60000, [&] { return controlAction(domain, client, "VelmarReplaceConfig UserName=bench Action=1"); })) {
      state.SkipWithError("the replacement did not begin");
      return;
    }
    Client defining(domain.dir(), client);
    const double defines = defineGroups(defining, "staged", kDefinitions);
    if (defines < 0) {
      state.SkipWithError("a definition was refused");
      return;
    }
    auto start = std::chrono::steady_clock::now();
    if (!controlAction(domain, client, "VelmarReplaceConfig UserName=bench Action=2")) {
      state.SkipWithError("the end failed");
      return;
    }
    const double end = secondsSince(start);
    std::vector<std::unique_ptr<Client>> readers;
    for (int n = 1; n <= 3; ++n) readers.push_back(std::make_unique<Client>(domain.dir(), n));
    const bool everywhere = within(120000, [&] {
      for (auto& r : readers) {
        if (r->enumerate() != kDefinitions) return false;
      }
      return true;
    });
    const double listed = secondsSince(start);
    if (!everywhere) {
      state.SkipWithError("a node does not list the new policy");
      return;
    }
    state.SetIterationTime(defines + end);
    state.counters["definitions_per_s"] = kDefinitions / defines;
    state.counters["end_s"] = end;
    state.counters["everywhere_s"] = listed;
  }
}
BENCHMARK(BM_ReplacementOnThreeNodes)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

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

// Three nodes, node 1's registry holding the resource groups asked: node 3 goes down, loses its registry
// and comes back, receiving the whole configuration when it joins.
void BM_JoinReceivingAConfiguration(benchmark::State& state) {
  const int resources = static_cast<int>(state.range(0));
  for (auto _ : state) {
    GroupDomain domain(3, [&](const std::string& dir) { fillRegistry(dir, resources); });
    if (!domain.formed()) {
      state.SkipWithError("the group did not form");
      return;
    }
    sh(GroupDomain::tool("zqdomain") + " node " + domain.dir() + " 3 down");
    std::error_code ec;
    std::filesystem::remove_all(domain.dir() + "/nodes/3/root/var/zq/c1/registry", ec);
    if (!domain.formed({1, 2})) {
      state.SkipWithError("nodes 1 and 2 did not go on without node 3");
      return;
    }
    const auto start = std::chrono::steady_clock::now();
    sh(GroupDomain::tool("zqdomain") + " node " + domain.dir() + " 3 up");
    if (!domain.formed(600000)) {
      state.SkipWithError("node 3 did not catch up");
      return;
    }
    const double seconds = secondsSince(start);
    if (Client(domain.dir(), 3).enumerate() != resources) {
      state.SkipWithError("node 3 does not list the group's resources");
      return;
    }
    state.SetIterationTime(seconds);
    state.counters["seconds"] = seconds;
  }
}
BENCHMARK(BM_JoinReceivingAConfiguration)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
