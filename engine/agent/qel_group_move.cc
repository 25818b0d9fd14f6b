// Move and server groups: adjusted preferences, member selection, vote placement, recovery mode,
// the AVOID/EXCLUDE/INCLUDE and member policies, and the server group's targets.
#include <algorithm>

#include "engine/agent/qel_group.h"
#include "engine/core/qel_structure.h"
#include "engine/store/qel_persistent_storage.h"

namespace {

using L = QelLogic;
using Bit = QelLogic::ObservedStatus::Bit;
using Num = QelLogic::ObservedStatus::Num;
using Handle = QelImmStr::Handle;
using MLink = QelMoveGroup::MoveGroupObserverLink;

constexpr unsigned cuMakeUnavailable = L::AgentRequest::DesiredStatus::OrderId::MakeUnavailable;
constexpr unsigned cuMakeAvailable = L::AgentRequest::DesiredStatus::OrderId::MakeAvailable;

unsigned var(QelResource* r, const char* id) {
  Handle* h = QelResourceGroup::id(id);
  return h ? r->getVariable(h) : 0;
}
unsigned var(QelResource* r, Handle* h) { return h ? r->getVariable(h) : 0; }

bool isMakeAvailable(unsigned orderId) {
  return orderId == cuMakeAvailable || orderId == L::AgentRequest::DesiredStatus::OrderId::MakeAvailableVelmar;
}

bool isViable(QelResource* r, const QelMoveGroup::MemberVariableIds& ids) { return var(r, ids.hIsViable) == 1; }

// The observer links of the group, in role-link order (by linked resource).
std::vector<MLink*> observerLinks(QelResourceGroup* g) {
  std::vector<MLink*> out;
  if (QelAgent::RoleLinks* rl = g->getObserverLinks()) {
    for (auto& [r, l] : rl->getLinks()) out.push_back(static_cast<MLink*>(l));
  }
  return out;
}

std::string number(int n) { return std::to_string(n); }

std::string textOf(const QelImmStr& s) { return s.isNull() ? std::string() : std::string(QelImmStr::getText(s.getHandle()).c_str()); }

}  // namespace

QelMoveGroup::MoveGroupObserverLink::Factory QelMoveGroup::MoveGroupObserverLink::cv_factory;

// --- move group ---------------------------------------------------------------------------------

QelMoveGroup::QelMoveGroup(const PersistentDescriptor* d)
    : QelBasicGroup(&d->basic),
      iv_fRecoveryMode(d->fRecoveryMode != 0),
      iv_strPolicyAvoid(QelVariable::locateSavedHandle(d->hPolicyAvoid)),
      iv_strPolicyExclude(QelVariable::locateSavedHandle(d->hPolicyExclude)) {}

QelMoveGroup::~QelMoveGroup() { cleanupGroupMemberPolicies(); }

void QelMoveGroup::setupPersistentDescriptor(PersistentDescriptor* d) const {
  QelBasicGroup::setupPersistentDescriptor(&d->basic);
  d->fRecoveryMode = iv_fRecoveryMode ? 1 : 0;
  d->hPolicyAvoid = iv_strPolicyAvoid.getPersistentHandle();
  d->hPolicyExclude = iv_strPolicyExclude.getPersistentHandle();
}

QelAgent::Link* QelMoveGroup::createObserverLink(QelAgent::RoleLinks* roleLinks, QelResource* member) {
  return MoveGroupObserverLink::cv_factory.newLink(roleLinks, member, locateGroupMemberPolicy(member->getId().getHandle()));
}

void QelMoveGroup::observedStatusChanged(GroupObserverLink* link) {
  // The link goes first: it may switch the group into recovery mode, and the queued evaluation
  // reads the status that it caches.
  static_cast<MoveGroupObserverLink*>(link)->statusChanged(this);
  queueForEvaluation();
}

void QelMoveGroup::setGroupStatusVariables(QelLogic::ObservedStatus::Bit::Value status,
                                           QelLogic::StartableGroupFlag::Bit::Value startable,
                                           unsigned priorityToStart, int failed) {
  QelBasicGroup::setGroupStatusVariables(status, startable, priorityToStart, failed);
  const auto mode = iv_fRecoveryMode ? L::Group::Mode::Bit::Recovery : L::Group::Mode::Bit::Normal;
  QelImmStr h(L::Group::Mode::cv_szVariableId, QelVariable::dictionary());
  setVariable(h.getHandle(), mode, L::Group::Mode::cv_szText[mode], 1, corrPlainChange);
}

