// Test support: the daemon group's protocol of a singleton built without a provider, named its
// context's peer link while it lives, so that the core's paths that propose (a state value, a
// request, the engine's start) run as in a daemon whose provider is not there yet: the protocol
// traces and drops each proposal. A provider made later takes the link's place while it lives.
//
// Threads: construct and destroy on the test's thread, before and after the singleton's threads.
#pragma once

#include "daemon/core/droma.h"
#include "daemon/peer/peer_protocol.h"

namespace zq::peer::testing {

class ProtocolLink {
 public:
  explicit ProtocolLink(DROMA& droma) : protocol_(&droma), context_(droma.context()) {
    other_ = context_.peerLink;
    context_.peerLink = &protocol_;
  }
  ~ProtocolLink() {
    if (context_.peerLink == &protocol_) context_.peerLink = other_;
  }
  ProtocolLink(const ProtocolLink&) = delete;
  ProtocolLink& operator=(const ProtocolLink&) = delete;

  PeerProtocol& protocol() { return protocol_; }

 private:
  PeerProtocol protocol_;
  DaemonContext& context_;
  PeerLink* other_ = nullptr;
};

}  // namespace zq::peer::testing
