// Replicas of group services over a fake totally ordered group: every member applies the same
// stream, clients get their notifications only from their own node's replica, a member that
// leaves fails its providers, a late joiner receives the state, and a time limit ends a phase
// on every member at the same point.
#include "platform/gs/gs_ordered_replica.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <variant>

#include "platform/rmc/wire.h"

namespace zq::gs {
namespace {

// The ordered group: one queue of events that every member present at that point applies.
class Bus {
 public:
  struct Msg {
    GroupMember from;
    std::string body;
  };
  struct Change {
    std::vector<GroupMember> left, joined;
  };

  void join(GroupMember m) {
    iv_replicas.try_emplace(m, m.node, m.pid);
    iv_queue.push_back(Change{{}, {m}});
    pump();
  }
  void leave(GroupMember m) {
    iv_queue.push_back(Change{{m}, {}});
    pump();
  }
  void frame(GroupMember m, uint64_t conn, uint16_t type, const std::string& body, uint32_t seq = 1) {
    wire::Frame f;
    f.family = wire::FAMILY_GS;
    f.type = type;
    f.seq = seq;
    f.body = body;
    GsOrderedReplica::Effects fx;
    ASSERT_TRUE(iv_replicas.at(m).localFrame(conn, f, &fx));
    take(m, fx);
    pump();
  }
  void tick(GroupMember m) {
    GsOrderedReplica::Effects fx;
    iv_replicas.at(m).tick(env::monoNow(), &fx);
    take(m, fx);
    pump();
  }
  GsOrderedReplica& replica(GroupMember m) { return iv_replicas.at(m); }
  // The group holds a member's multicasts from now on / sends what it held, in order.
  void hold(GroupMember m) { iv_held[m]; }
  void release(GroupMember m) {
    for (Msg& msg : iv_held[m]) iv_queue.push_back(std::move(msg));
    iv_held.erase(m);
    pump();
  }
  // Notifications a member's local client got, by type.
  std::vector<GsNotify> notes(GroupMember m, uint32_t type) {
    std::vector<GsNotify> out;
    for (const GsCore::Out& o : iv_sent[m]) {
      GsNotify n;
      if (o.type == GS_NOTIFY && decode(o.body, &n) && n.type == type) out.push_back(n);
    }
    return out;
  }
  std::vector<GsCore::Out>& sent(GroupMember m) { return iv_sent[m]; }
  // What a member multicast, in its order.
  const std::vector<std::string>& multicast(GroupMember m) { return iv_multicast[m]; }

 private:
  void take(GroupMember m, GsOrderedReplica::Effects& fx) {
    for (std::string& b : fx.multicasts) {
      iv_multicast[m].push_back(b);
      auto held = iv_held.find(m);
      if (held != iv_held.end()) held->second.push_back(Msg{m, std::move(b)});
      else iv_queue.push_back(Msg{m, std::move(b)});
    }
    for (GsCore::Out& o : fx.sends) iv_sent[m].push_back(std::move(o));
  }
  void pump() {
    while (!iv_queue.empty()) {
      auto e = std::move(iv_queue.front());
      iv_queue.pop_front();
      if (auto* c = std::get_if<Change>(&e)) {
        for (const GroupMember& l : c->left) {
          iv_members.erase(std::remove(iv_members.begin(), iv_members.end(), l), iv_members.end());
        }
        for (const GroupMember& j : c->joined) iv_members.push_back(j);
        for (const GroupMember& l : c->left) iv_replicas.erase(l);
        for (const GroupMember& m : iv_members) {
          GsOrderedReplica::Effects fx;
          iv_replicas.at(m).confchg(iv_members, c->left, c->joined, &fx);
          take(m, fx);
        }
        continue;
      }
      const Msg& msg = std::get<Msg>(e);
      for (const GroupMember& m : iv_members) {
        GsOrderedReplica::Effects fx;
        iv_replicas.at(m).deliver(msg.from, msg.body, &fx);
        take(m, fx);
      }
    }
  }

  std::map<GroupMember, GsOrderedReplica> iv_replicas;
  std::vector<GroupMember> iv_members;
  std::deque<std::variant<Msg, Change>> iv_queue;
  std::map<GroupMember, std::vector<GsCore::Out>> iv_sent;
  std::map<GroupMember, std::vector<std::string>> iv_multicast;
  std::map<GroupMember, std::vector<Msg>> iv_held;
};

const GroupMember A{1, 100}, B{2, 200}, C{3, 300}, D{4, 400};

std::string joinReq(int16_t instance, int phases = HA_GS_1_PHASE, uint32_t timeLimit = 10) {
  GsRequest r;
  r.op = OP_JOIN;
  r.object = 7;
  r.group = "g";
  r.instance = instance;
  r.attrs.size = HA_GS_GROUP_ATTRIBUTES_SIZE;
  r.attrs.numPhases = phases;
  r.attrs.defaultVote = HA_GS_VOTE_APPROVE;
  r.attrs.timeLimit = timeLimit;
  return encode(r);
}

std::string stateReq(const std::string& value, uint32_t phases = HA_GS_1_PHASE) {
  GsRequest r;
  r.op = OP_STATE;
  r.object = 7;
  r.group = "g";
  r.phases = phases;
  r.hasState = true;
  r.state = value;
  return encode(r);
}

std::string voteReq(uint32_t vote) {
  GsRequest r;
  r.op = OP_VOTE;
  r.object = 7;
  r.group = "g";
  r.vote = vote;
  return encode(r);
}

// Each of `who` has one local client (connection 5) that joins "g", in that order.
void joinAll(Bus& bus, const std::vector<GroupMember>& who, int phases = HA_GS_1_PHASE) {
  for (const GroupMember& m : who) bus.join(m);
  for (const GroupMember& m : who) {
    bus.frame(m, 5, GS_REQUEST, joinReq(static_cast<int16_t>(m.node), phases));
    // An n-phase join waits for every member's vote.
    if (phases == HA_GS_N_PHASE) {
      for (const GroupMember& v : who) {
        if (!bus.notes(v, HA_GS_N_PHASE_NOTIFICATION).empty()) bus.frame(v, 5, GS_REQUEST, voteReq(HA_GS_VOTE_APPROVE));
      }
    }
  }
}

TEST(GsOrderedReplica, AProposalCommitsOnEveryMemberAndEachClientHearsOnlyFromItsOwnNode) {
  Bus bus;
  joinAll(bus, {A, B, C});
  bus.frame(B, 5, GS_REQUEST, stateReq("v1"));
  for (const GroupMember& m : {A, B, C}) {
    std::vector<GsNotify> ok = bus.notes(m, HA_GS_APPROVED_NOTIFICATION);
    ASSERT_FALSE(ok.empty()) << m.node;
    EXPECT_EQ(ok.back().request, static_cast<uint32_t>(HA_GS_STATE_VALUE_CHANGE));
    EXPECT_EQ(ok.back().proposedState, "v1");
    EXPECT_EQ(ok.back().current.size(), 3u);
    for (const GsCore::Out& o : bus.sent(m)) EXPECT_EQ(o.conn, 5u);  // the local connection id
  }
  // The reply goes only to the proposer's node.
  auto replies = [&](GroupMember m) {
    return std::count_if(bus.sent(m).begin(), bus.sent(m).end(), [](const GsCore::Out& o) { return o.type == GS_REPLY; });
  };
  EXPECT_EQ(replies(B), 2);
  EXPECT_EQ(replies(A), 1);
  EXPECT_EQ(bus.replica(A).coreForTest().snapshot(), bus.replica(B).coreForTest().snapshot());
  EXPECT_EQ(bus.replica(A).coreForTest().snapshot(), bus.replica(C).coreForTest().snapshot());
}

TEST(GsOrderedReplica, AMemberThatLeavesFailsItsProvidersOnTheOthers) {
  Bus bus;
  joinAll(bus, {A, B, C});
  bus.leave(A);
  for (const GroupMember& m : {B, C}) {
    std::vector<GsNotify> ok = bus.notes(m, HA_GS_APPROVED_NOTIFICATION);
    ASSERT_FALSE(ok.empty());
    EXPECT_EQ(ok.back().request, static_cast<uint32_t>(HA_GS_FAILURE_LEAVE));
    ASSERT_EQ(ok.back().changing.size(), 1u);
    EXPECT_EQ(ok.back().changing[0].node, 1);
  }
  EXPECT_EQ(bus.replica(B).coreForTest().snapshot(), bus.replica(C).coreForTest().snapshot());
}

TEST(GsOrderedReplica, ALateJoinerGetsTheStateAndTakesPartFromThere) {
  Bus bus;
  joinAll(bus, {A, B});
  bus.frame(A, 5, GS_REQUEST, stateReq("before"));
  bus.join(D);
  ASSERT_TRUE(bus.replica(D).ready());
  EXPECT_EQ(bus.replica(D).coreForTest().snapshot(), bus.replica(A).coreForTest().snapshot());
  bus.frame(D, 5, GS_REQUEST, joinReq(4));
  std::vector<GsNotify> ok = bus.notes(D, HA_GS_APPROVED_NOTIFICATION);
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0].currentState, "before");
  EXPECT_EQ(ok[0].current.size(), 3u);
  // The oldest member leaves: the joiner is a full member that carries on.
  bus.leave(A);
  bus.frame(B, 5, GS_REQUEST, stateReq("after"));
  EXPECT_EQ(bus.notes(D, HA_GS_APPROVED_NOTIFICATION).back().proposedState, "after");
  EXPECT_EQ(bus.replica(D).coreForTest().snapshot(), bus.replica(B).coreForTest().snapshot());
}

