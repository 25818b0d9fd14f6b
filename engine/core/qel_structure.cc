/*
 * Keeps the engine's object model in maps keyed by interned id handles, with resources in a
 * hierarchical name space instead, and answers the global queries over them. Creation by id
 * updates an object that is already there; the addOrReplace methods delete the old holder of an id
 * and then enter the new one. Deletion goes the other way: the loops in the destructor count on
 * each deleted object taking itself out of its map. Objects that refer to an id not yet defined
 * wait in the broken-dependency collections and are linked when that id is entered. Votes,
 * deferred links and agent proxies are queued here first and worked off in later passes. Much of
 * this is reached through the static current, so construction and teardown order matters.
 */
#include "engine/core/qel_structure.h"

#include <algorithm>
#include <cstring>

#include "engine/base/qel_clock.h"
#include "engine/agent/qel_agent.h"
#include "engine/agent/qel_agent_proxy.h"
#include "engine/agent/qel_group.h"
#include "engine/agent/qel_resource_instance.h"
#include "engine/core/qel_config_manager.h"
#include "engine/core/qel_structure_event.h"
#include "engine/core/qel_structure_history.h"
#include "engine/core/qel_structure_procedure.h"
#include "engine/model/qel_relationship.h"
#include "engine/model/qel_relationship_class.h"
#include "engine/model/qel_relationship_correlations.h"
#include "engine/model/qel_relationship_store.h"
#include "engine/model/qel_resource_correlation.h"
#include "engine/model/qel_variable_history_map.h"
#include "engine/model/qel_resource_message.h"
#include "engine/model/qel_resource_timer.h"
#include "engine/model/qel_trigger_link_decisions.h"
#include "engine/store/qel_persistent_slots.h"
#include "engine/store/qel_persistent_storage.h"
#include "engine/store/qel_persistent_store.h"

QelStructure* QelStructure::current = nullptr;
// Both pointers are borrowed and per structure: the constructor fills them through
// setupInternalConfigSources() and the destructor nulls them, so they are null whenever no
// structure is alive.
QelConfig::Source* QelStructure::gv_pCfgSourceForCurrentDynamicBinderRels = nullptr;
QelConfig::Source* QelStructure::gv_pCfgSourceForUnboundDynamicBinderRels = nullptr;

// Delegates with an empty pointer, so iv_pOwnPart stays null. createInstance() is the path here
// that hands over a part for the structure to own.
QelStructure::QelStructure() : QelStructure(std::unique_ptr<QelPart::Structure>()) {}

// Sets current and the time reference registry before the factories, configuration sources and
// triggers are made, so code run by those steps already finds this structure. It overwrites
// current without deleting what was there; createInstance() clears the old structure first.
QelStructure::QelStructure(std::unique_ptr<QelPart::Structure> part)
    : iv_pOwnPart(std::move(part)), iv_hnsResources(std::make_unique<QelResourceHNS::RootDir>()) {
  dictionary()->enableUsageTracking(1);
  current = this;
  QelTime::Ref::setRegistry(this);
  createConfigFactories();
  setupInternalConfigSources();
  iv_pRelConTrigger = std::make_unique<QelRelationship::Condition::Trigger>();
  iv_pRelDepTrigger = std::make_unique<QelRelationship::Dependency::Trigger>();
  QelResourceGroup::registerGroups();
}

// Tears down in dependency order: configuration sources with their objects, then what no source
// held, then name space, request sources and factories. The factories must outlast the objects,
// because resources and roles are deleted through the factory they return. current is still set
// throughout, so code run by the deletions can reach the structure.
QelStructure::~QelStructure() {
  iv_fBeingDestroyed = true;
  // Links still deferred are dropped with their resources, undecided.
  iv_collOfDeferredLinks.clear();
  // Cleared before deleteConfiguration(), which takes the sources away; otherwise these statics
  // would point at deleted sources during the rest of the teardown.
  gv_pCfgSourceForCurrentDynamicBinderRels = nullptr;
  gv_pCfgSourceForUnboundDynamicBinderRels = nullptr;
  // Every configuration object of every source goes with its source.
  deleteConfiguration();
  // Resources without a source next (in id order, so teardown events come in a fixed order),
  // then triggers, procedures and time references that no source held.
  for (QelResource* r : allResources()) r->getResourceFactory()->deleteResource(r);
  // Takes begin() afresh on each pass because deleting the role erases its entry through
  // removeRole(), which would invalidate a kept iterator. The loops below work the same way: a
  // class whose deletion did not erase its own entry would make its loop run forever on a deleted
  // object.
  while (!iv_collOfRoles.empty()) {
    QelAgent::Role* role = iv_collOfRoles.begin()->second;
    role->getConfigObjectFactory()->deleteConfigObject(role);
  }
  // These lists hold plain proxy pointers and own nothing, so clearing them only drops the queued
  // work; no harvest runs during teardown.
  iv_collForOrdersHarvesting.clear();
  iv_collForEventsHarvesting.clear();
  iv_collForMessageHarvesting.clear();
  destroyRelationshipObjects();
  while (!iv_collOfTimers.empty()) delete iv_collOfTimers.begin()->second;
  while (!iv_collOfMessages.empty()) delete iv_collOfMessages.begin()->second;
  while (!iv_collOfHistoryMaps.empty()) delete iv_collOfHistoryMaps.begin()->second;
  while (!iv_collOfTriggers.empty()) delete iv_collOfTriggers.begin()->second;
  while (!iv_collOfProcedures.empty()) delete iv_collOfProcedures.begin()->second;
  while (!iv_collOfEvents.empty()) delete iv_collOfEvents.begin()->second;
  for (auto& l : iv_collForProcedureEvaluation) l.clear();
  while (!iv_collOfTimeRefs.empty()) delete iv_collOfTimeRefs.begin()->second;
  iv_collOfEvaluations.clear();
  iv_collOfTimeouts.clear();
  iv_pCurrentHistory = nullptr;
  cleanupHistories();
  cleanupGroupFactories();
  iv_hnsResources.reset();
  destroyPropagations();
  // A source's requests may empty another source, which then leaves the map: one at a time.
  while (!iv_collOfRequestSources.empty()) {
    // The source is moved into a local and its map node erased before it is destroyed at the end
    // of the pass. Its destructor can then change the map freely, since no iterator is in use and
    // the map no longer shows a half-destroyed source.
    auto it = iv_collOfRequestSources.begin();
    std::unique_ptr<QelAgent::Request::Source> source = std::move(it->second);
    iv_collOfRequestSources.erase(it);
  }
  // The registry is reset only if it is still this structure, and only after the time references
  // are gone, so their destructors still find it.
  if (QelTime::Ref::getRegistry() == this) QelTime::Ref::setRegistry(nullptr);
  // Deleting a factory empties its class's slot.
  iv_collOfConfigFactories.clear();
  // Comes last and only if current still names this object. destroyInstance() relies on it:
  // without the reset, a second call would delete the same structure again.
  if (current == this) current = nullptr;
}

