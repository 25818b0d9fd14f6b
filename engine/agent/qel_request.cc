// Requests: construction, global ids, test requests, variables written while winning, the
// daemon notification, history text; request sources and counters.
#include <algorithm>
#include <cstdio>
#include <string>
#include <unordered_map>

#include "engine/agent/qel_agent.h"
#include "engine/core/qel_bridge_callbacks.h"
#include "engine/core/qel_structure.h"
#include "engine/model/qel_resource.h"

namespace {

// Identities start at 1 (0 means "none" in a variable) and are never reused while the process
// lives, so a stale number in a variable resolves to null rather than to another object.
struct Registry {
  // Maps identity to object without owning it: enterRegistry() adds the entry and the destructor
  // erases it, so a lookup finds only requests that still exist.
  std::unordered_map<uint32_t, QelAgent::Request*> live;
  uint32_t next = 1;
  uint32_t enter(QelAgent::Request* t) {
    uint32_t id = next++;
    // Keeps 0 out of circulation when the counter wraps: after 0xFFFFFFFF is handed out, next
    // becomes 0 and is moved on to 1.
    if (next == 0) next = 1;
    live[id] = t;
    return id;
  }
};
Registry& requests() {
  static Registry r;
  return r;
}

QelImmStr intern(const std::string& text) { return QelImmStr(text.c_str(), QelVariable::dictionary()); }
// A null handle reads as empty text. The characters are copied into the std::string within the
// return statement, so callers don't depend on how long the result of getText() lives.
std::string textOf(QelImmStr::Handle* h) { return h ? QelImmStr::getText(h).c_str() : ""; }
// Upper-case digits without prefix or padding, so 0x1A02 gives "1A02". A 32-bit value needs at
// most 8 digits, which the buffer holds with room to spare.
std::string hex(unsigned n) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%X", n);
  return buf;
}

}  // namespace

QelAgent::Request::Factory QelAgent::Request::cv_factory;
unsigned QelAgent::Request::cv_uDromaNotifications = 0;
unsigned QelAgent::Request::cv_uNumOfRequests = 0;
// The pair forms one 64-bit counter holding the last id given, not the next one. genGId()
// increments first, so a fresh process starts with id 1.
uint32_t QelAgent::Request::cv_uGIdLO = 0;
uint32_t QelAgent::Request::cv_uGIdHI = 0;

// Makes a new pending request with a fresh global id. The source and resource pointers are only
// stored here; neither the source's set nor the resource is told of the request.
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
  genGId();
  setupHandles();
}

// Needs a current structure, since the source is located or added there: a displaced source "OPER"
// gives "LOCK-OPER", and a displaced request without a source gives just "LOCK-". No timeout or
// expiration is carried over.
QelAgent::Request::Request(unsigned orderId, Request* displaced, QelResource* resource)
    : iv_strId(displaced->getId()),
      iv_pSource(QelStructure::current->locateOrAddRequestSource(
          ("LOCK-" + textOf(displaced->getSource() ? displaced->getSource()->getId().getHandle() : nullptr)).c_str(),
          0)),
      iv_uStatus(stsLock),
      iv_uOrderId(orderId),
      iv_uPriority(0),
      iv_pResource(resource),
      iv_uModifiers(modLocal),
      iv_uExpirationDate(0),
      iv_uExpirationTime(0) {
  // Must come before addRequest(): the source orders its set by identity, and requests still
  // holding identity 0 would count as duplicates, so the second would not be inserted.
  enterRegistry();
  iv_pSource->addRequest(this);
  // Makes separate Variable objects with the same values, so the lock keeps them after the
  // displaced request is gone.
  addVariables(displaced);
  genGId();
  setupHandles();
}

// Rebuilds a request with its old global id, split into two words: 0x0000000500000007 becomes high
// 5 and low 7. genGId() is not called, because it would replace both that id and the saved
// creation stamp.
QelAgent::Request::Request(const Saved& saved, QelResource* resource)
    : QelTimeout(0, 0, saved.uTimeoutDate, saved.uTimeoutTime, static_cast<QelImmStr::Handle*>(nullptr)),
      iv_strId(saved.hId),
      iv_pSource(saved.pSource),
      iv_uGIdLO(static_cast<uint32_t>(saved.uGlobalId)),
      iv_uGIdHI(static_cast<uint32_t>(saved.uGlobalId >> 32)),
      iv_uStatus(saved.uStatus),
      iv_uOrderId(saved.uOrderId),
      iv_uPriority(saved.uPriority),
      iv_pResource(resource),
      iv_uModifiers(saved.uModifiers),
      iv_uExpirationDate(saved.uExpirationDate),
      iv_uExpirationTime(saved.uExpirationTime),
      iv_strExpirationTimeRefId(saved.hExpirationTimeRefId) {
  enterRegistry();
  iv_tmCreation.set(saved.uCreationDate, saved.uCreationTime);
  if (iv_pSource) iv_pSource->addRequest(this);
  setupHandles();
  // Moves the counters past the restored id, so that a later genGId() does not hand out the same
  // one again.
  trackGId();
}

