/*
 * Keeps one Proc record for each pair of supervised node and configured command, and moves it
 * between waiting, running and ended. The starter forks what is due and the reaper collects exits
 * and sets the next due time; both, and the public calls, meet only through iv_procs, iv_children
 * and iv_stopping under iv_mu, with iv_cv notified when a process starts or ends, a node comes up
 * or stopping begins. Signals are sent without waiting for their effect: a process counts as gone
 * once the reaper has set its pid to 0. Methods ending in Locked expect the caller to hold iv_mu.
 */
#include "platform/domain/supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>

#include "platform/domain/domain_server.h"

extern char** environ;

namespace zq::domain {

namespace {
// Splits at white space only and knows no quotes: prog "a b" gives the three words prog, "a and
// b".
std::vector<std::string> splitWords(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  std::string w;
  while (in >> w) out.push_back(w);
  return out;
}
}  // namespace

// Two supervised nodes and three programs give six records. A node that is down gets its records
// too, with wanted false, so that startNode finds them later.
Supervisor::Supervisor(DomainServer& server, const DomainConfig& config) : iv_server(server), iv_config(config) {
  for (const NodeConfig& n : config.nodes) {
    if (!config.supervises(n.number)) continue;
    for (const std::string& cmd : config.programs) {
      Proc p;
      p.node = n.number;
      p.command = cmd;
      auto words = splitWords(cmd);
      p.program = words.empty() ? "" : std::filesystem::path(words[0]).filename().string();
      p.wanted = n.up;
      iv_procs.push_back(p);
    }
  }
}

// Sends no signal itself, and the reaper returns only with iv_children at 0, so the joins last
// until running processes end. After stopAll both threads are joined already and nothing is left
// to wait for.
Supervisor::~Supervisor() {
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    iv_stopping = true;
  }
  iv_cv.notify_all();
  if (iv_starter.joinable()) iv_starter.join();
  if (iv_reaper.joinable()) iv_reaper.join();
}

// Call it once: assigning to a std::thread that is still joinable terminates the program.
void Supervisor::start() {
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    for (Proc& p : iv_procs) p.due = env::monoNow();
  }
  iv_server.log(std::string("the processes of a node are ended by ") + iv_cage.mode());
  iv_reaper = std::thread([this] { reaper(); });
  iv_starter = std::thread([this] { starter(); });
}

// The caller holds iv_mu across the fork until p.pid is set. A child that ends at once may be
// collected before that, but the reaper needs iv_mu to look its pid up, so the exit is not missed.
void Supervisor::launchLocked(Proc& p) {
  std::string root = iv_config.nodeRoot(p.node);
  std::string logDir = iv_config.nodeLogDir(p.node);
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  std::filesystem::create_directories(logDir, ec);
  std::vector<std::string> words = splitWords(p.command);
  if (words.empty()) {
    // With no word there is nothing to run; clearing wanted makes the starter and readiness pass
    // over the record.
    p.wanted = false;
    return;
  }
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    // Inherited values are dropped rather than followed by a second entry, since getenv usually
    // returns the first match and the child would see the wrong node.
    if (kv.rfind("ZQ_ROOT=", 0) == 0 || kv.rfind("ZQ_NODE=", 0) == 0 || kv.rfind("ZQ_DOMAIN=", 0) == 0) continue;
    envs.push_back(kv);
  }
  envs.push_back("ZQ_ROOT=" + root);
  envs.push_back("ZQ_NODE=" + std::to_string(p.node));
  envs.push_back("ZQ_DOMAIN=" + iv_config.dir);
  // These arrays point into the strings of words and envs, so neither vector may change from here
  // until the exec.
  std::vector<char*> argv, envp;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string out = logDir + "/" + p.program + ".out";
  std::string cage = iv_cage.joinPath(p.node);
  pid_t pid = ::fork();
  if (pid == 0) {
    // The domain's threads block SIGTERM and SIGINT (a thread of its own takes them): the
    // program starts with none blocked.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setsid();
    NodeCage::join(cage);
    // Opened for appending, so the output of earlier runs stays and standard output and error do
    // not overwrite each other.
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    if (::chdir(root.c_str()) != 0) _exit(126);  // env-ok: a forked child ends before exec
    ::execve(argv[0], argv.data(), envp.data());
    ::execvpe(argv[0], argv.data(), envp.data());
    // Reached only when both exec calls failed. Standard error is normally the .out file by now,
    // and the reaper records the end as "exit code 127".
    std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);  // env-ok: a forked child ends before exec
  }
  if (pid < 0) {
    p.due = env::monoNow() + p.backoff;
    return;
  }
  p.pid = pid;
  p.startedAt = env::monoNow();
  // What the previous process reported does not hold for this one, which counts as starting until
  // setServing. The name, lastExit and restarts stay.
  p.noRestart = false;
  p.serving = false;
  p.status.clear();
  ++iv_children;
  iv_server.log("node " + std::to_string(p.node) + ": started " + p.command + " (pid " + std::to_string(pid) + ")");
  iv_cv.notify_all();
}

