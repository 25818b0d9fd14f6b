#include "daemon/core/droma_trace.h"

#include <cstring>

#include "daemon/core/daemon_context.h"
#include "event/publisher/pub_trace.h"
#include "platform/cu/trace_component.h"

// Trace calls come from every room and thread with nothing at hand: they read the process's
// context.
qopl_trace::TraceComponent* droma_trace_component() {
  return daemonContext().pTrace.load(std::memory_order_acquire);
}

void droma_vtrace(int category, int level, int id, const char* format, va_list args) {
  qopl_trace::TraceComponent* component = droma_trace_component();
  if (component != nullptr && component->isOn(category, level)) {
    component->recordFmtStringV(category, level, id, format, args);
  }
}

void droma_trace(int category, int level, int id, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  droma_vtrace(category, level, id, format, ap);
  va_end(ap);
}

bool droma_trace_on(int category, int level) {
  qopl_trace::TraceComponent* component = droma_trace_component();
  return component != nullptr && component->isOn(category, level);
}

// The publisher library's trace in this program (event/publisher/pub_trace.h): the daemon's.
qopl_trace::TraceComponent* program_trace() { return droma_trace_component(); }

RhText rhText(const zq_resource_handle_t* handle) {
  RhText t;
  if (handle == nullptr) {
    std::memcpy(t.text, "(null)", 7);
  } else {
    *cu_put_rsrc_hndl_1(*handle, t.text) = '\0';
  }
  return t;
}
