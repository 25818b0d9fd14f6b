#include "engine/agent/qel_agent.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "engine/core/qel_structure.h"
#include "engine/model/qel_resource.h"

namespace {

// Identities start at 1 (0 means "none" in a variable) and are never reused while the process
// lives, so a stale number in a variable resolves to null rather than to another object.
template <class T>
struct Registry {
  std::unordered_map<uint32_t, T*> live;
  uint32_t next = 1;
  uint32_t enter(T* t) {
    uint32_t id = next++;
    if (next == 0) next = 1;
    live[id] = t;
    return id;
  }
  T* resolve(uint32_t id) const {
    auto it = live.find(id);
    return it == live.end() ? nullptr : it->second;
  }
};
Registry<QelAgent::Request>& requests() {
  static Registry<QelAgent::Request> r;
  return r;
}
Registry<QelAgent::Request::Vote>& votes() {
  static Registry<QelAgent::Request::Vote> r;
  return r;
}

QelImmStr intern(const std::string& text) { return QelImmStr(text.c_str(), QelVariable::dictionary()); }

}  // namespace

QelAgent* g_pDromaAgent = nullptr;
QelAgent::Link::Factory QelAgent::Link::cv_factory;
QelAgent::Request::Factory QelAgent::Request::cv_factory;
unsigned QelAgent::Request::cv_uDromaNotifications = 0;

QelAgent::~QelAgent() {
  while (!iv_collOfLinks.empty()) {
    Link* l = iv_collOfLinks.begin()->second;
    l->getFactory()->deleteLink(l);
  }
}

QelAgent::Link* QelAgent::newLink(Role* role, QelResource* resource) { return new Link(this, role, resource); }

QelAgent::Link* QelAgent::locateOrAddLink(Role* role, QelResource* resource, int fLocateOnly) {
  auto it = iv_collOfLinks.find({role, resource});
  if (it != iv_collOfLinks.end()) return it->second;
  if (fLocateOnly) return nullptr;
  Link* l = newLink(role, resource);
  iv_collOfLinks[{role, resource}] = l;
  resource->resetVariable(role->getDisconnectVariable(), nullptr);
  role->linkRequiredTriggers(resource);
  return l;
}

QelAgent::Link::~Link() {
  iv_pAgent->iv_collOfLinks.erase({iv_pRole, iv_pResource});
  iv_pResource->unlink(this);
}

QelAgent::Role::Role(const char* id, int fShared, unsigned disconnectOrderId)
    : iv_fShared(fShared),
      iv_uDisconnectOrderId(disconnectOrderId),
      iv_strId(id, QelVariable::dictionary()),
      iv_strDisconnectVar(intern(std::string("agent/disconnect/") + id)) {}

void QelAgent::Role::addRequiredTrigger(const char* triggerId) {
  iv_collOfRequiredTriggers.emplace_back(triggerId, QelVariable::dictionary());
}

void QelAgent::Role::linkRequiredTriggers(QelResource* resource) {
  for (const QelImmStr& id : iv_collOfRequiredTriggers) {
    resource->linkToTrigger(QelStructure::current->locateTrigger(id.getHandle()), id.getHandle(), nullptr);
  }
}

void QelAgent::Role::unlinkRequiredTriggers(QelResource* resource) {
  for (const QelImmStr& id : iv_collOfRequiredTriggers) resource->unlinkFromTrigger(id.getHandle(), nullptr);
}

// --- Requests ---

QelAgent::Request::Request(QelImmStr::Handle* id, Source* source, unsigned orderId, unsigned priority,
                           QelResource* resource, unsigned modifiers, unsigned timeoutDate,
                           unsigned timeoutTime, unsigned expirationDate, unsigned expirationTime)
    : QelTimeout(0, 0, timeoutDate, timeoutTime, static_cast<QelImmStr::Handle*>(nullptr)),
      iv_strId(id),
      iv_pSource(source),
      iv_uOrderId(orderId),
      iv_uPriority(priority),
      iv_pResource(resource),
      iv_uModifiers(modifiers),
      iv_uExpirationDate(expirationDate),
      iv_uExpirationTime(expirationTime) {
  enterRegistry();
}

QelAgent::Request::Request(unsigned orderId, Request* losing, QelResource* resource)
    : iv_strId(losing->getId()),
      iv_pSource(QelStructure::current->locateOrAddRequestSource(
          (std::string("LOCK-") + QelImmStr::getText(losing->getSource()->getId().getHandle()).c_str()).c_str(), 0)),
      iv_uOrderId(orderId),
      iv_uPriority(losing->iv_uPriority),
      iv_pResource(resource),
      iv_uModifiers(modLocal),
      iv_uStatus(stsLock),
      iv_uExpirationDate(0),
      iv_uExpirationTime(0),
      iv_collOfVariables(losing->iv_collOfVariables) {
  enterRegistry();
  iv_pSource->addRequest(this);
}

