// Connection pool, accept threads and the reading of frames from pooled channels.
#include "event_delivery/transport/socket/edc_ipc.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "event_delivery/lib/ed_common.h"
#include "event_delivery/lib/ed_diag.h"
#include "event_delivery/lib/ed_evmsg.h"

namespace {

constexpr const char* kIpc = "ed_c_ipc";
constexpr const char* kAccept = "ed_c_ipc_accept";
constexpr const char* kPool = "ed_c_pool";
// Upper bound on one accept round. It sizes the thread's array of accepted handles, so the batch
// must be clipped to it before the loop fills that array.
constexpr int kMaxBatch = 64;
// Frames one read may go through while looking for data. After 30 frames without data or an end
// message the read gives up with status 0, and the channel stays in the pool for a later call.
constexpr int kMaxFrames = 30;

// Does no range check: i must lie between 0 and the channel count less one, and the pool must not
// change while the result is in use.
EdcChannel* at(const EdcPool* pool, int i) { return static_cast<EdcChannel*>(pool->channels->items[i]); }

// Arms the channel for the next eipc_poll: kind 0 is the one later tested with eipc_check_input,
// and kind 1 is switched off.
void set_reading(EdcChannel* c) {
  eipc_clear_input(c->handle, 1);
  eipc_set_input(c->handle, 0);
}

void clear_both(EdcChannel* c) {
  eipc_clear_input(c->handle, 0);
  eipc_clear_input(c->handle, 1);
}

// Relaxed order is enough because these counts are totals for reporting; no other data is
// published through them.
void add_count(int* counter, int n) { __atomic_add_fetch(counter, n, __ATOMIC_RELAXED); }

// The thread waits here while its record is suspended.
void wait_while_suspended(EdcAcceptRecord* rec) {
  // A record without a resume condition can't be suspended, so there is nothing to wait for.
  if (rec->resume == nullptr) return;
  std::unique_lock<std::mutex> lock(rec->resume->mutex);
  // The predicate is tested under the mutex before sleeping and after each wake-up, so a resume
  // given earlier is not missed and a spurious wake-up does not let the thread through.
  rec->resume->cond.wait(lock, [rec] { return rec->suspended == 0; });
}

// An empty list admits every peer. Once the list has entries, a connection whose peer address is
// unknown is refused. Both sides of the comparison are in network order, so no conversion is made.
bool peer_allowed(const EdcAcceptRecord* rec, const EipcHandle* h) {
  if (rec->allowed_count <= 0) return true;
  if (h->peer == nullptr) return false;
  for (int i = 0; i < rec->allowed_count; ++i) {
    if (rec->allowed_peers[i] == h->peer->sin_addr.s_addr) return true;
  }
  return false;
}

// ---- reading ----

char* receive_data(EdcPool*, EdcChannel* c, int* length, int* status) {
  ED_DIAG(ED_DIAG_TR2, kIpc, "receive_data");
  *status = 0;
  *length = 0;
  char* result = nullptr;
  int result_length = 0;
  for (int frame = 0; frame < kMaxFrames; ++frame) {
    ED_DIAG(ED_DIAG_TR2, kIpc, "Reading IPC...");
    char* data = nullptr;
    long n = 0;
    int type = 0;
    uint32_t word = 0;
    int err = 0;
    int ret = eipc_recv(c->handle, &data, &n, &type, &word, &err);
    ED_DIAG(ED_DIAG_TR2, kIpc, "\tGot %d bytes (ret = %d, error = %d)", static_cast<int>(n), ret, err);
    // data starts as null, so freeing it is correct even when the failed call delivered no buffer.
    if (ret < 0 || n < 0) {
      free(data);
      *status = 2;
      break;
    }
    if (n > 0) {
      if (type == EIPC_MSG_DATA) {
        ED_DIAG(ED_DIAG_TR2, kIpc, "calling EDC_MSG_recv");
        // The frame is handed to EDC_MSG_recv and not freed here, unlike on the other paths of
        // this loop. The first data frame ends the read, so one call yields at most one package.
        result = EDC_MSG_recv(c, data, static_cast<int>(n), &result_length);
        break;
      }
      if (type == EIPC_MSG_END) {
        free(data);
        *status = 1;
        break;
      }
    }
    // A frame of another type, or one without bytes, is dropped. The next one is read only if a
    // poll with zero wait shows more input, so that eipc_recv is not entered again with nothing
    // waiting.
    free(data);
    ED_DIAG(ED_DIAG_TR2, kIpc, "Setting input FDs and polling...");
    set_reading(c);
    const EipcWait zero{0, 0};
    eipc_poll(&zero);
    if (!eipc_check_input(c->handle, 0)) break;
  }
  if (result == nullptr && result_length > 0) ED_DIAG(ED_DIAG_ERR, kIpc, "NULL package with data size");
  if (result != nullptr && result_length == 0) ED_DIAG(ED_DIAG_ERR, kIpc, "package with NO data size");
  *length = result_length;
  return result;
}

// ---- accepting ----

EipcHandle* try_accept(EdcAcceptRecord* rec, const char* name, int* status) {
  // The server is fetched and used under its lock because it is destroyed under the same lock; a
  // handle read before locking could be gone by the time of the accept.
  LOCK_it(rec->server_lock, nullptr);
  EipcHandle* server = EDC_accept_server(rec);
  const bool shutdown = EDC_accept_in_shutdown(rec) != 0;
  // Status -3 is given only when shutdown is marked and no connection is pending, so connections
  // already queued are still taken before the server is closed. With 3 queued at shutdown and a
  // batch of 1, three rounds accept them and the fourth reports -3.
  if (server == nullptr || !EDC_IPC_check_server_input(server)) {
    ED_DIAG(ED_DIAG_TR2, kAccept, "no cnnctns avlbl to accpt - %s", name);
    *status = shutdown ? -3 : -2;
    UNLOCK_it(rec->server_lock, nullptr);
    return nullptr;
  }
  ED_DIAG(ED_DIAG_TR2, kAccept, "conn available %s, call timed-accept @ %d.%d", name, 0, 50000);
  // A cts server drains many connections in one call, more during shutdown. Other servers take one
  // per call, and the batch is built by the accept thread. The array below must hold the largest
  // of these counts.
  const int n = rec->cts ? (shutdown ? 192 : 64) : 1;
  EipcHandle* got[192];
  int count = 0;
  int err = 0;
  int accept_status = 0;
  const EipcWait wait{0, 50000};
  for (; count < n; ++count) {
    got[count] = eipc_timed_accept(server, &wait, &accept_status, &err);
    // The first null ends the round; count then tells how many handles are owned here.
    if (got[count] == nullptr) break;
  }
  UNLOCK_it(rec->server_lock, nullptr);
  // Connections to a cts port are closed at once and never reach the pool. The negative status
  // tells the accept thread that there is no handle to add.
  if (rec->cts) {
    for (int i = 0; i < count; ++i) {
      ED_DIAG(ED_DIAG_TR2, kAccept, "%s cts cnnctn #[%d] close fd %d", name, i, got[i]->fd);
      eipc_destroy_handle(got[i]);
    }
    add_count(&rec->closed, count);
    ED_DIAG(ED_DIAG_TR2, kAccept, "%d cts connections closed %s", count, name);
    *status = -2;
    return nullptr;
  }
  if (count == 0) {
    ED_DIAG(ED_DIAG_WNG, kAccept, "ipc_accept alert status (%d) %s", err, name);
    *status = -2;
    return nullptr;
  }
  *status = 0;
  return got[0];
}

// Turns accepted handles into pooled channels and returns how many were made. The caller holds the
// pool lock. Each handle ends up owned by a channel or destroyed here. With 5 handles of which 2
// are refused, the result is 3, while the caller has already counted 5 as recognised.
int new_client_connections(EdcAcceptRecord* rec, EipcHandle** handles, int n) {
  int made = 0;
  for (int i = 0; i < n; ++i) {
    EipcHandle* h = handles[i];
    ED_DIAG(ED_DIAG_TR2, kAccept, "EdIpcAcceptThread accepted a new connection of type %c", rec->role);
    ED_DIAG(ED_DIAG_TR2, kAccept, "fd_trace pool fd %d", h->fd);
    if (!peer_allowed(rec, h)) {
      char ip[INET_ADDRSTRLEN] = "?";
      if (h->peer != nullptr) inet_ntop(AF_INET, &h->peer->sin_addr, ip, sizeof ip);
      ED_DIAG(ED_DIAG_WNG, kAccept, "connection from %s refused: not an allowed peer", ip);
      eipc_destroy_handle(h);
      add_count(&rec->refused, 1);
      continue;
    }
    EdcChannel* c = EDC_IPC_POOL_add_eipc_handle(rec->pool, h, rec->role);
    if (c == nullptr) {
      // No memory for a channel: the connection cannot be served.
      ED_DIAG(ED_DIAG_ERR, kAccept, "no channel for a new connection: closed");
      eipc_destroy_handle(h);
      continue;
    }
    // These are set before connection_made runs, so the callback sees a complete channel.
    c->private_data = rec->private_data;
    c->match = rec->match;
    eipc_set_input(h, 0);
    if (rec->connection_made != nullptr) rec->connection_made(rec, c);
    // A connection that arrives during shutdown is still pooled, but its sender is asked to stop
    // if stop_senders is set, and it is never told 'connected'.
    if (EDC_accept_in_shutdown(rec)) {
      if (rec->stop_senders) {
        ED_DIAG(ED_DIAG_TR1, kAccept, "send shutdown message for new connecetion");
        EDC_IPC_shutdown_message(h);
      }
      add_count(&rec->after_shutdown, 1);
      if (rec->advertise) ED_DIAG(ED_DIAG_WNG, kAccept, "will NOT advertise 'connected' while in shutdown");
    } else if (rec->advertise) {
      ED_DIAG(ED_DIAG_TR1, kAccept, "send 'connected' for new connection");
      EDC_IPC_connected_response(h);
    }
    ++made;
  }
  ED_DIAG(ED_DIAG_TR2, kAccept, "added %d client connections", made);
  return made;
}

}  // namespace

