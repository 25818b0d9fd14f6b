// Fuzzes what a group services replica takes from its peers: a delivered stream message on a
// ready replica and on one waiting for the state (first byte 0 and 1), and a core state to
// restore (2), whose snapshot must restore to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/gs/gs_ordered_replica.h"
#include "platform/gs/gs_wire.h"
#include "platform/rmc/wire.h"

namespace {

using zq::gs::GroupMember;
using zq::gs::GsOrderedReplica;

void deliverReady(std::string_view msg) {
  GsOrderedReplica r(1, 1);
  GsOrderedReplica::Effects fx;
  r.confchg({{1, 1}}, {}, {{1, 1}}, &fx);
  zq::gs::GsRequest join;
  join.op = zq::gs::OP_JOIN;
  join.group = "g";
  join.attrs.size = HA_GS_GROUP_ATTRIBUTES_SIZE;
  join.attrs.numPhases = HA_GS_N_PHASE;
  join.attrs.defaultVote = HA_GS_VOTE_APPROVE;
  join.attrs.timeLimit = 5;
  zq::wire::Frame f{zq::wire::FAMILY_GS, zq::gs::GS_REQUEST, 1, zq::gs::encode(join)};
  r.localFrame(3, f, &fx);
  for (const std::string& m : fx.multicasts) r.deliver({1, 1}, m, &fx);
  r.confchg({{1, 1}, {2, 2}}, {}, {{2, 2}}, &fx);
  r.deliver({2, 2}, msg, &fx);
  r.confchg({{1, 1}}, {{2, 2}}, {}, &fx);
}

void deliverWaiting(std::string_view msg) {
  GsOrderedReplica r(2, 2);
  GsOrderedReplica::Effects fx;
  r.confchg({{1, 1}, {2, 2}}, {}, {{2, 2}}, &fx);
  r.deliver({1, 1}, msg, &fx);
}

void restore(std::string_view data) {
  zq::gs::GsCore core;
  if (!core.restore(data)) return;
  std::string again = core.snapshot();
  zq::gs::GsCore copy;
  if (!copy.restore(again) || copy.snapshot() != again) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: deliverReady(rest); break;
    case 1: deliverWaiting(rest); break;
    default: restore(rest); break;
  }
  return 0;
}
