// Trigger links and agent links of a resource.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "engine/model/qel_correlation.h"

#include "engine/core/qel_structure.h"
#include "engine/core/qel_structure_procedure.h"
#include "engine/model/qel_resource.h"

QelResource::Trigger::Factory QelResource::Trigger::cv_factory;
QelResource::TriggerLinks::ExplicitLink::Factory QelResource::TriggerLinks::ExplicitLink::cv_factory;

// --- Triggers ---

QelResource::Trigger::Trigger(Handle* id, Handle* description)
    : QelTrigger(id, description), QelConfig::Object(QelStructure::current->getUpdateConfigSource()) {}

// Starts with no source, because restoreSource sets the saved source and its updated flag
// together. Action ids are turned back into procedures through the current structure, so
// QelStructure::current must be set here; restoreObject checks that first.
QelResource::Trigger::Trigger(const PersistentDescriptor* d)
    : QelTrigger(QelVariable::dictionary()->locateHandle(d->hId), QelVariable::dictionary()->locateHandle(d->hDescription)),
      QelConfig::Object(nullptr) {
  restoreSource(QelConfig::locateRestoredSource(d->hSource), d->fWasUpdated != 0);
  for (int i : {1, 0}) {
    Handle* id = QelVariable::dictionary()->locateHandle(d->hActionId[i]);
    // A null handle means no action was saved at this index or its id is not in the dictionary;
    // the action then stays unset.
    if (!id) continue;
    // A missing procedure leaves the action id set: a broken reference.
    QelStructure::Procedure* p = QelStructure::current->locateProcedure(id);
    setAction(i, p ? static_cast<QelTrigger::Action*>(p) : nullptr, id);
  }
}

// Counterpart of the restoring constructor. Actions are saved by id and not by pointer, so a
// broken action reference survives a save and can be looked up again on restore.
void QelResource::Trigger::setupPersistentDescriptor(PersistentDescriptor* d) const {
  d->hSource = QelConfig::persistentHandleOf(getConfigSource());
  d->fWasUpdated = wasUpdated() ? 1 : 0;
  d->hId = getId().getPersistentHandle();
  d->hDescription = QelImmStr::getPersistentHandle(getDescription());
  for (int i = 0; i < 2; ++i) d->hActionId[i] = QelImmStr::getPersistentHandle(getActionId(i));
}

// Refuses before constructing: without a structure the constructor could not look up procedures,
// and a trigger whose id is not in the dictionary could not be registered under it. The caller
// gets null in both cases.
QelResource::Trigger* QelResource::Trigger::Factory::restoreObject(const PersistentDescriptor* d) {
  QelStructure* s = QelStructure::current;
  if (!s || !QelVariable::dictionary()->locateHandle(d->hId)) return nullptr;
  auto* t = new Trigger(d);
  s->addOrReplaceTrigger(t);
  return t;
}

QelResource::Trigger::~Trigger() {
  cleanup();
  // Every entry that refers to the trigger becomes broken and keeps its links.
  while (!iv_triDependencies.empty()) iv_triDependencies.begin()->second->breakDependency(this);
  QelStructure::current->removeTrigger(this);
}

// Looks up by resource id but compares the entry pointer, since one id may have several entries.
// Erases at most one and returns at once, as the iterator is invalid after the erase.
void QelResource::Trigger::removeDependency(Handle* resourceId, QelDependentOn<QelTrigger>* entry) {
  auto range = iv_triDependencies.equal_range(resourceId);
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == entry) {
      iv_triDependencies.erase(it);
      return;
    }
  }
}

// Copies the collection into a vector on first use and hands out that vector until
// iv_fResourcesInOrder goes false. Whatever changes iv_collOfResources has to clear the flag, or
// callers keep getting the old list.
const std::vector<QelResource*>& QelResource::Trigger::resourcesInOrder() const {
  if (!iv_fResourcesInOrder) {
    iv_resourcesInOrder.assign(iv_collOfResources.begin(), iv_collOfResources.end());
    iv_fResourcesInOrder = true;
  }
  return iv_resourcesInOrder;
}

void QelResource::Trigger::linkToResource(QelResource* r, QelConfig::Source* source) {
  r->linkToTrigger(this, getId().getHandle(), source);
}

