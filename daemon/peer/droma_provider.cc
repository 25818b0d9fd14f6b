#include "daemon/peer/droma_provider.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/peer/message.h"
#include "platform/cu/env.h"
#include "platform/gs/gs_names.h"

using Lock = std::unique_lock<Qel_Mutex>;

const char* protocol_name(int protocol) {
  static const char* const kNames[] = {"JOIN_PROTOCOL",    "LEAVE_PROTOCOL", "EXPEL_PROTOCOL", "MESSAGE_PROTOCOL",
                                       "STATE_PROTOCOL",   "VOTE_PROTOCOL",  "ERROR_PROTOCOL"};
  return protocol >= 1 && protocol <= 7 ? kNames[protocol - 1] : "UNKNOWN_PROTOCOL";
}

const char* gs_vote_type_name(int vote) {
  static const char* const kNames[] = {"HA_GS_NULL_VOTE", "HA_GS_VOTE_APPROVE", "HA_GS_VOTE_CONTINUE",
                                       "HA_GS_VOTE_REJECT"};
  return vote >= 0 && vote <= 3 ? kNames[vote] : "UNKNOWN_TYPE";
}

// ---- Proposal ----

Proposal::~Proposal() {
  delete its_pMsg;
  if (its_freeState) std::free(its_PState.gs_state);
}

void Proposal::setMsg(Message* m, bool del) {
  if (del && its_pMsg != m) delete its_pMsg;
  its_pMsg = m;
}

void Proposal::setState(char* p, int len, bool freeMe) {
  if (its_freeState && its_PState.gs_state != p) std::free(its_PState.gs_state);
  its_PState.gs_state = p;
  its_PState.gs_length = p != nullptr ? len : 0;
  its_freeState = freeMe;
}

void Proposal::clearState() { setState(nullptr, 0, false); }

void Proposal::clearAll() {
  setMsg(nullptr, true);
  reset();
}

void Proposal::reset() {
  if (its_pMsg != nullptr) its_pMsg->reset();
  clearState();
  its_Protocol = NO_PROTOCOL;
  its_Vote = HA_GS_NULL_VOTE;
  its_LeaveCode = 0;
}

bool Proposal::isMsg() const { return its_pMsg != nullptr && its_pMsg->getType(); }

// ---- Provider: set-up and registrations ----

Provider::Provider(const Attr* attributes, DROMA* owner)
    : GSProvider(attributes && attributes->groupName ? attributes->groupName : "",
                 static_cast<uint16_t>(attributes ? attributes->instNO : 0),
                 attributes && attributes->localname ? attributes->localname : ""),
      its_pOwner(owner) {
  if (attributes != nullptr) its_Attr = *attributes;
  its_GroupName = its_Attr.groupName ? its_Attr.groupName : "";
  its_Attr.groupName = its_GroupName.c_str();
  its_LocalName = its_Attr.localname ? its_Attr.localname : "";
  its_Attr.localname = its_LocalName.c_str();
  its_MyID = its_Attr.myID;
  ha_gs_group_attributes_t a{};
  a.gs_sizeof_group_attributes = HA_GS_GROUP_ATTRIBUTES_SIZE;
  a.gs_client_version = its_Attr.vn;
  a.gs_batch_control = HA_GS_BATCH_BOTH;
  a.gs_num_phases = HA_GS_N_PHASE;
  a.gs_default_vote = HA_GS_VOTE_REJECT;
  a.gs_merge_control = HA_GS_DISSOLVE_MERGE;
  a.gs_time_limit = its_Attr.to;
  a.gs_group_name = its_Attr.groupName;
  a.gs_source_group_name = nullptr;
  // Taken as they are: the provider has not joined and the group name is its own.
  static_cast<void>(GSProvider::change_attributes(&a));
}

Provider::~Provider() {
  for (CBRegister* r : its_RegisterList) delete r;
  for (Proposal* p : its_ProposalList) delete p;
  freeExpelRequest(its_pExpelRequest);
}

