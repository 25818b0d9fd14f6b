// Winning-request operations of a resource and the life of a resource request: notifications,
// timeouts, status evaluation, persistence.
#include <string>
#include <vector>

#include "engine/core/qel_structure.h"
#include "engine/model/qel_resource.h"
#include "engine/model/qel_resource_message.h"

using AgentRequest = QelAgent::Request;
using Vote = QelAgent::Request::Vote;
using WinningVoteDescriptor = QelAgent::Request::WinningVoteDescriptor;

namespace {
// Can be null: the callers below test it before they queue, look up or restore anything.
QelStructure* structure() { return QelStructure::current; }
QelImmStr intern(const char* text) { return QelImmStr(text, QelVariable::dictionary()); }
}  // namespace

// --- Winning requests ---

Vote* QelResource::winningVoteOwnedHere(const WinningVoteDescriptor& d) {
  // The winning vote seen at this resource may belong to a request made on another resource; such
  // a vote comes back as null, so removing or satisfying touches only a request held here.
  Vote* v = d.getWinningVote(this);
  return v && v->getRequest()->getResource() == this ? v : nullptr;
}

// Returns 0 and changes nothing when there is no winner or the winner sits on another resource.
// The request goes through its own factory, and `r` must not be used after that.
int QelResource::removeWinningRequest(const char* requestType) {
  WinningVoteDescriptor d(intern(requestType).getHandle());
  Vote* v = winningVoteOwnedHere(d);
  if (!v) return 0;
  AgentRequest* r = v->getRequest();
  r->getFactory()->deleteRequest(r);
  return 1;
}

int QelResource::satisfyWinningRequest(const char* requestType) {
  WinningVoteDescriptor d(intern(requestType).getHandle());
  Vote* v = winningVoteOwnedHere(d);
  if (!v) return 0;
  AgentRequest* r = v->getRequest();
  // The status bit and the queued evaluation happen only the first time; the evaluation then deals
  // with the timeout and the satisfy message. The notification further down is repeated on each
  // call, even for a request already satisfied.
  if (!(r->getStatus() & AgentRequest::stsSatisfied)) {
    r->setStatus(r->getStatus() | AgentRequest::stsSatisfied);
    if (structure()) structure()->addForRequestStatusEvaluation(r);
  }
  if (r->isNotifyDromaAdd() || r->isNotifyDromaDel()) r->notifyDroma(0);
  return 1;
}

// The lock variable's number is a nesting count. Two locks take it 0 to 1 to 2; the first unlock
// brings it back to 1, and the second takes the path that really releases the lock.
void QelResource::lockWinningRequest(const char* requestType) {
  WinningVoteDescriptor d(intern(requestType).getHandle());
  Handle* text = nullptr;
  unsigned n = getVariable(d.getRequestLockVariable(), &text);
  // True only for n == 0, the first lock. The text written then records whether a winner existed:
  // null with a winning vote, "Default" without one. Deeper locks carry the existing text over
  // unchanged.
  if (n + 1 == 1) {
    QelImmStr lockText(d.getWinningVote(this) ? nullptr : "Default", QelVariable::dictionary());
    setVariable(d.getRequestLockVariable(), 1, lockText.getHandle(), 1, corrPlainChange);
  } else {
    QelImmStr keep(text);
    setVariable(d.getRequestLockVariable(), n + 1, keep.getHandle(), 1, corrPlainChange);
  }
}

int QelResource::unlockWinningRequest(const char* requestType) {
  WinningVoteDescriptor d(intern(requestType).getHandle());
  Handle* text = nullptr;
  unsigned n = getVariable(d.getRequestLockVariable(), &text);
  if (n == 0) return 0;
  if (n > 1) {
    QelImmStr keep(text);
    setVariable(d.getRequestLockVariable(), n - 1, keep.getHandle(), 1, corrPlainChange);
    return 1;
  }
  // The last lock is being released (n is 1). A winning request that is itself a lock is deleted,
  // and the reset below is skipped for it.
  Vote* v = d.getWinningVote(this);
  if (v && v->getRequest()->isLock()) {
    // Its removal resets the lock variable.
    AgentRequest* r = v->getRequest();
    r->getFactory()->deleteRequest(r);
    return 1;
  }
  resetVariable(d.getRequestLockVariable(), nullptr);
  // With no winning vote, the request type is queued for evaluation on this resource; an existing
  // winner that is not a lock stays as it is.
  if (!v && structure()) structure()->addForEvaluation(d, this);
  return 1;
}

// --- The resource request ---

QelResource::Request::Factory QelResource::Request::cv_factory;
unsigned QelResource::Request::cv_uNumOfTestRequests = 0;

QelResource::Request::Request(Handle* id, Source* source, unsigned orderId, unsigned priority, QelResource* resource,
                              unsigned modifiers, unsigned timeoutDate, unsigned timeoutTime,
                              unsigned expirationDate, unsigned expirationTime)
    : QelAgent::Request(id, source, orderId, priority, resource, modifiers, timeoutDate, timeoutTime,
                        expirationDate, expirationTime) {
  if (isTest()) ++cv_uNumOfTestRequests;
}

QelResource::Request::Request(unsigned orderId, QelAgent::Request* losing, QelResource* resource)
    : QelAgent::Request(orderId, losing, resource) {}

QelResource::Request::Request(const Saved& saved, QelResource* resource) : QelAgent::Request(saved, resource) {
  if (isTest()) ++cv_uNumOfTestRequests;
}

QelResource::Request::~Request() {
  if (isTest()) --cv_uNumOfTestRequests;
}

void QelResource::Request::sendNotifyMessage(Handle* messageId) {
  sendNotifyMessage(QelImmStr::getText(messageId).c_str());
}

