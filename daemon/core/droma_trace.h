// Trace calls of the daemon: every entry goes through the component "_KPZ" (the context's pTrace,
// daemon/core/daemon_context.h) with a category, a level and a numbered trace point. Without a
// component (unit tests that set none) entries are dropped. A call whose level is off reads the
// component once and tests its level (no lock, no allocation).
// Threads: any (the trace component is safe for concurrent callers).
#pragma once

#include <cstdarg>
#include <string>

#include "platform/cu/cu_handle.h"

namespace qopl_trace {
class TraceComponent;
}

// The categories of "_KPZ"; "Publisher" and "Audit" go to files of their own.
enum droma_trace_cat_t {
  TR_ERRORS = 0,
  TR_INFO = 1,
  TR_EXCEPTIONS = 2,
  TR_PUBLISHER = 3,
  TR_AUDIT = 4,
};

// Records a formatted text (printf conversions; handles through rhText).
void droma_trace(int category, int level, int id, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void droma_vtrace(int category, int level, int id, const char* format, va_list args);
// Whether an entry of category and level would be recorded.
bool droma_trace_on(int category, int level);
// The trace component itself (null: none), for code with nothing at hand that hands it on.
qopl_trace::TraceComponent* droma_trace_component();

// The text form of a handle for a trace entry ("(null)" for none), kept in the value itself
// (no heap: it is built even for an entry whose level is off).
struct RhText {
  char text[CU_RSRC_HNDL_TEXT_LEN + 1];
  const char* c_str() const { return text; }
};
RhText rhText(const zq_resource_handle_t* handle);
