// The replicated state record of one resource group or managed resource, as the master sends it
// to the peer daemons (32 bytes, fixed layout).
// Threads: a plain record; its holder guards it.
#pragma once

#include <cstdint>

#include "platform/cu/cu_handle.h"

struct StateReplication {
  zq_resource_handle_t rsrcHndl;  // all zero when the record holds nothing
  uint32_t observedState;
  uint32_t desiredState;
  uint32_t flag;
};
static_assert(sizeof(StateReplication) == 32, "a state replication record is 32 bytes");
