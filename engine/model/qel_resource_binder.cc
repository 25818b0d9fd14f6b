// The resource's binder relationships, unbinding and the small walks over its relationships,
// requests and votes.
#include <cstring>
#include <set>
#include <vector>

#include "engine/base/qel_logic.h"
#include "engine/core/qel_structure.h"
#include "engine/model/qel_resource.h"

namespace {
QelStructure* structure() { return QelStructure::current; }
const char* text(QelImmStr::Handle* h) { return QelImmStr::getText(h).c_str(); }

int newBinderImplementation() { return structure() && structure()->newBinderImplementation() ? 1 : 0; }

// True when `name` is one of the blank-separated names of `list` ("node1" is not in "node10").
bool listsName(const char* list, const char* name) {
  const std::size_t n = std::strlen(name);
  // strstr finds an empty name at every position, so without this test an empty name would match,
  // for example at the start of an empty list.
  if (n == 0) return false;
  // A hit may lie inside a longer name, so both of its neighbours are checked. In "node10 node1"
  // the first hit for "node1" is followed by '0' and rejected; the search resumes one character
  // later, and the second hit has a blank before it and the terminator after it.
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; ++p) {
    if ((p == list || p[-1] == ' ') && (p[n] == '\0' || p[n] == ' ')) return true;
  }
  return false;
}
}  // namespace

std::vector<QelRelationship*> QelResource::allRelationships(DIRECTION dir) {
  return QelRelationship::relationshipsIn(iv_hnsRelationships[dir].root());
}

// Takes the links that belong to the current dynamic binder source, in both directions, lowers the
// usage counts they stand for, passes them to the unbound source and then has that source delete
// its objects. Links of any other source are left alone.
void QelResource::unbindRels() {
  QelStructure* s = structure();
  if (!s) return;
  s->setupInternalConfigSources();
  QelConfig::Source* current = s->getCurrentDynamicBinderRels();
  QelConfig::Source* unbound = s->getUnboundDynamicBinderRels();
  QelAgent* droma = g_pDromaAgent;
  // The global agent pointer is null from here until it is put back near the end. A return added
  // in between would leave it null and the relationship events suppressed.
  g_pDromaAgent = nullptr;
  // If the caller had already suppressed the events, they must still be suppressed on return, so
  // only a suppression started here is lifted at the end.
  const bool wasSuppressed = s->relationshipEventsSuppressed();
  s->suppressRelationshipEvents();

  // Links are gathered first and changed afterwards, so the updates never run while the link
  // collections are being walked. The vector keeps the order of discovery; the set only filters
  // repeats.
  std::vector<QelRelationship::ForwardLink*> collected;
  // A link from the resource to itself can turn up in the forward walk and again as an inverse in
  // the backward walk. Without the set its usage count would drop twice.
  std::set<QelRelationship::ForwardLink*> seen;
  auto collect = [&](QelRelationship::Link* forward) {
    auto* f = static_cast<QelRelationship::ForwardLink*>(forward);
    if (f->getConfigSource() == current && seen.insert(f).second) collected.push_back(f);
  };
  for (QelRelationship* rel : allRelationships(QelRelationship::FORWARD)) {
    rel->iterateLinks([](QelRelationship::Link* l, void* p) {
      (*static_cast<decltype(collect)*>(p))(l);
      return 1;
    }, &collect);
  }
  for (QelRelationship* rel : allRelationships(QelRelationship::BACKWARD)) {
    rel->iterateLinks([](QelRelationship::Link* l, void* p) {
      // In the backward walk the link at hand is the wrong half for the collector, which casts to
      // a forward link, so its inverse is passed instead. A link with no inverse, or one that is
      // its own inverse, has no separate forward half and is skipped.
      if (l->getInverse() && l->getInverse() != l) (*static_cast<decltype(collect)*>(p))(l->getInverse());
      return 1;
    }, &collect);
  }
  QelImmStr::Handle* limit = s->locateHandle(QelLogic::UsageLimit::cv_szVariableId);
  QelImmStr::Handle* count = s->locateHandle(QelLogic::UsageCount::cv_szVariableId);
  for (QelRelationship::ForwardLink* f : collected) {
    // The forward link points at its partner: the resource it uses.
    QelResource* used = s->locateResource(f->getId());
    // Only a resource with a usage limit other than 0 has its count lowered. A null limit handle
    // means no resource can be tested, so the counts stay as they are.
    if (used && limit && used->getVariable(limit) != 0) {
      QelImmStr hCount(QelLogic::UsageCount::cv_szVariableId, s->dictionary());
      // A count already at 0 stays 0 rather than wrapping to the largest number.
      const unsigned n = used->getVariable(count);
      // Runs once per link, not per resource: two collected links to one resource with a count of
      // 3 take it to 2 and then to 1.
      used->setVariable(hCount.getHandle(), n ? n - 1 : 0, static_cast<Handle*>(nullptr), 1, corrPlainChange);
    }
    f->performConfigUpdate(unbound);
  }
  // One deletion after the loop covers the links handed over above. It must come before the next
  // two lines, so that it still runs with the agent pointer null and the events suppressed.
  unbound->deleteCurrentObjects();
  g_pDromaAgent = droma;
  if (!wasSuppressed) s->unsuppressRelationshipEvents();
}

