// Basic and DROMA groups: the group status from member status counts, votes to all members,
// and the PASSIVE policy.
#include <algorithm>

#include "engine/agent/qel_group.h"
#include "engine/core/qel_structure.h"

namespace {

using L = QelLogic;
using Bit = QelLogic::ObservedStatus::Bit;
using Num = QelLogic::ObservedStatus::Num;
using Handle = QelImmStr::Handle;

// An id without a handle reads as 0, so callers cannot tell it from a variable whose value is 0.
unsigned var(QelResource* r, const char* id) {
  Handle* h = QelResourceGroup::id(id);
  return h ? r->getVariable(h) : 0;
}

Num::Value statusNum(QelResource* r) {
  return L::ObservedStatus::bit2num(Bit::Value(var(r, L::ObservedStatus::cv_szVariableId)));
}

bool isStartable(QelResource* r) { return var(r, L::StartableStatus::cv_szVariableId) == L::StartableStatus::Bit::Yes; }

bool isMakeAvailable(unsigned orderId) {
  using O = L::AgentRequest::DesiredStatus::OrderId;
  return orderId == O::MakeAvailable || orderId == O::MakeAvailableVelmar;
}

struct CountContext {
  QelResourceGroup* group;
  QelGroupStatusTable* table;
  bool fDroma;
};

// One member of the membership relationship into the table.
int countMember(QelRelationship::Link* link, void* param) {
  auto* c = static_cast<CountContext*>(param);
  QelGroupStatusTable& t = *c->table;
  // countMembers set N to the number of links, so a broken link is taken off again; otherwise U ==
  // N and D == N in basicStatus could not be met.
  if (link->isBroken()) {
    --t.N;
    return 1;
  }
  QelResource* m = link->getLinkedResource();
  const Num::Value n = statusNum(m);
  const bool suspended = var(m, L::SuspendedRegistrationFlag::cv_szVariableId) != 0;
  // A DROMA group drops each suspended member from the count; a basic group does so only while the
  // member's status is Null or Unknown, so a suspended member that is Available still counts
  // there.
  if (suspended && (c->fDroma || n == Num::Null || n == Num::Unknown)) {
    --t.N;
  } else {
    ++t.count[n];
    // P collects the highest of two things over the counted members: the effective priority of a
    // winning vote that is not one of the make-available orders, and the member's own
    // PriorityToStart.
    if (QelResourceGroup::Vote* v = c->group->findWinningVote(m)) {
      if (!isMakeAvailable(v->getOrderId())) t.P = std::max(t.P, QelResourceGroup::effectivePriority(v));
    }
    t.P = std::max(t.P, var(m, L::Group::PriorityToStart::cv_szVariableId));
  }
  // S can only fall here: once one member is not startable it stays 0. Suspended members that were
  // left out of the counts still take part, broken links do not.
  if (t.S == 1) t.S = isStartable(m) ? 1 : 0;
  return 1;
}

void countMembers(QelResourceGroup* g, const char* relId, QelGroupStatusTable& t, bool fDroma) {
  QelRelationship* rel = g->locateRelationship(QelRelationship::FORWARD, relId);
  if (!rel) return;
  t.N = rel->getNumberOfLinks();
  CountContext c{g, &t, fDroma};
  rel->iterateLinks(&countMember, &c);
}

// SoftDown is not in this list, so a group that is merely soft down can still be reported as
// startable; for the statuses listed, the callers set S to 0.
bool downForStart(Bit::Value s) { return s == Bit::Unknown || s == Bit::SysGone || s == Bit::HardDown || s == Bit::StandBy; }

L::StartableGroupFlag::Bit::Value startable(bool passive, int S) {
  return passive || S == 1 ? L::StartableGroupFlag::Bit::Yes : L::StartableGroupFlag::Bit::Inhibited;
}

}  // namespace

// --- status rules -------------------------------------------------------------------------------

