// One NRV.Test resource: timed state changes, forced states, the move protocol, the quorum
// state and the aggregate's watch on its constituents.
#include <syslog.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/rmf/rm_errors.h"
#include "platform/rmfg/rm_gbl.h"
#include "testres/fennix_messages.h"
#include "testres/test_class.h"

using namespace qopl_rmf2v;

namespace {

// These have to match the names given to reschedule, since the destructor waits for running
// operations by name. A new scheduled operation needs its name here and a higher count in that
// call.
const char* const kOpNames[] = {"StartCmd", "StopCmd", "PrepareCmd", "CompleteCmd", "CancelCmd"};

RMScheduler* scheduler() { return RMRmcpGbl::instance()->getScheduler(); }

}  // namespace

// The pointer is the this that reschedule handed to the scheduler, so the cast gives back the same
// object.
void stubStartCmd(void* rcp) { static_cast<TestRcp*>(rcp)->StartCmd(); }
void stubStopCmd(void* rcp) { static_cast<TestRcp*>(rcp)->StopCmd(); }
void stubPrepareCmd(void* rcp) { static_cast<TestRcp*>(rcp)->PrepareCmd(); }
void stubCompleteCmd(void* rcp) { static_cast<TestRcp*>(rcp)->CompleteCmd(); }
void stubCancelCmd(void* rcp) { static_cast<TestRcp*>(rcp)->CancelCmd(); }

// ---- the resource ----

TestRcp::TestRcp(const zq_resource_handle_t* handle, TestRccp* rccp, uint64_t nodeId,
                 const zq_resource_handle_t* aggregate, uint32_t resourceType, uint32_t variety, const Settings& s)
    : RMAgRcp(handle, rccp, nodeId, aggregate, resourceType, 0, variety),
      itsTimeToStart(s.timeToStart),
      itsTimeToStop(s.timeToStop),
      itsWriteToSyslog(s.writeToSyslog),
      itsMoveTime(s.moveTime),
      itsMoveFail(s.moveFail),
      itsWatch(this, "OpState", [this](uint64_t nodeId, uint32_t state) { constituentState(nodeId, state); }) {
  // Each new object begins offline, whatever ForceOpState value is stored; createRCP does not pass
  // that one on.
  setOpState(RMC_OPSTATE_OFFLINE);
  if (testMonitoringFlag(TEST_OP_QUORUM_STATE)) reportValue(TEST_OP_QUORUM_STATE, nullptr);
}

TestRcp::~TestRcp() {
  {
    // The lock is held only for this block. Waiting below with it still held would deadlock with a
    // running operation that needs it to finish.
    RMScopeLock lock = lockRcp();
    for (RMOpHandle* h : {&pItsStartCmd, &pItsStopCmd, &pItsPrepareCmd, &pItsCompleteCmd, &pItsCancelCmd}) cancel(h);
    itsMoveNodes.clear();
    onlinenodes.clear();
  }
  // An operation already running finishes before the resource goes (it takes the lock); the
  // watch ends with the members.
  scheduler()->waitOperation(kOpNames, 5);
}

// Clearing the handle keeps the same operation from being removed twice; a null handle means
// nothing is pending.
void TestRcp::cancel(RMOpHandle* handle) {
  if (*handle) scheduler()->removeOperation(*handle);
  *handle = nullptr;
}

void TestRcp::reschedule(RMOpHandle* handle, const char* name, RMSchedFn fn, uint32_t seconds) {
  // One handle has at most one pending operation, so a repeated request starts the time afresh:
  // with TimeToStart 30, online requests at second 0 and second 10 lead to one StartCmd at second
  // 40.
  cancel(handle);
  *handle = scheduler()->addOperation(name, fn, this, RMGetFutureTime(seconds));
}

// The format gets the resource name first and number second. A format with only %s is fine, as
// printf-style functions ignore surplus arguments.
void TestRcp::writeSyslog(const char* format, int number) {
  if (!itsWriteToSyslog) return;
  rm_attribute_value name = getAttributeValue(TEST_NAME);
  const char* text = name.rm_data_type == ZQ_CHAR_PTR && name.rm_value.ptr_char ? name.rm_value.ptr_char : "";
  ::openlog("Fennixd", LOG_PID, LOG_DAEMON);
  ::syslog(LOG_INFO, format, text, number);
  ::closelog();
  // text may point into this value, so it can be released only after the syslog call.
  zq_free_value(name.rm_data_type, name.rm_value);
}

// ---- commands ----

