// Changes reported through RMC: a node joining or leaving the cluster or a node equivalency, a
// resource joining or leaving a dynamic equivalency or going away, an aggregate change and a name
// change. Each membership and aggregate change runs as a replicated update: every daemon applies
// it to its model; the one that owns the update writes the registry, ends the update and hands
// the trees it touched to the engine.
#include <algorithm>

#include "daemon/core/config_updates.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/rmc_obj.h"
#include "daemon/core/root.h"
#include "daemon/core/worker.h"
#include "platform/cu/cu_error.h"

namespace {

const char* nameOf(ResBase* o) { return o != nullptr && o->getName(true) != nullptr ? o->getName(true) : ""; }

// A write is made by the daemon that owns the update, unless its begin failed.
bool writes(int rc) { return rc != UPD_INVALID_RC && rc != UPD_FAILED_RC && rc != UPD_CANCEL_RC; }

// The trees of an update reach the engine once this daemon (of context) ended it; a daemon that
// does not write keeps none of them.
void finish(DaemonContext& context, RMCObj* update, bool Repl) {
  if (!Repl) {
    for (void* t : update->trees) static_cast<ResBase*>(t)->decRef(false);
    update->trees.clear();
    return;
  }
  ConfigUpdates* updates = context.configUpdates;
  upd_rc_t rc = updates != nullptr ? updates->endUpdate(update) : UPD_SUCCESSFUL_RC;
  if (rc == UPD_QUEUED_RC) return;  // the end comes later: doUpd(END_DONE)
  if (!update->trees.empty() && context.engineQueue != nullptr) context.engineQueue->informZOLM(update->trees, true);
}

void applyBegun(int rc, RMCObj* update) {
  RMCParms* p = update->parms();
  if (p->chg == CHG_SUBSEVENTBIT) {
    ResBase::doSubscriptionRMCBgn(rc, update);
  } else if (p->pRes->getKind() == NODE) {
    static_cast<Node*>(p->pRes)->doRMCBgn(rc, update);
  } else {
    static_cast<Resource*>(p->pRes)->doRMCBgn(rc, update, p->aggregate);
  }
}

// Adds to list the entries of from it does not hold yet.
void addOnce(ObjList& list, ObjList* from) {
  for (void* e : takeCopy(from)) {
    if (std::find(list.begin(), list.end(), e) == list.end()) list.push_back(e);
  }
}

}  // namespace

// ---- the update object ----

RMCObj::~RMCObj() {
  for (void* t : trees) static_cast<ResBase*>(t)->decRef(false);
  delete parms();
}

void RMCObj::doUpd(upd_reason_t reason) {
  if (reason == BGN_DONE) {
    applyBegun(getRC(), this);
  } else if (parms()->chg != CHG_SUBSEVENTBIT && !trees.empty()) {
    // The trees go to the queue of the daemon whose object the update changed.
    if (EngineQueue* queue = parms()->pRes->context().engineQueue) queue->informZOLM(trees, true);
  }
  descheduled();
}

void RMCObj::descheduled() {
  if (its_Outstanding > 0) {
    --its_Outstanding;
  } else if (getType() == RMC_UPD) {
    delete this;
  }
}

void beginReportedChange(RMCParms* parms) {
  auto* update = new RMCObj(RMC_UPD, nullptr, parms);
  ConfigUpdates* updates = parms->pRes->context().configUpdates;
  upd_rc_t rc = updates != nullptr ? updates->bgnUpdate(update) : UPD_INVALID_RC;
  if (rc == UPD_QUEUED_RC) return;  // the controller delivers its begin later
  applyBegun(rc, update);
  update->descheduled();
}

// ---- reports ----

void Node::RMCUpd(chgd_t chg, Equivalency* equ) {
  droma_trace(TR_INFO, 1, 614, "Node::RMCUpd() %s node %u (%s) %s", getChgName(chg), getNodeNum(), nameOf(this),
              equ ? nameOf(equ) : "(all nodes)");
  beginReportedChange(new RMCParms(chg, this, equ));
}

void Resource::RMCUpd(chgd_t chg, Equivalency* pRes) {
  droma_trace(TR_INFO, 1, 930, "Resource::RMCUpd() %s %s %s", nameOf(this), getChgName(chg), pRes ? nameOf(pRes) : "");
  beginReportedChange(new RMCParms(chg, this, pRes));
}

