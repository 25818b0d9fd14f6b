// The rebuild of the model at start from a registry of 100 groups, 10,000 managed resources
// (100 in each group) and 1,000 relationships between them, through the daemon's rebuild frame:
// seconds until the configuration is built, and the time per row.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "daemon/classes/tests/policy_world.h"

namespace {

using classes_test::PolicyWorld;
using zq::testing::handleOf;

constexpr int kGroups = 100, kPerGroup = 100, kRelationships = 1000;

struct RebuildWorld : PolicyWorld {
  RebuildWorld() {
    std::vector<zq_resource_handle_t> reals;
    for (int g = 0; g < kGroups; ++g) {
      std::string name = "g" + std::to_string(g);
      add(RESOURCEGROUP_CLASS_INDEX, handleOf(zq::testing::kGroupClass, 1 + g), {classes_test::text(2, name.c_str())});
      for (int k = 0; k < kPerGroup; ++k) {
        const int n = g * kPerGroup + k;
        Resource* real = p.resource(("r" + std::to_string(n)).c_str(), 1 + n, nullptr, &p.app);
        reals.push_back(*real->getRsrcHndl());
        add(MANAGEDRESOURCE_CLASS_INDEX, handleOf(zq::testing::kMgdRsrcClass, 1 + n),
            {classes_test::handleValue(2, &reals.back()), classes_test::text(4, name.c_str())});
      }
    }
    for (int r = 0; r < kRelationships; ++r) {
      // Within a group: member 2k+1 starts after member 2k.
      const int source = (r / 50) * kPerGroup + 2 * (r % 50) + 1;
      classes_test::Handles target{&reals[source - 1]};
      std::string name = "rel" + std::to_string(r);
      add(MANAGEDRELATIONSHIP_CLASS_INDEX, handleOf(zq::testing::kMgdRelClass, 1 + r),
          {classes_test::handleValue(2, &reals[source]), classes_test::arrayValue(3, target.array),
           classes_test::number(4, 1), classes_test::text(6, name.c_str())});
    }
    commit();
    droma.setRebuildHooksForTest({[this] {
                                    eq.createRsrc();
                                    rg.createRsrc();
                                    mr.createRsrc(0, zq_resource_handle_t{});
                                  },
                                  [] {}, [this] { rel.createRsrc(true); }, nullptr, nullptr});
  }
  ~RebuildWorld() { droma.setRebuildHooksForTest({}); }
  void add(ClassIndex index, zq_resource_handle_t h, std::vector<rm_attribute_value> values) {
    values.push_back({1, ZQ_UINT32, {.val_uint32 = 1}});
    verUpd.addResource(static_cast<int>(index), &h, values.data(), static_cast<unsigned>(values.size()), nullptr);
  }
};

void BM_RebuildAtStart(benchmark::State& state) {
  RebuildWorld w;
  for (auto _ : state) w.droma.verifyConfig();
  const int rows = kGroups + kGroups * kPerGroup + kRelationships;
  if (w.droma.getCount(LISTMGDRSRC) < kGroups * kPerGroup || w.droma.getCount(LISTMGDREL) != kRelationships) {
    state.SkipWithError("the model was not rebuilt whole");
  }
  // The time of the run is the seconds until the configuration is built; per row, its inverse rate.
  state.counters["s_per_row"] = benchmark::Counter(rows, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetItemsProcessed(rows);
}
BENCHMARK(BM_RebuildAtStart)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
