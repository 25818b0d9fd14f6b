// The engine's trace sink. Engine code traces through droma_daemon_zolme_trace, which forwards to
// the function its host installed (the bridge records the text in the daemon's trace component);
// with none installed, lines are dropped. The engine passes category 1 and level 2.
// Threads: installed before the engine runs; called on the engine-lock thread.
#pragma once

class IString;

using QelTraceFunc = void (*)(IString* handler, unsigned category, unsigned level,
                              const char* text);

// Installs the sink; null drops trace lines again.
void qelInstallTraceSink(QelTraceFunc func);
// The sink installed now (null: none), so that a temporary one can be put back.
QelTraceFunc qelInstalledTraceSink();

void droma_daemon_zolme_trace(IString* handler, unsigned category, unsigned level,
                              const char* text);
