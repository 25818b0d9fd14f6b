// RMC round trips and event delivery through the domain process: a one-node domain with the
// sample resource manager in a temporary folder, measured from RMC sessions, next to a plain
// Unix-socket ping-pong of the same run (counter vs_pingpong: the figure over one ping-pong
// round trip).
//   BM_UnixPingPong: one 64-byte message there and back between two threads of this process.
//   BM_RmcRoundTrip: synchronous attribute query of one resource (client -> zqdomaind -> RM -> back).
//   BM_RmcRoundTripClients/N: N clients (a session and a thread each) querying at once;
//     us_per_call is the mean time of one call as a client sees it.
//   BM_ActionAndEvent: a resource action that changes OpState, until the registered client got
//     the event (one round trip plus the notification's way to the client).
//   BM_SelectByName/N: with N resources defined, one registration of a selection
//     `Name=="rK"` until its first event, and its unregistration (answered from the names'
//     index: flat in N).
//   BM_NewResourceAmongSelections/N: with N resources and N selections `Name=="rK"` standing,
//     the define of one more resource until the event of the selection that waits for it, and
//     its undefine (the new resource is filed by its name: flat in N).
//   BM_PacedEvents/R: the resource manager sends R events a second (0: as fast as it can) for
//     half a second (unpaced: 50,000) to a watching client; p50_us and p99_us are the latencies
//     from the RM's send to the client's callback, events_per_s the rate the client received.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cu/env.h"
#include "platform/rmc/rmac.h"
#include "platform/rmc/wire_value.h"

namespace {

std::string toolDir() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string() + "/";
}

int sh(const std::string& cmd) { return std::system((cmd + " > /dev/null 2>&1").c_str()); }

