// The replica of group services that a node process runs over a totally ordered, virtually
// synchronous group (Corosync CPG; a fake bus in tests), without the transport: it turns the
// node's local client frames into messages to multicast, applies the delivered stream
// (messages and configuration changes, the same order on every member) to its GsCore, and
// yields what the node must do locally: frames to its own clients, deactivate commands of its
// own clients, messages to multicast.
//
// Ordered-stream rules, the same on every member so that all cores stay equal:
// - a client is named in the core by a key the stream assigns (the members' counter), so keys
//   never depend on who applies the stream;
// - a member that leaves fails all its clients; a node whose last member left is down for the
//   host membership; a joined member's node is up;
// - a phase's time limit passes when the lowest member says so (M_TIMEOUT with its serial). It
//   says so once the limit passed by its clock and every other member with a client whose vote
//   the phase waits for said the limit passed by its own (M_LATE; said again after every
//   configuration change, for a lowest member that did not hear it), or one more time limit went
//   by: a vote its member took before it said so comes before, however long that member's
//   multicasts were held;
// - a member that joins a group with old members waits for the state: at every configuration
//   change the lowest ready member multicasts its state, taken at that point, for every member
//   still waiting, tagged with the number of configuration changes since that member joined;
//   the joiner installs it and replays what it buffered after that change; its own open clients
//   whose frames lie before that point start over (they are dropped, as on a lost merge: their
//   answers came before that point or are lost), and the end of one of its clients that came
//   back before that point goes again when the state still counts that client. A sender that
//   left and came back, losing the merge, while the joiner waited gave its state up there: a
//   state of it that comes after counts from the joiner's wait, not from that merge. Members that all
//   join at once into an empty group start empty;
// - when two parts of the group merge again (members joined because their node came back into
//   the membership), each part had its own state: the part with more members keeps its state,
//   on a tie the part with the lowest member; every member of the other part drops its local
//   clients (they meet group services anew, as after a restart) and waits for the state like a
//   joiner;
// - a member waiting for the state says so (M_WAITING, with the members of the configuration it
//   waits in) at every configuration change. The state can be lost with a change: the members
//   that held it left before their state message went, or a part of members that all wait meets
//   another part and wins the merge, so that the other part gives its state up as well. When
//   every member of a configuration said it waits, nobody there holds a state: at that point of
//   the stream every one of them starts empty, as members that all join at once, and drops its
//   local clients (they meet group services anew). A part that started empty counts as any
//   other in a later merge. A member that says it waits where the ones holding the state did
//   not see it join (Corosync told them of no change) is sent the state as it stands at that
//   message, and replays what came after it. When that member was the one counted as sending
//   the state (the lowest ready member), the next lowest sends every member still waiting its
//   state there. Its word can come after the state it waited for
//   (it went before the state came): the others count it as waiting again and send the state
//   once more; the member, which holds the state already, counts itself the same way, sends
//   nothing a ready lowest member sends until that state has gone by, and keeps its own.
//   A waiting member says so again when another member says it waits in the same
//   configuration, and every few seconds while it waits: its word may have reached the ones
//   holding the state before Corosync told them of the same members, and they drop such a word.
// - Corosync can tell the members of one change different things. When a member that holds a
//   state is sent one by the lowest member, either for a merge it did not see (a state sent at
//   the change the sender saw it come back in, none taken here since that change) or while it
//   counts the sender as one that takes its own (each part kept its state for the other), the
//   lowest member's state stands: the member gives its own up, as on a lost merge, and waits.
// - the members check that their states agree: a few seconds after the stream last changed
//   something, the lowest ready member multicasts a check (M_CHECK); every ready member takes
//   a digest of its state where the check lies in the stream, and the lowest member multicasts
//   its own (M_DIGEST). A member whose digest there differs from the lowest member's gives its
//   state up and waits, as on a state of the lowest member that stands (its local clients start
//   over): whatever path of the stream let them part, they agree again. The lowest member never
//   gives its state up for a digest, and a digest counts only from the member that is the
//   lowest ready one in the receiver's view.
//
// Threads: none; the caller serialises every call.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/cu/env.h"
#include "platform/gs/gs_core.h"

