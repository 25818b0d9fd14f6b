/*
 * Turns a configuration file into a table of module, level and log file, then writes each message
 * to the log its module is assigned. EdDiag_init keeps the program name and path, EdDiag_reinit
 * fills g_table from the file, and build_index sorts and indexes it for find_module, on which the
 * message and query functions rest. A message passes two gates: the global EdDiag_level and the
 * level of its module's entry. The hex dump functions at the end share none of this state; they
 * all format through hexDump_str.
 */
#include "event_delivery/lib/ed_diag.h"

#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "event_delivery/lib/ed_common.h"
#include "event_delivery/lib/ed_runtime.h"

int EdDiag_level = 1;

namespace {

struct ModuleEntry {
  std::string module;
  int level;
  std::string log;
};

std::string g_program;
std::string g_config;
bool g_have_program = false;
bool g_have_config = false;
int g_pid = 0;
std::vector<ModuleEntry> g_table;
// For levels 2..5: first index and count of that level's entries in the sorted table.
int g_level_start[6];
int g_level_count[6];

const char* label_of(int level) {
  switch (level) {
    case 1: return "ERR";
    case 2: return "WNG";
    case 3: return "TR0";
    case 4: return "TR1";
    case 5: return "TR2";
    default: return "   ";
  }
}

// The comparison is case-sensitive, unlike that of the keywords in apply_line, and an unknown word
// counts as a warning, level 2.
int level_of_word(const char* word) {
  static const char* const kWords[] = {"error", "warning", "trace0", "trace1", "trace2"};
  for (int i = 0; i < 5; ++i) {
    if (strcmp(word, kWords[i]) == 0) return i + 1;
  }
  return 2;
}

bool table_less(const ModuleEntry& a, const ModuleEntry& b) {
  EdDiagEntry x{a.module.c_str(), a.level, a.log.c_str()};
  EdDiagEntry y{b.module.c_str(), b.level, b.log.c_str()};
  return EdDiag_cmp(&x, &y) < 0;
}

// Sorting must come first, since each level is then one contiguous run. With levels 5, 5, 3, 1,
// level 5 starts at 0 with 2 entries, level 4 at 2 with none, level 3 at 2 with 1, level 2 at 3
// with none, and level 1 takes the remaining entry at 3. Call this after every change to g_table,
// or find_module searches stale ranges.
void build_index() {
  std::sort(g_table.begin(), g_table.end(), table_less);
  int pos = 0;
  for (int level = 5; level >= 2; --level) {
    g_level_start[level] = pos;
    int n = 0;
    while (pos < static_cast<int>(g_table.size()) && g_table[pos].level == level) ++pos, ++n;
    g_level_count[level] = n;
  }
  g_level_start[1] = pos;
  g_level_count[1] = static_cast<int>(g_table.size()) - pos;
}

// An entry's level is the most detailed one its module may write, so the search runs from 5 down
// to the requested level. A module entered at trace0 (3) is found for level 2 but not for level 4.
// The binary search inside each run relies on the module name order set by build_index.
const ModuleEntry* find_module(int level, const char* module) {
  if (g_table.empty() || EdDiag_level < level || level > 5 || module == nullptr) return nullptr;
  for (int l = 5; l >= std::max(level, 1); --l) {
    auto first = g_table.begin() + g_level_start[l];
    auto last = first + g_level_count[l];
    auto hit = std::lower_bound(first, last, module,
                                [](const ModuleEntry& e, const char* m) { return e.module < m; });
    if (hit != last && hit->module == module) return &*hit;
  }
  return nullptr;
}

std::vector<std::string> tokens_of(char* line) {
  std::vector<std::string> tokens;
  char* save = nullptr;
  for (char* t = strtok_r(line, " \t\n,", &save); t != nullptr; t = strtok_r(nullptr, " \t\n,", &save)) {
    tokens.emplace_back(t);
  }
  return tokens;
}

// Applies one configuration line; false ends the reading of the file.
bool apply_line(std::vector<std::string>& t, bool& truncate_on, int caller_truncate) {
  if (strcasecmp(t[0].c_str(), "Highest_level") == 0) {
    EdDiag_level = level_of_word(t[1].c_str());
  } else if (strcasecmp(t[0].c_str(), "Truncate_on_restart") == 0) {
    truncate_on = strcasecmp(t[1].c_str(), "false") != 0;
  } else if (strcasecmp(t[0].c_str(), g_program.c_str()) == 0) {
    // A program line has the form program, module, level word, log file, or program,
    // Highest_level, level word. One with just two fields is skipped and reading goes on.
    if (t.size() < 3) return true;
    if (strcasecmp(t[1].c_str(), "Highest_level") == 0) {
      EdDiag_level = level_of_word(t[2].c_str());
      return true;
    }
    // Here false stops the whole file, not just this line; entries gathered from the lines above
    // stay in the table.
    if (t.size() < 4 || t[3] == "/dev/null") return false;
    g_table.push_back({t[1], level_of_word(t[2].c_str()), t[3]});
    // truncate_on holds what the lines so far have said, so a Truncate_on_restart line affects
    // just the module lines below it.
    if (truncate_on && caller_truncate) {
      FILE* f = fopen(t[3].c_str(), "w");
      if (f) fclose(f);
    }
  }
  return true;
}

// Cuts a format to `room` bytes without leaving a conversion half there.
std::string cut_format(const char* format, size_t room) {
  std::string f(format);
  if (f.size() <= room) return f;
  f.resize(room);
  // Walks the cut text one conversion at a time and drops a last one that has lost its letter.
  // With room 5, "abc %5d" is first cut to "abc %" and then to "abc ". Otherwise vfprintf would be
  // handed an incomplete conversion.
  size_t i = 0;
  while (i < f.size()) {
    if (f[i] != '%') { ++i; continue; }
    size_t j = i + 1;
    while (j < f.size() && strchr("-+ #0123456789.*hlLqjzt", f[j]) != nullptr) ++j;
    if (j >= f.size()) { f.resize(i); break; }
    i = j + 1;
  }
  return f;
}

void local_stamp(char* out15, int* usec) {
  int64_t now = ed_now_us();
  time_t secs = static_cast<time_t>(now / 1000000);
  *usec = static_cast<int>(now % 1000000);
  struct tm tm;
  localtime_r(&secs, &tm);
  // The stamp, such as "Jan 02 03:04:05", is 15 characters, so the caller's array needs 16 bytes.
  strftime(out15, 16, "%b %d %H:%M:%S", &tm);
}

}  // namespace

