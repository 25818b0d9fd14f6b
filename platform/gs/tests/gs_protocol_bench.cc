// Protocol rounds per second: one provider in this process proposes state value changes of the
// daemon group's kind (two phases possible, default vote reject) and approves them; the other
// providers are member processes on their own nodes that approve every phase. One round = one
// whole protocol, from the proposal to the approved notification here.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/gs/gs_client.h"
#include "platform/gs/gs_controller.h"
#include "platform/gs/gs_provider.h"
#include "platform/gs/tests/gs_domain.h"

namespace {

using zq::gs::testing::Domain;
using zq::gs::testing::Member;

class Proposer : public qopl_gscl_V1::GSProvider {
 public:
  using GSProvider::GSProvider;

  void nPhaseCb(const ha_gs_n_phase_notification_t*) override { vote(HA_GS_VOTE_APPROVE, HA_GS_VOTE_REJECT, nullptr, nullptr); }
  void approvedCb(const ha_gs_approved_notification_t* n) override { done(n); }
  void rejectedCb(const ha_gs_rejected_notification_t* n) override { done(n); }

  // Waits for the end of the next protocol; its current provider count.
  unsigned await() {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return ended_ > seen_; });
    seen_ = ended_;
    return members_;
  }

 private:
  void done(const ha_gs_protocol_notification_t* n) {
    std::lock_guard<std::mutex> lock(mu_);
    ++ended_;
    members_ = n->gs_proposal->gs_current_providers->gs_count;
    cv_.notify_all();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  unsigned ended_ = 0, seen_ = 0, members_ = 0;
};

void BM_ProtocolRounds(benchmark::State& state) {
  const unsigned providers = static_cast<unsigned>(state.range(0));
  Domain domain;
  if (!domain.start(providers)) {
    state.SkipWithError("domain did not start");
    return;
  }
  {
    zq::gs::testing::ClientProcess client;
    if (!client.ok()) {
      state.SkipWithError("no group services");
      return;
    }
    Proposer self("NRV.Tavelun", 1, "NRV.Tavelun");
    bool ready = self.joinGroup() == HA_GS_OK;
    if (ready) {
      self.await();
    } else {
      state.SkipWithError("the join was refused");
    }
    std::vector<std::unique_ptr<Member>> others;
    for (unsigned node = 2; ready && node <= providers; ++node) {
      others.push_back(std::make_unique<Member>(domain, node));
      Member& m = *others.back();
      if (m.run("init") != 0 || m.run("provider NRV.Tavelun " + std::to_string(node)) != 0 ||
          m.run("policy approve") != 0 || m.run("join") != 0 || m.run("quiet") != 0) {
        std::fprintf(stderr, "%s", m.transcript().c_str());
        state.SkipWithError("a member did not join");
        ready = false;
        break;
      }
      self.await();
    }
    std::string value(60, 'c');
    ha_gs_state_value_t sv{static_cast<int>(value.size()), value.data()};
    unsigned count = 0;
    for (auto _ : state) {
      if (!ready) break;
      value[0] = static_cast<char>('a' + count++ % 26);
      if (self.changeStateValue(&sv, HA_GS_N_PHASE, 180) != HA_GS_OK) {
        state.SkipWithError("proposal refused");
        break;
      }
      if (self.await() != providers) {
        state.SkipWithError("a provider is missing");
        break;
      }
    }
    state.counters["rounds_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    if (self.goodbyeGroup() != HA_GS_OK && ready) state.SkipWithError("the goodbye was refused");
  }
  domain.cleanup();
}

BENCHMARK(BM_ProtocolRounds)->Arg(3)->Arg(8)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace
