// Provider: the notifications of group services (protocol phases, delayed errors,
// announcements) and the callbacks they lead to.
#include <algorithm>
#include <mutex>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/peer/droma_provider.h"
#include "platform/gs/gs_names.h"

using Lock = std::unique_lock<Qel_Mutex>;

namespace {

// Member ids: the instance-number half in membership lists and proposer fields (a signed 16-bit
// number, as group services hands it), the node-number half in announcements.
unsigned int memberOf(const ha_gs_provider_t& p) { return static_cast<unsigned int>(static_cast<int>(p.gs_instance_number)); }
unsigned int nodeOf(const ha_gs_provider_t& p) { return static_cast<unsigned int>(static_cast<int>(p.gs_node_number)); }

// Maps a request type to the provider's protocol. An unlisted type returns the caller's fallback:
// setPhaseInfo() passes its_Protocol and so stays where it was, while the queue look-up in
// delayedErrorCb() passes NO_PROTOCOL.
Protocol_t protocolOf(int requestType, Protocol_t unchanged) {
  switch (requestType) {
    case HA_GS_RESPONSIVENESS: return ERROR_PROTOCOL;
    case HA_GS_JOIN: return JOIN_PROTOCOL;
    case HA_GS_FAILURE_LEAVE:
    case HA_GS_LEAVE: return LEAVE_PROTOCOL;
    case HA_GS_EXPEL: return EXPEL_PROTOCOL;
    case HA_GS_STATE_VALUE_CHANGE: return STATE_PROTOCOL;
    case HA_GS_PROVIDER_MESSAGE: return MESSAGE_PROTOCOL;
    default: return unchanged;
  }
}

// Copies by length, so zero bytes inside a state value survive. A missing value, a null gs_state
// or a length of 0 or less gives an empty string.
std::string bytesOf(const ha_gs_state_value_t* v) {
  if (v == nullptr || v->gs_state == nullptr || v->gs_length <= 0) return {};
  return std::string(v->gs_state, static_cast<size_t>(v->gs_length));
}

// Whether a proposal of this protocol has a share in its_InProtocol; delayedErrorCb() must not
// take one off for a vote or an expulsion.
bool counts(Protocol_t p) { return p != VOTE_PROTOCOL && p != EXPEL_PROTOCOL; }

}  // namespace

// ---- protocol phases ----

void Provider::nPhaseCb(const ha_gs_n_phase_notification_t* notify) { onProtocolNotification(notify); }
void Provider::approvedCb(const ha_gs_approved_notification_t* notify) { onProtocolNotification(notify); }
void Provider::rejectedCb(const ha_gs_rejected_notification_t* notify) { onProtocolNotification(notify); }

// Common path of the three phase notifications. The order matters: setPhaseInfo() stores the
// protocol and picks the proposal, and doCB() then chooses the callback by that protocol and
// disposes of the proposal.
void Provider::onProtocolNotification(const ha_gs_protocol_notification_t* notify) {
  Proposal* chosen = setPhaseInfo(notify);
  doCB(chosen);
  doNextProtocol();
  // its_pData points into the notification's message, not to a copy, so it must not outlive this
  // call. A callback that needs the bytes later has to copy them.
  its_pData = nullptr;
  its_DataLen = 0;
}

