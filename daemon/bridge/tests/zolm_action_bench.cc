// Dispatch of a batch of online actions: N fixed resources in groups of 100 on two nodes, every
// action valid, sent to a scripted domain that accepts each command; measured from
// processActions until the engine heard every result (the RETURN_ACTION blocks run). Without a
// bound on the onlines in flight per node all go in one command group; with the daemon's bound
// the rest go as answers come, from the batches that run the returns. Side by side for N = 1,000
// and 10,000; items per second give the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/bridge/action.h"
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
#include "daemon/core/tests/scripted_domain.h"
#include "platform/cu/trace_component.h"
#include "platform/rmc/rmac.h"
#include "testing/test_env.h"

namespace {

constexpr int kGroupSize = 100;

class CountingTrace : public qopl_trace::TraceComponent {
 public:
  const char* getName() const override { return "_KPZ"; }
  int getLevel(int category) const override { return category == TR_ERRORS ? 255 : 2; }
  void recordEntry(int, int, int, std::string_view) override {}
};

class BenchDroma : public DROMA {
 public:
  BenchDroma() : DROMA(NoServicesForTest{}) {
    its_InQuorum = true;
    its_InSession = true;
  }
};

// A managed resource whose command marks go back to idle between runs.
class BenchResource : public bridge_test::ModelResource {
 public:
  using ModelResource::ModelResource;
  bool answered() const { return its_pAction == nullptr; }
  void idle() {
    its_OnlineSent = false;
    its_Retries = 0;
    its_MaximumTO = false;
  }
};

class DispatchWorld {
 public:
  explicit DispatchWorld(int n) : domain(zq::testing::worldOfNodes(2)) {
    daemonContext().pTrace = &trace;
    daemonContext().engineQueue = &queue;
    daemonContext().modelWork = &modelWork;
    queue.resetEngineStartForTest();
    droma.setRetryCount(3);
    droma.setTimeOut(60);
    Node* nodes[] = {model.node("n1"), model.node("n2")};
    Equivalency* both = model.equivalency("both", {nodes[0], nodes[1]});
    uint64_t sequence = 0;
    RG* group = nullptr;
    for (int i = 0; i < n; ++i) {
      if (i % kGroupSize == 0) group = model.group(("G" + std::to_string(i / kGroupSize)).c_str(), both);
      Node* on = nodes[i % 2];
      zq_resource_handle_t h = cu_make_resource_handle_1(model.testClass.getClassId(), 1, 0x101, ++sequence, true);
      zq_resource_handle_t mgd = cu_make_resource_handle_1(18, 1, 0x101, ++sequence, false);
      auto* r = new BenchResource(&droma, group->getName(true), &mgd, &h, 1, &model.testClass, RESOURCE, nullptr, false,
                                  ORDEREDPOLICY, nullptr, nullptr);
      r->setName(("R" + std::to_string(i)).c_str());
      r->setNode(on);
      on->addResource(r);
      r->setValid(true, false);
      r->setRG(group);
      r->setRoot(group->getRoot());
      group->chgResinList(CHG_ADD, MBRS, r, false, false);
      r->setStateForTest(RMC_OPSTATE_OFFLINE);
      resources.push_back(r);
    }
    queue.startQueueForTest(&droma);
    bridge = queue.getBridge();
    droma.setOperationalFlags(zolm::NewBinderBit);
    droma.setLogicDeck((std::string(ZQ_BRIDGE_DECK_DIR) + "/actions.dvs").c_str());
    queue.enqueue(new ResWork(&droma, START_ZOLM, 1), false);
    queue.runBatchForTest();
    session = std::make_unique<RMACSessionV1>(RMAC_TRACE_LEVEL_FYI, nullptr, 0, MC_SESSION_OPTS_SR_SCOPE);
    daemonContext().gpRMACSession = session.get();
    dispatcher = std::thread([s = session.get()] { s->dispatchAndStay(); });
  }
  ~DispatchWorld() {
    session->stopDispatch();
    dispatcher.join();
    daemonContext().gpRMACSession = nullptr;
    session.reset();
    for (ResBase* r : droma.snapshot(LISTROOT)) bridge->Delete_Configuration(static_cast<Root*>(r)->getBase());
    zq::testing::sweepModel(droma);
    daemonContext().engineQueue = nullptr;
    daemonContext().modelWork = nullptr;
    daemonContext().pTrace = nullptr;
  }
  ActionList actions() {
    ActionList list;
    for (BenchResource* r : resources) {
      r->idle();
      list.push_back(new Action(ACT_SEND_ONLINE, r));
    }
    return list;
  }
  // Runs the returns as they come (each batch also sends the onlines that waited for them) until
  // every resource's order was returned.
  bool returned() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t first = 0;  // the resources before it were returned
    for (;;) {
      if (queue.queuedForTest() > 0) {
        queue.runBatchForTest();
        while (first < resources.size() && resources[first]->answered()) ++first;
        if (first == resources.size()) return true;
      }
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
  }

  zq::testing::TempRoot root;
  CountingTrace trace;
  zq::testing::ScriptedDomain domain;
  BenchDroma droma;
  ZOLMQ queue{&droma};
  ModelWorkOfBridge modelWork;  // the model objects' engine work beside the queue
  bridge_test::TreeModel model{droma};
  DROMA_ZOLM* bridge = nullptr;
  std::vector<BenchResource*> resources;
  std::unique_ptr<RMACSessionV1> session;
  std::thread dispatcher;
};

// range(0): N; range(1): the bound on onlines in flight per node (0: none).
void BM_OnlineBatch(benchmark::State& state) {
  DispatchWorld world(static_cast<int>(state.range(0)));
  world.queue.onlinePacing().setBound(static_cast<unsigned>(state.range(1)));
  for (auto _ : state) {
    state.PauseTiming();
    ActionList actions = world.actions();
    state.ResumeTiming();
    world.queue.processActions(actions);
    if (!world.returned()) state.SkipWithError("not every command was answered");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OnlineBatch)
    ->ArgsProduct({{1000, 10000}, {0, OnlinePacing::kDefaultBound}})
    ->ArgNames({"n", "bound"})
    ->Unit(benchmark::kMillisecond);

}  // namespace
