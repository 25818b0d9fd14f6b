// Relationships, their links and the resource's side of them.
#include "engine/model/qel_relationship.h"

#include <string>
#include <vector>

#include "engine/core/qel_structure.h"
#include "engine/model/qel_relationship_correlations.h"
#include "engine/model/qel_relationship_store.h"
#include "engine/model/qel_resource.h"

// Builds, breaks, restores, saves and removes links between resources, and selects the resources
// reached through them. A new forward link goes into its owner's relationship, then
// setupRelationship either registers it as broken or makes the partner's backward link and ties
// the two as inverses. Deleting a link runs teardown, which tells the other side and then calls
// removeLink; that can delete the relationship itself once its last link is gone. Code that looks
// at a relationship before adding links, or holds one while deleting them, therefore depends on
// the order of the steps. Forward links also wait in the live store's list until it makes their
// records.
static_assert(alignof(QelResource) > 1, "a relationship keeps its direction in its owner's lowest address bit");
static_assert(sizeof(QelRelationship) == 3 * sizeof(void*), "the id, the owner with the direction, the links");

// While this is 1, removeLink leaves an emptied relationship in place instead of deleting it;
// addOrReplaceForwardLink sets it around the deletion of the old link.
int QelRelationship::cv_fReplace = 0;
QelRelationship::ForwardLink::Factory QelRelationship::ForwardLink::cv_factory;

namespace {
// Null when there is no current structure; the trigger getters and teardown allow for that, while
// the paths that set up links use the result directly.
QelStructure* structure() { return QelStructure::current; }

// Queues the resource on a relationship trigger for (direction, relationship id).
void queueOn(QelRelationship::Trigger* t, QelRelationship::DIRECTION dir, QelImmStr::Handle* relId, QelResource* r,
             int fLinkRequiredTriggers) {
  // A null trigger (no structure, or none set in it) means nothing is queued. Callers in this file
  // pass 1 as the last argument with relCon and 0 with relDep.
  if (t) t->addForEvaluation(dir, relId, r, fLinkRequiredTriggers);
}
QelRelationship::Trigger* relCon() { return structure() ? structure()->getRelConTrigger() : nullptr; }
QelRelationship::Trigger* relDep() { return structure() ? structure()->getRelDepTrigger() : nullptr; }
const char* text(QelImmStr::Handle* h) { return QelImmStr::getText(h); }

// Link has a protected, non-virtual destructor, so the direction picks the type to delete. It is
// read through the relationship, which must still exist. Forward links go through their factory as
// configuration objects.
void deleteLinkObject(QelRelationship::Link* l) {
  if (l->getDirection() == QelRelationship::FORWARD) {
    auto* f = static_cast<QelRelationship::ForwardLink*>(l);
    f->getConfigObjectFactory()->deleteConfigObject(f);
  } else {
    delete static_cast<QelRelationship::BackwardLink*>(l);
  }
}

}  // namespace

QelRelationship::~QelRelationship() {
  cleanupLinks();
  linkChanged(nullptr);
  QelResource* owner = getResource();
  // Takes the relationship out of the table only if the table still holds this very object under
  // its id. One that never entered a table has a null id, and one deleted by removeLink has
  // already been taken out.
  if (!iv_strId.isNull() && owner->locateRelationship(getDirection(), iv_strId.getHandle()) == this) {
    owner->removeRelationshipFromHNS(getDirection(), text(iv_strId.getHandle()));
  }
}

// Searches for the place itself; a caller that already has a valid place uses addLinkAt and saves
// the second search.
void QelRelationship::addLink(Link* link) { addLinkAt(iv_collOfLinks.place(link->getId()), link); }

// A link of that partner already there stays (the new one is not held).
void QelRelationship::addLinkAt(const CollOfLinks::Place& at, Link* link) {
  if (!at.found) iv_collOfLinks.emplaceAt(at, link);
  // Moves the owner's change mark, by which a walkLinks in progress knows to find its place again
  // by id.
  getResource()->noteLinksChanged();
  linkChanged(link);
}

QelRelationship::Link* QelRelationship::locateLink(QelImmStr::Handle* partnerId) const {
  return partnerId ? iv_collOfLinks.locate(partnerId) : nullptr;
}