// A null lock means no locking is wanted and the call does nothing. A null name suppresses the
// trace line but not the locking.
void LOCK_it(EdLock* lock, const char* name) {
  if (lock == nullptr) return;
  takeLock(lock);
  if (name != nullptr) ED_DIAG(ED_DIAG_TR2, kIpc, "LOCKED %s", name);
}

void UNLOCK_it(EdLock* lock, const char* name) {
  if (lock == nullptr) return;
  releaseLock(lock);
  if (name != nullptr) ED_DIAG(ED_DIAG_TR2, kIpc, "UNLOCKED %s", name);
}

// ---- pool ------------------------------------------------------------------------------------

EdcPool* EDC_init_pool_safe(int max, int percent) {
  auto* pool = static_cast<EdcPool*>(calloc(1, sizeof(EdcPool)));
  if (pool == nullptr) {
    fprintf(stderr, "*** OVERFLOW *** Not enough memory to create pool.\n");
    return nullptr;
  }
  pool->channels = SL_Create();
  pool->max = max;
  // Keeps the percentage between 1 and 99, so the level at which waiting ends is derived from less
  // than the full limit: 100 becomes 99, and 0 or a negative value becomes 1.
  pool->percent = percent >= 100 ? 99 : percent <= 0 ? 1 : percent;
  pool->cond = createCondition();
  ED_DIAG(ED_DIAG_TR1, kPool, "Added safety to pool max[%d] @[%d] condition [%s]", pool->max, pool->percent,
          pool->cond ? "Set" : "NotSet");
  return pool;
}

