/*
 * Runs the start, stop, reset, monitor and health commands of one resource and turns their exit
 * statuses into its operational and health state. Requests, scheduler operations and command
 * completions arrive on different threads and meet under lockRcp, where the operation slots, the
 * runners and the running flags are kept in step. A run arms its time-out before it starts, and
 * the completion tells from that operation's slot whether the time-out fired. Monitor results pass
 * through a filter while a start, stop or reset is settling. Each completed monitor or health run
 * schedules the next one for as long as the attribute is monitored.
 */
#include "globalres/application_rcp.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "globalres/application_rccp.h"
#include "globalres/eventmap.h"
#include "globalres/sontor_daemon.h"
#include "globalres/sontor_messages.h"
#include "platform/rmc/rmac.h"
#include "platform/rmf/rm_errors.h"
#include "platform/rmfg/rm_gbl.h"

using qopl_rmf2v::RMGetFutureTime;
using qopl_rmf2v::RMOpHandle;
using qopl_rmf2v::RMRmcpGbl;

using namespace qopl_rmf2v;

namespace {

// The values are kept both in itsOpRunning (the command under way) and in itsMonitorMode (the
// filter left behind for the monitor's readings). 0 means none in both fields, so no kind may take
// that number.
enum Kind { K_START = 1, K_STOP = 2, K_RESET = 3 };

// From this version on, start and stop set pending states, a reset runs a command, and monitor
// readings go through setMonitorOpState. Below it, monitorComplete sets a reading directly.
bool v22() { return sontorVersionAvailable(2, 2, 0, 0); }

// A negative status (the command ended by a signal) is no state either.
rmc_opstate_t monitorState(int exitStatus) {
  // The exit status is the state number itself. For example 1 gives state 1 and 8 gives state 8,
  // while 7, 9 and -1 give UNKNOWN.
  if (exitStatus < 0 || exitStatus == 7 || exitStatus > 8) return RMC_OPSTATE_UNKNOWN;
  return static_cast<rmc_opstate_t>(exitStatus);
}

rm_attribute_value u32Value(int id, uint32_t v) {
  rm_attribute_value a{};
  a.rm_attribute_id = id;
  a.rm_data_type = ZQ_UINT32;
  a.rm_value.val_uint32 = v;
  return a;
}

// Scheduler callbacks: p is the control point that schedule passed as this, so the operations must
// be removed and waited for before the object goes.
void opMonitor(void* p) { static_cast<ApplicationRcp*>(p)->runMonitor(); }
void opMonitorTimeout(void* p) { static_cast<ApplicationRcp*>(p)->monitorTimedOut(); }
void opHealth(void* p) { static_cast<ApplicationRcp*>(p)->runHealth(); }
void opHealthTimeout(void* p) { static_cast<ApplicationRcp*>(p)->healthTimedOut(); }
void opCmdTimeout(void* p) { static_cast<ApplicationRcp*>(p)->commandTimedOut(false); }
void opStuck(void* p) { static_cast<ApplicationRcp*>(p)->stuckTimedOut(); }
// A runner taken away from its resource is deleted once its command has ended; the scheduler
// thread never waits for it.
void opDeleteCommand(void* p) {
  auto* runner = static_cast<LclCommand*>(p);
  if (runner->isRunning()) {
    // Puts itself back every 10 ms until the command has ended, so the delete below meets a runner
    // that is no longer running.
    RMRmcpGbl::instance()->getScheduler()->addOperation("DeleteCCommand", opDeleteCommand, runner,
                                                        RMGetFutureTime(0, 10));
    return;
  }
  delete runner;
}
// Here p is the runner and not the control point: runMonitorWait has a runner of its own that sits
// in no slot.
void opKillRunner(void* p) { static_cast<LclCommand*>(p)->killCommand(); }

// The destructor waits for operations by these names, so they have to match the names given to
// schedule. The count passed to waitOperation must follow the length of this table.
const char* const kWaitedOps[] = {"Monitor", "MonitorTimeout", "CmdTimeout", "Health", "HealthTimeout"};

}  // namespace

// ---- LclCommand ----

int LclCommand::start(const std::string& command, char** env, const std::string& user, unsigned options) {
  return runUserCommand(command.c_str(), env, user.c_str(), options | qopl_base::CCMD_PROCESS_GROUP);
}

int LclCommand::runWait(const std::string& command, char** env, const std::string& user, int* status,
                        unsigned options) {
  return runUserCommandWait(command.c_str(), env, user.c_str(), status, options | qopl_base::CCMD_PROCESS_GROUP);
}

// Fills a buffer that must hold 1024 bytes: at most 1023 of text and the terminator. With *next at
// 1000 and 50 bytes coming, room is 23, so 23 are copied, *next becomes 1023 and later output is
// dropped.
void LclCommand::append(char* buffer, int* next, const char* data, int len) {
  int room = 1023 - *next;
  int n = len < room ? len : room;
  if (n > 0) {
    std::memcpy(buffer + *next, data, static_cast<size_t>(n));
    *next += n;
  }
  buffer[*next] = '\0';
}

void LclCommand::outputCapture(const char* out, int outLen, const char* err, int errLen) {
  if (out && outLen > 0) append(itsStdout, &itsNextStdout, out, outLen);
  if (err && errLen > 0) append(itsStderr, &itsNextStderr, err, errLen);
}

// A detached runner no longer belongs to the resource, which may have a new runner in the same
// slot, so its end must not touch the resource's state. Otherwise the use given at construction
// picks the completion.
void LclCommand::commandComplete(int exitStatus) {
  if (itsDetached) return;
  switch (itsUse) {
    case MONITOR: pItsRcp->monitorComplete(exitStatus); break;
    case ACTION: pItsRcp->commandComplete(exitStatus); break;
    case HEALTH: pItsRcp->healthComplete(exitStatus); break;
  }
}

// ---- the aggregate's health watch ----

void ApplicationRcp::registerHealthWatch() {
  // The lambda reads the monitoring flag under the lock each time it is called, so the watch gets
  // the current answer and not the one from the time of the start.
  cu_error_t* err = itsHealthWatch.start([this] {
    auto lock = lockRcp();
    return testMonitoringFlag(APP_DYN_HEALTH_STATE);
  });
  if (err) QPXException(__func__, __LINE__, __FILE__, err);
}

void ApplicationRcp::unregisterHealthWatch() {
  if (cu_error_t* err = itsHealthWatch.stop()) QPXException(__func__, __LINE__, __FILE__, err);
}

// ---- construction ----

ApplicationRcp::ApplicationRcp(const zq_resource_handle_t* handle, ApplicationRccp* rccp, const Params& p)
    : RMAgRcp(handle, rccp, p.nodeId, &p.aggregate, p.resourceType, 0, p.variety),
      itsMonitorPeriod(appField16(p.monitorPeriod)),
      itsMonitorTimeout(appField16(p.monitorTimeout)),
      itsHealthPeriod(appField16(p.healthPeriod)),
      itsHealthTimeout(appField16(p.healthTimeout)),
      pItsName(p.name),
      itsHealthWatch(this, "HealthState", [this](uint64_t, uint32_t state) {
        auto lock = lockRcp();
        setHealthState(state);
      }) {
  // Set from the beginning so that a stop command finds the variable. prepareCommand changes it to
  // 1 for a reset, which runs the same stop command, and back to 0 for the next stop.
  pItsExecEnv.set("VELMAR_RESET", "0");
  // A control point that is not local gets no commands, user or instance variables here.
  if (!isLocal()) return;
  pItsMonitorCommand = p.monitorCommand;
  pItsUserName = p.userName;
  pItsHealthCommand = p.healthCommand;
  // An empty instance name leaves the variable unset instead of set to an empty text;
  // chgResourceCommitted keeps to the same rule.
  if (!p.instanceName.empty()) pItsExecEnv.set("VELMAR_INSTANCE_NAME", p.instanceName);
  if (!p.instanceLocation.empty()) pItsExecEnv.set("VELMAR_INSTANCE_LOCATION", p.instanceLocation);
  setProtectionMode(p.protectionMode);
}

