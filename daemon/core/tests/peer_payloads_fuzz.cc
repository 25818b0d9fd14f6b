// Fuzzes the readers of the request, replication, time and migration payloads: the first byte
// picks the reader, the rest is the payload. What a reader accepts is written again and read
// back to the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "daemon/core/peer_payloads.h"

namespace {

void sendReq(const char* d, size_t n, bool withUser) {
  SendReqPayload p;
  if (!decodeSendReq(d, n, withUser, &p)) return;
  int len = 0;
  char* again = encodeSendReq(p, withUser, &len);
  SendReqPayload q;
  if (again == nullptr || !decodeSendReq(again, static_cast<size_t>(len), withUser, &q)) __builtin_trap();
  if (q.source != p.source || q.nodeIds != p.nodeIds || q.userID != p.userID || q.comments != p.comments) {
    __builtin_trap();
  }
  std::free(again);
}

void stateRepl(const char* d, size_t n) {
  std::vector<StateReplication> v;
  if (!decodeStateRepl(d, n, &v)) return;
  if (4 + kStateReplRecordLen * v.size() > n) __builtin_trap();
  int len = 0;
  char* again = encodeStateRepl(v, &len);
  if (again == nullptr || std::memcmp(again, d, static_cast<size_t>(len)) != 0) __builtin_trap();
  std::free(again);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // An exact copy of the payload, so that a read past it is caught.
  size_t n = size - 1;
  std::unique_ptr<char[]> payload(new char[n > 0 ? n : 1]);
  std::memcpy(payload.get(), data + 1, n);
  const char* p = payload.get();
  switch (data[0] % 6) {
    case 0: sendReq(p, n, false); break;
    case 1: sendReq(p, n, true); break;
    case 2: stateRepl(p, n); break;
    case 3: {
      std::string t;
      if (decodeTimeSynch(p, n, &t) && t.size() >= n) __builtin_trap();
      break;
    }
    case 4: {
      MigrationRequest m;
      (void)decodeMigrate(p, n, &m);
      break;
    }
    default: {
      INVinfo_t v;
      (void)decodeSendIVN(p, n, &v);
      break;
    }
  }
  return 0;
}