void QelResource::Request::sendNotifyMessage(const char* messageId) {
  QelStructure* s = structure();
  Message* m = s ? s->locateMessage(messageId) : nullptr;
  QelResource* r = getResource();
  // A null structure leaves `m` null too, so it ends here and `s` can be used freely below.
  if (!m || !r) {
    // Also outside a work item (a timeout): then there is no context to tell.
    QelStructure::setRetCodeOnCurrentContext("sendNotifyMessage", 5881, QelDataVector::rcWorkItemError,
                             QelDataVector::rsnMessageNotFound, messageId);
    return;
  }
  // The message inserts go by position: request id, formatted order history, then the source id,
  // which is null for a request without a source.
  std::vector<QelImmStr> strings;
  strings.emplace_back(getId());
  strings.push_back(r->formatVariableHistory(nullptr, getOrderHistoryVariable(), getOrderId(), nullptr));
  strings.emplace_back(getSource() ? getSource()->getId().getHandle() : nullptr);
  r->sendMessage(m, r->getId().getHandle(), strings);
  // QelGlobals gets a second copy under the original resource's id; the test keeps a request on
  // QelGlobals itself from being reported twice.
  QelResource* globals = s->locateResource("QelGlobals");
  if (globals && globals != r) globals->sendMessage(m, r->getId().getHandle(), strings);
}

void QelResource::Request::processTimeout() {
  QelAgent::Request::processTimeout();
  // An expiration timeout means the first timeout is already over, so this second expiry ends the
  // request. The message goes out before the deletion because it reads the request's id, history
  // and source, and the return is needed because `this` is gone.
  if (hasExpirationTimeout()) {
    sendNotifyMessage("QELL6288I");
    getFactory()->deleteRequest(this);
    return;
  }
  if (isTimeoutCancel()) {
    sendNotifyMessage("QELL6285I");
    getFactory()->deleteRequest(this);
    return;
  }
  if (isTimeoutNotify()) sendNotifyMessage("QELL6284I");
  // A request that survives its timeout moves to its expiration phase: it is queued again only if
  // an expiration could be set up.
  if (setupExpirationTimeout() && structure()) structure()->addTimeout(this);
  handlePersistentUpdate();
}

void QelResource::Request::resetTimeout() {
  if (structure()) structure()->removeTimeout(this);
  setToNull();
}

void QelResource::Request::evaluateStatus() {
  QelStructure* s = structure();
  unsigned status = getStatus();
  if (status & stsSatisfied) {
    // A satisfied request still queued for its ordinary timeout swaps it for the expiration one.
    // One already waiting to expire is left alone, so a repeated evaluation does not restart its
    // time.
    if (s && s->holdsTimeout(this) && !hasExpirationTimeout()) {
      resetTimeout();
      if (setupExpirationTimeout()) s->addTimeout(this);
    }
    if (isSatisfyNotify()) {
      sendNotifyMessage("QELL6286I");
      // Cleared after sending, so later evaluations do not send the message again.
      resetSatisfyNotify();
    }
  }
  status = getStatus();
  // Winning and lost replace each other. A request that was winning and no longer is becomes lost;
  // one that never won keeps its status, without the lost bit.
  if (getResource() && isWinningOn(getResource())) {
    setStatus((status & ~static_cast<unsigned>(stsLost)) | stsWinning);
  } else if (status & stsWinning) {
    setStatus((status & ~static_cast<unsigned>(stsWinning)) | stsLost);
  }
  if (isEventAfterEval()) {
    if (!isNoEvents() && getResource()) getResource()->generateRequestCreationEvent(this);
    resetEventAfterEval();
  }
  handlePersistentUpdate();
  if (s) s->removeFromRequestStatusEvaluation(this);
}

void QelResource::Request::setupPersistentDescriptor(PersistentDescriptor* d) const {
  setupCommonDescriptor(d);
  // A request without a resource is saved with a null id, and restoreObject gives null for such a
  // record.
  d->hResourceId = getResource() ? getResource()->getId().getPersistentHandle() : nullptr;
  d->uTimeoutDate = getTimeoutDate();
  d->uTimeoutTime = getTimeoutTime();
  d->uExpiredDate = getExpirationDate();
  d->uExpiredTime = getExpirationTime();
  d->hExpiredTimeRefId = QelImmStr::getPersistentHandle(getExpirationTimeRefId());
}

QelResource::Request* QelResource::Request::Factory::restoreObject(const PersistentDescriptor* d) {
  QelStructure* s = structure();
  Handle* id = QelVariable::locateSavedHandle(d->hRequestId);
  Handle* resId = QelVariable::locateSavedHandle(d->hResourceId);
  QelResource* r = s && resId ? s->locateResource(resId) : nullptr;
  // The resource must already be restored when its requests are; otherwise the record yields no
  // request.
  if (!r || !id) return nullptr;
  Handle* sourceId = QelVariable::locateSavedHandle(d->hSourceId);
  Saved saved = savedOf(d, id, s->locateOrAddRequestSource(sourceId ? QelImmStr::getText(sourceId).c_str() : "", 0));
  saved.uTimeoutDate = d->uTimeoutDate;
  saved.uTimeoutTime = d->uTimeoutTime;
  saved.uExpirationDate = d->uExpiredDate;
  saved.uExpirationTime = d->uExpiredTime;
  saved.hExpirationTimeRefId = QelVariable::locateSavedHandle(d->hExpiredTimeRefId);
  auto* q = new Request(saved, r);
  // The variables are filled in before the resource receives the request, so it is complete when
  // it is added.
  q->restoreVariables(d);
  r->addOrReplaceRequest(q);
  return q;
}
