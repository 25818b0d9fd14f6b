// The configuration phases of the singleton: its worker items and timers, the settle-down of the
// master while nodes and daemons come, the completion of the configuration, and what the master
// does when a node joins or leaves.
#include "daemon/core/config_updates.h"
#include "daemon/core/control_points.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/membership.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/policy_replacement.h"
#include "daemon/core/worker.h"

namespace {

// Work items and expired timers reach the singleton through doWork() and doTime(), which pick a
// step by reason code. The configuration starts with START_CONFIG or the settle-down timer,
// whichever sets its_InCluster first. The end of verification, or the RMC_SDT_TO timer, then leads
// the master into inConfig(), which advances at most one stage per call. nodeJoin() and
// nodeLeave() adjust the master's quorum flag and pass the change on to the engine queue and the
// peer link.
constexpr int kJoinRetrySeconds = 20;

// Without a timer worker the request is dropped and no ResWork is allocated. The caller in
// nodeJoin() passes locked as true while it holds lock().
void schedule(DROMA* d, int reason, bool locked) {
  if (Worker* worker = d->context().gpTimerWorkerThread) worker->scheduleWork(new ResWork(d, reason), locked);
}

}  // namespace

// ---- worker items and timers ----

void DROMA::doWork(ResWork* work) {
  int reason = work != nullptr ? work->reason : -1;
  droma_trace(TR_INFO, 2, 2001, "DROMA::doWork() reason %d", reason);
  switch (reason) {
    case START_CONFIG: {
      lock();
      // exchange() sets the flag and returns its old value in one step, so of several START_CONFIG
      // items, or one racing with SETTLE_DOWN_TO, the first alone goes on to verifyConfig().
      bool wasInCluster = its_InCluster.exchange(true);
      unlock();
      if (wasInCluster) break;
      postStatus(this);
      initRccp();
      verifyConfig();
      break;
    }
    case VERIFY_CONFIG_COMPLETE:
      // The constituent selections of the aggregates queued before end first, as each did
      // before the next item when it was registered alone.
      driveConstituents(0);
      if (its_Master) inConfig();
      break;
    case SYNCHRONIZE_CONFIG:
      synchConfig();
      break;
    case GS_JOIN_RETRY: {
      // The retry waits as a timer, so the worker serves its other items meanwhile.
      auto* timer = new ResTime(kJoinRetrySeconds, this);
      timer->reason = JOIN_RETRY_TO;
      lock();
      // The new timer is stored before it is started, so doTime() finds it in its_pJoinRetry
      // however soon it fires.
      ResTime* previous = its_pJoinRetry;
      its_pJoinRetry = timer;
      unlock();
      // The earlier retry is deleted only if the worker still reports it as pending. One that is
      // already firing is in use by doTime() and must not be freed under it.
      if (previous != nullptr && context().gpTimerWorkerThread->testTimer(previous, true)) {
        context().gpTimerWorkerThread->cancelTimer(previous, false);
        delete previous;
      }
      context().gpTimerWorkerThread->startTimer(timer, false);
      break;
    }
    case START_QUEUED_PROTOCOL:
      startQueuedProtocol();
      break;
    case START_NEW_CONFIG:
      if (PolicyReplacement* replacement = context().policyReplacement) replacement->createNewRsrc();
      break;
    case POST_MIGRATION:
      postMigrationComplete();
      break;
    case SEND_IVN:
      sendIVN();
      break;
    case REPLICATE_TABLE:
      sendAllRequests();
      break;
    case TAKE_ON_LATE:
      its_LateTakeOnDue = false;  // values that come from now on schedule another
      takeOnLate();
      break;
    case REGISTER_DUE:
      retryDueRegistrationsNow();
      break;
    case MASTER_CHANGED:
      if (PolicyReplacement* replacement = context().policyReplacement) replacement->masterLost(its_Master);
      break;
    case REGISTRY_FAILED:
      if (ConfigUpdates* updates = context().configUpdates) updates->leaveForRegistry();
      break;
    case REGISTER_CONSTITUENTS:
      takeConstituentAnswers();
      break;
    default:
      break;
  }
}

