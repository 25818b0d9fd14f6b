// The resource group base: roles and links, membership, status variables, group request
// bookkeeping, policy text syntax and word lists.
#include "engine/agent/qel_group.h"

#include <cctype>
#include <cstring>

#include "engine/core/qel_structure.h"
#include "engine/dv/qel_out_msg.h"

namespace {

using L = QelLogic;
using Handle = QelImmStr::Handle;

QelStructure* structure() { return QelStructure::current; }

const char* desiredStatusId() { return L::AgentRequest::DesiredStatus::cv_szId; }

// Only blanks separate words, so a tab stays inside its word. Runs of blanks give no empty words.
std::vector<std::string> splitWords(const std::string& text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t j = i;
    while (j < text.size() && text[j] != ' ') ++j;
    if (j > i) words.push_back(text.substr(i, j - i));
    i = j;
  }
  return words;
}

bool containsWord(const std::vector<std::string>& words, const std::string& w) {
  for (const std::string& x : words) {
    if (x == w) return true;
  }
  return false;
}

std::string textOf(const QelImmStr& s) { return s.isNull() ? std::string() : std::string(QelImmStr::getText(s.getHandle()).c_str()); }

std::string joinWords(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

}  // namespace

// --- factory ------------------------------------------------------------------------------------

QelResourceGroupFactory::QelResourceGroupFactory(const char* name, unsigned natureId)
    : QelResource::Factory(name), iv_uNatureId(natureId), iv_strName(name, QelVariable::dictionary()) {
  if (QelStructure* s = structure()) s->addResourceGroupFactory(this);
}

QelResourceGroupFactory::~QelResourceGroupFactory() {
  if (QelStructure* s = structure()) s->removeResourceGroupFactory(this);
}

// --- life cycle ---------------------------------------------------------------------------------

QelResourceGroup::QelResourceGroup()
    : QelResource(structure() ? structure()->getUpdateConfigSource() : nullptr) {}

QelResourceGroup::QelResourceGroup(const QelResource::PersistentDescriptor* d) : QelResource(d, nullptr) {}

QelResourceGroup::~QelResourceGroup() {
  // Group requests are made with a pointer to their group, so this one goes first, while roles and
  // id can still be used.
  deleteGroupRequest();
  QelStructure* s = structure();
  Handle* myId = getId().getHandle();
  // Each role is either known, with this group among its dependents, or null, with the group noted
  // in the structure as waiting for it. The destructor withdraws from whichever holds; otherwise a
  // pointer to the dead group would stay behind.
  if (iv_pGroupObserverRole) {
    iv_pGroupObserverRole->removeDependency(myId, this);
  } else if (s) {
    s->removeBrokenDependency(id(L::AgentRole::GroupObserver::cv_szId), static_cast<QelDependentOn<QelAgent::Role>*>(this));
  }
  if (iv_pGroupAutomaterRole) {
    unlinkFromAgent(iv_pGroupAutomaterRole, this);
    iv_pGroupAutomaterRole->removeDependency(myId, this);
  } else if (s) {
    s->removeBrokenDependency(id(L::AgentRole::GroupAutomater::cv_szId), static_cast<QelDependentOn<QelAgent::Role>*>(this));
  }
  // The group may still be queued; without this the structure would later evaluate a deleted
  // object.
  if (s) s->removeFromGroupEvaluation(this);
  iv_hVarSelection.setToNull();
}

Handle* QelResourceGroup::id(const char* text) { return text ? QelVariable::dictionary()->locateHandle(text) : nullptr; }

void QelResourceGroup::setup() {
  QelResource::setup();
  // The name carries the group's id, so a member of two groups has a selection variable for each:
  // id X gives "group/selected/X". relationshipRemoved resets it on the leaving member.
  iv_hVarSelection = QelImmStr((std::string("group/selected/") + QelImmStr::getText(getId().getHandle()).c_str()).c_str(),
                               QelVariable::dictionary());
  setupGroupAutomater();
  QelStructure* s = structure();
  iv_pGroupObserverRole = s ? s->locateRole(L::AgentRole::GroupObserver::cv_szId) : nullptr;
  if (iv_pGroupObserverRole) {
    iv_pGroupObserverRole->addDependency(getId().getHandle(), this);
  } else if (s) {
    QelImmStr roleId(L::AgentRole::GroupObserver::cv_szId, QelVariable::dictionary());
    s->addBrokenDependency(roleId.getHandle(), static_cast<QelDependentOn<QelAgent::Role>*>(this));
  }
  queueForEvaluation();
  Factory* f = getResourceGroupFactory();
  QelImmStr natureVar(L::Group::Nature::cv_szVariableId, QelVariable::dictionary());
  setVariable(natureVar.getHandle(), f->getNatureId(), f->getName(), 0, nullptr);
}

