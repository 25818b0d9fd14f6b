// One NRV.Application resource (ApplicationRcp) and the command runner its commands share
// (LclCommand).
//
// A constituent on this node runs its start, stop and reset commands as its user with its
// ExecEnv, synchronously or asynchronously as RunCommandsSync says, and ends the framework's
// request with exactly one opComplete. While the framework monitors OpState the monitor command
// runs every MonitorCommandPeriod seconds (each completion schedules the next, so runs never
// overlap) and its exit code is the operational state; from active version 2.2.0.0 on that
// state is filtered against the start, stop or reset in progress. The health command runs while
// the resource is online and gives HealthState; SendKRTevent sets HealthState and HealthMessage.
//
// Threads: framework slots on request threads; completions on the runners' threads and time-outs
// on the scheduler thread, both under the resource's scope lock (lockRcp). Nothing waits for a
// running command on the scheduler thread (its time-out runs there) or while holding the scope
// lock (the runner's completion takes it): a monitor or health run that is due while the
// previous one still runs is folded into it, and that run's completion schedules the next at
// once. One monitor chain per resource: a pending run is removed before another is scheduled.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "globalres/application_class.h"
#include "globalres/base_attrs.h"
#include "platform/rmc/rmac.h"
#include "platform/rmfg/cu_command.h"
#include "platform/rmfg/rm_ag_control_points.h"
#include "platform/rmfg/rm_constituent_watch.h"
#include "platform/rmfg/rm_scheduler.h"

class ApplicationRcp;
class ApplicationRccp;

class LclCommand : public qopl_base::CCommand {
 public:
  enum Use { MONITOR = 1, ACTION = 2, HEALTH = 3 };
  LclCommand(ApplicationRcp* rcp, Use use) : CCommand(4096), pItsRcp(rcp), itsUse(use) {}

  // Start and run-to-the-end forms of the runner: every command runs in a process group of its
  // own, so a kill (a time-out) ends what it started too.
  int start(const std::string& command, char** env, const std::string& user, unsigned options);
  int runWait(const std::string& command, char** env, const std::string& user, int* status, unsigned options);

  void outputCapture(const char* out, int outLen, const char* err, int errLen) override;
  void commandComplete(int exitStatus) override;
  // A runner taken away from its resource (monitoring stopped) ends without reporting.
  void detach() { itsDetached = true; }
  const char* getStdout() const { return itsStdout; }
  const char* getStderr() const { return itsStderr; }

 private:
  static void append(char* buffer, int* next, const char* data, int len);

  int itsNextStdout = 0;
  int itsNextStderr = 0;
  char itsStdout[1024] = {};
  char itsStderr[1024] = {};
  ApplicationRcp* pItsRcp;
  Use itsUse;
  std::atomic<bool> itsDetached{false};
};

class ApplicationRcp : public qopl_rmf2v::RMAgRcp {
 public:
  struct Params : BaseAttrs {
    uint64_t nodeId = 0;
    std::string monitorCommand, userName, healthCommand, instanceName, instanceLocation;
    uint32_t monitorPeriod = kAppDefaultMonitorPeriod, monitorTimeout = kAppDefaultMonitorTimeout;
    uint32_t healthPeriod = kAppDefaultHealthPeriod, healthTimeout = kAppDefaultHealthTimeout;
    uint32_t protectionMode = 0;
  };
  ApplicationRcp(const zq_resource_handle_t* handle, ApplicationRccp* rccp, const Params& p);
  ~ApplicationRcp() override;

  ApplicationRccp* getRccp() const;
  const std::string& name() const { return pItsName; }

  // ---- framework slots ----
  void validateSetResourceParms(const rm_attribute_value* values, cu_error_t** errors, unsigned count) override;
  void chgResourceApplied(const rm_attribute_value* values, unsigned count, const zq_structured_data_t* options) override;
  void chgResourceCommitted(const rm_attribute_value* values, unsigned count, const zq_structured_data_t* options) override;
  void doOnline(zq_resource_handle_t* supporters, unsigned count) override;
  void doOffline() override;
  void doReset() override;
  void startMonitoring(int attributeId) override;
  void stopMonitoring(int attributeId) override;
  void reportDynAttributeValues(const int* ids, unsigned count, qopl_rmf2v::RMAgAttrResponse* response) override;
  void invokeAction(qopl_rmf2v::RMActionResponse* response, int id, const zq_structured_data_t* input) override;