// The links go first, so the policy reset walks the backward relationships as unbindRels left
// them. The status becomes Unbound last, and is set even if there was no link to remove.
void QelResource::unbind() {
  unbindRels();
  if (newBinderImplementation()) forEachRelationshipPartner2(QelRelationship::BACKWARD, &resetMoveGroupPolicy, this);
  QelImmStr id(QelLogic::BindingStatus::cv_szVariableId, QelVariable::dictionary());
  setVariable(id.getHandle(), QelLogic::BindingStatus::Num::Unbound, "Unbound", 1, corrPlainChange);
}

// Callback of forEachRelationshipPartner2, where 1 means go on and 0 means stop. Other
// relationships are passed over with 1; the first HasMember partner ends the walk, whether or not
// it is an agent, so at most one group has its member policy reset.
int QelResource::resetMoveGroupPolicy(const char* relationshipId, QelResource* partner, void* resource) {
  if (!relationshipId || std::strcmp(relationshipId, QelLogic::Relationship::HasMember::cv_szId) != 0) return 1;
  auto* member = static_cast<QelResource*>(resource);
  QelImmStr memberId(text(member->getId().getHandle()), QelVariable::dictionary());
  if (QelAgent* group = partner->castToAgent()) group->setGroupMemberPolicy(memberId.getHandle(), "PREF=1 PREFADJ=0");
  return 0;
}

// Returns 0 if the callback stopped the walk and 1 if it ran to the end, which includes a resource
// without relationships. The relationships are listed before the first call, so the callback must
// not delete one that is still to be visited.
int QelResource::forEachRelationshipPartner(DIRECTION dir, QelRelationship::PartnerFunc fn, void* param) {
  for (QelRelationship* rel : allRelationships(dir)) {
    if (!rel->forEachRelationshipPartner(fn, param)) return 0;
  }
  return 1;
}

// Same walk and result as above, for callbacks that also want the relationship's id, as
// resetMoveGroupPolicy does.
int QelResource::forEachRelationshipPartner2(DIRECTION dir, QelRelationship::Partner2Func fn, void* param) {
  for (QelRelationship* rel : allRelationships(dir)) {
    if (!rel->forEachRelationshipPartner2(fn, param)) return 0;
  }
  return 1;
}

int QelResource::forEachRequest(RequestFunc fn, void* param) {
  if (!collOfRequests()) return 1;
  // The pointers are copied out first, so the callback may take its own request out of the
  // collection without upsetting the iteration. Requests later in the list must stay alive until
  // their turn.
  std::vector<QelAgent::Request*> all;
  for (auto& [key, r] : *collOfRequests()) all.push_back(r);
  for (QelAgent::Request* r : all) {
    if (!fn(r, param)) return 0;
  }
  return 1;
}

int QelResource::forEachVote(VoteFunc fn, void* param) {
  if (!collOfVotes()) return 1;
  // Copied for the same reason as in forEachRequest: a callback may remove the vote it is given.
  std::vector<QelAgent::Request::Vote*> all;
  for (auto& [id, v] : *collOfVotes()) all.push_back(v);
  for (QelAgent::Request::Vote* v : all) {
    if (!fn(v, param)) return 0;
  }
  return 1;
}

