// Three members of the daemon group on Provider in one process, over group services played
// in-process on a manual clock: joins in node order, a message of several segments and a state
// value as every member sees them, a member's departure, and a phase that ends on its time limit.
// Every notification is delivered by the test, in node order, so each member's account of the
// protocols is exact.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "daemon/peer/tests/peer_member.h"
#include "platform/gs/tests/gs_hub.h"

namespace {

using zq::gs::testing::GsHub;
using zq::peer::testing::PeerMember;
using Lines = std::vector<std::string>;

// Members of nodes 1..3 over one hub, each with its account of the ended protocols.
struct ThreeMembers {
  ThreeMembers() {
    for (unsigned node = 1; node <= 3; ++node) {
      zq::gs::ScopedClientForTest scope(hub.client(node));
      members.push_back(std::make_unique<PeerMember>(node));
      members.back()->report = [this, node](const std::string& line) { accounts[node - 1].push_back(line); };
    }
  }
  ~ThreeMembers() { members.clear(); }  // before the hub

  // Each member joins after the one before it has been taken in; the accounts start afresh.
  void joinAll() {
    for (unsigned node = 1; node <= 3; ++node) {
      ASSERT_TRUE(at(node).join());
      hub.settle();
    }
    for (Lines& a : accounts) a.clear();
  }
  PeerMember& at(unsigned node) { return *members[node - 1]; }
  Lines& seen(unsigned node) { return accounts[node - 1]; }

  GsHub hub{{1, 2, 3}};
  std::vector<std::unique_ptr<PeerMember>> members;
  std::vector<Lines> accounts = std::vector<Lines>(3);
};

std::string messageLine(unsigned from, size_t n) {
  std::string bytes = zq::peer::testing::payloadOf(from, n);
  char line[80];
  std::snprintf(line, sizeof line, "MESSAGE len=%zu sum=%08x from=%u", n, zq::peer::testing::checksum(bytes.data(), n),
                from);
  return line;
}

TEST(PeerHub, JoinsInNodeOrderAndEveryProtocolReachesEveryMember) {
  ThreeMembers w;
  for (unsigned node = 1; node <= 3; ++node) {
    ASSERT_TRUE(w.at(node).join());
    EXPECT_TRUE(w.seen(node).empty()) << "nothing arrives before the test delivers it";
    w.hub.settle();
  }
  EXPECT_EQ(w.seen(1), (Lines{"JOINED members=1", "JOINED members=2", "JOINED members=3"}));
  EXPECT_EQ(w.seen(2), (Lines{"JOINED members=2", "JOINED members=3"}));
  EXPECT_EQ(w.seen(3), (Lines{"JOINED members=3"}));
  for (unsigned node = 1; node <= 3; ++node) {
    EXPECT_EQ(w.at(node).getCurrMemberIds(), (std::vector<unsigned>{1, 2, 3})) << node;
    EXPECT_EQ(w.at(node).getGrpLdr(), 1u) << node;
    w.seen(node).clear();
  }

  // 5,120 bytes travel in three segments, one a phase; a state value in one phase.
  ASSERT_TRUE(w.at(2).sendMessage(5120));
  w.hub.settle();
  ASSERT_TRUE(w.at(3).sendState(77));
  w.hub.settle();
  // Two members at once: the second has seen the first one's protocol start, so its own waits
  // in its queue until that protocol ends.
  ASSERT_TRUE(w.at(1).sendMessage(3000));
  ASSERT_TRUE(w.hub.step(3));
  ASSERT_TRUE(w.at(3).sendMessage(100));
  w.hub.settle();
  for (unsigned node = 1; node <= 3; ++node) {
    EXPECT_EQ(w.seen(node), (Lines{messageLine(2, 5120), "STATE len=60 cvn=77", messageLine(1, 3000),
                                 messageLine(3, 100)}))
        << node;
  }
  EXPECT_TRUE(w.hub.waitingForVotes().empty());
}

TEST(PeerHub, AMemberThatGoesIsSeenToLeaveByTheOthers) {
  enum class How { CRASH, GOODBYE, LEAVE };
  struct Case {
    const char* what;
    unsigned leaver;
    How how;
    std::vector<unsigned> left;  // the members that stay, in join order
  };
  const Case cases[] = {
      {"a member's process ends", 2, How::CRASH, {1, 3}},
      {"the group leader says goodbye: the next in join order leads", 1, How::GOODBYE, {2, 3}},
      {"a member leaves by its own protocol", 3, How::LEAVE, {1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ThreeMembers w;
    w.joinAll();
    if (c.how == How::CRASH) {
      w.hub.crash(c.leaver);
    } else if (c.how == How::GOODBYE) {
      ASSERT_EQ(w.at(c.leaver).goodbyeGroup(), HA_GS_OK);
    } else {
      auto* p = new Proposal();
      p->setProtocol(LEAVE_PROTOCOL);
      ASSERT_TRUE(w.at(c.leaver).propose(p));
    }
    w.hub.settle();
    for (unsigned node : c.left) {
      EXPECT_EQ(w.seen(node), (Lines{"LEFT members=2"})) << node;
      EXPECT_EQ(w.at(node).getCurrMemberIds(), c.left) << node;
      EXPECT_EQ(w.at(node).getGrpLdr(), c.left.front()) << node;
    }
  }
}

TEST(PeerHub, AMissingVoteIsTheDefaultOneOnceThePhasesTimeLimitPasses) {
  ThreeMembers w;
  w.joinAll();
  w.hub.hold(3, true);  // node 3's process is stuck: it votes no more
  ASSERT_TRUE(w.at(1).sendMessage(100));
  w.hub.settle();
  ASSERT_EQ(w.hub.waitingForVotes().size(), 1u);
  // The daemon group's phases have 180 seconds.
  EXPECT_EQ(w.hub.advance(std::chrono::seconds(179)), 0);
  EXPECT_TRUE(w.seen(1).empty());
  EXPECT_EQ(w.hub.advance(std::chrono::seconds(1)), 1);
  w.hub.settle();
  // The default vote of the daemon group rejects.
  EXPECT_EQ(w.seen(1), (Lines{"REJECTED message"}));
  EXPECT_EQ(w.seen(2), (Lines{"REJECTED message"}));
  EXPECT_TRUE(w.seen(3).empty());
  // Its process ends at last: the others see it leave.
  w.hub.crash(3);
  w.hub.settle();
  for (unsigned node : {1u, 2u}) {
    EXPECT_EQ(w.seen(node).back(), "LEFT members=2") << node;
    EXPECT_EQ(w.at(node).getCurrMemberIds(), (std::vector<unsigned>{1, 2})) << node;
  }
}

}  // namespace
