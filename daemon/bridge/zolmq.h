// ZOLMQ: the engine work queue with the body of the one engine thread, and invokeZOLM, the one
// door through which the daemon asks the engine bridge (DROMA_ZOLM) for an engine operation.
//
// Producers hand ResWork blocks to enqueue; the engine thread runs them in batches: every
// engine call of a batch runs inside one engine sequence (opened by the batch's first call,
// closed when the queue has run dry), then the actions the engine produced are dispatched and
// the objects whose deletion was deferred during the batch are destroyed. Engine timeouts do
// not wake the engine by themselves: the end of each sequence notes when the earliest one falls
// due, and the engine thread's wait ends then to let the engine evaluate in a sequence of its
// own.
// Threads: enqueue, deleteMe and invokeZOLM from any thread; startQueue is the engine thread.
// Other threads calling invokeZOLM in line run a whole sequence of their own; the engine lock
// serialises them with the batches.
// Invariants: a queued block holds one reference on its target until it ran; the queue lock is
// never held while a block runs, an object lock is taken or an object is destroyed; objects
// handed to deleteMe are destroyed by the thread that handed them over, after its engine call
// or batch ended; every thread's sequence flag, delete list and action list are its own.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/online_pacing.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/qel_mutex.h"
#include "platform/cu/runnable.h"

class ResBase;
class ResWork;
class DROMA;

class ZOLMQ : public EngineQueue {
 public:
  // droma: the daemon object the engine thread's bridge serves (tests that start no engine thread
  // need none).
  explicit ZOLMQ(DROMA* droma = nullptr);
  ~ZOLMQ() override;
  ZOLMQ(const ZOLMQ&) = delete;
  ZOLMQ& operator=(const ZOLMQ&) = delete;

  // Body of the engine thread: creates the bridge for the daemon object and serves the queue until the
  // process ends (tests: until stopForTest).
  void startQueue();
  // Queues a block; a reference on its target is taken (locked: the caller holds the target's
  // object lock). While the queue is not enabled the block is destroyed unrun; null is ignored.
  void enqueue(ResWork* pWork, bool locked) override;
  // Defers the destruction of a model object to the end of the calling thread's engine call or
  // batch. Always false (the object still exists when this returns).
  bool deleteMe(void* pRes) override;
  // Destroys the objects the calling thread deferred.
  void deleteDeferred();
  // Runs one engine operation (arguments per code, see zolm_dispatch.cc). inlne: the call is an
  // engine sequence of its own on this thread, whose actions are dispatched before it returns.
  ZOLM_RC invokeZOLM(zolm_calls_t action, bool inlne, ...) override;
  // Dispatches the actions an engine sequence produced (the list is emptied).
  void processActions(ActionList& actions);
  // The bound on online commands in flight per node; the onlines past it wait in it.
  OnlinePacing& onlinePacing() { return its_Pacing; }
  // An online command was answered and one waits for its slot: the engine thread sends it.
  void noteOnlinesReady();
  // Sends the waiting onlines that fit now, in one command group.
  void sendReadyOnlines();
  // The node left or the session was lost: the node's waiting onlines are answered as refused
  // for its loss (the engine hears what RMC would have said), its slots freed.
  void releaseOnlines(const std::string& node);

  void activate();
  bool enabled() override;
  // The last logic deck load succeeded (true) or failed: while false every engine call is
  // refused with RC_NOGO.
  void setStarted(bool valid);
  bool isLogicDeckValid();
  DROMA_ZOLM* getBridge() override;
  // The actions of this thread's open engine sequence: the batch's on the engine thread.
  static ActionList& sequenceActions();
  // Whether this thread has an engine sequence open.
  static bool inSequence();
  static void setInSequence(bool open);
  // When the earliest engine timeout falls due (milliseconds since the epoch, -1: none); the
  // engine thread's wait ends then.
  void noteEngineTimeout(int64_t dueMS);
  // The engine refused a group's placement in a work item that ended: the engine thread asks the
  // bridge to place it again (retryLoopRefused) once its queued blocks ran.
  void noteLoopRetry();

