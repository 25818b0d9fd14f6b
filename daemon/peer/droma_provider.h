// The daemon-group provider. Provider wraps the group-services provider of one group: it turns
// the daemon's requests (join, leave, expel, peer message, state value, vote) into queued
// Proposals, keeps at most one protocol that concerns this daemon running, interprets every
// notification, keeps the members' registrations and the current and changing members, and
// reports each protocol through six virtual callbacks. DROMAProvider is the daemon's provider;
// it forwards the callbacks to its owner's protocol (PeerProtocol), which it holds.
//
// Queue: votes and expulsions go to the front, everything else to the end. An expulsion runs
// beside the protocol in progress: a notification of an EXPEL protocol takes the expulsion's
// proposal, any other notification the first proposal that is no expulsion (the running
// proposal, or this daemon's last vote). its_InProtocol counts the protocols the daemon is
// engaged in (expulsions and votes never count); when the count falls to 0 the first queued
// proposal that still waits for its submission goes (doNextProtocol; an expulsion that group
// services took is only waiting for its outcome).
// Ownership: a proposal given to propose belongs to the queue until it is handed to a callback,
// which owns it from then on (it proposes it again or deletes it); a refused one stays with the
// caller. The state values and the message segment of a notification are copied or cleared, so
// nothing points into a notification after its callback.
// Threads: notifications on the group-services dispatch threads (one at a time for this provider),
// requests from any thread. its_ProviderLock (not recursive) guards the queue, the count, the
// flags, the member lists and the registrations; it is released around every group-services
// request except an expulsion, around every callback and during the pause after a collision.
// Lock order: the update controller's lock before this one. Destroy a provider only when no
// notification can arrive for it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "daemon/core/group_attr.h"
#include "daemon/core/membership.h"
#include "daemon/core/qel_mutex.h"
#include "daemon/peer/peer_protocol.h"
#include "platform/gs/gs_provider.h"

class DROMA;
class Group;
class Message;

enum Protocol_t {
  NO_PROTOCOL = 0,
  JOIN_PROTOCOL = 1,
  LEAVE_PROTOCOL = 2,
  EXPEL_PROTOCOL = 3,
  MESSAGE_PROTOCOL = 4,
  STATE_PROTOCOL = 5,
  VOTE_PROTOCOL = 6,
  ERROR_PROTOCOL = 7,
};

enum Phases_t { ONE_PHASE = 1, N_PHASE = 2 };

// Why a proposal was refused before it reached group services.
enum Provider_RC {
  OK_RC = 0,
  NOT_CONNECTED_RC = 1,
  INVALID_MSG_RC = 2,
  VOTE_OWED_RC = 3,
  INVALID_STATE_RC = 4,
  VOTE_INVALID_RC = 5,
  INVALID_VOTE_RC = 6,
  INVALID_PROTOCOL_RC = 7,
  MAX_RC = 8,
};

// Trace names: "JOIN_PROTOCOL" .. "ERROR_PROTOCOL" for 1 to 7, else "UNKNOWN_PROTOCOL";
// "HA_GS_NULL_VOTE" .. "HA_GS_VOTE_REJECT" for 0 to 3, else "UNKNOWN_TYPE".
const char* protocol_name(int protocol);
const char* gs_vote_type_name(int vote);

// The registration of one member: the caller's object for it (not owned) and its member id.
struct CBRegister {
  CBRegister(void* obj, unsigned int memberId) : pObj(obj), id(memberId) {}
  void* pObj;
  unsigned int id;
};

// One member that changes in the running protocol.
struct MEMBER_INFO {
  void* pObj;
  unsigned int id;
  unsigned int leave;   // voluntary-or-failure flags of the departure (0: none given)
  unsigned int reason;  // voluntary leave code (0: none given)
};

// One request to the group, or one vote.
class Proposal {
 public:
  Proposal() = default;
  ~Proposal();
  Proposal(const Proposal&) = delete;
  Proposal& operator=(const Proposal&) = delete;