// Returns 0 if the link was not in the set, and then nothing is told. After a return of 1 the
// relationship may be gone, so the caller must not use it unless it knows that other links remain
// or that cv_fReplace is set.
int QelRelationship::removeLink(Link* link) {
  if (!iv_collOfLinks.erase(link)) return 0;
  QelResource* owner = getResource();
  const DIRECTION dir = getDirection();
  owner->noteLinksChanged();
  linkChanged(link);
  // Held means that the owner's table still leads to this object; one already taken out queues no
  // trigger and is not deleted from here.
  const bool held = owner->locateRelationship(dir, iv_strId.getHandle()) == this;
  if (!iv_collOfLinks.empty()) {
    if (held) queueOn(relDep(), dir, iv_strId.getHandle(), owner, 0);
    return 1;
  }
  // An emptied relationship stays if a replacement link is about to arrive, or if the table no
  // longer holds it, in which case its deletion is left to others.
  if (cv_fReplace || !held) return 1;
  // A copy of its own keeps the id usable through the removal from the table and both resets,
  // whatever happens to the relationship.
  QelImmStr id(iv_strId);
  owner->removeRelationshipFromHNS(dir, text(id.getHandle()));
  if (QelStructure* s = structure()) {
    if (s->getRelConTrigger()) s->getRelConTrigger()->resetConVariables(dir, id.getHandle(), owner);
    if (s->getRelDepTrigger()) s->getRelDepTrigger()->resetDepVariables(dir, id.getHandle(), owner);
  }
  // The destructor finds no links left and no table entry for this object, so it does not remove
  // it a second time.
  delete this;
  return 1;
}

// The walk goes on while fn returns nonzero. The result is 1 if no call stopped it, also for an
// empty relationship, else 0.
int QelRelationship::iterateLinks(int (*fn)(Link*, void*), void* param) {
  return walkLinks([&](Link* l) { return fn(l, param) != 0; }) ? 1 : 0;
}

void QelRelationship::addOrReplaceForwardLink(ForwardLink* f) {
  // Read before the old link goes: replacing the only link must not count as a new relationship,
  // or setupRelationship would queue the relCon trigger for it.
  const bool wasEmpty = iv_collOfLinks.empty();
  if (Link* old = locateLink(f->getId())) {
    // Deleting the only link would otherwise make removeLink delete this relationship before f is
    // added. The flag is static, so the partner's backward relationship, if emptied by the same
    // deletion, stays too.
    cv_fReplace = 1;
    deleteLinkObject(old);
    cv_fReplace = 0;
  }
  addLink(f);
  QelResource* partner = structure()->locateResource(f->getId());
  // Gives the link its inverse, or registers it as broken when no partner was found.
  getResource()->setupRelationship(f, wasEmpty ? 1 : 0, f->getId(), partner);
}

// Only for a BACKWARD relationship, since each link is cast to BackwardLink unchecked. The links
// are copied first so that the loop does not depend on the set staying unchanged while
// dependencies break.
void QelRelationship::breakInverseDependencies(QelResource* resource) {
  std::vector<Link*> links;
  for (auto& [id, l] : iv_collOfLinks) links.push_back(l);
  for (Link* l : links) static_cast<BackwardLink*>(l)->breakInverseDependency(resource);
}

void QelRelationship::cleanupLinks() {
  while (Link* l = iv_collOfLinks.front()) deleteLinkObject(l);
}

