/*
 * Turns numeric codes into the spelling of their constants. Codes that run from 0 without gaps
 * index a table through one bounds-checked lookup, while the sparse summary codes go through a
 * switch. Both ways end in the same fallback, so every int gives a printable text and never null.
 */
#include "platform/gs/gs_names.h"

#include <cstdio>

namespace qopl_gscl {

namespace {

// All lookups share this buffer: two unknown codes in one trace statement would print the same
// number twice. The longest text, for -2147483648, takes 21 bytes with its end.
const char* unknown(int code) {
  thread_local char buf[32];
  std::snprintf(buf, sizeof buf, "UNKNOWN(%d)", code);
  return buf;
}

// N comes from the table itself, so a name added at the end widens the range. A null entry would
// count as unknown.
template <size_t N>
const char* pick(const char* const (&names)[N], int code) {
  return code >= 0 && static_cast<size_t>(code) < N && names[code] ? names[code] : unknown(code);
}

}  // namespace

// The position is the code, so order matters: 9 gives HA_GS_BAD_PARAMETER, 31 the last name, and
// 32 "UNKNOWN(32)".
const char* gscl_rc_name(int rc) {
  static const char* const names[] = {
      "HA_GS_OK", "HA_GS_NOT_OK", "HA_GS_EXISTS", "HA_GS_NO_INIT", "HA_GS_NAME_TOO_LONG", "HA_GS_NO_MEMORY",
      "HA_GS_NOT_A_MEMBER", "HA_GS_BAD_CLIENT_TOKEN", "HA_GS_BAD_MEMBER_TOKEN", "HA_GS_BAD_PARAMETER",
      "HA_GS_UNKNOWN_GROUP", "HA_GS_INVALID_GROUP", "HA_GS_NO_SUBSCRIPTION", "HA_GS_BAD_GROUP_ATTRIBUTES",
      "HA_GS_WRONG_OLD_STATE", "HA_GS_DUPLICATE_INSTANCE_NUMBER", "HA_GS_COLLIDE", "HA_GS_SOCK_CREATE_FAILED",
      "HA_GS_SOCK_INIT_FAILED", "HA_GS_CONNECT_FAILED", "HA_GS_VOTE_NOT_EXPECTED", "HA_GS_NOT_SUPPORTED",
      "HA_GS_INVALID_SOURCE_GROUP", "HA_GS_UNKNOWN_PROVIDER", "HA_GS_INVALID_DEACTIVATE_PHASE",
      "HA_GS_PROVIDER_APPEARS_TWICE", "HA_GS_STATE_VALUE_TOO_LONG", "HA_GS_MESSAGE_TOO_LONG", "HA_GS_NOT_JOINED",
      "HA_GS_ALREADY_SUBSCRIBED", "HA_GS_BAD_DISPATCH_FLAG", "HA_GS_VOTE_VALUE_NOT_ALLOWED"};
  return pick(names, rc);
}

const char* gscl_request_type_name(int requestType) {
  static const char* const names[] = {"HA_GS_RESPONSIVENESS", "HA_GS_JOIN", "HA_GS_FAILURE_LEAVE", "HA_GS_LEAVE",
                                      "HA_GS_EXPEL", "HA_GS_STATE_VALUE_CHANGE", "HA_GS_PROVIDER_MESSAGE",
                                      "HA_GS_SUBSCRIPTION"};
  return pick(names, requestType);
}

// Matches whole values, not bits: 16 and 64 combined, 80, gives "UNKNOWN(80)".
const char* gscl_summary_a_code_name(int summaryCode) {
  switch (summaryCode) {
    case 16: return "HA_GS_TIME_LIMIT_EXCEEDED";
    case 64: return "HA_GS_RESPONSIVENESS_NO_RESPONSE";
    case 128: return "HA_GS_RESPONSIVENESS_RESPONSE";
    case 256: return "HA_GS_GROUP_DISSOLVED";
    case 512: return "HA_GS_GROUP_SERVICES_HAS_DIED_HORRIBLY";
    default: return unknown(summaryCode);
  }
}

const char* gscl_notification_type_name(int notificationType) {
  static const char* const names[] = {"HA_GS_RESPONSIVENESS_NOTIFICATION", "HA_GS_N_PHASE_NOTIFICATION",
                                      "HA_GS_APPROVED_NOTIFICATION", "HA_GS_REJECTED_NOTIFICATION",
                                      "HA_GS_ANNOUNCEMENT_NOTIFICATION", "HA_GS_SUBSCRIPTION_NOTIFICATION",
                                      "HA_GS_MERGE_NOTIFICATION", "HA_GS_DELAYED_ERROR_NOTIFICATION"};
  return pick(names, notificationType);
}

}  // namespace qopl_gscl
