// A whole-policy replacement of 1,000 definitions on the master (500 equivalencies of two
// resources and 500 groups, staged through their class control points), then the end's commit of
// the one update: definitions per second.
//   BM_ReplacementOf1000Definitions/0: no replacement client.
//   BM_ReplacementOf1000Definitions/1: a replacement client, a scripted RMC on another node's
//     address; every definition asks it for its peer control point over a session of its own.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "daemon/classes/tests/policy_world.h"
#include "daemon/core/node.h"
#include "daemon/core/tests/scripted_domain.h"
#include "daemon/peer/replace_config.h"

namespace {

using classes_test::PolicyWorld;

constexpr int kPairs = 500;
constexpr uint64_t kClientId = 0x1234567800000004ull;

// The client's RMC, where every CreatePeerRcp is answered RetCode 1, and its node.
std::unique_ptr<zq::testing::ScriptedDomain> replacementClient(DROMA& droma) {
  auto client = std::make_unique<zq::testing::ScriptedDomain>(zq::testing::worldOfNodes(2));
  client->setHandler([](const zq::wire::Request& req, uint32_t) -> std::optional<zq::wire::Response> {
    zq::wire::Response r;
    r.kind = req.kind;
    r.records.emplace_back();
    return r;
  });
  zq_resource_handle_t nodeRH = cu_make_resource_handle_1(1, 4, kClientId, 4, true);
  new Node(&droma, "localhost", 4, kClientId, &nodeRH, nullptr, RMC_OPSTATE_ONLINE);
  return client;
}

void BM_ReplacementOf1000Definitions(benchmark::State& state) {
  PolicyWorld w;
  w.droma.setAdmissionForTest(PolicyWorld::master());
  for (ClassInfo* c : {&w.p.app, &w.p.test}) c->setMyClass(true);
  classes_test::Handles members{w.p.resource("t1", 31, nullptr, nullptr, true)->getRsrcHndl(),
                                w.p.resource("t2", 32, nullptr, nullptr, true)->getRsrcHndl()};
  std::unique_ptr<zq::testing::ScriptedDomain> client = state.range(0) != 0 ? replacementClient(w.droma) : nullptr;
  int round = 0;
  for (auto _ : state) {
    if (cu_error_t* e = w.replace.beginReplaceConfig(&w.rmcp)) {
      cu_rel_error_1(e);
      state.SkipWithError("begin refused");
      return;
    }
    // The client announces itself after each begin; the end forgets it.
    if (client != nullptr) w.replace.setVelmarCfgClientId(kClientId);
    for (int k = 0; k < kPairs; ++k) {
      std::string eq = "e" + std::to_string(round) + "_" + std::to_string(k), rg = "g" + eq;
      PolicyWorld::Defined e =
          w.define(w.eq, {classes_test::text(2, eq.c_str()), classes_test::arrayValue(4, members.array)});
      PolicyWorld::Defined g = w.define(w.rg, {classes_test::text(2, rg.c_str())});
      if (!e.error.empty() || !g.error.empty()) {
        state.SkipWithError((e.error + g.error).c_str());
        return;
      }
    }
    if (cu_error_t* e = w.replace.endReplaceConfig()) {
      state.SkipWithError(e->message.c_str());
      cu_rel_error_1(e);
      return;
    }
    ++round;
  }
  state.SetItemsProcessed(state.iterations() * 2 * kPairs);
  if (client != nullptr) {
    double asked = 0;
    for (const zq::wire::Request& q : client->requests()) asked += q.kind == zq::wire::RQ_CLASS_ACTION ? 1 : 0;
    state.counters["peer_rcps_asked"] = asked;
  }
}
BENCHMARK(BM_ReplacementOf1000Definitions)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