// The group is both sides of this link, the agent and the automated resource. That is why
// createLink compares the resource with this and why the destructor unlinks the group from itself.
void QelResourceGroup::setupGroupAutomater() {
  QelStructure* s = structure();
  iv_pGroupAutomaterRole = s ? s->locateRole(L::AgentRole::GroupAutomater::cv_szId) : nullptr;
  if (iv_pGroupAutomaterRole) {
    linkToAgent(iv_pGroupAutomaterRole, this);
    iv_pGroupAutomaterRole->addDependency(getId().getHandle(), this);
  } else if (s) {
    QelImmStr roleId(L::AgentRole::GroupAutomater::cv_szId, QelVariable::dictionary());
    s->addBrokenDependency(roleId.getHandle(), static_cast<QelDependentOn<QelAgent::Role>*>(this));
  }
}

// Role dependencies are filed under the group's id: they are added under the new one after the
// base class has run and, in removedFromHNS, withdrawn under the old one before it runs.
void QelResourceGroup::addedToHNS(Handle* h) {
  QelResource::addedToHNS(h);
  if (iv_pGroupAutomaterRole) iv_pGroupAutomaterRole->addDependency(h, this);
  if (iv_pGroupObserverRole) iv_pGroupObserverRole->addDependency(h, this);
}

void QelResourceGroup::removedFromHNS() {
  if (Handle* old = getId().getHandle()) {
    if (iv_pGroupAutomaterRole) iv_pGroupAutomaterRole->removeDependency(old, this);
    if (iv_pGroupObserverRole) iv_pGroupObserverRole->removeDependency(old, this);
  }
  QelResource::removedFromHNS();
}

void QelResourceGroup::queueForEvaluation() {
  if (QelStructure* s = structure()) s->addForGroupEvaluation(this);
}

QelResourceGroup::Handle* QelResourceGroup::getTypeId() const { return getResourceGroupFactory()->getName(); }

// --- links and roles ----------------------------------------------------------------------------

QelAgent::Link* QelResourceGroup::createLink(QelAgent::RoleLinks* roleLinks, QelResource* resource) {
  if (resource == static_cast<QelResource*>(this)) return GroupAutomaterLink::cv_factory.newLink(roleLinks, resource);
  return createObserverLink(roleLinks, resource);
}

QelAgent::Link* QelResourceGroup::createObserverLink(QelAgent::RoleLinks* roleLinks, QelResource* resource) {
  return GroupObserverLink::cv_factory.newLink(roleLinks, resource);
}

// Clears the pointer to the lost role and notes the group as waiting for that role id, which is
// the state the destructor expects behind a null pointer. For a role that is neither of the two,
// just the dependency is removed.
void QelResourceGroup::breakDependency(QelAgent::Role* role) {
  role->removeDependency(getId().getHandle(), this);
  if (role == iv_pGroupAutomaterRole) {
    iv_pGroupAutomaterRole = nullptr;
  } else if (role == iv_pGroupObserverRole) {
    iv_pGroupObserverRole = nullptr;
  } else {
    return;
  }
  if (QelStructure* s = structure()) s->addBrokenDependency(role->getId().getHandle(), static_cast<QelDependentOn<QelAgent::Role>*>(this));
  queueForEvaluation();
}

void QelResourceGroup::restoreDependency(QelAgent::Role* role) {
  QelStructure* s = structure();
  if (s) s->removeBrokenDependency(role->getId().getHandle(), static_cast<QelDependentOn<QelAgent::Role>*>(this));
  // The pointers may be null by now, so the role is recognised by its id text and not by comparing
  // pointers as breakDependency does.
  const std::string roleId = QelImmStr::getText(role->getId().getHandle()).c_str();
  if (roleId == L::AgentRole::GroupObserver::cv_szId) {
    // Must be set before the members are linked, because linkToMembers skips every link while the
    // observer role is null.
    iv_pGroupObserverRole = role;
    linkMembersOf(L::Relationship::HasMember::cv_szId);
  } else if (roleId == L::AgentRole::GroupAutomater::cv_szId) {
    iv_pGroupAutomaterRole = role;
    linkToAgent(role, this);
  } else {
    return;
  }
  role->addDependency(getId().getHandle(), this);
  queueForEvaluation();
}

