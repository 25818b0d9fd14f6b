// Orders into actions (through the actions deck and by hand on the agent queue), group state
// from observations, validation, dispatch through a scripted RMC session and the results the
// engine hears.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "daemon/bridge/tests/action_fixture.h"
#include "daemon/bridge/zolm_contract.h"
#include "daemon/bridge/zolm_objects.h"
#include "engine/core/qel_bridge_callbacks.h"
#include "engine/core/qel_lock.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/request.h"
#include "daemon/core/rmc_exchange.h"
#include "daemon/core/tests/loopback_group.h"
#include "daemon/peer/message.h"
#include "daemon/core/peer_payloads.h"
#include "daemon/core/versions.h"
#include "platform/rmc/c_values.h"
#include "platform/rmc/wire_value.h"
#include "testing/test_env.h"

namespace bridge_test {
namespace {

using Lines = std::vector<std::string>;

// Moves the manual clock in the worker's 2 s steps (each once the worker waits beside the `others`
// waiters) until the engine queue holds a block, at most `limit` seconds; false when a step found
// the worker not waiting.
bool stepWorkerUntilQueued(zq::env::ManualClock& clock, ZOLMQ& queue, int others, int limit) {
  for (int waited = 0; waited < limit && queue.queuedForTest() == 0; waited += 2) {
    if (!clock.awaitWaiters(others + 1)) return false;
    clock.advance(std::chrono::seconds(2));
    // The worker leaves its wait within a poll of the clock (it may be back before this sees it).
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (clock.waiters() > others && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  }
  return true;
}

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
    if (!actions.empty()) { EXPECT_EQ(actions.front()->requestedAction, ACT_SEND_RESET); }
    destroy(actions);
  }
}

TEST_F(ActionTest, ReplicationOrdersOfOneSequenceGoToThePeersTogether) {
  start();
  ActionList actions = order({{app, 3}, {db, 3}});
  EXPECT_TRUE(actions.empty());
  size_t messages = 0;  // one state replication message for both
  for (const auto& e : trace_.entries()) messages += e.text.find("#### mesgLen") != std::string::npos ? 1 : 0;
  EXPECT_EQ(messages, 1u);
}

// The master keeps the record it replicated on the object, so that the table replication of a
// daemon that joins later hands it on.
TEST_F(ActionTest, TheMasterKeepsWhatItReplicatedForADaemonThatJoinsLater) {
  start();
  droma_.setGroupStateForTest(true, true, 1);
  zq::testing::LoopbackGroup peers{droma_};
  namespace v = zolm::var;
  queueOrder(zolm::name::ClusterManager, zolm::order::Replicate, app,
             {{v::StatusObserved, "8"}, {v::StatusDesired, "1"}, {v::FlagReplicate, "1"}});
  queueOrder(zolm::name::ClusterManager, zolm::order::Replicate, db, {{v::StatusObserved, "2"}});  // 0 for the rest
  ActionList actions = harvest();
  EXPECT_TRUE(actions.empty());
  EXPECT_EQ(bridge_->getRc(), RC_OK);
  auto fields = [](const StateReplication& s) {
    return std::to_string(s.observedState) + " " + std::to_string(s.desiredState) + " " + std::to_string(s.flag);
  };
  auto records = [&](const zq::testing::LoopbackGroup::Ended& e) {
    std::vector<StateReplication> states;
    EXPECT_EQ(e.id, STATE_REPL_MSGID);
    EXPECT_TRUE(decodeStateRepl(e.payload.data(), e.payload.size(), &states));
    std::map<std::string, std::string> byObject;
    for (const StateReplication& s : states) {
      const char* who = cu_rsrcs_are_same_1(&s.rsrcHndl, app->getRsrcHndl()) ? "app"
                        : cu_rsrcs_are_same_1(&s.rsrcHndl, db->getRsrcHndl()) ? "db" : "?";
      byObject[who] = fields(s);
    }
    return byObject;
  };
  const std::map<std::string, std::string> want{{"app", "8 1 1"}, {"db", "2 0 0"}};
  ASSERT_TRUE(peers.awaitEnded(1));
  EXPECT_EQ(records(peers.ended()[0]), want);
  for (ActionResource* r : {app, db}) {
    const StateReplication kept = r->getReplicatedState();
    EXPECT_TRUE(cu_rsrcs_are_same_1(&kept.rsrcHndl, r->getRsrcHndl()));
  }
  EXPECT_EQ(fields(app->getReplicatedState()), "8 1 1");

  // A daemon joined: the time, then the states kept.
  droma_.sendAllRequests();
  ASSERT_TRUE(peers.awaitEnded(3));
  EXPECT_EQ(peers.ended()[1].id, TIME_SYNCH_MSGID);
  EXPECT_EQ(records(peers.ended()[2]), want);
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

namespace bridge_test {
namespace {

// ---- validation ----

class ValidationTest : public ActionTest {
 protected:
  std::string verdict(ActType type, bool failed = false) { return ActionTest::verdict(app, type, failed); }
};

TEST_F(ValidationTest, EachCheckRefusesWithItsCode) {
  start();
  struct Case {
    const char* what;
    std::function<void()> arrange;
    ActType type;
    bool failed;
    const char* verdict;
  } cases[] = {
      {"an offline resource goes online", [] {}, ACT_SEND_ONLINE, false, "valid"},
      {"no quorum", [&] { droma_.setQuorumView(false, false); }, ACT_SEND_ONLINE, false, "Lost Quorum"},
      {"no quorum, offline", [&] { droma_.setQuorumView(false, false); }, ACT_SEND_OFFLINE, true, "valid"},
      {"no session", [&] { droma_.setSessionView(false); }, ACT_SEND_ONLINE, false, "Lost Session"},
      {"excluded node", [&] { n1->setExcluded(true, false); }, ACT_SEND_ONLINE, false, "Node Excluded"},
      {"excluded node, reset", [&] { n1->setExcluded(true, false); }, ACT_SEND_RESET, false, "valid"},
      {"retries used up", [&] { app->setMarks(false, false, 3, 0, 0, false); }, ACT_SEND_ONLINE, false,
       "Retries Exceeded"},
      {"maximum timer fired", [&] { app->setMarks(false, false, 0, 0, 0, true); }, ACT_SEND_ONLINE, false,
       "Retries Exceeded"},
      {"offline retries used up", [&] { app->setMarks(false, false, 0, 3, 0, false); }, ACT_SEND_OFFLINE, true,
       "Offline Retries Exceeded!"},
      {"reset retries used up", [&] { app->setMarks(false, false, 0, 0, 3, false); }, ACT_SEND_RESET, false,
       "Reset Retries Exceeded!"},
      {"online already sent", [&] { app->setMarks(true, false, 1, 0, 0, false); }, ACT_SEND_ONLINE, false,
       "Online order already sent!"},
      {"offline already sent", [&] { app->setMarks(false, true, 0, 1, 0, false); }, ACT_SEND_OFFLINE, true,
       "Offline order already sent!"},
      {"manual mode", [&] { app->setManual(true); }, ACT_SEND_ONLINE, false, "Unknown reason: 15"},
      {"an action outstanding", [&] { app->setOutstanding(app); }, ACT_SEND_OFFLINE, false,
       "Action Already In Progress!"},
      {"online of an online resource", [&] { app->setStateForTest(RMC_OPSTATE_ONLINE); }, ACT_SEND_ONLINE, false,
       "Unknown reason: 14"},
      {"offline of an offline resource", [] {}, ACT_SEND_OFFLINE, false, "Unknown reason: 14"},
      {"failed offline of an offline resource", [] {}, ACT_SEND_OFFLINE, true, "valid"},
      {"offline of an offline resource whose online order timed out", [&] { app->setStartUnsettled(true); },
       ACT_SEND_OFFLINE, false, "valid"},
      {"offline of a failed resource", [&] { app->setStateForTest(RMC_OPSTATE_FAILED_OFFLINE); }, ACT_SEND_OFFLINE,
       true, "Action invalid in current state"},
      {"online while pending offline", [&] { app->setStateForTest(RMC_OPSTATE_PENDING_OFFLINE); }, ACT_SEND_ONLINE,
       false, "Action invalid in current state"},
      {"the tree is deactivating", [&] { top->getRoot()->setDeactivatePendingForTest(true); }, ACT_SEND_ONLINE, false,
       "Unknown reason: b"},
      {"a move", [] {}, ACT_SEND_PREPARE_MOVE, false, "-"},
  };
  for (const Case& c : cases) {
    droma_.setQuorumView(true, false);
    droma_.setSessionView(true);
    n1->setExcluded(false, false);
    app->setMarks(false, false, 0, 0, 0, false);
    app->setManual(false);
    app->setStartUnsettled(false);
    app->setOutstanding(nullptr);
    app->setStateForTest(RMC_OPSTATE_OFFLINE);
    top->getRoot()->setDeactivatePendingForTest(false);
    c.arrange();
    EXPECT_EQ(verdict(c.type, c.failed), c.verdict) << c.what;
  }
  app->setOutstanding(nullptr);
}

// ---- results ----

TEST_F(ActionTest, ResultsReachTheEngineAsProgressAndReason) {
  start();
  struct Case {
    const char* op;
    Action_RC code;
    unsigned progress, reason;
    const char* text;
  } cases[] = {
      {"reject", NOT_IN_QUORUM_RC, 1, 8, "Lost Quorum"},
      {"reject", RETRIES_EXCEEDED_RC, 8, 128, "Retries Exceeded"},
      {"reject", NOOP_RC, 1, 0, "Unknown reason: 14"},
      {"reject", LOST_SESSION_RC, 1, 16, "Lost Session"},
      {"return", ACCEPTED_RC, 2, 0, "Return code 0x0 from whatever DROMA called!"},
      {"return", RM_RETURNED_RECOVERABLE_ERROR_RC, 4, 2048, "Action timed out."},
      {"return", RM_RETURNED_ERROR_RC, 1, 4, "Return code 0x17 from whatever DROMA called!"},
      {"report", ONLINE_TIMED_OUT_RC, 4, 2048, "Online timed out."},
      {"report", RMC_TIMED_OUT_RC, 4, 2048, "RMC timed out."},
      {"report", MAXIMUM_TIMED_OUT_RC, 8, 2048, "Maximum time out reached."},
      {"report", ACCEPTED_RC, 0, 0, "Unknown reason code 0x0 reported!"},
  };
  const std::string name = nameOf(app);
  for (const Case& c : cases) {
    const std::string op = c.op;
    EXPECT_EQ(inSequence([&] {
                if (op == "reject") return bridge_->rejectAction(c.code, new Action(ACT_SEND_ONLINE, app));
                if (op == "return") return bridge_->returnAction(c.code, new Action(ACT_SEND_ONLINE, app));
                return bridge_->reportAction(c.code, app, 0);
              }),
              RC_OK);
    EXPECT_EQ(progress(app), c.progress) << c.op << " " << c.code;
    EXPECT_EQ(reason(app), c.reason) << c.op << " " << c.code;
    EXPECT_EQ(text(name.c_str(), zolm::var::OrderProgress), c.text);
    EXPECT_EQ(text(name.c_str(), zolm::var::OrderProgressReason), c.text);
  }
  // A code that is only logged changes nothing; a rejection in a state reports the state.
  inSequence([&] { return bridge_->rejectAction(RESOURCE_GONE_RC, new Action(ACT_SEND_ONLINE, app)); });
  EXPECT_EQ(progress(app), 0u);
  auto* a = new Action(ACT_SEND_OFFLINE, app);
  a->reject_state = RMC_OPSTATE_FAILED_OFFLINE;
  const unsigned before = number(name.c_str(), zolm::var::StatusReported);
  inSequence([&] { return bridge_->rejectAction(INVALID_PER_STATE_RC, a); });
  EXPECT_EQ(reason(app), 16384u);
  EXPECT_NE(number(name.c_str(), zolm::var::StatusReported), before);
}

TEST(RmcErrors, ErrorNumbersMapToResults) {
  struct Case {
    uint32_t errnum;
    const char* cls;
    const char* message;
    Action_RC result;
  } cases[] = {
      {0, "NRV.Test", "", ACCEPTED_RC},
      {0x40001, "NRV.Test", "", RESOURCE_GONE_RC},
      {0x10012, "NRV.Test", "", RESOURCE_GONE_RC},
      {0x3001E, "NRV.Test", "", ACTION_NOT_SUPPORTED_RC},
      {0x18001, "NRV.Application", "2661-018 stop failed", RM_RETURNED_ERROR_RC},
      {0x4000B, "NRV.Test", "", UNREACHABLE_RC},
      {0x4000C, "NRV.Test", "", UNREACHABLE_RC},  // not passed on: the manager has too many calls
      {0x1802D, "NRV.Test", "", NODE_DOWN_RC},
      {0x77777, "NRV.Application", "2661-018", RM_RETURNED_ERROR_RC},  // unmapped, high bits
      {5, "NRV.Application", "2661-018 stop failed", RM_RETURNED_RECOVERABLE_ERROR_RC},
      {5, "NRV.Application", "2661-007", RM_RETURNED_RECOVERABLE_ERROR_RC},
      {5, "NRV.Test", "2661-018 stop failed", RM_RETURNED_ERROR_RC},
      {5, "NRV.Application", "2661-019", RM_RETURNED_ERROR_RC},
      {5, "NRV.Application", nullptr, RM_RETURNED_ERROR_RC},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resultOfRmcError(c.errnum, c.cls, c.message), c.result) << std::hex << c.errnum;
  }
}

// ---- dispatch ----

TEST_F(ActionTest, ABatchGoesOutAsOneCommandGroupAndTheAnswersComeBack) {
  start();
  startSession();
  answer(db, 0x18001, "refused by the test");
  engine(nameOf(db))->setVar(zolm::var::FlagFailed, 1, "failed offline");
  ActionList actions = order({{app, 1}, {db, 2}});
  ASSERT_EQ(actions.size(), 2u);
  queue_.processActions(actions);
  ASSERT_TRUE(awaitBlocks(2));
  Lines sent = commands();
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(sent, (Lines{"offline db failed", "online app n1 supporters 2"}));
  EXPECT_EQ(progress(app), 2u);
  EXPECT_EQ(progress(db), 1u);
  EXPECT_EQ(reason(db), 4u);
  EXPECT_EQ(app->outstanding(), nullptr);
  EXPECT_EQ(db->outstanding(), nullptr);
  EXPECT_TRUE(app->onlineSent());
  EXPECT_FALSE(db->offlineSent());
  EXPECT_EQ(app->retries(), 1);
}

TEST_F(ActionTest, ASessionLossReportsTheOutstandingActionsAsRejected) {
  start();
  auto* a = new Action(ACT_SEND_ONLINE, app);
  app->setOutstanding(a);
  app->inUse(true);
  inSequence([&] {
    n1->notifyResources(SESSION_FAILURE);
    return RC_OK;
  });
  EXPECT_EQ(app->outstanding(), nullptr);
  EXPECT_EQ(progress(app), 1u);
  EXPECT_EQ(reason(app), 16u);
  EXPECT_FALSE(app->reports());
  inSequence([&] {
    n1->notifyResources(NODE_JOINED);
    return RC_OK;
  });
  EXPECT_TRUE(app->reports());
}

// A fixed resource keeps what it last reported while its node is away, and its node's managers
// start afresh when the node comes back: the engine hears Unknown from then until a value comes
// with the node up (the old Online would have it start what depends on it there). A value that
// comes while the node is away (RMC kept it from before) is no better; a value that comes once
// the node is up is told whatever it is, the old one included. A change event while the node is
// away here is the node's own (RMC has it back before the daemon's group does: its new manager
// reports Offline), and is told at the join; Unknown would leave the engine waiting for an event
// that never comes while the resource stays Offline.
TEST_F(ActionTest, AFixedResourceWhoseNodeCameBackIsUnknownUntilItReportsAgain) {
  start();
  const std::string name = nameOf(app);
  auto reported = [&] {
    return number(name.c_str(), zolm::var::ReportedUnknown) == 1 ? std::string("unknown")
                                                                   : std::to_string(number(name.c_str(), zolm::var::StatusReported));
  };
  auto run = [&](size_t blocks) { return queue_.queuedForTest() >= blocks && awaitBlocks(blocks); };
  n1->setStateForTest(NODE_UP);
  app->setOpStateIsInitial(false, false);  // it has had its first values
  app->setState(RMC_OPSTATE_ONLINE);
  ASSERT_TRUE(run(1));
  const std::string online = reported();
  ASSERT_NE(online, "unknown");
  const std::string offline = std::to_string(zolm::observed::SoftDown);
  struct Case {
    const char* how;
    bool valueWhileAway;
    rmc_opstate_t value;
    bool changeEvent;
    std::string atJoin;
  } cases[] = {{"the node left and came back", false, RMC_OPSTATE_ONLINE, false, "unknown"},
               {"a value came while it was away", true, RMC_OPSTATE_ONLINE, false, "unknown"},
               {"a change event came while it was away", true, RMC_OPSTATE_OFFLINE, true, offline}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    n1->setStateForTest(NODE_DOWN);
    inSequence([&] {
      n1->notifyResources(NODE_FAILURE);
      return RC_OK;
    });
    if (c.valueWhileAway) {
      app->setState(c.value, c.changeEvent);
      if (queue_.queuedForTest() > 0) {
        ASSERT_TRUE(awaitBlocks(queue_.queuedForTest()));
      }
    }
    n1->setStateForTest(NODE_UP);
    inSequence([&] {
      n1->notifyResources(NODE_JOINED);
      return RC_OK;
    });
    EXPECT_EQ(reported(), c.atJoin);
    app->setState(RMC_OPSTATE_ONLINE);  // the same value, now from the node's own manager
    ASSERT_TRUE(run(1));
    EXPECT_EQ(reported(), online);
  }
}

// A change event sent from another thread while the answer to a stale state's question is
// taken (the hook sits between the check and the state taken). It is given a while to land
// before the answer goes on; the object lock held there keeps it out until after the answer.
std::atomic<Resource*> gChangeWhileTaken{nullptr};
std::atomic<bool> gChangeLanded{false};
std::thread gChanger;
void changeWhileTaken(Resource* r) {
  if (gChangeWhileTaken.exchange(nullptr) != r) return;
  gChanger = std::thread([r] {
    r->setState(RMC_OPSTATE_OFFLINE, true);
    gChangeLanded = true;
  });
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  while (!gChangeLanded && std::chrono::steady_clock::now() < until) std::this_thread::yield();
}

// The node's managers, started afresh, told their values before this daemon heard the node leave
// (RMC had the node back before the daemon's group did): the leave takes them for old ones, and a
// resource whose state does not change tells nothing more, so the engine would wait on Unknown
// for ever. At the join its state is asked of its manager: the answer is told, unless a value
// came first (it is newer) or the manager cannot be reached yet (its values follow when it can).
TEST_F(ActionTest, AStateToldBeforeItsNodesLeaveWasKnownIsAskedAgainAtTheJoin) {
  start();
  startSession();
  const std::string name = nameOf(app);
  auto reported = [&] {
    return number(name.c_str(), zolm::var::ReportedUnknown) == 1 ? std::string("unknown")
                                                                   : std::to_string(number(name.c_str(), zolm::var::StatusReported));
  };
  auto traced = [&](const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!seen(text)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  };
  struct Case {
    const char* how;
    uint32_t errnum;  // of the answer
    bool valueFirst;  // an event comes while the question is out
    bool valueWhileTaken;  // an event comes while the answer is taken
    std::string after;
  };
  const std::string online = std::to_string(zolm::observed::Available);
  const std::string offline = std::to_string(zolm::observed::SoftDown);
  const Case cases[] = {{"answered", 0, false, false, online},
                        {"its manager not reached yet", 0x40004, false, false, "unknown"},
                        {"a value came before the answer", 0, true, false, offline},
                        {"a value came while the answer was taken", 0, false, true, offline}};
  Resource::rereadCheckedForTest = changeWhileTaken;
  // Read on the domain's thread.
  std::atomic<uint32_t> answerErrnum{0};
  std::atomic<bool> hold{false};
  domain_->setHandler([&](const zq::wire::Request& req, uint32_t) -> std::optional<zq::wire::Response> {
    if (req.kind != zq::wire::RQ_QUERY_D) return domain_->defaultAnswer(req);
    if (hold) return std::nullopt;
    zq::wire::Response r;
    r.kind = req.kind;
    zq::wire::Record rec;
    rec.errnum = answerErrnum;
    if (rec.errnum == 0) rec.attrs = {{"OpState", -1, zq::wire::encUint32(RMC_OPSTATE_ONLINE)}};
    r.records.push_back(rec);
    return r;
  });
  n1->setStateForTest(NODE_UP);
  app->setOpStateIsInitial(false, false);
  size_t questions = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    answerErrnum = c.errnum;
    hold = c.valueFirst;
    gChangeLanded = false;
    gChangeWhileTaken = c.valueWhileTaken ? app : nullptr;
    // The node's new manager reports the resource online while the node is up here.
    app->setState(RMC_OPSTATE_ONLINE, true);
    if (queue_.queuedForTest() > 0) {
      ASSERT_TRUE(awaitBlocks(queue_.queuedForTest()));
    }
    ASSERT_EQ(reported(), online);
    clearTrace();
    leaveAndJoin(n1);
    EXPECT_EQ(reported(), "unknown");
    ASSERT_TRUE(domain_->awaitRequests(zq::wire::RQ_QUERY_D, ++questions));
    if (c.valueFirst) {
      app->setState(RMC_OPSTATE_OFFLINE, true);
      ASSERT_TRUE(awaitBlocks(1));
      const auto held = domain_->held();
      ASSERT_EQ(held.size(), 1u);
      zq::wire::Response r;
      r.kind = held[0].second.kind;
      r.records.emplace_back();
      r.records[0].attrs = {{"OpState", -1, zq::wire::encUint32(RMC_OPSTATE_ONLINE)}};
      domain_->answer(held[0].first, r);
      ASSERT_TRUE(traced("not taken: a value came since"));
    } else if (c.errnum != 0) {
      ASSERT_TRUE(traced("not answered"));
    } else if (c.valueWhileTaken) {
      ASSERT_TRUE(traced("Resource::takeRereadState()"));
      ASSERT_TRUE(gChanger.joinable());
      gChanger.join();
      ASSERT_TRUE(awaitBlocks(1));  // one report: the later value's
    } else {
      ASSERT_TRUE(awaitBlocks(1));  // the answer's report
    }
    EXPECT_EQ(queue_.queuedForTest(), 0u);
    EXPECT_EQ(reported(), c.after);
  }
  Resource::rereadCheckedForTest = nullptr;
}

// A join asks the stale states of all its node's resources again, a few questions out at a
// time: one more goes as each answer comes, and a resource whose value came while it waited its
// turn is not asked.
TEST_F(ActionTest, TheStatesAskedAgainAtAJoinGoAFewAtATime) {
  constexpr size_t kMore = 40;
  std::vector<Resource*> stale{app};
  for (size_t k = 0; k < kMore; ++k) stale.push_back(actionResource(("m" + std::to_string(k)).c_str(), top, n1));
  start();
  startSession();
  domain_->setHandler([&](const zq::wire::Request& req, uint32_t) -> std::optional<zq::wire::Response> {
    if (req.kind == zq::wire::RQ_QUERY_D) return std::nullopt;
    return domain_->defaultAnswer(req);
  });
  n1->setStateForTest(NODE_UP);
  for (Resource* r : stale) {
    r->setOpStateIsInitial(false, false);
    r->setState(RMC_OPSTATE_ONLINE, true);
  }
  ASSERT_TRUE(awaitBlocks(stale.size()));
  leaveAndJoin(n1);
  const size_t bound = Resource::kStaleRereadsInFlight;
  ASSERT_LT(bound, stale.size());
  Resource::StaleRereadsForTest counts = Resource::staleRereadsForTest();
  EXPECT_EQ(counts.out, static_cast<int>(bound));
  EXPECT_EQ(counts.waiting, stale.size() - bound);
  ASSERT_TRUE(domain_->awaitRequests(zq::wire::RQ_QUERY_D, bound));
  // One still waiting its turn gets a value from its manager: it is asked no more.
  auto asked = [&](Resource* r) {
    const zq::wire::HandleBytes h = zq::wire::toWire(*r->getRsrcHndl());
    for (const auto& q : domain_->requests()) {
      if (q.kind == zq::wire::RQ_QUERY_D && q.handle == h) return true;
    }
    return false;
  };
  Resource* told = nullptr;
  for (Resource* r : stale) {
    if (!asked(r)) told = r;
  }
  ASSERT_NE(told, nullptr);
  told->setState(RMC_OPSTATE_OFFLINE, true);
  ASSERT_TRUE(awaitBlocks(1));
  zq::wire::Response onlineAnswer;
  onlineAnswer.kind = zq::wire::RQ_QUERY_D;
  onlineAnswer.records.emplace_back();
  onlineAnswer.records[0].attrs = {{"OpState", -1, zq::wire::encUint32(RMC_OPSTATE_ONLINE)}};
  const size_t questions = stale.size() - 1;
  size_t answered = 0;
  while (answered < questions) {
    const size_t out = std::min(bound, questions - answered);
    ASSERT_TRUE(domain_->awaitRequests(zq::wire::RQ_QUERY_D, answered + out));
    const auto held = domain_->held();
    ASSERT_EQ(held.size(), out);
    for (const auto& [seq, req] : held) domain_->answer(seq, onlineAnswer);
    answered += held.size();
  }
  ASSERT_TRUE(awaitBlocks(questions));
  size_t queries = 0;
  for (const auto& q : domain_->requests()) queries += q.kind == zq::wire::RQ_QUERY_D ? 1 : 0;
  EXPECT_EQ(queries, questions);
  EXPECT_FALSE(asked(told));
  const std::string online = std::to_string(zolm::observed::Available);
  const std::string offline = std::to_string(zolm::observed::SoftDown);
  for (Resource* r : stale) {
    const std::string name = nameOf(r);
    SCOPED_TRACE(name);
    EXPECT_EQ(number(name.c_str(), zolm::var::ReportedUnknown), 0u);
    EXPECT_EQ(std::to_string(number(name.c_str(), zolm::var::StatusReported)), r == told ? offline : online);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Resource::staleRereadsForTest().out > 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  counts = Resource::staleRereadsForTest();
  EXPECT_EQ(counts.out, 0);
  EXPECT_EQ(counts.waiting, 0u);
}

TEST_F(ActionTest, TheMaximumTimerReportsByWhetherRmcHadAnswered) {
  start();
  struct Case {
    bool answered;
    unsigned progress;
    const char* text;
  } cases[] = {{false, 4, "RMC timed out."}, {true, 8, "Maximum time out reached."}};
  for (const Case& c : cases) {
    auto* timer = new ResTime(0, app);
    timer->reason = MAXIMUM_TO;
    app->upRef(false, false);  // the reference a started timer holds
    app->setMaximumTimer(timer);
    app->setRmcResponse(c.answered);
    app->setMarks(true, false, 1, 0, 0, false);
    app->doTime(timer);
    EXPECT_EQ(app->maximumTimer(), nullptr);
    EXPECT_TRUE(app->maximumFired());
    EXPECT_FALSE(app->onlineSent());
    ASSERT_TRUE(awaitBlocks(1));
    EXPECT_EQ(progress(app), c.progress);
    EXPECT_EQ(reason(app), 2048u);
    EXPECT_EQ(text(nameOf(app).c_str(), zolm::var::OrderProgress), c.text);
  }
}

// ---- callbacks ----

TEST_F(ActionTest, EngineRequestNoticesReachTheObjectUnlessSimulating) {
  start();
  const std::string pointer = zolm::ObjectIds::pointerText(top);
  // A notice without add or remove flags the request the object holds from the same source.
  auto* held = new request(REQUEST_START, "Operator", false);
  top->getRequest()->push_back(held);
  DROMA_notifyNewRequest(const_cast<char*>(pointer.c_str()), 0x5000000, 16, "Operator", 0);
  EXPECT_EQ(held->flag, 1u);
  held->flag = 0;
  DROMA_ZOLM::simulationMode = 1;
  DROMA_notifyNewRequest(const_cast<char*>(pointer.c_str()), 0x5000000, 16, "Operator", 0);
  DROMA_ZOLM::simulationMode = 0;
  EXPECT_EQ(held->flag, 0u);
  DROMA_notifyNewRequest(const_cast<char*>("0x7777 1 2 3 4 5"), 0x720000, 8, "Operator", 0);
  EXPECT_TRUE(seen("names no object"));
}

}  // namespace
}  // namespace bridge_test

namespace bridge_test {
namespace {

// ---- simulation ----

class SimulationTest : public ActionTest {
 protected:
  // Every variable of the named engine resources, as sorted lines.
  Lines state(const std::vector<ResBase*>& objects) {
    Lines out;
    for (ResBase* o : objects) {
      const std::string name = nameOf(o);
      for (const std::string& line : lines(name, [](QelResource* r, Lines& l) {
             r->forEachVariable(
                 [](const char* id, unsigned number, const char* text, void* p) {
                   // The texts of request variables carry the engine's request serials, which a
                   // reload numbers anew; the requests themselves are compared below.
                   if (std::strncmp(id, "request/", 8) == 0) return 1;
                   static_cast<Lines*>(p)->push_back(std::string(id) + " " + std::to_string(number) + " " +
                                                     (text ? text : ""));
                   return 1;
                 },
                 &l);
           })) {
        out.push_back(name + ": " + line);
      }
      for (const std::string& line : requests(name)) out.push_back(name + ": request " + line);
    }
    return out;
  }
  void prepare(unsigned mode) {
    inSequence([&] {
      engine(nameOf(app))->setVar("test/simulate", mode, "simulated by the test");
      return RC_OK;
    });
  }
  static std::list<SimulationEntry> input(std::initializer_list<SimulationEntry> entries) { return entries; }
};

TEST_F(SimulationTest, RecordedOrdersAreAnsweredAtTheirStepAndTheEngineComesBackAsItWas) {
  start();
  prepare(1);
  const Lines before = state({app, db, top});
  std::list<SimulationEntry> entries =
      input({SimulationEntry("NRV.Test:app", 1, 0, 8, nullptr, "n1"), SimulationEntry("no colon", 1, 8),
             SimulationEntry("NRV.Test:nothing", 1, 8), SimulationEntry("NRV.ResourceGroup:top", 3, 6)});
  EXPECT_EQ(bridge_->startSimulation(&entries), RC_OK);
  EXPECT_EQ(DROMA_ZOLM::simulationMode, 0);
  EXPECT_EQ(bridge_->engineLock()->getLockCountForTest(), 0u);
  Lines recorded;
  for (const SimulationEntry& e : entries) {
    recorded.push_back(std::string(e.name) + " " + std::to_string(e.stepnumber) + " " + std::to_string(e.action));
  }
  EXPECT_EQ(recorded, (Lines{nameOf(app) + " 1 6"}));
  const Lines after = state({app, db, top});
  Lines changed;
  std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(changed));
  EXPECT_EQ(changed, Lines{});
  // Nothing left the engine meanwhile, and the engine still works.
  ActionList actions = order({{app, 1}});
  EXPECT_EQ(actions.size(), 1u);
  destroy(actions);
}

TEST_F(SimulationTest, ASimulationThatIsNeverQuietEndsAtItsBound) {
  start();
  prepare(2);
  std::list<SimulationEntry> entries = input({SimulationEntry("NRV.Test:app", 0xFFFFFFFFu, 0, 8, nullptr, "-")});
  EXPECT_EQ(bridge_->startSimulation(&entries), RC_OK);
  EXPECT_EQ(DROMA_ZOLM::simulationMode, 0);
  EXPECT_EQ(entries.size(), DROMA_ZOLM::kSimulationPassBound);
  EXPECT_TRUE(traced("simulation ended after passes"));
  EXPECT_EQ(bridge_->engineLock()->getLockCountForTest(), 0u);
}

TEST_F(SimulationTest, AnUnwritableSnapshotRefusesTheSimulation) {
  start();
  const std::string dir = root_.path() + "/var/zq";
  std::filesystem::create_directories(dir);
  std::filesystem::create_directory(dir + "/ZOLM");  // a folder where the file would go
  std::list<SimulationEntry> entries = input({SimulationEntry("NRV.Test:app", 1, 0, 8, nullptr, "n1")});
  EXPECT_EQ(bridge_->startSimulation(&entries), RC_NOGO);
  EXPECT_EQ(DROMA_ZOLM::simulationMode, 0);
  EXPECT_EQ(entries.size(), 1u);
  EXPECT_EQ(bridge_->engineLock()->getLockCountForTest(), 0u);
}

}  // namespace
}  // namespace bridge_test

