#include "platform/cu/cu_procs.h"

#include <dirent.h>
#include <errno.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

namespace {

std::mutex gRootMutex;
std::string gProcRoot = "/proc";

std::string currentRoot() {
  std::lock_guard<std::mutex> lock(gRootMutex);
  return gProcRoot;
}

bool readFile(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  out = all.str();
  return true;
}

bool isPid(const char* name, pid_t& pid) {
  if (*name == '\0') return false;
  long v = 0;
  for (const char* c = name; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    v = v * 10 + (*c - '0');
    if (v > 0x7fffffff) return false;
  }
  pid = static_cast<pid_t>(v);
  return true;
}

// The command line with NULs as blanks; the name from stat when the process has no command line.
std::string commandText(const std::string& cmdline, std::string_view stat) {
  std::string text = cmdline;
  while (!text.empty() && text.back() == '\0') text.pop_back();
  for (char& c : text) {
    if (c == '\0') c = ' ';
  }
  if (!text.empty()) return text;
  size_t open = stat.find('(');
  size_t close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return "[]";
  return "[" + std::string(stat.substr(open + 1, close - open - 1)) + "]";
}

}  // namespace

std::optional<pid_t> cu_parse_proc_stat(std::string_view stat) {
  // "pid (name) state ppid ...": the name may hold blanks and parentheses, so the last ')' ends it.
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  size_t pos = 0;
  auto skipBlanks = [&] { while (pos < rest.size() && rest[pos] == ' ') ++pos; };
  skipBlanks();
  if (pos >= rest.size()) return std::nullopt;
  ++pos;  // state letter
  skipBlanks();
  bool negative = pos < rest.size() && rest[pos] == '-';
  if (negative) ++pos;
  long v = 0;
  size_t digits = 0;
  while (pos < rest.size() && rest[pos] >= '0' && rest[pos] <= '9') {
    v = v * 10 + (rest[pos++] - '0');
    if (++digits > 10 || v > 0x7fffffff) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  return static_cast<pid_t>(negative ? -v : v);
}

std::string cu_set_proc_root_for_test(std::string root) {
  std::lock_guard<std::mutex> lock(gRootMutex);
  std::string old = gProcRoot;
  gProcRoot = root.empty() ? "/proc" : std::move(root);
  return old;
}

int cu_get_procs_1(cu_proc_t** out, unsigned* count) {
  if (out == nullptr || count == nullptr) return EINVAL;
  *out = nullptr;
  *count = 0;
  std::string root = currentRoot();
  DIR* dir = opendir(root.c_str());
  if (dir == nullptr) return errno ? errno : ENOENT;
  std::vector<cu_proc_t> procs;
  while (dirent* entry = readdir(dir)) {
    pid_t pid;
    if (!isPid(entry->d_name, pid)) continue;
    std::string base = root + "/" + entry->d_name;
    std::string stat, cmdline;
    // A process may end while the table is read: it is simply left out.
    if (!readFile(base + "/stat", stat)) continue;
    auto ppid = cu_parse_proc_stat(stat);
    if (!ppid) continue;
    readFile(base + "/cmdline", cmdline);
    char* command = strdup(commandText(cmdline, stat).c_str());
    if (command == nullptr) continue;
    procs.push_back({pid, *ppid, command});
  }
  closedir(dir);
  auto* array = static_cast<cu_proc_t*>(std::malloc(sizeof(cu_proc_t) * (procs.empty() ? 1 : procs.size())));
  if (array == nullptr) {
    for (auto& p : procs) std::free(p.command);
    return ENOMEM;
  }
  std::copy(procs.begin(), procs.end(), array);
  *out = array;
  *count = static_cast<unsigned>(procs.size());
  return 0;
}

void cu_free_procs_1(cu_proc_t* procs, unsigned count) {
  if (procs == nullptr) return;
  for (unsigned k = 0; k < count; ++k) std::free(procs[k].command);
  std::free(procs);
}