TEST(GsOrderedReplica, TheLowestMemberEndsAPhaseWhoseTimeLimitPassedOnEveryMember) {
  env::ManualClock clock;
  env::Clock* old = env::setClockForTest(&clock);
  Bus bus;
  joinAll(bus, {A, B, C}, HA_GS_N_PHASE);
  ASSERT_EQ(bus.replica(A).coreForTest().snapshot(), bus.replica(C).coreForTest().snapshot());
  bus.frame(C, 5, GS_REQUEST, stateReq("late", HA_GS_N_PHASE));
  bus.frame(C, 5, GS_REQUEST, voteReq(HA_GS_VOTE_APPROVE), 2);
  bus.frame(B, 5, GS_REQUEST, voteReq(HA_GS_VOTE_APPROVE), 2);
  // A never votes. Only the lowest member (A) may say the time passed; B's tick says nothing.
  clock.advance(std::chrono::seconds(11));
  bus.tick(B);
  EXPECT_TRUE(bus.notes(B, HA_GS_ANNOUNCEMENT_NOTIFICATION).empty());
  bus.tick(A);
  for (const GroupMember& m : {A, B, C}) {
    ASSERT_FALSE(bus.notes(m, HA_GS_ANNOUNCEMENT_NOTIFICATION).empty()) << m.node;
    EXPECT_EQ(bus.notes(m, HA_GS_ANNOUNCEMENT_NOTIFICATION).back().code, static_cast<uint32_t>(HA_GS_TIME_LIMIT_EXCEEDED));
    EXPECT_EQ(bus.notes(m, HA_GS_APPROVED_NOTIFICATION).back().proposedState, "late");
  }
  EXPECT_EQ(bus.replica(A).coreForTest().snapshot(), bus.replica(B).coreForTest().snapshot());
  env::setClockForTest(old);
}

// A phase waits for the vote of B's client (A and C voted; the limit is 10 s). The lowest member
// (A) ends it by its time limit once B said the limit passed there, or one more limit (at 20 s)
// went by without B's word: a vote B took before that comes first, however long B's multicasts
// were held, and a client that never votes still ends the phase by the limit, exactly then.
TEST(GsOrderedReplica, APhaseEndsByItsTimeLimitOnceTheVotersMemberSaidSoAndAVoteItsMulticastsHeldIsNotLate) {
  struct Case {
    const char* what;
    int voteAt;           // s after the phase began; -1: never
    int heldFrom, heldTo;  // B's multicasts; heldFrom == heldTo: never held
    bool bSays;           // B ticks (says when the limit passed there)
    int endsAt;           // s: the phase ends by its time limit then; -1: by B's vote
  };
  for (const Case& c : std::vector<Case>{
           {"a vote", 5, 0, 0, true, -1},
           {"a vote held past the limit", 5, 2, 15, true, -1},
           {"a vote held until the last second", 9, 9, 19, true, -1},
           {"no vote", -1, 0, 0, true, 10},
           {"no vote, held", -1, 2, 15, true, 15},
           {"no vote, no word of B", -1, 0, 0, false, 20},
           {"a vote held past the second limit", 5, 2, 25, true, 20},
       }) {
    SCOPED_TRACE(c.what);
    env::ManualClock clock;
    env::Clock* old = env::setClockForTest(&clock);
    Bus bus;
    joinAll(bus, {A, B, C}, HA_GS_N_PHASE);
    const env::MonoTime t0 = env::monoNow();
    bus.frame(A, 5, GS_REQUEST, stateReq("v", HA_GS_N_PHASE));
    bus.frame(A, 5, GS_REQUEST, voteReq(HA_GS_VOTE_APPROVE), 2);
    bus.frame(C, 5, GS_REQUEST, voteReq(HA_GS_VOTE_APPROVE), 2);
    auto timedOut = [&] { return !bus.notes(A, HA_GS_ANNOUNCEMENT_NOTIFICATION).empty(); };
    for (int at = 0; at <= 30; ++at) {
      clock.advance(t0 + std::chrono::seconds(at) - env::monoNow());
      if (at == c.heldFrom && c.heldFrom != c.heldTo) bus.hold(B);
      if (at == c.voteAt) bus.frame(B, 5, GS_REQUEST, voteReq(HA_GS_VOTE_APPROVE), 2);
      if (at == c.heldTo && c.heldFrom != c.heldTo) bus.release(B);
      if (c.bSays) bus.tick(B);
      bus.tick(A);
      ASSERT_EQ(timedOut(), c.endsAt >= 0 && at >= c.endsAt) << at;
    }
    EXPECT_EQ(timedOut(), c.endsAt >= 0);
    for (const GroupMember& m : {A, B, C}) {
      std::vector<GsNotify> ok = bus.notes(m, HA_GS_APPROVED_NOTIFICATION);
      ASSERT_FALSE(ok.empty()) << m.node;
      EXPECT_EQ(ok.back().request, static_cast<uint32_t>(HA_GS_STATE_VALUE_CHANGE)) << m.node;
      EXPECT_EQ(ok.back().proposedState, "v") << m.node;
    }
    EXPECT_EQ(bus.replica(A).coreForTest().snapshot(), bus.replica(B).coreForTest().snapshot());
    env::setClockForTest(old);
  }
}

