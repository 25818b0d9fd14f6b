// PeerProtocol: this daemon's part in the daemon group's protocol: the callbacks the provider
// hands each protocol to, the receiver rules of the peers' messages, and what the core asks of
// the group (PeerLink: the join, the proposals, the settle-down timer, the engine's start and
// stop). It keeps the state of the running protocol (gPhaseState) and the join's retries; the
// cluster view it works on stays in the singleton (DROMA names it a friend), which the rest of
// the daemon reads.
//
// Threads: the callbacks run on the group-services dispatch threads, one protocol at a time (the
// provider's queue sees to it), and only they touch gPhaseState, unlocked by design; the receiver
// rules run on the thread that delivers an approved message; the PeerLink members on any thread
// that proposes (what they share with the singleton under its itsDROMALock).
// Lifetime: the daemon's provider holds the one of the process (DROMAProvider::protocol()) and
// names it its singleton's peer link; a test may make one for the singleton it built.
#pragma once

#include <functional>
#include <memory>

#include "daemon/core/peer_link.h"
#include "daemon/peer/droma_protocol.h"

class DROMA;
class DROMAMigration;
struct DaemonContext;
class Group;
class Message;
class Proposal;

class PeerProtocol final : public PeerLink {
 public:
  // group: the daemon's group-services set-up, whose controller tells the platform's active
  // version (null: none, as in tests).
  explicit PeerProtocol(DROMA* droma, Group* group = nullptr) : its_pDROMA(droma), its_pGroup(group) {}
  // Frees what the phase state still holds (a kept message, an error).
  ~PeerProtocol() override;
  PeerProtocol(const PeerProtocol&) = delete;
  PeerProtocol& operator=(const PeerProtocol&) = delete;

  // ---- what the core asks of the group (PeerLink) ----
  void Join() override;
  void sendState(unsigned long long cvn) override;
  void sendMsg(Message* pMsg) override;
  void sendPeerMsg(MSGID id, char* data, int len) override;
  // Queues START_QUEUED_PROTOCOL on the worker; the worker then runs startQueuedProtocol, which
  // submits the provider's queued proposals.
  void queueStartProtocol() override;
  void startQueuedProtocol() override;
  bool settleDownFired(ResTime* timer) override;
  // A node came up in the host membership (master, not in the cluster yet): starts the wait for
  // the others, or ends it once every node is up and joined.
  void nodeJoinSettleDown(int members, int up, int total) override;
  void nodeLeaveSettleDown() override;
  // Starts the engine on the master in configuration (init: the publisher and engine threads
  // first, unless the engine queue runs already); waits until the engine thread runs.
  void startEngine(bool init) override;
  // Stops automation on the master (delayed: every automated resource is brought offline
  // first, the cluster then reports itself empty); false when the engine does not run here.
  bool stopEngine(bool delayed) override;
  // The singleton's provider (null while there is none).
  Membership* membership() override;

  // ---- the group state value and proposals ----
  // A new group state value (malloc'ed; the caller passes it on, normally to
  // Proposal::setState(value, 60, true)) with cvn, or this daemon's CVN when cvn is 0.
  State* bldState(CVN_t cvn);
  // Hands the proposal to the provider (which owns it then; pProposal is cleared). A provider that
  // refuses it ends the daemon; without a provider the proposal is traced and dropped.
  void proposeProtocol(Proposal*& pProposal);
  // Leaves the daemon group: neither master nor joined, disconnecting.
  void disconnect();

  // ---- the settle-down timer (the singleton's its_pSDT, its_InSDT) ----
  // Every start, change and end of the timer goes through these, under the singleton's
  // itsDROMALock: the Locked ones with it held, the others take it. None is called with the
  // object's lock held (starting and cancelling the timer take and release its reference on the
  // singleton).
  // Starts the timer unless it runs; why and members go to the trace.
  void startSettleDownLocked(const char* why, int members);
  // Whether the timer is started and not firing: it is then held (kept from firing) until it is
  // released or cancelled; again: its time starts over.
  bool holdSettleDownLocked(bool again = false);
  void releaseSettleDownLocked();
  // Cancels and deletes the held timer.
  void cancelSettleDownLocked(const char* why);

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
  // The migration object of the protocol's daemon: its context's, or where the daemon has none
  // (as in tests) a default one on that context. Used by the protocol callbacks, one at a time.
  DROMAMigration& migration();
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

  // The state of the running protocol every callback starts from (see PhaseState).
  PhaseState gPhaseState;
  // Rejected joins retried so far (0 again after a successful join).
  int gJoinRetryCnt = 0;

 private:
  friend struct JoinProtocol;  // the steps of the join (droma_join.cc)

  // The daemon-wide services of the protocol's singleton.
  DaemonContext& context();

  DROMA* its_pDROMA;  // the singleton whose protocol this is (not owned)
  Group* its_pGroup;  // not owned
  // migration()'s default one, with the context it was made on (made again for another one).
  std::unique_ptr<DROMAMigration> its_pDefaultMigration;
  DaemonContext* its_pDefaultMigrationContext = nullptr;
  // The settle-down timer was held for the running join (released when it ends).
  bool its_SettleDownHeld = false;
};