void Resource::RMCUpd(chgd_t chg, Resource* pAggregate) {
  droma_trace(TR_INFO, 1, 931, "Resource::RMCUpd() %s %s aggregate %s", nameOf(this), getChgName(chg),
              pAggregate ? nameOf(pAggregate) : "None");
  beginReportedChange(new RMCParms(chg, this, pAggregate, true));
}

namespace {

// A name change of an object the engine knows (others are ignored).
void renamed(ResBase* o, const char* name) {
  if (!o->isTouched() || name == nullptr) return;
  o->modifyName(name);
  o->setModified(1);
  o->queueEngineWork(MODIFY_ATTRIBUTES);
}

}  // namespace

void Node::RMCUpd(chgd_t, const char* pName) { renamed(this, pName); }
void Resource::RMCUpd(chgd_t, const char* pName) { renamed(this, pName); }

// ---- begun updates ----

void Node::doRMCBgn(int RC, void* pRMCObj) {
  auto* update = static_cast<RMCObj*>(pRMCObj);
  RMCParms* p = update->parms();
  auto* equ = static_cast<Equivalency*>(p->pChgObj);
  Equivalency* trees = equ != nullptr ? equ : (its_pDROMA ? its_pDROMA->getDefaultEqu() : nullptr);
  if (trees != nullptr) trees->getTrees(update->trees, nullptr);
  // A node that goes also changes the trees of what names it (groups, equivalencies,
  // relationships, resources on it): the engine hears of those too.
  if (equ == nullptr && p->chg != CHG_ADD) getTrees(update->trees, nullptr);
  const bool Repl = writes(RC);
  if (equ != nullptr) equ->updMbr(static_cast<chgd_t>(p->chg), this, Repl, true);
  upRef(false, false);  // the node stays while its update runs
  if (p->chg == CHG_ADD) {
    queueEngineWork(DEFINE_NODE);
    ResDef();
  } else if (equ == nullptr) {
    queueEngineWork(DELETE_NODE);
    // The resources on the node are held until the lists that still name them are fixed; the
    // aggregates they belonged to are verified again afterwards.
    ObjList equivalencies, relationships;
    std::vector<ResBase*> survivors, aggregates;
    for (void* r : takeCopy(getPtr(RESOURCES, false, false))) {
      auto* resource = static_cast<Resource*>(r);
      resource->upRef(false, false);
      Resource* a = resource->getAggregate();
      if (a != nullptr && std::find(aggregates.begin(), aggregates.end(), a) == aggregates.end()) {
        a->upRef(false, false);
        aggregates.push_back(a);
      }
      resource->ResUnDef(Repl, DEL_NODE);
      survivors.push_back(resource);
      addOnce(equivalencies, resource->getPtr(EQUIVS, false, false));
      addOnce(relationships, resource->getPtr(TGTS_OF, false, false));
    }
    for (void* e : equivalencies) static_cast<Equivalency*>(e)->updByNode(this, Repl, true);
    for (void* r : relationships) static_cast<ManagedRelationship*>(r)->updByNode(this, Repl, true);
    for (ResBase* r : survivors) r->decRef(false);
    ResUnDef(Repl);
    for (ResBase* a : aggregates) {
      if (!a->isDeleted()) a->dynVerifyRel();
      a->decRef(false);
    }
  }
  finish(context(), update, Repl);
  decRef(false);  // may destroy the node now
}

void Resource::doRMCBgn(int RC, void* pRMCObj, bool Aggregate) {
  auto* update = static_cast<RMCObj*>(pRMCObj);
  DaemonContext& context = this->context();  // the resource may be gone by the end
  RMCParms* p = update->parms();
  auto* other = static_cast<ResBase*>(p->pChgObj);
  (other != nullptr ? other : this)->getTrees(update->trees, nullptr);
  const bool Repl = writes(RC);
  const auto chg = static_cast<chgd_t>(p->chg);
  if (Aggregate) {
    ResSwitch(chg == CHG_DELETE ? nullptr : static_cast<Resource*>(other));
  } else if (other != nullptr) {
    static_cast<Equivalency*>(other)->updMbr(chg, this, Repl, true);
  } else if (chg == CHG_ADD) {
    ResDef(Repl);
  } else {
    ResUnDef(Repl, DEL_NONE);  // may destroy this resource: nothing of it is used below
  }
  finish(context, update, Repl);
}

// ---- definition and undefinition ----

void Node::ResDef() {
  if (Equivalency* all = its_pDROMA ? its_pDROMA->getDefaultEqu() : nullptr) all->ResDef(this);
}