QelGroupStatusTable::Bit::Value QelGroupStatusTable::basicStatus(bool fDroma, bool* fAllDownHardDown) const {
  const unsigned U = up(), D = down();
  const unsigned A = count[Num::Available], W = count[Num::WasAvailable], G = count[Num::Degraded];
  if (fAllDownHardDown) *fAllDownHardDown = false;
  if (N == 0) return Bit::Unknown;
  // All counted members are up. The tests go from narrow to wide, so their order matters: with N =
  // 3, one WasAvailable and two Available, U == W fails and U == A + W gives Available; with a
  // Degraded one among them only the third sum fits.
  if (U == N) {
    if (count[Num::Problem] > 0) return Bit::Problem;
    if (U == W) return Bit::WasAvailable;
    if (U == A + W) return Bit::Available;
    if (U == A + W + G) return Bit::Degraded;
    if (count[Num::Starting] > 0) return Bit::Starting;
    if (count[Num::Stopping] > 0) return Bit::Stopping;
    return Bit::Problem;
  }
  if (D == N) {
    // All members are down and the first status found in this order names the group: one HardDown
    // among SoftDown members makes the group HardDown. The start value also stays when none of the
    // five counts is set, and fAllDownHardDown is then set too.
    Bit::Value s = Bit::HardDown;
    if (count[Num::HardDown] > 0) {
      s = Bit::HardDown;
    } else if (count[Num::SysGone] > 0) {
      s = Bit::SysGone;
    } else if (count[Num::Unknown] > 0) {
      s = Bit::Unknown;
    } else if (count[Num::StandBy] > 0) {
      s = Bit::StandBy;
    } else if (count[Num::SoftDown] > 0) {
      s = Bit::SoftDown;
    }
    if (s == Bit::HardDown && fAllDownHardDown) *fAllDownHardDown = true;
    return s;
  }
  // Neither U nor D covers all members from here on. StandBy members are tolerated: two Available
  // and one StandBy give U = 2 and D = B = 1, hence Available.
  const unsigned B = count[Num::StandBy];
  if (count[Num::Problem] > 0) return Bit::Problem;
  if (U == W && D == B) return Bit::WasAvailable;
  if (U == A + W && D == B) return Bit::Available;
  if (U == A + W + G && D == B) return Bit::Degraded;
  if (count[Num::Starting] > 0) return Bit::Starting;
  if (count[Num::Stopping] > 0) return Bit::Stopping;
  // A mix with SoftDown members counts as a group on its way up: one Available and one SoftDown
  // fail D == B above but add up to N here, hence Starting.
  if (N == A + W + G + count[Num::SoftDown] + B) return Bit::Starting;
  // Unknown members are forgiven only for DROMA: two Available and one Unknown give Starting here,
  // but Problem in a basic group.
  if (fDroma && U == A + W + G && D == count[Num::Unknown] + B + count[Num::SoftDown]) return Bit::Starting;
  return Bit::Problem;
}

// --- basic group --------------------------------------------------------------------------------

void QelBasicGroup::setupPersistentDescriptor(PersistentDescriptor* d) const {
  QelResource::setupPersistentDescriptor(&d->resource);
  d->fPassive = iv_fPassive ? 1 : 0;
}

void QelBasicGroup::evaluate() {
  if (QelStructure* s = QelStructure::current) s->removeFromGroupEvaluation(this);
  if (isBroken()) {
    setBrokenStatus();
    return;
  }
  QelGroupStatusTable t;
  countMembers(this, L::Relationship::HasMember::cv_szId, t, false);
  const Bit::Value status = t.basicStatus(false, nullptr);
  if (downForStart(status)) t.S = 0;
  propagateGroupVotes();
  setGroupStatusVariables(status, startable(iv_fPassive, t.S), t.P, t.count[Num::HardDown] != 0);
}

