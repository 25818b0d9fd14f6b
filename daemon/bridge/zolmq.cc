// The engine work queue and the engine thread.
#include "daemon/bridge/zolmq.h"

#include <cerrno>

#include "daemon/bridge/zolm_clock.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/res_base.h"
#include "daemon/core/worker.h"
#include "event/publisher/droma_publisher.h"
#include "platform/cu/env.h"

namespace {

// Per thread: an engine sequence is open; the objects whose destruction was deferred; the
// actions of the open sequence (the engine thread's batch list).
TSD_Bool sInSequence;
TSD_List sDeleteList;
thread_local ActionList tSequenceActions;

// Entry 16 of the daemon's system-log table: 2621-407, RC_NOGO from the engine.
constexpr int kNoGoEntry = 16;

ZOLMQ::NoGoLogForTest& noGoLogHook() {
  static ZOLMQ::NoGoLogForTest hook;
  return hook;
}

}  // namespace

ZOLMQ::ZOLMQ(DROMA* droma) : its_pDROMA(droma) {}

DaemonContext& ZOLMQ::context() const { return its_pDROMA != nullptr ? its_pDROMA->context() : daemonContext(); }

ZOLMQ::~ZOLMQ() {
  stopForTest();
  for (ResWork* w : its_ZOLMQ) delete w;
  delete its_pBridge;
}

// ---- state ----

void ZOLMQ::activate() {
  its_ZOLMQ_CV.lock();
  its_Enabled = true;
  its_ZOLMQ_CV.unlock();
}

bool ZOLMQ::enabled() {
  its_ZOLMQ_CV.lock();
  bool on = its_Enabled;
  its_ZOLMQ_CV.unlock();
  return on;
}

void ZOLMQ::setStarted(bool valid) {
  its_ZOLMQ_CV.lock();
  its_validDeck = valid;
  its_ZOLMQ_CV.unlock();
}

bool ZOLMQ::isLogicDeckValid() {
  its_ZOLMQ_CV.lock();
  bool valid = its_validDeck;
  its_ZOLMQ_CV.unlock();
  return valid;
}

DROMA_ZOLM* ZOLMQ::getBridge() {
  its_ZOLMQ_CV.lock();
  DROMA_ZOLM* bridge = its_pBridge;
  its_ZOLMQ_CV.unlock();
  return bridge;
}

ActionList& ZOLMQ::sequenceActions() { return tSequenceActions; }
bool ZOLMQ::inSequence() { return static_cast<bool>(sInSequence); }
void ZOLMQ::setInSequence(bool open) { sInSequence = open; }

// Takes the queue lock itself, so the caller must not hold it. The new moment replaces the old one
// whether it is earlier, later or -1 for none.
void ZOLMQ::noteEngineTimeout(int64_t dueMS) {
  its_ZOLMQ_CV.lock();
  its_TimeoutMS = dueMS;
  // The engine thread may be waiting for a later moment.
  its_ZOLMQ_CV.broadcast();
  its_ZOLMQ_CV.unlock();
}

void ZOLMQ::noteOnlinesReady() {
  its_ZOLMQ_CV.lock();
  its_OnlinesReady = true;
  its_ZOLMQ_CV.broadcast();
  its_ZOLMQ_CV.unlock();
}

void ZOLMQ::noteLoopRetry() {
  its_ZOLMQ_CV.lock();
  its_LoopRetry = true;
  its_ZOLMQ_CV.broadcast();
  its_ZOLMQ_CV.unlock();
}

// ---- producers ----

void ZOLMQ::enqueue(ResWork* pWork, bool locked) {
  if (pWork == nullptr) {
    droma_trace(TR_ERRORS, 1, 1202, "ZOLMQ::enqueue() null work item ignored");
    return;
  }
  if (pWork->pCallback == nullptr) {
    droma_trace(TR_ERRORS, 1, 1204, "ZOLMQ::enqueue() work item %d without an object dropped", pWork->reason);
    delete pWork;
    return;
  }
  // This check takes and releases the queue lock by itself, so it has to come before the lock
  // below and not inside it.
  if (!enabled()) {
    droma_trace(TR_INFO, 3, 1205, "ZOLMQ::enqueue() queue not enabled: work item %d dropped", pWork->reason);
    delete pWork;
    return;
  }
  // The reference is taken before the block becomes visible. Once the block is queued, the engine
  // thread may run it and drop the reference at any moment. It also stays outside the queue lock,
  // because it may take the target's object lock.
  pWork->upRef(locked);
  its_ZOLMQ_CV.lock();
  // A signal is needed only when the queue goes from empty to filled: the engine thread empties
  // the queue before it waits again, so with blocks already queued it is awake or about to wake.
  // Signalling before the push is fine, since the waiter cannot go on until the lock is released.
  if (its_ZOLMQ.empty()) its_ZOLMQ_CV.signal();
  its_ZOLMQ.push_back(pWork);
  its_ZOLMQ_CV.unlock();
}