// Returns the number of established links followed, not of distinct resources: a partner reached
// over two links adds 2 but has one entry in dst. Broken links add to nNumOfBroken only.
unsigned QelRelationship::selectResources(int fAdd, ResourceSet& dst, ResourceSet& src,
                                          QelImmStr::Handle* hRelationshipId, int fIncludingSubRels,
                                          unsigned nDepth, unsigned& nNumOfBroken) {
  unsigned count = 0;
  std::vector<Link*> links;
  for (auto& [id, l] : iv_collOfLinks) links.push_back(l);
  for (Link* l : links) {
    if (l->isBroken()) {
      ++nNumOfBroken;
      continue;
    }
    QelResource* p = l->getLinkedResource();
    // With fAdd 0 the same walk takes the partners out of dst, so one selection can be subtracted
    // from another.
    if (fAdd) {
      dst.emplace(p->getId().getHandle(), p);
    } else {
      dst.erase(p->getId().getHandle());
    }
    ++count;
    if (nDepth == 0) {
      // Passes on the id first asked for, not this relationship's own, so that a walk that came
      // through a sub-relationship still follows the whole group at the next resource. nDepth
      // stays 0 all the way down; the visited set src ends the recursion.
      count += p->selectByRelationship(fAdd, dst, src, hRelationshipId, getDirection(), fIncludingSubRels, nDepth,
                                       nNumOfBroken);
    }
  }
  return count;
}

// The callbacks may add or remove links: the walk goes by partner id.
int QelRelationship::forEachRelationshipPartner(PartnerFunc fn, void* param) {
  // Broken links are passed over without a call. A return of 0 from fn stops the walk and gives 0;
  // otherwise the result is 1.
  return walkLinks([&](Link* l) { return l->isBroken() || fn(text(iv_strId.getHandle()), text(l->getId()), param); }) ? 1 : 0;
}

int QelRelationship::forEachRelationshipPartner2(Partner2Func fn, void* param) {
  // Only established links reach fn, so the partner pointer it gets is not null.
  return walkLinks([&](Link* l) { return l->isBroken() || fn(text(iv_strId.getHandle()), l->getLinkedResource(), param); }) ? 1 : 0;
}

void QelRelationship::dumpLinks(std::ostream& os) const {
  // The count is the separator before the first id and a comma the one before later ids; an empty
  // relationship prints just " >".
  std::string sep = ":" + std::to_string(iv_collOfLinks.size()) + " < ";
  if (iv_collOfLinks.empty()) sep.clear();
  for (auto& [id, l] : iv_collOfLinks) {
    os << sep << (l->isBroken() ? "BROKEN:" : "") << text(id);
    sep = ",";
  }
  os << " >";
}

// --- Links ---

void QelRelationship::Link::setupInverse(Link* link) {
  // Keeps the torn-down mark while replacing the address, because teardown calls this on a link
  // and the mark must survive. A null link makes this one broken.
  iv_uInverse = reinterpret_cast<uintptr_t>(link) | (iv_uInverse & kTornDown);
  getOwningResource()->noteLinksChanged();
  iv_pRelationship->linkChanged(this);
}

// Runs at most once per link, as the mark is set before anyone else is told. It handles three
// cases: a forward link with an inverse, a backward link whose forward link lives on, and a broken
// forward link.
void QelRelationship::Link::teardown() {
  if (isTornDown()) return;
  iv_uInverse |= kTornDown;
  Link* const inv = inverseLink();
  QelStructure* s = structure();
  if (inv && getDirection() == FORWARD) {
    Link* b = inv;
    QelResource* owner = getOwningResource();
    QelResource* partner = b->getOwningResource();
    // Votes are withdrawn in both directions while both links and relationships are still whole;
    // the last argument is 1 here and 0 where a pair is established.
    owner->propagateWinningVotes(iv_pRelationship, partner, 1);
    partner->propagateWinningVotes(b->getRelationship(), owner, 1);
    owner->relationshipRemoved(iv_pRelationship, partner);
    // Making the backward link its own inverse marks that its forward link is already going: its
    // teardown then skips breakDependency on the half-destroyed link and does not take itself for
    // a broken one.
    b->setupInverse(b);
    delete static_cast<BackwardLink*>(b);
  } else if (inv && getDirection() == BACKWARD && inv != this) {
    // The partner's side goes but the forward link stays: it becomes broken and waits for a
    // resource of that id.
    static_cast<ForwardLink*>(inv)->breakDependency(getOwningResource());
  } else if (!inv && s) {
    // A link without an inverse is registered under its partner id, so the registry must let go of
    // it before its memory is freed.
    s->removeBrokenDependency(getId(), static_cast<ForwardLink*>(this));
  }
  QelImmStr keep(iv_strResourceId);
  // The id is cleared only afterwards, because the set gets a link's key from the link itself. The
  // relationship may be deleted by this call and is not used again.
  iv_pRelationship->removeLink(this);
  iv_strResourceId.setToNull();
}