bool Provider::Register(void* pObj, unsigned int id) {
  Lock g(its_ProviderLock);
  CBRegister* r = findReg(id, false);
  if (r == nullptr) {
    its_RegisterList.push_back(new CBRegister(pObj, id));
    return true;
  }
  if (r->pObj != nullptr) return false;
  r->pObj = pObj;
  return true;
}

void Provider::UnRegister(unsigned int id) {
  Lock g(its_ProviderLock);
  delete findReg(id, true);
}

bool Provider::RegisterChange(unsigned int id, void* obj) {
  Lock g(its_ProviderLock);
  CBRegister* r = findReg(id, false);
  if (r == nullptr) return false;
  if (obj != nullptr) {
    r->pObj = obj;
  } else if (r->pObj != nullptr) {
    delete findReg(id, true);
  }
  return true;
}

CBRegister* Provider::findReg(unsigned int id, bool remove) {
  for (auto it = its_RegisterList.begin(); it != its_RegisterList.end(); ++it) {
    if ((*it)->id != id) continue;
    CBRegister* r = *it;
    if (remove) its_RegisterList.erase(it);
    return r;
  }
  return nullptr;
}

CBRegister* Provider::registrationOf(unsigned int id) {
  CBRegister* r = findReg(id, false);
  if (r == nullptr) {
    r = new CBRegister(nullptr, id);
    its_RegisterList.push_back(r);
  }
  return r;
}

bool Provider::findCurrMembers(unsigned int id) {
  return std::find(its_CurrMembers.begin(), its_CurrMembers.end(), id) != its_CurrMembers.end();
}

// ---- Provider: the running protocol ----

namespace {

int copyState(const std::string& from, void* buf, int len) {
  if (len < 1 || buf == nullptr) return 0;
  int n = std::min(len, static_cast<int>(from.size()));
  if (n > 0) std::memcpy(buf, from.data(), static_cast<size_t>(n));
  return n;
}

}  // namespace

int Provider::getCState(void* buf, int len) {
  Lock g(its_ProviderLock);
  int n = copyState(its_CState, buf, len);
  return n == 4 ? 0 : n;
}

int Provider::getPState(void* buf, int len) {
  Lock g(its_ProviderLock);
  return copyState(its_PState, buf, len);
}

unsigned int Provider::getSender(void*& obj) {
  Lock g(its_ProviderLock);
  CBRegister* r = its_SenderID != 0 ? findReg(its_SenderID, false) : nullptr;
  obj = r != nullptr ? r->pObj : nullptr;
  return its_SenderID;
}

int Provider::getCurrMembers(std::list<CBRegister*>& out) {
  Lock g(its_ProviderLock);
  out.clear();
  for (unsigned int id : its_CurrMembers) out.push_back(registrationOf(id));
  return static_cast<int>(out.size());
}

int Provider::getChgMembers(std::list<MEMBER_INFO>& out) {
  Lock g(its_ProviderLock);
  out = its_ChgMembers;
  return static_cast<int>(out.size());
}

int Provider::getMemberCt() {
  Lock g(its_ProviderLock);
  return static_cast<int>(its_CurrMembers.size());
}

bool Provider::isMember(unsigned int id) {
  Lock g(its_ProviderLock);
  return findCurrMembers(id);
}

std::vector<unsigned int> Provider::getCurrMemberIds() {
  Lock g(its_ProviderLock);
  return its_CurrMembers;
}

bool Provider::useRegistered(unsigned int id, const std::function<void(void*)>& use) {
  Lock g(its_ProviderLock);
  CBRegister* r = findReg(id, false);
  if (r == nullptr) return false;
  use(r->pObj);
  return true;
}

int Provider::getChangeCt() {
  Lock g(its_ProviderLock);
  return static_cast<int>(its_ChgMembers.size());
}

void Provider::setExpelReq(ha_gs_expel_request_t* request) {
  Lock g(its_ProviderLock);
  if (its_pExpelRequest != request) freeExpelRequest(its_pExpelRequest);
  its_pExpelRequest = request;
}

