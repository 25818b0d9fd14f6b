#include "daemon/core/managed_relationship.h"

#include <cstring>

#include "daemon/core/control_points.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"

namespace {

const char* nameOf(ResBase* o) { return o && o->getName(true) ? o->getName(true) : ""; }

// Whether a target counts as a supporter now.
bool usable(ResBase* target) { return target->presentAsMember(); }

}  // namespace

ManagedRelationship::ManagedRelationship(DROMA* droma, const zq_resource_handle_t* handle,
                                         const zq_resource_handle_t* sourceRH, zq_array_t*, unsigned int rel,
                                         unsigned int cond, const char* name, qopl_rmf2v::RMRcp* rcp)
    : ResBase(droma), MgdRelType{rel, cond} {
  if (sourceRH != nullptr) MgdRelSrcRH = *sourceRH;
  droma_trace(TR_INFO, 3, 1001, "ManagedRelationship::ManagedRelationship() %p source %s", static_cast<void*>(this),
              rhText(&MgdRelSrcRH).c_str());
  setKind(RELATIONSHIP);
  setRsrcHndl(handle);
  if (its_pDROMA != nullptr) {
    its_pDROMA->enqueue(LISTMGDREL, this);
    setpElmt(its_pDROMA->lastElmt(LISTMGDREL));
  }
  pRcp = rcp;
  context().controlPoints->bindRelationship(rcp, this);
  its_InvalidCt = 0;
  setName(name);
  its_Valid = true;
}

ManagedRelationship::~ManagedRelationship() {
  droma_trace(TR_INFO, 3, 1002, "ManagedRelationship::~ManagedRelationship() %p %s", static_cast<void*>(this),
              nameOf(this));
  if (its_pDROMA != nullptr) its_pDROMA->removeThis(LISTMGDREL, this);
  context().controlPoints->bindRelationship(pRcp, nullptr);
}

char* ManagedRelationship::getClassName() { return strdup("NRV.ManagedRelationship"); }

bool ManagedRelationship::notReferenced(bool locked) {
  lockUnless(locked);
  bool free = MgdRelSrc == nullptr && !hasPtr(MBRS, true);
  unlockUnless(locked);
  return free;
}

void ManagedRelationship::setSource(Resource* source) {
  MgdRelSrc = source;
  if (source != nullptr) {
    setSourceGroup(source->getRG());
    MgdRelSrcRH = *source->getRsrcHndl();
  } else {
    setSourceGroup(nullptr);
    MgdRelSrcRH = zq_resource_handle_t{};
  }
}

void ManagedRelationship::setSourceGroup(RG* rg) {
  std::unique_lock<std::mutex> g(itsMgdRelLock);
  RG* old = getRG();
  bool holds = its_InvalidCt > 0;
  g.unlock();
  if (old == rg) return;
  setRG(rg);
  // The unit the relationship passes moves with it.
  if (holds && old != nullptr) old->decInvalidCnt(1, false);
  if (holds && rg != nullptr) rg->incInvalidCnt(1, false);
}

ObjList* ManagedRelationship::getSupporters() {
  ObjList* targets = getMembers();
  droma_trace(TR_INFO, 4, 1003, "ManagedRelationship::getSupporters() %s: %zu", nameOf(this),
              targets ? targets->size() : 0);
  return targets;
}

uint32_t ManagedRelationship::getSupporterCnt() {
  lock();
  uint32_t n = its_MbrRsrc ? static_cast<uint32_t>(its_MbrRsrc->size()) : 0;
  unlock();
  return n;
}

RelType_t ManagedRelationship::getRelType() {
  std::lock_guard<std::mutex> g(itsMgdRelLock);
  return MgdRelType;
}

void ManagedRelationship::modifyRelType(int value, bool kind) {
  std::lock_guard<std::mutex> g(itsMgdRelLock);
  (kind ? MgdRelType.Rel : MgdRelType.Cond) = static_cast<uint32_t>(value);
}

bool ManagedRelationship::setDangling(bool dangling) {
  MgdRelDangling = dangling;
  return true;
}

int ManagedRelationship::getInvalidCnt() {
  std::lock_guard<std::mutex> g(itsMgdRelLock);
  return its_InvalidCt;
}

int ManagedRelationship::changeRelObj(const zq_resource_handle_t* sourceRH, zq_array_t* targets, unsigned int rel,
                                      unsigned int cond, const char* name, ObjList* targetList, Resource* source) {
  droma_trace(TR_INFO, 1, 1004, "ManagedRelationship::changeRelObj Relationship %s modified, changes are:",
              nameOf(this));
  droma_trace(TR_INFO, 1, 1005, "name= %s, relationship= %d, conditional=%d, source=%s, target count=%d",
              name ? name : "(unchanged)", static_cast<int>(rel), static_cast<int>(cond),
              source ? nameOf(source) : "NONE", targets ? static_cast<int>(targets->count) : 0);
  bool changed = false;
  if (targets != nullptr) {
    updTgts(targetList);
    changed = true;
  }
  if (source != nullptr && source != MgdRelSrc) {
    if (sourceRH != nullptr) MgdRelSrcRH = *sourceRH;
    updSrc(source);
    changed = true;
  }
  RelType_t now = getRelType();
  if (rel != now.Rel || cond != now.Cond) {
    modifyRelType(static_cast<int>(rel), true);
    modifyRelType(static_cast<int>(cond), false);
    changed = true;
  }
  if (name != nullptr) setName(name);
  if (getInError()) {
    setInError(false);
    setInErrorUnit(false);
  }
  RG* group = MgdRelSrc ? MgdRelSrc->getRG() : nullptr;
  if (changed && group != nullptr && group->getRoot() != nullptr) group->getRoot()->setChanged();
  droma_trace(TR_INFO, 1, 1006, "ManagedRelationship::changeRelObj Relationship %s done", nameOf(this));
  return 0;
}

