// Batches of state reports through the engine work queue into the engine: N blocks queued, run
// as one batch (one engine sequence, one evaluation at its end), for N = 1,000 and 10,000.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/model_work.h"
#include "daemon/bridge/zolmq.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/worker.h"
#include "engine/core/qel_zolme.h"
#include "testing/test_env.h"

namespace {

// A managed resource whose engine work is its state report.
class Reporter : public ResBase {
 public:
  // The name, the floating type and the class below match the parts of the engine name the
  // benchmark creates: resource 0 is "r0" here and "r0/Float/NRV.Test" there.
  explicit Reporter(const std::string& name) {
    setName(name.c_str());
    setKind(RESOURCE);
  }
  char* getClassName() override { return strdup("NRV.Test"); }
  uint32_t rmcResourceType() override { return RMC_TYPE_FLOATING; }
  bool doZOLMWork(ResWork*, bool) override {
    // The state is read when the work runs, not when it is queued, so it must not change between
    // the enqueue and the batch.
    context().engineQueue->invokeZOLM(REPORT_STATE, false, static_cast<ResBase*>(this), static_cast<int>(state));
    return false;
  }
  rmc_opstate_t state = RMC_OPSTATE_ONLINE;
};

void BM_StateReportBatch(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  zq::testing::TempRoot root;
  DROMA droma{DROMA::NoServicesForTest{}};
  // Declared after the DROMA it points to, so it is destroyed first.
  ZOLMQ queue(&droma);
  ModelWorkOfBridge modelWork;  // the model objects' engine work beside the queue
  daemonContext().engineQueue = &queue;
  daemonContext().modelWork = &modelWork;
  queue.startQueueForTest(&droma);
  DROMA_ZOLM* bridge = queue.getBridge();
  std::ifstream in(std::string(ZQ_BRIDGE_DECK_DIR) + "/minimal.dvs", std::ios::binary);
  std::vector<char> deck{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bridge->executeWorkitem(deck.data(), long(deck.size()), nullptr, nullptr, nullptr) != RC_OK) {
    state.SkipWithError("the minimal deck did not load");
    return;
  }
  std::vector<std::unique_ptr<Reporter>> resources;
  Qel_ZOLME* engine = bridge->engine();
  bool made = engine->Qel_Ins_Update_Configuration("Bench", 1) == 0;
  for (int i = 0; i < n; ++i) {
    resources.push_back(std::make_unique<Reporter>("r" + std::to_string(i)));
    // Once one create is refused, the && skips the rest, so the single check after the loop covers
    // the whole configuration.
    made = made && engine->Qel_Ins_Create_Resource(("r" + std::to_string(i) + "/Float/NRV.Test").c_str()) == 0;
  }
  if (!made || engine->Qel_Ins_Complete_Configuration() != 0) {
    state.SkipWithError("the configuration was refused");
    return;
  }
  bool online = false;
  for (auto _ : state) {
    // Flipping once per pass makes each report carry another state than the one before: ONLINE in
    // the first pass, OFFLINE in the second. Repeating one state could leave the engine nothing to
    // evaluate.
    online = !online;
    for (auto& r : resources) {
      r->state = online ? RMC_OPSTATE_ONLINE : RMC_OPSTATE_OFFLINE;
      // Allocating and queueing the blocks is inside the timed loop, so the result covers them as
      // well as the batch.
      queue.enqueue(new ResWork(r.get(), REPORT_STATE), false);
    }
    queue.runBatchForTest();
  }
  state.SetItemsProcessed(state.iterations() * n);
  daemonContext().engineQueue = nullptr;
  daemonContext().modelWork = nullptr;
}
BENCHMARK(BM_StateReportBatch)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