void DROMA::doTime(ResTime* timer) {
  int reason = timer != nullptr ? timer->getReason() : -1;
  droma_trace(TR_INFO, 2, 2003, "DROMA::doTime() reason %d", reason);
  // Tells whether this call deletes the timer. For a timer kept in a field it is true when the
  // field still points to this one; clearing the field under its lock in the same step keeps
  // stopCFGSDT() and the GS_JOIN_RETRY step from picking up a timer about to be deleted.
  bool mine = false;
  switch (reason) {
    case SETTLE_DOWN_TO: {
      // The answer decides the deletion alone. The configuration starts whatever it is, also
      // without a peer link, where it is false.
      mine = settleDownFired(timer);
      bool wasInCluster = its_InCluster.exchange(true);
      if (!wasInCluster) {
        postStatus(this);
        initRccp();
        verifyConfig();
      }
      break;
    }
    case RMC_SDT_TO:
      itsDROMALock.lock();
      mine = its_pRMCSDT == timer;
      if (mine) its_pRMCSDT = nullptr;
      itsDROMALock.unlock();
      // The master takes the same steps as for VERIFY_CONFIG_COMPLETE, with inVerify cleared
      // first, and does so even if the field held another timer.
      if (its_Master) {
        inVerify = false;
        driveConstituents(0);
        inConfig();
      }
      break;
    case CONFIGMGR_TO:
      // The packaged error is released at once instead of being thrown, so no caller receives it.
      cu_rel_error_1(pkgError(7, 7, "DROMA::doTime", __LINE__, __FILE__, nullptr));
      its_TimerLock.lock();
      mine = its_pCFGSDT == timer;
      if (mine) its_pCFGSDT = nullptr;
      its_TimerLock.unlock();
      break;
    case JOIN_RETRY_TO:
      lock();
      mine = its_pJoinRetry == timer;
      if (mine) its_pJoinRetry = nullptr;
      unlock();
      Join();
      break;
    case REGISTRATION_WAIT_TO:
      // The rebuild owns its wait timer.
      registrationWaitExpired(timer);
      break;
    case REGISTRATION_RETRY_TO:
      lock();
      mine = its_pRegRetry == timer;
      if (mine) its_pRegRetry = nullptr;
      unlock();
      // Unlike the join retry above, a timer that is no longer the one in the field triggers
      // nothing.
      if (mine) retryDueRegistrations();
      break;
    default:
      break;
  }
  // The reference is dropped for each reason, unknown ones included. After it the code uses local
  // variables alone, so it stays valid if this was the last reference.
  decRef(false);
  if (mine) delete timer;
}

// ---- the configuration complete ----

void DROMA::inConfig() {
  // Runs on each call, also before the join, so it has to bear being repeated.
  createCmdThread();
  lock();
  if (!its_Joined) {
    unlock();
    droma_trace(TR_INFO, 1, 2004, "DROMA::inConfig() not joined");
    return;
  }
  // The first call after the join sets its_InConfig and sends the state, the second sets gInConfig
  // and starts the engine, a third finds both set and just unlocks. Each flag is set before
  // unlock(), so two threads cannot run the same stage.
  if (!its_InConfig) {
    its_InConfig = true;
    unlock();
    postStatus(this);
    if (context().gReplicateIsNeeded) {
      droma_trace(TR_INFO, 1, 2005, "DROMA::inConfig() Replicate AVN information is needed.");
      ControlPoints& points = *context().controlPoints;
      if (points.hasClassControlPoint(ControlClass::DROMA_CONTROL)) points.replicateActiveVersion();
    } else {
      droma_trace(TR_INFO, 1, 2006, "DROMA::inConfig() No need to replicate AVN information.");
    }
    // A hook, when set, replaces the call to the peer link, here and for startEngine() below.
    if (its_RebuildHooks.sendState) {
      its_RebuildHooks.sendState();
    } else {
      sendState(0);
    }
    return;
  }
  if (!context().gInConfig) {
    context().gInConfig = true;
    unlock();
    if (its_RebuildHooks.startEngine) {
      its_RebuildHooks.startEngine();
    } else {
      startEngine(true);
    }
    if (PolicyReplacement* replacement = context().policyReplacement) replacement->proposeOwedState();
    if (ConfigUpdates* updates = context().configUpdates) updates->startUpdates();
    return;
  }
  unlock();
}

// ---- nodes joining and leaving (on the master) ----

void DROMA::nodeJoin() {
  // Placed before the master test, so it runs on the other nodes too.
  registerDueNow();
  if (!its_Master) {
    droma_trace(TR_INFO, 2, 423, "DROMA::nodeJoin() node joined (not master)");
    return;
  }
  queueEngineWork(REPORT_STATE);
  Membership* group = membership();
  const int members = group != nullptr ? group->memberCount() : 0;
  // The old flag is kept to notice the change to quorum further down. With its_QuorumCt 3 and
  // its_Started set, a join that raises the members from 2 to 3 schedules POST_MIGRATION and sets
  // its_PriorNodeCt to 3; a fourth member finds hadQuorum true and schedules nothing.
  const bool hadQuorum = its_InConfigQuorum;
  const int up = getSubscriberCt();
  const int total = itsTotalNodeCnt;
  bool resume = false;
  lock();
  const bool inCluster = its_InCluster;
  if (inCluster && its_QuorumCt <= members) {
    its_InConfigQuorum = true;
    postStatus(this);
  }
  if (!hadQuorum && its_Started && its_InConfigQuorum) {
    schedule(this, POST_MIGRATION, true);
    its_PriorNodeCt = static_cast<uint32_t>(members);
    resume = true;
  }
  unlock();
  if (!inCluster) nodeJoinSettleDown(members, up, total);
  ConfigUpdates* updates = context().configUpdates;
  if (resume && updates != nullptr) updates->startUpdates();
}

void DROMA::nodeLeave() {
  if (!its_Master) {
    droma_trace(TR_INFO, 2, 424, "DROMA::nodeLeave() node left (not master)");
    return;
  }
  lock();
  // The flag is cleared here but not set again; nodeJoin() and calculateQuorum() do that. With
  // its_QuorumCt 3, 2 subscribers clear it and 3 leave it alone.
  if (getSubscriberCt() < its_QuorumCt) {
    its_InConfigQuorum = false;
    postStatus(this);
  }
  if (its_Started) queueEngineWork(SET_QUORUM, 0, true);
  unlock();
  nodeLeaveSettleDown();
}
