// Test support: network namespaces the test creates itself, so that interface changes never
// reach the host's own interfaces. Every command goes through "ip -n NAME" or "ip netns exec".
//
// Needs root and namespace support; netnsSkipReason() says why a test has to be skipped.
// Threads: the test's main thread; within() runs its function on a thread of its own that has
// entered the namespace.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

namespace zq::testing {

inline int runQuiet(const std::string& cmd) {
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Empty when namespaces can be used, else the reason to skip.
inline std::string netnsSkipReason() {
  if (::geteuid() != 0) return "needs root to create network namespaces";
  std::string probe = "zqprobe" + std::to_string(::getpid());
  if (runQuiet("ip netns add " + probe) != 0) return "network namespaces are not available (ip netns add failed)";
  runQuiet("ip netns del " + probe);
  return "";
}

class NetNs {
 public:
  explicit NetNs(const std::string& tag) : iv_name("zq" + tag + std::to_string(::getpid())) {
    runQuiet("ip netns del " + iv_name);
    iv_ok = runQuiet("ip netns add " + iv_name) == 0 && ip("link set lo up");
  }
  ~NetNs() {
    if (!iv_ok) return;
    killAll();
    runQuiet("ip netns del " + iv_name);
  }
  NetNs(const NetNs&) = delete;
  NetNs& operator=(const NetNs&) = delete;

  bool ok() const { return iv_ok; }
  const std::string& name() const { return iv_name; }
  // "ip -n NAME args"; true when it exits 0.
  bool ip(const std::string& args) const { return runQuiet("ip -n " + iv_name + " " + args) == 0; }
  // A veth pair zqa <-> zqp, both up, zqa carrying address ("a.b.c.d/len brd x", as ip takes it).
  bool veth(const std::string& address) const {
    return ip("link add zqa type veth peer name zqp") && ip("addr add " + address + " dev zqa") && ip("link set zqa up") &&
           ip("link set zqp up");
  }
  // Kills every process inside the namespace (what a node's loss takes with it).
  void killAll() const { runQuiet("ip netns pids " + iv_name + " | xargs -r kill -9"); }
  // The prefix that runs a program inside the namespace.
  std::string exec() const { return "ip netns exec " + iv_name + " "; }

  // Runs fn on a thread inside the namespace; its exception comes back here.
  template <class F>
  void within(F fn) const {
    std::exception_ptr failure;
    std::thread t([&] {
      try {
        int fd = ::open(("/run/netns/" + iv_name).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter " + iv_name);
        ::close(fd);
        fn();
      } catch (...) {
        failure = std::current_exception();
      }
    });
    t.join();
    if (failure) std::rethrow_exception(failure);
  }

 private:
  std::string iv_name;
  bool iv_ok = false;
};

}  // namespace zq::testing
