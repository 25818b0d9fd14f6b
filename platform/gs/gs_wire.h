// The group services messages between the client library and the domain process (family
// FAMILY_GS of the domain protocol): a client's setup and requests, the domain's replies and
// notifications. One generic request and one generic notification record carry every kind;
// fields a kind does not use stay empty. Decoders check every count and length against the
// group services limits and refuse trailing bytes.
//
// Threads: plain values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gs/gs_types.h"

namespace zq::gs {

enum GsMsgType : uint16_t {
  GS_SETUP = 40,     // client -> domain: deactivate path, responsiveness; answered by GS_REPLY
  GS_REQUEST = 41,   // client -> domain: one provider or subscriber request
  GS_REPLY = 42,     // domain -> client: the return code of a setup or request (same sequence)
  GS_NOTIFY = 43,    // domain -> client: one notification for a provider or subscriber
  GS_PING = 44,      // domain -> client: responsiveness check, answered from dispatch
  GS_PONG = 45       // client -> domain: the answer (same sequence), no reply
};

enum GsOp : uint32_t {
  OP_JOIN = 1, OP_LEAVE = 2, OP_GOODBYE = 3, OP_EXPEL = 4, OP_MESSAGE = 5, OP_STATE = 6,
  OP_VOTE = 7, OP_SUBSCRIBE = 8, OP_UNSUBSCRIBE = 9
};

// Bounds of what a message may carry (beyond them the record is malformed and the connection is
// closed). A state value or provider message a little past the group services limits still
// decodes, so that the domain answers it with HA_GS_STATE_VALUE_TOO_LONG / HA_GS_MESSAGE_TOO_LONG
// as the client library would; twice the limit is no client's mistake.
constexpr uint32_t MAX_WIRE_STATE = 2 * HA_GS_MAX_STATE_VALUE;         // a state value field
constexpr uint32_t MAX_WIRE_MESSAGE = 2 * HA_GS_MAX_PROVIDER_MESSAGE;  // a provider message field
constexpr uint32_t MAX_WIRE_PROVIDERS = 4096;    // entries of one provider list
constexpr uint32_t MAX_WIRE_NAME = 1024;         // a group name or a path

struct ProviderId {
  int16_t instance = 0;
  int16_t node = 0;
  bool operator==(const ProviderId&) const = default;
};

struct LeaveEntry {
  uint32_t flags = 0;
  uint32_t code = 0;
};

struct Setup {
  std::string deactivatePath;
  uint32_t responsivenessType = 0;
  uint32_t interval = 0;
  uint32_t responseLimit = 0;
};

struct GroupAttrs {
  int32_t size = 0;
  int32_t clientVersion = 0;
  int32_t batchControl = 0;
  int32_t numPhases = 0;
  int32_t defaultVote = 0;
  int32_t mergeControl = 0;
  uint32_t timeLimit = 0;
  bool hasSourceGroup = false;
  bool operator==(const GroupAttrs&) const = default;
};

struct GsRequest {
  uint32_t op = 0;
  uint32_t object = 0;               // the client's provider or subscriber number
  std::string group;
  int16_t instance = 0;              // provider instance number (the node half is the connection's)
  GroupAttrs attrs;                  // JOIN
  uint32_t phases = 0;               // LEAVE, MESSAGE, STATE, EXPEL
  uint32_t timeLimit = 0;
  uint32_t leaveCode = 0;
  uint32_t vote = 0;                 // VOTE
  uint32_t laterDefault = 0;
  bool hasState = false;
  std::string state;
  bool hasMessage = false;
  std::string message;
  std::vector<ProviderId> providers; // EXPEL
  int32_t deactivatePhase = 0;
  std::string deactivateFlag;
  uint32_t subscriptionControl = 0;  // SUBSCRIBE
};

struct GsNotify {
  uint32_t object = 0;               // the client's provider or subscriber number
  uint32_t type = 0;                 // ha_gs_notification_type_t
  uint32_t request = 0;              // ha_gs_request_t
  std::string group;
  uint32_t whatsChanged = 0;
  uint32_t numPhases = 0;
  uint32_t phase = 0;
  ProviderId proposer;
  std::vector<ProviderId> current;   // also: subscription full membership, announcement list
  std::vector<ProviderId> changing;  // also: subscription changing membership
  std::vector<LeaveEntry> leaves;
  bool hasCurrentState = false;
  std::string currentState;
  bool hasProposedState = false;
  std::string proposedState;
  bool hasMessage = false;
  std::string message;
  uint32_t code = 0;                 // summary code, delayed return code, subscription type
};

std::string encode(const Setup& m);
std::string encode(const GsRequest& m);
std::string encode(const GsNotify& m);
std::string encodeReply(int32_t rc);

bool decode(std::string_view body, Setup* m);
bool decode(std::string_view body, GsRequest* m);
bool decode(std::string_view body, GsNotify* m);
bool decodeReply(std::string_view body, int32_t* rc);

}  // namespace zq::gs