// ---- counts ----

void ManagedRelationship::incInvalidCnt(bool) {
  std::unique_lock<std::mutex> g(itsMgdRelLock);
  int before = its_InvalidCt;
  applyCount(its_InvalidCt, 1, "MgdRel invalid", rsrcName);
  droma_trace(TR_INFO, 3, 1007, "MgdRel::Increasing Invalid Count for %s, its_InvalidCt=%d", nameOf(this),
              its_InvalidCt);
  g.unlock();
  if (before == 0 && getRG() != nullptr) getRG()->incInvalidCnt(1, false);
}

void ManagedRelationship::decInvalidCnt(bool) {
  std::unique_lock<std::mutex> g(itsMgdRelLock);
  int before = its_InvalidCt;
  applyCount(its_InvalidCt, -1, "MgdRel invalid", rsrcName);
  droma_trace(TR_INFO, 3, 1008, "MgdRel::Decreasing Invalid Count for %s, its_InvalidCt=%d", nameOf(this),
              its_InvalidCt);
  bool back = before == 1 && its_InvalidCt == 0;
  g.unlock();
  if (back && getRG() != nullptr) getRG()->decInvalidCnt(1, false);
}

void ManagedRelationship::incMembCnt(int count, bool) {
  {
    std::lock_guard<std::mutex> g(itsMgdRelLock);
    applyCount(its_MbrCnt, count, "MgdRel member", rsrcName);
  }
  syncSupportUnit();
}

void ManagedRelationship::decMembCnt(int count, bool) {
  {
    std::lock_guard<std::mutex> g(itsMgdRelLock);
    applyCount(its_MbrCnt, -count, "MgdRel member", rsrcName);
  }
  syncSupportUnit();
}

void ManagedRelationship::updMbrCnt() {
  ObjList* targets = getPtr(MBRS, false, false);
  int usableCount = 0;
  for (void* t : targets ? *targets : ObjList()) usableCount += usable(static_cast<ResBase*>(t)) ? 1 : 0;
  delete targets;
  {
    std::lock_guard<std::mutex> g(itsMgdRelLock);
    its_MbrCnt = static_cast<uint32_t>(usableCount);
  }
  syncSupportUnit();
}

void ManagedRelationship::syncSupportUnit() {
  bool hasTargets = hasPtr(MBRS, false);
  std::unique_lock<std::mutex> g(itsMgdRelLock);
  bool want = hasTargets && its_MbrCnt == 0;
  bool change = want != its_UnsupportedUnit;
  its_UnsupportedUnit = want;
  g.unlock();
  if (change) want ? incInvalidCnt(false) : decInvalidCnt(false);
}

void ManagedRelationship::setInErrorUnit(bool inError) {
  std::unique_lock<std::mutex> g(itsMgdRelLock);
  bool change = inError != its_InErrorUnit;
  its_InErrorUnit = inError;
  g.unlock();
  if (change) inError ? incInvalidCnt(false) : decInvalidCnt(false);
}

// ---- cross-reference lists ----

ObjList* ManagedRelationship::getPtr(ObjChg_t type, bool locked, bool actual) {
  ObjList* list = ResBase::getPtr(type, locked, actual);
  return type != MBRS || actual ? list : pruneCopy(list, lacksInformation);
}

// ---- creation ----

cu_error_t* DROMA::createRelObj(const zq_resource_handle_t* rh, const zq_resource_handle_t* src, zq_array_t* tgt,
                                uint32_t rel, uint32_t con, const char* name, qopl_rmf2v::RMRcp* rcp, ObjList* targets,
                                Resource* pSource, ManagedRelationship*& result, bool err) {
  auto* relationship = new ManagedRelationship(this, rh, src, tgt, rel, con, name, rcp);
  if (pSource != nullptr) {
    relationship->setSource(pSource);
    if (RG* group = pSource->getRG(); group != nullptr && group->getRoot() != nullptr) group->getRoot()->setChanged();
    pSource->chgResinList(CHG_ADD, SRC_OF, relationship, false, false);
  }
  if (targets != nullptr && !targets->empty()) {
    relationship->chgList(CHG_ADD, TGTS_OF, targets, false);
    relationship->setPtr(MBRS, targets, false, false);
    relationship->updMbrCnt();
    if (pSource != nullptr) pSource->validRelationship(relationship, true);
  } else {
    delete targets;
    if (pSource != nullptr && !err) pSource->validRelationship(relationship, false);
    relationship->setDangling(true);
  }
  relationship->setInError(err);
  if (err) relationship->setInErrorUnit(true);
  result = relationship;
  return nullptr;
}
