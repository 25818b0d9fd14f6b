#include "globalres/sontor_messages.h"

#include <cstdarg>
#include <cstring>

#include "platform/cu/cu_msg_set.h"

const char* const cu_mesgtbl_Sontor_set[NUM_SONTOR_MSGS] = {
    "Reserved: DO NOT USE!",
    "2661-001 Attribute \"%1$s\" cannot be specified when defining a new resource.\n",
    "2661-002 The value of the MonitorCommandPeriod attribute must be greater or equal to the value of the MonitorCommandTimeout attribute.\n",
    "2661-003 Class name \"%1$s\" is not recognized by this resource manager.\n",
    "2661-004 Could not initialize control point for class \"%1$s\".\n",
    "2661-005 The value of the MonitorCommandPeriod attribute must be greater than 0.\n",
    "2661-006 The start command did not complete successfully, exit code is %1$d.\n Stdout = %2$s \n Stderr = %3$s\n",
    "2661-007 The stop command did not complete successfully, exit code is %1$d.\n Stdout = %2$s \n Stderr = %3$s\n",
    "2661-008 The value of the ResourceType attribute must be 0 or 1.\n",
    "2661-009 The value of the RunCommandsSync attribute must be 0 or 1.\n",
    "2661-010 The user name specified is not valid or does not exist.\n",
    "2661-011 The command specified for attribute %1$s is NULL, not a absolute path, does not exist or has insufficient permissions to be run.\n",
    "2661-012 The specified netmask \"%1$s\" is not valid.\n",
    "2661-013 The specified IP address \"%1$s\" is not valid.\n",
    "2661-014 The network interface specified for use in bringing an IP address online does not exist or is not valid.\n",
    "2661-015 The maximum number of aliases are already active on network interface %1$s.\n",
    "2661-016 The reset command did not complete successfully, exit code is %1$d.\n Stdout = %2$s \n Stderr = %3$s\n",
    "2661-017 The start command timed out, exit code is %1$d.\n Stdout = %2$s \n Stderr = %3$s\n",
    "2661-018 The stop command timed out, exit code is %1$d.\n Stdout = %2$s \n Stderr = %3$s\n",
    "2661-019 The reset command timed out, exit code is %1$d.\n Stdout = %2$s \n Stderr = %3$s\n",
    "2661-020 The value specified for the attribute named ProtectionMode must be either 0 or 1.\n",
    "2661-021 The command used to monitor the resource did not complete successfully, exit code is %1$d.\n Stdout = %2$s \n Stderr = %3$s\n",
    "2661-022 The command used to monitor the resource timed out, exit code is %1$d.\n Stdout = %2$s \n Stderr = %3$s\n",
    "2661-023 The IP address specified is the base address for a network interface and therefore cannot be used.\n",
    "2661-024 The resource \"%1$s\" cannot be deleted because it is online.\n",
    "2661-025 The operation cannot be completed because one or more resources from the %1$s class is online.\n",
    "2661-026 Invalid parameter format passed to the configCoordinationAll action for resource class %1$s.\n",
    "2661-027 An online or offline operation is not valid when the resource is in the failed offline state.\n",
    "2661-028 Receiver of the SendKRTevent is not online, or not a constituent resource.\n",
    "2661-029 Resource received a start command but is already in pending online state.\n",
    "2661-030 Resource received a stop command, but is already in pending offline state.\n",
};
const char* const cu_badid_Sontor_set = "Bad message id for message set Sontor_set";

const qopl_trace::tr_category_t qpxTraceCategories[] = {
    {QPX_ERRORS, "Errors", 0, 0}, {QPX_INFO, "Info", 0, 0}, {QPX_AUDIT, "Audit", 0, 0}};
const int qpxNumberOfCategories = 3;
qopl_trace::TraceComponent* gpQpxTrace = nullptr;

namespace {

// Each template has one text detail, the resource name; its label sits one message on from the
// description. 256 bytes cover a resource name; a shorter one is taken as it is.
#define SONTOR_DETAIL(n) {256, kSontorLogSet, (n) + 1, "Resource name = ", FC_DETAIL_TEXT}
const fc_err_detail_t kDetails[NUM_SONTOR_TEMPLATES][1] = {
    {SONTOR_DETAIL(3)},  {SONTOR_DETAIL(6)},  {SONTOR_DETAIL(9)},
    {SONTOR_DETAIL(12)}, {SONTOR_DETAIL(15)}, {SONTOR_DETAIL(18)},
    {SONTOR_DETAIL(21)}, {SONTOR_DETAIL(24)}, {SONTOR_DETAIL(27)},
    {SONTOR_DETAIL(30)},
};
#undef SONTOR_DETAIL

const qopl_base::CuMsgSet kSet{kSontorCatalog, kSontorSet, cu_mesgtbl_Sontor_set, NUM_SONTOR_MSGS,
                               cu_badid_Sontor_set, &gpQpxTrace, QPX_ERRORS};

}  // namespace

