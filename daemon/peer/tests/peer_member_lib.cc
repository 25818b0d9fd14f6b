/*
 * Drives one group member by turning calls into proposals and notifications into votes or report
 * lines. The senders build a heap Proposal, give it to propose and delete it only when propose
 * returns false. While a protocol runs, the callbacks answer through vote. At its end they free
 * the proposal, and ended reports the line and then wakes the waiters. A message is gathered in
 * its_Incoming across the phases, so it lives from the first phase to the final notification.
 */
#include "daemon/core/daemon_context.h"
#include "daemon/peer/tests/peer_member.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemon/peer/droma_protocol.h"
#include "daemon/peer/message.h"

namespace zq::peer::testing {

// The cast to unsigned char keeps bytes above 0x7f from being sign-extended into the hash. With n
// = 0 the start value comes back, printed as 811c9dc5.
uint32_t checksum(const char* data, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t k = 0; k < n; ++k) h = (h ^ static_cast<unsigned char>(data[k])) * 16777619u;
  return h;
}

std::string payloadOf(unsigned sender, size_t n) {
  std::string s(n, '\0');
  // Without k >> 11 the pattern would repeat every 256 bytes and swapped 2048-byte blocks would
  // look alike. For sender 2, byte 0 is 14 and byte 2048 is 15.
  for (size_t k = 0; k < n; ++k) s[k] = static_cast<char>((k * 31 + sender * 7 + (k >> 11)) & 0xff);
  return s;
}

namespace {

// Gives the base constructor a pointer that outlasts the argument expression. The next call on the
// same thread overwrites the copy.
const Attr* keep(const Attr& a) {
  static thread_local Attr held;
  held = a;
  return &held;
}

}  // namespace

PeerMember::PeerMember(unsigned node) : Provider(keep(daemonGroupAttr(node))), its_Node(node) {}
PeerMember::~PeerMember() = default;

// True means the proposal was taken, not that the member has joined; awaitJoined waits for that.
bool PeerMember::join() {
  auto* p = new Proposal();
  p->setProtocol(JOIN_PROTOCOL);
  if (propose(p)) return true;
  delete p;
  return false;
}

bool PeerMember::sendMessage(size_t n) {
  std::string bytes = payloadOf(its_Node, n);
  // malloc(0) may return null, so an empty message still gets one byte.
  char* data = static_cast<char*>(std::malloc(n > 0 ? n : 1));
  std::memcpy(data, bytes.data(), n);
  auto* p = new Proposal();
  p->setProtocol(MESSAGE_PROTOCOL);
  p->setPhases(N_PHASE);
  auto* header = new MsgHdr(daemonContext(), SENDDELTAS_MSGID, 1, its_Node, false);
  p->setMsg(new Message(header, data, static_cast<int>(n), true, true), true);
  if (propose(p)) return true;
  delete p;
  return false;
}

bool PeerMember::sendState(uint64_t cvn) {
  // calloc leaves the fields not set below at zero.
  auto* s = static_cast<State*>(std::calloc(1, sizeof(State)));
  s->len = sizeof(State);
  s->DROMA_VN = 0x02020001;
  s->CVN = cvn;
  s->endianness = static_cast<uint32_t>(getLocalEndian());
  s->state_VN = gState_VN;
  auto* p = new Proposal();
  p->setProtocol(STATE_PROTOCOL);
  p->setPhases(ONE_PHASE);
  p->setState(reinterpret_cast<char*>(s), sizeof(State), true);
  if (propose(p)) return true;
  delete p;
  return false;
}

// A null vote marks the first phase and a continue vote a later one; approve or reject marks the
// end.
bool PeerMember::inPhase() const { return getVote() == HA_GS_NULL_VOTE || getVote() == HA_GS_VOTE_CONTINUE; }

// Reuses the proposal handed in, so a member's own message stays attached and its next segment can
// go with the vote. The caller's pointer is cleared because the proposal is now either queued or
// deleted.
void PeerMember::vote(Proposal*& p, ha_gs_vote_value_t v) {
  if (p == nullptr) p = new Proposal();
  p->clearState();
  p->setProtocol(VOTE_PROTOCOL);
  p->setVote(v);
  if (!propose(p)) delete p;
  p = nullptr;
}

