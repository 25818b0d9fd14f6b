// The rebuild of the resource model from the registry (verifyConfig) and the verification
// counter that tells when its registrations have answered.
//
// The rebuild runs on the worker in steps: the rows of equivalencies, groups and managed
// resources inside one configuration update; then, while managed resources wait for their
// event registration, waits of 35 seconds as worker timers (up to ten), so that the worker goes
// on serving timers and update deliveries (not for a floating resource served by no node up,
// which waits beyond the rebuild; a wait ends early once every resource it waits for has its
// values or is due for a later registration); then the control class's attributes, the
// relationships, the end of the update and the completion.
#include <algorithm>
#include <utility>
#include <vector>

#include "daemon/core/config_updates.h"
#include "daemon/core/control_points.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/root.h"
#include "daemon/core/rmc_exchange.h"
#include "daemon/core/worker.h"

namespace {

constexpr int kWaitCycles = 10;
constexpr int kWaitSeconds = 35;
constexpr int kConfigTimerSeconds = 60;
constexpr int kRetryFirstSeconds = 5;
constexpr int kRetryMostSeconds = 300;

// A waiting resource whose registration got no answer: it holds no rebuild, its retry timer
// registers it again.
bool registrationDue(ResBase* o) {
  return o != nullptr && o->getKind() == RESOURCE && static_cast<Resource*>(o)->registrationDue();
}

// A waiting resource that may be taken on. One due for registration holds none, whatever its
// valid mark says: a first event of a registration ended with its failure may still come and mark
// it valid, and taken on it would leave the waiting list its retry registers again from.
bool takeable(ResBase* o) {
  return ResBase::isValid(o) && o->getKind() == RESOURCE && !registrationDue(o);
}

}  // namespace

struct DROMA::Rebuild {
  ExchangePtr exchange;  // the rebuild's own command group (its registrations use groups of their own)
  UpdObj update{RMC_UPD, nullptr, nullptr};
  bool updateBegun = false;
  int cyclesLeft = kWaitCycles;
  ResTime* waitTimer = nullptr;
  std::vector<zq_resource_handle_t> unbuilt;  // managed-resource rows whose class was not served
};

bool DROMA::rebuildOwnsUpdate() const { return its_pRebuild != nullptr && its_pRebuild->updateBegun; }

void DROMA::keepUnbuiltRow(const zq_resource_handle_t* rh) {
  if (its_pRebuild != nullptr && rh != nullptr) its_pRebuild->unbuilt.push_back(*rh);
}

bool DROMA::rebuildWaits(bool afterAWait) {
  if (its_pRebuild != nullptr && !its_pRebuild->unbuilt.empty()) return true;
  // A node down is asked once, before the walk (no other list is taken under its lock); the
  // newest first: the resources registered last are the likeliest to be waited for still.
  const bool nodeDown = afterAWait && anyNodeDown();
  return anyNewestFirst(LISTINVALID, [&](ResBase* o) {
    const bool unserved = o->getKind() == RESOURCE && static_cast<Resource*>(o)->isUnserved();
    return !registrationDue(o) && !(nodeDown && unserved);
  });
}

// A floating or concurrent resource answered "node offline" (or a fixed one whose first values did
// not name its node) is served by no node that is up once a wait has passed while a node is down:
// the domain sends a registration to a node up that serves the resource, and asks again on
// another when the node it asked leaves, which the wait covers. Its registrations stay; its values
// follow when a node serving it is back. While every node is up, a node serving it is up too.
bool DROMA::servedByNoNodeUp(ResBase* object) {
  if (object == nullptr || object->getKind() != RESOURCE || !static_cast<Resource*>(object)->isUnserved()) return false;
  return anyNodeDown();
}

bool DROMA::anyNodeDown() {
  return anyNewestFirst(LISTNODE, [](ResBase* o) {
    const node_state_t state = static_cast<Node*>(o)->getState();
    return state == NODE_DOWN || state == NODE_GONE;
  });
}

