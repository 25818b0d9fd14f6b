// Seam of the resource model's registry deletions: the least delfromReg of the four model classes
// and the registry rewrites they make (ManagedRelationship::setAttrTgts, RG::altNodeAttr), until
// the model's own replace this file. They record the row deletions and rewrites in the open
// configuration update and change nothing in the model (the model goes with objUnDef after the
// commit).
#include <algorithm>
#include <cstdlib>
#include <unordered_set>

#include "daemon/classes/class_tables.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/messages.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "platform/rmf/rm_errors.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

// Updates may be recorded here: null, or 2621-013 (which force drops: *skip then tells the
// caller to record nothing).
cu_error_t* updatesRefused(bool update, bool force, const char* function, bool* skip) {
  *skip = false;
  if (!update || (gpDROMA != nullptr && gpDROMA->updAllowed(force))) return nullptr;
  *skip = true;
  if (force) return nullptr;
  return pkgError(13, 13, function, __LINE__, __FILE__, nullptr);
}

qopl_rmf2v::RMVerUpd& registry(const char* function) {
  if (gpRMVerUpd == nullptr) throw qopl_rmf::RMOperError(function, __LINE__, __FILE__, "RMVerUpd", 0);
  return *gpRMVerUpd;
}

// A copy of a list, empty when there is none.
ObjList taken(ObjList* list) {
  ObjList out = list != nullptr ? *list : ObjList();
  delete list;
  return out;
}

// Every target of the relationship, those whose registration failed included.
ObjList allTargets(ManagedRelationship* rel) {
  rel->lock();
  ObjList* own = rel->getPtr(MBRS, true, true);
  ObjList out = own != nullptr ? *own : ObjList();
  rel->unlock();
  return out;
}

// Whether a relationship target lies inside group (at any depth).
bool insideGroup(ResBase* target, RG* group) {
  std::unordered_set<ResBase*> seen;
  for (ResBase* o = target; o != nullptr && seen.insert(o).second;) {
    if (o == group) return true;
    ResBase* standsFor = o->representedGroup();
    RG* up = o->getRG();
    o = standsFor != nullptr && standsFor != o ? standsFor : (up != o ? up : nullptr);
  }
  return false;
}

// The Target of each relationship targeting object, rewritten without it.
cu_error_t* dropAsTarget(ResBase* object, bool update, bool force) {
  for (void* r : taken(object->getPtr(TGTS_OF, false, false))) {
    auto* rel = static_cast<ManagedRelationship*>(r);
    ObjList targets = allTargets(rel);
    targets.remove(object);
    if (cu_error_t* refused = rel->setAttrTgts(&targets, update, force)) return refused;
  }
  return nullptr;
}

}  // namespace

cu_error_t* ManagedRelationship::delfromReg(bool update, bool force) {
  static const char* const kFunc = "ManagedRelationship::delfromReg";
  bool skip = false;
  if (cu_error_t* refused = updatesRefused(update, force, kFunc, &skip)) return refused;
  if (skip || isDROMAObj()) return nullptr;
  droma_trace(TR_INFO, 2, 3220, "%s %s", kFunc, getName(true) ? getName(true) : "");
  registry(kFunc).delResource(MANAGEDRELATIONSHIP_CLASS_INDEX, getRsrcHndl(), nullptr);
  return nullptr;
}

cu_error_t* ManagedRelationship::setAttrTgts(ObjList* targets, bool update, bool force) {
  static const char* const kFunc = "ManagedRelationship::setAttrTgts";
  bool skip = false;
  if (cu_error_t* refused = updatesRefused(update, force, kFunc, &skip)) return refused;
  if (skip || isDROMAObj()) return nullptr;
  zq_array_t* handles = Equivalency::bldArray(targets);
  rm_attribute_value target{3, ZQ_RSRC_HANDLE_PTR_ARRAY, {.ptr_array = handles}};
  try {
    registry(kFunc).chgResource(MANAGEDRELATIONSHIP_CLASS_INDEX, getRsrcHndl(), &target, 1, nullptr);
  } catch (...) {
    if (handles != cu_ptr_empty_array) std::free(handles);
    throw;
  }
  // The array holds the objects' own handles: only the array goes.
  if (handles != cu_ptr_empty_array) std::free(handles);
  return nullptr;
}

cu_error_t* ManagedRelationship::setAttrTgts(RG* group, bool update, bool force) {
  ObjList targets = allTargets(this);
  targets.remove_if([group](void* t) { return insideGroup(static_cast<ResBase*>(t), group); });
  return setAttrTgts(&targets, update, force);
}

