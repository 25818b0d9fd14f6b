#include "platform/node/corosync_services.h"

#include <chrono>

#include "platform/domain/gs_service.h"
#include "platform/domain/platform_classes.h"
#include "platform/domain/supervisor.h"
#include "platform/rmc/wire.h"

namespace zq::node {

CorosyncServices::CorosyncServices(domain::DomainServer& server, const domain::HostConfig& config)
    : iv_server(server), iv_config(config) {}

CorosyncServices::~CorosyncServices() { stop(); }

std::unique_ptr<CorosyncServices> CorosyncServices::start(domain::DomainServer& server, const domain::HostConfig& config,
                                                          std::string* error) {
  std::unique_ptr<CorosyncServices> s(new CorosyncServices(server, config));
  CorosyncServices* self = s.get();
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
  const uint32_t node = config.node;
  o.deactivate = [&server, node](uint64_t, const std::string& path, const std::string& flag) {
    domain::runDeactivate(server, node, path, flag);
  };
  o.drop = [self](uint64_t conn) { self->dropped(conn); };
  o.log = [&server](const std::string& text) { server.log(text); };
  o.membershipApplied = [self] { self->refresh(); };
  std::unique_ptr<corosync::CpgReplica> replica = corosync::CpgReplica::start(std::move(o), error);
  if (!replica) return nullptr;
  server.setGsReplica(replica.get());
  {
    std::lock_guard<std::mutex> lock(s->iv_mu);
    s->iv_replica = std::move(replica);
  }
  s->refresh();
  return s;
}

void CorosyncServices::linkChanged(uint32_t node, bool up) {
  {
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
    const bool reached = iv_replica && now.ring.seq != 0 && iv_replica->appliedRing() == now.ring;
    const int quorum = corosync::shownQuorum(iv_quorum, now.quorate, reached);
    if (quorum != iv_quorum) {
      iv_server.log(std::string("Corosync: ") + (quorum == 0 ? "quorate" : "no quorum"));
      iv_server.setClusterQuorum(quorum);
      iv_quorum = quorum;
    }
    for (const domain::HostEntry& h : iv_config.hosts) {
      if (h.number == iv_config.node) continue;
      const bool member = iv_cluster->nodeUp(h.number);
      bool& was = iv_member[h.number];
      if (was && !member) left.push_back(h.number);
      was = member;
      auto it = iv_shown.find(h.number);
      const bool up = corosync::shownNodeUp(it != iv_shown.end() && it->second, member, iv_linked.count(h.number) > 0,
                                            reached);
      if (it != iv_shown.end() && it->second == up) continue;
      iv_shown[h.number] = up;
      iv_server.setNodeUp(h.number, up);
    }
  }
  for (uint32_t node : left) {
    if (tell) tell(node);
  }
}

void CorosyncServices::dropped(uint64_t conn) {
  iv_server.closeConn(conn);
  if (iv_rejoining->exchange(true)) return;
  // Once for all the clients the replica drops at that point of the stream, on the replica's
  // thread: the programs are ended before it tells of the membership reached (and so before the
  // quorum that came with it shows). The rest runs on the server's workers and may outlive this
  // object: it keeps only the server and the flag.
  const uint32_t self = iv_config.node;
  iv_server.log("node " + std::to_string(self) + ": its group state given up for the cluster's, its programs restart");
  iv_server.setNodeUp(self, false);
  domain::DomainServer& server = iv_server;
  iv_server.spawn([&server, self, rejoining = iv_rejoining] {
    if (!server.supervisor().awaitNodeStopped(self, std::chrono::seconds(30))) {
      server.log("node " + std::to_string(self) + ": its programs did not end in 30 s");
    }
    // When everything the node ran had ended (what it started went with its programs), before
    // they start again.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(env::wallNow().time_since_epoch()).count();
    server.log("node " + std::to_string(self) + ": its programs ended for its rejoin, at " + std::to_string(ms) + " ms");
    server.setNodeUp(self, true);
    *rejoining = false;
  });
}

void CorosyncServices::stop() {
  // The replica first: its thread may still hand frames to the server's clients.
  if (iv_replica) iv_replica->stop();
  std::unique_ptr<corosync::ClusterState> cluster;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    cluster = std::move(iv_cluster);
  }
  if (cluster) cluster->stop();
}

}  // namespace zq::node
