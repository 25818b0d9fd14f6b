// PeerProtocol: this daemon's part in the daemon group's protocol, the callbacks the provider
// hands each protocol to and the receiver rules of the peers' messages. It works on the
// singleton's state (the cluster view the rest of the daemon reads stays in DROMA) and keeps
// none of its own, so that the protocol reads as one class beside its provider.
//
// Threads: the callbacks run on the group-services dispatch threads, one protocol at a time (the
// provider's queue sees to it); the receiver rules on the thread that delivers an approved message.
// Lifetime: the daemon's provider holds the one of the process (DROMAProvider::protocol()); a
// test may make one for the singleton it built.
#pragma once

#include <functional>

class DROMA;
class Message;
class Proposal;

class PeerProtocol {
 public:
  explicit PeerProtocol(DROMA* droma) : its_pDROMA(droma) {}

  // The six protocol callbacks, on the group-services dispatch threads.
  void JoinCallback(Proposal*& pProposal);
  void LeaveCallback(Proposal*& pProposal);
  void MsgCallback(Proposal*& pProposal);
  void StateCallback(Proposal*& pProposal);
  void ErrorCallback(Proposal*& pProposal, bool type);
  void ExpelCallback(Proposal*& pProposal);
  // After a join, leave or expel: the members' nodes, the master, the configuration quorum, the
  // settle-down timer and the start of the configuration. Always false.
  bool processMembership(bool wasJoined);
  // The master's part of it (the singleton's itsDROMALock held): the settle-down timer and the
  // start of the configuration.
  void settleDown(int members, bool join, bool newMaster);
  // The join's configuration decision: flags, the message and state value this member adds,
  // and its vote.
  void testCVN(Proposal*& pProposal);
  // Settles the active version against the registry's, the installed and the group's; ends
  // the daemon without restart on a level it cannot support.
  void verifyDROMAVersion(Proposal*& pProposal);
  // The start of every protocol callback: the phase, the proposer, the segment delivered (taken
  // into the proposal's message), the current and proposed state values; the proposal becomes
  // a vote. Raises the operation error for a refused segment.
  void getPhaseInfo(Proposal*& pProposal, const char* cb);
  // Handles the message of the proposal in this phase and sets its vote; false when an
  // INVALID_MSGID answer makes this daemon (not the master) reject.
  bool processMsg(Proposal*& pProposal);
  // Runs a protocol callback's body; what it raises is traced and answered, in a phase, with a
  // reject vote (after a final notification the proposal is dropped).
  void runProtocolCallback(Proposal*& pProposal, const char* cb, const std::function<void()>& body);
  // processMsg of an UPDERROR_MSGID.
  void updateError(Proposal* pProposal);
  // The receiver rules of the request, replication, time and migration messages (ids 7 to 11):
  // the vote on a whole message in its phase (true: approve), and the message applied once the
  // protocol ended (approved or not).
  bool votePeerMessage(Message* m);
  void applyPeerMessage(Message* m, bool approved);

 private:
  DROMA* its_pDROMA;  // the singleton whose protocol this is (not owned)
};
