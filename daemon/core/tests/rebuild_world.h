// Test support for the rebuild of the model from the registry: the registry of the daemon's five
// classes in a temporary root with their class control points, rows written as the policy's
// definitions would leave them, the configuration update controller committing locally, the
// worker on a manual clock, the master of a fake daemon group (the state it proposes approved at
// once, the engine start counted), and a scripted domain that registers the resources.
//
// Threads: built and destroyed on the test's thread; the rebuild runs on the worker, the
// registrations' answers and events on the session's dispatch thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "daemon/classes/class_control_points.h"
#include "daemon/classes/class_tables.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/tavelun_rmcp.h"
#include "daemon/core/tests/registrations.h"
#include "daemon/core/worker.h"
#include "daemon/peer/droma_provider.h"
#include "daemon/peer/tests/provider_fake.h"
#include "daemon/peer/upd_ctl.h"
#include "platform/sr/rm_ver_upd.h"
#include "testing/test_env.h"

namespace zq::testing {

inline rm_attribute_value text(int id, const char* s) { return {id, ZQ_CHAR_PTR, {.ptr_char = const_cast<char*>(s)}}; }
inline rm_attribute_value number(int id, uint32_t n) { return {id, ZQ_UINT32, {.val_uint32 = n}}; }
inline rm_attribute_value handle(int id, const zq_resource_handle_t* h) {
  return {id, ZQ_RSRC_HANDLE_PTR, {.ptr_rsrc_handle = const_cast<zq_resource_handle_t*>(h)}};
}
inline rm_attribute_value handles(int id, zq_array_t* a) { return {id, ZQ_RSRC_HANDLE_PTR_ARRAY, {.ptr_array = a}}; }

// Column ids of the rows written (positions in the class tables).
enum GroupColumn { RG_NAME = 2 };
enum ResourceColumn { MR_MANAGED = 2, MR_MEMBER_OF = 4 };
enum RelationshipColumn { REL_SOURCE = 2, REL_TARGET = 3, REL_KIND = 4, REL_NAME = 6 };
enum EquivalencyColumn { EQ_NAME = 2, EQ_CLASS = 3, EQ_MEMBERS = 4 };
constexpr int kExcludedNodesColumn = 4;

// The registry of the daemon's five classes in a temporary root, the class control points, the
// configuration update controller committing locally, the worker on a manual clock, the master
// of a fake daemon group, and the scripted domain the registrations go to.
struct RebuildWorld {
  explicit RebuildWorld(int nodeCount = 3) : regs(true, nodeCount) {
    daemonContext().pRmcp = &rmcp;
    daemonContext().gpRMVerUpd = &verUpd;
    daemonContext().gpUpdCtl = &updCtl;
    daemonContext().configUpdates = &updCtl;
    daemonContext().gpTimerWorkerThread = &worker;
    ControlPoints& points = *daemonContext().controlPoints;
    points.keepClassControlPoint(ControlClass::RESOURCE_GROUP, &rg);
    points.keepClassControlPoint(ControlClass::MANAGED_RESOURCE, &mr);
    points.keepClassControlPoint(ControlClass::MANAGED_RELATIONSHIP, &rel);
    points.keepClassControlPoint(ControlClass::EQUIVALENCY, &eq);
    points.keepClassControlPoint(ControlClass::DROMA_CONTROL, &control);
    droma.setProviderForTest(&provider);
    droma.setMyNodeNumForTest(1);
    // The master in the cluster (as a start of the configuration leaves it), not yet in config.
    DROMA::AdmissionStateForTest state;
    state.master = state.joined = state.inCluster = state.inConfigQuorum = state.inQuorum = state.inSession = true;
    droma.setAdmissionForTest(state);
    droma.setGroupStateForTest(true, true, 0);
    droma.setQuorumFlagsForTest(true, false);  // in the cluster, as the configuration's start leaves it
    std::vector<int> members;
    for (int n = 1; n <= nodeCount; ++n) members.push_back(n);
    zq::peer::testing::setMembers(provider, members);
    DROMA::RebuildHooksForTest hooks;
    hooks.sendState = [this] {
      ++states;
      droma.inConfig();  // the group approved the state
    };
    hooks.startEngine = [this] { ++engineStarts; };
    droma.setRebuildHooksForTest(hooks);
    p.allNodes();
    for (int n = 1; n <= nodeCount; ++n) nodes.push_back(p.node(static_cast<unsigned>(n)));
  }
  ~RebuildWorld() {
    zq::testing::settleWorkerAtEnd(worker, clock.clock());  // the item it runs may use what goes below
    // No event is delivered while what its callbacks read goes; what the session's end hands the
    // worker is run first.
    regs.world.endSession();
    zq::testing::settleWorkerAtEnd(worker, clock.clock());
    droma.setProviderForTest(nullptr);
    for (ControlClass cls : {ControlClass::DROMA_CONTROL, ControlClass::EQUIVALENCY, ControlClass::MANAGED_RELATIONSHIP,
                             ControlClass::MANAGED_RESOURCE, ControlClass::RESOURCE_GROUP}) {
      daemonContext().controlPoints->keepClassControlPoint(cls, nullptr);
    }
    daemonContext().gpTimerWorkerThread = nullptr;
    daemonContext().gpUpdCtl = nullptr;
    daemonContext().configUpdates = nullptr;
    daemonContext().gpRMVerUpd = nullptr;
    daemonContext().pRmcp = nullptr;
    daemonContext().gInConfig = false;
  }

