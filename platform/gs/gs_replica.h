// What a node process uses for group services when the domain's nodes run on several hosts:
// one replica per node process, fed with the FAMILY_GS frames of the node's own clients. Every
// replica applies the same totally ordered stream of inputs (its own clients' and the other
// nodes') to the same deterministic protocol core, and hands each notification only to the
// replica whose client it is for, through the sender the node process gives it.
//
// Threads: onLocalFrame/onLocalClosed may be called from any thread (a replica serialises them);
// the sender and the deactivate runner are called from the replica's own thread, never under
// the caller's lock, in the order the client must see the frames (the reply to a request before
// the notifications it caused).
// Invariants: a connection id names one local client connection for the replica's whole life
// (ids are not reused); after onLocalClosed(conn) the sender is never called for conn again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zq::wire {
struct Frame;
}

namespace zq::gs {

// A FAMILY_GS frame to one local client connection.
using GsSender = std::function<void(uint64_t conn, uint16_t type, uint32_t seq, const std::string& body)>;
// Runs an expelled provider's deactivate command (the absolute path its client gave at setup,
// under the node's install root) with one argument, detached.
using GsDeactivate = std::function<void(uint64_t conn, const std::string& path, const std::string& flag)>;

class GsReplica {
 public:
  virtual ~GsReplica() = default;
  // One FAMILY_GS frame from a local client that said hello; false = malformed, or more than
  // the replica can hold waits to go (the caller closes that connection only). The reply comes
  // later, through the sender.
  virtual bool onLocalFrame(uint64_t conn, const wire::Frame& f) = 0;
  // The local client's connection is gone: its providers fail, its subscriptions end.
  virtual void onLocalClosed(uint64_t conn) = 0;
};

}  // namespace zq::gs
