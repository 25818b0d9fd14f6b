// Changes reported through RMC: a node removal as one replicated update (queued behind another
// and applied on the worker), what it takes out of the model and the registry, and the same on a
// daemon that does not own updates; resources leaving equivalencies and aggregates; names.
#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "daemon/core/daemon_context.h"
#include "daemon/core/registry_write.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/tests/policy_fixture.h"
#include "daemon/core/tests/registry_recorder.h"
#include "daemon/core/worker.h"
#include "daemon/core/rmc_obj.h"
#include "testing/test_env.h"

namespace {

using zq::testing::ModelWorld;
using zq::testing::PolicyFixture;
using zq::testing::RegistryRecorder;

// A work item that tells the test the worker got past everything queued before it.
class Marker : public WorkBlock {
 public:
  explicit Marker(std::promise<void>* done) : its_Done(done) {}
  void doWork() override {
    its_Done->set_value();
    delete this;
  }
  int getReason() override { return -1; }
  WORK_TYPE getType() override { return RESWORK_TYPE; }

 private:
  std::promise<void>* its_Done;
};

void drainWorker() {
  std::promise<void> done;
  daemonContext().gpTimerWorkerThread->scheduleWork(new Marker(&done), false);
  done.get_future().wait();
}

// Nodes 1 to 3 in a static equivalency E; G uses E as its allowed nodes, H node 3 itself, K
// excludes node 3, as does the control class; r targets nodes 3 and 1.
struct NodeRemoval {
  explicit NodeRemoval(bool master) {
    DROMA::AdmissionStateForTest admission;
    admission.master = admission.joined = admission.inCluster = admission.inConfig = admission.inSession = master;
    world.droma.setAdmissionForTest(admission);
    world.droma.setGroupStateForTest(true, master, 1);
    p.allNodes();
    for (unsigned k = 1; k <= 3; ++k) nodes[k] = p.node(k);
    zq_resource_handle_t eh = zq::testing::handleOf(zq::testing::kEquClass, 40);
    e = new Equivalency(&world.droma, &eh, "E", "NRV.PeerNode", nullptr, ANY, 1, nullptr, nullptr);
    for (unsigned k = 1; k <= 3; ++k) e->addMbr(nodes[k]);
    zq_resource_handle_t gh = zq::testing::handleOf(zq::testing::kGroupClass, 41);
    zq_resource_handle_t hh = zq::testing::handleOf(zq::testing::kGroupClass, 42);
    g = new RG(&world.droma, &gh, nullptr, "G", NO_LOCATION, 0, RMC_OPSTATE_OFFLINE, nullptr, e, nullptr, nullptr);
    h = new RG(&world.droma, &hh, nullptr, "H", NO_LOCATION, 0, RMC_OPSTATE_OFFLINE, nullptr, nodes[3], nullptr, nullptr);
    k = p.group("K", 43);
    zq_array_t* excluded = zq_alloc_array(1);
    excluded->elems[0].ptr_rsrc_handle = zq_alloc_handle(*nodes[3]->getRsrcHndl());
    k->setExcludedList(excluded);
    k->updExcludedNodes();
    zq_free_value(ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = excluded});
    world.droma.updExcludedNodes(new std::list<Node*>{nodes[3]});
    a = p.resource("A", 44, g);
    r = p.rel(a, COLLOCATE, NOCONDITION, {nodes[3], nodes[1]}, "r");
    zq_resource_handle_t rh = zq::testing::handleOf(zq::testing::kMgdRelClass, 45);
    r->setRsrcHndl(&rh);
    reg.define(REG_EQUIVALENCY, {&eh});
    reg.define(REG_RESOURCEGROUP, {&gh, &hh, k->getRsrcHndl()});
    reg.define(REG_MANAGEDRELATIONSHIP, {&rh});
    for (RG* group : {g, h, k}) group->getRoot()->setDefinedForTest(true);
    world.queue.enableForTest();
    world.queue.drainForTest();
  }
  ~NodeRemoval() { world.queue.drainForTest(); }

  ModelWorld world;
  PolicyFixture p{world.droma};
  RegistryRecorder reg{world.droma};
  Node* nodes[4] = {};
  Equivalency* e = nullptr;
  RG *g = nullptr, *h = nullptr, *k = nullptr;
  Resource* a = nullptr;
  ManagedRelationship* r = nullptr;
};