// Destroys the handles and channels without sending a message to the peers. Nobody else may be
// using the pool.
void EDC_destroy_pool(EdcPool* pool) {
  if (pool == nullptr) return;
  for (int i = 0; i < pool->channels->count; ++i) {
    EdcChannel* c = at(pool, i);
    eipc_destroy_handle(c->handle);
    free(c);
  }
  free(pool->channels->items);
  free(pool->channels);
  // Iterators still open belong to their users. Cutting their link to the pool makes the next
  // browse return null and lets EDC_free_pool_iterator free them without touching the freed pool.
  for (int i = 0; i < pool->iterator_count; ++i) pool->iterators[i]->pool = nullptr;
  free(pool->iterators);
  if (pool->cond != nullptr) destroyCondition(pool->cond);
  free(pool);
}

// The channel comes back zeroed and already in the list, so the caller must fill it in before
// releasing the pool lock.
EdcChannel* EDC_alloc_pool_elt(EdcPool* pool) {
  auto* c = static_cast<EdcChannel*>(calloc(1, sizeof(EdcChannel)));
  if (c == nullptr) return nullptr;
  if (!SL_InsLast(pool->channels, c)) {
    free(c);
    return nullptr;
  }
  return c;
}

// Removes and frees the channel record but not its handle, which must be destroyed beforehand, as
// EDC_IPC_shutdown does. Returns -1 and frees nothing when the channel is not in the pool.
int EDC_free_pool_elt(EdcPool* pool, EdcChannel* c) {
  ED_DIAG(ED_DIAG_TR2, kPool, "Deleting item %p from pool %p ", static_cast<void*>(c), static_cast<void*>(pool));
  const int before = pool->channels->count;
  int k = SL_Delete(pool->channels, c, nullptr);
  if (k < 0) return -1;
  free(c);
  for (int i = 0; i < pool->iterator_count; ++i) {
    EdcIterator* it = pool->iterators[i];
    // Later channels move down by one, so iterators at or past the gap step back to avoid skipping
    // one. If an iterator last returned index 2 and index 2 is deleted, its position becomes 1,
    // and the next call returns the channel that was at index 3.
    if (it->position >= k) {
      ED_DIAG(ED_DIAG_TR2, kPool, "Decrementing iterator %p (current = %d, pool = %p)", static_cast<void*>(it),
              it->position, static_cast<void*>(pool));
      --it->position;
    }
  }
  ED_DIAG(ED_DIAG_TR2, kPool, "Number of Elements from [%d] to [%d]", before, pool->channels->count);
  return 0;
}

int EDC_get_pool_count(const EdcPool* pool) { return pool ? pool->channels->count : 0; }

