#include "platform/domain/node_cage.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/cu/cu_procs.h"
#include "platform/cu/env.h"

namespace zq::domain {

namespace {

// The mount point of the cgroup v2 hierarchy ("" when there is none).
std::string cgroup2Mount() {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    size_t dash = line.find(" - ");
    if (dash == std::string::npos || line.compare(dash + 3, 8, "cgroup2 ") != 0) continue;
    std::istringstream words(line.substr(0, dash));
    std::string w, mount;
    for (int k = 0; k < 5 && words >> w; ++k) mount = w;  // the fifth field
    return mount;
  }
  return "";
}

// This process's own folder in the cgroup v2 hierarchy ("/" at its root).
std::string ownCgroup() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("0::", 0) == 0) return line.substr(3);
  }
  return "/";
}

bool writeText(const std::string& path, const char* text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = ::write(fd, text, std::char_traits<char>::length(text));
  ::close(fd);
  return n > 0;
}

std::vector<pid_t> readPids(const std::string& path) {
  std::ifstream in(path);
  std::vector<pid_t> out;
  pid_t pid;
  while (in >> pid) out.push_back(pid);
  return out;
}

// Folders that domain processes which ended without removing them left in parent: those of
// processes that no longer run, once nothing runs in them.
void removeStale(const std::string& parent) {
  DIR* d = ::opendir(parent.c_str());
  if (!d) return;
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.rfind("zqdomain-", 0) != 0) continue;
    pid_t owner = static_cast<pid_t>(std::atoi(name.c_str() + 9));
    if (owner > 0 && ::kill(owner, 0) != 0 && errno == ESRCH) stale.push_back(parent + "/" + name);
  }
  ::closedir(d);
  for (const std::string& dir : stale) {
    if (DIR* n = ::opendir(dir.c_str())) {
      while (dirent* e = ::readdir(n)) {
        if (std::string(e->d_name).rfind("node-", 0) == 0) ::rmdir((dir + "/" + e->d_name).c_str());
      }
      ::closedir(n);
    }
    ::rmdir(dir.c_str());
  }
}

}  // namespace

NodeCage::NodeCage(bool useCgroup) {
  std::string mount = useCgroup ? cgroup2Mount() : "";
  if (mount.empty()) return;
  std::string own = ownCgroup();
  std::string parent = mount + (own == "/" ? "" : own);
  removeStale(parent);
  std::string base = parent + "/zqdomain-" + std::to_string(::getpid());
  if (::mkdir(base.c_str(), 0755) != 0 && errno != EEXIST) return;
  if (::access((base + "/cgroup.kill").c_str(), W_OK) != 0) {
    ::rmdir(base.c_str());
    return;
  }
  iv_base = base;
}

NodeCage::~NodeCage() {
  if (iv_base.empty()) return;
  for (auto& [node, dir] : iv_nodes) {
    killNode(node, {});
    ::rmdir(dir.c_str());
  }
  ::rmdir(iv_base.c_str());
}

std::string NodeCage::nodeDir(uint32_t node) {
  std::lock_guard<std::mutex> lock(iv_mu);
  auto it = iv_nodes.find(node);
  if (it != iv_nodes.end()) return it->second;
  std::string dir = iv_base + "/node-" + std::to_string(node);
  if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return "";
  iv_nodes[node] = dir;
  return dir;
}

std::string NodeCage::joinPath(uint32_t node) {
  if (iv_base.empty()) return "";
  std::string dir = nodeDir(node);
  return dir.empty() ? "" : dir + "/cgroup.procs";
}

void NodeCage::join(const std::string& path) {
  if (path.empty()) return;
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  ssize_t n = ::write(fd, "0", 1);
  (void)n;  // a child that cannot join runs all the same: the sweep still finds its session
  ::close(fd);
}

