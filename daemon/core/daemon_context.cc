/*
 * Creates the process's one context on first use and lets threads sleep until the engine queue is
 * announced as running.
 */
#include "daemon/core/daemon_context.h"

DaemonContext& daemonContext() {
  static DaemonContext context;
  return context;
}

void DaemonContext::announceEngineQueue() {
  {
    std::lock_guard<std::mutex> g(engineQueueMutex_);
    // Set under the mutex, so a waiter between its check and its sleep cannot miss the
    // notification.
    gZOLMQ = true;
  }
  engineQueueRuns_.notify_all();
}

void DaemonContext::awaitEngineQueue() {
  std::unique_lock<std::mutex> lk(engineQueueMutex_);
  engineQueueRuns_.wait(lk, [this] { return gZOLMQ.load(); });
}
