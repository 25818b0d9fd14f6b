// Sync_Config on the policy of the binder's benchmarks: N floating resources in N/5
// anti-collocated groups of five, each with one constituent on each of 8 nodes, the new binder
// on, the daemon's trace at its default levels (the lines are built and dropped). Measured side
// by side for N = 1,000 and 10,000: the first declaration of every tree, and the
// re-synchronisation after one tree changed (the chain declares every tree again).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/tests/tree_model.h"
#include "daemon/bridge/zolm_contract.h"
#include "daemon/bridge/zolm_work.h"
#include "daemon/bridge/model_work.h"
#include "daemon/bridge/zolmq.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/tests/daemon_world.h"
#include "engine/core/qel_zolme.h"
#include "platform/cu/trace_component.h"
#include "testing/test_env.h"

namespace {

constexpr int kNodes = 8;
constexpr int kGroupSize = 5;

// The daemon's levels (Info 2), records counted and dropped.
class CountingTrace : public qopl_trace::TraceComponent {
 public:
  const char* getName() const override { return "_KPZ"; }
  int getLevel(int category) const override { return category == TR_ERRORS ? 255 : 2; }
  void recordEntry(int, int, int, std::string_view) override { ++records; }
  unsigned long long records = 0;
};

class SyncWorld {
 public:
  explicit SyncWorld(int n) {
    daemonContext().pTrace = &trace;
    daemonContext().engineQueue = &queue;
    daemonContext().modelWork = &modelWork;
    queue.resetEngineStartForTest();
    std::vector<Node*> nodes;
    for (int k = 0; k < kNodes; ++k) nodes.push_back(model.node(("N" + std::to_string(k)).c_str()));
    Equivalency* all = model.equivalency("all", std::vector<ResBase*>(nodes.begin(), nodes.end()));
    for (int g = 0; g < n / kGroupSize; ++g) {
      RG* group = model.group(("G" + std::to_string(g)).c_str(), all, 1, 2);
      for (int f = 0; f < kGroupSize; ++f) {
        model.floating(("F" + std::to_string(g * kGroupSize + f)).c_str(), group, nodes, model.appClass);
      }
      tops.push_back(group);
    }
    // The engine with its deck, the Cluster and the nodes; the trees are declared by the runs.
    queue.startQueueForTest(&droma);
    bridge = queue.getBridge();
    droma.setOperationalFlags(zolm::NewBinderBit);
    droma.setLogicDeck((std::string(ZQ_BRIDGE_DECK_DIR) + "/trees.dvs").c_str());
    std::vector<ResBase*> roots = droma.snapshot(LISTROOT);
    for (ResBase* r : roots) droma.removeThis(LISTROOT, r);  // the start defines the nodes only
    queue.enqueue(new ResWork(&droma, START_ZOLM, 1), false);
    queue.runBatchForTest();
    for (ResBase* r : roots) droma.enqueue(LISTROOT, r);
  }
  ~SyncWorld() {
    for (RG* top : tops) bridge->Delete_Configuration(top);
    zq::testing::sweepModel(droma);
    daemonContext().engineQueue = nullptr;
    daemonContext().modelWork = nullptr;
    daemonContext().pTrace = nullptr;
  }
  // Every tree into the chain (as their definitions do), then one synchronisation.
  void declareAll() {
    for (RG* top : tops) bridge->Add_Configuration(top);
  }
  void removeAll() {
    for (RG* top : tops) bridge->Delete_Configuration(top);
    sync();
  }
  void sync() {
    bridge->beginSequence();
    bridge->Sync_Config();
    bridge->endSequence(nullptr, nullptr, nullptr);
  }
  bool synced() { return bridge->getRc() == RC_OK && bridge->engine()->findResource("F0/Float/NRV.Application"); }

  zq::testing::TempRoot root;
  CountingTrace trace;
  DROMA droma{DROMA::NoServicesForTest{}};
  ZOLMQ queue{&droma};
  ModelWorkOfBridge modelWork;  // the model objects' engine work beside the queue
  bridge_test::TreeModel model{droma};
  DROMA_ZOLM* bridge = nullptr;
  std::vector<RG*> tops;
};

void BM_SyncConfigFirstDeclaration(benchmark::State& state) {
  SyncWorld world(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    world.declareAll();
    world.bridge->beginSequence();
    state.ResumeTiming();
    world.bridge->Sync_Config();
    state.PauseTiming();
    world.bridge->endSequence(nullptr, nullptr, nullptr);
    if (!world.synced()) state.SkipWithError("the trees were not declared");
    world.removeAll();
    state.ResumeTiming();
  }
  state.counters["resources"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_SyncConfigFirstDeclaration)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_SyncConfigAfterOneTreeChanged(benchmark::State& state) {
  SyncWorld world(static_cast<int>(state.range(0)));
  world.declareAll();
  world.sync();
  for (auto _ : state) {
    state.PauseTiming();
    world.bridge->Add_Configuration(world.tops.front());  // the tree changed
    world.bridge->beginSequence();
    state.ResumeTiming();
    world.bridge->Sync_Config();
    state.PauseTiming();
    world.bridge->endSequence(nullptr, nullptr, nullptr);
    if (!world.synced()) state.SkipWithError("the trees were not declared again");
    state.ResumeTiming();
  }
  state.counters["resources"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_SyncConfigAfterOneTreeChanged)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