QelAgent::Request::Request(const Saved& saved, QelResource* resource)
    : QelTimeout(0, 0, saved.uTimeoutDate, saved.uTimeoutTime, static_cast<QelImmStr::Handle*>(nullptr)),
      iv_strId(saved.hId),
      iv_pSource(saved.pSource),
      iv_uOrderId(saved.uOrderId),
      iv_uPriority(saved.uPriority),
      iv_pResource(resource),
      iv_uModifiers(saved.uModifiers),
      iv_uStatus(saved.uStatus),
      iv_uExpirationDate(saved.uExpirationDate),
      iv_uExpirationTime(saved.uExpirationTime),
      iv_strExpirationTimeRefId(saved.hExpirationTimeRefId) {
  enterRegistry();
  // Ids given after a restore are greater than every restored one.
  iv_uGlobalId = saved.uGlobalId;
  if (saved.uGlobalId > cv_uLastGlobalId) cv_uLastGlobalId = saved.uGlobalId;
  iv_tmCreation.set(saved.uCreationDate, saved.uCreationTime);
  if (iv_pSource) iv_pSource->addRequest(this);
}

uint64_t QelAgent::Request::cv_uLastGlobalId = 0;

void QelAgent::Request::enterRegistry() {
  iv_uIdentity = requests().enter(this);
  iv_uGlobalId = ++cv_uLastGlobalId;
  iv_tmCreation = QelStructure::current ? QelStructure::current->getStartTime() : QelStructure::currentTime();
  iv_strLockVar = intern(std::string("request/") + QelImmStr::getText(getId()).c_str() + "/lock");
  iv_strOrderHistoryVar = intern(std::string("request/history/") + QelImmStr::getText(getId()).c_str());
}

void QelAgent::Request::processTimeout() {
  iv_uStatus |= stsTimedout;
  setToNull();
}

void QelAgent::Request::forEachVariable(VariableFunc fn, void* param) const {
  std::vector<QelImmStr::Handle*> ids;
  for (const auto& [id, value] : iv_collOfVariables) ids.push_back(id);
  std::sort(ids.begin(), ids.end(), QelHandleTextLess());
  for (QelImmStr::Handle* id : ids) {
    const auto& value = iv_collOfVariables.at(id);
    fn(id, value.first, value.second.getHandle(), param);
  }
}

QelAgent::Request::~Request() {
  if (iv_pResource) iv_pResource->removeRequest(this);
  if (QelStructure::current) {
    QelStructure::current->removeTimeout(this);
    QelStructure::current->removeFromRequestStatusEvaluation(this);
  }
  for (auto& [id, value] : iv_collOfVariables) QelImmStr::releaseHandle(id);
  while (!iv_collOfVotes.empty()) {
    Vote* v = iv_collOfVotes.begin()->second;
    iv_collOfVotes.erase(iv_collOfVotes.begin());
    delete v;
  }
  if (iv_pSource) iv_pSource->removeRequest(this);
  requests().live.erase(iv_uIdentity);
}

QelAgent::Request* QelAgent::Request::resolve(uint32_t identity) { return requests().resolve(identity); }

QelImmStr::Handle* QelAgent::Request::ownerIdOf(QelResource* resource) { return resource->getId().getHandle(); }

int QelAgent::Request::setupExpirationTimeout() {
  if (iv_uExpirationDate == 0) return 0;
  // The expiration is given in its time reference (none: GMT); the reference converts the end.
  const QelTime::Stamp begin = getBeg();
  getEnd().set(iv_uExpirationDate, iv_uExpirationTime);
  QelStructure* s = QelStructure::current;
  setTimeRef(s ? s->locateTimeRef(iv_strExpirationTimeRefId.getHandle()) : nullptr);
  getBeg() = begin;
  iv_uStatus |= stsExpirationTimeout;
  return 1;
}

QelAgent::Request::Vote* QelAgent::Request::getVote(unsigned orderWord) {
  Vote*& v = iv_collOfVotes[orderWord];
  if (!v) v = new Vote(this, orderWord);
  return v;
}

unsigned QelAgent::Request::getVariable(QelImmStr::Handle* id, QelImmStr::Handle** text) const {
  auto it = iv_collOfVariables.find(id);
  if (it == iv_collOfVariables.end()) {
    if (text) *text = nullptr;
    return 0;
  }
  if (text) *text = it->second.second.getHandle();
  return it->second.first;
}

void QelAgent::Request::setRequestVariable(const char* id, unsigned number, const char* text) {
  QelImmStr hId(id, QelVariable::dictionary());
  QelImmStr hText(text, QelVariable::dictionary());
  auto [it, added] = iv_collOfVariables.try_emplace(hId.getHandle(), number, hText);
  if (added) {
    QelImmStr::incUsage(hId.getHandle());  // the key keeps one usage until the request goes
  } else {
    it->second = {number, hText};
  }
}

