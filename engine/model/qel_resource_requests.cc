// Requests and votes on a resource: keeping them, electing winners, lock take-over.
#include <cstring>
#include <string>

#include "engine/core/qel_structure.h"
#include "engine/model/qel_resource.h"

using AgentRequest = QelAgent::Request;
using Vote = QelAgent::Request::Vote;

// Keys compare by the text of the request id, then by the text of the source's id, not by handle
// address, so walking the requests gives the same order on every run. Two keys with equal texts
// are equivalent, which is why several requests can share one equal_range.
bool QelResource::RequestKeyLess::operator()(const AgentRequest::Key& a, const AgentRequest::Key& b) const {
  int c = std::strcmp(QelImmStr::getText(a.hId), QelImmStr::getText(b.hId));
  if (c) return c < 0;
  return std::strcmp(QelImmStr::getText(a.pSource->getId().getHandle()),
                     QelImmStr::getText(b.pSource->getId().getHandle())) < 0;
}

// Makes the request and registers it with its source, which is located or added first. This body
// does not place it among the resource's requests; addRequest does that, with its vote, timeout
// and events.
AgentRequest* QelResource::createRequest(const char* id, const char* source, unsigned orderId, unsigned priority,
                                    unsigned modifiers, unsigned timeoutDate, unsigned timeoutTime,
                                    unsigned expirationDate, unsigned expirationTime, const char* expirationTimeRef) {
  AgentRequest::Source* s = QelStructure::current->locateOrAddRequestSource(source, 0);
  QelImmStr hId(id, QelVariable::dictionary());
  auto* r = new QelResource::Request(hId.getHandle(), s, orderId, priority, this, modifiers, timeoutDate,
                                     timeoutTime, expirationDate, expirationTime);
  if (expirationTimeRef) r->setExpirationTimeRefId(QelImmStr(expirationTimeRef, QelVariable::dictionary()).getHandle());
  s->addRequest(r);
  return r;
}

// Several requests can share an id and source, because a test request sits beside the one it
// holds. The first that is not a test wins; when only test requests share the key, the first of
// those is returned, so a caller must be ready to get a test request.
AgentRequest* QelResource::locateRequest(Handle* id, AgentRequest::Source* source) const {
  if (!collOfRequests()) return nullptr;
  auto range = collOfRequests()->equal_range({id, source});
  for (auto it = range.first; it != range.second; ++it) {
    if (!it->second->isTest()) return it->second;
  }
  return range.first == range.second ? nullptr : range.first->second;
}

unsigned QelResource::getNumberOfRequests() const {
  return collOfRequests() ? static_cast<unsigned>(collOfRequests()->size()) : 0;
}

void QelResource::addRequest(AgentRequest* r) {
  QelStructure* s = QelStructure::current;
  // The new vote goes in before an older request of the same key is deleted below, so the resource
  // is not left without both votes in between. A void request brings no vote.
  if (!r->isVoid()) addVote(r->getVote(r->getOrderId()));
  // A test request leaves the request it covers in place and only remembers it as pending, whereas
  // a normal one deletes its predecessors.
  if (r->isTest()) {
    if (AgentRequest* old = locateRequest(r->getId(), r->getSource())) r->setPendingRequest(old);
  } else {
    // Deleting a test request places the request it held again: that one goes too.
    while (AgentRequest* old = locateRequest(r->getId(), r->getSource())) {
      if (old == r) break;
      old->getFactory()->deleteRequest(old);
    }
  }
  // The set exists only while it holds something: it is made for the first request, and
  // removeRequest frees it with the last. cleanupRequests relies on this when it reads begin()
  // after testing just the pointer.
  if (!collOfRequests()) rare().requests = new CollOfRequests;
  collOfRequests()->emplace(r->key(), r);
  AgentRequest::updateRequestCounter(r->getId(), 1, this);
  // A request that has a timeout and no expiration timeout is registered as it stands. In the
  // other cases it is registered only if setupExpirationTimeout succeeds.
  if (r->hasTimeout() && !r->hasExpirationTimeout()) {
    s->addTimeout(r);
  } else if (r->setupExpirationTimeout()) {
    s->addTimeout(r);
  }
  if (r->isNotifyDromaAdd()) r->notifyDroma(AgentRequest::modNotifyDromaAdd);
  if (!r->isNoEvents()) {
    if (r->isEventAfterEval()) {
      s->addForRequestStatusEvaluation(r);
    } else {
      generateRequestCreationEvent(r);
    }
  }
}

