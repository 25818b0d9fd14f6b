// Vote propagation: the rules per (request id, order id), their descriptors as configuration
// objects with a saved form, the two propagation walks, and the structure's registry of rules.
#include <string>
#include <vector>

#include "engine/agent/qel_agent.h"
#include "engine/core/qel_structure.h"
#include "engine/model/qel_relationship.h"
#include "engine/model/qel_resource.h"

using Propagation = QelAgent::Request::Propagation;
using Descriptor = QelAgent::Request::Propagation::Descriptor;
using Vote = QelAgent::Request::Vote;

bool Propagation::cv_fReplace = false;
Descriptor::Factory Descriptor::cv_factory;

namespace {
QelConfig::Source* updateSource() {
  return QelStructure::current ? QelStructure::current->getUpdateConfigSource() : nullptr;
}
}  // namespace

// --- rules of one key ---

Propagation::Propagation(QelImmStr::Handle* requestId, unsigned sourceOrderId)
    : iv_strRequestId(requestId), iv_uSourceOrderId(sourceOrderId) {}

Propagation::~Propagation() {
  // Only descriptors that no source holds are left here (a source deletes its own first).
  while (!iv_collOfDescriptors.empty()) {
    Descriptor* d = iv_collOfDescriptors.begin()->second;
    iv_collOfDescriptors.erase(iv_collOfDescriptors.begin());
    d->iv_pPropagation = nullptr;
    delete d;
  }
}

Descriptor* Propagation::locateDescriptor(QelImmStr::Handle* relationshipId, unsigned dir, int fIncludingSubRels) const {
  auto it = iv_collOfDescriptors.find({relationshipId, dir, fIncludingSubRels ? 1 : 0});
  return it == iv_collOfDescriptors.end() ? nullptr : it->second;
}

Descriptor* Propagation::createDescriptor(QelImmStr::Handle* relationshipId, unsigned dir, int fIncludingSubRels,
                                          unsigned targetOrderId) {
  if (Descriptor* d = locateDescriptor(relationshipId, dir, fIncludingSubRels)) {
    d->performConfigUpdate(updateSource());
    d->setTargetOrderId(targetOrderId);
    return d;
  }
  return new Descriptor(relationshipId, dir, fIncludingSubRels, targetOrderId, this);
}

void Propagation::addOrReplaceDescriptor(Descriptor* d) {
  auto it = iv_collOfDescriptors.find(d->key());
  if (it != iv_collOfDescriptors.end() && it->second != d) {
    cv_fReplace = true;
    Descriptor* old = it->second;
    old->getConfigObjectFactory()->deleteConfigObject(old);
    cv_fReplace = false;
  }
  iv_collOfDescriptors[d->key()] = d;
  d->iv_pPropagation = this;
}

int Propagation::removeDescriptor(QelImmStr::Handle* relationshipId, unsigned dir, int fIncludingSubRels) {
  Descriptor* d = locateDescriptor(relationshipId, dir, fIncludingSubRels);
  if (!d) return 0;
  // The rule is deleted, not only detached: nothing is left that points at this propagation,
  // which goes with its last rule. Nothing here is touched afterwards.
  d->getConfigObjectFactory()->deleteConfigObject(d);
  return 1;
}

void Propagation::removeDescriptor(Descriptor* d) {
  auto it = iv_collOfDescriptors.find(d->key());
  if (it == iv_collOfDescriptors.end() || it->second != d) return;
  iv_collOfDescriptors.erase(it);
  d->iv_pPropagation = nullptr;
  if (!cv_fReplace && iv_collOfDescriptors.empty() && QelStructure::current) {
    QelStructure::current->destroyPropagation(this);
  }
}

void Propagation::propagateVote(Vote* vote, QelResource* resource, int remove) {
  std::vector<Descriptor*> rules;
  for (auto& [key, d] : iv_collOfDescriptors) rules.push_back(d);
  for (Descriptor* d : rules) resource->propagateVote(vote, remove, d);
}

