// The receiving side of the socket transport: listening servers, one accept thread per server
// turning incoming connections into pooled channels, the pool of all channels of one socket
// transport, reading frames from whichever channel has data, and ending channels gently
// (asking senders to stop) or at once.
// Threads and locks: the pool and the poll table are guarded by the pool lock (held by the
// receiver thread around EDC_IPC_timedIsReady_q / EDC_IPC_recv, by an accept thread from its
// first accepted connection of a batch until the batch's channels are made). Each server has a
// server-handle lock (using or destroying the server). Lock order: pool lock, then server-handle
// lock. An accept record's suspension is a flag under its resume condition's mutex, a leaf lock
// never held while another is taken; its server slot, shutdown mark and counts are atomics that
// other threads read and write only through the EDC_accept_* functions.
// Peers: an accept record may name the peer addresses it accepts (none: every peer); a
// connection from any other address is closed at once.
#pragma once

#include <cstdint>

#include "event_delivery/lib/ed_runtime.h"
#include "event_delivery/lib/sl_list.h"
#include "event_delivery/transport/socket/eipc.h"

struct EdcChannel {
  char transport;      // 'I'
  EipcHandle* handle;  // owned
  char role;           // 'E'
  int ready;
  void* private_data;
  int (*match)(void* record, EipcHandle* server);
};

struct EdcIterator {
  struct EdcPool* pool;
  int position;  // index of the channel returned last, -1 before the first
};

struct EdcPool {
  SL_List* channels;         // EdcChannel*
  EdcIterator** iterators;   // open iterators
  int iterator_count;
  int iterator_capacity;     // grows by 5
  int max;                   // 0 or less: no limit
  int percent;               // 1 to 99
  EdCondition* cond;
};

struct EdcAcceptRecord;
typedef int (*EdcConnectionMadeFn)(EdcAcceptRecord* record, EdcChannel* channel);
typedef int (*EdcMatchFn)(void* record, EipcHandle* server);

struct EdcAcceptRecord {
  EdcPool* pool;
  EipcHandle** server_slot;  // atomic; emptied (and the server destroyed) under server_lock
  EdLock* pool_lock;
  EdLock* server_lock;
  EdCondition* resume;  // its mutex guards `suspended`; null: never suspended
  EdcConnectionMadeFn connection_made;
  EdcMatchFn match;
  int user_value;
  char role;
  void* private_data;
  int suspended;    // the thread accepts nothing while set (EDC_accept_suspend)
  int in_shutdown;  // atomic (EDC_accept_shutdown, EDC_accept_in_shutdown)
  int cts;
  int advertise;
  int stop_senders;
  int loop_override;
  int quick_normal;
  int quick_shutdown;
  // Addresses (network order) whose connections are accepted; none: every peer.
  const uint32_t* allowed_peers;
  int allowed_count;
  // 1 while the accept thread runs (atomic).
  int running;
  // Counts kept by the thread (atomic; read with EDC_accept_count).
  int recognised;
  int pooled;
  int after_shutdown;
  int closed;
  int refused;
};

int EDC_IPC_init_safe(EdcPool** pool, int max, int percent);
int EDC_IPC_uninit(void* ignored, EdcPool** pool);
int EDC_IPC_close(void* ignored);
// port in host order, 0 = any (the chosen port is written back); bind_ip in network order.
EipcHandle* EDC_IPC_create_server_on(uint32_t bind_ip, int* port, int backlog);
EipcHandle* EDC_IPC_create_server(int* port, int backlog);
int EDC_IPC_destroy_server(EipcHandle* server);
int EDC_IPC_check_server_input(EipcHandle* server);
void* EdcIpcAcceptThread(void* accept_record);
int EDC_IPC_timedIsReady_q(const EipcWait* wait, EdcPool* pool);
char* EDC_IPC_recv(EdcPool* pool, void* ignored1, void* ignored2, int* length);
int EDC_IPC_clear_all_poll_flags(EdcPool* pool);
int EDC_IPC_shutdown_pool_gently(EdcPool* pool);
int EDC_IPC_shutdown_all(EdcPool* pool);
int EDC_IPC_shutdown(EdcPool* pool, EdcChannel* channel);
int EDC_MSG_recv_err(EdcPool* pool, EdcChannel* channel, int code);
int EDC_MSG_recv_end(EdcPool* pool, EdcChannel* channel);
// One channel's read; status 1 conversation ended, 2 broken.
char* EDC_IPC_recv_one(EdcPool* pool, EdcChannel* channel, int* length, int* status);

// ---- an accept record seen from other threads ----
// The server its thread accepts on (null once it is destroyed).
EipcHandle* EDC_accept_server(const EdcAcceptRecord* rec);
// Empties the server slot; the caller holds the server-handle lock and destroys the server.
void EDC_accept_clear_server(EdcAcceptRecord* rec);
// Marks the record in shutdown (1) or done with it (2); 0 while accepting normally.
void EDC_accept_shutdown(EdcAcceptRecord* rec, int mark);
int EDC_accept_in_shutdown(const EdcAcceptRecord* rec);
// Holds the thread before its next accept (on) or lets it go on (off).
void EDC_accept_suspend(EdcAcceptRecord* rec, bool on);
bool EDC_accept_suspended(EdcAcceptRecord* rec);
// One of the record's counts (recognised, pooled, after_shutdown, closed, refused).
int EDC_accept_count(const int* counter);

EdcPool* EDC_init_pool_safe(int max, int percent);
void EDC_destroy_pool(EdcPool* pool);
EdcChannel* EDC_alloc_pool_elt(EdcPool* pool);
int EDC_free_pool_elt(EdcPool* pool, EdcChannel* channel);
// The number of channels; the caller holds the pool lock.
int EDC_get_pool_count(const EdcPool* pool);
EdcIterator* EDC_init_pool_browse(EdcPool* pool);
EdcChannel* EDC_pool_browse_next(EdcIterator* it);
void EDC_free_pool_iterator(EdcIterator* it);
// Waits while the pool is full, reading its count under pool_lock (not held by the caller);
// also ends when `server_slot` (if given) is emptied.
void EDC_pool_safety_wait(EdcPool* pool, EdLock* pool_lock, EipcHandle* const* server_slot = nullptr);
void EDC_pool_safety_signal(EdcPool* pool);
EdcChannel* EDC_IPC_POOL_add_eipc_handle(EdcPool* pool, EipcHandle* handle, char role);
int set_ipc_flags(EipcHandle* handle);
void LOCK_it(EdLock* lock, const char* name);
void UNLOCK_it(EdLock* lock, const char* name);