// Two parts that formed apart (each alone, each with a member in "g") meet: the part with the
// lowest member keeps its state, the other drops its client and takes that state.
TEST(GsOrderedReplica, WhenTwoPartsMergeOneKeepsItsStateAndTheOtherDropsItsClientsAndTakesIt) {
  GsOrderedReplica a(A.node, A.pid), b(B.node, B.pid);
  GsOrderedReplica::Effects fa, fb;
  a.confchg({A}, {}, {A}, &fa);
  b.confchg({B}, {}, {B}, &fb);
  wire::Frame f{wire::FAMILY_GS, GS_REQUEST, 1, joinReq(1)};
  ASSERT_TRUE(a.localFrame(5, f, &fa));
  f.body = joinReq(2);
  ASSERT_TRUE(b.localFrame(5, f, &fb));
  a.deliver(A, fa.multicasts.at(0), &fa);
  b.deliver(B, fb.multicasts.at(0), &fb);
  ASSERT_NE(a.coreForTest().snapshot(), b.coreForTest().snapshot());
  fa = {};
  fb = {};
  a.confchg({A, B}, {}, {B}, &fa, {B});
  b.confchg({A, B}, {}, {A}, &fb, {A});
  EXPECT_TRUE(fa.drops.empty());
  EXPECT_EQ(fb.drops, std::vector<uint64_t>{5});
  EXPECT_FALSE(b.ready());
  ASSERT_EQ(fa.multicasts.size(), 1u);  // the state, for B
  ASSERT_EQ(fb.multicasts.size(), 1u);  // B says it waits
  const std::string waiting = fb.multicasts[0];
  a.deliver(B, waiting, &fa);
  b.deliver(B, waiting, &fb);
  EXPECT_FALSE(b.ready());  // A did not say it waits: B waits for A's state
  a.deliver(A, fa.multicasts[0], &fa);
  b.deliver(A, fa.multicasts[0], &fb);
  EXPECT_TRUE(b.ready());
  EXPECT_EQ(a.coreForTest().snapshot(), b.coreForTest().snapshot());
}

// Members cut into parts, each part a configuration of its own: what a member multicasts goes,
// in one order, to the members of the part it is in when it goes; what was still to go when the
// part changed is lost (as a message Corosync still refused while it formed the membership).
class Parts {
 public:
  explicit Parts(const std::vector<GroupMember>& all) {
    for (const GroupMember& m : all) iv_replicas.try_emplace(m, m.node, m.pid);
  }
  // Each member forms a part alone, with a client (connection 5) in group "g".
  void startAlone() {
    for (auto& [m, r] : iv_replicas) {
      GsOrderedReplica::Effects fx;
      r.confchg({m}, {}, {m}, &fx);
      take(m, fx);
      frame(m, 5, joinReq(static_cast<int16_t>(m.node)));
      flush({m});
    }
  }
  // The part `members` forms; `from` are the parts its members were in (each member hears of
  // the others of its old part that are not here as left, of the rest as merged).
  void form(const std::vector<std::vector<GroupMember>>& from, const std::vector<GroupMember>& members) {
    for (const auto& part : from) {
      for (const GroupMember& m : part) iv_queue.erase(m);
    }
    for (const auto& part : from) {
      for (const GroupMember& m : part) {
        if (!contains(members, m)) continue;
        std::vector<GroupMember> left, joined;
        for (const GroupMember& o : part) {
          if (!contains(members, o)) left.push_back(o);
        }
        for (const GroupMember& o : members) {
          if (!contains(part, o)) joined.push_back(o);
        }
        GsOrderedReplica::Effects fx;
        iv_replicas.at(m).confchg(members, left, joined, &fx, joined);
        take(m, fx);
      }
    }
  }
  // The part's members' multicasts go, until none is left.
  void flush(const std::vector<GroupMember>& part) {
    for (bool more = true; more;) {
      more = false;
      for (const GroupMember& from : part) more = next(part, from) || more;
    }
  }
  // The members' multicasts go until none is left, each sender's in its order, the senders
  // taking turns as the seed draws them.
  void shuffle(const std::vector<GroupMember>& part, uint32_t seed) {
    std::mt19937 draw(seed);
    for (;;) {
      std::vector<GroupMember> senders;
      for (const GroupMember& m : part) {
        if (!iv_queue[m].empty()) senders.push_back(m);
      }
      if (senders.empty()) return;
      next(part, senders[draw() % senders.size()]);
    }
  }
  // From now on a dropped client starts over at once, as a program does: its connection closes
  // and a new one joins "g" as the same provider.
  void restartDroppedClients() { iv_restart = true; }
  // The connection of the member's client that joined last.
  uint64_t client(GroupMember m) const { return iv_client.count(m) ? iv_client.at(m) : 5; }
  // The next multicast of `from` goes to the part; false when it had none.
  bool next(const std::vector<GroupMember>& part, GroupMember from) {
    auto& q = iv_queue[from];
    if (q.empty()) return false;
    std::string msg = std::move(q.front());
    q.pop_front();
    for (const GroupMember& m : part) {
      GsOrderedReplica::Effects fx;
      iv_replicas.at(m).deliver(from, msg, &fx);
      take(m, fx);
    }
    return true;
  }
  void frame(GroupMember m, uint64_t conn, const std::string& body) {
    wire::Frame f{wire::FAMILY_GS, GS_REQUEST, 1, body};
    GsOrderedReplica::Effects fx;
    ASSERT_TRUE(iv_replicas.at(m).localFrame(conn, f, &fx));
    take(m, fx);
  }
  // One member hears of a change that the others are not told of (the rest of its part is not
  // there on their side): its own view, the members that came back being `joined`.
  // `lost`: what the member had still to multicast is lost with the change; otherwise it goes in
  // the new one (Corosync refused it while forming the membership).
  void change(GroupMember m, const std::vector<GroupMember>& members, const std::vector<GroupMember>& joined,
              const std::vector<GroupMember>& left = {}, bool lost = true) {
    if (lost) iv_queue.erase(m);
    GsOrderedReplica::Effects fx;
    iv_replicas.at(m).confchg(members, left, joined, &fx, joined);
    take(m, fx);
  }
  void closed(GroupMember m, uint64_t conn) {
    GsOrderedReplica::Effects fx;
    iv_replicas.at(m).localClosed(conn, &fx);
    take(m, fx);
  }
  void tick(GroupMember m) {
    GsOrderedReplica::Effects fx;
    iv_replicas.at(m).tick(env::monoNow(), &fx);
    take(m, fx);
  }
  GsOrderedReplica& replica(GroupMember m) { return iv_replicas.at(m); }
  // A join of the member's client approved.
  bool joined(GroupMember m, uint64_t conn) const {
    auto it = iv_sent.find(m);
    return it != iv_sent.end() && std::any_of(it->second.begin(), it->second.end(), [&](const GsCore::Out& o) {
             GsNotify n;
             return o.conn == conn && o.type == GS_NOTIFY && decode(o.body, &n) &&
                    n.type == HA_GS_APPROVED_NOTIFICATION && n.request == static_cast<uint32_t>(HA_GS_JOIN);
           });
  }
  bool replied(GroupMember m, uint64_t conn) const {
    auto it = iv_sent.find(m);
    return it != iv_sent.end() && std::any_of(it->second.begin(), it->second.end(), [&](const GsCore::Out& o) {
             return o.conn == conn && o.type == GS_REPLY;
           });
  }
  const std::vector<uint64_t>& drops(GroupMember m) { return iv_drops[m]; }
  // How many messages the member multicast so far.
  size_t multicasts(GroupMember m) { return iv_sent_count[m]; }

