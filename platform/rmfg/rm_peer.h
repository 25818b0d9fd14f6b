// Peer request operation codes of the aggregate framework (private to platform/rmfg).
//
// A payload is: u8 op, str class name, then the op's fields (see rm_gbl.cc, rm_ag_ver_upd.cc).
// Threads: constants.
#pragma once

#include <cstdint>

namespace qopl_rmf2v::peer {

enum Op : uint8_t {
  PING = 1,    // answer: u64 node id, u32 n, n x (str class, u8 in step, u64 version)
  SYNC = 2,    // answer: the group's whole registry as one block
  APPLY = 3,   // u64 txn, change, str block; answer: u8 ok [, u32 error id, str message]
  COMMIT = 4,  // u64 txn
  ABORT = 5,   // u64 txn
  STATE = 6,   // handle, u32 state
  STATES = 7,  // answer: u32 n, n x (handle, u32 state) of the node's local resources
};

}  // namespace qopl_rmf2v::peer
