// The group services client's records, codes and flags (`ha_gs_*`), shared by the client library,
// its callers and the domain process that serves group services.
//
// Threads: plain types. Records handed to a notification callback live only for that callback.
// A provider id holds two signed 16-bit halves, the instance number first and the node number
// second.
#pragma once

#include <cstdint>

enum ha_gs_rc_t : int {
  HA_GS_OK = 0,
  HA_GS_NOT_OK = 1,
  HA_GS_EXISTS = 2,
  HA_GS_NO_INIT = 3,
  HA_GS_NAME_TOO_LONG = 4,
  HA_GS_NO_MEMORY = 5,
  HA_GS_NOT_A_MEMBER = 6,
  HA_GS_BAD_CLIENT_TOKEN = 7,
  HA_GS_BAD_MEMBER_TOKEN = 8,
  HA_GS_BAD_PARAMETER = 9,
  HA_GS_UNKNOWN_GROUP = 10,
  HA_GS_INVALID_GROUP = 11,
  HA_GS_NO_SUBSCRIPTION = 12,
  HA_GS_BAD_GROUP_ATTRIBUTES = 13,
  HA_GS_WRONG_OLD_STATE = 14,
  HA_GS_DUPLICATE_INSTANCE_NUMBER = 15,
  HA_GS_COLLIDE = 16,
  HA_GS_SOCK_CREATE_FAILED = 17,
  HA_GS_SOCK_INIT_FAILED = 18,
  HA_GS_CONNECT_FAILED = 19,
  HA_GS_VOTE_NOT_EXPECTED = 20,
  HA_GS_NOT_SUPPORTED = 21,
  HA_GS_INVALID_SOURCE_GROUP = 22,
  HA_GS_UNKNOWN_PROVIDER = 23,
  HA_GS_INVALID_DEACTIVATE_PHASE = 24,
  HA_GS_PROVIDER_APPEARS_TWICE = 25,
  HA_GS_STATE_VALUE_TOO_LONG = 26,
  HA_GS_MESSAGE_TOO_LONG = 27,
  HA_GS_NOT_JOINED = 28,
  HA_GS_ALREADY_SUBSCRIBED = 29,
  HA_GS_BAD_DISPATCH_FLAG = 30,
  HA_GS_VOTE_VALUE_NOT_ALLOWED = 31
};

enum ha_gs_request_t : int {
  HA_GS_RESPONSIVENESS = 0,
  HA_GS_JOIN = 1,
  HA_GS_FAILURE_LEAVE = 2,
  HA_GS_LEAVE = 3,
  HA_GS_EXPEL = 4,
  HA_GS_STATE_VALUE_CHANGE = 5,
  HA_GS_PROVIDER_MESSAGE = 6,
  HA_GS_SUBSCRIPTION = 7
};

enum ha_gs_notification_type_t : int {
  HA_GS_RESPONSIVENESS_NOTIFICATION = 0,
  HA_GS_N_PHASE_NOTIFICATION = 1,
  HA_GS_APPROVED_NOTIFICATION = 2,
  HA_GS_REJECTED_NOTIFICATION = 3,
  HA_GS_ANNOUNCEMENT_NOTIFICATION = 4,
  HA_GS_SUBSCRIPTION_NOTIFICATION = 5,
  HA_GS_MERGE_NOTIFICATION = 6,
  HA_GS_DELAYED_ERROR_NOTIFICATION = 7
};

// Summary codes of announcements.
enum ha_gs_summary_code_t : int {
  HA_GS_TIME_LIMIT_EXCEEDED = 16,
  HA_GS_RESPONSIVENESS_NO_RESPONSE = 64,
  HA_GS_RESPONSIVENESS_RESPONSE = 128,
  HA_GS_GROUP_DISSOLVED = 256,
  HA_GS_GROUP_SERVICES_HAS_DIED_HORRIBLY = 512
};

enum ha_gs_vote_value_t : int {
  HA_GS_NULL_VOTE = 0,
  HA_GS_VOTE_APPROVE = 1,
  HA_GS_VOTE_CONTINUE = 2,
  HA_GS_VOTE_REJECT = 3
};

enum ha_gs_num_phases_t : int { HA_GS_1_PHASE = 1, HA_GS_N_PHASE = 2 };
enum ha_gs_batch_control_t : int { HA_GS_NO_BATCHING = 0, HA_GS_BATCH_JOINS = 1, HA_GS_BATCH_LEAVES = 2, HA_GS_BATCH_BOTH = 3 };
enum ha_gs_merge_control_t : int { HA_GS_DISSOLVE_MERGE = 0 };
enum ha_gs_responsiveness_type_t : int { HA_GS_NO_RESPONSIVENESS = 0, HA_GS_PING_RESPONSIVENESS = 1 };
enum ha_gs_dispatch_flag_t : int { HA_GS_NON_BLOCKING = 0, HA_GS_BLOCKING = 1 };

// Subscription control and subscription-type bits.
enum ha_gs_subscription_bits_t : unsigned {
  HA_GS_SUBSCRIPTION_DELTA_JOIN = 2,
  HA_GS_SUBSCRIPTION_DELTA_LEAVE = 4,
  HA_GS_SUBSCRIPTION_MEMBERSHIP = 8,
  HA_GS_SUBSCRIPTION_DISSOLVED = 0x80,
  HA_GS_SUBSCRIPTION_GS_HAS_DIED = 0x100
};