void TestRcp::doOnline(zq_resource_handle_t*, unsigned) {
  {
    // The block releases the lock before the request is answered.
    RMScopeLock lock = lockRcp();
    writeSyslog("TestResource %s got online request\n");
    // The present state is not checked: an online request makes the resource pending from any
    // state.
    setOpState(RMC_OPSTATE_PENDING_ONLINE);
    reschedule(&pItsStartCmd, "StartCmd", stubStartCmd, itsTimeToStart);
  }
  // This answers the request while the resource is still pending; the online state follows from
  // StartCmd on the scheduler thread.
  opComplete(nullptr);
}

void TestRcp::StartCmd() {
  RMScopeLock lock = lockRcp();
  // The operation has left the scheduler by running, so its handle is dropped before a later
  // cancel could use it.
  pItsStartCmd = nullptr;
  writeSyslog("TestResource %s is online\n");
  setOpState(RMC_OPSTATE_ONLINE);
}

void TestRcp::doOffline() {
  {
    RMScopeLock lock = lockRcp();
    writeSyslog("TestResource %s got offline request\n");
    // In any other state nothing is changed or scheduled, yet the request is still answered as
    // complete.
    if (getOpState() == RMC_OPSTATE_ONLINE) {
      setOpState(RMC_OPSTATE_PENDING_OFFLINE);
      reschedule(&pItsStopCmd, "StopCmd", stubStopCmd, itsTimeToStop);
    }
  }
  opComplete(nullptr);
}

void TestRcp::StopCmd() {
  RMScopeLock lock = lockRcp();
  pItsStopCmd = nullptr;
  writeSyslog("TestResource %s is offline\n");
  setOpState(RMC_OPSTATE_OFFLINE);
}

void TestRcp::doReset() {
  RMScopeLock lock = lockRcp();
  // Both timers go first; a StartCmd left pending would otherwise bring the resource online after
  // the reset.
  cancel(&pItsStartCmd);
  cancel(&pItsStopCmd);
  writeSyslog("TestResource %s reset\n");
  // The reset is answered before its offline state goes out: whoever orders a start on seeing
  // that state finds no request in progress. The lock keeps the next command's work behind the
  // state.
  opComplete(nullptr);
  setOpState(RMC_OPSTATE_OFFLINE);
}

// ---- attributes ----

void TestRcp::validateSetResourceParms(const rm_attribute_value* values, cu_error_t** errors, unsigned count) {
  // Every value gets its own slot, null where it is accepted. The false leaves ResourceType
  // unchecked, as this is a change and not a define.
  for (unsigned k = 0; k < count; ++k) errors[k] = validateTestValue(values[k], false, getAgRccp()->getResourceClassName());
}

void TestRcp::chgResourceCommitted(const rm_attribute_value* values, unsigned count, const zq_structured_data_t*) {
  RMScopeLock lock = lockRcp();
  for (unsigned k = 0; k < count; ++k) {
    uint32_t n = values[k].rm_value.val_uint32;
    if (values[k].rm_data_type != ZQ_UINT32) continue;
    switch (values[k].rm_attribute_id) {
      case TEST_FORCE_OP_STATE:
        // Sets the state at once without a pending state or timer; the cast counts on the range
        // validateTestValue accepts.
        setOpState(static_cast<rmc_opstate_t>(n));
        writeSyslog("TestResource %s force state %d\n", static_cast<int>(n));
        break;
      // A new time applies from the next reschedule; an operation already scheduled keeps the time
      // it was given.
      case TEST_TIME_TO_START: itsTimeToStart = n; break;
      case TEST_TIME_TO_STOP: itsTimeToStop = n; break;
      case TEST_WRITE_TO_SYSLOG: itsWriteToSyslog = n; break;
      case TEST_MOVE_TIME: itsMoveTime = n; break;
      case TEST_MOVE_FAIL: itsMoveFail = n; break;
      default: break;
    }
  }
}

