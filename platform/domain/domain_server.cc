#include "platform/domain/domain_server.h"

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

#include "platform/domain/event_hub.h"
#include "platform/domain/gs_service.h"
#include "platform/domain/platform_classes.h"
#include "platform/domain/remote_nodes.h"
#include "platform/domain/router.h"
#include "platform/domain/supervisor.h"
#include "platform/gs/gs_replica.h"
#include "platform/rmc/c_values.h"
#include "platform/rmc/rmc_errors.h"
#include "platform/rmc/wire_value.h"

namespace zq::domain {

using namespace zq::wire;
using zq::rmc::rmcErrorText;

namespace {
// The client connection whose request the current worker runs (null: the domain's own work), so
// that the calls it makes can be dropped when that client goes.
thread_local Conn* tl_client = nullptr;
// A call another host's node process asked for: served here, never sent on to a third node.
thread_local bool tl_peerCall = false;
// That call was made there for a client's request (its read may wait, as one of a client here).
thread_local bool tl_peerForClient = false;

// A request of the client ended: once it is below its bound again, the I/O thread reads it again.
void taskDone(Conn& c) {
  if (c.tasks.fetch_sub(1) == DomainServer::kMaxClientTasks && c.wakeFd >= 0) (void)!::write(c.wakeFd, "r", 1);
}

// The requests that read what a resource manager holds: lists, selections, attribute values.
bool isRead(uint32_t kind) {
  switch (kind) {
    case RQ_ENUMERATE: case RQ_ENUMERATE_SELECT: case RQ_QUERY_P: case RQ_QUERY_D: case RQ_QUERY_PCLASS:
    case RQ_QUERY_DCLASS:
      return true;
    default:
      return false;
  }
}

// Names travel as counted texts, but resource managers and the registry keep them as C strings:
// a NUL would cut a name silently, so that two different names became one.
bool nulInName(const Request& req) {
  auto nul = [](std::string_view s) { return s.find('\0') != std::string_view::npos; };
  if (nul(req.className)) return true;
  for (const std::string& n : req.names) {
    if (nul(n)) return true;
  }
  for (const Attr& a : req.attrs) {
    if (nul(a.name)) return true;
    if (a.name != "Name" || valueType(a.value) != DT_CHAR_PTR) continue;
    Reader r(a.value);
    r.u32();
    if (nul(r.strView())) return true;
  }
  return false;
}

}  // namespace

HandleKey handleKey(const HandleBytes& h) { return cu_handle_key_1(wire::fromWire(h)); }
HandleBytes handleFromKey(const HandleKey& k) { return wire::toWire(cu_handle_from_key_1(k)); }

CallResult callError(uint32_t errnum, std::string text) {
  CallResult r;
  r.errnum = errnum;
  r.errmsg = text.empty() ? rmcErrorText(errnum) : std::move(text);
  return r;
}

DomainServer::DomainServer(DomainConfig config)
    : iv_config(std::move(config)), iv_classes(iv_config.dir + "/classes") {
  iv_hub = std::make_unique<EventHub>(*this);
  iv_platform = std::make_unique<PlatformClasses>(*this, iv_config);
  iv_router = std::make_unique<Router>(*this);
  iv_supervisor = std::make_unique<Supervisor>(*this, iv_config);
  iv_gs = std::make_unique<GsService>(*this);
}

DomainServer::~DomainServer() {
  if (iv_listenFd >= 0) ::close(iv_listenFd);
  if (iv_reserveFd >= 0) ::close(iv_reserveFd);
  for (int fd : iv_wake) {
    if (fd >= 0) ::close(fd);
  }
}

void DomainServer::log(const std::string& text) {
  std::lock_guard<std::mutex> lock(iv_logMu);
  std::time_t now = static_cast<std::time_t>(zq::env::wallSeconds());
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::gmtime(&now));
  std::fprintf(stderr, "%s %s: %s\n", stamp, iv_logName.c_str(), wire::printableText(text).c_str());
  std::fflush(stderr);
}

DomainConfig DomainServer::config() {
  std::lock_guard<std::mutex> lock(iv_mu);
  return iv_config;
}

bool DomainServer::nodeUp(uint32_t node) {
  std::lock_guard<std::mutex> lock(iv_mu);
  const NodeConfig* n = iv_config.node(node);
  return n && n->up;
}

