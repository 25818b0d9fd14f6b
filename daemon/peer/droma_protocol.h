// The group state value of the daemon group (a 60-byte wire value) and the state of the running
// protocol that every protocol callback starts from (PeerProtocol keeps it).
//
// Threads: the phase state is written and read only by the protocol callbacks on the
// group-services dispatch threads; only one protocol runs at a time (the provider's queue sees
// to it), so it is not locked by design. It describes the running protocol from its first phase
// (where the flags are cleared) to its final callback; sConfig may outlive that until the next
// protocol starts.
#pragma once

#include <cstddef>
#include <cstdint>

#include "daemon/core/droma.h"
#include "daemon/core/droma_migration.h"
#include "platform/gs/gs_types.h"

// Integers in the writer's byte order.
#pragma pack(push, 4)
struct State {
  int32_t len;                // 60
  uint32_t DROMA_VN;          // the writer's code version
  uint64_t CVN;               // the cluster's committed configuration version
  uint8_t InConfig;           // the writer was in configuration or the cluster was formed
  uint8_t pad[3];
  uint32_t endianness;        // 1 little-endian writer, 0 big-endian
  uint32_t state_VN;          // layout version of this value (gState_VN)
  uint32_t activeDROMA_VN;    // the writer's active cluster version
  int32_t replaceConfigMode;  // the writer's replacement state
  uint32_t reserve[6];        // 0, except the bits of reserve[0] below
};
#pragma pack(pop)
static_assert(sizeof(State) == 60);
static_assert(offsetof(State, DROMA_VN) == 4 && offsetof(State, CVN) == 8 && offsetof(State, InConfig) == 16);
static_assert(offsetof(State, endianness) == 20 && offsetof(State, state_VN) == 24);
static_assert(offsetof(State, activeDROMA_VN) == 28 && offsetof(State, replaceConfigMode) == 32);
static_assert(offsetof(State, reserve) == 36);

// reserve[0]: the MESSAGE protocol that proposes the value carried an operator request, resp.
// state replication.
constexpr uint32_t kStateCarriedRequest = 1;
constexpr uint32_t kStateCarriedReplication = 2;

extern const uint32_t gState_VN;

struct PhaseState {
  ha_gs_vote_value_t sVote = HA_GS_NULL_VOTE;  // as the provider reports the phase
  int sProtocol = 0;                           // Protocol_t of the running protocol
  ResBase* spSender = nullptr;                 // the proposer's registered member object
  char* spBuf = nullptr;                       // the segment delivered in this phase
  int spBufLen = 0;
  State sCState{};  // current and proposed state values (len 0: none)
  State sPState{};
  CVN_t sCCVN = 0;
  CVN_t sPCVN = 0;
  CVN_t sHighCVN = 0;  // the highest configuration version seen during a join
  // Cleared in the first phase of every protocol.
  bool sSendConfig = false;
  bool sRcvConfig = false;
  bool sSynchConfig = false;
  bool sReqConfig = false;
  bool sRCVDcfgMsg = false;
  bool sSendComplete = false;
  bool sRCVDError = false;
  bool sSentError = false;
  bool sFailedSynch = false;
  bool sSendReq = false;
  bool sSendStateRepl = false;
  Message* sConfig = nullptr;  // a received message kept from one phase to a later one (owned)
  cu_error_t* spError = nullptr;
  // Used by single callbacks.
  bool sSendMigrationReq = false;
  bool sSendIVN = false;
  bool sSendTimeSynch = false;
  uint32_t sProposedDROMA_AVN = 0;
  bool sInCluster = false;

  // Clears the flags of a new protocol and deletes sConfig.
  void startProtocol();
  // Everything back to the start of the process (tests).
  void resetForTest();
};

// Ends the daemon without restart because it cannot run at the group's versions: the
// error-log entry (2621-408 to -411) with its detail text (printf format, at most 100 bytes).
[[noreturn]] void exitIncompatible(int entry, const char* format, ...) __attribute__((format(printf, 2, 3)));