QelRelationship::ForwardLink::ForwardLink(QelImmStr::Handle* partnerId, Link* inverse, QelRelationship* rel)
    : QelConfig::Object(structure()->getUpdateConfigSource()), Link(partnerId, inverse, rel) {
  // With no live store the link has neither place nor record, and iv_uRecord stays 0.
  if (Store* s = Store::live()) s->addWaiting(this);
}

// The record leaves the store after the link part's teardown, as the link itself did when it
// was the store's object.
QelRelationship::ForwardLink::~ForwardLink() {
  // Comes first, while the ForwardLink part is whole, since the inverse and the registry may still
  // use it. The second call's work is then only to release the record or the waiting place.
  teardown();
  if (Record* record = getRecord()) {
    delete record;
  } else if (Store* s = Store::live()) {
    s->dropWaiting(this);
  }
}

// Without a live store only an existing record is told. With one, a link that has no record yet is
// put, or moved, to the end of the waiting list.
void QelRelationship::ForwardLink::handlePersistentUpdate() {
  Store* s = Store::live();
  if (!s) {
    if (Record* record = getRecord()) record->handlePersistentUpdate();
  } else if (Record* record = getRecord()) {
    // Links that were waiting get their records before this one is reported, so they keep their
    // place ahead of it in the writing order.
    s->makeRecords();
    record->handlePersistentUpdate();
  } else {
    s->addWaiting(this);
  }
}

// A link from resource A to partner B gives "A::B".
void QelRelationship::ForwardLink::getConfigObjectId(IString& out) const {
  out = text(getOwningResource()->getId().getHandle());
  out += "::";
  out += text(getId());
}

void QelRelationship::ForwardLink::breakDependency(QelResource* r) {
  // Does nothing unless r is the current partner. This makes a second call harmless, as when
  // breakInverseDependencies has broken the link and the backward link is deleted later: the
  // linked resource is by then null.
  if (getLinkedResource() != r || !r) return;
  getOwningResource()->relationshipRemoved(getRelationship(), r);
  setupInverse(nullptr);
  // ForwardLink has several bases; the cast picks the dependency part that the registry holds, and
  // the matching removal uses the same cast.
  structure()->addBrokenDependency(getId(), static_cast<QelDependentOn<QelResource>*>(this));
  queueOn(relDep(), FORWARD, getRelationshipId(), getOwningResource(), 0);
}

void QelRelationship::ForwardLink::restoreDependency(QelResource* r) {
  // Ids are compared by handle, not by text. A link that is already established, or that waits for
  // another id, is left alone.
  if (!isBroken() || r->getId().getHandle() != getId()) return;
  QelResource* owner = getOwningResource();
  QelImmStr::Handle* relId = getRelationshipId();
  // Must be read before addRelationshipLink, which creates the backward relationship if it is
  // absent.
  const bool partnerFirst = r->locateRelationship(BACKWARD, relId) == nullptr;
  Link* inverse = r->addRelationshipLink(BACKWARD, relId, owner->getId().getHandle(), this, 0, nullptr);
  // Without a backward link this one stays broken and registered, since neither has been changed
  // yet.
  if (!inverse) return;
  setupInverse(inverse);
  structure()->removeBrokenDependency(r->getId().getHandle(), static_cast<QelDependentOn<QelResource>*>(this));
  // Only the partner's side can be new here, as the owner's relationship already holds this link;
  // so relCon is queued for one side but relDep for both.
  if (partnerFirst) queueOn(relCon(), BACKWARD, relId, r, 1);
  queueOn(relDep(), BACKWARD, relId, r, 0);
  queueOn(relDep(), FORWARD, relId, owner, 0);
  owner->propagateWinningVotes(getRelationship(), r, 0);
  r->propagateWinningVotes(inverse->getRelationship(), owner, 0);
  owner->relationshipEstablished(getRelationship(), r);
}