bool DomainServer::listen(std::string* error) {
  std::string path = iv_config.socketPath();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    *error = "socket path too long: " + path;
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    ::close(probe);
    *error = "a domain process already serves " + path;
    return false;
  }
  ::close(probe);
  ::unlink(path.c_str());
  iv_listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Only the domain's owner may talk to it: every process of the simulated nodes runs as that
  // user. The socket is born 0600, so nobody can connect in a window before a chmod.
  const mode_t oldMask = ::umask(077);
  const bool bound = iv_listenFd >= 0 && ::bind(iv_listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  const int bindErrno = errno;
  ::umask(oldMask);
  if (!bound || ::listen(iv_listenFd, 128) != 0) {
    *error = "cannot listen on " + path + ": " + std::strerror(bound ? errno : bindErrno);
    return false;
  }
  iv_reserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (::pipe2(iv_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  return true;
}

void DomainServer::run() {
  log("serving cluster " + iv_config.clusterName + " on " + iv_config.socketPath());
  iv_hub->start();
  iv_supervisor->start();
  iv_gs->start();
  ioLoop();
  log("stopping");
  iv_supervisor->stopAll();
  std::vector<ConnPtr> conns;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    for (auto& [id, c] : iv_conns) conns.push_back(c);
  }
  for (auto& c : conns) closed(c, "domain stopping");
  // The hub first: what it still has queued may hand calls to the workers.
  iv_hub->stop();
  iv_pool.drain();
  iv_gs->stop();
  ::unlink(iv_config.socketPath().c_str());
}

void DomainServer::stop() {
  // Async-signal-safe: a signal handler calls it.
  const int notify = iv_stopNotifyFd.load();
  if (!iv_stopping.exchange(true) && notify >= 0) (void)!::write(notify, "s", 1);
  if (iv_wake[1] >= 0) (void)!::write(iv_wake[1], "x", 1);
}

void DomainServer::spawn(std::function<void()> task) { iv_pool.post(std::move(task)); }

void DomainServer::ioLoop() {
  std::vector<pollfd> fds;
  std::vector<ConnPtr> order;
  while (!iv_stopping) {
    // A paused listener is left out (fd -1 is skipped), or it would report readable at once.
    fds.assign({{iv_listenPaused ? -1 : iv_listenFd, POLLIN, 0}, {iv_wake[0], POLLIN, 0}});
    order.clear();
    {
      std::lock_guard<std::mutex> lock(iv_mu);
      for (auto& [id, c] : iv_conns) {
        // A client with as many requests as it may have waiting is not read until one ends (an
        // end of its connection still shows).
        const bool read = c->role == ROLE_RM || c->tasks.load() < kMaxClientTasks;
        fds.push_back({c->fd, static_cast<short>((read ? POLLIN : 0) | (c->wantsWrite() ? POLLOUT : 0)), 0});
        order.push_back(c);
      }
    }
    // Woken now and then (real time) for the deadlines of queued requests and unfinished frames.
    if (::poll(fds.data(), fds.size(), 100) < 0) {
      if (errno == EINTR) continue;
      log(std::string("poll: ") + std::strerror(errno));
      break;
    }
    if (fds[1].revents) {
      char buf[64];
      while (::read(iv_wake[0], buf, sizeof buf) > 0) {
      }
    }
    if (fds[0].revents & POLLIN) accept();
    for (size_t k = 0; k < order.size(); ++k) {
      short ev = fds[k + 2].revents;
      if (ev & POLLOUT) order[k]->flush();
      if (ev & ~POLLOUT) readable(order[k]);
    }
    iv_pool.expireDue(env::monoNow());
    expireUnfinished();
    releaseMemory();
  }
}

void DomainServer::releaseMemory() {
  const env::MonoTime now = env::monoNow();
  if (now < iv_nextTrim) return;
  iv_nextTrim = now + kTrimInterval;
  // What a burst of requests left in the heaps goes back to the system once it is over.
  if (iv_pool.queuedOwned() == 0) ::malloc_trim(0);
}

void DomainServer::expireUnfinished() {
  const env::MonoTime now = env::monoNow();
  std::vector<ConnPtr> stale;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    for (auto& [id, c] : iv_conns) {
      if (!c->inbuf.empty() && now - c->inputSince > kFrameTimeout) stale.push_back(c);
    }
  }
  for (auto& c : stale) {
    log("connection " + std::to_string(c->id) + " closed: an unfinished frame of " + std::to_string(c->inbuf.size()) +
        " bytes did not grow for " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kFrameTimeout).count()) +
        " s");
    closed(c, "unfinished frame timed out");
  }
}

void DomainServer::accept() {
  int fd = ::accept4(iv_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EMFILE || errno == ENFILE) refuseOverLimit();
    return;
  }
  if (iv_fdLimitLogged) {
    iv_fdLimitLogged = false;
    log("descriptors free again: new connections are accepted");
  }
  auto c = std::make_shared<Conn>();
  c->fd = fd;
  c->wakeFd = iv_wake[1];
  std::lock_guard<std::mutex> lock(iv_mu);
  c->id = iv_nextConn++;
  iv_conns[c->id] = c;
}

void DomainServer::refuseOverLimit() {
  if (!iv_fdLimitLogged) {
    iv_fdLimitLogged = true;
    log("out of file descriptors: new connections are refused until some close");
  }
  if (iv_reserveFd >= 0) {
    ::close(iv_reserveFd);
    iv_reserveFd = -1;
    int fd = ::accept4(iv_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) ::close(fd);  // the client sees its connection end: refused
    iv_reserveFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  // Without a reserve the listener would stay readable and poll return at once: it waits for a
  // connection to close.
  if (iv_reserveFd < 0) iv_listenPaused = true;
}

void DomainServer::readable(const ConnPtr& c) {
  char buf[65536];
  ssize_t n = ::recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    closed(c, n == 0 ? "closed by peer" : std::strerror(errno));
    return;
  }
  if (c->inbuf.empty()) c->inputSince = env::monoNow();
  if (iv_unfinishedBytes + static_cast<size_t>(n) > kMaxUnfinishedBytes) {
    log("connection " + std::to_string(c->id) + " closed: unfinished frames of all connections would hold more than " +
        std::to_string(kMaxUnfinishedBytes >> 20) + " MiB");
    closed(c, "too many bytes of unfinished frames");
    return;
  }
  iv_unfinishedBytes -= c->inbuf.size();
  c->inbuf.append(buf, static_cast<size_t>(n));
  c->inputSince = env::monoNow();
  size_t pos = 0;
  // A control session's requests are read even when the answer to its hello found it gone.
  while (c->open || c->control) {
    Frame f;
    size_t used = 0;
    std::string error;
    int r = decodeFrame(std::string_view(c->inbuf).substr(pos), &f, &used, &error);
    if (r == 0) break;
    if (r < 0 || !dispatch(c, f)) {
      iv_unfinishedBytes += c->inbuf.size();  // closed() takes the connection's bytes off
      closed(c, r < 0 ? error : "malformed or unexpected message (family " + std::to_string(f.family) +
                                    ", type " + std::to_string(f.type) + ")");
      return;
    }
    pos += used;
  }
  c->inbuf.erase(0, pos);
  // A big frame's buffer is not kept once the frame is handled.
  if (c->inbuf.empty() && c->inbuf.capacity() > sizeof buf) std::string().swap(c->inbuf);
  iv_unfinishedBytes += c->inbuf.size();
}

