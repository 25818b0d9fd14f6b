/*
 * Keeps a snapshot of Corosync's membership, quorum and ring, and calls onChange when it changes.
 * start() takes in the first state on the caller's thread, then leaves the votequorum handle to a
 * thread that waits for notifications. A second thread reads the ring's counters, since such a
 * read can block; the first only samples the last count and lets RingSilence judge whether tokens
 * still arrive. The snapshot is shared under one mutex. QuorumShown and the shown functions turn
 * raw states into steadier values.
 */
#include "platform/corosync/cluster_state.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <corosync/cfg.h>
#include <corosync/cmap.h>
#include <corosync/votequorum.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/cu/env.h"

namespace zq::corosync {

namespace {

class ClusterStateImpl : public ClusterState {
 public:
  ClusterStateImpl(std::function<void()> onChange, votequorum_handle_t handle, uint32_t local)
      : iv_onChange(std::move(onChange)), iv_handle(handle), iv_local(local) {
    iv_wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    const TotemTimeouts t = totemTimeouts();
    iv_silence.setBound(silenceBound(t));
    // A tenth of the token timeout, kept within 10 and 100 ms: 300 ms gives 30, 50 ms gives 10 and
    // 3000 ms gives 100.
    iv_readEvery = std::clamp(t.token / 10, std::chrono::milliseconds(10), std::chrono::milliseconds(100));
    // Without Corosync's statistics the ring's silence is not followed (it never shows).
    cmap_handle_t stats = 0;
    if (cmap_initialize_map(&stats, CMAP_MAP_STATS) == CS_OK) {
      iv_reader = std::make_unique<RingCountReader>(
          [stats](const char* key, uint64_t* value) { return cmap_get_uint64(stats, key, value) == CS_OK; },
          iv_readEvery, [stats] { cmap_finalize(stats); });
    }
  }
  ~ClusterStateImpl() override { stop(); }

  void run() {
    iv_changed = false;  // the state start() read is no change
    iv_thread = std::thread([this] { loop(); });
  }

  ClusterSnapshot snapshot() const override {
    std::lock_guard<std::mutex> lock(iv_mu);
    return iv_state;
  }

  bool quorate() const override {
    std::lock_guard<std::mutex> lock(iv_mu);
    return iv_state.quorate;
  }

  bool nodeUp(uint32_t node) const override {
    std::lock_guard<std::mutex> lock(iv_mu);
    return std::any_of(iv_state.nodes.begin(), iv_state.nodes.end(),
                       [&](const ClusterNode& n) { return n.node == node && n.up; });
  }

  uint32_t localNode() const override { return iv_local; }

  // Only the first call does the work. The flag is set before the wake-up so that the loop finds
  // it, and the join comes before the handle is finalized and iv_wake closed, because the loop
  // uses both. It must not be called from onChange, which runs on iv_thread: a thread cannot join
  // itself.
  void stop() override {
    {
      std::lock_guard<std::mutex> lock(iv_mu);
      if (iv_stopping) return;
      iv_stopping = true;
    }
    // A read Corosync holds does not hold the stop: the reader ends, and lets its handle go, once
    // the read comes back.
    if (iv_reader) iv_reader->stop();
    uint64_t one = 1;
    if (iv_wake >= 0 && ::write(iv_wake, &one, sizeof one) < 0) one = 0;
    if (iv_thread.joinable()) iv_thread.join();
    votequorum_trackstop(iv_handle);
    votequorum_finalize(iv_handle);
    if (iv_wake >= 0) ::close(iv_wake);
  }

  // From votequorum, inside votequorum_dispatch on the own thread.
  void quorumChanged(bool quorate, const votequorum_node_t* list, uint32_t n) {
    ClusterSnapshot next;
    next.quorate = quorate;
    for (uint32_t k = 0; k < n; ++k) {
      next.nodes.push_back({list[k].nodeid, list[k].state == VOTEQUORUM_NODESTATE_MEMBER});
    }
    std::sort(next.nodes.begin(), next.nodes.end(), [](const ClusterNode& a, const ClusterNode& b) { return a.node < b.node; });
    votequorum_info info{};
    if (votequorum_getinfo(iv_handle, iv_local, &info) == CS_OK) {
      next.expectedVotes = info.node_expected_votes;
      next.totalVotes = info.total_votes;
      next.quorum = info.quorum;
    }
    bool changed;
    {
      std::lock_guard<std::mutex> lock(iv_mu);
      // Votes are stored but do not count as a change. The nodes were sorted above, so the same
      // members in another order compare equal.
      changed = !(next.quorate == iv_state.quorate && next.nodes == iv_state.nodes);
      // The ring comes through ringChanged() alone; without this copy the new snapshot would lose
      // it.
      next.ring = iv_state.ring;
      iv_state = std::move(next);
    }
    iv_changed = iv_changed || changed;
  }

