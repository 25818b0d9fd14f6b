// Fuzzes the evaluation of received event data: the input is one received data frame. The
// result holds only whole events of at least the shortest length, each ending with 0x01, and a
// zero byte behind them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "event_delivery/lib/ed_evmsg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  char* copy = static_cast<char*>(malloc(size + 1));
  if (copy == nullptr) return 0;
  memcpy(copy, data, size);
  copy[size] = '\0';
  int length = -1;
  char* out = evmsg_evaluate(copy, static_cast<int>(size), &length);
  if (out != nullptr) {
    if (length <= 0 || out[length] != '\0' || out[length - 1] != '\x01') abort();
    int start = 0;
    for (int i = 0; i < length; ++i) {
      if (out[i] == '\0') abort();
      if (out[i] != '\x01') continue;
      if (i + 1 - start < ED_EVMSG_MIN_EVENT) abort();
      start = i + 1;
    }
    free(out);
  } else if (length != 0) {
    abort();
  }
  return 0;
}