void QelAgent::Request::enterRegistry() {
  iv_uIdentity = requests().enter(this);
  ++cv_uNumOfRequests;
}

void QelAgent::Request::genGId() {
  // The low word carries one value early: after high 0, low 0xFFFFFFFE the increment reaches
  // 0xFFFFFFFF, so the next id is high 1, low 0.
  if (++cv_uGIdLO == 0xFFFFFFFFu) {
    ++cv_uGIdHI;
    cv_uGIdLO = 0;
  }
  iv_uGIdLO = cv_uGIdLO;
  iv_uGIdHI = cv_uGIdHI;
  // With a current structure the stamp is that structure's start time rather than a new clock
  // reading, so requests made under the same start time share one creation stamp.
  iv_tmCreation = QelStructure::current ? QelStructure::current->getStartTime() : QelStructure::currentTime();
}

void QelAgent::Request::trackGId() {
  // The high word decides first and the low word only on a tie. With counters at (0, 900), a
  // restored (1, 5) raises them to (1, 5) and the next new id is (1, 6); a smaller or equal id
  // changes nothing.
  if (iv_uGIdHI > cv_uGIdHI || (iv_uGIdHI == cv_uGIdHI && iv_uGIdLO > cv_uGIdLO)) {
    cv_uGIdHI = iv_uGIdHI;
    cv_uGIdLO = iv_uGIdLO;
  }
}

// Builds the variable names once, so later calls only pass handles. For id "R1" they are
// "request/R1/lock", "request/R1", "request/history/R1", "request/R1/changed" and
// "request/R1/priority". iv_strId must already be set.
void QelAgent::Request::setupHandles() {
  const std::string id = textOf(getId());
  iv_strLockVar = intern("request/" + id + "/lock");
  iv_strDescriptorVar = intern("request/" + id);
  iv_strOrderHistoryVar = intern("request/history/" + id);
  iv_strChangedVar = intern("request/" + id + "/changed");
  iv_strPriorityVar = intern("request/" + id + "/priority");
}

QelAgent::Request::~Request() {
  // Votes go first, while the request and its resource link are still intact, because a vote has
  // to leave the resources it is used on.
  removeAllVotes();
  if (iv_pResource) iv_pResource->removeRequest(this);
  if (QelStructure::current) {
    QelStructure::current->removeTimeout(this);
    QelStructure::current->removeFromRequestStatusEvaluation(this);
  }
  // Runs after this request has left the resource, so the held request of the same key is put back
  // into a free place.
  pendingIsOver();
  // Covers the opposite role: when this request is itself the one held aside, its owner must no
  // longer try to place it again.
  if (Request* owner = getPendOwnerRequest()) owner->iv_uPendingRequest = 0;
  if (iv_pSource) {
    iv_pSource->removeRequest(this);
    // The dying check stops a second destruction: ~Source() deletes its requests one by one, and
    // the last of them would otherwise find the source empty and destroy it again.
    if (iv_pSource->isEmpty() && !iv_pSource->isDying() && QelStructure::current) {
      QelStructure::current->destroyRequestSource(iv_pSource);
    }
  }
  for (auto& [id, v] : iv_collOfVariables) delete v;
  iv_collOfVariables.clear();
  // Comes after the source has dropped the request and the pending links are settled. From here
  // on, resolve() answers null for this identity.
  requests().live.erase(iv_uIdentity);
  --cv_uNumOfRequests;
}

QelAgent::Request* QelAgent::Request::resolve(uint32_t identity) {
  if (identity == 0) return nullptr;
  auto it = requests().live.find(identity);
  return it == requests().live.end() ? nullptr : it->second;
}

QelImmStr::Handle* QelAgent::Request::ownerIdOf(QelResource* resource) { return resource->getId().getHandle(); }

// --- timeouts ---