ApplicationRcp::~ApplicationRcp() {
  cu_rel_error_1(itsHealthWatch.stop());  // the resource goes either way
  // The operations go first, so that none starts a command; then the commands, whose completions
  // (on their own threads, under the control point's lock) may still schedule operations: those
  // go once the completions are over.
  auto unscheduleAll = [this] {
    {
      auto lock = lockRcp();
      for (RMOpHandle* h : {&pItsHealthOp, &pItsHealthTimeoutOp, &pItsMonTimeoutOp, &pItsMonitorOp, &pItsStuckOp,
                            &pItsTimeoutOp})
        unschedule(h);
    }
    // Waited for after the lock is released: the operations take the same lock, and one that is
    // already running could never finish if it were held here.
    sched()->waitOperation(kWaitedOps, 5);
  };
  unscheduleAll();
  // Killed and joined without the lock, because the completions need it to finish. A runner is
  // deleted only after its join.
  for (LclCommand** r : {&pItsMonCCommand, &pItsHealthCCommand, &pItsActCCommand}) {
    if (*r) {
      (*r)->killCommand();
      (*r)->join();  // its completion is over while the command is whole
    }
    delete *r;
    *r = nullptr;
  }
  unscheduleAll();
}

ApplicationRccp* ApplicationRcp::getRccp() const { return static_cast<ApplicationRccp*>(getAgRccp()); }

qopl_rmf2v::RMScheduler* ApplicationRcp::sched() const { return RMRmcpGbl::instance()->getScheduler(); }

// Keeps one operation per slot: what the slot held is removed first, so a repeated call moves the
// time instead of adding a second run. The calls here are made with the control point's lock held,
// which protects the slot.
void ApplicationRcp::schedule(RMOpHandle* slot, const char* name, qopl_rmf2v::RMSchedFn fn, unsigned seconds,
                              unsigned ms) {
  unschedule(slot);
  *slot = sched()->addOperation(name, fn, this, RMGetFutureTime(seconds, ms));
}

// The slot is cleared whether or not the removal succeeded. Code that must know if the operation
// had already fired calls removeOperation itself and tests for 0.
void ApplicationRcp::unschedule(RMOpHandle* slot) {
  if (*slot) sched()->removeOperation(*slot);
  *slot = nullptr;
}

bool ApplicationRcp::pending(RMOpHandle slot) const { return slot && sched()->isPending(slot); }

// The value read belongs to this method and is freed here. An attribute of another type, for
// instance one without a value, gives the fallback.
uint32_t ApplicationRcp::storedU32(int id, uint32_t fallback) {
  rm_attribute_value v = getAttributeValue(id);
  uint32_t out = v.rm_data_type == ZQ_UINT32 ? v.rm_value.val_uint32 : fallback;
  zq_free_value(v.rm_data_type, v.rm_value);
  return out;
}

std::string ApplicationRcp::storedText(int id) {
  rm_attribute_value v = getAttributeValue(id);
  // Copied before the value is freed; a null or non-text value becomes the empty text.
  std::string out = v.rm_data_type == ZQ_CHAR_PTR && v.rm_value.ptr_char ? v.rm_value.ptr_char : "";
  zq_free_value(v.rm_data_type, v.rm_value);
  return out;
}

void ApplicationRcp::audit(const char* format, ...) {
  if (!gpQpxTrace || !gpQpxTrace->isOn(QPX_AUDIT, 1)) return;
  va_list ap;
  va_start(ap, format);
  gpQpxTrace->recordFmtStringV(QPX_AUDIT, 1, -1, format, ap);
  va_end(ap);
}

// ---- attribute changes ----

void ApplicationRcp::validateSetResourceParms(const rm_attribute_value* values, cu_error_t** errors, unsigned count) {
  appValidateSet(values, errors, count);
}

// Checks the commands as they will be once the change is in force, before chgResourceCommitted
// takes the values over. A new user name brings the other commands into the check as well, since
// they will run as that user; a change of StopCommand alone checks just that one against the
// current user.
void ApplicationRcp::chgResourceApplied(const rm_attribute_value* values, unsigned count, const zq_structured_data_t*) {
  if (!isLocal()) return;
  // Indexed by attribute id. has tells an attribute that was changed to null, which counts as
  // empty text, from one that was not changed and keeps its present value.
  const char* changed[APP_PERS_COUNT] = {};
  bool has[APP_PERS_COUNT] = {};
  for (unsigned k = 0; k < count; ++k) {
    int id = values[k].rm_attribute_id;
    // The range test keeps the id inside both arrays.
    if (id >= 0 && id < APP_PERS_COUNT && values[k].rm_data_type == ZQ_CHAR_PTR) {
      has[id] = true;
      changed[id] = values[k].rm_value.ptr_char;
    }
  }
  bool all = has[APP_USER_NAME];
  std::string user = all ? (changed[APP_USER_NAME] ? changed[APP_USER_NAME] : "") : pItsUserName;
  UserInfo info;
  if (all || has[APP_MONITOR_COMMAND] || has[APP_START_COMMAND] || has[APP_STOP_COMMAND]) getUserInfo(user.c_str(), &info);
  std::string start = has[APP_START_COMMAND] ? (changed[APP_START_COMMAND] ? changed[APP_START_COMMAND] : "")
                                             : storedText(APP_START_COMMAND);
  std::string stop = has[APP_STOP_COMMAND] ? (changed[APP_STOP_COMMAND] ? changed[APP_STOP_COMMAND] : "")
                                           : storedText(APP_STOP_COMMAND);
  std::string monitor = has[APP_MONITOR_COMMAND] ? (changed[APP_MONITOR_COMMAND] ? changed[APP_MONITOR_COMMAND] : "")
                                                 : pItsMonitorCommand;
  std::string health = has[APP_HEALTH_COMMAND] ? (changed[APP_HEALTH_COMMAND] ? changed[APP_HEALTH_COMMAND] : "")
                                               : pItsHealthCommand;
  if (all || has[APP_MONITOR_COMMAND]) checkCommand(monitor.c_str(), user.c_str(), info, "MonitorCommand", false);
  if (all || has[APP_START_COMMAND]) checkCommand(start.c_str(), user.c_str(), info, "StartCommand", false);
  if (all || has[APP_STOP_COMMAND]) checkCommand(stop.c_str(), user.c_str(), info, "StopCommand", false);
  // An empty health command is allowed and means that no health run takes place, so there is
  // nothing to check.
  if (!health.empty() && (all || has[APP_HEALTH_COMMAND]))
    checkCommand(health.c_str(), user.c_str(), info, "HealthCommand", false);
}