void Provider::freeExpelRequest(ha_gs_expel_request_t* request) {
  if (request == nullptr) return;
  if (request->gs_expel_list != nullptr) delete[] request->gs_expel_list->gs_providers;
  delete request->gs_expel_list;
  delete request;
}

void Provider::uncount() {
  if (its_InProtocol > 0) {
    --its_InProtocol;
  } else {
    droma_trace(TR_ERRORS, 1, 4011, "Provider: a protocol ended that was not counted");
  }
}

void Provider::queueStartProtocol() {
  if (its_pOwner != nullptr) its_pOwner->queueStartProtocol();
}

bool Provider::isQueued(Proposal* p) const {
  return std::find(its_ProposalList.begin(), its_ProposalList.end(), p) != its_ProposalList.end();
}

std::list<Proposal*>::iterator Provider::queuedFor(Protocol_t protocol) {
  const bool expel = protocol == EXPEL_PROTOCOL;
  return std::find_if(its_ProposalList.begin(), its_ProposalList.end(),
                      [expel](const Proposal* p) { return (p->getProtocol() == EXPEL_PROTOCOL) == expel; });
}

void Provider::removeFromQueue(Proposal* p) {
  auto it = std::find(its_ProposalList.begin(), its_ProposalList.end(), p);
  if (it != its_ProposalList.end()) its_ProposalList.erase(it);
}

// ---- Provider: proposals ----

namespace {

bool counts(Protocol_t p) { return p != VOTE_PROTOCOL && p != EXPEL_PROTOCOL; }

}  // namespace

bool Provider::propose(Proposal* p) {
  if (p == nullptr) return false;
  const Protocol_t kind = p->getProtocol();
  bool front = kind == VOTE_PROTOCOL || kind == EXPEL_PROTOCOL;
  Lock g(its_ProviderLock);
  if (its_InProtocol == 0 && kind == VOTE_PROTOCOL) {
    droma_trace(TR_INFO, 1, 4001, "Provider::propose() vote while no protocol runs: refused");
    return false;
  }
  // A proposal that waits for its turn (after a collision) is the next to go, ahead of new ones.
  if (!front && (its_InProtocol != 0 || !its_ProposalList.empty())) {
    p->setSent(false);
    its_ProposalList.push_back(p);
    bool waiting = its_InProtocol == 0;
    g.unlock();
    if (waiting) doNextProtocol();
    return true;
  }
  // An expulsion is this thread's to submit: queued as sent, so that a restart of the queue on
  // another thread (doNextProtocol) does not submit it as well. Submitted twice, the second
  // request would find the member gone already and drop the proposal whose notification follows.
  p->setSent(kind == EXPEL_PROTOCOL);
  if (front) {
    its_ProposalList.push_front(p);
  } else {
    its_ProposalList.push_back(p);
  }
  if (counts(kind)) ++its_InProtocol;
  g.unlock();
  Submitted s = submit(p, kind);
  if (s == Submitted::FAILED) {
    g.lock();
    if (counts(kind)) uncount();
    its_VoteOwed = false;
    // A notification may have taken it meanwhile: then it belongs to that callback.
    if (!isQueued(p)) return true;
    removeFromQueue(p);
    return false;
  }
  if (s == Submitted::COLLIDED) retryAfterCollision();
  return true;
}

Provider::Submitted Provider::submit(Proposal* p, Protocol_t kind) {
  ha_gs_rc_t rc = HA_GS_OK;
  if (!gs_propose(p, kind, &rc)) return Submitted::FAILED;
  return rc == HA_GS_COLLIDE || rc == HA_GS_DUPLICATE_INSTANCE_NUMBER ? Submitted::COLLIDED : Submitted::OK;
}

void Provider::retryAfterCollision() {
  zq::env::sleepFor(std::chrono::seconds(2));
  doNextProtocol();
}

