#include "platform/corosync/cpg_replica.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <unistd.h>

#include <corosync/cpg.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/cu/env.h"
#include "platform/gs/gs_ordered_replica.h"
#include "platform/rmc/wire.h"

namespace zq::corosync {

namespace {

std::vector<gs::GroupMember> members(const cpg_address* list, size_t n, bool mergedOnly = false) {
  std::vector<gs::GroupMember> out;
  for (size_t k = 0; k < n; ++k) {
    if (!mergedOnly || list[k].reason == CPG_REASON_NODEUP) out.push_back({list[k].nodeid, list[k].pid});
  }
  return out;
}

// "1,2" (the members' nodes), "-" when none.
std::string nodes(const std::vector<gs::GroupMember>& list) {
  std::string out;
  for (const gs::GroupMember& m : list) out += (out.empty() ? "" : ",") + std::to_string(m.node);
  return out.empty() ? "-" : out;
}

class CpgReplicaImpl : public CpgReplica {
 public:
  CpgReplicaImpl(CpgReplicaOptions options, cpg_handle_t handle, uint32_t node)
      : iv_options(std::move(options)), iv_handle(handle), iv_node(node),
        iv_replica(node, static_cast<uint32_t>(::getpid())) {
    iv_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~CpgReplicaImpl() override { stop(); }

  bool joinGroup(std::string* error) {
    cpg_name name{};
    name.length = static_cast<uint32_t>(std::min<size_t>(iv_options.group.size(), CPG_MAX_NAME_LENGTH));
    std::memcpy(name.value, iv_options.group.data(), name.length);
    cs_error_t rc;
    while ((rc = cpg_join(iv_handle, &name)) == CS_ERR_TRY_AGAIN) env::sleepFor(std::chrono::milliseconds(10));
    if (rc != CS_OK) {
      *error = "cpg_join: error " + std::to_string(rc);
      return false;
    }
    iv_thread = std::thread([this] { loop(); });
    return true;
  }

  // What the local frames give goes with the rest of the replica's effects, in the order made,
  // to this replica's thread: the caller (the node process's I/O loop) never waits for Corosync.
  bool onLocalFrame(uint64_t conn, const wire::Frame& f) override {
    {
      std::lock_guard<std::mutex> lock(iv_mu);
      if (f.type != gs::GS_PONG && outboxFull()) {
        // Closing the connection ends the client's part (its end always queues): the client
        // meets group services anew once Corosync takes messages again.
        if (!iv_refusedTold) iv_logLater.push_back("group services: " + std::to_string(iv_outbox.size()) +
                                                   " messages wait for Corosync, a local client's frame is refused");
        iv_refusedTold = true;
        wakeLocked();
        return false;
      }
      if (!iv_replica.localFrame(conn, f, &iv_pending)) return false;
      wakeLocked();
    }
    return true;
  }

  void onLocalClosed(uint64_t conn) override {
    std::lock_guard<std::mutex> lock(iv_mu);
    iv_replica.localClosed(conn, &iv_pending);
    wakeLocked();
  }

  uint32_t node() const override { return iv_node; }

  bool ready() const override {
    std::lock_guard<std::mutex> lock(iv_mu);
    return iv_replica.ready();
  }

  RingId appliedRing() const override {
    std::lock_guard<std::mutex> lock(iv_mu);
    return iv_ring;
  }

  std::chrono::milliseconds departureHold() const override { return iv_options.departureHold; }

  void stop() override {
    {
      std::lock_guard<std::mutex> lock(iv_mu);
      if (iv_stopping) return;
      iv_stopping = true;
    }
    wake();
    if (iv_thread.joinable()) iv_thread.join();
    cpg_finalize(iv_handle);
    if (iv_wake >= 0) ::close(iv_wake);
  }

  // ---- from libcpg, on the own thread inside cpg_dispatch ----

  void delivered(uint32_t nodeid, uint32_t pid, const void* msg, size_t len) {
    std::lock_guard<std::mutex> lock(iv_mu);
    std::string body(static_cast<const char*>(msg), len);
    if (!iv_held.empty()) {
      Held h;
      h.from = {nodeid, pid};
      h.msg = std::move(body);
      iv_held.push_back(std::move(h));
      return;
    }
    iv_replica.deliver({nodeid, pid}, body, &iv_pending);
  }

  // A new Corosync membership: it counts as reached once what came before it is applied.
  void ringChanged(RingId ring) {
    std::lock_guard<std::mutex> lock(iv_mu);
    if (!iv_held.empty()) {
      Held h;
      h.kind = Held::RING;
      h.ring = ring;
      iv_held.push_back(std::move(h));
      return;
    }
    iv_ringNext = ring;
  }

  void changed(const std::vector<gs::GroupMember>& all, const std::vector<gs::GroupMember>& left,
               const std::vector<gs::GroupMember>& joined, const std::vector<gs::GroupMember>& merged) {
    log("group services: Corosync's group " + nodes(all) + ", left " + nodes(left) + ", joined " + nodes(joined) +
        ", of them come back " + nodes(merged));
    std::lock_guard<std::mutex> lock(iv_mu);
    // What still waits to go would reach the stream after this change.
    dropStaleStates();
    if (!iv_held.empty() || (!left.empty() && iv_options.departureHold.count() > 0)) {
      Held h;
      h.kind = Held::CHANGE;
      h.all = all;
      h.left = left;
      h.joined = joined;
      h.merged = merged;
      if (!left.empty()) h.due = env::realMonoNow() + iv_options.departureHold;
      iv_held.push_back(std::move(h));
      return;
    }
    iv_replica.confchg(all, left, joined, &iv_pending, merged);
  }

 private:
  void log(const std::string& text) {
    if (iv_options.log) iv_options.log(text);
  }

  // What the stream brought since a departure that still waits: in stream order, each departure
  // after its hold. Corosync delivering later would bring the same to every member.
  // Corosync's times are real ones, whatever the scale of the process's own clock.
  using RealTime = env::MonoTime;
  struct Held {
    enum Kind { MESSAGE, CHANGE, RING } kind = MESSAGE;
    std::vector<gs::GroupMember> all, left, joined, merged;  // a change of the group
    gs::GroupMember from;                                    // a message
    std::string msg;
    RingId ring;                                             // a new Corosync membership
    RealTime due;  // a departure: not before then
  };

  // Hands over what no longer waits; when the next departure is due (max() when none waits).
  // Under iv_mu.
  RealTime releaseHeld(RealTime now) {
    while (!iv_held.empty()) {
      Held& h = iv_held.front();
      if (h.kind == Held::CHANGE && h.due > now) return h.due;
      if (h.kind == Held::CHANGE) {
        // States taken before it, released with it, would reach the stream after it.
        dropStaleStates();
        iv_replica.confchg(h.all, h.left, h.joined, &iv_pending, h.merged);
      } else if (h.kind == Held::RING) {
        iv_ringNext = h.ring;
      } else {
        iv_replica.deliver(h.from, h.msg, &iv_pending);
      }
      iv_held.pop_front();
    }
    return RealTime::max();
  }

  // Under iv_mu, on this thread: the state messages that have not gone to Corosync yet were taken
  // before a change that reaches the stream ahead of them; the replica sends them again at that
  // change (see GsOrderedReplica::isStateMessage).
  void dropStaleStates() {
    std::erase_if(iv_pending.multicasts, gs::GsOrderedReplica::isStateMessage);
    std::erase_if(iv_outbox, [this](const std::string& m) {
      if (!gs::GsOrderedReplica::isStateMessage(m)) return false;
      iv_outboxBytes -= m.size();
      return true;
    });
    if (iv_outbox.empty() && iv_outboxHeld) {
      iv_outboxHeld = iv_heldTold = iv_refusedTold = false;
      iv_replica.sendsReleased(env::monoNow());
    }
  }

  bool changeHeld() const {
    return std::any_of(iv_held.begin(), iv_held.end(), [](const Held& h) { return h.kind == Held::CHANGE; });
  }

  void wake() {
    uint64_t one = 1;
    if (iv_wake >= 0 && ::write(iv_wake, &one, sizeof one) < 0) return;
  }
  // Under iv_mu (the eventfd is closed only after the thread ended, in stop()).
  void wakeLocked() {
    if (!iv_stopping) wake();
  }

  // Under iv_mu. A local client's frame waits behind at most this much.
  bool outboxFull() const {
    return iv_outbox.size() + iv_pending.multicasts.size() >= kOutboxMessages || iv_outboxBytes >= kOutboxBytes;
  }

  // Corosync refuses a multicast for a while (CS_ERR_TRY_AGAIN) while it forms a membership,
  // which takes its token and consensus time-outs and more: the message waits at the head of
  // the outbox, and what follows behind it, until it goes (a dropped one would leave this
  // member's inputs out of every replica's stream) or the replica stops. Meanwhile this thread
  // goes on (it retries every kRetry) and the ordered replica knows its sends are held. True
  // while Corosync holds the head. On this thread only.
  bool sendOutbox() {
    std::vector<std::string> logs;
    bool held = false;
    while (true) {
      const std::string* m = nullptr;
      {
        std::lock_guard<std::mutex> lock(iv_mu);
        if (iv_stopping || iv_outbox.empty()) break;
        m = &iv_outbox.front();  // only this thread takes from or adds to the outbox
      }
      iovec iov{const_cast<char*>(m->data()), m->size()};
      const cs_error_t rc = cpg_mcast_joined(iv_handle, CPG_TYPE_AGREED, &iov, 1);
      std::lock_guard<std::mutex> lock(iv_mu);
      if (rc == CS_ERR_TRY_AGAIN) {
        if (!iv_outboxHeld) {
          iv_outboxHeld = true;
          iv_outboxHeldSince = env::realMonoNow();
          iv_replica.sendsHeld(env::monoNow());
        } else if (!iv_heldTold && env::realMonoNow() - iv_outboxHeldSince > std::chrono::seconds(10)) {
          logs.push_back("cpg_mcast_joined: Corosync still busy after 10 s, " + std::to_string(iv_outbox.size()) +
                         " messages wait");
          iv_heldTold = true;
        }
        held = true;
        break;
      }
      if (rc != CS_OK) logs.push_back("cpg_mcast_joined: error " + std::to_string(rc));
      iv_outboxBytes -= m->size();
      iv_outbox.pop_front();
      if (iv_outboxHeld) {
        iv_outboxHeld = iv_heldTold = iv_refusedTold = false;
        iv_replica.sendsReleased(env::monoNow());
      }
    }
    for (const std::string& text : logs) log(text);
    return held;
  }

  // Local effects run on this thread only, so a client sees its frames in stream order; a new
  // membership reached counts (and is told) only after the effects of what came before it.
  // Returns true while Corosync holds this replica's multicasts.
  bool runPending() {
    gs::GsOrderedReplica::Effects fx;
    std::optional<RingId> ring;
    bool readyChanged = false;
    std::vector<std::string> logs;
    {
      std::lock_guard<std::mutex> lock(iv_mu);
      fx = std::exchange(iv_pending, {});
      // A state taken while a change Corosync delivered still waits would reach the stream
      // after that change: it goes again once the change is applied.
      if (changeHeld()) std::erase_if(fx.multicasts, gs::GsOrderedReplica::isStateMessage);
      for (std::string& m : fx.multicasts) {
        iv_outboxBytes += m.size();
        iv_outbox.push_back(std::move(m));
      }
      ring = std::exchange(iv_ringNext, std::nullopt);
      readyChanged = iv_replica.ready() != iv_wasReady;
      iv_wasReady = iv_replica.ready();
      logs = std::exchange(iv_logLater, {});
    }
    for (const std::string& text : logs) log(text);
    for (const std::string& text : fx.logs) log(text);
    if (readyChanged) {
      log(iv_wasReady ? "group services: this node holds the group's state" : "group services: this node waits for the group's state");
    }
    for (const gs::GsCore::Deactivate& d : fx.deactivations) {
      if (iv_options.deactivate) iv_options.deactivate(d.conn, d.path, d.flag);
    }
    std::vector<std::pair<uint64_t, uint32_t>> pinged;
    for (const gs::GsCore::Out& o : fx.sends) {
      iv_options.send(o.conn, o.type, o.seq, o.body);
      if (o.type == gs::GS_PING) pinged.emplace_back(o.conn, o.seq);
    }
    if (!pinged.empty()) {
      std::lock_guard<std::mutex> lock(iv_mu);
      for (const auto& [conn, seq] : pinged) iv_replica.pingWritten(conn, seq, env::monoNow());
    }
    for (uint64_t conn : fx.drops) {
      if (iv_options.drop) iv_options.drop(conn);
    }
    const bool held = sendOutbox();
    if (!ring) return held;
    {
      std::lock_guard<std::mutex> lock(iv_mu);
      iv_ring = *ring;
    }
    if (iv_options.membershipApplied) iv_options.membershipApplied();
    return held;
  }

  void loop() {
    int fd = -1;
    cpg_fd_get(iv_handle, &fd);
    while (true) {
      env::MonoTime next;
      RealTime held;
      {
        std::lock_guard<std::mutex> lock(iv_mu);
        if (iv_stopping) break;
        next = iv_replica.tick(env::monoNow(), &iv_pending);
        held = releaseHeld(env::realMonoNow());
      }
      const bool sendsHeld = runPending();
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - env::monoNow()).count();
      if (sendsHeld) wait = std::min<long long>(wait, kRetry.count());
      if (held != RealTime::max()) {
        wait = std::min<long long>(
            wait, std::chrono::duration_cast<std::chrono::milliseconds>(held - env::realMonoNow()).count());
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {iv_wake, POLLIN, 0}};
      int n = ::poll(fds, 2, static_cast<int>(std::clamp<long long>(wait + 1, 1, 1000)));
      if (n > 0 && (fds[1].revents & POLLIN)) {
        uint64_t count;
        if (::read(iv_wake, &count, sizeof count) < 0) count = 0;
      }
      if (n > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP))) {
        cs_error_t rc = cpg_dispatch(iv_handle, CS_DISPATCH_ALL);
        if (rc != CS_OK && rc != CS_ERR_TRY_AGAIN) {
          log("cpg_dispatch: error " + std::to_string(rc) + ", group services stop on this node");
          break;
        }
      }
      runPending();
    }
  }

