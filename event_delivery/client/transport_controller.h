// Transport controller of a client handle: keeps the handle's transports in "TransportList"
// order, sets each up the first time it is chosen, sends with retries on the primary and
// fail-over along the list, runs the receiver thread of a receiving handle, and passes stop
// requests to every transport's receivers.
// Threads: sends and receives run on one thread at a time per handle (the application's, the
// flush thread or the receiver thread) and take no lock; the receiver state and stop flag are
// read and written only under "receiver lock".
// tc_put_f answers CC_NEVER_DELIVERS when no transport of the list can ever deliver (every type
// is refused or has no delivery at all), so the flush thread stops re-sending. A CONSOLE send
// follows the 0-is-success rule of its type and counts as delivered.
#pragma once

#include "event_delivery/lib/ed_runtime.h"
#include "event_delivery/lib/mox_handle.h"
#include "event_delivery/lib/sl_list.h"
#include "event_delivery/transport/transport.h"

constexpr int TC_RECEIVER_STOPPED = 5;
constexpr int TC_RECEIVER_RUNNING = 2;

// Choice modes of tc_doNewTransport.
constexpr int TC_CHOOSE_PRIMARY = 1;
constexpr int TC_CHOOSE_LAST_SUCCESS = 2;
constexpr int TC_CHOOSE_NEXT = 3;
constexpr int TC_CHOOSE_FIRST = 4;
constexpr int TC_CHOOSE_LAST = 5;

struct TransportListItem {
  char* name;
  int sequence;
  int active;
  int rank;
  Transport_t* transport;
};

struct ReceiverControl {
  int spare;
  int64_t poll_delay_us;  // 80 ms
  MoxHandle* handle;
  EdLock* lock;           // "receiver lock"
};

struct TransportController {
  void* spare;
  int receiver_state;
  int stop_flag;
  int currXport;
  int lastsuccess_Xport;
  int wrap_count;
  MoxHandle* handle;
  MoxProcessFn process;
  ReceiverControl* receiver;
  SL_List* list;          // TransportListItem*
};

TransportController* TC_create();
int TC_init(TransportController* tc);
int TC_init_transport_list(TransportController* tc);
int TC_primaryTransport(TransportController* tc, const char* location, uint16_t port, int pass_through,
                        int connection_mode, int kind);
int tc_doNewTransport(TransportController* tc, int mode, const char* location, uint16_t port, int pass_through,
                      int connection_mode, int kind);
// Chooses a transport by `mode` with the current transport's parameters (the primary's when
// none is current); the tc_doNewTransport result.
int tc_choose_like_current(MoxHandle* handle, int mode);
int tc_put_f(MoxHandle* handle, const char* text, int length);
char* tc_get_f(MoxHandle* handle, int size, int* length);
int tc_get_many_f(MoxHandle* handle, int count);
int TC_setProcess(TransportController* tc, MoxProcessFn fn);
int TC_start_receiver(MoxHandle* handle);
int TC_stop_receiver(TransportController* tc);
int tc_stop_receivers(MoxHandle* handle, int check);
Transport_t* TC_get_transport_byseq(TransportController* tc, int sequence);
Transport_t* TC_get_transport_byrank(TransportController* tc, int rank);
int TC_numTransports(const TransportController* tc);
int TC_num_transports(const TransportController* tc);
int TC_test(const TransportController* tc);
int TC_destroy(TransportController* tc);