void Provider::doNextProtocol() {
  for (;;) {
    Lock g(its_ProviderLock);
    if (its_InProtocol != 0) return;
    auto next = std::find_if(its_ProposalList.begin(), its_ProposalList.end(),
                             [](const Proposal* q) { return !(q->getProtocol() == EXPEL_PROTOCOL && q->isSent()); });
    if (next == its_ProposalList.end()) return;
    Proposal* p = *next;
    const Protocol_t kind = p->getProtocol();
    if (counts(kind)) ++its_InProtocol;
    g.unlock();
    Submitted s = submit(p, kind);
    if (s == Submitted::OK) return;
    if (s == Submitted::COLLIDED) {
      // One pause, then the proposal waits queued: the end of the protocol in the way submits it
      // again, and the worker tries once more meanwhile. Submitting again and again here would
      // hold a group-services callback thread, which delivers that protocol: this member would
      // never vote in it and be expelled.
      zq::env::sleepFor(std::chrono::seconds(2));
      queueStartProtocol();
      return;
    }
    g.lock();
    if (counts(kind)) uncount();
    if (!isQueued(p)) continue;
    removeFromQueue(p);
    its_Error_ToDo = true;
    g.unlock();
    doCB(p);
  }
}

bool Provider::gs_propose(Proposal* p) { return gs_propose(p, p->getProtocol(), nullptr); }

// Why p may not be submitted now (OK_RC: it may); the lock is held.
Provider_RC Provider::refusal(const Proposal* p, Protocol_t kind) const {
  Message* msg = p->getMsg();
  switch (kind) {
    case JOIN_PROTOCOL:
      return its_Joined ? NOT_CONNECTED_RC : OK_RC;
    case LEAVE_PROTOCOL:
    case MESSAGE_PROTOCOL:
    case STATE_PROTOCOL:
      if (!its_Joined) return NOT_CONNECTED_RC;
      if (its_VoteOwed) return VOTE_OWED_RC;
      if (kind == MESSAGE_PROTOCOL && (msg == nullptr || msg->getHdr() == nullptr)) return INVALID_MSG_RC;
      if (kind == STATE_PROTOCOL && !p->isState()) return INVALID_STATE_RC;
      return OK_RC;
    case EXPEL_PROTOCOL:
      return OK_RC;
    case VOTE_PROTOCOL:
      if (its_InProtocol == 0) return VOTE_INVALID_RC;
      if (p->getVote() != HA_GS_VOTE_APPROVE && p->getVote() != HA_GS_VOTE_CONTINUE &&
          p->getVote() != HA_GS_VOTE_REJECT) {
        return INVALID_VOTE_RC;
      }
      if (p->isMsg() && msg->getHdr() == nullptr) return INVALID_MSG_RC;
      return OK_RC;
    default:
      return INVALID_PROTOCOL_RC;
  }
}

namespace {

// A copy of the state value a proposal carries.
std::string stateOf(const Proposal& p) {
  const ha_gs_state_value_t& s = p.getState();
  return s.gs_state != nullptr && s.gs_length > 0 ? std::string(s.gs_state, static_cast<size_t>(s.gs_length)) : "";
}

}  // namespace