bool DomainServer::dispatch(const ConnPtr& c, const Frame& f) {
  if (!c->hello) return f.type == MSG_HELLO && onHello(c, f);
  if (c->control) {
    // A control session asks nothing else.
    if (f.family != FAMILY_CTL || f.type != MSG_CTL_REQUEST) return false;
    CtlRequest req;
    if (!decode(f.body, &req)) return false;
    if (req.verb == "stop") {
      // Taken here, not on a worker: a domain whose workers are all taken still stops.
      c->send(FAMILY_CTL, MSG_CTL_RESPONSE, f.seq, encode(iv_router->control(req)));
      stop();
      return true;
    }
    // The domain's owner acts on the domain: its request is done even when the tool has gone
    // meanwhile (a stop sent to a domain process that was stopped is taken once it runs again).
    spawn([this, c, seq = f.seq, req = std::move(req)] {
      CtlResponse resp = iv_router->control(req);
      c->send(FAMILY_CTL, MSG_CTL_RESPONSE, seq, encode(resp));
    });
    return true;
  }
  if (f.family == FAMILY_GS) {
    if (c->role != ROLE_CLIENT) return false;
    return iv_gsReplica ? iv_gsReplica->onLocalFrame(c->id, f) : iv_gs->onFrame(c, f);
  }
  if (f.family == FAMILY_RMC && c->role != ROLE_RM) {
    if (f.type != MSG_REQUEST) return false;
    Request req;
    if (!decode(f.body, &req)) return false;
    const uint32_t kind = req.kind, timeout = req.timeout;
    if (nulInName(req)) {
      refuse(c, f.seq, kind, rmc::RMC_ERR_BAD_REQUEST, "a name holds a NUL byte");
      return true;
    }
    spawnFor(c, f.seq, kind, timeout, [this, c, seq = f.seq, req = std::move(req)]() mutable {
      if (req.kind == RQ_REG_SELECT || req.kind == RQ_REG_HANDLE || req.kind == RQ_REG_CLASS) {
        iv_hub->registerEvents(c, seq, req);
        // Its client may have gone while it was made, after the hub dropped the client's others.
        if (!c->open) iv_hub->onClientGone(c);
        return;
      }
      Response resp = iv_router->serve(c, req);
      c->send(FAMILY_RMC, MSG_RESPONSE, seq, encode(resp));
    });
    return true;
  }
  if (f.family != FAMILY_RM || c->role != ROLE_RM) return false;
  switch (f.type) {
    case MSG_CLASSES: onClasses(c, f.seq, f.body); return c->open;
    case MSG_CP_RESPONSE: onCpResponse(c, f); return c->open;
    case MSG_NOTIFY: {
      Notify n;
      if (!decode(f.body, &n)) return false;
      iv_hub->onNotify(c->node, n, nextArrival());
      if (iv_remote) iv_remote->localNotify(c->node, n);
      return true;
    }
    case MSG_RCP_CREATED: onRcpChange(c, f.body, true); return c->open;
    case MSG_RCP_DELETED: onRcpChange(c, f.body, false); return c->open;
    case MSG_STATUS: {
      Reader r(f.body);
      std::string text = r.str();
      if (!r.atEnd()) return false;
      iv_supervisor->setStatus(c->pid, text);
      return true;
    }
    case MSG_NORESTART:
      // Acknowledged, so the process exits only once its wish is recorded.
      iv_supervisor->setNoRestart(c->pid);
      c->send(FAMILY_RM, MSG_NORESTART, f.seq, "");
      return true;
    case MSG_CLASS_IDS: {
      // Class ids by name, given out before the resource manager serves the classes.
      Reader r(f.body);
      uint32_t n = r.count(4);
      Writer w;
      w.u32(n);
      for (uint32_t k = 0; k < n && r.ok(); ++k) w.u16(iv_classes.idOf(r.str(), true));
      if (!r.atEnd()) return false;
      c->send(FAMILY_RM, MSG_CLASS_IDS, f.seq, w.take());
      return true;
    }
    case MSG_DAE_INFORM: onInform(c, f, false); return true;
    case MSG_DAEMON_DONE: onInform(c, f, true); return true;
    case MSG_CRITICAL: onCritical(c, f); return c->open;
    default: return false;
  }
}

void DomainServer::refuse(const ConnPtr& c, uint32_t seq, uint32_t kind, uint32_t errnum, const std::string& text) {
  Response resp;
  resp.kind = kind;
  resp.records.resize(1);
  resp.records[0].errnum = errnum;
  resp.records[0].errmsg = text;
  c->send(FAMILY_RMC, MSG_RESPONSE, seq, encode(resp));
}

void DomainServer::spawnFor(const ConnPtr& c, uint32_t seq, uint32_t kind, uint32_t timeout,
                            std::function<void()> work) {
  ++c->tasks;
  Request probe;
  probe.timeout = timeout;
  const env::Duration limit = timeoutOf(probe);
  auto run = [c, work = std::move(work)] {
    if (!c->open) {
      taskDone(*c);
      return;  // its client is gone: nobody waits for the answer
    }
    tl_client = c.get();
    work();
    tl_client = nullptr;
    taskDone(*c);
  };
  auto expire = [c, seq, kind, limit] {
    taskDone(*c);
    long seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    refuse(c, seq, kind, rmc::RMC_ERR_TIMED_OUT,
           "the domain process did not get to the request within " + std::to_string(seconds) + " s");
  };
  if (!iv_pool.postOwned(c->id, std::move(run), env::monoNow() + limit, std::move(expire))) {
    taskDone(*c);
    refuse(c, seq, kind, rmc::RMC_ERR_TIMED_OUT,
           "the domain process has " + std::to_string(kMaxQueuedTasks) + " requests waiting");
  }
}

void DomainServer::dropClientWork(const ConnPtr& c) {
  iv_pool.cancel(c->id);
  std::lock_guard<std::mutex> lock(iv_mu);
  for (auto it = iv_pending.begin(); it != iv_pending.end();) {
    if (it->second->client != c->id) {
      ++it;
      continue;
    }
    it->second->result = callError(rmc::RMC_ERR_SESSION_LOST, "the client went away");
    finishLocked(*it->second);
    it = iv_pending.erase(it);
  }
  // Requests waiting for a resource manager to start look again whether their client is there.
  ++iv_servedGen;
  iv_servedCv.notify_all();
}