int QelBasicGroup::propagateGroupVotes() {
  makePendingGroupRequest(iv_uGroupRequestOrderId);
  if (iv_fPassive) return 1;
  makeDefaultGroupRequestIfNone();
  QelAgent::RoleLinks* rl = getObserverLinks();
  if (!rl) return 0;
  Vote* v = iv_pGroupRequest->vote(iv_pGroupRequest->getOrderId());
  std::vector<QelResource*> members;
  for (auto& [r, l] : rl->getLinks()) members.push_back(r);
  for (QelResource* m : members) {
    // A member that already has this very vote is left alone; otherwise the old votes of the
    // request go first, so that they do not pile up. With a vote of priority 8 the old votes are
    // withdrawn and no new one is cast.
    if (m->holdsVote(v)) continue;
    iv_pGroupRequest->removeVotes(m);
    if (v->getPriority() != 8) m->addVote(v);
  }
  return 1;
}

void QelBasicGroup::processAutomationOrder(QelAgent::Order* order) {
  // Only the order id is kept here; the votes move when the queued evaluation calls
  // propagateGroupVotes.
  iv_uGroupRequestOrderId = convertToRequestOrderId(order);
  queueForEvaluation();
}

bool QelBasicGroup::checkGroupMembersStartability(QelResource* member) { return isStartable(member); }

int QelBasicGroup::updatePassivePolicy(int value) {
  QelImmStr::Dictionary* dict = QelVariable::dictionary();
  QelImmStr passiveVar(L::Group::Passive::cv_szVariableId, dict);
  // The variable holds the setting to return to, plus one: 0 means no override, 1 a saved NO, 2 a
  // saved YES. A group that is not passive and gets YES stores 0 + 1 = 1; RESET then computes 1 -
  // 1 = 0 and is back at NO.
  const unsigned override = getVariable(passiveVar.getHandle());
  QelStructure* s = QelStructure::current;
  const bool inUpdate = s && s->getUpdateConfigSource();
  if (value < 0) {
    if (override != 0) {
      iv_fPassive = override - 1 != 0;
      resetVariable(passiveVar.getHandle(), nullptr);
    }
  } else if (!inUpdate) {
    // Saved only by the first override, so YES followed by NO still resets to the setting from
    // before both.
    if (override == 0) setVariable(passiveVar.getHandle(), (iv_fPassive ? 1u : 0u) + 1, static_cast<Handle*>(nullptr), 1, nullptr);
    iv_fPassive = value != 0;
  } else if (override != 0) {
    // During a configuration update an active override stays in force: only the saved value
    // changes, and it takes effect at the next RESET.
    setVariable(passiveVar.getHandle(), unsigned(value) + 1, static_cast<Handle*>(nullptr), 1, nullptr);
  } else {
    iv_fPassive = value != 0;
  }
  return iv_fPassive ? 1 : 0;
}

int QelBasicGroup::setOneGroupPolicy(const Setting& s) {
  if (s.key != "PASSIVE") return 0;
  const std::string value = stripLeading(s.value);
  if (value == "YES") {
    if (updatePassivePolicy(1)) removeAllGroupRequestVotes();
  } else if (value == "NO") {
    updatePassivePolicy(0);
  } else if (value == "RESET") {
    if (updatePassivePolicy(-1)) removeAllGroupRequestVotes();
  } else {
    return 0;
  }
  queueForEvaluation();
  handlePersistentUpdate();
  return 1;
}

void QelBasicGroup::queryGroupPolicy(Table* table) {
  addGroupPolicyRow(table);
  addPolicyBlock(table, std::string("PASSIVE = ") + (iv_fPassive ? "YES" : "NO"));
}

// --- DROMA group --------------------------------------------------------------------------------

void QelDromaGroup::setupPersistentDescriptor(PersistentDescriptor* d) const {
  QelResource::setupPersistentDescriptor(&d->resource);
  d->fPassive = iv_fPassive ? 1 : 0;
}

bool QelDromaGroup::isMembershipRelationship(Handle* relId) const {
  const IString& t = QelImmStr::getText(relId);
  return t == L::Relationship::HasMember::cv_szId || t == L::Relationship::BindHasMember::cv_szId ||
         t == L::Relationship::HasAlternative::cv_szId;
}