void ApplicationRcp::chgResourceCommitted(const rm_attribute_value* values, unsigned count,
                                          const zq_structured_data_t*) {
  // Refreshes the copies that the monitor and health runs use; a run started later sees them,
  // while an operation already scheduled keeps its time. The start and stop commands and their
  // time-outs have no case here because runCommand reads them from the stored attributes on each
  // request.
  auto lock = lockRcp();
  for (unsigned k = 0; k < count; ++k) {
    const rm_attribute_value& v = values[k];
    // Null or a value that is not text gives an empty text, so clearing HealthCommand makes
    // runHealth return without a run.
    std::string text = v.rm_data_type == ZQ_CHAR_PTR && v.rm_value.ptr_char ? v.rm_value.ptr_char : "";
    uint32_t u = v.rm_value.val_uint32;
    switch (v.rm_attribute_id) {
      case APP_NAME: pItsName = text; break;
      case APP_MONITOR_COMMAND: pItsMonitorCommand = text; break;
      case APP_USER_NAME: pItsUserName = text; break;
      case APP_MONITOR_PERIOD: itsMonitorPeriod = appField16(u); break;
      case APP_MONITOR_TIMEOUT: itsMonitorTimeout = appField16(u); break;
      case APP_HEALTH_PERIOD: itsHealthPeriod = appField16(u); break;
      case APP_HEALTH_TIMEOUT: itsHealthTimeout = appField16(u); break;
      case APP_PROTECTION_MODE: setProtectionMode(u); break;
      case APP_HEALTH_COMMAND: pItsHealthCommand = text; break;
      case APP_INSTANCE_NAME:
        if (text.empty()) pItsExecEnv.remove("VELMAR_INSTANCE_NAME");
        else pItsExecEnv.set("VELMAR_INSTANCE_NAME", text);
        break;
      case APP_INSTANCE_LOCATION:
        if (text.empty()) pItsExecEnv.remove("VELMAR_INSTANCE_LOCATION");
        else pItsExecEnv.set("VELMAR_INSTANCE_LOCATION", text);
        break;
      default: break;
    }
  }
}

// ---- online, offline, reset ----

void ApplicationRcp::doOnline(zq_resource_handle_t* supporters, unsigned count) {
  audit("Online request: %s %r", pItsName.c_str(), getResourceHandle());
  if (getOpState() == RMC_OPSTATE_PENDING_ONLINE) {
    cu_error_t* e = pkg_error(SONTOR_ERR_REFUSED, SONTOR_MSG_PENDING_ONLINE, __func__, nullptr, kApplicationClassName);
    opComplete(e);
    cu_rel_error_1(e);
    return;
  }
  runCommand(K_START, supporters, count);
}

void ApplicationRcp::doOffline() {
  audit("Offline request: %s %r", pItsName.c_str(), getResourceHandle());
  // A reset can set this state too, so a stop is refused while either a stop or a reset is
  // pending.
  if (getOpState() == RMC_OPSTATE_PENDING_OFFLINE) {
    cu_error_t* e =
        pkg_error(SONTOR_ERR_PENDING_OFFLINE, SONTOR_MSG_PENDING_OFFLINE, __func__, nullptr, kApplicationClassName);
    opComplete(e);
    cu_rel_error_1(e);
    return;
  }
  runCommand(K_STOP, nullptr, 0);
}

void ApplicationRcp::doReset() {
  audit("Reset request: %s %r", pItsName.c_str(), getResourceHandle());
  if (!v22()) return opComplete(nullptr);
  log_resource_error(SONTOR_RESET_RESOURCE, __FILE__, __LINE__, pItsName.c_str());
  runCommand(K_RESET, nullptr, 0);
}

std::optional<ApplicationRcp::Supporter> ApplicationRcp::findSupporter(const zq_resource_handle_t* supporters,
                                                                       unsigned count) {
  // Finds the first supporter that is not a resource group and returns its handle as text with its
  // name. A null list, an empty one or one with nothing but groups gives no supporter, and the
  // start then runs without the two variables.
  RMACSessionV1* session = RMRmcpGbl::instance()->getRMSession();
  for (unsigned k = 0; supporters && k < count; ++k) {
    const zq_resource_handle_t& h = supporters[k];
    const char* cls = session ? session->getClassNameById(cu_get_resource_class_id_1(h)) : nullptr;
    // A class whose name cannot be found is not skipped: it is treated as a possible supporter.
    if (cls && std::strcmp(cls, "NRV.ResourceGroup") == 0) continue;
    char text[128];
    // The quotes are part of the value: header fields 1 and 2 with words 3 to 6 give "0x1 0x2 0x3
    // 0x4 0x5 0x6". Six fields of at most 10 characters, five blanks, two quotes and the
    // terminator make 68 bytes, within the 128.
    std::snprintf(text, sizeof text, "\"0x%x 0x%x 0x%x 0x%x 0x%x 0x%x\"", h.header[0], h.header[1], h.word[0],
                  h.word[1], h.word[2], h.word[3]);
    const char* names[] = {"Name"};
    mc_class_query_rsp_1_t* rsp = nullptr;
    unsigned n = 0;
    int rc = mc_query_p_handle_bp_1(session, &rsp, &n, &h, names, 1);
    // The call's own code comes first, then a missing or empty response, then the error in the
    // first row; rsp[0] may be read only once the earlier tests have passed. The response is freed
    // before the throw.
    if (rc != 0 || !rsp || n < 1 || rsp[0].mc_error.mc_errnum != 0) {
      int err = rc != 0 || !rsp || n < 1 ? rc : rsp[0].mc_error.mc_errnum;
      if (rsp) mc_free_response_1(rsp);
      throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "mc_quer_p_handle_bp", err);
    }
    // Accepts exactly one row with one text attribute called Name. The name is copied before the
    // response is freed, and the odd shapes are reported after that so that nothing leaks.
    bool one = n == 1 && rsp[0].mc_attr_count == 1 && rsp[0].mc_attrs[0].mc_at_name &&
               std::strcmp(rsp[0].mc_attrs[0].mc_at_name, "Name") == 0 && rsp[0].mc_attrs[0].mc_at_dtype == ZQ_CHAR_PTR;
    std::string name = one && rsp[0].mc_attrs[0].mc_at_value.ptr_char ? rsp[0].mc_attrs[0].mc_at_value.ptr_char : "";
    mc_free_response_1(rsp);
    if (!one) QPXException(__func__, __LINE__, __FILE__, SONTOR_ERR_START, SONTOR_MSG_BAD_INTERFACE);
    return Supporter{text, name};
  }
  return std::nullopt;
}