bool Supervisor::exitedLocked(Proc& p, int status) {
  --iv_children;
  // Notifying before the pid is cleared does no harm: a waiter must get iv_mu back before it tests
  // its condition.
  iv_cv.notify_all();
  p.pid = 0;
  p.serving = false;
  p.lastStatus = status;
  std::string how = WIFEXITED(status) ? "exit code " + std::to_string(WEXITSTATUS(status))
                                      : "signal " + std::to_string(WTERMSIG(status));
  p.lastExit = how;
  iv_server.log("node " + std::to_string(p.node) + ": " + p.program + " ended (" + how + ")" +
                (p.noRestart ? ", not restarted as it asked" : ""));
  if (p.noRestart || !p.wanted || iv_stopping) return false;
  // A process that ran for a while starts again at once; one that keeps failing waits longer.
  if (env::monoNow() - p.startedAt > std::chrono::seconds(60)) p.backoff = std::chrono::seconds(1);
  // Quick failures wait 1, 2, 4, 8, 16, 32 and then 60 s each time (64 is capped). After a run of
  // more than 60 s the wait is 1 s again.
  p.due = env::monoNow() + p.backoff;
  p.backoff = std::min<env::Duration>(p.backoff * 2, std::chrono::seconds(60));
  ++p.restarts;
  iv_cv.notify_all();
  return true;
}

void Supervisor::reaper() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(iv_mu);
      // Without a child waitpid would fail at once with ECHILD, so the thread sleeps here until
      // one is started. When stopping, it stays until the last exit is collected.
      iv_cv.wait(lock, [&] { return iv_children > 0 || iv_stopping; });
      if (iv_children == 0 && iv_stopping) return;
    }
    int status = 0;
    pid_t pid = ::waitpid(-1, &status, 0);
    if (pid < 0) {
      if (errno == ECHILD) {
        std::lock_guard<std::mutex> lock(iv_mu);
        if (iv_stopping) return;
      }
      continue;
    }
    bool ended = false;
    {
      std::lock_guard<std::mutex> lock(iv_mu);
      for (Proc& p : iv_procs) {
        // The call stands first in the expression so that short-circuiting cannot skip recording
        // the exit.
        if (p.pid == pid) ended = !exitedLocked(p, status) || ended;
      }
    }
    // A call waiting for it to start again fails now, as one finding it ended does.
    if (ended) iv_server.servedChanged();
  }
}

void Supervisor::starter() {
  std::unique_lock<std::mutex> lock(iv_mu);
  while (!iv_stopping) {
    env::MonoTime now = env::monoNow();
    // One hour is only the longest sleep when nothing is due; a notification ends it early and the
    // loop works out the times afresh.
    env::MonoTime next = now + std::chrono::hours(1);
    for (Proc& p : iv_procs) {
      if (p.pid || !p.wanted || p.noRestart) continue;
      if (p.due <= now) launchLocked(p);
      else next = std::min(next, p.due);
    }
    env::clock().waitUntil(iv_cv, lock, next);
  }
}