  // From votequorum, inside votequorum_dispatch on the own thread: a new membership.
  void ringChanged(RingId ring) {
    std::lock_guard<std::mutex> lock(iv_mu);
    if (iv_state.ring == ring) return;
    iv_state.ring = ring;
    iv_changed = true;
  }

 private:
  void loop() {
    int fd = -1;
    votequorum_fd_get(iv_handle, &fd);
    while (true) {
      {
        std::lock_guard<std::mutex> lock(iv_mu);
        if (iv_stopping) return;
      }
      pollfd fds[2] = {{fd, POLLIN, 0}, {iv_wake, POLLIN, 0}};
      // poll skips a negative descriptor, so if eventfd failed the loop still sees iv_stopping
      // after the next timeout.
      const int timeout = iv_reader ? static_cast<int>(iv_readEvery.count()) : 1000;
      if (::poll(fds, 2, timeout) > 0 && (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) &&
          votequorum_dispatch(iv_handle, CS_DISPATCH_ALL) != CS_OK) {
        lost();
        return;
      }
      readTokens();
      // Changes from one pass are gathered into one call. iv_mu is free here, so the callback can
      // take a snapshot().
      if (iv_changed && iv_onChange) iv_onChange();
      iv_changed = false;
    }
  }

  // Whether the ring is silent, from the count the reader last had, every iv_readEvery at most.
  void readTokens() {
    const env::MonoTime now = env::realMonoNow();
    if (!iv_reader || now - iv_readAt < iv_readEvery) return;
    iv_readAt = now;
    uint64_t tokens = 0;
    // False until a first read has succeeded. Later, a read that hangs leaves the old count in
    // place, and RingSilence takes that as no new token.
    if (!iv_reader->tokens(&tokens)) return;
    std::lock_guard<std::mutex> lock(iv_mu);
    const bool silent = iv_silence.sample(now, tokens, iv_state.ring);
    if (iv_state.silent == silent && iv_state.silentFrom == iv_silence.lastTokenRing()) return;
    iv_state.silent = silent;
    iv_state.silentFrom = iv_silence.lastTokenRing();
    iv_changed = true;
  }

  // Corosync went away: this host knows of no membership any more, so it has no quorum and no
  // other node is up for it (a host that kept the quorum it last heard of would keep running what
  // the others start once it left them).
  void lost() {
    bool changed = false;
    {
      std::lock_guard<std::mutex> lock(iv_mu);
      if (iv_stopping) return;
      changed = iv_state.quorate;
      iv_state.quorate = false;
      for (ClusterNode& n : iv_state.nodes) {
        if (n.node != iv_local && n.up) {
          n.up = false;
          changed = true;
        }
      }
    }
    if (changed && iv_onChange) iv_onChange();
  }