void QelResource::Trigger::unlinkFromResource(QelResource* r, QelConfig::Source* source) {
  r->unlinkFromTrigger(getId().getHandle(), source);
}

void QelResource::Trigger::resetVariables(QelTrigger::Correlation* c) {
  // Walks a copy, not the cached vector: a link made or dropped by a call in the loop can cause
  // the cache to be rebuilt, which would invalidate the iteration. The other loops over
  // resourcesInOrder copy for the same reason.
  const std::vector<QelResource*> all = resourcesInOrder();
  for (QelResource* r : all) c->resetVariables(r);
}

void QelResource::Trigger::evaluateGlobally(QelTrigger::Correlation* c) {
  const std::vector<QelResource*> all = resourcesInOrder();
  // Where a guard is false and the variable absent the evaluation could only reset an absent
  // variable (nothing written, told or queued): it is left out.
  refreshGuards();
  for (QelResource* r : all) {
    GuardValues guards(this, r);
    // Both tests are needed. A false guard alone is not enough, because a variable that is present
    // still has to be reset by the evaluation.
    if (c->guardFalse(guards) && c->staysFalseAt(r)) continue;
    c->evaluate(r);
  }
  // All resources have been handled by now, so a pending evaluation of this correlation would only
  // repeat the work.
  QelStructure::current->removeFromEvaluation(c);
}

// Links every resource of this trigger to the required one with a null source, which
// TriggerLinks::addLink counts as implicit usage. Each call has to be matched by one
// unlinkRequiredTrigger, or the count keeps the entry alive.
void QelResource::Trigger::linkRequiredTrigger(QelTrigger* required, QelTrigger::Correlation*) {
  const std::vector<QelResource*> all = resourcesInOrder();
  for (QelResource* r : all) required->linkToResource(r, nullptr);
}

// Takes back one implicit usage per resource. Explicit links to the required trigger stay, and so
// does the entry while it has any.
void QelResource::Trigger::unlinkRequiredTrigger(QelTrigger* required, QelTrigger::Correlation*) {
  const std::vector<QelResource*> all = resourcesInOrder();
  for (QelResource* r : all) required->unlinkFromResource(r, nullptr);
}

void QelResource::Trigger::setDefaultConfigState() {
  setDescription(nullptr);
  resetAction(0);
  resetAction(1);
}

// --- Trigger links ---

QelResource::TriggerLinks::TriggerLinks(Trigger* trigger, QelResource* resource, Handle* triggerId)
    : iv_pTrigger(trigger), iv_pResource(resource), iv_strTriggerId(triggerId) {
  // An entry is registered in exactly one place: with its trigger under the resource id, or among
  // the structure's broken dependencies under the trigger id. The resource itself joins the
  // trigger later, when addLink brings the first usage.
  if (trigger) {
    trigger->addDependency(resource->getId().getHandle(), this);
  } else {
    QelStructure::current->addBrokenDependency(triggerId, static_cast<QelDependentOn<QelTrigger>*>(this));
  }
}

QelResource::TriggerLinks::~TriggerLinks() {
  // Set before anything else, so that a deleteWhenUnused reached during the teardown does not
  // delete the entry a second time.
  iv_fDeleting = true;
  forgetDeferred();
  iv_pResource->removeTriggerLinks(this);
  if (iv_pTrigger) {
    iv_pTrigger->removeDependency(iv_pResource->getId().getHandle(), this);
    iv_pTrigger->removeResource(iv_pResource);
  } else {
    QelStructure::current->removeBrokenDependency(iv_strTriggerId.getHandle(),
                                                  static_cast<QelDependentOn<QelTrigger>*>(this));
  }
  // Comes last, when neither the resource, the trigger nor the structure refers to the entry any
  // more.
  cleanupExplicitLinks();
}

