// The bridge object: construction, results, engine sequences, work items, reinitialisation.
#include "daemon/bridge/droma_zolm.h"

#include <climits>
#include <new>

#include "daemon/bridge/workitem_check.h"
#include "daemon/bridge/zolm_callbacks.h"
#include "daemon/bridge/zolm_clock.h"
#include "daemon/bridge/zolm_contract.h"
#include "daemon/bridge/zolmq.h"
#include "daemon/core/droma.h"
#include "engine/base/ifile.h"
#include "engine/base/qel_clock.h"
#include "engine/binder/qel_bind_run.h"
#include "engine/core/qel_lock.h"
#include "engine/core/qel_structure.h"
#include "engine/core/qel_zolme.h"
#include "tarnwick/tarnwick.h"

// Bridges the daemon to the automation engine: it owns the engine facade and the lock that its
// sequences, work items, timeout evaluation and reinitialisation take before they touch the
// engine. The usual path is lock, reset of my_rc, Sync_Config to bring the engine up to date, the
// engine call, then getActions to collect the resulting orders and noteWorkitemEnded. A sequence
// spreads this over two calls: beginSequence takes the lock and endSequence gives it back.
// Failures gather in my_rc, which is shared, so results are copied out before the lock is
// released.
int DROMA_ZOLM::simulationMode = 0;
// Static, so one publisher serves the whole class; the destructor forgets it without deleting it.
DromaPublisher* DROMA_ZOLM::sv_droma_pub = nullptr;
uint32_t DROMA_ZOLM::sv_pubs = 0;

// A failure here throws nothing: it is recorded through setRc and the constructor returns early,
// leaving the later members without their set-up. The clock, callbacks and binder are put in place
// before the facade is created, so the engine has them from its first structure on.
DROMA_ZOLM::DROMA_ZOLM(DROMA* droma) : my_droma(droma), my_store(droma) {
  simulationIter = simulationOutput.end();
  log("DROMA_ZOLM Constructor called");
  sv_pubs = 0;
  installEngineClock();
  zolm::installEngineCallbacks();
  my_zolme_lock = new Qel_Lock();
  // Every engine structure made from now on (this one, reinitialised ones, the simulation's)
  // binds with the binder.
  registerEngineBinder();
  // The nothrow form makes the null test below meaningful; plain new would throw instead.
  my_zolme = new (std::nothrow) Qel_ZOLME();
  if (my_zolme == nullptr) {
    setRc(RC_OH_NO);
    log("Instantiation of Qel_ZOLME class failed!");
    return;
  }
  if (my_zolme->defineSoftwareAgent(zolm::name::Agent) != 0) {
    setRc(RC_OH_NO);
    log("Creation of DROMA Agent failed!");
    return;
  }
  // Points into the facade, so it is valid only as long as my_zolme lives.
  my_queue = &my_zolme->agentQueue();
  my_th = qel_createTraceHandler(0, 0, 0, 0);
  simulationMode = 0;
  simulationInput = new std::priority_queue<SimulationEntry>();
  log("DROMA_ZOLM Constructor finished");
  eventlog("DROMA ZOLM Initialized.");
}

DROMA_ZOLM::~DROMA_ZOLM() {
  eventlog("DROMA ZOLM Terminated");
  sv_droma_pub = nullptr;
  delete config_chain;
  config_chain = nullptr;
  my_droma = nullptr;
  my_store = nullptr;
  // The agent queue is the facade's: it goes with it.
  my_queue = nullptr;
  // The facade goes while its lock, the trace handler and the installed clock still exist; the
  // clock is uninstalled last.
  delete my_zolme;
  delete my_zolme_lock;
  if (simulationFile != nullptr) IFile::fclose(simulationFile);
  if (my_th != nullptr) qel_deleteTraceHandler(my_th);
  delete simulationInput;
  QelClock::install(nullptr);
}

void DROMA_ZOLM::registerPub(DromaPublisher* publisher) { sv_droma_pub = publisher; }

// The cast picks the name overload for a null object, so the failure is logged with the step alone
// and no object is looked at.
bool DROMA_ZOLM::engineOk(int rc, const char* step, ResBase* object, ZOLM_RC failure) {
  return object != nullptr ? stepOk(rc, step, object, "Engine return code", failure)
                           : stepOk(rc, step, static_cast<const char*>(nullptr), "Engine return code", failure);
}

// Engine code 4 is a warning and counts as success: 0 and 4 return true and leave my_rc untouched,
// while 8, for example, records the given failure, logs the code and returns false.
bool DROMA_ZOLM::stepOk(int rc, const char* context, ResBase* object, const char* message, ZOLM_RC failure) {
  if (rc == 0) return true;
  if (rc == 4) {
    log(context, "engine warning (4)");
    return true;
  }
  setRc(failure);
  log(context, object);
  log(message, static_cast<long>(rc));
  return false;
}

