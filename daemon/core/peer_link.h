// PeerLink: what the core and the other rooms ask of this daemon's part in the daemon group's
// protocol (daemon/peer's PeerProtocol): the join, the proposals of the group state value and of
// peer messages, the restart of queued protocols, the new master's settle-down timer and the
// engine's start and stop on the master. DROMA forwards its members of the same names here.
//
// Threads: any thread that may propose to the daemon group (the init thread, the worker, the
// request threads, the group-services dispatch threads); the implementation serialises what
// it shares under the singleton's itsDROMALock.
// Lifetime: the daemon's start fills DaemonContext::peerLink once the provider and its
// protocol exist; it stays for the daemon's life.
#pragma once

#include "daemon/core/msg_ids.h"

class Membership;
class Message;
class ResTime;

class PeerLink {
 public:
  virtual ~PeerLink() = default;

  // Proposes the join of the daemon group (nothing when joined already).
  virtual void Join() = 0;
  // Stores a non-zero cvn as this daemon's, then proposes the group state value.
  virtual void sendState(unsigned long long cvn) = 0;
  // Proposes a MESSAGE protocol carrying pMsg (the proposal owns it).
  virtual void sendMsg(Message* pMsg) = 0;
  // Proposes a new message of this daemon: id and the len bytes at data (malloc'ed; owned then).
  virtual void sendPeerMsg(MSGID id, char* data, int len) = 0;
  // Has the worker submit the provider's queued proposals (START_QUEUED_PROTOCOL).
  virtual void queueStartProtocol() = 0;
  // Submits the provider's queued proposals (the worker's START_QUEUED_PROTOCOL).
  virtual void startQueuedProtocol() = 0;
  // A settle-down timer fired: whether it is the running one (which then runs no longer).
  virtual bool settleDownFired(ResTime* timer) = 0;
  // A node came up in the host membership: the master's wait for the other nodes.
  virtual void nodeJoinSettleDown(int members, int up, int total) = 0;
  // A node went down: the master's wait ends.
  virtual void nodeLeaveSettleDown() = 0;
  // Starts the engine on the master in configuration (init: its threads first).
  virtual void startEngine(bool init) = 0;
  // Stops automation on the master; false when the engine does not run here.
  virtual bool stopEngine(bool delayed) = 0;
  // The daemon group as the core sees it (null while there is no provider).
  virtual Membership* membership() = 0;
};
