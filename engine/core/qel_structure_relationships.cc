// The structure's correlation queues, relationship triggers and classes, and the return codes of
// work done outside a work item.
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/qel_structure.h"
#include "engine/dv/qel_trace.h"

void QelStructure::destroyRelationshipObjects() {
  while (!iv_collOfRelationshipClasses.empty()) {
    QelRelationship::Class* c = iv_collOfRelationshipClasses.begin()->second;
    c->getConfigObjectFactory()->deleteConfigObject(c);
  }
  iv_pRelConTrigger.reset();
  iv_pRelDepTrigger.reset();
}

// --- Correlation queues ---

void QelStructure::listForEvaluation(std::vector<Correlation*>& list, Correlation* c) {
  auto at = std::lower_bound(list.begin(), list.end(), c, [](const Correlation* a, const Correlation* b) {
    return a->getCreation() < b->getCreation();
  });
  if (at == list.end() || *at != c) list.insert(at, c);
}

void QelStructure::addForLocalEvaluation(Correlation* c) {
  const unsigned rank = rankOf(c);
  auto& list = iv_collOfCorrelations[rank];
  listForEvaluation(list, c);
  for (QelResource* r : c->pendingResources().inOrder()) iv_collOfRankResources[rank].insert(r);
  iv_uCorrelationEvaluationRank = std::min(iv_uCorrelationEvaluationRank, rank);
}

void QelStructure::addForLocalEvaluation(Correlation* c, QelResource* r) {
  const unsigned rank = rankOf(c);
  // Mostly queued already by another correlation of the rank: the test is cheaper than the call.
  if (QelResourceQueue& resources = iv_collOfRankResources[rank]; !resources.contains(r)) resources.insert(r);
  if (c->getNumberOfPendingResources() != 1) return;
  listForEvaluation(iv_collOfCorrelations[rank], c);
  // With a spared pair still pending the correlation was queued already: the rank stays as
  // marked.
  if (!sparedPending(c)) iv_uCorrelationEvaluationRank = std::min(iv_uCorrelationEvaluationRank, rank);
}

// A spared pair waits for the next drain of its rank, which passes resources lowest sequence
// first (one queued again meanwhile comes up at once, below those still to come): it is pending
// until that drain passes its resource, and there reaches the correlation's place on the list.
bool QelStructure::sparedPending(const Correlation* c) const {
  const uint64_t drain = c->getSparedDrain();
  if (drain == 0) return false;
  const unsigned rank = rankOf(c);
  if (drain > iv_aRankDrains[rank]) return true;
  if (drain < iv_aRankDrains[rank] || !iv_fDrainingCorrelations || iv_uDrainingRank != rank) return false;
  const uint64_t high = c->getSparedHigh();
  if (high != iv_uDrainHighest) return high > iv_uDrainHighest;
  return iv_uDrainAt == high && c->getCreation() > iv_uDrainCreation;
}

void QelStructure::addForGlobalEvaluation(Correlation* c) {
  const bool pending = sparedPending(c);
  const bool queued = addedForEvaluation(c);
  c->clearSpared();
  c->setAddedForGlobalEvaluation(1);
  iv_uRanksWithGlobalWork |= 1u << rankOf(c);
  if (queued || pending) {
    c->resetEvaluation();
    if (!queued) listForEvaluation(iv_collOfCorrelations[rankOf(c)], c);
    return;
  }
  addForLocalEvaluation(c);
}

int QelStructure::removeFromEvaluation(Correlation* c) {
  auto& list = iv_collOfCorrelations[rankOf(c)];
  auto it = std::find(list.begin(), list.end(), c);
  if (it == list.end()) return 0;
  list.erase(it);
  c->setAddedForGlobalEvaluation(0);
  return 1;
}

void QelStructure::correlationDestroyed(Correlation* c) {
  ++iv_uCorrelationsDestroyed;
  removeFromEvaluation(c);
}

bool QelStructure::addedForEvaluation(const Correlation* c) const {
  const auto& list = iv_collOfCorrelations[rankOf(c)];
  return std::find(list.begin(), list.end(), c) != list.end();
}

