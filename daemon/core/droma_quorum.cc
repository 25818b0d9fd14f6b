// The cluster view of the singleton: node counts and quorum, the node-enumeration guard timer and
// the logic-deck wait.
#include <chrono>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/membership.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/rmc_exchange.h"
#include "daemon/core/worker.h"

// Quorum figures follow the node count: each added or removed node recomputes them, and on the
// master this may start the configuration. The operational quorum state is kept apart in flags of
// its own and passed to the engine queue. Beside them, the guard timer is cancelled under
// its_TimerLock, and callers can wait for the logic deck until setLogicDeckLoaded() wakes them.
void DROMA::setQuorumCounts() {
  switch (its_QuorumType) {
    case NORMAL_MODE:
    case QUICK_STARTUP_MODE:
      // Integer division gives a strict majority: 5 nodes need 3, and 4 nodes also need 3. Types
      // without a case keep the counts they had.
      its_QuorumCt = itsTotalNodeCnt / 2 + 1;
      its_StartupQuorumCt = 1;
      break;
    case TRELM_MODE:
      its_QuorumCt = 1;
      its_StartupQuorumCt = 1;
      break;
    default:
      break;
  }
}

void DROMA::calculateQuorum() {
  Membership* group = membership();
  int members = group != nullptr ? group->memberCount() : 0;
  setQuorumCounts();
  its_InConfigQuorum = its_QuorumCt <= members;
  droma_trace(TR_INFO, 1, 1262, "DROMA::calculateQuorum() itsTotalNodeCnt = %d, its_QuorumCt = %d, its_StartupQuorumCt = %d",
              itsTotalNodeCnt.load(), its_QuorumCt.load(), its_StartupQuorumCt.load());
  // Several items may be queued while its_InCluster is still false; doWork() lets the first one
  // through. Having quorum is not a condition.
  if (its_Master && its_InConfig && !its_InCluster && context().gpTimerWorkerThread != nullptr) {
    context().gpTimerWorkerThread->scheduleWork(new ResWork(this, START_CONFIG), false);
  }
}

void DROMA::plusTotalNodeCnt() {
  ++itsTotalNodeCnt;
  calculateQuorum();
}

void DROMA::minusTotalNodeCnt() {
  --itsTotalNodeCnt;
  calculateQuorum();
}

void DROMA::updateQuorumState(unsigned int state) {
  // The old state is saved before it is overwritten. A state above NO_QUORUM is stored and shown
  // in the status too, but leaves both flags unchanged and queues no engine work.
  itsPreOpQuorumState = itsOpQuorumState.load();
  itsOpQuorumState = state;
  bool known = state <= NO_QUORUM;
  if (known) {
    its_InQuorum = state == HAS_QUORUM;
    its_InPendingQuorum = state == PENDING_QUORUM;
    queueEngineWork(SET_QUORUM);
  }
  postStatus(this);
  droma_trace(TR_INFO, 1, 1263, "DROMA::updateQuorumState(): its_InConfigQuorum = %d, its_InQuorum = %d, its_InPendingQuorum = %d",
              its_InConfigQuorum ? 1 : 0, its_InQuorum ? 1 : 0, its_InPendingQuorum ? 1 : 0);
}

void DROMA::stopCFGSDT() {
  its_TimerLock.lock();
  ResTime* timer = its_pCFGSDT;
  Worker* worker = context().gpTimerWorkerThread;
  // A timer that is no longer pending is left in the field, so that doTime() recognises it as its
  // own and deletes it.
  bool pending = timer != nullptr && worker != nullptr && worker->testTimer(timer, true);
  if (pending) {
    worker->cancelTimer(timer, false);
    its_pCFGSDT = nullptr;
  }
  its_TimerLock.unlock();
  if (!pending) return;
  delete timer;
  droma_trace(TR_INFO, 1, 1264, "DROMA::stopCFGSDT() node-enumeration guard timer stopped");
}

bool DROMA::waitLogicDeckLoaded(int checks, int seconds) {
  its_DeckLoadedCV.lock();
  // The condition's lock is held from the test to the wait, so the broadcast cannot slip in
  // between. getLogicDeckLoaded() takes lock() inside it, so no thread may take the two in the
  // opposite order.
  for (int check = 0; check < checks && !getLogicDeckLoaded(); ++check) {
    droma_trace(TR_INFO, 1, 1280, "CMDfns::informZOLM LogicDeck not Loaded .. wait %d secs... wC ount-%d", seconds,
                check);
    timespec deadline = deadlineIn(seconds);
    // An early wakeup waits on toward the same deadline; with 3 checks of 10 seconds the whole
    // wait is about 30 seconds.
    while (!getLogicDeckLoaded() && its_DeckLoadedCV.timedwait(&deadline) != ETIMEDOUT) {
    }
  }
  its_DeckLoadedCV.unlock();
  return getLogicDeckLoaded();
}

ResTime* DROMA::guardTimerForTest() {
  its_TimerLock.lock();
  ResTime* timer = its_pCFGSDT;
  its_TimerLock.unlock();
  return timer;
}

std::vector<uint64_t> DROMA::joinProposalsForTest() {
  lock();
  std::vector<uint64_t> copy = its_JoinProposals;
  unlock();
  return copy;
}
