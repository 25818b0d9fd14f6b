// Resource groups through their control points on the master, with the registry committing
// locally: defines (groups/s), then enumeration and reads of them (rows/s). Managed resources of
// NRV.Test resources in 100 groups, each resource registered with a scripted domain over the
// daemon's RMC session (defines/s), and the undefine of a group of 100 members.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon/classes/tests/group_world.h"
#include "daemon/classes/tests/managed_world.h"

namespace {

using classes_test::Answer;
using classes_test::GroupWorld;

constexpr int kGroups = 10000;

// One world for every benchmark, its groups defined by the first.
GroupWorld& world() {
  static GroupWorld w;
  return w;
}
std::vector<zq_resource_handle_t>& defined() {
  static std::vector<zq_resource_handle_t> handles;
  return handles;
}

void BM_DefineGroups(benchmark::State& state) {
  GroupWorld& w = world();
  for (auto _ : state) {
    std::string name = "g" + std::to_string(defined().size());
    GroupWorld::Defined d = w.define({classes_test::text(2, name.c_str()), classes_test::number(4, 10)});
    if (!d.error.empty()) state.SkipWithError(d.error.c_str());
    defined().push_back(d.handle);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DefineGroups)->Iterations(kGroups)->Unit(benchmark::kMicrosecond);

void BM_EnumerateGroups(benchmark::State& state) {
  GroupWorld& w = world();
  size_t rows = 0;
  for (auto _ : state) {
    Answer a;
    w.rg.enumerateResources(a.make<qopl_rmf2v::RMEnumResourcesResponse>());
    rows += a.response.records.size();
  }
  state.SetItemsProcessed(static_cast<int64_t>(rows));
}
BENCHMARK(BM_EnumerateGroups)->Unit(benchmark::kMillisecond);

void BM_ReadGroups(benchmark::State& state) {
  GroupWorld& w = world();
  int ids[] = {2, 3, 4, 5, 6};
  size_t k = 0;
  for (auto _ : state) {
    const zq_resource_handle_t& h = defined()[k++ % defined().size()];
    Answer a;
    w.rcpOf(h)->getAttributeValues(a.make<qopl_rmf2v::RMAttributeValueResponse>(), ids, 5);
    benchmark::DoNotOptimize(a.response.records.size());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadGroups)->Unit(benchmark::kMicrosecond);

constexpr int kManaged = 10000, kManagedGroups = 100, kMembers = 100;

classes_test::ManagedWorld& managedWorld() {
  static classes_test::ManagedWorld w;
  return w;
}

void BM_DefineManagedResources(benchmark::State& state) {
  classes_test::ManagedWorld& w = managedWorld();
  for (int g = 0; g < kManagedGroups; ++g) w.defineGroup(("m" + std::to_string(g)).c_str());
  uint64_t n = 0;
  for (auto _ : state) {
    zq_resource_handle_t real = w.testResource(++n);
    std::string group = "m" + std::to_string(n % kManagedGroups);
    GroupWorld::Defined d = w.defineManaged({classes_test::handleValue(2, &real), classes_test::text(4, group.c_str())});
    if (!d.error.empty()) {
      state.SkipWithError(d.error.c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DefineManagedResources)->Iterations(kManaged)->Unit(benchmark::kMicrosecond);

// Each iteration undefines a new group of 100 managed resources (its defines are not timed).
void BM_UndefineGroupOf100(benchmark::State& state) {
  classes_test::ManagedWorld& w = managedWorld();
  uint64_t n = 1000000;
  int k = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string name = "u" + std::to_string(k++);
    zq_resource_handle_t group = w.defineGroup(name.c_str());
    for (int m = 0; m < kMembers; ++m) w.manage(w.testResource(++n), name.c_str());
    state.ResumeTiming();
    std::vector<std::string> answer = w.undefine(w.rg, {group});
    if (answer.empty() || answer.back() != "end") {  // the error texts follow the calls
      state.SkipWithError((answer.empty() ? "no answer" : answer.back()).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kMembers);
}
BENCHMARK(BM_UndefineGroupOf100)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