// Saves persistent handles rather than addresses, which Factory::restoreObject turns back through
// the dictionary. The partner id is saved even for a broken link.
void QelRelationship::ForwardLink::setupPersistentDescriptor(PersistentDescriptor* d) const {
  d->hSource = QelConfig::persistentHandleOf(getConfigSource());
  d->fWasUpdated = wasUpdated() ? 1 : 0;
  d->hDepResourceId = getOwningResource()->getId().getPersistentHandle();
  d->hSupResourceId = QelImmStr::getPersistentHandle(getId());
  d->hRelationshipId = QelImmStr::getPersistentHandle(getRelationshipId());
}

// Owner, relationship id and partner id must all be found, but the partner resource need not
// exist: the link is then restored as broken.
QelRelationship::ForwardLink* QelRelationship::ForwardLink::Factory::restoreObject(const PersistentDescriptor* d) {
  QelImmStr::Dictionary* dict = QelVariable::dictionary();
  QelResource* owner = structure()->locateResource(dict->locateHandle(d->hDepResourceId));
  QelImmStr::Handle* relId = dict->locateHandle(d->hRelationshipId);
  QelImmStr::Handle* partnerId = dict->locateHandle(d->hSupResourceId);
  // A link whose dependent resource is not in the image is skipped.
  if (!owner || !relId || !partnerId) return nullptr;
  QelRelationship* rel = owner->locateOrAddRelationship(FORWARD, relId);
  if (!rel) return nullptr;
  // Made without an inverse; addOrReplaceForwardLink establishes it below and replaces a link to
  // the same partner that is already there.
  auto* f = new ForwardLink(partnerId, nullptr, rel);
  f->restoreSource(QelConfig::locateRestoredSource(d->hSource), d->fWasUpdated != 0);
  rel->addOrReplaceForwardLink(f);
  return f;
}

QelRelationship::ForwardLink::Record* QelRelationship::ForwardLink::Record::Factory::restoreObject(
    const PersistentDescriptor* d) {
  ForwardLink* f = ForwardLink::Factory::restoreObject(d);
  if (!f) return nullptr;
  // The new link is only waiting at this point; this gives it the record returned below. With no
  // live store the result is null although the link was restored.
  if (Store* s = Store::live()) s->makeRecords();
  return f->getRecord();
}

// --- The store of forward links ---

QelRelationship::ForwardLink::Store::Store(QelPersistent::Storage* storage)
    : QelPersistentStore<Record>(storage) {
  cv_pLive = this;
}

// Links still waiting forget their place: with no store of links they are not written.
QelRelationship::ForwardLink::Store::~Store() {
  // The places are indexes into this store's list and would mean nothing to a later store. Empty
  // entries are links that were dropped or moved.
  for (ForwardLink* link : iv_collOfWaiting) {
    if (link) link->iv_uRecord = 0;
  }
  // Another store may have become the live one since; it must not be cleared by the end of this
  // one.
  if (cv_pLive == this) cv_pLive = nullptr;
}

void QelRelationship::ForwardLink::Store::update(QelBTree::Descriptor* treeDescriptor) {
  // The base class writes records only, so waiting links need theirs first.
  makeRecords();
  QelPersistentStore<Record>::update(treeDescriptor);
}

bool QelRelationship::ForwardLink::Store::isUpdateRequired() const {
  // Waiting links have no record that the base class could see, so they count as a reason to
  // update by themselves.
  return numberOfWaitingLinks() != 0 || QelPersistentStore<Record>::isUpdateRequired();
}

unsigned QelRelationship::ForwardLink::Store::numberOfWaitingLinks() const {
  unsigned n = 0;
  for (ForwardLink* link : iv_collOfWaiting) n += link != nullptr;
  return n;
}

// A link that already waits leaves an empty entry and goes to the end, so the other links' indexes
// stay right and no link is listed twice.
void QelRelationship::ForwardLink::Store::addWaiting(ForwardLink* link) {
  if (link->iv_uRecord & kWaiting) iv_collOfWaiting[link->iv_uRecord >> 1] = nullptr;
  // The index sits above the mark bit: with 3 entries in the list the value is 7, and 7 >> 1 gives
  // 3 again. Index 0 gives 1, which differs from 0 for no place at all.
  link->iv_uRecord = (uintptr_t(iv_collOfWaiting.size()) << 1) | kWaiting;
  iv_collOfWaiting.push_back(link);
}

