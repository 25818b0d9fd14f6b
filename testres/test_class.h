// The resource class "NRV.Test": simulated resources whose state changes follow timers.
//
// An online request makes a resource pending online and, TimeToStart seconds later on the
// framework's scheduler, online; offline works the same way from online; a committed
// ForceOpState sets any state at once. Aggregates (ResourceType 1) take part in the move
// protocol (MovePrepare, MoveComplete, MoveCancel, each finishing MoveTime seconds later) and
// carry a settable OpQuorumState. ResourceType 2 is refused at define (2662-007) but is still
// treated as an aggregate where a stored one is met (constituent watch), as the class always did.
//
// MoveState is a structured value {State (u32), Nodes (u64 array)}: the element names are what
// event expressions use ("MoveState.State != MoveState@P.State"). Nodes lists, on entering
// READY, the constituents' nodes last seen online, ascending.
//
// Threads: slots run on the framework's request threads, scheduled operations on the scheduler
// thread, constituent events on the callback thread. A resource's state is guarded by the
// framework's resource lock (lockRcp); it is never held while waiting for the scheduler.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "platform/rmc/rmac.h"
#include "platform/rmfg/rm_ag_control_points.h"
#include "platform/rmfg/rm_constituent_watch.h"
#include "platform/rmfg/rm_scheduler.h"

extern const RMClassDef TestClassDef;

// Default values of the persistent resource attributes.
constexpr uint32_t DefResourceType = 0, DefForceOpState = 0, DefTimeToStart = 0, DefTimeToStop = 0,
                   DefWriteToSyslog = 0, DefMoveTime = 0, DefMoveFail = 0;

// Attribute ids of NRV.Test resources.
enum TestAttr_t : int {
  TEST_RESOURCE_HANDLE = 0, TEST_NAME = 1, TEST_VARIETY = 2, TEST_NODE_IDS = 3, TEST_RESOURCE_TYPE = 4,
  TEST_AGGREGATE_RESOURCE = 5, TEST_FORCE_OP_STATE = 6, TEST_TIME_TO_START = 7, TEST_TIME_TO_STOP = 8,
  TEST_WRITE_TO_SYSLOG = 9, TEST_MOVE_TIME = 10, TEST_MOVE_FAIL = 11
};
enum TestDynAttr_t : int { TEST_OP_STATE = 0, TEST_CONFIG_CHANGED = 1, TEST_CHANGED_ATTRIBUTES = 2, TEST_MOVE_STATE = 3,
                           TEST_OP_QUORUM_STATE = 4 };
enum TestAction_t : int { TEST_MOVE_PREPARE = 0, TEST_MOVE_COMPLETE = 1, TEST_MOVE_CANCEL = 2, TEST_SET_OP_QUORUM = 3 };
enum TestMoveState_t : uint32_t { MOVE_NONE = 0, MOVE_PREPARING = 1, MOVE_READY = 2, MOVE_FAILED = 3, MOVE_ENDING = 4 };

// The error id every validation error carries.
constexpr int TEST_INVALID_VALUE = 65551;

// Validation of one value of a define (withType) or a change; null or the error (caller owns).
cu_error_t* validateTestValue(const rm_attribute_value& value, bool withType, const char* className);

class TestRccp;
class TestRcp;

class TestRccp : public qopl_rmf2v::RMAgRccp {
 public:
  TestRccp(const RMClassDef* def, qopl_rmf2v::RMRmcpGbl* rmcp, unsigned flags);

  qopl_rmf2v::RMAgRcp* createRCP(zq_resource_handle_t* handle, rm_attribute_value* values, unsigned count) override;
  void validateDefineParms(const rm_attribute_value* values, unsigned count, const zq_structured_data_t* options,
                           cu_error_t** error) override;
  void refreshConfig(qopl_rmf2v::RMSimpleResponse* response) override;
  void validateSetClassParms(const rm_attribute_value*, cu_error_t**, unsigned) override {}
  void startMonitoring(int) override {}
  void stopMonitoring(int) override {}
  void reportDynAttributeValues(const int* ids, unsigned count, qopl_rmf2v::RMAgAttrResponse* response) override;
};

class TestRcp : public qopl_rmf2v::RMAgRcp {
 public:
  struct Settings {
    uint32_t timeToStart = DefTimeToStart, timeToStop = DefTimeToStop, writeToSyslog = DefWriteToSyslog,
             moveTime = DefMoveTime, moveFail = DefMoveFail;
  };
  TestRcp(const zq_resource_handle_t* handle, TestRccp* rccp, uint64_t nodeId, const zq_resource_handle_t* aggregate,
          uint32_t resourceType, uint32_t variety, const Settings& settings);
  ~TestRcp() override;

  void validateSetResourceParms(const rm_attribute_value* values, cu_error_t** errors, unsigned count) override;
  void invokeAction(qopl_rmf2v::RMActionResponse* response, int actionId, const zq_structured_data_t* input) override;
  void startMonitoring(int attributeId) override;
  void stopMonitoring(int attributeId) override;
  void reportDynAttributeValues(const int* ids, unsigned count, qopl_rmf2v::RMAgAttrResponse* response) override;
  void chgResourceApplied(const rm_attribute_value*, unsigned, const zq_structured_data_t*) override {}
  void chgResourceCommitted(const rm_attribute_value* values, unsigned count,
                            const zq_structured_data_t* options) override;
  void doOnline(zq_resource_handle_t* supporters, unsigned count) override;
  void doOffline() override;
  void doReset() override;

  // Scheduled operations.
  void StartCmd();
  void StopCmd();
  void PrepareCmd();
  void CompleteCmd();
  void CancelCmd();

  void setMoveState(unsigned state);
  unsigned getMoveState();
  void setOpQuorumState(unsigned state);
  unsigned getOpQuorumState();
  // A constituent's OpState seen by the aggregate's watch.
  void constituentState(uint64_t nodeId, uint32_t state);

 private:
  void writeSyslog(const char* format, int number = 0);
  // Removes *handle's pending operation and schedules name in seconds (caller holds the lock).
  void reschedule(qopl_rmf2v::RMOpHandle* handle, const char* name, qopl_rmf2v::RMSchedFn fn, uint32_t seconds);
  void cancel(qopl_rmf2v::RMOpHandle* handle);
  cu_error_t* moveAction(int actionId);
  void reportValue(int attributeId, qopl_rmf2v::RMAgAttrResponse* response);
  bool isAggregateType() const { return getResourceType() == 1 || getResourceType() == 2; }

  uint32_t itsConfigChangedState = 0;
  uint32_t itsTimeToStart, itsTimeToStop, itsWriteToSyslog, itsMoveTime, itsMoveFail;
  uint32_t itsOpQuorumState = 0;
  qopl_rmf2v::RMOpHandle pItsStartCmd = nullptr, pItsStopCmd = nullptr, pItsPrepareCmd = nullptr,
                         pItsCompleteCmd = nullptr, pItsCancelCmd = nullptr;
  uint32_t itsMoveState = MOVE_NONE;  // element 0 of MoveState
  std::vector<uint64_t> itsMoveNodes;  // element 1 of MoveState
  std::map<uint64_t, uint32_t> onlinenodes;
  // The aggregate's watch on its constituents' OpState (ends before the members above go).
  qopl_rmf2v::RMConstituentWatch itsWatch;
};

// Scheduler entries: each calls the TestRcp operation of the same name.
void stubStartCmd(void* rcp);
void stubStopCmd(void* rcp);
void stubPrepareCmd(void* rcp);
void stubCompleteCmd(void* rcp);
void stubCancelCmd(void* rcp);
