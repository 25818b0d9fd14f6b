#include "daemon/core/tests/daemon_world.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <set>

#include "daemon/core/daemon_context.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/rmc_exchange.h"
#include "daemon/core/root.h"
#include "platform/rmc/rmac.h"

namespace zq::testing {

void sweepModel(DROMA& droma) {
  // The constituent selections still out or queued hold references to their aggregates: they end
  // while the aggregates are alive.
  droma.dropConstituentSelections();
  std::vector<ResBase*> groups = droma.snapshot(LISTRG);
  std::set<ResBase*> resources;
  for (ResBase* o : droma.snapshot(LISTMGDRSRC)) resources.insert(o);
  for (ResBase* o : droma.snapshot(LISTINVALID)) {
    droma.removeThis(LISTINVALID, o);
    resources.insert(o);
  }
  for (ResBase* g : groups) {
    if (Resource* rep = static_cast<RG*>(g)->getRGToRsrc(false)) resources.insert(rep);
  }
  // Registrations are cancelled first, as the daemon does before it deletes a resource: an event
  // of the session still delivering no longer reaches the objects changed below.
  for (ResBase* r : resources) r->unreg();
  // Links between the objects go next, so that no destructor follows one to a freed object.
  for (ResBase* n : droma.snapshot(LISTNODE)) n->setPtr(RESOURCES, nullptr, false, false);
  for (ResBase* r : resources) {
    r->setPtr(NODELIST, nullptr, false, false);
    r->setPtr(MBRS, nullptr, false, false);
    static_cast<Resource*>(r)->setNode(nullptr);
    static_cast<Resource*>(r)->setAwait(false);
  }
  for (ResBase* g : groups) {
    g->setPtr(ALLOWEDNODES, nullptr, false, false);
    static_cast<RG*>(g)->setEquAN(nullptr);
  }
  for (ResBase* r : droma.snapshot(LISTMGDREL)) delete r;
  for (ResBase* r : resources) {
    auto* rsrc = static_cast<Resource*>(r);
    if (RG* group = rsrc->RsrcToRG()) group->setRGToRsrc(nullptr);
    rsrc->setRsrcToRG(nullptr);
    delete rsrc;
  }
  for (ResBase* g : groups) delete g;
  for (ResBase* r : droma.snapshot(LISTROOT)) delete r;
  for (ResBase* n : droma.snapshot(LISTNODE)) delete n;
  for (ResBase* t : droma.snapshot(LISTTEMPRSRC)) {
    droma.removeThis(LISTTEMPRSRC, t);
    delete t;
  }
  droma.setDefaultEqu(nullptr);
}

bool settleWorker(Worker& worker) {
  struct Mark : WorkBlock {
    explicit Mark(std::atomic<bool>* d) : done(d) {}
    void doWork() override {
      *done = true;
      delete this;
    }
    int getReason() override { return 0; }
    WORK_TYPE getType() override { return RESWORK_TYPE; }
    std::atomic<bool>* done;
  };
  std::atomic<bool> done{false};
  worker.scheduleWork(new Mark(&done), false);
  for (int i = 0; i < 5000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return done;
}

bool settleWorkerAtEnd(Worker& worker, env::ManualClock& clock) {
  for (int i = 0; i < 10; ++i) {
    if (settleWorker(worker)) return true;
    clock.advance(std::chrono::minutes(1));
  }
  return false;
}

ModelWorld::ModelWorld() {
  daemonContext().engineQueue = &queue;
  daemonContext().modelWork = &modelWork;
}

ModelWorld::~ModelWorld() {
  sweepModel(droma);
  daemonContext().engineQueue = nullptr;
  daemonContext().modelWork = nullptr;
  daemonContext().gpSelf = nullptr;
}

DaemonSession::DaemonSession(ScriptedDomain& domain, DROMA& droma, uint32_t node) : domain_(domain) {
  droma.setMyNodeNumForTest(node);
  std::snprintf(daemonContext().gMyClusterName, sizeof(daemonContext().gMyClusterName), "%s", domain.world().cluster.c_str());
  daemonContext().gpRMACSession = newDaemonSession();
  thread_ = new WKThread(daemonContext().gpRMACSession);
  thread_->start(daemonContext().gpRMACSession);
}

DaemonSession::~DaemonSession() {
  // Requests still held are answered, so that no exchange waits for RMC when the session goes;
  // the questions of stale states still waiting their turn are not sent.
  Resource::endStaleRereads();
  for (auto& [seq, req] : domain_.held()) domain_.answer(seq, domain_.defaultAnswer(req));
  for (int i = 0; i < 2500 && RmcExchange::liveForTest() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  delete thread_;
  delete daemonContext().gpRMACSession;
  daemonContext().gpRMACSession = nullptr;
}

SessionWorld::SessionWorld(ScriptedDomain::World world, uint32_t node)
    : domain(std::move(world), node) {
  session_.emplace(domain, droma, node);
}

}  // namespace zq::testing