// Registers the iterator with the pool so that deletions can correct its position. It must be
// given back with EDC_free_pool_iterator, or its entry stays in the table. Running out of memory
// here is fatal and not reported by a null result.
EdcIterator* EDC_init_pool_browse(EdcPool* pool) {
  auto* it = static_cast<EdcIterator*>(ed_xcalloc(1, sizeof(EdcIterator)));
  it->pool = pool;
  it->position = -1;
  if (pool->iterator_count == pool->iterator_capacity) {
    pool->iterator_capacity += 5;
    pool->iterators =
        static_cast<EdcIterator**>(realloc(pool->iterators, sizeof(EdcIterator*) * pool->iterator_capacity));
    if (pool->iterators == nullptr) fatal_memory_error();
  }
  pool->iterators[pool->iterator_count++] = it;
  ED_DIAG(ED_DIAG_TR2, kPool, "New iterator @ %p (current = %d, pool = %p)", static_cast<void*>(it), it->position,
          static_cast<void*>(pool));
  return it;
}

EdcChannel* EDC_pool_browse_next(EdcIterator* it) {
  if (it == nullptr || it->pool == nullptr) return nullptr;
  // The end is judged against the current count, so the browse stays in range when channels are
  // removed meanwhile. The position does not move at the end, and a channel appended later can
  // still be returned.
  if (it->position + 1 >= it->pool->channels->count) return nullptr;
  ++it->position;
  return at(it->pool, it->position);
}

void EDC_free_pool_iterator(EdcIterator* it) {
  if (it == nullptr) return;
  if (EdcPool* pool = it->pool) {
    for (int i = 0; i < pool->iterator_count; ++i) {
      if (pool->iterators[i] == it) {
        // The last entry fills the gap; the order of the table has no meaning.
        pool->iterators[i] = pool->iterators[--pool->iterator_count];
        break;
      }
    }
  }
  free(it);
}

// Blocks only once the count reaches max, then holds until it falls to the lower safety level, so
// accepting does not stop and start around the limit. With max 200 and percent 80 it starts
// waiting at 200 and goes on at 160. The level is at least 1: with max 3 and percent 10 the
// division gives 0, which is raised to 1.
void EDC_pool_safety_wait(EdcPool* pool, EdLock* pool_lock, EipcHandle* const* server_slot) {
  if (pool == nullptr || pool->max <= 0) return;
  // The lock is held only while counting, never during the wait, because the receiver needs it to
  // remove channels and so bring the count down.
  auto count = [&] {
    LOCK_it(pool_lock, nullptr);
    const int n = EDC_get_pool_count(pool);
    UNLOCK_it(pool_lock, nullptr);
    return n;
  };
  const int now = count();
  if (now < pool->max) return;
  ED_DIAG(ED_DIAG_TR1, kPool, "Number of connections [%d] meets or exceeds [%d]", now, pool->max);
  ED_DIAG(ED_DIAG_TR1, kPool, "Waiting for pool of [%d] elements to be reduced.", pool->max);
  // The count is looked at again every 100 ms, so a signal given before the wait is not lost.
  const int safety = pool->percent * pool->max / 100 < 1 ? 1 : pool->percent * pool->max / 100;
  while (count() > safety) {
    // An emptied slot means the server is gone, so the accept thread must not stay here; it finds
    // the null itself after returning.
    if (server_slot != nullptr && __atomic_load_n(server_slot, __ATOMIC_ACQUIRE) == nullptr) return;
    waitCondition(pool->cond, 0, 100000);
  }
  ED_DIAG(ED_DIAG_TR1, kPool, "Pool reduced - will continue.");
}

// Called after a channel is removed, with the pool lock held by the caller, since the count is
// read without locking here. The level must be worked out as in EDC_pool_safety_wait, or waiters
// would be woken at the wrong count.
void EDC_pool_safety_signal(EdcPool* pool) {
  if (pool == nullptr || pool->max <= 0) return;
  int safety = pool->percent * pool->max / 100;
  if (safety < 1) safety = 1;
  const int count = EDC_get_pool_count(pool);
  ED_DIAG(ED_DIAG_TR2, kPool, "Safety Signal - curr [%d] safety [%d]  @[%d] percent of [%d]", count, safety,
          pool->percent, pool->max);
  if (count <= safety) {
    ED_DIAG(ED_DIAG_TR2, kPool, "Safety Met");
    signalCondition(pool->cond);
  }
}