// Called under the lock before the command starts. From here on monitor readings are judged
// against the new command, and the command's environment is complete.
void ApplicationRcp::prepareCommand(int kind, const std::optional<Supporter>& supporter, uint32_t timeout,
                                    uint32_t period) {
  itsOpRunning = static_cast<uint8_t>(kind);
  if (kind == K_START) {
    // Taken out first, so that a start without a supporter does not inherit the values of an
    // earlier start.
    pItsExecEnv.remove("VELMAR_SUPPORTING_RESOURCE_RH");
    pItsExecEnv.remove("VELMAR_SUPPORTING_RESOURCE_NAME");
    if (supporter) {
      pItsExecEnv.set("VELMAR_SUPPORTING_RESOURCE_RH", supporter->handle);
      pItsExecEnv.set("VELMAR_SUPPORTING_RESOURCE_NAME", supporter->name);
    }
    if (v22()) setOpState(RMC_OPSTATE_PENDING_ONLINE);
  } else if (kind == K_STOP) {
    pItsExecEnv.set("VELMAR_RESET", "0");
    if (v22()) setOpState(RMC_OPSTATE_PENDING_OFFLINE);
  } else {
    // Leaves time for the stop command and for a monitor reading after it. With a period of 30 and
    // a stop time-out of 45 the watchdog fires after 55 seconds, and stuckTimedOut then judges the
    // state.
    unsigned watchdog = (period > timeout ? period : timeout) + 10;
    pItsExecEnv.set("VELMAR_RESET", "1");
    rmc_opstate_t s = getOpState();
    // A resource that is already offline keeps its state, since a reset of it has nothing to bring
    // down.
    if (s != RMC_OPSTATE_FAILED_OFFLINE && s != RMC_OPSTATE_OFFLINE) setOpState(RMC_OPSTATE_PENDING_OFFLINE);
    // Start and stop get their mode when the command ends. A reset needs it now, because
    // setMonitorOpState has no separate branch for a running reset and goes by the mode alone.
    itsMonitorMode = K_RESET;
    schedule(&pItsStuckOp, "StuckTimeout", opStuck, watchdog);
  }
}

// Reads the attributes, prepares state and environment under the lock, then runs the command in
// one of two ways. With sync 1 or 3 it is started and the request is completed later by
// commandComplete; with other values this thread waits for it and completes the request itself. An
// exception on the way completes the request with an error.
void ApplicationRcp::runCommand(int kind, zq_resource_handle_t* supporters, unsigned count) {
  bool reserved = false;
  try {
    // A reset has no command of its own: it uses the stop command and the stop time-out.
    std::string command = storedText(kind == K_START ? APP_START_COMMAND : APP_STOP_COMMAND);
    uint32_t timeout = storedU32(kind == K_START ? APP_START_TIMEOUT : APP_STOP_TIMEOUT, 5);
    uint32_t sync = storedU32(APP_RUN_COMMANDS_SYNC, 1);
    uint32_t period = kind == K_RESET ? storedU32(APP_MONITOR_PERIOD, kAppDefaultMonitorPeriod) : 0;
    // The supporter's name is asked over RMC before the scope lock is taken.
    std::optional<Supporter> supporter = kind == K_START ? findSupporter(supporters, count) : std::nullopt;
    LclCommand* runner = nullptr;
    ExecEnv env;  // a synchronous run's own copy: the lock is not held while it runs
    std::string user;
    {
      auto lock = lockRcp();
      prepareCommand(kind, supporter, timeout, period);
      if (command.empty()) {
        // With no command the state set by prepareCommand stands, but nothing is running. The
        // request is completed successfully further down, outside the lock.
        itsOpRunning = 0;
      } else {
        // The reservation is taken together with a new runner, so a runner already in the slot
        // takes no second one. commandComplete or the catch block gives it back.
        if (!pItsActCCommand) {
          pItsActCCommand = new LclCommand(this, LclCommand::ACTION);
          reserve();
          reserved = true;
        }
        runner = pItsActCCommand;
        if (sync == 1 || sync == 3) {
          // Armed before the start so that even a command that ends at once finds its time-out in
          // the slot. The lock is held until the return, so the completion on the other thread
          // cannot come in between.
          schedule(&pItsTimeoutOp, "CmdTimeout", opCmdTimeout, timeout);
          int rc = runner->start(command, pItsExecEnv.getExecEnv(), pItsUserName, sync == 3 ? 0x20003 : 3);
          if (rc != 0) cannotRun(kind, command, pItsUserName, rc);
          return;  // completes in commandComplete
        }
        env = pItsExecEnv;
        user = pItsUserName;
      }
    }
    // runner stays null only when the command is empty.
    if (!runner) return opComplete(nullptr);
    int status = 0;
    int rc = runner->runWait(command, env.getExecEnv(), user, &status, sync == 2 ? 0x28000 : 0x8000);
    if (rc != 0) cannotRun(kind, command, user, rc);
    audit("%s: %s %r completed synchronously, exit status %d", kind == K_START ? "Start" : kind == K_STOP ? "Stop" : "Reset",
          pItsName.c_str(), getResourceHandle(), status);
    {
      auto lock = lockRcp();
      // Mode and running flag change under one lock, so that no monitor reading sees the command
      // as over without the filter that follows it.
      itsMonitorMode = modeAfter(kind);
      itsOpRunning = 0;
    }
    opComplete(nullptr);
  } catch (const std::exception& ex) {
    cu_error_t* e = qopl_rmf::RMMapExceptionToError(ex);
    {
      auto lock = lockRcp();
      itsOpRunning = 0;
      unschedule(&pItsTimeoutOp);
      // The time-out is withdrawn first, because its callback would kill whatever runner the slot
      // holds.
      delete pItsActCCommand;
      pItsActCCommand = nullptr;
    }
    if (reserved || isReserved()) unreserve();
    opComplete(e);
    cu_rel_error_1(e);
  }
}

// Does not return normally: each kind ends in an exception, which the catch block of runCommand
// turns into the request's error. The exit code in the message is made up here since no command
// ran; a missing program gives 127 and a refused permission 126.
void ApplicationRcp::cannotRun(int kind, const std::string& command, const std::string& user, int rc) {
  const char* what = kind == K_START ? "start" : kind == K_STOP ? "stop" : "reset";
  std::string why = "cannot run \"" + command + "\" as user " + user + ": " + std::strerror(rc) + " (errno " +
                    std::to_string(rc) + ")";
  // Said once per failed run, where an administrator looks: the daemon's own output, the error
  // log and, through the request's error, the automation's reason for the failure.
  std::string detail = pItsName + ": " + what + " command " + why;
  std::fprintf(stderr, "globalresd: %s\n", detail.c_str());
  std::fflush(stderr);
  log_error(SONTOR_COMMAND_FAIL, __FILE__, __LINE__, "2.1.0", 1, detail.c_str(), static_cast<int>(detail.size()) + 1,
            nullptr);
  // The shell's codes: 127 for a program (or interpreter) not found, 126 for one that cannot run.
  int code = rc == ENOENT ? 127 : 126;
  if (kind == K_STOP) QPXException(__func__, __LINE__, __FILE__, SONTOR_ERR_STOP, SONTOR_MSG_STOP_FAILED, code, "", why.c_str());
  if (kind == K_RESET)
    QPXException(__func__, __LINE__, __FILE__, SONTOR_ERR_RESET, SONTOR_MSG_RESET_FAILED, code, "", why.c_str());
  QPXException(__func__, __LINE__, __FILE__, SONTOR_ERR_START, SONTOR_MSG_START_FAILED, code, "", why.c_str());
}

