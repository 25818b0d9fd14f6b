// A provider of a group services group: its group attributes, the requests that start
// protocols (join, leave, expel, provider message, state value change), votes, and the
// notifications of the protocols and announcements of its group.
//
// Threads: requests from any thread; each returns at once with its return code and never calls
// back (the outcome arrives as notifications through the controller's dispatch, on a dispatch
// thread, one notification of this provider at a time). The records a callback gets are valid
// only during the callback. Requests need an initialised controller (else HA_GS_NO_INIT).
// Invariant: a provider keeps the client it attached to at construction (Client::forNewTarget).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/gs/gs_client.h"
#include "platform/gs/gs_types.h"

namespace qopl_gscl_V1 {

class GSProvider : private zq::gs::Target {
 public:
  GSProvider(const char* groupName, uint16_t instanceNumber, const char* localName);
  virtual ~GSProvider();
  GSProvider(const GSProvider&) = delete;
  GSProvider& operator=(const GSProvider&) = delete;

  // 1 = provider.
  virtual int type() const;
  virtual void delayedErrorCb(const ha_gs_delayed_error_notification_t* notify);
  virtual void nPhaseCb(const ha_gs_n_phase_notification_t* notify);
  virtual void approvedCb(const ha_gs_approved_notification_t* notify);
  virtual void rejectedCb(const ha_gs_rejected_notification_t* notify);
  virtual void announcementCb(const ha_gs_announcement_notification_t* notify);
  virtual void mergeCb(const ha_gs_merge_notification_t* notify);

  // Starts a join protocol; its outcome arrives only as notifications or a delayed error.
  [[nodiscard]] virtual ha_gs_rc_t joinGroup();
  // Leaves at once, without a protocol of this provider; the others see a leave.
  [[nodiscard]] virtual ha_gs_rc_t goodbyeGroup();
  [[nodiscard]] virtual ha_gs_rc_t changeStateValue(const ha_gs_state_value_t* state, ha_gs_num_phases_t phases, unsigned timeLimit);
  [[nodiscard]] virtual ha_gs_rc_t leaveGroup(unsigned leaveCode, ha_gs_num_phases_t phases, unsigned timeLimit);
  [[nodiscard]] virtual ha_gs_rc_t expelMembers(const ha_gs_expel_request_t* request);
  [[nodiscard]] virtual ha_gs_rc_t send_message(const ha_gs_provider_message_t* message, ha_gs_num_phases_t phases,
                                  unsigned timeLimit);
  // The vote of this provider in the running phase, the default vote for the phases after it,
  // an optional proposed state value and an optional message segment (null or length 0: none).
  [[nodiscard]] virtual ha_gs_rc_t vote(ha_gs_vote_value_t value, ha_gs_vote_value_t defaultVoteForLaterPhases,
                          const ha_gs_state_value_t* proposedState, const ha_gs_provider_message_t* message);
  // Sets the group attributes the join uses; HA_GS_NOT_SUPPORTED once joined.
  [[nodiscard]] virtual ha_gs_rc_t change_attributes(const ha_gs_group_attributes_t* attributes);

  const std::string& groupName() const { return its_GroupName; }
  uint16_t instanceNumber() const { return its_Instance; }

 private:
  void deliver(const zq::gs::GsNotify& n) override;
  zq::gs::GsNotify diedNotification() const override;
  zq::gs::GsRequest baseRequest(uint32_t op) const;
  [[nodiscard]] ha_gs_rc_t send(const zq::gs::GsRequest& r);

  std::string its_GroupName;
  std::string its_LocalName;
  uint16_t its_Instance;
  zq::gs::Client& its_Client;
  zq::gs::GroupAttrs its_Attrs;
  std::mutex its_Mutex;
  bool its_Joined = false;   // as the last membership notification said
  uint32_t its_Id;
};

}  // namespace qopl_gscl_V1