  // Writes a row of a class (its Variety 1 added) and commits it unless told to wait.
  zq_resource_handle_t addRow(unsigned index, unsigned n, std::vector<rm_attribute_value> values, bool now = true) {
    zq_resource_handle_t h = cu_make_resource_handle_1(static_cast<uint16_t>(index), 1, 0x77, n, false);
    values.push_back(number(1, 1));
    verUpd.addResource(static_cast<int>(index), &h, values.data(), static_cast<unsigned>(values.size()), nullptr);
    if (now) commit();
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
  zq_resource_handle_t group(const char* name, unsigned n, bool now = true) {
    return addRow(RESOURCEGROUP_CLASS_INDEX, n, {text(RG_NAME, name)}, now);
  }
  zq_resource_handle_t member(const zq_resource_handle_t& real, const char* groupName, unsigned n, bool now = true) {
    return addRow(MANAGEDRESOURCE_CLASS_INDEX, n, {handle(MR_MANAGED, &real), text(MR_MEMBER_OF, groupName)}, now);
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
  // Waits (real time, bounded: tries of 2 ms) until the condition holds.
  template <class F>
  static bool until(F f, int tries = 5000) {
    for (int i = 0; i < tries; ++i) {
      if (f()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Moves the manual clock on by seconds in steps of the worker's wait.
  void pass(int seconds) {
    for (int s = 0; s < seconds; s += 2) {
      clock.advance(std::chrono::seconds(2));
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
  TavelunRmcp rmcp{daemonContext(), "NRV.Tavelun", 1};
  qopl_rmf2v::RMVerUpd verUpd{cluster_objects, num_cluster_objects, &rmcp, rmcp.getClusterName(), nullptr};
  zq::testing::Registrations regs;
  DROMA& droma = regs.droma;
  ResourceGroupRccp rg{"NRV.ResourceGroup", 0, &rmcp, &droma};
  ManagedResourceRccp mr{"NRV.ManagedResource", 0, &rmcp, &droma};
  ManagedRelationshipRccp rel{"NRV.ManagedRelationship", 0, &rmcp, &droma};
  EquivalencyRccp eq{"NRV.Equivalency", 0, &rmcp, &droma};
  DROMAControlRccp control{"NRV.DROMAControl", 0, &rmcp, &droma};
  zq::testing::PolicyFixture p{droma};
  Attr attr = zq::peer::testing::groupAttr(1);  // node 1 is a member: it may propose
  zq::peer::testing::FakeGsBase<DROMAProvider> provider{&droma, &attr};
  UpdCtl updCtl{daemonContext(), &droma};
  Worker worker;
  std::vector<Node*> nodes;
  std::atomic<int> states{0}, engineStarts{0};
};

}  // namespace zq::testing
