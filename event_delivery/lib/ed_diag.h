// Diagnostics of the event console client library: messages of levels 1 (error) to 5 (trace 2),
// each from a named module, written to the log file that the diagnostics configuration file
// assigns to that module. Also the hex dump used for data in trace messages.
// EdDiag_msg may be called from any thread (each message opens, appends and closes its file);
// EdDiag_init / EdDiag_reinit replace the module table and run during initialisation only.
#pragma once

#include <cstddef>

constexpr int ED_DIAG_ERR = 1;
constexpr int ED_DIAG_WNG = 2;
constexpr int ED_DIAG_TR0 = 3;
constexpr int ED_DIAG_TR1 = 4;
constexpr int ED_DIAG_TR2 = 5;

// Highest level written by any module; call sites test it before building any argument.
extern int EdDiag_level;

// One module line of the configuration, as the table order sees it.
struct EdDiagEntry {
  const char* module;
  int level;
  const char* log;
};
// Table order: higher level first, then module name (byte order).
int EdDiag_cmp(const EdDiagEntry* a, const EdDiagEntry* b);

int EdDiag_init(const char* program, const char* config_path, int truncate);
int EdDiag_reinit(int truncate);
void EdDiag_sig(int signo);
int EdDiag_msg(int level, const char* module, const char* prefix, const char* file, int line,
               const char* format, ...) __attribute__((format(printf, 6, 7)));
int EdDiag_trace_this_level(int level, const char* module);
const char* EdDiag_logs(int level, const char* module);
const char* EdDiag_isolate_base_name(const char* path);
char* EdDiag_get_prefix(int level, char* buffer, size_t size);
void EdDiag_err(const char* text);
void elog(const char* text);
// Drops the module table, the kept name and path, and resets the level to 1.
void EdDiag_reset_ForTest();

char* hexDump_str(const void* data, long length, int per_line);
int hexDump(const void* data, long length, int per_line);
int hexDumpToStr(char* buffer, const void* data, long length, int per_line);
int hexDumpIt(const void* data, long length);
int hexDumper(const char* text);

// Guarded diagnostic: nothing is formatted unless EdDiag_level allows the level.
#define ED_DIAG(level, module, ...)                                          \
  do {                                                                       \
    if (EdDiag_level >= (level))                                             \
      EdDiag_msg((level), (module), "", __FILE__, __LINE__, __VA_ARGS__);    \
  } while (0)
