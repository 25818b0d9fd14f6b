/*
 * Turns peer message contents into flat byte payloads and back. An encoder works out the exact
 * size, has Writer fill a buffer of that size and gives the malloc'ed bytes to the caller, or null
 * when memory runs out. The decoders check lengths against the bytes received and write the result
 * only on success. Numbers are copied in the host's byte order and layout, so both ends must agree
 * on these.
 */
#include "daemon/core/peer_payloads.h"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace {

// Appends fields to a growing payload.
class Writer {
 public:
  // Asks for at least one byte, because malloc(0) may return null and ok() would take that for a
  // failure.
  explicit Writer(size_t size) : its_Data(static_cast<char*>(std::malloc(size > 0 ? size : 1))) {}
  char* release() { return std::exchange(its_Data, nullptr); }
  ~Writer() { std::free(its_Data); }
  bool ok() const { return its_Data != nullptr; }
  // Checks no bounds: the size given to the constructor must cover every put, and ok() must have
  // been true.
  void put(const void* p, size_t n) {
    std::memcpy(its_Data + its_At, p, n);
    its_At += n;
  }
  void put32(uint32_t v) { put(&v, sizeof v); }
  // A text with its NUL, after its length.
  void putText(const std::string& s) {
    // The length includes the NUL: "abc" is written as 4 and then 4 bytes, 8 in all.
    put32(static_cast<uint32_t>(s.size() + 1));
    put(s.c_str(), s.size() + 1);
  }

 private:
  char* its_Data;
  size_t its_At = 0;
};

// Takes fields off a payload; every take checks what is left.
class Reader {
 public:
  // Null data counts as nothing left, so taking any field from it fails.
  Reader(const char* data, size_t len) : its_Data(data), its_Left(data != nullptr ? len : 0) {}
  bool take(void* p, size_t n) {
    if (n > its_Left) return false;
    std::memcpy(p, its_Data, n);
    skip(n);
    return true;
  }
  bool take32(uint32_t* v) { return take(v, sizeof *v); }
  // A length-prefixed text; it ends at its first NUL within its length.
  bool takeText(std::string* out) {
    uint32_t n = 0;
    if (!take32(&n) || n > its_Left) return false;
    const void* nul = std::memchr(its_Data, '\0', n);
    out->assign(its_Data, nul != nullptr ? static_cast<const char*>(nul) - its_Data : n);
    // Skips the full stated length, even when the text ended at an earlier NUL, so the next field
    // is read from its proper place.
    skip(n);
    return true;
  }
  size_t left() const { return its_Left; }
  const char* at() const { return its_Data; }
  // The caller must have compared n with what is left; otherwise its_Left would wrap round to a
  // huge number.
  void skip(size_t n) {
    its_Data += n;
    its_Left -= n;
  }

 private:
  const char* its_Data;
  size_t its_Left;
};

}  // namespace

char* encodeSendReq(const SendReqPayload& p, bool withUser, int* len) {
  size_t size = kSendReqFixedLen + p.source.size() + 1 + 8 * p.nodeIds.size();
  // The 8 are the two length words. User "bob" with empty comments adds 8 + 4 + 1 = 13 bytes.
  if (withUser) size += 8 + p.userID.size() + 1 + p.comments.size() + 1;
  Writer w(size);
  if (!w.ok()) return nullptr;
  w.put(&p.handle, sizeof p.handle);
  w.put32(p.priority);
  w.put32(p.action);
  w.put(&p.token, sizeof p.token);
  w.putText(p.source);
  w.put32(static_cast<uint32_t>(p.nodeIds.size()));
  for (uint64_t id : p.nodeIds) w.put(&id, sizeof id);
  if (withUser) {
    w.putText(p.userID);
    w.putText(p.comments);
  }
  *len = static_cast<int>(size);
  return w.release();
}

bool decodeSendReq(const char* data, size_t len, bool withUser, SendReqPayload* out) {
  Reader r(data, len);
  SendReqPayload p;
  uint32_t count = 0;
  if (!r.take(&p.handle, sizeof p.handle) || !r.take32(&p.priority) || !r.take32(&p.action) ||
      !r.take(&p.token, sizeof p.token) || !r.takeText(&p.source) || !r.take32(&count)) {
    return false;
  }
  // Dividing avoids an overflow in count * 8 and refuses a huge count before memory is reserved.
  // With 20 bytes left at most 2 ids pass, and the takes below cannot fail.
  if (count > r.left() / sizeof(uint64_t)) return false;
  p.nodeIds.resize(count);
  for (uint64_t& id : p.nodeIds) r.take(&id, sizeof id);
  if (withUser && (!r.takeText(&p.userID) || !r.takeText(&p.comments))) return false;
  *out = std::move(p);
  return true;
}

char* encodeStateRepl(const std::vector<StateReplication>& records, int* len) {
  size_t size = 4 + kStateReplRecordLen * records.size();
  Writer w(size);
  if (!w.ok()) return nullptr;
  w.put32(static_cast<uint32_t>(records.size()));
  for (const StateReplication& s : records) {
    w.put(&s.rsrcHndl, sizeof s.rsrcHndl);
    w.put32(s.observedState);
    w.put32(s.desiredState);
    w.put32(s.flag);
  }
  *len = static_cast<int>(size);
  return w.release();
}

bool decodeStateRepl(const char* data, size_t len, std::vector<StateReplication>* out) {
  Reader r(data, len);
  uint32_t count = 0;
  // The same bound as for node ids; each record then has its bytes, so the takes in the loop need
  // no check.
  if (!r.take32(&count) || count > r.left() / kStateReplRecordLen) return false;
  std::vector<StateReplication> records(count);
  for (StateReplication& s : records) {
    r.take(&s.rsrcHndl, sizeof s.rsrcHndl);
    r.take32(&s.observedState);
    r.take32(&s.desiredState);
    r.take32(&s.flag);
  }
  *out = std::move(records);
  return true;
}

size_t timeSynchLength(const char* text) { return text != nullptr ? std::strlen(text) + 1 : 0; }

bool decodeTimeSynch(const char* data, size_t len, std::string* out) {
  constexpr size_t kLongestTime = 64;
  if (data == nullptr) return false;
  // The NUL must lie within the first 64 bytes, so the longest accepted text has 63 characters.
  const void* nul = std::memchr(data, '\0', len < kLongestTime ? len : kLongestTime);
  if (nul == nullptr) return false;
  out->assign(data, static_cast<const char*>(nul) - data);
  return true;
}

MigrationRequest makeMigrationRequest(uint32_t proposedAVN) {
  // The braces zero the fields that are not set below.
  MigrationRequest m{};
  m.version = 1;
  m.proposedDROMA_AVN = proposedAVN;
  return m;
}

bool decodeMigrate(const char* data, size_t len, MigrationRequest* out) {
  // A payload shorter than the structure is refused; extra bytes at its end are ignored.
  return Reader(data, len).take(out, sizeof *out);
}

bool decodeSendIVN(const char* data, size_t len, INVinfo_t* out) {
  return Reader(data, len).take(out, sizeof *out);
}

char* copyPayload(const void* data, size_t n) {
  // An empty payload still gets a one-byte block, so null means only that the allocation failed.
  char* copy = static_cast<char*>(std::malloc(n > 0 ? n : 1));
  if (copy != nullptr && n > 0) std::memcpy(copy, data, n);
  return copy;
}