// Builds the value under the lock, then sends it as the answer to a query or, with a null
// response, as a notification.
void TestRcp::reportValue(int id, RMAgAttrResponse* response) {
  rm_attribute_value v{id, ZQ_UINT32, {}};
  // Set where the value holds allocated memory, which is released here after sending; plain
  // numbers need no release.
  bool owned = false;
  {
    RMScopeLock lock = lockRcp();
    switch (id) {
      case TEST_OP_STATE: v.rm_value.val_uint32 = getOpState(); break;
      case TEST_CONFIG_CHANGED: v.rm_value.val_uint32 = itsConfigChangedState; break;
      case TEST_CHANGED_ATTRIBUTES:
        v.rm_data_type = ZQ_CHAR_PTR_ARRAY;
        // The list of changed attributes is reported as an empty array.
        v.rm_value.ptr_array = zq_alloc_array(0);
        owned = true;
        break;
      case TEST_MOVE_STATE: {
        // The two elements follow kMoveSd: State first, then Nodes.
        zq_structured_data_t* sd = zq_alloc_sd(2);
        sd->elems[0].data_type = ZQ_UINT32;
        sd->elems[0].value.val_uint32 = itsMoveState;
        zq_array_t* nodes = zq_alloc_array(static_cast<uint32_t>(itsMoveNodes.size()));
        for (size_t k = 0; k < itsMoveNodes.size(); ++k) nodes->elems[k].val_uint64 = itsMoveNodes[k];
        sd->elems[1].data_type = ZQ_UINT64_ARRAY;
        sd->elems[1].value.ptr_array = nodes;
        v.rm_data_type = ZQ_SD_PTR;
        v.rm_value.ptr_sd = sd;
        owned = true;
        break;
      }
      case TEST_OP_QUORUM_STATE: v.rm_value.val_uint32 = itsOpQuorumState; break;
      // Nothing has been allocated at this point, so an unknown id can leave without sending or
      // releasing.
      default: return;
    }
  }
  if (response) response->AttributeValueResponse(&v, 1);
  else notifyDynamicResourceAttrsModified(&v, 1);
  if (owned) zq_free_value(v.rm_data_type, v.rm_value);
}

void TestRcp::reportDynAttributeValues(const int* ids, unsigned count, RMAgAttrResponse* response) {
  // A query (with a response) is answered whether or not the attribute is monitored: the
  // platform asks the resource manager directly, and an unanswered query would read as no value.
  for (unsigned k = 0; ids && k < count; ++k) {
    if (ids[k] < TEST_OP_STATE || ids[k] > TEST_OP_QUORUM_STATE) continue;
    if (response || testMonitoringFlag(ids[k])) reportValue(ids[k], response);
  }
}

// ---- move protocol and quorum state ----

unsigned TestRcp::getMoveState() {
  RMScopeLock lock = lockRcp();
  return itsMoveState;
}

// Callers such as PrepareCmd and moveAction already hold the resource lock, so it has to be one
// that the same thread can take again.
void TestRcp::setMoveState(unsigned state) {
  {
    RMScopeLock lock = lockRcp();
    // Setting the present state again does nothing and sends no notification.
    if (state == itsMoveState) return;
    itsMoveState = state;
    // Nodes is emptied here and refilled on READY, so it keeps its list through MOVE_ENDING.
    if (state == MOVE_NONE) itsMoveNodes.clear();
    if (state == MOVE_READY) {
      itsMoveNodes.clear();
      // With node 1 online, 2 offline and 3 online, Nodes becomes {1, 3}. It is a snapshot: later
      // constituent changes do not alter it.
      for (const auto& [node, opState] : onlinenodes) {  // the map is ordered: ascending ids
        if (opState == RMC_OPSTATE_ONLINE) itsMoveNodes.push_back(node);
      }
    }
  }
  if (testMonitoringFlag(TEST_MOVE_STATE)) reportValue(TEST_MOVE_STATE, nullptr);
}

unsigned TestRcp::getOpQuorumState() {
  RMScopeLock lock = lockRcp();
  return itsOpQuorumState;
}

void TestRcp::setOpQuorumState(unsigned state) {
  {
    RMScopeLock lock = lockRcp();
    // Unlike setMoveState there is no test for an equal value, so setting the same state again is
    // reported again.
    itsOpQuorumState = state;
  }
  if (testMonitoringFlag(TEST_OP_QUORUM_STATE)) reportValue(TEST_OP_QUORUM_STATE, nullptr);
}

void TestRcp::PrepareCmd() {
  RMScopeLock lock = lockRcp();
  pItsPrepareCmd = nullptr;
  // MoveFail is read when the operation runs, so a change committed during the wait still decides
  // the result. After MOVE_FAILED only MoveCancel is accepted.
  setMoveState(itsMoveFail ? MOVE_FAILED : MOVE_READY);
}

void TestRcp::CompleteCmd() {
  RMScopeLock lock = lockRcp();
  pItsCompleteCmd = nullptr;
  // Back at MOVE_NONE, the next MovePrepare is accepted.
  setMoveState(MOVE_NONE);
}

void TestRcp::CancelCmd() {
  RMScopeLock lock = lockRcp();
  pItsCancelCmd = nullptr;
  setMoveState(MOVE_NONE);
}

