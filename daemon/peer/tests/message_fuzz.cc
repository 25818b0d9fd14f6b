// Fuzzes the reassembly of peer messages: the input is a sequence of segments as group services
// hands them over, each a 16-bit little-endian length followed by that many bytes. They are taken
// into one incoming message; refused segments raise and are skipped.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "daemon/peer/message.h"
#include "platform/cu/exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Message in;
  size_t at = 0;
  while (at + 2 <= size) {
    size_t len = data[at] | (static_cast<size_t>(data[at + 1]) << 8);
    at += 2;
    if (len > size - at) len = size - at;
    try {
      in.peerMsg(reinterpret_cast<const char*>(data + at), static_cast<int>(len));
    } catch (const qopl_base::CErrorException&) {
    }
    at += len;
    if (static_cast<uint64_t>(in.getLen()) > kMaxPeerMessage) __builtin_trap();
    if (in.getLen() > 0 && in.getData() == nullptr) __builtin_trap();
  }
  // What was taken in is readable to its end.
  volatile char sink = 0;
  for (int k = 0; k < in.getLen(); k += 97) sink = sink ^ in.getData()[k];
  (void)sink;
  return 0;
}
