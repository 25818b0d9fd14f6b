// Catalogued messages, error packaging, error-log entries and the fatal stop of the daemon.
//
// Every user-visible error is message msgId of set 1 of the catalog "NRV.Tavelun.cat", packaged
// into a platform error (pkgError) or thrown inside DROMAError (throwError). Error-log and
// system-log entries are written from the template table only when first-failure capture could
// be set up (the context's doSysMsgLogging, daemon/core/daemon_context.h), with the texts of the
// catalog the context holds (rmd_catd). die ends the daemon abnormally, after leaving the daemon
// group when joined, in every build.
// Threads: all operations are reentrant; the tables are read-only.
#pragma once

#include <nl_types.h>

#include <cstdarg>

#include "platform/cu/exception.h"
#include "platform/ffdc/ffdc.h"

class DROMA;
namespace qopl_trace {
class TraceComponent;
}

// The message table of set 1: NUM_TAVELUN_MSGS rows, row 0 reserved.
constexpr int NUM_TAVELUN_MSGS = 177;
extern const char* const cu_mesgtbl_Tavelun_set[NUM_TAVELUN_MSGS];
extern const char* const cu_badid_Tavelun_set;
// The default text of message id (the bad-id text outside 1 to 176).
const char* tavelunMsgText(int msgId);
// The message id whose text is "2621-" followed by number (0 when no row has it).
int tavelunMsgIdOf(int number);

// The error-log templates; the row index is the entry number callers pass.
constexpr int NUM_TAVELUN_ERRLOG = 28;
extern const fc_err_tbl_t fc_errtbl_Tavelun[NUM_TAVELUN_ERRLOG];

extern const char* const trueStr;
extern const char* const falseStr;

// The daemon's exception: a platform error exception carrying a catalogued message.
class DROMAError : public qopl_base::CErrorException {
 public:
  DROMAError(const char* pFuncName, unsigned line, const char* file, cu_error_t* error,
             qopl_trace::TraceComponent* trace);
};

// Opens "NRV.Tavelun.cat" (locale-dependent look-up) into the context's rmd_catd and returns it.
nl_catd open_catfile();

// Error-log entry err_idx with raw detail data.
void log_sysmsg(int err_idx, const char* file, int line, const char* vers, int log_event,
                const void* detail_data, int detail_data_len, const char* detail_data_file);
// Error-log entry whose text is formatted from fmt instead of the template.
void log_message(int err_idx, const char* file, int line, const char* vers, int log_event,
                 const void* detail_data, int detail_data_len, const char* detail_data_file,
                 const char* fmt, ...) __attribute__((format(printf, 9, 10)));
// Error-log entry whose detail data is built from (kind, value) pairs ended by kind -1:
// 0 and 1 a 32-bit integer, 2 a double (written as text), 3 a text.
void log_sysmsg2(int err_idx, const char* file, int line, const char* vers, int log_event, ...);
// The detail area log_sysmsg2 builds (1,012 bytes); false for a kind it does not know.
constexpr int LOG_DETAIL_LEN = 1012;
bool build_log_detail(char (&area)[LOG_DETAIL_LEN], va_list pairs);

// A new error carrying message msgId with the remaining arguments; recorded in the trace.
cu_error_t* pkgError(int errorId, int msgId, const char* pFuncName, unsigned line,
                     const char* file, const char* ffdcId, ...);
cu_error_t* vpkgError(int errorId, int msgId, const char* ffdcId, va_list args);
// The same for one of the platform's common resource-manager errors.
cu_error_t* pkgCommonError(int errorId, const char* pFuncName, unsigned line, const char* file,
                           const char* ffdcId, ...);
// Packages like pkgError and throws DROMAError.
[[noreturn]] void throwError(int errorId, int msgId, const char* pFuncName, unsigned line,
                             const char* file, const char* ffdcId, ...);

// Ends droma's daemon abnormally (after leaving its daemon group when joined).
[[noreturn]] void die(DROMA* droma, int code, unsigned line, const char* file);
// The same where nothing of a daemon is at hand: the singleton the process's context published.
[[noreturn]] void die(int code, unsigned line, const char* file);
// Ends the daemon without restart through the platform daemon (when there is one) with code.
[[noreturn]] void exitDaemonNoRestart(int code);

// Writes a hexadecimal dump of length bytes at start to the trace.
void dump_mem(const char* start, int length);
// The dump text itself (one line per 16 bytes).
std::string dump_mem_text(const char* start, int length);
// "TRUE" for 1, "FALSE" for every other value.
const char* printBoolean(int value);
