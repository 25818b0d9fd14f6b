// Orders into actions (through the actions deck and by hand on the agent queue), group state
// from observations, validation, dispatch through a scripted RMC session and the results the
// engine hears.
#include <algorithm>
#include <string>
#include <vector>

#include "daemon/bridge/tests/action_fixture.h"
#include "daemon/bridge/zolm_contract.h"
#include "daemon/bridge/zolm_objects.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"

namespace bridge_test {
namespace {

using Lines = std::vector<std::string>;

TEST_F(ActionTest, OrdersBecomeActionsOfTheirKind) {
  start();
  struct Case {
    ActionResource* target;
    unsigned id;
    unsigned failed;
    ActType type;
    bool failedOption;
    size_t supporters;
  } cases[] = {
      {nullptr, 1, 0, ACT_SEND_ONLINE, false, 0},   // app: db and its group support it
      {nullptr, 2, 1, ACT_SEND_OFFLINE, true, 0},   // db: failed offline
      {nullptr, 1, 1, ACT_SEND_ONLINE, true, 0},    // db: the flag rides along, unused
      {nullptr, 8, 0, ACT_SEND_PREPARE_MOVE, false, 0},
  };
  cases[0].target = app;
  cases[0].supporters = 2;
  cases[1].target = db;
  cases[2].target = db;
  cases[2].supporters = 1;
  cases[3].target = db;
  for (const Case& c : cases) {
    engine(nameOf(c.target))->setVar(zolm::var::FlagFailed, c.failed, "set by the test");
    ActionList actions = order({{c.target, c.id}});
    ASSERT_EQ(actions.size(), 1u) << c.id;
    Action* a = actions.front();
    EXPECT_EQ(a->requestedAction, c.type) << c.id;
    EXPECT_EQ(a->target, c.target);
    EXPECT_EQ(a->failed(), c.failedOption) << c.id;
    EXPECT_EQ(a->reject_state, kNoRejectState);
    EXPECT_EQ(a->supporters.size(), c.supporters) << c.id;
    if (c.supporters == 2) {
      EXPECT_NE(std::find(a->supporters.begin(), a->supporters.end(), db), a->supporters.end());
    }
    destroy(actions);
  }
}

TEST_F(ActionTest, AResetOrderedForAnotherNodeIsDroppedAndTheTreesResetNodeStandsInForAnEmptyOne) {
  start();
  struct Case {
    std::string nodeText;
    Node* kept;
    size_t actions;
  } cases[] = {
      {zolm::ObjectIds::idText(n1), nullptr, 1},
      {zolm::ObjectIds::idText(n2), nullptr, 0},
      {"", n2, 0},
      {"", n1, 1},
      {"", nullptr, 1},
  };
  for (const Case& c : cases) {
    engine(nameOf(app))->setVar(zolm::var::ResetNode, 0, c.nodeText.c_str());
    ASSERT_EQ(bridge_->beginSequence(), RC_OK);
    if (c.kept != nullptr) bridge_->noteResetNode(top, c.kept);
    engine(nameOf(app))->setVar("test/order", 4, "reset");
    ActionList actions;
    ASSERT_EQ(bridge_->endSequence(&actions, nullptr, nullptr), RC_OK);
    EXPECT_EQ(actions.size(), c.actions) << c.nodeText << (c.kept ? c.kept->getName(true) : "");
    if (!actions.empty()) EXPECT_EQ(actions.front()->requestedAction, ACT_SEND_RESET);
    destroy(actions);
  }
}

TEST_F(ActionTest, ReplicationOrdersOfOneSequenceGoToThePeersTogether) {
  start();
  ActionList actions = order({{app, 3}, {db, 3}});
  EXPECT_TRUE(actions.empty());
  EXPECT_TRUE(traced("2 records"));
}

TEST_F(ActionTest, ADisconnectSkipsTheLaterOrdersOfItsObject) {
  start();
  queueOrder(zolm::name::ClusterManager, 0x1000, app);
  queueOrder(zolm::name::ClusterManager, 1, app, {{zolm::var::FlagFailed, "0"}});
  queueOrder(zolm::name::ClusterManager, 1, db, {{zolm::var::FlagFailed, "0"}});
  ActionList actions = harvest();
  EXPECT_EQ(bridge_->getRc(), RC_OK);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions.front()->target, db);
  destroy(actions);
}

TEST_F(ActionTest, OrdersNamingNoManagedResourceEndInNoActionAndNoCrash) {
  start();
  // A group and a node become actions the daemon's check refuses; a forged text names nothing.
  queueOrder(zolm::name::ClusterManager, 1, top->getRGToRsrc(false) ? static_cast<ResBase*>(top) : top,
             {{zolm::var::FlagFailed, "0"}});
  queueOrder(zolm::name::ClusterManager, 2, n1, {{zolm::var::FlagFailed, "0"}});
  AgentOrder* forged = queueOrder(zolm::name::ClusterManager, 1, nullptr, {{zolm::var::FlagFailed, "0"}});
  forged->strParmIds[1] = zolm::var::ConfigPointer;
  forged->strParms[1] = "0x7777 1 2 3 4 5";
  ActionList actions = harvest();
  EXPECT_EQ(bridge_->getRc(), RC_OK);
  EXPECT_EQ(actions.size(), 2u);
  queue_.processActions(actions);
  EXPECT_TRUE(actions.empty());
  EXPECT_TRUE(traced("RejectAction: called with INVALID_REQUEST code!"));
}

TEST_F(ActionTest, BrokenContractsWithTheDeckRaiseTheResult) {
  start();
  struct Case {
    const char* what;
    const char* role;
    unsigned id;
    bool object;
    std::vector<std::pair<std::string, std::string>> parms;
  } cases[] = {
      {"an order without flag/failed", zolm::name::ClusterManager, 1, true, {}},
      {"an unexpected order id", zolm::name::ClusterManager, 0x40, true, {{zolm::var::FlagFailed, "0"}}},
      {"a node-empty observation of the cluster", zolm::name::CMObserver, 2, false,
       {{zolm::var::ConfigPointer, "0 0 0 0 0 0"}, {zolm::var::NodeExcluded, "0"}, {zolm::var::FlagMode, "0"}}},
      {"a cluster-empty observation of an object", zolm::name::CMObserver, 4, true, {{zolm::var::FlagMode, "1"}}},
      {"an unexpected observation", zolm::name::CMObserver, 0x40, true, {}},
  };
  for (const Case& c : cases) {
    queueOrder(c.role, c.id, c.object ? static_cast<ResBase*>(db) : nullptr, c.parms);
    queueOrder(zolm::name::ClusterManager, 1, app, {{zolm::var::FlagFailed, "0"}});
    ActionList actions = harvest();
    EXPECT_EQ(bridge_->getRc(), RC_SNO) << c.what;
    // The reading stopped: the order behind stays queued.
    EXPECT_TRUE(actions.empty()) << c.what;
    EXPECT_TRUE(bridge_->engine()->agentQueue().hasMoreOrders()) << c.what;
    bridge_->engine()->agentQueue().clear();
    bridge_->setRcForTest(RC_OK);
  }
}

// ---- group state ----

class GroupStateTest : public ActionTest {
 protected:
  void observe(unsigned desired, unsigned observed, unsigned binding, unsigned quorum = 2, unsigned operational = 2,
               unsigned health = 4, unsigned phase = 1) {
    bridge_->setRcForTest(RC_OK);
    queueOrder(zolm::name::CMObserver, 1, top,
               {{zolm::var::StatusBinding, std::to_string(binding)},
                {zolm::var::StatusObserved, std::to_string(observed)},
                {zolm::var::StatusDesired, std::to_string(desired)},
                {zolm::var::OperationalCorrelation, std::to_string(operational)},
                {zolm::var::GroupQuorum, std::to_string(quorum)},
                {"correlation/status/health", std::to_string(health)},
                {"order/move/phase", std::to_string(phase)},
                {"request/desiredMove/token", "1 2 3 4"}});
    ActionList actions = harvest();
    EXPECT_TRUE(actions.empty());
  }
};

TEST_F(GroupStateTest, TheCompoundStatusBecomesTheGroupsState) {
  start();
  enum : unsigned { Unknown = 1, SysGone = 2, SoftDown = 4, HardDown = 8, Starting = 256, Available = 512,
                    Degraded = 1024, Problem = 2048, Stopping = 4096, StandBy = 16384 };
  struct Case {
    unsigned desired, observed, binding, operational;
    rmc_opstate_t state;
  } cases[] = {
      {1, Available, 2, 2, RMC_OPSTATE_ONLINE},
      {1, Available, 2 | 0x100, 2, RMC_OPSTATE_ONLINE},
      {1, Degraded, 32, 2, RMC_OPSTATE_PENDING_OFFLINE},
      {1, Available, 1, 2, RMC_OPSTATE_PENDING_ONLINE},
      {1, SoftDown, 8, 2, RMC_OPSTATE_FAILED_OFFLINE},
      {1, Unknown, 1, 2, RMC_OPSTATE_OFFLINE},
      {1, SoftDown, 2, 2, RMC_OPSTATE_PENDING_ONLINE},
      {1, SysGone, 2, 2, RMC_OPSTATE_FAILED_OFFLINE},
      {1, Starting, 2, 2, RMC_OPSTATE_PENDING_ONLINE},
      {1, Stopping, 2, 2, RMC_OPSTATE_PENDING_OFFLINE},
      {1, Problem, 2, 2, RMC_OPSTATE_STUCK_ONLINE},
      {1, StandBy, 2, 2, RMC_OPSTATE_INELIGIBLE},
      {1, Available, 2, 0x08, RMC_OPSTATE_FAILED_OFFLINE},  // the operational correlation wins
      {2, Available, 2, 2, RMC_OPSTATE_PENDING_OFFLINE},
      {2, SoftDown, 16, 2, RMC_OPSTATE_FAILED_OFFLINE},
      {2, SoftDown, 4, 2, RMC_OPSTATE_OFFLINE},
      {2, SoftDown, 2, 2, RMC_OPSTATE_PENDING_OFFLINE},
      {0, SoftDown, 128, 2, RMC_OPSTATE_OFFLINE},  // no desired state: as unavailable
      {4, HardDown, 2, 2, RMC_OPSTATE_FAILED_OFFLINE},
      {2, Problem, 2, 2, RMC_OPSTATE_STUCK_ONLINE},
  };
  for (const Case& c : cases) {
    top->setRGState(RMC_OPSTATE_MIXED);
    observe(c.desired, c.observed, c.binding, 2, c.operational);
    EXPECT_EQ(bridge_->getRc(), RC_OK) << c.desired << " " << c.observed << " " << c.binding;
    EXPECT_EQ(top->getRGState(), c.state) << c.desired << " " << c.observed << " " << c.binding;
  }
}

TEST_F(GroupStateTest, ValuesWithoutAStateKeepTheGroupsStateButStillSetTheRest) {
  start();
  struct Case {
    unsigned desired, observed;
    ZOLM_RC rc;
  } cases[] = {
      {3, 512, RC_SNO},     // no such desired status
      {1, 0, RC_NOGO},      // Null: the engine does not know yet
      {1, 32768, RC_NOGO},  // Inhibited
      {1, 0x10, RC_SNO},    // no observed status of the engine
  };
  for (const Case& c : cases) {
    top->setRGState(RMC_OPSTATE_MIXED);
    clearTrace();
    observe(c.desired, c.observed, 2, 8, 2, 0x110, 0x100);
    EXPECT_EQ(bridge_->getRc(), c.rc) << c.desired << " " << c.observed;
    EXPECT_EQ(top->getRGState(), RMC_OPSTATE_MIXED);
    EXPECT_TRUE(seen("ResGroup Quorum is Pending"));
    EXPECT_TRUE(seen("SetRGState: health state: 60"));  // fatal beats normal
    EXPECT_TRUE(seen("ResGroup Move Status is Execution Backout (Online In Place)"));
  }
}

TEST_F(GroupStateTest, QuorumAndMovePhaseTables) {
  start();
  observe(1, 512, 2, 0);
  EXPECT_TRUE(seen("ResGroup Quorum Uninitialized"));
  EXPECT_TRUE(seen("ResGroup Quorum is Unknown"));
  clearTrace();
  observe(1, 512, 2, 0x20);
  EXPECT_EQ(bridge_->getRc(), RC_SNO);
  EXPECT_FALSE(seen("ResGroup Move Status"));
  struct Case {
    unsigned phase;
    const char* line;
    long status;
  } cases[] = {
      {8, "ResGroup Move Status is Canceling", 0x10},   {0x400, "ResGroup Move Status is Cancelling", 0x10},
      {0x80, "Execution Backout (Online In Place)", 0x40}, {0x200, "ResGroup Move Status is Completing", 0x80},
      {0x20, "Execution Start (Skip Offline)", 0x20},
  };
  for (const Case& c : cases) {
    clearTrace();
    observe(1, 512, 2, 2, 2, 4, c.phase);
    EXPECT_EQ(bridge_->getRc(), RC_OK);
    EXPECT_TRUE(seen(c.line)) << c.phase;
    EXPECT_TRUE(seen("SetRGState: move status: " + std::to_string(c.status))) << c.phase;
  }
  observe(1, 512, 2, 2, 2, 4, 3);
  EXPECT_EQ(bridge_->getRc(), RC_SNO);
}

}  // namespace
}  // namespace bridge_test