// Turns off Nagle's algorithm so that small frames are sent without being held back to be merged,
// then reads the option back. Returns 0 or the failing call's code. The callers here ignore the
// result, so a failure does not cost the connection.
int set_ipc_flags(EipcHandle* h) {
  int one = 1;
  int err = 0;
  int rc = eipc_set_sockopts(h, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one, &err);
  if (rc != 0) return rc;
  int flag = 0;
  socklen_t len = sizeof flag;
  rc = eipc_get_sockopts(h, IPPROTO_TCP, TCP_NODELAY, &flag, &len, &err);
  if (rc != 0) {
    ED_DIAG(ED_DIAG_WNG, kIpc, "ipc_get_sockopts() failed: can't set TCP_NODELAY");
    ED_DIAG(ED_DIAG_WNG, kIpc, "ipc_get_sockopts() (rc = %d, flag = %d, errno = %d", rc, flag, err);
  } else {
    ED_DIAG(ED_DIAG_TR2, kIpc, "\tNagle algorithm disabled");
  }
  return rc;
}

// On success the channel owns the handle. On null the caller still owns it and must destroy it, as
// new_client_connections does.
EdcChannel* EDC_IPC_POOL_add_eipc_handle(EdcPool* pool, EipcHandle* h, char role) {
  EdcChannel* c = EDC_alloc_pool_elt(pool);
  if (c == nullptr) return nullptr;
  c->transport = 'I';
  c->role = role;
  c->handle = h;
  c->ready = 0;
  set_ipc_flags(h);
  ED_DIAG(ED_DIAG_TR2, kIpc, "Creation of new IPC pool element succeeded");
  return c;
}

// ---- module ----------------------------------------------------------------------------------

int EDC_IPC_init_safe(EdcPool** pool, int max, int percent) {
  ED_DIAG(ED_DIAG_TR1, kIpc, "Initialize IPC module");
  *pool = EDC_init_pool_safe(max, percent);
  ED_DIAG(ED_DIAG_TR1, kIpc, "Initialization IPC pool %s", *pool ? "succeeded" : "failed");
  if (*pool == nullptr) {
    ED_DIAG(ED_DIAG_ERR, kIpc, "Connection Pool not generated");
    ED_DIAG(ED_DIAG_ERR, kIpc, "Initialize IPC module failed");
    return -1;
  }
  eipc_input_init();
  ED_DIAG(ED_DIAG_TR1, kIpc, "Initialize IPC module succeeded");
  return 0;
}

// A null pool is accepted; then just the eipc input is closed. Clearing the caller's pointer at
// the end keeps later calls from reaching the freed pool.
int EDC_IPC_uninit(void*, EdcPool** pool) {
  ED_DIAG(ED_DIAG_TR1, kIpc, "unInitialize IPC module");
  eipc_input_init_close();
  if (*pool != nullptr) {
    signalCondition((*pool)->cond);
    EDC_destroy_pool(*pool);
  }
  *pool = nullptr;
  ED_DIAG(ED_DIAG_TR1, kIpc, "unInitialize IPC module succeeded");
  return 0;
}

int EDC_IPC_close(void*) {
  ED_DIAG(ED_DIAG_TR1, kIpc, "EDC_IPC_close()");
  eipc_input_init_close();
  return 0;
}

// Returns null on failure. A fixed port is left as given in that case, while a requested free port
// is reported as 0. With *port 0 the system picks the port, which is then queried and written back
// in host order.
EipcHandle* EDC_IPC_create_server_on(uint32_t bind_ip, int* port, int backlog) {
  int err = 0;
  EipcHandle* server = nullptr;
  if (*port != 0) {
    server = eipc_create_remote_server_on(bind_ip, htons(static_cast<uint16_t>(*port)), backlog, &err);
    if (server == nullptr) {
      ED_DIAG(ED_DIAG_ERR, kIpc, "Could not create IPC server on port %d (error %d)", *port, err);
      return nullptr;
    }
  } else {
    server = eipc_create_remote_server_on(bind_ip, 0, backlog, &err);
    if (server == nullptr) {
      ED_DIAG(ED_DIAG_ERR, kIpc, "Could not get a port to create IPC server");
      *port = 0;
      return nullptr;
    }
    uint16_t chosen = 0;
    if (eipc_query(server, &chosen, &err) != 0) {
      ED_DIAG(ED_DIAG_ERR, kIpc, "Unable to query allocated port (error %d)", err);
      *port = 0;
      // Without its port number the server could not be announced to senders, so it is given up.
      eipc_destroy_handle(server);
      return nullptr;
    }
    *port = ntohs(chosen);
  }
  set_ipc_flags(server);
  return server;
}

EipcHandle* EDC_IPC_create_server(int* port, int backlog) {
  return EDC_IPC_create_server_on(htonl(INADDR_ANY), port, backlog);
}

int EDC_IPC_destroy_server(EipcHandle* server) {
  eipc_destroy_handle(server);
  return 0;
}

// The zero wait asks only about connections pending now, so try_accept can call it under the
// server lock without holding up a thread that wants to destroy the server.
int EDC_IPC_check_server_input(EipcHandle* server) {
  const EipcWait zero{0, 0};
  return eipc_timed_check_recv(server, &zero);
}

// ---- accept records --------------------------------------------------------------------------

