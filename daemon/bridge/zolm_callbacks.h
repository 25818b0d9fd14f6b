// The bridge's side of the engine's callbacks: request notices, event buffers and trace lines
// (see zolm_callbacks.cc). installEngineCallbacks hands them to the engine; the bridge does so
// when it is made, before the engine runs.
// Threads: called on the thread driving the engine.
#pragma once

class IString;

namespace zolm {

// object: the "config/pointer" text of the resource the request is on.
void notifyNewRequest(void* object, unsigned priority, unsigned orderId, const char* source, unsigned flag);
void publishEvents(void* buffer);
void engineTrace(IString* handler, unsigned category, unsigned level, const char* text);
void installEngineCallbacks();

}  // namespace zolm
