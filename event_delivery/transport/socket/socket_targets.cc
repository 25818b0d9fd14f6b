// Targets of a SOCKET transport: the list built from the handle-creation location and port,
// the transport's channels and the legacy ServerLocation / ServerPort keys; host resolution
// and validation; ports asked of a host's portmapper.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "event_delivery/lib/agent_config.h"
#include "event_delivery/lib/ed_common.h"
#include "event_delivery/lib/ed_diag.h"
#include "event_delivery/transport/socket/socket_transport.h"

namespace {

constexpr const char* kModule = "ed_socket_t";
constexpr const char* kHn = "hn_target";

const char* orNull(const char* s) { return s ? s : "NULL"; }

char* dup_or_null(const char* s) { return s ? ed_xstrdup(s) : nullptr; }

void set_text(char** slot, const char* value) {
  free(*slot);
  *slot = dup_or_null(value);
}

int port_value(const char* text) { return text ? static_cast<int>(strtol(text, nullptr, 10)) : 0; }

const char* local_host_name() {
  static char name[256];
  uint32_t ignored = 0;
  char* n = getThisHostLongName(&ignored);
  snprintf(name, sizeof name, "%s", n ? n : "localhost");
  free(n);
  return name;
}

void append_target(SocketLocalTr* l, Target_t* t) {
  alloc_targets(l, 1);
  l->targets[l->target_count++] = t;
}

char* this_host(int want_long, uint32_t* address) {
  char host[129] = "";
  if (gethostname(host, 128) != 0) {
    printf("trouble finding this machine!\n");
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &res) != 0 || res == nullptr) {
    printf("trouble finding this machine!\n");
    return nullptr;
  }
  *address = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  char* out = ed_xstrdup(want_long && res->ai_canonname ? res->ai_canonname : host);
  freeaddrinfo(res);
  return out;
}

// Looks a name up; the canonical name and first address, false when it does not resolve.
bool lookup(const char* name, char** canonical, uint32_t* address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  if (name == nullptr || *name == 0 || getaddrinfo(name, nullptr, &hints, &res) != 0 || res == nullptr) return false;
  *address = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  if (canonical != nullptr) set_text(canonical, res->ai_canonname ? res->ai_canonname : name);
  freeaddrinfo(res);
  return true;
}

// ---- portmapper protocol (ONC RPC over UDP) ----
int g_pmap_status = 0;
std::atomic<uint32_t> g_xid{0};

void put32(unsigned char*& p, uint32_t v) {
  uint32_t n = htonl(v);
  memcpy(p, &n, 4);
  p += 4;
}

uint32_t get32(const unsigned char* p) {
  uint32_t n;
  memcpy(&n, p, 4);
  return ntohl(n);
}

// One call of the portmapper (program 100000 version 2); the reply's first result word.
bool pmap_call(const sockaddr_in& to, uint32_t proc, const uint32_t args[4], long try_us, long total_us,
               uint32_t* result) {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) return false;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  int size = 400;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  unsigned char call[64];
  unsigned char* p = call;
  const uint32_t xid = static_cast<uint32_t>(getpid()) * 65599u + g_xid.fetch_add(1) + 1;
  put32(p, xid);
  put32(p, 0);  // CALL
  put32(p, 2);  // RPC version
  put32(p, 100000);
  put32(p, 2);
  put32(p, proc);
  for (int i = 0; i < 4; ++i) put32(p, 0);  // null credentials and verifier
  for (int i = 0; i < 4; ++i) put32(p, args[i]);
  bool ok = false;
  if (try_us <= 0) try_us = 1;
  if (total_us < try_us) total_us = try_us;
  for (long spent = 0; spent < total_us && !ok; spent += try_us) {
    if (sendto(fd, call, static_cast<size_t>(p - call), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) break;
    const int64_t deadline = ed_now_us() + try_us;
    for (;;) {
      int64_t left = deadline - ed_now_us();
      if (left <= 0) break;
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd, &set);
      timeval tv{static_cast<time_t>(left / 1000000), static_cast<suseconds_t>(left % 1000000)};
      int r = select(fd + 1, &set, nullptr, nullptr, &tv);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      unsigned char reply[400];
      ssize_t n = recv(fd, reply, sizeof reply, 0);
      if (n < 24 || get32(reply) != xid || get32(reply + 4) != 1) continue;
      if (get32(reply + 8) != 0) break;  // denied
      uint32_t verf_len = get32(reply + 16);
      size_t off = 20 + ((verf_len + 3) & ~3u);
      if (static_cast<size_t>(n) < off + 8 || get32(reply + off) != 0) break;
      *result = get32(reply + off + 4);
      ok = true;
      break;
    }
  }
  close(fd);
  return ok;
}

