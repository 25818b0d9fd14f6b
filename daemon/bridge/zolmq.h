// The engine work queue ZOLMQ with the body of its single engine thread, and the engine bridge
// DROMA_ZOLM as far as the daemon core uses them.
//
// So far the queue serves its items without an engine: the engine thread takes them in order,
// runs the bound object's doZOLMWork, releases the item's reference when that returns false and
// destroys the item; engine operations (invokeZOLM) are recorded and succeed (tests script their
// results). Work queued or dropped is traced. The diagnostics report of a resource is the head
// and the note that the engine does not hold it.
// Threads: enqueue, deleteMe and invokeZOLM from any thread; startQueue is the engine thread.
// Invariants: an item queued holds a reference on its object until the engine thread ran it;
// objects handed to deleteMe are destroyed by the thread that handed them over, after its
// current engine sequence (deleteDeferred).
#pragma once

#include <cstdarg>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "daemon/core/qel_mutex.h"
#include "platform/cu/runnable.h"

class ResBase;
class ResWork;
class DROMA;

enum zolm_calls_t {
  START_ZOLM = 0, STOP_ZOLM = 1, INITIALIZE_CLUSTER = 2, EXECUTE_WORK_ITEM = 3, SET_QUORUM = 4,
  SET_SESSION = 5, REPORT_STATE = 6, DEFINE_NODE = 7, DELETE_NODE = 8, DEFINE_TREE = 9,
  DELETE_TREE = 10, CHANGE_TREE = 11, DEACTIVATE_TREE = 12, RESET_TREE = 13, UNLOCK_TREE = 14,
  MODIFY_ATTRIBUTES = 15, REJECT_ACTION = 16, RETURN_ACTION = 17, REPORT_ACTION = 18,
  CANCEL_TREE = 19, LOCK_TREE = 20, LOCK_TREES = 21, UNLOCK_TREES = 22, TEST_TREE = 23,
  EXCLUDE_IF = 24, EXCLUDE_NODE = 25, INCLUDE_NODE = 26, SUSPEND_NODE = 27,
  REPORT_RSRC_OPQUORUM_STATE = 28, REPORT_MOVESTATE = 29, SET_PUBLISHER = 30, EQV_MBRSRMVD = 31,
  REINITIALIZE_ENGINE = 32, REPORT_RSRC_HEALTH_STATE = 33, MODIFY_REQUEST = 34,
  SET_OPERATIONAL_FLAGS = 35,
};

enum ZOLM_RC { RC_OK = 0, RC_NOGO = 1, RC_SNO = 2, RC_OH_NO = 3 };
enum Action_RC { ACCEPTED_RC = 0, INVALID_RESOURCE_RC = 2 };
enum diag_type { DIAG_STATUS = 0 };

class DROMA_ZOLM {
 public:
  explicit DROMA_ZOLM(DROMA* droma) : its_DROMA(droma) {}
  // A new text (free()) with the diagnostics report of the engine resource name, optionally
  // followed by a section suffix ("/vars", "/hist", "/reqs", "/votes", "/all", "/trace",
  // "/rtrace"). An abort request ("/core") is refused and traced.
  char* getDiagnostics(const char* name, diag_type type);
  // The report of a model object under its engine name.
  char* getDiagnostics(ResBase* object, diag_type type);

 private:
  [[maybe_unused]] DROMA* its_DROMA;
};

class ZOLMQ {
 public:
  ZOLMQ();
  ~ZOLMQ();
  ZOLMQ(const ZOLMQ&) = delete;
  ZOLMQ& operator=(const ZOLMQ&) = delete;

  // Body of the engine thread: creates the bridge, sets gZOLMQ and serves the queue until the
  // process ends (tests: until stopForTest).
  void startQueue();
  // Queues a work item (a reference is taken for it); while the queue is not enabled the item is
  // destroyed at once; null is ignored.
  void enqueue(ResWork* pWork, bool locked);
  // Defers the destruction of a model object to the end of the calling thread's engine sequence.
  bool deleteMe(void* object);
  // Destroys the objects the calling thread deferred (after an engine sequence).
  void deleteDeferred();
  // Runs one engine operation on the calling thread.
  ZOLM_RC invokeZOLM(zolm_calls_t code, bool close, ...);

  // Whether the queue accepts work.
  bool enabled();
  // Locks the trees of a command in the engine: 1 when they may be changed, 0 when the engine
  // refused the lock (defined with the configuration trees, daemon/core/config_trees.cc).
  int LockTrees(std::list<void*>& trees);
  // Tells the engine about every tree of the list (define, change, delete or unlock) and empties
  // it.
  void informZOLM(std::list<void*>& trees, bool changed);
  DROMA_ZOLM* getBridge() { return its_pBridge; }
  bool isLogicDeckValid() { return its_DeckValid; }
  // The operations invokeZOLM was asked for, in order.
  std::vector<zolm_calls_t> invokedForTest();
  // A scripted code makes invokeZOLM answer rc without further work (still recorded).
  void scriptResultForTest(zolm_calls_t code, ZOLM_RC rc);
  void clearScriptForTest();
  size_t queuedForTest();
  void enableForTest();
  // Creates the bridge and enables the queue as the engine thread does, without serving it.
  void startQueueForTest(DROMA* droma);
  void stopForTest();

 private:
  void serve();

  std::deque<ResWork*> its_List;
  Qel_Synchronize its_Sync;
  bool its_DeckValid = true;
  bool its_Enabled = false;
  bool its_Stop = false;
  DROMA_ZOLM* its_pBridge = nullptr;
  TSD_List its_Deferred;
  std::vector<zolm_calls_t> its_Invoked;
  std::map<zolm_calls_t, ZOLM_RC> its_Script;
};

// The engine thread.
class ZOLMQThread : public qopl_base::CRunnable {
 public:
  ZOLMQThread() : CRunnable(0, 0, 1, 0) {}
  ~ZOLMQThread() override { syncStop(); }
  void* run(void*) override;
};