void ApplicationRcp::commandComplete(int exitStatus) {
  cu_error_t* error = nullptr;
  LclCommand* runner;
  {
    auto lock = lockRcp();
    // Removing the operation succeeds only if it has not fired. An empty slot means
    // commandTimedOut has run, and a failed removal means it is about to; both count as timed out.
    bool timedOut = !(pItsTimeoutOp && sched()->removeOperation(pItsTimeoutOp) == 0);
    pItsTimeoutOp = nullptr;
    runner = pItsActCCommand;
    const char* out = runner ? runner->getStdout() : "";
    const char* err = runner ? runner->getStderr() : "";
    // A command that was killed or ended late counts as failed even when its exit status is 0.
    if (exitStatus != 0 || timedOut) {
      if (itsOpRunning == K_STOP) {
        error = pkg_error(SONTOR_ERR_STOP, timedOut ? SONTOR_MSG_STOP_TIMEOUT : SONTOR_MSG_STOP_FAILED, __func__,
                          nullptr, exitStatus, out, err);
        // After a failed stop the monitor's readings stay filtered as after a good one, since the
        // resource may still be going down. A failed start clears the mode instead, so the next
        // reading is applied as it is.
        itsMonitorMode = modeAfter(K_STOP);
      } else if (itsOpRunning == K_RESET) {
        // The mode stays K_RESET as prepareCommand left it, and the stuck watchdog goes on
        // running: a later offline reading can still settle the reset.
        error = pkg_error(SONTOR_ERR_RESET, timedOut ? SONTOR_MSG_RESET_TIMEOUT : SONTOR_MSG_RESET_FAILED, __func__,
                          nullptr, exitStatus, out, err);
      } else {
        error = pkg_error(SONTOR_ERR_START, timedOut ? SONTOR_MSG_START_TIMEOUT : SONTOR_MSG_START_FAILED, __func__,
                          nullptr, exitStatus, out, err);
        itsMonitorMode = 0;
      }
    } else if (itsOpRunning == K_START || itsOpRunning == K_STOP) {
      itsMonitorMode = modeAfter(itsOpRunning);
    }
    const char* kind = itsOpRunning == K_START ? "Start" : itsOpRunning == K_STOP ? "Stop" : itsOpRunning == K_RESET ? "Reset" : "Unknown";
    audit("%s: %s %r %s, exit status %d", kind, pItsName.c_str(), getResourceHandle(),
          timedOut ? "timed out" : exitStatus ? "failed" : "succeeded", exitStatus);
    itsOpRunning = 0;
    // Asks for a reading now instead of at the end of the period, so that the effect of the
    // command shows soon. The lock is taken again inside on the same thread, so it has to be one
    // that allows this.
    if (storedU32(APP_RUN_COMMANDS_SYNC, 1) != 0) refreshOpState();
    pItsActCCommand = nullptr;
  }
  // This code runs within the runner's own completion, so the runner cannot be deleted here. The
  // slot was emptied above and the next request makes a new runner. The output was already used
  // for the error by then.
  if (runner) sched()->addOperation("DeleteCCommand", opDeleteCommand, runner, RMGetFutureTime(0, 10));
  unreserve();
  opComplete(error);
  if (error) cu_rel_error_1(error);
}

// Kills the command but does not complete the request: the end of the killed command reaches
// commandComplete, which sees the empty slot and reports a time-out.
void ApplicationRcp::commandTimedOut(bool noLog) {
  auto lock = lockRcp();
  if (pItsActCCommand) pItsActCCommand->killCommand();
  pItsTimeoutOp = nullptr;
  if (!noLog) log_resource_error(SONTOR_COMMAND_TIMEOUT, __FILE__, __LINE__, pItsName.c_str());
}

uint8_t ApplicationRcp::modeAfter(int kind) {
  // While a stop runs only the monitor's offline is applied: an offline held when it ends was
  // read during it, so the stop's end is seen already and a later online is a return.
  if (kind == K_STOP && getOpState() == RMC_OPSTATE_OFFLINE) return 0;
  return static_cast<uint8_t>(kind);
}

// Fires when a reset has not led to an offline state in time. The mode stays K_RESET, so an
// offline reading that comes later still replaces STUCK_ONLINE.
void ApplicationRcp::stuckTimedOut() {
  auto lock = lockRcp();
  pItsStuckOp = nullptr;
  rmc_opstate_t s = getOpState();
  if (s != RMC_OPSTATE_OFFLINE && s != RMC_OPSTATE_FAILED_OFFLINE) setOpState(RMC_OPSTATE_STUCK_ONLINE);
}

// ---- monitoring ----

LclCommand* ApplicationRcp::readyRunner(LclCommand** slot, LclCommand::Use use) {
  // A runner whose completion was handled may still be ending its thread; it is deleted once
  // that ended and a new one takes the next run, so nobody waits for it.
  if (*slot && (*slot)->isRunning()) {
    (*slot)->detach();
    sched()->addOperation("DeleteCCommand", opDeleteCommand, *slot, RMGetFutureTime(0, 10));
    *slot = nullptr;
  }
  // The slot is empty on the first run and after the hand-over above; a runner that is idle is
  // used again.
  if (!*slot) *slot = new LclCommand(this, use);
  return *slot;
}

// Throws on failure and leaves the clean-up to its callers: both remove the time-out armed here
// and set the state to UNKNOWN.
void ApplicationRcp::startMonitorRun() {
  UserInfo info;
  getUserInfo(pItsUserName.c_str(), &info);
  checkCommand(pItsMonitorCommand.c_str(), pItsUserName.c_str(), info, "MonitorCommand", true);
  unsigned options = storedU32(APP_RUN_COMMANDS_SYNC, 1) >= 2 ? 0x20000 : 0;
  // Started under the lock: a stop of monitoring takes the runner away under it too.
  auto lock = lockRcp();
  LclCommand* runner = readyRunner(&pItsMonCCommand, LclCommand::MONITOR);
  schedule(&pItsMonTimeoutOp, "MonitorTimeout", opMonitorTimeout, itsMonitorTimeout);
  int rc = runner->start(pItsMonitorCommand, pItsExecEnv.getExecEnv(), pItsUserName, options | 3);
  if (rc != 0) throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "runUserCommand", rc);
  // Set only after a successful start. A completion that is already waiting gets the lock after
  // this line, so it cannot clear the flag too early.
  itsMonitorRunning = 1;
}

void ApplicationRcp::startMonitoring(int attributeId) {
  // A fixed resource that is not local is answered at once without a value, as nothing is run for
  // it here.
  if (isFixed() && !isLocal()) return startMonitoringComplete(attributeId);
  if (attributeId == APP_DYN_OPSTATE) {
    if (isAggregate()) return startMonitoringComplete(attributeId);
    {
      // A chain that already runs answers with the state it found.
      auto lock = lockRcp();
      if (pending(pItsMonitorOp) || itsMonitorRunning)
        return startMonitoringComplete(u32Value(APP_DYN_OPSTATE, getOpState()));
      // Set before the run so that monitorComplete knows it has to answer the start of monitoring
      // with its result.
      itsStartMonPending = 1;
    }
    try {
      startMonitorRun();
    } catch (const std::exception&) {
      // The start is still answered when the monitor cannot run, and the next attempt is scheduled
      // after one period, so a command that is repaired later is picked up.
      auto lock = lockRcp();
      unschedule(&pItsMonTimeoutOp);
      itsStartMonPending = 0;
      setOpState(RMC_OPSTATE_UNKNOWN);
      startMonitoringComplete(attributeId);
      if (testMonitoringFlag(APP_DYN_OPSTATE)) schedule(&pItsMonitorOp, "Monitor", opMonitor, itsMonitorPeriod);
    }
    return;
  }
  if (attributeId == APP_DYN_HEALTH_STATE && isFixed()) {
    auto lock = lockRcp();
    // Health is run for an online resource with a health command. In other cases the start is
    // answered with the value held now.
    if (!pItsHealthCommand.empty() && getOpState() == RMC_OPSTATE_ONLINE) {
      // A run already under way answers the start when it completes.
      if (itsHealthRunning || startHealthRun()) {
        // Set after the run began but still under the lock, so healthComplete finds it even if the
        // command ends at once.
        itsStartHealthPending = 1;
        return;
      }
      itsHealthState = 256;
    }
    return startMonitoringComplete(u32Value(APP_DYN_HEALTH_STATE, itsHealthState));
  }
  // A registration error is thrown: the framework completes the start with it.
  if (attributeId == APP_DYN_HEALTH_STATE && isAggregate()) registerHealthWatch();
  startMonitoringComplete(attributeId);
}

