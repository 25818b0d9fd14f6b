// The message set of globalresd (catalog "NRV.Sontor.cat", set 1), its error ids, its trace
// component "_QPX", the error-log templates and the functions that report through them.
//
// Message numbers 1 to 30 have texts; 0 and any number above 30 take the bad-id text. Packaged
// errors record themselves in the "Errors" category of "_QPX" when the component exists and the
// category is on. The error-log texts live in set 2 of the catalog (description at the
// template's message number, the detail label one number on) so that they never meet set 1.
// Threads: every function may be called from any thread; the tables are constant, the trace
// pointer is set once by the process entry before other threads run.
#pragma once

#include <cstddef>

#include "platform/cu/cu_error.h"
#include "platform/cu/exception.h"
#include "platform/cu/trace_component.h"
#include "platform/ffdc/ffdc.h"

inline constexpr const char* kSontorCatalog = "NRV.Sontor.cat";
inline constexpr int kSontorSet = 1;
inline constexpr int kSontorLogSet = 2;
constexpr int NUM_SONTOR_MSGS = 31;  // entries 0 (reserved) to 30
extern const char* const cu_mesgtbl_Sontor_set[NUM_SONTOR_MSGS];
extern const char* const cu_badid_Sontor_set;

// Message numbers of the set.
enum : int {
  SONTOR_MSG_NOT_ON_DEFINE = 1,
  SONTOR_MSG_PERIOD_LT_TIMEOUT = 2,
  SONTOR_MSG_BAD_CLASS = 3,
  SONTOR_MSG_RCCP_INIT = 4,
  SONTOR_MSG_PERIOD_ZERO = 5,
  SONTOR_MSG_START_FAILED = 6,
  SONTOR_MSG_STOP_FAILED = 7,
  SONTOR_MSG_BAD_RESOURCE_TYPE = 8,
  SONTOR_MSG_BAD_RUN_SYNC = 9,
  SONTOR_MSG_BAD_USER = 10,
  SONTOR_MSG_BAD_COMMAND = 11,
  SONTOR_MSG_BAD_NETMASK = 12,
  SONTOR_MSG_BAD_IP = 13,
  SONTOR_MSG_BAD_INTERFACE = 14,
  SONTOR_MSG_MAX_ALIASES = 15,
  SONTOR_MSG_RESET_FAILED = 16,
  SONTOR_MSG_START_TIMEOUT = 17,
  SONTOR_MSG_STOP_TIMEOUT = 18,
  SONTOR_MSG_RESET_TIMEOUT = 19,
  SONTOR_MSG_BAD_PROTECTION = 20,
  SONTOR_MSG_MONITOR_FAILED = 21,
  SONTOR_MSG_MONITOR_TIMEOUT = 22,
  SONTOR_MSG_BASE_ADDRESS = 23,
  SONTOR_MSG_DELETE_ONLINE = 24,
  SONTOR_MSG_CLASS_ONLINE = 25,
  SONTOR_MSG_BAD_ACTION_INPUT = 26,
  SONTOR_MSG_FAILED_OFFLINE = 27,
  SONTOR_MSG_KRT_RECEIVER = 28,
  SONTOR_MSG_PENDING_ONLINE = 29,
  SONTOR_MSG_PENDING_OFFLINE = 30,
};

// Error ids used with the messages.
enum : int {
  SONTOR_ERR_START = 1,
  SONTOR_ERR_STOP = 2,
  SONTOR_ERR_MONITOR = 3,
  SONTOR_ERR_RESET = 5,
  SONTOR_ERR_KRT_RECEIVER = 6,
  SONTOR_ERR_INVALID = 7,
  SONTOR_ERR_CLASS_NOT_SERVED = 65543,
  SONTOR_ERR_UNKNOWN_ACTION = 65550,
  SONTOR_ERR_BAD_VALUE = 65551,
  SONTOR_ERR_INIT = 98305,
  SONTOR_ERR_EVENT_REG = 98344,
  SONTOR_ERR_REFUSED = 98349,
  SONTOR_ERR_PENDING_OFFLINE = 98350,
};

// Trace categories of "_QPX".
enum : int { QPX_ERRORS = 0, QPX_INFO = 1, QPX_AUDIT = 2 };
extern const qopl_trace::tr_category_t qpxTraceCategories[];
extern const int qpxNumberOfCategories;
// The process's "_QPX" component (null until the process entry has made it).
extern qopl_trace::TraceComponent* gpQpxTrace;

// Indexes of the error-log templates fc_errtbl_Sontor.
enum : int {
  SONTOR_COMMAND_TIMEOUT = 0,
  SONTOR_MONITOR_TIMEOUT = 1,
  SONTOR_HEALTH_TIMEOUT = 2,
  SONTOR_MONITOR_FAIL = 3,
  SONTOR_RESET_RESOURCE = 4,
  SONTOR_IPONLINE = 5,
  SONTOR_IPONLINEFAIL = 6,
  SONTOR_IPOFFLINE = 7,
  SONTOR_IPOFFLINEFAIL = 8,
  SONTOR_COMMAND_FAIL = 9,
};
// One template row as the system keeps it: the platform row plus its entry type and the two
// fixed fields every row carries.
struct SontorLogTemplate {
  fc_err_tbl_t row;
  int error_type;
  int fixed_one;
  const char* fixed_class;
};
constexpr int NUM_SONTOR_TEMPLATES = 10;
extern const SontorLogTemplate fc_errtbl_Sontor[NUM_SONTOR_TEMPLATES];

// The default text of a message number (the bad-id text outside 1 to 30).
const char* sontorMsgText(int msgNum);

// A new error (owned by the caller) with message msgNum of the set and printf-style arguments.
cu_error_t* pkg_error(int errorId, int msgNum, const char* pFuncName, const char* ffdcId, ...);
// Builds the same error and throws it as CErrorException.
[[noreturn]] void QPXException(const char* pFuncName, unsigned theLineNumber, const char* pFileName,
                               int errid, int msgid, ...);
// Records pError in the trace and throws it (the exception takes it over).
[[noreturn]] void QPXException(const char* pFuncName, unsigned theLineNumber, const char* pFileName,
                               cu_error_t* pError);

// Writes error-log entry index (a bad index is ignored). detail is the resource name with its
// NUL; detailFile may be null. Never fails toward the caller.
void log_error(int index, const char* file, int line, const char* version, int logEvent,
               const void* detail, int detailLength, const char* detailFile);
// The usual call: version "2.1.0", log event 1, the resource name as detail, no detail file.
void log_resource_error(int index, const char* file, int line, const char* resourceName);