int EdDiag_cmp(const EdDiagEntry* a, const EdDiagEntry* b) {
  if (a->level != b->level) return a->level > b->level ? -1 : 1;
  return strcmp(a->module, b->module);
}

int EdDiag_init(const char* program, const char* config_path, int truncate) {
  // The first name and the first path given win; later calls cannot replace them while they are
  // kept.
  if (!g_have_program && program != nullptr) {
    g_program = program;
    g_have_program = true;
  }
  if (!g_have_config && config_path != nullptr) {
    g_config = config_path;
    g_have_config = true;
  }
  g_pid = static_cast<int>(getpid());
  int rc = EdDiag_reinit(truncate);
  if (rc != 0) {
    // A path that could not be opened is forgotten so that a later call may supply another one.
    // The program name stays.
    g_config.clear();
    g_have_config = false;
  }
  return rc;
}

int EdDiag_reinit(int truncate) {
  if (!g_have_config) return -1;
  FILE* f = fopen(g_config.c_str(), "r");
  // The file is opened before the table is cleared, so an unreadable file leaves the previous
  // table in use.
  if (f == nullptr) return -1;
  g_table.clear();
  bool truncate_on = true;
  char piece[512];
  while (fgets(piece, sizeof piece, f) != nullptr) {
    if (piece[0] == '#') continue;
    std::vector<std::string> t = tokens_of(piece);
    // apply_line reads t[0] and t[1] without checking, so shorter lines must be dropped here.
    if (t.size() < 2) continue;
    if (!apply_line(t, truncate_on, truncate)) break;
  }
  fclose(f);
  build_index();
  return 0;
}

void EdDiag_sig(int signo) {
  signal(signo, EdDiag_sig);
  EdDiag_reinit(0);
}

int EdDiag_trace_this_level(int level, const char* module) { return find_module(level, module) ? 1 : 0; }

// The returned pointer refers to text inside g_table and is valid until the table is next rebuilt
// or cleared.
const char* EdDiag_logs(int level, const char* module) {
  const ModuleEntry* e = find_module(level, module);
  return e ? e->log.c_str() : nullptr;
}

