// The nodes of other hosts, as a node process (one node per host) reaches them: the domain
// server hands them what it cannot serve itself — calls to another node's resource managers, the
// other nodes' part of a class's resources — and tells them the attribute changes of its own
// resource managers, for the watches other nodes keep on them. The simulated domain has none.
//
// Threads: any thread; an implementation never calls back into the domain server while it holds
// a lock the server's callers may hold.
#pragma once

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "platform/domain/domain_server.h"

namespace zq::domain {

class RemoteNodes {
 public:
  virtual ~RemoteNodes() = default;
  /// Whether another process serves the node (it is not this process's own).
  virtual bool remote(uint32_t node) const = 0;
  /// Runs a call for a resource manager of the class on that node, there, and returns its answer.
  /// forClient: made for a client's request, so that the node's read may wait for a resource
  /// manager it is starting, as its own clients' reads do (the event hub's calls never wait).
  virtual CallResult call(uint32_t node, uint16_t classId, const wire::Request& req, bool forClient) = 0;
  /// The resources of a class held by the other nodes, each with the nodes serving it; *answered
  /// gets the nodes whose listing came (a node not in it said nothing of its resources).
  virtual std::vector<std::pair<wire::HandleBytes, std::set<uint32_t>>> resourcesOf(uint16_t classId,
                                                                                    std::set<uint32_t>* answered) = 0;
  /// An attribute change reported by one of this node's resource managers.
  virtual void localNotify(uint32_t node, const wire::Notify& n) = 0;
  /// Another node whose resource managers serve the class (0: none), for a class this node's serve not.
  virtual uint32_t nodeServing(uint16_t classId) = 0;
  /// One of this node's resource managers made (created) or removed control points.
  virtual void localRcpChange(uint32_t node, const wire::RcpChange& m, bool created) = 0;
  /// Whether another node still watches the resource (or the class) a stop of watching by this
  /// node's hub names: a resource manager's one connection carries every node's watches.
  virtual bool watchedByPeers(const wire::Request&) { return false; }
  /// This node's resource managers announced classes, or one of them went away
  /// (DomainServer::servedClasses has what they serve now).
  virtual void classesChanged() = 0;
};

}  // namespace zq::domain
