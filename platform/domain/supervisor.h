// The node supervisor: starts the configured resource managers of every node that is up, each
// with its node's environment (ZQ_ROOT = the node's install root, ZQ_NODE, ZQ_DOMAIN), and
// restarts one that ends, with a back-off (1 s doubling to 60 s, of the environment's clock),
// unless it asked not to be restarted. Taking a node down, and stopping the domain, end every
// process started on the node's behalf (node_cage.h); bringing it up starts them again.
//
// Threads: a reaper thread collects exits, a starter thread starts processes when due; the
// public methods may be called from any thread (one internal mutex).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/cu/env.h"
#include "platform/domain/domain_config.h"
#include "platform/domain/node_cage.h"

namespace zq::domain {

class DomainServer;

class Supervisor {
 public:
  Supervisor(DomainServer& server, const DomainConfig& config);
  ~Supervisor();

  void start();
  // Asks every resource manager to stop, then ends what is left; returns when all are gone.
  void stopAll();
  void startNode(uint32_t node);
  void stopNode(uint32_t node);
  // Waits (real time, at most `limit`) until no process of the node runs; false on time-out.
  bool awaitNodeStopped(uint32_t node, std::chrono::milliseconds limit);

  void attach(uint32_t pid, uint32_t node, const std::string& name);
  // The resource manager announced the classes it serves, or (serving false) its connection
  // closed: until it announces them again it is starting, even before its exit is collected.
  void setServing(uint32_t pid, bool serving = true);
  enum class Readiness { READY, NOT_YET, NEVER };
  // Whether every resource manager of every node that is up serves; NEVER when one ended
  // without restart. *why names those that do not (empty when READY).
  Readiness readiness(std::string* why);
  void setStatus(uint32_t pid, const std::string& text);
  void setNoRestart(uint32_t pid);
  // Whether a resource manager of the node that may be the daemon `name` ("" = any) should run
  // and has not announced its classes yet: it is starting, or waits to restart.
  bool starting(uint32_t node, const std::string& name);
  // The pid of a running resource manager by program or daemon name (0 = none).
  uint32_t pidOf(uint32_t node, const std::string& name);
  // Whether pid is a process the supervisor started and that runs.
  bool started(uint32_t pid);
  std::string describe(uint32_t node);

 private:
  struct Proc {
    uint32_t node = 0;
    std::string command;
    std::string program;        // base name of the command
    std::string name;           // the daemon's own name, from its hello
    pid_t pid = 0;
    bool wanted = true;         // should run (node up, not asked to stay down)
    bool noRestart = false;
    int restarts = 0;
    int lastStatus = -1;
    bool serving = false;       // announced its classes since it started
    std::string lastExit;       // "exit code 1", "signal 9"; "" before the first exit
    env::MonoTime due{};
    env::MonoTime startedAt{};
    env::Duration backoff = std::chrono::seconds(1);
    std::string status;
  };

  void reaper();
  void starter();
  void launchLocked(Proc& p);
  // Records the exit; whether the process is to start again.
  bool exitedLocked(Proc& p, int status);
  static std::string stateOf(const Proc& p);
  // The pids of the node's resource managers that run (every node's with node 0); ends them.
  std::vector<pid_t> leadersLocked(uint32_t node);

  DomainServer& iv_server;
  DomainConfig iv_config;
  NodeCage iv_cage;
  std::mutex iv_mu;
  std::condition_variable iv_cv;
  std::vector<Proc> iv_procs;
  bool iv_stopping = false;
  int iv_children = 0;
  std::thread iv_reaper, iv_starter;
};

}  // namespace zq::domain
