// Control settings handed to the engine, the excluded nodes of the control class and of groups,
// and node coordination's forced exclusions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "daemon/core/daemon_context.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/tests/policy_fixture.h"
#include "daemon/core/registry_write.h"
#include "daemon/core/tests/registry_recorder.h"
#include "daemon/core/versions.h"

namespace {

using zq::testing::ModelWorld;
using zq::testing::PolicyFixture;

// Drives the excluded-node, automation, publisher and forced-exclusion paths and checks what they
// queue for the engine, what they call and what they write to the registry. SettingsWorld sets up
// an admitted master with three nodes and a test queue; a test then calls an update or removal and
// compares the drained work, rendered as text, with the expected lines. Draining empties the
// queue, so each look covers the work since the previous one, and tests discard set-up work before
// the step they check. The active version lives in the shared daemon context, so the test that
// changes it has to put it back.
struct SettingsWorld {
  SettingsWorld() {
    DROMA::AdmissionStateForTest a;
    a.master = a.joined = a.inCluster = true;
    world.droma.setAdmissionForTest(a);
    p.allNodes();
    // Index 0 stays null so that nodes[k] is the node numbered k, and cases can name nodes by
    // number.
    for (unsigned k = 1; k <= 3; ++k) nodes[k] = p.node(k);
    world.queue.enableForTest();
    // Drops what is queued so far, so a test's first queued() shows its own work.
    world.queue.drainForTest();
  }
  // The engine work queued since the last call: "REASON target parm".
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    for (const ZOLMQ::QueuedForTest& q : world.queue.drainForTest()) {
      const char* name = q.target->getName(true);
      // An object without a name shows as "?", since a std::string must not be built from a null
      // pointer.
      std::string target = q.target == &world.droma ? "DROMA" : name != nullptr ? name : "?";
      std::string parm = std::to_string(q.parm);
      // For this reason parm carries a pointer to a C string rather than a number. The text is
      // copied first and the string freed here, so an entry must not be read again afterwards.
      if (q.reason == SET_PUBLISHER) {
        parm = reinterpret_cast<char*>(q.parm);
        std::free(reinterpret_cast<char*>(q.parm));
      }
      out.push_back(std::to_string(q.reason) + " " + target + " " + parm);
    }
    return out;
  }
  // No numbers give a null pointer rather than an empty list, which is how a case says "none". The
  // list is allocated here, and the tests pass it straight on without keeping a pointer to it.
  std::list<Node*>* listOf(std::initializer_list<int> numbers) {
    if (numbers.size() == 0) return nullptr;
    auto* l = new std::list<Node*>();
    for (int n : numbers) l->push_back(nodes[n]);
    return l;
  }

  // Must stay ahead of p, which is built from world.droma and has to be destroyed before it.
  ModelWorld world;
  PolicyFixture p{world.droma};
  Node* nodes[4] = {};
};