// From its queueing on, a notification may hand p to a callback on a dispatch thread: p is
// touched only under the lock and only while it is still queued.
bool Provider::gs_propose(Proposal* p, Protocol_t kind, ha_gs_rc_t* rcOut) {
  Lock g(its_ProviderLock);
  if (!isQueued(p)) {
    // Taken before its request went out: it belongs to that callback now.
    droma_trace(TR_INFO, 2, 4038, "Provider::gs_propose() %s taken by a notification before it went out",
                protocol_name(kind));
    return true;
  }
  p->setGSRC(HA_GS_OK);
  p->setPRC(OK_RC);
  if (its_IOError) {
    p->setPRC(NOT_CONNECTED_RC);
    return false;
  }
  const Provider_RC refused = refusal(p, kind);
  Message* msg = p->getMsg();
  if (refused == VOTE_OWED_RC) {
    // A submission is made only while no protocol runs: a vote owed now is another member's
    // protocol whose first notification came after that check. Group services would answer it
    // with a collision, and so does this: the proposal keeps its place for that protocol's end.
    g.unlock();
    droma_trace(TR_INFO, 1, 4039, "Provider::gs_propose() %s meets another member's protocol: a collision",
                protocol_name(kind));
    if (rcOut != nullptr) *rcOut = HA_GS_COLLIDE;
    return processCode(p, kind, HA_GS_COLLIDE);
  }
  if (refused != OK_RC) {
    p->setPRC(refused);
    droma_trace(TR_INFO, 1, 4002, "Provider::gs_propose() %s refused, rc %d", protocol_name(kind), refused);
    return false;
  }
  // What the request sends is taken from p with the lock held: once the lock is released a
  // notification may take p away.
  ha_gs_provider_message_t segment{0, nullptr};
  ha_gs_rc_t rc = HA_GS_OK;
  const unsigned timeLimit = its_Attr.to;
  const ha_gs_num_phases_t phases = p->getPhases() == N_PHASE ? HA_GS_N_PHASE : HA_GS_1_PHASE;
  switch (kind) {
    case JOIN_PROTOCOL:
      g.unlock();
      rc = joinGroup();
      break;
    case LEAVE_PROTOCOL: {
      const unsigned code = p->getLeaveCode();
      g.unlock();
      rc = leaveGroup(code, phases, timeLimit);
      break;
    }
    case EXPEL_PROTOCOL:
      rc = expelMembers(its_pExpelRequest);
      p->setSent(rc == HA_GS_OK);
      g.unlock();
      break;
    case MESSAGE_PROTOCOL: {
      const bool more = msg->sendData(&segment);
      g.unlock();
      rc = send_message(&segment, more ? HA_GS_N_PHASE : phases, timeLimit);
      break;
    }
    case STATE_PROTOCOL: {
      std::string value = stateOf(*p);
      ha_gs_state_value_t state{static_cast<int>(value.size()), value.data()};
      g.unlock();
      rc = changeStateValue(&state, phases, timeLimit);
      break;
    }
    default: {  // VOTE
      its_Vote = p->getVote();
      its_PState.assign(p->isState() ? p->getStateValue() : "", p->isState() ? p->getState().gs_length : 0);
      const ha_gs_vote_value_t value = p->getVote();
      if (p->isMsg()) msg->sendData(&segment);
      std::string bytes = stateOf(*p);
      ha_gs_state_value_t state{static_cast<int>(bytes.size()), bytes.data()};
      g.unlock();
      rc = vote(value, HA_GS_VOTE_REJECT, state.gs_length != 0 ? &state : nullptr,
                segment.gs_length != 0 ? &segment : nullptr);
      break;
    }
  }
  if (segment.gs_message != nullptr) {
    delete[] segment.gs_message;
    droma_trace(TR_INFO, 4, 4003, "Provider::gs_propose() free message that was presented to GS.");
  }
  g.lock();
  if (isQueued(p)) p->setGSRC(rc);
  g.unlock();
  if (rcOut != nullptr) *rcOut = rc;
  droma_trace(TR_INFO, 2, 4004, "Provider::gs_propose() %s: %s", protocol_name(kind), qopl_gscl::gscl_rc_name(rc));
  if (kind == JOIN_PROTOCOL) return joinResult(p, rc);
  return processCode(p, kind, rc);
}

// The outcome of a join arrives as its notifications or a delayed error. A join that collides
// with a running protocol is resubmitted like any collision; one that group services refuses
// outright can never complete: the provider stops proposing (the caller ends the daemon).
bool Provider::joinResult(Proposal* p, ha_gs_rc_t rc) {
  if (rc == HA_GS_OK || rc == HA_GS_COLLIDE || rc == HA_GS_DUPLICATE_INSTANCE_NUMBER) {
    return processCode(p, JOIN_PROTOCOL, rc);
  }
  droma_trace(TR_ERRORS, 1, 4005, "Provider::gs_propose() joinGroup failed: %s", qopl_gscl::gscl_rc_name(rc));
  Lock g(its_ProviderLock);
  its_IOError = true;
  return false;
}