void Propagation::propagateWinningVote(Vote* vote, QelResource* partner, QelRelationship* relationship, int remove) {
  const std::string relId = QelImmStr::getText(relationship->getId().getHandle()).c_str();
  std::vector<Descriptor*> rules;
  for (auto& [key, d] : iv_collOfDescriptors) {
    if (d->getRelationshipDir() != unsigned(relationship->getDirection())) continue;
    bool applies = d->getRelationshipId() == relationship->getId().getHandle();
    if (!applies && d->isIncludingSubRels()) {
      // A sub-relationship's id is the rule's id, the name-space delimiter and more.
      const std::string prefix =
          std::string(QelImmStr::getText(d->getRelationshipId()).c_str()) + "/";
      applies = relId.size() > prefix.size() && relId.compare(0, prefix.size(), prefix) == 0;
    }
    if (applies) rules.push_back(d);
  }
  for (Descriptor* d : rules) {
    Vote* target = d->getTargetVote(vote);
    if (remove) {
      partner->removeVote(target);
    } else {
      partner->addVote(target);
    }
  }
}

void Propagation::queryDescriptors(QelDataVector::OutMsgTable* table) const {
  for (auto& [key, d] : iv_collOfDescriptors) {
    table->addBlock(0x3011, d->getRelationshipId());
    if (d->getRelationshipDir() == 1) table->setData(0x3020, nullptr, 1u);
    table->setData(0x5010, nullptr, d->getTargetOrderId());
    if (d->isIncludingSubRels()) table->setData(0x5020, nullptr, 1u);
  }
}

// --- one rule ---

Descriptor::Descriptor(QelImmStr::Handle* relationshipId, unsigned dir, int fIncludingSubRels, unsigned targetOrderId,
                       Propagation* propagation)
    : QelConfig::Object(propagation ? updateSource() : nullptr),
      iv_strRelationshipId(relationshipId),
      iv_uDir(dir ? 1 : 0),
      iv_fIncludingSubRels(fIncludingSubRels ? 1 : 0),
      iv_uTargetOrderId(targetOrderId) {
  if (propagation) propagation->addOrReplaceDescriptor(this);
}

Descriptor::Descriptor(const PersistentDescriptor* d)
    : QelConfig::Object(nullptr),
      iv_strRelationshipId(QelVariable::locateSavedHandle(d->hRelationshipId)),
      iv_uDir(d->uRelationshipDir ? 1 : 0),
      iv_fIncludingSubRels(d->fIncludingSubRels ? 1 : 0),
      iv_uTargetOrderId(d->uTargetOrderId) {
  restoreSource(QelConfig::locateRestoredSource(d->hSource), d->fWasUpdated != 0);
}

Descriptor::~Descriptor() {
  if (iv_pPropagation) iv_pPropagation->removeDescriptor(this);
}

void Descriptor::setupPersistentDescriptor(PersistentDescriptor* d) const {
  d->hSource = QelConfig::persistentHandleOf(getConfigSource());
  d->fWasUpdated = wasUpdated() ? 1 : 0;
  d->hRequestId = iv_pPropagation ? QelImmStr::getPersistentHandle(iv_pPropagation->getRequestId()) : nullptr;
  d->uSourceOrderId = iv_pPropagation ? iv_pPropagation->getSourceOrderId() : 0;
  d->hRelationshipId = iv_strRelationshipId.getPersistentHandle();
  d->uRelationshipDir = iv_uDir;
  d->fIncludingSubRels = iv_fIncludingSubRels ? 1 : 0;
  d->uTargetOrderId = iv_uTargetOrderId;
}

Descriptor* Descriptor::Factory::restoreObject(const PersistentDescriptor* d) {
  QelStructure* s = QelStructure::current;
  QelImmStr::Handle* requestId = QelVariable::locateSavedHandle(d->hRequestId);
  if (!s || !requestId || !QelVariable::locateSavedHandle(d->hRelationshipId)) return nullptr;
  auto* rule = new Descriptor(d);
  s->locateOrAddPropagation(requestId, d->uSourceOrderId)->addOrReplaceDescriptor(rule);
  return rule;
}

Vote* Descriptor::getTargetVote(const Vote* vote) const {
  return vote->getRequest()->getVote((vote->getUnmaskedOrderId() & ~0xFFu) | iv_uTargetOrderId);
}

void Descriptor::getConfigObjectId(IString& out) const {
  out = QelImmStr::getText(iv_strRelationshipId.getHandle());
  out += "::";
  out += iv_uDir ? "BACKWARD" : "FORWARD";
  if (iv_fIncludingSubRels) out += ":WITH-SUBRELS";
}

