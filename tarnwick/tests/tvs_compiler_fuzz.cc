// Compiles arbitrary text as a logic deck; whatever compiles must print back to text that
// compiles to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tarnwick/tests/tvs_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  tvs_test::Encoded first = tvs_test::encode(text);
  if (!first.valid) return 0;
  bool reproduces = false;
  const std::string printed = tvs_test::decode(first.bytes.data(), first.bytes.size(), &reproduces);
  if (!reproduces || tvs_test::encode(printed).bytes != first.bytes) std::abort();
  return 0;
}
