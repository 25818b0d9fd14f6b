#include "globalres/application_class.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "globalres/sontor_messages.h"
#include "platform/rmfg/cu_command.h"

namespace {

#define V {2, 0, 0, 0, 0, 0, 0, 0}
const zq_value_t kType1[] = {{.val_uint32 = 1}};
const zq_value_t kFive[] = {{.val_uint32 = 5}};
const zq_value_t kTen[] = {{.val_uint32 = 10}};
const zq_value_t kZero[] = {{.val_uint32 = 0}};

const RMPersAttrDefs kPersClass[] = {{"Variety", ZQ_UINT32, nullptr, nullptr, 0, 0x20, V}};
const RMPersAttrDefs kPersRes[APP_PERS_COUNT] = {
    {"ResourceHandle", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V},
    {"Name", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0x7, V},
    {"Variety", ZQ_UINT32, nullptr, nullptr, 0, 0x2a, V},
    {"NodeIDs", ZQ_UINT64_ARRAY, nullptr, nullptr, 0, 0xb, V},
    {"ResourceType", ZQ_UINT32, nullptr, kType1, 1, 0x2b, V},
    {"AggregateResource", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x33, V},
    {"StartCommand", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0x7, V},
    {"StopCommand", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0x7, V},
    {"MonitorCommand", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0x7, V},
    {"MonitorCommandPeriod", ZQ_UINT32, nullptr, kFive, 1, 0xb, V},
    {"MonitorCommandTimeout", ZQ_UINT32, nullptr, kFive, 1, 0xb, V},
    {"StartCommandTimeout", ZQ_UINT32, nullptr, kFive, 1, 0xb, V},
    {"StopCommandTimeout", ZQ_UINT32, nullptr, kFive, 1, 0xb, V},
    {"UserName", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V},
    {"RunCommandsSync", ZQ_UINT32, nullptr, kType1, 1, 0xb, V},
    {"ProtectionMode", ZQ_UINT32, nullptr, kZero, 1, 0xb, V},
    {"HealthCommand", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V},
    {"HealthCommandPeriod", ZQ_UINT32, nullptr, kTen, 1, 0xb, V},
    {"HealthCommandTimeout", ZQ_UINT32, nullptr, kFive, 1, 0xb, V},
    {"InstanceName", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V},
    {"InstanceLocation", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0xb, V},
};
const RMDynAttrDefs kDynClass[] = {
    {"ResourceDefined", ZQ_NONE, nullptr, 3, 0x1, V},
    {"ResourceUndefined", ZQ_NONE, nullptr, 3, 0x1, V},
    {"ConfigChanged", ZQ_NONE, nullptr, 3, 0x1, V},
};
const RMDynAttrDefs kDynRes[] = {
    {"OpState", ZQ_UINT32, nullptr, 2, 0x1, V},
    {"ConfigChanged", ZQ_UINT32, nullptr, 2, 0x1, V},
    {"ChangedAttributes", ZQ_CHAR_PTR_ARRAY, nullptr, 2, 0x1, V},
    {"HealthState", ZQ_UINT32, nullptr, 2, 0x1, V},
    {"HealthMessage", ZQ_CHAR_PTR, nullptr, 2, 0x1, V},
};
// "Opeation" is the field's name as clients know it.
const sr_sd_field_def_t kCoordIn[] = {
    {ZQ_UINT32, "Opeation"}, {ZQ_CHAR_PTR, "DomainName"}, {ZQ_CHAR_PTR, "NodeName"}, {ZQ_UINT64, "NodeId"}};
const sr_sd_def_t kCoordInDef = {4, kCoordIn};
const sr_sd_field_def_t kCoordOut[] = {{ZQ_UINT32, "Status"}};
const sr_sd_def_t kCoordOutDef = {1, kCoordOut};
const sr_sd_field_def_t kKrtIn[] = {{ZQ_CHAR_PTR, "KRTevent"}};
const sr_sd_def_t kKrtInDef = {1, kKrtIn};
const RMActionDefs kClassActions[] = {{"configCoordinationAll", &kCoordInDef, &kCoordOutDef, 0x1, V}};
const RMActionDefs kResActions[] = {
    {"refreshOpState", nullptr, nullptr, 0x1, V},
    {"SendKRTevent", &kKrtInDef, nullptr, 0x1, V},
};
#undef V

// Bit lists, attribute n at bit n of byte n/8.
const uint8_t kInvalid[] = {0x21, 0x00, 0x00};          // ResourceHandle, AggregateResource
const uint8_t kRequired[] = {0xc2, 0x21, 0x00};         // Name, Start/Stop/MonitorCommand, UserName
const uint8_t kToRcp[] = {0x3f, 0xa7, 0x1f};            // 0-5, 8, 9, 10, 13, 15-20

cu_error_t* badValue(int msgNum, const char* function) {
  return pkg_error(SONTOR_ERR_BAD_VALUE, msgNum, function, nullptr);
}

void traceTest(const char* format, int id, uint32_t value) {
  if (gpQpxTrace && gpQpxTrace->isOn(QPX_INFO, 1)) gpQpxTrace->recordFmtString(QPX_INFO, 1, -1, format, id, value);
}

std::string quoted(const std::string& word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace

const RMClassDef ApplicationClassDef = {
    kApplicationClassName, 0x3d, kInvalid, kRequired, kToRcp, kPersClass, 1, kPersRes, APP_PERS_COUNT,
    kDynClass, 3, kDynRes, 5, kClassActions, 1, kResActions, 2};

cu_error_t* appValidateDefine(const rm_attribute_value* values, unsigned count) {
  cu_error_t* last = nullptr;
  auto fail = [&](cu_error_t* e) {
    if (last) cu_rel_error_1(last);
    last = e;
  };
  for (unsigned k = 0; k < count; ++k) {
    const rm_attribute_value& v = values[k];
    uint32_t u = v.rm_value.val_uint32;
    switch (v.rm_attribute_id) {
      case APP_VARIETY:
        traceTest("Test attrid = %d : Variety = %d .", v.rm_attribute_id, u);
        fail(pkg_error(SONTOR_ERR_BAD_VALUE, SONTOR_MSG_NOT_ON_DEFINE, __func__, nullptr, "Variety"));
        break;
      case APP_RESOURCE_TYPE:
        traceTest("Test attrid = %d : ResourceType = %d .", v.rm_attribute_id, u);
        if (u > 2) fail(badValue(SONTOR_MSG_BAD_RESOURCE_TYPE, __func__));
        break;
      case APP_MONITOR_PERIOD:
        traceTest("Test attrid = %d : MonitorCommandPeriod = %u .", v.rm_attribute_id, u);
        if (u == 0) fail(badValue(SONTOR_MSG_PERIOD_ZERO, __func__));
        break;
      case APP_MONITOR_TIMEOUT:
        traceTest("Test attrid = %d : MonitorCommandTimeout = %u .", v.rm_attribute_id, u);
        break;
      case APP_RUN_COMMANDS_SYNC:
        traceTest("Test attrid = %d : RunCommandsSync = %d .", v.rm_attribute_id, u);
        if (u > 3) fail(badValue(SONTOR_MSG_BAD_RUN_SYNC, __func__));
        break;
      case APP_PROTECTION_MODE:
        if (u > 1) fail(badValue(SONTOR_MSG_BAD_PROTECTION, __func__));
        break;
      default:
        break;
    }
  }
  return last;
}

void appValidateSet(const rm_attribute_value* values, cu_error_t** errors, unsigned count) {
  for (unsigned k = 0; k < count; ++k) {
    errors[k] = nullptr;
    const rm_attribute_value& v = values[k];
    uint32_t u = v.rm_value.val_uint32;
    if (v.rm_attribute_id == APP_MONITOR_PERIOD && u == 0) errors[k] = badValue(SONTOR_MSG_PERIOD_ZERO, __func__);
    if (v.rm_attribute_id == APP_RUN_COMMANDS_SYNC) {
      traceTest("Test attrid = %d , RunCommandsSync = %d .", v.rm_attribute_id, u);
      if (u > 3) errors[k] = badValue(SONTOR_MSG_BAD_RUN_SYNC, __func__);
    }
    if (v.rm_attribute_id == APP_PROTECTION_MODE && u > 1) errors[k] = badValue(SONTOR_MSG_BAD_PROTECTION, __func__);
  }
}

void getUserInfo(const char* userName, UserInfo* info) {
  bool valid = false;
  if (userName && *userName) {
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    int rc;
    while ((rc = getpwnam_r(userName, &entry, buffer.data(), buffer.size(), &found)) == EINTR || rc == ERANGE) {
      // A long entry needs more room than the system's suggestion.
      if (rc == ERANGE) {
        if (buffer.size() >= (1u << 20)) break;
        buffer.resize(buffer.size() * 2);
      }
    }
    if (rc == 0 && found) {
      info->uid = found->pw_uid;
      info->gid = found->pw_gid;
      valid = true;
    }
  }
  if (!valid) QPXException(__func__, __LINE__, __FILE__, SONTOR_ERR_INVALID, SONTOR_MSG_BAD_USER);
}

std::string commandProgram(const char* command) {
  std::string text = command ? command : "";
  size_t end = text.find_first_of(" \t\n\r\f\v");
  return end == std::string::npos ? text : text.substr(0, end);
}

namespace {
bool writableByOthers(const struct stat& st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 || (st.st_uid != 0 && (st.st_mode & S_IWUSR) != 0);
}
}  // namespace

void checkCommand(const char* command, const char* userName, const UserInfo& info, const char* attrName,
                  bool namesOnly) {
  bool ok = command && command[0] == '/';
  std::string program = ok ? commandProgram(command) : std::string();
  struct stat st;
  if (ok) ok = ::stat(program.c_str(), &st) == 0;
  if (ok && !namesOnly) {
    // The test runs as the user so that the user's own permissions decide.
    std::string p = quoted(program);
    std::string test = "/usr/bin/test -x " + p + " -a -r " + p + " -a -f " + p;
    qopl_base::CCommand runner(4096);
    char* noEnv[] = {nullptr};
    int status = -1;
    int rc = runner.runUserCommandWait(test.c_str(), noEnv, userName, &status,
                                       qopl_base::CCMD_CAPTURE_STDOUT | qopl_base::CCMD_CAPTURE_STDERR);
    ok = rc == 0 && status == 0;
  }
  // A command run as root that another user can change would run that user's code as root.
  if (ok && !namesOnly && info.uid == 0) ok = !writableByOthers(st);
  if (!ok) QPXException(__func__, __LINE__, __FILE__, SONTOR_ERR_INVALID, SONTOR_MSG_BAD_COMMAND, attrName);
}

char** ExecEnv::getExecEnv() {
  iv_strings.clear();
  iv_array.clear();
  iv_strings.reserve(iv_vars.size() + 1);  // the array points into the strings
  for (const auto& [name, value] : iv_vars) iv_strings.push_back(name + "=" + value);
  for (auto& s : iv_strings) iv_array.push_back(s.data());
  iv_strings.emplace_back();
  iv_array.push_back(iv_strings.back().data());
  return iv_array.data();
}
