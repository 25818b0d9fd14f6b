// Managed resources in a simulated domain of three nodes running testresd and recoveryd (real
// processes, time at its normal pace): defines sent to a node that is not the master, each
// replicated to every daemon and registered with RMC on the master.
//   BM_DefineManagedResources: 10,000 managed resources of NRV.Test resources (fixed, spread over
//     the nodes) into 100 groups, one define request after the other (defines/s).
//   BM_UndefineGroupOf100: the undefine of a group of 100 managed resources (its defines are not
//     timed).
// The NRV.Test resources and the groups are defined before the first benchmark, untimed.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "daemon/tests/deck_install.h"
#include "platform/domain/domain_config.h"
#include "platform/rmc/domain_link.h"
#include "platform/rmc/protocol.h"
#include "platform/rmc/wire_value.h"

namespace {

namespace wire = zq::wire;

constexpr int kNodes = 3, kManaged = 10000, kGroups = 100, kMembers = 100;

std::string buildDir() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().parent_path().parent_path().string();
}

int sh(const std::string& cmd) { return std::system((cmd + " > /dev/null 2>&1").c_str()); }

// One tool's session to a node's RMC.
class Client {
 public:
  Client(const std::string& dir, int node) {
    wire::Hello hello;
    hello.role = wire::ROLE_TOOL;
    hello.node = static_cast<uint32_t>(node);
    hello.pid = static_cast<uint32_t>(::getpid());
    hello.program = "classes_domain_bench";
    wire::HelloAck ack;
    std::string error;
    open_ = link_.open(dir, wire::FAMILY_RMC, hello, &ack, &error);
  }
  // The answer's first error ("" when none) and its first handle.
  std::string call(const wire::Request& q, wire::HandleBytes* handle = nullptr) {
    wire::Frame reply;
    wire::Response r;
    if (!open_ || !link_.call(wire::FAMILY_RMC, wire::MSG_REQUEST, ++seq_, wire::encode(q), &reply) ||
        !wire::decode(reply.body, &r)) {
      return "no answer";
    }
    for (const wire::Record& rec : r.records) {
      if (rec.errnum != 0) return rec.errmsg.empty() ? "error " + std::to_string(rec.errnum) : rec.errmsg;
    }
    if (handle != nullptr && !r.records.empty()) *handle = r.records[0].handle;
    return "";
  }
  std::string define(const std::string& cls, std::vector<wire::Attr> attrs, wire::HandleBytes* handle) {
    wire::Request q;
    q.kind = wire::RQ_DEFINE;
    q.className = cls;
    q.attrs = std::move(attrs);
    return call(q, handle);
  }
  std::string undefine(const std::string& cls, const wire::HandleBytes& handle) {
    wire::Request q;
    q.kind = wire::RQ_UNDEFINE;
    q.className = cls;
    q.hasHandle = true;
    q.handle = handle;
    q.handles = {handle};
    return call(q);
  }

 private:
  wire::DomainLink link_;
  bool open_ = false;
  uint32_t seq_ = 0;
};

wire::Attr attr(const char* name, std::string value) {
  wire::Attr a;
  a.name = name;
  a.value = std::move(value);
  return a;
}

// The domain, its NRV.Test resources and groups; stopped and removed at the end of the process.
class Domain {
 public:
  Domain() {
    char tmpl[] = "/tmp/zqmanagedbenchXXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("ZQ_DOMAIN", dir_.c_str(), 1);
    std::string build = buildDir(), tools = build + "/platform/domain/";
    std::string names;
    for (int n = 1; n <= kNodes; ++n) names += (n > 1 ? "," : "") + std::string("127.0.0.") + std::to_string(n);
    sh(tools + "zqdomain create " + dir_ + " --nodes " + std::to_string(kNodes) + " --name bench --node-names " + names +
       " --rm " + build + "/testres/testresd --rm " + build + "/daemon/recoveryd");
    zq::daemon::testing::installDeck(build, dir_, kNodes);
    sh(tools + "zqdomain start " + dir_ + " --wait 120");
    client_ = std::make_unique<Client>(dir_, 2);
  }
  ~Domain() {
    client_.reset();
    sh(buildDir() + "/platform/domain/zqdomain stop " + dir_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Client& client() { return *client_; }
  const std::string& dir() const { return dir_; }

  // "" once the resources and groups are there, else what refused them.
  std::string prepare() {
    if (prepared_) return "";
    prepared_ = true;
    std::string error;
    // The daemon group forms first: groups are refused until it has.
    for (int tries = 0; tries < 600 && (error = group("g0")) != ""; ++tries) ::usleep(100000);
    for (int g = 1; g < kGroups && error.empty(); ++g) error = group("g" + std::to_string(g));
    for (int k = 0; k < kManaged + kMembers * 6 && error.empty(); ++k) {
      uint64_t node = zq::domain::nodeIdFor(static_cast<uint32_t>(k % kNodes + 1));
      wire::HandleBytes h;
      error = client().define("NRV.Test", {attr("Name", wire::encText("t" + std::to_string(k))),
                                           attr("NodeIDs", wire::encUint64Array({node}))}, &h);
      tests_.push_back(h);
    }
    return error;
  }
  std::string group(const std::string& name, wire::HandleBytes* handle = nullptr) {
    wire::HandleBytes h;
    return client().define("NRV.ResourceGroup", {attr("Name", wire::encText(name))}, handle ? handle : &h);
  }
  // The next NRV.Test resource nothing manages yet.
  const wire::HandleBytes& nextTest() { return tests_.at(next_++); }

 private:
  std::string dir_;
  std::unique_ptr<Client> client_;
  bool prepared_ = false;
  std::vector<wire::HandleBytes> tests_;
  size_t next_ = 0;
};

Domain& domain() {
  static Domain d;
  return d;
}

std::string manage(Domain& d, const std::string& group) {
  wire::HandleBytes h;
  return d.client().define("NRV.ManagedResource", {attr("ManagedResource", wire::encHandle(d.nextTest())),
                                                   attr("MemberOf", wire::encText(group))}, &h);
}

void BM_DefineManagedResources(benchmark::State& state) {
  Domain& d = domain();
  if (std::string e = d.prepare(); !e.empty()) return state.SkipWithError(e.c_str());
  int k = 0;
  for (auto _ : state) {
    if (std::string e = manage(d, "g" + std::to_string(k++ % kGroups)); !e.empty()) {
      state.SkipWithError(e.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DefineManagedResources)->Iterations(kManaged)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UndefineGroupOf100(benchmark::State& state) {
  Domain& d = domain();
  if (std::string e = d.prepare(); !e.empty()) return state.SkipWithError(e.c_str());
  int k = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string name = "u" + std::to_string(k++);
    wire::HandleBytes group;
    std::string e = d.group(name, &group);
    for (int m = 0; m < kMembers && e.empty(); ++m) e = manage(d, name);
    state.ResumeTiming();
    if (e.empty()) e = d.client().undefine("NRV.ResourceGroup", group);
    if (!e.empty()) {
      state.SkipWithError(e.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kMembers);
}
BENCHMARK(BM_UndefineGroupOf100)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
