// The payloads of the peer messages the daemons exchange outside the configuration blocks: the
// one source of their layouts. Every decoder checks the exact length (or the least one) before it
// reads a byte and reads nothing from a payload it refuses. Integers are in the sender's byte
// order, which the message framing guarantees is this host's.
//
//   SENDREQ_MSGID     one operator request record; its first 20 bytes are the holder's handle
//   MIGRATE_MSGID     36 bytes: version, proposed active version, flag, six reserved words
//   SENDIVN_MSGID     8 bytes: node number, that node's installed version
//   STATE_REPL_MSGID  count, then count records of 32 bytes (handle, observed, desired, flag)
//
// Threads: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "daemon/core/state_replication.h"
#include "platform/cu/cu_handle.h"

struct MigrationRequest {
  uint32_t version;
  uint32_t proposedDROMA_AVN;
  uint32_t flag;
  uint32_t reserve[6];
};
static_assert(sizeof(MigrationRequest) == 36);

struct INVinfo_t {
  uint32_t nodeNum;
  uint32_t vIVN;
};
static_assert(sizeof(INVinfo_t) == 8);

namespace peer_payload {

constexpr size_t kRequestHandleLen = 20;
constexpr size_t kStateRecordLen = 32;

// The handle an operator request begins with; false for a payload shorter than a handle.
bool decodeRequestHandle(const char* data, size_t length, zq_resource_handle_t* handle);
bool decodeMigration(const char* data, size_t length, MigrationRequest* out);
bool decodeIVN(const char* data, size_t length, INVinfo_t* out);
// The records of a state replication; false unless the payload is exactly 4 + 32 x count bytes.
bool decodeStateReplication(const char* data, size_t length, std::vector<StateReplication>* out);

std::string encodeMigration(const MigrationRequest& request);
std::string encodeIVN(const INVinfo_t& info);
std::string encodeStateReplication(const std::vector<StateReplication>& records);

}  // namespace peer_payload