  // The tree lock of the resource model (its body lies with the trees): locks the engine trees of
  // a command (1), or refuses when a group of one is online (0).
  int LockTrees(std::list<void*>& trees);
  // Hands a command's locked trees back to the engine (marked changed when changed); empties
  // the list.
  void informZOLM(std::list<void*>& trees, bool changed) override;
  // Hands the list to the process's bridge (gpZOLM).
  bool modifyAttrRequests(ResBase* object, std::list<request*>* changes) override;
  // The bridge exists; the diagnostics ask it for an object's status.
  bool hasBridge() override { return getBridge() != nullptr; }
  void startThread() override;
  char* diagnostics(const char* path) override;
  char* diagnostics(ResBase* object) override;

  // ---- tests ----
  // The operations invokeZOLM was asked for, in order (scripted ones included).
  std::vector<zolm_calls_t> invokedForTest();
  // A scripted code makes invokeZOLM return rc at once, without any further work.
  void scriptResultForTest(zolm_calls_t code, ZOLM_RC rc);
  void clearScriptForTest();
  // Replaces the operation of a code (the arguments stay unread); sequences, judging and the
  // rest of the call are unchanged.
  using OperationForTest = std::function<ZOLM_RC()>;
  void overrideOperationForTest(zolm_calls_t code, OperationForTest operation);
  // Replaces the writing of system-log message 2621-407 (detail: null or a text naming the cause).
  using NoGoLogForTest = std::function<void(const char* detail)>;
  static void setNoGoLogForTest(NoGoLogForTest log);
  size_t queuedForTest();
  // The queued blocks taken off the queue, in order (target, reason, parameters); their
  // references are released and the blocks destroyed, their parameters left to the test.
  struct QueuedForTest {
    ResBase* target;
    int reason;
    intptr_t parm, parm2, parm3;
  };
  std::vector<QueuedForTest> drainForTest();
  // The commands a group holds before it is sent (default and highest: 65,535).
  static void setCommandLimitForTest(unsigned limit);
  void enableForTest() { activate(); }
  // Creates the bridge and enables the queue as the engine thread does, without serving it.
  void startQueueForTest(DROMA* droma);
  // Takes the bridge over (destroyed with the queue) and enables the queue, without serving it.
  void adoptBridgeForTest(DROMA_ZOLM* bridge);
  // Takes the bridge over and serves the queue with it until stopForTest (the engine thread's
  // body without the set-up of the process-wide pointers).
  void serveForTest(DROMA_ZOLM* bridge);
  // Runs the queued blocks and closes the batch on the calling thread, as the engine thread does.
  void runBatchForTest() { runBatch(getBridge()); }
  void stopForTest();

  // Writes system-log message 2621-407 (RC_NOGO from the engine), detail optional.
  static void logNoGo(const char* detail);

 private:
  friend class ZolmDispatch;
  DROMA* const its_pDROMA;
  void serve(DROMA_ZOLM* bridge);
  // Waits for blocks; false when stopped. Runs due engine timeouts meanwhile.
  bool waitForWork(DROMA_ZOLM* bridge);
  void runBatch(DROMA_ZOLM* bridge);
  void runDueTimeouts(DROMA_ZOLM* bridge);
  void runLoopRetry(DROMA_ZOLM* bridge);
  // Ends the daemon on a closing result worse than RC_NOGO; logs RC_NOGO.
  static void judgeSequence(ZOLM_RC rc, const char* step);

  bool its_validDeck = true;
  bool its_Enabled = false;
  std::deque<ResWork*> its_ZOLMQ;
  Qel_Synchronize its_ZOLMQ_CV;
  bool its_Stop = false;
  int64_t its_TimeoutMS = -1;
  bool its_LoopRetry = false;
  bool its_OnlinesReady = false;
  OnlinePacing its_Pacing;
  DROMA_ZOLM* its_pBridge = nullptr;
  std::vector<zolm_calls_t> its_Invoked;
  std::map<int, ZOLM_RC> its_Script;
  std::map<int, OperationForTest> its_Override;
};

// The engine thread.
class ZOLMQThread : public qopl_base::CRunnable {
 public:
  ZOLMQThread() : CRunnable(0, 0, 1, 0) {}
  ~ZOLMQThread() override { syncStop(); }
  void* run(void*) override;
};

// The bridge, once the engine thread made it.
extern DROMA_ZOLM* gpZOLM;