// Takes the request off the resource without deleting it. The key alone is not enough, since other
// requests may share it, so the range is searched for this very pointer; 0 means the resource does
// not hold it.
int QelResource::removeRequest(AgentRequest* r) {
  if (!collOfRequests()) return 0;
  auto range = collOfRequests()->equal_range(r->key());
  auto it = range.first;
  while (it != range.second && it->second != r) ++it;
  if (it == range.second) return 0;
  collOfRequests()->erase(it);
  if (collOfRequests()->empty()) {
    delete iv_pRare->requests;
    iv_pRare->requests = nullptr;
  }
  // Removing a lock request clears its lock variable on this resource, so later elections no
  // longer find the lock set.
  if (r->isLock()) resetVariable(r->getLockVariable(), nullptr);
  AgentRequest::updateRequestCounter(r->getId(), 0, this);
  if (r->isNotifyDromaDel()) r->notifyDroma(AgentRequest::modNotifyDromaDel);
  if (!r->isNoEvents() && !r->isEventAfterEval()) generateRequestDeletionEvent(r);
  return 1;
}

// Unlike the overload taking a request, this one deletes what it finds, through the request's
// factory. It handles one request per call, and one that is not a test before a test request.
int QelResource::removeRequest(Handle* id, AgentRequest::Source* source) {
  AgentRequest* r = id ? locateRequest(id, source) : nullptr;
  if (!r) return 0;
  r->getFactory()->deleteRequest(r);
  return 1;
}

int QelResource::removeRequest(const char* id, AgentRequest::Source* source) {
  Handle* h = id ? QelVariable::dictionary()->locateHandle(id) : nullptr;
  return h ? removeRequest(h, source) : 0;
}

// Only requests of the given request id are filtered (all of them when no id is given): the
// instructions name the request id whose requests they mean.
unsigned QelResource::filterRequests(Handle* requestId, const regex_t* pattern, Handle* variableId, const unsigned* mask) {
  unsigned count = 0;
  // Walk over a snapshot of identities: a deletion may reshape the set, and a deleted request's
  // identity no longer resolves.
  std::vector<uint32_t> ids;
  if (collOfRequests()) {
    for (auto& [key, r] : *collOfRequests()) ids.push_back(r->getIdentity());
  }
  for (uint32_t id : ids) {
    AgentRequest* r = AgentRequest::resolve(id);
    if (!r || r->getResource() != this) continue;
    if (requestId && r->getId() != requestId) continue;
    // v is -1 while no test has been made, 0 after a failed one and 1 after a passed one. Only 1
    // deletes, so a call with neither mask nor pattern, or without a variable id, deletes nothing.
    int v = -1;
    Handle* text = nullptr;
    unsigned number = variableId ? r->getVariable(variableId, &text) : 0;
    // A non-zero mask needs one common bit, and a zero mask needs the value 0: mask 6 with value 4
    // passes, mask 0 with value 4 fails. A pattern given as well must then match too; after a
    // failed mask it is not tried.
    if (variableId && mask) v = (*mask != 0 && (number & *mask)) || (*mask == 0 && number == 0) ? 1 : 0;
    if (v != 0 && pattern) {
      v = variableId && text && regexec(pattern, QelImmStr::getText(text), 0, nullptr, 0) == 0 ? 1 : 0;
    }
    if (v == 1) {
      r->getFactory()->deleteRequest(r);
      ++count;
    }
  }
  return count;
}

void QelResource::cleanupRequests() {
  while (collOfRequests()) {
    AgentRequest* r = collOfRequests()->begin()->second;
    // The flag is cleared first because removeRequest would otherwise send the removal
    // notification for each request cleaned up here.
    r->resetNotifyDromaDel();
    r->getFactory()->deleteRequest(r);
  }
}

