// The restart of a node's programs when the group services replica gives up the node's group
// state for the cluster's (a host that was alone or cut off merges), as a restarted node's rejoin:
// a program does not come back by itself from a lost group services session.
//
// The node goes down before any of its clients loses its session: its programs are no longer
// wanted, and are being ended, when one of them sees the loss. A program that ends on it by itself
// asking not to be started again (the daemon does) is then not taken for one its node will never
// run again (`zqdomain host start --wait` gives up on such a program); every program starts again
// once all have ended.
//
// Threads: dropped on the replica's thread; the restart runs on the server's workers and may
// outlive this object (it keeps only the server and the flag).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/domain/domain_server.h"

namespace zq::node {

class NodeRejoin {
 public:
  NodeRejoin(domain::DomainServer& server, uint32_t node) : iv_server(server), iv_node(node) {}
  // The replica dropped the node's client conn: the first drop of a give-up restarts the node's
  // programs (once for all the clients dropped at that point of the stream).
  void dropped(uint64_t conn);

 private:
  domain::DomainServer& iv_server;
  const uint32_t iv_node;
  // The node's programs restart (shared with the task that restarts them).
  std::shared_ptr<std::atomic<bool>> iv_rejoining = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace zq::node
