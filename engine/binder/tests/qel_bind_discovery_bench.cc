// Discovery and solving of a large binding problem: N floating resources in N/5
// anti-collocated groups of five, each floating resource with one fixed constituent on each of
// 8 nodes (about 9.2 N entries before culling, N after), all offline, unbound and desired
// online. BM_Discovery: one binding run's discovery, from the builder's table to the problem
// with its rows and subgroups, then the release of the problem and the private memory.
// BM_DiscoveryResolve: discovery, binder_resolve and the release; every floating resource must
// end with one bound constituent and no two members of a group on one node. Counters: the run's
// peak private memory (blocks of 64 KiB) and the peak of the binder's heap arrays (rows, master
// array, components, indexes, contributions).
#include <benchmark/benchmark.h>

#include <deque>
#include <string>
#include <vector>

#include "engine/binder/qel_bind_discovery.h"
#include "engine/binder/qel_bind_memory.h"
#include "engine/binder/qel_bind_solve.h"

namespace {

constexpr int kNodes = 8;
constexpr int kGroupSize = 5;

// The builder's two arrays for N floating resources, with the chains linked as it links them.
struct BenchPolicy {
  explicit BenchPolicy(int n) {
    const int groups = n / kGroupSize;
    const std::size_t total = std::size_t(n) * (1 + kNodes) + std::size_t(groups) + kNodes;
    table.resize(total);
    rels.reserve(std::size_t(n) * (1 + 2 * kNodes));
    std::size_t next = 0;
    auto add = [&](const std::string& name, uint32_t nature) {
      names.push_back(name);
      resource_structure& r = table[next++];
      r.name = names.back().c_str();
      r.nature = nature;
      r.observed_status = OBS_SOFTDOWN;
      r.desired_status = 1;
      r.binding_status = BIND_UNBOUND;
      return &r;
    };
    std::vector<resource_structure*> nodes, groupList;
    for (int f = 0; f < n; ++f) floating.push_back(add("F" + std::to_string(f), NATURE_FLOATING | NATURE_BINDABLE));
    for (int g = 0; g < groups; ++g) groupList.push_back(add("G" + std::to_string(g), NATURE_GROUP | NATURE_GROUP_ANTICOLLOC));
    for (int k = 0; k < kNodes; ++k) nodes.push_back(add("N" + std::to_string(k), NATURE_NODE));
    for (int f = 0; f < n; ++f) {
      link(groupList[std::size_t(f / kGroupSize)], REL_BIND_HASMEMBER, floating[std::size_t(f)]);
      for (int k = 0; k < kNodes; ++k) {
        resource_structure* c = add("F" + std::to_string(f) + "/N" + std::to_string(k), NATURE_FIXED);
        link(floating[std::size_t(f)], REL_SELECT, c);
        link(c, REL_RUNSON, nodes[std::size_t(k)]);
      }
    }
  }
  void link(resource_structure* from, int32_t type, resource_structure* to) {
    relationship_structure r{};
    r.dependent = from;
    r.supporting = to;
    r.reltype = type;
    r.order = -1;
    r.next_out = from->rels_out;
    r.next_in = to->rels_in;
    rels.push_back(r);
    from->rels_out = to->rels_in = &rels.back();
  }
  // True when every floating resource has exactly one bound constituent and the members of
  // each group are on distinct nodes.
  bool placedApart() const {
    for (std::size_t g = 0; g < floating.size() / kGroupSize; ++g) {
      std::vector<const resource_structure*> used;
      for (std::size_t m = 0; m < std::size_t(kGroupSize); ++m) {
        const resource_structure* f = floating[g * kGroupSize + m];
        const resource_structure* node = nullptr;
        int bound = 0;
        for (const relationship_structure* r = f->rels_out; r; r = r->next_out) {
          if (r->reltype != REL_SELECT || r->supporting->binding_status != BIND_BOUND) continue;
          ++bound;
          node = findForwardRel(r->supporting->rels_out, REL_RUNSON)->supporting;
        }
        if (bound != 1) return false;
        for (const resource_structure* n : used) {
          if (n == node) return false;
        }
        used.push_back(node);
      }
    }
    return true;
  }
  std::vector<resource_structure> table;
  std::vector<relationship_structure> rels;
  std::vector<resource_structure*> floating;
  std::deque<std::string> names;
};

void BM_Discovery(benchmark::State& state) {
  BenchPolicy policy(int(state.range(0)));
  binder_mem_stats peak{};
  int32_t numRes = 0, numBsg = 0;
  for (auto _ : state) {
    binding_problem_structure* bp = binder_discovery(policy.table.data(), int(policy.table.size()), 0, true);
    if (!bp) {
      state.SkipWithError("discovery gave no problem");
      break;
    }
    peak = get_binder_mem_stats();
    numRes = bp->num_res;
    numBsg = bp->num_bsg;
    free_bp(bp);
    free_binder_mem();
  }
  state.counters["entries"] = double(policy.table.size());
  state.counters["num_res"] = numRes;
  state.counters["num_bsg"] = numBsg;
  state.counters["private_peak_bytes"] = double(peak.peak_blocks) * BINDER_BLOCK_SIZE;
  state.counters["heap_peak_bytes"] = double(peak.peak_heap_bytes);
}

// The floor under any discovery: one walk over every relationship chain of the table, reading
// each record's type and partner. Its growth from 1,000 to 10,000 shows what the memory
// hierarchy alone adds once the table no longer fits the caches.
void BM_WalkRelationships(benchmark::State& state) {
  BenchPolicy policy(int(state.range(0)));
  for (auto _ : state) {
    uint64_t sum = 0;
    for (const resource_structure& r : policy.table) {
      for (const relationship_structure* rel = r.rels_in; rel; rel = rel->next_in) sum += uint32_t(rel->reltype);
      for (const relationship_structure* rel = r.rels_out; rel; rel = rel->next_out) {
        sum += uint32_t(rel->reltype) + (rel->supporting->nature & 1);
      }
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BM_DiscoveryResolve(benchmark::State& state) {
  BenchPolicy policy(int(state.range(0)));
  const std::vector<resource_structure> initial = policy.table;  // the chain heads included
  binder_mem_stats peak{};
  for (auto _ : state) {
    state.PauseTiming();
    policy.table = initial;  // what the last run wrote goes
    state.ResumeTiming();
    binding_problem_structure* bp = binder_discovery(policy.table.data(), int(policy.table.size()), 0, true);
    const bool solved = bp && binder_resolve(bp);
    state.PauseTiming();
    const bool placed = policy.placedApart();
    state.ResumeTiming();
    peak = get_binder_mem_stats();
    free_bp(bp);
    free_binder_mem();
    if (!solved || !placed) {
      state.SkipWithError(solved ? "members of a group share a node" : "not solved");
      break;
    }
  }
  state.counters["private_peak_bytes"] = double(peak.peak_blocks) * BINDER_BLOCK_SIZE;
  state.counters["heap_peak_bytes"] = double(peak.peak_heap_bytes);
}

BENCHMARK(BM_Discovery)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DiscoveryResolve)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkRelationships)->Arg(1000)->Arg(10000)->Arg(40000)->Unit(benchmark::kMillisecond);

}  // namespace
