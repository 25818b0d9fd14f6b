/*
 * Keeps one TLS link to each other host of the cluster, made by a dialer thread or accepted by an
 * acceptor thread. A link starts in iv_unnamed, moves to iv_peers when onHello accepts its
 * N_HELLO, and ends in iv_dead through onClosed, where reapDead releases it. Outgoing requests
 * register a Wait under a sequence number, and onFrame hands the reply to the thread sleeping on
 * it. Incoming calls and listings are decoded on the link's I/O thread and answered from the
 * domain server's workers. listen must succeed before start, and stop ends the threads before it
 * releases the links.
 */
#include "platform/node/node_peers.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "platform/domain/event_hub.h"
#include "platform/domain/platform_classes.h"
#include "platform/node/node_messages.h"
#include "platform/rmc/protocol.h"
#include "platform/rmc/rmc_errors.h"
#include "platform/rmc/wire_value.h"

namespace zq::node {

using domain::CallResult;
using domain::callError;
using wire::Frame;
using wire::Reader;
using wire::Writer;

namespace {

constexpr int kMaxHandshakes = 16;  // accepted connections in their handshake at once

// A TCP socket connected to (or listening on) host:port; -1 with *error.
int tcpSocket(const std::string& host, uint16_t port, bool listening, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = listening ? AI_PASSIVE : 0;
  addrinfo* res = nullptr;
  if (int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res); rc != 0) {
    *error = host + ": " + ::gai_strerror(rc);
    return -1;
  }
  int fd = -1;
  // The addresses are tried in turn until one works. A failed bind or connect sets fd back to -1,
  // which is what keeps the loop going, so -1 after the loop means that no address worked.
  for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    // Lets a restarted process bind its port again while connections of the previous one are still
    // in TIME_WAIT.
    if (listening) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    const bool ok = listening ? ::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 64) == 0
                              : ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
    if (!ok) {
      *error = host + ":" + std::to_string(port) + ": " + std::strerror(errno);
      ::close(fd);
      fd = -1;
    }
  }
  ::freeaddrinfo(res);
  return fd;
}

}  // namespace

std::string NodePeers::helloBody() {
  // The configuration is read anew for each hello, so a link made later carries the interface as
  // it is then. A node without an entry sends both fields empty.
  domain::DomainConfig view = iv_server.config();
  const domain::NodeConfig* self = view.node(iv_config.node);
  NodeHello h;
  h.cluster = iv_config.clusterName;
  h.node = iv_config.node;
  h.iface = self ? self->iface : "";
  h.netmask = self ? self->netmask : "";
  return encode(h);
}

NodePeers::NodePeers(domain::DomainServer& server, const domain::HostConfig& config, ClusterKey key,
                     std::function<void(uint32_t, bool)> membership)
    : iv_server(server), iv_config(config), iv_key(std::move(key)), iv_membership(std::move(membership)) {}

NodePeers::~NodePeers() {
  // The acceptor polls these descriptors, so its thread must have ended before they are closed.
  stop();
  if (iv_listenFd >= 0) ::close(iv_listenFd);
  for (int fd : iv_wake) {
    if (fd >= 0) ::close(fd);
  }
}

void NodePeers::log(const std::string& text) { iv_server.log(text); }