void QelAgent::Request::processTimeout() {
  // Adds the bit and leaves the others, so a request that was winning still shows stsWinning next
  // to stsTimedout.
  iv_uStatus |= stsTimedout;
  setToNull();
}

int QelAgent::Request::setupExpirationTimeout() {
  if (iv_uExpirationDate == 0) return 0;
  // The expiration is given in its time reference (none: GMT); the reference converts the end.
  const QelTime::Stamp begin = getBeg();
  getEnd().set(iv_uExpirationDate, iv_uExpirationTime);
  QelStructure* s = QelStructure::current;
  // The end has to be set before this call, since it is what the reference converts. Without a
  // structure or a reference id, null is passed.
  setTimeRef(s && iv_strExpirationTimeRefId.getHandle() ? s->locateTimeRef(iv_strExpirationTimeRefId.getHandle())
                                                        : nullptr);
  // Puts the saved begin back, so that switching the time reference affects only the end of the
  // interval.
  getBeg() = begin;
  // The interval now describes the expiration, and query() uses this bit to leave out the plain
  // timeout cells.
  iv_uStatus |= stsExpirationTimeout;
  return 1;
}

// --- test requests ---

void QelAgent::Request::setPendingRequest(Request* held) {
  // Both directions are stored as identities, not pointers, so either request may be destroyed
  // first and the other then resolves the link to null.
  iv_uPendingRequest = held ? held->iv_uIdentity : 0;
  if (held) held->setPending(this);
}

void QelAgent::Request::setPending(Request* owner) {
  iv_uPendOwnerRequest = owner ? owner->iv_uIdentity : 0;
  // The held request gives up votes and placement but keeps iv_pResource, which pendingIsOver()
  // needs to place it again.
  removeAllVotes();
  if (iv_pResource) iv_pResource->removeRequest(this);
  // Its timeout waits with it; placing it again arms it anew.
  if (QelStructure::current) QelStructure::current->removeTimeout(this);
}

void QelAgent::Request::pendingIsOver() {
  Request* held = getPendingRequest();
  // Cleared before the held request is placed, so a repeated call finds nothing to release. A held
  // request that has been destroyed in the meantime resolves to null and is skipped.
  iv_uPendingRequest = 0;
  if (!held) return;
  held->iv_uPendOwnerRequest = 0;
  if (held->iv_pResource) held->iv_pResource->addRequest(held);
}

// --- votes ---

QelAgent::Request::Vote* QelAgent::Request::getVote(unsigned orderWord) {
  // The key is the whole order word, not the order id: 0x102 and 0x202 are two votes although both
  // have order id 2. The reference points into the map, so a missing entry is created as null and
  // filled in place.
  Vote*& v = iv_collOfVotes[orderWord];
  if (!v) v = new Vote(this, orderWord);
  return v;
}

QelAgent::Request::Vote* QelAgent::Request::locateVote(unsigned orderWord) const {
  auto it = iv_collOfVotes.find(orderWord);
  return it == iv_collOfVotes.end() ? nullptr : it->second;
}

void QelAgent::Request::removeVotes(QelResource* resource) {
  // Walks a copy of the pointers, so changes to the map while a vote leaves the resource cannot
  // invalidate the loop.
  std::vector<Vote*> all;
  for (auto& [word, v] : iv_collOfVotes) all.push_back(v);
  for (Vote* v : all) v->removeFrom(resource);
}

void QelAgent::Request::removeAllVotes() {
  while (!iv_collOfVotes.empty()) {
    Vote* v = iv_collOfVotes.begin()->second;
    // The vote leaves the map before it is deleted, so a lookup made during its destruction cannot
    // return it. Reading begin() afresh each round keeps the loop valid.
    iv_collOfVotes.erase(iv_collOfVotes.begin());
    delete v;
  }
}

int QelAgent::Request::isWinningOn(QelResource* resource) const {
  // On its own resource only the vote with the request's own order word counts, so a vote with
  // another word that reached this resource does not. A status of WINNING alone (2) is not enough;
  // WINNING_REQUEST (4) must be set.
  if (resource == iv_pResource) {
    Vote* own = locateVote(iv_uOrderId);
    return own && (own->getStatusOn(resource) & Vote::WINNING_REQUEST) ? 1 : 0;
  }
  for (const auto& [word, v] : iv_collOfVotes) {
    if (v->getStatusOn(resource) & Vote::WINNING_REQUEST) return 1;
  }
  return 0;
}