void ApplicationRcp::stopMonitoring(int attributeId) {
  // A failed unregistration is thrown: the framework then reports the stop complete itself.
  if (isAggregate() && attributeId == APP_DYN_HEALTH_STATE) unregisterHealthWatch();
  if (isFixed() && (attributeId == APP_DYN_OPSTATE || attributeId == APP_DYN_HEALTH_STATE)) {
    bool op = attributeId == APP_DYN_OPSTATE;
    LclCommand* runner;
    {
      // The slot is emptied and the flags are cleared in one step, so a new start of monitoring
      // finds nothing left of the old chain and makes its own runner.
      auto lock = lockRcp();
      unschedule(op ? &pItsMonitorOp : &pItsHealthOp);
      unschedule(op ? &pItsMonTimeoutOp : &pItsHealthTimeoutOp);
      runner = op ? pItsMonCCommand : pItsHealthCCommand;
      (op ? pItsMonCCommand : pItsHealthCCommand) = nullptr;
      // The runner's completion no longer comes: nothing runs and nothing is due.
      (op ? itsMonitorRunning : itsHealthRunning) = 0;
      (op ? itsMonitorAgain : itsHealthAgain) = 0;
      if (op) itsSkipMonitor = itsStartMonPending = 0;
      else itsStartHealthPending = 0;
    }
    if (runner) {
      // Detached before the kill, so that the end caused by the kill is not handled as a result of
      // the monitor or health command.
      runner->detach();
      runner->killCommand();
      sched()->addOperation("DeleteCCommand", opDeleteCommand, runner, RMGetFutureTime(0, 10));
    }
  }
  stopMonitoringComplete(attributeId);
}

void ApplicationRcp::runMonitor() {
  auto lock = lockRcp();
  // This operation has fired, so its handle is dropped; schedule would otherwise try to remove it.
  pItsMonitorOp = nullptr;
  if (isDeleted() || !testMonitoringFlag(APP_DYN_OPSTATE)) return;
  if (itsMonitorRunning) {
    // The run under way (its time-out armed) completes first and then starts this one.
    itsMonitorAgain = 1;
    return;
  }
  try {
    startMonitorRun();
  } catch (const std::exception&) {
    setOpState(RMC_OPSTATE_UNKNOWN);
    unschedule(&pItsMonTimeoutOp);
    // A run that did not start has no completion to chain the next one, so it is scheduled here.
    if (testMonitoringFlag(APP_DYN_OPSTATE)) schedule(&pItsMonitorOp, "Monitor", opMonitor, itsMonitorPeriod);
    log_resource_error(SONTOR_MONITOR_FAIL, __FILE__, __LINE__, pItsName.c_str());
  }
}

// Runs the monitor once on the calling thread and returns the state without storing it. Its runner
// is separate from the one in the slot, so a run of the chain is not disturbed.
rmc_opstate_t ApplicationRcp::runMonitorWait() {
  std::string command, user;
  ExecEnv env;  // the run's own copy: the lock is not held while it runs
  unsigned timeout;
  {
    auto lock = lockRcp();
    command = pItsMonitorCommand;
    user = pItsUserName;
    env = pItsExecEnv;
    timeout = itsMonitorTimeout;
  }
  LclCommand runner(this, LclCommand::MONITOR);
  RMOpHandle kill = sched()->addOperation("MonitorTimeout", opKillRunner, &runner, RMGetFutureTime(timeout));
  unsigned options = storedU32(APP_RUN_COMMANDS_SYNC, 1) >= 2 ? 0x20000 : 0;
  int status = 0;
  int rc = runner.runWait(command, env.getExecEnv(), user, &status, options | 0x8000);
  // The runner lives on this stack. The kill operation is removed, and one that has already begun
  // is waited for, before the runner goes out of scope.
  sched()->removeOperation(kill);
  sched()->waitOperation("MonitorTimeout");  // the kill may be running on the runner
  if (rc != 0) return RMC_OPSTATE_UNKNOWN;
  // The same mapping as monitorState: 0 to 6 and 8 are states, while 7, 9 and negative values give
  // UNKNOWN.
  return (status >= 0 && status <= 6) || status == 8 ? static_cast<rmc_opstate_t>(status) : RMC_OPSTATE_UNKNOWN;
}

void ApplicationRcp::monitorComplete(int exitStatus) {
  auto lock = lockRcp();
  itsMonitorRunning = 0;
  bool timedOut = !(pItsMonTimeoutOp && sched()->removeOperation(pItsMonTimeoutOp) == 0);
  pItsMonTimeoutOp = nullptr;
  // The status of a run that timed out is not looked at: a killed monitor says nothing about the
  // resource.
  rmc_opstate_t next = timedOut ? RMC_OPSTATE_UNKNOWN : monitorState(exitStatus);
  rmc_opstate_t before = getOpState();
  // Health follows the monitor's own results: from 2.2.0.0 on the state held meanwhile is the
  // pending one a start or stop set, which says nothing of where the resource came from.
  rmc_opstate_t previous = itsLastMonitorState;
  itsLastMonitorState = next;
  if (v22()) setMonitorOpState(next);
  else if (next != before) {
    if (!(before == RMC_OPSTATE_FAILED_OFFLINE && next == RMC_OPSTATE_OFFLINE))
      audit("%s: %d -> %d %r", pItsName.c_str(), before, next, getResourceHandle());
    setOpState(next);
  }
  // Health starts at 256 and a run is scheduled at once when the monitor's reading turns online.
  // When it leaves online, 0 is set, which also clears the message. A repeated online reading does
  // neither.
  if (previous != RMC_OPSTATE_ONLINE && next == RMC_OPSTATE_ONLINE) {
    setHealthState(256);
    schedule(&pItsHealthOp, "Health", opHealth, 0);
  } else if (previous == RMC_OPSTATE_ONLINE && next != RMC_OPSTATE_ONLINE) {
    setHealthState(0);
  }
  if (itsStartMonPending) {
    itsStartMonPending = 0;
    cu_error_t* e = nullptr;
    // Only a time-out or a status above 8 is reported as an error: 9 gives one, while 7 is
    // answered with a state alone.
    if (exitStatus > 8 || timedOut)
      e = pkg_error(SONTOR_ERR_MONITOR, timedOut ? SONTOR_MSG_MONITOR_TIMEOUT : SONTOR_MSG_MONITOR_FAILED, __func__,
                    nullptr, exitStatus, pItsMonCCommand ? pItsMonCCommand->getStdout() : "",
                    pItsMonCCommand ? pItsMonCCommand->getStderr() : "");
    // The watch is answered with the state held, not the reading: a start or stop under way
    // keeps its pending state.
    startMonitoringComplete(u32Value(APP_DYN_OPSTATE, getOpState()), e);
    if (e) cu_rel_error_1(e);
  }
  chainMonitor();
}

