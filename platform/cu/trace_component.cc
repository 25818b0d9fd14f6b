#include "platform/cu/trace_component.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/cu/cu_error.h"
#include "platform/cu/cu_format.h"

namespace qopl_trace {

// Data records are cut at this many bytes per piece, so one call cannot flood the trace.
constexpr size_t kMaxDataBytes = 4096;

void TraceComponent::recordId(int category, int level, int id) {
  if (isOn(category, level)) recordEntry(category, level, id, "");
}

void TraceComponent::recordUint32(int category, int level, int id, uint32_t value) {
  if (isOn(category, level)) recordEntry(category, level, id, std::to_string(value));
}

void TraceComponent::recordUint64(int category, int level, int id, uint64_t value) {
  if (isOn(category, level)) recordEntry(category, level, id, std::to_string(value));
}

void TraceComponent::recordString(int category, int level, int id, const char* text) {
  if (isOn(category, level)) recordEntry(category, level, id, text ? text : "(null)");
}

namespace {

// Formats into a buffer of the thread, reused from line to line; an entry recorded while one is
// being written (a trace point inside recordEntry) formats into a string of its own.
void recordFormatted(TraceComponent& c, int category, int level, int id, const char* format, va_list args) {
  if (format != nullptr && format[0] == '%' && format[1] == 's' && format[2] == '\0') {
    // The usual shape (a text the caller built): the text itself, no copy.
    const char* text = va_arg(args, const char*);
    c.recordEntry(category, level, id, text != nullptr ? text : "(null)");
    return;
  }
  thread_local std::string tlText;
  thread_local bool tlBusy = false;
  if (tlBusy) {
    c.recordEntry(category, level, id, cu_fmt::vformat(format, args, true));
    return;
  }
  struct Hold {
    Hold() { tlBusy = true; }
    ~Hold() {
      tlBusy = false;
      if (tlText.capacity() > 64 * 1024) std::string().swap(tlText);  // no huge leftovers
    }
  } hold;
  tlText.clear();
  cu_fmt::vformatTo(tlText, format, args, true);
  c.recordEntry(category, level, id, tlText);
}

}  // namespace

void TraceComponent::recordFmtString(int category, int level, int id, const char* format, ...) {
  if (!isOn(category, level)) return;
  va_list ap;
  va_start(ap, format);
  recordFormatted(*this, category, level, id, format, ap);
  va_end(ap);
}

void TraceComponent::recordFmtStringV(int category, int level, int id, const char* format,
                                      va_list args) {
  if (isOn(category, level)) recordFormatted(*this, category, level, id, format, args);
}

void TraceComponent::recordData(int category, int level, int id, int count, ...) {
  if (!isOn(category, level)) return;
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  va_list ap;
  va_start(ap, count);
  for (int k = 0; k < count; ++k) {
    const auto* bytes = static_cast<const unsigned char*>(va_arg(ap, const void*));
    // Read as int: callers pass int or size_t lengths, and an int slot is safe for both.
    int given = va_arg(ap, int);
    size_t length = given > 0 ? static_cast<size_t>(given) : 0;
    if (k > 0) text += " | ";
    if (bytes == nullptr) {
      text += "(null)";
      continue;
    }
    size_t shown = length < kMaxDataBytes ? length : kMaxDataBytes;
    for (size_t b = 0; b < shown; ++b) {
      text += kHex[bytes[b] >> 4];
      text += kHex[bytes[b] & 15];
    }
    if (shown < length) text += "...(" + std::to_string(length) + " bytes)";
  }
  va_end(ap);
  recordEntry(category, level, id, text);
}

void TraceComponent::recordError(int category, int level, int id, const char* function,
                                 unsigned line, const char* file, const cu_error_t* error) {
  if (!isOn(category, level)) return;
  std::string text = std::string(function ? function : "?") + " [" + (file ? file : "?") + ":" +
                     std::to_string(line) + "] ";
  if (error == nullptr) {
    text += "(no error)";
  } else {
    char head[64];
    std::snprintf(head, sizeof head, "error id %d (0x%x), ", error->error_id, error->error_id);
    text += head;
    text += (error->catalog.empty() ? std::string("-") : error->catalog) + " set " +
            std::to_string(error->set) + " message " + std::to_string(error->msg_num) + ": ";
    text += error->message;
    if (!error->ffdc_id.empty()) text += " ffdc=" + error->ffdc_id;
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  recordEntry(category, level, id, text);
}

}  // namespace qopl_trace

namespace qopl_base {
namespace {
std::atomic<qopl_trace::TraceComponent*> gPlatformTrace{nullptr};
}

void setPlatformTrace(qopl_trace::TraceComponent* component) { gPlatformTrace = component; }
qopl_trace::TraceComponent* getPlatformTrace() { return gPlatformTrace; }

}  // namespace qopl_base