void DROMA::takeOnRegistered(Resource* r) {
  removeThis(LISTINVALID, r);
  enqueue(LISTMGDRSRC, r);
  r->decInvalidCnt(false);  // its unit of the wait
  if (r->getInError()) {
    r->setInError(false);
    r->setInErrorUnit(false);
  }
  droma_trace(TR_INFO, 1, 2105, "DROMA::verifyConfig() %s registered", r->getName(true));
}

void DROMA::scheduleLateTakeOn() {
  if (context().gpTimerWorkerThread == nullptr || its_LateTakeOnDue.exchange(true)) return;
  context().gpTimerWorkerThread->scheduleWork(new ResWork(this, TAKE_ON_LATE), false);
}

void DROMA::takeOnLate() {
  if (its_pRebuild != nullptr) {
    // The rebuild's wait takes it on; once nothing it waits for lacks its values, now.
    endRegistrationWaitEarly();
    return;
  }
  ObjList trees;
  for (ResBase* o : snapshot(LISTINVALID)) {
    if (!takeable(o)) continue;
    auto* r = static_cast<Resource*>(o);
    takeOnRegistered(r);
    r->getTrees(trees, nullptr);
  }
  // Relationships built in error while a resource they name was not taken on yet.
  ControlPoints& points = *context().controlPoints;
  if (!trees.empty() && points.hasClassControlPoint(ControlClass::MANAGED_RELATIONSHIP) &&
      !its_RebuildHooks.createRelationships) {
    points.buildRelationships(false);
  }
  informTrees(context(), trees);
}

void DROMA::scheduleRegistrationRetry() {
  if (context().gpTimerWorkerThread == nullptr) return;
  lock();
  if (its_pRegRetry != nullptr) {
    unlock();
    return;
  }
  if (its_RegRetrySeconds == 0) its_RegRetrySeconds = kRetryFirstSeconds;
  auto* timer = new ResTime(its_RegRetrySeconds, this);
  timer->reason = REGISTRATION_RETRY_TO;
  its_pRegRetry = timer;
  unlock();
  droma_trace(TR_INFO, 1, 2116, "DROMA::scheduleRegistrationRetry() in %d secs", its_RegRetrySeconds);
  its_RegRetrySeconds = std::min(2 * its_RegRetrySeconds, kRetryMostSeconds);
  context().gpTimerWorkerThread->startTimer(timer, false);
}

void DROMA::retryDueRegistrations() {
  bool due = false;
  // The rebuild's waits register its resources again themselves; this retry comes after it. The
  // due ones go out together (a manager that was cut off may have left thousands due).
  std::vector<Resource*> again;
  for (ResBase* o : its_pRebuild == nullptr ? snapshot(LISTINVALID) : std::vector<ResBase*>()) {
    if (!registrationDue(o) || static_cast<Resource*>(o)->getClassInfo() == nullptr) continue;
    again.push_back(static_cast<Resource*>(o));
  }
  registerAgain(again);
  for (Resource* r : again) due = due || r->registrationDue();
  // Aggregates whose constituents' selection is due, their selections out together.
  std::vector<Resource*> aggregates;
  for (ResBase* o : its_pRebuild == nullptr ? snapshot(LISTMGDRSRC) : std::vector<ResBase*>()) {
    if (o->getKind() != RESOURCE || !static_cast<Resource*>(o)->constituentsDue()) continue;
    if (o->upRef(false, true)) aggregates.push_back(static_cast<Resource*>(o));  // read after the selection
  }
  if (!aggregates.empty()) registerConstituentsNow(aggregates);
  for (Resource* r : aggregates) {
    due = due || (!r->isDeleted() && r->constituentsDue());
    r->decRef(false);
  }
  if (its_pRebuild != nullptr) due = true;
  takeOnLate();
  if (due) {
    scheduleRegistrationRetry();
    return;
  }
  its_RegRetrySeconds = 0;
}

