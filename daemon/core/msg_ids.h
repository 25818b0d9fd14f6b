// The ids of the daemon group's peer messages, as the segment header carries them (a wire value:
// the numbers never change). The core names the messages it sends and reads by them; the peer
// protocol frames and dispatches them.
// Threads: constants only.
#pragma once

#include <cstdint>

enum MSGID : uint32_t {
  NO_MSGID = 0,
  SYNCHCONFIG_MSGID = 1,
  SENDCONFIG_MSGID = 2,
  SENDDELTAS_MSGID = 3,
  REQCONFIG_MSGID = 4,
  UPDERROR_MSGID = 5,
  REPLACECONFIG_MSGID = 6,
  SENDREQ_MSGID = 7,
  MIGRATE_MSGID = 8,
  SENDIVN_MSGID = 9,
  TIME_SYNCH_MSGID = 10,
  STATE_REPL_MSGID = 11,
  INVALID_MSGID = 12,
};
