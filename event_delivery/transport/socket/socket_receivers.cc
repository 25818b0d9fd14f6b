// Receiving side of the SOCKET transport: listening servers per local target and the
// clear-to-send port, portmapper registration, accept threads, receive and the stop of
// receivers.
#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "event_delivery/lib/ed_common.h"
#include "event_delivery/lib/ed_diag.h"
#include "event_delivery/transport/socket/socket_transport.h"

int socket_receivers_init(TransportInfo* info);
int socket_receivers_open(TransportInfo* info);
void socket_receivers_close(SocketLocalTr* l);
void socket_receivers_destroy(SocketLocalTr* l);

namespace {

constexpr const char* kModule = "ed_socket_t";
constexpr int64_t kThreadEndWaitUs = 10000000;

// The receiver's listening server; the accept thread may empty it at any time.
EipcHandle* server_of(SocketReceiver* r) { return __atomic_load_n(&r->server, __ATOMIC_ACQUIRE); }

// Runs under the pool lock (the accept thread holds it while it makes channels).
int connection_made(EdcAcceptRecord* rec, EdcChannel*) {
  auto* r = static_cast<SocketReceiver*>(rec->private_data);
  SocketLocalTr* l = socket_local(r->info);
  if (l != nullptr) ++l->connections_made;
  ED_DIAG(ED_DIAG_TR2, kModule, "connection info %s", "connection Made");
  ED_DIAG(ED_DIAG_TR2, kModule, "connection Made [%ld]", l ? static_cast<long>(l->connections_made) : 0L);
  return 0;
}

int connection_match(void* record, EipcHandle* server) {
  auto* r = static_cast<SocketReceiver*>(static_cast<EdcAcceptRecord*>(record)->private_data);
  if (server_of(r) != server) return 0;
  ED_DIAG(ED_DIAG_TR2, kModule, "Matched connection!");
  return 1;
}

SocketReceiver* new_receiver(SocketLocalTr* l, int target, int index, bool cts) {
  auto* r = static_cast<SocketReceiver*>(ed_xcalloc(1, sizeof(SocketReceiver)));
  r->target_index = target;
  r->receiver_index = index;
  r->info = l->info;
  r->accept.resume = createCondition();
  r->server_lock = createLock("cts receiver handle lock");
  r->version = 1;
  r->queue_length = cts ? 1000 : l->queue_length;
  r->cts = cts ? 1 : 0;
  return r;
}

void unregister(SocketReceiver* r, bool with_port) {
  if (r->registered_program == 0) return;
  if (with_port) {
    ED_DIAG(ED_DIAG_TR1, kModule, "unsetting port_mapper [%ld:%ld] on [%d]", static_cast<long>(r->registered_program),
            static_cast<long>(r->registered_version), r->port);
  } else {
    ED_DIAG(ED_DIAG_TR1, kModule, "unsetting port_mapper [%ld:%ld]", static_cast<long>(r->registered_program),
            static_cast<long>(r->registered_version));
  }
  mox_pmap_unset(static_cast<unsigned long>(r->registered_program), static_cast<unsigned long>(r->registered_version));
  r->registered_program = 0;
  r->registered_version = 0;
}

bool rcvr_portmapper(SocketReceiver* r) {
  const bool named = r->program_name != nullptr && *r->program_name;
  const char* name = named ? r->program_name : r->cts ? "mox_server_cts" : "mox_server";
  int version = 1;
  if (named && r->version != 0) version = r->version;
  int program = mox_rpc_number(name);
  if (program == 0) {
    program = r->program != 0 ? r->program : r->cts ? MOX_SERVER_CTS_PROGRAM : MOX_SERVER_PROGRAM;
    version = r->program != 0 && r->version != 0 ? r->version : 1;
  }
  if (!mox_pmap_set(static_cast<unsigned long>(program), static_cast<unsigned long>(version), IPPROTO_TCP,
                    static_cast<uint16_t>(r->port))) {
    ED_DIAG(ED_DIAG_WNG, kModule, "Cannot register with portmapper [%ld]:[%d]:%d", static_cast<long>(program),
            version, r->port);
    return false;
  }
  r->registered_program = program;
  r->registered_version = version;
  return true;
}

int start_receiver(SocketLocalTr* l, SocketReceiver* r, int port) {
  r->port = port;
  EipcHandle* server = EDC_IPC_create_server_on(l->bind_address, &r->port, r->queue_length);
  if (server == nullptr) {
    ED_DIAG(ED_DIAG_WNG, kModule, "Could not create ipc server on port %d", port);
    return -1;
  }
  takeLock(r->server_lock);
  __atomic_store_n(&r->server, server, __ATOMIC_RELEASE);
  releaseLock(r->server_lock);
  printf(r->cts ? "<%d>cts\n" : "<%d>\n", r->port);
  fflush(stdout);
  ED_DIAG(ED_DIAG_TR1, kModule, r->cts ? "cts Server on port [%d]" : "Server on port [%d]", r->port);
  if (r->portmapper) {
    if (!rcvr_portmapper(r)) {
      ED_DIAG(ED_DIAG_ERR, kModule, "failed portmapper");
      return -2;
    }
    ED_DIAG(ED_DIAG_TR1, kModule, "Portmapper successful");
  }
  return 0;
}

void prepare_pm(SocketReceiver* r, const Target_t* t) {
  if (!t->portmapper) return;
  if (t->program_name != nullptr && *t->program_name) {
    free(r->program_name);
    r->program_name = ed_xstrdup(t->program_name);
  }
  r->program = t->program;
  if (t->version != 0) r->version = t->version;
  r->portmapper = 1;
  ED_DIAG(ED_DIAG_TR2, kModule, "portmapper is to be attempted for port %d", ntohs(t->port));
}

int start_receiver_servers(SocketLocalTr* l) {
  int started = 0;
  for (int i = 0; i < l->receiver_count; ++i) {
    SocketReceiver* r = l->receivers[i];
    if (r == nullptr || server_of(r) != nullptr) {
      if (r != nullptr) ++started;
      continue;
    }
    const Target_t* t = l->targets[r->target_index];
    prepare_pm(r, t);
    if (start_receiver(l, r, ntohs(t->port)) >= 0 || server_of(r) != nullptr) ++started;
  }
  if (SocketReceiver* c = l->cts_receiver; c != nullptr && server_of(c) == nullptr) {
    const Target_t* t = l->targets[c->target_index]->cts_target;
    prepare_pm(c, t);
    c->cts = 1;
    start_receiver(l, c, ntohs(t->port));
  }
  EDC_IPC_clear_all_poll_flags(l->pool);
  return started;
}

bool start_accept_thread(SocketLocalTr* l, SocketReceiver* r) {
  if (r == nullptr || server_of(r) == nullptr || __atomic_load_n(&r->accept.running, __ATOMIC_ACQUIRE)) return true;
  EdcAcceptRecord& a = r->accept;
  a.pool = l->pool;
  a.server_slot = &r->server;
  a.pool_lock = l->pool_lock;
  a.server_lock = r->server_lock;
  a.connection_made = connection_made;
  a.match = connection_match;
  a.user_value = 0;
  a.role = 'E';
  a.private_data = r;
  a.suspended = 0;
  a.in_shutdown = 0;
  a.cts = r->cts;
  a.advertise = l->send_cts;
  a.stop_senders = l->send_rtss;
  a.loop_override = 0;
  a.quick_normal = l->quick_normal;
  a.quick_shutdown = l->quick_shutdown;
  a.allowed_peers = l->allowed_peers;
  a.allowed_count = l->allowed_count;
  __atomic_store_n(&a.running, 1, __ATOMIC_RELEASE);
  if (runThread(EdcIpcAcceptThread, &a) != 0) {
    __atomic_store_n(&a.running, 0, __ATOMIC_RELEASE);
    ED_DIAG(ED_DIAG_ERR, kModule, "runThread() failed!!!!");
    return false;
  }
  return true;
}

}  // namespace

