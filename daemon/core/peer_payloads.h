// The payloads of the daemon group's peer messages that carry requests, replicated state, the
// master's time and version migration (SENDREQ, STATE_REPL, TIME_SYNCH, MIGRATE, SENDIVN): one
// writer and one checked reader per layout, the single place that fixes them.
//
// Wire rules: integers in the writer's byte order, which is this host's (a segment of another
// order is refused when it is taken in, see message.h); no padding; a reader takes the fields one
// after the other, refuses a payload whose counts or lengths run past its end and ignores any
// bytes behind the last field. A refused payload changes nothing the caller holds.
// Threads: pure functions on caller-owned data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "daemon/core/request.h"
#include "daemon/core/state_replication.h"
#include "platform/cu/cu_handle.h"

// ---- SENDREQ: one operator request (message id 7) ----
// handle 20, priority 4, action 4, token 16, sourceLen 4 (with its NUL), source, nodeCnt 4,
// node ids 8 each; with the user fields (code level 1.2.0.4 on): userIDLen 4, userID,
// commentsLen 4, comments (lengths with their NUL).
struct SendReqPayload {
  zq_resource_handle_t handle{};
  uint32_t priority = 0;
  uint32_t action = 0;
  token_t token{};
  std::string source;
  std::vector<uint64_t> nodeIds;
  std::string userID;
  std::string comments;
};

// Bit 31 of the action: a request the master already holds and sends again.
constexpr uint32_t kSendReqScheduled = 0x80000000u;
// The action that asks for the removal of a held move request (received only).
constexpr uint32_t kSendReqRemove = 0xFFFFFFFFu;
constexpr size_t kSendReqFixedLen = 52;

// The payload of p (malloc'ed, *len its size); null when memory cannot be had.
char* encodeSendReq(const SendReqPayload& p, bool withUser, int* len);
// Reads a payload of len bytes into out; false when a length or count runs past the end. A text
// ends at its first NUL within its length.
bool decodeSendReq(const char* data, size_t len, bool withUser, SendReqPayload* out);

// ---- STATE_REPL: replicated states (message id 11) ----
// count 4, then count records of 32 bytes (handle 20, observed 4, desired 4, flag 4).
constexpr size_t kStateReplRecordLen = 32;
char* encodeStateRepl(const std::vector<StateReplication>& records, int* len);
bool decodeStateRepl(const char* data, size_t len, std::vector<StateReplication>* out);

// ---- TIME_SYNCH: the master's local time (message id 10) ----
// The text of ctime (24 characters and a line end) with its NUL: 26 bytes; sent as held.
size_t timeSynchLength(const char* text);
// The text up to its NUL; false when the payload holds no NUL or is longer than a time text
// can be.
bool decodeTimeSynch(const char* data, size_t len, std::string* out);

// ---- MIGRATE: a proposed active version (message id 8), 36 bytes ----
struct MigrationRequest {
  uint32_t version;            // 1
  uint32_t proposedDROMA_AVN;  // the proposed active version
  uint32_t flag;               // 0
  uint32_t reserve[6];         // 0
};
static_assert(sizeof(MigrationRequest) == 36, "a migration request is 36 bytes");
MigrationRequest makeMigrationRequest(uint32_t proposedAVN);
bool decodeMigrate(const char* data, size_t len, MigrationRequest* out);

// ---- SENDIVN: a node's installed version (message id 9), 8 bytes ----
struct INVinfo_t {
  uint32_t nodeNum;
  uint32_t vIVN;
};
static_assert(sizeof(INVinfo_t) == 8, "an installed-version record is 8 bytes");
bool decodeSendIVN(const char* data, size_t len, INVinfo_t* out);

// A malloc'ed copy of n bytes (null when memory cannot be had), for messages that own their data.
char* copyPayload(const void* data, size_t n);