void QelDromaGroup::relationshipEstablished(QelRelationship* rel, QelResource* partner) {
  QelResourceGroup::relationshipEstablished(rel, partner);
  const IString& t = QelImmStr::getText(rel->getId().getHandle());
  if (t != L::Relationship::BindHasMember::cv_szId && t != L::Relationship::HasAlternative::cv_szId) return;
  // A link from the group to itself is deleted before linkObserved, so the group does not come to
  // observe its own status.
  if (isSelf(partner)) {
    deleteSelfLink(rel);
    return;
  }
  linkObserved(partner);
  queueForEvaluation();
}

void QelDromaGroup::relationshipRemoved(QelRelationship* rel, QelResource* partner) {
  if (partner && QelImmStr::getText(rel->getId().getHandle()) == L::Relationship::BindHasMember::cv_szId) {
    if (iv_pGroupObserverRole) partner->unlinkFromAgent(iv_pGroupObserverRole, this);
    queueForEvaluation();
  }
  QelResourceGroup::relationshipRemoved(rel, partner);
}

int QelDromaGroup::isOldMemberStillRequireObserving(QelResource* r) {
  QelRelationship* rel = locateRelationship(QelRelationship::FORWARD, L::Relationship::BindHasMember::cv_szId);
  return rel && rel->locateLink(r->getId().getHandle()) ? 1 : 0;
}

void QelDromaGroup::restoreDependency(QelAgent::Role* role) {
  if (QelImmStr::getText(role->getId().getHandle()) == L::AgentRole::GroupObserver::cv_szId) {
    iv_pGroupObserverRole = role;
    linkMembersOf(L::Relationship::BindHasMember::cv_szId);
    linkMembersOf(L::Relationship::HasAlternative::cv_szId);
  }
  QelResourceGroup::restoreDependency(role);
}

void QelDromaGroup::processAutomationOrder(QelAgent::Order* order) {
  iv_uGroupRequestOrderId = convertToRequestOrderId(order);
  queueForEvaluation();
}