 private:
  static bool contains(const std::vector<GroupMember>& list, GroupMember m) {
    return std::find(list.begin(), list.end(), m) != list.end();
  }
  void take(GroupMember m, GsOrderedReplica::Effects& fx) {
    iv_sent_count[m] += fx.multicasts.size();
    for (std::string& b : fx.multicasts) iv_queue[m].push_back(std::move(b));
    for (GsCore::Out& o : fx.sends) iv_sent[m].push_back(std::move(o));
    for (uint64_t c : fx.drops) {
      iv_drops[m].push_back(c);
      if (!iv_restart) continue;
      closed(m, c);
      iv_client[m] = c + 1;
      frame(m, c + 1, joinReq(static_cast<int16_t>(m.node)));
    }
  }

  std::map<GroupMember, GsOrderedReplica> iv_replicas;
  std::map<GroupMember, std::deque<std::string>> iv_queue;
  std::map<GroupMember, std::vector<GsCore::Out>> iv_sent;
  std::map<GroupMember, std::vector<uint64_t>> iv_drops;
  std::map<GroupMember, size_t> iv_sent_count;
  std::map<GroupMember, uint64_t> iv_client;
  bool iv_restart = false;
};

// A state lost with a change: the members that gave their state up for another part's, or
// joined it, are left where nobody holds one (the part that held it went before its state
// message did). Where every member waits, they all start empty at one point, drop their clients
// and serve the clients that come again; a later merge works as any other.
TEST(GsOrderedReplica, WhereEveryMemberWaitsForALostStateTheyStartEmptyAndServeAgain) {
  {
    // B lost the merge with A; A left before the state went; B alone meets C, whom it outranks.
    Parts parts({A, B, C});
    parts.startAlone();
    parts.form({{A}, {B}}, {A, B});
    ASSERT_FALSE(parts.replica(B).ready());
    parts.form({{A, B}}, {B});
    parts.flush({B});
    EXPECT_TRUE(parts.replica(B).ready());
    EXPECT_EQ(parts.drops(B), (std::vector<uint64_t>{5}));
    parts.form({{B}, {C}}, {B, C});
    parts.flush({B, C});
    ASSERT_TRUE(parts.replica(C).ready());
    parts.frame(B, 6, joinReq(2));
    parts.frame(C, 6, joinReq(3));
    parts.flush({B, C});
    EXPECT_TRUE(parts.replied(B, 6));
    EXPECT_TRUE(parts.replied(C, 6));
    EXPECT_EQ(parts.replica(B).coreForTest().snapshot(), parts.replica(C).coreForTest().snapshot());
  }
  {
    // B and C lost together to A and D, who left before their state went.
    Parts parts({A, B, C, D});
    parts.startAlone();
    parts.form({{A}, {D}}, {A, D});
    parts.form({{B}, {C}}, {B, C});
    parts.flush({A, D});
    parts.flush({B, C});
    parts.form({{A, D}, {B, C}}, {A, B, C, D});
    ASSERT_FALSE(parts.replica(B).ready());
    ASSERT_FALSE(parts.replica(C).ready());
    parts.form({{A, B, C, D}}, {B, C});
    parts.flush({B, C});
    ASSERT_TRUE(parts.replica(B).ready());
    ASSERT_TRUE(parts.replica(C).ready());
    parts.frame(C, 6, joinReq(3));
    parts.flush({B, C});
    EXPECT_TRUE(parts.replied(C, 6));
    EXPECT_EQ(parts.replica(B).coreForTest().snapshot(), parts.replica(C).coreForTest().snapshot());
  }
}

// A waiting member replays what came after the point its state stands at. B waits in the group
// of A, C and D; the group is cut ({A, D} and {B, C}) before any state reaches it, and A's part
// wins when the two meet again: A counts from that meeting, not from B's give-up, so what B
// buffered before it (A and D leaving) is not applied over A's state.
TEST(GsOrderedReplica, AStateFromAMemberMetAgainIsReplayedFromThatMeeting) {
  Parts parts({A, B, C, D});
  parts.startAlone();
  parts.form({{A}, {C}}, {A, C});
  parts.flush({A, C});
  parts.form({{A, C}, {D}}, {A, C, D});
  parts.flush({A, C, D});
  parts.form({{A, C, D}, {B}}, {A, B, C, D});
  ASSERT_FALSE(parts.replica(B).ready());
  parts.form({{A, B, C, D}}, {A, D});
  parts.form({{A, B, C, D}}, {B, C});
  parts.flush({A, D});
  parts.form({{A, D}, {B, C}}, {A, B, C, D});
  parts.flush({A, B, C, D});
  ASSERT_TRUE(parts.replica(B).ready());
  ASSERT_TRUE(parts.replica(C).ready());
  EXPECT_EQ(parts.replica(B).coreForTest().snapshot(), parts.replica(A).coreForTest().snapshot());
  EXPECT_EQ(parts.replica(C).coreForTest().snapshot(), parts.replica(A).coreForTest().snapshot());
}

