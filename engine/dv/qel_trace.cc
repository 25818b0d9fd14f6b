/*
 * A plain global pointer holds the sink; installing overwrites it, and tracing tests it before
 * passing the arguments on unchanged.
 */
#include "engine/dv/qel_trace.h"

namespace {
QelTraceFunc gTraceFunc = nullptr;
}  // namespace

void qelInstallTraceSink(QelTraceFunc func) { gTraceFunc = func; }
QelTraceFunc qelInstalledTraceSink() { return gTraceFunc; }

void droma_daemon_zolme_trace(IString* handler, unsigned category, unsigned level,
                              const char* text) {
  if (gTraceFunc) gTraceFunc(handler, category, level, text);
}
