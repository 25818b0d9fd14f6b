#include "event_delivery/client/transport_controller.h"

#include <cstdlib>
#include <cstring>

#include "event_delivery/cache/cache_controller.h"
#include "event_delivery/lib/ed_common.h"
#include "event_delivery/lib/ed_diag.h"
#include "event_delivery/transport/file_transport.h"
#include "event_delivery/transport/socket/socket_transport.h"

namespace {

constexpr const char* kModule = "ed_tc";
constexpr const char* kName = "TransportController";

// Per type: how its operation table is filled (null: not available in this build) and whether
// a send on it can ever count as delivered.
struct TypeEntry {
  void (*setfor)(Transport_t*);
  bool delivers;
};

TypeEntry type_entry(int type) {
  switch (type) {
    case TT_VSK: return {setforVSKTransport, false};
    case TT_FILE: return {setforFileTransport, true};
    case TT_MQ:
    case TT_CONSOLE: return {setforConsoleTransport, true};
    case TT_SOCKET: return {setforSocketTransport, true};
    // QVD would make the handle report itself secure while it carries nothing: refused.
    case TT_QVD: return {nullptr, false};
    default: return {nullptr, false};  // IPC, unknown
  }
}

int warn(int level, const char* text, int rc) {
  ED_DIAG(level, kModule, "%s", text);
  return rc;
}

TransportListItem* item_at(const TransportController* tc, int index) {
  return static_cast<TransportListItem*>(tc->list->items[index]);
}

TransportListItem* find_by_name(const TransportController* tc, const char* name) {
  for (int i = 0; name != nullptr && i < tc->list->count; ++i) {
    if (item_at(tc, i)->name != nullptr && strcmp(item_at(tc, i)->name, name) == 0) return item_at(tc, i);
  }
  return nullptr;
}

int failed(int rc) { return rc == TR_FAIL || rc == TR_FAIL_HARD; }

// Steps 1 to 4 of a set-up: parameters, definition, operation table, create.
int alloc_new_transport(Transport_t* t, const char* name, const char* location, uint16_t port, int pass_through,
                        int connection_mode, int kind) {
  TransportInfo* info = t->info;
  ED_DIAG(ED_DIAG_TR1, kModule, "%s allocate new transport for [%s]", kName, name);
  free(info->location);
  info->location = location ? ed_xstrdup(location) : nullptr;
  info->port = port;
  info->pass_through = pass_through;
  info->connection_mode = connection_mode;
  info->kind = kind;
  TransportDefinition* def = getTransportDefinition(t->handle, name);
  if (def == nullptr) {
    ED_DIAG(ED_DIAG_ERR, kModule, "err cannot intrprt trnsprt dfntn");
  } else {
    ED_DIAG(ED_DIAG_TR1, kModule, "...configuring transport [%s]", name);
    if (def->channel_count > 0 && info->channel_names == nullptr) {
      info->channel_names = static_cast<char**>(ed_xcalloc(def->channel_count, sizeof(char*)));
      for (int i = 0; i < def->channel_count; ++i) info->channel_names[i] = ed_xstrdup(def->channel_names[i]);
      info->channel_count = def->channel_count;
    }
    ED_DIAG(ED_DIAG_TR2, kModule, "%d chnnls for [%s][%d]", info->channel_count, name, def->type);
    t->type = def->type;
    t->retry_interval = def->retry_interval;
    t->retry_count = def->retry_count;
    destroyTransportDefinition(def);
  }
  TypeEntry e = type_entry(t->type);
  if (t->type == TT_QVD) {
    ED_DIAG(ED_DIAG_ERR, kModule, "transport type QVD is refused: it offers no secure channel");
    return -2;
  }
  if (t->type < TT_VSK || t->type > TT_QVD || e.setfor == nullptr) {
    ED_DIAG(ED_DIAG_WNG, kModule, "Cannot idntfy trnsprt typ %d %s", t->type, transportToString(t->type));
    return -2;
  }
  e.setfor(t);
  ED_DIAG(ED_DIAG_TR2, kModule, "trnsprt set for %d %s", t->type, transportToString(t->type));
  ED_DIAG(ED_DIAG_TR2, kModule, "cllng trnsprt crt mthd");
  if (t->ops.create == nullptr || failed(t->ops.create(info))) {
    ED_DIAG(ED_DIAG_ERR, kModule, "err crtng trnsprt");
    return -1;
  }
  return 0;
}

bool opens_on_startup(const Transport_t* t) {
  int mode = t->info->connection_mode;
  if (mode == TC_CONNECTION_ORIENTED) return true;
  if (mode != TC_CONNECTION_FROM_CONFIG) return false;
  if (t->info->kind == MOX_KIND_RECEIVER) return true;
  const AgentInfo* info = mox_handle_info(t->handle);
  const char* cm = agent_getenv(info, "ConnectionMode");
  return cm != nullptr && (strcmp(cm, "co") == 0 || strcmp(cm, "CO") == 0 || strcmp(cm, "connection_oriented") == 0);
}

int start_new_transport(TransportListItem* item, const char* location, uint16_t port, int pass_through,
                        int connection_mode, int kind) {
  Transport_t* t = item->transport;
  if (t == nullptr) return warn(ED_DIAG_WNG, "null transport handle", -1);
  int rc = alloc_new_transport(t, item->name, location, port, pass_through, connection_mode, kind);
  if (rc != 0) {
    ED_DIAG(ED_DIAG_WNG, kModule, "tc_allocNewTransport rc=%d", rc);
    return -1;
  }
  ED_DIAG(ED_DIAG_TR2, kModule, "cll trnsprt intlztn");
  rc = t->ops.init ? t->ops.init(t->info) : 0;
  if (failed(rc)) return warn(ED_DIAG_ERR, "error initializing transport", -1);
  if (rc == 1) item->active = 1;
  if (opens_on_startup(t)) {
    ED_DIAG(ED_DIAG_TR1, kModule, "Connection Oriented: opening connection on startup");
    if (t->ops.open != nullptr && failed(t->ops.open(t->info))) return warn(ED_DIAG_ERR, "error opening transport", -1);
  }
  return 0;
}

int next_sequence(TransportController* tc) {
  int n = TC_numTransports(tc);
  if (tc->currXport > 0 && tc->currXport < n) {
    ED_DIAG(ED_DIAG_TR2, kModule, "transport sequence incrementing by one to %d", tc->currXport + 1);
    return tc->currXport + 1;
  }
  if (tc->currXport >= n) {
    ED_DIAG(ED_DIAG_TR2, kModule, "wrapping on transport list");
    ++tc->wrap_count;
  }
  return 1;
}

// A send on the current transport; CONSOLE (and MQ) report success as 0 and count as delivered.
int send_once(Transport_t* t, TransportData* d) {
  if (t == nullptr || t->ops.send == nullptr) return 0;
  t->info->skip = 0;
  int rc = t->ops.send(t->info, d);
  if (rc == 0 && (t->type == TT_CONSOLE || t->type == TT_MQ)) rc = d->length;
  return rc;
}

// True when some transport of the list could ever deliver.
bool any_can_deliver(MoxHandle* handle) {
  for (int i = 0; i < handle->transport_name_count; ++i) {
    TransportDefinition* def = getTransportDefinition(handle, handle->transport_names[i]);
    bool ok = def != nullptr && type_entry(def->type).delivers && type_entry(def->type).setfor != nullptr;
    destroyTransportDefinition(def);
    if (ok) return true;
  }
  return false;
}

int put_on_transportlist(MoxHandle* handle, TransportData* d) {
  TransportController* tc = handle->transport_controller;
  Transport_t* first = handle->active_transport;
  const int interval = first->retry_interval;
  const int retries = first->retry_count == 0 && interval != 0 ? 1 : first->retry_count;
  if (retries != 0) ED_DIAG(ED_DIAG_TR1, kModule, "Retry transport  %d times at %d second intervals", retries, interval);
  const int n = TC_numTransports(tc);
  int attempts = 0;
  for (int pass = 0; pass < n; ++pass) {
    int sent = send_once(handle->active_transport, d);
    ++attempts;
    for (int a = 1; sent <= 0 && a <= retries; ++a) {
      ED_DIAG(ED_DIAG_TR1, kModule, "retrying current transport n=%d", a);
      ed_sleep(interval, 0);
      sent = send_once(handle->active_transport, d);
      ++attempts;
    }
    if (sent > 0) {
      tc->lastsuccess_Xport = tc->currXport;
      ED_DIAG(ED_DIAG_TR1, kModule, "t_put lvng. bytssnt [%d] in [%d] atmpts.", sent, attempts);
      return sent;
    }
    TransportListItem* cur = find_by_name(tc, handle->transport_names[tc->currXport - 1]);
    ED_DIAG(ED_DIAG_WNG, kModule, "failed to send on transport [%s]", cur && cur->name ? cur->name : "NULL");
    if (pass + 1 == n) break;
    ED_DIAG(ED_DIAG_TR2, kModule, "Trying next transport from %d", tc->currXport);
    int rc = tc_choose_like_current(handle, TC_CHOOSE_NEXT);
    if (rc < 1) {
      ED_DIAG(ED_DIAG_ERR, kModule, "Next Transport invalid [%d] [%d]", rc, tc->currXport);
      return -1;
    }
  }
  ED_DIAG(ED_DIAG_WNG, kModule, "trnsprt lst exhstd: [%d] trnsprts", n);
  return -1;
}

}  // namespace

