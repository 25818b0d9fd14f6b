/*
 * Joins the host's Corosync to the domain server: a replica carries group services, while quorum
 * and node states are worked out from cluster snapshots. Callbacks, link changes and the timer
 * thread all end in refresh, which recomputes everything under iv_mu and passes on what differs
 * from what was last shown. Startup brings up the cluster state, then the replica, then the timer;
 * stop ends the timer first, then the replica, then the cluster state.
 */
#include "platform/node/corosync_services.h"

#include <chrono>
#include <vector>

#include "platform/cu/env.h"
#include "platform/domain/gs_service.h"
#include "platform/domain/platform_classes.h"
#include "platform/domain/supervisor.h"
#include "platform/rmc/wire.h"

namespace zq::node {

// The server is kept by reference and must outlive this object; the configuration is copied.
CorosyncServices::CorosyncServices(domain::DomainServer& server, const domain::HostConfig& config)
    : iv_server(server), iv_config(config), iv_rejoin(server, config.node) {}

// Also cleans up when start gives up halfway: the timer is then not joinable, and whatever was
// already stored gets stopped.
CorosyncServices::~CorosyncServices() { stop(); }

std::unique_ptr<CorosyncServices> CorosyncServices::start(domain::DomainServer& server, const domain::HostConfig& config,
                                                          std::string* error) {
  std::unique_ptr<CorosyncServices> s(new CorosyncServices(server, config));
  CorosyncServices* self = s.get();
  // The callback may run before iv_cluster is set; refresh then returns at its null check. On an
  // early return the local cluster is destroyed before s, so self stays valid for it.
  std::unique_ptr<corosync::ClusterState> cluster = corosync::ClusterState::start([self] { self->refresh(); }, error);
  if (!cluster) return nullptr;
  if (cluster->localNode() != config.node) {
    *error = "Corosync names this host node " + std::to_string(cluster->localNode()) + ", host.conf node " +
             std::to_string(config.node);
    return nullptr;
  }
  {
    // Its thread may report a change already.
    std::lock_guard<std::mutex> lock(s->iv_mu);
    s->iv_cluster = std::move(cluster);
  }
  corosync::CpgReplicaOptions o;
  o.group = "zq_gs_" + config.clusterName;
  o.send = [&server](uint64_t conn, uint16_t type, uint32_t seq, const std::string& body) {
    server.sendTo(conn, wire::FAMILY_GS, type, seq, body);
  };
  // Copied out because the callback outlives this call, and the caller's config need not.
  const uint32_t node = config.node;
  o.deactivate = [&server, node](uint64_t, const std::string& path, const std::string& flag) {
    domain::runDeactivate(server, node, path, flag);
  };
  o.drop = [self](uint64_t conn) { self->iv_rejoin.dropped(conn); };
  o.log = [&server](const std::string& text) { server.log(text); };
  o.membershipApplied = [self] { self->refresh(); };
  std::unique_ptr<corosync::CpgReplica> replica = corosync::CpgReplica::start(std::move(o), error);
  if (!replica) return nullptr;
  // The raw pointer stays good after the move below, which hands over ownership without moving the
  // replica itself.
  server.setGsReplica(replica.get());
  {
    // Cluster callbacks can already be in refresh, so the hold, the hosts and the replica appear
    // to it in one step.
    std::lock_guard<std::mutex> lock(s->iv_mu);
    s->iv_quorum.setHold(replica->departureHold());
    std::vector<uint32_t> hosts;
    for (const domain::HostEntry& h : config.hosts) hosts.push_back(h.number);
    s->iv_quorum.setHosts(std::move(hosts));
    s->iv_replica = std::move(replica);
  }
  // Earlier refreshes ran without a replica and so counted the membership as not reached; this one
  // catches up.
  s->refresh();
  s->iv_timer = std::thread([self] { self->waitHolds(); });
  return s;
}

void CorosyncServices::linkChanged(uint32_t node, bool up) {
  {
    // The lock ends before refresh, which takes the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(iv_mu);
    if (up) {
      iv_linked.insert(node);
    } else {
      iv_linked.erase(node);
    }
  }
  refresh();
}

void CorosyncServices::refresh() {
  std::vector<uint32_t> left;
  std::function<void(uint32_t)> tell;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    if (!iv_cluster) return;
    tell = iv_left;
    const corosync::ClusterSnapshot now = iv_cluster->snapshot();
    // True once the replica has applied the very ring the snapshot shows. With the snapshot at
    // sequence 12 and the replica still at 8 it is false, until membershipApplied runs refresh
    // again. Sequence 0 never counts as reached.
    const bool reached = iv_replica && now.ring.seq != 0 && iv_replica->appliedRing() == now.ring;
    std::vector<uint32_t> members;
    for (const corosync::ClusterNode& n : now.nodes) {
      if (n.up) members.push_back(n.node);
    }
    const int before = iv_quorum.shown();
    if (now.silent != iv_silent) {
      iv_silent = now.silent;
      iv_server.log(iv_silent ? "Corosync: this host's ring has passed it no token for the silence bound, no quorum "
                                "until a new membership"
                              : "Corosync: the ring passes this host the token again");
    }
    const int quorum = iv_quorum.update(env::realMonoNow(), now.quorate, members, reached, now.silent, now.ring,
                                          now.silentFrom);
    if (iv_quorum.holding() != iv_holding) {
      iv_holding = iv_quorum.holding();
      if (iv_holding) {
        // Rounded up, so 0.4 ms left is logged as 1 ms and not as 0.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(iv_quorum.due() - env::realMonoNow());
        iv_server.log("Corosync: quorate through a merge, shown in " + std::to_string(wait.count()) +
                      " ms, once a host of the other side has seen its loss");
      }
    }
    // The update may have moved the due time, so the timer thread must wake and read it again.
    iv_due.notify_all();
    if (quorum != before) {
      iv_server.log(std::string("Corosync: ") + (quorum == 0 ? "quorate" : "no quorum"));
      iv_server.setClusterQuorum(quorum);
    }
    for (const domain::HostEntry& h : iv_config.hosts) {
      if (h.number == iv_config.node) continue;
      const bool member = iv_cluster->nodeUp(h.number);
      // A host seen for the first time starts as false here, so it can't be reported as having
      // left.
      bool& was = iv_member[h.number];
      if (was && !member) left.push_back(h.number);
      was = member;
      auto it = iv_shown.find(h.number);
      const bool up = corosync::shownNodeUp(it != iv_shown.end() && it->second, member, iv_linked.count(h.number) > 0,
                                            reached);
      // Without an entry the state is sent even when it is down, so the server hears of each other
      // host at the first full refresh.
      if (it != iv_shown.end() && it->second == up) continue;
      iv_shown[h.number] = up;
      iv_server.setNodeUp(h.number, up);
    }
  }
  for (uint32_t node : left) {
    if (tell) tell(node);
  }
}

void CorosyncServices::waitHolds() {
  std::unique_lock<std::mutex> lock(iv_mu);
  while (!iv_stopping) {
    // Read afresh on each round, so a spurious or early wake only leads to another wait; max means
    // that no gain is pending.
    const corosync::QuorumShown::Time due = iv_quorum.due();
    if (due == corosync::QuorumShown::Time::max()) {
      iv_due.wait(lock);
    } else if (iv_due.wait_until(lock, due) == std::cv_status::timeout && !iv_stopping) {
      lock.unlock();
      refresh();
      lock.lock();
    }
  }
}

void CorosyncServices::stop() {
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    iv_stopping = true;
  }
  iv_due.notify_all();
  if (iv_timer.joinable()) iv_timer.join();
  // The replica first: its thread may still hand frames to the server's clients.
  if (iv_replica) iv_replica->stop();
  std::unique_ptr<corosync::ClusterState> cluster;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    // Moved out under the lock but stopped without it: a callback already under way can still take
    // iv_mu, find no cluster and return.
    cluster = std::move(iv_cluster);
  }
  if (cluster) cluster->stop();
}

}  // namespace zq::node