TEST(ReportedChanges, ANodeRemovalQueuedBehindAnUpdateRunsOnTheWorkerAsOneUpdate) {
  NodeRemoval w(true);
  Worker worker;
  zq::testing::ScopedGlobal<Worker*> workerSet(daemonContext().gpTimerWorkerThread, &worker);
  UpdObj running(COMMAND_UPD, nullptr, nullptr);
  ASSERT_EQ(daemonContext().gpUpdCtl->bgnUpdate(&running), UPD_OWNED_RC);
  uint64_t version = w.reg.committedVersion();
  w.nodes[3]->RMCUpd(CHG_DELETE);
  // Queued: nothing changed yet.
  EXPECT_NE(w.world.droma.nodeNum2nodeObj(3), nullptr);
  EXPECT_EQ(w.e->getMemberCnt(), 3u);
  daemonContext().gpUpdCtl->endUpdate(&running);
  daemonContext().gpUpdCtl->CMDComplete(&running);
  drainWorker();
  EXPECT_EQ(w.reg.committedVersion(), version + 1);  // one update
  std::vector<std::string> lines = w.reg.lines();
  for (const char* want : {"chg 5 40 4={1.1,2.1}", "chg 2 42 5=", "chg 2 43 7={}", "class 1 4={}", "chg 4 45 3={1.1}"}) {
    bool found = false;
    for (const std::string& l : lines) found = found || l.rfind(want, 0) == 0;
    EXPECT_TRUE(found) << want;
  }
  EXPECT_EQ(w.e->getMemberCnt(), 2u);
  EXPECT_EQ(w.h->getAllowedNode(), nullptr);
  EXPECT_EQ(w.h->configValidityText(), " Allowed node list is empty.");
  EXPECT_TRUE(w.world.droma.excludedListCopy().empty());
  ObjList* targets = w.r->getPtr(MBRS, false, false);
  ASSERT_NE(targets, nullptr);
  EXPECT_EQ(*targets, (ObjList{w.nodes[1]}));
  delete targets;
  // The engine heard of the node and, after the end, of the trees the change touched.
  std::vector<ZOLMQ::QueuedForTest> work = w.world.queue.drainForTest();
  ASSERT_FALSE(work.empty());
  EXPECT_EQ(work.front().reason, DELETE_NODE);
  auto reported = [&](RG* group) {
    for (const ZOLMQ::QueuedForTest& q : work) {
      if (q.target == group->getRoot() && (q.reason == CHANGE_TREE || q.reason == DELETE_TREE)) return true;
    }
    return false;
  };
  for (RG* group : {w.g, w.h, w.k}) EXPECT_TRUE(reported(group)) << group->getName(true);
  // Once the engine let go of it (its work ran), the node is gone.
  EXPECT_EQ(w.world.droma.nodeNum2nodeObj(3), nullptr);
}

TEST(ReportedChanges, ADaemonThatDoesNotOwnUpdatesChangesItsModelOnly) {
  NodeRemoval w(false);
  uint32_t gRefs = w.g->getRoot()->getRefCt(), hRefs = w.h->getRoot()->getRefCt();
  w.nodes[3]->RMCUpd(CHG_DELETE);
  EXPECT_EQ(w.e->getMemberCnt(), 2u);
  EXPECT_EQ(w.reg.collected(), 0u);
  EXPECT_TRUE(w.reg.commitCollected().empty());
  for (const ZOLMQ::QueuedForTest& q : w.world.queue.drainForTest()) EXPECT_NE(q.reason, CHANGE_TREE);
  EXPECT_EQ(w.world.droma.nodeNum2nodeObj(3), nullptr);
  // The trees it collected were released, not kept for a later update.
  EXPECT_EQ(w.g->getRoot()->getRefCt(), gRefs);
  EXPECT_EQ(w.h->getRoot()->getRefCt(), hRefs);
}

TEST(ReportedChanges, ResourcesLeaveEquivalenciesAggregatesAndGo) {
  NodeRemoval w(true);
  // A floating resource of two constituents, one on node 2.
  Resource* web = w.p.resource("web", 50, w.g, &w.p.app);
  Resource* c1 = w.p.resource("web@1", 51, nullptr, &w.p.app, true);
  Resource* c2 = w.p.resource("web@2", 52, nullptr, &w.p.app, true);
  c1->setNode(w.nodes[1]);
  c2->setNode(w.nodes[2]);
  c1->RMCUpd(CHG_ADD, web);
  c2->RMCUpd(CHG_ADD, web);
  EXPECT_EQ(c1->getAggregate(), web);
  ObjList* constituents = web->getPtr(MBRS, false, false);
  ASSERT_NE(constituents, nullptr);
  EXPECT_EQ(constituents->size(), 2u);
  delete constituents;
  c2->RMCUpd(CHG_DELETE, web);  // the old aggregate named: the constituent leaves it
  EXPECT_EQ(c2->getAggregate(), nullptr);
  // A member of a dynamic equivalency leaves it and the groups using it compute their nodes.
  zq_resource_handle_t dh = zq::testing::handleOf(zq::testing::kEquClass, 53);
  auto* dyn = new Equivalency(&w.world.droma, &dh, "D", "NRV.PeerNode", "Name like 'node%'", ANY, 1, nullptr, nullptr);
  dyn->addMbr(w.nodes[1]);
  dyn->addMbr(w.nodes[2]);
  w.nodes[2]->RMCUpd(CHG_DELETE, dyn);
  EXPECT_EQ(dyn->getMemberCnt(), 1u);
  EXPECT_NE(w.world.droma.nodeNum2nodeObj(2), nullptr);  // only the membership went
  EXPECT_EQ(w.reg.collected(), 0u);                      // a dynamic equivalency writes no Membership
}

TEST(ReportedChanges, ANameChangeReachesOnlyAnObjectTheEngineKnows) {
  NodeRemoval w(true);
  w.nodes[2]->RMCUpd(CHG_REPLACE, "renamed");
  EXPECT_STREQ(w.nodes[2]->getName(true), "node2");
  w.nodes[2]->inUse(true);
  w.nodes[2]->RMCUpd(CHG_REPLACE, "renamed");
  EXPECT_STREQ(w.nodes[2]->getName(true), "renamed");
  EXPECT_EQ(w.nodes[2]->getModified(), 1);
  std::vector<ZOLMQ::QueuedForTest> work = w.world.queue.drainForTest();
  ASSERT_EQ(work.size(), 1u);
  EXPECT_EQ(work[0].reason, MODIFY_ATTRIBUTES);
  w.nodes[2]->inUse(false);
}

}  // namespace