cu_error_t* Resource::delfromReg(bool update, bool force, del_t how, ObjList* deleted, ObjList* targeting) {
  static const char* const kFunc = "Resource::delfromReg";
  bool skip = false;
  if (cu_error_t* refused = updatesRefused(update, force, kFunc, &skip)) return refused;
  if (skip) return nullptr;
  if (!isDROMAObj()) registry(kFunc).delResource(MANAGEDRESOURCE_CLASS_INDEX, getMgdResHndl(), nullptr);
  for (void* r : taken(getPtr(SRC_OF, false, false))) {
    auto* rel = static_cast<ManagedRelationship*>(r);
    if (cu_error_t* refused = rel->delfromReg(update, force)) return refused;
    if (deleted != nullptr) deleted->push_back(rel);
  }
  if (how == DEL_NONE || how == DEL_RES || how == DEL_MGD) return dropAsTarget(this, update, force);
  if (how == DEL_RG && targeting != nullptr) {
    for (void* r : taken(getPtr(TGTS_OF, false, false))) targeting->push_back(r);
  }
  return nullptr;
}

cu_error_t* RG::delfromReg(bool update, bool force, del_t, ObjList* deleted, ObjList* targeting) {
  static const char* const kFunc = "RG::delfromReg";
  bool skip = false;
  if (cu_error_t* refused = updatesRefused(update, force, kFunc, &skip)) return refused;
  if (skip) return nullptr;
  bool outermost = deleted == nullptr && targeting == nullptr;
  ObjList ownDeleted, ownTargeting;
  ObjList* d = deleted != nullptr ? deleted : &ownDeleted;
  ObjList* t = targeting != nullptr ? targeting : &ownTargeting;
  if (!isDROMAObj()) registry(kFunc).delResource(RESOURCEGROUP_CLASS_INDEX, getRsrcHndl(), nullptr);
  for (void* m : taken(getPtr(MBRS, false, false))) {
    auto* member = static_cast<Resource*>(m);
    RG* nested = member->RsrcToRG();
    cu_error_t* refused = nested != nullptr ? nested->delfromReg(update, force, DEL_RG, d, t)
                                            : member->delfromReg(update, force, DEL_RG, d, t);
    if (refused != nullptr) return refused;
  }
  // The object standing for the group: the row that makes it a member of its parent (none when
  // it heads its tree), the relationships of which the group is the source, those targeting it.
  if (its_RGToRsrc != nullptr) {
    if (cu_error_t* refused = its_RGToRsrc->delfromReg(update, force, DEL_RG, d, t)) return refused;
  }
  if (!outermost) return nullptr;
  for (void* r : *t) {
    if (std::find(d->begin(), d->end(), r) != d->end()) continue;
    if (cu_error_t* refused = static_cast<ManagedRelationship*>(r)->setAttrTgts(this, update, force)) return refused;
  }
  return nullptr;
}

// Least: the registry rewrite only; the group leaves the equivalency in the model when it goes.
cu_error_t* RG::altNodeAttr(bool update, bool force) {
  static const char* const kFunc = "RG::altNodeAttr";
  bool skip = false;
  if (cu_error_t* refused = updatesRefused(update, force, kFunc, &skip)) return refused;
  if (skip) return nullptr;
  zq_resource_handle_t none = *cu_ptr_invld_rsrc_hndl_1;
  rm_attribute_value allowed{5, ZQ_RSRC_HANDLE_PTR, {.ptr_rsrc_handle = &none}};
  registry(kFunc).chgResource(RESOURCEGROUP_CLASS_INDEX, getRsrcHndl(), &allowed, 1, nullptr);
  return nullptr;
}

cu_error_t* Equivalency::delfromReg(bool update, bool force) {
  static const char* const kFunc = "Equivalency::delfromReg";
  bool skip = false;
  if (cu_error_t* refused = updatesRefused(update, force, kFunc, &skip)) return refused;
  if (skip || isDROMAObj()) return nullptr;
  registry(kFunc).delResource(EQUIVALENCY_CLASS_INDEX, getRsrcHndl(), nullptr);
  if (cu_error_t* refused = dropAsTarget(this, update, force)) return refused;
  for (void* g : taken(ResBase::getPtr(RG_ALLOWEDNODES, false, false))) {
    auto* group = static_cast<RG*>(g);
    if (group != this) cu_rel_error_1(group->altNodeAttr(update, force));
  }
  return nullptr;
}
