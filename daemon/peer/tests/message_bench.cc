// Segmentation and reassembly of peer messages: one outgoing message of the given payload cut
// into segments and taken in by a receiver, byte throughput of the whole round.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "daemon/core/daemon_context.h"
#include "daemon/peer/message.h"

namespace {

void BM_SegmentAndReassemble(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  char* payload = static_cast<char*>(std::malloc(n));
  std::memset(payload, 0x5a, n);
  Message out(new MsgHdr(daemonContext(), SENDCONFIG_MSGID, 1, 1, false), payload, static_cast<int>(n), true, true);
  for (auto _ : state) {
    out.reset();
    Message in;
    for (;;) {
      ha_gs_provider_message_t seg{};
      bool more = out.sendData(&seg);
      if (seg.gs_length == 0) break;
      in.peerMsg(seg.gs_message, seg.gs_length);
      delete[] seg.gs_message;
      if (!more) break;
    }
    if (in.getLen() != static_cast<int>(n)) state.SkipWithError("incomplete");
    benchmark::DoNotOptimize(in.getData());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(n));
}
BENCHMARK(BM_SegmentAndReassemble)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