bool ZOLMQ::deleteMe(void* pRes) {
  its_ZOLMQ_CV.lock();
  sDeleteList->push_back(pRes);
  its_ZOLMQ_CV.unlock();
  return false;
}

void ZOLMQ::deleteDeferred() {
  // Taken off under the lock, destroyed without it: a destructor may take object locks, and a
  // producer holding one may be waiting for this lock.
  std::list<void*> objects;
  its_ZOLMQ_CV.lock();
  // The swap leaves the thread's own list empty. If a destructor below defers another object, that
  // object lands in the emptied list and waits for the next deleteDeferred on this thread.
  objects.swap(*sDeleteList.operator->());
  its_ZOLMQ_CV.unlock();
  for (void* o : objects) {
    auto* object = static_cast<ResBase*>(o);
    if (object == nullptr) continue;
    object->unreg();
    delete object;
  }
}

// ---- the model's trees and the engine's diagnostics ----

int ZOLMQ::LockTrees(std::list<void*>& trees) { return lockEngineTrees(*this, trees); }

void ZOLMQ::informZOLM(std::list<void*>& trees, bool changed) { informEngineTrees(*this, trees, changed); }

bool ZOLMQ::modifyAttrRequests(ResBase* object, std::list<request*>* changes) {
  // Only startQueue sets gpZOLM. Until then, and also with a bridge adopted by a test, the result
  // is false and the list stays as the caller passed it.
  if (gpZOLM == nullptr) return false;
  gpZOLM->modifyAttrRequests(object, changes);
  return true;
}

char* ZOLMQ::diagnostics(const char* path) { return getBridge()->getDiagnostics(path, DIAG_STATUS); }

char* ZOLMQ::diagnostics(ResBase* object) { return getBridge()->getDiagnostics(object, DIAG_STATUS); }

// ---- the engine thread ----

void ZOLMQ::startQueue() {
  auto* bridge = new DROMA_ZOLM(its_pDROMA);
  bridge->setQueue(this);
  // Other threads read the pointer through getBridge under this lock. The bridge already knows its
  // queue when they first see it.
  its_ZOLMQ_CV.lock();
  its_pBridge = bridge;
  its_ZOLMQ_CV.unlock();
  gpZOLM = bridge;
  if (DromaPublisher* publisher = context().gpPubM) publisher->registerCallback(bridge);
  // Enabled only once the bridge is in place and registered, so no block is accepted that would
  // find no bridge. Blocks that arrive earlier are dropped by enqueue, not kept for later.
  activate();
  // Set last: whoever sees it can enqueue.
  context().announceEngineQueue();
  serve(bridge);
}

void ZOLMQ::startQueueForTest(DROMA* droma) {
  if (getBridge() == nullptr) {
    adoptBridgeForTest(new DROMA_ZOLM(droma));
  } else {
    activate();
  }
}

void ZOLMQ::adoptBridgeForTest(DROMA_ZOLM* bridge) {
  bridge->setQueue(this);
  its_ZOLMQ_CV.lock();
  its_pBridge = bridge;
  its_ZOLMQ_CV.unlock();
  activate();
}

void ZOLMQ::serveForTest(DROMA_ZOLM* bridge) {
  // A bridge the test adopted already is not touched again from this thread.
  if (getBridge() != bridge) {
    adoptBridgeForTest(bridge);
  } else {
    activate();
  }
  serve(bridge);
}

void ZOLMQ::stopForTest() {
  its_ZOLMQ_CV.lock();
  its_Stop = true;
  its_ZOLMQ_CV.broadcast();
  its_ZOLMQ_CV.unlock();
}

