// Fuzzes the decoders of the group services messages: the first byte picks the message kind,
// the rest is its body. What decodes must encode back to the same bytes, and a decoded
// notification must turn into its callback records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/gs/gs_records.h"
#include "platform/gs/gs_wire.h"

namespace {

template <class M>
bool roundTrip(std::string_view body, M* m) {
  if (!zq::gs::decode(body, m)) return false;
  if (zq::gs::encode(*m) != body) std::abort();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: {
      zq::gs::Setup m;
      roundTrip(body, &m);
      break;
    }
    case 1: {
      zq::gs::GsRequest m;
      roundTrip(body, &m);
      break;
    }
    case 2: {
      zq::gs::GsNotify m;
      if (roundTrip(body, &m)) {
        zq::gs::NotificationRecords rec(m);
        if (rec.currentList.gs_count != m.current.size()) std::abort();
      }
      break;
    }
    default: {
      int32_t rc;
      if (zq::gs::decodeReply(body, &rc) && zq::gs::encodeReply(rc) != body) std::abort();
      break;
    }
  }
  return 0;
}