bool DROMA_ZOLM::stepOk(int rc, const char* context, const char* name, const char* message, ZOLM_RC failure) {
  if (rc == 0) return true;
  if (rc == 4) {
    log(context, "engine warning (4)");
    return true;
  }
  setRc(failure);
  if (name != nullptr) {
    log(context, name);
  } else {
    log(context);
  }
  log(message, static_cast<long>(rc));
  return false;
}

std::string DROMA_ZOLM::nameOf(ResBase* object) {
  IString name;
  getName2(object, name, nullptr, false, false);
  return name.c_str();
}

// Narrows the engine's selection to one resource. The clear must come first, or earlier selections
// would stay beside the new one. Only a failed add reports addFailure; a failed clear uses
// stepOk's default.
bool DROMA_ZOLM::selectOnly(const std::string& engineName, const char* context, const char* who,
                            ZOLM_RC addFailure) {
  if (!stepOk(my_zolme->Qel_Ins_Clear_Resource_Selection(), context, who, "Clear_Resource_Selection failed")) {
    return false;
  }
  // The array needs a writable char pointer, hence the copy, which lives until the call has
  // returned.
  std::string copy = engineName;
  char* names[] = {copy.data()};
  const Qel_String_Array_Structure array{1, names};
  return stepOk(my_zolme->Qel_Ins_Add_By_Name(&array), context, who, "Add_By_Name failed", addFailure);
}

// Clears the result of the previous operation, so it belongs under the engine lock: run outside
// it, it could wipe the result of an operation in progress on another thread.
bool DROMA_ZOLM::startOperation(const char* operation) {
  my_rc = RC_OK;
  if (my_store == nullptr) {
    setRc(RC_OH_NO);
    log(operation, "DROMA pointer not set");
    return false;
  }
  if (my_zolme == nullptr) {
    setRc(RC_OH_NO);
    log(operation, "MY_ZOLME pointer not set");
    return false;
  }
  return true;
}

// Success is judged by my_rc after the sync, so my_rc must be RC_OK beforehand; an older error
// would look like a failed sync. Whatever the sync reported, the caller sees RC_OH_NO.
bool DROMA_ZOLM::syncFor(const char* operation) {
  Sync_Config();
  if (my_rc == RC_OK) return true;
  log(operation, "Bad RC from Sync_Config");
  setRc(RC_OH_NO);
  return false;
}

// Reports failure by return value only and leaves my_rc alone; callers merge it into their own
// copy of the result.
ZOLM_RC DROMA_ZOLM::releaseLock(const char* operation) {
  int rc = my_zolme_lock->ReleaseLock();
  if (rc == 0) return RC_OK;
  char text[128];
  std::snprintf(text, sizeof(text), "%s: Unable to release ZOLME lock - rc", operation);
  log(text, static_cast<long>(rc));
  return RC_OH_NO;
}

// A queue set on this object wins over the one found through the store's context; null when there
// is neither, so callers test it.
ZOLMQ* DROMA_ZOLM::queue() const {
  if (its_queue != nullptr) return its_queue;
  return my_store != nullptr ? bridgeQueue(my_store->context()) : nullptr;
}

void DROMA_ZOLM::noteTimeouts() {
  ZOLMQ* queue = this->queue();
  if (queue == nullptr || QelStructure::current == nullptr) return;
  const QelTimeout* t = QelStructure::current->getEarliestTimeout();
  // -1 tells the queue that no timeout is pending; otherwise it gets the earliest one as a
  // millisecond stamp.
  queue->noteEngineTimeout(t == nullptr ? -1 : engineStampMS(t->getTimeoutDate(), t->getTimeoutTime()));
}

// On success the lock stays held on return, so endSequence must follow to close the work item and
// release it.
ZOLM_RC DROMA_ZOLM::beginSequence() {
  int rc = my_zolme_lock->ObtainLock(1);
  if (rc != 0) {
    log("BeginSequence: Unable to obtain ZOLME lock - rc", static_cast<long>(rc));
    return RC_OH_NO;
  }
  if (!startOperation("BeginSequence")) return my_rc;
  engineOk(my_zolme->Qel_Ins_Start_Workitem(), "BeginSequence: Start_Workitem gave non-zero rc");
  log("BeginSequence: Complete");
  eventlog("Start of new sequence...");
  return my_rc;
}

ZOLM_RC DROMA_ZOLM::endSequence(ActionList* actList, char** response, unsigned* rsp_length) {
  if (!startOperation("EndSequence")) return my_rc;
  Sync_Config();
  if (my_rc != RC_OK) {
    log("EndSequence: Bad RC from Sync_Config");
    setRc(RC_OH_NO);
    return my_rc;
  }
  int length = 0;
  // Closes the work item only after the sync, so the changes synced above are still part of it.
  int rc = my_zolme->Qel_Ins_End_Workitem(response, &length, nullptr);
  if (!engineOk(rc, "EndSequence: End_Workitem gave non-zero rc")) return my_rc;
  if (response != nullptr && rsp_length != nullptr) *rsp_length = static_cast<unsigned>(length);
  getActions(actList);
  noteWorkitemEnded();
  // Read before the release: another thread may start an operation at once.
  ZOLM_RC result = my_rc;
  // In simulation mode the lock is not released here.
  if (simulationMode == 0 && releaseLock("EndSequence") != RC_OK) result = RC_OH_NO;
  log("EndSequence: Complete");
  eventlog("...End of sequence.");
  return result;
}

