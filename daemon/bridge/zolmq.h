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
// The queue is made by the daemon's start for its singleton (DROMA): it does the singleton's
// engine work, checks the engine's actions against the singleton's view and makes the bridge for
// it.
// Threads: enqueue, deleteMe and invokeZOLM from any thread; startQueue is the engine thread.
// Other threads calling invokeZOLM in line run a whole sequence of their own; the engine lock
// serialises them with the batches.
// Invariants: a queued block holds one reference on its target until it ran; the queue lock is
// never held while a block runs, an object lock is taken or an object is destroyed; objects
// handed to deleteMe are destroyed by the thread that handed them over, after its engine call
// or batch ended; every thread's sequence flag, delete list and action list are its own.
#pragma once

#include <atomic>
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

class Action;
class ResBase;
class ResWork;
class DROMA;
struct DaemonContext;

class ZOLMQ : public EngineQueue {
 public:
  // droma: the singleton the queue works for (null: a queue of no daemon, for tests of the queue
  // alone, which does no engine work of a singleton and refuses every action).
  explicit ZOLMQ(DROMA* droma = nullptr);
  ~ZOLMQ() override;
  ZOLMQ(const ZOLMQ&) = delete;
  ZOLMQ& operator=(const ZOLMQ&) = delete;

  // Body of the engine thread: creates the bridge for the queue's singleton and serves the queue
  // until the process ends (tests: until stopForTest).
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
  // The daemon-level check of an engine action: quorum, session, the target's node. A refused
  // action is queued as a rejection (or destroyed without a singleton).
  bool isActionValid(Action* action);
  // (Engine thread.) The engine work of the queue's singleton (engine start and stop, quorum,
  // session, publishers, operational flags); always false.
  bool doZOLMWork(ResWork* pWork, bool internal) override;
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
  // Hands the list to the bridge the engine thread made (gpZOLM).
  bool modifyAttrRequests(ResBase* object, std::list<request*>* changes) override;
  // The bridge exists; the diagnostics ask it for an object's status.
  bool hasBridge() override { return getBridge() != nullptr; }
  void startThread() override;
  char* diagnostics(const char* path) override;
  char* diagnostics(ResBase* object) override;

  // The engine was started at least once: quorum, session, publisher and operational-flag work
  // waits for it. Set by the first start, never cleared.
  std::atomic<bool> sStarted{false};
  // A full start with the logic deck has begun: trees and nodes may be defined from then on.
  std::atomic<bool> sZOLMInitialized{false};

  // ---- tests ----
  // Clears both start flags (each test starts from a daemon that never started the engine).
  void resetEngineStartForTest();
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
  // The context of the queue's daemon: its singleton's (a queue of no daemon has none of its
  // own and works in the process's).
  DaemonContext& context() const;
  void serve(DROMA_ZOLM* bridge);
  // Waits for blocks; false when stopped. Runs due engine timeouts meanwhile.
  bool waitForWork(DROMA_ZOLM* bridge);
  void runBatch(DROMA_ZOLM* bridge);
  void runDueTimeouts(DROMA_ZOLM* bridge);
  void runLoopRetry(DROMA_ZOLM* bridge);
  // Ends the daemon on a closing result worse than RC_NOGO; logs RC_NOGO.
  static void judgeSequence(ZOLM_RC rc, const char* step);
  // Reads the singleton's whole logic deck file into a new buffer (free()); only a regular file
  // is read. A missing or unreadable deck ends the daemon (die 6), no memory for it too (die 1).
  void getLogicDeck(char*& pDeck, long& DeckLen);

  // The bridge the engine thread made (startQueue; a test's adopted bridge is not it).
  DROMA_ZOLM* gpZOLM = nullptr;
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

// The engine thread, serving its queue.
class ZOLMQThread : public qopl_base::CRunnable {
 public:
  explicit ZOLMQThread(ZOLMQ& queue) : CRunnable(0, 0, 1, 0), its_queue(queue) {}
  ~ZOLMQThread() override { syncStop(); }
  void* run(void*) override;

 private:
  ZOLMQ& its_queue;
};

// A daemon's engine queue as the bridge's own class, for the engine work of the model objects
// whose bodies lie in the bridge (null when the context holds none, or a test's stand-in of the
// port).
ZOLMQ* bridgeQueue(const DaemonContext& context);
