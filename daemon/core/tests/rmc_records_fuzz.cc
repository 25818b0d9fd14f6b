// Fuzzes what the daemon reads of RMC's answers and events: the first byte picks the reader, the
// rest is an encoded event or response as the domain process sends it. Node events go to the
// node callback, class attributes to a class record, class definitions and quorum answers to
// their response objects. Nothing may crash, and an attribute of another type is never read.
#include <cstddef>
#include <cstdint>
#include <string>

#include "daemon/core/class_info.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/rmc_responses.h"
#include "daemon/core/startup_callbacks.h"
#include "daemon/core/tests/daemon_world.h"
#include "platform/rmc/protocol.h"

namespace {

void nodeEvents(const zq::wire::Event& ev) {
  zq::testing::ModelWorld model;
  model.queue.enableForTest();
  model.droma.setCountsForTest(3, 2, 1);
  auto* equ = new Equivalency(nullptr, "defaultNodeList", "NRV.PeerNode", nullptr, ANY, 1, nullptr, nullptr);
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
  QryClsPAttrResp attrs(&info, bundle);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] % 2 == 0) {
    zq::wire::Event ev;
    if (zq::wire::decode(body, &ev)) nodeEvents(ev);
  } else {
    zq::wire::Response answer;
    if (zq::wire::decode(body, &answer)) classRecords(answer);
  }
  return 0;
}