void QelDromaGroup::evaluate() {
  if (QelStructure* s = QelStructure::current) s->removeFromGroupEvaluation(this);
  if (isBroken()) {
    setBrokenStatus();
    return;
  }
  // Up alternatives.
  unsigned A = 0;
  if (QelRelationship* alt = locateRelationship(QelRelationship::FORWARD, L::Relationship::HasAlternative::cv_szId)) {
    alt->iterateLinks(
        [](QelRelationship::Link* l, void* p) {
          if (l->isBroken()) return 1;
          QelResource* r = l->getLinkedResource();
          // Masking works because a status is one bit: what is left after ~notUp marks an
          // alternative as up. A status variable of 0 leaves nothing, so it does not count.
          const unsigned notUp = Bit::Unknown | Bit::SysGone | Bit::SoftDown | Bit::HardDown | Bit::StandBy | Bit::Inhibited;
          if (var(r, L::SuspendedRegistrationFlag::cv_szVariableId) == 0 &&
              (var(r, L::ObservedStatus::cv_szVariableId) & ~notUp) != 0) {
            ++*static_cast<unsigned*>(p);
          }
          return 1;
        },
        &A);
  }
  QelGroupStatusTable t;
  // Bound members decide the status only when there is no HasMember relationship at all; as soon
  // as one exists, countMembers takes over and the bound ones do not enter the status.
  if (!locateRelationship(QelRelationship::FORWARD, L::Relationship::HasMember::cv_szId)) {
    if (QelRelationship* bound = locateRelationship(QelRelationship::FORWARD, L::Relationship::BindHasMember::cv_szId)) {
      // Bound members only: no votes, the alternatives are not looked at.
      t.N = bound->getNumberOfLinks();
      bound->iterateLinks(
          [](QelRelationship::Link* l, void* p) {
            auto& tt = *static_cast<QelGroupStatusTable*>(p);
            if (l->isBroken()) {
              --tt.N;
              return 1;
            }
            QelResource* r = l->getLinkedResource();
            if (var(r, L::SuspendedRegistrationFlag::cv_szVariableId) != 0) {
              --tt.N;
              return 1;
            }
            const unsigned ignorable = Bit::SysGone | Bit::HardDown | Bit::StandBy | Bit::Inhibited;
            const unsigned st = var(r, L::ObservedStatus::cv_szVariableId);
            // A bound member that is not mandatory is skipped when its status is one of the
            // ignorable bits or 0; thus a HardDown one counts only if its binding is mandatory.
            if (var(r, L::BindingMandatory::cv_szVariableId) == 0 && (st & ~ignorable) == 0) return 1;
            ++tt.count[statusNum(r)];
            return 1;
          },
          &t);
      // Members that are up without a HasMember relationship read as Stopping. The chain below
      // overrides this in its own order, StandBy before HardDown; SoftDown gives way to a member
      // that is up, so one up and one SoftDown stay Stopping.
      Bit::Value status = t.up() > 0 ? Bit::Stopping : Bit::Unknown;
      if (t.count[Num::StandBy] > 0) {
        status = Bit::StandBy, t.S = 0;
      } else if (t.count[Num::HardDown] > 0) {
        status = Bit::HardDown, t.S = 0;
      } else if (t.count[Num::Unknown] > 0) {
        status = Bit::Unknown, t.S = 0;
      } else if (t.count[Num::SysGone] > 0) {
        status = Bit::SysGone, t.S = 0;
      } else if (t.count[Num::SoftDown] > 0 && t.up() == 0) {
        status = Bit::SoftDown;
      }
      setGroupStatusVariables(status, startable(iv_fPassive, t.S), 0, 0);
      return;
    }
  } else {
    countMembers(this, L::Relationship::HasMember::cv_szId, t, true);
  }
  bool failed = false;
  Bit::Value status = t.basicStatus(true, &failed);
  if (downForStart(status)) t.S = 0;
  propagateGroupVotes();
  // An up alternative overrides the members' status, but S and P were settled before, from the
  // members alone.
  if (A > 0) status = Bit::Problem;
  if (status == Bit::Available && var(this, L::DromaMembersUnbound::cv_szVariableId) == 2) status = Bit::Starting;
  setGroupStatusVariables(status, startable(iv_fPassive, t.S), t.P, t.count[Num::HardDown] != 0 || failed);
}

int QelDromaGroup::propagateGroupVotes() {
  makePendingGroupRequest(iv_uGroupRequestOrderId);
  if (iv_fPassive) return 1;
  makeDefaultGroupRequestIfNone();
  QelAgent::RoleLinks* rl = getObserverLinks();
  if (!rl) return 0;
  Vote* v = iv_pGroupRequest->vote(iv_pGroupRequest->getOrderId());
  QelRelationship* rel = locateRelationship(QelRelationship::FORWARD, L::Relationship::HasMember::cv_szId);
  std::vector<QelResource*> members;
  for (auto& [r, l] : rl->getLinks()) members.push_back(r);
  for (QelResource* m : members) {
    // The observer links also cover bound members and alternatives, which get no vote; only a
    // member with a HasMember link does.
    if (!rel || !rel->locateLink(m->getId().getHandle())) continue;
    if (m->holdsVote(v)) continue;
    iv_pGroupRequest->removeVotes(m);
    m->addVote(v);
  }
  return 1;
}

int QelDromaGroup::setOneGroupPolicy(const Setting& s) {
  if (s.key != "PASSIVE") return 0;
  const std::string value = stripLeading(s.value);
  if (value == "YES") {
    // Unlike in the basic group there is no RESET and no saved value: the setting is overwritten
    // at once, also during a configuration update.
    iv_fPassive = true;
    removeAllGroupRequestVotes();
  } else if (value == "NO") {
    iv_fPassive = false;
  } else {
    return 0;
  }
  queueForEvaluation();
  handlePersistentUpdate();
  return 1;
}

void QelDromaGroup::queryGroupPolicy(Table* table) {
  addGroupPolicyRow(table);
  addPolicyBlock(table, std::string("PASSIVE = ") + (iv_fPassive ? "YES" : "NO"));
}