// Decides what follows a finished run. A run that was asked for meanwhile starts at once; if
// refreshOpState has already scheduled one, nothing is added; otherwise the next comes after the
// period. Without monitoring the chain ends here.
void ApplicationRcp::chainMonitor() {
  bool again = itsMonitorAgain;
  itsMonitorAgain = 0;
  if (!testMonitoringFlag(APP_DYN_OPSTATE)) {
    itsSkipMonitor = 0;
    return;
  }
  if (again) {
    itsSkipMonitor = 0;
    schedule(&pItsMonitorOp, "Monitor", opMonitor, 0);
  } else if (itsSkipMonitor) {
    itsSkipMonitor = 0;
  } else {
    schedule(&pItsMonitorOp, "Monitor", opMonitor, itsMonitorPeriod);
  }
}

// The killed run still ends in monitorComplete, which finds the slot empty and takes the reading
// as UNKNOWN.
void ApplicationRcp::monitorTimedOut() {
  auto lock = lockRcp();
  if (pItsMonCCommand) pItsMonCCommand->killCommand();
  pItsMonTimeoutOp = nullptr;
  log_resource_error(SONTOR_MONITOR_TIMEOUT, __FILE__, __LINE__, pItsName.c_str());
}

// Decides whether a reading may replace the state held. For example, after a start has set
// PENDING_ONLINE, an offline reading is ignored both while the command runs and after it has
// ended; the first online reading is applied and clears the mode, and from then on offline counts
// again.
void ApplicationRcp::setMonitorOpState(rmc_opstate_t next) {
  rmc_opstate_t cur = getOpState();
  if (gpQpxTrace && gpQpxTrace->isOn(QPX_INFO, 1))
    gpQpxTrace->recordFmtString(QPX_INFO, 1, -1, "Name: %s monOpState: %d oldOpState: %d itsOpRunning: %d itsMonitorMode: %d",
                                pItsName.c_str(), next, cur, itsOpRunning, itsMonitorMode);
  bool apply = false;
  if (itsOpRunning == K_START) apply = next == RMC_OPSTATE_ONLINE;
  else if (itsOpRunning == K_STOP) apply = next == RMC_OPSTATE_OFFLINE;
  else {
    // A reading that settles the filter settles it also when it is the state held already (a
    // reset of an offline resource reads offline throughout): a later change then counts.
    bool settle = false;
    switch (itsMonitorMode) {
      case 0: apply = true; break;
      case K_START:
        // A state already online settles the start too: the reading was applied while the command
        // ran, so what comes now is a real change.
        settle = next == RMC_OPSTATE_ONLINE || next == RMC_OPSTATE_FAILED_OFFLINE || next == RMC_OPSTATE_UNKNOWN ||
                 cur == RMC_OPSTATE_ONLINE;
        break;
      case K_STOP:
        // An online reading does not settle a stop, because the resource may still be going down
        // when the stop command ends.
        settle = next == RMC_OPSTATE_STUCK_ONLINE || next == RMC_OPSTATE_OFFLINE ||
                 next == RMC_OPSTATE_FAILED_OFFLINE || next == RMC_OPSTATE_UNKNOWN;
        break;
      case K_RESET:
        settle = next == RMC_OPSTATE_OFFLINE || next == RMC_OPSTATE_FAILED_OFFLINE;
        // The reset has reached its goal, so the watchdog must not judge the state any more.
        if (settle) unschedule(&pItsStuckOp);
        break;
      default: break;
    }
    if (settle) {
      apply = true;
      itsMonitorMode = 0;
    }
  }
  // Comes after the mode was cleared, so a reading equal to the state held still ends the filter
  // although nothing is set or audited.
  if (!apply || next == cur) return;
  audit("%s: %d -> %d %r", pItsName.c_str(), cur, next, getResourceHandle());
  setOpState(next);
}

void ApplicationRcp::refreshOpState() {
  auto lock = lockRcp();
  if (!isLocal() || !testMonitoringFlag(APP_DYN_OPSTATE)) return;
  // Keeps one chain. If the scheduled run was still waiting, it is replaced by one due now. If a
  // run is under way, the new operation either comes after its completion, which then adds
  // nothing, or during it, and is then remembered through itsMonitorAgain.
  if (pItsMonitorOp && sched()->removeOperation(pItsMonitorOp) == 0) pItsMonitorOp = nullptr;
  else itsSkipMonitor = 1;  // a run is under way: its completion must not chain another
  schedule(&pItsMonitorOp, "Monitor", opMonitor, 0);
}

// ---- health ----

void ApplicationRcp::runHealth() {
  auto lock = lockRcp();
  pItsHealthOp = nullptr;
  // Checked again at the time of the run, since the resource may have left online or lost its
  // command after the operation was scheduled.
  if (isDeleted() || pItsHealthCommand.empty() || !testMonitoringFlag(APP_DYN_HEALTH_STATE) ||
      getOpState() != RMC_OPSTATE_ONLINE)
    return;
  if (itsHealthRunning) {
    itsHealthAgain = 1;  // the run under way starts this one when it completes
    return;
  }
  if (!startHealthRun()) setHealthState(256);
}

// Needs the control point's lock. It reports failure by its result and not by an exception, and
// leaves no time-out armed in that case.
bool ApplicationRcp::startHealthRun() {
  try {
    LclCommand* runner = readyRunner(&pItsHealthCCommand, LclCommand::HEALTH);
    schedule(&pItsHealthTimeoutOp, "HealthTimeout", opHealthTimeout, itsHealthTimeout);
    if (runner->start(pItsHealthCommand, pItsExecEnv.getExecEnv(), pItsUserName, 0) == 0) {
      itsHealthRunning = 1;
      return true;
    }
  } catch (const std::exception&) {
    // no runner: the same as a command that cannot start
  }
  unschedule(&pItsHealthTimeoutOp);
  return false;
}

void ApplicationRcp::healthComplete(int exitStatus) {
  auto lock = lockRcp();
  itsHealthRunning = 0;
  bool inTime = pItsHealthTimeoutOp && sched()->removeOperation(pItsHealthTimeoutOp) == 0;
  pItsHealthTimeoutOp = nullptr;
  // A result that comes after the resource left online is stale: leaving online set 0.
  bool online = getOpState() == RMC_OPSTATE_ONLINE || itsLastMonitorState == RMC_OPSTATE_ONLINE;
  // The exit status itself is the health value, and 256 stands for a run that timed out.
  if (online) setHealthState(inTime ? static_cast<uint32_t>(exitStatus) : 256);
  if (itsStartHealthPending) {
    itsStartHealthPending = 0;
    uint32_t first = !online ? itsHealthState : inTime ? static_cast<uint32_t>(exitStatus) : 0;
    startMonitoringComplete(u32Value(APP_DYN_HEALTH_STATE, first));
  }
  bool again = itsHealthAgain;
  itsHealthAgain = 0;
  // Scheduled also when the resource is no longer online: runHealth then returns and the chain
  // ends there, until monitorComplete starts it again on the next change to online.
  if (testMonitoringFlag(APP_DYN_HEALTH_STATE)) schedule(&pItsHealthOp, "Health", opHealth, again ? 0 : itsHealthPeriod);
}

