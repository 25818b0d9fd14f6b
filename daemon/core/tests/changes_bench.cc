// Large changes at 8 nodes, each at 1,000 and 10,000 objects: the master's replay of its table to
// a daemon that joined (one request per managed resource and their states in one STATE_REPL),
// what another daemon makes of that replay, undefining a group of that many members, and
// removing a node from a policy of that many resources allowed on it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "daemon/core/equivalency.h"
#include "daemon/core/node.h"
#include "daemon/core/peer_payloads.h"
#include "daemon/core/registry_write.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/tests/loopback_group.h"
#include "daemon/core/tests/policy_fixture.h"
#include "daemon/core/tests/registry_recorder.h"
#include "daemon/peer/message.h"
#include "daemon/peer/peer_protocol.h"

namespace {

using zq::testing::LoopbackGroup;
using zq::testing::ModelWorld;
using zq::testing::PolicyFixture;
using zq::testing::RegistryRecorder;

constexpr int kNodes = 8;
constexpr int kPerGroup = 100;

SendReqPayload requestFor(ResBase* o) {
  SendReqPayload p;
  p.handle = *o->getRsrcHndl();
  p.action = REQUEST_START;
  p.source = "Operator";
  p.token = {7, {1, 2}};
  return p;
}

// A daemon of 8 nodes holding `count` managed resources in groups of 100, each resource with
// one request and a replicated state; the master or another daemon.
struct Policy {
  Policy(int count, bool master) {
    DROMA::AdmissionStateForTest a;
    a.master = a.joined = a.inCluster = a.inConfig = a.inSession = master;
    world.droma.setAdmissionForTest(a);
    world.droma.setGroupStateForTest(true, master, 1);
    p.allNodes();
    for (int k = 1; k <= kNodes; ++k) nodes.push_back(p.node(static_cast<unsigned>(k)));
    uint64_t seq = 1;
    for (int g = 0; g * kPerGroup < count; ++g) {
      RG* group = p.group(("g" + std::to_string(g)).c_str(), seq++);
      groups.push_back(group);
      for (int r = 0; r < kPerGroup && g * kPerGroup + r < count; ++r) {
        resources.push_back(p.resource(("r" + std::to_string(seq)).c_str(), seq, group));
        ++seq;
      }
    }
  }
  void holdRequests() {
    for (Resource* r : resources) {
      int len = 0;
      char* data = encodeSendReq(requestFor(r), false, &len);
      r->modifyRequest(data, len, false);
      std::free(data);
      r->setReplicatedState(StateReplication(*r->getRsrcHndl(), 1, 1, 0));
    }
  }
  ModelWorld world;
  PolicyFixture p{world.droma};
  std::vector<Node*> nodes;
  std::vector<RG*> groups;
  std::vector<Resource*> resources;
};

// The time, one SENDREQ per request and the states, each through the group to its end.
void BM_JoinReplayOnTheMaster(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Policy policy(count, true);
  policy.holdRequests();
  size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    {
      LoopbackGroup group(policy.world.droma);
      state.ResumeTiming();
      policy.world.droma.sendAllRequests();
      if (!group.awaitEnded(static_cast<size_t>(count) + 2)) state.SkipWithError("the replay did not end");
      state.PauseTiming();
      bytes = group.ended().back().payload.size();
    }
    state.ResumeTiming();
  }
  state.counters["state_repl_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_JoinReplayOnTheMaster)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Another daemon applies the replay: every request and the states onto temporary objects.
void BM_JoinReplayOnAnotherDaemon(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<std::string> requests;
  std::vector<StateReplication> states;
  for (int k = 0; k < count; ++k) {
    zq_resource_handle_t h = zq::testing::handleOf(zq::testing::kTestClass, 10 + k);
    SendReqPayload p;
    p.handle = h;
    p.action = REQUEST_START | kSendReqScheduled;
    p.source = "Operator";
    p.token = {7, {1, 2}};
    int len = 0;
    char* data = encodeSendReq(p, false, &len);
    requests.emplace_back(data, static_cast<size_t>(len));
    std::free(data);
    states.emplace_back(h, 1, 1, 0);
  }
  int stateLen = 0;
  std::unique_ptr<char, decltype(&std::free)> statePayload(encodeStateRepl(states, &stateLen), &std::free);
  for (auto _ : state) {
    state.PauseTiming();
    {
      Policy other(0, false);
      state.ResumeTiming();
      for (const std::string& r : requests) {
        Message m(new MsgHdr(other.world.droma.context(), SENDREQ_MSGID, 1, 1, false), const_cast<char*>(r.data()),
                  static_cast<int>(r.size()), false, false);
        PeerProtocol(&other.world.droma).applyPeerMessage(&m, true);
      }
      Message m(new MsgHdr(daemonContext(), STATE_REPL_MSGID, 1, 1, false), statePayload.get(), stateLen, false, false);
      PeerProtocol(&other.world.droma).applyPeerMessage(&m, true);
      state.PauseTiming();
      benchmark::DoNotOptimize(other.world.droma.getCount(LISTTEMPRSRC));
    }
    state.ResumeTiming();
  }
  state.counters["state_repl_bytes"] = static_cast<double>(stateLen);
}
BENCHMARK(BM_JoinReplayOnAnotherDaemon)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// One group of `count` members undefined in one update: the registry deletions, then the model.
void BM_UndefineAGroup(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    {
      Policy policy(0, true);
      RegistryRecorder reg{policy.world.droma};
      RG* group = policy.p.group("big", 1);
      std::vector<const zq_resource_handle_t*> members;
      for (int r = 0; r < count; ++r) {
        members.push_back(policy.p.resource(("m" + std::to_string(r)).c_str(), 10 + r, group)->getMgdResHndl());
      }
      reg.define(REG_RESOURCEGROUP, {group->getRsrcHndl()});
      reg.define(REG_MANAGEDRESOURCE, members);
      UpdObj update(COMMAND_UPD, nullptr, nullptr);
      state.ResumeTiming();
      daemonContext().gpUpdCtl->bgnUpdate(&update);
      if (group->delfromReg(true, false, DEL_NONE, nullptr, nullptr) != nullptr) state.SkipWithError("refused");
      daemonContext().gpUpdCtl->endUpdate(&update);
      daemonContext().gpUpdCtl->CMDComplete(&update);
      group->objUnDef(false);
      state.PauseTiming();
      benchmark::DoNotOptimize(reg.committedVersion());
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_UndefineAGroup)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Node 8 leaves: groups of 100 resources allowed on an equivalency of the 8 nodes lose it, as
// one replicated update on the master.
void BM_RemoveANode(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    {
      Policy policy(count, true);
      RegistryRecorder reg{policy.world.droma};
      zq_resource_handle_t eh = zq::testing::handleOf(zq::testing::kEquClass, 900000);
      auto* e = new Equivalency(&policy.world.droma, &eh, "E", "NRV.PeerNode", nullptr, ANY, 1, nullptr, nullptr);
      for (Node* n : policy.nodes) e->addMbr(n);
      std::vector<const zq_resource_handle_t*> groups;
      for (RG* g : policy.groups) {
        g->setAllowedNode(e, false);
        g->getRoot()->setDefinedForTest(true);
        groups.push_back(g->getRsrcHndl());
      }
      reg.define(REG_EQUIVALENCY, {&eh});
      reg.define(REG_RESOURCEGROUP, groups);
      policy.world.queue.enableForTest();
      policy.world.queue.drainForTest();
      state.ResumeTiming();
      policy.nodes.back()->RMCUpd(CHG_DELETE);
      state.PauseTiming();
      benchmark::DoNotOptimize(e->getMemberCnt());
      policy.world.queue.drainForTest();
    }
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RemoveANode)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