  // ---- commands ----
  void runCommand(int kind, zq_resource_handle_t* supporters, unsigned count);
  void commandComplete(int exitStatus);
  void commandTimedOut(bool noLog);
  void stuckTimedOut();

  // ---- monitoring and health ----
  void runMonitor();
  // Runs the monitor to its end; the state it reports.
  rmc_opstate_t runMonitorWait();
  void monitorComplete(int exitStatus);
  void monitorTimedOut();
  void setMonitorOpState(rmc_opstate_t state);
  void runHealth();
  void healthComplete(int exitStatus);
  void healthTimedOut();
  void refreshOpState();
  void refreshHealthState();
  void setHealthState(uint32_t value);
  uint32_t getHealthState() const { return itsHealthState; }
  void setHealthMessage(const char* text);
  std::string getHealthMessage() const { return itsHealthMessage; }

 private:
  qopl_rmf2v::RMScheduler* sched() const;
  void schedule(qopl_rmf2v::RMOpHandle* slot, const char* name, qopl_rmf2v::RMSchedFn fn, unsigned seconds,
                unsigned ms = 0);
  void unschedule(qopl_rmf2v::RMOpHandle* slot);
  bool pending(qopl_rmf2v::RMOpHandle slot) const;
  uint32_t storedU32(int id, uint32_t fallback);
  std::string storedText(int id);
  // The runner of a slot, ready for a run (under the scope lock).
  LclCommand* readyRunner(LclCommand** slot, LclCommand::Use use);
  void startMonitorRun();
  // Starts the health command (under the scope lock); false when it could not start.
  bool startHealthRun();
  // The next monitor run after a completion: at once when one was due meanwhile, none after a
  // refresh (which scheduled it), else after the period.
  void chainMonitor();
  // The first supporter that is not a resource group: its handle text and Name (asked over RMC).
  struct Supporter {
    std::string handle, name;
  };
  // The filter a finished command leaves on the monitor's readings (under the scope lock).
  uint8_t modeAfter(int kind);
  std::optional<Supporter> findSupporter(const zq_resource_handle_t* supporters, unsigned count);
  // Under the scope lock: the command in progress, its environment and the states it sets.
  void prepareCommand(int kind, const std::optional<Supporter>& supporter, uint32_t timeout, uint32_t period);
  void sendKrtEvent(const zq_structured_data_t* input, cu_error_t** error);
  // A start, stop or reset command that could not run (rc an errno): says why and throws the
  // request's error.
  [[noreturn]] void cannotRun(int kind, const std::string& command, const std::string& user, int rc);
  // The aggregate's HealthState watch on its constituents (registered through RMC, without the
  // resource's lock: evaluating the selection queries this resource too).
  void registerHealthWatch();
  void unregisterHealthWatch();
  void audit(const char* format, ...);

  uint8_t itsConfigChangedState = 0;
  uint8_t itsStartMonPending = 0;
  uint8_t itsStartHealthPending = 0;
  uint8_t itsOpRunning = 0;
  uint8_t itsMonitorMode = 0;
  uint8_t itsSkipMonitor = 0;
  uint8_t itsMonitorRunning = 0;  // a monitor run started whose completion has not come yet
  uint8_t itsHealthRunning = 0;   // the same for the health command
  uint8_t itsMonitorAgain = 0;    // a monitor run was due while one ran: the next runs at once
  uint8_t itsHealthAgain = 0;     // the same for the health command
  rmc_opstate_t itsLastMonitorState = RMC_OPSTATE_UNKNOWN;  // the previous monitor result
  std::string pItsMonitorCommand;
  uint16_t itsMonitorPeriod, itsMonitorTimeout;
  std::string pItsHealthCommand;
  uint16_t itsHealthPeriod, itsHealthTimeout;
  LclCommand* pItsHealthCCommand = nullptr;
  LclCommand* pItsMonCCommand = nullptr;
  LclCommand* pItsActCCommand = nullptr;
  qopl_rmf2v::RMOpHandle pItsHealthOp = nullptr, pItsHealthTimeoutOp = nullptr, pItsMonTimeoutOp = nullptr,
                         pItsMonitorOp = nullptr, pItsStuckOp = nullptr, pItsTimeoutOp = nullptr;
  std::string pItsUserName;
  uint32_t itsHealthState = 0;
  std::string itsHealthMessage;
  std::string pItsName;
  ExecEnv pItsExecEnv;
  // The aggregate's watch on the HealthState of its constituents: each event sets the
  // aggregate's HealthState.
  qopl_rmf2v::RMConstituentWatch itsHealthWatch;
};
