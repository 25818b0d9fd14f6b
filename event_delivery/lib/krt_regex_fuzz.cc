// Fuzzes the regular-expression compiler and matcher: the input up to the first newline is the
// pattern, the rest the text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "event_delivery/lib/krt_regex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string pattern = input.substr(0, nl);
  std::string text = nl == std::string::npos ? "" : input.substr(nl + 1);
  krt_regexp* r = krt_regcomp(pattern.c_str());
  if (r != nullptr) {
    krt_regexec(r, text.c_str());
    free(r);
  }
  return 0;
}
