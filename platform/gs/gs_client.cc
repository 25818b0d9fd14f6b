/*
 * Shares one connection between many targets and threads. The reader's callbacks complete waiting
 * requests and queue notifications and pings, and dispatch takes them off the queues on the
 * caller's threads. All of this state is guarded by iv_mu, and one condition variable wakes
 * requests, dispatchers and detach alike. Frames are sent and targets called with the mutex
 * released, so that either may lead back into the client.
 */
#include "platform/gs/gs_client.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/cu/env.h"
#include "platform/gs/gs_types.h"
#include "platform/rmc/domain_link.h"

namespace zq::gs {

namespace {

thread_local Client* tNewTargetClient = nullptr;  // a test's in-process client for this thread

}  // namespace

Client& Client::instance() {
  static Client* client = new Client();  // outlives every provider, also at process exit
  return *client;
}

Client& Client::forNewTarget() { return tNewTargetClient != nullptr ? *tNewTargetClient : instance(); }

std::unique_ptr<Client> Client::inProcessForTest(int node, InProcessSend send) {
  // The constructor is private, so make_unique cannot be used here.
  std::unique_ptr<Client> c(new Client());
  c->iv_inProcess = std::move(send);
  c->iv_connected = true;
  c->iv_node = node;
  return c;
}

// Pings left over after a loss do not count, because dispatch no longer answers them.
bool Client::idleForTest() {
  std::lock_guard<std::mutex> lock(iv_mu);
  return iv_queue.empty() && (iv_pings.empty() || iv_lost);
}

// Call this without iv_mu: an in-process function may hand a frame straight back through
// receiveForTest, which locks it. iv_inProcess is read without the lock because it does not change
// once the client is shared.
bool Client::sendFrame(const std::shared_ptr<wire::DomainLink>& link, uint16_t type, uint32_t seq,
                       const std::string& body) {
  return iv_inProcess ? iv_inProcess(type, seq, body) : link->send(wire::FAMILY_GS, type, seq, body);
}

// Remembers the previous client so that nested scopes restore it; they must end in reverse order.
ScopedClientForTest::ScopedClientForTest(Client& client) : previous_(tNewTargetClient) { tNewTargetClient = &client; }

ScopedClientForTest::~ScopedClientForTest() { tNewTargetClient = previous_; }

int Client::connect(const Setup& setup) {
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    if (iv_connected) return HA_GS_OK;
  }
  wire::Hello hello;
  hello.role = wire::ROLE_CLIENT;
  hello.node = zq::env::nodeNumber();
  hello.pid = static_cast<uint32_t>(::getpid());
  hello.program = "gscl";
  auto link = std::make_unique<wire::DomainLink>();
  wire::HelloAck ack;
  std::string error;
  if (!link->open("", wire::FAMILY_GS, hello, &ack, &error)) return HA_GS_CONNECT_FAILED;
  wire::Frame reply;
  int32_t rc = HA_GS_NOT_OK;
  // The setup exchange uses sequence 1 and waits for its reply directly, since no reader runs yet.
  // Later requests start at 2. Until the setup is accepted the link is local, so a failure drops
  // it and leaves the client's state as it was.
  if (!link->call(wire::FAMILY_GS, GS_SETUP, 1, encode(setup), &reply) || reply.type != GS_REPLY ||
      !decodeReply(reply.body, &rc)) {
    return HA_GS_CONNECT_FAILED;
  }
  if (rc != HA_GS_OK) return rc;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    iv_link = std::move(link);
    iv_connected = true;
    iv_lost = false;
    iv_pings.clear();
    iv_node = static_cast<int>(ack.node);
  }
  // The reader starts after the state is set. If it started earlier, a loss reported at once could
  // be overwritten by iv_lost = false, and requests would then wait on a dead link.
  iv_link->startReader([this](wire::Frame& f) { onFrame(f); }, [this] { onClose(); });
  return HA_GS_OK;
}

bool Client::connected() {
  std::lock_guard<std::mutex> lock(iv_mu);
  return iv_connected && !iv_lost;
}

int Client::node() {
  std::lock_guard<std::mutex> lock(iv_mu);
  return iv_node;
}

int Client::updateSetup(const Setup& setup) {
  uint32_t seq;
  auto reply = std::make_shared<Reply>();
  std::shared_ptr<wire::DomainLink> link;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    if (!iv_connected) return HA_GS_OK;
    if (iv_lost) return HA_GS_NOT_OK;
    seq = iv_nextSeq++;
    iv_replies[seq] = reply;
    link = iv_link;
  }
  if (!sendFrame(link, GS_SETUP, seq, encode(setup))) return HA_GS_NOT_OK;
  std::unique_lock<std::mutex> lock(iv_mu);
  iv_cv.wait(lock, [&] { return reply->done; });
  return reply->rc;
}

int Client::request(GsRequest req) {
  uint32_t seq;
  auto reply = std::make_shared<Reply>();
  std::shared_ptr<wire::DomainLink> link;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    if (!iv_connected) return HA_GS_NO_INIT;
    if (iv_lost) return HA_GS_NOT_OK;
    seq = iv_nextSeq++;
    if (seq < 2) seq = iv_nextSeq = 2;
    // The reply is registered before the frame goes out, because the answer can arrive before
    // sendFrame returns. The shared pointer keeps it alive for this waiter after onFrame or
    // onClose has removed it from the map.
    iv_replies[seq] = reply;
    link = iv_link;
  }
  if (!sendFrame(link, GS_REQUEST, seq, encode(req))) {
    std::lock_guard<std::mutex> lock(iv_mu);
    iv_replies.erase(seq);
    return HA_GS_NOT_OK;
  }
  std::unique_lock<std::mutex> lock(iv_mu);
  // A lost connection also sets done, so this wait ends with HA_GS_NOT_OK then.
  iv_cv.wait(lock, [&] { return reply->done; });
  return reply->rc;
}