  // Replaces the message (owned); the previous one is deleted when del is set.
  void setMsg(Message* m, bool del);
  // Replaces the proposed state value by the len bytes at p, owned when freeMe (malloc'ed).
  void setState(char* p, int len, bool freeMe);
  void clearState();
  // Deletes message and state; protocol, vote and leave code back to 0.
  void clearAll();
  // As clearAll, but the message is kept and rewound for resending.
  void reset();
  void setVote(ha_gs_vote_value_t v) { its_Vote = v; }
  void setProtocol(Protocol_t p) { its_Protocol = p; }
  void setPhases(Phases_t p) { its_Phases = p; }
  void setLeaveCode(unsigned int code) { its_LeaveCode = code; }
  void setGSRC(ha_gs_rc_t rc) { its_GS_RC = rc; }
  void setPRC(Provider_RC rc) { its_Provider_RC = rc; }

  Protocol_t getProtocol() const { return its_Protocol; }
  ha_gs_vote_value_t getVote() const { return its_Vote; }
  const ha_gs_state_value_t& getState() const { return its_PState; }
  char* getStateValue() const { return its_PState.gs_state; }
  bool isState() const { return its_PState.gs_state != nullptr && its_PState.gs_length > 0; }
  Message* getMsg() const { return its_pMsg; }
  // A message is present and it is an outgoing one.
  bool isMsg() const;
  ha_gs_rc_t getGSRC() const { return its_GS_RC; }
  Provider_RC getPRC() const { return its_Provider_RC; }
  unsigned int getLeaveCode() const { return its_LeaveCode; }
  Phases_t getPhases() const { return its_Phases; }
  // An expulsion that group services took: it waits only for its outcome.
  bool isSent() const { return its_Sent; }
  void setSent(bool sent) { its_Sent = sent; }

 private:
  Message* its_pMsg = nullptr;
  ha_gs_vote_value_t its_Vote = HA_GS_NULL_VOTE;
  Protocol_t its_Protocol = NO_PROTOCOL;
  ha_gs_state_value_t its_PState{0, nullptr};
  Phases_t its_Phases = N_PHASE;
  unsigned int its_LeaveCode = 0;
  ha_gs_rc_t its_GS_RC = HA_GS_OK;
  Provider_RC its_Provider_RC = OK_RC;
  bool its_freeState = false;
  bool its_Sent = false;
};

class Provider : public qopl_gscl_V1::GSProvider {
 public:
  // owner: the singleton whose group this is (null: none, as for a test's bare member). The
  // provider asks it whether this daemon is the master and has it restart the queue on its
  // worker after a collision or a delayed error.
  explicit Provider(const Attr* attributes, DROMA* owner = nullptr);
  ~Provider() override;
  DROMA* owner() const { return its_pOwner; }

  // ---- requests ----
  // True when the proposal was queued or submitted (the queue then owns it).
  bool propose(Proposal* p);
  // Submits queued proposals while no protocol runs.
  void doNextProtocol();
  // True once group services answered a request HA_GS_NOT_OK: this process's session with them
  // is over (its node gave up its group state, or group services ended), and their died
  // announcement comes on a dispatch thread. A proposal refused from then on is refused for that.
  bool groupServicesLost();

  // ---- registrations ----
  // False only when the id already has a registration with an object.
  bool Register(void* pObj, unsigned int id);
  void UnRegister(unsigned int id);
  // False when the id has no registration; a null obj removes one that has an object.
  bool RegisterChange(unsigned int id, void* obj);
  // The first registration with the id (remove: taken out, the caller owns it). Caller holds
  // the lock.
  CBRegister* findReg(unsigned int id, bool remove);
  // Whether the id is a current member. Caller holds the lock.
  bool findCurrMembers(unsigned int id);

