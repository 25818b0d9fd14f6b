// Relationship classes and the relationship loop check.
#include "engine/model/qel_relationship_class.h"

#include <string>
#include <tuple>
#include <vector>

#include "engine/core/qel_structure.h"
#include "engine/model/qel_resource.h"

using RelClass = QelRelationship::Class;

RelClass::Factory RelClass::cv_factory;

namespace {
QelStructure* structure() { return QelStructure::current; }
QelImmStr::Dictionary* dict() { return QelVariable::dictionary(); }
const char* text(QelImmStr::Handle* h) { return QelImmStr::getText(h).c_str(); }
}  // namespace

RelClass::Class(QelImmStr::Handle* id)
    : QelConfig::Object(structure() ? structure()->getUpdateConfigSource() : nullptr), iv_strId(id) {}

RelClass::Class(const PersistentDescriptor* d) : QelConfig::Object(nullptr), iv_strId(dict()->locateHandle(d->hId)) {
  restoreSource(QelConfig::locateRestoredSource(d->hSource), d->fWasUpdated != 0);
  using Section = QelPersistentDescriptorSection<PersistentDescriptor::MapElem, 16>;
  for (Section::RestoreCursor c(d->mapSection); c.isValid(); c.setToNext()) {
    QelImmStr::Handle* h = dict()->locateHandle(c.element()->hRelationshipId);
    if (h) addRelationship(h, DIRECTION(c.element()->uRelationshipDir & 1), int(c.element()->fIncludingSubRels));
  }
}

RelClass::~Class() {
  cleanupMap();
  if (structure()) structure()->removeRelationshipClass(this);
}

RelClass* RelClass::Factory::restoreObject(const PersistentDescriptor* d) {
  if (!structure() || !dict()->locateHandle(d->hId)) return nullptr;
  auto* c = new Class(d);
  structure()->addOrReplaceRelationshipClass(c);
  return c;
}

void RelClass::setupPersistentDescriptor(PersistentDescriptor* d) const {
  d->hSource = QelConfig::persistentHandleOf(getConfigSource());
  d->fWasUpdated = wasUpdated() ? 1 : 0;
  d->hId = iv_strId.getPersistentHandle();
  QelPersistentDescriptorSection<PersistentDescriptor::MapElem, 16>::SetupCursor c(d->mapSection);
  for (auto& [key, flag] : iv_map) {
    *c.addElement() = {QelImmStr::getPersistentHandle(key.first), uint32_t(key.second), uint32_t(flag)};
  }
}

void RelClass::addRelationship(QelImmStr::Handle* relationshipId, DIRECTION dir, int fIncludingSubRels) {
  if (!relationshipId) return;
  auto it = iv_map.find({relationshipId, dir});
  if (it != iv_map.end()) {
    it->second = fIncludingSubRels;
  } else {
    QelImmStr::incUsage(relationshipId);
    iv_map.emplace(Key{relationshipId, dir}, fIncludingSubRels);
  }
  handlePersistentUpdate();
}

void RelClass::addRelationship(const char* relationshipId, DIRECTION dir, int fIncludingSubRels) {
  QelImmStr h(relationshipId, dict());
  addRelationship(h.getHandle(), dir, fIncludingSubRels);
}

int RelClass::removeRelationship(QelImmStr::Handle* relationshipId, DIRECTION dir) {
  auto it = relationshipId ? iv_map.find({relationshipId, dir}) : iv_map.end();
  if (it == iv_map.end()) return 0;
  iv_map.erase(it);
  QelImmStr::releaseHandle(relationshipId);
  handlePersistentUpdate();
  return 1;
}

int RelClass::removeRelationship(const char* relationshipId, DIRECTION dir) {
  QelImmStr::Handle* h = relationshipId ? dict()->locateHandle(relationshipId) : nullptr;
  return h ? removeRelationship(h, dir) : 0;
}

void RelClass::cleanupMap() {
  while (!iv_map.empty()) {
    auto it = std::prev(iv_map.end());
    QelImmStr::Handle* h = it->first.first;
    iv_map.erase(it);
    QelImmStr::releaseHandle(h);
  }
}

void RelClass::query(QelDataVector::OutMsgTable* table) {
  table->addRow();
  table->setData(0x3081, nullptr, iv_strId.getHandle());
  if (QelConfig::Source* s = getConfigSource()) table->setData(0x11011, nullptr, s->getId().getHandle());
  for (auto& [key, flag] : iv_map) {
    table->addBlock(0, nullptr);
    table->setData(0x3011, nullptr, key.first);
    table->setData(0x3020, nullptr, unsigned(key.second));
    table->setData(0x3090, nullptr, unsigned(flag));
  }
}

// --- The loop check ---

bool RelClass::ResourceLess::operator()(const QelResource* a, const QelResource* b) const {
  return QelHandleTextLess()(a->getId().getHandle(), b->getId().getHandle());
}

