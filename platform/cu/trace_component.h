// The trace component seam: what code records into a trace component. The trace facility
// (platform/tr) implements it; tests use a fake that keeps the entries.
//
// An entry is recorded only when the component's current level for its category is at least
// the entry's level. Every record call takes (category id, level, trace point id).
// Threads: implementations are safe for concurrent callers.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string_view>

struct cu_error_t;

namespace qopl_trace {

// A category of a component: id, name, default level, minimum level (the level never goes
// below it).
struct tr_category_t {
  int id;
  const char* name;
  int default_level;
  int minimum_level;
};

class TraceComponent {
 public:
  virtual ~TraceComponent() = default;

  virtual const char* getName() const = 0;
  // The current level of a category (0 for an unknown category).
  virtual int getLevel(int category) const = 0;
  // Writes one entry whose text is already formatted (called only when the level admits it).
  virtual void recordEntry(int category, int level, int id, std::string_view text) = 0;

  bool isOn(int category, int level) const { return getLevel(category) >= level; }

  void recordId(int category, int level, int id);
  void recordUint32(int category, int level, int id, uint32_t value);
  void recordUint64(int category, int level, int id, uint64_t value);
  void recordString(int category, int level, int id, const char* text);
  // printf conversions plus "%r" for a const zq_resource_handle_t*.
  void recordFmtString(int category, int level, int id, const char* format, ...);
  void recordFmtStringV(int category, int level, int id, const char* format, va_list args);
  // count pairs of (const void* address, int length), recorded as hexadecimal bytes.
  void recordData(int category, int level, int id, int count, ...);
  void recordError(int category, int level, int id, const char* function, unsigned line,
                   const char* file, const cu_error_t* error);
};

}  // namespace qopl_trace

namespace qopl_base {

// The component that platform code without a component of its own (runnable threads) traces
// to; none by default, then such entries go to standard error. The caller keeps ownership.
void setPlatformTrace(qopl_trace::TraceComponent* component);
qopl_trace::TraceComponent* getPlatformTrace();

}  // namespace qopl_base
