// The supervision timers of a resource's commands. A fired timer marks the resource and reports
// the time-out (or the end of the back-off after an unreachable resource manager) to the engine as
// a REPORT_ACTION block.
// Threads: doTime on the worker thread. The timer fields and command marks are read and written
// under the resource's object lock; no lock is held across an engine call.
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/resource.h"
#include "daemon/core/worker.h"

namespace {

// Cancels the timer in a slot while the worker still has it; a fired one is left alone.
bool cancelSlot(ResBase* owner, ResTime*& slot, const char* what) {
  ResTime* timer = slot;
  Worker* worker = owner->context().gpTimerWorkerThread;
  if (timer == nullptr || worker == nullptr) return false;
  if (!worker->testTimer(timer, true)) return false;
  worker->cancelTimer(timer, true);
  droma_trace(TR_INFO, 3, 1222, "Resource::cancel%s() %p timer cancelled", what, static_cast<void*>(owner));
  delete timer;
  slot = nullptr;
  return true;
}

}  // namespace

bool Resource::cancelMaxTO() { return cancelSlot(this, its_pMaximumTO, "MaxTO"); }
void Resource::cancelOnlineTO() { cancelSlot(this, its_pOnlineTO, "OnlineTO"); }
void Resource::cancelPendingTO() { cancelSlot(this, its_pPendingTO, "PendingTO"); }
void Resource::cancelOfflineTO() { cancelSlot(this, its_pOfflineTO, "OfflineTO"); }
void Resource::cancelResetTO() { cancelSlot(this, its_pResetTO, "ResetTO"); }
void Resource::cancelUnreachableTO() { cancelSlot(this, its_pUnreachableTO, "UnreachableTO"); }

void Resource::doTime(ResTime* timer) {
  lock();
  ResTime** slots[] = {&its_pMaximumTO, &its_pOnlineTO, &its_pPendingTO, &its_pOfflineTO,
                       nullptr,         &its_pResetTO,  &its_pUnreachableTO};
  const int reason = timer->getReason();
  ResTime** slot = reason >= 0 && reason <= UNREACHABLE_TO ? slots[reason] : nullptr;
  // A record its slot no longer names was replaced: it reports nothing.
  const bool current = slot != nullptr && *slot == timer;
  if (current) *slot = nullptr;
  if (current && !its_DeleteMe) {
    switch (reason) {
      case MAXIMUM_TO:
        its_MaximumTO = true;
        its_StartUnsettled = true;
        its_OnlineSent = false;
        if (its_RmcResponse) {
          queueEngineWork(REPORT_ACTION, MAXIMUM_TIMED_OUT_RC, true);
        } else {
          droma_trace(TR_INFO, 1, 1261, "Resource::doTimer() Resource= %p RMC_TIMED_OUT poped", static_cast<void*>(this));
          queueEngineWork(REPORT_ACTION, RMC_TIMED_OUT_RC, true);
        }
        cancelOnlineTO();
        cancelPendingTO();
        // The start has failed: no back-off may report over it.
        cancelUnreachableTO();
        break;
      case ONLINE_TO:
        its_OnlineTO = true;
        its_StartUnsettled = true;
        its_OnlineSent = false;
        cancelPendingTO();
        queueEngineWork(REPORT_ACTION, ONLINE_TIMED_OUT_RC, true);
        break;
      case PENDING_TO:
        its_PendingTO = true;
        its_StartUnsettled = true;
        queueEngineWork(REPORT_ACTION, PENDING_TIMED_OUT_RC, true);
        break;
      case OFFLINE_TO:
        its_OfflineTO = true;
        its_OfflineSent = false;
        queueEngineWork(REPORT_ACTION, OFFLINE_TIMED_OUT_RC, true);
        break;
      case RESET_TO:
        its_ResetTO = true;
        its_ResetSent = false;
        queueEngineWork(REPORT_ACTION, RESET_TIMED_OUT_RC, true);
        break;
      case UNREACHABLE_TO:
        // The engine may order the resource again.
        queueEngineWork(REPORT_ACTION, UNREACHABLE_RC, true);
        break;
      default: break;
    }
  }
  const bool deleting = its_DeleteMe;
  unlock();
  if (current) delete timer;
  if (deleting) deleteMe(false);
  decRef(false);  // the timer's reference (last, it may destroy the resource)
}
