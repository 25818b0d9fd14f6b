// Building the binder's trace lines: bindTrace(a, b, ...) joins texts and numbers and records
// the line with recordBindHistory. Numbers print as the unsigned 32-bit decimal they hold
// (-1 as 4294967295); a null text prints as nothing. Callers test the trace bits first, and
// nothing is formatted while no engine structure records history, so a line that is not wanted
// is never formatted.
// Threads: as the binder (one binding run at a time).
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <type_traits>

#include "engine/binder/qel_bind_engine.h"
#include "engine/binder/qel_bind_records.h"
#include "engine/binder/qel_bind_util.h"

namespace qel_bind {

inline void appendPart(std::string& s, const char* text) {
  if (text) s += text;
}
inline void appendPart(std::string& s, const std::string& text) { s += text; }
template <class N, class = std::enable_if_t<std::is_integral_v<N>>>
void appendPart(std::string& s, N n) {
  char digits[10];
  s.append(digits, std::to_chars(digits, digits + sizeof digits, uint32_t(n)).ptr);
}

// A word printed as hex8 gives it, formatted only when the line is built.
struct Hex8 {
  uint32_t value;
};
inline void appendPart(std::string& s, Hex8 h) { s += hex8(h.value); }

template <class... T>
void bindTrace(const T&... parts) {
  if (!bindHistoryEnabled()) return;  // no work-item history to take the line
  // One buffer for every line: building a line allocates nothing once it has grown.
  static thread_local std::string line;
  line.assign(kBinderPrefix);
  (appendPart(line, parts), ...);
  recordPrefixedBindHistory(line);
}

inline bool detail(uint32_t traceLevel) { return (traceLevel & TRACE_DETAIL) != 0; }

}  // namespace qel_bind