void QelMoveGroup::evaluate() {
  if (QelStructure* s = QelStructure::current) s->removeFromGroupEvaluation(this);
  if (isBroken()) {
    setBrokenStatus();
    return;
  }
  QelGroupStatusTable t;
  // P is a minimum here, not a maximum as in the basic group, so it starts at the highest value
  // and stays there if no member qualifies in updateGroupPriorityToStart.
  t.P = 0xFFFFFFFFu;
  std::vector<MLink*> links = observerLinks(this);
  if (getObserverLinks()) {
    t.N = unsigned(links.size());
    // The order is fixed: in a server group the satisfaction target is computed from the
    // availability target that adjustAvailTarget has just stored.
    iv_uAdjAvailTarget = adjustAvailTarget(t.N);
    iv_uAdjSatisTarget = adjustSatisTarget();
    const MemberVariableIds ids;
    unsigned viable = 0;
    // All viable members are counted before the first adjustPref, since adjustPref uses up this
    // number as it goes.
    for (MLink* l : links) viable += isViable(l->getResource(), ids) ? 1 : 0;
    for (MLink* l : links) {
      // Has to run before updateGroupPriorityToStart, and before selectMember in
      // propagateGroupVotes: both read the preference set here.
      l->adjustPref(viable, ids);
      ++t.count[l->getEvaluationStatus(ids)];
      l->updateGroupPriorityToStart(t.P, ids);
    }
  } else {
    iv_uAdjAvailTarget = adjustAvailTarget(0);
    iv_uAdjSatisTarget = adjustSatisTarget();
  }
  const unsigned T = iv_uAdjSatisTarget;
  const unsigned A = t.count[Num::Available], W = t.count[Num::WasAvailable], G = t.count[Num::Degraded];
  Bit::Value status;
  // With no member required the status follows the wish: SoftDown if the group is desired
  // Unavailable, else Available, whatever the members do.
  if (T == 0) {
    status = var(this, L::DesiredStatus::cv_szVariableId) == L::DesiredStatus::Bit::Unavailable ? Bit::SoftDown : Bit::Available;
  } else if (t.N == 0) {
    status = Bit::Unknown;
  } else if (A >= T) {
    // The target T decides, not N: with T = 2, two Available members give Available, one Available
    // and one WasAvailable give WasAvailable, and a single Available one gives only Degraded. With
    // none of these three present, the first status found in the chain below names the group.
    status = Bit::Available;
  } else if (A + W >= T) {
    status = Bit::WasAvailable;
  } else if (A + G + W > 0) {
    status = Bit::Degraded;
  } else if (t.count[Num::Starting] > 0) {
    status = Bit::Starting;
  } else if (t.count[Num::Stopping] > 0) {
    status = Bit::Stopping;
  } else if (t.count[Num::Problem] > 0) {
    status = Bit::Problem;
  } else if (t.count[Num::SoftDown] > 0) {
    status = Bit::SoftDown;
  } else if (t.count[Num::StandBy] > 0) {
    status = Bit::StandBy;
  } else if (t.count[Num::Inhibited] > 0) {
    status = Bit::SoftDown, t.S = 0;
  } else if (t.count[Num::HardDown] > 0) {
    status = Bit::HardDown, t.S = 0;
  } else if (t.count[Num::SysGone] > 0) {
    status = Bit::SysGone, t.S = 0;
  } else {
    status = Bit::Unknown, t.S = 0;
  }
  const int placed = propagateGroupVotes();
  if (t.S == 1) t.S = placed;
  setGroupStatusVariables(status, t.S == 1 ? L::StartableGroupFlag::Bit::Yes : L::StartableGroupFlag::Bit::Inhibited, t.P,
                          t.count[Num::HardDown] != 0);
}

unsigned QelMoveGroup::nextGroupRequestPriority() { return GroupRequest::priorityFor(getWinningVote(this), this); }

QelMoveGroup::MemberVariableIds::MemberVariableIds()
    : hIsViable(id(L::Correlation::IsViable::cv_szVariableId)),
      hStartableStatus(id(L::StartableStatus::cv_szVariableId)),
      hPriorityToStart(id(L::Group::PriorityToStart::cv_szVariableId)),
      hAutomationFlag(id(L::AutomationFlag::cv_szVariableId)),
      hDesiredStatusRequest(id(L::AgentRequest::DesiredStatus::cv_szId)) {}

int QelMoveGroup::wouldMemberBeStarted(QelResource* member, const MemberVariableIds& ids) {
  if (!iv_pGroupRequest) return 1;
  if (var(member, ids.hStartableStatus) != L::StartableStatus::Bit::Yes) return 0;
  if (var(member, ids.hPriorityToStart) > iv_pGroupRequest->getPriority()) return 0;
  Vote* v;
  unsigned p;
  // With an order pending, the member is judged by the priority the next request would get,
  // because adjustPref runs before propagateGroupVotes makes that request; otherwise the current
  // request's priority counts.
  if (iv_uGroupRequestOrderId != 0) {
    Handle* requestId = ids.hDesiredStatusRequest;
    v = requestId ? member->findRequestWinningVote(requestId, iv_pGroupRequest) : nullptr;
    p = nextGroupRequestPriority();
  } else {
    v = getWinningVote(member);
    p = iv_pGroupRequest->getPriority();
  }
  if (!v || isMakeAvailable(v->getOrderId())) return 1;
  // The opposing vote may be up to 7 above p: with p = 100 a vote of 107 still lets the member
  // start, since 108 > 107, and one of 108 does not.
  return p + 8 > v->getPriority() ? 1 : 0;
}

