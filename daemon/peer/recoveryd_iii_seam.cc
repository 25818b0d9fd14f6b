// SEAM: the least of the daemon core's worker items, configuration phases and node events, until
// the core's own come and replace this file. The configuration starts (START_CONFIG, or the
// settle-down timer) with the class control points and, there being no rebuild yet, is complete
// at once on the master; a rejected join is retried by a 20-second worker timer. The
// declarations are the core's (daemon/core/droma.h).
#include <atomic>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/worker.h"
#include "daemon/peer/droma_protocol.h"
#include "daemon/peer/replace_config.h"
#include "daemon/peer/upd_ctl.h"

namespace {

// Starts the configuration once: in the cluster from now on; the class control points; the
// configuration (nothing to rebuild yet) complete on the master.
void startConfig(DROMA& droma, std::atomic<bool>& inCluster) {
  if (inCluster.exchange(true)) return;
  droma.initRccp();
  if (droma.isMaster()) droma.inConfig();
}

}  // namespace

void DROMA::doWork(ResWork* work) {
  if (work == nullptr) return;
  switch (work->reason) {
    case START_CONFIG:
      startConfig(*this, its_InCluster);
      break;
    case VERIFY_CONFIG_COMPLETE:
      if (isMaster()) inConfig();
      break;
    case GS_JOIN_RETRY: {
      // The retry runs 20 seconds from now; the worker goes on meanwhile.
      auto* retry = new ResTime(20, this);
      retry->reason = GS_JOIN_RETRY_TO;
      droma_trace(TR_INFO, 1, 4382, "DROMA::doWork() GS_JOIN_RETRY: the join is proposed again at %ld",
                  static_cast<long>(retry->waitTime.tv_sec));
      if (gpTimerWorkerThread != nullptr) gpTimerWorkerThread->startTimer(retry, false);
      break;
    }
    case POST_MIGRATION:
      postMigrationComplete();
      break;
    case SEND_IVN:
      sendIVN();
      break;
    case START_QUEUED_PROTOCOL:
      startQueuedProtocol();
      break;
    case START_NEW_CONFIG:
      if (gpReplaceConfig != nullptr) gpReplaceConfig->createNewRsrc();
      break;
    case REPLICATE_TABLE:
      sendAllRequests();
      break;
    default:
      break;
  }
}

bool DROMA::doPhaseTime(ResTime* timer) {
  if (timer == nullptr) return false;
  if (timer->getReason() == GS_JOIN_RETRY_TO) {
    decRef(false);
    delete timer;
    Join();
    return true;
  }
  if (timer->getReason() != SETTLE_DOWN_TO) return false;
  itsDROMALock.lock();
  const bool mine = its_pSDT == timer;
  if (mine) {
    its_pSDT = nullptr;
    its_InSDT = false;
  }
  itsDROMALock.unlock();
  decRef(false);
  if (mine) delete timer;
  droma_trace(TR_INFO, 1, 4380, "DROMA::doTime() settle-down time over: the configuration starts");
  startConfig(*this, its_InCluster);
  return true;
}

void DROMA::inConfig() {
  createCmdThread();
  if (!its_Joined) {
    droma_trace(TR_INFO, 1, 4381, "DROMA::inConfig() not joined");
    return;
  }
  if (!its_InConfig) {
    itsDROMALock.lock();
    its_InConfig = true;
    itsDROMALock.unlock();
    postStatus();
    sendState(0);
    return;
  }
  if (!gInConfig) {
    gInConfig = true;
    startEngine(true);
    if (gpUpdCtl != nullptr) gpUpdCtl->startUpdates();
  }
}

void DROMA::nodeJoin() { droma_trace(TR_INFO, 2, 423, "DROMA::nodeJoin() node joined (master %d)", its_Master ? 1 : 0); }

void DROMA::nodeLeave() { droma_trace(TR_INFO, 2, 424, "DROMA::nodeLeave() node left (master %d)", its_Master ? 1 : 0); }
