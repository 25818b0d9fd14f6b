// Group services over Corosync's process groups (CPG): the replica of one node process. It
// multicasts its clients' inputs in the CPG group, applies the delivered stream (every member's
// inputs and the group's configuration changes, in the one total order CPG gives) to its own
// copy of the deterministic core (platform/gs/gs_core.h), and sends its clients their replies
// and notifications. A member that leaves the CPG group (its process or host gone, its link
// cut) fails all its providers; the lowest member announces a phase's time limit passed, so
// that every replica ends the phase at the same point of the stream. A member that joins gets
// the state of the core from the lowest old member.
//
// The node number of a replica is the Corosync node id of its host (host.conf's node numbers
// are the nodelist's nodeid), and the node half of its providers' ids. "HostMembership" is the
// nodes with a replica in the CPG group. If the replica loses its Corosync connection (corosync
// stopped), it logs so and serves nothing more: the node process should restart.
//
// Threads: see GsReplica; one own thread dispatches CPG. stop() (or the destructor) leaves the
// group and joins the thread.
#pragma once

#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/gs/gs_replica.h"

namespace zq::corosync {

struct CpgReplicaOptions {
  std::string group = "zq_gs";                  // the CPG group name of the domain's group services
  gs::GsSender send;                            // required
  gs::GsDeactivate deactivate;                  // may be empty: expelled providers just leave
  // Closes a local client connection (the node process then calls onLocalClosed): after a cut
  // part of the domain comes back and its group state is given up for the other part's, its
  // clients meet group services anew. May be empty (the clients then hear nothing more).
  std::function<void(uint64_t conn)> drop;
  std::function<void(const std::string&)> log;  // may be empty
  // How long a departure from the group waits before group services hear of it, and what the
  // stream brings after it waits with it. The rule it keeps: the side that keeps the quorum acts
  // on a departure only after the host that left can have seen it has no quorum (and reset its
  // node). Both sides end the membership by the same token time-out and consensus, each counted
  // from the last token it received; the host cut off got its last one at most one link delay
  // after the others got theirs, and a link slower than a token time-out loses the membership
  // anyway. So it learns of its loss at most a token time-out after the others (on the test
  // hosts, with links without delay, within 10 ms of them, ~1.1 s after the cut, and its reset
  // follows in ~20 ms). Negative: Corosync's token time-out in force (3 s, Corosync's default,
  // when it cannot be read).
  std::chrono::milliseconds departureHold{-1};
};

class CpgReplica : public gs::GsReplica {
 public:
  // Joins the CPG group; nullptr with *error set when Corosync cannot be reached.
  static std::unique_ptr<CpgReplica> start(CpgReplicaOptions options, std::string* error);
  ~CpgReplica() override = default;
  // The node number (Corosync node id) of this replica.
  virtual uint32_t node() const = 0;
  // True once this replica holds the group's state (alone, or received from an old member);
  // frames before that wait.
  virtual bool ready() const = 0;
  virtual void stop() = 0;
};

}  // namespace zq::corosync