// Corosync told B that A left and came back, and told A of no change: B lost the merge and waits
// where A holds the state but did not see B join. A hears B say it waits and sends the state as
// it stands at that point; B replays what came after it. B's client that ended while B was alone
// (A never heard of it) ends on A too once B has the state, so that B's next client can join as
// the same provider.
TEST(GsOrderedReplica, AMemberThatWaitsWhereTheOthersSawNoChangeIsSentTheState) {
  Parts parts({A, B});
  parts.startAlone();
  parts.form({{A}, {B}}, {A, B});
  parts.flush({A, B});
  ASSERT_TRUE(parts.replica(B).ready());
  parts.frame(B, 6, joinReq(2));
  parts.flush({A, B});
  ASSERT_TRUE(parts.joined(B, 6));
  parts.form({{A, B}}, {B});
  parts.closed(B, 6);
  parts.flush({B});
  parts.form({{B}}, {A, B});
  ASSERT_FALSE(parts.replica(B).ready());
  parts.frame(A, 6, stateReq("after"));
  parts.flush({A, B});
  ASSERT_TRUE(parts.replica(B).ready());
  parts.frame(B, 7, joinReq(2));
  parts.flush({A, B});
  EXPECT_TRUE(parts.joined(B, 7));
  EXPECT_EQ(parts.replica(B).coreForTest().snapshot(), parts.replica(A).coreForTest().snapshot());
}

// Corosync told B (alone) that C joined it, and told C nothing of it: B kept its state for C to
// take; when all three meet, A and C keep theirs for B to take, and B keeps its own for A. The
// lowest member's state stands: B, sent it by A whom B counted as taking its own, gives its own
// up and takes A's.
TEST(GsOrderedReplica, WhenTwoPartsEachKeptTheirStateForTheOtherTheLowestMembersStands) {
  Parts parts({A, B, C});
  parts.startAlone();
  parts.form({{A}, {C}}, {A, C});
  parts.flush({A, C});
  parts.change(B, {B, C}, {C});
  parts.change(A, {A, B, C}, {B});
  parts.change(C, {A, B, C}, {B});
  parts.change(B, {A, B, C}, {A});
  parts.flush({A, B, C});
  ASSERT_TRUE(parts.replica(B).ready());
  EXPECT_EQ(parts.replica(B).coreForTest().snapshot(), parts.replica(A).coreForTest().snapshot());
  EXPECT_EQ(parts.replica(C).coreForTest().snapshot(), parts.replica(A).coreForTest().snapshot());
}

// Corosync told B that it lost a merge with A, then that it was alone, then that A came back,
// and told A of no change. B's client ended while B waited, and its end and its next client's
// join came back to B alone. A's state, sent for B's last word that it waits, still counts the
// client that ended: B ends it again, and the client that B drops (its join lies before the
// state's point) starts over and joins as the same provider, in every order of the messages.
TEST(GsOrderedReplica, AnEndThatCameBackBeforeTheStateTakenGoesAgainWhenTheStateStillCountsTheClient) {
  for (uint32_t seed = 1; seed <= 100; ++seed) {
    Parts parts({A, B});
    parts.startAlone();
    parts.form({{A}, {B}}, {A, B});
    parts.flush({A, B});
    parts.frame(B, 6, joinReq(2));
    parts.flush({A, B});
    ASSERT_TRUE(parts.joined(B, 6));
    parts.restartDroppedClients();
    parts.change(B, {A, B}, {A});
    ASSERT_EQ(parts.drops(B), (std::vector<uint64_t>{5, 6}));
    parts.change(B, {B}, {}, {A}, false);
    // B's first word that it waits, its client's end and its next client's join, to B alone.
    for (int k = 0; k < 3; ++k) ASSERT_TRUE(parts.next({B}, B));
    parts.change(B, {A, B}, {A});
    parts.shuffle({A, B}, seed);
    ASSERT_TRUE(parts.replica(B).ready()) << seed;
    EXPECT_EQ(parts.drops(B), (std::vector<uint64_t>{5, 6, 7})) << seed;
    EXPECT_TRUE(parts.joined(B, parts.client(B))) << seed;
    ASSERT_EQ(parts.replica(B).coreForTest().snapshot(), parts.replica(A).coreForTest().snapshot()) << seed;
  }
}

// A, B and C in one group, met in that order, their clients starting over when dropped.
Parts oneGroupOfThree() {
  Parts parts({A, B, C});
  parts.startAlone();
  parts.restartDroppedClients();
  parts.form({{A}, {B}}, {A, B});
  parts.flush({A, B});
  parts.form({{A, B}, {C}}, {A, B, C});
  parts.flush({A, B, C});
  return parts;
}

// The members' states part (a message of A's reached C but not B, as no path of the stream
// should let happen): at the lowest member's next check B finds that its state differs from
// A's, gives it up and takes A's, its client starting over and joining again. Checks that find
// the states equal change nothing, and none goes while the stream changed nothing.
TEST(GsOrderedReplica, AMemberWhoseStatePartedFromTheLowestMembersTakesItAtTheNextCheck) {
  env::ManualClock clock;
  env::Clock* old = env::setClockForTest(&clock);
  Parts parts = oneGroupOfThree();  // B and C lost merges there: their first clients started over
  std::map<GroupMember, size_t> dropped;
  for (const GroupMember& m : {A, B, C}) dropped[m] = parts.drops(m).size();
  auto check = [&] {
    clock.advance(std::chrono::seconds(5));
    for (const GroupMember& m : {A, B, C}) parts.tick(m);
    parts.flush({A, B, C});
  };
  auto newDrops = [&](GroupMember m) { return parts.drops(m).size() - dropped[m]; };
  check();
  const size_t sentBefore = parts.multicasts(A);
  check();
  EXPECT_EQ(parts.multicasts(A), sentBefore) << "a check while nothing changed";
  for (const GroupMember& m : {A, B, C}) EXPECT_EQ(newDrops(m), 0u);

  parts.frame(A, 5, stateReq("v1"));
  ASSERT_TRUE(parts.next({A, C}, A));
  ASSERT_NE(parts.replica(B).coreForTest().snapshot(), parts.replica(A).coreForTest().snapshot());
  check();
  EXPECT_EQ(newDrops(A), 0u);
  EXPECT_EQ(newDrops(C), 0u);
  ASSERT_EQ(newDrops(B), 1u);
  ASSERT_TRUE(parts.replica(B).ready());
  EXPECT_TRUE(parts.joined(B, parts.client(B)));
  for (const GroupMember& m : {B, C}) {
    EXPECT_EQ(parts.replica(m).coreForTest().snapshot(), parts.replica(A).coreForTest().snapshot());
  }
  // Agreed again: the next checks change nothing.
  check();
  check();
  for (const GroupMember& m : {A, C}) EXPECT_EQ(newDrops(m), 0u);
  EXPECT_EQ(newDrops(B), 1u);
  env::setClockForTest(old);
}

