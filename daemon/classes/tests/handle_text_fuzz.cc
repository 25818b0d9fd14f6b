// Fuzzes the reader of handle texts: the input, ended where it holds a zero byte, is read as a
// handle; any text must read without fault, and a handle written back as six numbers must read
// as itself.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon/classes/handle_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  zq_resource_handle_t h = handleFromText(text.c_str());
  char written[96];
  std::snprintf(written, sizeof written, "%x %x %x %x %x %x", h.header[0], h.header[1], h.word[0], h.word[1],
                h.word[2], h.word[3]);
  zq_resource_handle_t again = handleFromText(written);
  if (std::memcmp(&h, &again, sizeof h) != 0) std::abort();
  return 0;
}
