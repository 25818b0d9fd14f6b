// Votes: usage on resources, the precedence rule, winning state; the winning-vote descriptor and
// the queued elections.
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "engine/agent/qel_agent.h"
#include "engine/core/qel_structure.h"
#include "engine/model/qel_resource.h"

namespace {

struct Registry {
  std::unordered_map<uint32_t, QelAgent::Request::Vote*> live;
  uint32_t next = 1;
  uint32_t enter(QelAgent::Request::Vote* t) {
    uint32_t id = next++;
    if (next == 0) next = 1;
    live[id] = t;
    return id;
  }
};
Registry& votes() {
  static Registry r;
  return r;
}

QelImmStr intern(const std::string& text) { return QelImmStr(text.c_str(), QelVariable::dictionary()); }

}  // namespace

using Vote = QelAgent::Request::Vote;

QelImmStr Vote::descriptorName(QelImmStr::Handle* requestId, unsigned orderId) {
  std::string name = std::string("request/") + QelImmStr::getText(requestId).c_str() + "/";
  name += static_cast<char>(orderId & 0xFF);
  // The order id's character may be 0: the name is interned with its length, so order 0 has
  // a name of its own (never "request/<id>/").
  QelImmStr::Dictionary* d = QelVariable::dictionary();
  if (!d) return QelImmStr();
  QelImmStr::Handle* h = d->acquireHandle(QelImmStr::String(name.c_str(), unsigned(name.size())));
  QelImmStr owned(h);
  QelImmStr::decUsage(h);
  return owned;
}

Vote::Vote(Request* request, unsigned orderWord)
    : iv_pRequest(request),
      iv_uOrderId(orderWord),
      iv_uIdentity(votes().enter(this)),
      iv_strDescriptorVar(descriptorName(request->getId(), orderWord)) {}

Vote::~Vote() {
  while (!iv_collOfUsageDescriptors.empty()) {
    auto it = iv_collOfUsageDescriptors.begin();
    QelResource* r = it->first;
    r->removeVote(this, it->second->iv_voteStatus);
    removeResource(r);
  }
  votes().live.erase(iv_uIdentity);
}

Vote* Vote::resolve(uint32_t identity) {
  if (identity == 0) return nullptr;
  auto it = votes().live.find(identity);
  return it == votes().live.end() ? nullptr : it->second;
}

unsigned Vote::getPriority() const { return iv_uOrderId + iv_pRequest->getPriority(); }

unsigned Vote::getEffectiveRequestPriority() const { return (iv_uOrderId & ~0xFFu) + iv_pRequest->getPriority(); }

unsigned Vote::getStatusOn(const QelResource* r) const {
  auto it = iv_collOfUsageDescriptors.find(const_cast<QelResource*>(r));
  return it == iv_collOfUsageDescriptors.end() ? MISSING : it->second->iv_voteStatus;
}

Vote::UsageDescriptor* Vote::getUsageDescriptor(QelResource* r) {
  auto it = iv_collOfUsageDescriptors.find(r);
  return it == iv_collOfUsageDescriptors.end() ? nullptr : it->second;
}

void Vote::addResource(QelResource* r) {
  auto [it, added] = iv_collOfUsageDescriptors.try_emplace(r, nullptr);
  if (added) it->second = new UsageDescriptor(r);
}

unsigned Vote::incUsage(QelResource* r) {
  UsageDescriptor* u = getUsageDescriptor(r);
  return u ? u->incUsage() : 0;
}

int Vote::removeResource(QelResource* r) {
  auto it = iv_collOfUsageDescriptors.find(r);
  if (it == iv_collOfUsageDescriptors.end()) return 0;
  delete it->second;
  iv_collOfUsageDescriptors.erase(it);
  return 1;
}

int Vote::removeFrom(QelResource* r) {
  UsageDescriptor* u = getUsageDescriptor(r);
  if (!u) return 0;
  r->removeVote(this, u->iv_voteStatus);
  removeResource(r);
  return 1;
}

