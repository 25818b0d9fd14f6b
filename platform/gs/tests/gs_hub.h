// Test support: group services for several nodes inside the test's process. One protocol core
// serves one in-process client per node; a request goes into the core on the requesting thread
// and the frames it causes are handed to the clients before the request returns, so nothing
// moves between two calls of the test. Notifications wait in each node's client until the test
// delivers them (settle, step), in node order: the run is the same every time. Time is a manual
// clock the hub installs as the process clock for its life: a phase ends on its time limit only
// when the test moves the clock past it (advance) or says so (passTimeLimits).
//
// Threads: the test's thread drives it; requests may also come from threads of the code under
// test (the hub's lock serialises the core, and it is never held while a notification is
// delivered). Invariants: every provider and subscriber attached to a node's client is destroyed
// before the hub; a node that crashed is never dispatched again and its requests fail.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cu/env.h"
#include "platform/gs/gs_client.h"
#include "platform/gs/gs_core.h"

namespace zq::gs::testing {

class GsHub {
 public:
  // nodesUp: host membership at the start, in the order the nodes came up.
  explicit GsHub(std::vector<uint32_t> nodesUp);
  ~GsHub();
  GsHub(const GsHub&) = delete;
  GsHub& operator=(const GsHub&) = delete;

  // The client of node (connected and set up at first use; a new one after a crash).
  Client& client(uint32_t node);

  // Delivers one queued notification of node on the calling thread; false when none is queued
  // (or the node is held or crashed).
  bool step(uint32_t node);
  // Delivers round the nodes, one notification each in node order, until none is queued; the
  // number delivered.
  int settle();
  // A held node delivers nothing (its process is stuck) until it is let go.
  void hold(uint32_t node, bool held);
  // Node's process ends: its providers fail and leave, it never dispatches again.
  void crash(uint32_t node);
  // Host membership: node goes down (its clients fail) or comes up.
  void nodeChanged(uint32_t node, bool up);

  env::ManualClock& clock() { return clock_; }
  // Moves the clock by d, then ends every phase whose time limit passed (its missing votes take
  // the default vote); the number of phases ended.
  int advance(env::Duration d);
  // Ends every phase waiting for votes as if its time limit passed, whatever the clock says.
  int passTimeLimits();
  // The phases waiting for votes.
  std::vector<GsCore::Phase> waitingForVotes();

 private:
  struct Node {
    std::unique_ptr<Client> client;
    uint64_t conn = 0;
    bool held = false;
  };
  bool fromClient(uint64_t conn, uint32_t node, uint16_t type, uint32_t seq, const std::string& body);
  int endPhases(env::MonoTime now);
  // Hands the core's output to the clients (hub lock held).
  void flushLocked();

  env::ManualClock clock_;
  env::Clock* previousClock_;
  std::mutex mu_;
  GsCore core_;
  uint64_t nextConn_ = 1;
  std::map<uint32_t, Node> nodes_;
  std::map<uint64_t, Client*> byConn_;
  std::vector<std::unique_ptr<Client>> crashed_;  // kept: providers of a crashed node still hold theirs
};

}  // namespace zq::gs::testing
