// A resource manager's message set and the packaging its errors share: errors built from the
// set's texts (catalog, set number, default text by message number), recorded in the process's
// trace component, and thrown as CErrorException. The variadic entry points stay with each
// resource manager (they are its names); their bodies are a few calls here.
//
// Message numbers 1 to count-1 have texts; any other number takes the bad-id text. traceError
// and raise record an error in the trace category `errors` (level 1, trace point -1) when
// the component exists and the category is on. The set names the variable that holds the
// component, so a component made later is found.
// Threads: every function may be called from any thread; a set is constant.
#pragma once

#include <cstdarg>

#include "platform/cu/cu_error.h"
#include "platform/cu/trace_component.h"

namespace qopl_base {

struct CuMsgSet {
  const char* catalog;
  int set;
  const char* const* texts;  // count entries, entry 0 reserved
  int count;
  const char* badIdText;
  qopl_trace::TraceComponent* const* trace;  // the process's component (may hold null)
  int errors;                                // its errors category

  // The default text of a message number.
  const char* text(int msgNum) const;
  // A new error (owned by the caller) with message msgNum and printf-style arguments.
  cu_error_t* vpkg(int errorId, int msgNum, const char* ffdcId, va_list args) const;
  // Records error in the trace and throws it (the exception takes it over).
  [[noreturn]] void raise(const char* function, unsigned line, const char* file, cu_error_t* error) const;
  void traceError(const char* function, unsigned line, const char* file, const cu_error_t* error) const;
};

}  // namespace qopl_base
