// Cost of trace points: one whose level is off (the common case in production) and one that
// is written to a trace file, unbuffered and buffered, from one thread and from several.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/cu/cu_handle.h"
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

// One manager for all threads of a run, set up and torn down by the first.
struct Shared {
  std::unique_ptr<zq::testing::TempRoot> root;
  std::unique_ptr<qopl_trace::TraceManager> manager;
  qopl_trace::TrComponent* component = nullptr;
} gShared;

void setUp(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  gShared.root = std::make_unique<zq::testing::TempRoot>();
  gShared.manager = std::make_unique<qopl_trace::TraceManager>();
  gShared.manager->setFileName("/var/zq/bench/trace");
  gShared.manager->setSize(1 << 20);
  gShared.manager->setBuffered(state.range(0) != 0);
  gShared.component = gShared.manager->newComponent("_BEN", kCats, 2);
}

void tearDown(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  gShared.manager.reset();
  gShared.root.reset();
}

// Argument: 0 unbuffered, 1 buffered.
void BM_RecordWritten(benchmark::State& state) {
  setUp(state);
  int k = 0;
  for (auto _ : state) gShared.component->recordFmtString(0, 1, 1, "value %d text %s", ++k, "abc");
  tearDown(state);
}
BENCHMARK(BM_RecordWritten)->ArgName("buffered")->Arg(0)->Arg(1)->Threads(1)->Threads(4);

// The trace code alone: a text already formatted.
void BM_RecordString(benchmark::State& state) {
  setUp(state);
  for (auto _ : state) gShared.component->recordString(0, 1, 1, "value 42 text abc of a usual length");
  tearDown(state);
}
BENCHMARK(BM_RecordString)->ArgName("buffered")->Arg(0)->Arg(1)->Threads(1)->Threads(4);

// The engine's usual line: a binder history line naming a resource and a variable.
void BM_RecordDaemonLine(benchmark::State& state) {
  setUp(state);
  zq_resource_handle_t h = cu_make_resource_handle_1(2, 1, 0x10, 5, true);
  int k = 0;
  for (auto _ : state) {
    gShared.component->recordFmtString(0, 1, 4711, "bind: rsrc %r variable OpState value %d from %s",
                                       &h, ++k & 7, "NRV.Application:web-01");
  }
  tearDown(state);
}
BENCHMARK(BM_RecordDaemonLine)->ArgName("buffered")->Arg(0)->Arg(1)->Threads(1)->Threads(4);

}  // namespace
