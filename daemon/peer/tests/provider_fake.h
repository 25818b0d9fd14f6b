// Test support for the daemon-group provider: a base whose group-services requests are recorded
// (and answered with return codes the test chooses) instead of being sent, and notifications the
// test builds and delivers itself, as group services would.
//
// Threads: the recorded requests are guarded; notifications are delivered by the test's threads.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon/peer/droma_provider.h"

namespace zq::peer::testing {

// The attributes the daemon's provider of the daemon group has on node id.
inline Attr groupAttr(unsigned id = 1) { return daemonGroupAttr(id); }

struct GsRequestSeen {
  std::string op;        // "join", "goodbye", "state", "leave", "expel", "message", "vote"
  int phases = 0;
  int vote = 0;
  std::string state;     // proposed state bytes
  std::string message;   // the segment
  unsigned leaveCode = 0;
  std::vector<int> expelled;  // node halves of the expel list
  std::string deactivateFlag;
};

// Base is Provider or DROMAProvider.
template <class Base>
class FakeGsBase : public Base {
 public:
  using Base::Base;

  // The next requests answer these codes, in turn (then HA_GS_OK).
  void answer(std::vector<ha_gs_rc_t> codes) {
    std::lock_guard<std::mutex> g(mu_);
    codes_.assign(codes.begin(), codes.end());
  }
  // Runs inside every request, after it is recorded (no provider lock is held then, except for
  // an expulsion).
  void onRequest(std::function<void(const GsRequestSeen&)> hook) { hook_ = std::move(hook); }
  std::vector<GsRequestSeen> requests() {
    std::lock_guard<std::mutex> g(mu_);
    return seen_;
  }
  int count(const std::string& op) {
    int n = 0;
    for (const GsRequestSeen& r : requests()) n += r.op == op ? 1 : 0;
    return n;
  }

  ha_gs_rc_t joinGroup() override { return record({"join", 0, 0, {}, {}, 0, {}, {}}); }
  ha_gs_rc_t goodbyeGroup() override { return record({"goodbye", 0, 0, {}, {}, 0, {}, {}}); }
  ha_gs_rc_t changeStateValue(const ha_gs_state_value_t* s, ha_gs_num_phases_t phases, unsigned) override {
    GsRequestSeen r{"state", 0, 0, {}, {}, 0, {}, {}};
    r.phases = phases;
    if (s != nullptr && s->gs_state != nullptr) r.state.assign(s->gs_state, static_cast<size_t>(s->gs_length));
    return record(r);
  }
  ha_gs_rc_t leaveGroup(unsigned code, ha_gs_num_phases_t phases, unsigned) override {
    GsRequestSeen r{"leave", 0, 0, {}, {}, 0, {}, {}};
    r.phases = phases;
    r.leaveCode = code;
    return record(r);
  }
  ha_gs_rc_t expelMembers(const ha_gs_expel_request_t* q) override {
    GsRequestSeen r{"expel", 0, 0, {}, {}, 0, {}, {}};
    if (q != nullptr && q->gs_expel_list != nullptr) {
      r.phases = q->gs_num_phases;
      for (unsigned k = 0; k < q->gs_expel_list->gs_count; ++k) {
        r.expelled.push_back(q->gs_expel_list->gs_providers[k].gs_node_number);
      }
      r.deactivateFlag = q->gs_deactivate_flag != nullptr ? q->gs_deactivate_flag : "";
    }
    return record(r);
  }
  ha_gs_rc_t send_message(const ha_gs_provider_message_t* m, ha_gs_num_phases_t phases, unsigned) override {
    GsRequestSeen r{"message", 0, 0, {}, {}, 0, {}, {}};
    r.phases = phases;
    if (m != nullptr && m->gs_message != nullptr) r.message.assign(m->gs_message, static_cast<size_t>(m->gs_length));
    return record(r);
  }
  ha_gs_rc_t vote(ha_gs_vote_value_t v, ha_gs_vote_value_t, const ha_gs_state_value_t* s,
                  const ha_gs_provider_message_t* m) override {
    GsRequestSeen r{"vote", 0, 0, {}, {}, 0, {}, {}};
    r.vote = v;
    if (s != nullptr && s->gs_state != nullptr) r.state.assign(s->gs_state, static_cast<size_t>(s->gs_length));
    if (m != nullptr && m->gs_message != nullptr) r.message.assign(m->gs_message, static_cast<size_t>(m->gs_length));
    return record(r);
  }

 private:
  ha_gs_rc_t record(const GsRequestSeen& r) {
    ha_gs_rc_t rc = HA_GS_OK;
    {
      std::lock_guard<std::mutex> g(mu_);
      seen_.push_back(r);
      if (!codes_.empty()) {
        rc = codes_.front();
        codes_.pop_front();
      }
    }
    if (hook_) hook_(r);
    return rc;
  }