bool NodePeers::listen(std::string* error) {
  // The configuration must hold an entry for this node: the pointer is used here and in start
  // without a check.
  const domain::HostEntry* self = iv_config.host(iv_config.node);
  iv_listenFd = tcpSocket(self->address, self->port, true, error);
  if (iv_listenFd < 0) {
    *error = "cannot listen for the other hosts on " + *error;
    return false;
  }
  if (::pipe2(iv_wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  return true;
}

void NodePeers::start() {
  const domain::HostEntry* self = iv_config.host(iv_config.node);
  log("links to the other hosts on " + self->address + ":" + std::to_string(self->port));
  iv_acceptor = std::thread([this] { acceptLoop(); });
  iv_dialer = std::thread([this] { dialLoop(); });
}

// Safe to call twice, as the destructor does after an explicit stop: only the first caller gets
// past the exchange. The order matters: first the two threads that make links, then the links
// themselves, then the handshakes still running, and last the release that joins the I/O threads.
void NodePeers::stop() {
  if (iv_stopping.exchange(true)) return;
  // The byte is never read back, so the pipe stays readable and the acceptor's poll returns even
  // if the write came just before it.
  if (iv_wake[1] >= 0) (void)!::write(iv_wake[1], "x", 1);
  {
    // With the lock held, the notification cannot fall between the dialer's check of iv_stopping
    // and its sleep, where it would be lost until the next timeout.
    std::lock_guard<std::mutex> lock(iv_mu);
    iv_cv.notify_all();
  }
  if (iv_acceptor.joinable()) iv_acceptor.join();
  if (iv_dialer.joinable()) iv_dialer.join();
  std::vector<PeerPtr> all;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    for (auto& [n, p] : iv_peers) all.push_back(p);
    all.insert(all.end(), iv_unnamed.begin(), iv_unnamed.end());
  }
  for (auto& p : all) {
    if (LinkPtr link = linkOf(p)) link->close("the node process stops");
  }
  // Handshakes of accepted connections end within their bound.
  while (iv_handshakes.load() > 0) env::realSleepFor(std::chrono::milliseconds(10));
  std::vector<LinkPtr> links;
  {
    // The references are moved out under the lock but dropped after it. Dropping one may join an
    // I/O thread, and that thread's onClosed needs iv_mu, so joining with the lock held would
    // deadlock.
    std::lock_guard<std::mutex> lock(iv_mu);
    for (auto& p : all) links.push_back(std::move(p->link));
  }
  links.clear();  // joins their I/O threads
  reapDead();
}

void NodePeers::acceptLoop() {
  while (!iv_stopping) {
    pollfd fds[2] = {{iv_listenFd, POLLIN, 0}, {iv_wake[0], POLLIN, 0}};
    // After an interrupted poll, revents still holds the zeros set above, so the loop just goes
    // round again.
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
    if (iv_stopping) break;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = ::accept4(iv_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (iv_handshakes.load() >= kMaxHandshakes) {
      log("a connection from another host refused: " + std::to_string(kMaxHandshakes) + " handshakes are running");
      ::close(fd);
      continue;
    }
    // Counted on the acceptor thread, which stop joins before it waits for zero, so a handshake
    // just launched cannot be missed. The decrement is the detached thread's last use of this
    // object.
    ++iv_handshakes;
    std::thread([this, fd] {
      admit(fd);
      --iv_handshakes;
    }).detach();
  }
}

// Runs on a thread of its own, so a slow handshake holds up neither the acceptor nor other peers.
// The node number stays 0 until onHello sets it.
void NodePeers::admit(int fd) {
  std::string error;
  auto link = TlsLink::handshake(fd, true, iv_key, &error);
  if (!link) {
    // The socket is closed with the link; its address was taken before.
    log("peer refused: " + error);
    return;
  }
  if (iv_stopping) return;
  auto p = std::make_shared<Peer>();
  p->link = std::move(link);
  p->io = p->link.get();
  p->since = env::monoNow();
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    // Listed before run starts the I/O thread: onHello takes the peer out of this list, and
    // expireUnnamed finds peers that stay silent through it.
    iv_unnamed.push_back(p);
  }
  run(p);
}

// The three maps belong to this thread alone and need no lock. Each round releases ended links,
// expires silent ones, then dials the nodes that are due. Dialing blocks, so one slow host delays
// the round for the others.
void NodePeers::dialLoop() {
  std::map<uint32_t, env::Duration> backoff;
  std::map<uint32_t, env::MonoTime> due;
  std::map<uint32_t, bool> logged;
  while (!iv_stopping) {
    reapDead();
    expireUnnamed();
    // The loop comes round at least once a second even with nothing to dial, which is what keeps
    // the hello timeout checked.
    env::MonoTime next = env::monoNow() + std::chrono::seconds(1);
    for (const domain::HostEntry& h : iv_config.hosts) {
      // Only higher numbers are dialed: of nodes 1, 2 and 3, node 2 dials 3 and waits for 1 to
      // dial it. Without this rule a pair could end up replacing each other's links.
      if (h.number <= iv_config.node || linking(h.number) || env::monoNow() < due[h.number]) {
        if (due[h.number] > env::monoNow()) next = std::min(next, due[h.number]);
        continue;
      }
      PeerPtr p = dial(h, &logged[h.number]);
      env::Duration& b = backoff[h.number];
      if (p) {
        b = std::chrono::seconds(1);
        continue;
      }
      // Failures in a row wait 1, 2, 4, 8, 16 and then 30 s, since 32 is cut to kMaxBackoff. A
      // success leaves 1 s behind, so the first failure after it waits 2 s. The due time is not
      // moved by a success, so a link that drops is dialed again at once.
      b = b.count() ? std::min(b * 2, kMaxBackoff) : env::Duration(std::chrono::seconds(1));
      due[h.number] = env::monoNow() + b;
      next = std::min(next, due[h.number]);
    }
    std::unique_lock<std::mutex> lock(iv_mu);
    // onClosed wakes the loop through iv_dead, so a lost link is released and dialed again without
    // waiting for the second to pass.
    env::clock().waitUntil(iv_cv, lock, next, [&] { return iv_stopping.load() || !iv_dead.empty(); });
  }
}

// Covers dialed links as well as accepted ones, since both wait in iv_unnamed. The late links are
// collected under the lock and closed after it, because onClosed takes iv_mu itself.
void NodePeers::expireUnnamed() {
  std::vector<LinkPtr> late;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    for (const PeerPtr& p : iv_unnamed) {
      if (p->link && env::monoNow() - p->since > kHelloTimeout) late.push_back(p->link);
    }
  }
  for (const LinkPtr& link : late) {
    log("peer " + link->peer() + " refused: it did not name itself in time");
    link->close("no hello in time");
  }
}

