#include "platform/domain/gs_service.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace zq::domain {

namespace {

std::vector<uint32_t> nodesUpAtStart(const DomainConfig& cfg) {
  std::vector<uint32_t> up;
  for (const NodeConfig& n : cfg.nodes) {
    if (n.up) up.push_back(n.number);
  }
  return up;
}

}  // namespace

GsService::GsService(DomainServer& server) : iv_server(server), iv_core(nodesUpAtStart(server.config())) {}

GsService::~GsService() { stop(); }

void GsService::start() { iv_timer = std::thread([this] { timerLoop(); }); }

void GsService::stop() {
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    iv_stopping = true;
  }
  iv_cv.notify_all();
  if (iv_timer.joinable()) iv_timer.join();
}

bool GsService::onFrame(const ConnPtr& c, const wire::Frame& f) {
  std::lock_guard<std::mutex> lock(iv_mu);
  Local& l = iv_locals[c->id];
  if (!l.conn) l.conn = c;
  if (f.type == gs::GS_PONG) {
    if (!f.body.empty()) return false;
    pongLocked(l, f.seq);
    flushLocked();
    return true;
  }
  if (!iv_core.frame(c->id, c->node, f)) return false;
  if (f.type == gs::GS_SETUP) armPingLocked(l);
  flushLocked();
  return true;
}

void GsService::onClosed(const ConnPtr& c) {
  std::lock_guard<std::mutex> lock(iv_mu);
  iv_core.closed(c->id);
  flushLocked();
  iv_locals.erase(c->id);
}

void GsService::nodeChanged(uint32_t node, bool up) {
  std::lock_guard<std::mutex> lock(iv_mu);
  iv_core.nodeChanged(node, up);
  flushLocked();
}

void GsService::partition(const std::map<uint32_t, int>& sides) {
  std::lock_guard<std::mutex> lock(iv_mu);
  iv_core.partition(sides);
  flushLocked();
}

void GsService::heal(int keep) {
  std::lock_guard<std::mutex> lock(iv_mu);
  iv_core.heal(keep);
  flushLocked();
}

// Expelled providers' commands start before the notifications go out, as they did when the
// expulsion was approved.
void GsService::flushLocked() {
  for (const gs::GsCore::Deactivate& d : iv_core.takeDeactivations()) deactivateLocked(d);
  for (gs::GsCore::Out& o : iv_core.takeOut()) {
    auto it = iv_locals.find(o.conn);
    if (it != iv_locals.end()) it->second.conn->send(wire::FAMILY_GS, o.type, o.seq, o.body);
  }
  // New phases may end sooner than the timer waits.
  iv_cv.notify_all();
}

void GsService::timerLoop() {
  std::unique_lock<std::mutex> lock(iv_mu);
  while (!iv_stopping) {
    env::MonoTime next = iv_core.nextDeadline().value_or(env::monoNow() + std::chrono::seconds(3600));
    pingsLocked(&next);
    flushLocked();
    env::clock().waitUntil(iv_cv, lock, next);
    if (iv_stopping) break;
    for (const gs::GsCore::Phase& p : iv_core.expired(env::monoNow())) iv_core.timeLimitPassed(p.key, p.serial);
    pingsLocked(&next);
    flushLocked();
  }
}

void GsService::armPingLocked(Local& l) {
  gs::GsCore::PingSetup s = iv_core.pingSetup(l.conn->id);
  if (s.ping && !l.pingSeq) l.nextPing = env::monoNow() + std::chrono::seconds(s.interval);
}

// Sends the pings that are due and announces clients whose answer is overdue; lowers *next to
// the time of the next ping step.
void GsService::pingsLocked(env::MonoTime* next) {
  env::MonoTime now = env::monoNow();
  for (auto& [id, l] : iv_locals) {
    gs::GsCore::PingSetup s = iv_core.pingSetup(id);
    if (!s.ping || !iv_core.live(id)) continue;
    if (!l.pingSeq && l.nextPing <= now) {
      l.pingSeq = iv_nextPing++;
      if (!l.pingSeq) l.pingSeq = iv_nextPing++;
      l.pingDeadline = now + std::chrono::seconds(s.limit);
      l.conn->send(wire::FAMILY_GS, gs::GS_PING, l.pingSeq, "");
    }
    if (l.pingSeq && !l.late && l.pingDeadline <= now) {
      l.late = true;
      iv_core.responsiveness(id, false);
    }
    if (!l.pingSeq) *next = std::min(*next, l.nextPing);
    else if (!l.late) *next = std::min(*next, l.pingDeadline);
  }
}

void GsService::pongLocked(Local& l, uint32_t seq) {
  if (!l.pingSeq || seq != l.pingSeq) return;
  l.pingSeq = 0;
  l.nextPing = env::monoNow() + std::chrono::seconds(iv_core.pingSetup(l.conn->id).interval);
  if (l.late) {
    l.late = false;
    iv_core.responsiveness(l.conn->id, true);
  }
}

void GsService::deactivateLocked(const gs::GsCore::Deactivate& d) { runDeactivate(iv_server, d.node, d.path, d.flag); }

// Detached: the command may stop that node's processes, the domain does not wait for it.
void runDeactivate(DomainServer& server, uint32_t node, const std::string& path, const std::string& flag) {
  DomainConfig cfg = server.config();
  std::string root = cfg.nodeRoot(node);
  std::string program = root + path;
  std::string out = cfg.nodeLogDir(node) + "/deactivate.out";
  std::string envRoot = "ZQ_ROOT=" + root, envNode = "ZQ_NODE=" + std::to_string(node),
              envDomain = "ZQ_DOMAIN=" + cfg.dir;
  std::string arg = flag;
  server.log("node " + std::to_string(node) + ": deactivate " + path + " " + flag);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::fork() != 0) _exit(0);  // env-ok: the first child of a double fork ends at once
    sigset_t none;  // the domain's threads block SIGTERM and SIGINT; the program blocks none
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setsid();
    int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::dup2(fd, 1);
      ::dup2(fd, 2);
    }
    if (::chdir(root.c_str()) != 0) _exit(126);  // env-ok: a forked child ends before exec
    char* argv[] = {program.data(), arg.data(), nullptr};
    char* envp[] = {envRoot.data(), envNode.data(), envDomain.data(), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    ::execve(argv[0], argv, envp);
    _exit(127);  // env-ok: a forked child ends before exec
  }
  if (pid > 0) ::waitpid(pid, nullptr, 0);  // the reaper of the supervisor may have taken it already
}

}  // namespace zq::domain