// Adds one usage: an explicit link per source, or a count when the source is null. Only the step
// from 0 to 1 brings the resource into the trigger. For example, a link from source A attaches it,
// and a following implicit link makes the usage 2 and changes nothing else.
void QelResource::TriggerLinks::addLink(QelConfig::Source* source, bool fDeferEvaluation) {
  if (source) {
    if (ExplicitLink* l = iv_collOfExplicitLinks.locate(source)) {
      // The same source linking again only refreshes its link; the usage does not grow, so one
      // removeLink for that source is enough.
      l->performConfigUpdate(source);
      return;
    }
    iv_collOfExplicitLinks.emplace(new ExplicitLink(source, this));
  } else {
    ++iv_uImplicitUsage;
  }
  if (getUsage() != 1 || !iv_pTrigger) return;
  QelStructure* s = QelStructure::current;
  const bool defer = fDeferEvaluation && s && !iv_fEvaluationDeferred;
  // The resource is added whether or not evaluation is deferred. Only the deferring case goes on,
  // and only when addResource reports a nonzero result; otherwise there is nothing to queue.
  if (!iv_pTrigger->addResource(iv_pResource, defer) || !defer) return;
  iv_fEvaluationDeferred = true;
  // The returned position is kept so that forgetDeferred can name the queue entry. The copy that
  // follows blanks this trigger in iv_aLinkedTriggers, so the resource's changes do not reach it
  // while the decisions wait.
  iv_uDeferredAt = s->deferLinkEvaluation(this);
  iv_pResource->copyTriggerLinks();
}

void QelResource::TriggerLinks::evaluateDeferred(QelTrigger::LinkDecisions& decisions) {
  if (!iv_fEvaluationDeferred) return;
  // Flag and copied arrays are put right before the evaluation starts, so that variable changes
  // made during it reach the trigger again.
  iv_fEvaluationDeferred = false;
  iv_pResource->copyTriggerLinks();
  // Deferred only while attached: a broken link forgot it (breakDependency).
  if (iv_pTrigger) iv_pTrigger->addForEvaluation(iv_pResource, decisions);
}

// Withdraws the waiting evaluation, so the structure does not keep a pointer to an entry that is
// going or has lost its trigger. The resource's arrays are not refreshed here: both callers get to
// copyTriggerLinks later themselves.
void QelResource::TriggerLinks::forgetDeferred() {
  if (!iv_fEvaluationDeferred) return;
  iv_fEvaluationDeferred = false;
  if (QelStructure* s = QelStructure::current) s->forgetDeferredLink(iv_uDeferredAt, this);
}

// Returns 1 when a usage was taken away and 0 when there was none for this source. The entry may
// be gone on return, so a caller must not use its pointer afterwards.
int QelResource::TriggerLinks::removeLink(QelConfig::Source* source) {
  if (source) {
    ExplicitLink* l = iv_collOfExplicitLinks.locate(source);
    if (!l) return 0;
    iv_collOfExplicitLinks.erase(l);
    // With the back pointer cleared, the link's destructor does not call removeLink(this) on the
    // entry, which has already let go of it.
    l->iv_pTriggerLinks = nullptr;
    l->getConfigObjectFactory()->deleteConfigObject(l);
  } else {
    // An unbalanced implicit unlink is refused: it must never take away explicit links' entry.
    if (iv_uImplicitUsage == 0) return 0;
    --iv_uImplicitUsage;
  }
  // May delete this object; nothing after it may touch a member.
  deleteWhenUnused();
  return 1;
}

// Path for a link that is deleted from outside: its destructor reports here. A link that is no
// longer in the collection is ignored, so the usage is not checked twice.
void QelResource::TriggerLinks::removeLink(ExplicitLink* link) {
  if (!iv_collOfExplicitLinks.erase(link)) return;
  deleteWhenUnused();
}

void QelResource::TriggerLinks::deleteWhenUnused() {
  if (getUsage() == 0 && !iv_fDeleting) delete this;
}

// Empties the collection from the front, detaching each link before deleting it. Unlike removeLink
// it does not check the usage, since its caller is the destructor.
void QelResource::TriggerLinks::cleanupExplicitLinks() {
  while (!iv_collOfExplicitLinks.empty()) {
    ExplicitLink* l = iv_collOfExplicitLinks.front();
    iv_collOfExplicitLinks.erase(l);
    l->iv_pTriggerLinks = nullptr;
    l->getConfigObjectFactory()->deleteConfigObject(l);
  }
}

// Moves the entry from its trigger to the structure's broken dependencies. Links and implicit
// count are untouched, so restoreDependency can attach the resource again with the same usage. A
// call for another trigger, or for an entry already broken, does nothing.
void QelResource::TriggerLinks::breakDependency(QelTrigger* trigger) {
  if (trigger != iv_pTrigger || !iv_pTrigger) return;
  forgetDeferred();
  iv_pTrigger->removeResource(iv_pResource);
  iv_pTrigger->removeDependency(iv_pResource->getId().getHandle(), this);
  QelStructure::current->addBrokenDependency(iv_strTriggerId.getHandle(), static_cast<QelDependentOn<QelTrigger>*>(this));
  // Must come before the copy, which reads getTrigger() and would otherwise put the leaving
  // trigger back into iv_aLinkedTriggers.
  iv_pTrigger = nullptr;
  iv_pResource->copyTriggerLinks();
}

