// Trigger actions and their owners: the two slots, the owners of each slot, broken references.
#include <vector>

#include "engine/core/qel_structure.h"
#include "engine/model/qel_trigger.h"

using Action = QelTrigger::Action;

namespace {
QelStructure* structure() { return QelStructure::current; }
}  // namespace

// Detaches the owners instead of leaving them a dangling pointer: each keeps the id in its slot
// and, while there is a structure, is filed there as waiting for it.
Action::~Action() { breakDependencies(); }

// A null set means a slot without owners, so the set is made for the first owner and deleted with
// the last. Only the lowest bit of slot counts (2 means slot 0), and registering an owner twice
// changes nothing.
void Action::registerOwner(int slot, Owner* owner) {
  auto*& coll = iv_pCollOfActionOwners[slot & 1];
  if (!coll) coll = new std::set<Owner*>;
  coll->insert(owner);
}

int Action::unregisterOwner(int slot, Owner* owner) {
  auto*& coll = iv_pCollOfActionOwners[slot & 1];
  if (!coll || !coll->erase(owner)) return 0;
  if (coll->empty()) {
    delete coll;
    coll = nullptr;
  }
  return 1;
}

void Action::breakDependencies(int slot) {
  // The pointer is read anew each round, since an owner that leaves may delete the set; coll may
  // be used afterwards only if it still equals the member.
  while (auto* coll = iv_pCollOfActionOwners[slot & 1]) {
    Owner* first = *coll->begin();
    first->breakDependency(slot);
    // An owner that did not leave on its own is taken out, so the loop ends.
    if (iv_pCollOfActionOwners[slot & 1] == coll && !coll->empty() && *coll->begin() == first) {
      unregisterOwner(slot, first);
    }
  }
}

void Action::breakDependencies() {
  breakDependencies(0);
  breakDependencies(1);
}

void Action::queryOwners(int slot, QelDataVector::OutMsgTable* table) const {
  const auto* coll = iv_pCollOfActionOwners[slot & 1];
  if (!coll) return;
  for (Owner* o : *coll) {
    IString id;
    o->getActionOwnerId(id);
    table->addBlock(0x12021, nullptr);
    table->setData(0x12021, nullptr, id.c_str());
    // Slots are reported from 1: slot 0 as 1, slot 1 as 2.
    table->setData(0x12030, nullptr, unsigned(slot & 1) + 1);
  }
}

// --- Owner ---

Action::Owner::~Owner() {
  for (int i : {0, 1}) {
    if (iv_pAction[i]) iv_pAction[i]->unregisterOwner(i, this);
  }
  if (hasBrokenActions() && structure()) structure()->removeBrokenActionDependencies(this);
}

void Action::Owner::setAction(int i, Action* action, QelImmStr::Handle* id) {
  const int slot = i & 1;
  QelImmStr::Handle* other = iv_strActionId[1 - slot].getHandle();
  QelImmStr::Handle* old = iv_strActionId[slot].getHandle();
  // Handles are compared, not texts; an equal id leaves the slot as it is, whatever action is
  // given.
  if (id == old) return;
  QelStructure* s = structure();
  // The old link is undone before the id is replaced, while old is still held. One broken entry
  // serves both slots: if both wait for X and slot 0 moves to Y, X stays filed for slot 1.
  if (iv_pAction[slot]) {
    iv_pAction[slot]->unregisterOwner(slot, this);
  } else if (old && old != other && s) {
    s->removeBrokenDependency(old, static_cast<QelDependentOn<Action>*>(this));
  }
  iv_pAction[slot] = action;
  iv_strActionId[slot].setHandle(id);
  if (!action) {
    if (id && id != other && s) s->addBrokenDependency(id, static_cast<QelDependentOn<Action>*>(this));
  } else {
    action->registerOwner(slot, this);
  }
}

void Action::Owner::breakDependency(int slot) {
  Action* a = iv_pAction[slot & 1];
  if (!a) return;
  a->unregisterOwner(slot & 1, this);
  // Only the pointer is cleared; restoreDependency later matches the slot by the id left in it.
  iv_pAction[slot & 1] = nullptr;
  if (QelStructure* s = structure(); s && getActionId(slot)) {
    s->addBrokenDependency(getActionId(slot), static_cast<QelDependentOn<Action>*>(this));
  }
}

// Binds both slots in one call when both wait for this id, so the single broken entry can go
// afterwards.
void Action::Owner::restoreDependency(Action* action) {
  QelImmStr::Handle* id = action->getActionId();
  for (int i : {1, 0}) {
    if (iv_strActionId[i].getHandle() == id && !iv_pAction[i]) {
      iv_pAction[i] = action;
      action->registerOwner(i, this);
    }
  }
  if (QelStructure* s = structure()) s->removeBrokenDependency(id, static_cast<QelDependentOn<Action>*>(this));
}