sockaddr_in local_pmap() {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(111);
  return to;
}

}  // namespace

// ---- records ---------------------------------------------------------------------------------

Target_t* createTarget_t() {
  auto* t = static_cast<Target_t*>(ed_xcalloc(1, sizeof(Target_t)));
  t->host_form = HOST_FORM_UNRESOLVED;
  return t;
}

Target_t* cloneTarget_t(const Target_t* s) {
  if (s == nullptr) return nullptr;
  Target_t* t = createTarget_t();
  *t = *s;
  t->name = dup_or_null(s->name);
  t->host = dup_or_null(s->host);
  t->canonical = dup_or_null(s->canonical);
  t->program_name = dup_or_null(s->program_name);
  t->cts_target = nullptr;
  return t;
}

void destroyTarget_t(Target_t* t) {
  if (t == nullptr) return;
  free(t->name);
  free(t->host);
  free(t->canonical);
  free(t->program_name);
  destroyTarget_t(t->cts_target);
  free(t);
}

int alloc_targets(SocketLocalTr* l, int n) {
  if (l->targets == nullptr) {
    ED_DIAG(ED_DIAG_TR2, kModule, "initial allocation of targets");
    int slots = n > 1 ? n : 1;
    l->targets = static_cast<Target_t**>(calloc(static_cast<size_t>(slots), sizeof(Target_t*)));
    if (l->targets == nullptr) return -1;
    ED_DIAG(ED_DIAG_TR2, kModule, "Allocation for %d targets", slots);
    l->target_slots = slots;
    return slots;
  }
  const int left = l->target_slots - l->target_count;
  ED_DIAG(ED_DIAG_TR2, kModule, "evaluate reallocation: %d items; n - max  %d-%d = %d elem_left ", n, l->target_slots,
          l->target_count, left);
  if (left >= n) {
    ED_DIAG(ED_DIAG_TR2, kModule, "OK elements available %d is more than requested %d", left, n);
    return 0;
  }
  const int more = n - left;
  ED_DIAG(ED_DIAG_TR2, kModule, "Reallocating target buff by %d from %d to %d ", more, l->target_slots,
          l->target_slots + more);
  auto* grown = static_cast<Target_t**>(realloc(l->targets, sizeof(Target_t*) * (l->target_slots + more)));
  if (grown == nullptr) fatal_memory_error();
  for (int i = l->target_slots; i < l->target_slots + more; ++i) grown[i] = nullptr;
  l->targets = grown;
  l->target_slots += more;
  return more;
}

// ---- resolution ------------------------------------------------------------------------------

int determine_type(const char* text, uint32_t* address) {
  in_addr a{};
  if (text != nullptr && inet_aton(text, &a) != 0 && a.s_addr != INADDR_NONE) {
    *address = a.s_addr;
    return 1;
  }
  return 2;
}

int name_resolute(const char* text, char** canonical, uint32_t* address) {
  uint32_t numeric = 0;
  if (determine_type(text, &numeric) == 1) {
    *address = numeric;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = numeric;
    char host[NI_MAXHOST];
    if (getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD) == 0) {
      set_text(canonical, host);
    }
    return 0;
  }
  lookup(text, canonical, address);
  return 1;
}

