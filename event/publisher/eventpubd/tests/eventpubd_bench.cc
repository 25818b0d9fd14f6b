// Events per second through eventpubd as a process, from its input pipe to the FILE transport
// and to a loopback event server over the SOCKET transport (connection-oriented and
// connectionless), without and with the event cache. Each iteration runs one eventpubd on a
// burst; a run that loses an event is an error.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "event_delivery/transport/socket/tests/event_server.h"
#include "testing/test_env.h"

namespace {

// The values pass through Args as plain numbers and come back by a cast, so reports show the
// transport as 0, 1 or 2 in this order.
enum Transport { FILE_TRANSPORT, SOCKET_CO, SOCKET_CL };

std::string eventpubd() {
  // eventpubd must lie in the same directory as this program. The link gives an absolute path,
  // which still holds after the cd in the command.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "eventpubd").string();
}

size_t countEvents(const std::string& stream) {
  size_t n = 0;
  // Counts the marks only; the numbers behind them and their order are not looked at.
  for (size_t at = stream.find("Ev;n="); at != std::string::npos; at = stream.find("Ev;n=", at + 1)) ++n;
  return n;
}

void BM_Eventpubd(benchmark::State& state) {
  const auto transport = static_cast<Transport>(state.range(0));
  const bool buffered = state.range(1) != 0;
  const int count = static_cast<int>(state.range(2));
  zq::testing::TempRoot root;
  std::string input;
  for (int k = 1; k <= count; ++k) input += "Ev;n=" + std::to_string(k) + "\n";
  root.write("/tmp/input", input);
  root.write("/out/keep", "");
  std::string common = std::string("BufferEvents=") + (buffered ? "YES" : "NO") + "\nBufEvtPath=" +
                       root.file("/var/cache/events") + "\n";
  int64_t events = 0;
  for (auto _ : state) {
    state.PauseTiming();
    TestEventServer server;
    // SOCKET_CL leaves ConnectionMode out, and the client then opens a connection for each event.
    std::string conf = transport == FILE_TRANSPORT
                           ? "TransportList=tf\ntfType=FILE\ntfChannels=cf\ncfFileName=" + root.file("/out/events") + "\n"
                           : "TransportList=ts\ntsType=SOCKET\ntsChannels=c1\nc1ServerLocation=127.0.0.1\nc1Port=" +
                                 std::to_string(server.port()) + "\n" +
                                 (transport == SOCKET_CO ? "ConnectionMode=co\n" : "");
    root.write("/etc/Brasko/mox/MOXPublisher.conf", conf + common);
    // A run that wrote nothing must not be credited with the output of the iteration before.
    std::filesystem::remove(root.file("/out/events"));
    std::filesystem::remove(root.file("/var/cache/events"));
    std::string cmd = "cd " + root.path() + " && " + eventpubd() + " " + root.file("/etc/Brasko/mox/MOXPublisher.conf") +
                      " < " + root.file("/tmp/input") + " > /dev/null 2>&1";
    // The timed part takes in the start of the process, its run and exit, and also the reading
    // back and counting below.
    state.ResumeTiming();
    int rc = std::system(cmd.c_str());
    size_t seen = 0;
    if (transport == FILE_TRANSPORT) {
      seen = countEvents(root.read("/out/events"));
    } else {
      // The last frames may still be on their way when eventpubd has exited. The wait goes in 5 ms
      // steps, about 10 s at most, and is timed too.
      for (int waited = 0; waited < 10000 && server.count() < static_cast<size_t>(count); waited += 5) ::poll(nullptr, 0, 5);
      std::string stream;
      for (const std::string& frame : server.frames()) stream += frame;
      seen = countEvents(stream);
    }
    if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0 || seen != static_cast<size_t>(count)) {
      state.SkipWithError("events lost");
      break;
    }
    events += count;
  }
  // UseRealTime makes this a rate over wall time: the work is done in a child process, outside
  // this thread's CPU time. Two iterations of 100000 events in 4 s would give 50000.
  state.counters["events_per_s"] = benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}

// transport, buffered, events per run.
BENCHMARK(BM_Eventpubd)
    ->ArgNames({"transport", "cache", "events"})
    ->Args({FILE_TRANSPORT, 0, 100000})
    ->Args({FILE_TRANSPORT, 1, 5000})
    ->Args({SOCKET_CO, 0, 100000})
    ->Args({SOCKET_CO, 1, 5000})
    ->Args({SOCKET_CL, 0, 2000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace
