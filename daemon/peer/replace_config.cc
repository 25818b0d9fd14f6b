// The replacement controller: its record, begin, end and abort, and the command timer.
#include "daemon/peer/replace_config.h"

#include "daemon/core/control_points.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/messages.h"
#include "daemon/core/resource.h"
#include "daemon/core/tavelun_rmcp.h"
#include "daemon/core/replace_info.h"
#include "daemon/peer/upd_ctl.h"
#include "platform/cu/env.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

// The registry class number handed to delResource for each kind of definition;
// deleteOldDefinitions relies on pairing each with the matching model list.
constexpr int kControlClassIndex = 1, kGroupClassIndex = 2, kResourceClassIndex = 3, kRelationshipClassIndex = 4,
              kEquivalencyClassIndex = 5;

// The error names the calling function through the parameter, while the line and file recorded are
// those of this helper.
cu_error_t* notInReplacement(const char* function) {
  return pkgError(0x1000f, tavelunMsgIdOf(304), function, __LINE__, __FILE__, nullptr);
}

// A controller built without a daemon object has no group to tell, so a null droma makes this a
// no-op.
void proposeState(DROMA* droma) {
  if (droma != nullptr) droma->sendState(0);
}

}  // namespace

ReplTime::ReplTime(int seconds, ReplaceConfig* owner, int reason)
    : TimeBlock(seconds), itsReason(reason), pCallback(owner) {}

// doTime of the controller deletes this timer before it returns, so nothing here may touch a
// member after the call.
void ReplTime::doTime() { pCallback->doTime(this); }

ReplaceConfig::ReplaceConfig(DaemonContext& context, DROMA* droma) : its_Context(context), its_pDROMA(droma) {
  droma_trace(TR_INFO, 3, 1325, "ReplaceConfig::ReplaceConfig() Enter");
  // Every position starts at the end of its container, so continuing an enumeration that was never
  // started yields null instead of using an unset iterator.
  for (int k = 0; k < kMapEntities; ++k) {
    iterReplaceMap[k] = mapReplace[k].end();
    iterListPeerRcp[k] = listPeerRcp[k].end();
  }
  droma_trace(TR_INFO, 3, 1326, "ReplaceConfig::ReplaceConfig() Exit");
}

ReplaceConfig::~ReplaceConfig() {
  // The timer goes first because it holds a raw pointer back to this controller.
  cancelReplTimer();
  for (auto& map : mapReplace) {
    for (auto& [name, info] : map) delete info;
  }
  delete pReplaceUpdObj;
}

void ReplaceConfig::cleanupRepCfgPeer() {
  droma_trace(TR_INFO, 2, 1351, "ReplaceConfig::cleanupRepCfgPeer() Enter, its_ReplaceClient = %d",
              its_ReplaceClient.load());
  // The exchange reads and clears the role in one step, so of two concurrent callers only one sees
  // the client role and can leave an abort to tell.
  const bool client = its_ReplaceClient.exchange(0) == 1;
  {
    std::lock_guard<std::mutex> g(its_TimerLock);
    // The administrator goes on defining through the client: those definitions must not reach
    // the live policy of a replacement that ended under them.
    if (client && !its_ClientEnding && its_ReplaceLead.load() != 1) {
      its_AbortToTell = true;
      its_AbortToldAt = zq::env::monoNow();
    }
    // The ending mark covers one end only. It is cleared even when no abort was recorded,
    // otherwise a later replacement that ends by itself would pass for a commanded one.
    its_ClientEnding = false;
  }
  droma_trace(TR_INFO, 2, 1352, "ReplaceConfig::cleanupRepCfgPeer() Exit");
}

void ReplaceConfig::masterLost(bool newMaster) {
  {
    auto hold = holdReplacement();
    // The lead keeps its replacement when the master changes, since the open update is its own; a
    // daemon outside replacement mode has nothing to end.
    if (!isInReplaceConfigMode() || its_ReplaceLead.load() == 1) return;
    droma_trace(TR_ERRORS, 1, 1390, "ReplaceConfig::masterLost() the replacement's lead is gone: it ends here");
    endWithoutLead();
  }
  // The state is proposed after the inner scope has released the replacement lock.
  if (newMaster) proposeStateOnceBuilt();
}

void ReplaceConfig::endWithoutLead() {
  // This must come before cleanupRepCfgPeer, which clears the client flag tested here; after it
  // the peer control points would stay in their lists.
  if (its_ReplaceClient.load() == 1) rmvPeerRcps();
  if (its_pDROMA != nullptr) its_pDROMA->setNewCfgInit(0);
  // The client's abort to tell is in before its status shows the replacement gone.
  cleanupRepCfgPeer();
  its_VelmarCfgClientId = 0;
  its_ReplaceConfig = 0;
  rmvReplaceInfo();
}

void ReplaceConfig::proposeStateOnceBuilt() {
  if (!its_Context.gInConfig) {
    // Only a mark is kept, not a state value: proposeOwedState sends whatever the state is by
    // then.
    its_StateOwed = true;
    return;
  }
  proposeState(its_pDROMA);
}

void ReplaceConfig::proposeOwedState() {
  // The exchange consumes the mark, so one held-back proposal is sent once even if this is called
  // again.
  if (its_StateOwed.exchange(false)) proposeState(its_pDROMA);
}

// Called with ending set, it makes the next cleanupRepCfgPeer treat the end as commanded, so no
// abort is left to tell. Any command also drops an abort still waiting.
void ReplaceConfig::clientCommands(bool ending) {
  std::lock_guard<std::mutex> g(its_TimerLock);
  its_ClientEnding = ending;
  its_AbortToTell = false;
}

cu_error_t* ReplaceConfig::abortToTell() {
  {
    std::lock_guard<std::mutex> g(its_TimerLock);
    if (!its_AbortToTell) return nullptr;
    const auto now = zq::env::monoNow();
    // The span runs from the last refusal, not from the abort. With 90 s, an abort at 0 refuses a
    // command at 80 and restarts the span, so one at 160 is refused too; the next at 251 is 91 s
    // later, clears the mark and passes.
    if (now - its_AbortToldAt > std::chrono::seconds(kCommandSeconds)) {
      its_AbortToTell = false;
      return nullptr;
    }
    its_AbortToldAt = now;
  }
  droma_trace(TR_INFO, 1, 1391, "ReplaceConfig::abortToTell() the replacement ended without this client's end");
  return notInReplacement("ReplaceConfig::abortToTell");
}

// ---- begin, end, abort ----

cu_error_t* ReplaceConfig::beginReplaceConfig(TavelunRmcp* rmcp) {
  droma_trace(TR_INFO, 1, 1327, "ReplaceConfig::beginReplaceConfig() Enter");
  auto* update = new UpdObj(COMMAND_UPD, rmcp != nullptr ? rmcp->getTree() : nullptr, nullptr);
  // The update controller may keep this thread waiting behind another update: not under the lock.
  upd_rc_t rc = its_Context.gpUpdCtl != nullptr ? its_Context.gpUpdCtl->bgnUpdate(update) : UPD_INVALID_RC;
  droma_trace(TR_INFO, 1, 1360, "DROMA::beginReplaceConfig() ...");
  // On refusal the update object still belongs to this function and is deleted here. A missing
  // update controller takes the same path, because rc is then preset to UPD_INVALID_RC.
  if (rc == UPD_INVALID_RC || rc == UPD_CANCEL_RC) {
    delete update;
    droma_trace(TR_INFO, 1, 1361, "DROMA::beginReplaceConfig() ...Error");
    return pkgError(13, tavelunMsgIdOf(13), "ReplaceConfig::beginReplaceConfig", __LINE__, __FILE__, nullptr);
  }
  {
    auto hold = holdReplacement();
    // From here the controller owns the update until an end or abort deletes it. Object, open
    // flag, mode and lead change under one hold of the lock, so a thread holding it never finds
    // the mode on without its update.
    pReplaceUpdObj = update;
    replaceUpdBgn = true;
    its_ReplaceConfig = 1;
    its_ReplaceLead = 1;
  }
  proposeState(its_pDROMA);
  droma_trace(TR_INFO, 1, 1328, "ReplaceConfig::beginReplaceConfig() Exit");
  return nullptr;
}

void ReplaceConfig::leaveAsFollower(const char* op) {
  // Traced before endWithoutLead, which resets the mode and client values shown here.
  droma_trace(TR_INFO, 1, 1362, "%s:  Replace Mode- %d  Lead- %d Client- %d", op, its_ReplaceConfig.load(),
              its_ReplaceLead.load(), its_ReplaceClient.load());
  // Ended here before it is proposed: a master that took over from the lead and had yet to see
  // it lost would otherwise propose the mode it still held, and put it back on every daemon
  // that had left it already.
  endWithoutLead();
  if (its_pDROMA != nullptr && its_pDROMA->isMaster()) {
    proposeStateOnceBuilt();
  } else {
    proposeState(its_pDROMA);
  }
}

cu_error_t* ReplaceConfig::endReplaceConfig() {
  static const char* const kFunc = "ReplaceConfig::endReplaceConfig";
  // The lock is recursive and stays held to the return, so the timer's abort waits and then finds
  // the mode already left. abortOnLead and leaveAsFollower run under this same hold.
  auto hold = holdReplacement();
  if (!isInReplaceConfigMode()) return notInReplacement(kFunc);
  // A daemon that is not the lead still leaves the mode, yet the caller gets the error because
  // nothing was committed.
  if (its_ReplaceLead.load() != 1 || !replaceUpdBgn.load()) {
    leaveAsFollower("endReplaceConfig");
    return notInReplacement(kFunc);
  }
  droma_trace(TR_INFO, 1, 1329, "ReplaceConfig::endReplaceConfig() Enter");
  ControlPoints* points = its_Context.controlPoints;
  // With any of the pieces missing, control is null and the control class step is skipped; the end
  // goes on without it.
  qopl_rmf2v::RMRccp* control =
      its_Context.pRmcp != nullptr && its_pDROMA != nullptr && points != nullptr
          ? points->ofClass(ControlClass::DROMA_CONTROL,
                            its_Context.pRmcp->findRccpById(its_pDROMA->getDROMAclass(LISTDROMACNTRL)))
          : nullptr;
  if (control != nullptr) {
    if (cu_error_t* failed = points->replicateControlDefinition(control)) {
      // Nothing has been committed yet, so a failure here can still cancel the whole update. The
      // caller gets the original error, and the state becomes 2 rather than 0.
      abortOnLead();
      droma_trace(TR_INFO, 1, 1330, "ReplaceConfig::endReplaceConfig() Exit");
      return failed;
    }
  }
  cu_error_t* result = nullptr;
  try {
    deleteOldDefinitions();
  } catch (const std::exception& e) {
    droma_trace(TR_EXCEPTIONS, 1, 1363, "%s: deleting the old definitions failed: %s", kFunc, e.what());
    // The exception does not leave the function: the update is marked invalid and the steps below
    // still close it, free it and leave replacement mode.
    if (its_pDROMA != nullptr) its_pDROMA->setUpdInvalid();
  }
  // Cleared before the commit, so replaceUpdateOpen reports the update closed while endUpdate
  // runs.
  replaceUpdBgn = false;
  upd_rc_t rc = its_Context.gpUpdCtl->endUpdate(pReplaceUpdObj);
  // Both answers count: the controller must accept the end, and the update itself must carry
  // UPD_SUCCESSFUL_RC. getRC has to be read before the object is deleted below.
  if (rc == UPD_INVALID_RC || pReplaceUpdObj->getRC() != UPD_SUCCESSFUL_RC) {
    result = pkgError(8, tavelunMsgIdOf(8), kFunc, __LINE__, __FILE__, nullptr);
  }
  its_Context.gpUpdCtl->CMDComplete(pReplaceUpdObj);
  delete pReplaceUpdObj;
  pReplaceUpdObj = nullptr;
  its_ReplaceConfig = 0;
  its_ReplaceLead = 0;
  its_VelmarCfgClientId = 0;
  // Proposed on success and on failure alike, since the mode is over in both cases.
  proposeState(its_pDROMA);
  droma_trace(TR_INFO, 1, 1364, "ReplaceConfig:endreplaceConfig gKeepDaemonalive (1=yes, 0=no): %d",
              its_Context.gKeepDaemonAlive ? 1 : 0);
  if (its_Context.gKeepDaemonAlive) {
    if (result == nullptr) {
      // The model is emptied only after a successful commit, when the old policy has left the
      // registry; the engine's reinitialization is queued first.
      if (EngineQueue* queue = its_Context.engineQueue) queue->invokeZOLM(REINITIALIZE_ENGINE, true);
      rmvReplaceInfo();
      removeAllObjects();
    } else if (its_pDROMA != nullptr) {
      // The registry still holds the old policy: its model stays, and commands run again.
      its_pDROMA->setNewCfgInit(0);
    }
  }
  droma_trace(TR_INFO, 1, 1330, "ReplaceConfig::endReplaceConfig() Exit");
  return result;
}

void ReplaceConfig::deleteOldDefinitions() {
  DROMA& d = *its_pDROMA;
  Equivalency* keep = d.getDefaultEqu();
  for (ResBase* o : d.snapshot(LISTEQU)) {
    // The default equivalency is skipped because it is not part of the replaced policy;
    // removeAllObjects keeps it as well.
    if (o != keep) its_Context.gpRMVerUpd->delResource(kEquivalencyClassIndex, o->getRsrcHndl(), nullptr);
  }
  for (ResBase* o : d.snapshot(LISTRG)) its_Context.gpRMVerUpd->delResource(kGroupClassIndex, o->getRsrcHndl(), nullptr);
  for (ResBase* o : d.snapshot(LISTMGDRSRC)) {
    auto* r = static_cast<Resource*>(o);
    // Only objects that answer as managed resources have a row in this class, and that row goes by
    // the managed-resource handle, not by the getRsrcHndl used for the other kinds.
    if (r->isMgdRes(true)) its_Context.gpRMVerUpd->delResource(kResourceClassIndex, r->getMgdResHndl(), nullptr);
  }
  for (ResBase* o : d.snapshot(LISTMGDREL)) {
    its_Context.gpRMVerUpd->delResource(kRelationshipClassIndex, o->getRsrcHndl(), nullptr);
  }
}

cu_error_t* ReplaceConfig::abortReplaceConfig() {
  auto hold = holdReplacement();
  if (!isInReplaceConfigMode()) return notInReplacement("ReplaceConfig::abortReplaceConfig");
  // As with an end, a follower leaves the mode locally and still returns the error; only the
  // lead's abort returns null.
  if (its_ReplaceLead.load() != 1) {
    leaveAsFollower("abortReplaceConfig");
    return notInReplacement("ReplaceConfig::abortReplaceConfig");
  }
  abortOnLead();
  return nullptr;
}