NodePeers::PeerPtr NodePeers::dial(const domain::HostEntry& h, bool* logged) {
  std::string error;
  int fd = tcpSocket(h.address, h.port, false, &error);
  std::unique_ptr<TlsLink> link;
  // When the connection failed, link stays null and error already holds the reason, so both kinds
  // of failure share the path below.
  if (fd >= 0) link = TlsLink::handshake(fd, false, iv_key, &error);
  if (!link) {
    if (!*logged) log("node " + std::to_string(h.number) + " not reached: " + error + " (trying again)");
    *logged = true;
    return nullptr;
  }
  *logged = false;
  auto p = std::make_shared<Peer>();
  p->link = std::move(link);
  p->io = p->link.get();
  // Set before the peer is listed: linking uses it to avoid a second dial, and onHello compares it
  // with the node the other end claims to be.
  p->node = h.number;
  p->dialed = true;
  p->since = env::monoNow();
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    iv_unnamed.push_back(p);
  }
  run(p);
  // The dialing end speaks first, and the accepting end answers from onHello. linkOf is asked
  // again because the link may have ended since run.
  if (LinkPtr link = linkOf(p)) link->send(kFamily, N_HELLO, 0, helloBody());
  return p;
}

void NodePeers::run(const PeerPtr& p) {
  // The link may end, and be reaped, before start returns: this reference keeps it until then.
  LinkPtr link = linkOf(p);
  if (!link) return;
  // Both handlers hold the Peer, and the Peer holds the link. This circle ends when reapDead or
  // stop moves p->link out.
  link->start([this, p](Frame& f) { onFrame(p, f); }, [this, p](const std::string& why) { onClosed(p, why); });
}

// Until the peer has named itself, N_HELLO is the only type taken. Afterwards a second N_HELLO
// falls to the default case and ends the link. named is written only by onHello on this same
// thread, so it is read here without the lock.
void NodePeers::onFrame(const PeerPtr& p, Frame& f) {
  TlsLink* const link = p->io;  // on its own I/O thread, the link outlives the frame's handling
  bool ok = f.family == kFamily;
  if (ok && !p->named) {
    ok = f.type == N_HELLO && onHello(p, f);
  } else if (ok) {
    switch (f.type) {
      case N_CALL: onCall(p, f); break;
      case N_LIST: onList(p, f); break;
      case N_NOTIFY: onNotify(f); break;
      case N_CLASSES: onClasses(p, f); break;
      case N_RCP: onRcp(p, f); break;
      case N_RESULT:
      case N_LISTED: {
        std::lock_guard<std::mutex> lock(iv_mu);
        // A reply whose waiter gave up finds no entry, as awaitReply removed it, and is dropped
        // without harm to the link.
        auto it = iv_waits.find(f.seq);
        if (it != iv_waits.end()) {
          it->second->reply = std::move(f);
          it->second->done = true;
          it->second->cv.notify_all();
          iv_waits.erase(it);
        }
        break;
      }
      default: ok = false;
    }
  }
  if (!ok) link->close("malformed or unexpected message (family " + std::to_string(f.family) + ", type " +
                          std::to_string(f.type) + ")");
}

