// Fuzzes the trace level specification parser (operator input through the daemon controls).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/tr/trace_levels.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<qopl_trace::LevelRule> rules;
  std::string_view spec(reinterpret_cast<const char*>(data), size);
  if (qopl_trace::parseLevelSpec(spec, rules)) {
    for (const auto& r : rules) {
      if (r.level < 0 || r.level > 255 || r.component.empty() || r.category.empty()) __builtin_trap();
    }
    qopl_trace::levelFromRules(rules, "_KPZ", "Info", 1);
  }
  return 0;
}
