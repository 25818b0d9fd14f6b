#include "platform/cu/cu_procs.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace {

std::mutex gRootMutex;
std::string gProcRoot = "/proc";

std::string currentRoot() {
  std::lock_guard<std::mutex> lock(gRootMutex);
  return gProcRoot;
}

// Read with read(2): a process that ends while its file is read makes the read fail (ESRCH),
// which a file stream turns into an exception. What was read before a failure is kept.
bool readFile(const std::string& path, std::string& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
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

// "pid (name) state ppid pgrp session ...": the name may hold blanks and parentheses, so the
// last ')' ends it. The group and session are read only when full.
std::optional<cu_proc_stat> parseStat(std::string_view stat, bool full) {
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  size_t pos = 0;
  auto skipBlanks = [&] { while (pos < rest.size() && rest[pos] == ' ') ++pos; };
  auto number = [&](pid_t* out) {
    skipBlanks();
    bool negative = pos < rest.size() && rest[pos] == '-';
    if (negative) ++pos;
    long v = 0;
    size_t digits = 0;
    while (pos < rest.size() && rest[pos] >= '0' && rest[pos] <= '9') {
      v = v * 10 + (rest[pos++] - '0');
      if (++digits > 10 || v > 0x7fffffff) return false;
    }
    *out = static_cast<pid_t>(negative ? -v : v);
    return digits > 0;
  };
  cu_proc_stat s;
  skipBlanks();
  if (pos >= rest.size()) return std::nullopt;
  s.state = rest[pos++];
  if (!number(&s.ppid)) return std::nullopt;
  if (full && (!number(&s.pgrp) || !number(&s.session))) return std::nullopt;
  return s;
}

// Calls each(pid, folder, stat text) for every process folder of the table whose stat could be read.
// Returns 0, or the errno value of a table that cannot be read.
int eachProcess(const std::string& root, const std::function<void(pid_t, const std::string&, const std::string&)>& each) {
  DIR* dir = opendir(root.c_str());
  if (dir == nullptr) return errno ? errno : ENOENT;
  while (dirent* entry = readdir(dir)) {
    pid_t pid;
    if (!isPid(entry->d_name, pid)) continue;
    std::string base = root + "/" + entry->d_name;
    std::string stat;
    // A process may end while the table is read: it is simply left out.
    if (readFile(base + "/stat", stat)) each(pid, base, stat);
  }
  closedir(dir);
  return 0;
}

}  // namespace

std::optional<cu_proc_stat> cu_parse_proc_stat_fields(std::string_view stat) { return parseStat(stat, true); }

std::optional<pid_t> cu_parse_proc_stat(std::string_view stat) {
  auto s = parseStat(stat, false);
  if (!s) return std::nullopt;
  return s->ppid;
}

std::vector<cu_proc_stat> cu_read_proc_stats() {
  std::vector<cu_proc_stat> out;
  eachProcess(currentRoot(), [&](pid_t pid, const std::string&, const std::string& stat) {
    if (auto s = parseStat(stat, true)) {
      s->pid = pid;
      out.push_back(*s);
    }
  });
  return out;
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
  std::vector<cu_proc_t> procs;
  int rc = eachProcess(currentRoot(), [&](pid_t pid, const std::string& base, const std::string& stat) {
    auto ppid = cu_parse_proc_stat(stat);
    if (!ppid) return;
    std::string cmdline;
    readFile(base + "/cmdline", cmdline);
    char* command = strdup(commandText(cmdline, stat).c_str());
    if (command != nullptr) procs.push_back({pid, *ppid, command});
  });
  if (rc != 0) return rc;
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