// --- the structure's registry of rules ---

Propagation* QelStructure::locatePropagation(Handle* requestId, unsigned sourceOrderId) const {
  auto it = requestId ? iv_collOfPropagations.find({requestId, sourceOrderId}) : iv_collOfPropagations.end();
  return it == iv_collOfPropagations.end() ? nullptr : it->second;
}

Propagation* QelStructure::locateOrAddPropagation(Handle* requestId, unsigned sourceOrderId) {
  if (Propagation* p = locatePropagation(requestId, sourceOrderId)) return p;
  auto* p = new Propagation(requestId, sourceOrderId);
  iv_collOfPropagations[p->key()] = p;
  return p;
}

Descriptor* QelStructure::createPropagation(Handle* requestId, unsigned sourceOrderId, Handle* relationshipId,
                                            unsigned dir, int fIncludingSubRels, unsigned targetOrderId) {
  if (!requestId || !relationshipId) return nullptr;
  return locateOrAddPropagation(requestId, sourceOrderId)
      ->createDescriptor(relationshipId, dir, fIncludingSubRels, targetOrderId);
}

Descriptor* QelStructure::createPropagation(const char* requestId, unsigned sourceOrderId, const char* relationshipId,
                                            unsigned dir, int fIncludingSubRels, unsigned targetOrderId) {
  if (!requestId || !relationshipId) return nullptr;
  QelImmStr request(requestId, dictionary());
  QelImmStr relationship(relationshipId, dictionary());
  return createPropagation(request.getHandle(), sourceOrderId, relationship.getHandle(), dir, fIncludingSubRels,
                           targetOrderId);
}

int QelStructure::destroyPropagation(Handle* requestId, unsigned sourceOrderId, Handle* relationshipId, unsigned dir,
                                     int fIncludingSubRels) {
  Propagation* p = locatePropagation(requestId, sourceOrderId);
  return p && relationshipId ? p->removeDescriptor(relationshipId, dir ? 1 : 0, fIncludingSubRels ? 1 : 0) : 0;
}

int QelStructure::destroyPropagation(const char* requestId, unsigned sourceOrderId, const char* relationshipId,
                                     unsigned dir, int fIncludingSubRels) {
  // A text never interned names nothing.
  return destroyPropagation(locateHandle(requestId), sourceOrderId, locateHandle(relationshipId), dir,
                            fIncludingSubRels);
}

void QelStructure::destroyPropagation(Propagation* p) {
  auto it = iv_collOfPropagations.find(p->key());
  if (it != iv_collOfPropagations.end() && it->second == p) iv_collOfPropagations.erase(it);
  delete p;
}

void QelStructure::destroyPropagations() {
  while (!iv_collOfPropagations.empty()) {
    Propagation* p = iv_collOfPropagations.begin()->second;
    iv_collOfPropagations.erase(iv_collOfPropagations.begin());
    delete p;
  }
}

void QelStructure::propagateVote(Vote* v, QelResource* r, int fRemove) {
  if (Propagation* p = locatePropagation(v->getRequest()->getId(), v->getOrderId())) p->propagateVote(v, r, fRemove);
}

void QelStructure::propagateWinningVote(QelResource* partner, Vote* v, QelRelationship* rel, int fRemove) {
  if (Propagation* p = locatePropagation(v->getRequest()->getId(), v->getOrderId())) {
    p->propagateWinningVote(v, partner, rel, fRemove);
  }
}

void QelStructure::queryRequestPropagationDescriptors(QelDataVector::OutMsgTable* table) const {
  for (auto& [key, p] : iv_collOfPropagations) {
    table->addRow();
    table->setData(0x4011, nullptr, p->getRequestId());
    table->setData(0x4040, nullptr, p->getSourceOrderId());
    p->queryDescriptors(table);
  }
}

void QelStructure::destroyRequestSource(QelAgent::Request::Source* source) {
  auto it = iv_collOfRequestSources.find(QelImmStr::getText(source->getId().getHandle()).c_str());
  if (it == iv_collOfRequestSources.end() || it->second.get() != source) return;
  std::unique_ptr<QelAgent::Request::Source> gone = std::move(it->second);
  iv_collOfRequestSources.erase(it);
}