  CpgReplicaOptions iv_options;
  cpg_handle_t iv_handle;
  uint32_t iv_node;
  int iv_wake = -1;
  static constexpr size_t kOutboxMessages = 4096;
  static constexpr size_t kOutboxBytes = size_t{32} << 20;
  static constexpr std::chrono::milliseconds kRetry{5};

  mutable std::mutex iv_mu;
  bool iv_stopping = false;
  gs::GsOrderedReplica iv_replica;
  gs::GsOrderedReplica::Effects iv_pending;
  // Under iv_mu; only this replica's thread adds to or takes from it: the multicasts in the
  // order made, the head the next to go.
  std::deque<std::string> iv_outbox;
  size_t iv_outboxBytes = 0;
  bool iv_outboxHeld = false;    // Corosync answered the head "try again"
  RealTime iv_outboxHeldSince;
  bool iv_heldTold = false, iv_refusedTold = false;  // logged in this hold
  std::vector<std::string> iv_logLater;  // logged by this thread, without the lock
  std::deque<Held> iv_held;       // under iv_mu
  RingId iv_ring;  // under iv_mu: the membership reached
  bool iv_wasReady = false;  // under iv_mu: as last told
  // Under iv_mu: a membership the stream reached whose effects before it have not run yet.
  std::optional<RingId> iv_ringNext;
  std::thread iv_thread;
};

