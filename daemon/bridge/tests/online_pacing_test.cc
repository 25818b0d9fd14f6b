// The bound on online commands in flight per node: what goes at once, what waits and in which
// order it goes, and what a lost node gives back.
#include "daemon/bridge/online_pacing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint64_t> ticketsOf(const std::vector<OnlinePacing::Order>& orders) {
  std::vector<uint64_t> out;
  for (const OnlinePacing::Order& o : orders) out.push_back(o.ticket);
  return out;
}

class OnlinePacingTest : public ::testing::Test {
 protected:
  // Admits one order for node; its ticket.
  uint64_t admit(const std::string& node, bool expectNow) {
    OnlinePacing::Order o;
    o.ticket = pacing.newTicket();
    EXPECT_EQ(pacing.admit(node, o), expectNow) << node << " ticket " << o.ticket;
    return o.ticket;
  }
  OnlinePacing pacing{2};
};

TEST_F(OnlinePacingTest, AtMostTheBoundIsInFlightPerNodeAndTheNextGoesAsOneIsAnswered) {
  const uint64_t a = admit("n1", true), b = admit("n1", true);
  const uint64_t c = admit("n1", false), d = admit("n1", false);
  // Another node has a bound of its own.
  const uint64_t other = admit("n2", true);
  EXPECT_EQ(pacing.inFlight("n1"), 2u);
  EXPECT_EQ(pacing.waiting("n1"), 2u);
  EXPECT_TRUE(pacing.takeReady().empty());

  EXPECT_FALSE(pacing.answered(other));  // nothing waits for n2
  EXPECT_TRUE(pacing.answered(b));
  EXPECT_EQ(ticketsOf(pacing.takeReady()), (std::vector<uint64_t>{c}));  // first come first
  EXPECT_EQ(pacing.inFlight("n1"), 2u);
  EXPECT_TRUE(pacing.takeReady().empty());
  // A new order queues behind the waiting one even when a slot is free when it comes.
  EXPECT_TRUE(pacing.answered(a));
  const uint64_t e = admit("n1", false);
  EXPECT_EQ(ticketsOf(pacing.takeReady()), (std::vector<uint64_t>{d}));
  EXPECT_FALSE(pacing.answered(a));  // answered twice: no slot more
  EXPECT_TRUE(pacing.answered(c));
  EXPECT_EQ(ticketsOf(pacing.takeReady()), (std::vector<uint64_t>{e}));
  EXPECT_FALSE(pacing.answered(d));  // nothing waits any more
  EXPECT_FALSE(pacing.answered(e));
  EXPECT_EQ(pacing.inFlight("n1"), 0u);
  EXPECT_EQ(pacing.waiting("n1"), 0u);
}

TEST_F(OnlinePacingTest, ALostNodeFreesItsSlotsAndGivesItsWaitingOrdersBackInOrder) {
  const uint64_t a = admit("n1", true);
  admit("n1", true);
  const uint64_t c = admit("n1", false), d = admit("n1", false);
  const uint64_t other = admit("n2", true);
  EXPECT_EQ(ticketsOf(pacing.release("n1")), (std::vector<uint64_t>{c, d}));
  EXPECT_EQ(pacing.inFlight("n1"), 0u);
  EXPECT_EQ(pacing.waiting("n1"), 0u);
  // The answer of an order the node took along changes nothing; the node's next orders start
  // from a free bound, and the other node's are untouched.
  EXPECT_FALSE(pacing.answered(a));
  admit("n1", true);
  admit("n1", true);
  admit("n1", false);
  EXPECT_EQ(pacing.inFlight("n2"), 1u);
  EXPECT_FALSE(pacing.answered(other));
  EXPECT_TRUE(pacing.release("n3").empty());  // a node it never saw
}

TEST_F(OnlinePacingTest, ARaisedBoundLetsTheWaitingGoAndNoBoundSendsEverything) {
  for (int i = 0; i < 2; ++i) admit("n1", true);
  const uint64_t c = admit("n1", false), d = admit("n1", false), e = admit("n1", false);
  pacing.setBound(4);
  EXPECT_EQ(ticketsOf(pacing.takeReady()), (std::vector<uint64_t>{c, d}));
  pacing.setBound(0);
  EXPECT_EQ(ticketsOf(pacing.takeReady()), (std::vector<uint64_t>{e}));
  for (int i = 0; i < 100; ++i) admit("n1", true);
  EXPECT_EQ(pacing.inFlight("n1"), 105u);
}

}  // namespace
