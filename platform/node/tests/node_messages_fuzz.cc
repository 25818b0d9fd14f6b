// Fuzzes the decoders of the messages between node processes: the first byte picks the message,
// the rest is its body; a decoded message encodes again and decodes to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/node/node_messages.h"

namespace {
template <class M>
void roundTrip(std::string_view body) {
  M m;
  if (!zq::node::decode(body, &m)) return;
  const std::string again = zq::node::encode(m);
  M back;
  if (!zq::node::decode(again, &back) || zq::node::encode(back) != again) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: roundTrip<zq::node::NodeHello>(body); break;
    case 1: roundTrip<zq::node::NodeCall>(body); break;
    case 2: roundTrip<zq::domain::CallResult>(body); break;
    case 3: roundTrip<zq::node::NodeRcp>(body); break;
    case 4: roundTrip<zq::node::NodeNotify>(body); break;
    default: {
      zq::node::NodeListing l;
      if (zq::node::decodeListing(body, &l) && zq::node::encodeListing(l).size() > body.size()) std::abort();
    }
  }
  return 0;
}