void QelMoveGroup::selectMember(MoveGroupObserverLink* link) {
  // 0 and 1 mark a member that must not be chosen, which is why adjustPref rules members out by
  // setting 1.
  if (link->getAdjPref() <= 1) return;
  // Links of equal preference share one map entry; the first of them is its head and holds the
  // list, itself included.
  auto it = iv_collForSelectedMembers.find(link->getAdjPref());
  if (it != iv_collForSelectedMembers.end()) {
    it->second->addSelectedMember(link);
  } else {
    link->resetSelection();
    link->addSelectedMember(link);
    iv_collForSelectedMembers.emplace(link->getAdjPref(), link);
  }
  if (++iv_uNumOfSelectedMembers > iv_uAdjAvailTarget) {
    // Over the target, the last link added at the lowest preference is dropped. With a target of 2
    // and preferences 700, 900, 700 in link order, the third link is taken in and put out again,
    // so the earlier of two equals wins. A target of 0 leaves nobody selected.
    auto lowest = iv_collForSelectedMembers.begin();
    if (lowest->second->removeSelectedMember()) iv_collForSelectedMembers.erase(lowest);
    --iv_uNumOfSelectedMembers;
  }
}

void QelMoveGroup::removeAllSelectedMembers() {
  for (auto& [pref, head] : iv_collForSelectedMembers) head->resetSelection();
  iv_collForSelectedMembers.clear();
  iv_uNumOfSelectedMembers = 0;
}

void QelMoveGroup::dropLowPreferences() {
  // In recovery mode members below 600 may stay selected, so the group can run on its less
  // preferred members.
  if (iv_fRecoveryMode) return;
  while (!iv_collForSelectedMembers.empty() && iv_collForSelectedMembers.begin()->first <= 599) {
    MoveGroupObserverLink* head = iv_collForSelectedMembers.begin()->second;
    iv_uNumOfSelectedMembers -= head->numberOfSelectedMembers();
    head->resetSelection();
    iv_collForSelectedMembers.erase(iv_collForSelectedMembers.begin());
  }
}

int QelMoveGroup::propagateGroupVotes() {
  makePendingGroupRequest(iv_uGroupRequestOrderId);
  if (iv_fPassive) return 1;
  if (!iv_pGroupObserverRole) return 0;
  const std::vector<MLink*> links = observerLinks(this);
  for (MLink* l : links) selectMember(l);
  int r = 0;
  switch (getRequestedOrderId()) {
    case cuMakeUnavailable: {
      Vote* v = iv_pGroupRequest->vote(cuMakeUnavailable);
      // All members get the same vote, but the selection is still worked out: it sets the
      // selection variable and, after the low preferences are dropped, tells evaluate whether the
      // group could be started.
      for (MLink* l : links) propagateMemberVote(l, v);
      dropLowPreferences();
      r = iv_collForSelectedMembers.empty() ? 0 : 1;
      break;
    }
    case 0:
      makeDefaultGroupRequestIfNone();
      [[fallthrough]];
    case cuMakeAvailable:
      if (!iv_collForSelectedMembers.empty()) {
        // Recovery mode ends once enough members are selected for the satisfaction target and the
        // head of each preference entry has a policy value of at least 600. The policy value is
        // compared, not the adjusted one, since a bonus such as 225 for an Available member could
        // lift a 400 to 625.
        if (iv_fRecoveryMode && iv_uAdjSatisTarget <= iv_uNumOfSelectedMembers) {
          bool passed = true;
          for (auto& [pref, head] : iv_collForSelectedMembers) {
            GroupMemberPolicy* p = head->getGroupMemberPolicy();
            if (!p || p->getAdjPref() <= 599) {
              passed = false;
              break;
            }
          }
          if (passed) {
            // Cleared before dropLowPreferences, which would otherwise do nothing in this pass.
            iv_fRecoveryMode = false;
            handlePersistentUpdate();
          }
        }
        dropLowPreferences();
        r = iv_collForSelectedMembers.empty() ? 0 : 1;
      }
      // The null vote leaves the choice to propagateMemberVote: members still selected after the
      // drop get MakeAvailable unless their systems are excluded, the others MakeUnavailable.
      for (MLink* l : links) propagateMemberVote(l, nullptr);
      break;
    default:
      break;
  }
  // The map holds bare link pointers, so it is emptied before the evaluation ends; the selection
  // outlives it only as the variable on the member.
  removeAllSelectedMembers();
  return r;
}