// False means a body that cannot be decoded, and onFrame then closes the link. A refused peer is
// closed here with its own reason and gives true, so that it is not closed a second time as
// malformed.
bool NodePeers::onHello(const PeerPtr& p, const Frame& f) {
  TlsLink* const link = p->io;  // on its own I/O thread, the link outlives the frame's handling
  NodeHello hello;
  if (!decode(f.body, &hello)) return false;
  const std::string& cluster = hello.cluster;
  const uint32_t node = hello.node;
  const std::string &iface = hello.iface, &netmask = hello.netmask;
  std::string why;
  // The last of the three tests enforces the dialing direction. On node 2, a link dialed to node 3
  // must answer as 3, while an accepted one must be node 1: a higher number should have been
  // dialed from here, and 2 itself was ruled out before.
  if (cluster != iv_config.clusterName) why = "it is of cluster " + cluster;
  else if (!iv_config.host(node) || node == iv_config.node) why = "node " + std::to_string(node) + " is no other host of the cluster";
  else if (p->dialed ? node != p->node : node > iv_config.node) why = "node " + std::to_string(node) + " is not the one expected";
  if (!why.empty()) {
    log("peer " + link->peer() + " refused: " + wire::printableText(why));
    link->close(why);
    return true;
  }
  PeerPtr old;
  {
    // The move from iv_unnamed to iv_peers is one step under the lock, so linking never sees the
    // node in neither place and dials it again.
    std::lock_guard<std::mutex> lock(iv_mu);
    std::erase(iv_unnamed, p);
    auto it = iv_peers.find(node);
    if (it != iv_peers.end()) old = it->second;
    p->node = node;
    p->named = true;
    iv_peers[node] = p;
  }
  // A host that came back before its old link noticed: the new link is the node's.
  if (LinkPtr oldLink = old ? linkOf(old) : nullptr) oldLink->close("replaced by a new link");
  if (!p->dialed) link->send(kFamily, N_HELLO, 0, helloBody());
  // Its interface as its host has it; a name or mask NRV.NetworkInterface cannot show is not taken.
  domain::NodeConfig probe;
  std::string error;
  // Both values are tried on a scratch configuration first, so the interface is set with a valid
  // name and mask together or not at all.
  if (domain::setNodeValue(probe, "iface=" + iface, &error) && domain::setNodeValue(probe, "netmask=" + netmask, &error)) {
    iv_server.platform().setInterface(node, iface, netmask);
  }
  log("node " + std::to_string(node) + " linked (" + link->peer() + ")");
  // This comes after the hello on both ends: the accepting end has just sent its own, and the
  // dialing end sent one before this answer came. Sent earlier, the other end would take it as
  // unexpected and close the link.
  sendClasses(p);
  if (iv_membership && !iv_stopping) iv_membership(node, true);
  return true;
}

void NodePeers::drop(uint32_t node, const std::string& why) {
  PeerPtr p = peerOf(node);
  if (LinkPtr link = p ? linkOf(p) : nullptr) link->close(why);
}

void NodePeers::onClosed(const PeerPtr& p, const std::string& why) {
  bool wasNode = false;
  std::vector<std::string> served;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    std::erase(iv_unnamed, p);
    auto it = iv_peers.find(p->node);
    // Only the link that is still the node's counts as its loss. When onHello has put a new link
    // in its place, the old one closes without clearing the node's watches or reporting it gone.
    if (p->named && it != iv_peers.end() && it->second == p) {
      iv_peers.erase(it);
      // Copied before the erase, because remoteNodeLost needs the names after the lock is
      // released.
      served.assign(iv_served[p->node].begin(), iv_served[p->node].end());
      iv_served.erase(p->node);
      for (auto* watched : {&iv_watchedHandles, &iv_watchedClasses}) {
        // The peer's watches end with its link. Left in place, their counts would keep
        // watchedByOthers true for a node that can no longer send its unwatch.
        for (auto& [key, nodes] : *watched) nodes.erase(p->node);
      }
      wasNode = true;
    }
    // The replies the link still owed will not come.
    for (auto& [seq, w] : iv_waits) {
      // The pointer serves only to identify the link. A request already answered has left
      // iv_waits, so its reply is not turned into a failure here.
      if (w->link == p->link.get()) {
        w->gone = true;
        w->cv.notify_all();
      }
    }
    iv_dead.push_back(p);
    iv_cv.notify_all();
  }
  if (!wasNode) return;
  log("node " + std::to_string(p->node) + " unlinked: " + wire::printableText(why));
  // During a stop, neither the server nor the membership callback is told of links that this node
  // ends itself.
  if (iv_stopping) return;
  iv_server.remoteNodeLost(p->node, served);
  if (iv_membership) iv_membership(p->node, false);
}