bool DomainServer::admitPeer(const ConnPtr& c, const Hello& h, HelloAck* ack, uint32_t* pid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  ack->errnum = rmc::RMC_ERR_BAD_REQUEST;
  if (::getsockopt(c->fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    ack->errmsg = std::string("cannot tell who the peer is: ") + std::strerror(errno);
    return false;
  }
  if (cred.uid != ::geteuid()) {
    ack->errmsg = "user " + std::to_string(cred.uid) + " is not the domain's owner";
    return false;
  }
  // A resource manager may mark its process not to be restarted and serve classes on its node:
  // only a process of a session the supervisor started may say it is one.
  if (h.role == ROLE_RM &&
      (static_cast<pid_t>(h.pid) != cred.pid || !iv_supervisor->started(static_cast<uint32_t>(::getsid(cred.pid))))) {
    ack->errmsg = "process " + std::to_string(cred.pid) + " is not a resource manager the domain started";
    return false;
  }
  ack->errnum = 0;
  *pid = static_cast<uint32_t>(cred.pid);
  return true;
}

bool DomainServer::onHello(const ConnPtr& c, const Frame& f) {
  Hello h;
  if (!decode(f.body, &h)) return false;
  if ((f.family == FAMILY_RM) != (h.role == ROLE_RM)) return false;
  if (f.family == FAMILY_CTL && h.role != ROLE_TOOL) return false;
  HelloAck ack;
  uint32_t pid = 0;
  if (!admitPeer(c, h, &ack, &pid)) {
    log("session of " + h.program + " (pid " + std::to_string(h.pid) + ") refused: " + ack.errmsg);
    c->send(f.family, MSG_HELLO_ACK, f.seq, encode(ack));
    c->close();
    return true;
  }
  if (f.family == FAMILY_CTL) {
    // The domain tool's session: it addresses the domain, not a node, so a node down is no matter.
    {
      std::lock_guard<std::mutex> lock(iv_mu);
      c->role = h.role;
      c->program = h.program;
      c->pid = pid;
      c->control = true;
      c->hello = true;
      ack.clusterName = iv_config.clusterName;
    }
    c->send(f.family, MSG_HELLO_ACK, f.seq, encode(ack));
    return true;
  }
  bool knownFamily = f.family == FAMILY_RMC || f.family == FAMILY_RM || f.family == FAMILY_GS;
  bool knownRole = h.role == ROLE_CLIENT || h.role == ROLE_RM || h.role == ROLE_TOOL;
  if (!knownFamily || !knownRole || (f.family == FAMILY_GS && h.role != ROLE_CLIENT)) {
    ack.errnum = rmc::RMC_ERR_BAD_REQUEST;
    ack.errmsg = "unknown protocol family " + std::to_string(f.family) + " or role " + std::to_string(h.role);
    c->send(f.family, MSG_HELLO_ACK, f.seq, encode(ack));
    c->close();
    return true;
  }
  const NodeConfig* n = nullptr;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    const uint32_t own = iv_config.localNode ? iv_config.localNode : 1;
    n = h.contact.empty() ? iv_config.node(h.node ? h.node : own) : iv_config.nodeByContact(h.contact);
    if (n && !iv_config.supervises(n->number)) {
      // One node per host: another node's clients talk to that host's node process.
      ack.errnum = rmc::RMC_ERR_UNREACHABLE;
      ack.errmsg = "this host serves node " + std::to_string(own) + " only, not " + n->name;
    } else if (!n) {
      ack.errnum = rmc::RMC_ERR_UNREACHABLE;
      ack.errmsg = "no node \"" + (h.contact.empty() ? std::to_string(h.node) : h.contact) + "\" in the domain";
    } else if (!n->up) {
      ack.errnum = rmc::RMC_ERR_NODE_DOWN;
      ack.errmsg = "node " + n->name + " is down";
    } else {
      ack.node = n->number;
      ack.nodeId = n->id;
      ack.nodeName = n->name;
      ack.clusterName = iv_config.clusterName;
      c->role = h.role;
      c->node = n->number;
      c->program = h.program;
      c->pid = pid;
      c->hello = true;
    }
  }
  c->send(f.family, MSG_HELLO_ACK, f.seq, encode(ack));
  if (ack.errnum != 0) c->close();
  else if (h.role == ROLE_RM) iv_supervisor->attach(h.pid, c->node, h.program);
  return true;
}

void DomainServer::onClasses(const ConnPtr& c, uint32_t seq, const std::string& body) {
  std::vector<ClassDef> defs;
  if (!decode(body, &defs)) {
    c->close();
    return;
  }
  std::vector<ClassDef> answered;
  for (ClassDef& d : defs) {
    if (d.name.empty()) continue;
    ClassEntry e;
    if (iv_classes.entry(d.name, &e) && e.platform) continue;  // the platform's own classes stay ours
    auto def = iv_classes.define(std::move(d), false);
    if (!def) continue;
    answered.push_back(*def);
    std::lock_guard<std::mutex> lock(iv_mu);
    iv_rms[{c->node, def->id}] = c;
  }
  c->send(FAMILY_RM, MSG_CLASSES, seq, encode(answered));
  iv_supervisor->setServing(c->pid);
  servedChanged();
  if (iv_remote) iv_remote->classesChanged();
  log("node " + std::to_string(c->node) + ": " + c->program + " serves " + std::to_string(answered.size()) + " classes");
}

void DomainServer::onRcpChange(const ConnPtr& c, const std::string& body, bool created) {
  RcpChange m;
  if (!decode(body, &m)) {
    c->close();
    return;
  }
  applyRcpChange(c->node, m, created, false);
  if (iv_remote) iv_remote->localRcpChange(c->node, m, created);
}

void DomainServer::remoteRcpChange(uint32_t node, const RcpChange& m, bool created) {
  applyRcpChange(node, m, created, true);
}

void DomainServer::applyRcpChange(uint32_t node, const RcpChange& m, bool created, bool remote) {
  uint16_t classId = iv_classes.idOf(m.className, false);
  if (classId == 0) return;
  std::vector<HandleBytes> gone, fresh;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    auto& byHandle = (remote ? iv_remoteRcps : iv_rcps)[classId];
    auto& other = (remote ? iv_rcps : iv_remoteRcps)[classId];
    for (const HandleBytes& h : m.handles) {
      const HandleKey key = handleKey(h);
      const bool elsewhere = other.count(key) != 0;
      if (created) {
        // Every node may hold a control point of the same resource: it is new only once.
        auto& nodes = byHandle[key];
        if (nodes.empty() && !elsewhere) fresh.push_back(h);
        nodes.insert(node);
        continue;
      }
      auto it = byHandle.find(key);
      if (it == byHandle.end()) continue;
      it->second.erase(node);
      if (it->second.empty()) {
        byHandle.erase(it);
        if (!elsewhere) gone.push_back(h);
      }
    }
  }
  if (created) iv_hub->onResourcesCreated(classId, m.handles, fresh);
  else if (!gone.empty()) iv_hub->onResourcesGone(classId, gone);
}