// The factories held in class slots, in registration order: the concrete resource kinds
// ("Resource", "XAgent"), then orders and roles.
void QelStructure::createConfigFactories() {
  iv_collOfConfigFactories.push_back(std::make_unique<QelResourceInstance::Factory>());
  iv_collOfConfigFactories.push_back(std::make_unique<QelAgentProxy::Factory>());
  iv_collOfConfigFactories.push_back(std::make_unique<QelAgent::Order::Factory>());
  iv_collOfConfigFactories.push_back(std::make_unique<QelAgent::Role::Factory>());
}

// The old structure must be gone before the new one is built. Its destructor nulls the two static
// source pointers and empties the factories' class slots unconditionally, so run afterwards it
// would wipe what the new constructor had just set.
QelStructure* QelStructure::createInstance() {
  destroyInstance();
  auto part = std::make_unique<QelPart::Structure>();
  return new QelStructure(std::move(part));
}

// Deleting a null current does nothing, so this may be called with no structure; the destructor
// resets current itself.
void QelStructure::destroyInstance() { delete current; }

void QelStructure::setClusterName(const char* name) { iv_strClusterName.setText(name ? name : "", dictionary()); }

void QelStructure::setupInternalConfigSources() {
  gv_pCfgSourceForCurrentDynamicBinderRels = locateOrAddConfigSource("CurrentDynamicBinderRels");
  gv_pCfgSourceForUnboundDynamicBinderRels = locateOrAddConfigSource("UnboundDynamicBinderRels");
}

// --- resources --------------------------------------------------------------------------------

int QelStructure::addResource(QelResource* r, const char* id) {
  // Fails with 0 for a null id or a path already taken. The resource is then not entered and stays
  // with the caller, which must delete it, as createResource() does.
  if (!id || iv_hnsResources->locate(id)) return 0;
  if (!iv_hnsResources->add(id, r)) return 0;
  r->setup();
  // Runs after add(), which gave the resource its path, so getId() now names the id that
  // dependents were waiting for. They are linked here, after setup(), and so meet a resource that
  // is set up.
  iv_brokenResourceDeps.restore(r, r->getId().getHandle());
  return 1;
}

// The resource must already carry its id. An older one under the same path is deleted first,
// because addResource() refuses a path that is taken. Passing the resource that is already entered
// returns 1 and changes nothing.
int QelStructure::addOrReplaceResource(QelResource* r) {
  IString id(QelImmStr::getText(r->getId().getHandle()));
  if (QelResource* old = iv_hnsResources->locate(id.c_str())) {
    if (old == r) return 1;
    old->getResourceFactory()->deleteResource(old);
  }
  return addResource(r, id.c_str());
}

// The name space tells the resource of both moves (removedFromHNS, then addedToHNS with the new
// path), so the resource's id follows its new path: lookups, dependents and later queries agree.
int QelStructure::renameResource(QelResource* r, const char* newId) {
  // A taken path is refused even if the resource itself holds it, so renaming to the current id
  // returns 0.
  if (!newId || iv_hnsResources->locate(newId)) return 0;
  // The text is copied because the move changes the resource's id, and the old path is needed
  // again if the new one is refused.
  IString oldId(QelImmStr::getText(r->getId().getHandle()));
  if (!iv_hnsResources->remove(oldId)) return 0;
  if (!iv_hnsResources->add(newId, r)) {
    // Puts the resource back under its old path, so that a refused new path does not leave it out
    // of the name space.
    iv_hnsResources->add(oldId, r);
    return 0;
  }
  // Dependents that were waiting for the new id can be linked now, just as if a resource had been
  // created under it.
  iv_brokenResourceDeps.restore(r, r->getId().getHandle());
  return 1;
}

QelResource* QelStructure::createResource(const char* id, int fAgentProxy, QelResourceGroupFactory* groupFactory) {
  if (!id) return nullptr;
  QelImmStr h(id, dictionary());
  return createResource(h.getHandle(), fAgentProxy, groupFactory);
}