// Returns the proposal this notification concerns, already out of the queue and now the caller's,
// or null when the callback is to run without one. The lock is held from the look-up to the erase,
// which keeps the iterator valid.
Proposal* Provider::setPhaseInfo(const ha_gs_protocol_notification_t* notify) {
  // Used when a notification carries no proposal: its zero fields read as phase 0, nothing changed
  // and proposer 0, which the code below treats as nobody.
  static const ha_gs_proposal_t kNone{};
  const ha_gs_proposal_t* prop = notify->gs_proposal != nullptr ? notify->gs_proposal : &kNone;
  const unsigned int proposer = prop->gs_proposer.gs_instance_number == static_cast<int16_t>(HA_GS_NO_PROPOSER)
                                    ? 0
                                    : memberOf(prop->gs_proposer);
  Lock g(its_ProviderLock);
  switch (notify->gs_notification_type) {
    case HA_GS_N_PHASE_NOTIFICATION:
      // The null vote marks the start of a protocol; the counting further down relies on it to
      // tell phase 1 from the later phases.
      its_Vote = prop->gs_phase_number == 1 ? HA_GS_NULL_VOTE : HA_GS_VOTE_CONTINUE;
      its_VoteOwed = !(notify->gs_request_type == HA_GS_LEAVE && proposer == its_MyID);
      break;
    case HA_GS_APPROVED_NOTIFICATION:
      its_Vote = HA_GS_VOTE_APPROVE;
      its_VoteOwed = false;
      break;
    case HA_GS_REJECTED_NOTIFICATION:
      its_Vote = HA_GS_VOTE_REJECT;
      its_VoteOwed = false;
      break;
    default:
      g.unlock();
      droma_trace(TR_ERRORS, 1, 4020, "Provider::setPhaseInfo() - Invalid notification type received (%d)",
                  notify->gs_notification_type);
      die(5, __LINE__, __FILE__);
  }
  // Must come before readWhatChanged(), which looks at its_Protocol to decide whether a joining
  // daemon takes over the group's current state.
  its_Protocol = protocolOf(notify->gs_request_type, its_Protocol);
  readWhatChanged(prop);
  its_Phase = static_cast<uint16_t>(prop->gs_phase_number);
  its_OnePhase = prop->gs_num_phases == 1;
  its_SenderID = proposer;
  const Protocol_t protocol = its_Protocol;
  const ha_gs_vote_value_t vote = its_Vote;
  // An expulsion runs beside the protocol in progress: each takes only its own proposal.
  const auto queued = queuedFor(protocol);
  const bool have = queued != its_ProposalList.end();
  bool take = false;
  if (proposer != 0 && proposer == its_MyID) {
    if (protocol == JOIN_PROTOCOL) {
      // its_Joined already reflects this notification, because readWhatChanged() has run. The
      // daemon's own join takes its proposal in phase 1 while not joined and again on approval,
      // but not in a phase 1 that finds it joined.
      take = !(its_Phase == 1 && its_Joined && vote == HA_GS_NULL_VOTE);
    } else {
      take = protocol != LEAVE_PROTOCOL;
    }
    // The daemon's own proposal must still be in the queue here. If it is missing, the queue and
    // the group disagree, and the daemon ends instead of running the callback without it.
    if (take && !have) {
      g.unlock();
      droma_trace(TR_ERRORS, 1, 4021, "Provider::setPhaseInfo() %s of this daemon without a queued proposal",
                  protocol_name(protocol));
      die(4, __LINE__, __FILE__);
    }
    if (!take) ++its_InProtocol;
  } else if (its_OnePhase || (its_Phase == 1 && vote == HA_GS_NULL_VOTE)) {
    // Another member's protocol is counted at its start. With two phases, phase 1 counts it, phase
    // 2 does not, and the approval reaches uncount() below; with one phase, both happen in the
    // same call.
    if (protocol != EXPEL_PROTOCOL) ++its_InProtocol;
  } else {
    // This daemon's last vote in another member's protocol; a proposal of its own that waits
    // for its turn is no vote.
    take = have && (*queued)->getProtocol() == VOTE_PROTOCOL;
  }
  if ((vote == HA_GS_VOTE_APPROVE || vote == HA_GS_VOTE_REJECT) && protocol != EXPEL_PROTOCOL) uncount();
  droma_trace(TR_INFO, 2, 4022, "Provider::setPhaseInfo() %s phase %u %s proposer %u, in protocol %d",
              protocol_name(protocol), static_cast<unsigned>(its_Phase), gs_vote_type_name(vote), proposer,
              its_InProtocol);
  Proposal* chosen = nullptr;
  if (take) {
    chosen = *queued;
    its_ProposalList.erase(queued);
    // A rejected proposal gets these success codes too: the rejection itself shows in its_Vote.
    chosen->setGSRC(HA_GS_OK);
    chosen->setPRC(OK_RC);
  }
  return chosen;
}

