// SOCKET transport: local record, configuration, life cycle and the sending side.
#include "event_delivery/transport/socket/socket_transport.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "event_delivery/lib/agent_config.h"
#include "event_delivery/lib/ed_common.h"
#include "event_delivery/lib/ed_diag.h"
#include "event_delivery/lib/ed_text.h"

// Receiving side (socket_receivers.cc).
int socket_receivers_init(TransportInfo* info);
int socket_receivers_open(TransportInfo* info);
void socket_receivers_close(SocketLocalTr* l);
void socket_receivers_destroy(SocketLocalTr* l);

namespace {

constexpr const char* kModule = "ed_socket_t";

int warn(const char* text, int rc) {
  ED_DIAG(ED_DIAG_WNG, kModule, "%s", text);
  return rc;
}

const AgentInfo* info_of(TransportInfo* info) { return mox_handle_info(tr_handle(info)); }

void yes_no(const AgentInfo* ai, const char* key, int* field) {
  const char* v = agent_getenv(ai, key);
  if (v == nullptr) return;
  if (strcmp(v, "yes") == 0 || strcmp(v, "YES") == 0) *field = 1;
  if (strcmp(v, "no") == 0 || strcmp(v, "NO") == 0) *field = 0;
}

void ranged(const AgentInfo* ai, const char* key, int* field, int low, int high) {
  const char* v = agent_getenv(ai, key);
  if (v == nullptr) return;
  int n = static_cast<int>(strtol(v, nullptr, 10));
  if (n < low) {
    ED_DIAG(ED_DIAG_WNG, kModule, "%s value %d is less than minimum of %d setting to minimum", key, n, low);
    n = low;
  } else if (n > high) {
    ED_DIAG(ED_DIAG_WNG, kModule, "%s value %d is greater than maximum of %d setting to maximum", key, n, high);
    n = high;
  }
  *field = n;
}

void decimal(const AgentInfo* ai, const char* key, int* field) {
  const char* v = agent_getenv(ai, key);
  if (v != nullptr) *field = static_cast<int>(strtol(v, nullptr, 10));
}

bool resolve_address(const char* text, uint32_t* out) {
  Target_t* t = createTarget_t();
  t->host = ed_xstrdup(text);
  target_resolute(t);
  bool ok = t->host_form != HOST_FORM_UNRESOLVED;
  *out = t->address;
  destroyTarget_t(t);
  return ok;
}

// Receivers only: the listening address, the accepted peers and the frame limit.
void read_receiver_safety(SocketLocalTr* l, const AgentInfo* ai) {
  l->bind_address = htonl(INADDR_ANY);
  if (const char* a = agent_getenv(ai, "ReceiverAddress")) {
    uint32_t address = 0;
    if (resolve_address(a, &address)) {
      l->bind_address = address;
    } else {
      ED_DIAG(ED_DIAG_ERR, kModule, "ReceiverAddress [%s] cannot be resolved: listening on loopback only", a);
      l->bind_address = htonl(INADDR_LOOPBACK);
    }
  }
  int count = 0;
  char** peers = common_split_entries_n(ai, "AllowedPeers", &count, MAX_ALLOWED_PEERS);
  l->allowed_count = 0;
  for (int i = 0; i < count; ++i) {
    uint32_t address = 0;
    if (resolve_address(peers[i], &address)) {
      l->allowed_peers[l->allowed_count++] = address;
    } else {
      ED_DIAG(ED_DIAG_WNG, kModule, "AllowedPeers entry [%s] cannot be resolved: ignored", peers[i]);
    }
  }
  // Entries given but none resolvable: no peer is accepted rather than every peer.
  if (count > 0 && l->allowed_count == 0) {
    l->allowed_peers[0] = htonl(INADDR_NONE);
    l->allowed_count = 1;
  }
  free(peers);
  if (const char* v = agent_getenv(ai, "MaxFrameSize")) {
    long n = strtol(v, nullptr, 10);
    if (n > 0) eipc_set_max_frame(n);
  }
}

void configure(TransportInfo* info, SocketLocalTr* l) {
  MoxHandle* h = tr_handle(info);
  const AgentInfo* ai = info_of(info);
  l->current = -1;
  l->event_count = 0;
  const bool receiver = info->kind == MOX_KIND_RECEIVER;
  if (receiver && ai != nullptr && ai->event_max_size != 0) l->event_max = ai->event_max_size;
  if (h != nullptr && h->test_mode) {
    ED_DIAG(ED_DIAG_WNG, kModule, "testmode is configured - will not read targets");
  } else {
    l->force_portmapper = 0;
    if (receiver) {
      const char* pm = agent_getenv(ai, "UsePortMapper");
      if (pm != nullptr && (strcmp(pm, "yes") == 0 || strcmp(pm, "YES") == 0)) l->force_portmapper = 1;
      yes_no(ai, "SendRTSS", &l->send_rtss);
      yes_no(ai, "StopAccept", &l->stop_accept);
      yes_no(ai, "SendCTS", &l->send_cts);
      decimal(ai, "TimeoutRTSS", &l->timeout_rtss);
      decimal(ai, "QuickLoopsNormal", &l->quick_normal);
      decimal(ai, "QuickLoopsShutdown", &l->quick_shutdown);
      read_receiver_safety(l, ai);
    } else {
      yes_no(ai, "PORTMAPPER_REMEMBER_PORT", &l->remember_port);
      yes_no(ai, "RespectRTSS", &l->respect_rtss);
      if (const char* v = agent_getenv(ai, "TimeoutCTS")) {
        if (strcmp(v, "no") == 0 || strcmp(v, "NO") == 0) {
          l->timeout_cts = -1;
        } else if (strcmp(v, "yes") == 0 || strcmp(v, "YES") == 0) {
          l->timeout_cts = 7000;
        } else {
          l->timeout_cts = static_cast<int>(strtol(v, nullptr, 10));
          if (l->timeout_cts == 0) ED_DIAG(ED_DIAG_WNG, kModule, "Timeout CTS is set to indefinitely from value [%s]", v);
        }
      }
    }
    ed_socket_targets(info, info->location, info->port);
  }
  l->delivery = info->connection_mode;
  if (info->connection_mode == TC_CONNECTION_FROM_CONFIG) {
    const char* cm = agent_getenv(ai, "ConnectionMode");
    l->delivery = cm != nullptr && (strcmp(cm, "co") == 0 || strcmp(cm, "CO") == 0 ||
                                    strcmp(cm, "connection_oriented") == 0)
                      ? 1
                      : 0;
  }
  if (receiver && !(h != nullptr && h->test_mode)) {
    ED_DIAG(ED_DIAG_TR1, kModule, "Allocating %d receiver-handles", l->target_count + 1);
    l->receivers = static_cast<SocketReceiver**>(ed_xcalloc(static_cast<size_t>(l->target_count + 1),
                                                            sizeof(SocketReceiver*)));
    l->receiver_count = l->target_count;
    if (ai != nullptr && ai->maxPacketSize != 0) l->packet_max = ai->maxPacketSize;
    decimal(ai, "PollTimeout", &l->poll_seconds);
    decimal(ai, "PollTimeout_u", &l->poll_useconds);
    ED_DIAG(ED_DIAG_TR1, kModule, "PollTimeout   %ld", static_cast<long>(l->poll_seconds));
    ED_DIAG(ED_DIAG_TR1, kModule, "PollTimeout_u %ld", static_cast<long>(l->poll_useconds));
    if (const char* v = agent_getenv(ai, "OptionPortNotAvailable")) {
      if (strcmp(v, "ERROR") == 0 || strcmp(v, "error") == 0) l->port_unavailable = PORT_UNAVAILABLE_ERROR;
      if (strcmp(v, "WAIT") == 0 || strcmp(v, "wait") == 0) l->port_unavailable = PORT_UNAVAILABLE_WAIT;
    }
    ranged(ai, "ActiveConnections", &l->max_connections, 2, 10000);
    ranged(ai, "ActiveConnectionsSafety", &l->connection_safety, 10, 90);
    ranged(ai, "ConnectionsQueued", &l->queue_length, 1, 1000);
  }
  if (EdDiag_level >= ED_DIAG_TR1) {
    char* report = dump_transport_def(l);
    ED_DIAG(ED_DIAG_TR1, kModule, "Transport report \n%s\n", report);
    free(report);
  }
  for (int i = 0; i < l->target_count && EdDiag_level >= ED_DIAG_TR0; ++i) {
    char* s = printTarget_str(l->targets[i]);
    ED_DIAG(ED_DIAG_TR0, kModule, "Target: %s", s);
    free(s);
  }
}

void close_connection(SocketLocalTr* l) {
  if (l->connection != nullptr) {
    eipc_shutdown(l->connection);
    eipc_destroy_handle(l->connection);
    l->connection = nullptr;
  }
  l->current = -1;
  l->event_count = 0;
}

bool ping_destination(const MoxHandle* h, const Target_t* t) {
  if (h == nullptr || h->ping_timeout == 0) return true;
  if (h->ping_calls <= 0) return false;
  int result = -1;
  for (int call = 1; call <= h->ping_calls; ++call) {
    ED_DIAG(ED_DIAG_TR2, kModule, "ping call #%d to <%s> timeout <%d>", call, t->host ? t->host : "NULL",
            h->ping_timeout);
    result = ed_ping(t->address, h->ping_timeout);
    ED_DIAG(ED_DIAG_TR2, kModule, "ping call #%d ended with %s", call, result > 0 ? "SUCCESS" : "ERROR");
    if (result > 0) break;
    if (call > 1) ed_sleep(0, 10);
  }
  return result > 0;
}

bool clear_to_send(Target_t* t) {
  Target_t* c = t->cts_target;
  if (c == nullptr) return true;
  if (c->portmapper) {
    ED_DIAG(ED_DIAG_TR2, kModule, "Get port from portmapper");
    c->port = mox_get_port_for_target(c);
  }
  char* where = targetStr(c);
  ED_DIAG(ED_DIAG_TR2, kModule, "Connecting to cts <%s>", where);
  int err = 0;
  EipcHandle* h = c->port != 0 ? eipc_create_remote_client(c->address, c->port, &err) : nullptr;
  if (h == nullptr) {
    ED_DIAG(ED_DIAG_WNG, kModule, "CTS failed %s", where);
    free(where);
    return false;
  }
  eipc_shutdown(h);
  eipc_destroy_handle(h);
  ED_DIAG(ED_DIAG_TR2, kModule, "CTS ok %s", where);
  free(where);
  return true;
}

EipcHandle* create_eipc_client(SocketLocalTr* l, Target_t* t) {
  char* where = targetStr(t);
  if (!clear_to_send(t)) {
    char* cts = targetStr(t->cts_target);
    char* desc = printTarget_str(t);
    ED_DIAG(ED_DIAG_WNG, kModule, "failed to connect to CTS for target %s", cts);
    ED_DIAG(ED_DIAG_TR1, kModule, "failed to connect to CTS for dest %s", desc);
    free(cts);
    free(desc);
    free(where);
    return nullptr;
  }
  EipcHandle* h;
  if (l->timeout_cts < 0) {
    ED_DIAG(ED_DIAG_TR1, kModule, "Connecting to <%s>", where);
    h = eipc_create_remote_client(t->address, t->port, &mox_errno);
  } else {
    ED_DIAG(ED_DIAG_TR1, kModule, "Connecting with cts to <%s>", where);
    h = eipc_create_remote_client_cts(t->address, t->port, &mox_errno, l->timeout_cts);
  }
  if (h != nullptr) {
    ED_DIAG(ED_DIAG_TR1, kModule, "Connected to %s", where);
  } else {
    ED_DIAG(ED_DIAG_WNG, kModule, "failed to connect on channel: %s ", where);
  }
  free(where);
  return h;
}

void simple_connect(SocketLocalTr* l, int i, bool lookup) {
  Target_t* t = l->targets[i];
  if (!ping_destination(tr_handle(l->info), t)) {
    ED_DIAG(ED_DIAG_TR1, kModule, "Ping failed - do not try to connect");
    return;
  }
  if (lookup && t->portmapper) {
    ED_DIAG(ED_DIAG_TR2, kModule, "Get port from portmapper");
    t->port = mox_get_port_for_target(t);
  }
  if (t->port == 0) {
    ED_DIAG(ED_DIAG_WNG, kModule, "Connection attempt abandoned: the port [%d] cannot be used", 0);
    return;
  }
  EipcHandle* h = create_eipc_client(l, t);
  if (h == nullptr) return;
  l->connection = h;
  l->current = i;
  free(l->connected_name);
  l->connected_name = t->name ? ed_xstrdup(t->name) : nullptr;
}

// True when the host name now resolves to another address (stored in the target).
bool resolve_connection(SocketLocalTr* l, Target_t* t) {
  ED_DIAG(ED_DIAG_TR1, kModule, "reResolving connection information");
  ED_DIAG(ED_DIAG_TR1, kModule, "Evaluating: [%s]", t->host ? t->host : "NULL");
  char* canonical = nullptr;
  uint32_t address = t->address;
  int form = name_resolute(t->host, &canonical, &address);
  bool changed = form == HOST_FORM_NAME && address != t->address;
  if (changed) {
    char ip[INET_ADDRSTRLEN] = "";
    in_addr a{address};
    inet_ntop(AF_INET, &a, ip, sizeof ip);
    ED_DIAG(ED_DIAG_WNG, kModule, "re-resolved host name to IP address for connection%s",
            l->delivery == 1 ? "-oriented" : "less");
    ED_DIAG(ED_DIAG_WNG, kModule, "Hostname: %s ip: %s", canonical ? canonical : "NULL", ip);
    t->address = address;
  } else {
    ED_DIAG(ED_DIAG_TR1, kModule, "Matched [%s] with [%s] ip address unchanged.", t->host ? t->host : "NULL",
            canonical ? canonical : "NULL");
    ED_DIAG(ED_DIAG_TR1, kModule, "connection information is the same");
  }
  free(canonical);
  return changed;
}

bool get_connection(SocketLocalTr* l, int i) {
  if (l->connection != nullptr) return true;
  Target_t* t = l->targets[i];
  if (l->delivery == 1) {
    simple_connect(l, i, true);
  } else if (t->portmapper) {
    if (t->port != 0 && l->remember_port) simple_connect(l, i, false);
    if (l->connection == nullptr) simple_connect(l, i, true);
  } else if (t->port != 0) {
    simple_connect(l, i, false);
  }
  if (l->connection == nullptr) {
    if (t->host_form == HOST_FORM_NAME) {
      if (resolve_connection(l, t)) simple_connect(l, i, true);
    } else if (t->host_form == HOST_FORM_NUMERIC) {
      ED_DIAG(ED_DIAG_WNG, kModule, "host address was provided in numerical format - connection%s",
              l->delivery == 1 ? "-oriented" : "less");
      ED_DIAG(ED_DIAG_WNG, kModule, "will not attempt to re-resolve host [%s]", t->host ? t->host : "NULL");
      ED_DIAG(ED_DIAG_WNG, kModule, "will not attempt to re-resolve");
    }
  }
  return l->connection != nullptr;
}

bool get_connection_n(SocketLocalTr* l, int index) {
  if (index >= 0) return get_connection(l, index);
  ED_DIAG(ED_DIAG_TR2, kModule, "Searching for connected channel");
  for (int i = 0; i < l->target_count; ++i) {
    if (get_connection(l, i)) return true;
  }
  return false;
}

int send_to(SocketLocalTr* l, const char* text, long length) {
  if (l->connection == nullptr) return -1;
  const MoxHandle* h = tr_handle(l->info);
  int result;
  bool stop = false;
  if (l->respect_rtss) {
    ED_DIAG(ED_DIAG_TR2, kModule, "send rtss");
    int rc = eipc_send_rtss(l->connection, text, length, EIPC_MSG_DATA, 0, &mox_errno);
    stop = rc == EIPC_STOP_SEND;
    result = rc < 0 ? -1 : 0;
  } else {
    ED_DIAG(ED_DIAG_TR2, kModule, "send no rtss");
    result = eipc_send(l->connection, text, length, EIPC_MSG_DATA, 0, &mox_errno);
  }
  if (result == 0) ++l->event_count;
  const bool keep = !stop && result == 0 && (l->delivery == 1 || (h != nullptr && h->in_flush_events));
  if (!keep) close_connection(l);
  if (stop) {
    ED_DIAG(ED_DIAG_TR1, kModule, "rcvd rtss, shutdown connection");
    result = -1;
  }
  return result;
}

void replace_connection(SocketLocalTr* l) {
  Target_t* t = l->targets[0];
  if (!ping_destination(tr_handle(l->info), t)) {
    ED_DIAG(ED_DIAG_TR1, kModule, "Ping failed - do not try to connect");
    return;
  }
  if (t->portmapper) t->port = mox_get_port_for_target(t);
  if (t->port == 0) {
    ED_DIAG(ED_DIAG_WNG, kModule, "Connection attempt abandoned: the port [%d] is not valid", 0);
    return;
  }
  EipcHandle* h = create_eipc_client(l, t);
  if (h == nullptr) return;
  ED_DIAG(ED_DIAG_TR1, kModule, "closing current connection");
  close_connection(l);
  l->connection = h;
  l->current = 0;
  free(l->connected_name);
  l->connected_name = t->name ? ed_xstrdup(t->name) : nullptr;
}

bool put_event_conn(SocketLocalTr* l, const char* text, long length) {
  if (l->connection != nullptr && send_to(l, text, length) == 0) return true;
  MoxHandle* h = tr_handle(l->info);
  const int seconds = h != nullptr ? h->retry_interval : 0;
  ED_DIAG(ED_DIAG_WNG, kModule, "Connection Oriented send failed will wait %d seconds before resend.", seconds);
  for (int64_t left = static_cast<int64_t>(seconds) * 1000; left > 0 && !(h != nullptr && h->destroying);) {
    if (left % 10000 == 0) ED_DIAG(ED_DIAG_TR0, kModule, "resend time remaining: %d seconds", static_cast<int>(left / 1000));
    const int64_t step = left < 500 ? left : 500;
    ed_sleep(0, step);
    left -= step;
  }
  close_connection(l);
  return false;
}

int socket_put(TransportInfo* info, TransportData* data) {
  SocketLocalTr* l = socket_local(info);
  MoxHandle* h = tr_handle(info);
  if (l->target_count == 0 && !(h != nullptr && h->test_mode)) {
    ED_DIAG(ED_DIAG_ERR, kModule, "no destinations to consider");
    return -1;
  }
  char* prepared = h != nullptr ? mox_prepare_utf8_msg_l(h->agent_info, &h->code_sets, data->data,
                                                         static_cast<size_t>(data->length))
                                : nullptr;
  const char* text = prepared ? prepared : data->data;
  const long length = prepared ? static_cast<long>(strlen(prepared)) : data->length;
  bool delivered = false;
  if (h != nullptr && h->test_mode) {
    FILE* out = h->output_stream ? h->output_stream : stdout;
    fwrite(text, 1, static_cast<size_t>(length), out);
    fputc('\n', out);
    fflush(out);
    delivered = true;
  } else {
    if (l->delivery == 1) {
      if (l->current > 0) {
        ED_DIAG(ED_DIAG_TR1, kModule, "CO primary is not currently NOT the active connection");
        ED_DIAG(ED_DIAG_WNG, kModule, "attempting to replace active connection with primary");
        replace_connection(l);
      }
      delivered = put_event_conn(l, text, length);
    }
    for (int i = 0; !delivered && i < l->target_count; ++i) {
      if (!get_connection(l, i)) continue;
      if (send_to(l, text, length) == 0) {
        delivered = true;
      } else {
        close_connection(l);
      }
    }
  }
  free(prepared);
  return delivered ? static_cast<int>(length) : 0;
}

void on_broken_pipe(int) { signal(SIGPIPE, on_broken_pipe); }

}  // namespace