// Corosync told A that it was alone and that C came back, and told C only that B left: A, the
// lowest, keeps its state for C and sends it. C, which saw no merge, gives its own up for A's: its
// client starts over and joins again, and the two states are one, in every order of the two
// members' messages.
TEST(GsOrderedReplica, AMemberSentTheLowestMembersStateAfterAMergeItDidNotSeeTakesIt) {
  for (uint32_t seed = 1; seed <= 100; ++seed) {
    Parts parts = oneGroupOfThree();
    ASSERT_TRUE(parts.replica(C).ready());
    const size_t dropsOfA = parts.drops(A).size(), dropsOfC = parts.drops(C).size();
    parts.form({{A, B, C}}, {A});
    parts.flush({A});
    parts.change(A, {A, C}, {C});
    parts.change(C, {A, C}, {}, {B});
    parts.shuffle({A, C}, seed);
    ASSERT_TRUE(parts.replica(C).ready()) << seed;
    EXPECT_EQ(parts.drops(C).size(), dropsOfC + 1) << seed;
    EXPECT_EQ(parts.drops(A).size(), dropsOfA) << seed;
    EXPECT_TRUE(parts.joined(C, parts.client(C))) << seed;
    ASSERT_EQ(parts.replica(C).coreForTest().snapshot(), parts.replica(A).coreForTest().snapshot()) << seed;
  }
}

// The same, and B, cut off alone meanwhile, comes back to A and C before A's state for C went:
// that state goes after the change, and what A sent C for the change is older than C's give-up.
// C waits for the state sent for its word that it waits; all three end with A's state.
TEST(GsOrderedReplica, AMemberThatGaveItsStateUpAtAMessageTakesOnlyTheStateSentForItsWord) {
  for (uint32_t seed = 1; seed <= 100; ++seed) {
    Parts parts = oneGroupOfThree();
    ASSERT_TRUE(parts.replica(C).ready());
    const size_t dropsOfA = parts.drops(A).size(), dropsOfB = parts.drops(B).size(), dropsOfC = parts.drops(C).size();
    parts.form({{A, B, C}}, {A});
    parts.flush({A});
    parts.change(B, {B}, {}, {A, C});
    parts.flush({B});
    parts.change(A, {A, C}, {C});
    parts.change(C, {A, C}, {}, {B});
    parts.change(A, {A, B, C}, {B}, {}, false);
    parts.change(C, {A, B, C}, {B}, {}, false);
    parts.change(B, {A, B, C}, {A, C}, {}, false);
    parts.shuffle({A, B, C}, seed);
    for (const GroupMember& m : {A, B, C}) {
      ASSERT_TRUE(parts.replica(m).ready()) << seed << " " << m.node;
      ASSERT_EQ(parts.replica(m).coreForTest().snapshot(), parts.replica(A).coreForTest().snapshot()) << seed << " " << m.node;
      EXPECT_TRUE(parts.joined(m, parts.client(m))) << seed << " " << m.node;
    }
    EXPECT_EQ(parts.drops(A).size(), dropsOfA) << seed;
    EXPECT_EQ(parts.drops(B).size(), dropsOfB + 1) << seed;
    EXPECT_EQ(parts.drops(C).size(), dropsOfC + 1) << seed;
  }
}

// Corosync told A and B that each was alone, and C only that B left; then all three meet. A and
// B lose the merge and wait; C keeps its state and counts A, the lowest, as the one that sends
// it. Once A says it waits, C is the lowest member that holds the state: it sends it to both.
TEST(GsOrderedReplica, WhenTheMemberCountedAsTheSenderWaitsTooTheNextOneSendsEveryWaiterTheState) {
  for (uint32_t seed = 1; seed <= 100; ++seed) {
    Parts parts = oneGroupOfThree();
    ASSERT_TRUE(parts.replica(C).ready());
    parts.form({{A, B, C}}, {A});
    parts.change(B, {B}, {}, {A, C});
    parts.change(C, {A, C}, {}, {B});
    parts.change(A, {A, B, C}, {B, C});
    parts.change(B, {A, B, C}, {A, C});
    parts.change(C, {A, B, C}, {B});
    parts.shuffle({A, B, C}, seed);
    for (const GroupMember& m : {A, B}) {
      ASSERT_TRUE(parts.replica(m).ready()) << seed << " " << m.node;
      ASSERT_EQ(parts.replica(m).coreForTest().snapshot(), parts.replica(C).coreForTest().snapshot()) << seed;
      EXPECT_TRUE(parts.joined(m, parts.client(m))) << seed << " " << m.node;
    }
  }
}

// The same cut, but Corosync told the three of it in other steps: A that it was alone and then
// that B and C came back; C that B left and came back; B that it was alone, then that A came
// back, then C. A and B lose their merges and wait; C keeps its state and counts A as the one
// that sends it. A's word that it waits reaches C before C saw B come back (C drops it, said
// where C was not), and A hears of no later change to say it again: B's word, said where all
// three are, has A say its own once more, and C, the lowest member that holds the state, sends
// it to both, in every order of the messages.
TEST(GsOrderedReplica, AWaitSaidBeforeTheHolderSawTheSameMembersIsSaidAgainOnAnotherWaitersWord) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    Parts parts = oneGroupOfThree();
    ASSERT_TRUE(parts.replica(C).ready());
    parts.form({{A, B, C}}, {A});
    parts.change(C, {A, C}, {}, {B});
    parts.change(B, {B}, {}, {A, C});
    parts.change(A, {A, B, C}, {B, C});
    ASSERT_FALSE(parts.replica(A).ready());
    while (parts.next({A, C}, A)) {
    }
    parts.change(C, {A, B, C}, {B}, {}, false);
    parts.change(B, {A, B}, {A}, {}, false);
    ASSERT_FALSE(parts.replica(B).ready());
    parts.change(B, {A, B, C}, {C}, {}, false);
    parts.shuffle({A, B, C}, seed);
    for (const GroupMember& m : {A, B}) {
      ASSERT_TRUE(parts.replica(m).ready()) << seed << " " << m.node;
      ASSERT_EQ(parts.replica(m).coreForTest().snapshot(), parts.replica(C).coreForTest().snapshot()) << seed;
      EXPECT_TRUE(parts.joined(m, parts.client(m))) << seed << " " << m.node;
    }
  }
}

