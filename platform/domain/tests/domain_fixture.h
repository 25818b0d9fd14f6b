// Test support: a simulated domain of real processes in a temporary folder, with the sample
// resource manager on every node, and the command-line tools run as child processes.
//
// Threads: the test's main thread. Time runs ZQ_TIME_SCALE times faster in the processes.
#pragma once

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/cu/env.h"

namespace zq::domain::testing {

struct RunResult {
  int rc = -1;
  std::string out;
};

inline std::string buildDir() {
  const char* b = std::getenv("ZQ_BUILD_DIR");
  return b ? b : ".";
}

inline RunResult run(const std::string& cmd) {
  RunResult r;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int status = ::pclose(p);
  r.rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'') q += "'\\''";
    else q += c;
  }
  return q + "'";
}

// Polls cond every 20 ms until it holds or ms of real time have passed, the time cond itself takes
// included (the processes run on their own clocks).
template <class Cond>
bool eventually(Cond cond, int ms = 15000) {
  const env::MonoTime until = env::realMonoNow() + std::chrono::milliseconds(ms);
  while (env::realMonoNow() < until) {
    if (cond()) return true;
    env::realSleepFor(std::chrono::milliseconds(20));
  }
  return cond();
}

class DomainFixture : public ::testing::Test {
 protected:
  // A fresh domain folder (dir_) that the tools (tools_) use, with time 50 times faster.
  void prepareFolder() {
    ::signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/zqdomXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ::setenv("ZQ_DOMAIN", dir_.c_str(), 1);
    ::setenv("ZQ_TIME_SCALE", "50", 1);
    tools_ = std::filesystem::absolute(buildDir() + "/platform/domain/").lexically_normal().string();
  }
  // Creates, without starting it, a domain "c1" of nodes in a fresh folder, running the command
  // line rm on every node.
  void createDomain(int nodes, const std::string& rm) {
    ASSERT_NO_FATAL_FAILURE(prepareFolder());
    RunResult c = run(tools_ + "zqdomain create " + dir_ + " --nodes " + std::to_string(nodes) +
                      " --name c1 --rm " + quote(rm));
    ASSERT_EQ(c.rc, 0) << c.out;
  }
  // A program of the build folder by its path there ("platform/rmfg/zq_ag_sample_rm").
  static std::string built(const std::string& path) {
    return std::filesystem::absolute(buildDir() + "/" + path).lexically_normal().string();
  }
  void startDomain(int nodes, const std::string& extraEnv = "") {
    std::string rm = built("platform/domain/zq_sample_rm");
    createDomain(nodes, extraEnv.empty() ? rm : "/usr/bin/env " + extraEnv + " " + rm);
    if (HasFatalFailure()) return;
    startCreated();
  }
  // Starts the domain made by createDomain; returns once every node's resource managers serve.
  void startCreated() {
    RunResult s = run(tools_ + "zqdomain start " + dir_ + " --wait 60");
    ASSERT_EQ(s.rc, 0) << s.out << run(tools_ + "zqdomain status " + dir_).out;
  }
  void TearDown() override {
    if (dir_.empty()) return;
    run(tools_ + "zqdomain stop " + dir_);
    // ZQ_KEEP_FAILED_DOMAIN keeps the folder of a failed test (traces and logs of every node).
    const char* keep = std::getenv("ZQ_KEEP_FAILED_DOMAIN");
    if (HasFailure() && keep != nullptr && *keep != '\0') {
      std::fprintf(stderr, "domain folder kept: %s\n", dir_.c_str());
    } else {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
    ::unsetenv("ZQ_DOMAIN");
  }
  // The tools run under timeout(1): a call that stalls fails (rc 124) instead of hanging the test.
  RunResult rmc(int node, const std::string& args) {
    return run("timeout -k 5 120 " + tools_ + "zqrmc -n " + std::to_string(node) + " " + args);
  }
  RunResult domain(const std::string& args) { return run("timeout -k 5 300 " + tools_ + "zqdomain " + args); }

  // The pid of node's first resource manager in a status text; 0 when it is not running.
  static int pidIn(const std::string& status, int node) {
    std::regex line("node " + std::to_string(node) + " [^\n]*\n  rm \\S+ running pid ([0-9]+)");
    std::smatch m;
    return std::regex_search(status, m, line) ? std::stoi(m[1]) : 0;
  }
  int rmPid(int node) { return pidIn(domain("status " + dir_).out, node); }
  // The values of one attribute in the output of zqrmc list or watch, in order.
  static std::vector<std::string> attrValues(const std::string& out, const std::string& attr) {
    std::vector<std::string> v;
    std::regex line("  " + attr + " = ([^\n]*)");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
      v.push_back((*it)[1]);
    return v;
  }
  static std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // A zqrmc watch in the background, its output in a file of the domain folder (the file's
  // path); returns once its first event has arrived (attrs: blank-separated names, the first is
  // looked for). It ends with the domain, or stopWatch.
  std::string watchInBackground(int node, const std::string& cls, const std::string& select, const std::string& expr,
                                int count, const std::string& attrs) {
    std::string file = dir_ + "/watch" + std::to_string(++watches_);
    run("(" + tools_ + "zqrmc -n " + std::to_string(node) + " watch " + cls + " -s " + quote(select) + " -e " +
        quote(expr) + " --count " + std::to_string(count) + " " + attrs + " > " + file + " 2>&1 & echo $! > " + file +
        ".pid)");
    std::string first = attrs.substr(0, attrs.find(' '));
    EXPECT_TRUE(eventually([&] { return !attrValues(slurp(file), first).empty(); })) << slurp(file);
    return file;
  }
  void stopWatch(const std::string& file) {
    pid_t pid = static_cast<pid_t>(std::atol(slurp(file + ".pid").c_str()));
    if (pid > 0) ::kill(pid, SIGTERM);
  }

  std::string dir_;
  std::string tools_;
  int watches_ = 0;
};

}  // namespace zq::domain::testing