namespace bridge_test {
namespace {

TEST_F(ActionTest, AFullCommandGroupIsSentAndTheNextActionOpensAnother) {
  start();
  startSession();
  ZOLMQ::setCommandLimitForTest(1);
  ActionList actions = order({{app, 1}, {db, 1}});
  ASSERT_EQ(actions.size(), 2u);
  queue_.processActions(actions);
  ZOLMQ::setCommandLimitForTest(0);
  ASSERT_TRUE(awaitBlocks(2));
  EXPECT_EQ(commands().size(), 2u);
  size_t groups = 0;
  for (const auto& e : trace_.entries()) groups += e.text.find("with 1 commands") != std::string::npos ? 1 : 0;
  EXPECT_EQ(groups, 2u);
}

TEST_F(ActionTest, AnOnlineWithoutSupportersCarriesAnEmptyHandleArray) {
  start();
  startSession();
  ActionList actions{new Action(ACT_SEND_ONLINE, db)};
  queue_.processActions(actions);
  ASSERT_TRUE(awaitBlocks(1));
  EXPECT_EQ(commands(), (Lines{"online db n2 supporters 0"}));
}

TEST_F(ActionTest, ABatchOfOnlyRefusedActionsSendsNoGroup) {
  start();
  startSession();
  app->setStateForTest(RMC_OPSTATE_ONLINE);
  ActionList actions = order({{app, 1}});
  queue_.processActions(actions);
  EXPECT_TRUE(commands().empty());
  EXPECT_EQ(reason(app), 0u);  // the no-op rejection
  EXPECT_EQ(progress(app), 1u);
}

TEST_F(ActionTest, AResetsAnswerBesideAnOutstandingOnlineIsTakenForTheReset) {
  start();
  startSession();
  answer(app, 0, "", true);  // the online stays unanswered
  ActionList online = order({{app, 1}});
  queue_.processActions(online);
  ASSERT_TRUE(domain_->awaitRequests(zq::wire::RQ_ONLINE, 1));
  answer(app, 0x18001, "reset refused");
  engine(nameOf(app))->setVar(zolm::var::ResetNode, 0, "");
  ActionList reset = order({{app, 4}});
  ASSERT_EQ(reset.size(), 1u);
  queue_.processActions(reset);
  ASSERT_TRUE(awaitBlocks(1));
  // The refusal cleared the reset only: the online is still outstanding, and still sent.
  EXPECT_EQ(app->outstandingReset(), nullptr);
  EXPECT_NE(app->outstanding(), nullptr);
  EXPECT_TRUE(app->onlineSent());
  EXPECT_EQ(reason(app), 4u);
  ASSERT_NO_FATAL_FAILURE(acceptHeldOnline());
  ASSERT_TRUE(awaitBlocks(1));
  EXPECT_EQ(app->outstanding(), nullptr);
  EXPECT_EQ(progress(app), 2u);
}

}  // namespace
}  // namespace bridge_test