// A process still running is left alone. If stopNode has just killed it and its exit is not yet
// collected, exitedLocked finds wanted true again and starts it after 1 s.
void Supervisor::startNode(uint32_t node) {
  std::lock_guard<std::mutex> lock(iv_mu);
  for (Proc& p : iv_procs) {
    if (p.node != node) continue;
    p.wanted = true;
    p.noRestart = false;
    p.backoff = std::chrono::seconds(1);
    p.due = env::monoNow();
  }
  iv_cv.notify_all();
}

// The child called setsid, so its pid is also its process group's id, and the negative pid reaches
// the whole group.
std::vector<pid_t> Supervisor::leadersLocked(uint32_t node) {
  std::vector<pid_t> out;
  for (Proc& p : iv_procs) {
    if ((node && p.node != node) || !p.pid) continue;
    ::kill(-p.pid, SIGKILL);
    out.push_back(p.pid);
  }
  return out;
}

void Supervisor::stopNode(uint32_t node) {
  std::vector<pid_t> leaders;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    for (Proc& p : iv_procs) {
      // Cleared under the same lock as the kill, so neither the starter nor exitedLocked brings
      // the process back.
      if (p.node == node) p.wanted = false;
    }
    leaders = leadersLocked(node);
  }
  // What the resource managers started goes with them, as on a real node's loss.
  iv_cage.killNode(node, leaders);
}

bool Supervisor::awaitNodeStopped(uint32_t node, std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(iv_mu);
  return iv_cv.wait_for(lock, limit, [&] {
    for (const Proc& p : iv_procs) {
      if (p.node == node && p.pid) return false;
    }
    return true;
  });
}

void Supervisor::stopAll() {
  std::vector<uint32_t> pids;
  std::map<uint32_t, std::vector<pid_t>> leaders;  // by node
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    // Set before anything is asked to stop: from here the starter launches nothing more and exits
    // lead to no restart.
    iv_stopping = true;
    for (Proc& p : iv_procs) {
      // Creates the node's entry even when none of its processes runs, so killNode below also
      // covers what an ended resource manager left behind.
      leaders[p.node];
      if (!p.pid) continue;
      pids.push_back(static_cast<uint32_t>(p.pid));
      leaders[p.node].push_back(p.pid);
    }
  }
  iv_cv.notify_all();
  for (uint32_t pid : pids) iv_server.stopResourceManager(pid);
  std::unique_lock<std::mutex> lock(iv_mu);
  // Real time, not the scaled clock: the resource managers need real time to leave their groups.
  if (!iv_cv.wait_for(lock, std::chrono::seconds(5), [&] { return iv_children == 0; })) {
    // Escalates in steps: SIGTERM to the groups after 5 s, SIGKILL after 2 s more.
    for (Proc& p : iv_procs) {
      if (p.pid) ::kill(-p.pid, SIGTERM);
    }
    if (!iv_cv.wait_for(lock, std::chrono::seconds(2), [&] { return iv_children == 0; })) leadersLocked(0);
  }
  // The starter and the reaper need iv_mu to return, so joining them with it held would deadlock.
  lock.unlock();
  // The commands they started (a monitor still hanging, a detached server) end with the domain.
  for (const auto& [node, pids] : leaders) iv_cage.killNode(node, pids);
  if (iv_starter.joinable()) iv_starter.join();
  if (iv_reaper.joinable()) iv_reaper.join();
}

void Supervisor::attach(uint32_t pid, uint32_t node, const std::string& name) {
  std::lock_guard<std::mutex> lock(iv_mu);
  for (Proc& p : iv_procs) {
    if (p.pid == static_cast<pid_t>(pid)) p.name = name;
  }
}

