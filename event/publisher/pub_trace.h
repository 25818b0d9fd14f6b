// The publisher's trace and error reporting, shared by the publisher agent and eventpubd: one
// trace line through the process's "_KPZ" component (pTrace, defined by the program), the trace
// of a caught PubError, the message catalog, and the trace file set-up of eventpubd.
// Threads: publisher_trace and publisher_syslog from any thread; the set-up functions during
// start and end of the process only.
#pragma once

#include "event/publisher/pub_error.h"
#include "platform/cu/trace_component.h"

// The process's trace component; each program that links this library defines it.
extern qopl_trace::TraceComponent* pTrace;

constexpr int PUB_TRACE_CATEGORY = 3;  // "Publisher"
constexpr int PUB_TRACE_LEVEL = 2;
constexpr int PUB_TRACE_PIECE = 950;

void publisher_trace(const char* text);
void publisher_syslog(PubError* error);
// Opens "NRV.Tavelun.cat"; the descriptor, or -1 when there is no catalog.
int publisher_open_catfile();
// Prepares the platform trace for fileName in the daemon's log folder; 0, or -1 on failure.
int publisher_trace_init(const char* fileName);
void publisher_trace_destroy();
void publisher_deleteFile(const char* theDirName, const char* pName);
