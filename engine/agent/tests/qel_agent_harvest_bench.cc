// Order harvest at the end of a work item: 1,000 and 10,000 resources linked to the daemon's
// proxy, one order sent to each, time until the work item has harvested them into the response
// and the agent queue (the queue is emptied as the bridge would).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/agent/qel_agent.h"
#include "engine/agent/qel_agent_queue.h"
#include "engine/core/qel_zolme.h"

namespace {

void BM_HarvestOneOrderPerResource(benchmark::State& state) {
  static std::string root = "/tmp/zq_agent_bench_XXXXXX";
  if (::mkdtemp(root.data())) ::setenv("ZQ_ROOT", root.c_str(), 1);
  Qel_ZOLME engine;
  QelStructure* s = QelStructure::current;
  QelAgent::Role* role = s->createRole("ClusterManager", 0, 0x1000);
  QelAgent::Order* online = role->createOrder(1, 0, "Online", nullptr);
  online->addOrderVariable("config/pointer");
  QelAgent* proxy = s->createResource("DROMA_Agent/AGT", 1)->castToAgent();
  std::vector<QelResource*> resources;
  for (int i = 0; i < state.range(0); ++i) {
    QelResource* r = s->createResource(("Group" + std::to_string(i / 100) + "/Res" + std::to_string(i)).c_str(), 0);
    r->setVariable(QelImmStr("config/pointer", s->dictionary()).getHandle(), 0, "0x1 1 2 3 4 5", 0, nullptr);
    r->linkToAgent(role, proxy);
    resources.push_back(r);
  }
  for (auto _ : state) {
    for (QelResource* r : resources) r->sendOrder(online);
    char* response = nullptr;
    int length = 0;
    if (engine.Qel_Ins_End_Workitem(&response, &length, nullptr) != 0) state.SkipWithError("work item failed");
    delete[] response;
    while (AgentOrder* o = engine.agentQueue().dequeueOrder()) delete o;
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HarvestOneOrderPerResource)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
