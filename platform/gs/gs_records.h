// The `ha_gs_*` records of one notification, built from its wire form. They live as long as the
// holder, which the library keeps only for the duration of the callback.
//
// Threads: a plain value for one thread.
#pragma once

#include <string>
#include <vector>

#include "platform/gs/gs_types.h"
#include "platform/gs/gs_wire.h"

namespace zq::gs {

struct NotificationRecords {
  explicit NotificationRecords(const GsNotify& n);
  NotificationRecords(const NotificationRecords&) = delete;
  NotificationRecords& operator=(const NotificationRecords&) = delete;

  std::string group;
  std::vector<ha_gs_provider_t> current, changing;
  ha_gs_membership_t currentList{}, changingList{};
  std::vector<ha_gs_leave_info_t> leaves;
  ha_gs_leave_array_t leaveArray{};
  std::string currentBytes, proposedBytes, messageBytes;
  ha_gs_state_value_t currentState{}, proposedState{};
  ha_gs_provider_message_t message{};
  ha_gs_proposal_t proposal{};
  ha_gs_protocol_notification_t protocol{};
  ha_gs_announcement_notification_t announcement{};
  ha_gs_delayed_error_notification_t delayedError{};
  ha_gs_subscription_notification_t subscription{};
  ha_gs_merge_notification_t merge{};
};

}  // namespace zq::gs