void PeerMember::ended(const std::string& line, bool message) {
  // Reported before the count changes, so a line is out by the time a waiter wakes.
  if (report) report(line);
  std::lock_guard<std::mutex> g(mu_);
  if (message) ++messages_;
  if (line.rfind("JOINED", 0) == 0) joined_ = true;
  cv_.notify_all();
}

// Pass the count returned last time. A rejected message counts too, and there is no time limit.
int PeerMember::awaitMessages(int seen) {
  std::unique_lock<std::mutex> g(mu_);
  cv_.wait(g, [&] { return messages_ > seen; });
  return messages_;
}

int PeerMember::awaitJoined() {
  std::unique_lock<std::mutex> g(mu_);
  cv_.wait(g, [&] { return joined_; });
  return getMemberCt();
}

void PeerMember::MessageCB(Proposal*& p) {
  if (getVote() == HA_GS_NULL_VOTE) its_Incoming = std::make_unique<Message>();
  // The final notification repeats the segment of the last phase.
  if (getMsg() != nullptr && its_Incoming && !(!inPhase() && its_Incoming->isLastSegment(getMsg(), getMsgLen()))) {
    its_Incoming->peerMsg(getMsg(), getMsgLen());
  }
  if (inPhase()) {
    // For 5120 bytes in three segments, phases 1 and 2 vote continue and phase 3 approves.
    bool ownLeft = p != nullptr && p->isMsg() && p->getMsg()->isMore() != 0;
    bool incomplete = its_Incoming && its_Incoming->isMore() != 0;
    if (p != nullptr && !p->isMsg()) p->setMsg(nullptr, true);
    vote(p, ownLeft || incomplete ? HA_GS_VOTE_CONTINUE : HA_GS_VOTE_APPROVE);
    return;
  }
  char line[160];
  if (getVote() == HA_GS_VOTE_APPROVE && its_Incoming && its_Incoming->getHdr() != nullptr) {
    std::snprintf(line, sizeof line, "MESSAGE len=%d sum=%08x from=%u", its_Incoming->getLen(),
                  checksum(its_Incoming->getData(), static_cast<size_t>(its_Incoming->getLen())),
                  its_Incoming->getHdr()->getSenderID());
  } else {
    std::snprintf(line, sizeof line, "REJECTED message");
  }
  its_Incoming.reset();
  delete p;
  p = nullptr;
  ended(line, true);
}

void PeerMember::StateCB(Proposal*& p) {
  if (inPhase()) return vote(p, HA_GS_VOTE_APPROVE);
  char buf[100];
  int n = getCState(buf, sizeof buf);
  uint64_t cvn = 0;
  // The CVN lies at bytes 8 to 15; a shorter state reports 0.
  if (n >= 16) std::memcpy(&cvn, buf + 8, sizeof cvn);
  char line[80];
  // The rejected format has no conversions, and printf ignores surplus arguments.
  std::snprintf(line, sizeof line, getVote() == HA_GS_VOTE_APPROVE ? "STATE len=%d cvn=%llu" : "REJECTED state",
                n, static_cast<unsigned long long>(cvn));
  delete p;
  p = nullptr;
  ended(line, false);
}

void PeerMember::JoinCB(Proposal*& p) {
  if (inPhase()) return vote(p, HA_GS_VOTE_APPROVE);
  delete p;
  p = nullptr;
  ended(getVote() == HA_GS_VOTE_APPROVE ? "JOINED members=" + std::to_string(getMemberCt()) : "REJECTED join", false);
}

void PeerMember::LeaveCB(Proposal*& p) {
  if (inPhase()) return vote(p, HA_GS_VOTE_APPROVE);
  delete p;
  p = nullptr;
  ended("LEFT members=" + std::to_string(getMemberCt()), false);
}

void PeerMember::ErrorCB(Proposal*& p, bool) {
  // Read the return code before the proposal is deleted; without a proposal it is 0.
  std::string line = "ERROR rc=" + std::to_string(p != nullptr ? p->getGSRC() : 0);
  delete p;
  p = nullptr;
  ended(line, false);
}

}  // namespace zq::peer::testing
