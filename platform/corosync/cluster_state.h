// Quorum and node state from Corosync, for a node process's NRV.PeerDomain (quorum state) and
// NRV.PeerNode (OpState) resources: votequorum's quorate flag (two_node and wait_for_all are
// honoured by votequorum itself, as corosync.conf sets them) and the nodes of the current
// membership (votequorum's node list, refreshed on every quorum notification).
//
// Threads: one own thread dispatches Corosync; the getters may be called from any thread; the
// change callback runs on the own thread, after the new state is visible to the getters.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zq::corosync {

struct ClusterNode {
  uint32_t node = 0;   // Corosync node id = the domain's node number
  bool up = false;     // member of the current membership
  bool operator==(const ClusterNode&) const = default;
};

// A Corosync membership (totem ring): its representative node and sequence number.
struct RingId {
  uint32_t node = 0;
  uint64_t seq = 0;
  bool operator==(const RingId&) const = default;
};

struct ClusterSnapshot {
  bool quorate = false;
  uint32_t expectedVotes = 0;
  uint32_t totalVotes = 0;
  uint32_t quorum = 0;          // votes needed
  std::vector<ClusterNode> nodes;  // the nodes votequorum reports (members, and nodes it knows as
                                   // dead or leaving), by node number
  RingId ring;                     // the membership votequorum last told of (seq 0: none yet)
};

// What a node shows of the quorum (0 quorate, 2 not; -1 nothing yet) after `shown`, given
// votequorum's flag and whether its group services have reached the membership votequorum
// last told of (CpgReplica::appliedRing equal to ClusterSnapshot::ring). A loss shows at once; a gain only once group services
// have reached that membership: when a part that was cut off merges back, its group state is
// given up and its programs end first, so that they never act on the quorum with the group state
// they had while cut off (votequorum tells of the merge before a departure that came with it has
// passed its hold).
int shownQuorum(int shown, bool quorate, bool reached);

// What a node shows of the quorum as votequorum's changes come in (shownQuorum's rule), and the
// hold of a quorum gained through a merge. When this host had no quorum (alone, or in a part
// without it) and a change that adds members makes it quorate, a host of the other side may
// still count the members that came here as its own and run its groups with the quorum it had:
// Corosync tells a host of its loss up to a token and a consensus time-out after the others.
// So such a gain shows only once `hold` (the departure hold of group services) has passed since
// the last change that added members while this host had no quorum or its gain was not shown
// yet; by then that host has seen its loss and reset. A membership of every host of the
// cluster (`hosts`) has no other side: the gain it brings is not held. A quorum kept through a
// change, a first one at start (Corosync quorate before this process followed it) and a gain
// without a merge show as shownQuorum says; a loss at once.
class QuorumShown {
 public:
  using Time = std::chrono::steady_clock::time_point;  // real time, as Corosync's time-outs are
  explicit QuorumShown(std::chrono::milliseconds hold = std::chrono::milliseconds(0), std::vector<uint32_t> hosts = {})
      : iv_hold(hold), iv_hosts(std::move(hosts)) {}
  void setHold(std::chrono::milliseconds hold) { iv_hold = hold; }
  void setHosts(std::vector<uint32_t> hosts) { iv_hosts = std::move(hosts); }
  // votequorum's state at `now` (its flag, the member nodes) and whether group services reached
  // that membership: what is shown from then on (0 quorate, 2 not, -1 nothing yet).
  int update(Time now, bool quorate, const std::vector<uint32_t>& members, bool reached);
  int shown() const { return iv_shown; }
  // When a gain held behind a merge may show (update again then); Time::max() when none waits.
  Time due() const { return iv_merged ? iv_mergedAt + iv_hold : Time::max(); }
  // A gain waits for the hold: votequorum is quorate, the quorum not shown, the hold not passed.
  bool holding() const { return iv_merged && iv_quorate && iv_shown != 0; }

 private:
  std::chrono::milliseconds iv_hold;
  std::vector<uint32_t> iv_hosts;  // every host of the cluster (empty: not known)
  int iv_shown = -1;
  bool iv_seen = false;      // a state came in (the members below are the last one's)
  bool iv_quorate = false;   // votequorum's flag in it
  std::vector<uint32_t> iv_members;
  bool iv_merged = false;    // a merge's hold has not passed (since iv_mergedAt)
  Time iv_mergedAt{};
};

// Whether a node shows another host's node up (NRV.PeerNode's OpState) after `shown`, given that
// votequorum has that host in the membership (`member`), its node process is linked here
// (`linked`) and group services have reached the membership votequorum last told of (`reached`,
// as for shownQuorum). A loss shows at once; a return only once group services have reached the
// membership that brought it back. A host that comes back while group services still hold its
// departure would otherwise show its node up with its programs' fresh states while the daemons
// here still count its old ones in their group: the master acts on both, starting on the node
// what it runs again, then, when the departure passes, elsewhere as if nothing ran there.
bool shownNodeUp(bool shown, bool member, bool linked, bool reached);

class ClusterState {
 public:
  // Connects to votequorum; nullptr with *error set when Corosync cannot be reached.
  // `onChange` (may be empty) runs after every change of the snapshot.
  static std::unique_ptr<ClusterState> start(std::function<void()> onChange, std::string* error);
  virtual ~ClusterState() = default;
  virtual ClusterSnapshot snapshot() const = 0;
  virtual bool quorate() const = 0;
  // OpState of a node: up while it is in the current membership.
  virtual bool nodeUp(uint32_t node) const = 0;
  // This host's node id.
  virtual uint32_t localNode() const = 0;
  virtual void stop() = 0;
};

}  // namespace zq::corosync