namespace bridge_test {
namespace {

TEST_F(ActionTest, AnAcceptedOnlineThatDoesNotCompleteTimesOutOnTheWorker) {
  zq::testing::ScopedManualClock clock;
  start();
  startSession();
  // Time moves only while the worker waits (beside the threads that already wait on the clock).
  const int others = clock.clock().waiters();
  Worker worker;
  zq::testing::ScopedGlobal<Worker*> workerSet(daemonContext().gpTimerWorkerThread, &worker);
  ActionList actions = order({{app, 1}});
  queue_.processActions(actions);
  ASSERT_TRUE(awaitBlocks(1));
  EXPECT_EQ(progress(app), 2u);
  EXPECT_NE(app->maximumTimer(), nullptr);
  EXPECT_NE(app->onlineTimer(), nullptr);
  EXPECT_NE(app->pendingTimer(), nullptr);
  // The daemon's time-out is 60 s; the worker looks at its timers every 2 s.
  // Nothing is due before 60 s; then time moves in the worker's steps until its report came.
  ASSERT_TRUE(clock.clock().awaitWaiters(others + 1));
  clock.advance(std::chrono::seconds(58));
  ASSERT_TRUE(stepWorkerUntilQueued(clock.clock(), queue_, others, 62));
  ASSERT_TRUE(awaitBlocks(1));
  EXPECT_EQ(progress(app), 4u);
  EXPECT_EQ(reason(app), 2048u);
  EXPECT_EQ(text(nameOf(app).c_str(), zolm::var::OrderProgress), "Online timed out.");
  EXPECT_FALSE(app->onlineSent());
  app->lock();
  EXPECT_EQ(app->onlineTimer(), nullptr);
  EXPECT_EQ(app->pendingTimer(), nullptr);  // cancelled by the online timer
  EXPECT_TRUE(app->cancelMaxTO());          // still scheduled: 180 s
  EXPECT_FALSE(app->cancelMaxTO());
  app->unlock();
  // It reads offline, yet may still come up: a stop goes to its resource manager.
  EXPECT_EQ(verdict(app, ACT_SEND_OFFLINE), "valid");
}

}  // namespace
}  // namespace bridge_test