// Reverse of breakDependency: sets the pointer, refreshes the resource's arrays, registers with
// the trigger and leaves the broken list. Does nothing when a trigger is already attached, so a
// repeated call does not register twice.
void QelResource::TriggerLinks::restoreDependency(QelTrigger* trigger) {
  if (iv_pTrigger) return;
  iv_pTrigger = static_cast<Trigger*>(trigger);
  iv_pResource->copyTriggerLinks();
  iv_pTrigger->addDependency(iv_pResource->getId().getHandle(), this);
  iv_pTrigger->addResource(iv_pResource);
  QelStructure::current->removeBrokenDependency(iv_strTriggerId.getHandle(), static_cast<QelDependentOn<QelTrigger>*>(this));
}

void QelResource::TriggerLinks::variableChanged(QelVariable::ChangeDescriptor* change) {
  // A waiting entry keeps the change to itself, by the same rule as copyTriggerLinks: the
  // decisions of its correlations have not been taken yet.
  if (iv_pTrigger && !iv_fEvaluationDeferred) iv_pTrigger->variableChanged(change);
}

void QelResource::TriggerLinks::addOrReplaceExplicitLink(ExplicitLink* link) {
  QelConfig::Source* source = link->getConfigSource();
  if (ExplicitLink* old = iv_collOfExplicitLinks.locate(source)) {
    // A temporary implicit usage holds the entry while one link replaces the other. For a sole
    // link the usage runs 1, 2, 1, 2, 1 and never reaches 0, at which the entry would count as
    // unused.
    ++iv_uImplicitUsage;
    iv_collOfExplicitLinks.erase(old);
    old->iv_pTriggerLinks = nullptr;
    old->getConfigObjectFactory()->deleteConfigObject(old);
    iv_collOfExplicitLinks.emplace(link);
    --iv_uImplicitUsage;
    return;
  }
  iv_collOfExplicitLinks.emplace(link);
  // Reached only for a new source. As in addLink, the first usage brings the resource into the
  // trigger; a broken entry waits for restoreDependency.
  if (iv_pTrigger && getUsage() == 1) iv_pTrigger->addResource(iv_pResource);
}

void QelResource::TriggerLinks::ExplicitLink::setupPersistentDescriptor(PersistentDescriptor* d) const {
  d->hSource = QelConfig::persistentHandleOf(getConfigSource());
  d->fWasUpdated = wasUpdated() ? 1 : 0;
  d->hTriggerId = iv_pTriggerLinks ? iv_pTriggerLinks->getTriggerId().getPersistentHandle() : nullptr;
  d->hResourceId = iv_pTriggerLinks ? iv_pTriggerLinks->getResource()->getId().getPersistentHandle() : nullptr;
}

QelResource::TriggerLinks::ExplicitLink* QelResource::TriggerLinks::ExplicitLink::Factory::restoreObject(
    const PersistentDescriptor* d) {
  QelStructure* s = QelStructure::current;
  QelImmStr::Dictionary* dict = QelVariable::dictionary();
  Handle* triggerId = dict->locateHandle(d->hTriggerId);
  QelResource* r = s ? s->locateResource(dict->locateHandle(d->hResourceId)) : nullptr;
  QelConfig::Source* source = QelConfig::locateRestoredSource(d->hSource);
  // An explicit link is kept per source: without its resource or source nothing is kept.
  if (!r || !triggerId || !source) return nullptr;
  // The trigger may be absent here. The entry is then created as a broken one and keeps the link
  // until restoreDependency supplies the trigger.
  TriggerLinks* entry = r->locateOrAddTriggerLinks(s->locateTrigger(triggerId), triggerId);
  auto* link = new ExplicitLink(nullptr, entry);
  // The source has to be in place before the link is added, because addOrReplaceExplicitLink finds
  // an older link by that source.
  link->restoreSource(source, d->fWasUpdated != 0);
  entry->addOrReplaceExplicitLink(link);
  return link;
}