bool QelResource::holdsVote(const Vote* v) const {
  return collOfVotes() && collOfVotes()->count(v->getIdentity());
}

unsigned QelResource::getNumberOfVotes() const {
  return collOfVotes() ? static_cast<unsigned>(collOfVotes()->size()) : 0;
}

void QelResource::addVote(Vote* v) {
  if (!collOfVotes()) rare().votes = new CollOfVotes;
  // A vote is held once per resource. Adding it again only raises its usage count, which
  // removeVote lowers before it really takes the vote out.
  if (collOfVotes()->count(v->getIdentity())) {
    v->incUsage(this);
    return;
  }
  collOfVotes()->emplace(v->getIdentity(), v);
  v->addResource(this);
  Vote* current = Vote::resolve(getVariable(v->getDescriptorVariable()));
  // Only a vote that beats the current winner can change the result, so a weaker one is kept
  // without queuing an election.
  if (v->isBeating(current, this, 0)) QelStructure::current->addForEvaluation(v, this);
}

// Returns 1 also when other uses remain and the vote stays in the set; 0 means only that this
// resource has no usage of the vote.
int QelResource::removeVote(Vote* v) {
  Vote::UsageDescriptor* u = v->getUsageDescriptor(this);
  if (!u) return 0;
  if (u->decUsage() > 0) return 1;
  removeVote(v, u->getVoteStatus());
  return 1;
}

// Undoes what winning meant for a vote being removed. With fFull a new election is queued and the
// lock is looked after; cleanupVotes passes false, as no successor is wanted there.
void QelResource::removeVoteWinning(Vote* v, unsigned status, bool fFull) {
  QelStructure* s = QelStructure::current;
  const int w = (status & Vote::WINNING_REQUEST) ? 1 : 0;
  AgentRequest* r = v->getRequest();
  v->resetWinningState(this, 1, w);
  if (!r->isLocal() && (w || !r->isNoSubWinPropagation())) s->propagateVote(v, this, 1);
  if (fFull) s->addForEvaluation(v, this);
  if (w) checkForRequestStatusEvaluation(v);
  if (!fFull) return;
  // A lock request leaving clears the lock. If a request winner that is no lock leaves while its
  // lock variable is set, the lock is carried on by a new request instead.
  if (r->isLock()) {
    resetVariable(r->getLockVariable(), nullptr);
  } else if (w && getVariable(r->getLockVariable()) != 0) {
    takeOverLock(v);
  }
}

int QelResource::removeVote(Vote* v, unsigned status) {
  // The vote leaves the set before its winning state is undone, so an election cannot pick it
  // again.
  if (!collOfVotes() || !collOfVotes()->erase(v->getIdentity())) return 0;
  if (status != Vote::PENDING) removeVoteWinning(v, status, true);
  v->removeResource(this);
  // Emptiness is tested only now because takeOverLock above may have added a vote to the set.
  if (collOfVotes() && collOfVotes()->empty()) {
    delete iv_pRare->votes;
    iv_pRare->votes = nullptr;
  }
  return 1;
}

void QelResource::cleanupVotes() {
  while (collOfVotes() && !collOfVotes()->empty()) {
    Vote* v = collOfVotes()->begin()->second;
    collOfVotes()->erase(collOfVotes()->begin());
    // The status must be read before removeResource ends the vote's tie to this resource.
    unsigned status = v->getStatusOn(this);
    if (status != Vote::PENDING) removeVoteWinning(v, status, false);
    v->removeResource(this);
  }
  if (iv_pRare) {
    delete iv_pRare->votes;
    iv_pRare->votes = nullptr;
  }
}

Vote* QelResource::findWinningVote(Handle* requestId, unsigned orderId) const {
  Vote* best = nullptr;
  if (!collOfVotes()) return nullptr;
  for (auto& [id, v] : *collOfVotes()) {
    // Only the low byte of the order id counts: 0x105 elects among the votes of order 5. The first
    // match competes against a null best.
    if (v->getOrderId() == (orderId & 0xFF) && v->getRequest()->getId() == requestId &&
        v->isBeating(best, this, 0))
      best = v;
  }
  return best;
}