void DomainServer::remoteNodeLost(uint32_t node, const std::vector<std::string>& classNames) {
  std::vector<uint16_t> classes;
  for (const std::string& name : classNames) {
    if (uint16_t id = iv_classes.idOf(name, false)) classes.push_back(id);
  }
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    for (auto& [classId, byHandle] : iv_remoteRcps) {
      for (auto it = byHandle.begin(); it != byHandle.end();) {
        it->second.erase(node);
        it = it->second.empty() ? byHandle.erase(it) : std::next(it);
      }
    }
  }
  servedChanged();
  iv_hub->onProviderLost(node, classes);
}

void DomainServer::onCpResponse(const ConnPtr& c, const Frame& f) {
  Response resp;
  if (!decode(f.body, &resp)) {
    c->close();
    return;
  }
  PendingPtr p;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    auto it = iv_pending.find(f.seq);
    if (it == iv_pending.end() || it->second->conn != c) return;  // a late answer after the caller gave up
    p = it->second;
    for (auto& r : resp.records) p->result.records.push_back(std::move(r));
    if (resp.redirectNode) p->result.redirectNode = resp.redirectNode;
    if (!resp.final) return;
    p->result.servedBy = c->node;
    iv_pending.erase(it);
    p->done = true;
  }
  // Woken once iv_mu is let go: the waiter takes it first thing, and would only wait for it again
  // behind this thread.
  p->cv.notify_one();
}

void DomainServer::onInform(const ConnPtr& c, const Frame& f, bool done) {
  Reader r(f.body);
  std::string text = r.str();
  std::lock_guard<std::mutex> lock(iv_mu);
  auto it = iv_pending.find(f.seq);
  // Only the resource manager the request went to answers it.
  if (it == iv_pending.end() || it->second->conn != c) return;
  it->second->inform += text;
  if (done) {
    PendingPtr p = it->second;
    iv_pending.erase(it);
    finishLocked(*p);
  }
}

void DomainServer::finishLocked(Pending& p) {
  p.done = true;
  p.cv.notify_one();
}

void DomainServer::closed(const ConnPtr& c, const std::string& why) {
  std::vector<uint16_t> servedClasses;
  iv_unfinishedBytes -= std::min(iv_unfinishedBytes, c->inbuf.size());
  std::string().swap(c->inbuf);
  iv_listenPaused = false;  // a descriptor frees
  if (c->role != ROLE_RM) {
    c->close();  // first: a request of it that starts from now on sees it gone
    dropClientWork(c);
  }
  if (c->role == ROLE_RM) {
    // Its process may run a moment longer, or not have ended yet as the supervisor sees it: it is
    // starting until it announces its classes again. Told before its calls fail below, so that
    // a read among them waits for the manager started again.
    bool served = false, other = false;
    {
      std::lock_guard<std::mutex> lock(iv_mu);
      for (const auto& [key, rm] : iv_rms) served = served || rm == c;
      for (const auto& [id, conn] : iv_conns) {
        other = other || (conn != c && conn->role == ROLE_RM && conn->pid == c->pid && conn->open);
      }
    }
    if (served && !other) iv_supervisor->setServing(c->pid, false);
  }
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    if (!iv_conns.erase(c->id)) return;
    for (auto it = iv_rms.begin(); it != iv_rms.end();) {
      if (it->second == c) {
        servedClasses.push_back(it->first.second);
        it = iv_rms.erase(it);
      } else {
        ++it;
      }
    }
    for (uint16_t classId : servedClasses) {
      auto& byHandle = iv_rcps[classId];
      for (auto it = byHandle.begin(); it != byHandle.end();) {
        it->second.erase(c->node);
        it = it->second.empty() ? byHandle.erase(it) : std::next(it);
      }
    }
    for (auto it = iv_pending.begin(); it != iv_pending.end();) {
      if (it->second->conn == c) {
        it->second->result = callError(rmc::RMC_ERR_UNREACHABLE, "the resource manager " + c->program + " on node " +
                                                                     std::to_string(c->node) + " went away");
        finishLocked(*it->second);
        it = iv_pending.erase(it);
      } else {
        ++it;
      }
    }
  }
  c->close();
  {
    std::lock_guard<std::mutex> lock(c->writeMu);
    ::close(c->fd);
    c->fd = -1;
  }
  if (c->role == ROLE_RM) {
    servedChanged();
    log("resource manager " + c->program + " (pid " + std::to_string(c->pid) + ") on node " + std::to_string(c->node) +
        " disconnected: " + why);
    iv_hub->onProviderLost(c->node, servedClasses);
    // The other hosts watch its resources through this node too.
    if (iv_remote && !servedClasses.empty()) iv_remote->classesChanged();
  } else if (c->hello) {
    iv_hub->onClientGone(c);
    iv_gs->onClosed(c);
    if (iv_gsReplica) iv_gsReplica->onLocalClosed(c->id);
  }
  std::string dropped = c->dropReason();
  if (!dropped.empty()) log(dropped);
  if (why.find("malformed") != std::string::npos || why.find("bad frame") != std::string::npos) {
    log("connection " + std::to_string(c->id) + " closed: " + why);
  }
}

ConnPtr DomainServer::rmFor(uint32_t node, uint16_t classId) {
  std::lock_guard<std::mutex> lock(iv_mu);
  auto it = iv_rms.find({node, classId});
  return it == iv_rms.end() ? nullptr : it->second;
}

void DomainServer::servedChanged() {
  std::lock_guard<std::mutex> lock(iv_mu);
  ++iv_servedGen;
  iv_servedCv.notify_all();
}

ConnPtr DomainServer::awaitStartingRm(uint32_t from, uint32_t node, uint16_t classId, env::MonoTime deadline,
                                      bool* late) {
  if (late) *late = false;
  // The daemon that serves the class on other nodes; "" when none does now.
  std::string name;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    for (const auto& [key, c] : iv_rms) {
      if (key.second == classId) name = c->program;
    }
  }
  for (;;) {
    // The supervisor is asked without iv_mu: it may log, and a change meanwhile bumps the count.
    uint64_t gen;
    {
      std::lock_guard<std::mutex> lock(iv_mu);
      gen = iv_servedGen;
    }
    const bool wait = nodeUp(node) && (!from || reachable(from, node)) && iv_supervisor->starting(node, name);
    std::unique_lock<std::mutex> lock(iv_mu);
    auto served = [&] { return iv_rms.count({node, classId}) != 0; };
    if (served()) return iv_rms[{node, classId}];
    if (!wait) return nullptr;
    if (!env::clock().waitUntil(iv_servedCv, lock, deadline, [&] { return served() || iv_servedGen != gen; })) {
      if (late) *late = true;
      return nullptr;
    }
    if (tl_client && !tl_client->open) return nullptr;
  }
}