namespace bridge_test {
namespace {

// An online whose answer the domain holds until the resource reported a state (the order seen in
// a domain: the resource manager's state event before the command's answer).
class EarlyStateTest : public ActionTest {
 protected:
  EarlyStateTest() { daemonContext().gpTimerWorkerThread = &worker_; }
  ~EarlyStateTest() override {
    // Timers still armed are freed here: the worker would hold them until they fire.
    app->lock();
    app->cancelMaxTO();
    app->cancelOnlineTO();
    app->cancelPendingTO();
    app->cancelOfflineTO();
    app->cancelResetTO();
    app->unlock();
    daemonContext().gpTimerWorkerThread = nullptr;
  }
  // An online of app sent, its answer held by the domain.
  void heldOnline() {
    start();
    startSession();
    answer(app, 0, "", true);
    ActionList actions = order({{app, 1}});
    queue_.processActions(actions);
    ASSERT_TRUE(domain_->awaitRequests(zq::wire::RQ_ONLINE, 1));
  }
  void onlineAnsweredAfter(rmc_opstate_t before) {
    ASSERT_NO_FATAL_FAILURE(heldOnline());
    app->setState(before);
    ASSERT_NO_FATAL_FAILURE(acceptHeldOnline());
    ASSERT_TRUE(awaitBlocks(2));  // the state report, then the answer
    ASSERT_EQ(progress(app), 2u);
  }
  // Whether the online, pending and maximum timers are armed.
  std::vector<bool> timers() {
    app->lock();
    std::vector<bool> armed{app->onlineTimer() != nullptr, app->pendingTimer() != nullptr,
                            app->maximumTimer() != nullptr};
    app->unlock();
    return armed;
  }
  zq::testing::ScopedManualClock clock_;
  Worker worker_;
};

TEST_F(EarlyStateTest, AStartThatWentOfflineAgainTakesANewOnlineUnderTheSameMaximumTimer) {
  ASSERT_NO_FATAL_FAILURE(onlineAnsweredAfter(RMC_OPSTATE_PENDING_ONLINE));
  // The answer arms no pending timer: the start already showed.
  EXPECT_EQ(timers(), (std::vector<bool>{true, false, true}));
  EXPECT_EQ(verdict(app, ACT_SEND_ONLINE), "Online order already sent!");
  // Offline again without an answer (its resource manager was restarted): a new online goes,
  // under the old maximum timer and retry count; the old online timer is gone.
  app->setState(RMC_OPSTATE_OFFLINE);
  EXPECT_EQ(verdict(app, ACT_SEND_ONLINE), "valid");
  EXPECT_FALSE(app->onlineSent());
  EXPECT_EQ(timers(), (std::vector<bool>{false, false, true}));
  EXPECT_EQ(app->retries(), 1);
  // An online sent and answered whose start never showed stays sent.
  app->setMarks(true, false, 1, 0, 0, false);
  EXPECT_EQ(verdict(app, ACT_SEND_ONLINE), "Online order already sent!");
}

// The node took the online along before the resource showed its start: once the node is back
// (its resource managers start afresh) a new online goes, and the old one's timers are gone.
TEST_F(EarlyStateTest, AnOnlineWhoseNodeLeftIsNoLongerOutstanding) {
  ASSERT_NO_FATAL_FAILURE(heldOnline());
  ASSERT_NO_FATAL_FAILURE(acceptHeldOnline());
  ASSERT_TRUE(awaitBlocks(1));
  ASSERT_EQ(timers(), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(verdict(app, ACT_SEND_ONLINE), "Online order already sent!");
  n1->notifyResources(NODE_FAILURE);
  EXPECT_FALSE(app->onlineSent());
  EXPECT_EQ(app->retries(), 0);
  EXPECT_EQ(timers(), (std::vector<bool>{false, false, false}));
  n1->notifyResources(NODE_JOINED);
  app->setState(RMC_OPSTATE_OFFLINE);
  EXPECT_EQ(verdict(app, ACT_SEND_ONLINE), "valid");
  // The join asked the state left stale by the node's leave again: that exchange is released
  // once its completion has run on the dispatch thread, before the session goes.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (RmcExchange::liveForTest() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_EQ(RmcExchange::liveForTest(), 0);
}

// The node left before the online was answered: the answer that comes after arms no timer.
TEST_F(EarlyStateTest, AnOnlineAnsweredAfterItsNodeLeftArmsNoTimer) {
  ASSERT_NO_FATAL_FAILURE(heldOnline());
  n1->notifyResources(NODE_FAILURE);
  ASSERT_NO_FATAL_FAILURE(acceptHeldOnline());
  ASSERT_TRUE(awaitBlocks(1));
  EXPECT_EQ(app->outstanding(), nullptr);
  EXPECT_EQ(timers(), (std::vector<bool>{false, false, false}));
}

// An order the resource carried out before its answer came arms no timer: it would time out
// while the resource runs, and its sibling be started.
TEST_F(EarlyStateTest, AnOnlineAnsweredAfterTheResourceReportedOnlineArmsNoTimer) {
  ASSERT_NO_FATAL_FAILURE(onlineAnsweredAfter(RMC_OPSTATE_ONLINE));
  EXPECT_EQ(timers(), (std::vector<bool>{false, false, false}));
}

// A stop or reset the resource carried out before its answer came arms no timer either: its
// time-out would report a failed stop of a resource that is offline.
TEST_F(EarlyStateTest, AStopOrResetAnsweredAfterTheResourceReportedOfflineArmsNoTimer) {
  start();
  startSession();
  const struct {
    rmc_opstate_t before;
    unsigned id;
    zq::wire::RequestKind kind;
  } cases[] = {{RMC_OPSTATE_ONLINE, 2, zq::wire::RQ_OFFLINE}, {RMC_OPSTATE_FAILED_OFFLINE, 4, zq::wire::RQ_RESET}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    app->setStateForTest(c.before);
    answer(app, 0, "", true);
    ActionList actions = order({{app, c.id}});
    queue_.processActions(actions);
    ASSERT_TRUE(domain_->awaitRequests(c.kind, 1));
    app->setState(RMC_OPSTATE_OFFLINE);
    ASSERT_NO_FATAL_FAILURE(acceptHeld(1));
    // The state's report and the answer come as one or two blocks: run them until the answer went.
    for (int i = 0; i < 2 && (app->outstanding() != nullptr || app->outstandingReset() != nullptr); ++i) {
      ASSERT_TRUE(awaitBlocks(1));
    }
    app->lock();
    EXPECT_EQ(app->outstanding(), nullptr);
    EXPECT_EQ(app->outstandingReset(), nullptr);
    EXPECT_EQ(app->offlineTimer(), nullptr);
    EXPECT_EQ(app->resetTimer(), nullptr);
    app->unlock();
  }
}

// Two daemons in one process: a daemon's online goes out through the session of its own context
// and arms its timers on that context's timer worker; the process's context has neither.
TEST_F(EarlyStateTest, AnOnlineGoesThroughTheSessionAndTimerWorkerOfItsOwnDaemon) {
  start();
  startSession();
  DaemonContext own;
  own.engineQueue = daemonContext().engineQueue;
  own.modelWork = daemonContext().modelWork;
  own.gpRMACSession = daemonContext().gpRMACSession;
  own.gpTimerWorkerThread = &worker_;
  struct OwnContext {
    OwnContext(DROMA& droma, DaemonContext& context) : droma(droma) { droma.setContextForTest(&context); }
    ~OwnContext() { droma.setContextForTest(&daemonContext()); }
    DROMA& droma;
  } ownContext(droma_, own);
  zq::testing::ScopedGlobal<RMACSessionV1*> noSession(daemonContext().gpRMACSession, nullptr);
  zq::testing::ScopedGlobal<Worker*> noWorker(daemonContext().gpTimerWorkerThread, nullptr);
  answer(app, 0, "", true);
  ActionList actions = order({{app, 1}});
  queue_.processActions(actions);
  ASSERT_TRUE(domain_->awaitRequests(zq::wire::RQ_ONLINE, 1));
  EXPECT_EQ(timers(), (std::vector<bool>{false, false, true}));
  ASSERT_NO_FATAL_FAILURE(acceptHeldOnline());
  ASSERT_TRUE(awaitBlocks(1));
  EXPECT_EQ(progress(app), 2u);
  EXPECT_EQ(timers(), (std::vector<bool>{true, true, true}));
}

class FloatingValidationTest : public ActionTest {
 protected:
  FloatingValidationTest() { ips = floatingResource("ip", top, {n1, n2}); }
  std::string onlineVerdict(ActionResource* target) { return verdict(target, ACT_SEND_ONLINE); }
  std::vector<ActionResource*> ips;
};

TEST_F(FloatingValidationTest, AConstituentStartsOnlyWhileNoOtherIsActiveAndResourceQuorumStandsInForTheClusters) {
  start();
  for (ActionResource* c : ips) c->setStateForTest(RMC_OPSTATE_OFFLINE);
  ActionResource* here = ips[0];
  ActionResource* there = ips[1];
  EXPECT_EQ(onlineVerdict(here), "valid");
  there->setStateForTest(RMC_OPSTATE_PENDING_ONLINE);
  EXPECT_EQ(onlineVerdict(here), "Consituent Active!");
  there->setStateForTest(RMC_OPSTATE_OFFLINE);
  there->setMarks(true, false, 1, 0, 0, false);  // an online went out, the sibling is offline again
  EXPECT_EQ(onlineVerdict(here), "valid");
  EXPECT_FALSE(there->onlineSent());
  there->setStateForTest(RMC_OPSTATE_ONLINE);
  there->setReport(false);  // a sibling whose node failed does not count
  EXPECT_EQ(onlineVerdict(here), "valid");
  there->setReport(true);
  n2->setStateForTest(NODE_DOWN);  // nor one whose node has left, though it was not told
  EXPECT_EQ(onlineVerdict(here), "valid");
  n2->setStateForTest(NODE_UP);
  EXPECT_EQ(onlineVerdict(here), "Consituent Active!");
  // nor one whose Online came while its node was away (RMC kept it from before the node left):
  // once the node is back it says nothing until the node's own manager reports again.
  n2->setStateForTest(NODE_DOWN);
  there->setState(RMC_OPSTATE_ONLINE);
  n2->setStateForTest(NODE_UP);
  EXPECT_EQ(onlineVerdict(here), "valid");
  there->setState(RMC_OPSTATE_ONLINE);
  EXPECT_EQ(onlineVerdict(here), "Consituent Active!");
  there->setStateForTest(RMC_OPSTATE_OFFLINE);

  // Without cluster quorum a constituent needs the resource-based quorum of its aggregate.
  droma_.setQuorumView(false, false);
  EXPECT_EQ(onlineVerdict(here), "Lost Quorum");
  const uint32_t version = daemonContext().gActiveDROMA_VN;
  daemonContext().gActiveDROMA_VN = DROMA_1_2_0_0;
  EXPECT_EQ(onlineVerdict(here), "valid");
  daemonContext().gActiveDROMA_VN = version;
  droma_.setQuorumView(true, false);
}

// A constituent made while its node was down has neither name nor node yet (its values could
// not be read; RMC kept its Online from before): the node its handle names stands in, so it
// blocks no start while that node is away, and does once the node is back.
TEST_F(FloatingValidationTest, AConstituentWithoutItsValuesCountsOnTheNodeItsHandleNames) {
  start();
  for (ActionResource* c : ips) c->setStateForTest(RMC_OPSTATE_OFFLINE);
  Resource* aggregate = ips[0]->getAggregate();
  ASSERT_NE(aggregate, nullptr);
  zq_resource_handle_t h = cu_make_resource_handle_1(testClass.getClassId(), 2, n2->getNodeID(), 0xB001, true);
  auto* unnamed = new ActionResource(&droma_, nullptr, nullptr, &h, 1, &testClass, RESOURCE, nullptr, false, ORDEREDPOLICY,
                                     nullptr, nullptr);
  unnamed->setValid(true, false);
  Aggregate::modifyConstituents(aggregate, unnamed, Aggregate::ADD);
  unnamed->setAggregate(aggregate);
  unnamed->setStateForTest(RMC_OPSTATE_ONLINE);
  ASSERT_EQ(unnamed->getNode(), nullptr);
  n2->setStateForTest(NODE_DOWN);
  EXPECT_EQ(onlineVerdict(ips[0]), "valid");
  n2->setStateForTest(NODE_UP);
  EXPECT_EQ(onlineVerdict(ips[0]), "Consituent Active!");
  unnamed->setStateForTest(RMC_OPSTATE_OFFLINE);
  EXPECT_EQ(onlineVerdict(ips[0]), "valid");
}

// An extra instance of a floating resource that reads offline after its stop and online again
// keeps its count of stops, so the one after the retry count (3) is refused; a fixed resource
// in no floating resource starts its count afresh when it reads offline, as before.
TEST_F(FloatingValidationTest, AConstituentsStopsCountOnAcrossItsOfflineReportsUntilTheRetryCount) {
  start();
  struct Case {
    ActionResource* target;
    const char* verdict;
  } cases[] = {{ips[1], "Offline Retries Exceeded!"}, {app, "valid"}};
  for (const Case& c : cases) {
    c.target->setStateForTest(RMC_OPSTATE_ONLINE);
    c.target->setMarks(false, true, 0, 3, 0, false);  // its third stop went out
    c.target->setState(RMC_OPSTATE_OFFLINE);
    c.target->setState(RMC_OPSTATE_ONLINE);  // and it came back
    EXPECT_EQ(verdict(c.target, ACT_SEND_OFFLINE), c.verdict) << nameOf(c.target);
  }
  EXPECT_EQ(verdict(ips[1], ACT_SEND_OFFLINE), "valid");  // the refusal ended the count
}

// Quorum lost while its report to the engine is still queued: the online was decided as if the
// cluster had quorum, so resource-based quorum does not let it through; the engine is told at
// once, and an online it orders knowing the loss is the resource quorum's to allow.
TEST_F(FloatingValidationTest, AQuorumLossTheEngineIsNotToldOfYetRefusesAResourceQuorumOnline) {
  start();
  for (ActionResource* c : ips) c->setStateForTest(RMC_OPSTATE_OFFLINE);
  const uint32_t version = daemonContext().gActiveDROMA_VN;
  daemonContext().gActiveDROMA_VN = DROMA_1_2_0_0;
  auto told = [&] {
    const auto calls = queue_.invokedForTest();
    return std::count(calls.begin(), calls.end(), SET_QUORUM);
  };
  EXPECT_EQ(onlineVerdict(ips[0]), "valid");
  const auto before = told();
  droma_.setQuorumView(false, true);
  EXPECT_EQ(onlineVerdict(ips[0]), "Lost Quorum");
  EXPECT_EQ(told(), before + 1);
  EXPECT_EQ(text("Cluster", "flag/quorum"), "Quorum lost, pending");
  EXPECT_EQ(onlineVerdict(ips[1]), "valid");
  EXPECT_EQ(told(), before + 1);
  daemonContext().gActiveDROMA_VN = version;
  droma_.setQuorumView(true, false);
}

TEST_F(ValidationTest, ADownNodeRefusesAndIsReportedOnce) {
  start();
  n1->nodeLeave();
  queue_.runBatchForTest();
  EXPECT_EQ(verdict(ACT_SEND_OFFLINE, true), "Lost Node");
  n1->nodeJoin();
  queue_.runBatchForTest();
  EXPECT_EQ(verdict(ACT_SEND_OFFLINE, true), "valid");
}

// Reports of a node that left and came back before they ran: the engine and the node's
// resources see it leave (an online sent there ends), then join.
TEST_F(ValidationTest, ANodeThatLeftAndCameBackBeforeItsReportsRanIsSeenLeaving) {
  start();
  app->setMarks(true, false, 1, 0, 0, false);
  EXPECT_EQ(verdict(ACT_SEND_ONLINE), "Online order already sent!");
  clearTrace();
  n1->nodeLeave();
  n1->nodeJoin();
  queue_.runBatchForTest();
  EXPECT_TRUE(seen("Node state is Offline: " + nameOf(n1)));
  EXPECT_EQ(text(nameOf(n1).c_str(), "status/reported"), "Online");
  EXPECT_FALSE(app->onlineSent());
  EXPECT_EQ(app->retries(), 0);
  EXPECT_EQ(verdict(ACT_SEND_ONLINE), "valid");
}

}  // namespace
}  // namespace bridge_test

namespace bridge_test {
namespace {

TEST_F(ActionTest, AFailedStopCheckBeforeAClusterObservationIsClearedByIt) {
  start();
  // The Cluster resource is gone: the delayed stop's check fails just before the observation.
  ASSERT_EQ(bridge_->beginSequence(), RC_OK);
  ASSERT_LE(bridge_->engine()->Qel_Ins_Clear_Resource_Selection(), 4);
  std::string cluster = zolm::name::Cluster;
  char* names[] = {cluster.data()};
  const Qel_String_Array_Structure array{1, names};
  ASSERT_LE(bridge_->engine()->Qel_Ins_Add_By_Name(&array), 4);
  ASSERT_LE(bridge_->engine()->Qel_Ins_Delete_Resource(), 4);
  bridge_->engineLock()->ReleaseLock();
  queueOrder(zolm::name::CMObserver, 4, nullptr,
             {{zolm::var::ConfigPointer, "0 0 0 0 0 0"}, {zolm::var::FlagMode, std::to_string(zolm::mode::DelayedShutdown)}});
  ActionList actions = harvest();
  // The observation starts afresh: the daemon goes on and the cluster is told it is empty.
  EXPECT_EQ(bridge_->getRc(), RC_OK);
  EXPECT_TRUE(traced("CheckStopComplete: Unable to find ZOLM resource"));
  EXPECT_TRUE(traced("ProcessObservation: Cluster Empty"));
}

}  // namespace
}  // namespace bridge_test

namespace bridge_test {
namespace {

TEST_F(ActionTest, AnAnswerArrivingAfterTheSessionLossIsDropped) {
  start();
  startSession();
  answer(app, 0, "", true);
  ActionList actions = order({{app, 1}});
  queue_.processActions(actions);
  ASSERT_TRUE(domain_->awaitRequests(zq::wire::RQ_ONLINE, 1));
  // This thread holds the node's lock already: the notification goes on without taking it.
  n1->lock();
  inSequence([&] {
    n1->notifyResources(SESSION_FAILURE);
    return RC_OK;
  });
  n1->unlock();
  EXPECT_TRUE(traced("Node::notifyResources already locked"));
  EXPECT_EQ(app->outstanding(), nullptr);
  EXPECT_EQ(reason(app), 16u);
  // The answer of the command the session took with it changes nothing.
  ASSERT_NO_FATAL_FAILURE(acceptHeldOnline());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!traced("no longer outstanding") && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_TRUE(traced("no longer outstanding"));
  EXPECT_EQ(queue_.queuedForTest(), 0u);
  EXPECT_EQ(reason(app), 16u);
  // The late answer ends its command group too: the exchange is released (its completion runs on
  // the dispatch thread after the answer is read).
  while (RmcExchange::liveForTest() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  EXPECT_EQ(RmcExchange::liveForTest(), 0);
}

}  // namespace
}  // namespace bridge_test

namespace bridge_test {
namespace {

class GroupSimulationTest : public SimulationTest {
 protected:
  GroupSimulationTest() {
    off = group("off", n1, 2);
    svc = actionResource("svc", off, n1);
  }
  RG* off;
  ActionResource* svc;
};

TEST_F(GroupSimulationTest, AGroupAskedOnlineAtStepOneHasItsMembersOrderedAndAnsweredThere) {
  start();
  inSequence([&] {
    engine(nameOf(svc))->setVar("test/simulate", 3, "simulated by the test");
    return RC_OK;
  });
  const Lines before = state({svc, off});
  std::list<SimulationEntry> entries = input({SimulationEntry("NRV.ResourceGroup:off", 1, 0, 1, "Operator", "")});
  EXPECT_EQ(bridge_->startSimulation(&entries), RC_OK);
  Lines recorded;
  for (const SimulationEntry& e : entries) {
    recorded.push_back(std::string(e.name) + " " + std::to_string(e.stepnumber) + " " + std::to_string(e.action));
  }
  // The order is recorded once: its answer (Online and the automation mark, at step 1) ends it.
  EXPECT_EQ(recorded, (Lines{nameOf(svc) + " 1 6"}));
  const Lines after = state({svc, off});
  Lines changed;
  std::set_symmetric_difference(before.begin(), before.end(), after.begin(), after.end(), std::back_inserter(changed));
  EXPECT_EQ(changed, Lines{});
}

}  // namespace
}  // namespace bridge_test

namespace bridge_test {
namespace {

// Commands RMC refuses because the resource's resource manager could not be reached, with the
// worker on a manual clock: the back-off timers are armed but fire only when the test moves time.
class UnreachableTest : public ActionTest {
 protected:
  UnreachableTest() {
    others_ = clock_.clock().waiters();
    worker_ = std::make_unique<Worker>();
    daemonContext().gpTimerWorkerThread = worker_.get();
  }
  ~UnreachableTest() override {
    for (ActionResource* r : {app, db}) {
      r->lock();
      // The timers the cases armed, before the worker that holds them goes.
      r->cancelUnreachableTO();
      r->cancelMaxTO();
      r->cancelOnlineTO();
      r->cancelPendingTO();
      r->cancelOfflineTO();
      r->unlock();
    }
    daemonContext().gpTimerWorkerThread = nullptr;
  }
  // Orders the target once, answered with errnum; the answer has reached the engine.
  void orderAnswered(ActionResource* target, unsigned id, uint32_t errnum) {
    answer(target, errnum, errnum != 0 ? "the resource manager went away" : "");
    ActionList actions = order({{target, id}});
    ASSERT_EQ(actions.size(), 1u);
    queue_.processActions(actions);
    ASSERT_TRUE(awaitBlocks(1));
  }
  // Seconds until the target's back-off ends; -1 when none is armed.
  long backOff(ActionResource* target) {
    target->lock();
    ResTime* timer = target->timerForTest(UNREACHABLE_TO);
    const long left = timer == nullptr ? -1
                                       : static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                               timer->expiry - clock_.clock().monoNow())
                                                               .count());
    target->unlock();
    return left;
  }
  zq::testing::ScopedManualClock clock_;
  int others_ = 0;  // the threads waiting on the clock beside the worker
  std::unique_ptr<Worker> worker_;
};

TEST_F(UnreachableTest, ARefusedCommandIsToldApartAndBacksOffDoublingUntilOneIsAccepted) {
  start();
  startSession();
  engine(nameOf(db))->setVar(zolm::var::FlagFailed, 1, "failed offline");  // db reads offline
  struct Case {
    const char* what;
    ActionResource* target;
    unsigned id;
    unsigned otherReason;  // what another refusal ends in: a start's series is over (maximum)
  } cases[] = {{"offline", db, 2, 4}, {"online", app, 1, 2048}};
  for (const Case& c : cases) {
    ASSERT_NO_FATAL_FAILURE(orderAnswered(c.target, c.id, 0x40004));
    EXPECT_EQ(progress(c.target), 1u) << c.what;
    EXPECT_EQ(reason(c.target), 64u) << c.what;
    EXPECT_EQ(text(nameOf(c.target).c_str(), zolm::var::OrderProgress), "Resource RMC unreachable");
    EXPECT_EQ(backOff(c.target), 2) << c.what;
    ASSERT_NO_FATAL_FAILURE(orderAnswered(c.target, c.id, 0x4000B));
    EXPECT_EQ(backOff(c.target), 4) << c.what;
    ASSERT_NO_FATAL_FAILURE(orderAnswered(c.target, c.id, 0));  // reached: the back-off ends
    EXPECT_EQ(backOff(c.target), -1) << c.what;
    Resource::MarksForTest carriedOut = c.target->marksForTest();
    carriedOut.onlineSent = carriedOut.offlineSent = false;
    c.target->setMarksForTest(carriedOut);
    ASSERT_NO_FATAL_FAILURE(orderAnswered(c.target, c.id, 0x40004));
    EXPECT_EQ(backOff(c.target), 2) << c.what;
    // A start is not over: its maximum timer runs on and no failure was reported.
    EXPECT_EQ(c.target->maximumTimer() != nullptr, c.target == app) << c.what;
    EXPECT_EQ(progress(c.target), 1u) << c.what;
    ASSERT_NO_FATAL_FAILURE(orderAnswered(c.target, c.id, 0x18001));  // another refusal
    EXPECT_EQ(reason(c.target), c.otherReason) << c.what;
    EXPECT_EQ(backOff(c.target), -1) << c.what;
  }
}

TEST_F(UnreachableTest, TheEndOfTheBackOffTellsTheEngineItMayOrderAgain) {
  start();
  startSession();
  const int others = others_;
  engine(nameOf(db))->setVar(zolm::var::FlagFailed, 1, "failed offline");
  ASSERT_NO_FATAL_FAILURE(orderAnswered(db, 2, 0x40004));
  ASSERT_EQ(backOff(db), 2);
  ASSERT_TRUE(stepWorkerUntilQueued(clock_.clock(), queue_, others, 10));
  ASSERT_TRUE(awaitBlocks(1));
  EXPECT_EQ(progress(db), 0u);
  EXPECT_EQ(reason(db), 64u);
  EXPECT_EQ(text(nameOf(db).c_str(), zolm::var::OrderProgress), "Resource RMC unreachable: order again");
  EXPECT_EQ(backOff(db), -1);
}

}  // namespace
}  // namespace bridge_test