// Runs a complete work item from a buffer in one call. A buffer that fails the check gives RC_NOGO
// and a last code of -1, without the engine being called. If the lock cannot be had, the result is
// also RC_NOGO, but the last code keeps its earlier value.
ZOLM_RC DROMA_ZOLM::executeWorkitem(void* buf, long len, ActionList* actList, char** response,
                                    unsigned* rsp_length) {
  // Without the lock: the checks answer directly and leave my_rc alone.
  if (my_store == nullptr || my_zolme == nullptr) {
    log("ExecuteWorkitme", my_store == nullptr ? "DROMA pointer not set" : "MY_ZOLME pointer not set");
    return RC_OH_NO;
  }
  WorkitemCheck check = checkWorkitem(buf, len);
  if (check != WorkitemCheck::Ok) {
    its_lastWorkitemCode = -1;
    log(workitemCheckText(check));
    return RC_NOGO;
  }
  int lrc = my_zolme_lock->ObtainLock(1);
  if (lrc != 0) {
    log("ExecuteWorkitem: Unable to obtain ZOLME lock - rc", static_cast<long>(lrc));
    return RC_NOGO;
  }
  my_rc = RC_OK;
  // Orders of a work item run without a list are dispatched here, not lost.
  ActionList own;
  ActionList* actions = actList != nullptr ? actList : &own;
  if (syncFor("ExecuteWorkitem")) {
    int length = 0;
    int rc = my_zolme->executeWorkitem(buf, static_cast<int>(len), response, &length);
    its_lastWorkitemCode = rc;
    // The return value is not tested on purpose: orders are collected and the end is noted even
    // when the engine reports an error, which still reaches the caller through my_rc.
    engineOk(rc, "ExecuteWorkitem: ExecuteWorkitem gave non-zero rc");
    if (response != nullptr && rsp_length != nullptr) *rsp_length = static_cast<unsigned>(length);
    getActions(actions);
    noteWorkitemEnded();
  }
  ZOLM_RC result = my_rc;
  if (releaseLock("ExecuteWorkitem") != RC_OK) result = RC_OH_NO;
  ZOLMQ* queue = this->queue();
  // Runs after the release, so dispatching does not hold the engine lock. With a caller's list,
  // own stays empty and the orders are left to the caller.
  if (!own.empty() && queue != nullptr) queue->processActions(own);
  return result;
}

ZOLM_RC DROMA_ZOLM::evaluateDueTimeouts(ActionList* actList) {
  int lrc = my_zolme_lock->ObtainLock(1);
  if (lrc != 0) {
    log("EvaluateTimeouts: Unable to obtain ZOLME lock - rc", static_cast<long>(lrc));
    return RC_OH_NO;
  }
  ZOLM_RC result = RC_OH_NO;
  // The order matters: startOperation checks the pointers and resets my_rc, which syncFor then
  // relies on. If either fails, nothing is evaluated and the result stays RC_OH_NO.
  if (startOperation("EvaluateTimeouts") && syncFor("EvaluateTimeouts")) {
    engineOk(my_zolme->evaluateDueTimeouts(), "EvaluateTimeouts: evaluation gave non-zero rc");
    getActions(actList);
    noteWorkitemEnded();
    result = my_rc;
  }
  if (releaseLock("EvaluateTimeouts") != RC_OK) result = RC_OH_NO;
  return result;
}

ZOLM_RC DROMA_ZOLM::reinitialize() {
  int lrc = my_zolme_lock->ObtainLock(1);
  if (lrc != 0) {
    log("Reinitialize: Unable to obtain ZOLME lock - rc", static_cast<long>(lrc));
    return RC_OH_NO;
  }
  ZOLM_RC result = RC_OH_NO;
  if (startOperation("Reinitialize")) {
    eventlog("DROMA ZOLM reinitialization requested.");
    // Emptied before the sync, so that Sync_Config starts from no configurations. The engine name
    // map is reset only if that sync succeeds.
    clearConfigurations();
    Sync_Config();
    result = my_rc;
    if (result != RC_OK) {
      log("Reinitialize: Bad RC from Sync_Config");
      result = RC_OH_NO;
    } else {
      // Under the lock: the translation reads them.
      engineNameCount = 0;
      engineNameMap.reset();
    }
  }
  if (releaseLock("Reinitialize") != RC_OK) result = RC_OH_NO;
  if (result == RC_OK) eventlog("DROMA ZOLM reinitialization complete.");
  return result;
}

// Takes no lock itself. The lookup uses the engine name getName2 builds, with plain passed through
// to choose its form; null without a facade.
QelResource* DROMA_ZOLM::findEngineResource(ResBase* object, bool plain) {
  if (my_zolme == nullptr) return nullptr;
  IString name;
  getName2(object, name, nullptr, false, plain);
  return my_zolme->findResource(name);
}