int target_resolute(Target_t* t) {
  uint32_t address = t->address;
  bool resolved = false;
  uint32_t numeric = 0;
  if (determine_type(t->host, &numeric) == 1) {
    resolved = true;
  } else {
    uint32_t a = 0;
    resolved = lookup(t->host, nullptr, &a);
  }
  int form = name_resolute(t->host, &t->canonical, &address);
  t->address = address;
  t->host_form = resolved ? form : HOST_FORM_UNRESOLVED;
  return t->host_form;
}

int reachable_host(const char* text) {
  uint32_t a = 0;
  if (determine_type(text, &a) == 1) return 1;
  return lookup(text, nullptr, &a) ? 1 : 0;
}

int hostcmp(const char* name, const Target_t* t) {
  char* canonical = nullptr;
  uint32_t address = 0;
  if (!lookup(name, &canonical, &address)) return 1;
  int rc = 1;
  if (t->host_form == HOST_FORM_NAME) {
    if (t->canonical != nullptr && strcmp(t->canonical, canonical) == 0) {
      ED_DIAG(ED_DIAG_TR2, kHn, "Matched [%s] with [%s]", t->canonical, canonical);
      rc = 0;
    }
  } else if (t->host_form == HOST_FORM_NUMERIC) {
    rc = t->address == address ? 0 : 1;
  }
  free(canonical);
  return rc;
}

char* getThisHostLongName(uint32_t* address) { return this_host(1, address); }
char* getThisHostShortName(uint32_t* address) { return this_host(0, address); }

uint32_t getThis_address() {
  static uint32_t kept = 0;
  if (kept != 0) return kept;
  uint32_t a = 0;
  char* n = this_host(1, &a);
  if (n == nullptr) {
    ED_DIAG(ED_DIAG_WNG, kHn, "trouble finding this machine!");
    return static_cast<uint32_t>(-1);
  }
  free(n);
  kept = a;
  return kept;
}

int check_validity(Target_t** ref, int kind) {
  Target_t* t = *ref;
  bool ok;
  if (kind == TARGET_KIND_RECEIVER) {
    target_resolute(t);
    uint32_t ignored = 0;
    char* me = getThisHostLongName(&ignored);
    ok = t->host_form != HOST_FORM_UNRESOLVED &&
         ((me != nullptr && hostcmp(me, t) == 0) || hostcmp("localhost", t) == 0);
    free(me);
  } else {
    if (reachable_host(t->host)) {
      target_resolute(t);
    } else {
      ED_DIAG(ED_DIAG_WNG, kHn, "Host unreachable %s", orNull(t->host));
      t->host_form = HOST_FORM_UNRESOLVED;
    }
    ok = t->host_form != HOST_FORM_UNRESOLVED;
  }
  if (ok) return 0;
  char ip[INET_ADDRSTRLEN] = "";
  in_addr a{t->address};
  inet_ntop(AF_INET, &a, ip, sizeof ip);
  ED_DIAG(ED_DIAG_WNG, kModule, "skipping [%s@%s@%s]", orNull(t->host), orNull(t->canonical), ip);
  destroyTarget_t(t);
  *ref = nullptr;
  return 1;
}

// ---- building --------------------------------------------------------------------------------

Target_t* legacy_to_target(const char* location, const char* port, int kind, int force_pm, int default_location) {
  if (location == nullptr && default_location) {
    location = local_host_name();
    ED_DIAG(ED_DIAG_WNG, kModule, "ServerLocation not specified, using %s", location);
  }
  Target_t* t = createTarget_t();
  t->host = ed_xstrdup(location ? location : "");
  if (check_validity(&t, kind) != 0) {
    ED_DIAG(ED_DIAG_WNG, kModule, "invalid target encountered");
    return nullptr;
  }
  ED_DIAG(ED_DIAG_TR2, kModule, "host acceptable - gathering port info");
  int p = port_value(port);
  t->port = htons(static_cast<uint16_t>(p));
  t->port_given = p != 0;
  if (p == 0 || force_pm) {
    ED_DIAG(ED_DIAG_TR2, kModule, "enabling portmapper ");
    t->portmapper = 1;
  }
  return t;
}