void NodePeers::reapDead() {
  std::vector<LinkPtr> links;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    for (auto& p : iv_dead) links.push_back(std::move(p->link));
    iv_dead.clear();
  }
  // The link's thread has ended (its close handler was its last act): joined here, or by the
  // last worker still holding the link.
  links.clear();
}

NodePeers::LinkPtr NodePeers::linkOf(const PeerPtr& p) {
  // The copy needs the lock because reapDead and stop move p->link out on other threads. The
  // caller's reference then keeps the link for as long as it is used.
  std::lock_guard<std::mutex> lock(iv_mu);
  return p->link;
}

bool NodePeers::linking(uint32_t node) {
  std::lock_guard<std::mutex> lock(iv_mu);
  if (iv_peers.count(node)) return true;
  // A link dialed and waiting for its answer to N_HELLO is not dialed twice.
  return std::any_of(iv_unnamed.begin(), iv_unnamed.end(), [&](const PeerPtr& p) { return p->dialed && p->node == node; });
}

NodePeers::PeerPtr NodePeers::peerOf(uint32_t node) {
  std::lock_guard<std::mutex> lock(iv_mu);
  auto it = iv_peers.find(node);
  return it == iv_peers.end() ? nullptr : it->second;
}

// The wait is registered before the request is sent, since the reply may arrive on the link's
// thread before send returns. If the send fails, the entry is taken out again.
std::shared_ptr<NodePeers::Wait> NodePeers::sendRequest(uint32_t node, uint16_t type, const std::string& body) {
  PeerPtr p = peerOf(node);
  LinkPtr link = p ? linkOf(p) : nullptr;
  if (!link) return nullptr;
  auto w = std::make_shared<Wait>();
  w->link = link.get();
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    w->seq = iv_nextSeq++;
    // When the counter wraps round, 0 is skipped: the messages that expect no reply are sent with
    // sequence number 0.
    if (!w->seq) w->seq = iv_nextSeq++;
    iv_waits[w->seq] = w;
  }
  if (link->send(kFamily, type, w->seq, body)) return w;
  std::lock_guard<std::mutex> lock(iv_mu);
  iv_waits.erase(w->seq);
  return nullptr;
}

bool NodePeers::awaitReply(const std::shared_ptr<Wait>& w, env::MonoTime deadline, Frame* reply) {
  std::unique_lock<std::mutex> lock(iv_mu);
  env::clock().waitUntil(w->cv, lock, deadline, [&] { return w->done || w->gone; });
  // Does nothing when onFrame has already removed the entry. After a timeout it makes a late reply
  // find no waiter.
  iv_waits.erase(w->seq);
  if (!w->done) return false;
  *reply = std::move(w->reply);
  return true;
}

bool NodePeers::request(uint32_t node, uint16_t type, const std::string& body, env::MonoTime deadline, Frame* reply) {
  auto w = sendRequest(node, type, body);
  return w && awaitReply(w, deadline, reply);
}

CallResult NodePeers::call(uint32_t node, uint16_t classId, const wire::Request& req, bool forClient) {
  NodeCall m;
  m.node = node;
  m.classId = classId;
  m.req = req;
  m.forClient = forClient;
  // The caller's timeout is in seconds, and 0 selects the server's default. It bounds the wait for
  // the answer here and does not stop the work on the other node.
  const env::Duration limit = req.timeout ? env::Duration(std::chrono::seconds(req.timeout))
                                          : env::Duration(domain::DomainServer::kDefaultCallTimeout);
  Frame reply;
  // Without a link nothing was sent, and the caller gets RMC_ERR_NODE_OFFLINE. RMC_ERR_UNREACHABLE
  // below also covers a call that was sent and may have been carried out.
  if (!peerOf(node)) return callError(rmc::RMC_ERR_NODE_OFFLINE, "node " + std::to_string(node) + " cannot be reached");
  if (!request(node, N_CALL, encode(m), env::monoNow() + limit, &reply)) {
    return callError(rmc::RMC_ERR_UNREACHABLE, "node " + std::to_string(node) + " did not answer");
  }
  CallResult r;
  if (!decode(reply.body, &r)) return callError(rmc::RMC_ERR_UNREACHABLE, "a malformed answer of node " + std::to_string(node));
  if (!r.servedBy) r.servedBy = node;
  return r;
}