// Checks the step against the present state and returns null or an error the caller must release.
// The path is NONE, PREPARING, then READY or FAILED, then ENDING and NONE again.
cu_error_t* TestRcp::moveAction(int actionId) {
  const char* cls = getAgRccp()->getResourceClassName();
  if (isFixed()) return pkg_error(1, 11, __func__, nullptr, cls);
  // Held from the state check to the scheduling, so two requests cannot both pass the check. Even
  // with MoveTime 0, PrepareCmd has to wait for it and so runs after its handle is stored.
  RMScopeLock lock = lockRcp();
  switch (actionId) {
    case TEST_MOVE_PREPARE:
      if (itsMoveState != MOVE_NONE) return pkg_error(2, 12, __func__, nullptr, cls);
      setMoveState(MOVE_PREPARING);
      reschedule(&pItsPrepareCmd, "PrepareCmd", stubPrepareCmd, itsMoveTime);
      return nullptr;
    case TEST_MOVE_COMPLETE:
      if (itsMoveState != MOVE_READY) return pkg_error(3, 13, __func__, nullptr, cls);
      setMoveState(MOVE_ENDING);
      reschedule(&pItsCompleteCmd, "CompleteCmd", stubCompleteCmd, itsMoveTime);
      return nullptr;
    default:
      // Reached for MoveCancel only, given the ids invokeAction lets through. A move still
      // preparing cannot be cancelled; it has to reach READY or FAILED first.
      if (itsMoveState != MOVE_READY && itsMoveState != MOVE_FAILED) return pkg_error(3, 16, __func__, nullptr, cls);
      setMoveState(MOVE_ENDING);
      reschedule(&pItsCancelCmd, "CancelCmd", stubCancelCmd, itsMoveTime);
      return nullptr;
  }
}

void TestRcp::invokeAction(RMActionResponse* response, int actionId, const zq_structured_data_t* input) {
  // A nonzero target node means the action belongs elsewhere: the response goes along with it and
  // is not completed here.
  if (uint64_t node = actionTarget()) return forwardAction(response, node);
  cu_error_t* err = nullptr;
  if (actionId >= TEST_MOVE_PREPARE && actionId <= TEST_MOVE_CANCEL) {
    err = moveAction(actionId);
  } else if (actionId == TEST_SET_OP_QUORUM) {
    // The tests run from left to right, so a null input or an empty one is refused before elems[0]
    // is touched.
    if (input && input->count == 1 && input->elems[0].data_type == ZQ_UINT32)
      setOpQuorumState(input->elems[0].value.val_uint32);
    else
      err = pkg_error(4, 18, __func__, nullptr, getAgRccp()->getResourceClassName());
  } else {
    qopl_rmf::RMPkgCommonError(qopl_rmf::RM_COMMON_ACTION_NOT_SERVED, nullptr, &err);
  }
  if (err) {
    response->ActionErrorResponse(actionId, err);
    // The error stays owned here after it is sent, so it is released on this path.
    cu_rel_error_1(err);
  } else {
    response->ActionResponse(actionId, nullptr);
  }
  response->ResponseComplete();
}

// ---- the aggregate's watch on its constituents ----

void TestRcp::constituentState(uint64_t nodeId, uint32_t state) {
  RMScopeLock lock = lockRcp();
  // Keeps the latest state for each node. Nodes that go offline stay in the map and are filtered
  // out when setMoveState builds the list.
  onlinenodes[nodeId] = state;
}

void TestRcp::startMonitoring(int attributeId) {
  // A registration error is thrown: the framework completes the start with it.
  if (attributeId == TEST_MOVE_STATE && isAggregateType()) {
    // Only an aggregate's MoveState needs the constituents, so the watch runs just while that
    // attribute is monitored; other attributes complete at once.
    cu_error_t* err = itsWatch.start([this] {
      RMScopeLock lock = lockRcp();
      return testMonitoringFlag(TEST_MOVE_STATE);
    });
    if (err) QPXException(__func__, __LINE__, __FILE__, err);
  }
  startMonitoringComplete(attributeId);
}

void TestRcp::stopMonitoring(int attributeId) {
  // A failed unregistration is thrown; the framework then reports the stop complete itself.
  if (attributeId == TEST_MOVE_STATE && isAggregateType()) {
    // If this throws, the completion call below is not reached.
    if (cu_error_t* err = itsWatch.stop()) QPXException(__func__, __LINE__, __FILE__, err);
  }
  stopMonitoringComplete(attributeId);
}
