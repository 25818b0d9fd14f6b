#include "daemon/core/daemon_context.h"

DaemonContext& daemonContext() {
  static DaemonContext context;
  return context;
}