// A rank is drained resource by resource: the lowest queued resource is taken and every
// correlation of the rank queued for it is evaluated there, in the rank's list order (creation
// order), so the resource's variables are read while they are loaded, instead of once per
// correlation. A correlation an evaluation queues for the resource is evaluated in the same pass
// when it comes later on the list, in the resource's next pass otherwise (the resource is queued
// again and is the lowest). So which correlations run at a resource, and in what order, depends
// only on what is queued, not on when each correlation joined the list. The global evaluations of
// the rank run before the resources, and again after any resource whose evaluation queued one.
void QelStructure::evaluateCorrelationRank() {
  if (iv_uCorrelationEvaluationRank >= NUM_OF_RANKS) return;
  const unsigned rank = iv_uCorrelationEvaluationRank++;
  const unsigned rankBit = 1u << rank;
  auto& list = iv_collOfCorrelations[rank];
  QelResourceQueue& resources = iv_collOfRankResources[rank];
  iv_fDrainingCorrelations = true;
  ++iv_aRankDrains[rank];
  iv_uDrainingRank = rank;
  iv_uDrainAt = iv_uDrainHighest = 0;
  iv_uDrainCreation = 0;
  uint64_t evaluation = 0;
  while (!list.empty()) {
    for (;;) {
      auto it = std::find_if(list.begin(), list.end(), [](const Correlation* c) { return c->addedForGlobalEvaluation(); });
      if (it == list.end()) break;
      Correlation* c = *it;
      iv_drainKey = {c->getCreation(), ++evaluation};
      c->evaluate();
      // One whose evaluation left it queued is taken off (with its queue), so the drain ends
      // and a later queuing finds it idle.
      if (addedForEvaluation(c) && c->addedForGlobalEvaluation()) {
        removeFromEvaluation(c);
        c->resetEvaluation();
      }
    }
    iv_uRanksWithGlobalWork &= ~rankBit;
    while (QelResource* r = resources.front()) {
      resources.erase(r);
      // The next resource's slots (its table head was asked for a step before), the head of
      // the one after.
      if (QelResource* next = resources.after(r)) {
        next->prefetchVariableSlots();
        if (QelResource* later = resources.after(next)) later->prefetchVariableTable();
      }
      iv_uDrainAt = r->getSequence();
      iv_uDrainHighest = std::max(iv_uDrainHighest, iv_uDrainAt);
      std::size_t i = 0;
      for (;;) {
        while (i < list.size() && (list[i]->addedForGlobalEvaluation() || rankOf(list[i]) != rank || !list[i]->isQueuedFor(r))) {
          ++i;
        }
        if (i == list.size()) break;
        Correlation* c = list[i];
        iv_drainKey = {c->getCreation(), ++evaluation};
        iv_uDrainCreation = c->getCreation();
        c->evaluate(r);
        // An evaluation that left its resource queued is not run again for it now.
        if (c->isQueuedFor(r)) c->removeFromEvaluation(r, 0);
        // The list may have changed meanwhile: the next one is looked for after c's place.
        if (i < list.size() && list[i] == c) {
          ++i;
        } else {
          const uint64_t after = c->getCreation();
          i = std::size_t(std::upper_bound(list.begin(), list.end(), after,
                                           [](uint64_t v, const Correlation* l) { return v < l->getCreation(); }) -
                          list.begin());
        }
      }
      iv_uDrainCreation = UINT64_MAX;
      if (iv_uRanksWithGlobalWork & rankBit) break;
    }
    if (iv_uRanksWithGlobalWork & rankBit) continue;
    // Nothing is queued at the rank any more: what is still listed is taken off.
    while (!list.empty()) {
      Correlation* c = list.front();
      removeFromEvaluation(c);
      c->resetEvaluation();
    }
  }
  resources.clear();
  iv_fDrainingCorrelations = false;
  listDrainQueuedProcedures();
}

void QelStructure::evaluateCorrelations() {
  while (iv_uCorrelationEvaluationRank < NUM_OF_RANKS) evaluateCorrelationRank();
}

// --- Relationship classes ---

QelRelationship::Class* QelStructure::locateRelationshipClass(Handle* id) const {
  auto it = id ? iv_collOfRelationshipClasses.find(id) : iv_collOfRelationshipClasses.end();
  return it == iv_collOfRelationshipClasses.end() ? nullptr : it->second;
}

QelRelationship::Class* QelStructure::createRelationshipClass(const char* id) {
  if (!id) return nullptr;
  if (QelRelationship::Class* c = locateRelationshipClass(id)) {
    c->performConfigUpdate(getUpdateConfigSource());
    return c;
  }
  QelImmStr h(id, dictionary());
  auto* c = new QelRelationship::Class(h.getHandle());
  iv_collOfRelationshipClasses.emplace(c->getId().getHandle(), c);
  return c;
}

void QelStructure::addOrReplaceRelationshipClass(QelRelationship::Class* c) {
  if (QelRelationship::Class* old = locateRelationshipClass(c->getId().getHandle()); old && old != c) {
    old->getConfigObjectFactory()->deleteConfigObject(old);
  }
  iv_collOfRelationshipClasses[c->getId().getHandle()] = c;
}

