// Placement at scale through the engine's work items as the bridge sends them (the engine-level
// deck driver on the built logic deck, with the engine's binder): 8 nodes, all online, and N
// floating resources with one constituent per node, in groups of five collocated members; the
// groups in pairs, the two groups of a pair AntiCollocated. Nothing runs at the start.
//   BM_FirstPlacement/N: the engine start (deck, cluster, nodes, the configuration pass of every
//     tree) until every online order of the first placement is out.
//   BM_FailedResourceStopsItsGroup/N: with every ordered constituent reported online, one of
//     them reported failed, until the offline orders of its group's other members are out.
//   BM_FailedResourceReplaced/N: the same failure, the stopped members reported offline, until
//     the failed floating resource's replacement online order is out (its collocated group is
//     stopped, then placed again on a node where all its members can run).
// Counters: the orders harvested, and the peak resident memory the timed step added (the
// process's high-water mark, reset before the step).
// With ZQ_PLACEMENT_ORDERS=file set, every order harvested is appended to that file in the order
// it came out ("<benchmark>/<N> <kind> <object> [failed]"), so two builds can be compared.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "daemon/bridge/deck/deck_engine.h"
#include "engine/binder/qel_bind_prefer.h"
#include "engine/binder/qel_bind_run.h"
#include "testing/test_env.h"

namespace zq::deck {
namespace {

constexpr int kNodes = 8;
constexpr int kGroupSize = 5;

std::vector<char> builtDeck() {
  std::ifstream in(ZQ_DECK_DVS, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string floatingName(int f) { return "R" + std::to_string(f); }
std::string nodeName(int k) { return "n" + std::to_string(k + 1); }

// One of /proc/self/status's sizes in KiB ("VmHWM", "VmRSS"); 0 when unreadable.
long statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
  }
  return 0;
}

// The peak resident memory added from construction to `peakKiB()`: the high-water mark is reset
// first (so a larger earlier run does not hide this one) and the heap trimmed.
class PeakMemory {
 public:
  PeakMemory() {
    ::malloc_trim(0);
    if (std::FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    iv_base = statusKiB("VmRSS");
  }
  double peakKiB() const { return double(statusKiB("VmHWM") - iv_base); }

 private:
  long iv_base = 0;
};

// The file named by ZQ_PLACEMENT_ORDERS, opened for appending; none when unset.
std::ofstream* orderLog() {
  static std::ofstream* log = [] {
    const char* path = std::getenv("ZQ_PLACEMENT_ORDERS");
    return path && *path ? new std::ofstream(path, std::ios::app) : nullptr;
  }();
  return log;
}

// The model of N resources, on a fresh engine driver with the binder (its draws fixed).
class Placement {
 public:
  Placement(const std::string& benchmark, int n) : iv_label(benchmark + "/" + std::to_string(n)) {
    set_binder_rand([] { return 0; });
    EngineOptions o;
    o.deck = builtDeck();
    o.bindFunc = &binderBindResources;
    iv_driver = std::make_unique<EngineDeckDriver>(std::move(o));
    Model& m = iv_driver->model();
    for (int k = 0; k < kNodes; ++k) m.nodes.push_back(Node{nodeName(k)});
    const int groups = n / kGroupSize;
    for (int g = 0; g < groups; ++g) {
      Group group;
      group.name = "G" + std::to_string(g);
      group.memberLocation = 1;  // collocated
      for (int i = 0; i < kGroupSize; ++i) {
        const int f = g * kGroupSize + i;
        Aggregate a;
        a.name = floatingName(f);
        for (int k = 0; k < kNodes; ++k) {
          Resource c;
          c.name = a.name + "." + nodeName(k), c.node = nodeName(k), c.aggregate = a.name;
          a.parts.push_back(c.name);
          m.resources[c.name] = c;
        }
        group.members.push_back(a.name);
        m.aggregates[a.name] = std::move(a);
      }
      m.groups[group.name] = std::move(group);
      if (g % 2 == 1) m.relations.push_back(Relation{"G" + std::to_string(g - 1), "AntiCollocated", "", {"G" + std::to_string(g)}});
    }
  }
  ~Placement() {
    iv_driver.reset();
    set_binder_rand(nullptr);
  }

  EngineDeckDriver& driver() { return *iv_driver; }

