/*
 * Builds, changes and tears down a set of members and turns its size into one verdict, valid or
 * not. Member changes run through incMembCnt and decMembCnt: a first or last member is passed on
 * to the relationships that target the set, and a crossing of the minimum goes on to decInvalidCnt
 * or incInvalidCnt, which set its_Valid. The constructor puts in one invalid unit for the minimum,
 * so a crossing takes out or puts back just that unit. changeEqObj applies a request to the same
 * counts, and the list methods add two lists to those of ResBase.
 */
#include "daemon/core/equivalency.h"

#include <errno.h>

#include <cstdlib>
#include <cstring>

#include "daemon/core/class_info.h"
#include "daemon/core/control_points.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/oper_error.h"
#include "daemon/core/resource.h"
#include "daemon/core/root.h"
#include "daemon/core/worker.h"
#include "platform/rmc/rmac.h"

namespace {

// A null object or one without a name yields the empty string, so the result can go straight to a
// %s.
const char* nameOf(ResBase* o) { return o && o->getName(true) ? o->getName(true) : ""; }

}  // namespace

Equivalency::Equivalency(DROMA* droma, const zq_resource_handle_t* handle, const char* name, const char* memberClass,
                         const char* select, EquSelPolicy policy, unsigned int minimum, zq_array_t* subscriptions,
                         qopl_rmf2v::RMRcp* rcp)
    : RG(EquivalencyPart{}, droma, handle, name), EquPolicy(policy), EquMinimum(minimum) {
  droma_trace(TR_INFO, 2, 1103, "Equivalency::Equivalency() %p %s", static_cast<void*>(this), name ? name : "");
  setKind(EQUIVALENCY);
  if (its_pDROMA != nullptr) {
    its_pDROMA->enqueue(LISTEQU, this);
    setpElmt(its_pDROMA->lastElmt(LISTEQU));
  }
  pRcp = rcp;
  context().controlPoints->bindEquivalency(rcp, this);
  // The unit of a minimum not yet reached.
  its_InvalidCt = 1;
  its_Valid = false;
  setSubscription(subscriptions);
  // No member is counted here. With a minimum of 2, the unit set above goes when the count passes
  // from 1 to 2.
  its_MbrCnt = 0;
  if (memberClass != nullptr) {
    setMbrClass(memberClass);
    if (ClassInfo* info = its_pDROMA ? its_pDROMA->findClassByName(memberClass) : nullptr) {
      EquClassId = info->getClassId();
      pResClass = info;
    }
  }
  setSelectStr(select);
  droma_trace(TR_INFO, 2, 1104, "Equivalency %s of class %s", name ? name : "", memberClass ? memberClass : "");
}

Equivalency::~Equivalency() {
  droma_trace(TR_INFO, 2, 1105, "Equivalency::~Equivalency() %p %s", static_cast<void*>(this), nameOf(this));
  // Unregistered and unbound from its control point before any field is freed, so that neither
  // leads to a half-destroyed object.
  ResBase::unreg();
  context().controlPoints->bindEquivalency(pRcp, nullptr);
  std::free(EquSelectString);
  std::free(EquMbrClass);
  delete itsRemvdRes;
  delete itsInvalidRes;
  // The group part's root and places go with it: nothing may keep a pointer to them.
  Root* root = getRoot();
  if (its_pDROMA != nullptr) {
    its_pDROMA->removeThis(LISTEQU, this);
    its_pDROMA->removeThis(LISTRG, this);
    if (root != nullptr) its_pDROMA->removeThis(LISTROOT, root);
    if (its_pDROMA->getDefaultEqu() == this) its_pDROMA->setDefaultEqu(nullptr);
  }
  setRoot(nullptr);
  if (root != nullptr) {
    // The root may outlive this equivalency in a tree list, so its way back is cut before
    // deleteSelf.
    root->setBase(nullptr);
    root->deleteSelf();  // at once, or with the last tree list that holds it
  }
  if (its_RGToRsrc != nullptr && its_RGToRsrc->isDROMAObj()) {
    Resource* rep = its_RGToRsrc;
    // The links in both directions are cut before the representing object is deleted, so its
    // teardown does not reach back here.
    its_RGToRsrc = nullptr;
    rep->setRsrcToRG(nullptr);
    rep->setRoot(nullptr);
    rep->deleteSelf();
  }
}

char* Equivalency::getClassName() { return strdup("NRV.Equivalency"); }

EquSelPolicy Equivalency::getPolicy() {
  droma_trace(TR_INFO, 4, 1106, "Equivalency::getPolicy() %s %d", nameOf(this), static_cast<int>(EquPolicy));
  return EquPolicy;
}

void Equivalency::setMbrClass(const char* name) {
  lock();
  std::free(EquMbrClass);
  EquMbrClass = nullptr;
  if (name != nullptr && (EquMbrClass = strdup(name)) == nullptr) {
    // errno is saved first because unlock may change it, and the lock is released before the throw
    // so that it does not stay held. The old name is already gone: after a failure the field is
    // null.
    int err = errno;
    unlock();
    throwOperError("Equivalency::setMbrClass", __LINE__, __FILE__, "strdup", err);
  }
  unlock();
}