// Chooses `mode` with the current transport's own parameters.
int tc_choose_like_current(MoxHandle* handle, int mode) {
  TransportController* tc = handle->transport_controller;
  TransportInfo* cur = handle->active_transport ? handle->active_transport->info : nullptr;
  // Without a current transport (its set-up failed), the primary's parameters from that attempt.
  Transport_t* primary = TC_get_transport_byseq(tc, 1);
  if (cur == nullptr && primary != nullptr) cur = primary->info;
  if (cur == nullptr) return tc_doNewTransport(tc, mode, nullptr, 0, 0, TC_CONNECTION_FROM_CONFIG, handle->kind);
  char* location = cur->location ? ed_xstrdup(cur->location) : nullptr;
  int rc = tc_doNewTransport(tc, mode, location, cur->port, cur->pass_through, cur->connection_mode, cur->kind);
  free(location);
  return rc;
}

TransportController* TC_create() {
  auto* tc = static_cast<TransportController*>(ed_xcalloc(1, sizeof(TransportController)));
  tc->receiver_state = TC_RECEIVER_STOPPED;
  tc->list = SL_Create();
  ED_DIAG(ED_DIAG_TR1, kModule, "Transport Controller allocated");
  return tc;
}

int TC_init(TransportController* tc) {
  if (tc != nullptr) tc->process = nullptr;
  return 0;
}

