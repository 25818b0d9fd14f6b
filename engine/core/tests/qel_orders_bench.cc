// From one request to the harvested orders: a policy of about 1,000 and 10,000 resources, a top
// resource over basic groups, each group with the head of a chain of 99 resources as its member; the request
// "Online" on the top resource propagates over "HasMember" and "DependsOn", each resource where
// its vote for order 1 wins runs the trigger action that sends it the "Online" order, and the end of the work item
// harvests every order into the response and the agent queue. Timed: the work item that adds
// the request; the one that removes it again is not.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/agent/qel_agent_queue.h"
#include "engine/core/qel_zolme.h"
#include "engine/core/tests/policy_rules.h"
#include "engine/dv/testing/qel_dv_builder.h"
#include "engine/pcode/qel_pcode.h"

namespace {

using B = QelDvBuilder;
using P = QelPCode;
constexpr unsigned cuChainLength = 99;

int runWorkitem(Qel_ZOLME& engine, const B& b) {
  std::vector<std::uint32_t> words = b.build(false, false);
  char* response = nullptr;
  int length = 0;
  const int rc = engine.executeWorkitem(words.data(), int(words.size() * 4), &response, &length);
  delete[] response;
  return rc;
}

// Role, order, propagation rules, the action procedure and the trigger; then the groups with
// their chains, every resource linked to the trigger and to the daemon's agent.
void definePolicy(Qel_ZOLME& engine, unsigned groups) {
  B b;
  b.procedure("MAIN");
  b.record(P::instUpdateConfiguration, {1, b.str("POLICY")});
  core_test::addPolicyRules(b);
  core_test::addPolicyGroups(b, groups, cuChainLength);
  b.record(P::instCompleteConfiguration, {});
  if (runWorkitem(engine, b) > 4) std::fprintf(stderr, "policy definition failed\n");
}

void BM_OneRequestToHarvestedOrders(benchmark::State& state) {
  static std::string root = "/tmp/zq_orders_bench_XXXXXX";
  if (::mkdtemp(root.data())) ::setenv("ZQ_ROOT", root.c_str(), 1);
  Qel_ZOLME engine;
  engine.defineSoftwareAgent("DROMA_Agent/AGT");
  const unsigned groups = unsigned(state.range(0)) / (cuChainLength + 1);
  definePolicy(engine, groups);
  const unsigned resources = 1 + groups * (cuChainLength + 1);
  if (QelStructure::current->getNumberOfResources() != resources + 1) {
    state.SkipWithError("policy not defined");
    return;
  }

  B add;
  add.procedure("MAIN");
  add.record(P::instAddByName, {1, add.str("Top")});
  add.record(P::instAddRequest, {add.str("Online"), add.str("operator"), 1, 10, 0, 0, 0, 0, 0, 0, 0});
  B remove;
  remove.procedure("MAIN");
  remove.record(P::instAddByName, {1, remove.str("Top")});
  remove.record(P::instRemoveRequest, {remove.str("Online"), remove.str("operator")});
  unsigned harvested = 0;
  for (auto _ : state) {
    if (runWorkitem(engine, add) > 4) state.SkipWithError("request not added");
    state.PauseTiming();
    harvested = 0;
    while (AgentOrder* o = engine.agentQueue().dequeueOrder()) {
      ++harvested;
      delete o;
    }
    runWorkitem(engine, remove);
    engine.agentQueue().clear();
    state.ResumeTiming();
  }
  if (harvested != resources) state.SkipWithError(("harvested " + std::to_string(harvested)).c_str());
  state.counters["orders"] = harvested;
  state.SetItemsProcessed(state.iterations() * resources);
}
BENCHMARK(BM_OneRequestToHarvestedOrders)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