int QelResourceGroup::linkToMembers(QelRelationship::Link* link, void* group) {
  // The untyped argument has to be exactly the QelResourceGroup pointer that linkMembersOf passes;
  // a pointer to one of its bases would be misread by this cast.
  auto* g = static_cast<QelResourceGroup*>(group);
  if (!link->isBroken() && g->iv_pGroupObserverRole) link->getLinkedResource()->linkToAgent(g->iv_pGroupObserverRole, g);
  return 1;
}

void QelResourceGroup::linkMembersOf(const char* relId) {
  // Reaches the members that joined while the observer role was missing, for which linkObserved
  // did nothing.
  if (QelRelationship* rel = locateRelationship(QelRelationship::FORWARD, relId)) rel->iterateLinks(&linkToMembers, this);
}

void QelResourceGroup::linkObserved(QelResource* partner) {
  if (iv_pGroupObserverRole) partner->linkToAgent(iv_pGroupObserverRole, this);
}

// --- membership ---------------------------------------------------------------------------------

int QelResourceGroup::addGroupMember(QelResource* member, Handle* memberId) {
  // A group can't be its own member. Besides the pointer and the handle, the text is compared,
  // which catches an equal id held in another handle. The null test has to stay before getText.
  if (member == static_cast<QelResource*>(this) || !memberId || memberId == getId().getHandle() ||
      QelImmStr::getText(memberId) == QelImmStr::getText(getId().getHandle())) {
    return 0;
  }
  return addRelationship(L::Relationship::HasMember::cv_szId, memberId, member);
}

int QelResourceGroup::removeGroupMember(QelResource*, Handle* memberId) {
  removeGroupMemberPolicy(memberId);
  QelImmStr relId(L::Relationship::HasMember::cv_szId, QelVariable::dictionary());
  return removeRelationship(relId.getHandle(), memberId, 0);
}

bool QelResourceGroup::hasMember(Handle* memberId) const {
  QelRelationship* rel = locateRelationship(QelRelationship::FORWARD, L::Relationship::HasMember::cv_szId);
  return rel && memberId && rel->locateLink(memberId);
}

// Asks for the observer link, where hasMember asks for the relationship. The two can differ: a
// former member kept linked by isOldMemberStillRequireObserving counts here and not there.
bool QelResourceGroup::hasGroupMember(QelResource* resource) const {
  return iv_pGroupObserverRole && resource &&
         resource->isLinkedWithAgent(iv_pGroupObserverRole, const_cast<QelResourceGroup*>(this));
}

bool QelResourceGroup::isMembershipRelationship(Handle* relId) const {
  return QelImmStr::getText(relId) == L::Relationship::HasMember::cv_szId;
}

void QelResourceGroup::deleteSelfLink(QelRelationship* rel) {
  if (QelRelationship::Link* l = rel->locateLink(getId().getHandle())) {
    static_cast<QelConfig::Object*>(static_cast<QelRelationship::ForwardLink*>(l))->getConfigObjectFactory()->deleteConfigObject(
        static_cast<QelRelationship::ForwardLink*>(l));
  }
}

void QelResourceGroup::relationshipEstablished(QelRelationship* rel, QelResource* partner) {
  QelResource::relationshipEstablished(rel, partner);
  if (QelImmStr::getText(rel->getId().getHandle()) != L::Relationship::HasMember::cv_szId) return;
  // addGroupMember refuses the group itself; this catches a self link established in another way
  // and removes it before it leads to an observer link or membership setup.
  if (isSelf(partner)) {
    deleteSelfLink(rel);
    return;
  }
  linkObserved(partner);
  if (setupMembership(partner)) queueForEvaluation();
}

// Votes, selection variable and observer link are taken off the partner before cleanupMembership,
// and the base class comes last, whereas relationshipEstablished calls it first. With a null
// partner or another relationship, just the base class runs.
void QelResourceGroup::relationshipRemoved(QelRelationship* rel, QelResource* partner) {
  if (partner && isMembershipRelationship(rel->getId().getHandle())) {
    removeGroupRequestVotes(partner);
    if (iv_hVarSelection.getHandle()) partner->resetVariable(iv_hVarSelection.getHandle(), nullptr);
    if (iv_pGroupObserverRole && !isOldMemberStillRequireObserving(partner)) partner->unlinkFromAgent(iv_pGroupObserverRole, this);
    if (cleanupMembership(partner)) queueForEvaluation();
  }
  QelResource::relationshipRemoved(rel, partner);
}