void QelStructure::removeRelationshipClass(QelRelationship::Class* c) {
  auto it = iv_collOfRelationshipClasses.find(c->getId().getHandle());
  if (it != iv_collOfRelationshipClasses.end() && it->second == c) iv_collOfRelationshipClasses.erase(it);
}

void QelStructure::checkForRelationshipLoops() {
  QelAddressSet<QelRelationship::Link> checking;
  checking.swap(iv_collOfNewLinks);
  iv_pCollOfLinksBeingChecked = &checking;
  // The new pairs in the order of their forward links, so which link of a loop is reported is
  // the same on every run.
  // The order of QelRelationship::Class::LinkLess on the forward links, with each link's texts
  // read once instead of at every comparison.
  struct Keyed {
    const char* owner;
    const char* relationship;
    const char* partner;
    int dir;
    QelRelationship::Link* link;
  };
  std::vector<QelRelationship::Class*> classes;
  for (auto& [id, c] : iv_collOfRelationshipClasses) classes.push_back(c);
  // Only a pair of a relationship id some class covers (in either direction) can close a loop
  // there; the others are neither keyed nor sorted (with no class at all, none is).
  std::vector<std::pair<QelImmStr::Handle*, bool>> covered;
  auto isCovered = [&](QelImmStr::Handle* relId) {
    for (auto& [id, yes] : covered) {
      if (id == relId) return yes;
    }
    bool yes = false;
    for (QelRelationship::Class* c : classes) {
      yes = yes || c->covers(relId, QelRelationship::FORWARD) || c->covers(relId, QelRelationship::BACKWARD);
    }
    covered.emplace_back(relId, yes);
    return yes;
  };
  std::vector<Keyed> keyed;
  for (QelRelationship::Link* l : classes.empty() ? std::vector<QelRelationship::Link*>() : checking.members()) {
    const QelRelationship::Link* f = l->getInverse();
    if (!isCovered(f->getRelationshipId())) continue;
    keyed.push_back({QelImmStr::getText(f->getOwningResource()->getId().getHandle()).c_str(),
                     QelImmStr::getText(f->getRelationshipId()).c_str(), QelImmStr::getText(f->getId()).c_str(),
                     int(f->getDirection()), l});
  }
  std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (int c = std::strcmp(a.owner, b.owner)) return c < 0;
    if (int c = std::strcmp(a.relationship, b.relationship)) return c < 0;
    if (int c = std::strcmp(a.partner, b.partner)) return c < 0;
    return a.dir < b.dir;
  });
  std::vector<QelRelationship::Link*> links;
  links.reserve(keyed.size());
  for (const Keyed& k : keyed) links.push_back(k.link);
  for (QelRelationship::Class* c : classes) {
    if (locateRelationshipClass(c->getId().getHandle()) == c) c->checkForRelationshipLoops(links);
  }
  iv_pCollOfLinksBeingChecked = nullptr;
  // Pairs established while the check ran wait for the next one.
  iv_fCheckForRelationshipLoopsPending = iv_collOfNewLinks.empty() ? 0 : 1;
}

// --- Resources and the current context ---

// Sorted again only after a resource entered or left a name space (an id changes only so).
const std::vector<QelResource*>& QelStructure::sortedResources() {
  if (iv_ulSortedAt == QelResourceHNS::changes()) return iv_sortedResources;
  std::vector<QelResource*> all;
  allResourcesDo(
      [](QelResource* r, void* p) {
        static_cast<std::vector<QelResource*>*>(p)->push_back(r);
        return true;
      },
      &all);
  std::sort(all.begin(), all.end(), [](QelResource* a, QelResource* b) {
    return QelHandleTextLess()(a->getId().getHandle(), b->getId().getHandle());
  });
  iv_sortedResources = std::move(all);
  iv_ulSortedAt = QelResourceHNS::changes();
  return iv_sortedResources;
}

// Without a work item (a check run by a timer or at start-up) there is no context to carry the
// code: the problem goes to the trace so that it is not lost, and nothing is dereferenced.
void QelStructure::setRetCode(QelDataVector::RetCode rc, QelDataVector::RetCodeReason reason, const char* text) {
  if (iv_pCurrentContext) {
    iv_pCurrentContext->setRetCode(rc, reason, text);
    return;
  }
  std::string line = "ZOLME-SETRETCODE " + std::to_string(unsigned(rc)) + ":" +
                     std::to_string(QelDataVector::getReasonCode(reason)) + ":" +
                     QelDataVector::getReasonDescription(reason) + " (" + (text ? text : "") + ")";
  droma_daemon_zolme_trace(nullptr, 1, 2, line.c_str());
}
