// Start-up discovery against a scripted domain, and a large policy: building 10,000 managed
// resources in 1,000 groups, collecting and informing their trees, and look-ups over full lists;
// the rebuild of such a policy from the registry at 8 nodes, and the OpState events of its
// resources from their callback to the queued report (each at a tenth of the size beside it); the
// constituents a new master's selections bring, and the worker's timers among many.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon/core/class_info.h"
#include "daemon/core/droma.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"
#include "daemon/core/event_callbacks.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/worker.h"
#include "daemon/core/tests/rebuild_world.h"
#include "platform/rmc/c_values.h"
#include "platform/rmc/wire_value.h"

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

// groups groups of perGroup fixed managed resources each, allowed on an equivalency of the nodes.
struct LargePolicy {
  LargePolicy(int groups, int perGroup, uint32_t nodeCount = 3) {
    for (uint32_t n = 1; n <= nodeCount; ++n) new Node(&model.droma, ("n" + std::to_string(n)).c_str(), n, 0x100 + n, nullptr, nullptr, RMC_OPSTATE_ONLINE);
    nodes = new Equivalency(&model.droma, nullptr, "nodes", "NRV.PeerNode", nullptr, ANY, 1, nullptr, nullptr);
    for (ResBase* n : model.droma.snapshot(LISTNODE)) nodes->addMbr(n);
    uint64_t seq = 0;
    for (int g = 0; g < groups; ++g) {
      zq_resource_handle_t gh = cu_make_resource_handle_1(17, 1, 0x101, ++seq, false);
      auto* group = new RG(&model.droma, &gh, nullptr, ("g" + std::to_string(g)).c_str(), 0, 0, RMC_OPSTATE_OFFLINE, nullptr, nodes,
                           nullptr, nullptr);
      for (int r = 0; r < perGroup; ++r) {
        zq_resource_handle_t h = cu_make_resource_handle_1(48, 1, 0x101, ++seq, true);
        zq_resource_handle_t m = cu_make_resource_handle_1(18, 1, 0x101, seq, false);
        auto* rsrc = new Resource(&model.droma, group->getName(true), &m, &h, 0, &testClass, RESOURCE, nullptr, false, ORDEREDPOLICY,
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

// The rebuild of range(0) groups of ten managed resources each from their registry rows, at 8
// nodes: from the start of the rebuild to the engine's start, the resources registering with the
// scripted domain.
void BM_RebuildFromRegistry(benchmark::State& state) {
  const int groups = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    {
      zq::testing::RebuildWorld w(8);
      unsigned seq = 0;
      for (int g = 0; g < groups; ++g) {
        std::string name = "g" + std::to_string(g);
        w.group(name.c_str(), static_cast<unsigned>(g + 1), false);
        for (int r = 0; r < 10; ++r) {
          ++seq;
          w.member(zq::testing::handleOf(zq::testing::kTest, seq), name.c_str(), seq, false);
        }
      }
      w.commit();
      state.ResumeTiming();
      w.rebuild();
      if (!w.until([&] { return w.engineStarts == 1; }, 1000000)) state.SkipWithError("the rebuild did not end");
      state.PauseTiming();
      benchmark::DoNotOptimize(w.droma.getCount(LISTMGDRSRC));
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * groups * 10);
}
BENCHMARK(BM_RebuildFromRegistry)->Arg(100)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// OpState events of range(0) registered resources (groups of ten, 8 nodes), each delivered to its
// resource's OpState callback as the session would and changing its state, which queues one report
// for the engine. Between rounds the engine takes the reports (not measured).
void BM_OpStateEventToReport(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  LargePolicy policy(count / 10, 10, 8);
  policy.model.queue.enableForTest();
  std::vector<std::unique_ptr<RsrcOpStateCbk>> callbacks;
  // Per resource: its first event (floating, offline), then online and offline.
  std::vector<std::unique_ptr<RMACEventResponseV1>> events[3];
  auto event = [](Resource* r, uint32_t flags, uint32_t opState) {
    zq::wire::Event ev;
    ev.flags = flags;
    ev.handle = zq::wire::toWire(*r->getRsrcHndl());
    ev.attrs = {{"OpState", -1, zq::wire::encUint32(opState)}};
    if (flags != 0) ev.attrs.push_back({"ResourceType", -1, zq::wire::encUint32(RMC_TYPE_FLOATING)});
    auto response = std::make_unique<RMACEventResponseV1>();
    response->setEvent(ev);
    return response;
  };
  for (Resource* r : policy.resources) {
    r->inUse(true);
    auto bundle = std::make_shared<ConditionBundle>();
    bundle->count(BUNDLE_OUTSTANDING) = 1;
    callbacks.push_back(std::make_unique<RsrcOpStateCbk>(r, bundle));
    events[0].push_back(event(r, zq::wire::EV_IMMED_EVAL, RMC_OPSTATE_OFFLINE));
    events[1].push_back(event(r, 0, RMC_OPSTATE_ONLINE));
    events[2].push_back(event(r, 0, RMC_OPSTATE_OFFLINE));
  }
  for (size_t i = 0; i < callbacks.size(); ++i) callbacks[i]->handleCallback(events[0][i].get());
  size_t round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (Resource* r : policy.resources) {
      if (ResWork* w = r->stateWorkForTest()) r->doZOLMWork(w, false);  // the engine took the report
    }
    auto& now = events[1 + round++ % 2];
    size_t before = policy.model.queue.queuedForTest();
    state.ResumeTiming();
    for (size_t i = 0; i < callbacks.size(); ++i) callbacks[i]->handleCallback(now[i].get());
    state.PauseTiming();
    if (policy.model.queue.queuedForTest() - before != policy.resources.size()) state.SkipWithError("a report missing");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  for (auto& cb : callbacks) cb->detach();
}
BENCHMARK(BM_OpStateEventToReport)->Arg(1000)->Arg(10000)->Iterations(40)->Unit(benchmark::kMillisecond);

// The constituents of range(0) aggregates (groups of ten, 3 nodes) as a new master's selections
// bring them: each aggregate's OpState selection delivers the first event of one constituent not
// known yet, fixed on the first node, which makes it and files it under its node (that node ends
// with range(0) resources). The model is built again for each round (not measured).
void BM_ConstituentsArriveOnOneNode(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    auto policy = std::make_unique<LargePolicy>(count / 10, 10, 3);
    policy->model.droma.mapInsert(policy->testClass.getClassId(), &policy->testClass);
    std::vector<std::unique_ptr<SlctOpStateCbk>> callbacks;
    std::vector<std::unique_ptr<RMACEventResponseV1>> events;
    uint64_t seq = 1000000;
    for (Resource* r : policy->resources) {
      auto bundle = std::make_shared<ConditionBundle>();
      bundle->count(BUNDLE_OUTSTANDING) = 1;
      callbacks.push_back(std::make_unique<SlctOpStateCbk>(r, &policy->model.droma, bundle));
      zq::wire::Event ev;
      ev.flags = zq::wire::EV_IMMED_EVAL;
      ev.handle = zq::wire::toWire(cu_make_resource_handle_1(48, 1, 0x101, ++seq, true));
      ev.attrs = {{"Name", -1, zq::wire::encText("c" + std::to_string(seq))},
                  {"ResourceType", -1, zq::wire::encUint32(RMC_TYPE_FIXED)},
                  {"OpState", -1, zq::wire::encUint32(RMC_OPSTATE_ONLINE)},
                  {"NodeIDs", -1, zq::wire::encUint64Array({0x101})}};
      events.push_back(std::make_unique<RMACEventResponseV1>());
      events.back()->setEvent(ev);
    }
    state.ResumeTiming();
    for (size_t i = 0; i < callbacks.size(); ++i) callbacks[i]->handleCallback(events[i].get());
    state.PauseTiming();
    Node* first = policy->model.droma.nodeNum2nodeObj(1);
    ObjList* on = first != nullptr ? first->getRsrc() : nullptr;
    const size_t filed = on != nullptr ? on->size() : 0;
    delete on;
    for (auto& cb : callbacks) cb->detach();
    callbacks.clear();
    policy.reset();
    if (filed != static_cast<size_t>(count)) {
      state.SkipWithError(("constituents filed under the node: " + std::to_string(filed)).c_str());
      break;
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ConstituentsArriveOnOneNode)->Arg(1000)->Arg(10000)->Iterations(3)->Unit(benchmark::kMillisecond);

// What a resource's state change does with its own timers among the started timers of range(0)
// resources: test one, cancel it and start it again.
void BM_TestAndCancelAmongManyTimers(benchmark::State& state) {
  struct Idle : TimeBlock {
    Idle() : TimeBlock(3600) {}
    int getReason() override { return 0; }
  };
  Worker worker;
  std::vector<Idle> timers(static_cast<size_t>(state.range(0)));
  for (Idle& t : timers) worker.startTimer(&t, false);
  size_t next = 0;
  for (auto _ : state) {
    Idle& t = timers[next];
    next = (next + 7919) % timers.size();
    if (!worker.testTimer(&t, false)) state.SkipWithError("a started timer not found");
    worker.cancelTimer(&t, false);
    worker.startTimer(&t, false);
  }
  for (Idle& t : timers) worker.cancelTimer(&t, false);
}
BENCHMARK(BM_TestAndCancelAmongManyTimers)->Arg(1000)->Arg(30000)->Unit(benchmark::kMicrosecond);

}  // namespace