  std::mutex mu_;
  std::vector<GsRequestSeen> seen_;
  std::deque<ha_gs_rc_t> codes_;
  std::function<void(const GsRequestSeen&)> hook_;
};

// One protocol notification as group services delivers it. The records live as long as the
// Notice. Providers are given as member numbers (both halves of the id).
struct Notice {
  int type = HA_GS_N_PHASE_NOTIFICATION;
  int request = HA_GS_PROVIDER_MESSAGE;
  unsigned phase = 1;
  unsigned phases = 2;
  int proposer = -1;  // -1: none
  std::optional<std::vector<int>> current;
  std::optional<std::vector<int>> changing;
  std::vector<ha_gs_leave_info_t> leaves;
  std::optional<std::string> currentState;
  bool currentStateUpdated = true;  // HA_GS_UPDATED_STATE_VALUE, else only the current value's flag
  std::optional<std::string> proposedState;
  std::optional<std::string> message;

  // A notification of phase `phase` of a protocol proposed by `proposer` (-1: none) in the
  // group of members 1 to 3.
  static Notice of(int proposer, int request, unsigned phase, int type = HA_GS_N_PHASE_NOTIFICATION) {
    Notice n;
    n.type = type;
    n.request = request;
    n.phase = phase;
    n.proposer = proposer;
    n.current = std::vector<int>{1, 2, 3};
    return n;
  }

  const ha_gs_protocol_notification_t* record() {
    auto list = [](const std::vector<int>& ids, std::vector<ha_gs_provider_t>& out, ha_gs_membership_t& m) {
      out.clear();
      for (int id : ids) out.push_back({static_cast<int16_t>(id), static_cast<int16_t>(id)});
      m = {static_cast<unsigned>(out.size()), out.data()};
      return &m;
    };
    p_ = {};
    p_.gs_num_phases = phases;
    p_.gs_phase_number = phase;
    p_.gs_proposer = {static_cast<int16_t>(proposer), static_cast<int16_t>(proposer)};
    if (current) {
      p_.gs_whats_changed |= HA_GS_UPDATED_MEMBERSHIP;
      p_.gs_current_providers = list(*current, cur_, curList_);
    }
    if (changing) {
      p_.gs_whats_changed |= HA_GS_PROPOSED_MEMBERSHIP;
      p_.gs_changing_providers = list(*changing, chg_, chgList_);
      leaveArray_ = {static_cast<unsigned>(leaves.size()), leaves.data()};
      if (!leaves.empty()) p_.gs_leave_info = &leaveArray_;
    }
    if (currentState) {
      p_.gs_whats_changed |= currentStateUpdated ? HA_GS_UPDATED_STATE_VALUE : HA_GS_CURRENT_STATE_VALUE;
      cs_ = {static_cast<int>(currentState->size()), currentState->data()};
      p_.gs_current_state_value = &cs_;
    }
    if (proposedState) {
      p_.gs_whats_changed |= HA_GS_PROPOSED_STATE_VALUE;
      ps_ = {static_cast<int>(proposedState->size()), proposedState->data()};
      p_.gs_proposed_state_value = &ps_;
    }
    if (message) {
      p_.gs_whats_changed |= HA_GS_UPDATED_PROVIDER_MESSAGE;
      msg_ = {static_cast<int>(message->size()), message->data()};
      p_.gs_provider_message = &msg_;
    }
    n_ = {type, request, "NRV.Tavelun", &p_};
    return &n_;
  }

  // Delivers it to the provider by its type.
  template <class P>
  void deliver(P& provider) {
    const ha_gs_protocol_notification_t* r = record();
    if (type == HA_GS_N_PHASE_NOTIFICATION) provider.nPhaseCb(r);
    if (type == HA_GS_APPROVED_NOTIFICATION) provider.approvedCb(r);
    if (type == HA_GS_REJECTED_NOTIFICATION) provider.rejectedCb(r);
  }

 private:
  std::vector<ha_gs_provider_t> cur_, chg_;
  ha_gs_membership_t curList_{}, chgList_{};
  ha_gs_leave_array_t leaveArray_{};
  ha_gs_state_value_t cs_{}, ps_{};
  ha_gs_provider_message_t msg_{};
  ha_gs_proposal_t p_{};
  ha_gs_protocol_notification_t n_{};
};

// The current members of the provider become ids, through an approved one-phase state protocol of
// another member (none: group services proposed it).
template <class P>
void setMembers(P& provider, std::vector<int> ids) {
  Notice n;
  n.type = HA_GS_APPROVED_NOTIFICATION;
  n.request = HA_GS_STATE_VALUE_CHANGE;
  n.phases = 1;
  n.current = std::move(ids);
  n.deliver(provider);
}

}  // namespace zq::peer::testing