void QelRelationship::ForwardLink::Store::dropWaiting(ForwardLink* link) {
  if (!(link->iv_uRecord & kWaiting)) return;
  // The entry is emptied, not erased, because erasing would shift the indexes that later links
  // carry.
  iv_collOfWaiting[link->iv_uRecord >> 1] = nullptr;
  link->iv_uRecord = 0;
}

void QelRelationship::ForwardLink::Store::makeRecords() {
  for (ForwardLink* link : iv_collOfWaiting) {
    // The record's address replaces the index and its clear lowest bit ends the waiting state, so
    // the list can be cleared without touching the links again.
    if (link) link->iv_uRecord = reinterpret_cast<uintptr_t>(new Record(link));
  }
  iv_collOfWaiting.clear();
}

QelRelationship::BackwardLink::BackwardLink(QelImmStr::Handle* partnerId, Link* inverse, QelRelationship* rel)
    : Link(partnerId, inverse, rel) {
  structure()->addNewLink(this);
}

QelRelationship::BackwardLink::~BackwardLink() {
  // Done before teardown so that the structure's list of new links does not keep a link that is
  // being destroyed.
  if (QelStructure* s = structure()) s->forgetNewLink(this);
  teardown();
}

void QelRelationship::BackwardLink::breakInverseDependency(QelResource* resource) {
  // An inverse equal to the link itself is the sign set by a forward link's teardown, not a
  // ForwardLink, and must not be cast to one.
  if (getInverse() && getInverse() != this) static_cast<ForwardLink*>(getInverse())->breakDependency(resource);
}

// --- The resource's side ---

QelRelationship* QelResource::locateRelationship(DIRECTION dir, const char* id) const {
  return id ? iv_hnsRelationships[dir].locate(id) : nullptr;
}

int QelResource::hasRelationship(DIRECTION dir, Handle* id) const {
  return iv_hnsRelationships[dir].holds(id) ? 1 : 0;
}

void QelResource::removeRelationshipFromHNS(DIRECTION dir, const char* id) {
  iv_hnsRelationships[dir].remove(id);
  noteLinksChanged();
}

// Returns null for a null id or when the table refuses the entry. The relationship gets its id
// from the table through addedToHNS, not from its constructor.
QelRelationship* QelResource::locateOrAddRelationship(DIRECTION dir, Handle* id) {
  if (!id) return nullptr;
  if (QelRelationship* rel = locateRelationship(dir, id)) return rel;
  auto* rel = new QelRelationship(dir, this);
  if (!iv_hnsRelationships[dir].add(id, rel)) {
    delete rel;
    return nullptr;
  }
  noteLinksChanged();
  return rel;
}

QelRelationship::Link* QelResource::addRelationshipLink(DIRECTION dir, Handle* relId, Handle* partnerId,
                                                        QelRelationship::Link* inverse, int fConfigUpdate,
                                                        int* pfConfigUpdatedNotNew) {
  QelRelationship* rel = locateOrAddRelationship(dir, relId);
  if (!rel) return nullptr;
  // Only a configuration update looks for an existing link. Otherwise a link is made at once and
  // addLink finds its place.
  const bool searched = fConfigUpdate && partnerId;
  const QelRelationship::CollOfLinks::Place at = searched ? rel->placeOfLink(partnerId) : QelRelationship::CollOfLinks::Place();
  if (QelRelationship::Link* l = at.found) {
    if (dir == QelRelationship::FORWARD) {
      static_cast<QelRelationship::ForwardLink*>(l)->performConfigUpdate(
          QelStructure::current->getUpdateConfigSource());
    }
    // Set only when a link was found and not cleared otherwise, so the caller must start it at 0.
    if (pfConfigUpdatedNotNew) *pfConfigUpdatedNotNew = 1;
    return l;
  }
  QelRelationship::Link* l;
  if (dir == QelRelationship::BACKWARD) {
    l = new QelRelationship::BackwardLink(partnerId, inverse, rel);
  } else {
    l = new QelRelationship::ForwardLink(partnerId, inverse, rel);
  }
  if (searched) {
    // The place found above still holds, because constructing a link does not change the
    // relationship's links.
    rel->addLinkAt(at, l);
  } else {
    rel->addLink(l);
  }
  return l;
}