// Returns the resource of this id, made if needed. One of the same kind is kept and only updated,
// so pointers to it stay valid; one of another kind is deleted and replaced. A null id gives null,
// and so does a new resource that the name space refuses.
QelResource* QelStructure::createResource(Handle* id, int fAgentProxy, QelResourceGroupFactory* groupFactory) {
  if (!id) return nullptr;
  // An own copy of the text, so that entering the new resource does not depend on the handle after
  // the existing resource, which may have supplied it, is deleted.
  const std::string text = QelImmStr::getText(id).c_str();
  // Agent proxies belong to a fixed source of their own, whatever update is open; other resources
  // go to the source of the current update.
  QelConfig::Source* source = fAgentProxy ? locateOrAddConfigSource("ExternalAgents") : getUpdateConfigSource();
  bool fRestoreLinks = false;
  if (QelResource* existing = locateResource(id)) {
    QelAgent* agent = existing->castToAgent();
    const bool isProxy = agent && agent->castToProxy();
    QelResourceGroup* group = existing->castToResourceGroup();
    QelResourceGroupFactory* existingFactory = group ? group->getResourceGroupFactory() : nullptr;
    // Same kind means same proxy nature and same group factory. An existing plain resource gives
    // isProxy false and a null factory, so a call with fAgentProxy 0 and no group factory keeps
    // it, while one with a group factory finds null against that factory and replaces it. For a
    // proxy request groupFactory is ignored and null is expected.
    if (isProxy == (fAgentProxy != 0) && existingFactory == (fAgentProxy ? nullptr : groupFactory)) {
      existing->performConfigUpdate(source);
      return existing;
    }
    // Another kind under the name: it goes without sending disconnect orders to its agents;
    // its links to agent proxies are made again on the new resource.
    QelAgentProxy::FIX_GROUP_NATURE_CHANGE_SaveAgentLinksInfo();
    // Set around this one deletion and reset at once, so that later deletions send their
    // disconnect orders again. The links were saved just before, because they go with the
    // resource.
    iv_fSuppressDisconnectOrders = true;
    existing->getResourceFactory()->deleteResource(existing);
    iv_fSuppressDisconnectOrders = false;
    fRestoreLinks = true;
  }
  QelResource* r = fAgentProxy    ? static_cast<QelResource*>(new QelAgentProxy(source))
                   : groupFactory ? static_cast<QelResource*>(groupFactory->createResourceGroup())
                                  : static_cast<QelResource*>(new QelResourceInstance(source));
  if (!addResource(r, text.c_str())) {
    // The resource never got its path, so it is deleted through its own factory. The restore call
    // is still made, with null, so that each save above is paired with one restore.
    r->getResourceFactory()->deleteResource(r);
    if (fRestoreLinks) QelAgentProxy::FIX_GROUP_NATURE_CHANGE_RestoreAgentLinksInfo(nullptr);
    return nullptr;
  }
  if (fRestoreLinks) QelAgentProxy::FIX_GROUP_NATURE_CHANGE_RestoreAgentLinksInfo(r);
  return r;
}

void QelStructure::evaluateDeferredLinks() {
  // In the order the links were made (the order in which the pairs are queued does not show: a
  // rank's drain takes its resources and correlations in their own order). Deciding only queues
  // and spares: what the guards decide for one resource holds for the others of its values.
  QelTrigger::LinkDecisions decisions;
  // Slots may be null and are skipped. The size is read on each pass, so links appended during an
  // evaluation are still reached; an iterator could be invalidated by such growth.
  for (size_t i = 0; i < iv_collOfDeferredLinks.size(); ++i) {
    if (QelResource::TriggerLinks* e = iv_collOfDeferredLinks[i]) e->evaluateDeferred(decisions);
  }
  // Swapping with an empty vector gives the buffer back as well, which clear() would not do.
  std::vector<QelResource::TriggerLinks*>().swap(iv_collOfDeferredLinks);
}

// Adapts the typed callback to the name space's walk: function and parameter travel in a local
// struct that lives as long as the call. The downcast holds because the objects entered into this
// name space are resources. The callback's bool is passed on to the walk unchanged.
void QelStructure::allResourcesDo(bool (*fn)(QelResource*, void*), void* param) {
  struct Ctx {
    bool (*fn)(QelResource*, void*);
    void* param;
  } ctx{fn, param};
  iv_hnsResources->allObjectsDo(
      [](QelResourceHNS::Object* o, void* p) {
        auto* c = static_cast<Ctx*>(p);
        return c->fn(static_cast<QelResource*>(o), c->param);
      },
      &ctx, 0);
}

// Adds the matching resources to coll, or removes them if fAdd is 0. The result counts matches,
// not changes: with A already in coll, adding path "A" returns 1 and leaves coll as it was. A null
// path matches nothing.
unsigned QelStructure::findResourcesByName(std::set<QelResource*>& coll, const char* path, int fAdd) {
  if (!path) return 0;
  if (!std::strchr(path, '*')) {
    // No wildcard part: the one resource of that path or none, as the walk would find it (an
    // entered resource's directories are all there), without the walk's path parts.
    QelResource* r = iv_hnsResources->locate(path);
    if (!r) return 0;
    if (fAdd) {
      coll.insert(r);
    } else {
      coll.erase(r);
    }
    return 1;
  }
  QelResourceHNS::CollOfObjects found;
  const unsigned n = iv_hnsResources->find(found, path, 1);
  QelResourceHNS::CollOfObjects::Cursor c(found);
  for (c.setToFirst(); c.isValid(); c.setToNext()) {
    auto* r = static_cast<QelResource*>(c.element());
    if (fAdd) {
      coll.insert(r);
    } else {
      coll.erase(r);
    }
  }
  return n;
}

// --- triggers, time references, request sources ------------------------------------------------

QelResource::Trigger* QelStructure::locateTrigger(Handle* id) const {
  // A null handle goes straight to end(), so callers may pass one and get null back. The other
  // locate methods over handle-keyed maps below do the same.
  auto it = id ? iv_collOfTriggers.find(id) : iv_collOfTriggers.end();
  return it == iv_collOfTriggers.end() ? nullptr : it->second;
}