int Vote::isBeating(const Vote* other, const QelResource* resource, int checkLocal) const {
  const Request* mine = iv_pRequest;
  if (mine->isLock()) return 1;
  if (checkLocal) {
    if (mine->getResource() == resource && mine->isVoidLocally()) return 0;
    if (!other) return 1;
    if (other->iv_pRequest->getResource() == resource && other->iv_pRequest->isVoidLocally()) return 1;
  }
  if (!other) return 1;
  const Request* theirs = other->iv_pRequest;
  if (theirs->isLock()) return 0;
  const unsigned p = getPriority(), q = other->getPriority();
  if (p != q) return p > q ? 1 : 0;
  if (mine->getGIdHI() != theirs->getGIdHI()) return mine->getGIdHI() < theirs->getGIdHI() ? 1 : 0;
  return mine->getGIdLO() < theirs->getGIdLO() ? 1 : 0;
}

void Vote::setWinningState(QelResource* r, int requestWinner) {
  UsageDescriptor* u = getUsageDescriptor(r);
  if (!u) return;
  if (requestWinner) {
    u->iv_voteStatus = WINNING | WINNING_REQUEST;
    iv_pRequest->setVariables(r, this);
  } else {
    u->iv_voteStatus = WINNING;
    r->setVariable(getDescriptorVariable(), iv_uIdentity, static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
  }
}

void Vote::resetWinningState(QelResource* r, int keepUsage, int mode) {
  if (!keepUsage) {
    UsageDescriptor* u = getUsageDescriptor(r);
    if (!u) return;
    u->iv_voteStatus = mode == -1 ? WINNING : PENDING;
  }
  if (mode != -1) r->resetVariable(getDescriptorVariable(), nullptr);
  if (mode != 0) iv_pRequest->resetVariables(r);
}

// --- winning-vote descriptor ---

QelAgent::Request::WinningVoteDescriptor::WinningVoteDescriptor(QelImmStr::Handle* requestId)
    : iv_strRequestId(requestId),
      iv_strLockVar(intern(std::string("request/") + QelImmStr::getText(requestId).c_str() + "/lock")),
      iv_strDescriptorVar(intern(std::string("request/") + QelImmStr::getText(requestId).c_str())) {}

QelAgent::Request::WinningVoteDescriptor::WinningVoteDescriptor(const char* requestId)
    : WinningVoteDescriptor(intern(requestId ? requestId : "").getHandle()) {}

Vote* QelAgent::Request::WinningVoteDescriptor::getWinningVote(const QelResource* resource,
                                                               QelImmStr::Handle* descriptorVar) {
  QelImmStr::Handle* text = nullptr;
  resource->getVariable(descriptorVar, &text);
  if (!text) return nullptr;
  // The first field is the winning vote's identity in decimal (never an address); a stale or
  // malformed one, or a vote of another request id, resolves to null.
  const char* s = QelImmStr::getText(text).c_str();
  char* end = nullptr;
  unsigned long id = std::strtoul(s, &end, 10);
  if (end == s || (*end != '\0' && *end != ' ') || id > 0xFFFFFFFFul) return nullptr;
  Vote* v = Vote::resolve(static_cast<uint32_t>(id));
  return v && v->getRequest()->getDescriptorVariable() == descriptorVar ? v : nullptr;
}

Vote* QelAgent::Request::WinningVoteDescriptor::getWinningVote(const QelResource* resource) const {
  return getWinningVote(resource, iv_strDescriptorVar.getHandle());
}

// --- evaluations ---

Vote::Evaluation::Evaluation(QelImmStr::Handle* requestId, unsigned orderId, QelImmStr::Handle* voteDescriptor)
    : iv_strRequestId(requestId), iv_uOrderId(orderId), iv_descriptor(requestId), iv_strVoteDescriptor(voteDescriptor) {
  if (!voteDescriptor && orderId != REQUEST_LEVEL) iv_strVoteDescriptor = Vote::descriptorName(requestId, orderId);
}

Vote* Vote::Evaluation::getWinningVote(const QelResource* r) const {
  QelImmStr::Handle* h = iv_strVoteDescriptor.getHandle();
  const unsigned id = h ? r->getVariable(h) : 0;
  Vote* v = id ? Vote::resolve(id) : nullptr;
  return v && v->getDescriptorVariable() == h ? v : nullptr;
}