int TC_init_transport_list(TransportController* tc) {
  if (tc == nullptr || tc->handle == nullptr) fatal_memory_error();
  ED_DIAG(ED_DIAG_TR1, kModule, "%s TC_init_transport_list", kName);
  MoxHandle* h = tc->handle;
  for (int i = 0; i < h->transport_name_count; ++i) {
    const char* name = h->transport_names[i] ? h->transport_names[i] : "";
    ED_DIAG(ED_DIAG_TR2, kModule, "adding transport defined by %s . ", name);
    auto* item = static_cast<TransportListItem*>(ed_xcalloc(1, sizeof(TransportListItem)));
    item->name = ed_xstrdup(name);
    item->sequence = i + 1;
    item->rank = i == 0 ? 1 : 2;
    item->transport = newTransport();
    item->transport->handle = h;
    if (!SL_InsLast(tc->list, item)) fatal_memory_error();
    ED_DIAG(ED_DIAG_TR2, kModule, "adding transport %s %d %d", name, item->sequence, item->rank);
  }
  ED_DIAG(ED_DIAG_TR1, kModule, "%s %d transports.", kName, tc->list->count);
  return tc->list->count;
}

int TC_primaryTransport(TransportController* tc, const char* location, uint16_t port, int pass_through,
                        int connection_mode, int kind) {
  kind = kind == MOX_KIND_RECEIVER ? MOX_KIND_RECEIVER : MOX_KIND_SENDER;
  ED_DIAG(ED_DIAG_TR1, kModule, "Primary transport %s %d", location ? location : "NULL", port);
  return tc_doNewTransport(tc, TC_CHOOSE_PRIMARY, location, port, pass_through, connection_mode, kind);
}