  // ---- the running protocol ----
  // Copy at most len bytes of the current (proposed) state value; the count (getCState: 0 for
  // exactly 4 bytes).
  int getCState(void* buf, int len);
  int getPState(void* buf, int len);
  // The proposer's member id (0: none) and its registered object.
  unsigned int getSender(void*& obj);
  // The registrations of the current members, in membership order; their count.
  int getCurrMembers(std::list<CBRegister*>& out);
  int getChgMembers(std::list<MEMBER_INFO>& out);
  // The segment of the notification being handled (valid during its callback only).
  char* getMsg() const { return its_pData; }
  int getMsgLen() const { return its_DataLen; }
  ha_gs_vote_value_t getVote() const { return its_Vote; }
  unsigned int getPhase() const { return its_Phase; }
  unsigned int getGrpLdr() const { return its_GrpLeaderID; }
  unsigned int getSenderID() const { return its_SenderID; }
  Protocol_t getProtocol() const { return its_Protocol; }
  unsigned int getMyID() const { return its_MyID; }
  int getMemberCt();
  int getChangeCt();
  // Whether the id is a current member (takes the lock).
  bool isMember(unsigned int id);
  // The ids of the current members, in membership order.
  std::vector<unsigned int> getCurrMemberIds();
  // Runs use with the registration's object (null: none) under the lock, so that the object is
  // not unregistered, and so not replaced or destroyed, meanwhile; false without a registration.
  // use must not call the provider.
  bool useRegistered(unsigned int id, const std::function<void(void*)>& use);
  // The expel request submitted with the next EXPEL proposal (owned; freed after its callback).
  void setExpelReq(ha_gs_expel_request_t* request);

  // ---- notifications ----
  void delayedErrorCb(const ha_gs_delayed_error_notification_t* notify) override;
  void nPhaseCb(const ha_gs_n_phase_notification_t* notify) override;
  void approvedCb(const ha_gs_approved_notification_t* notify) override;
  void rejectedCb(const ha_gs_rejected_notification_t* notify) override;
  void announcementCb(const ha_gs_announcement_notification_t* notify) override;
  void mergeCb(const ha_gs_merge_notification_t* notify) override;

  // ---- outcome callbacks (no lock held; each owns the proposal it is given, may be null) ----
  virtual void JoinCB(Proposal*& p);
  virtual void LeaveCB(Proposal*& p);
  virtual void MessageCB(Proposal*& p);
  virtual void StateCB(Proposal*& p);
  virtual void ErrorCB(Proposal*& p, bool type);
  virtual void ExpelCB(Proposal*& p);

  // ---- tests ----
  bool lockFreeForTest();
  int inProtocolForTest();
  bool ioErrorForTest();
  bool joinedForTest();
  std::vector<Proposal*> queueForTest();
  // The bookkeeping of a protocol notification without its callbacks: the provider then reports
  // that notification (its segment included, until the next one); the proposal a callback would
  // get, taken off the queue.
  Proposal* phaseInfoForTest(const ha_gs_protocol_notification_t* notify) { return setPhaseInfo(notify); }

 protected:
  // Submits one proposal (its checks, then the request); the result of the return-code handling.
  bool gs_propose(Proposal* p);
  // Interprets a group-services return code for p (may end the daemon).
  bool process_gsrc(Proposal* p, ha_gs_rc_t rc);
  // Runs the callback of the current protocol with p; clears p.
  void doCB(Proposal*& p);
  enum class Submitted { FAILED, OK, COLLIDED };
  // Submits p (without the lock). Virtual for tests, which run a competing submission first.
  virtual Submitted submit(Proposal* p, Protocol_t kind);