class Domain {
 public:
  Domain() {
    char tmpl[] = "/tmp/zqbenchXXXXXX";
    dir_ = ::mkdtemp(tmpl);
    ::setenv("ZQ_DOMAIN", dir_.c_str(), 1);
    ::setenv("ZQ_NODE", "1", 1);
    ::unsetenv("ZQ_TIME_SCALE");  // the resource manager's time stamps are this process's clock
    std::string t = toolDir();
    sh(t + "zqdomain create " + dir_ + " --nodes 1 --name bench --rm " + t + "zq_sample_rm");
    sh(t + "zqdomain start " + dir_ + " --wait 60");
  }
  ~Domain() {
    sh(toolDir() + "zqdomain stop " + dir_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

 private:
  std::string dir_;
};

// The handle of the node's fixed sample resource.
zq_resource_handle_t fixedHandle(RMACSessionV1& s) {
  RMACEnumerateResourcesRequestV1 en("ZQ.Sample");
  RMACEnumerateResourcesResponseV1 r;
  s.submitRequest(&en, &r);
  const mc_enumerate_rsp_t* e = r.getResourceEnumeration();
  return e && e->mc_count ? e->mc_rsrc_hndls[0] : zq_resource_handle_t{};
}

// One round trip over a Unix stream socket pair, in microseconds (measured once per run).
double pingPongMicros();

void BM_UnixPingPong(benchmark::State& state) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  std::thread echo([fd = fds[1]] {
    char buf[64];
    while (::read(fd, buf, sizeof buf) == static_cast<ssize_t>(sizeof buf)) {
      if (::write(fd, buf, sizeof buf) != static_cast<ssize_t>(sizeof buf)) break;
    }
  });
  char msg[64] = {1};
  for (auto _ : state) {
    if (::write(fds[0], msg, sizeof msg) != static_cast<ssize_t>(sizeof msg) ||
        ::read(fds[0], msg, sizeof msg) != static_cast<ssize_t>(sizeof msg)) {
      state.SkipWithError("socket");
      break;
    }
  }
  ::shutdown(fds[0], SHUT_RDWR);
  echo.join();
  ::close(fds[0]);
  ::close(fds[1]);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_UnixPingPong)->UseRealTime()->Unit(benchmark::kMicrosecond);

double pingPongMicros() {
  static const double micros = [] {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0.0;
    constexpr int kRounds = 20000;
    std::thread echo([fd = fds[1]] {
      char buf[64];
      for (int k = 0; k < kRounds && ::read(fd, buf, sizeof buf) == 64; ++k) (void)!::write(fd, buf, sizeof buf);
    });
    char msg[64] = {1};
    zq::env::MonoTime start = zq::env::monoNow();
    for (int k = 0; k < kRounds; ++k) {
      (void)!::write(fds[0], msg, sizeof msg);
      (void)!::read(fds[0], msg, sizeof msg);
    }
    double total = std::chrono::duration<double, std::micro>(zq::env::monoNow() - start).count();
    echo.join();
    ::close(fds[0]);
    ::close(fds[1]);
    return total / kRounds;
  }();
  return micros;
}

void queryName(RMACSessionV1& s, const zq_resource_handle_t& h) {
  const char* names[] = {"Name"};
  RMACQueryPersistentAttrsRequestV1 q(&h, names, 1);
  RMACQueryResourceResponseV1 r;
  s.submitRequest(&q, &r);
  benchmark::DoNotOptimize(r.getQuery());
}

void BM_RmcRoundTrip(benchmark::State& state) {
  Domain domain;
  RMACSessionV1 s(RMAC_TRACE_LEVEL_FYI, nullptr, 0, MC_SESSION_OPTS_SR_SCOPE);
  zq_resource_handle_t h = fixedHandle(s);
  zq::env::MonoTime start = zq::env::monoNow();
  for (auto _ : state) queryName(s, h);
  double micros = std::chrono::duration<double, std::micro>(zq::env::monoNow() - start).count();
  state.SetItemsProcessed(state.iterations());
  state.counters["vs_pingpong"] = micros / static_cast<double>(state.iterations()) / pingPongMicros();
}
BENCHMARK(BM_RmcRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_RmcRoundTripClients(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  constexpr int kCallsEach = 2000;
  Domain domain;
  std::vector<std::unique_ptr<RMACSessionV1>> sessions;
  for (int k = 0; k < clients; ++k) {
    sessions.push_back(std::make_unique<RMACSessionV1>(RMAC_TRACE_LEVEL_FYI, nullptr, 0, MC_SESSION_OPTS_SR_SCOPE));
  }
  zq_resource_handle_t h = fixedHandle(*sessions[0]);
  double callMicros = 0;
  for (auto _ : state) {
    zq::env::MonoTime start = zq::env::monoNow();
    std::vector<std::thread> threads;
    for (auto& s : sessions) {
      threads.emplace_back([&s, &h] {
        for (int k = 0; k < kCallsEach; ++k) queryName(*s, h);
      });
    }
    for (auto& t : threads) t.join();
    double elapsed = std::chrono::duration<double>(zq::env::monoNow() - start).count();
    state.SetIterationTime(elapsed);
    callMicros = elapsed * 1e6 / kCallsEach;  // each client made its calls one after another
  }
  state.SetItemsProcessed(state.iterations() * clients * kCallsEach);
  state.counters["us_per_call"] = callMicros;
  state.counters["vs_pingpong"] = callMicros / pingPongMicros();
}
BENCHMARK(BM_RmcRoundTripClients)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

class Counter : public RMACEventCallbackV1 {
 public:
  int handleCallback(RMACResponseBaseV1*) override {
    std::lock_guard<std::mutex> lock(mu);
    ++events;
    cv.notify_all();
    return 0;
  }
  void waitFor(long n) {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return events >= n; });
  }
  std::mutex mu;
  std::condition_variable cv;
  long events = 0;
};

zq_structured_data_t* uintInput(std::initializer_list<uint32_t> values) {
  zq_structured_data_t* in = zq_alloc_sd(static_cast<uint32_t>(values.size()));
  uint32_t k = 0;
  for (uint32_t v : values) {
    in->elems[k].data_type = ZQ_UINT32;
    in->elems[k++].value.val_uint32 = v;
  }
  return in;
}

void invoke(RMACSessionV1& s, const zq_resource_handle_t& h, const char* action, std::initializer_list<uint32_t> input) {
  zq_structured_data_t* in = uintInput(input);
  RMACInvokeActionRequestV1 act(&h, action, in);
  zq_value_t v;
  v.ptr_sd = in;
  zq_free_value(ZQ_SD_PTR, v);
  RMACClassActionResponseV1 ar;
  s.submitRequest(&act, &ar);
}