QelResource::Trigger* QelStructure::createTrigger(const char* id, const char* description) {
  QelImmStr hId(id, dictionary());
  QelImmStr hDesc(description, dictionary());
  // Declaring a known trigger again keeps the object and everything linked to it; it is marked as
  // part of the current update and gets the new description.
  if (QelResource::Trigger* t = locateTrigger(hId.getHandle())) {
    t->performConfigUpdate(getUpdateConfigSource());
    t->setDescription(hDesc.getHandle());
    return t;
  }
  auto* t = new QelResource::Trigger(hId.getHandle(), hDesc.getHandle());
  // Keyed by the handle the trigger itself holds, not by the local hId, so the key stays valid for
  // as long as the trigger does.
  iv_collOfTriggers.emplace(t->getId().getHandle(), t);
  iv_brokenTriggerDeps.restore(t, t->getId().getHandle());
  return t;
}

// The old trigger is deleted before the new one is stored. Assigning into an existing entry would
// keep its old key, which is a handle held by the trigger about to go.
void QelStructure::addOrReplaceTrigger(QelResource::Trigger* t) {
  if (QelResource::Trigger* old = locateTrigger(t->getId().getHandle()); old && old != t) {
    old->getConfigObjectFactory()->deleteConfigObject(old);
  }
  iv_collOfTriggers[t->getId().getHandle()] = t;
}

void QelStructure::removeTrigger(QelResource::Trigger* t) {
  auto it = iv_collOfTriggers.find(t->getId().getHandle());
  // Erases the entry only if it is this very trigger, so a trigger that was never entered, or was
  // replaced under its id, cannot remove its successor. The other remove methods keep the same
  // rule.
  if (it != iv_collOfTriggers.end() && it->second == t) iv_collOfTriggers.erase(it);
}

int QelStructure::destroyTrigger(const char* id) {
  QelResource::Trigger* t = locateTrigger(id);
  if (!t) return 0;
  t->getConfigObjectFactory()->deleteConfigObject(t);
  return 1;
}

QelTime::Ref* QelStructure::locateTimeRef(Handle* id) const {
  auto it = id ? iv_collOfTimeRefs.find(id) : iv_collOfTimeRefs.end();
  return it == iv_collOfTimeRefs.end() ? nullptr : it->second;
}

QelTime::Ref* QelStructure::createTimeRef(const char* id, const char* description, unsigned offsetFromGMT) {
  QelImmStr hId(id, dictionary());
  QelImmStr hDesc(description ? description : "", dictionary());
  if (QelTime::Ref* ref = locateTimeRef(hId.getHandle())) {
    ref->setDescription(hDesc.getHandle());
    ref->setOffsetFromGMT(offsetFromGMT);
    return ref;
  }
  auto* ref = new QelTime::Ref(hId.getHandle(), hDesc.getHandle(), offsetFromGMT);
  addOrReplaceTimeRef(ref);
  return ref;
}

int QelStructure::destroyTimeRef(const char* id) {
  QelTime::Ref* ref = locateTimeRef(id);
  if (!ref) return 0;
  delete ref;
  return 1;
}

void QelStructure::addOrReplaceTimeRef(QelTime::Ref* ref) {
  QelTime::Ref* old = locateTimeRef(ref->getId().getHandle());
  if (old && old != ref) {
    // Timeouts are adjusted while the old reference still exists, since its offset is needed. With
    // an old offset of 60 and a new one of 120, adjustTimeouts() receives the id, 60 and 120; with
    // equal offsets there is nothing to shift.
    if (old->getOffsetFromGMT() != ref->getOffsetFromGMT()) {
      adjustTimeouts(ref->getId().getHandle(), old->getOffsetFromGMT(), ref->getOffsetFromGMT());
    }
    delete old;
  }
  iv_collOfTimeRefs[ref->getId().getHandle()] = ref;
}

void QelStructure::removeTimeRef(QelTime::Ref* ref) {
  auto it = iv_collOfTimeRefs.find(ref->getId().getHandle());
  if (it != iv_collOfTimeRefs.end() && it->second == ref) iv_collOfTimeRefs.erase(it);
}

void QelStructure::adjustLocalTimeRefs() {
  for (auto& [id, ref] : iv_collOfTimeRefs) {
    if (ref->isLocal()) ref->setOffsetFromGMT(0xFFFFFFFFu);
  }
}

bool QelStructure::isBrokenDependency(Handle* id, QelDependentOn<QelResource>* d) const {
  auto* deps = iv_brokenResourceDeps.locate(id);
  return deps && deps->contains(d);
}

// A null name means the source with the empty name. With fLocateOnly set an unknown name gives
// null and creates nothing.
QelAgent::Request::Source* QelStructure::locateOrAddRequestSource(const char* name, int fLocateOnly) {
  const std::string key = name ? name : "";
  // Looked up with find() first, because operator[] would leave an empty slot behind on a
  // locate-only call, and queryGlobal() dereferences every slot without a check.
  auto it = iv_collOfRequestSources.find(key);
  if (it != iv_collOfRequestSources.end()) return it->second.get();
  if (fLocateOnly) return nullptr;
  auto& slot = iv_collOfRequestSources[key];
  slot = std::make_unique<QelAgent::Request::Source>(key.c_str());
  return slot.get();
}

// --- global procedures -------------------------------------------------------------------------

QelDataVector::InpMsg::Procedure::Factory* QelStructure::getProcedureFactory() { return &Procedure::cv_factory; }

