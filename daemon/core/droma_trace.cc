#include "daemon/core/droma_trace.h"

#include <cstring>

#include "platform/cu/trace_component.h"

qopl_trace::TraceComponent* pTrace = nullptr;

void droma_vtrace(int category, int level, int id, const char* format, va_list args) {
  if (pTrace != nullptr && pTrace->isOn(category, level)) {
    pTrace->recordFmtStringV(category, level, id, format, args);
  }
}

void droma_trace(int category, int level, int id, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  droma_vtrace(category, level, id, format, ap);
  va_end(ap);
}

bool droma_trace_on(int category, int level) {
  return pTrace != nullptr && pTrace->isOn(category, level);
}

RhText rhText(const zq_resource_handle_t* handle) {
  RhText t;
  if (handle == nullptr) {
    std::memcpy(t.text, "(null)", 7);
  } else {
    *cu_put_rsrc_hndl_1(*handle, t.text) = '\0';
  }
  return t;
}