bool Node::ResUnDef(bool Repl) {
  upRef(false, false);
  for (void* r : takeCopy(getPtr(RESOURCES, false, false))) static_cast<Resource*>(r)->ResUnDef(Repl, DEL_NONE);
  for (void* e : takeCopy(getPtr(EQUIVS, false, false))) static_cast<Equivalency*>(e)->updMbr(CHG_DELETE, this, Repl, true);
  setPtr(EQUIVS, nullptr, false, false);
  for (void* g : takeCopy(getPtr(RG_ALLOWEDNODES, false, false))) {
    auto* group = static_cast<RG*>(g);
    if (group->getAllowedNode() == this) group->updAllowedNode(nullptr, Repl, true, false);
  }
  setPtr(RG_ALLOWEDNODES, nullptr, false, false);
  for (void* g : takeCopy(getPtr(RG_EXCLUDEDNODES, false, false))) static_cast<RG*>(g)->rmvExcludedNode(this);
  setPtr(RG_EXCLUDEDNODES, nullptr, false, false);
  for (void* r : takeCopy(getPtr(TGTS_OF, false, false))) static_cast<ManagedRelationship*>(r)->updTgt(this, Repl, true);
  setPtr(TGTS_OF, nullptr, false, false);
  if (its_pDROMA != nullptr) {
    its_pDROMA->rmvExcludedNode(this);
    // No held request keeps a pointer to the node.
    for (Lists l : {LISTRG, LISTMGDRSRC, LISTTEMPRSRC}) {
      for (ResBase* o : its_pDROMA->snapshot(l)) o->dropRequestNode(this);
    }
  }
  deleteSelf();
  return decRef(false);
}

void Resource::ResDef(bool) { droma_trace(TR_INFO, 2, 932, "Resource::ResDef() %s", nameOf(this)); }

bool Resource::ResUnDef(bool Repl, del_t del) {
  if (isDeleted()) return false;
  upRef(false, false);
  if (isMgdRes(true)) {
    if (cu_error_t* e = delfromReg(Repl, true, del, nullptr, nullptr)) cu_rel_error_1(e);
    objUnDef(false, DEL_NONE);
  } else if (del != DEL_NODE) {
    for (void* e : takeCopy(getPtr(EQUIVS, false, false))) static_cast<Equivalency*>(e)->updMbr(CHG_DELETE, this, Repl, true);
    setPtr(EQUIVS, nullptr, false, false);
    for (void* r : takeCopy(getPtr(TGTS_OF, false, false))) static_cast<ManagedRelationship*>(r)->updTgt(this, Repl, true);
    setPtr(TGTS_OF, nullptr, false, false);
  }
  if (!isDeleted()) {
    ResSwitch(nullptr);
    if (getType() == RMC_TYPE_FIXED && getNode() != nullptr) getNode()->chgResinList(CHG_REMOVE, RESOURCES, this, false, true);
    deleteSelf();
  }
  return decRef(false);
}

void Resource::ResSwitch(Resource* pRes) {
  Resource* current = getAggregate();
  droma_trace(TR_INFO, 2, 933, "Resource::ResSwitch() %s from %s to %s", nameOf(this), current ? nameOf(current) : "None",
              pRes ? nameOf(pRes) : "None");
  if (pRes != current) {
    if (getType() == RMC_TYPE_FLOATING || getType() == RMC_TYPE_CONCURRENT) {
      for (void* c : takeCopy(getPtr(MBRS, false, false))) {
        auto* constituent = static_cast<Resource*>(c);
        constituent->setAggregate(nullptr);
        chgResinList(CHG_REMOVE, MBRS, constituent, false, false);  // an unreferenced one goes
      }
      setPtr(MBRS, nullptr, false, false);
    } else if (current != nullptr) {
      setAggregate(nullptr);
      current->upRef(false, false);
      current->chgResinList(CHG_REMOVE, MBRS, this, false, true);
      if (Node* node = getNode()) current->chgResinList(CHG_REMOVE, NODELIST, node, false, true);
      if (current->notReferenced(false) && its_pDROMA != nullptr) its_pDROMA->delRes(current, false);
      current->decRef(false);
    }
  }
  if (pRes != nullptr && pRes != getAggregate()) {
    pRes->chgResinList(CHG_ADD, MBRS, this, false, false);
    setAggregate(pRes);
  }
}