const char* EdDiag_isolate_base_name(const char* path) {
  if (path == nullptr) return "";
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

char* EdDiag_get_prefix(int level, char* buffer, size_t size) {
  char stamp[16];
  int usec;
  local_stamp(stamp, &usec);
  snprintf(buffer, size, "%.15s %s[%d] %s ", stamp, g_program.c_str(), g_pid, label_of(level));
  return buffer;
}

// Returns 1 once the line has been written, and 0 when the module has no entry for this level or
// its log cannot be opened.
int EdDiag_msg(int level, const char* module, const char* prefix, const char* file, int line,
               const char* format, ...) {
  const ModuleEntry* e = find_module(level, module);
  if (e == nullptr) return 0;
  char stamp[16];
  int usec;
  local_stamp(stamp, &usec);
  char header[1024];
  snprintf(header, sizeof header, "%.15s.%6.6d %s[%d] %s %s:%d:%s", stamp, usec, g_program.c_str(), g_pid,
           label_of(level), EdDiag_isolate_base_name(file), line, prefix ? prefix : "");
  std::string head = header;
  std::string fmt;
  if (format != nullptr) {
    head += ' ';
    if (head.size() > 1022) head.resize(1022);
    // Header and format share 1022 bytes. The limit applies to the format text before its
    // arguments are expanded, so the written line can be longer.
    fmt = cut_format(format, 1022 - head.size());
  } else if (head.size() > 1022) {
    head.resize(1022);
  }
  FILE* out = fopen(e->log.c_str(), "a");
  if (out == nullptr) return 0;
  fputs(head.c_str(), out);
  va_list args;
  va_start(args, format);
  vfprintf(out, fmt.c_str(), args);
  va_end(args);
  fputc('\n', out);
  fclose(out);
  return 1;
}

void EdDiag_err(const char* text) {
  FILE* f = fopen("/dev/console", "w");
  if (f == nullptr) return;
  fprintf(f, "%s%s%s\n", "\a\a", text ? text : "", "\a\a");
  fclose(f);
}

void elog(const char*) {
  // The library's debug switch is off and its log-only switch on in this system.
}

void EdDiag_reset_ForTest() {
  g_table.clear();
  g_program.clear();
  g_config.clear();
  g_have_program = g_have_config = false;
  EdDiag_level = 1;
  // Indexing the empty table sets every count to zero, so no range from the old table survives.
  build_index();
}

// ---- hex dump -----------------------------------------------------------------------------

char* hexDump_str(const void* data, long length, int per_line) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (bytes == nullptr) bytes = reinterpret_cast<const unsigned char*>("");
  // Length 0 means NUL-ended text whose length is measured here; hexDumper relies on this.
  if (length == 0) length = static_cast<long>(strlen(reinterpret_cast<const char*>(bytes)));
  if (per_line <= 0) per_line = 20;
  std::string out;
  char piece[64];
  snprintf(piece, sizeof piece, "Dumping [%ld] bytes.\n", length);
  out += piece;
  out += "      ";
  for (int i = 1; i <= per_line; ++i) {
    snprintf(piece, sizeof piece, "%02d ", i);
    out += piece;
  }
  out += "\n";
  for (long off = 0; off < length; off += per_line) {
    snprintf(piece, sizeof piece, "%05ld ", off);
    out += piece;
    long n = std::min<long>(per_line, length - off);
    // A short last row is padded with blanks to keep the text column aligned. With 25 bytes at 20
    // per line, the second row starts at offset 20 and holds 5 values and 15 blanks.
    for (long i = 0; i < per_line; ++i) {
      if (i < n) {
        snprintf(piece, sizeof piece, "%2x ", bytes[off + i]);
        out += piece;
      } else {
        out += "   ";
      }
    }
    out += " | ";
    for (long i = 0; i < n; ++i) {
      unsigned char c = bytes[off + i];
      // A space (0x20) is shown as a dot too, since the printable range starts at 0x21.
      out += (c >= 0x21 && c <= 0x7E) ? static_cast<char>(c) : '.';
    }
    out += "\n";
  }
  return ed_xstrdup(out.c_str());
}

int hexDump(const void* data, long length, int per_line) {
  char* text = hexDump_str(data, length, per_line);
  printf("%s\n", text);
  free(text);
  return 0;
}

int hexDumpToStr(char* buffer, const void* data, long length, int per_line) {
  char* text = hexDump_str(data, length, per_line);
  strcpy(buffer, text);
  free(text);
  return 0;
}

int hexDumpIt(const void* data, long length) { return hexDump(data, length, 20); }
int hexDumper(const char* text) { return hexDump(text, 0, 20); }