bool Provider::groupServicesLost() {
  Lock g(its_ProviderLock);
  return its_GsLost;
}

bool Provider::process_gsrc(Proposal* p, ha_gs_rc_t rc) {
  return processCode(p, p != nullptr ? p->getProtocol() : NO_PROTOCOL, rc);
}

bool Provider::processCode(Proposal* p, Protocol_t kind, ha_gs_rc_t rc) {
  bool result = false;
  switch (rc) {
    case HA_GS_OK:
      result = true;
      break;
    case HA_GS_NOT_OK: {
      Lock g(its_ProviderLock);
      its_IOError = true;
      its_GsLost = true;
      break;
    }
    case HA_GS_NAME_TOO_LONG:
    case HA_GS_BAD_GROUP_ATTRIBUTES:
      droma_trace(TR_ERRORS, 1, 4006, "Check the recoveryd binary file size on all the nodes. They need to be the identical");
      die(5, __LINE__, __FILE__);
    case HA_GS_BAD_PARAMETER:
    case HA_GS_UNKNOWN_PROVIDER:
      droma_trace(TR_ERRORS, 1, 4007,
                  "HA_GS_UNKNOWN_PROVIDER - at least one of the providers that was specified in an EXPEL protocol is "
                  "not a member of the specified group.");
      break;
    case HA_GS_DUPLICATE_INSTANCE_NUMBER:
    case HA_GS_COLLIDE: {
      // The proposal keeps its place; it is submitted again once the protocol in the way ends.
      Lock g(its_ProviderLock);
      if (p != nullptr && isQueued(p) && p->getMsg() != nullptr) p->getMsg()->reset();
      if (counts(kind)) uncount();
      droma_trace(TR_INFO, 1, 4008, "Provider::process_gsrc() %s collided (%s), stays queued", protocol_name(kind),
                  qopl_gscl::gscl_rc_name(rc));
      result = true;
      break;
    }
    case HA_GS_SOCK_CREATE_FAILED:
    case HA_GS_SOCK_INIT_FAILED:
    case HA_GS_CONNECT_FAILED:
      droma_trace(TR_ERRORS, 1, 4009, "Provider::process_gsrc() - calling exitNoRestart()...");
      exitDaemonNoRestart(255);
    case HA_GS_PROVIDER_APPEARS_TWICE:
      break;
    case HA_GS_VOTE_NOT_EXPECTED:
      if (kind == VOTE_PROTOCOL) {
        // A late vote: the protocol ended by its time limit; the vote stays queued and the end's
        // notification hands it back.
        droma_trace(TR_ERRORS, 1, 4012, "Provider::process_gsrc() a late vote: the protocol ended without it");
        result = true;
        break;
      }
      [[fallthrough]];
    default:  // every other code, those that mark a broken client first
      droma_trace(TR_ERRORS, 1, 4010, "Provider::process_gsrc() %s: %s", protocol_name(kind),
                  qopl_gscl::gscl_rc_name(rc));
      die(5, __LINE__, __FILE__);
  }
  if (!result && kind == JOIN_PROTOCOL) {
    Lock g(its_ProviderLock);
    its_IOError = true;
  }
  return result;
}

// ---- tests ----

bool Provider::lockFreeForTest() {
  if (its_ProviderLock.trylock() != 0) return false;
  its_ProviderLock.unlock();
  return true;
}

int Provider::inProtocolForTest() {
  Lock g(its_ProviderLock);
  return its_InProtocol;
}

bool Provider::ioErrorForTest() {
  Lock g(its_ProviderLock);
  return its_IOError;
}

bool Provider::joinedForTest() {
  Lock g(its_ProviderLock);
  return its_Joined;
}

std::vector<Proposal*> Provider::queueForTest() {
  Lock g(its_ProviderLock);
  return {its_ProposalList.begin(), its_ProposalList.end()};
}