void ZOLMQ::serve(DROMA_ZOLM* bridge) {
  sInSequence = false;
  while (waitForWork(bridge)) runBatch(bridge);
}

bool ZOLMQ::waitForWork(DROMA_ZOLM* bridge) {
  its_ZOLMQ_CV.lock();
  // Each round starts with the lock held and looks at the reasons to wake in a fixed order: stop,
  // queued blocks, ready onlines, loop retry, timeout. A stop therefore wins even when blocks are
  // queued, and a due timeout waits until nothing else is pending.
  for (;;) {
    if (its_Stop) break;
    if (!its_ZOLMQ.empty()) {
      its_ZOLMQ_CV.unlock();
      return true;
    }
    if (its_OnlinesReady) {
      // Cleared before the lock is released. A note that arrives during the send sets the flag
      // again and gets a round of its own; clearing it afterwards would lose that note.
      its_OnlinesReady = false;
      its_ZOLMQ_CV.unlock();
      sendReadyOnlines();
      its_ZOLMQ_CV.lock();
      continue;
    }
    if (its_LoopRetry) {
      its_LoopRetry = false;
      its_ZOLMQ_CV.unlock();
      runLoopRetry(bridge);
      its_ZOLMQ_CV.lock();
      continue;
    }
    if (its_TimeoutMS < 0) {
      its_ZOLMQ_CV.wait();
      continue;
    }
    const timespec deadline = engineDeadline(its_TimeoutMS);
    // Only a real timeout with no stop and no new block goes on to the engine. Any other wake-up
    // starts a new round, which also absorbs spurious ones and picks up a changed moment.
    if (its_ZOLMQ_CV.timedwait(&deadline) != ETIMEDOUT || its_Stop || !its_ZOLMQ.empty()) continue;
    if (engineNowMS() < its_TimeoutMS) continue;  // moved later meanwhile
    // Remembered so that the check after the run can tell whether the engine noted a new moment
    // while the lock was free.
    const int64_t due = its_TimeoutMS;
    its_ZOLMQ_CV.unlock();
    runDueTimeouts(bridge);
    its_ZOLMQ_CV.lock();
    // Example: due is 5000 and the run ends at 5003. If the moment is still 5000, it becomes 6003;
    // left alone, the deadline would already have passed and the loop would spin. If the run noted
    // 9000 or -1, that value stays.
    if (its_TimeoutMS == due) {
      // The engine found nothing due at that moment: look again a second later, not at once.
      droma_trace(TR_INFO, 2, 1206, "ZOLMQ::waitForWork() engine timeout not due yet, waiting on");
      its_TimeoutMS = engineNowMS() + 1000;
    }
  }
  its_ZOLMQ_CV.unlock();
  return false;
}

void ZOLMQ::runBatch(DROMA_ZOLM* bridge) {
  its_ZOLMQ_CV.lock();
  // The lock is retaken after each block, so blocks queued while another one runs, even by that
  // block itself, join this batch and its engine sequence.
  while (!its_ZOLMQ.empty()) {
    ResWork* work = its_ZOLMQ.front();
    its_ZOLMQ.pop_front();
    its_ZOLMQ_CV.unlock();
    // The reference drop takes the target's lock: never under the queue lock.
    if (!work->pCallback->doZOLMWork(work, false)) work->decRef(false);
    // The block is destroyed whatever doZOLMWork returned, but only after decRef, which is called
    // on the block. A true result skips decRef here, so the queue does not drop the target's
    // reference in that case.
    delete work;
    its_ZOLMQ_CV.lock();
  }
  its_ZOLMQ_CV.unlock();
  ActionList& actions = sequenceActions();
  if (static_cast<bool>(sInSequence)) {
    // The result is judged before any action is dispatched: a result worse than RC_NOGO ends the
    // daemon first. After RC_NOGO the batch goes on, and actions already in the list are still
    // processed.
    judgeSequence(bridge->endSequence(&actions, nullptr, nullptr), "EndSequence");
    // Cleared before the dispatch below, or inSequence() would report the closed sequence as still
    // open while the actions are processed.
    sInSequence = false;
  }
  if (!actions.empty()) processActions(actions);
  sendReadyOnlines();
  // Comes last, so objects deferred by the blocks still exist while the actions are processed.
  deleteDeferred();
}

