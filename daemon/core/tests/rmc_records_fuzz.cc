// Fuzzes what the daemon reads of RMC's answers and events: the first byte picks the reader, the
// rest is an encoded event or response as the domain process sends it. Node events go to the
// node callback, class attributes to a class record, class definitions and quorum answers to
// their response objects, resource events to every callback of a managed resource and selection
// events to every callback of a selection. Nothing may crash, and an attribute of another type is
// never read.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "daemon/core/class_info.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/event_callbacks.h"
#include "daemon/core/resource.h"
#include "daemon/core/rmc_responses.h"
#include "daemon/core/startup_callbacks.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/tests/policy_fixture.h"
#include "platform/rmc/protocol.h"

namespace {

void nodeEvents(const zq::wire::Event& ev) {
  zq::testing::ModelWorld model;
  model.queue.enableForTest();
  model.droma.setCountsForTest(3, 2, 1);
  auto* equ = new Equivalency(&model.droma, nullptr, "defaultNodeList", "NRV.PeerNode", nullptr, ANY, 1, nullptr, nullptr);
  model.droma.setDefaultEqu(equ);
  auto bundle = std::make_shared<ConditionBundle>();
  bundle->count(0) = 1;
  NodeRgstrSlctCbk callback(&model.droma, nullptr, nullptr, bundle);
  RMACEventResponseV1 response;
  response.setEvent(ev);
  callback.handleCallback(&response);
  // The same event again, now for a node that may exist.
  callback.handleCallback(&response);
}

void classRecords(const zq::wire::Response& answer) {
  zq::testing::ModelWorld model;
  ClassInfo known(64, 4, "Class.A");
  model.droma.mapInsert(known.getClassId(), &known);
  model.droma.mapInsert(std::string(known.getClsName()), &known);
  ClassInfo info(65, 0x8004, "Class.B");
  auto bundle = std::make_shared<ConditionBundle>();
  QryClsPAttrResp attrs(&model.droma, &info, bundle);
  attrs.setAnswer(answer);
  attrs.processResponse();
  QdefClsResp classes(&model.droma);
  classes.setAnswer(answer);
  classes.processResponse();
  QuorumTypeEvntRgstrResp quorum(&model.droma, bundle);
  quorum.setAnswer(answer);
  quorum.processResponse();
  uint32_t n = 0;
  uint16_t* ids = nullptr;
  info.getStartSeq(n, ids);
  delete[] ids;
  classIdShrCnt* counts = nullptr;
  info.getShareCounts(n, counts);
  delete[] counts;
}

BundlePtr oneOutstanding() {
  auto bundle = std::make_shared<ConditionBundle>();
  bundle->count(BUNDLE_OUTSTANDING) = 1;
  return bundle;
}

// Every callback of a floating resource in a group, and of a selection of NRV.Test, gets the
// event twice (first with its own flags, then as a later event).
void modelEvents(const zq::wire::Event& ev, bool selection) {
  zq::testing::ModelWorld model;
  model.queue.enableForTest();
  zq::testing::PolicyFixture p(model.droma);
  p.node(1);
  p.node(2);
  RG* group = p.group("g", 1);
  Resource* r = p.resource("r", 2, group);
  r->inUse(true);
  zq_resource_handle_t eh = zq::testing::handleOf(zq::testing::kEquClass, 3);
  auto* equ = new Equivalency(&model.droma, &eh, "sel", "NRV.Test", "Name like 'a%'", ANY, 1, nullptr, nullptr);
  std::vector<std::unique_ptr<DromaEventCallback>> callbacks;
  if (selection) {
    callbacks.emplace_back(new SlctOpStateCbk(equ, &model.droma, oneOutstanding()));
    callbacks.emplace_back(new SlctMoveStateCbk(equ, &model.droma, oneOutstanding()));
    callbacks.emplace_back(new SlctOpQuorumStateCbk(equ, &model.droma, oneOutstanding()));
    callbacks.emplace_back(new SlctHealthStateCbk(equ, &model.droma, oneOutstanding()));
    callbacks.emplace_back(new SlctConfigChgCbk(equ, &model.droma, oneOutstanding()));
  } else {
    callbacks.emplace_back(new RsrcOpStateCbk(r, oneOutstanding()));
    callbacks.emplace_back(new RsrcMoveStateCbk(r, oneOutstanding()));
    callbacks.emplace_back(new RsrcOpQuorumStateCbk(r, oneOutstanding()));
    callbacks.emplace_back(new RsrcHealthStateCbk(r, oneOutstanding()));
    callbacks.emplace_back(new RsrcConfigChgCbk(r, oneOutstanding()));
  }
  zq::wire::Event later = ev;
  later.flags = 0;
  for (const zq::wire::Event* e : {&ev, static_cast<const zq::wire::Event*>(&later)}) {
    RMACEventResponseV1 response;
    response.setEvent(*e);
    for (auto& cb : callbacks) cb->handleCallback(&response);
  }
  for (auto& cb : callbacks) cb->detach();
  // The engine takes its queued work (releasing the trees the updates held) and lets go of the
  // resource: one the event unassigned is freed now, as with the bridge.
  model.queue.drainForTest();
  r->inUse(false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  zq::wire::Event ev;
  zq::wire::Response answer;
  switch (data[0] % 4) {
    case 0:
      if (zq::wire::decode(body, &ev)) nodeEvents(ev);
      break;
    case 1:
      if (zq::wire::decode(body, &answer)) classRecords(answer);
      break;
    default:
      if (zq::wire::decode(body, &ev)) modelEvents(ev, data[0] % 4 == 3);
      break;
  }
  return 0;
}