void DROMA::registerDueNow() {
  if (Worker* worker = context().gpTimerWorkerThread) worker->scheduleWork(new ResWork(this, REGISTER_DUE), false);
}

void DROMA::retryDueRegistrationsNow() {
  // A resource due for registration always has the retry timer pending.
  lock();
  ResTime* timer = std::exchange(its_pRegRetry, nullptr);
  unlock();
  if (timer == nullptr) return;
  context().gpTimerWorkerThread->cancelTimer(timer, false);
  delete timer;
  droma_trace(TR_INFO, 1, 2118, "DROMA::retryDueRegistrationsNow() a node joined");
  its_RegRetrySeconds = 0;
  retryDueRegistrations();
}

void DROMA::setRebuildHooksForTest(RebuildHooksForTest hooks) { its_RebuildHooks = std::move(hooks); }

void DROMA::releaseRebuild() {
  Rebuild* rb = its_pRebuild;
  its_pRebuild = nullptr;
  if (rb == nullptr) return;
  Worker* worker = context().gpTimerWorkerThread;
  if (rb->waitTimer != nullptr && worker != nullptr && worker->testTimer(rb->waitTimer, true)) {
    worker->cancelTimer(rb->waitTimer, false);
  }
  delete rb->waitTimer;
  delete rb;
}

void DROMA::verifyConfig() {
  if (its_pRebuild != nullptr) {
    droma_trace(TR_INFO, 1, 2101, "DROMA::verifyConfig() a rebuild is in progress");
    return;
  }
  droma_trace(TR_INFO, 1, 2102, "DROMA::verifyConfig() rebuild of the configuration");
  ExchangePtr exchange = context().gpRMACSession != nullptr ? RmcExchange::create(context().gpRMACSession) : nullptr;
  auto* rb = new Rebuild();
  its_pRebuild = rb;
  rb->exchange = exchange;
  inVerify = true;
  ConfigUpdates* updates = context().configUpdates;
  upd_rc_t rc = updates != nullptr ? updates->bgnUpdate(&rb->update) : UPD_INVALID_RC;
  rb->updateBegun = rc == UPD_OWNED_RC;
  droma_trace(TR_INFO, 2, 2103, "DROMA::verifyConfig() update begun: %d", static_cast<int>(rc));
  if (its_RebuildHooks.createRows) {
    its_RebuildHooks.createRows();
  } else {
    ControlPoints& points = *context().controlPoints;
    if (points.hasClassControlPoint(ControlClass::EQUIVALENCY)) points.buildEquivalencies();
    if (points.hasClassControlPoint(ControlClass::RESOURCE_GROUP)) points.buildGroups();
    if (points.hasClassControlPoint(ControlClass::MANAGED_RESOURCE)) {
      points.buildManagedResources(0, zq_resource_handle_t{});
    }
  }
  if (rebuildWaits()) {
    registrationWaitExpired(nullptr);  // the first wait starts
    return;
  }
  finishRebuild();
}

// Called with null to start the waits, then at the end of each wait.
void DROMA::registrationWaitExpired(ResTime* timer) {
  Rebuild* rb = its_pRebuild;
  if (rb == nullptr || timer != rb->waitTimer) return;
  if (timer != nullptr) {
    rb->waitTimer = nullptr;
    delete timer;
    droma_trace(TR_INFO, 1, 2104, "DROMA::verifyConfig() trying again to register resources ..");
    retryRegistrations();
    for (ResBase* o : snapshot(LISTINVALID)) {
      if (takeable(o)) takeOnRegistered(static_cast<Resource*>(o));
    }
    --rb->cyclesLeft;
  }
  if (rebuildWaits(timer != nullptr) && rb->cyclesLeft > 0 && context().gpTimerWorkerThread != nullptr) {
    droma_trace(TR_INFO, 1, 2106, "DROMA::verifyConfig() waiting %d secs for some managed resources to register ..",
                kWaitSeconds);
    rb->waitTimer = new ResTime(kWaitSeconds, this);
    rb->waitTimer->reason = REGISTRATION_WAIT_TO;
    context().gpTimerWorkerThread->startTimer(rb->waitTimer, false);
    return;
  }
  finishRebuild();
}

