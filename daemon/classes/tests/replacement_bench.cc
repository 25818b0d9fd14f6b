// A whole-policy replacement of 1,000 definitions on the master without a replacement client
// (500 equivalencies of two resources and 500 groups, staged through their class control points),
// then the end's commit of the one update: definitions per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "daemon/classes/tests/policy_world.h"
#include "daemon/peer/replace_config.h"

namespace {

using classes_test::PolicyWorld;

constexpr int kPairs = 500;

void BM_ReplacementOf1000Definitions(benchmark::State& state) {
  PolicyWorld w;
  w.droma.setAdmissionForTest(PolicyWorld::master());
  for (ClassInfo* c : {&w.p.app, &w.p.test}) c->setMyClass(true);
  classes_test::Handles members{w.p.resource("t1", 31, nullptr, nullptr, true)->getRsrcHndl(),
                                w.p.resource("t2", 32, nullptr, nullptr, true)->getRsrcHndl()};
  int round = 0;
  for (auto _ : state) {
    if (cu_error_t* e = w.replace.beginReplaceConfig(&w.rmcp)) {
      cu_rel_error_1(e);
      state.SkipWithError("begin refused");
      return;
    }
    for (int k = 0; k < kPairs; ++k) {
      std::string eq = "e" + std::to_string(round) + "_" + std::to_string(k), rg = "g" + eq;
      PolicyWorld::Defined e =
          w.define(w.eq, {classes_test::text(2, eq.c_str()), classes_test::arrayValue(4, members.array)});
      PolicyWorld::Defined g = w.define(w.rg, {classes_test::text(2, rg.c_str())});
      if (!e.error.empty() || !g.error.empty()) {
        state.SkipWithError((e.error + g.error).c_str());
        return;
      }
    }
    if (cu_error_t* e = w.replace.endReplaceConfig()) {
      state.SkipWithError(e->message.c_str());
      cu_rel_error_1(e);
      return;
    }
    ++round;
  }
  state.SetItemsProcessed(state.iterations() * 2 * kPairs);
}
BENCHMARK(BM_ReplacementOf1000Definitions)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
