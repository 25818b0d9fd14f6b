// The platform's own resource classes, served by the domain process itself: NRV.PeerNode (one
// resource per node), NRV.PeerDomain (the domain), NRV.NetworkInterface (one per node) and
// NRV.AuditLog (defines are kept, nothing else). Answers the same control-point requests a
// resource manager answers, and reports node and quorum changes to the event hub.
//
// Threads: any thread; one internal mutex, never held while the event hub is called.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/domain/domain_server.h"

namespace zq::domain {

class PlatformClasses {
 public:
  PlatformClasses(DomainServer& server, const DomainConfig& config);

  CallResult serve(uint32_t node, uint16_t classId, const wire::Request& req);
  std::vector<wire::HandleBytes> handles(uint16_t classId);
  void nodeChanged(uint32_t node, bool up);
  // The node's PeerNode and NetworkInterface leave the classes (removed) or come back, with
  // the events of resources gone or new.
  void nodeRemoved(uint32_t node, bool removed);
  // The interface another host reported for its node (one node per host): its name and netmask,
  // as its NRV.NetworkInterface shows them from then on.
  void setInterface(uint32_t node, const std::string& iface, const std::string& netmask);
  // Forces the domain's OpQuorumState (-1: computed from the nodes again).
  void forceQuorum(int state);
  // The domain is cut into sides (node -> 1 or 2; empty: whole again). A request from one side
  // reads the other side's nodes and interfaces offline and its side's quorum.
  void partitionChanged(const std::map<uint32_t, int>& sides);
  // The quorum of a side's nodes that are up (side 0: every node) among the domain's nodes:
  // 0 has quorum, 1 pending (exactly half), 2 none.
  static uint32_t quorumOf(const DomainConfig& config, const std::map<uint32_t, int>& sides, int side);
  // The side that keeps the domain when a partition ends: the one with quorum; else the one with
  // more nodes up; on a tie the side of the lowest node number.
  static int quorumSide(const DomainConfig& config, const std::map<uint32_t, int>& sides);
  // The nodes that the platform's protection resets: up, on a side (the whole domain when there
  // are no sides) without quorum (pending quorum resets none), running critical resources.
  static std::vector<uint32_t> nodesToReset(const DomainConfig& config, const std::map<uint32_t, int>& sides,
                                            const std::set<uint32_t>& critical);
  // The same where the cluster engine of the hosts says whether there is quorum (clusterQuorum 0
  // quorate, 2 not): this process's own nodes that are up and run critical resources, when there
  // is none; whatever the count of the nodes up says.
  static std::vector<uint32_t> nodesToReset(const DomainConfig& config, int clusterQuorum, const std::set<uint32_t>& critical);

  // Ids of the platform classes.
  enum : uint16_t { PEER_NODE = 1, PEER_DOMAIN = 2, NETWORK_INTERFACE = 3, AUDIT_LOG = 4 };

 private:
  struct Res {
    uint16_t classId = 0;
    wire::HandleBytes handle;
    std::map<int32_t, std::string> pers, dyn;  // attribute id -> encoded value
  };

  static wire::ClassDef peerNodeDef();
  static wire::ClassDef peerDomainDef();
  static wire::ClassDef interfaceDef();
  static wire::ClassDef auditLogDef();
  Res* find(const wire::HandleBytes& h);
  // Whether the resource belongs to a node out of the domain (then no request sees it).
  bool outOfDomainLocked(const Res& r) const;
  uint32_t quorumLocked() const;
  // The dynamic values of a resource as a request from the node reads them.
  std::map<int32_t, std::string> dynFor(const Res& r, uint32_t viewer) const;
  // Recomputes the dynamic values: the changes to report, each to every client (viewer 0) or,
  // for the quorum, which each node sees for its own side, to that node's clients.
  std::vector<std::pair<uint32_t, wire::Notify>> refreshLocked();
  void report(uint32_t node, const std::vector<std::pair<uint32_t, wire::Notify>>& changes);
  static wire::Record values(const std::map<int32_t, std::string>& from, const std::vector<int32_t>& ids, bool all);

  DomainServer& iv_server;
  std::mutex iv_mu;
  DomainConfig iv_config;
  std::vector<Res> iv_res;
  uint32_t iv_quorumType = 0;
  int iv_forcedQuorum = -1;
  std::map<uint32_t, int> iv_sides;
  std::map<uint32_t, std::string> iv_quorumSeen;  // node -> the quorum its clients were told
  uint64_t iv_nextAudit = 1;
};

// A handle of the layout the base runtime fixes (flags | node number, class id, node id, sequence).
wire::HandleBytes makeHandle(uint16_t classId, uint32_t nodeNumber, uint64_t nodeId, uint64_t seq, bool fixed);

}  // namespace zq::domain