void QelMoveGroup::propagateMemberVote(MoveGroupObserverLink* link, Vote* vote) {
  QelResource* member = link->getResource();
  const bool selected = link->isSelected();
  // This variable carries the choice over to later evaluations: adjustPref gives a bonus for it
  // and statusChanged checks it.
  if (selected) {
    member->setVariable(getSelectionVariable(), 1, static_cast<Handle*>(nullptr), 1, corrPlainChange);
  } else {
    member->resetVariable(getSelectionVariable(), nullptr);
  }
  if (!vote) {
    if (selected) {
      link->deselect();
      vote = iv_pGroupRequest->vote(link->hasSystemsExcluded() ? cuMakeUnavailable : cuMakeAvailable);
    } else {
      vote = iv_pGroupRequest->vote(cuMakeUnavailable);
    }
  }
  if (vote->getOrderId() == cuMakeUnavailable && link->hasSystemsExcluded()) {
    const unsigned p = iv_pGroupRequest->getPriority();
    // For excluded systems the gap between the request priority and 0x3760000 is added to the
    // order number: p = 0x3750000 adds 0x10000. From 0x3760000 on the plain order is used, so the
    // unsigned subtraction cannot wrap.
    vote = iv_pGroupRequest->vote(p <= 0x375FFFFu ? cuMakeUnavailable + (0x3760000u - p) : cuMakeUnavailable);
  }
  if (member->holdsVote(vote)) {
    // A link that has become passive must lose the vote it holds; it gets no new one below either.
    if (link->isPassive()) iv_pGroupRequest->removeVotes(member);
    return;
  }
  iv_pGroupRequest->removeVotes(member);
  if (!link->isPassive()) member->addVote(vote);
}

// --- move group policies ------------------------------------------------------------------------

int QelMoveGroup::setOneGroupPolicy(const Setting& s) {
  const std::string words = stripLeading(s.value);
  if (s.key == "AVOID") {
    // Each word ends up in one list at most: adding it to one takes it out of the other, and
    // INCLUDE takes it out of both.
    addWords(iv_strPolicyAvoid, words);
    removeWords(iv_strPolicyExclude, words);
  } else if (s.key == "EXCLUDE") {
    // Recovery mode starts only when addWords returns more than 0; it lets members with
    // preferences below 600 stand in for those that are ruled out.
    if (addWords(iv_strPolicyExclude, words) > 0) iv_fRecoveryMode = true;
    removeWords(iv_strPolicyAvoid, words);
  } else if (s.key == "INCLUDE") {
    removeWords(iv_strPolicyExclude, words);
    removeWords(iv_strPolicyAvoid, words);
  } else {
    return QelBasicGroup::setOneGroupPolicy(s);
  }
  queueForEvaluation();
  handlePersistentUpdate();
  return 1;
}

int QelMoveGroup::setOneGroupMemberPolicy(Handle* memberId, const Setting& s) {
  GroupMemberPolicy* p = locateGroupMemberPolicy(memberId);
  if (s.key == "PREF") {
    if (p) {
      p->setPref(asInt(s.value));
    } else {
      // The pointer is not kept here: the constructor registers the policy with the group, which
      // owns it from then on.
      new GroupMemberPolicy(memberId, asInt(s.value), 0, "", this);
    }
  } else if (s.key == "PREFADJ") {
    if (p) {
      p->setPrefAdj(asInt(s.value));
    } else {
      new GroupMemberPolicy(memberId, 0, asInt(s.value), "", this);
    }
  } else if (s.key == "SYSTEMS") {
    if (p) {
      p->setSystems(s.value.c_str());
    } else {
      new GroupMemberPolicy(memberId, 0, 0, s.value.c_str(), this);
    }
  } else {
    return 0;
  }
  queueForEvaluation();
  return 1;
}

QelMoveGroup::GroupMemberPolicy* QelMoveGroup::locateGroupMemberPolicy(Handle* memberId) const {
  auto it = memberId ? iv_collOfGroupMemberPolicies.find(memberId) : iv_collOfGroupMemberPolicies.end();
  return it == iv_collOfGroupMemberPolicies.end() ? nullptr : it->second;
}

namespace {
// The member's observer link in the group, or null (never made here).
MLink* memberLink(QelMoveGroup* g, Handle* memberId) {
  QelStructure* s = QelStructure::current;
  QelResource* r = s ? s->locateResource(memberId) : nullptr;
  QelAgent::RoleLinks* rl = g->getObserverLinks();
  return r && rl ? static_cast<MLink*>(rl->locateOrAddLink(r, 1)) : nullptr;
}
}  // namespace