QelResource::TriggerLinks::ExplicitLink::~ExplicitLink() {
  // The pointer is null when the entry itself is deleting the link. Otherwise the entry drops it
  // and may delete itself if this was the last usage.
  if (iv_pTriggerLinks) iv_pTriggerLinks->removeLink(this);
}

void QelResource::TriggerLinks::ExplicitLink::getConfigObjectId(IString& out) const {
  // Joins resource id and trigger id: resource R1 linked to trigger T1 gives "R1::T1".
  out = QelImmStr::getText(iv_pTriggerLinks ? iv_pTriggerLinks->getResource()->getId().getHandle() : nullptr);
  out += "::";
  out += QelImmStr::getText(iv_pTriggerLinks ? iv_pTriggerLinks->getTriggerId().getHandle() : nullptr);
}

QelResource::TriggerLinks* QelResource::locateTriggerLinks(Handle* triggerId) const {
  if (!iv_pCollOfTriggerLinks || !triggerId) return nullptr;
  auto it = iv_pCollOfTriggerLinks->find(triggerId);
  return it == iv_pCollOfTriggerLinks->end() ? nullptr : it->second;
}

// Returns the one entry per trigger id, creating it if needed. A new entry has no usage yet, so
// the caller has to add a link; otherwise no removeLink will ever clear it away.
QelResource::TriggerLinks* QelResource::locateOrAddTriggerLinks(Trigger* trigger, Handle* triggerId) {
  if (TriggerLinks* e = locateTriggerLinks(triggerId)) return e;
  if (!iv_pCollOfTriggerLinks) iv_pCollOfTriggerLinks = new CollOfTriggerLinks;
  auto* e = new TriggerLinks(trigger, this, triggerId);
  // The key is the handle held by the entry itself, not the caller's. removeTriggerLinks runs
  // inside the entry's destructor body, while that member still exists.
  iv_pCollOfTriggerLinks->emplace(e->getTriggerId().getHandle(), e);
  copyTriggerLinks();
  return e;
}

// Mirrors the map into two fixed arrays where index i stands for the same entry in both. Has to
// run after every change to the map, to an entry's trigger or to its deferred flag.
void QelResource::copyTriggerLinks() {
  std::fill(std::begin(iv_aTriggerLinks), std::end(iv_aTriggerLinks), nullptr);
  std::fill(std::begin(iv_aLinkedTriggers), std::end(iv_aLinkedTriggers), nullptr);
  // With more than kInlineTriggerLinks entries both arrays stay entirely null, not partly filled,
  // so a reader has to go to the map instead.
  if (!iv_pCollOfTriggerLinks || iv_pCollOfTriggerLinks->size() > kInlineTriggerLinks) return;
  unsigned i = 0;
  // A link whose correlations' decisions wait is not told the resource's changes.
  for (auto& [id, e] : *iv_pCollOfTriggerLinks) {
    iv_aLinkedTriggers[i] = e->isEvaluationDeferred() ? nullptr : e->getTrigger();
    iv_aTriggerLinks[i++] = e;
  }
}

int QelResource::removeTriggerLinks(TriggerLinks* entry) {
  if (!iv_pCollOfTriggerLinks) return 0;
  auto it = iv_pCollOfTriggerLinks->find(entry->getTriggerId().getHandle());
  // An entry that is not the registered one for its id must not remove the one that is.
  if (it == iv_pCollOfTriggerLinks->end() || it->second != entry) return 0;
  iv_pCollOfTriggerLinks->erase(it);
  // The map exists only while it has entries; a null pointer is what ends the loop in
  // cleanupTriggerLinks.
  if (iv_pCollOfTriggerLinks->empty()) {
    delete iv_pCollOfTriggerLinks;
    iv_pCollOfTriggerLinks = nullptr;
  }
  copyTriggerLinks();
  return 1;
}

void QelResource::linkToTrigger(Trigger* trigger, Handle* triggerId, QelConfig::Source* source, bool fDeferEvaluation) {
  if (!triggerId) return;
  locateOrAddTriggerLinks(trigger, triggerId)->addLink(source, fDeferEvaluation);
}

int QelResource::unlinkFromTrigger(Handle* triggerId, QelConfig::Source* source) {
  TriggerLinks* e = locateTriggerLinks(triggerId);
  return e ? e->removeLink(source) : 0;
}