SocketLocalTr* socket_local(TransportInfo* info) { return info ? static_cast<SocketLocalTr*>(info->local) : nullptr; }

int socket_createTransport(TransportInfo* info) {
  if (info == nullptr) return warn("NULL transport handle!", TR_FAIL);
  if (info->local != nullptr) socket_destroyTransport(info);
  auto* l = static_cast<SocketLocalTr*>(ed_xcalloc(1, sizeof(SocketLocalTr)));
  l->poll_useconds = 200000;
  l->port_unavailable = PORT_UNAVAILABLE_ERROR;
  l->current = -1;
  l->receive_retry_interval = 1;
  l->max_connections = 128;
  l->connection_safety = 80;
  l->queue_length = 1000;
  l->send_rtss = 1;
  l->timeout_rtss = 300;
  l->timeout_cts = -1;
  l->respect_rtss = 1;
  l->remember_port = 1;
  l->quick_normal = -1;
  l->quick_shutdown = -1;
  l->bind_address = htonl(INADDR_ANY);
  l->info = info;
  info->local = l;
  return 1;
}

int socket_initTransport(TransportInfo* info) {
  if (info == nullptr) return warn("NULL transport handle! called before creation", TR_FAIL);
  SocketLocalTr* l = socket_local(info);
  if (l == nullptr) return warn("NULL local transport handle!", TR_FAIL);
  if (tr_handle(info) == nullptr) return warn("NULL Mox handle!", TR_FAIL);
  configure(info, l);
  l->receive_retries = 0;
  l->receive_retry_interval = 1;
  l->info = info;
  if (info->kind == MOX_KIND_RECEIVER && socket_receivers_init(info) != 0) return TR_FAIL;
  l->current = -1;
  l->initialised = 1;
  ED_DIAG(ED_DIAG_TR1, kModule, "socket initialized");
  return 1;
}