// The I/O thread only decodes, checks and counts watches. The call itself runs on a worker, so a
// slow resource manager does not hold up the link's other frames, among them replies this node is
// waiting for.
void NodePeers::onCall(const PeerPtr& p, const Frame& f) {
  TlsLink* const link = p->io;  // on its own I/O thread, the link outlives the frame's handling
  NodeCall m;
  if (!decode(f.body, &m)) {
    link->close("malformed call");
    return;
  }
  const uint32_t node = m.node;
  uint16_t classId = m.classId;
  wire::Request& req = m.req;
  // Ids of classes outside the fixed table are each node's own: the name says which class.
  if (!req.className.empty()) {
    // A name unknown here gives 0, and the id the sender gave is kept.
    if (uint16_t id = iv_server.classes().idOf(req.className, false)) classId = id;
  }
  // A node that is not up here is not served: its host left Corosync's membership (what still
  // runs there until a crash ends it, or a host cut off) and may act on a cluster that went on
  // without it, such as a master stopping what the new one just started.
  if (!iv_server.nodeUp(p->node)) {
    if (!p->refusedLogged.exchange(true)) {
      log("calls of node " + std::to_string(p->node) + " refused while it is not up here");
    }
    link->send(kFamily, N_RESULT, f.seq,
                  encode(callError(rmc::RMC_ERR_UNREACHABLE, "node " + std::to_string(p->node) + " is not up on node " +
                                                                 std::to_string(iv_config.node))));
    return;
  }
  // Done here and not on the worker, so watches and unwatches are counted in the order the peer
  // sent them. It follows the nodeUp check, so a refused call leaves no count.
  trackWatch(p->node, req);
  // The answer outlives the frame: it holds the link, unless a stop took it already.
  LinkPtr owned = linkOf(p);
  if (!owned) return;
  // Each way out of the worker below must call endTask once to match this.
  owned->beginTask();
  iv_server.spawn([this, link = std::move(owned), seq = f.seq, peer = p->node, node, classId, req = std::move(req),
                   forClient = m.forClient] {
    // This node's manager watches once for every node: a stop of the peer's leaves the watch to
    // this node's hub or another peer that still has it.
    const bool unwatch = req.kind == wire::RQ_UNWATCH || req.kind == wire::RQ_UNWATCH_CLASS;
    // With nodes 1 and 3 watching one handle on node 2, the unwatch of node 1 is answered without
    // reaching callHere, because node 3 still has a count. When node 3 stops too and the local hub
    // does not watch, the request goes on to the manager.
    if (unwatch && node == iv_config.node &&
        (watchedByOthers(peer, req) || iv_server.hub().watches(req.kind == wire::RQ_UNWATCH_CLASS, classId, req.handle))) {
      CallResult kept;
      kept.servedBy = iv_config.node;
      link->send(kFamily, N_RESULT, seq, encode(kept));
      link->endTask();
      return;
    }
    CallResult res = node != iv_config.node
                         ? callError(rmc::RMC_ERR_UNREACHABLE, "this host serves node " + std::to_string(iv_config.node) + " only")
                     : req.kind == wire::RQ_PEER ? iv_server.peerHere(req)
                                                 : iv_server.callHere(node, classId, req, forClient);
    if (!res.servedBy) res.servedBy = iv_config.node;
    link->send(kFamily, N_RESULT, seq, encode(res));
    link->endTask();
  });
}

void NodePeers::trackWatch(uint32_t peer, const wire::Request& req) {
  const bool watch = req.kind == wire::RQ_WATCH || req.kind == wire::RQ_WATCH_CLASS;
  const bool unwatch = req.kind == wire::RQ_UNWATCH || req.kind == wire::RQ_UNWATCH_CLASS;
  if (!watch && !unwatch) return;
  const bool byClass = req.kind == wire::RQ_WATCH_CLASS || req.kind == wire::RQ_UNWATCH_CLASS;
  std::lock_guard<std::mutex> lock(iv_mu);
  auto& table = byClass ? iv_watchedClasses : iv_watchedHandles;
  // The entry is created at 0 on first use. Two watches and one unwatch leave 1, and an unwatch
  // without a watch stays at 0 instead of going to -1, where it would cancel the next watch.
  int& n = table[byClass ? req.className : wire::formatHandle(req.handle)][peer];
  n = std::max(0, n + (watch ? 1 : -1));
}