// A, the lowest, is told it was alone and that C and D came back, and loses the merge; C and D,
// which saw A stay, see B leave only after A's word that it waits reached them, and drop that
// word (said where they were not). No other member waits and A hears of no later change: A says
// it waits again a little later, and C, the lowest member that holds the state, sends it.
TEST(GsOrderedReplica, ALoneWaiterWhoseWordTheHoldersDroppedSaysItAgainLater) {
  env::ManualClock clock;
  env::Clock* old = env::setClockForTest(&clock);
  for (uint32_t seed = 1; seed <= 100; ++seed) {
    Parts parts({A, B, C, D});
    parts.startAlone();
    parts.restartDroppedClients();
    parts.form({{A}, {B}}, {A, B});
    parts.flush({A, B});
    parts.form({{A, B}, {C, D}}, {A, B, C, D});
    parts.flush({A, B, C, D});
    parts.form({{A, B, C, D}}, {A});
    parts.change(A, {A, C, D}, {C, D});
    ASSERT_FALSE(parts.replica(A).ready());
    while (parts.next({A, C, D}, A)) {
    }
    parts.change(C, {A, C, D}, {}, {B}, false);
    parts.change(D, {A, C, D}, {}, {B}, false);
    parts.shuffle({A, C, D}, seed);
    ASSERT_FALSE(parts.replica(A).ready()) << seed;
    clock.advance(std::chrono::seconds(2));
    for (const GroupMember& m : {A, C, D}) parts.tick(m);
    parts.shuffle({A, C, D}, seed);
    ASSERT_TRUE(parts.replica(A).ready()) << seed;
    EXPECT_TRUE(parts.joined(A, parts.client(A))) << seed;
    for (const GroupMember& m : {A, D}) {
      ASSERT_EQ(parts.replica(m).coreForTest().snapshot(), parts.replica(C).coreForTest().snapshot()) << seed;
    }
  }
  env::setClockForTest(old);
}

// A, cut off alone, loses the merge with B and C, and B, the lowest member holding the state,
// sends A its state. B is cut off before it went, and comes back losing the merge with A and C:
// its state goes after that change. It stands where B took it, at A's give-up, not where B came
// back: A replays B's leave over it and ends with the state of C, in every order of the messages.
// (In about one order in a hundred B, sent A's state, gives its own up again after its new
// client's join went: that client, answered before the point of the state B takes, starts over.)
TEST(GsOrderedReplica, AStateSentBeforeItsSenderLeftAndCameBackLosingStandsWhereItWasTaken) {
  for (uint32_t seed = 1; seed <= 1000; ++seed) {
    Parts parts = oneGroupOfThree();
    parts.form({{A, B, C}}, {A});
    parts.form({{A, B, C}}, {B, C});
    parts.flush({A});
    parts.flush({B, C});
    parts.form({{A}, {B, C}}, {A, B, C});
    ASSERT_FALSE(parts.replica(A).ready());
    // A's word that it waits, its client's end and its next client's join go to all three.
    while (parts.next({A, B, C}, A)) {
    }
    parts.change(A, {A, C}, {}, {B});
    parts.change(C, {A, C}, {}, {B});
    parts.change(B, {B}, {}, {A, C}, false);
    parts.change(A, {A, B, C}, {B}, {}, false);
    parts.change(C, {A, B, C}, {B}, {}, false);
    parts.change(B, {A, B, C}, {A, C}, {}, false);
    ASSERT_FALSE(parts.replica(B).ready());
    // B's state for A goes first.
    ASSERT_TRUE(parts.next({A, B, C}, B));
    ASSERT_TRUE(parts.replica(A).ready());
    parts.shuffle({A, B, C}, seed);
    for (const GroupMember& m : {A, B}) {
      ASSERT_TRUE(parts.replica(m).ready()) << seed << " " << m.node;
      ASSERT_EQ(parts.replica(m).coreForTest().snapshot(), parts.replica(C).coreForTest().snapshot()) << seed << " " << m.node;
      EXPECT_TRUE(parts.joined(m, parts.client(m))) << seed << " " << m.node;
    }
  }
}

// A, cut off alone, loses the merge with B and C; its client starts over at once. B's state for
// A goes before A's word that it waits: A takes the state, and its word, sent before, comes back
// when A holds the state. That word is old: A drops its client once and its next client joins as
// the same provider.
TEST(GsOrderedReplica, AWaitSaidBeforeTheStateCameIsNotTakenForANewOne) {
  Parts parts({A, B, C});
  parts.startAlone();
  parts.form({{B}, {C}}, {B, C});
  parts.flush({B, C});
  parts.form({{A}, {B, C}}, {A, B, C});
  ASSERT_EQ(parts.drops(A), (std::vector<uint64_t>{5}));
  parts.closed(A, 5);
  parts.frame(A, 6, joinReq(1));
  // B's state, then A's word, its client's end and new join, then what that word brought.
  for (GroupMember from : {B, A, A, A}) ASSERT_TRUE(parts.next({A, B, C}, from));
  ASSERT_TRUE(parts.replica(A).ready());
  parts.flush({A, B, C});
  EXPECT_EQ(parts.drops(A), (std::vector<uint64_t>{5}));
  EXPECT_TRUE(parts.joined(A, 6));
  for (const GroupMember& m : {A, C}) {
    EXPECT_EQ(parts.replica(m).coreForTest().snapshot(), parts.replica(B).coreForTest().snapshot()) << m.node;
  }
}

// A, B and C each alone; the two of `pair` meet, then `alone` meets them and loses the merge.
// Dropped clients start over from the merge on.
Parts aloneMeetsAPair(GroupMember alone, const std::vector<GroupMember>& pair) {
  Parts parts({A, B, C});
  parts.startAlone();
  parts.form({{pair[0]}, {pair[1]}}, pair);
  parts.flush(pair);
  parts.restartDroppedClients();
  parts.form({{alone}, pair}, {A, B, C});
  return parts;
}

// The same merge, the messages of the three members taking turns in many orders: every order
// ends with A's client dropped once and joined again, and the three states equal.
TEST(GsOrderedReplica, AMemberThatLostAMergeRejoinsOnceInEveryOrderOfTheMessages) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    Parts parts = aloneMeetsAPair(A, {B, C});
    parts.shuffle({A, B, C}, seed);
    ASSERT_TRUE(parts.replica(A).ready()) << seed;
    EXPECT_EQ(parts.drops(A), (std::vector<uint64_t>{5})) << seed;
    EXPECT_TRUE(parts.joined(A, parts.client(A))) << seed;
    for (const GroupMember& m : {A, C}) {
      ASSERT_EQ(parts.replica(m).coreForTest().snapshot(), parts.replica(B).coreForTest().snapshot()) << seed;
    }
  }
}