void Client::onFrame(const wire::Frame& f) {
  std::lock_guard<std::mutex> lock(iv_mu);
  if (f.family != wire::FAMILY_GS) return;
  if (f.type == GS_REPLY) {
    auto it = iv_replies.find(f.seq);
    int32_t rc = HA_GS_NOT_OK;
    if (it == iv_replies.end() || !decodeReply(f.body, &rc)) return;
    it->second->done = true;
    it->second->rc = rc;
    iv_replies.erase(it);
  } else if (f.type == GS_PING) {
    iv_pings.push_back(f.seq);
  } else if (f.type == GS_NOTIFY) {
    GsNotify n;
    // A notification for a target that has detached is dropped here.
    if (!decode(f.body, &n) || !iv_targets.count(n.object)) return;
    iv_queue.push_back(std::move(n));
  }
  // Waiters with different conditions share iv_cv, so waking just one could pick a thread that
  // cannot proceed.
  iv_cv.notify_all();
}

// Group services ended under the client: every target learns it, pending requests fail.
void Client::onClose() {
  std::lock_guard<std::mutex> lock(iv_mu);
  iv_lost = true;
  for (auto& [seq, r] : iv_replies) {
    r->done = true;
    r->rc = HA_GS_NOT_OK;
  }
  iv_replies.clear();
  for (auto& [id, t] : iv_targets) {
    // Runs under iv_mu, so diedNotification must not call the client. The entry joins the end of
    // the queue, after whatever the target still has to receive.
    GsNotify n = t->diedNotification();
    n.object = id;
    iv_queue.push_back(std::move(n));
  }
  iv_cv.notify_all();
}

// Only the pointer is stored: the target must stay alive until it has called detach.
uint32_t Client::attach(Target* t) {
  std::lock_guard<std::mutex> lock(iv_mu);
  uint32_t id = iv_nextTarget++;
  iv_targets[id] = t;
  return id;
}

void Client::detach(uint32_t id) {
  std::unique_lock<std::mutex> lock(iv_mu);
  iv_targets.erase(id);
  for (auto it = iv_queue.begin(); it != iv_queue.end();) {
    it = it->object == id ? iv_queue.erase(it) : std::next(it);
  }
  // Waits until no other thread is inside deliver for this target, after which it may be
  // destroyed. The delivering thread itself is let through, since a target that detaches from its
  // own deliver would otherwise wait for itself forever.
  iv_cv.wait(lock, [&] {
    auto b = iv_busy.find(id);
    return b == iv_busy.end() || b->second == std::this_thread::get_id();
  });
}

int Client::dispatch(bool blocking) {
  std::unique_lock<std::mutex> lock(iv_mu);
  for (;;) {
    if (!iv_connected) return HA_GS_NO_INIT;
    // Pings go ahead of notifications, and answering one ends the call. A blocking call can
    // therefore return without a delivery, so callers loop. The copied link stays valid if
    // disconnect runs during the send.
    if (!iv_pings.empty() && !iv_lost) {
      uint32_t seq = iv_pings.front();
      iv_pings.pop_front();
      std::shared_ptr<wire::DomainLink> link = iv_link;
      lock.unlock();
      sendFrame(link, GS_PONG, seq, "");
      return HA_GS_OK;
    }
    for (auto it = iv_queue.begin(); it != iv_queue.end(); ++it) {
      // A busy target's later notifications wait too, so each target keeps its order.
      if (iv_busy.count(it->object)) continue;
      GsNotify n = std::move(*it);
      iv_queue.erase(it);
      auto t = iv_targets.find(n.object);
      if (t == iv_targets.end()) return HA_GS_OK;
      Target* target = t->second;
      // Marked busy before the lock is released, so that detach waits and the target pointer stays
      // valid during deliver.
      iv_busy[n.object] = std::this_thread::get_id();
      lock.unlock();
      target->deliver(n);
      lock.lock();
      iv_busy.erase(n.object);
      // Wakes a waiting detach and dispatchers that had passed over this target's later entries.
      iv_cv.notify_all();
      return HA_GS_OK;
    }
    // The loss is reported only after the last delivery has finished, not merely when the queue is
    // empty.
    if (iv_lost && iv_queue.empty() && iv_busy.empty()) return HA_GS_NOT_OK;
    if (!blocking) return HA_GS_OK;
    iv_cv.wait(lock);
  }
}

void Client::disconnect() {
  std::shared_ptr<wire::DomainLink> link;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    // The link is moved out under the lock but closed without it, because the reader's callbacks
    // take iv_mu. Blocked dispatchers then wake and return HA_GS_NO_INIT.
    link = std::move(iv_link);
  }
  if (link) link->close();
  std::lock_guard<std::mutex> lock(iv_mu);
  iv_connected = false;
  iv_queue.clear();
  iv_cv.notify_all();
}

}  // namespace zq::gs
