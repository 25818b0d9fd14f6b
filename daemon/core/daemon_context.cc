#include "daemon/core/daemon_context.h"

#include "daemon/core/engine_queue.h"

DaemonContext& daemonContext() {
  static DaemonContext context;
  return context;
}

EngineQueue* engineQueue() { return daemonContext().engineQueue; }