void QelMoveGroup::registerGroupMemberPolicy(GroupMemberPolicy* policy) {
  // A policy for a member that already has one replaces it. The link's pointer to the old policy
  // is cleared before the delete, and the new one is attached below if the member is observed; if
  // not, createObserverLink finds it later.
  auto [it, added] = iv_collOfGroupMemberPolicies.emplace(policy->getId(), policy);
  if (!added && it->second != policy) {
    GroupMemberPolicy* old = it->second;
    it->second = policy;
    if (MLink* l = memberLink(this, policy->getId()); l && l->getGroupMemberPolicy() == old) l->setGroupMemberPolicy(nullptr);
    delete old;
  }
  if (MLink* l = memberLink(this, policy->getId())) {
    l->setGroupMemberPolicy(policy);
    queueForEvaluation();
  }
}

int QelMoveGroup::removeGroupMemberPolicy(Handle* memberId) {
  auto it = memberId ? iv_collOfGroupMemberPolicies.find(memberId) : iv_collOfGroupMemberPolicies.end();
  if (it == iv_collOfGroupMemberPolicies.end()) return 0;
  GroupMemberPolicy* p = it->second;
  // Entry and link pointer are cleared before the delete, so neither is left pointing at freed
  // memory.
  iv_collOfGroupMemberPolicies.erase(it);
  if (MLink* l = memberLink(this, memberId); l && l->getGroupMemberPolicy() == p) l->setGroupMemberPolicy(nullptr);
  delete p;
  queueForEvaluation();
  return 1;
}

void QelMoveGroup::cleanupGroupMemberPolicies() {
  while (!iv_collOfGroupMemberPolicies.empty()) {
    GroupMemberPolicy* p = iv_collOfGroupMemberPolicies.begin()->second;
    iv_collOfGroupMemberPolicies.erase(iv_collOfGroupMemberPolicies.begin());
    if (MLink* l = memberLink(this, p->getId()); l && l->getGroupMemberPolicy() == p) l->setGroupMemberPolicy(nullptr);
    delete p;
  }
}

bool QelMoveGroup::hasAvoidedSystems(const std::string& systems) const {
  return !iv_strPolicyAvoid.isNull() && hasWords(systems, textOf(iv_strPolicyAvoid));
}

bool QelMoveGroup::hasExcludedSystems(const std::string& systems) const {
  return !iv_strPolicyExclude.isNull() && hasWords(systems, textOf(iv_strPolicyExclude));
}

void QelMoveGroup::queryGroupPolicy(Table* table) {
  QelBasicGroup::queryGroupPolicy(table);
  addPolicyBlock(table, "AVOID = " + textOf(iv_strPolicyAvoid));
  addPolicyBlock(table, "EXCLUDE = " + textOf(iv_strPolicyExclude));
}

void QelMoveGroup::queryGroupMembersPolicy(Table* table) {
  QelStructure* s = QelStructure::current;
  for (auto& [memberId, p] : iv_collOfGroupMemberPolicies) {
    table->addRow();
    table->setData(0xC011, nullptr, getId().getHandle());
    table->setData(0xC021, nullptr, memberId);
    // A policy can outlive its member or come before it: 1 means that no such resource is known, 2
    // that it is no member of the group, 3 both.
    unsigned bits = 0;
    if (!s || !s->locateResource(memberId)) bits |= 1;
    if (!hasMember(memberId)) bits |= 2;
    table->setData(0xC040, nullptr, bits);
    addPolicyBlock(table, "PREF = " + number(p->getPref()));
    addPolicyBlock(table, "PREFADJ = " + number(p->getPrefAdj()));
    addPolicyBlock(table, "SYSTEMS = " + textOf(p->getSystems()));
  }
}

// --- member policies ----------------------------------------------------------------------------

QelMoveGroup::GroupMemberPolicy::GroupMemberPolicy(Handle* memberId, int pref, int prefAdj, const char* systems,
                                                   QelMoveGroup* group)
    : iv_strId(memberId), iv_nPref(pref), iv_nPrefAdj(prefAdj), iv_pMoveGroup(group) {
  if (systems) iv_strSystems = QelImmStr(systems, QelVariable::dictionary());
  group->registerGroupMemberPolicy(this);
}

void QelMoveGroup::GroupMemberPolicy::setSystems(const char* systems) {
  iv_strSystems = systems ? QelImmStr(systems, QelVariable::dictionary()) : QelImmStr();
  handlePersistentUpdate();
}

void QelMoveGroup::GroupMemberPolicy::setupPersistentDescriptor(PersistentDescriptor* d) const {
  d->hId = iv_strId.getPersistentHandle();
  d->nPref = iv_nPref;
  d->nPrefAdj = iv_nPrefAdj;
  d->hSystems = iv_strSystems.getPersistentHandle();
  d->hMoveGroupId = iv_pMoveGroup ? iv_pMoveGroup->getId().getPersistentHandle() : nullptr;
}