bool NodePeers::watchedByOthers(uint32_t except, const wire::Request& req) {
  const bool byClass = req.kind == wire::RQ_WATCH_CLASS || req.kind == wire::RQ_UNWATCH_CLASS;
  std::lock_guard<std::mutex> lock(iv_mu);
  auto& table = byClass ? iv_watchedClasses : iv_watchedHandles;
  auto it = table.find(byClass ? req.className : wire::formatHandle(req.handle));
  if (it == table.end()) return false;
  for (const auto& [peer, count] : it->second) {
    // An entry stays in the table after its count falls to 0, so its presence alone does not mean
    // that the node watches.
    if (peer != except && count > 0) return true;
  }
  return false;
}

bool NodePeers::watchedByPeers(const wire::Request& req) { return watchedByOthers(0, req); }

// Sends the change only to linked peers that watch the handle or, for a class-level change, the
// class name. The receivers are collected under iv_mu and the body is encoded once, then sent with
// the lock released.
void NodePeers::localNotify(uint32_t node, const wire::Notify& n) {
  std::vector<PeerPtr> to;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    auto& table = n.classLevel ? iv_watchedClasses : iv_watchedHandles;
    auto it = table.find(n.classLevel ? n.className : wire::formatHandle(n.handle));
    if (it == table.end()) return;
    for (auto& [peer, count] : it->second) {
      auto p = iv_peers.find(peer);
      if (count > 0 && p != iv_peers.end()) to.push_back(p->second);
    }
  }
  if (to.empty()) return;
  NodeNotify m;
  m.node = node;
  m.notify = n;
  const std::string body = encode(m);
  for (auto& p : to) {
    if (LinkPtr link = linkOf(p)) link->send(kFamily, N_NOTIFY, 0, body);
  }
}

void NodePeers::onNotify(const Frame& f) {
  NodeNotify m;
  if (!decode(f.body, &m)) return;
  // The arrival value is drawn on this node as the frame is handled; the message does not carry
  // one.
  iv_server.hub().onNotify(m.node, m.notify, iv_server.nextArrival());
}

std::vector<std::pair<wire::HandleBytes, std::set<uint32_t>>> NodePeers::resourcesOf(uint16_t classId,
                                                                                   std::set<uint32_t>* answered) {
  std::vector<std::pair<wire::HandleBytes, std::set<uint32_t>>> out;
  // answered tells a node that has no resources from one that did not reply, which the list alone
  // cannot show. For an unknown class both come back empty.
  answered->clear();
  domain::ClassEntry e;
  if (!iv_server.classes().entry(classId, &e)) return out;
  std::vector<uint32_t> nodes;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    for (auto& [n, p] : iv_peers) nodes.push_back(n);
  }
  Writer w;
  // The class is asked for by name, as the other node may have given it a different id.
  w.str(e.name);
  const std::string body = w.take();
  // One deadline serves all the waits: three silent nodes cost 30 s together, not 90.
  const env::MonoTime deadline = env::monoNow() + kListTimeout;
  // Every node is asked at once; a node gone has no resources to list.
  std::vector<std::pair<uint32_t, std::shared_ptr<Wait>>> waits;
  for (uint32_t node : nodes) {
    if (auto w = sendRequest(node, N_LIST, body)) waits.emplace_back(node, std::move(w));
  }
  for (const auto& [node, w] : waits) {
    Frame reply;
    NodeListing theirs;
    if (!awaitReply(w, deadline, &reply) || !decodeListing(reply.body, &theirs)) continue;
    answered->insert(node);
    // The listings are appended without merging, so a handle reported by two nodes appears twice.
    out.insert(out.end(), theirs.begin(), theirs.end());
  }
  return out;
}

void NodePeers::onList(const PeerPtr& p, const Frame& f) {
  TlsLink* const link = p->io;  // on its own I/O thread, the link outlives the frame's handling
  Reader r(f.body);
  std::string name = r.str();
  if (!r.atEnd()) {
    link->close("malformed listing");
    return;
  }
  LinkPtr owned = linkOf(p);  // as for a call
  if (!owned) return;
  owned->beginTask();
  iv_server.spawn([this, link = std::move(owned), seq = f.seq, name] {
    uint16_t id = iv_server.classes().idOf(name, false);
    // An unknown class still gets an empty listing as its reply. Otherwise the asking node would
    // wait out its timeout and count this one as not answering.
    const NodeListing mine = id ? iv_server.localResourcesOf(id) : NodeListing{};
    link->send(kFamily, N_LISTED, seq, encodeListing(mine));
    link->endTask();
  });
}

