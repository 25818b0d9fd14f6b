// The replicated state record of one resource group or managed resource, as the master sends it
// to the peer daemons (32 bytes, fixed layout; the STATE_REPL payload is in
// daemon/core/peer_payloads.h).
// Threads: a plain record; its holder guards it.
#pragma once

#include <cstdint>

#include "platform/cu/cu_handle.h"

struct StateReplication {
  StateReplication() = default;
  StateReplication(const zq_resource_handle_t& handle, unsigned observed, unsigned desired, unsigned flagWord)
      : rsrcHndl(handle), observedState(observed), desiredState(desired), flag(flagWord) {}
  void clone(const StateReplication& other) { *this = other; }

  zq_resource_handle_t rsrcHndl{};  // all zero when the record holds nothing
  uint32_t observedState = 0;
  uint32_t desiredState = 0;
  uint32_t flag = 0;
};
static_assert(sizeof(StateReplication) == 32, "a state replication record is 32 bytes");