  // The orders since the last call; the online ones for a constituent are counted, and their
  // objects kept in `online`, the offline ones in `offline`.
  std::size_t harvest(std::vector<std::string>* online = nullptr, std::vector<std::string>* offline = nullptr) {
    std::size_t count = 0;
    for (const Action& a : iv_driver->takeActions()) {
      ++iv_orders;
      if (std::ofstream* log = orderLog()) {
        *log << iv_label << ' ' << a.kind << ' ' << a.object << (a.failedOffline ? " failed" : "") << '\n';
      }
      if (!iv_driver->model().resource(a.object)) continue;
      if (a.kind == "offline" && offline) offline->push_back(a.object);
      if (a.kind != "online") continue;
      ++count;
      if (online) online->push_back(a.object);
    }
    // The log is never closed (it lives to the end of the process): what was written goes out now.
    if (std::ofstream* log = orderLog()) log->flush();
    return count;
  }
  // Reports each constituent as the resource manager would after its order: `state`.
  void reportAll(const std::vector<std::string>& constituents, OpState state) {
    for (const std::string& c : constituents) {
      iv_driver->model().resource(c)->state = state;
      iv_driver->report(c);
    }
  }
  std::size_t orders() const { return iv_orders; }

 private:
  std::string iv_label;
  zq::testing::TempRoot iv_root;
  std::unique_ptr<EngineDeckDriver> iv_driver;
  std::size_t iv_orders = 0;
};

void fail(benchmark::State& state, Placement& p, const std::string& why) {
  std::string text = why;
  const std::vector<std::string> v = p.driver().violations();
  if (!v.empty()) text += "; first breach: " + v.front();
  state.SkipWithError(text.c_str());
}

void BM_FirstPlacement(benchmark::State& state) {
  const int n = int(state.range(0));
  double peak = 0, orders = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto p = std::make_unique<Placement>(__func__, n);
    const PeakMemory memory;
    state.ResumeTiming();
    p->driver().start();
    const std::size_t online = p->harvest();
    state.PauseTiming();
    peak = memory.peakKiB();
    orders = double(p->orders());
    if (online != std::size_t(n) || !p->driver().violations().empty()) {
      fail(state, *p, std::to_string(online) + " online orders for " + std::to_string(n) + " resources");
      break;
    }
    p.reset();
    state.ResumeTiming();
  }
  state.counters["orders"] = orders;
  state.counters["peak_KiB"] = peak;
}

// A placement of n resources whose first placement's orders were carried out: every ordered
// constituent reported online. Returns the constituent to fail (the first one ordered).
std::string running(Placement& p) {
  std::vector<std::string> online;
  p.driver().start();
  p.harvest(&online);
  p.reportAll(online, OpState::Online);
  p.harvest();
  return online.at(0);
}

// The failed constituent's group is collocated: its other members are ordered offline first.
// Timed: the failure report until those orders are out.
void BM_FailedResourceStopsItsGroup(benchmark::State& state) {
  const int n = int(state.range(0));
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto p = std::make_unique<Placement>(__func__, n);
    const std::string failed = running(*p);
    const PeakMemory memory;
    state.ResumeTiming();
    p->reportAll({failed}, OpState::FailedOffline);
    std::vector<std::string> offline;
    p->harvest(nullptr, &offline);
    state.PauseTiming();
    peak = memory.peakKiB();
    if (offline.size() != std::size_t(kGroupSize - 1) || !p->driver().violations().empty()) {
      fail(state, *p, std::to_string(offline.size()) + " offline orders for the failed member's group");
      break;
    }
    p.reset();
    state.ResumeTiming();
  }
  state.counters["peak_KiB"] = peak;
}

// Then the stopped members are reported offline, and the group is to be ordered online elsewhere.
// Timed: the failure report until the failed resource's replacement online order is out.
void BM_FailedResourceReplaced(benchmark::State& state) {
  const int n = int(state.range(0));
  double peak = 0, rounds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto p = std::make_unique<Placement>(__func__, n);
    EngineDeckDriver& d = p->driver();
    const std::string failed = running(*p);
    const std::string floating = d.model().resource(failed)->aggregate;
    const PeakMemory memory;
    state.ResumeTiming();
    p->reportAll({failed}, OpState::FailedOffline);
    bool replaced = false;
    int round = 0;
    for (; !replaced && round < 4; ++round) {
      std::vector<std::string> online, offline;
      p->harvest(&online, &offline);
      for (const std::string& c : online) replaced = replaced || d.model().resource(c)->aggregate == floating;
      if (!replaced) p->reportAll(offline, OpState::Offline);
    }
    state.PauseTiming();
    peak = memory.peakKiB();
    rounds = round;
    if (!replaced || !d.violations().empty()) {
      fail(state, *p, "no replacement online order for " + floating);
      break;
    }
    p.reset();
    state.ResumeTiming();
  }
  state.counters["rounds"] = rounds;
  state.counters["peak_KiB"] = peak;
}

BENCHMARK(BM_FirstPlacement)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FailedResourceStopsItsGroup)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FailedResourceReplaced)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zq::deck