void channel_port(const ChannelDefinition* def, Target_t* t, int force_pm, int cts) {
  int p = port_value(getChannelValue(def, cts ? "CTSPort" : "Port"));
  t->port = htons(static_cast<uint16_t>(p));
  t->port_given = p != 0;
  if (p == 0) {
    ED_DIAG(ED_DIAG_TR2, kModule, "p %d  PortMapper is being enabled!", p);
    t->portmapper = 1;
  } else {
    t->portmapper = force_pm ? 1 : 0;
  }
  if (!cts) {
    const char* pm = getChannelValue(def, "PortMapper");
    if (pm != nullptr && (strcmp(pm, "YES") == 0 || strcmp(pm, "yes") == 0)) {
      ED_DIAG(ED_DIAG_TR2, kModule, "PortMapper is being enabled!");
      t->portmapper = 1;
    } else if (pm != nullptr && (strcmp(pm, "NO") == 0 || strcmp(pm, "no") == 0)) {
      ED_DIAG(ED_DIAG_TR2, kModule, "PortMapper is being disabled!");
      t->portmapper = 0;
    }
  }
  const char* name = getChannelValue(def, cts ? "CTSPortMapperName" : "PortMapperName");
  set_text(&t->program_name, name ? name : "");
  t->program = port_value(getChannelValue(def, cts ? "CTSPortMapperNumber" : "PortMapperNumber"));
  t->version = port_value(getChannelValue(def, cts ? "CTSPortMapperVersion" : "PortMapperVersion"));
}

void create_cts_target(Target_t* t, const char* port, int force_pm) {
  ED_DIAG(ED_DIAG_TR2, kModule, "adding CTS port %s to configuration", orNull(port));
  Target_t* c = cloneTarget_t(t);
  c->cts = 1;
  int p = port_value(port);
  c->port = htons(static_cast<uint16_t>(p));
  c->port_given = p != 0;
  c->portmapper = 0;
  if (p == 0 || force_pm) {
    ED_DIAG(ED_DIAG_TR2, kModule, "enabling portmapper ");
    c->portmapper = 1;
  }
  set_text(&c->program_name, "");
  c->program = 0;
  c->version = 0;
  destroyTarget_t(t->cts_target);
  t->cts_target = c;
}

Target_t* channel_to_target(const ChannelDefinition* def, int kind, int default_location, int force_pm) {
  const char* location = getChannelValue(def, "ServerLocation");
  if (location == nullptr && default_location) {
    location = local_host_name();
    ED_DIAG(ED_DIAG_WNG, kModule, "ServerLocation not specified, using %s", location);
  }
  Target_t* t = createTarget_t();
  t->host = ed_xstrdup(location ? location : "");
  if (check_validity(&t, kind) != 0) {
    ED_DIAG(ED_DIAG_WNG, kModule, "invalid target encountered");
    return nullptr;
  }
  t->name = ed_xstrdup(def->name);
  ED_DIAG(ED_DIAG_TR2, kModule, "host acceptable - gathering port info");
  channel_port(def, t, force_pm, 0);
  const char* cts = getChannelValue(def, "CTSPort");
  if (cts != nullptr && cts[0] != 'N') {
    create_cts_target(t, cts, force_pm);
    channel_port(def, t->cts_target, force_pm, 1);
  }
  return t;
}