EipcHandle* EDC_accept_server(const EdcAcceptRecord* rec) { return __atomic_load_n(rec->server_slot, __ATOMIC_ACQUIRE); }

// The release store pairs with the acquire load in EDC_accept_server.
void EDC_accept_clear_server(EdcAcceptRecord* rec) { __atomic_store_n(rec->server_slot, nullptr, __ATOMIC_RELEASE); }

void EDC_accept_shutdown(EdcAcceptRecord* rec, int mark) { __atomic_store_n(&rec->in_shutdown, mark, __ATOMIC_RELEASE); }

int EDC_accept_in_shutdown(const EdcAcceptRecord* rec) { return __atomic_load_n(&rec->in_shutdown, __ATOMIC_ACQUIRE); }

// Takes effect at the start of the accept thread's next round; a batch already under way is
// finished first. Without a resume condition the request is ignored.
void EDC_accept_suspend(EdcAcceptRecord* rec, bool on) {
  if (rec->resume == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(rec->resume->mutex);
    rec->suspended = on ? 1 : 0;
  }
  // Only lifting the suspension needs a wake-up, because waiters wait for the flag to become 0.
  // Notifying after the mutex is released lets them take it at once.
  if (!on) rec->resume->cond.notify_all();
}

bool EDC_accept_suspended(EdcAcceptRecord* rec) {
  if (rec->resume == nullptr) return false;
  std::lock_guard<std::mutex> lock(rec->resume->mutex);
  return rec->suspended != 0;
}

int EDC_accept_count(const int* counter) { return __atomic_load_n(counter, __ATOMIC_RELAXED); }

// ---- accept thread ---------------------------------------------------------------------------

void* EdcIpcAcceptThread(void* arg) {
  auto* rec = static_cast<EdcAcceptRecord*>(arg);
  const char* name = rec->cts ? "CTS_port" : "working_port";
  const int normal = rec->quick_normal < 0 ? 1 : rec->quick_normal;
  const int in_shutdown_size = rec->quick_shutdown < 0 ? 1 : rec->quick_shutdown;
  ED_DIAG(ED_DIAG_TR1, kAccept, "EdIpcAcceptThread (%s) begins waiting for connections", name);
  ED_DIAG(ED_DIAG_TR1, kAccept, "quick loops normal   %d", normal);
  ED_DIAG(ED_DIAG_TR1, kAccept, "quick loops shutdown %d", in_shutdown_size);
  for (;;) {
    wait_while_suspended(rec);
    if (EDC_accept_server(rec) == nullptr) break;
    int batch = EDC_accept_in_shutdown(rec) ? in_shutdown_size : normal;
    // A nonzero override replaces both configured sizes, and the result is then forced into 1 to
    // 64: an override of 100 gives 64, and one of -3 gives 1. A configured size of 0 also ends up
    // as 1.
    if (rec->loop_override != 0) batch = rec->loop_override;
    if (batch > kMaxBatch) batch = kMaxBatch;
    if (batch < 1) batch = 1;
    EipcHandle* got[kMaxBatch];
    int n = 0;
    int status = 0;
    for (int i = 0; i < batch; ++i) {
      // The limit is checked once per batch, before the pool lock is taken; EDC_pool_safety_wait
      // takes that lock itself, so it can't be called once n is 1. A batch may therefore pass the
      // limit: with max 100, 99 pooled and a batch of 10, the pool can reach 109.
      if (i == 0) EDC_pool_safety_wait(rec->pool, rec->pool_lock, rec->server_slot);
      if (EDC_accept_server(rec) == nullptr) break;
      EipcHandle* h = try_accept(rec, name, &status);
      // Connections gathered so far are still pooled below. A -3 that comes after them is not
      // acted on now, but is found again in the next round, when n is 0.
      if (status < 0) break;
      got[n++] = h;
      // Taken at the first connection and kept until the channels are made. Later calls of
      // try_accept take the server lock inside it, which keeps the order pool lock, then server
      // lock.
      if (n == 1) LOCK_it(rec->pool_lock, "info");
      ED_DIAG(ED_DIAG_TR2, kAccept, "cnnctn %d added", n);
    }
    if (n == 0) {
      if (status == -3) {
        ED_DIAG(ED_DIAG_WNG, kAccept, "shutdown request causing receiver server to end abruptly");
        LOCK_it(rec->server_lock, "server_handle");
        // Read again under the lock, since another thread may have destroyed the server meanwhile.
        // The slot is emptied before the handle is destroyed, so readers find null and not a dead
        // handle.
        if (EipcHandle* server = EDC_accept_server(rec)) {
          EDC_accept_clear_server(rec);
          eipc_shutdown(server);
          EDC_IPC_destroy_server(server);
        }
        UNLOCK_it(rec->server_lock, "server_handle");
        break;
      }
      if (status == -2) {
        // The pause keeps an idle server from spinning. A cts server in shutdown does not pause,
        // so its queue drains quickly until try_accept reports -3.
        if (!rec->cts) {
          ed_sleep(0, 800);
        } else if (!EDC_accept_in_shutdown(rec)) {
          ed_sleep(1, 500);
        }
      }
      continue;
    }
    add_count(&rec->recognised, n);
    ED_DIAG(ED_DIAG_TR1, kAccept, "*** ACCEPT *** %d more connections for a total %d ", n, EDC_accept_count(&rec->recognised));
    int made = new_client_connections(rec, got, n);
    UNLOCK_it(rec->pool_lock, "info");
    add_count(&rec->pooled, made);
    if (EDC_accept_in_shutdown(rec)) ED_DIAG(ED_DIAG_TR1, kAccept, "connections accepted after shutdown %d  (%s)", made, name);
  }
  ED_DIAG(ED_DIAG_TR1, kAccept, "Accept Connections process stopped - %s.", name);
  ED_DIAG(ED_DIAG_TR1, kAccept, "%s - connections recognized     : %d", name, EDC_accept_count(&rec->recognised));
  ED_DIAG(ED_DIAG_TR1, kAccept, "%s - connections pooled         : %d", name, EDC_accept_count(&rec->pooled));
  ED_DIAG(ED_DIAG_TR1, kAccept, "%s - connections after shutdown : %d", name, EDC_accept_count(&rec->after_shutdown));
  ED_DIAG(ED_DIAG_TR1, kAccept, "%s - connections closed         : %d", name, EDC_accept_count(&rec->closed));
  ED_DIAG(ED_DIAG_TR1, kAccept, "EdIpcAcceptThread exiting - %s", name);
  // This is the thread's last access to the record. The release store makes its earlier writes
  // visible to a thread that reads 0 with acquire order.
  __atomic_store_n(&rec->running, 0, __ATOMIC_RELEASE);
  return nullptr;
}