namespace zq::wire {
class Reader;
}

namespace zq::gs {

// A member of the ordered group: a process on a node.
struct GroupMember {
  uint32_t node = 0;
  uint32_t pid = 0;
  auto operator<=>(const GroupMember&) const = default;
};

class GsOrderedReplica {
 public:
  struct Effects {
    std::vector<GsCore::Out> sends;             // conn = the local connection id
    std::vector<uint64_t> drops;                // local connections to close
    std::vector<GsCore::Deactivate> deactivations;  // conn = the local connection id
    std::vector<std::string> multicasts;        // in this order, after the ones before
    std::vector<std::string> logs;              // what the node process should log
  };

  GsOrderedReplica(uint32_t node, uint32_t pid);

  // A FAMILY_GS frame of a local client; false = malformed (nothing is sent for it).
  bool localFrame(uint64_t conn, const wire::Frame& f, Effects* fx);
  void localClosed(uint64_t conn, Effects* fx);

  // `merged`: the joined members that came with their node into the membership (a part of the
  // group that was cut off), not by joining the group.
  void confchg(const std::vector<GroupMember>& members, const std::vector<GroupMember>& left,
               const std::vector<GroupMember>& joined, Effects* fx, const std::vector<GroupMember>& merged = {});
  void deliver(const GroupMember& from, std::string_view msg, Effects* fx);

  // Pings due local clients, says which phases waiting for a local client's vote passed their
  // time limit and, on the lowest member, which phases end by their time limit; returns when to
  // call again. A ping's time runs from its PING written (pingWritten),
  // by its limit, without the time this member's multicasts were held.
  env::MonoTime tick(env::MonoTime now, Effects* fx);
  // The GS_PING `seq` that tick gave for local connection `conn` was written to the client.
  void pingWritten(uint64_t conn, uint32_t seq, env::MonoTime now);
  // This member cannot multicast from `now` (the group holds its messages) / can again. While
  // held, no local client is found late (saying so could not go anyway, and the client's answer
  // may wait behind what is held); once released, the outstanding pings' time runs on from
  // where the hold began for them.
  void sendsHeld(env::MonoTime now);
  void sendsReleased(env::MonoTime now);

  // A state message stands at the point of the stream it was taken for, counted in changes since
  // the sender last saw its receiver join: one that would reach the stream after a change the
  // sender had not applied when it took the state (held behind the sender's other messages, or
  // sent while a change waited) must not go. The sender sends the state again at that change.
  static bool isStateMessage(std::string_view msg);

  bool ready() const { return iv_ready; }
  const GsCore& coreForTest() const { return iv_core; }

 private:
  struct Origin {
    GroupMember member;
    uint64_t conn = 0;
    auto operator<=>(const Origin&) const = default;
  };
  struct Ping {
    env::MonoTime next{}, deadline{};
    env::MonoTime written{};  // of the outstanding PING
    uint32_t seq = 0;   // 0 = none outstanding
    bool late = false;
  };
  struct Confchg {
    std::vector<GroupMember> members, left, joined, merged;
  };
  struct Delivered {
    GroupMember from;
    std::string msg;
  };
  using Event = std::variant<Confchg, Delivered>;
  // A member waiting for the state: the configuration changes since it began to wait here, from
  // the change it joined in (anchor 0) or from the point of the stream where it said it waits
  // (the serial of that M_WAITING) although the ones here had not seen it join.
  struct Wait {
    uint32_t changes = 0;
    uint32_t anchor = 0;
  };