// --- variables ---

void QelAgent::Request::addVariable(QelImmStr::Handle* id, unsigned number, QelImmStr::Handle* text) {
  if (!id) return;
  // One lookup serves both cases: a new id gets a Variable, and a repeated id overwrites the
  // number and text of the existing one.
  auto [it, added] = iv_collOfVariables.try_emplace(id, nullptr);
  if (added) {
    it->second = new Variable(id, number, text);  // its id keeps the key's handle alive
  } else {
    it->second->set(number, text);
  }
}

void QelAgent::Request::addVariable(const char* id, unsigned number, const char* text) {
  if (!id) return;
  QelImmStr hId(id, QelVariable::dictionary());
  QelImmStr hText(text, QelVariable::dictionary());
  addVariable(hId.getHandle(), number, hText.getHandle());
}

void QelAgent::Request::addVariables(const Request* other) {
  for (const auto& [id, v] : other->iv_collOfVariables) addVariable(id, v->getNumber(), v->getText());
}

unsigned QelAgent::Request::getVariable(QelImmStr::Handle* id, QelImmStr::Handle** text) const {
  auto it = iv_collOfVariables.find(id);
  // A missing variable and one with number 0 and no text look the same to the caller. The text
  // handle is always written when asked for, so no stale value remains.
  if (it == iv_collOfVariables.end()) {
    if (text) *text = nullptr;
    return 0;
  }
  if (text) *text = it->second->getText();
  return it->second->getNumber();
}

void QelAgent::Request::forEachVariable(VariableFunc fn, void* param) const {
  std::vector<QelImmStr::Handle*> ids;
  for (const auto& [id, value] : iv_collOfVariables) ids.push_back(id);
  // The map is ordered by handle address, which can differ between runs; sorting by text gives
  // callers a repeatable order. The callback must not remove variables, because at() throws for an
  // id that is gone.
  std::sort(ids.begin(), ids.end(), QelHandleTextLess());
  for (QelImmStr::Handle* id : ids) {
    const Variable* v = iv_collOfVariables.at(id);
    fn(id, v->getNumber(), v->getText(), param);
  }
}

