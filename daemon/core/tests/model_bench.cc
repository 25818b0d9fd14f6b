// Start-up discovery against a scripted domain, and a large policy: building 10,000 managed
// resources in 1,000 groups, collecting and informing their trees, and look-ups over full lists.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "daemon/core/class_info.h"
#include "daemon/core/droma.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"
#include "daemon/core/tests/daemon_world.h"

namespace {

using zq::testing::ModelWorld;
using zq::testing::SessionWorld;

void BM_InitConfig(benchmark::State& state) {
  int nodes = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    {
      SessionWorld world(zq::testing::worldOfNodes(nodes));
      state.ResumeTiming();
      world.droma.initConfig();
      state.PauseTiming();
      benchmark::DoNotOptimize(world.droma.getQuorumCt());
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_InitConfig)->Arg(3)->Arg(8)->Unit(benchmark::kMicrosecond);

// groups groups of perGroup fixed managed resources each, allowed on an equivalency of 3 nodes.
struct LargePolicy {
  LargePolicy(int groups, int perGroup) {
    for (uint32_t n = 1; n <= 3; ++n) new Node(("n" + std::to_string(n)).c_str(), n, 0x100 + n, nullptr, nullptr, RMC_OPSTATE_ONLINE);
    nodes = new Equivalency(nullptr, "nodes", "NRV.PeerNode", nullptr, ANY, 1, nullptr, nullptr);
    for (ResBase* n : model.droma.snapshot(LISTNODE)) nodes->addMbr(n);
    uint64_t seq = 0;
    for (int g = 0; g < groups; ++g) {
      zq_resource_handle_t gh = cu_make_resource_handle_1(17, 1, 0x101, ++seq, false);
      auto* group = new RG(&gh, nullptr, ("g" + std::to_string(g)).c_str(), 0, 0, RMC_OPSTATE_OFFLINE, nullptr, nodes,
                           nullptr, nullptr);
      for (int r = 0; r < perGroup; ++r) {
        zq_resource_handle_t h = cu_make_resource_handle_1(48, 1, 0x101, ++seq, true);
        zq_resource_handle_t m = cu_make_resource_handle_1(18, 1, 0x101, seq, false);
        auto* rsrc = new Resource(group->getName(true), &m, &h, 0, &testClass, RESOURCE, nullptr, false, ORDEREDPOLICY,
                                  nullptr, nullptr);
        rsrc->setRG(group);
        rsrc->setRoot(group->getRoot());
        group->chgResinList(CHG_ADD, MBRS, rsrc, false, false);
        resources.push_back(rsrc);
      }
      this->groups.push_back(group);
    }
  }
  ModelWorld model;
  ClassInfo testClass{48, 0x8204, "NRV.Test"};
  Equivalency* nodes;
  std::vector<RG*> groups;
  std::vector<Resource*> resources;
};

void BM_BuildPolicy(benchmark::State& state) {
  for (auto _ : state) {
    LargePolicy policy(1000, 10);
    benchmark::DoNotOptimize(policy.resources.size());
    state.PauseTiming();  // the release is not measured
    zq::testing::sweepModel(policy.model.droma);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BuildPolicy)->Unit(benchmark::kMillisecond);

void BM_CollectTrees(benchmark::State& state) {
  LargePolicy policy(1000, 10);
  for (auto _ : state) {
    ObjList trees;
    for (Resource* r : policy.resources) r->getTrees(trees, nullptr);
    benchmark::DoNotOptimize(trees.size());
    for (void* t : trees) static_cast<Root*>(t)->decRef(false);
  }
  state.SetItemsProcessed(state.iterations() * policy.resources.size());
}
BENCHMARK(BM_CollectTrees)->Unit(benchmark::kMillisecond);

void BM_InformTrees(benchmark::State& state) {
  LargePolicy policy(1000, 10);
  policy.model.queue.enableForTest();
  policy.model.droma.setLogicDeckLoaded();
  for (auto _ : state) {
    state.PauseTiming();
    for (RG* g : policy.groups) g->getRoot()->setDefinedForTest(false);
    ObjList trees;
    for (RG* g : policy.groups) g->getTrees(trees, nullptr);
    state.ResumeTiming();
    policy.model.queue.informZOLM(trees, false);  // defines every tree
  }
  state.SetItemsProcessed(state.iterations() * policy.groups.size());
}
BENCHMARK(BM_InformTrees)->Unit(benchmark::kMillisecond);

// Looks up every group of the list by its handle (each look-up walks the list from its head).
void BM_FindEveryGroup(benchmark::State& state) {
  LargePolicy policy(static_cast<int>(state.range(0)), 0);
  for (auto _ : state) {
    for (RG* g : policy.groups) benchmark::DoNotOptimize(policy.model.droma.findRsrcByRH(LISTRG, g->getRsrcHndl()));
  }
  state.SetItemsProcessed(state.iterations() * policy.groups.size());
}
BENCHMARK(BM_FindEveryGroup)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