void BM_ActionAndEvent(benchmark::State& state) {
  Domain domain;
  RMACSessionV1 s(RMAC_TRACE_LEVEL_FYI, nullptr, 0, MC_SESSION_OPTS_SR_SCOPE);
  std::thread dispatcher([&] { s.dispatchAndStay(); });
  zq_resource_handle_t h = fixedHandle(s);
  Counter counter;
  RMACEventRegHandleRequestV1 reg(MC_REG_OPTS_IMMED_EVAL, &h, nullptr, 0, "OpState!=OpState@P", nullptr, &counter);
  RMACRegistrationResponseV1 rr;
  s.submitRequest(&reg, &rr);
  counter.waitFor(1);
  long want = 1;
  uint32_t next = 1;
  for (auto _ : state) {
    invoke(s, h, "SetState", {next});
    next = next == 1 ? 2 : 1;
    counter.waitFor(++want);
  }
  state.SetItemsProcessed(state.iterations());
  s.stopDispatch();
  dispatcher.join();
}
BENCHMARK(BM_ActionAndEvent)->UseRealTime()->Unit(benchmark::kMicrosecond);

// Resources r1..rN of the sample class.
bool defineNamed(int n) {
  std::string lines;
  for (int k = 1; k <= n; ++k) lines += "Name=r" + std::to_string(k) + "\n";
  FILE* p = ::popen((toolDir() + "zqrmc --timeout 600 define-many ZQ.Sample > /dev/null 2>&1").c_str(), "w");
  if (p == nullptr) return false;
  std::fwrite(lines.data(), 1, lines.size(), p);
  return ::pclose(p) == 0;
}

void BM_SelectByName(benchmark::State& state) {
  Domain domain;
  const int n = static_cast<int>(state.range(0));
  if (!defineNamed(n)) return state.SkipWithError("the resources were not defined");
  RMACSessionV1 s(RMAC_TRACE_LEVEL_FYI, nullptr, 0, MC_SESSION_OPTS_SR_SCOPE);
  std::thread dispatcher([&] { s.dispatchAndStay(); });
  int k = 0;
  for (auto _ : state) {
    const std::string select = "Name==\"r" + std::to_string(k++ % n + 1) + "\"";
    Counter counter;
    RMACEventRegSelectRequestV1 reg(MC_REG_OPTS_IMMED_EVAL, "ZQ.Sample", select.c_str(), nullptr, 0,
                                    "OpState!=OpState@P", nullptr, &counter);
    RMACRegistrationResponseV1 rr;
    s.submitRequest(&reg, &rr);
    counter.waitFor(1);
    RMACUnregEventRequestV1 unreg(rr.getRegistration()->mc_registration_id);
    RMACUnregEventResponseV1 ur;
    s.submitRequest(&unreg, &ur);
  }
  s.stopDispatch();
  dispatcher.join();
}
BENCHMARK(BM_SelectByName)->Arg(100)->Arg(2000)->UseRealTime()->Unit(benchmark::kMicrosecond);

uint64_t registerSelect(RMACSessionV1& s, unsigned options, const std::string& select, Counter* counter) {
  RMACEventRegSelectRequestV1 reg(options, "ZQ.Sample", select.c_str(), nullptr, 0, "OpState!=OpState@P", nullptr,
                                  counter);
  RMACRegistrationResponseV1 rr;
  s.submitRequest(&reg, &rr);
  const auto* r = rr.getRegistration();
  return r ? r->mc_registration_id : 0;
}

