// The engine work of the model classes at its least, until the engine bridge serves it: a tree
// deleted in the engine is no longer defined there (and a flagged tree goes), a changed tree is
// no longer changed; the reset timer of a resource is cancelled.
#include "daemon/bridge/zolmq.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/resource.h"
#include "daemon/core/root.h"
#include "daemon/core/worker.h"

bool Root::doZOLMWork(ResWork* work, bool) {
  int reason = work != nullptr ? work->reason : -1;
  droma_trace(TR_INFO, 2, 1220, "Root::doZOLMWork() %s reason %d", getName(true) ? getName(true) : "", reason);
  if (reason == DELETE_TREE) {
    setDefined(false);
    // The queue still holds its reference: the tree goes after this engine sequence.
    if (isDeleted()) deleteMe(true);
  } else if (reason == CHANGE_TREE) {
    clearChanged();
  }
  return false;
}

void Root::processWork(ResWork*) {
  droma_trace(TR_INFO, 3, 1221, "Root::processWork() %s", getName(true) ? getName(true) : "");
}

void Resource::cancelResetTO() {
  ResTime* timer = its_pResetTO;
  if (timer == nullptr) return;
  if (gpTimerWorkerThread != nullptr && gpTimerWorkerThread->testTimer(timer, true)) {
    gpTimerWorkerThread->cancelTimer(timer, false);
    delete timer;
    droma_trace(TR_INFO, 3, 1222, "Resource::cancelResetTO() %p reset timer cancelled", static_cast<void*>(this));
  }
  its_pResetTO = nullptr;
}
