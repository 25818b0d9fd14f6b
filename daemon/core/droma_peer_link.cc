// The singleton's members that hand the daemon group's work to the context's peer link, so that
// the core and the other rooms keep asking the singleton while the protocol lives in daemon/peer.
#include <cstdlib>

#include "daemon/core/droma.h"
#include "daemon/core/peer_link.h"

void DROMA::Join() {
  if (PeerLink* link = context().peerLink) link->Join();
}

void DROMA::sendState(unsigned long long cvn) {
  if (PeerLink* link = context().peerLink) link->sendState(cvn);
}

bool DROMA::sendMsg(Message* pMsg) {
  PeerLink* link = context().peerLink;
  if (link == nullptr) return false;
  link->sendMsg(pMsg);
  return true;
}

void DROMA::sendPeerMsg(MSGID id, char* data, int len) {
  PeerLink* link = context().peerLink;
  if (link == nullptr) {
    std::free(data);  // no group to send to (a daemon without provider): the message is owned here
    return;
  }
  link->sendPeerMsg(id, data, len);
}

void DROMA::queueStartProtocol() {
  if (PeerLink* link = context().peerLink) link->queueStartProtocol();
}

void DROMA::startQueuedProtocol() {
  if (PeerLink* link = context().peerLink) link->startQueuedProtocol();
}

bool DROMA::settleDownFired(ResTime* timer) {
  PeerLink* link = context().peerLink;
  return link != nullptr && link->settleDownFired(timer);
}

void DROMA::nodeJoinSettleDown(int members, int up, int total) {
  if (PeerLink* link = context().peerLink) link->nodeJoinSettleDown(members, up, total);
}

void DROMA::nodeLeaveSettleDown() {
  if (PeerLink* link = context().peerLink) link->nodeLeaveSettleDown();
}

void DROMA::startEngine(bool init) {
  if (PeerLink* link = context().peerLink) link->startEngine(init);
}

bool DROMA::stopEngine(bool delayed) {
  PeerLink* link = context().peerLink;
  return link != nullptr && link->stopEngine(delayed);
}

Membership* DROMA::membership() {
  PeerLink* link = context().peerLink;
  return link != nullptr ? link->membership() : nullptr;
}