// --- group request ------------------------------------------------------------------------------

void QelResourceGroup::deleteGroupRequest() {
  // The member is cleared before the delete, so code that reaches back into the group from the
  // request's destructor finds no request instead of a half-destroyed one.
  GroupRequest* r = iv_pGroupRequest;
  iv_pGroupRequest = nullptr;
  delete r;
}

void QelResourceGroup::addOrReplaceGroupRequest(GroupRequest* request) {
  // The group owns the request it holds. Passing that same one again must not delete it, yet still
  // queues the group for evaluation.
  if (iv_pGroupRequest != request) deleteGroupRequest();
  iv_pGroupRequest = request;
  queueForEvaluation();
}

QelResourceGroup::Vote* QelResourceGroup::getWinningVote(QelResource* resource) {
  Handle* requestId = id(desiredStatusId());
  if (!requestId || !resource) return nullptr;
  return QelAgent::Request::WinningVoteDescriptor(requestId).getWinningVote(resource);
}

QelResourceGroup::Vote* QelResourceGroup::findWinningVote(QelResource* resource) const {
  // Without a group request the overall winner is the answer. Otherwise the group's own request is
  // handed to the search, and resource must not be null.
  if (!iv_pGroupRequest) return getWinningVote(resource);
  Handle* requestId = id(desiredStatusId());
  return requestId ? resource->findRequestWinningVote(requestId, iv_pGroupRequest) : nullptr;
}

QelAgent::Request* QelResourceGroup::getWinningRequest() {
  Vote* v = getWinningVote(this);
  return v ? v->getRequest() : nullptr;
}

unsigned QelResourceGroup::getRequestedOrderId() const { return iv_pGroupRequest ? iv_pGroupRequest->getOrderId() : 0; }

// Adds the order id without its low eight bits to the priority: priority 0x20 with unmasked order
// id 0x305 gives 0x20 + 0x300 = 0x320.
unsigned QelResourceGroup::effectivePriority(const Vote* v) {
  return v->getRequest()->getPriority() + (v->getUnmaskedOrderId() & ~0xFFu);
}

// Consumes the pending order: the caller's variable becomes 0, so a second call does nothing. The
// old request is deleted first, so getWinningVote runs while the group holds none.
void QelResourceGroup::makePendingGroupRequest(unsigned& pendingOrderId) {
  if (pendingOrderId == 0) return;
  deleteGroupRequest();
  iv_pGroupRequest = new GroupRequest(pendingOrderId, getWinningVote(this), this);
  pendingOrderId = 0;
}

void QelResourceGroup::makeDefaultGroupRequestIfNone() {
  // Zero means no request or a request with order id 0; the latter is replaced too.
  if (getRequestedOrderId() != 0) return;
  deleteGroupRequest();
  iv_pGroupRequest = new GroupRequest(L::AgentRequest::DesiredStatus::OrderId::MakeAvailable, getWinningVote(this), this);
}

void QelResourceGroup::removeGroupRequestVotes(QelResource* member) {
  if (iv_pGroupRequest && member) iv_pGroupRequest->removeVotes(member);
}

void QelResourceGroup::removeAllGroupRequestVotes() {
  if (iv_pGroupRequest) iv_pGroupRequest->removeAllVotes();
}

unsigned QelResourceGroup::convertToRequestOrderId(QelAgent::Order* order) {
  using A = L::AgentRole::GroupAutomater::OrderId;
  return order ? unsigned(A::convertToRequestOrderId(A::Id(order->getId()))) : 0;
}

// --- status -------------------------------------------------------------------------------------

void QelResourceGroup::setGroupStatusVariables(QelLogic::ObservedStatus::Bit::Value status,
                                               QelLogic::StartableGroupFlag::Bit::Value startable,
                                               unsigned priorityToStart, int failed) {
  // status must be a bit that bit2num can turn into a text index, while startable indexes its text
  // table directly and has to stay within it.
  QelImmStr::Dictionary* dict = QelVariable::dictionary();
  auto set = [&](const char* var, unsigned number, const char* text) {
    QelImmStr h(var, dict);
    setVariable(h.getHandle(), number, text, 1, corrPlainChange);
  };
  set(L::ObservedStatus::cv_szVariableId, status, L::ObservedStatus::cv_szText[L::ObservedStatus::bit2num(status)]);
  set(L::StartableGroupFlag::cv_szVariableId, startable, L::StartableGroupFlag::cv_szText[startable]);
  set(L::Group::PriorityToStart::cv_szVariableId, priorityToStart, nullptr);
  // The flag is raised here but not lowered: a zero in failed leaves the variable as it is.
  if (failed) set(L::FailedGroupFlag::cv_szVariableId, 1, nullptr);
}

