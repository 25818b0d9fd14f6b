// The publisher's trace, catalog and system-log functions, shared by the publisher agent, the
// plug-ins and eventpubd: one trace line through the process's "_KPZ" component, the trace of a
// caught PubError, the catalog texts of message set 1, the publisher's error-log entries
// (templates 21 to 27), the UTF-8 conversion of catalog texts, and the trace file set-up and
// orphan clean-up of eventpubd.
//
// Each program that links the library provides what the daemon core provides in recoveryd:
// program_trace, program_sysmsg_logging, open_catfile, log_sysmsg and the built-in texts
// cu_mesgtbl_Tavelun_set.
// Threads: every function may be called from any thread; cv_pub_catd is set once at start.
#pragma once

#include <nl_types.h>
#include <sys/types.h>

#include "event/publisher/pub_error.h"
#include "platform/cu/cu_iconv.h"
#include "platform/cu/trace_component.h"

// ---- provided by the program ----
// The program's trace component "_KPZ" (null: none yet, lines go to standard output).
qopl_trace::TraceComponent* program_trace();
// Whether system-log messages are on (first-failure capture and the catalog could be set up).
bool program_sysmsg_logging();
extern const char* const cu_mesgtbl_Tavelun_set[177];
nl_catd open_catfile();
void log_sysmsg(int err_idx, const char* file, int line, const char* vers, int log_event,
                const void* detail_data, int detail_data_len, const char* detail_data_file);

constexpr int PUB_TRACE_CATEGORY = 3;  // "Publisher"
constexpr int PUB_TRACE_LEVEL = 2;
constexpr int PUB_TRACE_PIECE = 950;
constexpr int PUB_DETAIL_SIZE = 256;  // detail texts of error-log entries
constexpr int PUB_MSG_COUNT = 177;    // message set 1: entry 0 reserved, messages 1 to 176

// System-log templates of the publisher.
constexpr int PUB_SYSLOG_SYNTAX = 21;
constexpr int PUB_SYSLOG_NOT_FOUND = 22;
constexpr int PUB_SYSLOG_LOAD = 23;
constexpr int PUB_SYSLOG_PLUGIN = 24;
constexpr int PUB_SYSLOG_PLUGIN_CONFIG = 25;
constexpr int PUB_SYSLOG_ALL_DISABLED = 26;
constexpr int PUB_SYSLOG_ONE_DISABLED = 27;

void publisher_trace(const char* text);
void publisher_syslog(PubError* error);
// Opens the catalog through open_catfile; 1, or -1 when there is no catalog.
int publisher_open_catfile();
// The built-in text of a message (1..176), else the bad-id text.
const char* publisher_msg(int msgId);
// The catalog text of a message, the built-in text as default. Not to be freed.
const char* publisher_catmsg(int msgId);
void publisher_sysmsg(int err_idx, const char* file, int line, const char* vers, int log_event,
                      const void* detail_data, int detail_data_len, const char* detail_data_file);
// Writes template err_idx with a detail text formatted into PUB_DETAIL_SIZE bytes (cut there);
// a null format writes no detail.
void publisher_sysmsg_detail(int err_idx, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Writes one error-log entry of component "Tavelun" with the text (no template), when system-log
// messages are on.
void publisher_errlog(const char* file, int line, const char* text);
// Converts a text of the system code set to UTF-8 (*ppOutStr: new text, free()); 17 without a
// converter.
int publisher_convSysToUtf8(cu_iconv_t pIconvSysToUtf8, const char* pInStr, char** ppOutStr);

// ---- eventpubd only ----
// Prepares the platform trace for fileName in the daemon's log folder; 0, or -1 on failure.
int publisher_trace_init(const char* fileName);
void publisher_deleteFile(const char* theDirName, const char* pName);
// Ends orphaned copies of the calling program serving the same publisher: processes whose
// parent is process 1, whose command's first word is the caller's and whose third word (the
// publisher name) is the caller's, never the caller itself. The ids signalled come back in
// *ppPids (free()) and *pCount when given.
void publisher_cleanup_threads(pid_t** ppPids, unsigned* pCount);
// How the clean-up signals a process (tests); null restores kill(2). Returns the previous one.
typedef int (*PublisherKillFunction)(pid_t pid, int signal);
PublisherKillFunction publisher_set_kill_for_test(PublisherKillFunction kill);