  std::function<void()> iv_onChange;
  votequorum_handle_t iv_handle;
  uint32_t iv_local;
  int iv_wake = -1;
  mutable std::mutex iv_mu;
  bool iv_stopping = false;
  bool iv_changed = false;  // own thread only
  std::unique_ptr<RingCountReader> iv_reader;  // of Corosync's statistics (none: not reached)
  RingSilence iv_silence;       // under iv_mu; iv_readAt own thread only
  env::MonoTime iv_readAt{};
  std::chrono::milliseconds iv_readEvery{100};
  ClusterSnapshot iv_state;
  std::thread iv_thread;
};

void onQuorum(votequorum_handle_t handle, uint64_t, uint32_t quorate, uint32_t n, votequorum_node_t list[]) {
  void* ctx = nullptr;
  votequorum_context_get(handle, &ctx);
  if (ctx) static_cast<ClusterStateImpl*>(ctx)->quorumChanged(quorate != 0, list, n);
}

void onNodelist(votequorum_handle_t handle, uint64_t, votequorum_ring_id_t ring, uint32_t, uint32_t[]) {
  void* ctx = nullptr;
  votequorum_context_get(handle, &ctx);
  if (ctx) static_cast<ClusterStateImpl*>(ctx)->ringChanged({ring.nodeid, ring.seq});
}

uint32_t localNodeId(std::string* error) {
  corosync_cfg_handle_t cfg = 0;
  if (corosync_cfg_initialize(&cfg, nullptr) != CS_OK) {
    *error = "corosync_cfg_initialize failed (is corosync running?)";
    return 0;
  }
  unsigned int node = 0;
  if (corosync_cfg_local_get(cfg, &node) != CS_OK) *error = "corosync_cfg_local_get failed";
  corosync_cfg_finalize(cfg);
  return node;
}

}  // namespace

TotemTimeouts totemTimeouts() {
  TotemTimeouts t;
  cmap_handle_t cmap = 0;
  if (cmap_initialize(&cmap) != CS_OK) return t;
  uint32_t token = 0, consensus = 0;
  if (cmap_get_uint32(cmap, "runtime.config.totem.token", &token) == CS_OK &&
      cmap_get_uint32(cmap, "runtime.config.totem.consensus", &consensus) == CS_OK) {
    t.token = std::chrono::milliseconds(token);
    t.consensus = std::chrono::milliseconds(consensus);
    t.read = true;
  }
  cmap_finalize(cmap);
  return t;
}

std::chrono::milliseconds silenceBound(const TotemTimeouts& t) { return 2 * (t.token + t.consensus); }

// With a token timeout of 1000 ms and a consensus of 1200 ms the silence bound is 2 * 2200 = 4400
// ms, and the hold is 4400 - 1000 + 600 = 4000 ms.
std::chrono::milliseconds departureHold(const TotemTimeouts& t) {
  return silenceBound(t) - std::min(t.token, t.consensus) + t.consensus / 2;
}

bool readRingCounts(const StatsGet& get, RingCounts* counts) {
  RingCounts c;
  uint64_t gather = 0, commit = 0, recovery = 0;
  if (!get("stats.srp.orf_token_rx", &c.tokens) || !get("stats.srp.operational_entered", &c.operational) ||
      !get("stats.srp.gather_entered", &gather) || !get("stats.srp.commit_entered", &commit) ||
      !get("stats.srp.recovery_entered", &recovery)) {
    return false;
  }
  c.forming = gather + commit + recovery;
  *counts = c;
  return true;
}

// Counts the samples in which the token count moved on an operational ring, not the tokens
// themselves. The first sample is only a base. A new operational entry is tested before forming,
// so a ring that formed and settled between two samples counts as operational. After tokens 10,
// operational 1, forming 3, the sample 15, 2, 5 adds one; 18, 2, 6 adds none, as the ring is
// forming again; 25, 3, 8 adds one.
uint64_t OperationalTokens::add(const RingCounts& c) {
  if (!iv_seen) {
    iv_seen = true;
  } else {
    if (c.operational != iv_last.operational) {
      iv_operational = true;
    } else if (c.forming != iv_last.forming) {
      iv_operational = false;
    }
    if (iv_operational && c.tokens != iv_last.tokens) ++iv_count;
  }
  iv_last = c;
  return iv_count;
}

// Owned by the reader and its thread together, so a detached thread still has it after the reader
// is gone. get, every and done are set before the thread starts; the rest is guarded by mu.
struct RingCountReader::Shared {
  StatsGet get;
  std::chrono::milliseconds every;
  std::function<void()> done;
  std::mutex mu;
  std::condition_variable wake;
  bool stopping = false;
  bool reading = false;  // a read is out (Corosync may hold it)
  bool read = false;
  OperationalTokens operational;
  uint64_t tokens = 0;
};

RingCountReader::RingCountReader(StatsGet get, std::chrono::milliseconds every, std::function<void()> done)
    : iv_shared(std::make_shared<Shared>()) {
  iv_shared->get = std::move(get);
  iv_shared->every = every;
  iv_shared->done = std::move(done);
  iv_thread = std::thread([shared = iv_shared] { run(shared); });
}

void RingCountReader::run(const std::shared_ptr<Shared>& s) {
  std::unique_lock<std::mutex> lock(s->mu);
  while (!s->stopping) {
    s->reading = true;
    // The read runs without the lock, or tokens() and stop() would wait as long as Corosync holds
    // it.
    lock.unlock();
    RingCounts counts;
    const bool read = readRingCounts(s->get, &counts);
    lock.lock();
    s->reading = false;
    if (read) {
      s->tokens = s->operational.add(counts);
      s->read = true;
    }
    s->wake.wait_for(lock, s->every, [&] { return s->stopping; });
  }
  lock.unlock();
  if (s->done) s->done();
}

bool RingCountReader::tokens(uint64_t* count) const {
  std::lock_guard<std::mutex> lock(iv_shared->mu);
  if (!iv_shared->read) return false;
  *count = iv_shared->tokens;
  return true;
}

void RingCountReader::stop() {
  if (!iv_thread.joinable()) return;
  bool held;
  {
    std::lock_guard<std::mutex> lock(iv_shared->mu);
    iv_shared->stopping = true;
    // Taken under the same lock as the flag is set: if no read is out now, the thread cannot begin
    // another, so the join does not wait for Corosync's answer.
    held = iv_shared->reading;
  }
  iv_shared->wake.notify_all();
  // A read that is out may be one Corosync holds for seconds: the thread ends by itself once it
  // comes back (what it uses is its own).
  if (held) {
    iv_thread.detach();
  } else {
    iv_thread.join();
  }
}

// Any change of the count restarts the clock and notes the ring it was seen on. Silence needs more
// than the bound: with 4400 ms it is false 4400 ms after the last change and true at 4401. A bound
// of zero or less turns it off.
bool RingSilence::sample(Time now, uint64_t tokens, RingId ring) {
  if (!iv_seen || tokens != iv_tokens) {
    iv_seen = true;
    iv_tokens = tokens;
    iv_since = now;
    iv_ring = ring;
  }
  iv_silent = iv_bound.count() > 0 && now - iv_since > iv_bound;
  return iv_silent;
}

// Loss shows at once as 2, while the way back to 0 needs reached. A shown 2 stays 2 with quorum
// until reached is true; a shown 0 then stays without reached as long as the quorum lasts.
int shownQuorum(int shown, bool quorate, bool reached) {
  if (!quorate) return 2;
  return shown == 0 || reached ? 0 : shown;
}

int QuorumShown::update(Time now, bool quorate, const std::vector<uint32_t>& given, bool reached, bool silent,
                        RingId ring, RingId silentFrom) {
  if (silent) {
    iv_silenced = true;
    iv_silentRing = silentFrom;
  } else if (iv_silenced && !(ring == iv_silentRing)) {
    // A new token alone does not end the silence; the ring must differ from the one that fell
    // silent. iv_members was kept empty until now, so members given from here on count as added
    // and start the hold below.
    iv_silenced = false;
  }
  // Silenced: what votequorum last told is stale; this host counts itself alone.
  static const std::vector<uint32_t> kNone;
  const std::vector<uint32_t>& members = iv_silenced ? kNone : given;
  quorate = quorate && !iv_silenced;
  const bool added = iv_seen && std::any_of(members.begin(), members.end(), [&](uint32_t n) {
    return std::find(iv_members.begin(), iv_members.end(), n) == iv_members.end();
  });
  // Newcomers to a host without shown quorum start a hold in which reached is ignored. With
  // iv_hold at 4000 ms and a merge at 10000, it ends at 14000, or earlier once every host in
  // iv_hosts is a member; another newcomer while 2 is shown restarts it.
  if (added && (!iv_quorate || iv_shown == 2)) {
    iv_merged = true;
    iv_mergedAt = now;
  }
  const bool whole = !iv_hosts.empty() && std::all_of(iv_hosts.begin(), iv_hosts.end(), [&](uint32_t h) {
    return std::find(members.begin(), members.end(), h) != members.end();
  });
  if (iv_merged && (whole || now >= iv_mergedAt + iv_hold)) iv_merged = false;
  iv_seen = true;
  iv_quorate = quorate;
  iv_members = members;
  iv_shown = shownQuorum(iv_shown, quorate, reached && !iv_merged);
  return iv_shown;
}

// Down as soon as membership or link is missing; coming up needs reached once, staying up does
// not.
bool shownNodeUp(bool shown, bool member, bool linked, bool reached) { return member && linked && (shown || reached); }

std::unique_ptr<ClusterState> ClusterState::start(std::function<void()> onChange, std::string* error) {
  std::string err;
  uint32_t local = localNodeId(&err);
  if (!err.empty()) {
    *error = err;
    return nullptr;
  }
  votequorum_callbacks_t callbacks{};
  callbacks.votequorum_quorum_notify_fn = onQuorum;
  callbacks.votequorum_nodelist_notify_fn = onNodelist;
  votequorum_handle_t handle = 0;
  cs_error_t rc = votequorum_initialize(&handle, &callbacks);
  if (rc != CS_OK) {
    *error = "votequorum_initialize: error " + std::to_string(rc) + " (is corosync running with votequorum?)";
    return nullptr;
  }
  // From here impl owns the handle: on the error return below its destructor finalizes it.
  auto impl = std::make_unique<ClusterStateImpl>(std::move(onChange), handle, local);
  votequorum_context_set(handle, impl.get());
  // The current state is delivered at once, so the snapshot is filled before start returns.
  rc = votequorum_trackstart(handle, 0, CS_TRACK_CHANGES | CS_TRACK_CURRENT);
  if (rc != CS_OK) {
    *error = "votequorum_trackstart: error " + std::to_string(rc);
    return nullptr;
  }
  // Runs on the caller's thread before run() starts the loop, so the callbacks do not run on two
  // threads at once.
  votequorum_dispatch(handle, CS_DISPATCH_ALL);
  impl->run();
  return impl;
}

}  // namespace zq::corosync
