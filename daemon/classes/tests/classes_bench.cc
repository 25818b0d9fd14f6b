// Resource groups through their control points on the master, with the registry committing
// locally: defines (groups/s), then enumeration and reads of them (rows/s).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon/classes/tests/group_world.h"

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

}  // namespace