// Takes a procedure that is not yet global and returns 0 for a null or already global one, or if
// makeGlobal() fails; it is then not entered. The rank is set before the procedure is entered, so
// dependents linked on entry see it, and the configuration update follows once it can be located.
int QelStructure::addProcedure(Procedure* p, unsigned evaluationRank) {
  if (!p || p->isGlobal()) return 0;
  if (!p->makeGlobal(dictionary())) return 0;
  p->setEvaluationRank(evaluationRank);
  addOrReplaceProcedure(p);
  p->performConfigUpdate(getUpdateConfigSource());
  return 1;
}

void QelStructure::addOrReplaceProcedure(Procedure* p) {
  Handle* id = p->getId().getHandle();
  if (Procedure* old = locateProcedure(id); old && old != p) {
    old->getConfigObjectFactory()->deleteConfigObject(old);
  }
  iv_collOfProcedures[id] = p;
  noteProcedureDefined();
  // Owners waiting for an action of this id are linked to it.
  p->setActionId(id);
  iv_brokenActionDeps.restore(p, id);
  // Timers are linked by this separate walk. It covers a timer made before its procedure as well
  // as one whose procedure has just been replaced.
  relinkTimerActions(id, p);
}

// Timers hold their procedure's action; it follows the procedure of their action id.
void QelStructure::relinkTimerActions(Handle* id, QelTrigger::Action* action) {
  for (auto& [timerId, t] : iv_collOfTimers) {
    // Compares handles, not text, and looks at action slot 0 only. The id is passed along even
    // when action is null, so the timer keeps it and a procedure defined later under that id is
    // found again.
    if (t->getActionId(0) == id) t->setAction(0, action, id);
  }
}

QelStructure::Procedure* QelStructure::locateProcedure(Handle* id) const {
  auto it = id ? iv_collOfProcedures.find(id) : iv_collOfProcedures.end();
  return it == iv_collOfProcedures.end() ? nullptr : it->second;
}

int QelStructure::destroyProcedure(const char* id) {
  Procedure* p = locateProcedure(id);
  if (!p) return 0;
  p->getConfigObjectFactory()->deleteConfigObject(p);
  return 1;
}

int QelStructure::removeProcedure(Procedure* p) {
  auto it = iv_collOfProcedures.find(p->getId().getHandle());
  if (it == iv_collOfProcedures.end() || it->second != p) return 0;
  iv_collOfProcedures.erase(it);
  // Timers hold a plain pointer to the procedure, so it is nulled here before the procedure can be
  // deleted.
  relinkTimerActions(p->getId().getHandle(), nullptr);
  return 1;
}

// --- events, votes, propagation ----------------------------------------------------------------

QelStructure::Vote::Evaluation* QelStructure::locateOrAddEvaluation(Handle* requestId, unsigned orderId,
                                                                    Handle* voteDescriptor) {
  // One evaluation per order id and request id: votes on request "R1" with order 5 share one,
  // order 6 gets another. The key holds the request's text and so does not depend on the handle's
  // lifetime. The vote descriptor counts only when the evaluation is made; later calls get the
  // existing one whatever they pass.
  auto& slot = iv_collOfEvaluations[{orderId, QelImmStr::getText(requestId).c_str()}];
  if (!slot) slot = std::make_unique<Vote::Evaluation>(requestId, orderId, voteDescriptor);
  return slot.get();
}

void QelStructure::addForEvaluation(Vote* v, QelResource* r) {
  locateOrAddEvaluation(v->getRequest()->getId(), v->getOrderId(), v->getDescriptorVariable())->addForEvaluation(r);
}

void QelStructure::addForEvaluation(const QelAgent::Request::WinningVoteDescriptor& d, QelResource* r) {
  // A winning vote belongs to the whole request, so the fixed REQUEST_LEVEL takes the place of an
  // order id and keeps these entries apart from those of single orders.
  locateOrAddEvaluation(d.getRequestId(), Vote::Evaluation::REQUEST_LEVEL)->addForEvaluation(r);
}

bool QelStructure::isPendingEvaluation(Handle* requestId, unsigned orderId, QelResource* r) const {
  // Uses find() so that asking does not create an evaluation; an unknown pair is simply not
  // pending.
  auto it = iv_collOfEvaluations.find({orderId, QelImmStr::getText(requestId).c_str()});
  return it != iv_collOfEvaluations.end() && it->second->isPending(r);
}

void QelStructure::addForEvaluation(Vote::Evaluation* e, QelResource* r) {
  // Only the request id of e is used: the resource is queued at request level even if e belongs to
  // a single order.
  locateOrAddEvaluation(e->getRequestId(), Vote::Evaluation::REQUEST_LEVEL)->addForEvaluation(r);
}

// --- roles --------------------------------------------------------------------------------------

QelAgent::Role* QelStructure::createRole(const char* id, int fShared, unsigned disconnectOrderId) {
  if (!id) return nullptr;
  // A role declared again keeps its object, so pointers to it stay valid; the shared flag and
  // disconnect order are overwritten with the new values.
  if (QelAgent::Role* r = locateRole(id)) {
    r->performConfigUpdate(getUpdateConfigSource());
    r->setShared(fShared);
    r->setDisconnectOrderId(disconnectOrderId);
    return r;
  }
  auto* r = new QelAgent::Role(id, fShared, disconnectOrderId);
  iv_collOfRoles[r->getId().getHandle()] = r;
  iv_brokenRoleDeps.restore(r, r->getId().getHandle());
  return r;
}

QelAgent::Role* QelStructure::locateRole(Handle* id) const {
  auto it = id ? iv_collOfRoles.find(id) : iv_collOfRoles.end();
  return it == iv_collOfRoles.end() ? nullptr : it->second;
}

