// Events per second through the SOCKET transport to a loopback event server.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "event_delivery/lib/agent_config.h"
#include "event_delivery/lib/ed_runtime.h"
#include "event_delivery/transport/socket/socket_transport.h"
#include "event_delivery/transport/socket/tests/event_server.h"

namespace {

void send_events(benchmark::State& state, bool connection_oriented) {
  threadInit();
  ed_set_threads_enabled();
  TestEventServer server(0);
  MoxHandle handle{};
  handle.kind = MOX_KIND_SENDER;
  handle.agent_info = ac_create();
  const std::string port = std::to_string(server.port());
  ac_set_key_value(handle.agent_info, "c1ServerLocation", "127.0.0.1");
  ac_set_key_value(handle.agent_info, "c1Port", port.c_str());
  Transport_t* t = newTransport();
  t->handle = &handle;
  setforSocketTransport(t);
  t->info->channel_count = 1;
  t->info->channel_names = static_cast<char**>(calloc(2, sizeof(char*)));
  t->info->channel_names[0] = strdup("c1");
  t->info->connection_mode = connection_oriented ? TC_CONNECTION_ORIENTED : TC_CONNECTIONLESS;
  socket_createTransport(t->info);
  socket_initTransport(t->info);
  socket_openTransport(t->info);
  const std::string event = "NRV.ResourceGroup;Name=rg1;State=Online;Node=node1;END\n\x01";
  TransportData* d = newTransportData();
  setTransportData(d, event.data(), static_cast<int>(event.size()));
  int64_t sent = 0;
  for (auto _ : state) {
    if (socket_sendOnTransport(t->info, d) > 0) ++sent;
  }
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(sent), benchmark::Counter::kIsRate);
  const int64_t deadline = ed_now_us() + 5000000;
  while (static_cast<int64_t>(server.count()) < sent && ed_now_us() < deadline) doSleepMs(1000);
  if (static_cast<int64_t>(server.count()) != sent) state.SkipWithError("events lost");
  destroyTransportData(d);
  socket_destroyTransport(t->info);
  destroyTransport_t(t);
  ac_destroy(handle.agent_info);
  server.stop();
}

void BM_SocketSendConnectionOriented(benchmark::State& state) { send_events(state, true); }
void BM_SocketSendConnectionless(benchmark::State& state) { send_events(state, false); }

BENCHMARK(BM_SocketSendConnectionOriented)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_SocketSendConnectionless)->MinTime(0.5)->UseRealTime();

}  // namespace
