// Test support: globalresd in a simulated domain of three nodes (with the stand-in of the
// automation manager's control class) and real shell-script applications: start writes a pid
// file, stop removes it, monitor exits 1 while it exists and 2 when not.
//
// Threads: the test's main thread; watches run as child processes.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "platform/domain/domain_config.h"
#include "platform/domain/tests/domain_fixture.h"
#include "platform/rmc/rmac.h"

namespace zq::domain::testing {

class GlobalresDomainTest : public DomainFixture {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/zqgresXXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    apps_ = dir_ + "/apps";
    std::filesystem::create_directories(apps_);
    script("start.sh", "echo started; echo $$ > " + apps_ + "/$1.pid; exit ${START_RC:-0}");
    script("stop.sh", "rm -f " + apps_ + "/$1.pid");
    script("monitor.sh", "test -f " + apps_ + "/$1.pid && exit 1; exit 2");
    script("fail.sh", "echo out-line; echo err-line >&2; exit 3");
    script("env.sh", "env > " + apps_ + "/env.txt");
    ::setenv("ZQ_DOMAIN", dir_.c_str(), 1);
    ::setenv("ZQ_TIME_SCALE", "50", 1);
    tools_ = std::filesystem::absolute(buildDir() + "/platform/domain/").lexically_normal().string();
    std::string rm = std::filesystem::absolute(buildDir() + "/globalres/globalresd").lexically_normal().string();
    std::string control =
        std::filesystem::absolute(buildDir() + "/globalres/zq_droma_control_rm").lexically_normal().string();
    RunResult c = run(tools_ + "zqdomain create " + dir_ + " --nodes 3 --name c1 --rm " + quote(control) + " --rm " +
                      quote(rm));
    ASSERT_EQ(c.rc, 0) << c.out;
    RunResult s = run(tools_ + "zqdomain start " + dir_);
    ASSERT_EQ(s.rc, 0) << s.out;
    // Served once a define reaches the resource manager (this one lacks the required Name).
    for (int k = 1; k <= 3; ++k) {
      ASSERT_TRUE(eventually([&] { return rmc(k, "define NRV.Application UserName=root").out.find("0x18006") != std::string::npos; }))
          << rmc(k, "define NRV.Application UserName=root").out;
    }
  }
  void script(const std::string& name, const std::string& body) {
    std::string path = apps_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
  }
  // The define arguments of an application; each "Key=Value" of extra (blank-separated, a
  // quoted word whole) replaces the default of its key. The commands' time-outs default to 100 s
  // (2 s of real time): the class's own 5 s are 100 ms at the test's time scale, less than a
  // shell script may take to run on a loaded machine, and a command killed at its time-out
  // changes the state the test checks.
  std::string app(const std::string& name, const std::string& extra = "") {
    std::map<std::string, std::string> attrs = {{"Name", name},
                                                {"UserName", "root"},
                                                {"StartCommand", apps_ + "/start.sh " + name},
                                                {"StopCommand", apps_ + "/stop.sh " + name},
                                                {"MonitorCommand", apps_ + "/monitor.sh " + name},
                                                {"StartCommandTimeout", "100"},
                                                {"StopCommandTimeout", "100"},
                                                {"MonitorCommandTimeout", "100"}};
    std::vector<std::string> words;
    std::string cur;
    bool inQuote = false;
    for (char c : extra) {
      if (c == '\'') inQuote = !inQuote;
      else if (c == ' ' && !inQuote) {
        if (!cur.empty()) words.push_back(cur);
        cur.clear();
      } else cur += c;
    }
    if (!cur.empty()) words.push_back(cur);
    for (const auto& w : words) attrs[w.substr(0, w.find('='))] = w.substr(w.find('=') + 1);
    std::string out;
    for (const auto& [k, v] : attrs) out += quote(k + "=" + v) + " ";
    return out;
  }
  std::string fixedOn(int node) {
    return "ResourceType=0 NodeIDs={" + std::to_string(nodeIdFor(node)) + "}";
  }
  // Defines an application through node `at` and waits until node `seenOn` serves it: a define
  // reaches the other nodes' resource managers asynchronously.
  void defineSeen(int at, const std::string& args, const std::string& name, int seenOn) {
    RunResult d = rmc(at, "define NRV.Application " + args);
    ASSERT_EQ(d.rc, 0) << d.out;
    ASSERT_TRUE(eventually([&] {
      return rmc(seenOn, "list NRV.Application -s 'Name == \"" + name + "\"' Name").out.find("Name = " + name) !=
             std::string::npos;
    }));
  }
  // The handle of the resource named name (the first one listed).
  zq_resource_handle_t handleOf(const std::string& name, const std::string& more = "") {
    std::string out = rmc(1, "list NRV.Application -s " + quote("Name == \"" + name + "\"" + more) + " ResourceHandle").out;
    zq_resource_handle_t h{};
    unsigned v[6] = {};
    size_t at = out.find("ResourceHandle = ");
    EXPECT_NE(at, std::string::npos) << out;
    if (at != std::string::npos)
      std::sscanf(out.c_str() + at + 17, "%x %x %x %x %x %x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    h.header[0] = static_cast<uint16_t>(v[0]);
    h.header[1] = static_cast<uint16_t>(v[1]);
    for (int k = 0; k < 4; ++k) h.word[k] = v[k + 2];
    return h;
  }
  // An RMC session of this test process with the RMC of node.
  std::unique_ptr<RMACSessionV1> sessionOn(int node) {
    ::setenv("ZQ_NODE", std::to_string(node).c_str(), 1);
    auto session = std::make_unique<RMACSessionV1>(RMAC_TRACE_LEVEL_NONE, nullptr, 0, MC_SESSION_OPTS_NONE);
    ::unsetenv("ZQ_NODE");
    return session;
  }
  std::string errorLog(int node) { return slurp(dir_ + "/nodes/" + std::to_string(node) + "/root/var/zq/log/error_log"); }
  // Watches sel on node until expr holds (the first event is the current state). act runs once
  // that first event shows: the watch is registered then, and sees every change act makes.
  RunResult watchUntil(int node, const std::string& sel, const std::string& expr, const std::function<void()>& act,
                       const std::string& attrs = "OpState", int count = 2) {
    const std::string file = dir_ + "/until" + std::to_string(++watches_);
    RunResult watched;
    std::thread watcher([&] {
      watched = run("timeout 30 " + tools_ + "zqrmc -n " + std::to_string(node) + " watch NRV.Application -s " +
                    quote(sel) + " -e " + quote(expr) + " --count " + std::to_string(count) + " " + attrs + " > " +
                    file + " 2>&1");
    });
    const std::string first = attrs.substr(0, attrs.find(' '));
    EXPECT_TRUE(eventually([&] { return !attrValues(slurp(file), first).empty(); })) << slurp(file);
    act();
    watcher.join();
    watched.out = slurp(file);
    return watched;
  }
  std::string apps_;
};

}  // namespace zq::domain::testing