bool DROMA::rebuildLacksValues() {
  if (!its_pRebuild->unbuilt.empty()) return true;
  // Asked as each batch of late values is taken: no copy of the list, and the newest first (the
  // resources registered last are the likeliest to lack their values still).
  return anyNewestFirst(LISTINVALID, [](ResBase* o) {
    return !registrationDue(o) && (!takeable(o) || static_cast<Resource*>(o)->isUnserved());
  });
}

void DROMA::endRegistrationWaitEarly() {
  Rebuild* rb = its_pRebuild;
  ResTime* timer = rb->waitTimer;
  if (timer == nullptr || context().gpTimerWorkerThread == nullptr || rebuildLacksValues()) return;
  if (!context().gpTimerWorkerThread->testTimer(timer, true)) return;  // it fires already
  context().gpTimerWorkerThread->cancelTimer(timer, false);
  droma_trace(TR_INFO, 1, 2119, "DROMA::verifyConfig() every waiting managed resource has its values");
  registrationWaitExpired(timer);
}

void DROMA::retryRegistrations() {
  std::vector<Resource*> again;
  for (ResBase* o : snapshot(LISTINVALID)) {
    if (ResBase::isValid(o) || o->getKind() != RESOURCE) continue;
    auto* r = static_cast<Resource*>(o);
    // A resource RMC registered may still get its first events: it is not registered twice.
    if (r->getRegEvntCount() != 0 || r->getClassInfo() == nullptr) continue;
    again.push_back(r);
  }
  registerAgain(again);  // together, not each behind the wait of the one before
  // A row still unbuilt is kept again by its build.
  std::vector<zq_resource_handle_t> rows;
  rows.swap(its_pRebuild->unbuilt);
  for (const zq_resource_handle_t& rh : rows) {
    droma_trace(TR_INFO, 1, 2113, "DROMA::verifyConfig() building %s again", rhText(&rh).c_str());
    ControlPoints& points = *context().controlPoints;
    if (points.hasClassControlPoint(ControlClass::MANAGED_RESOURCE)) points.buildManagedResources(1, rh);
  }
}