// B, cut off alone, loses the merge with A and C; its client starts over while B waits. B is cut
// off again before A's state reaches it, its new client's join having reached all three (A and
// C fail that client when B leaves) or only B, and meets them once more: the state B takes does
// not count the client, whose join lies before the state's point. B drops it, and the client
// that comes again joins, in every order of the members' messages.
TEST(GsOrderedReplica, AClientWhoseFramesLieBeforeTheStateTakenAndThatItDoesNotCountStartsOver) {
  for (bool joinReachedAll : {true, false}) {
    for (uint32_t seed = 1; seed <= 100; ++seed) {
      Parts parts = aloneMeetsAPair(B, {A, C});
      ASSERT_EQ(parts.drops(B), (std::vector<uint64_t>{5}));
      // B's word that it waits and its old client's end go to all three; A's state does not.
      ASSERT_TRUE(parts.next({A, B, C}, B));
      ASSERT_TRUE(parts.next({A, B, C}, B));
      if (joinReachedAll) {
        ASSERT_TRUE(parts.next({A, B, C}, B));
        parts.form({{A, B, C}}, {A, C});
        parts.form({{A, B, C}}, {B});
      } else {
        parts.change(A, {A, C}, {}, {B});
        parts.change(C, {A, C}, {}, {B});
        parts.change(B, {B}, {}, {A, C}, false);
        ASSERT_TRUE(parts.next({B}, B));
      }
      ASSERT_FALSE(parts.replica(B).ready());
      parts.form({{A, C}, {B}}, {A, B, C});
      parts.shuffle({A, B, C}, seed);
      ASSERT_TRUE(parts.replica(B).ready()) << joinReachedAll << " " << seed;
      EXPECT_EQ(parts.drops(B), (std::vector<uint64_t>{5, 6})) << joinReachedAll << " " << seed;
      EXPECT_TRUE(parts.joined(B, parts.client(B))) << joinReachedAll << " " << seed;
      for (const GroupMember& m : {B, C}) {
        ASSERT_EQ(parts.replica(m).coreForTest().snapshot(), parts.replica(A).coreForTest().snapshot()) << seed;
      }
    }
  }
}

// A's client (connection 5) asks to be pinged every 10 s, with 180 s to answer; returns when its
// PING went out (the tick that gave it), its seq in *seq.
env::MonoTime pingedClient(Bus& bus, env::ManualClock& clock, uint32_t* seq) {
  bus.join(A);
  Setup s;
  s.responsivenessType = HA_GS_PING_RESPONSIVENESS;
  s.interval = 10;
  s.responseLimit = 180;
  bus.frame(A, 5, GS_SETUP, encode(s));
  clock.advance(std::chrono::seconds(10));
  bus.tick(A);
  *seq = 0;
  for (const GsCore::Out& o : bus.sent(A)) {
    if (o.type == GS_PING) *seq = o.seq;
  }
  return env::monoNow();
}

// How often A said its client does not answer.
size_t saidLate(Bus& bus) {
  return std::count_if(bus.multicast(A).begin(), bus.multicast(A).end(), [](const std::string& m) {
    return m.size() == 10 && m[0] == 4 && m.back() == 0;  // M_RESPONSIVE, false
  });
}

// A ping's time runs from when its PING was written, and a hold of this member's multicasts
// counts only from the PING on; a client that never answers is still found late, at that point.
TEST(GsOrderedReplica, APingsTimeRunsFromItsWriteAndLeavesOutTheTimeTheMembersSendsWereHeld) {
  struct Case {
    int written;             // s after the tick gave the PING
    int heldFrom, heldTo;    // s after the tick; heldFrom == heldTo: no hold
    int lateAt;              // s after the tick
  };
  for (const Case& c : std::vector<Case>{
           {0, 0, 0, 180},       // nothing in the way
           {20, 0, 0, 200},      // written late: from the write
           {0, 1, 300, 479},     // a hold past the limit: 299 s left out
           {0, 50, 100, 230},    // a hold within the limit
           {30, 10, 100, 280},   // a hold from before the write: only its 70 s after it count
       }) {
    env::ManualClock clock;
    env::Clock* old = env::setClockForTest(&clock);
    Bus bus;
    uint32_t seq = 0;
    const env::MonoTime t0 = pingedClient(bus, clock, &seq);
    ASSERT_NE(seq, 0u);
    std::vector<std::pair<int, std::function<void()>>> steps{
        {c.written, [&] { bus.replica(A).pingWritten(5, seq, env::monoNow()); }}};
    if (c.heldFrom != c.heldTo) {
      steps.push_back({c.heldFrom, [&] { bus.replica(A).sendsHeld(env::monoNow()); }});
      steps.push_back({c.heldTo, [&] { bus.replica(A).sendsReleased(env::monoNow()); }});
    }
    std::stable_sort(steps.begin(), steps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (int at = 0; at <= c.lateAt; ++at) {
      clock.advance(t0 + std::chrono::seconds(at) - env::monoNow());
      for (const auto& [when, step] : steps) {
        if (when == at) step();
      }
      bus.tick(A);
      ASSERT_EQ(saidLate(bus), at < c.lateAt ? 0u : 1u) << c.written << " " << c.heldFrom << " " << at;
    }
    env::setClockForTest(old);
  }
}

// The client answers at once after a hold that outlasted its limit: it was never late.
TEST(GsOrderedReplica, AClientThatAnswersAsAHoldPastItsLimitEndsIsNotFoundLate) {
  env::ManualClock clock;
  env::Clock* old = env::setClockForTest(&clock);
  Bus bus;
  uint32_t seq = 0;
  pingedClient(bus, clock, &seq);
  bus.replica(A).pingWritten(5, seq, env::monoNow());
  bus.replica(A).sendsHeld(env::monoNow());
  for (int k = 0; k < 4; ++k) {
    clock.advance(std::chrono::seconds(100));
    bus.tick(A);
  }
  bus.replica(A).sendsReleased(env::monoNow());
  bus.frame(A, 5, GS_PONG, "", seq);
  clock.advance(std::chrono::seconds(1));
  bus.tick(A);
  EXPECT_EQ(saidLate(bus), 0u);
  env::setClockForTest(old);
}

TEST(GsOrderedReplica, MalformedLocalFramesAreRefusedAndNothingIsMulticast) {
  GsOrderedReplica r(1, 1);
  GsOrderedReplica::Effects fx;
  wire::Frame f;
  f.family = wire::FAMILY_GS;
  for (auto [type, body] : std::vector<std::pair<uint16_t, std::string>>{
           {GS_REQUEST, "x"}, {GS_SETUP, ""}, {GS_PONG, "x"}, {GS_NOTIFY, ""}, {99, ""}}) {
    f.type = type;
    f.body = body;
    EXPECT_FALSE(r.localFrame(1, f, &fx)) << type;
  }
  EXPECT_TRUE(fx.multicasts.empty());
}

TEST(GsCoreSnapshot, RestoresToTheSameStateAndRefusesGarbage) {
  Bus bus;
  joinAll(bus, {A, B}, HA_GS_N_PHASE);
  bus.frame(A, 5, GS_REQUEST, stateReq("pending", HA_GS_N_PHASE));  // a protocol is running
  std::string snap = bus.replica(A).coreForTest().snapshot();
  GsCore copy;
  ASSERT_TRUE(copy.restore(snap));
  EXPECT_EQ(copy.snapshot(), snap);
  for (size_t cut : {size_t{0}, size_t{3}, snap.size() / 2, snap.size() - 1}) {
    EXPECT_FALSE(copy.restore(snap.substr(0, cut))) << cut;
  }
  EXPECT_EQ(copy.snapshot(), snap);  // a refused restore changes nothing
}

}  // namespace
}  // namespace zq::gs