CpgReplicaImpl* implOf(cpg_handle_t handle) {
  void* ctx = nullptr;
  cpg_context_get(handle, &ctx);
  return static_cast<CpgReplicaImpl*>(ctx);
}

void onDeliver(cpg_handle_t handle, const cpg_name*, uint32_t nodeid, uint32_t pid, void* msg, size_t len) {
  if (CpgReplicaImpl* r = implOf(handle)) r->delivered(nodeid, pid, msg, len);
}

void onTotemConfchg(cpg_handle_t handle, cpg_ring_id ring, uint32_t, const uint32_t*) {
  if (CpgReplicaImpl* r = implOf(handle)) r->ringChanged({ring.nodeid, ring.seq});
}

void onConfchg(cpg_handle_t handle, const cpg_name*, const cpg_address* all, size_t nAll, const cpg_address* left,
               size_t nLeft, const cpg_address* joined, size_t nJoined) {
  if (CpgReplicaImpl* r = implOf(handle)) {
    r->changed(members(all, nAll), members(left, nLeft), members(joined, nJoined), members(joined, nJoined, true));
  }
}

}  // namespace

std::unique_ptr<CpgReplica> CpgReplica::start(CpgReplicaOptions options, std::string* error) {
  cpg_model_v1_data_t model{};
  model.model = CPG_MODEL_V1;
  model.cpg_deliver_fn = onDeliver;
  model.cpg_confchg_fn = onConfchg;
  model.cpg_totem_confchg_fn = onTotemConfchg;
  model.flags = CPG_MODEL_V1_DELIVER_INITIAL_TOTEM_CONF;
  cpg_handle_t handle = 0;
  cs_error_t rc = cpg_model_initialize(&handle, CPG_MODEL_V1, reinterpret_cast<cpg_model_data_t*>(&model), nullptr);
  if (rc != CS_OK) {
    *error = "cpg_model_initialize: error " + std::to_string(rc) + " (is corosync running?)";
    return nullptr;
  }
  unsigned int node = 0;
  cpg_local_get(handle, &node);
  if (options.departureHold.count() < 0) {
    const TotemTimeouts t = totemTimeouts();
    options.departureHold = corosync::departureHold(t);
    if (!t.read && options.log) {
      options.log("Corosync's token and consensus time-outs not read: a departure waits " +
                  std::to_string(options.departureHold.count()) + " ms");
    }
  }
  auto impl = std::make_unique<CpgReplicaImpl>(std::move(options), handle, node);
  cpg_context_set(handle, impl.get());
  if (!impl->joinGroup(error)) return nullptr;
  return impl;
}

}  // namespace zq::corosync