// Runs under the lock taken by setPhaseInfo(). The proposed state and the message are emptied when
// the proposal does not bring them, whereas the current state and the member lists keep their
// earlier content.
void Provider::readWhatChanged(const ha_gs_proposal_t* prop) {
  const unsigned changed = prop->gs_whats_changed;
  if (changed & HA_GS_PROPOSED_STATE_VALUE) {
    its_PState = bytesOf(prop->gs_proposed_state_value);
  } else {
    its_PState.clear();
  }
  const ha_gs_provider_message_t* msg = prop->gs_provider_message;
  if ((changed & HA_GS_UPDATED_PROVIDER_MESSAGE) && msg != nullptr && msg->gs_length > 0) {
    its_pData = msg->gs_message;
    its_DataLen = msg->gs_length;
  } else {
    its_pData = nullptr;
    its_DataLen = 0;
  }
  // This test of its_Joined has to run before the membership block below, which may set it in the
  // same notification; otherwise a daemon whose join is just approved would miss the group's
  // current state.
  if ((changed & HA_GS_UPDATED_STATE_VALUE) ||
      ((changed & HA_GS_CURRENT_STATE_VALUE) && its_Protocol == JOIN_PROTOCOL && !its_Joined)) {
    its_CState = bytesOf(prop->gs_current_state_value);
  }
  if (changed & HA_GS_PROPOSED_MEMBERSHIP) MembershipChange(prop->gs_changing_providers, false, prop->gs_leave_info);
  if (changed & HA_GS_UPDATED_MEMBERSHIP) {
    const ha_gs_membership_t* cur = prop->gs_current_providers;
    // The first provider of the list is taken as the group leader, which expelFrom() looks for
    // among the unresponsive nodes. An empty list leaves 0.
    its_GrpLeaderID = cur != nullptr && cur->gs_count > 0 ? memberOf(cur->gs_providers[0]) : 0;
    MembershipChange(cur, true, nullptr);
    // Must follow MembershipChange(), so that this daemon is looked up in the new list and not in
    // the previous one.
    its_Joined = findCurrMembers(its_MyID);
  }
}

// Rebuilds one of the two lists from scratch, so a null list leaves it empty. The current list
// holds bare ids; the changing list adds the registered object and the leave details.
void Provider::MembershipChange(const ha_gs_membership_t* list, bool current, const ha_gs_leave_array_t* leaves) {
  if (current) {
    its_CurrMembers.clear();
  } else {
    its_ChgMembers.clear();
  }
  const unsigned count = list != nullptr && list->gs_providers != nullptr ? list->gs_count : 0;
  for (unsigned k = 0; k < count; ++k) {
    unsigned int id = memberOf(list->gs_providers[k]);
    CBRegister* r = registrationOf(id);
    if (current) {
      its_CurrMembers.push_back(id);
      continue;
    }
    MEMBER_INFO info{r->pObj, id, 0, 0};
    // Leave details match providers by position. With three changing providers and a gs_count of
    // 2, k = 0 and k = 1 get flags and code, and k = 2 keeps 0 and 0.
    if (leaves != nullptr && leaves->gs_leaves != nullptr && k < leaves->gs_count) {
      info.leave = leaves->gs_leaves[k].gs_leave_flags;
      info.reason = leaves->gs_leaves[k].gs_leave_code;
    }
    its_ChgMembers.push_back(info);
  }
}

// Runs the callback the notification leads to and gives the proposal away: p may be null on entry
// and is null on return. The callbacks run without the lock, so the protocol and the error mark
// are copied first.
void Provider::doCB(Proposal*& p) {
  Lock g(its_ProviderLock);
  const Protocol_t protocol = its_Protocol;
  const bool error = its_Error_ToDo || protocol == ERROR_PROTOCOL;
  // The pending error is used up here, so that it diverts one callback to ErrorCB() and not the
  // next one as well.
  its_Error_ToDo = false;
  g.unlock();
  if (error) {
    ErrorCB(p, false);
  } else {
    switch (protocol) {
      case JOIN_PROTOCOL: JoinCB(p); break;
      case LEAVE_PROTOCOL: LeaveCB(p); break;
      case MESSAGE_PROTOCOL: MessageCB(p); break;
      case STATE_PROTOCOL: StateCB(p); break;
      case EXPEL_PROTOCOL:
        // The expulsion reaches the daemon as a departure.
        LeaveCB(p);
        g.lock();
        freeExpelRequest(its_pExpelRequest);
        its_pExpelRequest = nullptr;
        g.unlock();
        break;
      default:  // a vote or nothing: no callback takes the proposal
        delete p;
        break;
    }
  }
  // Back to none, so that a later notification with an unlisted request type does not inherit this
  // protocol through protocolOf().
  its_Protocol = NO_PROTOCOL;
  p = nullptr;
}

// ---- delayed errors, announcements, merges ----