void ReplaceConfig::abortOnLead() {
  droma_trace(TR_INFO, 1, 1331, "ReplaceConfig::abortReplaceConfig() Enter");
  // Without an open update there is nothing to cancel, and pReplaceUpdObj must not be used.
  if (!replaceUpdBgn.load()) return;
  cancelReplTimer();
  its_Context.gpUpdCtl->cancelUpd(pReplaceUpdObj);
  delete pReplaceUpdObj;
  pReplaceUpdObj = nullptr;
  replaceUpdBgn = false;
  // State 2 records an abort and is not replacement mode, so a second abort is refused with 304.
  its_ReplaceConfig = 2;
  its_ReplaceLead = 0;
  its_VelmarCfgClientId = 0;
  proposeState(its_pDROMA);
  rmvReplaceInfo();
  droma_trace(TR_INFO, 1, 1332, "ReplaceConfig::abortReplaceConfig() Exit");
}

// ---- the command timer ----

void ReplaceConfig::startReplTimer(int reason) {
  droma_trace(TR_INFO, 1, 1347, "ReplaceConfig::startReplTimer() %d s, reason %d", kCommandSeconds, reason);
  auto* timer = new ReplTime(kCommandSeconds, this, reason);
  ReplTime* earlier;
  {
    // Only the pointer swap is under the timer lock; the earlier timer is dropped after it is
    // released.
    std::lock_guard<std::mutex> g(its_TimerLock);
    earlier = its_replaceCommandTO;
    its_replaceCommandTO = timer;
  }
  // Every caller cancels first; a timer left over (fired meanwhile) is dropped when not queued.
  if (earlier != nullptr) dropTimer(earlier);
  // The timer is already recorded when it is queued, so even an immediate expiry finds itself
  // current. Without a worker it stays recorded, never fires, and is deleted by cancelReplTimer.
  if (Worker* worker = its_Context.gpTimerWorkerThread) worker->startTimer(timer, false);
}

void ReplaceConfig::dropTimer(ReplTime* timer) {
  Worker* worker = its_Context.gpTimerWorkerThread;
  if (worker != nullptr && worker->testTimer(timer, true)) {
    worker->cancelTimer(timer, true);
    delete timer;
  }
  // Not queued: it fired or fires now, and doTime deletes it.
}

void ReplaceConfig::cancelReplTimer() {
  droma_trace(TR_INFO, 1, 1348, "ReplaceConfig::cancelReplTimer()");
  ReplTime* timer;
  {
    std::lock_guard<std::mutex> g(its_TimerLock);
    timer = its_replaceCommandTO;
    its_replaceCommandTO = nullptr;
  }
  if (timer == nullptr) return;
  // With no worker no expiry can come to delete the timer, and dropTimer would leave it alone, so
  // it is deleted directly.
  if (its_Context.gpTimerWorkerThread == nullptr) {
    delete timer;
    return;
  }
  dropTimer(timer);
}

void ReplaceConfig::doTime(ReplTime* timer) {
  droma_trace(TR_INFO, 1, 1345, "ReplaceConfig::doTime() %p reason %d", static_cast<void*>(this), timer->getReason());
  bool current;
  {
    // The lock must be released before the abort: abortOnLead calls cancelReplTimer, which takes
    // this same non-recursive mutex. Clearing the field also keeps that call from dropping the
    // timer that is running, which is deleted below.
    std::lock_guard<std::mutex> g(its_TimerLock);
    current = its_replaceCommandTO == timer;
    if (current) its_replaceCommandTO = nullptr;
  }
  // A timer a definition cancelled while it fired must not abort the replacement that went on.
  if (current) cu_rel_error_1(abortReplaceConfig());
  delete timer;
  droma_trace(TR_INFO, 1, 1346, "ReplaceConfig::doTime() Exit");
}

bool ReplaceConfig::timerStartedForTest() {
  std::lock_guard<std::mutex> g(its_TimerLock);
  // True from the moment a timer is recorded until it is cancelled or fires, whether or not a
  // worker has queued it.
  return its_replaceCommandTO != nullptr;
}

int ReplaceConfig::replTimerReasonForTest() {
  std::lock_guard<std::mutex> g(its_TimerLock);
  return its_replaceCommandTO != nullptr ? its_replaceCommandTO->getReason() : 0;
}