env::Duration DomainServer::timeoutOf(const Request& req) {
  return req.timeout ? env::Duration(std::chrono::seconds(req.timeout)) : kDefaultCallTimeout;
}

uint32_t DomainServer::addPendingLocked(const ConnPtr& rm, const PendingPtr& p) {
  if (!rm->open) return 0;
  // A client gone while its request ran: the call would wait for nobody.
  if (tl_client && !tl_client->open) return 0;
  // Some workers stay free of calls to resource managers whatever they do: for the platform's
  // own classes, the domain's control and the clients' other requests.
  if (iv_pending.size() >= kMaxWaitingCallsInAll) return 0;
  size_t waiting = 0;
  for (const auto& [seq, other] : iv_pending) waiting += other->conn == rm;
  if (waiting >= kMaxWaitingCalls) return 0;
  uint32_t seq = iv_nextSeq++;
  if (seq == 0) seq = iv_nextSeq++;
  p->conn = rm;
  p->client = tl_client ? tl_client->id : 0;
  iv_pending[seq] = p;
  return seq;
}

bool DomainServer::awaitAnswer(const PendingPtr& p, uint32_t seq, env::MonoTime deadline) {
  std::unique_lock<std::mutex> lock(iv_mu);
  if (env::clock().waitUntil(p->cv, lock, deadline, [&] { return p->done; })) return true;
  iv_pending.erase(seq);  // a late answer finds nobody waiting
  return false;
}

CallResult DomainServer::callRm(const ConnPtr& rm, const Request& req) {
  auto p = std::make_shared<Pending>();
  env::Duration limit = timeoutOf(req);
  env::MonoTime deadline = env::monoNow() + limit;
  std::string who = "the resource manager " + rm->program + " on node " + std::to_string(rm->node);
  uint32_t seq;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    seq = addPendingLocked(rm, p);
    // Before the send: a notification the manager sends while it serves the call (of a change it
    // made after it read the answer's values, or before) numbers after the answer.
    if (seq) p->result.arrival = nextArrival();
    if (!seq && rm->open && !(tl_client && !tl_client->open)) {
      // Refused before it reached the manager: the caller may send it again later, nothing
      // was tried (a time-out would read as a command the manager may have run and failed).
      if (iv_pending.size() >= kMaxWaitingCallsInAll) {
        return callError(rmc::RMC_ERR_RM_BUSY, "the domain process has " + std::to_string(kMaxWaitingCallsInAll) +
                                                   " calls waiting for resource managers");
      }
      return callError(rmc::RMC_ERR_RM_BUSY, who + " has " + std::to_string(kMaxWaitingCalls) + " calls waiting");
    }
  }
  if (!seq) return callError(rmc::RMC_ERR_UNREACHABLE);
  if (!rm->send(FAMILY_RM, MSG_CP_REQUEST, seq, encode(req))) {
    std::lock_guard<std::mutex> lock(iv_mu);
    iv_pending.erase(seq);
    return callError(rmc::RMC_ERR_UNREACHABLE);
  }
  if (!awaitAnswer(p, seq, deadline)) {
    long seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return callError(rmc::RMC_ERR_TIMED_OUT, who + " did not answer within " + std::to_string(seconds) + " s");
  }
  std::lock_guard<std::mutex> lock(iv_mu);
  return std::move(p->result);
}

CallResult DomainServer::callProvider(uint32_t node, uint16_t classId, const Request& req, uint32_t from) {
  ClassEntry e;
  if (!iv_classes.entry(classId, &e)) return callError(rmc::RMC_ERR_UNKNOWN_CLASS);
  // The platform's own resources are the domain's view: served whatever node they describe.
  if (e.platform) return iv_platform->serve(node, classId, req);
  if (!nodeUp(node)) {
    return callError(rmc::RMC_ERR_NODE_DOWN, "node " + std::to_string(node) + " is down");
  }
  if (iv_remote && iv_remote->remote(node)) return iv_remote->call(node, classId, req, tl_client != nullptr);
  ConnPtr rm = rmFor(node, classId);
  // A command for a node that has just come up, or whose resource manager restarts, waits for
  // that resource manager, as one started on demand: the node is up, its resources are there.
  // So does a client's read, here or one another host's node made for its client: answered
  // without that manager, a list would give the resources other nodes know of without their
  // values, and leave out the node's own.
  const bool command = req.kind == RQ_ONLINE || req.kind == RQ_OFFLINE || req.kind == RQ_RESET;
  const bool read = (tl_client || tl_peerForClient) && isRead(req.kind);
  if (!rm && iv_remote && !tl_peerCall && !iv_supervisor->starting(node, "")) {
    // A host that runs no resource manager of the class has its requests served where one does.
    if (uint32_t other = iv_remote->nodeServing(classId)) return iv_remote->call(other, classId, req, tl_client != nullptr);
  }
  bool late = false;
  auto await = [&] {
    rm = awaitStartingRm(from, node, classId, env::monoNow() + std::min(timeoutOf(req), kRmStartWait), &late);
    // A partition may have come meanwhile.
    return !from || reachable(from, node);
  };
  auto noManager = [&] {
    std::string text = "no resource manager serves " + e.name + " on node " + std::to_string(node);
    // Still starting: a read asked again later is answered, nothing was passed on.
    if (read && late) return callError(rmc::RMC_ERR_RM_BUSY, text + " yet (it is starting)");
    return callError(rmc::RMC_ERR_UNREACHABLE, text);
  };
  auto cutOff = [&] {
    return callError(rmc::RMC_ERR_NODE_OFFLINE, "node " + std::to_string(node) + " cannot be reached");
  };
  if (!rm && (command || read) && !await()) return cutOff();
  if (!rm) return noManager();
  // The manager watches once for every node (the other hosts' watches come through here): a
  // stop of this node's hub leaves the watch to a node that still has it.
  const bool unwatch = req.kind == RQ_UNWATCH || req.kind == RQ_UNWATCH_CLASS;
  if (unwatch && !tl_peerCall && iv_remote && iv_remote->watchedByPeers(req)) {
    CallResult kept;
    kept.servedBy = node;
    return kept;
  }
  const ConnPtr first = rm;
  CallResult r = callRm(rm, req);
  // A read whose manager went away meanwhile (killed, or ended for the node's rejoin) is asked
  // of the one started again: a read changes nothing.
  if (!read || r.errnum != rmc::RMC_ERR_UNREACHABLE || rmFor(node, classId) == first) return r;
  rm = nullptr;
  if (!await()) return cutOff();
  return rm ? callRm(rm, req) : noManager();
}

