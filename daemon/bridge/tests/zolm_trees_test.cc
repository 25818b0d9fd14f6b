// Tree operations (test, deactivate, cancel, reset, suspend) and the engine work of the model
// objects: the tree's state machine, node exclusion reports and the node-suspend timer.
#include <chrono>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "daemon/bridge/tests/tree_fixture.h"
#include "daemon/bridge/zolm_objects.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/request.h"
#include "daemon/core/tests/daemon_world.h"
#include "engine/model/qel_resource.h"
#include "platform/cu/env.h"
#include "testing/test_env.h"

namespace bridge_test {
namespace {

using Lines = std::vector<std::string>;

constexpr const char* kTop = "top/ResGroup/NRV.ResourceGroup";
constexpr const char* kApp = "app/Fixed/NRV.Test/n1";

class Trees : public TreeTest {
 protected:
  Trees() {
    n1 = node("n1");
    top = group("top", n1);
    app = fixed("app", top, n1, testClass);
    start();
  }
  Root* root() { return top->getRoot(); }
  // The group's observed state (the trees deck sends its group no status updates, so the
  // engine's group keeps what is written).
  void observe(unsigned status) { engine(kTop)->setVar("status/observed", status, "test"); }
  std::vector<zolm_calls_t> invokedSince(size_t& mark) {
    std::vector<zolm_calls_t> all = queue_.invokedForTest();
    std::vector<zolm_calls_t> fresh(all.begin() + static_cast<long>(mark), all.end());
    mark = all.size();
    return fresh;
  }
  void work(ResBase* target, int reason, workparm_t parm = 0, workparm_t parm3 = 0) {
    auto* w = new ResWork(target, reason, parm);
    w->parm3 = parm3;
    queue_.enqueue(w, false);
    queue_.runBatchForTest();
  }
  Node* n1;
  RG* top;
  ModelResource* app;
};

TEST_F(Trees, TheTestSaysWhetherTheTreeIsStillActive) {
  ASSERT_TRUE(root()->isDefined());
  observe(512);  // Available
  EXPECT_EQ(inSequence([&] { return bridge_->testTree(root()); }), RC_NOGO);
  observe(4);  // SoftDown
  EXPECT_EQ(inSequence([&] { return bridge_->testTree(root()); }), RC_OK);
}

TEST_F(Trees, DeactivationReplacesTheNominalRequestAndCancellingBringsItBack) {
  EXPECT_EQ(requests(kTop), (Lines{"desiredStatus droma 8 0x740000"}));
  EXPECT_EQ(inSequence([&] { return bridge_->deactivateTree(root()); }), RC_OK);
  EXPECT_EQ(requests(kTop), (Lines{"desiredStatus droma 4 0x2720000"}));
  EXPECT_EQ(inSequence([&] { return bridge_->cancelTree(root(), DEACTIVATE_TREE); }), RC_OK);
  // The group wants its nominal state again (its tree did not change, so no pass declares it).
  EXPECT_EQ(requests(kTop), (Lines{"desiredStatus droma 8 0x740000"}));
  EXPECT_TRUE(traced("Resource activation/deactivation cancelled"));
}

TEST_F(Trees, AResetRequestLivesForOneEvaluation) {
  EXPECT_EQ(inSequence([&] { return bridge_->resetTree(root(), n1); }), RC_OK);
  EXPECT_EQ(number(kTop, "test/reset/seen"), 1u);  // the deck saw it during the evaluation
  EXPECT_EQ(requests(kTop), (Lines{"desiredStatus droma 8 0x740000"}));
  // The request named the node by a text the bridge resolves.
  EXPECT_TRUE(traced("ResetResource Request removed"));
  EXPECT_EQ(zolm::ObjectIds::resolveId(zolm::ObjectIds::idText(n1).c_str()), n1);
}

TEST_F(Trees, SuspensionIsAFlagOfTheEngineResource) {
  EXPECT_EQ(inSequence([&] { return bridge_->setSuspended(app, true); }), RC_OK);
  EXPECT_EQ(text(kApp, "flag/suspended"), "Recovery suspended");
  EXPECT_EQ(inSequence([&] { return bridge_->setSuspended(app, false); }), RC_OK);
  EXPECT_EQ(number(kApp, "flag/suspended"), 0u);
  Node* stranger = node("n9");
  EXPECT_EQ(inSequence([&] { return bridge_->setSuspended(stranger, true); }), RC_NOGO);
}

TEST_F(Trees, ADelayedShutdownEndsOnlyInMode2) {
  inSequence([&] {
    bridge_->setRcForTest(RC_OK);
    bridge_->checkStopComplete(1);
    return bridge_->getRc();
  });
  EXPECT_FALSE(traced("Delayed Stop completed"));
  EXPECT_EQ(inSequence([&] { return bridge_->checkStopComplete(2); }), RC_OK);
  EXPECT_EQ(text("Cluster", "flag/mode"), "Delayed Stop completed");
}

TEST_F(Trees, SelectingTreesAddsTenNamesACall) {
  std::list<void*> roots;
  for (int i = 0; i < 25; ++i) roots.push_back(root());
  inSequence([&] {
    bridge_->selectTrees(&roots);
    return bridge_->getRc();
  });
  EXPECT_TRUE(roots.empty());
  size_t blocks = 0;
  for (const auto& e : trace_.entries()) blocks += e.text.find("SelectTrees: Selecting block of 10") != std::string::npos;
  EXPECT_EQ(blocks, 2u);
  EXPECT_TRUE(traced("SelectTrees: Selecting odd group of: 5"));
}

// An invalid tree the engine still runs is deactivated once and deleted once it stopped.
TEST_F(Trees, TheTreeMachineDeactivatesOnceAndDeletesLater) {
  size_t mark = 0;
  invokedSince(mark);
  observe(512);
  app->setInErrorUnit(true);  // the tree becomes invalid
  ASSERT_FALSE(root()->isValid());
  work(root(), CHANGE_TREE);
  EXPECT_EQ(invokedSince(mark), (std::vector<zolm_calls_t>{TEST_TREE, DEACTIVATE_TREE}));
  EXPECT_TRUE(root()->isDeactivatePending());
  EXPECT_EQ(requests(kTop), (Lines{"desiredStatus droma 4 0x2720000"}));
  work(root(), CHANGE_TREE);  // still active: the deactivation is pending, nothing more
  EXPECT_EQ(invokedSince(mark), (std::vector<zolm_calls_t>{TEST_TREE}));
  observe(4);
  work(root(), CHANGE_TREE);
  EXPECT_EQ(invokedSince(mark), (std::vector<zolm_calls_t>{TEST_TREE, DELETE_TREE}));
  EXPECT_FALSE(root()->isDefined());
  EXPECT_EQ(engine(kTop), nullptr);
  // Valid again: defined anew, its pending deactivation cancelled first.
  app->setInErrorUnit(false);
  work(root(), CHANGE_TREE);
  EXPECT_EQ(invokedSince(mark), (std::vector<zolm_calls_t>{CANCEL_TREE, DEFINE_TREE}));
  EXPECT_NE(engine(kTop), nullptr);
  EXPECT_FALSE(root()->isDeactivatePending());
}

TEST_F(Trees, ALockedTreeAndAValidUnchangedOneGiveNothingToTheEngine) {
  size_t mark = 0;
  invokedSince(mark);
  work(root(), CHANGE_TREE);  // defined, not changed
  EXPECT_EQ(invokedSince(mark), std::vector<zolm_calls_t>{});
  root()->setChanged();
  work(root(), CHANGE_TREE);
  EXPECT_EQ(invokedSince(mark), (std::vector<zolm_calls_t>{CHANGE_TREE}));
  const uint32_t refs = root()->getRefCt();
  root()->mustLock();
  root()->setChanged();
  work(root(), CHANGE_TREE);
  EXPECT_EQ(invokedSince(mark), std::vector<zolm_calls_t>{});
  root()->unLock();
  EXPECT_EQ(root()->getRefCt(), refs);  // the lock's reference went with the mark
}

TEST_F(Trees, ATreeIsNotDefinedBeforeTheFirstFullStart) {
  queue_.resetEngineStartForTest();
  Node* n2 = node("n2");
  RG* later = group("later", n2);
  fixed("x", later, n2, testClass);
  size_t mark = 0;
  invokedSince(mark);
  work(later->getRoot(), CHANGE_TREE);
  EXPECT_EQ(invokedSince(mark), std::vector<zolm_calls_t>{});
  EXPECT_FALSE(later->getRoot()->isDefined());
}

TEST_F(Trees, ExclusionReachesTheEngineOnlyWhenItChangedUnlessForced) {
  size_t mark = 0;
  invokedSince(mark);
  work(n1, EXCLUDE_NODE, 1);
  work(n1, EXCLUDE_NODE, 1);  // unchanged
  work(n1, INCLUDE_NODE, 0, 1);
  work(n1, INCLUDE_NODE, 0, 1);  // unchanged, but forced
  EXPECT_EQ(invokedSince(mark), (std::vector<zolm_calls_t>{EXCLUDE_NODE, INCLUDE_NODE, INCLUDE_NODE}));
  // A node the engine does not hold reports nothing, and ignores a suspension.
  Node* n2 = node("n2");
  work(n2, EXCLUDE_NODE, 1);
  work(n2, SUSPEND_NODE, 1);
  EXPECT_EQ(invokedSince(mark), std::vector<zolm_calls_t>{});
  EXPECT_EQ(n2->getRefCt(), 0u);
}

TEST_F(Trees, TheSuspendTimerEndsTheSuspensionWhenItFires) {
  zq::testing::ScopedManualClock clock;
  Worker worker;
  zq::testing::ScopedGlobal<Worker*> workerSet(daemonContext().gpTimerWorkerThread, &worker);
  droma_.setResourceRestartTimeOut(30);
  const std::string node = "n1/Node/NRV.PeerNode";
  work(n1, SUSPEND_NODE, 1);
  EXPECT_EQ(number(node.c_str(), "flag/suspended"), 1u);
  EXPECT_TRUE(n1->isSuspended());
  ASSERT_NE(n1->its_pNST, nullptr);
  EXPECT_TRUE(worker.testTimer(n1->its_pNST, false));
  EXPECT_EQ(n1->its_pNST->expiry, zq::env::monoNow() + std::chrono::seconds(30));
  EXPECT_EQ(queue_.queuedForTest(), 0u);
  // Once due, the worker fires it at its next look at the timers and queues the end of the
  // suspension for the engine thread; work scheduled after the move of time runs after that look.
  ASSERT_TRUE(clock.clock().awaitWaiters(1));
  clock.advance(std::chrono::seconds(32));
  ASSERT_TRUE(zq::testing::settleWorker(worker));
  ASSERT_EQ(queue_.queuedForTest(), 1u);
  EXPECT_TRUE(n1->isSuspended());  // until the engine thread ran the block
  queue_.runBatchForTest();
  EXPECT_FALSE(n1->isSuspended());
  EXPECT_EQ(number(node.c_str(), "flag/suspended"), 0u);
  EXPECT_EQ(n1->its_pNST, nullptr);
}

TEST_F(Trees, AStateReportGivesTheEngineOnlyWhatChanged) {
  size_t mark = 0;
  invokedSince(mark);
  app->setStateForTest(RMC_OPSTATE_ONLINE);
  work(app, REPORT_STATE);
  EXPECT_EQ(text(kApp, "status/reported"), "Online");
  work(app, REPORT_STATE);  // the state the engine was told already
  app->setMoveStateForTest(ZQ_MOVESTATE_READY);
  work(app, REPORT_MOVESTATE);
  work(app, REPORT_MOVESTATE);
  EXPECT_EQ(invokedSince(mark), (std::vector<zolm_calls_t>{REPORT_STATE, REPORT_MOVESTATE}));
  // Quorum and health go to the engine on every report.
  work(app, REPORT_RSRC_OPQUORUM_STATE);
  work(app, REPORT_RSRC_HEALTH_STATE);
  EXPECT_EQ(invokedSince(mark), (std::vector<zolm_calls_t>{REPORT_RSRC_OPQUORUM_STATE, REPORT_RSRC_HEALTH_STATE}));
  // An object the engine does not hold reports nothing.
  ModelResource* stranger = fixed("stranger", nullptr, n1, testClass);
  stranger->setStateForTest(RMC_OPSTATE_ONLINE);
  work(stranger, REPORT_STATE);
  EXPECT_EQ(invokedSince(mark), std::vector<zolm_calls_t>{});
}

TEST_F(Trees, RequestsForAGroupTheEngineDoesNotHoldWaitOnIt) {
  Node* n2 = node("n2");
  RG* later = group("later", n2);
  fixed("x", later, n2, testClass);
  auto* records = new std::list<request*>{new request()};
  records->front()->action = REQUEST_STOP;
  records->front()->source = strdup("Operator");
  auto* w = new ResWork(later, MODIFY_REQUEST, reinterpret_cast<workparm_t>(records));
  queue_.enqueue(w, false);
  queue_.runBatchForTest();
  EXPECT_EQ(later->getNewRequest()->size(), 1u);  // injected when its tree is declared
}

TEST_F(Trees, AttributeChangesOfAHeldObjectReachTheEngineOnce) {
  size_t mark = 0;
  invokedSince(mark);
  top->setModified(0x004);
  work(top, MODIFY_ATTRIBUTES);
  work(top, MODIFY_ATTRIBUTES);  // nothing waits any more
  n1->setModified(0x010);
  work(n1, MODIFY_ATTRIBUTES);
  EXPECT_EQ(invokedSince(mark), (std::vector<zolm_calls_t>{MODIFY_ATTRIBUTES, MODIFY_ATTRIBUTES}));
  EXPECT_EQ(top->getModified(), 0);
}

TEST_F(Trees, ANodeReportsItsStateAndIsDeletedFromTheEngine) {
  size_t mark = 0;
  invokedSince(mark);
  const std::string n1Name = "n1/Node/NRV.PeerNode";
  n1->nodeLeave();  // the model queues the report
  queue_.runBatchForTest();
  EXPECT_EQ(text(n1Name.c_str(), "status/reported"), "Offline");
  EXPECT_EQ(invokedSince(mark), (std::vector<zolm_calls_t>{SUSPEND_NODE, REPORT_STATE}));
  EXPECT_EQ(number(n1Name.c_str(), "flag/suspended"), 1u);
  Node* n2 = node("n2");
  work(n2, DEFINE_NODE);
  EXPECT_TRUE(n2->isTouched());
  EXPECT_TRUE(hasResource("n2/Node/NRV.PeerNode"));
  work(n2, DELETE_NODE);
  EXPECT_FALSE(hasResource("n2/Node/NRV.PeerNode"));
  EXPECT_TRUE(n2->getNodeDeletion());
  EXPECT_FALSE(n2->isTouched());  // nothing keeps a deleted node alive
  EXPECT_EQ(bridge_->nodeInSlot(2), nullptr);
}

TEST_F(Trees, TheEnginesObservationsOfEmptyNodesAndCluster) {
  n1->setExcluded(true, false);
  n1->nodeIsEmpty(true, 0);
  EXPECT_TRUE(n1->getExcluded());
  n1->nodeIsEmpty(true, 1);
  EXPECT_FALSE(n1->getExcluded());
  struct Case {
    unsigned long mode;
    bool started, stopping;
  } cases[] = {{1, true, false}, {2, false, true}, {7, false, true}, {0, false, false}};
  for (const Case& c : cases) {
    bridge_->clusterIsEmpty(c.mode);
    EXPECT_EQ(droma_.started(), c.started) << c.mode;
    EXPECT_EQ(droma_.stopping(), c.stopping) << c.mode;
  }
}

// A new master's start: every tree reaches the engine with the states its resources hold, in
// one synchronisation, and the engine evaluates it once; no state report follows on its own.
// (A takeover of thousands is one such evaluation: a second pass, or states told after the
// configuration, would repeat it.)
class Start : public TreeTest {
 protected:
  size_t count(const std::string& text) const {
    size_t n = 0;
    for (const auto& e : trace_.entries()) n += e.text.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
};

TEST_F(Start, EveryTreeComesWithItsStatesInOneSynchronisationAndOneEvaluation) {
  Node* nodes[] = {node("n1"), node("n2")};
  struct Case {
    const char* name;
    int on;
    rmc_opstate_t state;
    const char* told;
  } cases[] = {{"a", 1, RMC_OPSTATE_ONLINE, "Online"},
               {"b", 2, RMC_OPSTATE_OFFLINE, "Offline"},
               {"c", 1, RMC_OPSTATE_FAILED_OFFLINE, "Failed Offline"},
               {"d", 2, RMC_OPSTATE_PENDING_ONLINE, "Pending Online"}};
  for (const Case& c : cases) {
    Node* on = nodes[c.on - 1];
    RG* g = group((std::string(c.name) + "g").c_str(), on);
    fixed(c.name, g, on, testClass)->setStateForTest(c.state);
  }
  start();
  // The deck's own work item is a sequence of its own, before any tree is declared; each tree is
  // declared once.
  EXPECT_EQ(count("...End of sequence."), 2u);
  EXPECT_EQ(count("Sync_Config: Processing config at"), std::size(cases));
  for (const Case& c : cases) {
    const std::string name = std::string(c.name) + "/Fixed/NRV.Test/n" + std::to_string(c.on);
    EXPECT_EQ(text(name.c_str(), "status/reported"), c.told) << name;
  }
  for (zolm_calls_t code : queue_.invokedForTest()) EXPECT_NE(code, REPORT_STATE);
  // Nothing is left queued for another batch.
  const size_t before = count("...End of sequence.");
  queue_.runBatchForTest();
  EXPECT_EQ(count("...End of sequence."), before);
}

}  // namespace
}  // namespace bridge_test