int reset_targets(TransportInfo* info, int force_off) {
  SocketLocalTr* l = socket_local(info);
  MoxHandle* h = tr_handle(info);
  int added = 0;
  for (int i = 0; i < info->channel_count; ++i) {
    const int use_default = !force_off && l->target_count == 0;
    ED_DIAG(ED_DIAG_TR2, kModule, "use_default current %d  forceOff %d", l->target_count, force_off);
    ED_DIAG(ED_DIAG_TR1, kModule, "Configuring channel [%s]", info->channel_names[i]);
    ChannelDefinition* def = getChannelDefinition(h, info->channel_names[i]);
    if (def == nullptr) {
      ED_DIAG(ED_DIAG_ERR, kModule, "channel definition not found for %s", info->channel_names[i]);
      continue;
    }
    Target_t* t = channel_to_target(def, info->kind, use_default, l->force_portmapper);
    destroyChannelDefinition(def);
    if (t == nullptr) continue;
    append_target(l, t);
    ++added;
    ED_DIAG(ED_DIAG_TR2, kModule, "target approved and added.");
  }
  return added;
}

int legacy_to_targets(TransportInfo* info, int channel_targets, int first_number, int default_location) {
  SocketLocalTr* l = socket_local(info);
  MoxHandle* h = tr_handle(info);
  const AgentInfo* ai = mox_handle_info(h);
  int nports = 0;
  int ncts = 0;
  char** ports = common_split_entries_n(ai, "ServerPort", &nports, 8);
  char** cts = common_split_entries_n(ai, "ServerPortCTS", &ncts, 8);
  const int nloc = h != nullptr ? h->location_count : 0;
  const int count = nports > nloc ? nports : nloc;
  int added = 0;
  int number = first_number;
  for (int k = 0; k < count; ++k) {
    const char* loc = k < nloc ? h->server_locations[k] : nullptr;
    const char* port = k < nports ? ports[k] : nullptr;
    const char* cport = k < ncts ? cts[k] : nullptr;
    if (channel_targets > 0) {
      ED_DIAG(ED_DIAG_WNG, kModule, "Ignoring legacy configuration %s:%s:%s", orNull(loc), orNull(port), orNull(cport));
      continue;
    }
    ED_DIAG(ED_DIAG_TR2, kModule, "producing target %s:%s:%s", orNull(loc), orNull(port), orNull(cport));
    Target_t* t = legacy_to_target(loc, port, info->kind, l->force_portmapper, default_location);
    if (t == nullptr) {
      ED_DIAG(ED_DIAG_WNG, kModule, "failed target %s:%s", orNull(loc), orNull(port));
      continue;
    }
    char name[16];
    snprintf(name, sizeof name, "legacy_%02d", number++);
    t->name = ed_xstrdup(name);
    if (cport != nullptr && cport[0] != 'N') create_cts_target(t, cport, l->force_portmapper);
    append_target(l, t);
    ++added;
  }
  free(ports);
  free(cts);
  return added;
}

int establish_targets(TransportInfo* info, const char* location, uint16_t port) {
  SocketLocalTr* l = socket_local(info);
  MoxHandle* h = tr_handle(info);
  const AgentInfo* ai = mox_handle_info(h);
  const char* udl = agent_getenv(ai, "UseDefaultLocation");
  const int default_location = !(info->kind == TARGET_KIND_SENDER && udl != nullptr && strcmp(udl, "NO") == 0);
  ED_DIAG(ED_DIAG_TR2, kModule, "UseDefaultLocation %s", default_location ? "TRUE" : "FALSE");
  const char* sl = agent_getenv(ai, "ServerLocation");
  const char* sp = agent_getenv(ai, "ServerPort");
  const bool legacy = (sl != nullptr && *sl) || (sp != nullptr && *sp);
  const bool application = location != nullptr || port != 0;
  if (application) {
    char ptext[16];
    snprintf(ptext, sizeof ptext, "%d", port);
    ED_DIAG(ED_DIAG_TR1, kModule, "%s Application requested target.[%s][%s]", "socket_target", orNull(location), ptext);
    Target_t* t = legacy_to_target(location, ptext, info->kind, l->force_portmapper, default_location);
    if (t != nullptr) {
      t->name = ed_xstrdup("krt_target_01");
      append_target(l, t);
    }
  }
  const int force_off = !default_location ? 1 : (legacy || application) ? 1 : 0;
  const int channel_targets = reset_targets(info, force_off);
  legacy_to_targets(info, channel_targets, 1, default_location);
  if (l->target_count == 0 && !application && default_location) {
    ED_DIAG(ED_DIAG_WNG, kModule, "No targets have been identified. generate from NULL NULL");
    Target_t* t = legacy_to_target(nullptr, nullptr, info->kind, l->force_portmapper, default_location);
    if (t != nullptr) {
      t->name = ed_xstrdup("krt_target_01");
      const char* cts = agent_getenv(ai, "ServerPortCTS");
      if (cts != nullptr && cts[0] != 'N') create_cts_target(t, cts, l->force_portmapper);
      append_target(l, t);
    }
  }
  ED_DIAG(ED_DIAG_TR1, kModule, "Number of targets considered [%d]", l->target_count);
  ED_DIAG(ED_DIAG_TR1, kModule, "Number of targets allocated  [%d]", l->target_slots);
  if (l->target_count == 0) ED_DIAG(ED_DIAG_ERR, kModule, "there are no destinations being considered");
  return l->target_count;
}