void Provider::delayedErrorCb(const ha_gs_delayed_error_notification_t* notify) {
  const ha_gs_rc_t rc = static_cast<ha_gs_rc_t>(notify->gs_delayed_return_code);
  Lock g(its_ProviderLock);
  its_Protocol = protocolOf(notify->gs_request_type, its_Protocol);
  const auto queued = queuedFor(protocolOf(notify->gs_request_type, NO_PROTOCOL));
  Proposal* p = queued != its_ProposalList.end() ? *queued : nullptr;
  g.unlock();
  droma_trace(TR_INFO, 1, 4023, "Provider::delayedErrorCb() %s: %s", qopl_gscl::gscl_request_type_name(notify->gs_request_type),
              qopl_gscl::gscl_rc_name(rc));
  if (p == nullptr) {
    droma_trace(TR_INFO, 1, 4024, "Provider::delayedErrorCb() no proposal is queued: nothing to report");
  } else {
    p->setGSRC(rc);
    // While process_gsrc() judges the code, the proposal is still in the queue, and this method
    // leaves it there on true. On false the error is final and the proposal goes to ErrorCB().
    if (!process_gsrc(p, rc)) {
      g.lock();
      // The proposal's own protocol decides, not the request type, since queuedFor() can also
      // yield a queued vote.
      if (counts(p->getProtocol())) uncount();
      removeFromQueue(p);
      // Makes doCB() choose ErrorCB() whatever its_Protocol says. The removal comes first because
      // doCB() gives the proposal away, and the queue must not keep a pointer to it.
      its_Error_ToDo = true;
      g.unlock();
      doCB(p);
    }
  }
  queueStartProtocol();
  its_pData = nullptr;
  its_DataLen = 0;
}

void Provider::announcementCb(const ha_gs_announcement_notification_t* notify) {
  const ha_gs_membership_t* list = notify->gs_announcement;
  const unsigned count = list != nullptr && list->gs_providers != nullptr ? list->gs_count : 0;
  droma_trace(TR_INFO, 1, 4030, "Provider::announcementCb() %s, %u providers",
              qopl_gscl::gscl_summary_a_code_name(notify->gs_summary_code), count);
  switch (notify->gs_summary_code) {
    case HA_GS_RESPONSIVENESS_RESPONSE:
      for (unsigned k = 0; k < count; ++k) {
        if (nodeOf(list->gs_providers[k]) != its_MyID) continue;
        droma_trace(TR_ERRORS, 1, 4031,
                    "Provider::announcementCb() - since we are supposed to be expelled, die to avoid further "
                    "complication...  >>> DROMA Daemon RESTART <<< ");
        die(4, __LINE__, __FILE__);
      }
      break;
    case HA_GS_TIME_LIMIT_EXCEEDED:
    case HA_GS_RESPONSIVENESS_NO_RESPONSE:
      expelFrom(notify);
      break;
    // Loss of the group or of group services ends the daemon through exitDaemonNoRestart(),
    // whereas a daemon that finds itself listed goes through die().
    case HA_GS_GROUP_DISSOLVED:
      droma_trace(TR_ERRORS, 1, 4032, "Provider::announcementCb() - HA_GS_GROUP_DISSOLVED");
      log_sysmsg(14, __FILE__, __LINE__, "1", 1, nullptr, 0, nullptr);
      exitDaemonNoRestart(255);
    case HA_GS_GROUP_SERVICES_HAS_DIED_HORRIBLY:
      droma_trace(TR_ERRORS, 1, 4033, "Provider::announcementCb() - HA_GS_GROUP_SERVICES_HAS_DIED_HORRIBLY");
      exitDaemonNoRestart(255);
    default:
      break;
  }
}

