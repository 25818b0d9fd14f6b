// Fuzzes the decoders of every domain protocol message and of encoded values: the first byte
// picks the message kind, the rest is its body. What decodes must encode back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/rmc/protocol.h"
#include "platform/rmc/wire_value.h"

namespace {

template <class M>
void roundTrip(std::string_view body) {
  M m;
  if (!zq::wire::decode(body, &m)) return;
  std::string again = zq::wire::encode(m);
  if (again != body) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  using namespace zq::wire;
  switch (data[0] % 13) {
    case 0: roundTrip<Hello>(body); break;
    case 1: roundTrip<HelloAck>(body); break;
    case 2: roundTrip<Request>(body); break;
    case 3: roundTrip<Response>(body); break;
    case 4: roundTrip<Event>(body); break;
    case 5: roundTrip<std::vector<ClassDef>>(body); break;
    case 6: roundTrip<Notify>(body); break;
    case 7: roundTrip<RcpChange>(body); break;
    case 8: roundTrip<DaemonRequest>(body); break;
    case 9: roundTrip<CtlRequest>(body); break;
    case 11: roundTrip<CriticalChange>(body); break;
    case 10: {
      if (validValue(body)) (void)toExpr(body).toString();
      break;
    }
    default: {
      Frame f;
      size_t used = 0;
      std::string error;
      (void)decodeFrame(body, &f, &used, &error);
      std::string out;
      (void)parseValueText(DT_SD_PTR, body, &out, &error);
      (void)parseValueText(DT_UINT64_ARRAY, body, &out, &error);
      break;
    }
  }
  return 0;
}
