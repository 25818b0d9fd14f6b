// Cost of one buffered event through the cache controller: cc_put (append and sync) followed by
// one flush step (read, commit, accepted send, step, sync, truncate when empty), without the
// flush thread's pacing; and the same with 16 events waiting, sent as one packet.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "event_delivery/cache/cache_controller.h"
#include "event_delivery/lib/agent_config.h"

namespace {

int accept_all(MoxHandle*, const char*, int length) { return length; }

struct Rig {
  Rig() {
    path = "/tmp/zq_cc_bench_" + std::to_string(getpid());
    unlink(path.c_str());
    handle.agent_info = ac_create();
    ac_set_key_value(handle.agent_info, "BufEvtPath", path.c_str());
    ac_set_key_value(handle.agent_info, "BufEvtMaxSize", "1024");
    handle.event_cache = cache_constructor(static_cast<EventCache*>(calloc(1, sizeof(EventCache))));
    cc = cc_create();
    cc->owner = &handle;
    cc_init(cc);
    cc_open(cc);
    cc->process = accept_all;
  }
  ~Rig() {
    cc_destroy(cc);
    cache_destructor(handle.event_cache);
    free(handle.event_cache);
    ac_destroy(handle.agent_info);
    unlink(path.c_str());
  }
  std::string path;
  MoxHandle handle{};
  CacheController* cc;
};

void BM_PutThenFlushOne(benchmark::State& state) {
  Rig rig;
  std::string e(199, 'x');
  e += '\x01';
  int taken = 0, status = 0;
  for (auto _ : state) {
    cc_put(rig.cc, e.c_str());
    send_event_packet(rig.cc, &taken, 0, true, &status);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PutThenFlushOne);

void BM_Put16ThenFlushPacket(benchmark::State& state) {
  Rig rig;
  std::string e(199, 'y');
  e += '\x01';
  int taken = 0, status = 0;
  for (auto _ : state) {
    for (int i = 0; i < 16; ++i) cc_put(rig.cc, e.c_str());
    send_event_packet(rig.cc, &taken, 16 * 200, false, &status);
  }
  state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_Put16ThenFlushPacket);

}  // namespace