int QelStructure::destroyRole(const char* id) {
  QelAgent::Role* r = locateRole(id);
  if (!r) return 0;
  r->getConfigObjectFactory()->deleteConfigObject(r);
  return 1;
}

void QelStructure::addOrReplaceRole(QelAgent::Role* r) {
  if (QelAgent::Role* old = locateRole(r->getId().getHandle()); old && old != r) {
    old->getConfigObjectFactory()->deleteConfigObject(old);
  }
  iv_collOfRoles[r->getId().getHandle()] = r;
  iv_brokenRoleDeps.restore(r, r->getId().getHandle());
}

void QelStructure::removeRole(QelAgent::Role* r) {
  auto it = iv_collOfRoles.find(r->getId().getHandle());
  if (it != iv_collOfRoles.end() && it->second == r) iv_collOfRoles.erase(it);
}

// --- agent proxy harvests ----------------------------------------------------------------------

namespace {
// Keeps a proxy at most once in the list, at the place of its first request, since one harvest
// takes it off. The search is linear.
void queueOnce(std::list<QelAgentProxy*>& l, QelAgentProxy* p) {
  for (QelAgentProxy* x : l) {
    if (x == p) return;
  }
  l.push_back(p);
}
}  // namespace

void QelStructure::addForOrdersHarvesting(QelAgentProxy* p) { queueOnce(iv_collForOrdersHarvesting, p); }
void QelStructure::addForEventsHarvesting(QelAgentProxy* p) { queueOnce(iv_collForEventsHarvesting, p); }
void QelStructure::addForMessageHarvesting(QelAgentProxy* p) { queueOnce(iv_collForMessageHarvesting, p); }

// Works off orders, then events, then messages. A proxy queued on the list being drained, or on a
// later one, is still served in this call; one put back on an earlier list waits for the next
// call.
void QelStructure::harvestAgentProxies() {
  // Each harvest takes its proxy off the list first.
  while (!iv_collForOrdersHarvesting.empty()) iv_collForOrdersHarvesting.front()->harvestOrders();
  while (!iv_collForEventsHarvesting.empty()) iv_collForEventsHarvesting.front()->harvestEvents();
  while (!iv_collForMessageHarvesting.empty()) iv_collForMessageHarvesting.front()->harvestMessages();
}

// --- queries of the structure ------------------------------------------------------------------

void QelStructure::queryTrigger(QelResource::Trigger* t, QelDataVector::OutMsgTable* table, bool fUsage) {
  table->addRow();
  table->setData(0xd011, nullptr, t->getId().getHandle());
  table->setData(0xd021, nullptr, t->getDescription());
  if (!fUsage) return;
  // One block per linked resource, in id order.
  for (QelResource* r : allResources()) r->queryTriggerUsage(table, t);
}