int tc_doNewTransport(TransportController* tc, int mode, const char* location, uint16_t port, int pass_through,
                      int connection_mode, int kind) {
  if (tc == nullptr) return warn(ED_DIAG_WNG, "null transport controller handle", -1);
  if (tc->handle == nullptr) fatal_memory_error();
  MoxHandle* h = tc->handle;
  ED_DIAG(ED_DIAG_TR2, kModule, "%s DO new transport", kName);
  if (h->transport_name_count == 0) return warn(ED_DIAG_ERR, "zero transports have been recognized", 0);
  if (tc->list == nullptr) return warn(ED_DIAG_ERR, "OUCH  transport not initialized!!!", -1);
  int seq = 0;
  switch (mode) {
    case TC_CHOOSE_PRIMARY:
    case TC_CHOOSE_FIRST: seq = 1; break;
    case TC_CHOOSE_LAST_SUCCESS: seq = tc->lastsuccess_Xport ? tc->lastsuccess_Xport : 1; break;
    case TC_CHOOSE_NEXT: seq = next_sequence(tc); break;
    case TC_CHOOSE_LAST: seq = h->transport_name_count; break;
    default: ED_DIAG(ED_DIAG_WNG, kModule, "transport position lost");
  }
  if (seq <= 0) return warn(ED_DIAG_WNG, "problem establish_newxport_num transport unchanged", 0);
  ED_DIAG(ED_DIAG_TR2, kModule, "attempt transport [seq=%d]", seq);
  TransportListItem* item = find_by_name(tc, h->transport_names[seq - 1]);
  if (item == nullptr) return warn(ED_DIAG_ERR, "Transport uninitialized from transport list.", 0);
  if (!item->active) {
    ED_DIAG(ED_DIAG_TR2, kModule, "transport has not been activated yet [%s]", item->name);
    if (start_new_transport(item, location, port, pass_through, connection_mode, kind) != 0) {
      ED_DIAG(ED_DIAG_WNG, kModule, "could not start transport [%s]", item->name);
      h->active_transport = nullptr;
      h->active_transport_type = 0;
      return -1;
    }
  } else {
    ED_DIAG(ED_DIAG_TR2, kModule, "transport has already been activated");
  }
  if (item->transport == nullptr) return warn(ED_DIAG_ERR, "transport handle has been lost", -1);
  tc->currXport = seq;
  ED_DIAG(ED_DIAG_TR2, kModule, "assgnng trnsprt hndl to actv trnsprt");
  // Written only when it changes: a buffering handle's flush thread comes here at every send
  // while the put path reads the active transport.
  if (h->active_transport != item->transport) {
    h->active_transport = item->transport;
    h->active_transport_type = item->transport->type;
  }
  ED_DIAG(ED_DIAG_TR1, kModule, "nw trnsprt %d of %d <%s>", seq, h->transport_name_count, item->name);
  return seq;
}