void Equivalency::setSelectStr(const char* select) {
  lock();
  std::free(EquSelectString);
  EquSelectString = nullptr;
  // An empty select string is kept as null, the same as none, so isSelect() can go by the pointer
  // alone.
  if (select != nullptr && *select != '\0' && (EquSelectString = strdup(select)) == nullptr) {
    int err = errno;
    unlock();
    throwOperError("Equivalency::setSelectStr", __LINE__, __FILE__, "strdup", err);
  }
  unlock();
  if (EquSelectString != nullptr) droma_trace(TR_INFO, 2, 1107, "Equivalency %s select %s", nameOf(this), EquSelectString);
}

// A null pointer leaves its part alone, but policy and minimum are always compared with the stored
// values, so a caller who wants to keep them passes the current ones. A new name alone is applied
// and still returns false.
bool Equivalency::changeEqObj(const char* name, const char* memberClass, zq_array_t* members, const char* select,
                              EquSelPolicy policy, unsigned int minimum, zq_array_t* subscriptions,
                              ObjList* memberList) {
  droma_trace(TR_INFO, 1, 1108, "Equivalency::changeEqObj Equivalency %s modified, changes are:", nameOf(this));
  droma_trace(TR_INFO, 1, 1109, "name= %s, class=%s, policy=%d, members count=%d, selectstring=%s", name ? name : "",
              memberClass ? memberClass : "", static_cast<int>(policy), members ? static_cast<int>(members->count) : 0,
              select ? select : "");
  bool changed = false;
  // members only tells that a new list was given; the objects come from memberList, which updMbrs
  // takes over. This runs before the class change below, so the class id passed is the one held
  // until now.
  if (members != nullptr) {
    updMbrs(memberList, EquClassId);
    changed = true;
  }
  if (name != nullptr) setName(name);
  if (memberClass != nullptr) {
    ClassInfo* info = its_pDROMA ? its_pDROMA->findClassByName(memberClass) : nullptr;
    pResClass = info;
    EquClassId = info ? info->getClassId() : 0;
    setMbrClass(memberClass);
    changed = true;
  }
  // changeTo stands left of the || so that it runs even when changed is already true; the other
  // way round, a member change would skip the policy.
  changed = changeTo(EquPolicy, policy) || changed;
  if (select != nullptr) {
    updSelStr(select, EquClassId);
    changed = changed || hasPtr(MBRS, false);
  }
  if (minimum != EquMinimum) {
    // With 2 members, raising the minimum from 1 to 3 makes valid false and adds a unit; lowering
    // it again takes the unit out. From 1 to 2 both tests are true and the invalid count stays.
    bool wasValid = its_MbrCnt >= EquMinimum;
    EquMinimum = minimum;
    bool valid = its_MbrCnt >= EquMinimum;
    if (wasValid && !valid) incInvalidCnt(false);
    if (!wasValid && valid) decInvalidCnt(false);
    changed = true;
  }
  if (subscriptions != nullptr) {
    setSubscription(subscriptions);
    changed = true;
  }
  // The flag is cleared together with one invalid unit, so a second change request does not take
  // out another.
  if (getInError()) {
    setInError(false);
    decInvalidCnt(false);
  }
  droma_trace(TR_INFO, 1, 1110, "Equivalency::changeEqObj Equivalency %s done", nameOf(this));
  return changed;
}

// ---- counts ----

void Equivalency::incInvalidCnt(bool locked) {
  // Units add up: from 2 the count must fall to 1 and then to 0 before its_Valid is true again.
  // The flag is derived under the same lock as the count, so the two agree.
  lockUnless(locked);
  applyCount(its_InvalidCt, 1, "Equivalency invalid", rsrcName);
  its_Valid = its_InvalidCt < 1;
  droma_trace(TR_INFO, 3, 1111, "Equiv::Increasing Invalid Count for %s, its_InvalidCt=%d", nameOf(this), its_InvalidCt);
  unlockUnless(locked);
}

void Equivalency::decInvalidCnt(bool locked) {
  lockUnless(locked);
  applyCount(its_InvalidCt, -1, "Equivalency invalid", rsrcName);
  its_Valid = its_InvalidCt < 1;
  droma_trace(TR_INFO, 3, 1112, "Equiv::Decreasing Invalid Count for %s, its_InvalidCt=%d", nameOf(this), its_InvalidCt);
  unlockUnless(locked);
}

void Equivalency::incMembCnt(int count, bool locked) {
  lockUnless(locked);
  uint32_t before = its_MbrCnt;
  droma_trace(TR_INFO, 3, 1113, "Equivalency::incMembCnt() %s count %u + %d held %d", nameOf(this), before, count,
              locked ? 1 : 0);
  applyCount(its_MbrCnt, count, "Equivalency member", rsrcName);
  // Both tests compare the count before and after, so a step of several members works too. Minimum
  // 3, count 0 plus 4: first and reached are both true, the relationships are told once, with 1,
  // and one unit goes.
  bool first = before == 0 && its_MbrCnt != 0;
  bool reached = before < EquMinimum && its_MbrCnt >= EquMinimum;
  ObjList* rels = first ? ResBase::getPtr(TGTS_OF, true, false) : nullptr;
  unlockUnless(locked);
  for (void* r : rels ? *rels : ObjList()) static_cast<ResBase*>(r)->incMembCnt(1, false);
  delete rels;
  if (reached) decInvalidCnt(locked);
}