void DROMA::finishRebuild() {
  Rebuild* rb = its_pRebuild;
  if (its_RebuildHooks.readClassAttr) {
    its_RebuildHooks.readClassAttr();
  } else if (context().controlPoints->hasClassControlPoint(ControlClass::DROMA_CONTROL)) {
    context().controlPoints->readControlSettings();
  }
  // Rows whose class is still not served stay in the registry, unbuilt, until the next rebuild.
  for (const zq_resource_handle_t& rh : rb->unbuilt) {
    droma_trace(TR_ERRORS, 1, 2114, "DROMA::verifyConfig() %s left unbuilt: its class is not served",
                rhText(&rh).c_str());
  }
  // A floating resource served by no node up stays waiting, not placed: its group is told to the
  // engine once its values come (takeOnLate).
  bool giveUp = false;
  for (ResBase* o : snapshot(LISTINVALID)) {
    if (registrationDue(o)) {
      droma_trace(TR_INFO, 1, 2117, "DROMA::verifyConfig() %s registers again later",
                  rhText(static_cast<Resource*>(o)->getRsrcHndl()).c_str());
      continue;
    }
    if (!servedByNoNodeUp(o)) {
      giveUp = true;
      continue;
    }
    droma_trace(TR_INFO, 1, 2115, "DROMA::verifyConfig() %s served by no node up: waits for a serving node",
                rhText(static_cast<Resource*>(o)->getRsrcHndl()).c_str());
  }
  if (giveUp) {
    // Give up: the excluded nodes of the cluster are released (and committed) first.
    if (its_ExcludedList != nullptr && !its_ExcludedList->empty()) {
      ObjList* members = itsDefaultEqu != nullptr ? itsDefaultEqu->getPtr(MBRS, false, false) : nullptr;
      std::vector<Node*> release;
      for (Node* n : *its_ExcludedList) {
        bool member = members == nullptr;
        for (void* m : members ? *members : ObjList()) member = member || m == n;
        if (member) release.push_back(n);
      }
      delete members;
      for (Node* n : release) {
        rmvExcludedNode(n);
        n->setExcluded(false, false);
      }
    }
    ConfigUpdates* updates = context().configUpdates;
    if (rb->updateBegun && updates != nullptr) updates->endUpdate(&rb->update);
    droma_trace(TR_ERRORS, 1, 2107, "DROMA::verifyConfig() tired of waiting for some managed resources to register ..");
    die(this, 4, __LINE__, __FILE__);
  }
  if (its_RebuildHooks.createRelationships) {
    its_RebuildHooks.createRelationships();
  } else if (context().controlPoints->hasClassControlPoint(ControlClass::MANAGED_RELATIONSHIP)) {
    context().controlPoints->buildRelationships(true);
  }
  ConfigUpdates* updates = context().configUpdates;
  if (rb->updateBegun && updates != nullptr) updates->endUpdate(&rb->update);
  ExchangePtr exchange = rb->exchange;
  releaseRebuild();
  if (exchange == nullptr || !RmcExchange::send(exchange)) {
    // No command in the group (the usual case): the configuration is complete at once.
    if (context().gpTimerWorkerThread != nullptr) {
      context().gpTimerWorkerThread->scheduleWork(new ResWork(this, VERIFY_CONFIG_COMPLETE), false);
    }
    droma_trace(TR_INFO, 1, 2108, "DROMA::verifyConfig() configuration verified");
    return;
  }
  armConfigTimer();
}

void DROMA::armConfigTimer() {
  auto* timer = new ResTime(kConfigTimerSeconds, this);
  timer->reason = RMC_SDT_TO;
  itsDROMALock.lock();
  its_pRMCSDT = timer;
  itsDROMALock.unlock();
  if (context().gpTimerWorkerThread != nullptr) context().gpTimerWorkerThread->startTimer(timer, false);
}

// ---- the verification counter ----

void DROMA::incVerifyCnt() {
  if (!inVerify) return;
  itsDROMALock.lock();
  ++verifyCnt;
  uint32_t now = verifyCnt;
  itsDROMALock.unlock();
  droma_trace(TR_INFO, 3, 2109, "DROMA::incVerifyCnt() %u", now);
}

void DROMA::decVerifyCnt() {
  if (!inVerify) return;
  itsDROMALock.lock();
  if (verifyCnt > 0) --verifyCnt;
  uint32_t now = verifyCnt;
  ResTime* timer = nullptr;
  if (now == 0 && its_pRMCSDT != nullptr && context().gpTimerWorkerThread != nullptr &&
      context().gpTimerWorkerThread->testTimer(its_pRMCSDT, true)) {
    timer = its_pRMCSDT;
    its_pRMCSDT = nullptr;
    inVerify = false;
  }
  itsDROMALock.unlock();
  droma_trace(TR_INFO, 3, 2110, "DROMA::decVerifyCnt() %u", now);
  if (timer == nullptr) return;
  context().gpTimerWorkerThread->cancelTimer(timer, false);
  delete timer;
  context().gpTimerWorkerThread->scheduleWork(new ResWork(this, VERIFY_CONFIG_COMPLETE), false);
}

uint32_t DROMA::verifyCountForTest() {
  itsDROMALock.lock();
  uint32_t n = verifyCnt;
  itsDROMALock.unlock();
  return n;
}
