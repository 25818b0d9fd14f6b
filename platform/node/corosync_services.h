// What a node process takes from its host's Corosync: group services from a CPG replica (in
// place of the node's own), NRV.PeerDomain's quorum from votequorum, and each other node's
// OpState — up while Corosync has its host in the membership and its node process is linked
// (a host whose Corosync runs without its node process serves nothing); a node that comes back
// shows up only once group services have reached the membership that brought it (its departure
// passed first, corosync::shownNodeUp). When the replica gives
// up this part's group state for the rest of the cluster's (a host that was alone or cut off
// merges), the node's programs restart (NodeRejoin); their end comes before the quorum that
// merge brings is shown (corosync::shownQuorum). A quorum gained through a merge shows only
// once the replica's departure hold has passed since it (corosync::QuorumShown), so that a host
// of the other side has seen its own loss first; a host whose ring passes it no token for the
// silence bound shows no quorum until Corosync tells of a new membership (corosync::RingSilence).
//
// Threads: linkChanged from any thread; Corosync's changes arrive on the replica's and the
// cluster state's own threads; a small own thread shows a held gain when its hold ends. iv_mu
// serialises what is shown, and is held while the domain server is told (the server never calls
// back into this under a lock of its own).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <functional>
#include <string>
#include <thread>

#include "platform/corosync/cluster_state.h"
#include "platform/corosync/cpg_replica.h"
#include "platform/domain/domain_server.h"
#include "platform/domain/host_config.h"
#include "platform/node/node_rejoin.h"

namespace zq::node {

class CorosyncServices {
 public:
  // Joins the domain's CPG group and follows votequorum, and hands the server the replica
  // (call before the server runs); null with *error when Corosync is not reached.
  static std::unique_ptr<CorosyncServices> start(domain::DomainServer& server, const domain::HostConfig& config,
                                                 std::string* error);
  ~CorosyncServices();
  CorosyncServices(const CorosyncServices&) = delete;
  CorosyncServices& operator=(const CorosyncServices&) = delete;

  // Another host's node process linked (up) or unlinked.
  void linkChanged(uint32_t node, bool up);
  // Called (without locks held) with each host that leaves Corosync's membership: a host cut
  // off may keep its link a while, and what waits on it should not.
  void onLeft(std::function<void(uint32_t node)> left) {
    std::lock_guard<std::mutex> lock(iv_mu);
    iv_left = std::move(left);
  }
  void stop();

 private:
  CorosyncServices(domain::DomainServer& server, const domain::HostConfig& config);
  // Tells the server the quorum and the OpStates that changed.
  void refresh();
  // The own thread: refreshes when a held gain of quorum is due.
  void waitHolds();

  domain::DomainServer& iv_server;
  domain::HostConfig iv_config;
  std::unique_ptr<corosync::CpgReplica> iv_replica;
  std::unique_ptr<corosync::ClusterState> iv_cluster;
  std::mutex iv_mu;
  std::set<uint32_t> iv_linked;
  std::map<uint32_t, bool> iv_shown;  // node -> the OpState the server has
  std::map<uint32_t, bool> iv_member;  // node -> in Corosync's membership at the last refresh
  std::function<void(uint32_t)> iv_left;
  corosync::QuorumShown iv_quorum;     // what the server has of the quorum
  bool iv_holding = false;            // a gain waits for its hold (as last logged)
  bool iv_silent = false;             // the ring silent (as last logged)
  bool iv_stopping = false;
  std::condition_variable iv_due;     // iv_quorum's due time changed, or a stop
  std::thread iv_timer;
  NodeRejoin iv_rejoin;  // the replica drops local clients (its group state given up)
};

}  // namespace zq::node