int tc_put_f(MoxHandle* handle, const char* text, int length) {
  if (handle == nullptr || handle->transport_controller == nullptr) return -1;
  // Every send starts at the primary, which also sets it up again when that failed before.
  ED_DIAG(ED_DIAG_TR2, kModule, "trying primary transport");
  int rc = tc_choose_like_current(handle, TC_CHOOSE_PRIMARY);
  if (rc < 1) {
    ED_DIAG(ED_DIAG_ERR, kModule, "nxt trnsprt invld [%d] [%d]", rc, handle->transport_controller->currXport);
    // A list that can never deliver is reported as such, so a flush thread stops re-sending.
    return any_can_deliver(handle) ? -1 : CC_NEVER_DELIVERS;
  }
  TransportData* d = newTransportData();
  setTransportData_wnull(d, text, length);
  int sent = put_on_transportlist(handle, d);
  destroyTransportData(d);
  if (sent > 0) ED_DIAG(ED_DIAG_TR2, kModule, "transport bytes sent [%d]", sent);
  if (sent <= 0 && !any_can_deliver(handle)) return CC_NEVER_DELIVERS;
  return sent;
}

int tc_get_many_f(MoxHandle*, int) { return 0; }

int TC_setProcess(TransportController* tc, MoxProcessFn fn) {
  if (tc != nullptr) tc->process = fn;
  return 0;
}

Transport_t* TC_get_transport_byseq(TransportController* tc, int sequence) {
  for (int i = 0; tc != nullptr && sequence != 0 && i < tc->list->count; ++i) {
    if (item_at(tc, i)->sequence == sequence) return item_at(tc, i)->transport;
  }
  return nullptr;
}

Transport_t* TC_get_transport_byrank(TransportController* tc, int rank) {
  for (int i = 0; tc != nullptr && rank != 0 && i < tc->list->count; ++i) {
    if (item_at(tc, i)->rank == rank) return item_at(tc, i)->transport;
  }
  return nullptr;
}

int TC_numTransports(const TransportController* tc) {
  return tc != nullptr && tc->handle != nullptr ? tc->handle->transport_name_count : 0;
}

int TC_num_transports(const TransportController* tc) { return tc != nullptr ? tc->list->count : 0; }

int TC_test(const TransportController* tc) {
  printf("TC test currXport: %d\n", tc ? tc->currXport : 0);
  printf("TC test lastsuccess_Xport: %d\n", tc ? tc->lastsuccess_Xport : 0);
  return 0;
}

int TC_destroy(TransportController* tc) {
  if (tc == nullptr) return warn(ED_DIAG_WNG, "Invalid controller", -1);
  ED_DIAG(ED_DIAG_TR1, kModule, "Destroying Transport Controller");
  if (tc->receiver != nullptr) {
    takeLock(tc->receiver->lock);
    int state = tc->receiver_state;
    releaseLock(tc->receiver->lock);
    if (state != TC_RECEIVER_STOPPED) TC_stop_receiver(tc);
    ED_DIAG(ED_DIAG_TR1, kModule, "shutdown receiver controller");
    destroyLock(tc->receiver->lock);
    free(tc->receiver);
  }
  for (int i = 0; i < tc->list->count; ++i) {
    TransportListItem* item = item_at(tc, i);
    ED_DIAG(ED_DIAG_TR2, kModule, "tl_item_walk_destroy: %03d [%s] act=%d rank=%d seq=%d", i, item->name, item->active,
            item->rank, item->sequence);
    Transport_t* t = item->transport;
    if (t != nullptr) {
      if (item->active && t->ops.close) t->ops.close(t->info);
      // Inactive items may still hold a local record from a create (CONSOLE stays inactive).
      if (t->ops.destroy) t->ops.destroy(t->info);
      destroyTransport_t(t);
    }
    ED_DIAG(ED_DIAG_TR2, kModule, "Freeing transport elem");
    free(item->name);
    free(item);
  }
  SL_DelAll(tc->list, nullptr);
  if (tc->handle != nullptr && tc->handle->transport_controller == tc) {
    tc->handle->active_transport = nullptr;
    tc->handle->active_transport_type = 0;
  }
  free(tc);
  return 0;
}
