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
#include <thread>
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
  bool silent = false;             // this host's ring passed it no token for longer than the
                                   // silence bound (RingSilence): votequorum's state is stale
  RingId silentFrom;               // the membership votequorum had told of when the ring last
                                   // passed this host a token (RingSilence::lastTokenRing)
};

// Corosync's token and consensus time-outs in force (runtime.config.totem.token and .consensus);
// `read` false, and Corosync's own defaults (a token of 3 s, consensus 1.2 times that), when they
// cannot be read.
struct TotemTimeouts {
  std::chrono::milliseconds token{3000}, consensus{3600};
  bool read = false;
};
TotemTimeouts totemTimeouts();

// How long a host counts the membership it had once its ring passes it no token any more: twice
// the token and consensus time-outs. Corosync forms the membership of the hosts that keep the
// quorum a token and a consensus time-out after the token stopped, a round of consensus more
// when packets are lost (so they do not pass the bound and count themselves out), while a host
// that loses packets can stay in Corosync's gathering of a membership for longer than the
// departure hold: votequorum tells it nothing new meanwhile, and without the bound it would keep
// running what the others start once they passed its departure.
std::chrono::milliseconds silenceBound(const TotemTimeouts& t);

// How long a departure waits in group services before they hear of it (CpgReplicaOptions::
// departureHold), and a gain of quorum through a merge before it shows (QuorumShown): long
// enough that the host that left has seen its loss first. The others form the membership that
// leaves a host out no earlier than a token or a consensus time-out after the token stopped
// going round (the host that left is waited for that long); that host's ring passed it the
// token last no later than a round of the token after that, and it counts itself out once the
// silence bound has passed since (or sooner, when votequorum tells it of a membership without
// quorum). So: the silence bound, less the shorter of the token and consensus time-outs, and
// half a consensus time-out more for the token's last round, the reading of its count and the
// reset of the node (2 s with the tests' 500 and 600 ms, 12 s with Corosync's defaults).
std::chrono::milliseconds departureHold(const TotemTimeouts& t);

// Corosync's counts of this host's ring (its statistics map, stats.srp.*): the tokens it received
// (orf_token_rx), its entries into the operational state (operational_entered) and into the
// states that form a membership (gather_entered, commit_entered and recovery_entered, summed).
struct RingCounts {
  uint64_t tokens = 0, operational = 0, forming = 0;
};

// Reads them through `get` (a key of Corosync's statistics map to its value; false when it could
// not be read); false when one could not. The tokens first: a state entered while the others are
// read counts as entered before the tokens were read (a token that came as the ring became
// operational counts as of that ring, one that came as the ring left it as of a forming one).
using StatsGet = std::function<bool(const char* key, uint64_t* value)>;
bool readRingCounts(const StatsGet& get, RingCounts* counts);

// The tokens this host received while its ring was operational, from the ring's counts read one
// after the other: what RingSilence follows. A ring that forms a membership passes the token as
// well (its recovery goes round until the messages of the old one are passed on); a host losing
// packets can go on forming memberships with some hosts that never become operational, for
// longer than the others' departure hold, while the others form one without it: with those
// tokens counted, its ring would not fall silent and it would keep what votequorum told it last.
// Corosync enters the operational state only from recovery and leaves it only into gathering,
// so the ring is operational from a read that finds it entered the operational state to one that
// finds it entered a forming state and not the operational one. Both in one read (a membership
// formed at once, a merge) count as ending operational: counted otherwise, a good ring's tokens
// would stay uncounted until it formed its next membership; a ring that became operational and
// left it again within one read, to hang in a recovery after, is the case this misses.
class OperationalTokens {
 public:
  // The counts read now; the count of tokens received while the ring was operational, as far as
  // the reads show (a token since the read before, while operational, moves it). The first read
  // counts the ring as operational.
  uint64_t add(const RingCounts& counts);
  bool operational() const { return iv_operational; }

 private:
  bool iv_seen = false;
  bool iv_operational = true;
  RingCounts iv_last;
  uint64_t iv_count = 0;
};