namespace bridge_test {
namespace {

// Onlines past the bound of their node wait in the daemon and go as the node's commands are
// answered; those still waiting when the node leaves are answered as its loss.
class PacingTest : public ActionTest {
 protected:
  PacingTest() {
    for (const char* name : {"c1", "c2", "c3"}) more.push_back(actionResource(name, top, n1));
  }
  void SetUp() override {
    start();
    startSession();
    std::lock_guard<std::mutex> g(answersMu_);
    for (ActionResource* r : more) {
      r->setStateForTest(RMC_OPSTATE_OFFLINE);
      std::string bytes(sizeof(zq_resource_handle_t), '\0');
      std::memcpy(bytes.data(), r->getRsrcHndl(), bytes.size());
      handleNames_[r->getName(true)] = bytes;
    }
  }
  // The resources of n1 whose online went out, by name.
  Lines sentOnN1() {
    Lines names;
    for (const std::string& line : commands()) {
      if (line.rfind("online ", 0) == 0) names.push_back(line.substr(7, line.find(' ', 7) - 7));
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<ActionResource*> onN1() { return {app, more[0], more[1], more[2]}; }
  std::vector<ActionResource*> more;
};

TEST_F(PacingTest, AtMostTheBoundOfOnlinesIsInFlightPerNodeAndAWaitingOneGoesAsOneIsAnswered) {
  queue_.onlinePacing().setBound(2);
  for (ActionResource* r : onN1()) answer(r, 0, "", true);  // each first command stays unanswered
  ActionList actions = order({{app, 1}, {more[0], 1}, {more[1], 1}, {more[2], 1}});
  ASSERT_EQ(actions.size(), 4u);
  queue_.processActions(actions);
  ASSERT_TRUE(domain_->awaitRequests(zq::wire::RQ_ONLINE, 2));
  EXPECT_EQ(sentOnN1().size(), 2u);
  EXPECT_EQ(queue_.onlinePacing().inFlight("n1"), 2u);
  EXPECT_EQ(queue_.onlinePacing().waiting("n1"), 2u);
  // A waiting online is outstanding as a sent one is: the resource takes no other order.
  for (ActionResource* r : onN1()) {
    EXPECT_NE(r->outstanding(), nullptr) << r->getName(true);
    EXPECT_EQ(verdict(r, ACT_SEND_OFFLINE), "Action Already In Progress!") << r->getName(true);
  }

  ASSERT_NO_FATAL_FAILURE(acceptHeldOnlines(1));
  ASSERT_TRUE(awaitBlocks(1));  // the answer's return, then the waiting online goes
  ASSERT_TRUE(domain_->awaitRequests(zq::wire::RQ_ONLINE, 3));
  EXPECT_EQ(sentOnN1().size(), 3u);
  EXPECT_EQ(queue_.onlinePacing().inFlight("n1"), 2u);
  EXPECT_EQ(queue_.onlinePacing().waiting("n1"), 1u);
  ASSERT_NO_FATAL_FAILURE(acceptHeldOnlines(1));
  ASSERT_TRUE(awaitBlocks(1));
  ASSERT_TRUE(domain_->awaitRequests(zq::wire::RQ_ONLINE, 4));
  EXPECT_EQ(queue_.onlinePacing().waiting("n1"), 0u);
  ASSERT_NO_FATAL_FAILURE(acceptHeldOnlines(2));
  ASSERT_TRUE(awaitBlocks(2));
  for (ActionResource* r : onN1()) {
    EXPECT_EQ(r->outstanding(), nullptr) << r->getName(true);
    EXPECT_EQ(progress(r), 2u) << r->getName(true);  // accepted
  }
  EXPECT_EQ(queue_.onlinePacing().inFlight("n1"), 0u);
}

// An online the command group refuses (the group is gone) is answered as refused at once, and
// its slot of the bound is free again.
TEST_F(PacingTest, AnOnlineTheCommandGroupRefusesGivesItsSlotBack) {
  queue_.onlinePacing().setBound(1);
  ActionList actions = order({{app, 1}});
  ASSERT_EQ(actions.size(), 1u);
  Action* action = actions.front();
  ASSERT_TRUE(queue_.isActionValid(action) && app->isActionValid(action));
  RMACCommandGroupV1 gone(session_.get(), MC_CMD_GRP_OPTS_NONE);
  session_->finishedCommandGroup(gone.getIndex(), true);
  std::list<typedObject_t> requests;
  app->doZOLMAction(action, session_.get(), &gone, &requests);
  EXPECT_EQ(queue_.onlinePacing().inFlight("n1"), 0u);
  ASSERT_TRUE(awaitBlocks(1));
  EXPECT_EQ(app->outstanding(), nullptr);
  EXPECT_EQ(progress(app), 1u);
  EXPECT_EQ(reason(app), 4u);
  for (typedObject_t& t : requests) delete static_cast<RMACRequestRootV1*>(t.object);
}

TEST_F(PacingTest, TheOnlinesWaitingForALostNodeAreAnsweredAsItsLossAndFreeItsBound) {
  queue_.onlinePacing().setBound(2);
  for (ActionResource* r : onN1()) answer(r, 0, "", true);
  ActionList actions = order({{app, 1}, {more[0], 1}, {more[1], 1}, {more[2], 1}});
  ASSERT_EQ(actions.size(), 4u);
  queue_.processActions(actions);
  ASSERT_TRUE(domain_->awaitRequests(zq::wire::RQ_ONLINE, 2));
  const Lines sent = sentOnN1();
  inSequence([&] {
    n1->notifyResources(NODE_FAILURE);
    return RC_OK;
  });
  ASSERT_TRUE(awaitBlocks(2));
  EXPECT_EQ(queue_.onlinePacing().inFlight("n1"), 0u);
  EXPECT_EQ(queue_.onlinePacing().waiting("n1"), 0u);
  for (ActionResource* r : onN1()) {
    const bool wasSent = std::count(sent.begin(), sent.end(), r->getName(true)) != 0;
    if (wasSent) {
      EXPECT_NE(r->outstanding(), nullptr) << r->getName(true);  // RMC answers it
    } else {
      EXPECT_EQ(r->outstanding(), nullptr) << r->getName(true);
      // as RMC answers an online to a node that is down
      EXPECT_EQ(progress(r), 1u) << r->getName(true);
      EXPECT_EQ(reason(r), 4u) << r->getName(true);
      EXPECT_NE(text(nameOf(r).c_str(), zolm::var::OrderProgress).find("the node left before"), std::string::npos);
      EXPECT_FALSE(r->onlineSent()) << r->getName(true);
    }
  }
  // Nothing more goes to the node; the late answers of the two sent change no bound.
  ASSERT_NO_FATAL_FAILURE(acceptHeldOnlines(2));
  ASSERT_TRUE(awaitBlocks(2));
  EXPECT_EQ(sentOnN1(), sent);
  EXPECT_EQ(queue_.onlinePacing().inFlight("n1"), 0u);
  // The node's next onlines start from a free bound.
  n1->notifyResources(NODE_JOINED);
  answer(more[2], 0, "", true);
  ActionList again = order({{more[2], 1}});
  ASSERT_EQ(again.size(), 1u);
  queue_.processActions(again);
  ASSERT_TRUE(domain_->awaitRequests(zq::wire::RQ_ONLINE, 3));
  EXPECT_EQ(queue_.onlinePacing().inFlight("n1"), 1u);
  ASSERT_NO_FATAL_FAILURE(acceptHeldOnlines(1));
  ASSERT_TRUE(awaitBlocks(1));
}

}  // namespace
}  // namespace bridge_test