void NodePeers::sendClasses(const PeerPtr& p) {
  LinkPtr link = linkOf(p);
  if (!link) return;
  const std::vector<wire::ClassDef> defs = iv_server.servedClasses();
  // The full list goes out each time, never a difference: onClasses on the other end treats a name
  // missing from it as a class no longer served.
  link->send(kFamily, N_CLASSES, 0, wire::encode(defs));
  // What this node's control points are now: the changes the peer missed before the link.
  for (const wire::ClassDef& d : defs) {
    wire::RcpChange m;
    m.className = d.name;
    for (auto& [h, nodes] : iv_server.localResourcesOf(d.id)) m.handles.push_back(h);
    if (!m.handles.empty()) link->send(kFamily, N_RCP, 0, rcpBody(iv_config.node, m, true));
  }
}

std::vector<NodePeers::PeerPtr> NodePeers::namedPeers() {
  std::lock_guard<std::mutex> lock(iv_mu);
  std::vector<PeerPtr> all;
  for (auto& [n, p] : iv_peers) all.push_back(p);
  return all;
}

void NodePeers::classesChanged() {
  for (auto& p : namedPeers()) sendClasses(p);
}

std::string NodePeers::rcpBody(uint32_t node, const wire::RcpChange& m, bool created) {
  NodeRcp r;
  r.created = created;
  r.node = node;
  r.change = m;
  return encode(r);
}

// Goes to every named peer, unlike localNotify, which sends to watchers only.
void NodePeers::localRcpChange(uint32_t node, const wire::RcpChange& m, bool created) {
  const std::string body = rcpBody(node, m, created);
  for (auto& p : namedPeers()) {
    if (LinkPtr link = linkOf(p)) link->send(kFamily, N_RCP, 0, body);
  }
}

void NodePeers::onRcp(const PeerPtr& p, const Frame& f) {
  TlsLink* const link = p->io;  // on its own I/O thread, the link outlives the frame's handling
  NodeRcp m;
  if (!decode(f.body, &m)) {
    link->close("malformed control point change");
    return;
  }
  // The node is the link's own, whatever the message says.
  iv_server.remoteRcpChange(p->node, m.change, m.created);
}

void NodePeers::onClasses(const PeerPtr& p, const Frame& f) {
  TlsLink* const link = p->io;  // on its own I/O thread, the link outlives the frame's handling
  std::vector<wire::ClassDef> defs;
  if (!wire::decode(f.body, &defs)) {
    link->close("malformed classes");
    return;
  }
  std::set<std::string> names;
  for (wire::ClassDef& d : defs) {
    if (d.name.empty()) continue;
    names.insert(d.name);
    domain::ClassEntry e;
    // A class this node knows already keeps its own definition.
    if (iv_server.classes().entry(d.name, &e) && (e.def || e.platform)) continue;
    iv_server.classes().define(std::move(d), false);
  }
  // A class the node served before and serves no more: its resource manager there went away (a
  // restart announces it again). What this node watches of it is watched anew once it is back,
  // and told to the registrations as the values of a new manager.
  std::vector<std::string> gone;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    std::set<std::string>& served = iv_served[p->node];
    // std::set_difference needs both ranges sorted, which std::set provides. With {A, B} served
    // before and {B, C} announced now, gone becomes {A}. The move below must come after it, as it
    // empties names.
    std::set_difference(served.begin(), served.end(), names.begin(), names.end(), std::back_inserter(gone));
    served = std::move(names);
  }
  std::vector<uint16_t> lost;
  // Names are turned into ids after the lock is released, because this calls into the domain
  // server. A name without an id here is left out.
  for (const std::string& name : gone) {
    if (uint16_t id = iv_server.classes().idOf(name, false)) lost.push_back(id);
  }
  if (!lost.empty()) iv_server.hub().onProviderLost(p->node, lost);
}

uint32_t NodePeers::nodeServing(uint16_t classId) {
  domain::ClassEntry e;
  if (!iv_server.classes().entry(classId, &e)) return 0;
  std::lock_guard<std::mutex> lock(iv_mu);
  // The map is ordered by node, so the lowest linked node wins when several serve the class. 0
  // means that none does.
  for (auto& [node, names] : iv_served) {
    if (names.count(e.name) && iv_peers.count(node)) return node;
  }
  return 0;
}

}  // namespace zq::node