std::vector<pid_t> NodeCage::sweep(const std::vector<pid_t>& leaders, bool childrenOnly) {
  std::set<pid_t> roots(leaders.begin(), leaders.end());
  roots.erase(0);
  std::set<pid_t> found;
  if (roots.empty()) return {};
  std::vector<cu_proc_stat> all = cu_read_proc_stats();
  if (childrenOnly) {
    std::set<pid_t> children;
    for (const cu_proc_stat& s : all) {
      if (roots.count(s.pid) && s.ppid == ::getpid()) children.insert(s.pid);
    }
    roots.swap(children);
  }
  // An ended process waiting for its parent to collect it is no longer running.
  std::erase_if(all, [](const cu_proc_stat& s) { return s.state == 'Z'; });
  // Descendants are added until nothing changes: a child may be listed before its parent.
  for (bool grew = true; grew;) {
    grew = false;
    for (const cu_proc_stat& s : all) {
      if (found.count(s.pid) || s.pid == ::getpid()) continue;
      if (roots.count(s.pid) || roots.count(s.session) || roots.count(s.pgrp) || found.count(s.ppid)) {
        found.insert(s.pid);
        grew = true;
      }
    }
  }
  return {found.begin(), found.end()};
}

std::vector<pid_t> NodeCage::members(uint32_t node, const std::vector<pid_t>& leaders) {
  std::string dir = iv_base.empty() ? "" : nodeDir(node);
  std::vector<pid_t> out = sweep(leaders, !dir.empty());
  if (!dir.empty()) {
    std::vector<pid_t> caged = readPids(dir + "/cgroup.procs");
    out.insert(out.end(), caged.begin(), caged.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

void NodeCage::killNode(uint32_t node, const std::vector<pid_t>& leaders) {
  std::string dir = iv_base.empty() ? "" : nodeDir(node);
  env::MonoTime until = env::realMonoNow() + std::chrono::seconds(1);
  for (;;) {
    // The sweep from the leaders runs beside the cgroup: a resource manager forked a moment ago
    // has not joined it yet (it would run its program afterwards), and one that could not join
    // runs outside it.
    std::vector<pid_t> outside = sweep(leaders, !dir.empty());
    std::vector<pid_t> caged = dir.empty() ? std::vector<pid_t>{} : readPids(dir + "/cgroup.procs");
    if ((outside.empty() && caged.empty()) || env::realMonoNow() >= until) return;
    if (!caged.empty() && !writeText(dir + "/cgroup.kill", "1")) {
      outside.insert(outside.end(), caged.begin(), caged.end());
    }
    for (pid_t pid : outside) ::kill(pid, SIGKILL);
    env::realSleepFor(std::chrono::milliseconds(10));
  }
}

bool NodeCage::endLeftOf(pid_t owner) {
  const std::string mount = cgroup2Mount();
  if (mount.empty()) return false;
  const std::string own = ownCgroup();
  const std::string base = mount + (own == "/" ? "" : own) + "/zqdomain-" + std::to_string(owner);
  struct stat st {};
  if (::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::vector<std::string> dirs;
  if (DIR* d = ::opendir(base.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (std::string(e->d_name).rfind("node-", 0) == 0) dirs.push_back(base + "/" + e->d_name);
    }
    ::closedir(d);
  }
  // cgroup.kill of the folder ends its whole subtree.
  const env::MonoTime until = env::realMonoNow() + std::chrono::seconds(5);
  for (;;) {
    bool empty = readPids(base + "/cgroup.procs").empty();
    for (const std::string& dir : dirs) empty = empty && readPids(dir + "/cgroup.procs").empty();
    if (empty || env::realMonoNow() >= until) break;
    (void)writeText(base + "/cgroup.kill", "1");
    env::realSleepFor(std::chrono::milliseconds(20));
  }
  for (const std::string& dir : dirs) ::rmdir(dir.c_str());
  ::rmdir(base.c_str());
  return true;
}

}  // namespace zq::domain