bool RelClass::LinkLess::operator()(const Link* a, const Link* b) const {
  auto key = [](const Link* l) {
    return std::make_tuple(std::string(text(l->getOwningResource()->getId().getHandle())),
                           std::string(text(l->getRelationshipId())), std::string(text(l->getId())),
                           int(l->getDirection()));
  };
  return key(a) < key(b);
}

void RelClass::checkForRelationshipLoops() {
  CheckForRelationshipsLoopContext context;
  iv_pCheckForRelationshipsLoopContext = &context;
  if (QelStructure* s = structure()) {
    for (QelResource* r : s->allResources()) context.collOfResourcesToCheck.insert(r);
  }
  while (!context.collOfResourcesToCheck.empty()) {
    iv_fCursorValid = true;
    checkResourceForRelationshipLoops(*std::prev(context.collOfResourcesToCheck.end()));
  }
  while (!context.collOfLinksToDelete.empty()) {
    Link* l = *std::prev(context.collOfLinksToDelete.end());
    Link* f = l->getDirection() == FORWARD ? l : l->getInverse();
    std::string line = text(f->getOwningResource()->getId().getHandle());
    line += "->";
    line += text(f->getRelationshipId());
    line += "->";
    line += text(f->getInverse()->getOwningResource()->getId().getHandle());
    line += l == f ? ": FORWARD" : ": BACKWARD";
    line += ", REL-CLASS: ";
    line += text(iv_strId.getHandle());
    if (QelStructure* s = structure()) {
      s->setRetCode(QelDataVector::rcWorkItemError, QelDataVector::rsnRelationshipLoopDetected, line.c_str());
    }
    context.collOfLinksToDelete.erase(l);
    context.collOfLinksToDelete.erase(l->getInverse());
    auto* fl = static_cast<ForwardLink*>(f);
    fl->getConfigObjectFactory()->deleteConfigObject(fl);
  }
  iv_pCheckForRelationshipsLoopContext = nullptr;
}

// Unvisited while in collOfResourcesToCheck, on the current path after leaving it and before
// entering collOfResourcesChecked, finished once there. The caller has looked r up in
// collOfResourcesToCheck (iv_fCursorValid tells whether it was there).
int RelClass::checkResourceForRelationshipLoops(QelResource* r) {
  CheckForRelationshipsLoopContext& ctx = *iv_pCheckForRelationshipsLoopContext;
  const bool unvisited = iv_fCursorValid;
  iv_fCursorValid = false;
  if (unvisited) {
    ctx.collOfResourcesToCheck.erase(r);
    std::vector<std::pair<Key, int>> entries(iv_map.begin(), iv_map.end());
    for (auto& [key, flag] : entries) r->checkForRelationshipLoops(key.first, key.second, flag, this);
  }
  if (ctx.collOfResourcesChecked.count(r)) return 1;
  if (!unvisited) return 0;
  ctx.collOfResourcesChecked.insert(r);
  return 1;
}

void RelClass::checkResourceForRelationshipLoops(Link* link) {
  QelResource* p = link->getInverse() ? link->getInverse()->getOwningResource() : nullptr;
  if (!p) return;
  CheckForRelationshipsLoopContext& ctx = *iv_pCheckForRelationshipsLoopContext;
  iv_fCursorValid = ctx.collOfResourcesToCheck.count(p) != 0;
  if (checkResourceForRelationshipLoops(p) == 0) ctx.collOfLinksToDelete.insert(link);
}

void QelRelationship::checkForLoops(Class* relClass) {
  std::vector<Link*> links;
  for (auto& [id, l] : iv_collOfLinks) {
    if (l->getInverse()) links.push_back(l);
  }
  for (Link* l : links) relClass->checkResourceForRelationshipLoops(l);
}

void QelResource::checkForRelationshipLoops(Handle* id, DIRECTION dir, int fIncludingSubRels, QelRelationship::Class* c) {
  if (QelRelationship* rel = locateRelationship(dir, id)) {
    checkForRelationshipLoops(rel, fIncludingSubRels, c);
    return;
  }
  if (!fIncludingSubRels) return;
  if (QelRelationshipHNS::Dir* d = iv_hnsRelationships[dir].locateDir(id)) {
    for (QelRelationship* rel : QelRelationship::relationshipsIn(d)) rel->checkForLoops(c);
  }
}

void QelResource::checkForRelationshipLoops(QelRelationship* rel, int fIncludingSubRels, QelRelationship::Class* c) {
  rel->checkForLoops(c);
  if (!fIncludingSubRels) return;
  if (QelRelationshipHNS::Dir* d = iv_hnsRelationships[rel->getDirection()].locateDir(rel->getId().getHandle())) {
    for (QelRelationship* sub : QelRelationship::relationshipsIn(d)) sub->checkForLoops(c);
  }
}
