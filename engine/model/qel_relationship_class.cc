// Relationship classes and the relationship loop check.
#include "engine/model/qel_relationship_class.h"

#include <cstring>
#include <string>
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
  iv_edges.clear();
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
  iv_edges.clear();
  handlePersistentUpdate();
  return 1;
}

int RelClass::removeRelationship(const char* relationshipId, DIRECTION dir) {
  QelImmStr::Handle* h = relationshipId ? dict()->locateHandle(relationshipId) : nullptr;
  return h ? removeRelationship(h, dir) : 0;
}

void RelClass::cleanupMap() {
  iv_edges.clear();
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

// Dependent id, relationship id, partner id, direction.
bool RelClass::LinkLess::operator()(const Link* a, const Link* b) const {
  if (int c = std::strcmp(text(a->getOwningResource()->getId().getHandle()), text(b->getOwningResource()->getId().getHandle()))) {
    return c < 0;
  }
  if (int c = std::strcmp(text(a->getRelationshipId()), text(b->getRelationshipId()))) return c < 0;
  if (int c = std::strcmp(text(a->getId()), text(b->getId()))) return c < 0;
  return int(a->getDirection()) < int(b->getDirection());
}

bool RelClass::covers(QelImmStr::Handle* relationshipId, DIRECTION dir) const {
  const char* id = text(relationshipId);
  for (auto& [key, flag] : iv_map) {
    if (key.second != dir) continue;
    if (key.first == relationshipId) return true;
    // With the flag the entry also covers the ids below its own in the name space.
    const char* entry = text(key.first);
    const std::size_t n = std::strlen(entry);
    if (flag && std::strncmp(id, entry, n) == 0 && id[n] == '/') return true;
  }
  return false;
}

void RelClass::reportLoop(Link* l) {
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
  auto* fl = static_cast<ForwardLink*>(f);
  fl->getConfigObjectFactory()->deleteConfigObject(fl);
}

bool RelClass::entriesGrewSinceCheck() const {
  for (auto& [key, flag] : iv_map) {
    auto it = iv_checkedMap.find({text(key.first), key.second});
    if (it == iv_checkedMap.end() || (flag && !it->second)) return true;
  }
  return false;
}

void RelClass::checkForRelationshipLoops(const std::vector<Link*>& newPairs) {
  if (entriesGrewSinceCheck()) {
    checkForRelationshipLoops();
    return;
  }
  QelStructure* s = structure();
  for (Link* b : newPairs) {
    if (!s || !s->isLinkBeingChecked(b)) continue;
    Link* f = b->getInverse();
    if (!f || f == b) continue;
    // The pair's edges: owner to partner over the forward link, back over the backward one.
    for (Link* l : {f, b}) {
      if (!covers(l->getRelationshipId(), l->getDirection())) continue;
      if (reaches(l->getLinkedResource(), l->getOwningResource())) {
        reportLoop(l);
        break;
      }
    }
  }
}

namespace {

// One side of the search: its mark on the resources it saw and those still to expand. The
// forward side follows the class's edges, the backward side walks them the other way: the same
// relationships seen from their partners (the other direction).
// The list is the class's own, kept from search to search.
struct SearchSide {
  bool reverse;
  uint64_t mark;
  std::vector<QelResource*>& toExpand;
  SearchSide(bool r, uint64_t m, QelResource* start, std::vector<QelResource*>& list)
      : reverse(r), mark(m), toExpand(list) {
    toExpand.assign(1, start);
    start->setSearchMark(m);
  }
};

// The last search's forward mark (its backward mark is one more).
uint64_t gLastSearchMark = 0;

}  // namespace

void RelClass::EdgeTable::Entry::setPartners(const std::vector<QelResource*>& partners) {
  count = uint32_t(partners.size());
  if (count <= 1 && !capacity) {
    one = partners.empty() ? nullptr : partners[0];
    return;
  }
  if (count > capacity) {
    if (capacity) delete[] many;
    capacity = count;
    many = new QelResource*[capacity];
  }
  std::copy(partners.begin(), partners.end(), many);
}

RelClass::EdgeTable::Entry& RelClass::EdgeTable::at(std::uintptr_t key) {
  if ((iv_uCount + 1) * 2 > iv_entries.size()) grow();
  const std::size_t mask = iv_entries.size() - 1;
  for (std::size_t i = home(key);; i = (i + 1) & mask) {
    Entry& e = iv_entries[i];
    if (e.key == key) return e;
    if (!e.key) {
      e.key = key;
      ++iv_uCount;
      return e;
    }
  }
}

void RelClass::EdgeTable::grow() {
  std::vector<Entry> old(iv_entries.empty() ? 64 : iv_entries.size() * 2, Entry{0, 0, 0, 0, {nullptr}});
  old.swap(iv_entries);
  iv_uShift = 64 - unsigned(__builtin_ctzll(iv_entries.size()));
  const std::size_t mask = iv_entries.size() - 1;
  for (const Entry& e : old) {
    if (!e.key) continue;
    std::size_t i = home(e.key);
    while (iv_entries[i].key) i = (i + 1) & mask;
    iv_entries[i] = e;  // the partner array moves with it
  }
}

void RelClass::EdgeTable::clear() {
  for (const Entry& e : iv_entries) {
    if (e.key && e.capacity) delete[] e.many;
  }
  std::vector<Entry>().swap(iv_entries);
  iv_uShift = 64;
  iv_uCount = 0;
}

std::span<QelResource* const> RelClass::edgesOf(QelResource* r, bool reverse) {
  // Lists of resources gone since are dropped now and then, so the table stays near the number
  // of resources.
  if (iv_edges.size() > 2 * std::size_t(QelResource::getNumOfResources()) + 1024) iv_edges.clear();
  EdgeTable::Entry& e = iv_edges.at(edgeKey(r, reverse));
  if (e.linksChangedAt == r->getLinksChangedAt()) return e.partners();  // a new entry has 0
  iv_partners.clear();
  for (auto& [key, flag] : iv_map) {
    const DIRECTION dir = reverse ? DIRECTION(1 - key.second) : key.second;
    r->forEachRelationshipOf(key.first, dir, flag, [&](QelRelationship* rel) {
      for (auto& [partnerId, link] : rel->getLinks()) {
        // Broken links are not followed.
        if (QelResource* partner = link->getLinkedResource()) iv_partners.push_back(partner);
      }
      return true;
    });
  }
  // The walk above does not touch the table, so the entry is still where it was.
  e.linksChangedAt = r->getLinksChangedAt();
  e.setPartners(iv_partners);
  return e.partners();
}

bool RelClass::reaches(QelResource* from, QelResource* to) {
  if (from == to) return true;
  gLastSearchMark += 2;
  SearchSide forward(false, gLastSearchMark, from, iv_forwardToExpand);
  SearchSide backward(true, gLastSearchMark + 1, to, iv_backwardToExpand);
  // Expands one resource of a side; true when it meets the other side. From a side's second
  // step on, each partner's entry is fetched while its mark is read: a long walk would
  // otherwise wait for the one and then for the other. A side's first step goes without: most
  // searches end there (a link from a resource nothing depends on), and a fetch nobody reads
  // costs such a search more than the wait it would have saved.
  auto step = [this](SearchSide& side, const SearchSide& other, bool ahead) {
    QelResource* r = side.toExpand.back();
    side.toExpand.pop_back();
    for (QelResource* partner : edgesOf(r, side.reverse)) {
      if (ahead) iv_edges.prefetch(edgeKey(partner, side.reverse));
      if (partner->getSearchMark() == other.mark) return true;  // the two sides meet
      if (partner->getSearchMark() != side.mark) {
        partner->setSearchMark(side.mark);
        side.toExpand.push_back(partner);
      }
    }
    return false;
  };
  // The side with fewer resources waiting grows (the one that did less so far when both wait
  // alike): either side running out proves there is no path, and the narrower side tends to run
  // out first.
  std::size_t forwardSteps = 0, backwardSteps = 0;
  while (!forward.toExpand.empty() && !backward.toExpand.empty()) {
    const std::size_t f = forward.toExpand.size(), b = backward.toExpand.size();
    if (f < b || (f == b && forwardSteps <= backwardSteps)) {
      if (step(forward, backward, forwardSteps++ != 0)) return true;
    } else {
      if (step(backward, forward, backwardSteps++ != 0)) return true;
    }
  }
  return false;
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
    context.collOfLinksToDelete.erase(l);
    context.collOfLinksToDelete.erase(l->getInverse());
    reportLoop(l);
  }
  iv_pCheckForRelationshipsLoopContext = nullptr;
  iv_checkedMap.clear();
  for (auto& [key, flag] : iv_map) iv_checkedMap[{text(key.first), key.second}] = flag;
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
  forEachRelationshipOf(id, dir, fIncludingSubRels, [c](QelRelationship* rel) {
    rel->checkForLoops(c);
    return true;
  });
}

void QelResource::checkForRelationshipLoops(QelRelationship* rel, int fIncludingSubRels, QelRelationship::Class* c) {
  checkForRelationshipLoops(rel->getId().getHandle(), rel->getDirection(), fIncludingSubRels, c);
}
