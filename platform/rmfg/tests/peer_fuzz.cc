// Fuzzes the decoder of a configuration change as members send it to each other: what decodes
// encodes to bytes that decode to the same encoding again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/rmfg/rm_ag_ver_upd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zq::wire::Reader r(std::string_view(reinterpret_cast<const char*>(data), size));
  qopl_rmf2v::RMAgChange c;
  if (!c.decode(r)) return 0;
  zq::wire::Writer w;
  c.encode(w);
  std::string once = w.take();
  zq::wire::Reader again(once);
  qopl_rmf2v::RMAgChange d;
  if (!d.decode(again) || !again.atEnd()) std::abort();
  zq::wire::Writer w2;
  d.encode(w2);
  if (w2.take() != once) std::abort();
  return 0;
}
