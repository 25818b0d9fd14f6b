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
// Threads: see GsReplica; one own thread dispatches CPG and multicasts, in the order the
// replica made them, what the local clients' frames and the stream gave: onLocalFrame and
// onLocalClosed never wait for Corosync. While Corosync holds a multicast (it answers "try again"
// while it forms a membership) the messages wait in an outbox, which takes at most 4096 messages
// or 32 MiB: past that onLocalFrame refuses a client's frame other than a PONG (the node process
// closes that connection; a connection's end is always taken). The time Corosync holds the
// multicasts does not count against the local clients' pings. stop() (or the destructor) leaves
// the group and joins the thread; what still waits in the outbox is dropped.
#pragma once

#include <cstdint>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/corosync/cluster_state.h"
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
  // Runs (on the replica's thread, without its locks, after the local effects of what came
  // before) each time the replica has applied a change of Corosync's membership; may be empty.
  std::function<void()> membershipApplied;
  // How long a departure from the group waits before group services hear of it, and what the
  // stream brings after it waits with it. The rule it keeps: the side that keeps the quorum acts
  // on a departure only after the host that left can have seen it has no quorum (and reset its
  // node). A host cut off at once forms its membership alone at most a token time-out and a
  // consensus time-out after the last it heard of the others; one that loses packets, or whose
  // cut takes a while, can keep gathering a membership for longer while votequorum still tells
  // it of the old one, so a host counts itself without quorum once its ring has passed it no
  // token for the silence bound (corosync::silenceBound). The hold covers that bound from the
  // formation of the others' membership (corosync::departureHold). Measured on the test hosts
  // (token 500 ms, consensus 600 ms): a host cut off at once learned of it up to 10 ms after the
  // others (mostly before them); one that the others blocked one after the other, in about
  // 0.3 s, 584 ms after them; one that lost half its packets gathered 2.5 s, formed its
  // membership with every host again and was never told of a loss. Its reset followed in
  // 11-24 ms. Negative: corosync::departureHold of the time-outs in force (of Corosync's
  // defaults, 12 s, when they cannot be read).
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
  // The last Corosync membership (totem ring) that the applied stream reached, once the local
  // effects of what came before it ran: a change held behind a departure is not there yet.
  // seq 0 before the first.
  virtual RingId appliedRing() const = 0;
  // How long a departure waits here (CpgReplicaOptions::departureHold as resolved at start).
  virtual std::chrono::milliseconds departureHold() const = 0;
  virtual void stop() = 0;
};

}  // namespace zq::corosync