// A node that stays is excluded again rather than skipped: from {1, 2} to {2, 3} the queue holds
// 26 for node1, then 25 for node2 and for node3, although node2 was excluded before.
TEST(ControlSettings, ExcludedNodesIncludeWhatLeavesThenExcludeTheWholeNewList) {
  struct Case {
    const char* what;
    std::initializer_list<int> before, after;
    std::vector<std::string> work;
  } cases[] = {
      {"{A, B} to {B, C}", {1, 2}, {2, 3}, {"26 node1 0", "25 node2 1", "25 node3 1"}},
      {"{A} to none", {1}, {}, {"26 node1 0"}},
      {"none to none", {}, {}, {}},
      {"none to {C}", {}, {3}, {"25 node3 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsWorld w;
    w.world.droma.updExcludedNodes(w.listOf(c.before));
    w.queued();
    w.world.droma.updExcludedNodes(w.listOf(c.after));
    EXPECT_EQ(w.queued(), c.work);
    EXPECT_EQ(w.world.droma.excludedListCopy().size(), c.after.size());
  }
}

TEST(ControlSettings, AutomationFlagsAndPublishersReachTheEngine) {
  SettingsWorld w;
  // Puts the value in place without queuing, so the update to the same value below finds no
  // difference.
  w.world.droma.setAutomation(1);
  w.world.droma.updAutomation(true);  // kept
  EXPECT_TRUE(w.queued().empty());
  w.world.droma.updAutomation(false);
  w.world.droma.updAutomation(false);
  w.world.droma.updAutomation(true);
  // Three updates give two entries: the switch to false queues 1, its repetition nothing, and the
  // switch back queues 0.
  EXPECT_EQ(w.queued(), (std::vector<std::string>{"1 DROMA 0", "0 DROMA 0"}));
  EXPECT_EQ(w.world.droma.getAutomation(), 1u);
  w.world.droma.updOperationalFlags(5);
  w.world.droma.updOperationalFlags(5);  // passed on unchanged too
  EXPECT_EQ(w.queued(), (std::vector<std::string>{"35 DROMA 5", "35 DROMA 5"}));
  // Saved because the version outlives this world. The checks are EXPECT, not ASSERT, so a
  // mismatch still lets the test reach the line that restores it.
  uint32_t before = daemonContext().gActiveDROMA_VN;
  setActiveVersion(daemonContext(), 0x01010300);
  w.world.droma.updEnablePublishers("TEC");  // below 1.2.0.0: nothing
  EXPECT_TRUE(w.queued().empty());
  setActiveVersion(daemonContext(), 0x02020001);
  w.world.droma.setEnablePublishers("TEC");
  w.world.droma.updEnablePublishers("TEC");  // kept
  w.world.droma.updEnablePublishers(nullptr);
  w.world.droma.updEnablePublishers("TEC EIF");
  // The null list arrives as an empty string, hence the first line that ends in a space.
  EXPECT_EQ(w.queued(), (std::vector<std::string>{"30 DROMA ", "30 DROMA TEC EIF"}));
  setActiveVersion(daemonContext(), before);
}

TEST(ControlSettings, AnUndefinedNodeLeavesTheExcludedListsAndTheRegistryLearnsIt) {
  SettingsWorld w;
  zq::testing::RegistryRecorder reg{w.world.droma};
  RG* web = w.p.group("web", 1);
  RG* db = w.p.group("db", 2);
  reg.define(REG_RESOURCEGROUP, {web->getRsrcHndl(), db->getRsrcHndl()});
  // The handles are allocated copies, so freeing the array by its type further down releases them
  // with it. The group still has its exclusions after that.
  zq_array_t* excluded = zq_alloc_array(2);
  excluded->elems[0].ptr_rsrc_handle = zq_alloc_handle(*w.nodes[1]->getRsrcHndl());
  excluded->elems[1].ptr_rsrc_handle = zq_alloc_handle(*w.nodes[2]->getRsrcHndl());
  web->setExcludedList(excluded);
  web->updExcludedNodes();
  zq_free_value(ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = excluded});
  // Asks from the node's side which groups exclude it; the list returned belongs to the caller.
  ObjList* groups = w.nodes[1]->getPtr(RG_EXCLUDEDNODES, false, false);
  ASSERT_NE(groups, nullptr);
  EXPECT_EQ(*groups, (ObjList{web}));
  delete groups;
  // Node 1 is now in two lists, the group's and the control class's. The drain drops this set-up
  // work, so the comparison below sees the removals alone.
  w.world.droma.updExcludedNodes(w.listOf({1}));
  w.queued();
  web->rmvExcludedNode(w.nodes[1]);
  db->rmvExcludedNode(w.nodes[1]);  // db excludes nothing: nothing written
  w.world.droma.rmvExcludedNode(w.nodes[1]);
  w.world.droma.rmvExcludedNode(w.nodes[3]);  // not excluded: nothing written
  // The group's ExcludedList without node 1, and the control class's ExcludedNodes as the empty
  // array.
  EXPECT_EQ(reg.commitCollected(), (std::vector<std::string>{"chg 2 1 7={2.1}", "class 1 4={}"}));
  // Of the four removals just the one from web queues engine work. The control class's own removal
  // shows in the registry but not in the queue.
  EXPECT_EQ(w.queued(), (std::vector<std::string>{"15 web 0"}));
  EXPECT_EQ(web->getModified(), 128);
  // On a daemon that is not the master nothing is written.
  DROMA::AdmissionStateForTest other;
  w.world.droma.setAdmissionForTest(other);
  // Node 2 is still in web's list, so the missing write comes from the daemon's state and not from
  // a node that is absent.
  web->rmvExcludedNode(w.nodes[2]);
  EXPECT_EQ(reg.collected(), 0u);
}

// A removal asks the engine if the node is in use and not yet excluded by force; otherwise it gets
// by without a call. An addition asks it for a node excluded by force. When the engine refuses,
// the result is false and the node's exclusion stays as it was.
TEST(ControlSettings, NodeCoordinationExcludesAndIncludesThroughTheEngine) {
  struct Case {
    const char* what;
    chgd_t chg;
    bool known, excludedByForce;
    ZOLM_RC engine;
    bool result, excludedAfter;
    std::vector<zolm_calls_t> calls;
  } cases[] = {
      {"removal of a node the engine knows", CHG_DELETE, true, false, RC_OK, true, true, {EXCLUDE_IF}},
      {"removal refused by the engine", CHG_DELETE, true, false, RC_NOGO, false, false, {EXCLUDE_IF}},
      {"removal of a node already excluded by force", CHG_DELETE, true, true, RC_OK, true, true, {}},
      {"removal of a node the engine does not know", CHG_DELETE, false, false, RC_OK, true, true, {}},
      {"addition of an excluded node", CHG_ADD, true, true, RC_OK, true, false, {INCLUDE_NODE}},
      {"addition refused by the engine", CHG_ADD, true, true, RC_NOGO, false, true, {INCLUDE_NODE}},
      {"addition of a node not excluded", CHG_ADD, true, false, RC_OK, true, false, {}},
      {"another change", CHG_REPLACE, true, false, RC_OK, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SettingsWorld w;
    Node* n = w.nodes[2];
    // Being in use is what makes the node known to the engine here; the mark is taken back at the
    // end of the round, while the world still exists.
    if (c.known) n->inUse(true);
    if (c.excludedByForce) n->setExcluded(true, true);
    // Both calls get the same scripted answer because a case makes at most one of them.
    w.world.queue.scriptResultForTest(EXCLUDE_IF, c.engine);
    w.world.queue.scriptResultForTest(INCLUDE_NODE, c.engine);
    EXPECT_EQ(w.world.droma.RMCUpd(c.chg, n), c.result);
    EXPECT_EQ(n->checkExcluded(true), c.excludedAfter);
    // Compares the whole list of calls, so an engine call too many fails a case just as a missing
    // one does.
    EXPECT_EQ(w.world.queue.invokedForTest(), c.calls);
    if (c.known) n->inUse(false);
  }
}

}  // namespace
