// Test support for resource groups: the four policy classes on the master with the resource model
// (two nodes, the default equivalency of both, an equivalency of applications), the update
// controller committing locally, the engine queue, release 2.2 active, and the notifications
// recorded. The model objects made are released when the world goes.
// Threads: the test's thread.
#pragma once

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "daemon/bridge/model_work.h"
#include "daemon/bridge/zolmq.h"
#include "daemon/classes/class_control_points.h"
#include "daemon/classes/tests/classes_world.h"
#include "daemon/classes/update_envelope.h"
#include "daemon/core/class_info.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/node.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"
#include "daemon/core/tests/daemon_world.h"
#include "daemon/core/versions.h"
#include "daemon/peer/upd_ctl.h"

namespace classes_test {

constexpr uint16_t kPeerNodeId = 1, kEquivalencyId = 70, kAppId = 71;

// The update controller and the engine queue of the process, with hooks where an update begins,
// ends or is cancelled and where a command's hold on the controller ended, and counts of the tree locks the
// engine granted and of the hand-backs.
struct Services : EnvelopeServices {
  Services() { setForTest(this); }
  ~Services() override { setForTest(nullptr); }
  upd_rc_t bgnUpdate(UpdObj* u) override {
    if (onBegin) onBegin();
    return daemonContext().gpUpdCtl->bgnUpdate(u);
  }
  upd_rc_t endUpdate(UpdObj* u) override {
    if (onEnd) return onEnd(u);
    return daemonContext().gpUpdCtl->endUpdate(u);
  }
  upd_rc_t cancelUpd(UpdObj* u) override {
    upd_rc_t rc = daemonContext().gpUpdCtl->cancelUpd(u);
    if (onCancel) onCancel();
    return rc;
  }
  void CMDComplete(UpdObj* u) override {
    daemonContext().gpUpdCtl->CMDComplete(u);
    if (onComplete) onComplete();
  }
  int LockTrees(std::list<void*>& trees) override {
    int locked = lockEngineTrees(*daemonContext().engineQueue, trees);
    if (locked != 0) ++granted;
    return locked;
  }
  void informZOLM(std::list<void*>& trees, bool changed) override {
    ++handedBack;
    daemonContext().engineQueue->informZOLM(trees, changed);
  }
  std::function<void()> onBegin;
  std::function<upd_rc_t(UpdObj*)> onEnd;  // replaces the controller's end when set
  std::function<void()> onComplete;  // after the hold ended
  std::function<void()> onCancel;
  int granted = 0, handedBack = 0;
};

struct ModelBase
    : classes_test::PolicyClassesOf<ResourceGroupRccp, ManagedResourceRccp, ManagedRelationshipRccp, EquivalencyRccp> {
  ~ModelBase() { zq::testing::sweepModel(droma); }
};

// Two nodes, the default equivalency of both, an equivalency of two applications, release 2.2.
struct GroupWorld : ModelBase {
  GroupWorld() : savedVersion(daemonContext().gActiveDROMA_VN) {
    daemonContext().engineQueue = &queue;
    daemonContext().modelWork = &modelWork;
    daemonContext().gpUpdCtl = &upd;
    daemonContext().configUpdates = &upd;
    daemonContext().gActiveDROMA_VN = 0x02020000;
    for (ClassInfo* c : {&peerNode, &equivalency, &app}) {
      droma.mapInsert(c->getClassId(), c);
      droma.mapInsert(std::string(c->getClsName()), c);
    }
    for (unsigned n : {1u, 2u}) {
      nodeRH[n] = cu_make_resource_handle_1(kPeerNodeId, static_cast<uint16_t>(n), 0x100 + n, n, true);
      nodes[n] = new Node(&droma, ("node" + std::to_string(n)).c_str(), n, 0x100 + n, &nodeRH[n], nullptr, RMC_OPSTATE_ONLINE);
    }
    zq_resource_handle_t all = cu_make_resource_handle_1(kEquivalencyId, 1, 0x101, 1, false);
    defaultEqu = new Equivalency(&droma, &all, "AllNodes", "NRV.PeerNode", nullptr, ANY, 1, nullptr, nullptr);
    defaultEqu->addMbr(nodes[1]);
    defaultEqu->addMbr(nodes[2]);
    droma.setDefaultEqu(defaultEqu);
    appsRH = cu_make_resource_handle_1(kEquivalencyId, 1, 0x101, 2, false);
    apps = new Equivalency(&droma, &appsRH, "apps", "NRV.Application", nullptr, ANY, 1, nullptr, nullptr);
    ZOLMQ::setNoGoLogForTest([](const char*) {});
  }
  ~GroupWorld() {
    ZOLMQ::setNoGoLogForTest(nullptr);
    daemonContext().gActiveDROMA_VN = savedVersion;
    daemonContext().gpUpdCtl = nullptr;
    daemonContext().configUpdates = nullptr;
  }

  struct Defined {
    zq_resource_handle_t handle{};
    std::string error;  // "" on success
  };
  Defined define(std::vector<rm_attribute_value> values) { return defineIn(rg, std::move(values)); }
  // A define through the class control point of any class.
  Defined defineIn(qopl_rmf2v::RMRccp& rccp, std::vector<rm_attribute_value> values) {
    Answer a;
    rccp.defineResource(a.make<qopl_rmf2v::RMDefineResourceResponse>(), nullptr, values.data(),
                        static_cast<unsigned>(values.size()));
    Defined d;
    d.error = a.error().errmsg;
    for (const auto& r : a.response.records) {
      if (!r.handle.isNull()) d.handle = zq::wire::fromWire(r.handle);
    }
    return d;
  }
  RG* group(const char* name) { return static_cast<RG*>(droma.findRsrcByName(LISTRG, name, nullptr)); }
  ResourceGroupRcp* rcpOf(const zq_resource_handle_t& h) {
    return dynamic_cast<ResourceGroupRcp*>(rg.findRcpByHandle(&h));
  }
  // Columns of a group's registry row, rendered ("-": never written and no default).
  std::vector<std::string> row(const zq_resource_handle_t& h, std::vector<const char*> names) {
    return classes_test::renderedRow(rg.getTable(), h, names);
  }

  ZOLMQ queue{&droma};

  ModelWorkOfBridge modelWork;  // the model objects' engine work beside the queue
  UpdCtl upd{daemonContext(), &droma};
  Services services;
  uint32_t savedVersion;
  ClassInfo peerNode{kPeerNodeId, 0, "NRV.PeerNode"};
  ClassInfo equivalency{kEquivalencyId, 0, "NRV.Equivalency"};
  ClassInfo app{kAppId, 0, "NRV.Application"};
  zq_resource_handle_t nodeRH[3]{};
  Node* nodes[3]{};
  Equivalency* defaultEqu = nullptr;
  Equivalency* apps = nullptr;
  zq_resource_handle_t appsRH{};
  classes_test::Notifications notes{rmcp};
};

}  // namespace classes_test
