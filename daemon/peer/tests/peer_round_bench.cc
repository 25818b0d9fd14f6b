// MESSAGE rounds of the daemon group: a member on Provider in this process sends a 5 KB message
// (three segments, one per phase) and waits for the approval; the other members are member
// processes on their own nodes. One round = one whole protocol.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemon/peer/tests/peer_member.h"
#include "platform/gs/tests/gs_domain.h"

namespace {

using zq::gs::testing::Domain;
using zq::gs::testing::Member;

void BM_MessageRounds(benchmark::State& state) {
  const unsigned providers = static_cast<unsigned>(state.range(0));
  const std::string build = zq::gs::testing::binDir() + "/../..";
  Domain domain;
  if (!domain.start(providers, "20", build + "/platform/domain/zqdomaind")) {
    state.SkipWithError("domain did not start");
    return;
  }
  {
    zq::gs::testing::ClientProcess client;
    if (!client.ok()) {
      state.SkipWithError("no group services");
      return;
    }
    zq::peer::testing::PeerMember self(1);
    self.join();
    self.awaitJoined();
    std::vector<std::unique_ptr<Member>> others;
    bool ready = true;
    for (unsigned k = 2; k <= providers && ready; ++k) {
      others.push_back(std::make_unique<Member>(domain, k, zq::gs::testing::binDir() + "/zq_peer_member"));
      ready = !others.back()->expect("rc init 0").empty() && others.back()->run("join") == 0 &&
              !others.back()->expect("JOINED members=" + std::to_string(k)).empty() && others.back()->run("quiet") == 0;
    }
    if (!ready || self.getMemberCt() != static_cast<int>(providers)) {
      state.SkipWithError("members did not join");
    } else {
      int done = 0;
      for (auto _ : state) {
        self.sendMessage(5120);
        done = self.awaitMessages(done);
      }
      state.counters["rounds/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    }
    if (self.goodbyeGroup() != HA_GS_OK) state.SkipWithError("the goodbye was refused");
    others.clear();
  }
  domain.cleanup();
}
BENCHMARK(BM_MessageRounds)->Arg(3)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(100);

}  // namespace
