/*
 * Converts setups, requests, notifications and return codes to message bytes and back. The bytes
 * carry no field names or tags, so the order of the writes in each encoder is the format, and the
 * matching decoder must read in the same order with the same widths. Decoders fill the caller's
 * record as they go, so after a false return it may be partly written and must not be used.
 */
#include "platform/gs/gs_wire.h"

#include "platform/rmc/wire.h"

namespace zq::gs {

using wire::Reader;
using wire::Writer;

namespace {

void putProviders(Writer& w, const std::vector<ProviderId>& list) {
  w.u32(static_cast<uint32_t>(list.size()));
  for (const ProviderId& p : list) {
    // The halves travel as unsigned bit patterns and are cast back on reading: -1 goes out as
    // 0xffff and returns as -1.
    w.u16(static_cast<uint16_t>(p.instance));
    w.u16(static_cast<uint16_t>(p.node));
  }
}

bool getProviders(Reader& r, std::vector<ProviderId>* list) {
  // The 4 is the wire size of one entry, two 16-bit halves. The bound is tested before resize, so
  // a huge count cannot cause a huge allocation: 4096 entries pass, 4097 fail.
  uint32_t n = r.count(4);
  if (!r.ok() || n > MAX_WIRE_PROVIDERS) return false;
  list->resize(n);
  for (ProviderId& p : *list) {
    p.instance = static_cast<int16_t>(r.u16());
    p.node = static_cast<int16_t>(r.u16());
  }
  return r.ok();
}

bool getBytes(Reader& r, std::string* out, uint32_t limit) {
  std::string_view v = r.strView();
  if (!r.ok() || v.size() > limit) return false;
  // Copies the bytes out of the view, so the decoded record does not depend on the message body.
  // The limit is inclusive: with MAX_WIRE_NAME, 1024 bytes pass and 1025 fail.
  out->assign(v);
  return true;
}

bool getFlag(Reader& r, bool* out) {
  uint8_t v = r.u8();
  *out = v != 0;
  // Only 0 and 1 are valid; a 2 sets the output to true but still fails the decode.
  return r.ok() && v <= 1;
}

}  // namespace

std::string encode(const Setup& m) {
  Writer w;
  w.str(m.deactivatePath);
  w.u32(m.responsivenessType);
  w.u32(m.interval);
  w.u32(m.responseLimit);
  return w.take();
}

bool decode(std::string_view body, Setup* m) {
  Reader r(body);
  if (!getBytes(r, &m->deactivatePath, MAX_WIRE_NAME)) return false;
  m->responsivenessType = r.u32();
  m->interval = r.u32();
  m->responseLimit = r.u32();
  return r.atEnd();
}

// Every field is written whatever the op is, so one decoder serves all requests; a new field needs
// the same place in both functions.
std::string encode(const GsRequest& m) {
  Writer w;
  w.u32(m.op);
  w.u32(m.object);
  w.str(m.group);
  w.u16(static_cast<uint16_t>(m.instance));
  const GroupAttrs& a = m.attrs;
  for (int32_t v : {a.size, a.clientVersion, a.batchControl, a.numPhases, a.defaultVote, a.mergeControl}) w.i32(v);
  w.u32(a.timeLimit);
  w.u8(a.hasSourceGroup);
  for (uint32_t v : {m.phases, m.timeLimit, m.leaveCode, m.vote, m.laterDefault}) w.u32(v);
  w.u8(m.hasState);
  w.str(m.state);
  w.u8(m.hasMessage);
  w.str(m.message);
  putProviders(w, m.providers);
  w.i32(m.deactivatePhase);
  w.str(m.deactivateFlag);
  w.u32(m.subscriptionControl);
  return w.take();
}

bool decode(std::string_view body, GsRequest* m) {
  Reader r(body);
  m->op = r.u32();
  m->object = r.u32();
  if (!getBytes(r, &m->group, MAX_WIRE_NAME)) return false;
  m->instance = static_cast<int16_t>(r.u16());
  GroupAttrs& a = m->attrs;
  // Pointers let the loop store into the fields; their order must match the value list in the
  // encoder, since all six have the same type and a swap would go unnoticed.
  for (int32_t* v : {&a.size, &a.clientVersion, &a.batchControl, &a.numPhases, &a.defaultVote, &a.mergeControl}) {
    *v = r.i32();
  }
  a.timeLimit = r.u32();
  if (!getFlag(r, &a.hasSourceGroup)) return false;
  for (uint32_t* v : {&m->phases, &m->timeLimit, &m->leaveCode, &m->vote, &m->laterDefault}) *v = r.u32();
  // The flag and the text are read independently, and the text is on the wire even when the flag
  // is 0. A state of 300 bytes decodes although it exceeds HA_GS_MAX_STATE_VALUE; 512 is the last
  // length accepted.
  if (!getFlag(r, &m->hasState) || !getBytes(r, &m->state, MAX_WIRE_STATE)) return false;
  if (!getFlag(r, &m->hasMessage) || !getBytes(r, &m->message, MAX_WIRE_MESSAGE)) return false;
  if (!getProviders(r, &m->providers)) return false;
  m->deactivatePhase = r.i32();
  if (!getBytes(r, &m->deactivateFlag, MAX_WIRE_NAME)) return false;
  m->subscriptionControl = r.u32();
  return r.atEnd();
}

std::string encode(const GsNotify& m) {
  Writer w;
  for (uint32_t v : {m.object, m.type, m.request}) w.u32(v);
  w.str(m.group);
  for (uint32_t v : {m.whatsChanged, m.numPhases, m.phase}) w.u32(v);
  w.u16(static_cast<uint16_t>(m.proposer.instance));
  w.u16(static_cast<uint16_t>(m.proposer.node));
  putProviders(w, m.current);
  putProviders(w, m.changing);
  w.u32(static_cast<uint32_t>(m.leaves.size()));
  for (const LeaveEntry& l : m.leaves) {
    w.u32(l.flags);
    w.u32(l.code);
  }
  w.u8(m.hasCurrentState);
  w.str(m.currentState);
  w.u8(m.hasProposedState);
  w.str(m.proposedState);
  w.u8(m.hasMessage);
  w.str(m.message);
  w.u32(m.code);
  return w.take();
}

bool decode(std::string_view body, GsNotify* m) {
  Reader r(body);
  m->object = r.u32();
  m->type = r.u32();
  m->request = r.u32();
  if (!getBytes(r, &m->group, MAX_WIRE_NAME)) return false;
  m->whatsChanged = r.u32();
  m->numPhases = r.u32();
  m->phase = r.u32();
  m->proposer.instance = static_cast<int16_t>(r.u16());
  m->proposer.node = static_cast<int16_t>(r.u16());
  if (!getProviders(r, &m->current) || !getProviders(r, &m->changing)) return false;
  // A leave entry takes 8 bytes, two 32-bit numbers, and shares the bound of the provider lists.
  uint32_t n = r.count(8);
  if (!r.ok() || n > MAX_WIRE_PROVIDERS) return false;
  m->leaves.resize(n);
  for (LeaveEntry& l : m->leaves) {
    l.flags = r.u32();
    l.code = r.u32();
  }
  if (!getFlag(r, &m->hasCurrentState) || !getBytes(r, &m->currentState, MAX_WIRE_STATE)) return false;
  if (!getFlag(r, &m->hasProposedState) || !getBytes(r, &m->proposedState, MAX_WIRE_STATE)) return false;
  if (!getFlag(r, &m->hasMessage) || !getBytes(r, &m->message, MAX_WIRE_MESSAGE)) return false;
  m->code = r.u32();
  return r.atEnd();
}

std::string encodeReply(int32_t rc) {
  Writer w;
  w.i32(rc);
  return w.take();
}

// The code is stored before the length is judged, so it counts only when the result is true.
bool decodeReply(std::string_view body, int32_t* rc) {
  Reader r(body);
  *rc = r.i32();
  return r.atEnd();
}

}  // namespace zq::gs