// Fills the table for one global scope, in the order of the maps. An unhandled scope leaves the
// table as it is, which the caller cannot tell from a scope with no objects.
void QelStructure::queryGlobal(QelDataVector::TableScopeId scope, QelDataVector::OutMsgTable* table) {
  using DV = QelDataVector;
  switch (scope) {
    case DV::tsGlobalConfigSources:
      queryConfigSources(table);
      break;
    case DV::tsGlobalConfigObjects:
      queryConfigObjects(table);
      break;
    case DV::tsGlobalMessages:
      for (auto& [id, m] : iv_collOfMessages) m->query(table);
      break;
    case DV::tsGlobalTimers:
      for (auto& [id, t] : iv_collOfTimers) {
        if (table->isQualified()) {
          t->queryQualified(table);
        } else {
          t->query(table);
        }
      }
      break;
    case DV::tsGlobalTimeRefs:
      for (auto& [id, ref] : iv_collOfTimeRefs) ref->query(table);
      break;
    case DV::tsGlobalClusterName:
      table->addRow();
      table->setData(0x17011, nullptr, iv_strClusterName.getHandle());
      break;
    case DV::tsGlobalStats: {
      table->addRow();
      QelPersistent::Storage* storage = QelPersistent::CurrentStorage::current;
      // Without a current storage the snapshot size is reported as 0, so the row has the same
      // columns either way.
      table->setData(0x14010, nullptr, storage ? storage->getSnapshotSize() : 0u);
      table->setData(0x14020, nullptr, getNumberOfResources());
      unsigned requests = 0;
      // Summed over all request sources: two sources with 3 and 4 requests report 7.
      for (auto& [name, source] : iv_collOfRequestSources) requests += source->getNumberOfRequests();
      table->setData(0x14030, nullptr, requests);
      table->setData(0x14040, nullptr, QelResourceGroup::GroupRequest::getNumOfRequests());
      break;
    }
    case DV::tsGlobalRoles:
    case DV::tsGlobalRolesAndOrders:
      for (auto& [id, role] : iv_collOfRoles) {
        table->addRow();
        table->setData(0x6011, nullptr, id);
        // These two columns appear only when they say something. A role that is not shared and has
        // disconnect order 12 gets 0x6030 = 1 and 0x6050 = 12; a shared role without one gets just
        // its id. Readers must take a missing column as shared, or as no disconnect order.
        if (!role->isShared()) table->setData(0x6030, nullptr, 1u);
        if (role->getDisconnectOrderId() != 0) table->setData(0x6050, nullptr, role->getDisconnectOrderId());
        if (scope == DV::tsGlobalRolesAndOrders) role->queryOrders(table);
      }
      break;
    case DV::tsGlobalRequests:
      for (auto& [name, source] : iv_collOfRequestSources) source->queryRequests(table, table->isQualified());
      break;
    case DV::tsGlobalRequestPropagation:
      for (auto& [name, source] : iv_collOfRequestSources) {
        source->queryRequestPropagation(table, table->isQualified());
      }
      break;
    case DV::tsGlobalRequestPropagationDescriptors:
      queryRequestPropagationDescriptors(table);
      break;
    case DV::tsGlobalRolesAndOrderDetails:
      for (auto& [id, role] : iv_collOfRoles) role->queryDetails(table);
      break;
    case DV::tsGlobalRolesAndResources:
      for (auto& [id, role] : iv_collOfRoles) role->queryGlobalResources(table);
      break;
    case DV::tsGlobalTriggers:
      for (auto& [id, t] : iv_collOfTriggers) {
        table->addRow();
        table->setData(0xd011, nullptr, id);
        table->setData(0xd021, nullptr, t->getDescription());
        table->setData(0xd041, nullptr, t->getActionId(1));
        table->setData(0xd051, nullptr, t->getActionId(0));
      }
      break;
    case DV::tsGlobalTriggerUsage:
      for (auto& [id, t] : iv_collOfTriggers) queryTrigger(t, table, true);
      break;
    case DV::tsGlobalVariableHistoryMaps:
      for (auto& [id, m] : iv_collOfHistoryMaps) m->query(table);
      break;
    case DV::tsGlobalTriggerLinks:
      for (auto& [id, t] : iv_collOfTriggers) {
        for (QelResource* r : allResources()) r->queryTriggerLinks(table, t);
      }
      break;
    case DV::tsGlobalRelationshipClasses:
      for (auto& [id, c] : iv_collOfRelationshipClasses) c->query(table);
      break;
    case DV::tsGlobalRelationshipConditions:
      iv_pRelConTrigger->queryCorrelations(table);
      break;
    case DV::tsGlobalEvents:
      for (auto& [key, e] : iv_collOfEvents) e->query(table);
      break;
    case DV::tsGlobalTriggersAndCorrelations:
      for (auto& [id, t] : iv_collOfTriggers) t->queryCorrelations(table);
      break;
    case DV::tsGlobalProcedureUsage:
      // A row per procedure, then its owners: satisfied / set-up slot first.
      for (auto& [id, p] : iv_collOfProcedures) {
        table->addRow();
        table->setData(0x12011, nullptr, id);
        // The source column is left out for a procedure that has no configuration source.
        if (QelConfig::Source* src = p->getConfigSource()) table->setData(0x11011, nullptr, src->getId().getHandle());
        p->queryOwners(1, table);
        p->queryOwners(0, table);
      }
      break;
    case DV::tsGlobalProcedureDump:
      for (auto& [id, p] : iv_collOfProcedures) p->queryDump(table, iv_pCurrentContext);
      break;
    case DV::tsGlobalConfigInfo:
      if (QelConfig::Manager::current) QelConfig::Manager::current->queryConfigInfo(table);
      break;
    default:
      // The other global scopes come with the objects they list.
      break;
  }
}

// --- time and the current context --------------------------------------------------------------

QelTime::Stamp QelStructure::currentTime() {
  // Computed once, on the first call. The date packs the year in the upper 16 bits, then month and
  // day in 8 bits each, so 1 January 1970 is 0x07B20101. The result is that day in the stamp's own
  // milliseconds, to which the clock's milliseconds are added: a clock value of 86400000 gives 2
  // January 1970.
  static const double epoch = [] {
    double ms = 0;
    QelTime::Stamp((1970u << 16) | (1u << 8) | 1u, 0).get(ms);
    return ms;
  }();
  QelTime::Stamp now;
  now.set(epoch + static_cast<double>(QelClock::nowMS()));
  return now;
}

// Within a context that has a start time each call gives the same stamp, so all steps of one run
// agree on the time. Without a context, or with a null start time, the clock is read anew on each
// call.
QelTime::Stamp QelStructure::getStartTime() const {
  return iv_pCurrentContext && !iv_pCurrentContext->getStartTime().isNull() ? iv_pCurrentContext->getStartTime()
                                                                            : currentTime();
}

void QelStructure::setRetCodeOnCurrentContext(const char* function, unsigned line, QelDataVector::RetCode rc,
                                              QelDataVector::RetCodeReason reason, const char* text) {
  // With no structure the code is dropped. With one but no running context it is set on the
  // structure itself, and function and line are lost.
  if (!current) return;
  if (Context* c = current->getCurrentContext()) {
    c->setRetCode(function, line, rc, reason, text);
  } else {
    current->setRetCode(rc, reason, text);  // traced
  }
}

// --- messages, timers, variable history maps ---------------------------------------------------

QelResource::Message* QelStructure::locateMessage(Handle* id) const {
  auto it = id ? iv_collOfMessages.find(id) : iv_collOfMessages.end();
  return it == iv_collOfMessages.end() ? nullptr : it->second;
}

void QelStructure::addOrReplaceMessage(QelResource::Message* m) {
  QelResource::Message* old = locateMessage(m->getId().getHandle());
  // Entering the same message twice must stop here, or it would be deleted as its own predecessor.
  if (old == m) return;
  if (old) old->getConfigObjectFactory()->deleteConfigObject(old);
  // emplace() does not overwrite, so this relies on the old message's deletion having erased its
  // entry through removeMessage(). Timers below are entered the same way.
  iv_collOfMessages.emplace(m->getId().getHandle(), m);
}

void QelStructure::removeMessage(QelResource::Message* m) {
  auto it = iv_collOfMessages.find(m->getId().getHandle());
  if (it != iv_collOfMessages.end() && it->second == m) iv_collOfMessages.erase(it);
}

