// The rebuild of the model from the registry rows of the policy classes on the master, against a
// scripted domain that registers the NRV.Test resources: the objects and registrations that come
// out, the completion of the configuration, a resource that registers only in a later wait, and
// the give-up when one never does.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "daemon/classes/class_control_points.h"
#include "daemon/classes/class_tables.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/tavelun_rmcp.h"
#include "daemon/core/tests/registrations.h"
#include "daemon/core/worker.h"
#include "daemon/peer/droma_provider.h"
#include "daemon/peer/tests/provider_fake.h"
#include "daemon/peer/upd_ctl.h"
#include "platform/sr/rm_ver_upd.h"
#include "testing/test_env.h"

namespace {

using zq::testing::handleOf;
using zq::testing::kTest;
using zq::testing::kindOf;
namespace wire = zq::wire;
using namespace std::chrono_literals;

rm_attribute_value text(int id, const char* s) { return {id, ZQ_CHAR_PTR, {.ptr_char = const_cast<char*>(s)}}; }
rm_attribute_value number(int id, uint32_t n) { return {id, ZQ_UINT32, {.val_uint32 = n}}; }
rm_attribute_value handle(int id, const zq_resource_handle_t* h) {
  return {id, ZQ_RSRC_HANDLE_PTR, {.ptr_rsrc_handle = const_cast<zq_resource_handle_t*>(h)}};
}
rm_attribute_value handles(int id, zq_array_t* a) { return {id, ZQ_RSRC_HANDLE_PTR_ARRAY, {.ptr_array = a}}; }

// Column ids of the rows written (positions in the class tables).
enum GroupColumn { RG_NAME = 2 };
enum ResourceColumn { MR_MANAGED = 2, MR_MEMBER_OF = 4 };
enum RelationshipColumn { REL_SOURCE = 2, REL_TARGET = 3, REL_KIND = 4, REL_NAME = 6 };
constexpr int kExcludedNodesColumn = 4;

// The registry of the daemon's five classes in a temporary root, the class control points, the
// configuration update controller committing locally, the worker on a manual clock, the master
// of a fake daemon group, and the scripted domain the registrations go to.
struct RebuildWorld {
  RebuildWorld() {
    pRmcp = &rmcp;
    gpRMVerUpd = &verUpd;
    gpUpdCtl = &updCtl;
    gpTimerWorkerThread = &worker;
    pRGRccp = &rg;
    pMgdRsrcRccp = &mr;
    pMgdRelRccp = &rel;
    pEquRccp = &eq;
    pDROMAControlRccp = &control;
    droma.setProviderForTest(&provider);
    droma.setMyNodeNumForTest(1);
    droma.setGroupStateForTest(true, true, 0);
    zq::peer::testing::setMembers(provider, {1, 2, 3});
    DROMA::RebuildHooksForTest hooks;
    hooks.sendState = [this] {
      ++states;
      droma.inConfig();  // the group approved the state
    };
    hooks.startEngine = [this] { ++engineStarts; };
    droma.setRebuildHooksForTest(hooks);
    p.allNodes();
    for (unsigned n = 1; n <= 3; ++n) nodes.push_back(p.node(n));
  }
  ~RebuildWorld() {
    droma.setProviderForTest(nullptr);
    pDROMAControlRccp = nullptr;
    pEquRccp = nullptr;
    pMgdRelRccp = nullptr;
    pMgdRsrcRccp = nullptr;
    pRGRccp = nullptr;
    gpTimerWorkerThread = nullptr;
    gpUpdCtl = nullptr;
    gpRMVerUpd = nullptr;
    pRmcp = nullptr;
    gInConfig = false;
  }