QelMoveGroup::GroupMemberPolicy* QelMoveGroup::GroupMemberPolicy::Factory::restoreObject(const PersistentDescriptor* d) {
  QelStructure* s = QelStructure::current;
  Handle* groupId = QelVariable::locateSavedHandle(d->hMoveGroupId);
  Handle* memberId = QelVariable::locateSavedHandle(d->hId);
  QelResource* r = s && groupId ? s->locateResource(groupId) : nullptr;
  QelResourceGroup* g = r ? r->castToResourceGroup() : nullptr;
  auto* move = dynamic_cast<QelMoveGroup*>(g);
  // The policy is not restored unless its group is there already and is a move group, so groups
  // have to be restored before member policies.
  if (!move || !memberId) return nullptr;
  Handle* systems = QelVariable::locateSavedHandle(d->hSystems);
  return new GroupMemberPolicy(memberId, d->nPref, d->nPrefAdj, systems ? QelImmStr::getText(systems).c_str() : nullptr, move);
}

// --- move group observer links ------------------------------------------------------------------

void* QelMoveGroup::MoveGroupObserverLink::operator new(std::size_t) {
  return QelGlobClassPool<QelPart::Structure, MoveGroupObserverLink, 512>::allocBlock();
}
void QelMoveGroup::MoveGroupObserverLink::operator delete(void* block) {
  QelGlobClassPool<QelPart::Structure, MoveGroupObserverLink, 512>::freeBlock(block);
}

QelAgent::Link* QelMoveGroup::MoveGroupObserverLink::Factory::newLink(QelAgent::RoleLinks* roleLinks, QelResource* resource,
                                                                     GroupMemberPolicy* policy) {
  return new MoveGroupObserverLink(roleLinks, resource, policy);
}
void QelMoveGroup::MoveGroupObserverLink::Factory::deleteLink(QelAgent::Link* link) { delete link; }

QelMoveGroup::MoveGroupObserverLink::MoveGroupObserverLink(QelAgent::RoleLinks* roleLinks, QelResource* resource,
                                                           GroupMemberPolicy* policy)
    : GroupObserverLink(roleLinks, resource),
      iv_observedStatus(Bit::Value(var(resource, L::ObservedStatus::cv_szVariableId))),
      iv_pGroupMemberPolicy(policy) {}

QelMoveGroup::MoveGroupObserverLink::~MoveGroupObserverLink() {
  // Takes the link out of its head's list; the loop below then clears the head pointer of the
  // links that it heads itself, so that none of them points here afterwards.
  if (iv_pHead) deselect();
  for (MoveGroupObserverLink* l : iv_collForSelectedMembers) {
    if (l != this) l->iv_pHead = nullptr;
  }
}

void QelMoveGroup::MoveGroupObserverLink::deselect() {
  if (!iv_pHead) return;
  auto& coll = iv_pHead->iv_collForSelectedMembers;
  coll.erase(std::remove(coll.begin(), coll.end(), this), coll.end());
  iv_pHead = nullptr;
}

void QelMoveGroup::MoveGroupObserverLink::resetSelection() {
  for (MoveGroupObserverLink* l : iv_collForSelectedMembers) l->iv_pHead = nullptr;
  iv_collForSelectedMembers.clear();
}

void QelMoveGroup::MoveGroupObserverLink::addSelectedMember(MoveGroupObserverLink* link) {
  iv_collForSelectedMembers.push_back(link);
  link->iv_pHead = this;
}

bool QelMoveGroup::MoveGroupObserverLink::removeSelectedMember() {
  if (!iv_collForSelectedMembers.empty()) {
    iv_collForSelectedMembers.back()->iv_pHead = nullptr;
    iv_collForSelectedMembers.pop_back();
  }
  return iv_collForSelectedMembers.empty();
}

bool QelMoveGroup::MoveGroupObserverLink::hasSystemsAvoided() const {
  return iv_pGroupMemberPolicy && !iv_pGroupMemberPolicy->getSystems().isNull() &&
         getMoveGroup()->hasAvoidedSystems(textOf(iv_pGroupMemberPolicy->getSystems()));
}

bool QelMoveGroup::MoveGroupObserverLink::hasSystemsExcluded() const {
  return iv_pGroupMemberPolicy && !iv_pGroupMemberPolicy->getSystems().isNull() &&
         getMoveGroup()->hasExcludedSystems(textOf(iv_pGroupMemberPolicy->getSystems()));
}

QelLogic::ObservedStatus::Num::Value QelMoveGroup::MoveGroupObserverLink::getEvaluationStatus(
    const MemberVariableIds& ids) const {
  const bool startable = var(getResource(), ids.hStartableStatus) == L::StartableStatus::Bit::Yes;
  // An Available member whose systems are excluded counts as Inhibited, so it no longer helps to
  // meet the target. A SoftDown one counts so too if it is not startable.
  if ((iv_observedStatus == Bit::SoftDown && !startable) || hasSystemsExcluded()) return Num::Inhibited;
  return L::ObservedStatus::bit2num(iv_observedStatus);
}

