// Test support: hosts on this machine for multi-host tests (testing/hosts/hosts.sh): each host
// a network namespace on a bridge of its own fixture plus a mount namespace with its own
// /etc/corosync, /var/lib/corosync, /run and /dev/shm, running `corosync -f` with a generated
// corosync.conf and authkey. The destructor kills only what the fixture started and removes its
// interfaces and folder.
//
// Needs root, unshare, nsenter and corosync; skipReason() says why a test has to be skipped.
// Threads: the test's main thread.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/netns_fixture.h"

namespace zq::testing {

class NamespaceHosts {
 public:
  // Empty when hosts can be made here, else the reason to skip.
  static std::string skipReason() {
    std::string why = netnsSkipReason();
    if (!why.empty()) return why;
    for (const char* tool : {"unshare", "nsenter", "corosync", "corosync-cfgtool"}) {
      if (runQuiet(std::string("command -v ") + tool) != 0) return std::string("needs ") + tool;
    }
    return "";
  }

  // `script` is hosts.sh; `quorum` are extra lines of corosync.conf's quorum section
  // (e.g. "two_node: 1", "wait_for_all: 1").
  NamespaceHosts(std::string script, int count, const std::vector<std::string>& quorum = {})
      : iv_script(std::move(script)) {
    char tmpl[] = "/tmp/zq_hosts_XXXXXX";
    if (!::mkdtemp(tmpl)) return;
    iv_dir = tmpl;
    std::string cmd = "up " + iv_dir + " " + std::to_string(count);
    for (const std::string& q : quorum) cmd += " '" + q + "'";
    iv_ok = run(cmd);
  }
  ~NamespaceHosts() {
    if (iv_dir.empty()) return;
    run("down " + iv_dir);
    runQuiet("rm -rf " + iv_dir);
  }
  NamespaceHosts(const NamespaceHosts&) = delete;
  NamespaceHosts& operator=(const NamespaceHosts&) = delete;

  bool ok() const { return iv_ok; }
  const std::string& dir() const { return iv_dir; }
  std::string log(int host, const std::string& name) const { return iv_dir + "/h" + std::to_string(host) + "/" + name; }

  // One more host 10.77.0.`host` on the bridge, without Corosync: a client of the cluster's
  // addresses (exec, spawn and kill work on it as on the others).
  bool guest(int host) { return run("guest " + iv_dir + " " + std::to_string(host)); }
  // Starts argv inside the host with stdout and stderr to the host's log `name`.
  bool spawn(int host, const std::string& name, const std::vector<std::string>& argv) {
    std::string cmd = "spawn " + iv_dir + " " + std::to_string(host) + " " + log(host, name);
    for (const std::string& a : argv) cmd += " '" + a + "'";
    return run(cmd);
  }
  // Runs a shell command line inside the host and waits for it: its exit code (-1 when it did not
  // exit), its output and errors in *out.
  int exec(int host, const std::string& command, std::string* out) {
    std::string quoted = "'";
    for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    FILE* p = ::popen(("bash " + iv_script + " exec " + iv_dir + " " + std::to_string(host) + " sh -c " + quoted + "' 2>&1").c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    size_t n;
    out->clear();
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
    const int rc = ::pclose(p);
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
  // A host crash: kill -9 every process in it (corosync, what was spawned and what that started).
  bool kill(int host) { return run("kill " + iv_dir + " " + std::to_string(host)); }
  bool startCorosync(int host) { return run("start " + iv_dir + " " + std::to_string(host)); }
  // The host's link down (the host keeps running, cut off) / up again.
  bool cut(int host) { return run("cut " + iv_dir + " " + std::to_string(host)); }
  bool mend(int host) { return run("mend " + iv_dir + " " + std::to_string(host)); }
  // nftables in the host drop every packet to and from the given hosts (all the others when
  // none); unblock removes those rules. blockSkipReason() says why nft cannot do it here.
  bool block(int host, const std::vector<int>& peers = {}) {
    std::string cmd = "block " + iv_dir + " " + std::to_string(host);
    for (int p : peers) cmd += " " + std::to_string(p);
    return run(cmd);
  }
  bool unblock(int host) { return run("unblock " + iv_dir + " " + std::to_string(host)); }
  static std::string blockSkipReason() {
    if (runQuiet("command -v nft") != 0) return "needs nft (nftables)";
    if (runQuiet("unshare -n nft add table inet zqprobe") != 0) return "nft cannot add a table in a network namespace here";
    return "";
  }

  static std::string read(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  bool run(const std::string& args) { return runQuiet("bash " + iv_script + " " + args) == 0; }

  std::string iv_script;
  std::string iv_dir;
  bool iv_ok = false;
};

}  // namespace zq::testing