void QelRelationship::propagateVote(QelResource*, QelAgent::Request::Vote* v, int fRemove) {
  // Partners are listed before any vote is touched, so the link map is not being iterated while
  // addVote or removeVote runs. Partners behind broken links get neither call.
  std::vector<QelResource*> partners;
  for (auto& [id, l] : iv_collOfLinks) {
    if (!l->isBroken()) partners.push_back(l->getLinkedResource());
  }
  for (QelResource* p : partners) {
    if (fRemove) {
      p->removeVote(v);
    } else {
      p->addVote(v);
    }
  }
}

void QelResource::propagateVote(QelAgent::Request::Vote* v, int fRemove, QelAgent::Request::Propagation::Descriptor* d) {
  // Only the low bit counts, which keeps the index into the relationship tables at 0 or 1.
  const auto dir = DIRECTION(d->getRelationshipDir() & 1);
  QelRelationship* rel = locateRelationship(dir, d->getRelationshipId());
  QelRelationshipHNS::Dir sub =
      d->isIncludingSubRels() ? iv_hnsRelationships[dir].locateDir(d->getRelationshipId()) : QelRelationshipHNS::Dir();
  // Leaves before the request is asked for the target vote, so nothing happens when there is no
  // relationship to carry it.
  if (!rel && !sub) return;
  // The low byte of the order id is replaced by the target's and the upper bits are kept: 0x1203
  // with target 0x05 gives 0x1205.
  QelAgent::Request::Vote* target = v->getRequest()->getVote((v->getUnmaskedOrderId() & ~0xFFu) | d->getTargetOrderId());
  if (rel) rel->propagateVote(this, target, fRemove);
  if (sub) {
    for (QelRelationship* r : QelRelationship::relationshipsIn(sub)) r->propagateVote(this, target, fRemove);
  }
}

// Only the first link is considered. Null means no RunsOn relationship, no link in it, or a broken
// first link.
QelResource* QelResource::runsOn() {
  QelRelationship* rel = locateRelationship(QelRelationship::FORWARD, QelLogic::Relationship::RunsOn::cv_szId);
  QelRelationship::Link* l = rel ? rel->locateFirstLink() : nullptr;
  return l && !l->isBroken() ? l->getLinkedResource() : nullptr;
}

// Unlike runsOn, this makes no test for a broken link: a link that is found counts.
int QelResource::hasRelationshipTo(DIRECTION dir, Handle* relId, Handle* partnerId) {
  QelRelationship* rel = locateRelationship(dir, relId);
  return rel && rel->locateLink(partnerId) ? 1 : 0;
}

int QelResource::hasDromaGroupExcludedNode(const char* nodeId) {
  // A list no resource ever held has no handle: nothing to walk.
  Handle* listId = QelVariable::locateHandle(QelLogic::DromaExcludeList::cv_szVariableId);
  if (!listId || !nodeId) return 0;
  // Only the first step up depends on the binder implementation; from the first group on, the
  // climb uses HasMember.
  const char* first = newBinderImplementation() ? QelLogic::Relationship::HasMember::cv_szId : QelLogic::Relationship::BindHasMember::cv_szId;
  QelRelationship* rel = locateRelationship(QelRelationship::BACKWARD, first);
  // A chain that comes back to a group already seen ends (membership is a tree in practice).
  std::set<QelResource*> seen;
  while (rel) {
    QelRelationship::Link* l = rel->locateFirstLink();
    // Each level follows its first link only, and a missing or broken one ends the search with
    // "not excluded".
    if (!l || l->isBroken()) return 0;
    QelResource* group = l->getLinkedResource();
    if (!seen.insert(group).second) return 0;
    Handle* text = nullptr;
    group->getVariable(listId, &text);
    // A group without a list leaves the text null, and the climb goes on to the group above it.
    if (text && listsName(QelImmStr::getText(text).c_str(), nodeId)) return 1;
    rel = group->locateRelationship(QelRelationship::BACKWARD, QelLogic::Relationship::HasMember::cv_szId);
  }
  return 0;
}

int QelResource::rename(const char* newId) {
  QelStructure* s = structure();
  return s && newId ? s->renameResource(this, newId) : 0;
}