void QelAgent::Request::setVariables(QelResource* resource, const Vote* vote) {
  for (const auto& [id, v] : iv_collOfVariables) resource->setVariable(id, v->getNumber(), v->getText(), 0, nullptr);
  // The low byte holds the order id and the top bits the flags: order id 2 gives 0x80000002 on the
  // owner resource, 0x40000002 on a group entry point and plain 2 elsewhere. The owner case takes
  // precedence.
  unsigned number = vote->getOrderId();
  if (resource == getOwnerResource()) {
    number |= OWNER_RESOURCE;
  } else if (isGroupRequestEntryPoint(resource)) {
    number |= GROUP_ENTRY_POINT;
  }
  // The first field names the winning vote itself (its identity, which also leads to the
  // request), so the reader finds exactly the vote that was written, whatever its order word.
  QelResource* owner = getOwnerResource();
  // Identity is decimal, order word and priority are hexadecimal. Vote 17 with word 0x102 for a
  // request of source "OPER", owner "DB1", order word 0x102 and priority 0x20 gives "17 OPER DB1
  // 102 120", as the adjustment 0x100 is added to the priority.
  const std::string text = std::to_string(vote->getIdentity()) + " " +
                           textOf(iv_pSource ? iv_pSource->getId().getHandle() : nullptr) + " " +
                           textOf(owner ? ownerIdOf(owner) : nullptr) + " " + hex(iv_uOrderId) + " " +
                           hex(vote->getEffectiveRequestPriority());
  resource->setVariable(getDescriptorVariable(), number, text.c_str(), 0, nullptr);
  resource->setVariable(getPriorityVariable(), vote->getEffectiveRequestPriority(),
                        static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
  resource->setVariable(getChangedVariable(), 1, static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
}

void QelAgent::Request::resetVariables(QelResource* resource) {
  for (const auto& [id, v] : iv_collOfVariables) resource->resetVariable(id, nullptr);
  resource->resetVariable(getDescriptorVariable(), nullptr);
  resource->resetVariable(getPriorityVariable(), nullptr);
  // Set rather than reset, because losing the resource is a change just as winning it is.
  resource->setVariable(getChangedVariable(), 1, static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
}

// --- history, notification, counter ---

QelImmStr QelAgent::Request::formatHistory(QelResource* resource, Vote* vote) const {
  QelResource* owner = getOwnerResource();
  // If either the owner or the source is missing, both are reported as unknown and the request's
  // variables are appended to help identify it.
  const bool incomplete = owner == nullptr || iv_pSource == nullptr;
  auto line = [&](QelImmStr::Handle* var, unsigned number) {
    return textOf(resource->formatVariableHistory(nullptr, var, number, nullptr).getHandle());
  };
  std::string text = "QELL6182I Winning vote for ";
  text += textOf(getId());
  text += " changed<nl>Propagated action: " + line(getOrderHistoryVariable(), vote ? vote->getOrderId() : 0);
  text += "<nl>Request action: " + line(getOrderHistoryVariable(), iv_uOrderId);
  text += "<nl>Request entry: ";
  text += incomplete ? "UNKNOWN OWNER" : textOf(ownerIdOf(owner));
  text += "<nl>Request priority: " + line(getPriorityVariable(), iv_uPriority);
  text += "<nl>Request source: ";
  text += incomplete ? "UNKNOWN SOURCE" : textOf(iv_pSource->getId().getHandle());
  if (incomplete) {
    std::pair<std::string*, QelResource*> ctx(&text, resource);
    // VariableFunc is a plain function pointer, so the lambda cannot capture; the text and the
    // resource travel through the void pointer as a pair.
    forEachVariable(
        [](QelImmStr::Handle* id, unsigned number, QelImmStr::Handle* t, void* p) {
          auto* ctx = static_cast<std::pair<std::string*, QelResource*>*>(p);
          *ctx->first += "<nl>";
          *ctx->first += textOf(ctx->second->formatVariableHistory("Request variable ", id, number, t).getHandle());
        },
        &ctx);
  }
  return intern(text);
}

void QelAgent::Request::notifyDroma(unsigned what) {
  if (!iv_pResource) return;
  QelImmStr::Handle* var = QelVariable::locateHandle("config/pointer");
  QelImmStr::Handle* text = nullptr;
  if (var) iv_pResource->getVariable(var, &text);
  if (!text) return;
  if (iv_uOrderId == 2 && what == 0 && QelStructure::current) QelStructure::current->resetBindLoopProtection();
  // A text that does not read as a non-null pointer sends nothing. The value read is never used
  // as an address: the bridge gets the text itself (as the object argument) and resolves it
  // through its own table of live objects.
  const IString pointer = QelImmStr::getText(text);
  void* parsed = nullptr;
  if (std::sscanf(pointer.c_str(), "%p", &parsed) != 1 || parsed == nullptr) return;
  // Counts only calls that reach the bridge; the early returns above leave the number unchanged.
  ++cv_uDromaNotifications;
  DROMA_notifyNewRequest(const_cast<char*>(pointer.c_str()), iv_uPriority, iv_uOrderId,
                         iv_pSource ? QelImmStr::getText(iv_pSource->getId().getHandle()).c_str() : "", what);
}

void QelAgent::Request::updateRequestCounter(QelImmStr::Handle* id, int fAdd, QelResource* resource) {
  CounterDescriptor(id).updateRequestCounter(fAdd, resource);
}

QelAgent::Request::CounterDescriptor::CounterDescriptor(QelImmStr::Handle* requestId)
    : iv_strCounterVar(intern("request/" + textOf(requestId) + "/counter")) {}

void QelAgent::Request::CounterDescriptor::updateRequestCounter(int increment, QelResource* resource) const {
  const unsigned n = resource->getVariable(iv_strCounterVar.getHandle());
  // The increment is a flag, not an amount: 5 and -1 both add one, and only 0 subtracts. The
  // number is unsigned, so each step down must match an earlier step up, or 0 would wrap to
  // 0xFFFFFFFF.
  resource->setVariable(iv_strCounterVar.getHandle(), increment ? n + 1 : n - 1,
                        static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
}

// --- sources ---

QelAgent::Request::Source::Source(const char* name) : iv_strId(name, QelVariable::dictionary()) {}

QelAgent::Request::Source::~Source() {
  // Must be set before the loop, since each request's destructor checks it before asking the
  // structure to destroy an empty source.
  iv_fDying = true;
  while (!iv_collOfRequests.empty()) {
    Request* r = *iv_collOfRequests.begin();
    // The loop ends because the request's destructor removes it from this set. Deletion goes
    // through the request's own factory, so a derived kind can supply its own way of being
    // deleted.
    r->getFactory()->deleteRequest(r);
  }
}