ConnPtr DomainServer::connById(uint64_t conn) {
  std::lock_guard<std::mutex> lock(iv_mu);
  auto it = iv_conns.find(conn);
  return it == iv_conns.end() ? nullptr : it->second;
}

bool DomainServer::sendTo(uint64_t conn, uint16_t family, uint16_t type, uint32_t seq, const std::string& body) {
  ConnPtr c = connById(conn);
  return c && c->send(family, type, seq, body);
}

bool DomainServer::closeConn(uint64_t conn) {
  ConnPtr c = connById(conn);
  if (c) c->close();
  return c != nullptr;
}

CallResult DomainServer::callHere(uint32_t node, uint16_t classId, const Request& req, bool forClient) {
  tl_peerCall = true;
  tl_peerForClient = forClient;
  CallResult r = callProvider(node, classId, req);
  tl_peerCall = false;
  tl_peerForClient = false;
  return r;
}

CallResult DomainServer::followRedirect(uint16_t classId, const Request& req, CallResult first) {
  if (!first.redirectNode) return first;
  uint32_t target = 0;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    const NodeConfig* n = iv_config.nodeById(first.redirectNode);
    if (n) target = n->number;
  }
  if (!target) return callError(rmc::RMC_ERR_UNREACHABLE, "redirected to an unknown node");
  if (!reachable(first.servedBy, target)) {
    return callError(rmc::RMC_ERR_NODE_OFFLINE, "node " + std::to_string(target) + " cannot be reached");
  }
  if (req.kind != RQ_WATCH && req.kind != RQ_WATCH_CLASS) iv_hub->onRedirectSeen(classId, target);
  CallResult second = callProvider(target, classId, req);
  if (second.redirectNode) return callError(rmc::RMC_ERR_REDIRECT_LOOP);
  return second;
}

CallResult DomainServer::callClass(uint32_t node, uint16_t classId, Request req) {
  req.classId = classId;
  ClassEntry e;
  if (iv_classes.entry(classId, &e)) req.className = e.name;
  CallResult first = callProvider(node, classId, req);
  return followRedirect(classId, req, std::move(first));
}

uint32_t DomainServer::ownerNode(uint32_t preferredNode, const HandleBytes& h) {
  std::lock_guard<std::mutex> lock(iv_mu);
  if (h.isFixed()) {
    const NodeConfig* n = iv_config.nodeById(h.nodeId());
    return n ? n->number : 0;
  }
  std::set<uint32_t> serving;
  for (auto* rcps : {&iv_rcps, &iv_remoteRcps}) {
    auto cls = rcps->find(h.classId());
    if (cls == rcps->end()) continue;
    auto it = cls->second.find(handleKey(h));
    if (it != cls->second.end()) serving.insert(it->second.begin(), it->second.end());
  }
  if (serving.empty()) return preferredNode;
  return servingNode(preferredNode, serving, [&](uint32_t n) {
    const NodeConfig* c = iv_config.node(n);
    return c != nullptr && c->up && reachableLocked(preferredNode, n);
  });
}

uint32_t servingNode(uint32_t preferredNode, const std::set<uint32_t>& serving,
                     const std::function<bool(uint32_t)>& usable) {
  if (serving.empty() || serving.count(preferredNode)) return preferredNode;
  for (uint32_t n : serving) {
    if (usable(n)) return n;
  }
  return *serving.begin();
}

CallResult DomainServer::callResource(uint32_t preferredNode, const HandleBytes& h, Request req) {
  uint32_t node = ownerNode(preferredNode, h);
  if (!node) return callError(rmc::RMC_ERR_NO_RESOURCE);
  req.hasHandle = true;
  req.handle = h;
  req.classId = h.classId();
  ClassEntry e;
  if (!iv_classes.entry(h.classId(), &e)) return callError(rmc::RMC_ERR_NO_RESOURCE);
  req.className = e.name;
  // Across a partition only the domain's own classes answer, and the event hub's shared watches.
  if (e.platform) return iv_platform->serve(preferredNode, h.classId(), req);  // as the requester sees it
  const bool watch = req.kind == RQ_WATCH || req.kind == RQ_UNWATCH;
  if (!watch && !reachable(preferredNode, node)) {
    return callError(rmc::RMC_ERR_NODE_OFFLINE, "node " + std::to_string(node) + " cannot be reached");
  }
  CallResult first = callProvider(node, h.classId(), req, watch ? 0 : preferredNode);
  return followRedirect(h.classId(), req, std::move(first));
}

CallResult DomainServer::callPeer(const ConnPtr& client, Request req) {
  bool own = false;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    for (const auto& [id, c] : iv_conns) {
      if (c->role == ROLE_RM && c->program == req.action && c->node == client->node && c->pid == client->pid) own = true;
    }
  }
  if (!own) return callError(rmc::RMC_ERR_BAD_REQUEST, "peer requests come only from the resource manager " + req.action);
  if (!nodeUp(req.options) || !reachable(client->node, req.options)) return noPeer(req);
  // The same program on another host: that host's node process hands it on.
  if (iv_remote && iv_remote->remote(req.options)) return iv_remote->call(req.options, 0, req, false);
  return peerHere(req);
}

CallResult DomainServer::noPeer(const Request& req) {
  return callError(rmc::RMC_ERR_UNREACHABLE, "no " + req.action + " on node " + std::to_string(req.options));
}

CallResult DomainServer::peerHere(const Request& req) {
  ConnPtr target;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    for (const auto& [id, c] : iv_conns) {
      if (c->role == ROLE_RM && c->program == req.action && c->node == req.options) target = c;
    }
  }
  return target ? callRm(target, req) : noPeer(req);
}

