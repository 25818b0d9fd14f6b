// Throughput of the event cache file: appending 200-byte events with a sync every 16 events, and
// reading them back (current event, step) through the 32 KB window.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "event_delivery/cache/event_cache.h"

namespace {

std::string path() { return "/tmp/zq_event_cache_bench_" + std::to_string(getpid()); }

void BM_AppendAndSync(benchmark::State& state) {
  unlink(path().c_str());
  EventCache ec;
  cache_constructor(&ec);
  cache_open_file(&ec, path().c_str(), 1 << 20, true);
  std::string e(199, 'x');
  e += '\x01';
  int n = 0;
  for (auto _ : state) {
    cache_append_event_l(&ec, e.data(), static_cast<int>(e.size()));
    if (++n % 16 == 0) cache_sync(&ec, false);
  }
  state.SetItemsProcessed(state.iterations());
  cache_destructor(&ec);
  unlink(path().c_str());
}
BENCHMARK(BM_AppendAndSync);

void BM_ReadAndStep(benchmark::State& state) {
  unlink(path().c_str());
  EventCache ec;
  cache_constructor(&ec);
  cache_open_file(&ec, path().c_str(), 1 << 20, true);
  std::string e(199, 'y');
  e += '\x01';
  for (auto _ : state) {
    state.PauseTiming();
    if (cache_is_empty(&ec)) {
      for (int i = 0; i < 4000; ++i) cache_append_event_l(&ec, e.data(), static_cast<int>(e.size()));
      cache_sync(&ec, false);
    }
    state.ResumeTiming();
    char* t = nullptr;
    cache_get_curr_event(&ec, &t);
    free(t);
    cache_step_file(&ec);
  }
  state.SetItemsProcessed(state.iterations());
  cache_destructor(&ec);
  unlink(path().c_str());
}
BENCHMARK(BM_ReadAndStep);

}  // namespace