bool Supervisor::started(uint32_t pid) {
  std::lock_guard<std::mutex> lock(iv_mu);
  for (const Proc& p : iv_procs) {
    // A record that is not running has pid 0, which a caller's 0 would otherwise match.
    if (pid != 0 && p.pid == static_cast<pid_t>(pid)) return true;
  }
  return false;
}

void Supervisor::setStatus(uint32_t pid, const std::string& text) {
  std::lock_guard<std::mutex> lock(iv_mu);
  for (Proc& p : iv_procs) {
    if (p.pid == static_cast<pid_t>(pid)) p.status = text;
  }
}

void Supervisor::setNoRestart(uint32_t pid) {
  std::lock_guard<std::mutex> lock(iv_mu);
  for (Proc& p : iv_procs) {
    if (p.pid == static_cast<pid_t>(pid)) p.noRestart = true;
  }
}

uint32_t Supervisor::pidOf(uint32_t node, const std::string& name) {
  std::lock_guard<std::mutex> lock(iv_mu);
  for (Proc& p : iv_procs) {
    if (p.node == node && p.pid && (p.program == name || p.name == name)) return static_cast<uint32_t>(p.pid);
  }
  return 0;
}

void Supervisor::setServing(uint32_t pid, bool serving) {
  std::lock_guard<std::mutex> lock(iv_mu);
  for (Proc& p : iv_procs) {
    if (p.pid == static_cast<pid_t>(pid)) p.serving = serving;
  }
}

// The order of the tests matters: a process of a stopped node reads as running until its exit is
// collected.
std::string Supervisor::stateOf(const Proc& p) {
  if (p.pid) return "running pid " + std::to_string(p.pid) + (p.serving ? " serving" : " starting");
  if (p.noRestart) return "ended, not restarted";
  if (!p.wanted) return "stopped";
  return "waiting to restart";
}

bool Supervisor::starting(uint32_t node, const std::string& name) {
  std::lock_guard<std::mutex> lock(iv_mu);
  for (const Proc& p : iv_procs) {
    if (p.node != node || !p.wanted || p.serving || (!p.pid && p.noRestart)) continue;
    // A process that has not given its name yet may be the one asked for, so it counts for every
    // name.
    if (name.empty() || p.name.empty() || p.name == name) return true;
  }
  return false;
}

// *why describes one process: the first that is not ready, replaced by one that will not restart.
// With A waiting to restart and B ended for good, it names B and the result is NEVER. With nothing
// wanted the result is READY.
Supervisor::Readiness Supervisor::readiness(std::string* why) {
  std::lock_guard<std::mutex> lock(iv_mu);
  Readiness r = Readiness::READY;
  why->clear();
  for (const Proc& p : iv_procs) {
    if (!p.wanted || (p.pid && p.serving)) continue;
    bool never = !p.pid && p.noRestart;
    if (never || r == Readiness::READY) {
      *why = "node " + std::to_string(p.node) + ": " + p.program + " " + stateOf(p) +
             (p.lastExit.empty() ? "" : " (last exit: " + p.lastExit + ")");
    }
    if (never) return Readiness::NEVER;
    r = Readiness::NOT_YET;
  }
  return r;
}

std::string Supervisor::describe(uint32_t node) {
  std::lock_guard<std::mutex> lock(iv_mu);
  std::string out;
  for (const Proc& p : iv_procs) {
    if (p.node != node) continue;
    // Gives lines such as: rm prog waiting to restart restarts 2 last exit "exit code 1".
    out += "  rm " + p.program + " " + stateOf(p) + " restarts " + std::to_string(p.restarts);
    if (!p.lastExit.empty()) out += " last exit \"" + p.lastExit + "\"";
    if (!p.status.empty()) out += " status \"" + p.status + "\"";
    out += "\n";
  }
  return out;
}

}  // namespace zq::domain