// ---- receiving -------------------------------------------------------------------------------

int EDC_IPC_timedIsReady_q(const EipcWait* wait, EdcPool* pool) {
  if (pool == nullptr) return -1;
  for (int i = 0; i < pool->channels->count; ++i) {
    if (at(pool, i)->ready) return 1;
  }
  for (int i = 0; i < pool->channels->count; ++i) set_reading(at(pool, i));
  int rc = eipc_poll(wait);
  ED_DIAG(ED_DIAG_TR2, kIpc, "EDC_IPC_timedIsReady_q %d", rc);
  return rc;
}

// Reads only if input was noted in ready or is flagged by the last poll; otherwise returns null
// with status 0. A status of 1 or 2 leaves the channel in the pool, and the caller has to end it.
char* EDC_IPC_recv_one(EdcPool* pool, EdcChannel* c, int* length, int* status) {
  ED_DIAG(ED_DIAG_TR2, kIpc, "EDC_IPC_recv_one");
  *length = 0;
  *status = 0;
  if (!c->ready) {
    ED_DIAG(ED_DIAG_TR2, kIpc, ">>>>>>>> Clearing flags ipc_clear_input");
    if (eipc_check_input(c->handle, 0)) c->ready = 1;
    clear_both(c);
    if (!c->ready) return nullptr;
  }
  ED_DIAG(ED_DIAG_TR2, kIpc, "Receiving data on channel %c of type = %c", c->role, 'I');
  char* buffer = receive_data(pool, c, length, status);
  // The noted input is used up. More data on this channel is found by the next poll, once the
  // channel is armed again.
  c->ready = 0;
  clear_both(c);
  ED_DIAG(ED_DIAG_TR2, kIpc, "EDC_IPC_recv_one returning");
  ED_DIAG(ED_DIAG_TR2, kIpc, "EDC_IPC_recv_one [%ld][%s]", static_cast<long>(*length), buffer ? buffer : "NULL");
  return buffer;
}

// Returns the first package found, or null, with the caller holding the pool lock. The caller
// frees the buffer.
char* EDC_IPC_recv(EdcPool* pool, void*, void*, int* length) {
  ED_DIAG(ED_DIAG_TR2, kIpc, "EDC_IPC_recv");
  *length = 0;
  if (pool == nullptr) return nullptr;
  for (int i = 0; i < pool->channels->count; ++i) {
    EdcChannel* c = at(pool, i);
    // The poll results are saved for every channel first, because reading one channel can poll
    // again. If three channels have input and the first gives a package, the other two stay ready
    // and the next EDC_IPC_timedIsReady_q returns 1 at once.
    if (!c->ready && eipc_check_input(c->handle, 0)) c->ready = 1;
  }
  char* buffer = nullptr;
  EdcIterator* it = EDC_init_pool_browse(pool);
  ED_DIAG(ED_DIAG_TR2, kIpc, "HANDLE COUNT %d", EDC_get_pool_count(pool));
  while (buffer == nullptr) {
    EdcChannel* c = EDC_pool_browse_next(it);
    if (c == nullptr) break;
    int status = 0;
    buffer = EDC_IPC_recv_one(pool, c, length, &status);
    if (status == 1 || status == 2) {
      free(buffer);
      buffer = nullptr;
      *length = 0;
      // This removes and frees c, so c must not be used afterwards. The browse goes on correctly
      // because the deletion adjusts the open iterator.
      EDC_MSG_recv_err(pool, c, 0);
    }
  }
  EDC_free_pool_iterator(it);
  ED_DIAG(ED_DIAG_TR2, kIpc, "EDC_IPC_recv returning");
  ED_DIAG(ED_DIAG_TR2, kIpc, "EDC_IPC_recv Returning package [%s]", buffer ? buffer : "NULL");
  return buffer;
}