std::vector<HandleBytes> DomainServer::resourcesOf(uint16_t classId) {
  ClassEntry e;
  if (iv_classes.entry(classId, &e) && e.platform) return iv_platform->handles(classId);
  std::vector<HandleBytes> out;
  std::set<HandleKey> seen;
  if (iv_remote) {
    // Asked without iv_mu: the other nodes may take their time.
    std::set<uint32_t> answered;
    const auto listed = iv_remote->resourcesOf(classId, &answered);
    std::lock_guard<std::mutex> lock(iv_mu);
    auto& byHandle = iv_remoteRcps[classId];
    // A node's listing replaces what its reports told of it. A node that did not answer (its
    // link just formed, or it is slow) keeps what it reported: its control points stay known.
    for (auto it = byHandle.begin(); it != byHandle.end();) {
      std::erase_if(it->second, [&](uint32_t n) { return answered.count(n) != 0; });
      it = it->second.empty() ? byHandle.erase(it) : std::next(it);
    }
    for (const auto& [h, nodes] : listed) {
      for (uint32_t n : nodes) {
        if (answered.count(n)) byHandle[handleKey(h)].insert(n);
      }
    }
    for (const auto& [key, nodes] : byHandle) {
      if (seen.insert(key).second) out.push_back(handleFromKey(key));
    }
  }
  std::lock_guard<std::mutex> lock(iv_mu);
  auto it = iv_rcps.find(classId);
  if (it == iv_rcps.end()) return out;
  for (const auto& [key, nodes] : it->second) {
    if (seen.insert(key).second) out.push_back(handleFromKey(key));
  }
  return out;
}

std::vector<ClassDef> DomainServer::servedClasses() {
  std::set<uint16_t> ids;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    for (const auto& [key, c] : iv_rms) ids.insert(key.second);
  }
  std::vector<ClassDef> out;
  for (uint16_t id : ids) {
    if (auto def = iv_classes.def(id)) out.push_back(*def);
  }
  return out;
}

std::vector<std::pair<HandleBytes, std::set<uint32_t>>> DomainServer::localResourcesOf(uint16_t classId) {
  std::vector<std::pair<HandleBytes, std::set<uint32_t>>> out;
  std::lock_guard<std::mutex> lock(iv_mu);
  auto it = iv_rcps.find(classId);
  if (it == iv_rcps.end()) return out;
  for (const auto& [key, nodes] : it->second) out.emplace_back(handleFromKey(key), nodes);
  return out;
}

std::string DomainServer::setNodeUp(uint32_t node, bool up) {
  std::string why = changeNode(node, up, false);
  if (why.empty() && !up) protectQuorum();
  return why;
}

std::string DomainServer::changeNode(uint32_t node, bool up, bool reset) {
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    NodeConfig* n = iv_config.node(node);
    if (!n) return "no node " + std::to_string(node);
    if (up && n->removed) return "node " + std::to_string(node) + " is not in the domain (add it first)";
    if (n->up == up) return "";
    n->up = up;
    if (!up) iv_critical.erase(node);
    std::string error;
    if (!iv_config.save(&error)) log(error);
  }
  log("node " + std::to_string(node) + (up ? " up" : " down"));
  if (up) {
    iv_supervisor->startNode(node);
  } else {
    iv_supervisor->stopNode(node);
    // Clients of the node lose their sessions with the node.
    std::vector<ConnPtr> conns;
    {
      std::lock_guard<std::mutex> lock(iv_mu);
      for (auto& [id, c] : iv_conns) {
        if (c->hello && c->node == node) conns.push_back(c);
      }
    }
    for (auto& c : conns) c->close();
    // A reset is reported once nothing of the node runs any more, before the others hear of it.
    if (reset) reportReset(node);
  }
  servedChanged();
  iv_platform->nodeChanged(node, up);
  // The domain's own group services serve this process's nodes only: another host's node joins
  // them through a replica that spans the hosts, never by its link coming up.
  if (iv_config.supervises(node)) iv_gs->nodeChanged(node, up);
  return "";
}

std::string DomainServer::setNodeRemoved(uint32_t node, bool removed) {
  if (removed) {
    std::string why = setNodeUp(node, false);
    if (!why.empty()) return why;
  }
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    NodeConfig* n = iv_config.node(node);
    if (!n) return "no node " + std::to_string(node);
    if (n->removed == removed) return "";
    n->removed = removed;
    std::string error;
    if (!iv_config.save(&error)) log(error);
  }
  log("node " + std::to_string(node) + (removed ? " removed" : " added"));
  iv_platform->nodeRemoved(node, removed);
  return "";
}

std::string DomainServer::daemonRequest(uint32_t pid, const DaemonRequest& r, std::string* answer, bool* gone) {
  *gone = true;
  ConnPtr rm;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    for (auto& [id, c] : iv_conns) {
      if (c->role == ROLE_RM && c->pid == pid) rm = c;
    }
  }
  if (!rm) return "not connected";
  auto p = std::make_shared<Pending>();
  env::MonoTime deadline = env::monoNow() + kDefaultCallTimeout;
  uint32_t seq;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    seq = addPendingLocked(rm, p);
  }
  if (!seq) {
    if (rm->open) {
      *gone = false;
      return "too many calls waiting";
    }
    return "not connected";
  }
  if (!rm->send(FAMILY_RM, MSG_DAEMON_REQUEST, seq, encode(r))) {
    std::lock_guard<std::mutex> lock(iv_mu);
    iv_pending.erase(seq);
    return "not connected";
  }
  *gone = false;
  if (!awaitAnswer(p, seq, deadline)) {
    return "no answer within " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kDefaultCallTimeout).count()) + " s";
  }
  std::lock_guard<std::mutex> lock(iv_mu);
  *answer = p->inform;
  // The connection closed before the answer: the program ended (as a stop asks) or its node went.
  *gone = p->result.errnum == rmc::RMC_ERR_UNREACHABLE;
  return p->result.errnum == 0 ? "" : p->result.errmsg;
}

void DomainServer::stopResourceManager(uint32_t pid) {
  std::lock_guard<std::mutex> lock(iv_mu);
  for (auto& [id, c] : iv_conns) {
    if (c->role == ROLE_RM && c->pid == pid) {
      DaemonRequest r;
      r.request = 0;
      c->send(FAMILY_RM, MSG_DAEMON_REQUEST, 0, encode(r));
    }
  }
}

}  // namespace zq::domain