void QelResourceGroup::setBrokenStatus() {
  setGroupStatusVariables(L::ObservedStatus::Bit::Unknown, L::StartableGroupFlag::Bit::Broken, 0xFFFFFFFFu, 0);
}

// --- policies -----------------------------------------------------------------------------------

std::vector<QelResourceGroup::Setting> QelResourceGroup::parseSettings(const char* text) {
  // A value may hold blanks and upper-case words. "PREF=A B MODE = X" gives PREF with "A B" and
  // MODE with " X": B does not start a setting, as no "=" follows it. Keys are trimmed, but the
  // blank before X stays. Text without "=" gives an empty list, which the policy setters answer
  // with 0.
  std::vector<Setting> out;
  if (!text) return out;
  const std::string t(text);
  std::size_t eq = t.find('=');
  if (eq == std::string::npos) return out;
  std::size_t keyBegin = 0;
  while (eq != std::string::npos) {
    // The next setting starts at a blank followed by an upper-case key, optional blanks and "=".
    std::size_t next = std::string::npos, nextEq = std::string::npos;
    for (std::size_t i = eq + 1; i < t.size(); ++i) {
      if (t[i] != ' ') continue;
      std::size_t k = i;
      while (k < t.size() && t[k] == ' ') ++k;
      std::size_t e = k;
      while (e < t.size() && std::isupper(static_cast<unsigned char>(t[e]))) ++e;
      if (e == k) continue;
      std::size_t f = e;
      while (f < t.size() && t[f] == ' ') ++f;
      if (f < t.size() && t[f] == '=') {
        // The value ends at the first blank of the run, so blanks before the next key are left
        // out, while those at the end of the last value stay.
        next = i;
        nextEq = f;
        break;
      }
    }
    Setting s;
    s.key = t.substr(keyBegin, eq - keyBegin);
    const std::size_t b = s.key.find_first_not_of(' ');
    // An all-blank key becomes the empty string; without the test, substr would get npos as its
    // start and throw.
    s.key = b == std::string::npos ? std::string() : s.key.substr(b, s.key.find_last_not_of(' ') - b + 1);
    s.value = t.substr(eq + 1, next == std::string::npos ? std::string::npos : next - eq - 1);
    out.push_back(s);
    if (next == std::string::npos) break;
    keyBegin = next;
    eq = nextEq;
  }
  return out;
}

// Reads leading blanks and tabs, one sign, then digits up to the first other character: "-12x"
// gives -12, and text without digits gives 0.
int QelResourceGroup::asInt(const std::string& value) {
  std::size_t i = 0;
  while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
  bool negative = false;
  if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
  long long n = 0;
  for (; i < value.size() && std::isdigit(static_cast<unsigned char>(value[i])); ++i) {
    n = n * 10 + (value[i] - '0');
    // The clamp keeps n from overflowing however many digits follow. 4294967295 ends as -1; from
    // 4294967296 on the low 32 bits are 0, and so is the result.
    if (n > 0x100000000LL) n = 0x100000000LL;  // saturates; the 32-bit result wraps as a C reader would
  }
  return static_cast<int>(static_cast<uint32_t>(negative ? -n : n));
}

// Removes the blanks that parseSettings leaves after "="; trailing ones stay.
std::string QelResourceGroup::stripLeading(const std::string& value) {
  const std::size_t b = value.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : value.substr(b);
}

int QelResourceGroup::setGroupPolicy(const char* text) {
  std::vector<Setting> settings = parseSettings(text);
  if (settings.empty()) return 0;
  int result = 1;
  // Every setting is tried even after one is refused, and what was applied stays: if the first of
  // two is refused, the second is still tried and the result is 0.
  for (const Setting& s : settings) {
    if (!setOneGroupPolicy(s)) result = 0;
  }
  return result;
}

int QelResourceGroup::setGroupMemberPolicy(Handle* memberId, const char* text) {
  std::vector<Setting> settings = parseSettings(text);
  if (settings.empty() || !memberId) return 0;
  int result = 1;
  for (const Setting& s : settings) {
    if (!setOneGroupMemberPolicy(memberId, s)) result = 0;
  }
  return result;
}

