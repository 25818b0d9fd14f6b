// The whole binding run of the engine structure on the policy of the discovery benchmark, made
// of engine objects: N floating resources (move groups under the new binder) in N/5 resource
// groups of five with anti-collocation ("group/constraint" 8), each with one fixed constituent
// on each of 8 nodes, all offline, unbound and desired online. One iteration is one
// bindResources from the binding list (the N/5 groups) through the result written back, with
// the work item's history recorded (one line of the daemon's trace per record). Counters: the
// records of the run's history, the binder's peak private and heap memory, and the process's
// peak resident size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/agent/qel_resource_instance.h"
#include "engine/binder/qel_bind_memory.h"
#include "engine/binder/qel_bind_run.h"
#include "engine/core/qel_structure.h"
#include "engine/core/qel_zolme.h"
#include "engine/dv/qel_trace.h"
#include "engine/model/qel_resource.h"

namespace {

constexpr int kNodes = 8;
constexpr int kGroupSize = 5;

unsigned long long g_traced = 0;
void countTrace(IString*, unsigned, unsigned, const char*) { ++g_traced; }

// An engine operation of the set-up: errors (8 and up) end the benchmark, warnings do not.
void must(int rc, const char* step) {
  if (rc >= 8) throw std::runtime_error(std::string(step) + " gave " + std::to_string(rc));
}

struct EnginePolicy {
  explicit EnginePolicy(int n) {
    root = "/tmp/zq_bind_run_bench_XXXXXX";
    if (::mkdtemp(root.data())) ::setenv("ZQ_ROOT", root.c_str(), 1);
    qelInstallTraceSink(&countTrace);
    registerEngineBinder();
    engine = std::make_unique<Qel_ZOLME>();
    s = QelStructure::current;
    QelResource* cluster = make("Cluster");
    cluster->setVarInt("attribute/code/version", 0x1f);  // the new binder
    std::vector<QelResource*> nodes;
    for (int k = 0; k < kNodes; ++k) {
      QelResource* node = make("N" + std::to_string(k));
      node->setVarInt("resource/nature", 32);
      node->setVarInt("status/observed", 512);
      node->setVarInt("status/binding", 2);
      nodes.push_back(node);
    }
    must(engine->Qel_Ins_Update_Configuration("Bench", 1), "Update_Configuration");
    for (int g = 0; g < n / kGroupSize; ++g) {
      must(engine->Qel_Ins_Create_Group("Droma", ("G" + std::to_string(g)).c_str()), "Create_Group");
    }
    for (int f = 0; f < n; ++f) must(engine->Qel_Ins_Create_Group("Move", ("F" + std::to_string(f)).c_str()), "Create_Group");
    must(engine->Qel_Ins_Complete_Configuration(), "Complete_Configuration");
    for (int g = 0; g < n / kGroupSize; ++g) {
      QelResource* group = s->locateResource(("G" + std::to_string(g)).c_str());
      init(group, 8);
      group->setVarInt("group/constraint", 8);
      groups.push_back(group);
    }
    for (int f = 0; f < n; ++f) {
      QelResource* floating = s->locateResource(("F" + std::to_string(f)).c_str());
      init(floating, 2);
      floating->setVarInt("policy/selection", 1);
      link(groups[std::size_t(f / kGroupSize)], "HasMember", floating);
      for (int k = 0; k < kNodes; ++k) {
        QelResource* c = make("F" + std::to_string(f) + "/N" + std::to_string(k));
        init(c, 1);
        link(c, "RunsOn", nodes[std::size_t(k)]);
        link(floating, ("Selects/" + std::to_string(k + 1)).c_str(), c);
        link(floating, "HasMember", c);
        constituents.push_back(c);
      }
      floatings.push_back(floating);
    }
  }
  ~EnginePolicy() {
    engine.reset();
    QelStructure::setDefaultBindFunc(nullptr);
    qelInstallTraceSink(nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  QelResource* make(const std::string& id) {
    auto* r = new QelResourceInstance(static_cast<QelConfig::Source*>(nullptr));
    s->addResource(r, id.c_str());
    return r;
  }
  static void init(QelResource* r, unsigned nature) {
    r->setVarInt("resource/nature", nature);
    r->setVarInt("status/observed", 4);
    r->setVarInt("status/desired", 1);
    r->setVarInt("status/binding", 1);
  }
  static void link(QelResource* from, const char* relationship, QelResource* to) {
    from->addRelationship(relationship, to->getId().getHandle(), to);
  }
  // Back to offline and unbound, in a new work item (its evaluation gives the groups the
  // status of their members). The record cap drops the last run's history at the first record
  // after it: that record is made here, outside the measured run.
  void reset() {
    must(engine->Qel_Ins_End_Workitem(nullptr, nullptr, nullptr), "End_Workitem");
    s->recordHistory(nullptr, "benchmark reset");
    must(engine->Qel_Ins_End_Workitem(nullptr, nullptr, nullptr), "End_Workitem");
    for (std::vector<QelResource*>* list : {&groups, &floatings, &constituents}) {
      for (QelResource* r : *list) {
        r->setVarInt("status/binding", 1);
        r->setVarInt("status/observed", 4);
      }
    }
  }
  // Every constituent of a group bound on a node of its own, one per floating resource.
  bool placedApart() const {
    for (std::size_t g = 0; g < groups.size(); ++g) {
      std::vector<bool> used(kNodes, false);
      for (std::size_t m = 0; m < std::size_t(kGroupSize); ++m) {
        int bound = 0;
        for (int k = 0; k < kNodes; ++k) {
          if (constituents[(g * kGroupSize + m) * kNodes + std::size_t(k)]->getVarInt("status/binding") != 2) continue;
          if (used[std::size_t(k)]) return false;
          used[std::size_t(k)] = true;
          ++bound;
        }
        if (bound != 1) return false;
      }
    }
    return true;
  }

  std::string root;  // the engine's install root, removed at the end
  std::unique_ptr<Qel_ZOLME> engine;
  QelStructure* s = nullptr;
  std::vector<QelResource*> groups, floatings, constituents;
};

void BM_EngineBindingRun(benchmark::State& state) {
  EnginePolicy policy(int(state.range(0)));
  binder_mem_stats peak{};
  unsigned long long traced = 0;
  for (auto _ : state) {
    state.PauseTiming();
    policy.reset();
    for (QelResource* g : policy.groups) policy.s->addForBinding(g);
    g_traced = 0;
    state.ResumeTiming();
    policy.s->bindResources();
    state.PauseTiming();
    traced = g_traced;
    peak = get_binder_mem_stats();
    const bool placed = policy.placedApart();
    state.ResumeTiming();
    if (!placed) {
      state.SkipWithError("not every floating resource is bound apart from its group's others");
      break;
    }
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["history_records"] = double(traced);
  state.counters["private_peak_bytes"] = double(peak.last_peak_blocks) * BINDER_BLOCK_SIZE;
  state.counters["heap_peak_bytes"] = double(peak.last_peak_heap_bytes);
  state.counters["max_rss_bytes"] = double(usage.ru_maxrss) * 1024;
}

BENCHMARK(BM_EngineBindingRun)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