int QelResource::addRelationship(Handle* relId, Handle* partnerId, QelResource* partner) {
  // Must come before addRelationshipLink, which creates the relationship and would make it look
  // old.
  const int fNew = locateRelationship(QelRelationship::FORWARD, relId) ? 0 : 1;
  int existed = 0;
  QelRelationship::Link* l = addRelationshipLink(QelRelationship::FORWARD, relId, partnerId, nullptr, 1, &existed);
  if (!l) return 0;
  // An existing link has just had its configuration update and was set up when it was made, so the
  // triggers and votes are not repeated.
  if (existed) return 1;
  return setupRelationship(l, fNew, partnerId, partner);
}

int QelResource::addRelationship(const char* relId, Handle* partnerId, QelResource* partner) {
  QelImmStr id(relId, QelVariable::dictionary());
  return addRelationship(id.getHandle(), partnerId, partner);
}

// Returns 1 for an established or a broken link. A return of 0 means that the forward link has
// been deleted, and the caller must not use it again.
int QelResource::setupRelationship(QelRelationship::Link* forward, int fNewRelationship, Handle* partnerId,
                                   QelResource* partner) {
  QelStructure* s = QelStructure::current;
  Handle* relId = forward->getRelationshipId();
  auto* f = static_cast<QelRelationship::ForwardLink*>(forward);
  if (fNewRelationship) queueOn(relCon(), QelRelationship::FORWARD, relId, this, 1);
  queueOn(relDep(), QelRelationship::FORWARD, relId, this, 0);
  if (!partner) {
    // A missing partner is a valid state: restoreDependency completes the link when the resource
    // appears.
    s->addBrokenDependency(partnerId, static_cast<QelDependentOn<QelResource>*>(f));
    return 1;
  }
  // Read before the backward link is made, since that creates the relationship if needed.
  const bool partnerNew = partner->locateRelationship(QelRelationship::BACKWARD, relId) == nullptr;
  QelRelationship::Link* inverse =
      partner->addRelationshipLink(QelRelationship::BACKWARD, relId, iv_strId.getHandle(), forward, 1, nullptr);
  forward->setupInverse(inverse);
  if (!forward->getInverse()) {
    f->getConfigObjectFactory()->deleteConfigObject(f);
    return 0;
  }
  // Votes are passed both ways only once the inverse is set, and relationshipEstablished comes
  // after both sides' triggers are queued.
  propagateWinningVotes(forward->getRelationship(), partner, 0);
  partner->propagateWinningVotes(inverse->getRelationship(), this, 0);
  if (partnerNew) queueOn(relCon(), QelRelationship::BACKWARD, relId, partner, 1);
  queueOn(relDep(), QelRelationship::BACKWARD, relId, partner, 0);
  relationshipEstablished(forward->getRelationship(), partner);
  return 1;
}

int QelResource::removeRelationship(Handle* relId, Handle* partnerId, int fIncludingSubRels) {
  int removed = 0;
  auto& fwd = iv_hnsRelationships[QelRelationship::FORWARD];
  if (fIncludingSubRels) {
    if (QelRelationshipHNS::Dir dir = fwd.locateDir(relId)) {
      // The links are gathered before any is deleted: deleting a relationship's last link also
      // deletes the relationship and takes it out of the table being listed.
      std::vector<QelRelationship::Link*> found;
      for (QelRelationship* rel : QelRelationship::relationshipsIn(dir)) {
        if (QelRelationship::Link* l = rel->locateLink(partnerId)) found.push_back(l);
      }
      while (!found.empty()) {
        deleteLinkObject(found.back());
        found.pop_back();
        removed = 1;
      }
    }
  }
  if (QelRelationship* rel = locateRelationship(QelRelationship::FORWARD, relId)) {
    if (QelRelationship::Link* l = rel->locateLink(partnerId)) {
      deleteLinkObject(l);
      return 1;
    }
  }
  // 1 if only sub-relationships lost a link, 0 if no link to that partner was found.
  return removed;
}

