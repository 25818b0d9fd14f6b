// Fuzzes the FILE receiver's event reader: the input is the file being read. Every event comes
// back ending with 0x01 and holding no 0x01 before it, and together the events give back the
// input's bytes without the separators.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "event_delivery/transport/file_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  FILE* f = fmemopen(input.data(), input.size(), "rb");
  if (f == nullptr) return 0;
  FileLocalTr local{};
  local.stream = f;
  local.mode = FILE_MODE_READ;
  std::string joined;
  long length = 0;
  // An empty stretch between two separators gives no event; the next read goes on behind it.
  for (size_t reads = 0; reads <= size && !feof(f); ++reads) {
    char* event = file_read_event(&local, &length);
    if (event == nullptr) continue;
    if (length < 2 || event[length - 1] != '\x01' || memchr(event, '\x01', length - 1) != nullptr) abort();
    joined.append(event, length - 1);
    free(event);
  }
  std::string expected;
  for (char c : input) {
    if (c != '\x01') expected += c;
  }
  if (joined != expected) abort();
  fclose(f);
  return 0;
}