  // Writes a row of a class and commits it (its Variety 1 added).
  zq_resource_handle_t addRow(unsigned index, unsigned n, std::vector<rm_attribute_value> values) {
    zq_resource_handle_t h = cu_make_resource_handle_1(static_cast<uint16_t>(index), 1, 0x77, n, false);
    values.push_back(number(1, 1));
    verUpd.addResource(static_cast<int>(index), &h, values.data(), static_cast<unsigned>(values.size()), nullptr);
    commit();
    return h;
  }
  void commit() {
    void* data = nullptr;
    int length = 0;
    verUpd.getUpdates(data, length);
    if (data != nullptr) {
      verUpd.applyUpdates(data, length);
      verUpd.commitUpdates(data, length);
    }
    verUpd.clearUpdates();
  }
  zq_resource_handle_t group(const char* name, unsigned n) {
    return addRow(RESOURCEGROUP_CLASS_INDEX, n, {text(RG_NAME, name)});
  }
  zq_resource_handle_t member(const zq_resource_handle_t& real, const char* groupName, unsigned n) {
    return addRow(MANAGEDRESOURCE_CLASS_INDEX, n, {handle(MR_MANAGED, &real), text(MR_MEMBER_OF, groupName)});
  }
  // The excluded nodes of the control class.
  void exclude(std::vector<Node*> which) {
    zq_array_t* a = zq_alloc_array(static_cast<uint32_t>(which.size()));
    for (size_t i = 0; i < which.size(); ++i) a->elems[i].ptr_rsrc_handle = zq_alloc_handle(*which[i]->getRsrcHndl());
    rm_attribute_value v = handles(kExcludedNodesColumn, a);
    verUpd.chgClass(DROMACONTROL_CLASS_INDEX, &v, 1, nullptr);
    commit();
    zq_free_value(ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = a});
  }
  // The excluded nodes the registry holds.
  uint32_t excludedInRegistry() {
    const char* names[] = {"ExcludedNodes"};
    zq_value_t v{};
    zq_value_t* slots[] = {&v};
    zq_data_type_t type = ZQ_NONE;
    qopl_rmf::RMCachedTable* table = control.getClassTable();
    qopl_rmf::RMTableResult* rows = table->selectAll();
    table->readRow(rows, 0, names, slots, 1, &type);
    table->releaseResult(rows);
    uint32_t n = type == ZQ_RSRC_HANDLE_PTR_ARRAY && v.ptr_array != nullptr ? v.ptr_array->count : 0;
    zq_free_value(type, v);
    return n;
  }

  // Starts the rebuild on the worker.
  void rebuild() {
    struct Start : WorkBlock {
      explicit Start(DROMA* d) : droma(d) {}
      void doWork() override {
        droma->verifyConfig();
        delete this;
      }
      int getReason() override { return 0; }
      WORK_TYPE getType() override { return RESWORK_TYPE; }
      DROMA* droma;
    };
    worker.scheduleWork(new Start(&droma), false);
  }
  // The worker has run everything queued so far (bounded in real time).
  bool settle() { return zq::testing::settleWorker(worker); }
  // Waits (real time, bounded) until the condition holds.
  template <class F>
  static bool until(F f) {
    for (int i = 0; i < 5000; ++i) {
      if (f()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }
  // Moves the manual clock on by seconds in steps of the worker's wait.
  void pass(int seconds) {
    for (int s = 0; s < seconds; s += 2) {
      clock.advance(2s);
      settle();
    }
  }
  Resource* resource(const zq_resource_handle_t& real) {
    return static_cast<Resource*>(droma.findRsrcByRH(LISTMGDRSRC, &real));
  }

  struct NoDomain {
    NoDomain() { ::unsetenv("ZQ_DOMAIN"); }
  } noDomain;
  zq::testing::ScopedManualClock clock;
  zq::testing::TempRoot root;
  TavelunRmcp rmcp{"NRV.Tavelun", 1};
  qopl_rmf2v::RMVerUpd verUpd{cluster_objects, num_cluster_objects, &rmcp, rmcp.getClusterName(), nullptr};
  zq::testing::Registrations regs;
  DROMA& droma = regs.droma;
  ResourceGroupRccp rg{"NRV.ResourceGroup", 0, &rmcp, &droma};
  ManagedResourceRccp mr{"NRV.ManagedResource", 0, &rmcp, &droma};
  ManagedRelationshipRccp rel{"NRV.ManagedRelationship", 0, &rmcp, &droma};
  EquivalencyRccp eq{"NRV.Equivalency", 0, &rmcp, &droma};
  DROMAControlRccp control{"NRV.DROMAControl", 0, &rmcp, &droma};
  zq::testing::PolicyFixture p{droma};
  Attr attr;
  zq::peer::testing::FakeGsBase<DROMAProvider> provider{&droma, &attr};
  UpdCtl updCtl;
  Worker worker;
  std::vector<Node*> nodes;
  std::atomic<int> states{0}, engineStarts{0};
};

TEST(Rebuild, TheRowsBecomeTheModelWithItsRegistrationsAndTheConfigurationCompletes) {
  RebuildWorld w;
  zq_resource_handle_t t1 = handleOf(kTest, 1), t2 = handleOf(kTest, 2), t3 = handleOf(kTest, 3);
  w.group("web", 1);
  w.group("db", 2);
  w.member(t1, "web", 1);
  w.member(t2, "web", 2);
  w.member(t3, "db", 3);
  zq_array_t* targets = zq_alloc_array(1);
  targets->elems[0].ptr_rsrc_handle = zq_alloc_handle(t3);
  w.addRow(MANAGEDRELATIONSHIP_CLASS_INDEX, 1,
           {handle(REL_SOURCE, &t1), handles(REL_TARGET, targets), number(REL_KIND, DEPENDSON), text(REL_NAME, "r1")});
  zq_free_value(ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = targets});
  w.rebuild();
  ASSERT_TRUE(w.until([&] { return w.engineStarts == 1; })) << w.droma.getCount(LISTMGDRSRC);
  EXPECT_EQ(w.states, 1);
  EXPECT_TRUE(w.droma.isInConfig());
  for (const char* name : {"web", "db"}) EXPECT_NE(w.droma.findRsrcByName(LISTRG, name, nullptr), nullptr) << name;
  EXPECT_EQ(w.droma.getCount(LISTMGDREL), 1);
  EXPECT_EQ(w.droma.getCount(LISTINVALID), 0);
  for (const auto& [h, groupName] : {std::pair{t1, "web"}, std::pair{t2, "web"}, std::pair{t3, "db"}}) {
    Resource* r = w.resource(h);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->getRGName(), groupName);
    EXPECT_TRUE(r->isMgdRes(true));
    EXPECT_EQ(r->getRegEvntCount(), 5u);  // OpState, MoveState, ConfigChanged, OpQuorumState, HealthState
    EXPECT_FALSE(r->getInError());
  }
  EXPECT_EQ(w.regs.accepted(), 15u);
  EXPECT_EQ(w.droma.verifyCountForTest(), 0u);
}

