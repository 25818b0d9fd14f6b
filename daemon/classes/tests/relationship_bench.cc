// Relationship defines through the class control point on the master, against chains of
// StartsAfter relationships of 10, 100 and 1,000 links: the define's circle walk follows the whole
// chain from the new relationship's target (defines/s against the chain length).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "daemon/classes/tests/policy_world.h"
#include "daemon/core/managed_relationship.h"

namespace {

using classes_test::Handles;
using classes_test::PolicyWorld;

constexpr int kDefines = 200;

void BM_DefineStartsAfterOnAChain(benchmark::State& state) {
  const int links = static_cast<int>(state.range(0));
  PolicyWorld w;
  RG* g = w.p.group("g", 1);
  std::vector<Resource*> chain;
  for (int i = 0; i <= links; ++i) chain.push_back(w.p.resource(("c" + std::to_string(i)).c_str(), 100 + i, g));
  for (int i = 0; i < links; ++i) w.p.rel(chain[i], STARTAFTER, NOCONDITION, {chain[i + 1]});
  // One new source per define, so that every define walks the same chain.
  std::vector<Resource*> sources;
  for (int i = 0; i < kDefines; ++i) sources.push_back(w.p.resource(("s" + std::to_string(i)).c_str(), 5000 + i, g));
  Handles target{chain[0]->getRsrcHndl()};
  size_t k = 0;
  for (auto _ : state) {
    std::vector<rm_attribute_value> values = {classes_test::handleValue(2, sources[k++]->getRsrcHndl()),
                                              classes_test::arrayValue(3, target.array),
                                              classes_test::number(4, STARTAFTER)};
    PolicyWorld::Defined d = w.define(w.rel, values);
    if (!d.error.empty()) state.SkipWithError(d.error.c_str());
    state.PauseTiming();
    w.queue.drainForTest();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DefineStartsAfterOnAChain)->Arg(10)->Arg(100)->Arg(1000)->Iterations(kDefines)->Unit(benchmark::kMicrosecond);

}  // namespace