int QelResourceGroup::setGroupMemberPolicy(const char* memberId, const char* text) {
  if (!memberId) return 0;
  QelImmStr h(memberId, QelVariable::dictionary());
  return setGroupMemberPolicy(h.getHandle(), text);
}

void QelResourceGroup::addGroupPolicyRow(Table* table) {
  table->addRow();
  table->setData(0xC011, nullptr, getId().getHandle());
  table->setData(0xC040, nullptr, 4u);
}

void QelResourceGroup::addPolicyBlock(Table* table, const std::string& text) {
  QelImmStr h(text.c_str(), QelVariable::dictionary());
  table->addBlock(0xC031, h.getHandle());
}

// One common word is enough: "A B" against "B C" is true. No words on either side gives false.
bool QelResourceGroup::hasWords(const std::string& text, const std::string& words) {
  const std::vector<std::string> in = splitWords(text);
  if (in.empty()) return false;
  for (const std::string& w : splitWords(words)) {
    if (containsWord(in, w)) return true;
  }
  return false;
}

// Returns how many words were new. An added word joins the comparison at once, so repeats count
// once: "A B" with "B C C" becomes "A B C" and gives 1.
unsigned QelResourceGroup::addWords(QelImmStr& list, const std::string& words) {
  std::vector<std::string> in = splitWords(textOf(list));
  unsigned added = 0;
  for (const std::string& w : splitWords(words)) {
    if (containsWord(in, w)) continue;
    in.push_back(w);
    ++added;
  }
  if (!added) return 0;
  list = QelImmStr(joinWords(in).c_str(), QelVariable::dictionary());
  return added;
}

// Each given word takes out just its first occurrence: "A B A" without "A" becomes "B A" and gives
// 1.
unsigned QelResourceGroup::removeWords(QelImmStr& list, const std::string& words) {
  if (list.isNull()) return 0;
  std::vector<std::string> in = splitWords(textOf(list));
  unsigned removed = 0;
  for (const std::string& w : splitWords(words)) {
    for (auto it = in.begin(); it != in.end(); ++it) {
      if (*it == w) {
        in.erase(it);
        ++removed;
        // erase invalidates the iterator, so the inner loop has to end here.
        break;
      }
    }
  }
  if (!removed) return 0;
  // A list that runs empty becomes null, not an empty text; addWords can start again from null
  // through textOf.
  if (in.empty()) {
    list.setToNull();
  } else {
    list = QelImmStr(joinWords(in).c_str(), QelVariable::dictionary());
  }
  return removed;
}

// --- links --------------------------------------------------------------------------------------

QelResourceGroup::GroupObserverLink::Factory QelResourceGroup::GroupObserverLink::cv_factory;
QelResourceGroup::GroupAutomaterLink::Factory QelResourceGroup::GroupAutomaterLink::cv_factory;

// The requested size is ignored, so a derived class with more data would not fit its block and
// needs operators of its own.
void* QelResourceGroup::GroupObserverLink::operator new(std::size_t) {
  return QelGlobClassPool<QelPart::Structure, GroupObserverLink, 512>::allocBlock();
}
// The template arguments pick the pool, so type and count must match those in operator new, or the
// block goes back to the wrong pool.
void QelResourceGroup::GroupObserverLink::operator delete(void* block) {
  QelGlobClassPool<QelPart::Structure, GroupObserverLink, 512>::freeBlock(block);
}
void* QelResourceGroup::GroupAutomaterLink::operator new(std::size_t) {
  return QelGlobClassPool<QelPart::Structure, GroupAutomaterLink, 256>::allocBlock();
}
void QelResourceGroup::GroupAutomaterLink::operator delete(void* block) {
  QelGlobClassPool<QelPart::Structure, GroupAutomaterLink, 256>::freeBlock(block);
}

QelAgent::Link* QelResourceGroup::GroupObserverLink::Factory::newLink(QelAgent::RoleLinks* roleLinks, QelResource* resource) {
  return new GroupObserverLink(roleLinks, resource);
}
// The virtual destructor lets a delete through the base pointer reach the link's own operator
// delete, which returns the block to its pool.
void QelResourceGroup::GroupObserverLink::Factory::deleteLink(QelAgent::Link* link) { delete link; }
QelAgent::Link* QelResourceGroup::GroupAutomaterLink::Factory::newLink(QelAgent::RoleLinks* roleLinks, QelResource* resource) {
  return new GroupAutomaterLink(roleLinks, resource);
}
void QelResourceGroup::GroupAutomaterLink::Factory::deleteLink(QelAgent::Link* link) { delete link; }
