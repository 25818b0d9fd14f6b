// Replicas of group services over a fake totally ordered group: every member applies the same
// stream, clients get their notifications only from their own node's replica, a member that
// leaves fails its providers, a late joiner receives the state, and a time limit ends a phase
// on every member at the same point.
#include "platform/gs/gs_ordered_replica.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>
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

 private:
  void take(GroupMember m, GsOrderedReplica::Effects& fx) {
    for (std::string& b : fx.multicasts) iv_queue.push_back(Msg{m, std::move(b)});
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
  ASSERT_TRUE(fb.multicasts.empty());
  a.deliver(A, fa.multicasts[0], &fa);
  b.deliver(A, fa.multicasts[0], &fb);
  EXPECT_TRUE(b.ready());
  EXPECT_EQ(a.coreForTest().snapshot(), b.coreForTest().snapshot());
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