  void apply(const Event& e, Effects* fx);
  void applyConfchg(const Confchg& c, Effects* fx);
  void applyMessage(const GroupMember& from, std::string_view msg, Effects* fx);
  // On a merge: true when this member's part gives up its state.
  bool losesMerge(const Confchg& c) const;
  void giveUpState(const std::vector<GroupMember>& members, Effects* fx);
  // Waiting for the state in a configuration of these members: says so to them.
  void waitIn(const std::vector<GroupMember>& members, Effects* fx);
  // Its word that it waits in iv_waitIn, with the next serial.
  void sayWaiting(Effects* fx);
  // Nobody in the configuration holds a state: the group starts empty here.
  void startEmpty(const std::vector<GroupMember>& members);
  void heardWaiting(const GroupMember& from, wire::Reader& r, Effects* fx);
  void takeState(const GroupMember& from, std::string_view msg, Effects* fx);
  void sendStates(Effects* fx);
  void sendState(const GroupMember& to, const Wait& w, Effects* fx);
  // A ready member hears a member say it waits.
  void waitingHeard(const GroupMember& from, wire::Reader& r, Effects* fx);
  std::string replicaState() const;
  // A digest of what must agree on every ready member: the core and the keys it knows.
  uint64_t digest() const;
  // The lowest ready member's digest, at its check of `serial`, against this member's there.
  void digestHeard(const GroupMember& from, uint32_t serial, uint64_t theirs, Effects* fx);
  bool restoreState(std::string_view data);
  uint64_t keyOf(const Origin& o, bool create);
  void dropKey(uint64_t key);
  void collect(Effects* fx);
  bool isMe(const GroupMember& m) const { return m.node == iv_me.node && m.pid == iv_me.pid; }
  // Whether a client of the core (by its key) is one of this member's.
  bool mine(uint64_t key) const {
    auto it = iv_origins.find(key);
    return it != iv_origins.end() && isMe(it->second.member);
  }
  bool lowestReady() const;

  GroupMember iv_me;
  GsCore iv_core;
  bool iv_ready = false;
  bool iv_joined = false;           // saw its own join
  bool iv_tookSinceChange = false;  // took a state (or started empty) after the last change
  // Gave its state up at a message, not at a change: a state sent for a change (not for its word
  // that it waits) stands before that point, and it takes none until the next change.
  bool iv_anchoredOnly = false;
  std::vector<Event> iv_buffer;     // events after the own join, while not ready
  // Replicated beside the core:
  std::vector<GroupMember> iv_members;
  std::map<Origin, uint64_t> iv_keys;
  std::map<uint64_t, Origin> iv_origins;
  uint64_t iv_nextKey = 1;
  std::map<GroupMember, Wait> iv_waiting;
  // Local only:
  std::map<uint64_t, Ping> iv_pings;
  std::set<uint64_t> iv_timeoutsSent;
  std::set<uint64_t> iv_lateSent;                     // phases it said passed their time limit here
  std::map<uint64_t, std::set<GroupMember>> iv_lateHeard;  // phase -> members that said so
  std::set<uint64_t> iv_closing;    // closed locally, its M_CLOSED not yet back: nothing more to it
  std::set<uint64_t> iv_open;       // local connections that sent a frame and are not closed
  // While waiting: the members of the configuration it waits in, and those of them that said
  // they wait there too.
  std::vector<GroupMember> iv_waitIn;
  std::set<GroupMember> iv_heardWaiting;
  uint32_t iv_nextPing = 1;
  bool iv_sendsHeld = false;
  env::MonoTime iv_heldSince{};
  // Checks of agreement: this member's digests where a check lay, by sender and serial (the
  // last few); on the lowest ready member, whether the stream changed anything since its last
  // check and when the next may go.
  std::map<std::pair<GroupMember, uint32_t>, uint64_t> iv_checks;
  bool iv_changedSinceCheck = false;
  env::MonoTime iv_checkAt{};
  uint32_t iv_checkSerial = 0;
  uint32_t iv_waitSerial = 0;       // of its last M_WAITING
  env::MonoTime iv_waitAgain{};     // while waiting: when it says so again
};

}  // namespace zq::gs
