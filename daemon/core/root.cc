/*
 * Keeps the validity count and the marks of one tree and decides when its root may go. Gaining a
 * first member and losing the last one feed the invalid count, and the valid flag is worked out
 * again at each change of that count. Marks and counts sit under two separate locks, each released
 * before a call that takes it again. Deletion needs the delete mark set and the tree no longer
 * defined.
 */
#include "daemon/core/root.h"

#include <cstring>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/resource_group.h"

Root::Root(RG* base) : ResBase(base != nullptr ? base->getDROMA() : nullptr), pBaseRG(base) {
  setKind(ROOT);
  its_InvalidCt = 0;
  its_Valid = true;
  droma_trace(TR_INFO, 3, 701, "Root::Root() %p base %p", static_cast<void*>(this), static_cast<void*>(base));
}

Root::~Root() {
  droma_trace(TR_INFO, 3, 702, "Root::~Root() %p", static_cast<void*>(this));
  if (its_pDROMA != nullptr) its_pDROMA->removeThis(LISTROOT, this);
  // The group may point at another root by now, so only a pointer to this one is cleared.
  if (pBaseRG != nullptr && pBaseRG->getRoot() == this) pBaseRG->setRoot(nullptr);
}

// The caller must free the returned heap copy.
char* Root::getClassName() { return strdup("Root"); }

bool Root::notReferenced(bool locked) {
  if (!locked) lock();
  // A root whose group has since been given another root counts as unreferenced too.
  bool free = pBaseRG == nullptr || pBaseRG->getRoot() != this;
  if (!locked) unlock();
  return free;
}

// ---- counts ----

void Root::incInvalidCnt(int count, bool) {
  bool left;
  {
    std::lock_guard<std::mutex> g(itsRootLock);
    int before = its_InvalidCt;
    applyCount(its_InvalidCt, count, "Root invalid", rsrcName);
    its_Valid = its_InvalidCt < 1;
    // Only the step away from 0 is traced: a count of 2 takes 0 to 2 and traces, a further 1 gives
    // 3 silently.
    left = before == 0 && its_InvalidCt > 0;
  }
  if (left) droma_trace(TR_INFO, 2, 703, "Root::incInvalidCnt() tree %s not valid", nameText());
}

void Root::decInvalidCnt(int count, bool) {
  bool reached;
  {
    std::lock_guard<std::mutex> g(itsRootLock);
    int before = its_InvalidCt;
    applyCount(its_InvalidCt, -count, "Root invalid", rsrcName);
    its_Valid = its_InvalidCt < 1;
    reached = before > 0 && its_InvalidCt == 0;
  }
  if (reached) droma_trace(TR_INFO, 2, 704, "Root::decInvalidCnt() tree %s valid", nameText());
}

void Root::incMembCnt(int count, bool locked) {
  bool first = false;
  {
    std::lock_guard<std::mutex> g(itsRootLock);
    // The member count serves as a 0 or 1 flag: adding 3 to an empty tree stores 1 and takes one
    // off the invalid count, and later additions change nothing.
    if (its_MbrCnt == 0 && count > 0) {
      its_MbrCnt = 1;
      first = true;
    }
  }
  // Runs after the block because decInvalidCnt() takes itsRootLock itself, and a std::mutex locked
  // twice by one thread is undefined behaviour.
  if (first) decInvalidCnt(1, locked);
}

void Root::decMembCnt(int count, bool locked) {
  bool last = false;
  {
    std::lock_guard<std::mutex> g(itsRootLock);
    if (its_MbrCnt > 0 && count > 0) {
      its_MbrCnt = 0;
      last = true;
    }
  }
  if (last) incInvalidCnt(1, locked);
}

// ---- marks ----

void Root::setChanged() {
  lock();
  its_Changed = true;
  unlock();
  droma_trace(TR_INFO, 3, 705, "Root::setChanged() %s", nameText());
}

void Root::clearChanged() {
  lock();
  its_Changed = false;
  unlock();
}

void Root::setDefined(bool defined) {
  lock();
  its_DefinedtoZOLM = defined;
  unlock();
}

bool Root::isDefined() {
  lock();
  bool v = its_DefinedtoZOLM;
  unlock();
  return v;
}

bool Root::isChanged() {
  lock();
  bool v = its_Changed;
  unlock();
  return v;
}

bool Root::isDisabled() {
  lock();
  bool v = its_Disabled;
  unlock();
  return v;
}

bool Root::isDeactivatePending() {
  lock();
  bool v = its_DeactivatePending;
  unlock();
  return v;
}

bool Root::isLock() {
  lock();
  bool v = its_Locked;
  unlock();
  return v;
}

void Root::setState(rmc_opstate_t state) {
  if (state != RMC_OPSTATE_OFFLINE) return;
  lock();
  its_DeactivatePending = false;
  unlock();
  processWork(nullptr);
}

// ---- deletion ----

bool Root::deleteSelf() {
  lock();
  // Set before deleteMe(), which refuses a root that is not marked deleted.
  its_DeleteMe = true;
  RG* base = pBaseRG;
  unlock();
  droma_trace(TR_INFO, 2, 706, "Root::deleteSelf() %s", base && base->getName(true) ? base->getName(true) : "EMPTY TREE");
  return deleteMe(false);
}

bool Root::deleteMe(bool onZOLMQ) {
  if (!isDeleted() || isDefined()) return false;
  // Without a base, notReferenced() answers true from here on.
  setBase(nullptr);
  return ResBase::deleteMe(onZOLMQ);
}