// Reads the ring's counts (through `get`, every `every`) on a thread of its own and keeps the
// count of operational tokens read last. Corosync answers no read while a membership synchronises
// its services, for as long as that takes: the count stays the last one read meanwhile. stop()
// waits on no such read: the thread ends once it comes back. `done` runs on the thread as it
// ends, whether stop waited for it or not (the release of what `get` reads through).
class RingCountReader {
 public:
  RingCountReader(StatsGet get, std::chrono::milliseconds every, std::function<void()> done = {});
  ~RingCountReader() { stop(); }
  RingCountReader(const RingCountReader&) = delete;
  RingCountReader& operator=(const RingCountReader&) = delete;
  // The count of operational tokens read last; false while none was read.
  bool tokens(uint64_t* count) const;
  void stop();

 private:
  struct Shared;
  static void run(const std::shared_ptr<Shared>& shared);
  std::shared_ptr<Shared> iv_shared;  // the thread's too: it outlives this when stop waits not
  std::thread iv_thread;
};

// Whether this host's ring still passes it Corosync's token, from the count of tokens it received
// while operational (OperationalTokens) read now and then: silent once no new token came for
// longer than the bound. The token goes round a working ring every few tens of milliseconds, busy
// or not; while Corosync forms a new membership none counts. A reading that finds the count moved
// counts as a token now (a reader that ran late does not make the ring look silent).
// Corosync answers no read of the count while a membership it formed synchronises its services,
// for as long as that takes (through the gathering of a later membership too), and then with the
// tokens of that time. So the count is read on a thread of its own (RingCountReader): while a read waits the last
// count read stands (the wait counts as silence), and a count that moved counts as a token when
// the reader has it. A silence may then show just as votequorum tells of the membership whose
// synchronisation ended the wait: it keeps the membership told of when the count last moved
// (lastTokenRing), and one told of since is newer than the silence.
class RingSilence {
 public:
  using Time = std::chrono::steady_clock::time_point;
  explicit RingSilence(std::chrono::milliseconds bound = std::chrono::milliseconds(0)) : iv_bound(bound) {}
  void setBound(std::chrono::milliseconds bound) { iv_bound = bound; }
  // The count read at `now`, with the membership votequorum last told of by then; whether the
  // ring is silent from then on. A bound of 0: never.
  bool sample(Time now, uint64_t tokens, RingId ring = {});
  bool silent() const { return iv_silent; }
  // The membership told of when the count last moved (or was first read).
  RingId lastTokenRing() const { return iv_ring; }

 private:
  std::chrono::milliseconds iv_bound;
  bool iv_seen = false;
  uint64_t iv_tokens = 0;
  Time iv_since{};  // when the count was first read at its value
  RingId iv_ring;   // the membership told of then
  bool iv_silent = false;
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
// without a merge show as shownQuorum says; a loss at once. A host whose ring went silent
// (RingSilence) shows no quorum, and counts no member, while it is silent and until votequorum
// tells of a membership other than the one it had told of at the ring's last token (`silentFrom`):
// Corosync forms a new one after any silence, and the gain it brings is held as any merge's. A
// membership told of before the silence showed, but after that token, ends it too (Corosync
// answers no reading of the count while it synchronises, so the silence can show late).
class QuorumShown {
 public:
  using Time = std::chrono::steady_clock::time_point;  // real time, as Corosync's time-outs are
  explicit QuorumShown(std::chrono::milliseconds hold = std::chrono::milliseconds(0), std::vector<uint32_t> hosts = {})
      : iv_hold(hold), iv_hosts(std::move(hosts)) {}
  void setHold(std::chrono::milliseconds hold) { iv_hold = hold; }
  void setHosts(std::vector<uint32_t> hosts) { iv_hosts = std::move(hosts); }
  // votequorum's state at `now` (its flag, the member nodes, the membership it told of last) and
  // whether group services reached that membership and the ring is silent (since the ring's last
  // token in `silentFrom`): what is shown from then on (0 quorate, 2 not, -1 nothing yet).
  int update(Time now, bool quorate, const std::vector<uint32_t>& members, bool reached, bool silent = false,
             RingId ring = {}, RingId silentFrom = {});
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
  bool iv_silenced = false;  // the ring went silent after a token in iv_silentRing, no other told of since
  RingId iv_silentRing;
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
