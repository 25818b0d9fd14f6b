// Group services of the simulated domain: the protocol core (platform/gs/gs_core.h) fed
// directly with the frames of the domain's clients, its node changes and partitions, and the
// time limits and responsiveness checks this service's timer sees pass. Clients speak family
// FAMILY_GS (platform/gs/gs_wire.h) over their domain connection; the provider id's node half is
// always the connection's node.
//
// Threads: the domain's I/O thread calls onFrame/onClosed, control workers call nodeChanged, an
// own timer thread ends phases whose time limit passed and pings clients. One mutex guards
// everything; frames to clients are written under it, so every client sees notifications in
// protocol order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "platform/cu/env.h"
#include "platform/domain/domain_server.h"
#include "platform/gs/gs_core.h"

namespace zq::domain {

class GsService {
 public:
  explicit GsService(DomainServer& server);
  ~GsService();

  void start();
  void stop();
  // One frame of family FAMILY_GS from a client that said hello; false = malformed (the caller
  // closes that connection only).
  bool onFrame(const ConnPtr& c, const wire::Frame& f);
  void onClosed(const ConnPtr& c);
  // A node went up or down: host membership changes; a node going down fails its providers.
  void nodeChanged(uint32_t node, bool up);
  // The domain is cut into sides (node -> 1 or 2): every group splits into one group per side,
  // in which the other side's providers failed; each side's host membership loses the other's
  // nodes.
  void partition(const std::map<uint32_t, int>& sides);
  // The cut ends: the groups of side `keep` are the domain's groups again, the other side's are
  // dropped (its nodes were taken down first).
  void heal(int keep);

 private:
  // A client connection and its responsiveness check: a ping every interval, answered within
  // the limit.
  struct Local {
    ConnPtr conn;
    env::MonoTime nextPing{}, pingDeadline{};
    uint32_t pingSeq = 0;       // 0 = no ping outstanding
    bool late = false;          // announced as not responding
  };

  void armPingLocked(Local& l);
  void pingsLocked(env::MonoTime* next);
  void pongLocked(Local& l, uint32_t seq);
  void flushLocked();
  void deactivateLocked(const gs::GsCore::Deactivate& d);
  void timerLoop();

  DomainServer& iv_server;
  std::mutex iv_mu;
  std::condition_variable iv_cv;
  bool iv_stopping = false;
  gs::GsCore iv_core;
  std::map<uint64_t, Local> iv_locals;
  std::thread iv_timer;
  uint32_t iv_nextPing = 1;
};

// Runs an expelled provider's deactivate command (path under the node's install root) with one
// argument on a node of this process, its output appended to the node's "deactivate.out".
void runDeactivate(DomainServer& server, uint32_t node, const std::string& path, const std::string& flag);

}  // namespace zq::domain