void QelAgent::Request::writeVariables(QelResource* resource, int fReset) const {
  for (const auto& [id, value] : iv_collOfVariables) {
    if (fReset) {
      resource->resetVariable(id, nullptr);
    } else {
      resource->setVariable(id, value.first, value.second.getHandle(), 0, nullptr);
    }
  }
}

int QelAgent::Request::isWinningOn(QelResource* resource) const {
  if (resource == iv_pResource) {
    auto it = iv_collOfVotes.find(iv_uOrderId);
    return it != iv_collOfVotes.end() && (it->second->getStatusOn(resource) & Vote::WINNING_REQUEST);
  }
  for (const auto& [word, v] : iv_collOfVotes) {
    if (v->getStatusOn(resource) & Vote::WINNING_REQUEST) return 1;
  }
  return 0;
}

QelImmStr QelAgent::Request::formatHistory(QelResource* resource, Vote* vote) const {
  const bool incomplete = iv_pResource == nullptr || iv_pSource == nullptr;
  auto line = [&](QelImmStr::Handle* var, unsigned number) {
    return std::string(QelImmStr::getText(resource->formatVariableHistory(nullptr, var, number, nullptr).getHandle()).c_str());
  };
  std::string text = "QELL6182I Winning vote for ";
  text += QelImmStr::getText(getId()).c_str();
  text += " changed<nl>Propagated action: " + line(getOrderHistoryVariable(), vote ? vote->getOrderId() : 0);
  text += "<nl>Request action: " + line(getOrderHistoryVariable(), iv_uOrderId);
  text += "<nl>Request entry: ";
  text += incomplete ? "UNKNOWN OWNER" : QelImmStr::getText(iv_pResource->getId().getHandle()).c_str();
  QelImmStr priority = intern(std::string("request/") + QelImmStr::getText(getId()).c_str() + "/priority");
  text += "<nl>Request priority: " + line(priority.getHandle(), iv_uPriority);
  text += "<nl>Request source: ";
  text += incomplete ? "UNKNOWN SOURCE" : QelImmStr::getText(iv_pSource->getId().getHandle()).c_str();
  if (incomplete) {
    for (const auto& [id, value] : iv_collOfVariables) {
      text += "<nl>";
      text += QelImmStr::getText(resource->formatVariableHistory("Request variable ", id, value.first,
                                                                 value.second.getHandle()).getHandle()).c_str();
    }
  }
  return intern(text);
}

void QelAgent::Request::notifyDroma(unsigned what) {
  if (what) ++cv_uDromaNotifications;
}