TEST(Rebuild, AResourceWhoseFirstEventsComeInTheThirdWaitLeavesTheInvalidList) {
  RebuildWorld w;
  zq_resource_handle_t t1 = handleOf(kTest, 1), t2 = handleOf(kTest, 2);
  // The first events of t2's registrations are held back until the test sends them.
  std::mutex mu;
  std::vector<wire::Event> held;
  w.regs.domain.setFirstEvents([&](const wire::Request& r, uint64_t id) {
    std::vector<wire::Event> out{zq::testing::firstEvent(r, id)};
    if (r.handle != wire::toWire(t2)) return out;
    std::lock_guard<std::mutex> g(mu);
    held.push_back(out[0]);
    return std::vector<wire::Event>{};
  });
  w.group("web", 1);
  w.member(t1, "web", 1);
  w.member(t2, "web", 2);
  w.rebuild();
  // t2's registration wait (30 s) ends without its first events.
  ASSERT_TRUE(w.until([&] {
    std::lock_guard<std::mutex> g(mu);
    return held.size() == 5;
  }));
  ASSERT_TRUE(w.clock.clock().awaitWaiters(1));
  w.clock.advance(31s);
  ASSERT_TRUE(w.until([&] { return w.droma.getCount(LISTINVALID) == 1; }));
  Resource* late = static_cast<Resource*>(w.droma.findRsrcByRH(LISTINVALID, &t2));
  ASSERT_NE(late, nullptr);
  w.pass(70);  // two waits of 35 s
  EXPECT_EQ(w.droma.getCount(LISTINVALID), 1);
  EXPECT_EQ(w.engineStarts, 0);
  {
    std::lock_guard<std::mutex> g(mu);
    for (const wire::Event& ev : held) {
      if (kindOf(w.regs.givenCopy()[ev.regId]) == OPSTATE_EVENT) w.regs.domain.event(ev);
    }
  }
  ASSERT_TRUE(w.until([&] { return late->isValid(); }));
  w.pass(36);  // the third wait ends: the resource is taken on
  ASSERT_TRUE(w.until([&] { return w.engineStarts == 1; }));
  EXPECT_EQ(w.droma.getCount(LISTINVALID), 0);
  EXPECT_EQ(w.resource(t2), late);
  EXPECT_EQ(late->getInvalidCnt(), w.resource(t1)->getInvalidCnt());
}

TEST(Rebuild, AResourceThatNeverRegistersReleasesTheExcludedNodesAndEndsTheDaemon) {
  RebuildWorld w;
  zq_resource_handle_t t1 = handleOf(kTest, 1);
  w.regs.refused = [&](const wire::Request& r) { return r.handle == wire::toWire(t1); };
  w.group("web", 1);
  w.member(t1, "web", 1);
  w.exclude({w.nodes[1], w.nodes[2]});
  ASSERT_EQ(w.excludedInRegistry(), 2u);
  // Without a worker no wait is made: the give-up comes at once, on this thread.
  gpTimerWorkerThread = nullptr;
  zq::testing::ExitTrap trap;
  EXPECT_THROW(w.droma.verifyConfig(), zq::testing::ExitTrapped);
  w.droma.dropRebuildForTest();
  ASSERT_EQ(trap.calls().size(), 1u);
  EXPECT_EQ(trap.calls()[0].kind, zq::env::ExitKind::DIE);
  EXPECT_NE(trap.calls()[0].reason.find("code 4"), std::string::npos) << trap.calls()[0].reason;
  // The released nodes were committed before the end: the update is over.
  EXPECT_EQ(w.excludedInRegistry(), 0u);
  EXPECT_FALSE(w.nodes[1]->getExcluded());
  EXPECT_FALSE(w.nodes[2]->getExcluded());
  UpdObj next{RMC_UPD, nullptr, nullptr};
  EXPECT_EQ(w.updCtl.bgnUpdate(&next), UPD_OWNED_RC);
  w.updCtl.endUpdate(&next);
}

}  // namespace