int socket_openTransport(TransportInfo* info) {
  SocketLocalTr* l = socket_local(info);
  if (l == nullptr) return warn("NULL local transport handle!", TR_FAIL);
  MoxHandle* h = tr_handle(info);
  signal(SIGPIPE, on_broken_pipe);
  if (h != nullptr && h->test_mode) return warn("Testmode: will not establish connections", 1);
  if (info->kind == MOX_KIND_RECEIVER) {
    if (!l->open) return socket_receivers_open(info);
    return 1;
  }
  get_connection_n(l, -1);
  l->open = 1;
  return 1;
}

int socket_closeTransport(TransportInfo* info) {
  SocketLocalTr* l = socket_local(info);
  if (l == nullptr) return warn("NULL local transport handle!", -1);
  if (info->kind == MOX_KIND_RECEIVER) {
    socket_receivers_close(l);
  } else {
    close_connection(l);
  }
  l->open = 0;
  return 0;
}

int socket_sendOnTransport(TransportInfo* info, TransportData* data) {
  if (info == nullptr) return warn("NULL transport handle!", -1);
  if (socket_local(info) == nullptr) return warn("NULL local transport handle!", -1);
  if (tr_handle(info) == nullptr) return warn("NULL Mox handle!", -1);
  if (data == nullptr || data->data == nullptr) return -1;
  return socket_put(info, data);
}