void QelAgent::Request::updateRequestCounter(QelImmStr::Handle* id, int fAdd, QelResource* resource) {
  QelImmStr var = intern(std::string("request/") + QelImmStr::getText(id).c_str() + "/counter");
  unsigned n = resource->getVariable(var.getHandle());
  resource->setVariable(var.getHandle(), fAdd ? n + 1 : n - 1, static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
}

QelAgent::Request::Source::Source(const char* name) : iv_strId(name, QelVariable::dictionary()) {}

QelAgent::Request::Source::~Source() {
  while (!iv_collOfRequests.empty()) {
    Request* r = *iv_collOfRequests.begin();
    r->getFactory()->deleteRequest(r);
  }
}

// --- Votes ---

QelAgent::Request::Vote::Vote(Request* request, unsigned orderWord)
    : iv_pRequest(request), iv_uOrderId(orderWord), iv_uIdentity(votes().enter(this)) {
  std::string name = std::string("request/") + QelImmStr::getText(request->getId()).c_str() + "/";
  name += static_cast<char>(orderWord & 0xFF);
  iv_strDescriptorVar = intern(name);
}

QelAgent::Request::Vote::~Vote() {
  while (!iv_collOfUsageDescriptors.empty()) {
    auto it = iv_collOfUsageDescriptors.begin();
    QelResource* r = it->first;
    r->removeVote(this, it->second.iv_voteStatus);
    iv_collOfUsageDescriptors.erase(r);
  }
  votes().live.erase(iv_uIdentity);
}

QelAgent::Request::Vote* QelAgent::Request::Vote::resolve(uint32_t identity) { return votes().resolve(identity); }

unsigned QelAgent::Request::Vote::getPriority() const { return iv_uOrderId + iv_pRequest->getPriority(); }

unsigned QelAgent::Request::Vote::getStatusOn(QelResource* r) const {
  auto it = iv_collOfUsageDescriptors.find(r);
  return it == iv_collOfUsageDescriptors.end() ? MISSING : it->second.iv_voteStatus;
}

QelAgent::Request::Vote::UsageDescriptor* QelAgent::Request::Vote::getUsageDescriptor(QelResource* r) {
  auto it = iv_collOfUsageDescriptors.find(r);
  return it == iv_collOfUsageDescriptors.end() ? nullptr : &it->second;
}

void QelAgent::Request::Vote::addResource(QelResource* r) { iv_collOfUsageDescriptors.try_emplace(r); }

unsigned QelAgent::Request::Vote::incUsage(QelResource* r) {
  UsageDescriptor* u = getUsageDescriptor(r);
  return u ? ++u->iv_uUsage : 0;
}

int QelAgent::Request::Vote::removeResource(QelResource* r) { return iv_collOfUsageDescriptors.erase(r) ? 1 : 0; }

int QelAgent::Request::Vote::isBeating(const Vote* other, const QelResource* resource, int fRequestLevel) const {
  if (iv_pRequest->isLock()) return 1;
  if (fRequestLevel) {
    if (iv_pRequest->isVoidLocally() && iv_pRequest->getResource() == resource) return 0;
    if (other && other->iv_pRequest->isVoidLocally() && other->iv_pRequest->getResource() == resource) return 1;
  }
  if (!other) return 1;
  if (other->iv_pRequest->isLock()) return 0;
  if (getPriority() != other->getPriority()) return getPriority() > other->getPriority();
  return iv_pRequest->getGlobalId() < other->iv_pRequest->getGlobalId();
}

void QelAgent::Request::Vote::setWinningState(QelResource* r, int fWinningRequest) {
  UsageDescriptor* u = getUsageDescriptor(r);
  if (!u) return;
  if (fWinningRequest) {
    u->iv_voteStatus = WINNING | WINNING_REQUEST;
    // "request/" + id: the winning order id (with the owner bit on the request's own resource)
    // and, as text, the winning request's identity.
    WinningVoteDescriptor d(iv_pRequest->getId());
    unsigned number = (iv_uOrderId & 0x3FFFFFFF) | (r == iv_pRequest->getResource() ? 0x80000000u : 0);
    r->setVariable(d.getRequestDescriptorVariable(), number,
                   std::to_string(iv_pRequest->getIdentity()).c_str(), 0, nullptr);
    iv_pRequest->writeVariables(r, 0);
  } else {
    u->iv_voteStatus = WINNING;
    r->setVariable(getDescriptorVariable(), iv_uIdentity, static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
  }
}

void QelAgent::Request::Vote::resetWinningState(QelResource* r, int fRemovedVote, unsigned fWinningRequest) {
  UsageDescriptor* u = getUsageDescriptor(r);
  if (!fRemovedVote && u) u->iv_voteStatus = fWinningRequest == ~0u ? WINNING : PENDING;
  if (fWinningRequest != ~0u) r->resetVariable(getDescriptorVariable(), nullptr);
  if (fWinningRequest) {
    WinningVoteDescriptor d(iv_pRequest->getId());
    r->resetVariable(d.getRequestDescriptorVariable(), nullptr);
    iv_pRequest->writeVariables(r, 1);
  }
}

QelAgent::Request::WinningVoteDescriptor::WinningVoteDescriptor(QelImmStr::Handle* requestId)
    : iv_strRequestId(requestId),
      iv_strLockVar(intern(std::string("request/") + QelImmStr::getText(requestId).c_str() + "/lock")),
      iv_strDescriptorVar(intern(std::string("request/") + QelImmStr::getText(requestId).c_str())) {}

QelAgent::Request::Vote* QelAgent::Request::WinningVoteDescriptor::getWinningVote(QelResource* resource) const {
  QelImmStr::Handle* text = nullptr;
  unsigned number = resource->getVariable(iv_strDescriptorVar.getHandle(), &text);
  if (!text) return nullptr;
  // The text holds the winning request's identity in decimal (never an address); a stale or
  // malformed one resolves to null.
  char* end = nullptr;
  unsigned long id = std::strtoul(QelImmStr::getText(text), &end, 10);
  if (!end || *end != '\0' || id > 0xFFFFFFFFul) return nullptr;
  Request* r = Request::resolve(static_cast<uint32_t>(id));
  return r ? r->getVote(number & 0x3FFFFFFF) : nullptr;
}

QelAgent::Request::Vote* QelAgent::Request::Vote::Evaluation::getWinningVote(QelResource* r) const {
  std::string name = std::string("request/") + QelImmStr::getText(getRequestId()).c_str() + "/";
  name += static_cast<char>(iv_uOrderId & 0xFF);
  QelImmStr::Handle* h = QelVariable::dictionary()->locateHandle(name.c_str());
  unsigned id = h ? r->getVariable(h) : 0;
  return id ? Vote::resolve(id) : nullptr;
}