static int suspend_receivers(SocketLocalTr* l, bool on) {
  int n = 0;
  takeLock(l->pool_lock);
  for (int i = 0; i < l->receiver_count; ++i) {
    SocketReceiver* r = l->receivers[i];
    if (r == nullptr || (on && server_of(r) == nullptr)) continue;
    ED_DIAG(ED_DIAG_TR1, kModule, on ? "suspend appl accepting new connections on [%d]"
                                     : "resume appl accepting new connections on [%d]",
            r->port);
    EDC_accept_suspend(&r->accept, on);
    ++n;
  }
  ED_DIAG(ED_DIAG_TR1, kModule, "suspended %d appl receivers.", on ? n : 0);
  releaseLock(l->pool_lock);
  return n;
}

int suspend_receivers_accepting(SocketLocalTr* l) { return suspend_receivers(l, true); }
int resume_receivers_accepting(SocketLocalTr* l) { return suspend_receivers(l, false); }

namespace {

void stop_receiver(SocketReceiver* r) {
  if (r == nullptr) return;
  unregister(r, false);
  takeLock(r->server_lock);
  if (EipcHandle* server = __atomic_exchange_n(&r->server, nullptr, __ATOMIC_ACQ_REL)) EDC_IPC_destroy_server(server);
  releaseLock(r->server_lock);
}

// Waits (polling) until the receiver's accept thread has ended; false when it did not.
bool wait_accept_thread(SocketReceiver* r) {
  const int64_t deadline = ed_now_us() + kThreadEndWaitUs;
  while (__atomic_load_n(&r->accept.running, __ATOMIC_ACQUIRE)) {
    if (ed_now_us() > deadline) return false;
    doSleepMs(5000);
  }
  return true;
}

// Frees a stopped receiver; one whose thread would not end is left allocated.
void destroy_receiver(SocketReceiver* r) {
  if (r == nullptr) return;
  stop_receiver(r);
  EDC_accept_suspend(&r->accept, false);
  if (!wait_accept_thread(r)) {
    ED_DIAG(ED_DIAG_ERR, kModule, "accept thread on port [%d] did not end: receiver kept", r->port);
    return;
  }
  free(r->program_name);
  destroyCondition(r->accept.resume);
  destroyLock(r->server_lock);
  free(r);
}

void stop_new_connections(SocketLocalTr* l) {
  if (SocketReceiver* c = l->cts_receiver) {
    ED_DIAG(ED_DIAG_TR1, kModule, "closing CTS receiver");
    EDC_accept_shutdown(&c->accept, 1);
    stop_receiver(c);
    EDC_accept_shutdown(&c->accept, 2);
  }
  for (int i = 0; i < l->receiver_count; ++i) {
    SocketReceiver* r = l->receivers[i];
    if (r == nullptr || server_of(r) == nullptr) continue;
    EDC_accept_shutdown(&r->accept, 1);
    ED_DIAG(ED_DIAG_TR1, kModule, "shutdown requested for receiver using port [%d]", r->port);
  }
  for (int i = 0; i < l->receiver_count; ++i) {
    SocketReceiver* r = l->receivers[i];
    if (r != nullptr && server_of(r) != nullptr) unregister(r, true);
  }
  if (l->stop_accept) {
    for (int i = 0; i < l->receiver_count; ++i) {
      SocketReceiver* r = l->receivers[i];
      if (r == nullptr || server_of(r) == nullptr) continue;
      ED_DIAG(ED_DIAG_TR1, kModule, "suspend appl accepting new connections on [%d]", r->port);
      EDC_accept_suspend(&r->accept, true);
    }
  } else {
    ED_DIAG(ED_DIAG_WNG, kModule, "stop accept is disabled!");
  }
}

}  // namespace

int socket_receivers_init(TransportInfo* info) {
  SocketLocalTr* l = socket_local(info);
  MoxHandle* h = tr_handle(info);
  if (h != nullptr && h->test_mode) return 0;
  l->pool_lock = createLock("socket_plocal lock");
  if (EDC_IPC_init_safe(&l->pool, l->max_connections, l->connection_safety) != 0) {
    ED_DIAG(ED_DIAG_ERR, kModule, "EDC_IPC_init failed");
    return -1;
  }
  l->info = info;
  for (int i = 0; i < l->target_count; ++i) {
    ED_DIAG(ED_DIAG_TR2, kModule, "trying target @ [%d]", i);
    l->receivers[i] = new_receiver(l, i, i, false);
    if (l->cts_receiver == nullptr && l->targets[i]->cts_target != nullptr) {
      l->cts_receiver = new_receiver(l, i, i, true);
    }
  }
  return 0;
}

int socket_receivers_open(TransportInfo* info) {
  SocketLocalTr* l = socket_local(info);
  const int started = start_receiver_servers(l);
  if (started > 0) {
    for (int i = 0; i < l->receiver_count; ++i) start_accept_thread(l, l->receivers[i]);
    start_accept_thread(l, l->cts_receiver);
    ED_DIAG(ED_DIAG_TR1, kModule, "[%d] servers started.", started);
    l->open = 1;
    return 1;
  }
  if (l->port_unavailable == PORT_UNAVAILABLE_ERROR) {
    ED_DIAG(ED_DIAG_ERR, kModule, "A reception server could not be created!");
    return TR_FAIL;
  }
  return 1;
}

int socket_receiveOnTransport(TransportInfo* info, TransportData* data) {
  if (info == nullptr) {
    ED_DIAG(ED_DIAG_WNG, kModule, "NULL transport handle!");
    return -1;
  }
  SocketLocalTr* l = socket_local(info);
  MoxHandle* h = tr_handle(info);
  if (l == nullptr || h == nullptr || data == nullptr) {
    ED_DIAG(ED_DIAG_WNG, kModule, "NULL local transport handle!");
    return -1;
  }
  char* buffer = nullptr;
  int length = 0;
  if (h->test_mode) {
    FILE* in = h->output_stream ? h->output_stream : stdin;
    const int limit = l->event_max > 2 ? l->event_max - 2 : 65536;
    std::string text;
    int c = 0;
    while (static_cast<int>(text.size()) < limit && (c = fgetc(in)) != EOF && c != ED_EVENT_DELIMITER) {
      text += static_cast<char>(c);
    }
    if (text.empty()) return 0;
    if (c != EOF) fgetc(in);
    length = static_cast<int>(text.size()) + 1;
    buffer = static_cast<char*>(ed_xmalloc(static_cast<size_t>(length) + 1));
    memcpy(buffer, text.data(), text.size());
    buffer[length - 1] = ED_EVENT_DELIMITER;
    buffer[length] = 0;
  } else {
    if (!l->open) socket_openTransport(info);
    if (!l->open || info->skip != 0) return 0;
    for (int attempt = 0; attempt <= l->receive_retries && buffer == nullptr; ++attempt) {
      if (attempt > 0) ed_sleep(l->receive_retry_interval, 0);
      const EipcWait wait{l->poll_seconds, l->poll_useconds};
      takeLock(l->pool_lock);
      int ready = EDC_IPC_timedIsReady_q(&wait, l->pool);
      if (ready < 0) ED_DIAG(ED_DIAG_TR1, kModule, "poll returned -1");
      if (ready > 0) {
        ED_DIAG(ED_DIAG_TR2, kModule, "data ready: proceed  EDC_IPC_recv()");
        buffer = EDC_IPC_recv(l->pool, nullptr, nullptr, &length);
        if (buffer != nullptr) ED_DIAG(ED_DIAG_TR0, kModule, "transport package [%s]", buffer);
      }
      releaseLock(l->pool_lock);
    }
  }
  if (buffer == nullptr) return 0;
  if (!data->borrowed) free(data->data);
  data->data = buffer;
  data->length = length;
  data->borrowed = 1;
  if (EdDiag_level >= ED_DIAG_TR2) hexDump(buffer, length, 20);
  return length;
}

int socket_stop_receivers(TransportInfo* info, int check) {
  SocketLocalTr* l = socket_local(info);
  if (l == nullptr) {
    ED_DIAG(ED_DIAG_WNG, kModule, "NULL local transport handle!");
    return -1;
  }
  if (l->pool == nullptr) return 0;
  takeLock(l->pool_lock);
  int result = 0;
  if (check == 1) {
    int pending = 0;
    for (int i = 0; i < l->receiver_count; ++i) {
      SocketReceiver* r = l->receivers[i];
      if (r == nullptr) continue;
      takeLock(r->server_lock);
      if (EipcHandle* server = server_of(r); server != nullptr && EDC_IPC_check_server_input(server)) ++pending;
      releaseLock(r->server_lock);
    }
    if (pending == 0) {
      const EipcWait wait{0, 50000};
      if (EDC_IPC_timedIsReady_q(&wait, l->pool) > 0) {
        ED_DIAG(ED_DIAG_TR1, kModule, "rcvr srvrs status: data ready in pool");
        result = 1;
      } else {
        ED_DIAG(ED_DIAG_TR1, kModule, "rcvr srvrs status: data NOT ready in pool");
      }
    } else {
      ED_DIAG(ED_DIAG_TR1, kModule, "rcvr srvrs status: %d srvrs with data.", pending);
      result = 1;
    }
  } else {
    stop_new_connections(l);
    if (l->send_rtss) {
      ED_DIAG(ED_DIAG_TR1, kModule, "blocking senders for all socket receiver connections");
      EDC_IPC_shutdown_pool_gently(l->pool);
      ED_DIAG(ED_DIAG_TR0, kModule, "senders blocked");
    } else {
      ED_DIAG(ED_DIAG_WNG, kModule, "send rtss is disabled!");
    }
  }
  releaseLock(l->pool_lock);
  return result;
}

void socket_receivers_close(SocketLocalTr* l) {
  if (l->pool == nullptr) return;
  takeLock(l->pool_lock);
  EDC_IPC_shutdown_all(l->pool);
  for (int i = 0; i < l->receiver_count; ++i) {
    SocketReceiver* r = l->receivers[i];
    if (r == nullptr || server_of(r) == nullptr) continue;
    ED_DIAG(ED_DIAG_TR1, kModule, "Stopping listener on [%d]", r->port);
    stop_receiver(r);
  }
  stop_receiver(l->cts_receiver);
  if (l->stop_accept) {
    for (int i = 0; i < l->receiver_count; ++i) {
      SocketReceiver* r = l->receivers[i];
      if (r != nullptr && EDC_accept_in_shutdown(&r->accept)) EDC_accept_suspend(&r->accept, false);
    }
  }
  releaseLock(l->pool_lock);
}

void socket_receivers_destroy(SocketLocalTr* l) {
  if (l->receivers != nullptr) {
    for (int i = 0; i < l->receiver_count; ++i) {
      SocketReceiver* r = l->receivers[i];
      if (r == nullptr) continue;
      ED_DIAG(ED_DIAG_TR1, kModule, "Receiver @ [%d] stopping", i);
      stop_receiver(r);
    }
    if (l->cts_receiver != nullptr) stop_receiver(l->cts_receiver);
    for (int i = 0; i < l->receiver_count; ++i) {
      if (l->receivers[i] == nullptr) continue;
      ED_DIAG(ED_DIAG_TR1, kModule, "Receiver @ [%d] destroying", i);
      destroy_receiver(l->receivers[i]);
      l->receivers[i] = nullptr;
    }
    if (l->cts_receiver != nullptr) {
      ED_DIAG(ED_DIAG_TR1, kModule, "cts Receiver destroying");
      destroy_receiver(l->cts_receiver);
      l->cts_receiver = nullptr;
    }
    free(l->receivers);
    l->receivers = nullptr;
  }
  if (l->pool != nullptr) {
    takeLock(l->pool_lock);
    EDC_IPC_uninit(nullptr, &l->pool);
    releaseLock(l->pool_lock);
  }
}