int EDC_MSG_recv_err(EdcPool* pool, EdcChannel* c, int code) {
  ED_DIAG(ED_DIAG_WNG, kIpc, "Comm. with M/OX Agent broken (error %d)", code);
  return EDC_IPC_shutdown(pool, c);
}

int EDC_MSG_recv_end(EdcPool* pool, EdcChannel* c) { return EDC_IPC_shutdown(pool, c); }

// ---- ending channels -------------------------------------------------------------------------

int EDC_IPC_shutdown(EdcPool* pool, EdcChannel* c) {
  if (pool == nullptr || c == nullptr) return 0;
  ED_DIAG(ED_DIAG_TR2, kIpc, "Shutdown communication with %c ...", c->role);
  eipc_clear_input(c->handle, 0);
  eipc_clear_input(c->handle, 1);
  ED_DIAG(ED_DIAG_TR2, kIpc, "Shutdown only communication with %c ...", c->role);
  eipc_shutdown(c->handle);
  ED_DIAG(ED_DIAG_TR2, kIpc, "Shutdown Only succeeded");
  ED_DIAG(ED_DIAG_TR2, kIpc, "\tDestroying IPC connection");
  // Noted before the handle is destroyed, for the trace line below.
  const int fd = c->handle ? c->handle->fd : -1;
  eipc_destroy_handle(c->handle);
  c->handle = nullptr;
  ED_DIAG(ED_DIAG_TR2, kIpc, "Freeing IPC handle  private data");
  ED_DIAG(ED_DIAG_TR2, kIpc, "Freeing IPC handle %d", fd);
  EDC_free_pool_elt(pool, c);
  ED_DIAG(ED_DIAG_TR2, kIpc, "Call safety signal");
  EDC_pool_safety_signal(pool);
  ED_DIAG(ED_DIAG_TR2, kIpc, "Shutdown communication succeeded");
  return 0;
}

// Ends the channel at index 0 until none is left; stepping an index upwards would skip channels,
// because the list closes up after each removal.
int EDC_IPC_shutdown_all(EdcPool* pool) {
  if (pool == nullptr) return 0;
  ED_DIAG(ED_DIAG_WNG, kIpc, "Shutdown all connected channels ...");
  while (pool->channels->count > 0) EDC_IPC_shutdown(pool, at(pool, 0));
  ED_DIAG(ED_DIAG_WNG, kIpc, "Shutdown all connected channels succeeded");
  return 0;
}

// Only asks each sender to stop. The channels stay pooled and readable, so data under way can
// still be received, and they leave the pool when their conversation ends. A request that fails is
// traced, and the result is still 0.
int EDC_IPC_shutdown_pool_gently(EdcPool* pool) {
  if (pool == nullptr) return 0;
  ED_DIAG(ED_DIAG_WNG, kIpc, "Shutdown GENTLY all connected channels ...");
  for (int i = 0; i < pool->channels->count; ++i) {
    EdcChannel* c = at(pool, i);
    ED_DIAG(ED_DIAG_TR2, kIpc, "suspend communication with %c ...", c->role);
    if (EDC_IPC_shutdown_message(c->handle) == 0) {
      ED_DIAG(ED_DIAG_TR2, kIpc, "suspend succeeded");
    } else {
      ED_DIAG(ED_DIAG_TR2, kIpc, "req shutdown did not succeed");
    }
  }
  ED_DIAG(ED_DIAG_WNG, kIpc, "Shutdown GENTLY connected channels succeeded");
  return 0;
}

// Leaves the ready marks alone, so input noted earlier is still served by the next EDC_IPC_recv.
int EDC_IPC_clear_all_poll_flags(EdcPool* pool) {
  if (pool == nullptr) return 0;
  ED_DIAG(ED_DIAG_TR2, kIpc, "Clearing poll flags on all channels");
  for (int i = 0; i < pool->channels->count; ++i) clear_both(at(pool, i));
  ED_DIAG(ED_DIAG_TR2, kIpc, "Clearing poll flags on all channels succeeded");
  return 0;
}
