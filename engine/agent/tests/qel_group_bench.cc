// Group evaluation: a move group and a server group (availability target: half the members) of
// 100 to 10,000 members (the server group also 100,000) with preferences; each iteration one
// selected member fails or comes back (its status order reaches the group) and the evaluation
// cycle runs the group.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/agent/qel_group.h"
#include "engine/core/qel_structure.h"
#include "engine/core/qel_zolme.h"

namespace {

void runGroup(benchmark::State& state, const char* nature, const char* policy) {
  static std::string root = "/tmp/zq_group_bench_XXXXXX";
  if (::mkdtemp(root.data())) ::setenv("ZQ_ROOT", root.c_str(), 1);
  Qel_ZOLME engine;
  QelStructure* s = QelStructure::current;
  QelAgent::Order* statusUpdate = s->createRole("GroupObserver", 1, 0)->createOrder(1, 0, "StatusUpdate", nullptr);
  QelAgent::Order* makeAvailable = s->createRole("GroupAutomater", 0, 0)->createOrder(1, 0, "MakeAvailable", nullptr);
  auto* g = static_cast<QelMoveGroup*>(s->createResource("G", 0, s->locateResourceGroupFactory(nature)));
  if (*policy) g->setGroupPolicy(policy);
  std::vector<QelResource*> members;
  for (int i = 0; i < state.range(0); ++i) {
    QelResource* r = s->createResource(("G/m" + std::to_string(i)).c_str(), 0);
    r->setVar("status/observed", 512, "Available");
    r->setVarInt("status/startable", 1);
    r->setVarInt("correlation/isViable", 1);
    g->addGroupMember(r, r->getId().getHandle());
    g->setGroupMemberPolicy(r->getId().getHandle(), ("PREF=" + std::to_string(1000 + i % 500)).c_str());
    members.push_back(r);
  }
  g->sendOrder(makeAvailable);
  s->evaluate(nullptr, 0);
  bool down = false;
  QelResource* m = members.back();
  for (auto _ : state) {
    down = !down;
    m->setVar("status/observed", down ? 8 : 512, down ? "HardDown" : "Available");
    m->sendOrder(statusUpdate);
    s->evaluate(nullptr, 0);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_MoveGroupEvaluation(benchmark::State& state) { runGroup(state, "Move", ""); }
void BM_ServerGroupEvaluation(benchmark::State& state) {
  runGroup(state, "Server", ("AVTGT=" + std::to_string(state.range(0) / 2)).c_str());
}
BENCHMARK(BM_MoveGroupEvaluation)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServerGroupEvaluation)->Arg(100)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace
