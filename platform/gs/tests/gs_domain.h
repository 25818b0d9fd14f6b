// Test support: a simulated domain (zqdomaind in a temporary folder, no resource managers) and
// group services member processes (zq_gs_member) driven through pipes, for the multi-process
// tests and the benchmark.
//
// Threads: the test's main thread. The domain runs ZQ_TIME_SCALE times faster than real time.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/domain/domain_config.h"
#include "platform/gs/gs_client.h"
#include "platform/gs/gs_controller.h"
#include "platform/rmc/domain_link.h"

namespace zq::gs::testing {

// The folder of the running test or benchmark binary (the build folder of platform/gs).
inline std::string binDir() {
  return std::filesystem::canonical("/proc/self/exe").parent_path().string();
}

inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in, int out) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a test or benchmark that dies leaves nothing running
  if (in >= 0) ::dup2(in, 0);
  if (out >= 0) {
    ::dup2(out, 1);
    ::dup2(out, 2);
  }
  for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(args[0], args.data());
  _exit(127);
}

class Domain {
 public:
  ~Domain() { stop(); }

  // daemon: the domain process to run (default: the one beside platform/gs's build folder).
  bool start(unsigned nodes, const std::string& timeScale = "20", const std::string& daemon = "") {
    ::signal(SIGPIPE, SIG_IGN);
    char tmpl[] = "/tmp/zqgsXXXXXX";
    if (!::mkdtemp(tmpl)) return false;
    dir = tmpl;
    config = domain::DomainConfig::make(dir, nodes, "c1");
    config.programs.clear();
    std::string error;
    if (!config.save(&error)) return false;
    for (unsigned k = 1; k <= nodes; ++k) std::filesystem::create_directories(config.nodeRoot(k));
    int log = ::open((dir + "/zqdomaind.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid = spawn({daemon.empty() ? binDir() + "/../domain/zqdomaind" : daemon, dir}, {"ZQ_TIME_SCALE=" + timeScale}, -1,
                log);
    ::close(log);
    ::setenv("ZQ_DOMAIN", dir.c_str(), 1);
    for (int waited = 0; waited < 10000; waited += 20) {
      wire::DomainLink probe;
      if (probe.connectOnly(dir, &error)) return true;
      ::poll(nullptr, 0, 20);
    }
    return false;
  }

  void stop() {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }

  void cleanup() {
    stop();
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }

  // "up" or "down" through the domain's control requests.
  bool node(uint32_t number, const std::string& how) { return control("node", number, {how}); }
  // A control request of the domain ("partition" {"1,2", "3"}, "heal"); whether it was done.
  bool control(const std::string& verb, uint32_t number, const std::vector<std::string>& args) {
    wire::DomainLink link;
    std::string error;
    if (!link.openControl(dir, "gs test", &error)) return false;
    wire::CtlRequest req;
    req.verb = verb;
    req.node = number;
    req.args = args;
    wire::Frame reply;
    wire::CtlResponse resp;
    return link.call(wire::FAMILY_CTL, wire::MSG_CTL_REQUEST, 1, wire::encode(req), &reply) &&
           wire::decode(reply.body, &resp) && resp.rc == 0;
  }

  std::string dir;
  domain::DomainConfig config;
  pid_t pid = -1;
};

// This process as the group services client of node 1 (the domain of ZQ_DOMAIN): the controller
// and two dispatch threads, until the object goes.
class ClientProcess {
 public:
  ClientProcess() : ctl_(0x30012) {
    ::setenv("ZQ_NODE", "1", 1);
    if (ctl_.initialize() != 0) return;
    ok_ = true;
    for (int k = 0; k < 2; ++k) {
      dispatchers_.emplace_back([this] {
        while (ctl_.dispatch(HA_GS_BLOCKING) == 0) {
        }
      });
    }
  }
  ~ClientProcess() {
    zq::gs::Client::instance().disconnect();
    for (std::thread& t : dispatchers_) t.join();
  }
  bool ok() const { return ok_; }

 private:
  qopl_gscl_V3::GSController ctl_;
  std::vector<std::thread> dispatchers_;
  bool ok_ = false;
};

// One member process on a node (default zq_gs_member; program: another one speaking the same way).
class Member {
 public:
  Member(const Domain& d, uint32_t node, const std::string& program = "") {
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return;
    pid_ = spawn({program.empty() ? binDir() + "/zq_gs_member" : program},
                 {"ZQ_DOMAIN=" + d.dir, "ZQ_NODE=" + std::to_string(node), "ZQ_ROOT=" + d.config.nodeRoot(node)},
                 toChild[0], fromChild[1]);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    in_ = toChild[1];
    out_ = fromChild[0];
  }
  ~Member() {
    kill();
    if (in_ >= 0) ::close(in_);
    if (out_ >= 0) ::close(out_);
  }

  void send(const std::string& cmd) {
    std::string l = cmd + "\n";
    (void)!::write(in_, l.data(), l.size());
  }
  // The return code the member printed for a command ("rc CMD N"), -99 on time-out.
  int run(const std::string& cmd) {
    send(cmd);
    std::istringstream words(cmd);
    std::string verb;
    words >> verb;
    std::string line = expect("rc " + verb);
    return line.empty() ? -99 : std::atoi(line.substr(line.rfind(' ') + 1).c_str());
  }
  // The first line not yet taken that holds every word of pattern; "" after ms of real time.
  std::string expect(const std::string& pattern, int ms = 10000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      for (size_t k = 0; k < lines_.size(); ++k) {
        if (!taken_[k] && matches(lines_[k], pattern)) {
          taken_[k] = true;
          return lines_[k];
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (left <= 0 || !readSome(static_cast<int>(left))) return "";
    }
  }
  // Whether a matching line arrives within ms (it is not taken).
  bool sees(const std::string& pattern, int ms) {
    std::string l = expect(pattern, ms);
    return !l.empty();
  }
  void kill() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  void signal(int sig) {
    if (pid_ > 0) ::kill(pid_, sig);
  }
  std::string transcript() const {
    std::string out;
    for (const std::string& l : lines_) out += "  " + l + "\n";
    return out;
  }

 private:
  static bool matches(const std::string& line, const std::string& pattern) {
    std::istringstream want(pattern);
    std::string w;
    while (want >> w) {
      std::istringstream have(line);
      std::string h;
      bool found = false;
      while (!found && have >> h) found = h == w;
      if (!found) return false;
    }
    return true;
  }
  bool readSome(int ms) {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return false;
    partial_.append(buf, static_cast<size_t>(n));
    size_t pos;
    while ((pos = partial_.find('\n')) != std::string::npos) {
      lines_.push_back(partial_.substr(0, pos));
      taken_.push_back(false);
      partial_.erase(0, pos + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string partial_;
  std::vector<std::string> lines_;
  std::vector<bool> taken_;
};

}  // namespace zq::gs::testing