void Equivalency::decMembCnt(int count, bool locked) {
  lockUnless(locked);
  uint32_t before = its_MbrCnt;
  applyCount(its_MbrCnt, -count, "Equivalency member", rsrcName);
  bool last = before != 0 && its_MbrCnt == 0;
  // Minimum 2, count 2 down to 1: below is true and last is false, so the equivalency turns
  // invalid while the relationships hear nothing until the count is 0.
  bool below = before >= EquMinimum && its_MbrCnt < EquMinimum;
  ObjList* rels = last ? ResBase::getPtr(TGTS_OF, true, false) : nullptr;
  droma_trace(TR_INFO, 3, 1114, "Equivalency::decMembCnt() %s count %u", nameOf(this), its_MbrCnt.load());
  unlockUnless(locked);
  for (void* r : rels ? *rels : ObjList()) static_cast<ResBase*>(r)->decMembCnt(1, false);
  delete rels;
  if (below) incInvalidCnt(locked);
}

void Equivalency::updMbrCnt() {
  // ResBase is asked directly so that members the own getPtr would prune are walked too;
  // presentAsMember alone decides who counts.
  ObjList* members = ResBase::getPtr(MBRS, false, false);
  uint32_t present = 0;
  for (void* m : members ? *members : ObjList()) present += static_cast<ResBase*>(m)->presentAsMember() ? 1 : 0;
  delete members;
  // Signed, because both counts are unsigned: 3 present against a count of 5 gives -2 and so
  // decMembCnt(2). Going through these methods keeps the invalid unit and the relationships in
  // step.
  int difference = static_cast<int>(present) - static_cast<int>(its_MbrCnt);
  if (difference > 0) incMembCnt(difference, false);
  if (difference < 0) decMembCnt(-difference, false);
}

void Equivalency::lockMbrs(bool take) { take ? lockMbr() : unlockMbr(); }

// ---- cross-reference lists ----

ObjList* Equivalency::getPtr(ObjChg_t type, bool locked, bool actual) {
  if (type == INVALID_RES) return loadList(itsInvalidRes, locked, actual);
  if (type == EQV_RMVDMBRS) return loadList(itsRemvdRes, locked, actual);
  if (type == ALLOWEDNODES) return nullptr;  // an equivalency has no allowed nodes of its own
  ObjList* list = ResBase::getPtr(type, locked, actual);
  // Only a copy of the member list is pruned of members that lack information; a caller that asks
  // for the actual list sees them all.
  return type != MBRS || actual ? list : pruneCopy(list, lacksInformation);
}

void Equivalency::setPtr(ObjChg_t type, ObjList* list, bool locked, bool actual) {
  if (type == INVALID_RES) return storeList(itsInvalidRes, list, locked, actual);
  if (type == EQV_RMVDMBRS) {
    for (void* e : list ? *list : ObjList()) {
      droma_trace(TR_INFO, 3, 1115, "Equivalency::setPtr added in itsRemvdRes list %p", e);
    }
    return storeList(itsRemvdRes, list, locked, actual);
  }
  ResBase::setPtr(type, list, locked, actual);
}

bool Equivalency::hasPtr(ObjChg_t type, bool locked) {
  if (type == INVALID_RES) return itsInvalidRes != nullptr && !itsInvalidRes->empty();
  if (type == EQV_RMVDMBRS) return itsRemvdRes != nullptr && !itsRemvdRes->empty();
  ObjList* copy = getPtr(type, locked, false);
  bool has = copy != nullptr;
  delete copy;
  return has;
}

bool Equivalency::notReferenced(bool locked) {
  lockUnless(locked);
  // The three lists are tested under one hold of the lock, hence the true passed on.
  bool referenced = ResBase::hasPtr(MBRS, true) || ResBase::hasPtr(SRC_OF, true) || ResBase::hasPtr(TGTS_OF, true);
  unlockUnless(locked);
  return !referenced;
}

// The equivalency's work on the worker thread.
void Equivalency::doWork(ResWork* work) {
  // A null work block is traced as reason -1 instead of being read.
  int reason = work != nullptr ? work->reason : -1;
  droma_trace(TR_INFO, 2, 3423, "Equivalency::doWork reason %d", reason);
  if (reason == RESET_SUBSCRIBER_EVENTBIT) {
    droma_trace(TR_INFO, 2, 3424, "Equivaleny::doWork - Calling resetSubscriberInitBit");
    resetSubscriberInitBit();
  }
  droma_trace(TR_INFO, 2, 3425, "Equivalency::doWork done");
}
