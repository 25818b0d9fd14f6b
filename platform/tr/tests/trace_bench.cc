// Cost of trace points: one whose level is off (the common case in production) and one that
// is written to a trace file.
#include <benchmark/benchmark.h>

#include "platform/tr/trace.h"
#include "testing/test_env.h"

namespace {

const qopl_trace::tr_category_t kCats[] = {{0, "Errors", 1, 1}, {1, "Info", 0, 0}};

void BM_RecordFiltered(benchmark::State& state) {
  zq::testing::TempRoot root;
  qopl_trace::TraceManager manager;
  manager.setFileName("/var/zq/bench/trace");
  auto* c = manager.newComponent("_BEN", kCats, 2);
  int k = 0;
  for (auto _ : state) c->recordFmtString(1, 2, 1, "value %d text %s", ++k, "abc");
}
BENCHMARK(BM_RecordFiltered);

void BM_RecordWritten(benchmark::State& state) {
  zq::testing::TempRoot root;
  qopl_trace::TraceManager manager;
  manager.setFileName("/var/zq/bench/trace");
  manager.setSize(1 << 20);
  auto* c = manager.newComponent("_BEN", kCats, 2);
  int k = 0;
  for (auto _ : state) c->recordFmtString(0, 1, 1, "value %d text %s", ++k, "abc");
}
BENCHMARK(BM_RecordWritten);

}  // namespace