void BM_NewResourceAmongSelections(benchmark::State& state) {
  Domain domain;
  const int n = static_cast<int>(state.range(0));
  if (!defineNamed(n)) return state.SkipWithError("the resources were not defined");
  RMACSessionV1 s(RMAC_TRACE_LEVEL_FYI, nullptr, 0, MC_SESSION_OPTS_SR_SCOPE);
  std::thread dispatcher([&] { s.dispatchAndStay(); });
  Counter standing;
  for (int k = 1; k <= n; ++k) registerSelect(s, 0, "Name==\"r" + std::to_string(k) + "\"", &standing);
  int k = 0;
  for (auto _ : state) {
    std::string name = "new" + std::to_string(k++);
    Counter counter;
    const uint64_t id = registerSelect(s, 0, "Name==\"" + name + "\"", &counter);
    mc_attribute_t a{const_cast<char*>("Name"), ZQ_CHAR_PTR, {}};
    a.mc_at_value.ptr_char = name.data();
    RMACDefineResourceRequestV1 def("ZQ.Sample", &a, 1, nullptr);
    RMACDefineResourceResponseV1 dr;
    s.submitRequest(&def, &dr);
    const mc_define_rsrc_rsp_t* d = dr.getDefine();
    if (d == nullptr || d->mc_error.mc_errnum != 0) return state.SkipWithError("the define failed");
    counter.waitFor(1);
    RMACUndefineResourceRequestV1 undef(&d->mc_rsrc_hndl, 1, nullptr);
    RMACResponseBaseV1 ur;
    s.submitRequest(&undef, &ur);
    RMACUnregEventRequestV1 unreg(id);
    RMACUnregEventResponseV1 unr;
    s.submitRequest(&unreg, &unr);
  }
  s.stopDispatch();
  dispatcher.join();
}
BENCHMARK(BM_NewResourceAmongSelections)->Arg(100)->Arg(3000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The latency of every Stamp change the client gets: its arrival less the time it carries.
class Latencies : public RMACEventCallbackV1 {
 public:
  int handleCallback(RMACResponseBaseV1*) override {
    int64_t now = zq::env::monoNow().time_since_epoch().count();
    const mc_event_2_t* ev = getEvent();
    for (uint32_t k = 0; ev && k < ev->mc_attr_count; ++k) {
      const mc_attribute_t& a = ev->mc_attrs[k];
      if (a.mc_at_dtype != ZQ_UINT64 || std::string(a.mc_at_name) != "Stamp" || a.mc_at_value.val_uint64 == 0) continue;
      std::lock_guard<std::mutex> lock(mu);
      if (!first) first = static_cast<int64_t>(a.mc_at_value.val_uint64);
      last = now;
      nanos.push_back(now - static_cast<int64_t>(a.mc_at_value.val_uint64));
      cv.notify_all();
    }
    return 0;
  }
  // Waits until n arrived or nothing came for a second; the number that arrived.
  size_t waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    size_t seen = nanos.size();
    while (nanos.size() < n) {
      cv.wait_for(lock, std::chrono::seconds(1));
      if (nanos.size() == seen) break;
      seen = nanos.size();
    }
    return nanos.size();
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int64_t> nanos;
  int64_t first = 0, last = 0;
};

void BM_PacedEvents(benchmark::State& state) {
  const uint32_t rate = static_cast<uint32_t>(state.range(0));
  const uint32_t count = rate ? rate / 2 : 50000;
  Domain domain;
  RMACSessionV1 s(RMAC_TRACE_LEVEL_FYI, nullptr, 0, MC_SESSION_OPTS_SR_SCOPE);
  std::thread dispatcher([&] { s.dispatchAndStay(); });
  zq_resource_handle_t h = fixedHandle(s);
  Latencies seen;
  const char* names[] = {"Stamp"};
  RMACEventRegHandleRequestV1 reg(0, &h, names, 1, "Stamp!=Stamp@P", nullptr, &seen);
  RMACRegistrationResponseV1 rr;
  s.submitRequest(&reg, &rr);
  std::vector<int64_t> all;
  double received = 0, perSecond = 0;
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lock(seen.mu);
      seen.nanos.clear();
      seen.nanos.reserve(count);
      seen.first = seen.last = 0;
    }
    invoke(s, h, "Pulse", {count, rate});
    size_t got = seen.waitFor(count);
    std::lock_guard<std::mutex> lock(seen.mu);
    all.insert(all.end(), seen.nanos.begin(), seen.nanos.end());
    received += static_cast<double>(got) / count;
    if (seen.last > seen.first) perSecond = got * 1e9 / static_cast<double>(seen.last - seen.first);
  }
  std::sort(all.begin(), all.end());
  auto at = [&](double q) { return all.empty() ? 0.0 : all[static_cast<size_t>(q * (all.size() - 1))] / 1000.0; };
  state.counters["p50_us"] = at(0.5);
  state.counters["p99_us"] = at(0.99);
  state.counters["received"] = received / static_cast<double>(state.iterations());
  state.counters["events_per_s"] = perSecond;
  state.counters["p50_vs_pingpong"] = at(0.5) / pingPongMicros();
  s.stopDispatch();
  dispatcher.join();
}
BENCHMARK(BM_PacedEvents)->Arg(1000)->Arg(10000)->Arg(50000)->Arg(100000)->Arg(0)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