int ed_socket_targets(TransportInfo* info, const char* location, uint16_t port) {
  SocketLocalTr* l = socket_local(info);
  if (alloc_targets(l, 1) < 0) return 0;
  return establish_targets(info, location, port);
}

// ---- ports -----------------------------------------------------------------------------------

int mox_rpc_number(const char* name) {
  if (name == nullptr || *name == 0) return 0;
  rpcent entry{};
  rpcent* found = nullptr;
  char buffer[1024];
  int rc;
  do {
    rc = getrpcbyname_r(name, &entry, buffer, sizeof buffer, &found);
  } while (rc == EINTR);
  return found != nullptr ? found->r_number : 0;
}

uint16_t mox_get_port_for_target(const Target_t* t) {
  const char* name = t->program_name && *t->program_name ? t->program_name
                     : t->cts                            ? "mox_server_cts"
                                                         : "mox_server";
  ED_DIAG(ED_DIAG_TR2, kHn, "getrpcbyname [%s]", name);
  int program = mox_rpc_number(name);
  int version = 1;
  if (program == 0) {
    program = t->program != 0 ? t->program : t->cts ? MOX_SERVER_CTS_PROGRAM : MOX_SERVER_PROGRAM;
    if (t->program != 0 && t->version != 0) version = t->version;
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = t->address;
  ED_DIAG(ED_DIAG_TR2, kHn, "pmap_getport [%ld]v%ld", static_cast<long>(program), static_cast<long>(version));
  uint16_t port = 0;
  for (int tries = 0; tries < 3; ++tries) {
    errno = 0;
    port = mox_pmap_getport(&a, static_cast<unsigned long>(program), static_cast<unsigned long>(version), IPPROTO_TCP);
    if (port != 0 || errno != EINTR) break;
  }
  ED_DIAG(ED_DIAG_TR2, kHn, "PortMapper [%d]", port);
  return htons(port);
}

uint16_t mox_get_port(sockaddr_in* a) { return htons(mox_pmap_getport(a, MOX_SERVER_PROGRAM, 1, IPPROTO_TCP)); }
uint16_t mox_get_cts_port(sockaddr_in* a) {
  return htons(mox_pmap_getport(a, MOX_SERVER_CTS_PROGRAM, 1, IPPROTO_TCP));
}

uint16_t mox_pmap_getport(sockaddr_in* address, unsigned long program, unsigned long version, unsigned int protocol) {
  sockaddr_in to = *address;
  to.sin_family = AF_INET;
  to.sin_port = htons(111);
  const long try_us = gAgentPortmap.try_seconds * 1000000 + gAgentPortmap.try_usec;
  const long total_us = gAgentPortmap.total_seconds * 1000000 + gAgentPortmap.total_usec;
  const uint32_t args[4] = {static_cast<uint32_t>(program), static_cast<uint32_t>(version), protocol, 0};
  uint32_t port = 0;
  g_pmap_status = 0;
  if (!pmap_call(to, 3, args, try_us, total_us, &port)) {
    g_pmap_status = 14;
    port = 0;
  } else if (port == 0) {
    g_pmap_status = 15;
  }
  address->sin_port = 0;
  return static_cast<uint16_t>(port);
}

bool mox_pmap_set(unsigned long program, unsigned long version, int protocol, uint16_t port) {
  const uint32_t args[4] = {static_cast<uint32_t>(program), static_cast<uint32_t>(version),
                            static_cast<uint32_t>(protocol), port};
  uint32_t ok = 0;
  return pmap_call(local_pmap(), 1, args, 500000, 2000000, &ok) && ok != 0;
}

bool mox_pmap_unset(unsigned long program, unsigned long version) {
  const uint32_t args[4] = {static_cast<uint32_t>(program), static_cast<uint32_t>(version), 0, 0};
  uint32_t ok = 0;
  return pmap_call(local_pmap(), 2, args, 500000, 2000000, &ok) && ok != 0;
}

int mox_pmap_status() { return g_pmap_status; }

// ---- text forms ------------------------------------------------------------------------------

char* targetStr(const Target_t* t) {
  char ip[INET_ADDRSTRLEN] = "";
  in_addr a{t ? t->address : 0};
  inet_ntop(AF_INET, &a, ip, sizeof ip);
  char out[64];
  snprintf(out, sizeof out, "%s:%d", ip, t ? ntohs(t->port) : 0);
  return ed_xstrdup(out);
}

char* host_ip_str(const Target_t* t) {
  char ip[INET_ADDRSTRLEN] = "";
  in_addr a{t ? t->address : 0};
  inet_ntop(AF_INET, &a, ip, sizeof ip);
  char out[512];
  snprintf(out, sizeof out, "%s@%s", t && t->canonical ? t->canonical : "NULL", ip);
  return ed_xstrdup(out);
}

char* printTarget_str(const Target_t* t) {
  if (t == nullptr) return ed_xstrdup("null target");
  char* hip = host_ip_str(t);
  char out[1024];
  int n = snprintf(out, sizeof out, "[%s] %s <%s>:%d %d", orNull(t->name), orNull(t->host), hip, ntohs(t->port),
                   t->port_given);
  if ((t->program_name && *t->program_name) || t->program != 0) {
    snprintf(out + n, sizeof out - static_cast<size_t>(n), "\n --> pm %s %ld:%ld", orNull(t->program_name),
             static_cast<long>(t->program), static_cast<long>(t->version));
  }
  free(hip);
  return ed_xstrdup(out);
}

void printTarget(const Target_t* t) {
  char* s = printTarget_str(t);
  ED_DIAG(ED_DIAG_TR2, kHn, "%s", s);
  free(s);
}

void printTargett(const Target_t* t, int flag) {
  char* s = printTarget_str(t);
  if (flag == 0) printf("%s\n", s);
  free(s);
}

void print_target_host(const Target_t* t) {
  if (t == nullptr) return;
  ED_DIAG(ED_DIAG_TR2, kHn, "%s", t->host_form == HOST_FORM_NAME      ? "'as name'"
                                  : t->host_form == HOST_FORM_NUMERIC ? "'as address'"
                                                                      : "'as unknown'");
  char* s = host_ip_str(t);
  ED_DIAG(ED_DIAG_TR2, kHn, "%s", s);
  free(s);
}

int fd_set_async(int fd) {
  int flags = fcntl(fd, F_GETFL, 0);
  return fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

void* mox_get_port_range() { return nullptr; }
int mox_get_disp_flags() { return 0; }
void* big_malloc(size_t size) { return malloc(size); }
void big_free(void* ptr) { free(ptr); }
