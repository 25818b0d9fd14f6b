/*
 * Plays the domain side of the wire protocol over a Unix socket, with a reader thread for each
 * accepted connection. A request is recorded, passed to the current handler, and then either
 * answered at once or kept under its sequence number until answer() is called. An accepted
 * registration that the handler answers can be followed by first events from the same thread, so
 * they arrive after the response. mu_ guards the state shared with the test thread and is released
 * before handlers run; writeMu_ keeps frames from mixing. The world does not change after
 * construction and is read without a lock.
 */
#include "daemon/core/tests/scripted_domain.h"

#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <filesystem>

#include "platform/rmc/c_values.h"
#include "platform/rmc/wire.h"
#include "platform/rmc/wire_value.h"

namespace zq::testing {

using namespace zq::wire;

namespace {

// The nonzero errnum is what makes it a failure: readLoop() treats a registration as accepted only
// when errnum is 0.
Record errorRecord(const std::string& text) {
  Record r;
  r.errnum = 0x4000a;
  r.errmsg = text;
  return r;
}

bool isRegistration(uint32_t kind) { return kind == RQ_REG_SELECT || kind == RQ_REG_HANDLE; }

}  // namespace

// Node k gets number k and id 0x100 + k, and is up: node 3 is "node3" with id 0x103.
ScriptedDomain::World worldOfNodes(int n, uint32_t quorumType) {
  ScriptedDomain::World w;
  w.quorumType = quorumType;
  for (int k = 1; k <= n; ++k) {
    w.nodes.push_back({static_cast<uint32_t>(k), 0x100u + static_cast<uint64_t>(k), "node" + std::to_string(k), true});
  }
  // The attribute lists decide what a definition query finds. NRV.Application has no
  // OpQuorumState, so asking for it gives an error record, while NRV.Test defines all three
  // states.
  w.classes = {
      {ScriptedDomain::kPeerNodeClass, "NRV.PeerNode", 0x2000, {}, {"Name", "NodeList", "NodeIDs"}, {"OpState"}},
      {ScriptedDomain::kPeerDomainClass, "NRV.PeerDomain", 0x4000, {}, {"Name"}, {"OpState", "OpQuorumState"}},
      {16, "NRV.DROMAControl", 0x4000, {}, {}, {}},
      {17, "NRV.ResourceGroup", 0x4000, {}, {}, {}},
      {18, "NRV.ManagedResource", 0x4000, {}, {}, {}},
      {19, "NRV.ManagedRelationship", 0x4000, {}, {}, {}},
      {20, "NRV.Equivalency", 0x4000, {}, {}, {}},
      {32, "NRV.Application", 0x8004,
       {{"ResourceType", -1, encUint32(1)}, {"ControlTimeout", -1, encUint32(45)}},
       {"Name", "ResourceType", "AggregateResource", "NodeIDs", "StartCommandTimeout"},
       {"OpState", "HealthState"}},
      {48, "NRV.Test", 0x8204, {}, {"Name", "NodeIDs"}, {"OpState", "OpQuorumState", "HealthState"}},
  };
  return w;
}

zq_resource_handle_t ScriptedDomain::nodeHandle(const NodeInfo& n) {
  return cu_make_resource_handle_1(kPeerNodeClass, static_cast<uint16_t>(n.number), n.id, 1, true);
}

ScriptedDomain::ScriptedDomain(World world, uint32_t node) : world_(std::move(world)), node_(node) {
  char tmpl[] = "/tmp/zqscriptXXXXXX";
  dir_ = ::mkdtemp(tmpl) ? tmpl : "/tmp";
  const char* old = std::getenv("ZQ_DOMAIN");
  // Kept apart from the value, because a variable set to an empty string must be restored
  // differently from one that was not set.
  hadDomain_ = old != nullptr;
  if (old) oldDomain_ = old;
  ::setenv("ZQ_DOMAIN", dir_.c_str(), 1);
  handler_ = [this](const Request& req, uint32_t) -> std::optional<Response> { return defaultAnswer(req); };
  std::string path = dir_ + "/zqdomaind.sock";
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listenFd_, 8);
  // Started last: the thread uses the listening socket, and its readers use the handler, which was
  // set above without a lock.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

ScriptedDomain::~ScriptedDomain() {
  // Set before the socket is shut down, so that the acceptor, woken by the failing accept, sees it
  // and returns instead of trying again.
  stopping_ = true;
  ::shutdown(listenFd_, SHUT_RDWR);
  ::close(listenFd_);
  // Joined before the readers, since the acceptor is what adds to readers_ and clients_; after
  // this both lists are fixed.
  acceptor_.join();
  {
    std::lock_guard<std::mutex> g(mu_);
    // Makes a blocked readFrame() fail so that its reader ends. The descriptors are closed only
    // after the joins, so no reader can use a number that has been given to another file.
    for (int fd : clients_) ::shutdown(fd, SHUT_RDWR);
  }
  // Done without mu_, which a reader may still need to finish its current request.
  for (auto& t : readers_) t.join();
  for (int fd : clients_) ::close(fd);
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
  if (hadDomain_) {
    ::setenv("ZQ_DOMAIN", oldDomain_.c_str(), 1);
  } else {
    ::unsetenv("ZQ_DOMAIN");
  }
}

void ScriptedDomain::setFirstEvents(FirstEvents events) {
  std::lock_guard<std::mutex> g(mu_);
  firstEvents_ = std::move(events);
}

void ScriptedDomain::setHandler(Handler handler) {
  std::lock_guard<std::mutex> g(mu_);
  handler_ = std::move(handler);
}

// Takes mu_, which is not recursive, so it must not be called with that lock held. The first id
// given is 101.
uint64_t ScriptedDomain::nextRegId() {
  std::lock_guard<std::mutex> g(mu_);
  return ++regIds_;
}

void ScriptedDomain::acceptLoop() {
  while (!stopping_) {
    int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    std::lock_guard<std::mutex> g(mu_);
    clients_.push_back(fd);
    // The newest connection replaces the earlier one as the target of send().
    client_ = fd;
    readers_.emplace_back([this, fd] { readLoop(fd); });
  }
}

void ScriptedDomain::send(uint16_t type, uint32_t seq, const std::string& body) {
  int fd;
  {
    std::lock_guard<std::mutex> g(mu_);
    // Copied so that mu_ is free during the write, which may block. Before a session has connected
    // it is -1 and the frame is dropped.
    fd = client_;
  }
  std::lock_guard<std::mutex> g(writeMu_);
  if (fd >= 0) writeFrame(fd, Frame{FAMILY_RMC, type, seq, body});
}

void ScriptedDomain::readLoop(int fd) {
  Frame f;
  std::string error;
  while (readFrame(fd, &f, &error)) {
    if (f.type == MSG_HELLO) {
      HelloAck ack;
      ack.node = node_;
      for (const NodeInfo& n : world_.nodes) {
        if (n.number == node_) {
          ack.nodeId = n.id;
          ack.nodeName = n.name;
        }
      }
      ack.clusterName = world_.cluster;
      // Written straight to the connection that sent the hello rather than through send(), but
      // under the same lock, so it cannot mix with another frame.
      std::lock_guard<std::mutex> g(writeMu_);
      writeFrame(fd, Frame{FAMILY_RMC, MSG_HELLO_ACK, f.seq, encode(ack)});
      continue;
    }
    if (f.type != MSG_REQUEST) continue;
    Request req;
    if (!decode(f.body, &req)) continue;
    Handler handler;
    {
      std::lock_guard<std::mutex> g(mu_);
      requests_.push_back(req);
      // A copy, so the handler runs without mu_: the default one takes that lock in nextRegId(),
      // and the test may replace handler_ meanwhile.
      handler = handler_;
    }
    std::optional<Response> answer = handler(req, f.seq);
    {
      // Waiters see the request once the handler has answered or held it.
      std::lock_guard<std::mutex> g(mu_);
      // Stored before the notification, so a test that returns from awaitRequests() finds the
      // request in held().
      if (!answer) held_[f.seq] = req;
      handled_.push_back(req.kind);
      cv_.notify_all();
    }
    if (!answer) continue;
    // Sent after waiters are notified, so awaitRequests() returning does not mean that the session
    // has the response.
    send(MSG_RESPONSE, f.seq, encode(*answer));
    // Only the first record is examined; its regId is the one the events carry.
    bool accepted = isRegistration(req.kind) && !answer->records.empty() && answer->records[0].errnum == 0;
    if (accepted && autoEvents_) {
      for (const Event& ev : firstEvents(req, answer->records[0].regId)) event(ev);
    }
  }
}

// Sends just the response. First events do not follow a late answer by themselves; the test sends
// them with event().
void ScriptedDomain::answer(uint32_t seq, const Response& response) {
  {
    std::lock_guard<std::mutex> g(mu_);
    held_.erase(seq);
  }
  send(MSG_RESPONSE, seq, encode(response));
}

void ScriptedDomain::event(const Event& ev) { send(MSG_EVENT, 0, encode(ev)); }

std::vector<Request> ScriptedDomain::requests() {
  std::lock_guard<std::mutex> g(mu_);
  return requests_;
}

std::vector<std::pair<uint32_t, Request>> ScriptedDomain::held() {
  std::lock_guard<std::mutex> g(mu_);
  return {held_.begin(), held_.end()};
}

// Counts from construction on, not from the call: waiting for a second request of a kind needs n =
// 2. Returns false after ten seconds.
bool ScriptedDomain::awaitRequests(uint32_t kind, size_t n) {
  std::unique_lock<std::mutex> g(mu_);
  return cv_.wait_for(g, std::chrono::seconds(10), [&] {
    size_t count = 0;
    for (uint32_t k : handled_) count += k == kind ? 1 : 0;
    return count >= n;
  });
}

// ---- the world's answers ----

Response ScriptedDomain::defaultAnswer(const Request& req) {
  Response r;
  r.kind = req.kind;
  const ClassInfoRow* cls = nullptr;
  for (const ClassInfoRow& c : world_.classes) {
    if (c.name == req.className) cls = &c;
  }
  switch (req.kind) {
    // A class other than NRV.PeerNode gets an answer without records, not an error.
    case RQ_ENUMERATE:
      if (req.className == "NRV.PeerNode") {
        for (const NodeInfo& n : world_.nodes) {
          Record rec;
          rec.handle = toWire(nodeHandle(n));
          r.records.push_back(rec);
        }
      }
      return r;
    case RQ_QDEF_CLASS:
      for (const ClassInfoRow& c : world_.classes) {
        Record rec;
        rec.classId = c.id;
        rec.properties = c.properties;
        rec.className = c.name;
        r.records.push_back(rec);
      }
      return r;
    case RQ_QUERY_PCLASS: {
      if (cls == nullptr) {
        r.records.push_back(errorRecord("no class " + req.className));
        return r;
      }
      Record rec;
      rec.className = cls->name;
      rec.attrs = cls->classAttrs;
      // The quorum type comes from the world rather than the class table, so worldOfNodes(3, t)
      // changes it without touching the rows.
      if (cls->name == "NRV.PeerNode") rec.attrs.push_back(Attr{"QuorumType", -1, encUint32(world_.quorumType)});
      r.records.push_back(rec);
      return r;
    }
    case RQ_QDEF_PATTR:
    case RQ_QDEF_DATTR: {
      if (cls == nullptr) {
        r.records.push_back(errorRecord("no class " + req.className));
        return r;
      }
      const auto& defined = req.kind == RQ_QDEF_PATTR ? cls->persistentAttrs : cls->dynamicAttrs;
      // No names means all defined attributes. Otherwise there is one record per name asked, in
      // that order, and an undefined name gets an error record that still carries the name.
      std::vector<std::string> asked = req.names.empty() ? defined : req.names;
      for (const std::string& name : asked) {
        Record rec = std::find(defined.begin(), defined.end(), name) != defined.end()
                         ? Record{}
                         : errorRecord("the attribute " + name + " is not defined");
        rec.text = name;
        r.records.push_back(rec);
      }
      return r;
    }
    case RQ_REG_SELECT:
    case RQ_REG_HANDLE: {
      Record rec;
      rec.regId = nextRegId();
      r.records.push_back(rec);
      return r;
    }
    case RQ_VALIDATE:
      for (const HandleBytes& h : req.handles) {
        Record rec;
        rec.handle = h;
        r.records.push_back(rec);
      }
      return r;
    default:
      // Other kinds succeed with a single empty record.
      r.records.emplace_back();
      return r;
  }
}

std::vector<Event> ScriptedDomain::firstEvents(const Request& req, uint64_t regId) {
  std::vector<Event> out;
  if (req.className == "NRV.PeerNode") {
    for (const NodeInfo& n : world_.nodes) {
      Event ev;
      ev.regId = regId;
      ev.flags = EV_IMMED_EVAL;
      ev.handle = toWire(nodeHandle(n));
      ev.attrs = {{"Name", -1, encText(n.name)},
                  {"NodeList", -1, encUint32Array({n.number})},
                  {"NodeIDs", -1, encUint64Array({n.id})},
                  {"OpState", -1, encUint32(n.up ? 1 : 2)}};
      out.push_back(ev);
    }
  } else if (req.className == "NRV.PeerDomain") {
    Event ev;
    ev.regId = regId;
    ev.flags = EV_IMMED_EVAL;
    ev.handle = toWire(cu_make_resource_handle_1(kPeerDomainClass, 0, 0, 1, false));
    ev.attrs = {{"Name", -1, encText(world_.cluster)}, {"OpQuorumState", -1, encUint32(world_.opQuorumState)}};
    out.push_back(ev);
  } else {
    FirstEvents events;
    {
      std::lock_guard<std::mutex> g(mu_);
      // Copied under the lock and called outside it, so the test's function may use this object.
      // If none was set, no events are sent.
      events = firstEvents_;
    }
    if (events) out = events(req, regId);
  }
  return out;
}

}  // namespace zq::testing
