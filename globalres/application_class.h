// The class NRV.Application: its definition table, the ids of its attributes and actions, and
// the checks its control points make (define and change validation, the user and command
// checks) and the command environment of one resource.
//
// The checks are free of framework state so that the control points and the tests share them.
// Validators give errors; getUserInfo and checkCommand throw CErrorException (error id 7).
// Threads: the table is constant; the check functions may be called from any thread; an
// ExecEnv is used by one thread at a time (its owner's scope lock).
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/cu/cu_error.h"
#include "platform/sr/rm_class_def.h"

// Persistent resource attribute ids (the table position).
enum : int {
  APP_RESOURCE_HANDLE = 0,
  APP_NAME = 1,
  APP_VARIETY = 2,
  APP_NODE_IDS = 3,
  APP_RESOURCE_TYPE = 4,
  APP_AGGREGATE_RESOURCE = 5,
  APP_START_COMMAND = 6,
  APP_STOP_COMMAND = 7,
  APP_MONITOR_COMMAND = 8,
  APP_MONITOR_PERIOD = 9,
  APP_MONITOR_TIMEOUT = 10,
  APP_START_TIMEOUT = 11,
  APP_STOP_TIMEOUT = 12,
  APP_USER_NAME = 13,
  APP_RUN_COMMANDS_SYNC = 14,
  APP_PROTECTION_MODE = 15,
  APP_HEALTH_COMMAND = 16,
  APP_HEALTH_PERIOD = 17,
  APP_HEALTH_TIMEOUT = 18,
  APP_INSTANCE_NAME = 19,
  APP_INSTANCE_LOCATION = 20,
  APP_PERS_COUNT = 21,
};
// Dynamic resource attributes.
enum : int { APP_DYN_OPSTATE = 0, APP_DYN_CONFIG_CHANGED = 1, APP_DYN_CHANGED_ATTRS = 2, APP_DYN_HEALTH_STATE = 3,
             APP_DYN_HEALTH_MESSAGE = 4 };
// Actions.
enum : int { APP_ACTION_CONFIG_COORDINATION_ALL = 0 };
enum : int { APP_ACTION_REFRESH_OPSTATE = 0, APP_ACTION_SEND_KRT_EVENT = 1 };

extern const RMClassDef ApplicationClassDef;
inline constexpr const char* kApplicationClassName = "NRV.Application";

// Defaults of createRCP for values not given.
constexpr uint32_t kAppDefaultMonitorPeriod = 5, kAppDefaultMonitorTimeout = 5, kAppDefaultHealthPeriod = 10,
                   kAppDefaultHealthTimeout = 5;

struct UserInfo {
  uid_t uid = 0;
  gid_t gid = 0;
};

// Define validation: every present value is checked; the result holds the last failure (owned by
// the caller), null when all pass.
cu_error_t* appValidateDefine(const rm_attribute_value* values, unsigned count);
// Change validation: errors[k] gets the error of values[k] (null when it passes).
void appValidateSet(const rm_attribute_value* values, cu_error_t** errors, unsigned count);

// Looks the user up in the password database; throws error 7 / message 10 when invalid.
void getUserInfo(const char* userName, UserInfo* info);
// Checks that command is an absolute path to an existing file and, unless namesOnly, that the
// user can run and read it as a regular file; throws error 7 / message 11 naming attrName.
void checkCommand(const char* command, const char* userName, const UserInfo& info, const char* attrName,
                  bool namesOnly);
// The command's program path: its first word.
std::string commandProgram(const char* command);

// A 32-bit value as the 16-bit fields of the resource keep it: its low 16 bits.
inline uint16_t appField16(uint32_t value) { return static_cast<uint16_t>(value); }

// The environment of the commands of one resource: an ordered map, built into a
// "name=value" array ended by an empty entry.
class ExecEnv {
 public:
  void set(const std::string& name, const std::string& value) { iv_vars[name] = value; }
  void remove(const std::string& name) { iv_vars.erase(name); }
  const std::map<std::string, std::string>& vars() const { return iv_vars; }
  // The array handed to a command run; valid until the next call.
  char** getExecEnv();

 private:
  std::map<std::string, std::string> iv_vars;
  std::vector<std::string> iv_strings;
  std::vector<char*> iv_array;
};