// Every daemon that sees the master unresponsive proposes the expulsion; otherwise only the
// master does, and the others keep the request.
void Provider::expelFrom(const ha_gs_announcement_notification_t* notify) {
  const ha_gs_membership_t* list = notify->gs_announcement;
  const unsigned count = list != nullptr && list->gs_providers != nullptr ? list->gs_count : 0;
  auto* request = new ha_gs_expel_request_t{};
  // Room for each listed provider, and one slot for an empty list. gs_count grows with the
  // providers accepted: with nodes 2, 5 and 7 listed and 5 not joined, it ends at 2 and the last
  // slot stays unused.
  request->gs_expel_list = new ha_gs_membership_t{0, new ha_gs_provider_t[count > 0 ? count : 1]};
  bool masterSick = false;
  Lock g(its_ProviderLock);
  its_ChgMembers.clear();
  for (unsigned k = 0; k < count; ++k) {
    const ha_gs_provider_t& who = list->gs_providers[k];
    const unsigned int id = nodeOf(who);
    if (id == its_MyID) {
      g.unlock();
      freeExpelRequest(request);
      droma_trace(TR_ERRORS, 1, 4034,
                  "Provider::announcementCb() - something wrong here, our name is in the list... >>> DROMA Daemon "
                  "RESTART <<<");
      log_sysmsg(15, __FILE__, __LINE__, "1", 1, nullptr, 0, nullptr);
      die(4, __LINE__, __FILE__);
    }
    // Checked before the membership test, so that an unresponsive leader is noticed even when it
    // is not a current member and cannot go into the request.
    if (id == its_GrpLeaderID) masterSick = true;
    if (!findCurrMembers(id)) {
      droma_trace(TR_INFO, 1, 4035, "            %d: Node #%d (not joined yet; cannot expel it!!!)",
                  static_cast<int>(k), static_cast<int>(id));
      continue;
    }
    request->gs_expel_list->gs_providers[request->gs_expel_list->gs_count++] = who;
    // A member without a registration still goes into the request; it is merely left out of
    // its_ChgMembers, as there is no object to name.
    if (CBRegister* r = findReg(id, false)) its_ChgMembers.push_back({r->pObj, id, 0, 0});
  }
  g.unlock();
  const bool master = its_pOwner != nullptr && its_pOwner->isMaster();
  if (!master && !masterSick) {
    droma_trace(TR_INFO, 1, 4036, "Provider::announcementCb() - We are not the master and the master is still alive!");
    setExpelReq(request);
    return;
  }
  if (request->gs_expel_list->gs_count == 0) {
    freeExpelRequest(request);
    return;
  }
  request->gs_num_phases = HA_GS_1_PHASE;
  request->gs_time_limit = 180;
  request->gs_deactivate_phase = 1;
  request->gs_deactivate_flag = "EXPEL";
  // Stored before propose(), because the Proposal made below carries the protocol but no member
  // list: the providers to expel are in the request.
  setExpelReq(request);
  auto* p = new Proposal();
  p->setProtocol(EXPEL_PROTOCOL);
  // On false the proposal still belongs to this method; an accepted one is taken out of the queue
  // by setPhaseInfo().
  if (!propose(p)) delete p;
}

void Provider::mergeCb(const ha_gs_merge_notification_t* notify) {
  droma_trace(TR_INFO, 1, 4037, "Provider::mergeCb() group %s", notify->gs_group_name ? notify->gs_group_name : "");
}

// ---- outcome callbacks ----

namespace {

void traceOnly(const char* name, Proposal*& p) {
  droma_trace(TR_INFO, 3, 4040, "%s() Enter", name);
  delete p;  // nobody else takes it
  p = nullptr;
  droma_trace(TR_INFO, 3, 4041, "%s() Exit", name);
}

}  // namespace

// These bodies keep the rule doCB() relies on, that the callback disposes of the proposal. An
// override takes over that duty; DROMAProvider hands it to its_Protocol with the reference.
void Provider::JoinCB(Proposal*& p) { traceOnly("Provider::JoinCB", p); }
void Provider::LeaveCB(Proposal*& p) { traceOnly("Provider::LeaveCB", p); }
void Provider::MessageCB(Proposal*& p) { traceOnly("Provider::MessageCB", p); }
void Provider::StateCB(Proposal*& p) { traceOnly("Provider::StateCB", p); }
void Provider::ErrorCB(Proposal*& p, bool) { traceOnly("Provider::ErrorCB", p); }
void Provider::ExpelCB(Proposal*& p) { traceOnly("Provider::ExpelCB", p); }

// ---- the daemon's provider ----

DROMAProvider::DROMAProvider(void* pOwner, Attr* attributes, Group* group)
    : Provider(attributes, static_cast<DROMA*>(pOwner)), its_Protocol(owner(), group) {
  // The callbacks and what the singleton proposes share one protocol (its phase state): a test's
  // provider takes the place of the link its singleton had until then, and gives it back.
  if (owner() != nullptr) {
    PeerLink*& link = owner()->context().peerLink;
    its_pOtherLink = link;
    link = &its_Protocol;
  }
}

// Puts the earlier link back if this provider's own is still installed, and leaves a link set by
// someone else alone. With provider B made after A, destroying B restores A's link, and destroying
// A then restores the one before it.
DROMAProvider::~DROMAProvider() {
  if (owner() == nullptr) return;
  PeerLink*& link = owner()->context().peerLink;
  if (link == &its_Protocol) link = its_pOtherLink;
}

void DROMAProvider::JoinCB(Proposal*& p) { its_Protocol.JoinCallback(p); }
void DROMAProvider::LeaveCB(Proposal*& p) { its_Protocol.LeaveCallback(p); }
void DROMAProvider::MessageCB(Proposal*& p) { its_Protocol.MsgCallback(p); }
void DROMAProvider::StateCB(Proposal*& p) { its_Protocol.StateCallback(p); }
void DROMAProvider::ErrorCB(Proposal*& p, bool type) { its_Protocol.ErrorCallback(p, type); }
void DROMAProvider::ExpelCB(Proposal*& p) { its_Protocol.ExpelCallback(p); }