// Elects across all order ids of the request id. Votes of the ignored request are left out, as are
// those of this resource's own requests that are void locally.
Vote* QelResource::findRequestWinningVote(Handle* requestId, const AgentRequest* ignore) const {
  Vote* best = nullptr;
  if (!collOfVotes()) return nullptr;
  for (auto& [id, v] : *collOfVotes()) {
    AgentRequest* r = v->getRequest();
    if (r->getId() != requestId || r == ignore) continue;
    if (r->isVoidLocally() && r->getResource() == this) continue;
    if (v->isBeating(best, this, 1)) best = v;
  }
  return best;
}

void QelResource::evaluateVotes(Vote::Evaluation* e) {
  QelStructure* s = QelStructure::current;
  e->removeFromEvaluation(this);
  // The evaluation is queued again before the winners are compared, so this happens even when the
  // winner stays the same.
  s->addForEvaluation(e, this);
  Vote* old = e->getWinningVote(this);
  Vote* now = findWinningVote(e->getRequestId(), e->getOrderId());
  if (old == now) return;
  int w = 0;
  if (old) {
    w = (old->getStatusOn(this) & Vote::WINNING_REQUEST) ? 1 : 0;
    old->resetWinningState(this, 0, w);
    if (!old->getRequest()->isLocal() && !old->getRequest()->isNoSubWinPropagation()) s->propagateVote(old, this, 1);
    if (w) checkForRequestStatusEvaluation(old);
  }
  if (now) {
    // w is set only when old exists, so old can be read here. With the lock still set and a new
    // winner that is no lock, old's request is renewed and the new vote is not marked winning.
    if (w && !now->getRequest()->isLock() && getVariable(old->getRequest()->getLockVariable()) != 0) {
      takeOverLock(old);
      return;
    }
    now->setWinningState(this, 0);
    if (!now->getRequest()->isLocal() && !now->getRequest()->isNoSubWinPropagation()) s->propagateVote(now, this, 0);
  }
}

void QelResource::evaluateRequests(Vote::Evaluation* e) {
  QelStructure* s = QelStructure::current;
  e->removeFromEvaluation(this);
  Vote* old = e->getRequestWinningVote(this);
  Vote* now = findRequestWinningVote(e->getRequestId(), nullptr);
  if (old == now) return;
  if (old) {
    old->resetWinningState(this, 0, -1);
    // Requests without sub-win propagation are propagated at this level, the others in
    // evaluateVotes, so the two methods do not both propagate the same change.
    if (old->getRequest()->isNoSubWinPropagation() && !old->getRequest()->isLocal()) s->propagateVote(old, this, 1);
    checkForRequestStatusEvaluation(old);
  }
  if (now) {
    if (!now->getRequest()->isLock() && getVariable(now->getRequest()->getLockVariable()) != 0) {
      if (old) takeOverLock(old);
      return;
    }
    now->setWinningState(this, 1);
    if (now->getRequest()->isNoSubWinPropagation() && !now->getRequest()->isLocal()) s->propagateVote(now, this, 0);
    checkForRequestStatusEvaluation(now);
  }
}

// Votes propagated from elsewhere belong to another resource's request, whose status is not
// evaluated from here.
void QelResource::checkForRequestStatusEvaluation(Vote* v) {
  if (v->getRequest()->getResource() == this) QelStructure::current->addForRequestStatusEvaluation(v->getRequest());
}

// Places a new request built from the losing one, with its unmasked order id. Going through
// addRequest gives it a vote of its own and leaves the outcome to a later election.
void QelResource::takeOverLock(Vote* losing) {
  addRequest(new QelResource::Request(losing->getUnmaskedOrderId(), losing->getRequest(), this));
}

void QelResource::propagateWinningVotes(QelRelationship* rel, QelResource* partner, int fRemove) {
  if (!collOfVotes()) return;
  // The winners are collected first so that propagation does not run while the vote set is being
  // walked.
  std::vector<Vote*> winners;
  for (auto& [id, v] : *collOfVotes()) {
    if (!v->getRequest()->isLocal() && v->isWinningOn(this)) winners.push_back(v);
  }
  for (Vote* v : winners) QelStructure::current->propagateWinningVote(partner, v, rel, fRemove);
}