// Called from the wait, when the previous batch has closed its sequence. It shares the thread's
// action list with the batches, so the list has to be emptied by the dispatch before the next
// batch fills it.
void ZOLMQ::runDueTimeouts(DROMA_ZOLM* bridge) {
  ActionList& actions = sequenceActions();
  judgeSequence(bridge->evaluateDueTimeouts(&actions), "EvaluateTimeouts");
  if (!actions.empty()) processActions(actions);
  deleteDeferred();
}

void ZOLMQ::runLoopRetry(DROMA_ZOLM* bridge) {
  ActionList& actions = sequenceActions();
  judgeSequence(bridge->retryLoopRefused(&actions), "RetryLoopRefused");
  if (!actions.empty()) processActions(actions);
  deleteDeferred();
}

void ZOLMQ::judgeSequence(ZOLM_RC rc, const char* step) {
  if (rc == RC_OK) return;
  if (rc == RC_NOGO) {
    logNoGo(nullptr);
    return;
  }
  droma_trace(TR_ERRORS, 1, 1207, "ZOLMQ: %s failed with %d: the engine cannot be trusted any more", step,
              static_cast<int>(rc));
  die(4, __LINE__, __FILE__);
}

void ZOLMQ::logNoGo(const char* detail) {
  // An empty hook, which is the default, lets the message go to the system log. Setting an empty
  // function restores that.
  if (noGoLogHook()) {
    noGoLogHook()(detail);
    return;
  }
  if (detail == nullptr) {
    log_sysmsg(kNoGoEntry, __FILE__, __LINE__, "1", 1, nullptr, 0, nullptr);
  } else {
    log_sysmsg2(kNoGoEntry, __FILE__, __LINE__, "1", 1, 3, detail, -1);
  }
}

void ZOLMQ::setNoGoLogForTest(NoGoLogForTest log) { noGoLogHook() = std::move(log); }

// ---- tests ----

std::vector<zolm_calls_t> ZOLMQ::invokedForTest() {
  its_ZOLMQ_CV.lock();
  // Copied under the lock, so the caller can walk the result while other threads go on adding
  // calls.
  auto copy = its_Invoked;
  its_ZOLMQ_CV.unlock();
  return copy;
}

void ZOLMQ::scriptResultForTest(zolm_calls_t code, ZOLM_RC rc) {
  its_ZOLMQ_CV.lock();
  its_Script[code] = rc;
  its_ZOLMQ_CV.unlock();
}

void ZOLMQ::clearScriptForTest() {
  its_ZOLMQ_CV.lock();
  its_Script.clear();
  its_ZOLMQ_CV.unlock();
}

void ZOLMQ::overrideOperationForTest(zolm_calls_t code, OperationForTest operation) {
  its_ZOLMQ_CV.lock();
  // An empty operation removes the override, so the code runs its normal operation again.
  if (operation) {
    its_Override[code] = std::move(operation);
  } else {
    its_Override.erase(code);
  }
  its_ZOLMQ_CV.unlock();
}

size_t ZOLMQ::queuedForTest() {
  its_ZOLMQ_CV.lock();
  size_t n = its_ZOLMQ.size();
  its_ZOLMQ_CV.unlock();
  return n;
}

std::vector<ZOLMQ::QueuedForTest> ZOLMQ::drainForTest() {
  std::deque<ResWork*> taken;
  its_ZOLMQ_CV.lock();
  taken.swap(its_ZOLMQ);
  its_ZOLMQ_CV.unlock();
  std::vector<QueuedForTest> out;
  for (ResWork* w : taken) {
    out.push_back({w->pCallback, w->reason, w->parm, w->parm2, w->parm3});
    // Done after the queue lock was released, since dropping the reference takes the target's
    // lock. The target pointer handed out no longer carries a reference, so the test must keep the
    // object alive itself.
    w->decRef(false);
    delete w;
  }
  return out;
}

void ZOLMQ::startThread() { (new ZOLMQThread(*this))->start(nullptr); }  // it runs for the daemon's life

void* ZOLMQThread::run(void*) {
  its_queue.startQueue();
  return nullptr;
}

ZOLMQ* bridgeQueue(const DaemonContext& context) { return dynamic_cast<ZOLMQ*>(context.engineQueue); }
