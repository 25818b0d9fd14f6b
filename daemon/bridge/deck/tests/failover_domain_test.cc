// Failover in a simulated domain of three nodes (real processes: recoveryd and testresd on every
// node): a floating test resource with one constituent per node, a member of group g, runs on one
// node; when that node is taken down it comes online on another node, and it is never online on
// two nodes at once. The lost node is a node other than the daemon group's master, or the master
// itself (a new master takes over from the replicated registry and carries the group on); and the
// same under the second binder (bit 8 of the operational flags), where f is a "Move" group.
#include <set>
#include <vector>

#include "daemon/bridge/deck/tests/floating_domain.h"

namespace {

using zq::deck::testing::eventually;
using zq::deck::testing::FloatingDomain;
using zq::deck::testing::kGroup;

class FailoverDomain : public FloatingDomain {};

TEST_F(FailoverDomain, TheFloatingResourceOfAGroupMovesWhenItsNodeGoes) {
  const int m = master({1, 2, 3});
  ASSERT_NE(m, 0);
  ASSERT_NO_FATAL_FAILURE(defineFloating(nodesBut(m)));
  ASSERT_NO_FATAL_FAILURE(setOnline(m));
  const int first = onlineElsewhere(m, 0, 90000);
  ASSERT_NE(first, 0) << groupState(m);

  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(first) + " down").rc, 0);
  const int second = onlineElsewhere(m, first, 120000);
  EXPECT_NE(second, 0) << "f did not come online on another node; group " << groupState(m);
  std::set<int> up{1, 2, 3};
  up.erase(first);
  EXPECT_EQ(master(up), m) << "the master changed although it stayed";
}

TEST_F(FailoverDomain, UnderTheSecondBinderTheFloatingResourceMovesWhenItsNodeGoes) {
  const int m = master({1, 2, 3});
  ASSERT_NE(m, 0);
  // The default flags 0x3F04 with the bit of the second binder, before f is declared.
  ASSERT_TRUE(eventually([&] { return rmc(m, "set-class NRV.DROMAControl OperationalFlags=16140").rc == 0; }, 60000));
  ASSERT_NO_FATAL_FAILURE(defineFloating(nodesBut(m)));
  ASSERT_NO_FATAL_FAILURE(setOnline(m));
  const int first = onlineElsewhere(m, 0, 90000);
  ASSERT_NE(first, 0) << groupState(m);

  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(first) + " down").rc, 0);
  EXPECT_NE(onlineElsewhere(m, first, 120000), 0) << "f did not come online on another node; group " << groupState(m);
}

TEST_F(FailoverDomain, ANewMasterCarriesTheGroupToAnotherNodeWhenTheMasterGoes) {
  const int m = master({1, 2, 3});
  ASSERT_NE(m, 0);
  const int spare = m == 1 ? 2 : 1;  // the other node f may run on
  const int rest = 6 - m - spare;    // the node f has no constituent on
  ASSERT_NO_FATAL_FAILURE(defineFloating({m, spare}));
  // f is placed while its only other node is down, so it runs on the master.
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(spare) + " down").rc, 0);
  ASSERT_NO_FATAL_FAILURE(setOnline(m));
  ASSERT_EQ(onlineElsewhere(m, spare, 90000), m) << groupState(m);
  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(spare) + " up").rc, 0);
  ASSERT_EQ(domain("wait " + dir_ + " 120").rc, 0);
  ASSERT_EQ(master({1, 2, 3}), m);
  ASSERT_EQ(onlineElsewhere(rest, spare, 30000), m) << "f moved back";

  ASSERT_EQ(domain("node " + dir_ + " " + std::to_string(m) + " down").rc, 0);
  const int next = master({spare, rest});
  EXPECT_NE(next, 0);
  EXPECT_NE(next, m);
  EXPECT_EQ(onlineElsewhere(rest, m, 120000), spare) << "group " << groupState(rest);
}

TEST_F(FailoverDomain, AMoveTakesTheGroupOffItsNodeThenOnlineOnAnother) {
  const int m = master({1, 2, 3});
  ASSERT_NE(m, 0);
  ASSERT_NO_FATAL_FAILURE(defineFloating(nodesBut(m)));
  ASSERT_NO_FATAL_FAILURE(raiseActiveVersion(m));
  ASSERT_NO_FATAL_FAILURE(setOnline(m));
  const int first = onlineElsewhere(m, 0, 90000);
  ASSERT_NE(first, 0) << groupState(m);
  // A move away from the node f runs on: offline there, then online on the other (never both).
  zq::domain::testing::RunResult moved;
  ASSERT_TRUE(eventually([&] {
    moved = rmc(m, std::string("action NRV.ResourceGroup -s ") + kGroup +
                       " SubmitRequest Priority=u32:0 Action=u32:2 Source=str:Operator 'Nodes=u64[]:{" + ids_[first] +
                       "}' UserID=str:op Comments=str:move");
    return moved.rc == 0;
  }, 60000)) << moved.out;
  EXPECT_NE(onlineElsewhere(m, first, 120000), 0) << groupState(m);
}

}  // namespace
