// Small helpers shared by the binder's search steps: saturating 32-bit arithmetic, the
// eight-digit hexadecimal form of trace lines, whole-name lookups in blank-separated name lists
// and the nature tests the steps repeat.
// Threads: pure functions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "engine/binder/qel_bind_records.h"

namespace qel_bind {

// a + b, held within the 32-bit signed range.
inline int32_t satAdd(int32_t a, int64_t b) {
  const int64_t sum = int64_t(a) + b;
  if (sum > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (sum < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return int32_t(sum);
}

// Eight upper-case hexadecimal digits with leading zeros.
inline std::string hex8(uint32_t v) {
  char b[12];
  std::snprintf(b, sizeof b, "%08X", unsigned(v));
  return b;
}

// True when `name` is one of the blank-separated names of `list` (a whole name: "node1" is not
// in "node10 node2").
inline bool listHasName(const char* list, const char* name) {
  if (!list || !name || !*name) return false;
  const std::size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; ++p) {
    const bool startsWord = p == list || p[-1] == ' ';
    const bool endsWord = p[n] == '\0' || p[n] == ' ';
    if (startsWord && endsWord) return true;
  }
  return false;
}

constexpr uint32_t kSelectorNatures = NATURE_FLOATING | NATURE_EQUIVALENCY | NATURE_CONCURRENT;

inline bool isSelector(const resource_structure* r) { return r && (r->nature & kSelectorNatures) != 0; }
inline bool isMultipleSelector(const resource_structure* r) {
  return r && (r->nature & (NATURE_EQUIVALENCY | NATURE_CONCURRENT)) != 0;
}
inline bool isDiscarded(const resource_structure* r) { return r && (r->nature & NATURE_DISCARDED) != 0; }
inline const char* nameOf(const resource_structure* r) { return r ? r->name : nullptr; }

}  // namespace qel_bind