int socket_destroyTransport(TransportInfo* info) {
  SocketLocalTr* l = socket_local(info);
  if (l == nullptr) return warn("NULL local transport handle!", -1);
  if (l->open) socket_closeTransport(info);
  if (info->kind == MOX_KIND_RECEIVER || l->receivers != nullptr) socket_receivers_destroy(l);
  close_connection(l);
  for (int i = 0; i < l->target_count; ++i) destroyTarget_t(l->targets[i]);
  free(l->targets);
  if (l->pool_lock != nullptr) destroyLock(l->pool_lock);
  free(l->connected_name);
  free(l);
  info->local = nullptr;
  ED_DIAG(ED_DIAG_TR1, kModule, "Transport Destroyed.");
  return 0;
}

int socket_connectionStatus(TransportInfo* info) {
  SocketLocalTr* l = socket_local(info);
  if (l == nullptr) return -1;
  if (l->delivery == 0) return 1;
  return l->delivery == 1 && l->connection != nullptr ? 1 : 0;
}

char* dump_transport_def(const SocketLocalTr* l) {
  std::string r;
  char line[256];
  auto add = [&](const char* fmt, auto... args) {
    snprintf(line, sizeof line, fmt, args...);
    r += line;
    r += '\n';
  };
  const bool receiver = l->info != nullptr && l->info->kind == MOX_KIND_RECEIVER;
  const char* dashes = "-------------------------";
  add("%s", dashes);
  add("open                   [%i]", l->open);
  add("current                [%i]", l->current);
  if (receiver) {
    add("mox_delivery type      [%d]", l->delivery);
  } else {
    add("mox_delivery type      [%d] connection%s", l->delivery, l->delivery == 1 ? "oriented" : "less");
  }
  add("ipch                   [%ld]", reinterpret_cast<long>(l->connection));
  add("ev_count               [%ld]", static_cast<long>(l->event_count));
  add("%s", dashes);
  add("usePortMapper          [%i]", l->force_portmapper);
  add("max_targets            [%i]", l->target_count);
  if (receiver) {
    add("retryInterval          [%i]", l->receive_retry_interval);
    add("max_receivers          [%i]", l->receiver_count);
    add("max_connections        [%i]", l->max_connections);
    add("max_connections_safety [%i]", l->connection_safety);
    add("max_conn_queued        [%i]", l->queue_length);
    add("port_unavail_option    [%s]", l->port_unavailable == 2 ? "ennor" : l->port_unavailable == 1 ? "WAIT" : "UNDEFINED");
    add("send_rtss              [%sABLED]", l->send_rtss ? "EN" : "DIS");
    add("stop_accept            [%sABLED]", l->stop_accept ? "EN" : "DIS");
    add("send_cts               [%sABLED]", l->send_cts ? "EN" : "DIS");
    add("timeout_rtss           [%d]", l->timeout_rtss);
  } else {
    add("respect_rtss           [%sABLED]", l->respect_rtss ? "EN" : "DIS");
    if (l->timeout_cts < 0) {
      add("%s", "connect_with_cts       disabled");
    } else {
      add("%s", "connect_with_cts       enabled");
      if (l->timeout_cts == 0) {
        add("%s", "timeout_cts            idefinitely");
      } else {
        add("timeout_cts            [%d]", l->timeout_cts);
      }
    }
  }
  add("%s", dashes);
  for (int i = 0; i < l->target_count; ++i) {
    char* s = printTarget_str(l->targets[i]);
    r += "[" + std::to_string(i) + "] " + s + "\n";
    free(s);
  }
  add("[%d] targets registered.", l->target_count);
  return ed_xstrdup(r.c_str());
}

void setforSocketTransport(Transport_t* t) {
  t->ops.init = socket_initTransport;
  t->ops.open = socket_openTransport;
  t->ops.close = socket_closeTransport;
  t->ops.send = socket_sendOnTransport;
  t->ops.receive = socket_receiveOnTransport;
  t->ops.create = socket_createTransport;
  t->ops.destroy = socket_destroyTransport;
  t->ops.connection_status = socket_connectionStatus;
  t->ops.stop_receivers = socket_stop_receivers;
}