#define SONTOR_ROW(label, n, desc, i) \
  {{0, label, kSontorLogSet, n, desc, 1, kDetails[i]}, 4, 1, "P"}
const SontorLogTemplate fc_errtbl_Sontor[NUM_SONTOR_TEMPLATES] = {
    SONTOR_ROW("SONTOR_COMMAND_TIMEOUT", 3, "NRV.Application start/stop command timed out.", 0),
    SONTOR_ROW("SONTOR_MONITOR_TIMEOUT", 6, "NRV.Application monitor command timed out.", 1),
    SONTOR_ROW("SONTOR_HEALTH_TIMEOUT", 9, "NRV.Application health command timed out.", 2),
    SONTOR_ROW("SONTOR_MONITOR_FAIL", 12, "NRV.Application could not run the monitor command.", 3),
    SONTOR_ROW("SONTOR_RESET_RESOURCE", 15, "NRV.Application received reset request.", 4),
    SONTOR_ROW("SONTOR_IPONLINE", 18, "NRV.ServiceIP assigned address on device.", 5),
    SONTOR_ROW("SONTOR_IPONLINEFAIL", 21, "NRV.ServiceIP failed to set address on device.", 6),
    SONTOR_ROW("SONTOR_IPOFFLINE", 24, "NRV.ServiceIP removed address.", 7),
    SONTOR_ROW("SONTOR_IPOFFLINEFAIL", 27, "NRV.ServiceIP failed to remove address.", 8),
    SONTOR_ROW("SONTOR_COMMAND_FAIL", 30, "NRV.Application could not run the start, stop or reset command.", 9),
};
#undef SONTOR_ROW

const char* sontorMsgText(int msgNum) { return kSet.text(msgNum); }

cu_error_t* pkg_error(int errorId, int msgNum, const char* pFuncName, const char* ffdcId, ...) {
  va_list ap;
  va_start(ap, ffdcId);
  cu_error_t* e = kSet.vpkg(errorId, msgNum, ffdcId, ap);
  va_end(ap);
  kSet.traceError(pFuncName, 0, "", e);
  return e;
}

void QPXException(const char* pFuncName, unsigned theLineNumber, const char* pFileName, int errid, int msgid, ...) {
  va_list ap;
  va_start(ap, msgid);
  cu_error_t* e = kSet.vpkg(errid, msgid, nullptr, ap);
  va_end(ap);
  kSet.raise(pFuncName, theLineNumber, pFileName, e);
}

void QPXException(const char* pFuncName, unsigned theLineNumber, const char* pFileName, cu_error_t* pError) {
  kSet.raise(pFuncName, theLineNumber, pFileName, pError);
}

void log_error(int index, const char* file, int line, const char* version, int logEvent, const void* detail,
               int detailLength, const char* detailFile) {
  if (index < 0 || index >= NUM_SONTOR_TEMPLATES) return;
  fc_err_tbl_t rows[NUM_SONTOR_TEMPLATES];
  for (int k = 0; k < NUM_SONTOR_TEMPLATES; ++k) rows[k] = fc_errtbl_Sontor[k].row;
  nl_catd catd = cu_catopen_1(kSontorCatalog);
  char text[FC_SYSLOG_MSG_LEN];
  text[0] = '\0';
  fc_mk_syslog_msg_1(rows, NUM_SONTOR_TEMPLATES, index, detail, detailLength, catd, text, sizeof text);
  fc_log_error_1(nullptr, 0, "Sontor", "QOPL", file, version, line, 0, logEvent, rows[index].error_id, detail,
                 detailLength, detailFile, text);
  if (catd != reinterpret_cast<nl_catd>(-1)) catclose(catd);
}

void log_resource_error(int index, const char* file, int line, const char* resourceName) {
  const char* name = resourceName ? resourceName : "";
  log_error(index, file, line, "2.1.0", 1, name, static_cast<int>(std::strlen(name)) + 1, nullptr);
}