 private:
  bool gs_propose(Proposal* p, Protocol_t kind, ha_gs_rc_t* rcOut);
  bool processCode(Proposal* p, Protocol_t kind, ha_gs_rc_t rc);
  Provider_RC refusal(const Proposal* p, Protocol_t kind) const;
  bool joinResult(Proposal* p, ha_gs_rc_t rc);
  // Whether p is in the queue (lock held).
  bool isQueued(Proposal* p) const;
  // The queued proposal that a notification of protocol concerns (end(): none): an expulsion for
  // an EXPEL protocol, else the first that is no expulsion. Lock held.
  std::list<Proposal*>::iterator queuedFor(Protocol_t protocol);
  // The phase bookkeeping of a protocol notification; returns the proposal the callback gets
  // (taken off the queue), or null.
  Proposal* setPhaseInfo(const ha_gs_protocol_notification_t* notify);
  void onProtocolNotification(const ha_gs_protocol_notification_t* notify);
  void readWhatChanged(const ha_gs_proposal_t* proposal);
  void MembershipChange(const ha_gs_membership_t* list, bool current, const ha_gs_leave_array_t* leaves);
  CBRegister* registrationOf(unsigned int id);
  void expelFrom(const ha_gs_announcement_notification_t* notify);
  // After a collision: the pause (without the lock), then a new submission of the queue.
  void retryAfterCollision();
  void removeFromQueue(Proposal* p);
  // One counted protocol less (never below 0).
  void uncount();
  static void freeExpelRequest(ha_gs_expel_request_t* request);
  // The owner's restart of the queue on its worker (none without an owner).
  void queueStartProtocol();

  DROMA* const its_pOwner;
  // What the last notification said; written under the lock, read by the callbacks without it.
  std::atomic<unsigned int> its_GrpLeaderID{0};
  std::string its_CState;
  std::string its_PState;
  std::atomic<char*> its_pData{nullptr};
  std::atomic<int> its_DataLen{0};
  std::atomic<ha_gs_vote_value_t> its_Vote{HA_GS_NULL_VOTE};
  std::atomic<Protocol_t> its_Protocol{NO_PROTOCOL};
  std::atomic<unsigned int> its_SenderID{0};
  std::atomic<uint16_t> its_Phase{0};
  std::list<MEMBER_INFO> its_ChgMembers;
  // Ids of the current members, in membership order (their registrations are looked up).
  std::vector<unsigned int> its_CurrMembers;
  unsigned int its_MyID = 0;
  Attr its_Attr;
  std::string its_GroupName;  // the attributes' texts, copied
  std::string its_LocalName;
  std::list<Proposal*> its_ProposalList;
  std::list<CBRegister*> its_RegisterList;
  ha_gs_expel_request_t* its_pExpelRequest = nullptr;
  bool its_Error_ToDo = false;
  int its_InProtocol = 0;
  bool its_Joined = false;
  bool its_VoteOwed = false;
  bool its_OnePhase = false;
  bool its_IOError = false;
  bool its_GsLost = false;
  Qel_Mutex its_ProviderLock;
};

// The daemon's provider of the daemon group: forwards the six callbacks to its protocol, and is
// the daemon group the core sees.
class DROMAProvider : public Provider, public Membership {
 public:
  // group: the daemon's group-services set-up, handed to the protocol (null in most tests). The
  // protocol is the owner's peer link while the provider lives.
  DROMAProvider(void* pOwner, Attr* attributes, Group* group = nullptr);
  ~DROMAProvider() override;
  void* getDROMA() { return owner(); }
  // The owner's part in the protocol, which the callbacks are handed to.
  PeerProtocol& protocol() { return its_Protocol; }

  int memberCount() override { return getMemberCt(); }
  void registerMember(void* obj, unsigned int id) override { Register(obj, id); }
  void unregisterMember(unsigned int id) override { UnRegister(id); }
  void goodbye() override { (void)goodbyeGroup(); }

  void JoinCB(Proposal*& p) override;
  void LeaveCB(Proposal*& p) override;
  void MessageCB(Proposal*& p) override;
  void StateCB(Proposal*& p) override;
  void ErrorCB(Proposal*& p, bool type) override;
  void ExpelCB(Proposal*& p) override;

 private:
  PeerProtocol its_Protocol;
  PeerLink* its_pOtherLink = nullptr;  // the owner's link before this provider (given back at its end)
};
