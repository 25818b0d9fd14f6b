// The engine's callbacks into its host (the engine bridge): event publication and request
// notification. The bridge installs its functions; until then they do nothing, and tests install
// doubles. The trace callback (droma_daemon_zolme_trace) lives with the data vectors.
// Threads: installed before the engine runs; called on the engine-lock thread.
#pragma once

using QelPublishEventsFunc = void (*)(void* buffer);
using QelNotifyNewRequestFunc = void (*)(void* object, unsigned priority, unsigned orderWord,
                                         const char* sourceId, unsigned reason);

void qelInstallBridgeCallbacks(QelPublishEventsFunc publish, QelNotifyNewRequestFunc notify);

// One externalized event notification vector; the buffer stays the caller's.
void publish_events(void* buffer);
// A request placed (reason 0x20000000), removed (0x40000000) or satisfied (0).
void DROMA_notifyNewRequest(void* object, unsigned priority, unsigned orderWord, const char* sourceId,
                            unsigned reason);