void QelMoveGroup::MoveGroupObserverLink::adjustPref(unsigned& viable, const MemberVariableIds& ids) {
  const Bit::Value s = iv_observedStatus;
  // A policy value of 1 rules the member out: no bonus is added, so it stays below what
  // selectMember accepts.
  if (iv_pGroupMemberPolicy && iv_pGroupMemberPolicy->getAdjPref() == 1) {
    iv_nAdjPref = 1;
    return;
  }
  if (isPassive()) {
    // A passive member gets no vote from the group, so only its state counts: 3600 while it is
    // active, which lets it take up a place in the target, else 0.
    iv_nAdjPref = (s == Bit::Available || s == Bit::WasAvailable || s == Bit::Degraded || s == Bit::Starting) ? 3600 : 0;
    return;
  }
  QelMoveGroup* g = getMoveGroup();
  QelResource* m = getResource();
  // Used without a null test, so isPassive() has to be true for a link that has no policy.
  int v = iv_pGroupMemberPolicy->getAdjPref();
  // The member chosen last time gets a bonus, which keeps the group from moving for small
  // differences. At 700, selected and Available, it reaches 700 + 25 + 225 = 950, so a SoftDown
  // rival at 900 does not win; at 1100 it is 1100 + 175 + 225 = 1500.
  if (m->getVariable(g->getSelectionVariable()) == 1) v += v > 1000 ? 175 : 25;
  if (v > 1500 && s == Bit::SysGone) v -= 400;
  if (s == Bit::Available || s == Bit::WasAvailable) {
    v += 225;
  } else if (s == Bit::Starting || s == Bit::Degraded) {
    v += 220;
  }
  // A failed member below 2000 is ruled out. From 2000 to 2599 this happens only while viable
  // members remain to replace it, each one used once: with viable = 1 and two HardDown members at
  // 2100, the first drops to 1 and the second keeps 2100.
  if ((s == Bit::SysGone || s == Bit::HardDown) && v <= 2599) {
    if (v <= 1999) {
      v = 1;
    } else if (viable != 0) {
      v = 1;
      --viable;
    }
  }
  if (v < 0) v = 0;
  iv_nAdjPref = v;
  // From 2000 on the member keeps its preference whatever the checks below would say; values up to
  // 2 are also left as they are.
  if (v <= 2 || v >= 2000) return;
  if (s == Bit::StandBy || s == Bit::Unknown || s == Bit::Null || s == Bit::Problem) {
    iv_nAdjPref = 1;
  } else if ((s == Bit::Stopping || s == Bit::SoftDown) && var(m, ids.hAutomationFlag) != 0) {
    iv_nAdjPref = 1;
  } else if (hasSystemsExcluded()) {
    iv_nAdjPref = 1;
  } else if (!g->wouldMemberBeStarted(m, ids)) {
    iv_nAdjPref = 1;
  } else if (s == Bit::SoftDown && hasSystemsAvoided() && v > 100) {
    // 100 still passes selectMember, but dropLowPreferences removes it outside recovery mode, so a
    // member lowered here is used only in that mode. One that is already up keeps its preference.
    iv_nAdjPref = 100;
  }
}

void QelMoveGroup::MoveGroupObserverLink::updateGroupPriorityToStart(unsigned& priority, const MemberVariableIds& ids) {
  QelMoveGroup* g = getMoveGroup();
  QelResource* m = getResource();
  // Only members that could be chosen count: viable, and at 600 or more unless in recovery mode,
  // which matches dropLowPreferences.
  if (!(g->isInRecoveryMode() || iv_nAdjPref >= 600) || !isViable(m, ids)) return;
  unsigned p = 0;
  if (Vote* v = g->findWinningVote(m); v && !isMakeAvailable(v->getOrderId())) p = std::max(p, effectivePriority(v));
  p = std::max(p, var(m, ids.hPriorityToStart));
  // One step of 0x1000 is taken off if that hex digit is not 0: 0x2345 becomes 0x1345, while
  // 0x20345 stays as it is.
  if (p != 0xFFFFFFFFu && (p & 0xF000u) != 0) p -= 0x1000u;
  // The lowest value over the qualifying members is kept: 0x300 and 0x200 give 0x200.
  priority = std::min(priority, p);
}

