// First-failure data capture: error-log templates, system-log texts and error-log entries.
//
// fc_log_error_1 appends one line per entry to the error log "/var/zq/log/error_log" under the
// install root (size-bounded like a trace file: 1 MiB, one older generation "error_log.1") and,
// when the text is not empty, writes the text to the system log with syslog(3) (facility
// daemon, identity = the resource name, priority from the entry type: 1 error, 2 information,
// others notice). Texts and names are written as data, never used as formats; line ends and
// other control characters in them become blanks so that one entry stays one line.
// Threads: all calls are safe for concurrent callers.
#pragma once

#include <nl_types.h>

#include <cstddef>
#include <cstdint>
#include <functional>

// A detail field of an entry: its length in the detail data, its catalog label, the type of
// its value.
typedef struct fc_err_detail {
  int length;
  int set_number;
  int msg_number;
  const char* default_msg;
  int detail_type;  // FC_DETAIL_HEX, FC_DETAIL_DECIMAL, FC_DETAIL_TEXT
} fc_err_detail_t;

// One error-log template.
typedef struct fc_err_tbl {
  uint32_t error_id;
  const char* error_label;
  int desc_set_number;
  int desc_msg_number;
  const char* desc_default_msg;
  int number_detail;
  const fc_err_detail_t* error_detail;
} fc_err_tbl_t;

constexpr int FC_DETAIL_HEX = 0;
constexpr int FC_DETAIL_DECIMAL = 1;
constexpr int FC_DETAIL_TEXT = 2;

constexpr int FC_SUCCESS = 0;
constexpr int FC_ALREADY_INITIALIZED = 42;  // also means: available
constexpr int FC_NOT_AVAILABLE = 2;         // the error log cannot be written
constexpr int FC_BAD_ARGUMENT = 17;

constexpr size_t FC_ID_LEN = 43;           // room for a first-failure id and its NUL
constexpr size_t FC_SYSLOG_MSG_LEN = 946;  // the composed system-log text buffer

// Prepares the error log (its folder). 0 the first time, 42 later, FC_NOT_AVAILABLE when the
// error log cannot be written. The argument is not used (null).
int fc_init_1(void* unused);

// Composes the system-log text of row idx of table (rows entries): the description, then each
// detail's label and value taken in order from detail (detailLength bytes; a detail that does
// not fit is left out). Labels and description are read from catd (set and message of the row;
// the defaults when catd is (nl_catd)-1 or lacks them). The text is cut to fit out (outLength
// bytes with the NUL). Returns FC_SUCCESS or FC_BAD_ARGUMENT.
int fc_mk_syslog_msg_1(const fc_err_tbl_t* table, int rows, int idx, const void* detail,
                       int detailLength, nl_catd catd, char* out, size_t outLength);

// Writes an error-log entry (and the system-log entry). ffdcId, when not null, receives the
// entry's first-failure id (FC_ID_LEN bytes). detail may be null; detailFile names a file of
// further data (recorded, not read). Returns FC_SUCCESS, or FC_NOT_AVAILABLE when the error log
// could not be written (the system-log entry is still made).
int fc_log_error_1(char* ffdcId, int reserved1, const char* resourceName, const char* component,
                   const char* file, const char* version, int line, int reserved2, int logEvent,
                   uint32_t errorId, const void* detail, int detailLength, const char* detailFile,
                   const char* text);

// Replaces syslog(3) by a hook (priority, identity, text); an empty hook restores syslog.
using fc_syslog_hook_t = std::function<void(int priority, const char* ident, const char* text)>;
void fc_set_syslog_hook_for_test(fc_syslog_hook_t hook);
