// RMC round trips and event delivery through the domain process: a one-node domain with the
// sample resource manager in a temporary folder, measured from an RMC session.
//   BM_RmcRoundTrip: synchronous attribute query of one resource (client -> zqdomaind -> RM -> back).
//   BM_ActionAndEvent: a resource action that changes OpState, until the registered client got
//   the event (one round trip plus the notification's way to the client).
#include <benchmark/benchmark.h>

#include <poll.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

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
    std::string t = toolDir();
    sh(t + "zqdomain create " + dir_ + " --nodes 1 --name bench --rm " + t + "zq_sample_rm");
    sh(t + "zqdomain start " + dir_);
    for (int k = 0; k < 500 && sh(t + "zqrmc list ZQ.Sample") != 0; ++k) ::poll(nullptr, 0, 20);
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

void BM_RmcRoundTrip(benchmark::State& state) {
  Domain domain;
  RMACSessionV1 s(RMAC_TRACE_LEVEL_FYI, nullptr, 0, MC_SESSION_OPTS_SR_SCOPE);
  zq_resource_handle_t h = fixedHandle(s);
  const char* names[] = {"Name"};
  for (auto _ : state) {
    RMACQueryPersistentAttrsRequestV1 q(&h, names, 1);
    RMACQueryResourceResponseV1 r;
    s.submitRequest(&q, &r);
    benchmark::DoNotOptimize(r.getQuery());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RmcRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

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
    zq_structured_data_t* in = zq_alloc_sd(1);
    in->elems[0].data_type = ZQ_UINT32;
    in->elems[0].value.val_uint32 = next;
    next = next == 1 ? 2 : 1;
    RMACInvokeActionRequestV1 act(&h, "SetState", in);
    zq_value_t v;
    v.ptr_sd = in;
    zq_free_value(ZQ_SD_PTR, v);
    RMACClassActionResponseV1 ar;
    s.submitRequest(&act, &ar);
    counter.waitFor(++want);
  }
  state.SetItemsProcessed(state.iterations());
  s.stopDispatch();
  dispatcher.join();
}
BENCHMARK(BM_ActionAndEvent)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