void QelMoveGroup::MoveGroupObserverLink::statusChanged(QelMoveGroup* group) {
  const auto now = Bit::Value(var(getResource(), L::ObservedStatus::cv_szVariableId));
  if (now == iv_observedStatus) return;
  const Bit::Value was = iv_observedStatus;
  const bool wasUp = was == Bit::Available || was == Bit::Degraded || was == Bit::Starting || was == Bit::Stopping ||
                     was == Bit::WasAvailable || was == Bit::SoftDown;
  const bool nowFailed = now == Bit::HardDown || now == Bit::Problem || now == Bit::SysGone || now == Bit::Unknown;
  // Recovery mode starts when a selected member with a policy value above 600 goes from up, or
  // from SoftDown, to a failed status. A value of exactly 600 does not trigger it.
  if (!group->isInRecoveryMode() && iv_pGroupMemberPolicy && iv_pGroupMemberPolicy->getAdjPref() > 600 && wasUp && nowFailed &&
      getResource()->getVariable(group->getSelectionVariable()) == 1) {
    group->setRecoveryMode();
    group->handlePersistentUpdate();
  }
  // Stored last, since the test above needs the old value; evaluations use this copy, not the
  // variable.
  iv_observedStatus = now;
}

// --- server group -------------------------------------------------------------------------------

QelServerGroup::QelServerGroup(const PersistentDescriptor* d)
    : QelMoveGroup(&d->move), iv_nAvailTarget(d->nAvailTarget), iv_nAvailTargetAdj(d->nAvailTargetAdj) {
  // Satisfaction targets are in images from version 0x02030000 on.
  QelPersistent::Storage* storage = QelPersistent::Storage::current;
  if (!storage || storage->restoreFromVersion() > 0x0202FFFFu) {
    iv_nSatisTarget = d->nSatisTarget;
    iv_nSatisTargetAdj = d->nSatisTargetAdj;
  }
}

void QelServerGroup::setupPersistentDescriptor(PersistentDescriptor* d) const {
  QelMoveGroup::setupPersistentDescriptor(&d->move);
  d->nAvailTarget = iv_nAvailTarget;
  d->nAvailTargetAdj = iv_nAvailTargetAdj;
  d->nSatisTarget = iv_nSatisTarget;
  d->nSatisTargetAdj = iv_nSatisTargetAdj;
}

unsigned QelServerGroup::adjustAvailTarget(unsigned n) {
  iv_uLastAvailTarget = computeAvailTarget(n);
  return iv_uLastAvailTarget;
}

unsigned QelServerGroup::computeAvailTarget(unsigned n) const {
  // 0 means all n members and a negative target means n minus that many, but at least 1: n = 5 and
  // -2 give 3, n = 2 and -5 give 1. NONE is tested before the negative case, so that it is not
  // taken for a count.
  long long t = iv_nAvailTarget;
  if (iv_nAvailTarget == 0) {
    t = n;
  } else if (iv_nAvailTarget == NONE) {
    t = 0;
  } else if (iv_nAvailTarget < 0) {
    t = (long long)n + iv_nAvailTarget;
    if (t < 1) t = 1;
  }
  // The adjustment comes after the floor of 1, so it can bring the target down to 0; the result is
  // held between 0 and n. With n = 5, target -2 and adjustment 1 the result is 4.
  t += iv_nAvailTargetAdj;
  if (t < 0) return 0;
  return (unsigned long long)t > n ? n : unsigned(t);
}

unsigned QelServerGroup::adjustSatisTarget() {
  // The same rules, with the availability target in the place of n, so the result does not exceed
  // it: a = 4 and target -1 give 3.
  const unsigned a = iv_uLastAvailTarget;
  long long s = iv_nSatisTarget;
  if (iv_nSatisTarget == 0) {
    s = a;
  } else if (iv_nSatisTarget == NONE) {
    s = 0;
  } else if (iv_nSatisTarget < 0) {
    s = (long long)a + iv_nSatisTarget;
    if (s < 1) s = 1;
  }
  s += iv_nSatisTargetAdj;
  if (s < 0) return 0;
  return (unsigned long long)s > a ? a : unsigned(s);
}

int QelServerGroup::setOneGroupPolicy(const Setting& s) {
  // A 1 from here means that the key was handled, queued and saved already.
  if (QelMoveGroup::setOneGroupPolicy(s)) return 1;
  if (s.key == "AVTGT") {
    iv_nAvailTarget = asInt(s.value);
  } else if (s.key == "AVTGTADJ") {
    iv_nAvailTargetAdj = asInt(s.value);
  } else if (s.key == "SATTGT") {
    iv_nSatisTarget = asInt(s.value);
  } else if (s.key == "SATTGTADJ") {
    iv_nSatisTargetAdj = asInt(s.value);
  } else {
    return 0;
  }
  queueForEvaluation();
  handlePersistentUpdate();
  return 1;
}

void QelServerGroup::queryGroupPolicy(Table* table) {
  QelMoveGroup::queryGroupPolicy(table);
  // The configured numbers are shown, not the targets computed from them.
  addPolicyBlock(table, "AVTGT = " + number(iv_nAvailTarget));
  addPolicyBlock(table, "AVTGTADJ = " + number(iv_nAvailTargetAdj));
  addPolicyBlock(table, "SATTGT = " + number(iv_nSatisTarget));
  addPolicyBlock(table, "SATTGTADJ = " + number(iv_nSatisTargetAdj));
}