int QelResource::unlinkFromTrigger(const char* triggerId, QelConfig::Source* source) {
  // The text is looked up, not added to the dictionary: no link can exist under an id that has no
  // handle.
  Handle* h = triggerId ? QelVariable::dictionary()->locateHandle(triggerId) : nullptr;
  return h ? unlinkFromTrigger(h, source) : 0;
}

// Deleting an entry removes it from the map through removeTriggerLinks, which frees the map and
// nulls the pointer with the last one. That ends the loop, so no iterator is kept across a delete.
void QelResource::cleanupTriggerLinks() {
  while (iv_pCollOfTriggerLinks) delete iv_pCollOfTriggerLinks->begin()->second;
}

// --- Agent links ---

bool QelResource::RoleLess::operator()(const QelAgent::Role* a, const QelAgent::Role* b) const {
  // Compares the ids and not the addresses, so two role objects with the same id share one entry.
  return QelHandleTextLess()(a->getId().getHandle(), b->getId().getHandle());
}

QelResource::AgentLinks::~AgentLinks() {
  QelStructure* s = QelStructure::current;
  // Disconnect orders are asked for unless the structure suppresses them; without a structure they
  // are asked for as well.
  cleanupAgentLinks(s && s->isAgentDisconnectOrdersSuppressed() ? 0 : 1);
}

QelAgent::Link* QelResource::AgentLinks::link(QelAgent* agent) {
  QelAgent::Link* l = agent->locateOrAddLink(iv_pRole, iv_pResource, 0);
  for (QelAgent::Link* x : iv_collOfAgentLinks) {
    // Must precede the cleanup below: linking the same agent again under an unshared role would
    // otherwise delete the very link that is about to be returned.
    if (x == l) return l;
  }
  // Under a role that is not shared a resource has at most one agent.
  if (!iv_pRole->isShared()) cleanupAgentLinks(0);
  iv_collOfAgentLinks.push_back(l);
  return l;
}

int QelResource::AgentLinks::hasLink(QelAgent* agent) const {
  QelAgent::Link* l = agent->locateOrAddLink(iv_pRole, iv_pResource, 1);
  if (!l) return 0;
  for (QelAgent::Link* x : iv_collOfAgentLinks) {
    if (x == l) return 1;
  }
  return 0;
}

int QelResource::AgentLinks::unlink(QelAgent* agent) {
  if (!hasLink(agent)) return 0;
  // The link's destructor takes it out of this list and may delete this entry.
  QelAgent::Link* l = agent->locateOrAddLink(iv_pRole, iv_pResource, 1);
  // May delete this entry along with the link, so only a constant is returned afterwards.
  l->getFactory()->deleteLink(l);
  return 1;
}

int QelResource::AgentLinks::unlink(QelAgent::Link* link) { return iv_collOfAgentLinks.erase(link) ? 1 : 0; }

// Keeps the common small cases without a vector. The word is null for no link, the link itself for
// one, and a vector address with bit 0 set for two or more. Adding A stores A; adding B builds the
// vector {A}, tags it and appends B.
void QelResource::AgentLinks::Links::push_back(QelAgent::Link* link) {
  static_assert(alignof(QelAgent::Link) > 1, "bit 0 of the word tells a link from a vector");
  if (!iv_pWord) {
    iv_pWord = link;
    return;
  }
  std::vector<QelAgent::Link*>* v = more();
  if (!v) {
    v = new std::vector<QelAgent::Link*>{iv_pWord};
    iv_pWord = reinterpret_cast<QelAgent::Link*>(reinterpret_cast<std::uintptr_t>(v) | 1);
  }
  v->push_back(link);
}

bool QelResource::AgentLinks::Links::erase(QelAgent::Link* link) {
  std::vector<QelAgent::Link*>* v = more();
  if (!v) {
    // Without the null test, erasing a null link from an empty list would match the null word and
    // report success.
    if (!link || iv_pWord != link) return false;
    iv_pWord = nullptr;
    return true;
  }
  auto it = std::find(v->begin(), v->end(), link);
  if (it == v->end()) return false;
  v->erase(it);
  // A vector holds at least two links, so an erase leaves one or more. Taking A from {A, B} puts B
  // back into the word and frees the vector.
  if (v->size() == 1) {
    // Back to the one link in the word.
    iv_pWord = v->front();
    delete v;
  }
  return true;
}