// What-changed flags of a proposal record.
enum ha_gs_updates_t : unsigned {
  HA_GS_PROPOSED_MEMBERSHIP = 1,
  HA_GS_PROPOSED_STATE_VALUE = 4,
  HA_GS_UPDATED_PROVIDER_MESSAGE = 16,
  HA_GS_UPDATED_MEMBERSHIP = 32,
  HA_GS_UPDATED_STATE_VALUE = 128,
  HA_GS_CURRENT_STATE_VALUE = 0x4000
};

// Voluntary-or-failure flags of a departure.
enum ha_gs_leave_flags_t : unsigned { HA_GS_VOLUNTARY_LEAVE = 1, HA_GS_PROVIDER_FAILED = 2, HA_GS_PROVIDER_EXPELLED = 4 };

constexpr uint16_t HA_GS_NO_PROPOSER = 0xffff;
constexpr int HA_GS_GROUP_ATTRIBUTES_SIZE = 44;

struct ha_gs_provider_t {
  int16_t gs_instance_number;
  int16_t gs_node_number;
};

struct ha_gs_membership_t {
  unsigned gs_count;
  ha_gs_provider_t* gs_providers;
};

struct ha_gs_state_value_t {
  int gs_length;
  char* gs_state;
};

struct ha_gs_provider_message_t {
  int gs_length;
  char* gs_message;
};

struct ha_gs_leave_info_t {
  unsigned gs_leave_flags;     // ha_gs_leave_flags_t
  unsigned gs_leave_code;      // the voluntary leave code
};

struct ha_gs_leave_array_t {
  unsigned gs_count;
  ha_gs_leave_info_t* gs_leaves;
};

struct ha_gs_proposal_t {
  unsigned gs_whats_changed;                     // ha_gs_updates_t bits
  unsigned gs_num_phases;                        // 1 or more (ha_gs_num_phases_t)
  unsigned gs_phase_number;                      // from 1
  ha_gs_provider_t gs_proposer;                  // both halves HA_GS_NO_PROPOSER: none
  ha_gs_membership_t* gs_current_providers;      // join order; the first is the group leader
  ha_gs_membership_t* gs_changing_providers;
  ha_gs_leave_array_t* gs_leave_info;            // one entry per changing provider, or null
  ha_gs_state_value_t* gs_current_state_value;
  ha_gs_state_value_t* gs_proposed_state_value;
  ha_gs_provider_message_t* gs_provider_message;
};

// The n-phase, approved and rejected notifications share one layout.
struct ha_gs_protocol_notification_t {
  int gs_notification_type;                      // ha_gs_notification_type_t
  int gs_request_type;                           // ha_gs_request_t
  const char* gs_group_name;
  ha_gs_proposal_t* gs_proposal;
};
using ha_gs_n_phase_notification_t = ha_gs_protocol_notification_t;
using ha_gs_approved_notification_t = ha_gs_protocol_notification_t;
using ha_gs_rejected_notification_t = ha_gs_protocol_notification_t;

struct ha_gs_announcement_notification_t {
  int gs_notification_type;
  int gs_summary_code;                           // ha_gs_summary_code_t
  const char* gs_group_name;
  ha_gs_membership_t* gs_announcement;           // the providers it names
};

struct ha_gs_delayed_error_notification_t {
  int gs_notification_type;
  int gs_request_type;
  int gs_delayed_return_code;                    // ha_gs_rc_t
  const char* gs_group_name;
};

struct ha_gs_subscription_notification_t {
  int gs_notification_type;
  unsigned gs_subscription_type;                 // ha_gs_subscription_bits_t
  const char* gs_group_name;
  ha_gs_membership_t* gs_full_membership;
  ha_gs_membership_t* gs_changing_membership;
};

struct ha_gs_merge_notification_t {
  int gs_notification_type;
  const char* gs_group_name;
};

struct ha_gs_expel_request_t {
  ha_gs_membership_t* gs_expel_list;
  int gs_num_phases;
  unsigned gs_time_limit;                        // seconds
  int gs_deactivate_phase;                       // 1: before the expelled leave the membership
  const char* gs_deactivate_flag;                // handed to the deactivate command
};

// The group attributes record; its size field must be HA_GS_GROUP_ATTRIBUTES_SIZE.
struct ha_gs_group_attributes_t {
  int16_t gs_version;
  int16_t gs_sizeof_group_attributes;
  int16_t gs_client_version;
  int16_t gs_batch_control;
  int16_t gs_num_phases;
  int16_t gs_default_vote;
  int16_t gs_merge_control;
  uint16_t gs_time_limit;                        // seconds, for every phase
  const char* gs_group_name;
  const char* gs_source_group_name;              // null: none
};

struct ha_gs_qopl_version_t {
  uint16_t version, release, modlevel, fixlevel;
  uint32_t quick_version;                        // version.release.modlevel.fixlevel, a byte each
};

// Limits this group services reports through getLimits.
constexpr int HA_GS_MAX_PROVIDER_MESSAGE = 2048;
constexpr int HA_GS_MAX_STATE_VALUE = 256;
constexpr int HA_GS_MAX_GROUP_NAME = 32;