void ApplicationRcp::healthTimedOut() {
  auto lock = lockRcp();
  if (pItsHealthCCommand) pItsHealthCCommand->killCommand();
  pItsHealthTimeoutOp = nullptr;
  log_resource_error(SONTOR_HEALTH_TIMEOUT, __FILE__, __LINE__, pItsName.c_str());
}

void ApplicationRcp::refreshHealthState() {
  auto lock = lockRcp();
  if (!isLocal() || !testMonitoringFlag(APP_DYN_HEALTH_STATE)) return;
  // No skip flag is needed as in refreshOpState: the completion of a run under way uses the same
  // slot, and an operation that fires during it is kept in itsHealthAgain.
  schedule(&pItsHealthOp, "Health", opHealth, 0);
}

// The value is stored even when nobody monitors it, so a later start of monitoring can answer with
// it. An unchanged value sends no notification.
void ApplicationRcp::setHealthState(uint32_t value) {
  if (value == itsHealthState) return;
  itsHealthState = value;
  if (testMonitoringFlag(APP_DYN_HEALTH_STATE)) {
    rm_attribute_value v = u32Value(APP_DYN_HEALTH_STATE, value);
    notifyDynamicResourceAttrsModified(&v, 1);
  }
  if (value == 0) setHealthMessage(nullptr);
}

void ApplicationRcp::setHealthMessage(const char* text) {
  std::string next = text ? text : "";
  if (next == itsHealthMessage) return;
  itsHealthMessage = next;
  if (testMonitoringFlag(APP_DYN_HEALTH_MESSAGE)) {
    rm_attribute_value v{};
    v.rm_attribute_id = APP_DYN_HEALTH_MESSAGE;
    v.rm_data_type = ZQ_CHAR_PTR;
    // Points into the stored text, so the text must not change during the call; the callers here
    // hold the lock.
    v.rm_value.ptr_char = itsHealthMessage.data();
    notifyDynamicResourceAttrsModified(&v, 1);
  }
}

void ApplicationRcp::reportDynAttributeValues(const int* ids, unsigned count, qopl_rmf2v::RMAgAttrResponse* response) {
  auto lock = lockRcp();  // the health values change under it
  qopl_rmf2v::RMAgValues out;
  // The collected values point into this copy, so it has to live until they are sent.
  std::string message = itsHealthMessage;
  for (unsigned k = 0; ids && k < count; ++k) {
    int id = ids[k];
    // Ids outside 0 to 4, repeated ids and attributes that are not monitored are left out: {3, 3,
    // 9} with health monitored gives one value.
    if (id < 0 || id > 4 || out.find(id) || !testMonitoringFlag(id)) continue;
    rm_attribute_value v{};
    v.rm_attribute_id = id;
    switch (id) {
      case APP_DYN_OPSTATE: v = u32Value(id, getOpState()); break;
      case APP_DYN_CONFIG_CHANGED: v = u32Value(id, itsConfigChangedState); break;
      case APP_DYN_CHANGED_ATTRS:
        v.rm_data_type = ZQ_CHAR_PTR_ARRAY;
        v.rm_value.ptr_array = cu_ptr_empty_array;
        break;
      case APP_DYN_HEALTH_STATE: v = u32Value(id, itsHealthState); break;
      case APP_DYN_HEALTH_MESSAGE:
        v.rm_data_type = ZQ_CHAR_PTR;
        v.rm_value.ptr_char = message.data();
        break;
    }
    out.set(v);
  }
  if (!out.size()) return;
  // Without a response object the values go out as a notification instead. If nothing was
  // collected, neither is sent.
  if (response) response->AttributeValueResponse(out.data(), out.size());
  else notifyDynamicResourceAttrsModified(out.data(), out.size());
}

// ---- actions ----

namespace {
// The numbers rise with the severity, so sendKrtEvent can compare them directly. The match is
// exact, and a text that is not in the table counts as UNKNOWN.
uint32_t severityState(const std::string& s) {
  static const std::pair<const char*, uint32_t> table[] = {{"UNKNOWN", 256},  {"HARMLESS", 512}, {"WARNING", 1024},
                                                           {"MINOR", 2048},   {"CRITICAL", 4096}, {"FATAL", 8192}};
  for (const auto& [name, value] : table)
    if (s == name) return value;
  return 256;
}
}  // namespace

// Takes one text for a resource that is local and online; other input gives an error and changes
// nothing.
void ApplicationRcp::sendKrtEvent(const zq_structured_data_t* input, cu_error_t** error) {
  if (!isLocal() || getOpState() != RMC_OPSTATE_ONLINE) {
    *error = pkg_error(SONTOR_ERR_KRT_RECEIVER, SONTOR_MSG_KRT_RECEIVER, __func__, nullptr);
    return;
  }
  if (!input || input->count != 1 || input->elems[0].data_type != ZQ_CHAR_PTR || !input->elems[0].value.ptr_char) {
    *error = pkg_error(SONTOR_ERR_INVALID, SONTOR_MSG_BAD_ACTION_INPUT, __func__, nullptr, kApplicationClassName);
    return;
  }
  const char* text = input->elems[0].value.ptr_char;
  if (gpQpxTrace && gpQpxTrace->isOn(QPX_INFO, 1)) gpQpxTrace->recordFmtString(QPX_INFO, 1, -1, "KRT event: %s", text);
  eventmap event(text);
  auto lock = lockRcp();
  // A clearing event puts health back to 256 without a message and asks for a new health run to
  // find the real value.
  if (event["event"] == "KOV_Clearing") {
    setHealthState(256);
    setHealthMessage(nullptr);
    refreshHealthState();
    return;
  }
  uint32_t state = severityState(event["severity"]);
  // A milder event does not hide a worse state: WARNING (1024) is dropped while MINOR (2048) is
  // held. An equal one goes on and can bring a new message.
  if (state < itsHealthState) return;
  setHealthState(state);
  if (!event["msg"].empty()) setHealthMessage(event["msg"].c_str());
  // The result of the health command then replaces the event's state. Without a health command
  // runHealth returns and the event's state stays.
  refreshHealthState();
}

void ApplicationRcp::invokeAction(RMActionResponse* response, int id, const zq_structured_data_t* input) {
  // A non-zero target is another node's number: the action is forwarded and this method sends no
  // response of its own.
  if (uint64_t node = actionTarget()) return forwardAction(response, node);
  cu_error_t* error = nullptr;
  if (id == APP_ACTION_REFRESH_OPSTATE) {
    try {
      // Exceptions are turned into an error here so that the response below is still sent and
      // completed.
      refreshOpState();
    } catch (const std::exception& ex) {
      error = qopl_rmf::RMMapExceptionToError(ex);
    }
  } else if (id == APP_ACTION_SEND_KRT_EVENT) {
    sendKrtEvent(input, &error);
  } else {
    qopl_rmf::RMPkgCommonError(qopl_rmf::RM_COMMON_ACTION_NOT_SERVED, nullptr, &error);
  }
  if (error) {
    response->ActionErrorResponse(id, error);
    cu_rel_error_1(error);
  } else {
    response->ActionResponse(id, nullptr);
  }
  response->ResponseComplete();
}