void QelResource::AgentLinks::cleanupAgentLinks(int fDisconnect) {
  // A role without a disconnect order id never sends one; its links are simply deleted.
  const bool disconnect = fDisconnect && iv_pRole->getDisconnectOrderId() != 0;
  while (!iv_collOfAgentLinks.empty()) {
    QelAgent::Link* l = iv_collOfAgentLinks.front();
    if (disconnect && l->disconnect()) {
      // When disconnect() reports success, the link only leaves this list and is not deleted here.
      unlink(l);
    } else {
      // Taken out of the list before it is deleted: the destructor's call to QelResource::unlink
      // then finds nothing to remove and returns before it could delete this entry in the middle
      // of the loop.
      unlink(l);
      l->getFactory()->deleteLink(l);
    }
  }
}

void QelResource::AgentLinks::sendOrder(QelAgent::Order* order) {
  // Orders go to a copy of the list, since handling one may unlink agents and change the list, or
  // even free its vector.
  std::vector<QelAgent::Link*> links(iv_collOfAgentLinks.begin(), iv_collOfAgentLinks.end());
  for (QelAgent::Link* l : links) l->processOrder(order);
}

QelResource::AgentLinks* QelResource::locateAgentLinks(QelAgent::Role* role) const {
  if (!iv_pCollOfAgentLinks) return nullptr;
  auto it = iv_pCollOfAgentLinks->find(role);
  return it == iv_pCollOfAgentLinks->end() ? nullptr : it->second;
}

QelAgent::Link* QelResource::linkToAgent(QelAgent::Role* role, QelAgent* agent) {
  if (!iv_pCollOfAgentLinks) iv_pCollOfAgentLinks = new CollOfAgentLinks;
  auto it = iv_pCollOfAgentLinks->find(role);
  AgentLinks* e = it != iv_pCollOfAgentLinks->end() ? it->second : nullptr;
  if (!e) {
    e = new AgentLinks(role, this);
    iv_pCollOfAgentLinks->emplace(role, e);
  }
  return e->link(agent);
}

int QelResource::isLinkedWithAgent(QelAgent::Role* role, QelAgent* agent) const {
  AgentLinks* e = locateAgentLinks(role);
  return e ? e->hasLink(agent) : 0;
}

int QelResource::unlinkFromAgent(QelAgent::Role* role, QelAgent* agent) {
  AgentLinks* e = locateAgentLinks(role);
  if (!e || !e->unlink(agent)) return 0;
  // The deleted link's destructor has already dropped an empty entry through unlink(link).
  return 1;
}

// Called as a link goes away. Stops early when the link was already taken out or others remain;
// otherwise the empty entry leaves the map before it is deleted, and an empty map is freed.
void QelResource::unlink(QelAgent::Link* link) {
  AgentLinks* e = locateAgentLinks(link->getRole());
  if (!e || !e->unlink(link) || !e->isEmpty()) return;
  iv_pCollOfAgentLinks->erase(iv_pCollOfAgentLinks->find(link->getRole()));
  delete e;
  if (iv_pCollOfAgentLinks->empty()) {
    delete iv_pCollOfAgentLinks;
    iv_pCollOfAgentLinks = nullptr;
  }
}

void QelResource::cleanupAgentLinks() {
  while (iv_pCollOfAgentLinks) {
    AgentLinks* e = iv_pCollOfAgentLinks->begin()->second;
    // The entry leaves the map first, and the map goes if empty. Link destructors that call back
    // into unlink during the delete then find no entry for the role and cannot delete it twice.
    iv_pCollOfAgentLinks->erase(iv_pCollOfAgentLinks->begin());
    if (iv_pCollOfAgentLinks->empty()) {
      delete iv_pCollOfAgentLinks;
      iv_pCollOfAgentLinks = nullptr;
    }
    delete e;
  }
}

// An entry is dropped with its last link, so finding one means that an agent is linked under the
// role.
int QelResource::isOrderSupported(QelAgent::Order* order) const { return locateAgentLinks(order->getRole()) ? 1 : 0; }

void QelResource::sendOrder(QelAgent::Order* order) {
  if (AgentLinks* e = locateAgentLinks(order->getRole())) e->sendOrder(order);
}