int QelResource::removeRelationship(const char* relId, Handle* partnerId, int fIncludingSubRels) {
  // A text with no handle in the dictionary removes nothing and gives 0.
  Handle* h = relId ? QelVariable::dictionary()->locateHandle(relId) : nullptr;
  return h ? removeRelationship(h, partnerId, fIncludingSubRels) : 0;
}

void QelResource::dumpRelationships(std::ostream& os) {
  const char* id = text(iv_strId.getHandle());
  auto dumpOne = [](QelRelationship* rel, std::ostream& out) { rel->dumpLinks(out); };
  os << "\n" << id << " FORWARD RELS: \n";
  iv_hnsRelationships[QelRelationship::FORWARD].dump(os, dumpOne);
  os << "\nEND " << id << " FORWARD RELS\n";
  os << "\n" << id << " BACKWARD RELS: \n";
  iv_hnsRelationships[QelRelationship::BACKWARD].dump(os, dumpOne);
  os << "\nEND " << id << " BACKWARD RELS\n";
}

unsigned QelResource::selectByRelationship(int fAdd, QelRelationship::ResourceSet& dst,
                                           QelRelationship::ResourceSet& src, Handle* relId, DIRECTION dir,
                                           int fIncludingSubRels, unsigned nDepth, unsigned& nNumOfBroken) {
  // src is the set of visited resources and ends cycles. For A to B to A with nDepth 0, starting
  // at A, B adds 1, the link back to A adds 1 and the second visit to A returns 0: the total is 2
  // and dst holds A as well as B.
  if (src.count(iv_strId.getHandle())) return 0;
  src.emplace(iv_strId.getHandle(), this);
  if (QelRelationship* rel = locateRelationship(dir, relId)) {
    return selectByRelationship(fAdd, dst, src, rel, fIncludingSubRels, nDepth, nNumOfBroken);
  }
  unsigned found = 0;
  // No relationship has exactly this id, but ids below it may still exist, so their directory is
  // searched by itself.
  if (fIncludingSubRels) {
    if (QelRelationshipHNS::Dir d = iv_hnsRelationships[dir].locateDir(relId)) {
      for (QelRelationship* rel : QelRelationship::relationshipsIn(d)) {
        found += rel->selectResources(fAdd, dst, src, relId, fIncludingSubRels, nDepth, nNumOfBroken);
      }
    }
  }
  return found;
}

unsigned QelResource::selectByRelationship(int fAdd, QelRelationship::ResourceSet& dst,
                                           QelRelationship::ResourceSet& src, const char* relId, DIRECTION dir,
                                           int fIncludingSubRels, unsigned nDepth, unsigned& nNumOfBroken) {
  Handle* h = relId ? QelVariable::dictionary()->locateHandle(relId) : nullptr;
  return h ? selectByRelationship(fAdd, dst, src, h, dir, fIncludingSubRels, nDepth, nNumOfBroken) : 0;
}

// Starts from a given relationship and does not enter its resource in src; the overload that takes
// a handle does that before it calls this one.
unsigned QelResource::selectByRelationship(int fAdd, QelRelationship::ResourceSet& dst,
                                           QelRelationship::ResourceSet& src, QelRelationship* rel,
                                           int fIncludingSubRels, unsigned nDepth, unsigned& nNumOfBroken) {
  Handle* relId = rel->getId().getHandle();
  unsigned found = rel->selectResources(fAdd, dst, src, relId, fIncludingSubRels, nDepth, nNumOfBroken);
  if (fIncludingSubRels) {
    if (QelRelationshipHNS::Dir d = iv_hnsRelationships[rel->getDirection()].locateDir(relId)) {
      for (QelRelationship* sub : QelRelationship::relationshipsIn(d)) {
        // Sub-relationships are followed under the parent's id, so partners further on are
        // searched for the whole group too.
        found += sub->selectResources(fAdd, dst, src, relId, fIncludingSubRels, nDepth, nNumOfBroken);
      }
    }
  }
  return found;
}
