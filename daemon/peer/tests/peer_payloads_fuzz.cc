// Fuzzes the decoders of the peer payloads: the first byte picks the message kind, the rest is
// its payload. A decoder either refuses it or takes exactly the layout of its kind.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "daemon/peer/peer_payloads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* payload = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  switch (data[0] % 4) {
    case 0: {
      zq_resource_handle_t h;
      if (peer_payload::decodeRequestHandle(payload, length, &h) != (length >= 20)) __builtin_trap();
      break;
    }
    case 1: {
      MigrationRequest m;
      if (peer_payload::decodeMigration(payload, length, &m) != (length == sizeof m)) __builtin_trap();
      break;
    }
    case 2: {
      INVinfo_t i;
      if (peer_payload::decodeIVN(payload, length, &i) != (length == sizeof i)) __builtin_trap();
      break;
    }
    default: {
      std::vector<StateReplication> records;
      if (peer_payload::decodeStateReplication(payload, length, &records) &&
          4 + records.size() * sizeof(StateReplication) != length) {
        __builtin_trap();
      }
      break;
    }
  }
  return 0;
}
