// Fuzz target: the entries of a what-if simulation (what the class action velmarsimul passes
// from outside) run against a small tree with the actions deck: one entry a line,
// "name|step|action|source|node" (missing fields are empty, numbers read as unsigned 32-bit).
// Every input must end with the simulation over, the engine lock free and the engine given back.
#include <cstddef>
#include <cstdint>
#include <list>
#include <sstream>
#include <string>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/tests/tree_model.h"
#include "daemon/bridge/zolm_contract.h"
#include "daemon/bridge/zolm_work.h"
#include "daemon/bridge/model_work.h"
#include "daemon/bridge/zolmq.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "engine/core/qel_lock.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"
#include "testing/test_env.h"

namespace {

struct Harness {
  Harness() {
    daemonContext().engineQueue = &queue;
    daemonContext().modelWork = &modelWork;
    queue.resetEngineStartForTest();
    Node* n1 = model.node("n1");
    Node* n2 = model.node("n2");
    RG* top = model.group("top", model.equivalency("both", {n1, n2}));
    app = model.fixed("app", top, n1, model.testClass);
    model.fixed("db", top, n2, model.testClass);
    queue.startQueueForTest(&droma);
    bridge = queue.getBridge();
    droma.setOperationalFlags(zolm::NewBinderBit);
    droma.setLogicDeck((std::string(ZQ_BRIDGE_DECK_DIR) + "/actions.dvs").c_str());
    queue.enqueue(new ResWork(&droma, START_ZOLM, 1), false);
    queue.runBatchForTest();
    bridge->engine()->getContext().setExecutionStepLimit(4096);
  }
  zq::testing::TempRoot root;
  DROMA droma{DROMA::NoServicesForTest{}};
  ZOLMQ queue{&droma};
  ModelWorkOfBridge modelWork;  // the model objects' engine work beside the queue
  bridge_test::TreeModel model{droma};
  DROMA_ZOLM* bridge = nullptr;
  ResBase* app = nullptr;
};

uint32_t number(const std::string& text) {
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    v = (v * 10 + static_cast<uint64_t>(c - '0')) & 0xFFFFFFFFull;
  }
  return static_cast<uint32_t>(v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness();
  if (size > 4096) return 0;
  std::list<SimulationEntry> entries;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::string line;
  while (std::getline(in, line) && entries.size() < 16) {
    std::string f[5];
    std::istringstream fields(line);
    for (std::string& part : f) std::getline(fields, part, '|');
    entries.emplace_back(f[0].c_str(), number(f[1]), 0, number(f[2]), f[3].empty() ? nullptr : f[3].c_str(),
                         f[4].c_str());
  }
  // The first line's step also arms the resource's self-order, so that orders get recorded.
  harness->bridge->beginSequence();
  if (QelResource* r = harness->bridge->findEngineResource(harness->app)) r->setVarInt("test/simulate", 1);
  harness->bridge->endSequence(nullptr, nullptr, nullptr);
  const ZOLM_RC rc = harness->bridge->startSimulation(&entries);
  if (rc != RC_OK && rc != RC_NOGO) __builtin_trap();
  if (DROMA_ZOLM::simulationMode != 0) __builtin_trap();
  if (harness->bridge->engineLock()->getLockCountForTest() != 0) __builtin_trap();
  if (harness->bridge->findEngineResource(harness->app) == nullptr) __builtin_trap();
  return 0;
}
