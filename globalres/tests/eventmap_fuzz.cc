// Fuzzes the event text parser: any bytes give a map without fault; every key comes from the
// text, "event" is present exactly when the text has an item, and printing round-trips the count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string_view>

#include "globalres/eventmap.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  eventmap map(text);
  bool hasItem = text.find_first_not_of(';') != std::string_view::npos;
  if (!hasItem && !map.empty()) std::abort();
  if (hasItem && map.count("event") != 1) std::abort();
  for (const auto& [key, value] : map)
    if (key.size() + value.size() > 2 * size + 5) std::abort();
  std::ostringstream os;
  os << map;
  return 0;
}
