/*
 * Turns a group member's calls into GsRequest records for the shared Client, and turns the
 * GsNotify records that come back into callbacks. Each request method checks its arguments, starts
 * from baseRequest, fills in its own fields and ends in send, so a refused argument means nothing
 * was sent. The constructor attaches the object to the Client, and the id it gets marks every
 * request until the destructor detaches it. Attributes are stored locally and travel with the
 * join; deliver tracks from membership notifications whether this provider is in the group, which
 * closes them to change. its_Mutex guards the attributes and that flag.
 */
#include "platform/gs/gs_provider.h"

#include <algorithm>
#include <cstring>

#include "platform/gs/gs_records.h"

namespace qopl_gscl_V1 {

using zq::gs::Client;
using zq::gs::GsNotify;
using zq::gs::GsRequest;

namespace {

bool validPhases(int p) { return p == HA_GS_1_PHASE || p == HA_GS_N_PHASE; }

// A state value or message as bytes; false when its length is out of range.
bool bytesOf(int length, const char* data, int limit, std::string* out) {
  // A null pointer passes only with length 0 and then gives empty bytes; a length equal to the
  // limit is still accepted.
  if (length < 0 || length > limit || (length > 0 && !data)) return false;
  out->assign(data ? data : "", static_cast<size_t>(length));
  return true;
}

}  // namespace

GSProvider::GSProvider(const char* groupName, uint16_t instanceNumber, const char* localName)
    : its_GroupName(groupName ? groupName : ""),
      its_LocalName(localName ? localName : ""),
      its_Instance(instanceNumber),
      its_Client(Client::forNewTarget()) {
  // Until the owner sets attributes: n phases, default vote reject, 180 s per phase.
  its_Attrs.size = HA_GS_GROUP_ATTRIBUTES_SIZE;
  its_Attrs.clientVersion = 1;
  its_Attrs.batchControl = HA_GS_BATCH_BOTH;
  its_Attrs.numPhases = HA_GS_N_PHASE;
  its_Attrs.defaultVote = HA_GS_VOTE_REJECT;
  its_Attrs.mergeControl = HA_GS_DISSOLVE_MERGE;
  its_Attrs.timeLimit = 180;
  // Attached last, once the default attributes are in place.
  its_Id = its_Client.attach(this);
}

GSProvider::~GSProvider() { its_Client.detach(its_Id); }

int GSProvider::type() const { return 1; }
// These empty bodies are what deliver reaches for a kind of notification that nothing else
// handles.
void GSProvider::delayedErrorCb(const ha_gs_delayed_error_notification_t*) {}
void GSProvider::nPhaseCb(const ha_gs_n_phase_notification_t*) {}
void GSProvider::approvedCb(const ha_gs_approved_notification_t*) {}
void GSProvider::rejectedCb(const ha_gs_rejected_notification_t*) {}
void GSProvider::announcementCb(const ha_gs_announcement_notification_t*) {}
void GSProvider::mergeCb(const ha_gs_merge_notification_t*) {}

GsRequest GSProvider::baseRequest(uint32_t op) const {
  GsRequest r;
  r.op = op;
  r.object = its_Id;
  r.group = its_GroupName;
  // The signed cast must match the one in deliver: instance 40000 becomes -25536 in both places,
  // so the provider still finds itself in a membership list.
  r.instance = static_cast<int16_t>(its_Instance);
  return r;
}

ha_gs_rc_t GSProvider::send(const GsRequest& r) { return static_cast<ha_gs_rc_t>(its_Client.request(r)); }

ha_gs_rc_t GSProvider::joinGroup() {
  if (its_GroupName.size() > static_cast<size_t>(HA_GS_MAX_GROUP_NAME)) return HA_GS_NAME_TOO_LONG;
  GsRequest r = baseRequest(zq::gs::OP_JOIN);
  {
    // The attributes are copied under the lock, which is released before send: std::mutex is not
    // recursive, and deliver and change_attributes take the same one.
    std::lock_guard<std::mutex> lock(its_Mutex);
    r.attrs = its_Attrs;
  }
  return send(r);
}

ha_gs_rc_t GSProvider::goodbyeGroup() { return send(baseRequest(zq::gs::OP_GOODBYE)); }

ha_gs_rc_t GSProvider::changeStateValue(const ha_gs_state_value_t* state, ha_gs_num_phases_t phases,
                                        unsigned timeLimit) {
  if (!state || !validPhases(phases) || state->gs_length == 0) return HA_GS_BAD_PARAMETER;
  GsRequest r = baseRequest(zq::gs::OP_STATE);
  // Tested before bytesOf so that an oversized value gets its own return code; bytesOf would
  // report it as a plain bad parameter.
  if (state->gs_length > HA_GS_MAX_STATE_VALUE) return HA_GS_STATE_VALUE_TOO_LONG;
  if (!bytesOf(state->gs_length, state->gs_state, HA_GS_MAX_STATE_VALUE, &r.state)) return HA_GS_BAD_PARAMETER;
  r.hasState = true;
  r.phases = static_cast<uint32_t>(phases);
  r.timeLimit = timeLimit;
  return send(r);
}

ha_gs_rc_t GSProvider::leaveGroup(unsigned leaveCode, ha_gs_num_phases_t phases, unsigned timeLimit) {
  if (!validPhases(phases)) return HA_GS_BAD_PARAMETER;
  GsRequest r = baseRequest(zq::gs::OP_LEAVE);
  r.leaveCode = leaveCode;
  r.phases = static_cast<uint32_t>(phases);
  r.timeLimit = timeLimit;
  return send(r);
}

ha_gs_rc_t GSProvider::expelMembers(const ha_gs_expel_request_t* request) {
  if (!request || !request->gs_expel_list || !validPhases(request->gs_num_phases)) return HA_GS_BAD_PARAMETER;
  const ha_gs_membership_t& list = *request->gs_expel_list;
  // The count is bounded before the loop, so neither the reads from the caller's array nor the
  // request can grow past the limit.
  if (list.gs_count == 0 || !list.gs_providers || list.gs_count > zq::gs::MAX_WIRE_PROVIDERS) return HA_GS_BAD_PARAMETER;
  GsRequest r = baseRequest(zq::gs::OP_EXPEL);
  for (unsigned k = 0; k < list.gs_count; ++k) {
    r.providers.push_back({list.gs_providers[k].gs_instance_number, list.gs_providers[k].gs_node_number});
  }
  r.phases = static_cast<uint32_t>(request->gs_num_phases);
  r.timeLimit = request->gs_time_limit;
  r.deactivatePhase = request->gs_deactivate_phase;
  // A null flag is allowed and leaves the request's field as it was.
  if (request->gs_deactivate_flag) {
    if (std::strlen(request->gs_deactivate_flag) > zq::gs::MAX_WIRE_NAME) return HA_GS_BAD_PARAMETER;
    r.deactivateFlag = request->gs_deactivate_flag;
  }
  return send(r);
}

ha_gs_rc_t GSProvider::send_message(const ha_gs_provider_message_t* message, ha_gs_num_phases_t phases,
                                    unsigned timeLimit) {
  // Unlike a state value in changeStateValue, a message of length 0 is accepted here and goes out
  // as present but empty.
  if (!message || !validPhases(phases)) return HA_GS_BAD_PARAMETER;
  if (message->gs_length > HA_GS_MAX_PROVIDER_MESSAGE) return HA_GS_MESSAGE_TOO_LONG;
  GsRequest r = baseRequest(zq::gs::OP_MESSAGE);
  if (!bytesOf(message->gs_length, message->gs_message, HA_GS_MAX_PROVIDER_MESSAGE, &r.message)) {
    return HA_GS_BAD_PARAMETER;
  }
  r.hasMessage = true;
  r.phases = static_cast<uint32_t>(phases);
  r.timeLimit = timeLimit;
  return send(r);
}

ha_gs_rc_t GSProvider::vote(ha_gs_vote_value_t value, ha_gs_vote_value_t defaultVoteForLaterPhases,
                            const ha_gs_state_value_t* proposedState, const ha_gs_provider_message_t* message) {
  GsRequest r = baseRequest(zq::gs::OP_VOTE);
  r.vote = static_cast<uint32_t>(value);
  r.laterDefault = static_cast<uint32_t>(defaultVoteForLaterPhases);
  // A null or zero-length state counts as none: the vote still goes, with hasState unset. The
  // message below is treated alike, but a bad length in either one stops the whole vote.
  if (proposedState && proposedState->gs_length != 0) {
    if (proposedState->gs_length > HA_GS_MAX_STATE_VALUE) return HA_GS_STATE_VALUE_TOO_LONG;
    if (!bytesOf(proposedState->gs_length, proposedState->gs_state, HA_GS_MAX_STATE_VALUE, &r.state)) {
      return HA_GS_BAD_PARAMETER;
    }
    r.hasState = true;
  }
  if (message && message->gs_length != 0) {
    if (message->gs_length > HA_GS_MAX_PROVIDER_MESSAGE) return HA_GS_MESSAGE_TOO_LONG;
    if (!bytesOf(message->gs_length, message->gs_message, HA_GS_MAX_PROVIDER_MESSAGE, &r.message)) {
      return HA_GS_BAD_PARAMETER;
    }
    r.hasMessage = true;
  }
  return send(r);
}

ha_gs_rc_t GSProvider::change_attributes(const ha_gs_group_attributes_t* a) {
  if (!a) return HA_GS_BAD_PARAMETER;
  // Held across the checks and all the assignments, so a concurrent joinGroup copies either the
  // old set or the new one, never a mixture.
  std::lock_guard<std::mutex> lock(its_Mutex);
  if (its_Joined) return HA_GS_NOT_SUPPORTED;
  // A null name skips the comparison; a different name is refused before anything is stored.
  if (a->gs_group_name && its_GroupName != a->gs_group_name) return HA_GS_BAD_GROUP_ATTRIBUTES;
  its_Attrs.size = a->gs_sizeof_group_attributes;
  its_Attrs.clientVersion = a->gs_client_version;
  its_Attrs.batchControl = a->gs_batch_control;
  its_Attrs.numPhases = a->gs_num_phases;
  its_Attrs.defaultVote = a->gs_default_vote;
  its_Attrs.mergeControl = a->gs_merge_control;
  its_Attrs.timeLimit = a->gs_time_limit;
  its_Attrs.hasSourceGroup = a->gs_source_group_name && a->gs_source_group_name[0];
  return HA_GS_OK;
}

// The records handed to the callbacks live in a local object, so their pointers end when this
// returns and a callback must copy what it keeps.
void GSProvider::deliver(const GsNotify& n) {
  zq::gs::NotificationRecords rec(n);
  if (n.whatsChanged & HA_GS_UPDATED_MEMBERSHIP) {
    int node = its_Client.node();
    // Instance and node must both match: for instance 3 on node 2, an entry for instance 3 on node
    // 1 does not count.
    bool joined = std::any_of(n.current.begin(), n.current.end(), [&](const zq::gs::ProviderId& p) {
      return p.instance == static_cast<int16_t>(its_Instance) && p.node == node;
    });
    // Set before the callback runs, so the callback sees the new membership, and unlocked by then,
    // so it may call joinGroup or change_attributes without deadlock.
    std::lock_guard<std::mutex> lock(its_Mutex);
    its_Joined = joined;
  }
  switch (n.type) {
    case HA_GS_N_PHASE_NOTIFICATION: nPhaseCb(&rec.protocol); break;
    case HA_GS_APPROVED_NOTIFICATION: approvedCb(&rec.protocol); break;
    case HA_GS_REJECTED_NOTIFICATION: rejectedCb(&rec.protocol); break;
    case HA_GS_ANNOUNCEMENT_NOTIFICATION: announcementCb(&rec.announcement); break;
    case HA_GS_DELAYED_ERROR_NOTIFICATION: delayedErrorCb(&rec.delayedError); break;
    case HA_GS_MERGE_NOTIFICATION: mergeCb(&rec.merge); break;
    default: break;
  }
}

// Only builds the notification, leaving its_Joined alone; given to deliver, its type leads to
// announcementCb.
GsNotify GSProvider::diedNotification() const {
  GsNotify n;
  n.type = HA_GS_ANNOUNCEMENT_NOTIFICATION;
  n.group = its_GroupName;
  n.code = HA_GS_GROUP_SERVICES_HAS_DIED_HORRIBLY;
  return n;
}

}  // namespace qopl_gscl_V1
