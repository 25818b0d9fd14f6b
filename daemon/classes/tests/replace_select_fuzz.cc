// Fuzzes how the replacement path reads a selection string: the input is the string, held in a
// buffer of exactly its length so that any read past its end is caught. Every value found must
// lie within the string and hold no quote.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "daemon/classes/replace_select.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<char[]> bytes(new char[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(bytes.get(), data, size);
  std::string_view select(bytes.get(), size);
  for (const char* attribute : {"ManagedResource", "MemberOf", "Name"}) {
    for (bool every : {true, false}) {
      auto values = replaceSelectValues(select, attribute, every);
      if (!every && values.size() > 1) std::abort();
      for (const auto& v : values) {
        if (v.size() > size || v.find_first_of("'\"") != std::string::npos) std::abort();
        if (!v.empty() && select.find(v) == std::string_view::npos) std::abort();
      }
    }
  }
  return 0;
}