QelResource::Timer* QelStructure::locateTimer(Handle* id) const {
  auto it = id ? iv_collOfTimers.find(id) : iv_collOfTimers.end();
  return it == iv_collOfTimers.end() ? nullptr : it->second;
}

void QelStructure::addOrReplaceTimer(QelResource::Timer* t) {
  QelResource::Timer* old = locateTimer(t->getId().getHandle());
  if (old == t) return;
  if (old) old->getConfigObjectFactory()->deleteConfigObject(old);
  iv_collOfTimers.emplace(t->getId().getHandle(), t);
}

void QelStructure::removeTimer(QelResource::Timer* t) {
  auto it = iv_collOfTimers.find(t->getId().getHandle());
  if (it != iv_collOfTimers.end() && it->second == t) iv_collOfTimers.erase(it);
}

QelVariable::HistoryMap* QelStructure::locateVariableHistoryMap(Handle* variableId) const {
  auto it = variableId ? iv_collOfHistoryMaps.find(variableId) : iv_collOfHistoryMaps.end();
  return it == iv_collOfHistoryMaps.end() ? nullptr : it->second;
}

QelVariable::HistoryMap* QelStructure::createVariableHistoryMap(const char* variableId) {
  QelImmStr id(variableId, dictionary());
  // Declared again: current in the open update (a complete update keeps it), entries emptied.
  if (QelVariable::HistoryMap* m = locateVariableHistoryMap(id.getHandle())) {
    m->performConfigUpdate(getUpdateConfigSource());
    return m;
  }
  auto* m = new QelVariable::HistoryMap(id.getHandle());
  iv_collOfHistoryMaps.emplace(m->getId().getHandle(), m);
  return m;
}

int QelStructure::deleteVariableHistoryMap(Handle* variableId) {
  QelVariable::HistoryMap* m = locateVariableHistoryMap(variableId);
  if (!m) return 0;
  m->getConfigObjectFactory()->deleteConfigObject(m);
  return 1;
}

void QelStructure::addOrReplaceVariableHistoryMap(QelVariable::HistoryMap* m) {
  if (QelVariable::HistoryMap* old = locateVariableHistoryMap(m->getId().getHandle()); old && old != m) {
    old->getConfigObjectFactory()->deleteConfigObject(old);
  }
  iv_collOfHistoryMaps[m->getId().getHandle()] = m;
}

void QelStructure::removeVariableHistoryMap(QelVariable::HistoryMap* m) {
  auto it = iv_collOfHistoryMaps.find(m->getId().getHandle());
  if (it != iv_collOfHistoryMaps.end() && it->second == m) iv_collOfHistoryMaps.erase(it);
}

// ---------------------------------------------------------------------------------------------
// The stores of the object model's persistent classes. The structure and its configuration
// classes bind theirs beside their code; these live here, in a file every engine user links,
// so that a real engine's images hold resources, relationships, triggers and agents too.

namespace {
// Each object below binds one persistent class to its store slot when it is constructed, during
// static initialisation and so before main() uses a storage. A persistent class whose slot is
// bound nowhere has no store for its objects.
template <class T>
using StoreSlot = QelPersistent::QelPersistentStoreSlot<QelPersistentStore<T>>;

StoreSlot<QelResource::Message> gMessageSlot{QelResource::Message::STORE_SLOT};
StoreSlot<QelVariable::HistoryMap> gHistoryMapSlot{QelVariable::HistoryMap::STORE_SLOT};
StoreSlot<QelResource::Trigger> gTriggerSlot{QelResource::Trigger::STORE_SLOT};
StoreSlot<QelResource::Trigger::Correlation> gCorrelationSlot{QelResource::Trigger::Correlation::STORE_SLOT};
StoreSlot<QelRelationship::Dependency> gDependencySlot{QelRelationship::Dependency::STORE_SLOT};
StoreSlot<QelRelationship::Condition> gConditionSlot{QelRelationship::Condition::STORE_SLOT};
StoreSlot<QelAgent::Role> gRoleSlot{QelAgent::Role::STORE_SLOT};
StoreSlot<QelAgent::Order> gOrderSlot{QelAgent::Order::STORE_SLOT};
StoreSlot<QelResourceInstance> gResourceSlot{QelResourceInstance::STORE_SLOT};
StoreSlot<QelAgentProxy> gProxySlot{QelAgentProxy::STORE_SLOT};
StoreSlot<QelAgentProxy::LinkInstance> gProxyLinkSlot{QelAgentProxy::LinkInstance::STORE_SLOT};
StoreSlot<QelRelationship::Class> gRelationshipClassSlot{QelRelationship::Class::STORE_SLOT};
// Spelled out in full because forward links bring a store class of their own, while the StoreSlot
// shorthand always wraps the general QelPersistentStore.
QelPersistent::QelPersistentStoreSlot<QelRelationship::ForwardLink::Store> gForwardLinkSlot{
    QelRelationship::ForwardLink::STORE_SLOT};
StoreSlot<QelResource::TriggerLinks::ExplicitLink> gExplicitLinkSlot{
    QelResource::TriggerLinks::ExplicitLink::STORE_SLOT};
StoreSlot<QelResource::Timer> gTimerSlot{QelResource::Timer::STORE_SLOT};
StoreSlot<QelResource::Timer::Timeout> gTimeoutSlot{QelResource::Timer::Timeout::STORE_SLOT};
StoreSlot<QelResource::Request> gRequestSlot{QelResource::Request::STORE_SLOT};
StoreSlot<QelAgent::Request::Propagation::Descriptor> gPropagationSlot{
    QelAgent::Request::Propagation::Descriptor::STORE_SLOT};
StoreSlot<QelStructure::Event> gEventSlot{QelStructure::Event::STORE_SLOT};
}  // namespace
