// The registry halves of definition and reported changes: deleting the definitions of groups,
// resources, relationships and equivalencies with everything that depends on them, and
// rewriting the AllowedNode, MemberOf, Target and Membership attributes, by the registry write
// rule (registry_write.h); and the single-member and deleted-node changes of relationships and
// equivalencies that write as they change the model.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "daemon/core/config_updates.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/registry_write.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"
#include "daemon/core/worker.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

// Gives a single space for a null object or one without a name, so the %s arguments of the traces
// here don't receive a null pointer.
const char* nameOf(ResBase* o) { return o != nullptr && o->getName(true) != nullptr ? o->getName(true) : " "; }

std::vector<ResBase*> objectsOf(const ObjList* list) {
  std::vector<ResBase*> out;
  // The conditional yields a temporary copy of the list, or an empty one for null, and the loop
  // runs over that copy; order and duplicates carry over to the vector.
  for (void* e : list ? *list : ObjList()) out.push_back(static_cast<ResBase*>(e));
  return out;
}

// A null object, or one that has no root, is silently skipped, so callers can pass the result of
// getRG() unchecked.
void markChanged(ResBase* o) {
  if (o != nullptr && o->getRoot() != nullptr) o->getRoot()->setChanged();
}

void markSourceTree(ManagedRelationship* rel) {
  if (rel->getSource() != nullptr) markChanged(rel->getSource()->getRG());
}

// The trees marked are those of the sources of the relationships that target this object, not the
// object's own tree.
void markRelationshipTrees(ResBase* target) {
  for (void* r : takeCopy(target->getPtr(TGTS_OF, false, false))) markSourceTree(static_cast<ManagedRelationship*>(r));
}

// The numbers count per registry class: MemberOf and Membership are both 4, but one is written to
// REG_MANAGEDRESOURCE rows and the other to REG_EQUIVALENCY rows.
constexpr int kAllowedNodeAttr = 5, kMemberOfAttr = 4, kTargetAttr = 3, kMembershipAttr = 4;

cu_error_t* deleteRow(DROMA* droma, bool Repl, bool RMC, const char* who, int cls, const zq_resource_handle_t* handle) {
  return registryWrite(droma, Repl, RMC, who, [&](qopl_rmf2v::RMVerUpd& reg) { reg.delResource(cls, handle, nullptr); });
}

// Takes over the array and frees it whatever the write returns, so callers build it in the call
// and must not use it afterwards. Callers that return the error leave failed out; those that
// release the error pass it, to trace the failure later.
cu_error_t* writeHandles(DROMA* droma, bool Repl, bool RMC, const char* who, int cls,
                         const zq_resource_handle_t* handle, int attr, zq_array_t* array, bool* failed = nullptr) {
  rm_attribute_value value{attr, ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = array}};
  cu_error_t* error = registryWrite(droma, Repl, RMC, who, [&](qopl_rmf2v::RMVerUpd& reg) {
    reg.chgResource(cls, handle, &value, 1, nullptr);
  }, failed);
  // The value holds only a pointer to the array, so the array must outlive the write.
  freeHandleArray(array);
  return error;
}

// The write of a change whose result nobody reads: a failure is traced (updates were marked
// invalid by the write).
void noteFailure(bool failed, const char* who, ResBase* o) {
  if (failed) droma_trace(TR_ERRORS, 1, 870, "%s %s: the registry change was not written", who, nameOf(o));
}

// Whether a target lies inside group g: g is met walking up from the target's own group (a
// resource standing for g lies inside too).
bool liesInside(ResBase* target, RG* g) {
  if (target->representedGroup() == g) return true;
  // The walk stops at a group without a parent and also at one that is its own parent, where it
  // would otherwise loop for ever. With a target in C, C under B and B its own parent, it tests C,
  // then B, then ends.
  for (RG* r = target->getRG(); r != nullptr; r = r->getParent() != r ? r->getParent() : nullptr) {
    if (r == g) return true;
  }
  return false;
}

}  // namespace

// ---- relationships ----

cu_error_t* ManagedRelationship::delfromReg(bool Repl, bool RMC) {
  droma_trace(TR_INFO, 2, 871, "ManagedRelationship::delfromReg() %s Repl %d RMC %d", nameOf(this), Repl, RMC);
  // Null also means success, so the callers that delete dependents simply go on to the next one.
  if (isDROMAObj()) return nullptr;
  return deleteRow(its_pDROMA, Repl, RMC, "ManagedRelationship::delfromReg", REG_MANAGEDRELATIONSHIP, &rsrcHndl);
}

// Writes the registry only: the MBRS list in the model is untouched. Tgts must therefore hold the
// complete set of targets to keep, not the ones to drop; null is handled as an empty list.
cu_error_t* ManagedRelationship::setAttrTgts(ObjList* Tgts, bool Repl, bool RMC) {
  if (isDROMAObj()) return nullptr;
  droma_trace(TR_INFO, 2, 872, "ManagedRelationship::setAttrTgts() %s %zu targets", nameOf(this), Tgts ? Tgts->size() : 0);
  return writeHandles(its_pDROMA, Repl, RMC, "ManagedRelationship::setAttrTgts", REG_MANAGEDRELATIONSHIP, &rsrcHndl,
                      kTargetAttr, handleArrayOf(objectsOf(Tgts)));
}

// Works on a copy of the target list, so the model keeps its targets. If A is in the group, B in a
// group nested below it and C outside, only C is written.
cu_error_t* ManagedRelationship::setAttrTgts(RG* pdelRG, bool Repl, bool RMC) {
  ObjList targets = takeCopy(getPtr(MBRS, false, false));
  if (pdelRG == nullptr || targets.empty()) return nullptr;
  targets.remove_if([&](void* t) { return liesInside(static_cast<ResBase*>(t), pdelRG); });
  return setAttrTgts(&targets, Repl, RMC);
}

void ManagedRelationship::updTgt(ResBase* pRes, bool Repl, bool RMC) {
  droma_trace(TR_INFO, 2, 873, "ManagedRelationship::updTgt() %s", nameOf(this));
  // Done before the lookup, so the source's tree is marked even when pRes is not among the
  // targets.
  markSourceTree(this);
  ObjList targets = takeCopy(getPtr(MBRS, false, false));
  if (std::find(targets.begin(), targets.end(), pRes) != targets.end()) {
    targets.remove(pRes);
    bool failed = false;
    cu_error_t* e = writeHandles(its_pDROMA, Repl, RMC, "ManagedRelationship::updTgt", REG_MANAGEDRELATIONSHIP,
                                 &rsrcHndl, kTargetAttr, handleArrayOf(objectsOf(&targets)), &failed);
    // The method returns nothing, so the error is released here and only the failed flag carries
    // the outcome on. The model is changed below even if the write failed.
    if (e != nullptr) cu_rel_error_1(e);
    noteFailure(failed, "ManagedRelationship::updTgt", this);
    // Null is stored in place of an empty list, and the next line derives the dangling state from
    // what is stored. Removing A from a list holding only A thus stores null before hasPtr is
    // asked.
    setPtr(MBRS, targets.empty() ? nullptr : new ObjList(targets), false, false);
    setDangling(!hasPtr(MBRS, false));
    updMbrCnt();
  }
  if (MgdRelSrc != nullptr) MgdRelSrc->changeTarget(this, pRes, false);
}

void ManagedRelationship::updByNode(Node* pNode, bool Repl, bool RMC) {
  ObjList targets = takeCopy(getPtr(MBRS, false, false));
  if (pNode == nullptr || targets.empty()) return;
  ObjList removed;
  for (void* t : targets) {
    auto* target = static_cast<ResBase*>(t);
    // The kind is tested first because the cast to Resource holds only for that kind. Targets of
    // another kind stay, whatever node they relate to.
    if (target->getKind() == RESOURCE && static_cast<Resource*>(target)->getNode() == pNode) removed.push_back(t);
  }
  if (removed.empty()) return;
  for (void* t : removed) targets.remove(t);
  bool failed = false;
  cu_error_t* e = writeHandles(its_pDROMA, Repl, RMC, "ManagedRelationship::updByNode", REG_MANAGEDRELATIONSHIP,
                               &rsrcHndl, kTargetAttr, handleArrayOf(objectsOf(&targets)), &failed);
  if (e != nullptr) cu_rel_error_1(e);
  noteFailure(failed, "ManagedRelationship::updByNode", this);
  // The source is called with false while the old targets are still in place, and with true once
  // the new list, dangling state and count are set. The change of targets has to stay between the
  // two calls.
  if (MgdRelSrc != nullptr) MgdRelSrc->validRelationship(this, false);
  setPtr(MBRS, targets.empty() ? nullptr : new ObjList(targets), false, false);
  setDangling(!hasPtr(MBRS, false));
  updMbrCnt();
  if (MgdRelSrc != nullptr) MgdRelSrc->validRelationship(this, true);
  // Both sides change: the removed targets no longer list the relationship.
  for (void* t : removed) static_cast<ResBase*>(t)->chgResinList(CHG_REMOVE, TGTS_OF, this, false, false);
  markSourceTree(this);
}

// ---- equivalencies ----

zq_array_t* Equivalency::bldArray(ObjList* pList) { return handleArrayOf(objectsOf(pList)); }

cu_error_t* Equivalency::setAttrMbrs(ObjList* Mbrs, bool Repl, bool RMC) {
  // The members of a select equivalency are not written to the registry; updMbr and updByNode keep
  // to the same rule by clearing Repl for it.
  if (isDROMAObj() || isSelect()) return nullptr;
  droma_trace(TR_INFO, 2, 874, "Equivalency::setAttrMbrs() %s %zu members", nameOf(this), Mbrs ? Mbrs->size() : 0);
  return writeHandles(its_pDROMA, Repl, RMC, "Equivalency::setAttrMbrs", REG_EQUIVALENCY, &rsrcHndl, kMembershipAttr,
                      bldArray(Mbrs));
}

cu_error_t* Equivalency::delfromReg(bool Repl, bool RMC) {
  if (isDROMAObj()) return nullptr;
  // The equivalency's own row goes first; if that fails, no relationship or group that depends on
  // it has been touched.
  if (cu_error_t* e = deleteRow(its_pDROMA, Repl, RMC, "Equivalency::delfromReg", REG_EQUIVALENCY, &rsrcHndl)) return e;
  for (void* r : takeCopy(ResBase::getPtr(TGTS_OF, false, false))) {
    auto* rel = static_cast<ManagedRelationship*>(r);
    ObjList targets = takeCopy(rel->getPtr(MBRS, false, false));
    // Only the copy loses the equivalency, and the shortened copy is what setAttrTgts writes.
    targets.remove(this);
    if (cu_error_t* e = rel->setAttrTgts(&targets, Repl, RMC)) return e;
  }
  for (void* g : takeCopy(ResBase::getPtr(RG_ALLOWEDNODES, false, false))) {
    // A failure here is released and the remaining groups are still handled, unlike a failed
    // relationship write above, which ends the method.
    if (cu_error_t* e = static_cast<RG*>(g)->altNodeAttr(Repl, RMC)) cu_rel_error_1(e);
  }
  return nullptr;
}

void Equivalency::updMbr(chgd_t chg, void* pRes, bool Repl, bool RMC) {
  auto* member = static_cast<ResBase*>(pRes);
  if (member == nullptr) return;
  bool changed = false;
  // The lock covers the list change and the copy taken from it, so the write after the unlock uses
  // the membership as this change left it.
  lockMbrs(true);
  if (chg == CHG_ADD) {
    changed = chgResinList(CHG_ADD, MBRS, member, false, false) != 0;
    // The back link is added only if the member list really changed, so adding a member that
    // chgResinList does not take leaves the member alone.
    if (changed) member->chgResinList(CHG_ADD, EQUIVS, this, false, false);
  } else if (chg == CHG_DELETE || chg == CHG_REMOVE) {
    changed = chgResinList(CHG_REMOVE, MBRS, member, false, true) != 0;
    // Only CHG_DELETE goes on to the invalid list, and only when the member was not removed from
    // MBRS. Such a removal leaves changed false, so it causes no registry write and no new node
    // computation.
    if (!changed && chg == CHG_DELETE && chgResinList(CHG_REMOVE, INVALID_RES, member, false, true) != 0) {
      member->chgResinList(CHG_REMOVE, EQUIV_INVALID_RES, this, false, true);
    }
  }
  ObjList members = takeCopy(ResBase::getPtr(MBRS, false, false));
  lockMbrs(false);
  updMbrCnt();
  if (changed) {
    for (void* g : takeCopy(ResBase::getPtr(RG_ALLOWEDNODES, false, false))) {
      if (g != this) static_cast<RG*>(g)->setAllowedNode(this, true);
    }
    if (!isDROMAObj()) {
      bool failed = false;
      cu_error_t* e = writeHandles(its_pDROMA, Repl && !isSelect(), RMC, "Equivalency::updMbr", REG_EQUIVALENCY,
                                   &rsrcHndl, kMembershipAttr, bldArray(&members), &failed);
      if (e != nullptr) cu_rel_error_1(e);
      noteFailure(failed, "Equivalency::updMbr", this);
    }
  }
  // Runs even when changed is false, so removing an invalid member also marks the trees of the
  // relationships targeting this equivalency.
  markRelationshipTrees(this);
  // The member leaves last: it may go with it.
  if (changed && chg != CHG_ADD) member->chgResinList(CHG_REMOVE, EQUIVS, this, false, false);
}

void Equivalency::updByNode(Node* pNode, bool Repl, bool RMC) {
  (void)RMC;
  ObjList members = takeCopy(ResBase::getPtr(MBRS, false, false));
  if (pNode == nullptr || members.empty()) return;
  auto onNode = [&](void* m) {
    auto* r = static_cast<ResBase*>(m);
    // Only fixed resources are tied to the node here; members of another resource type or kind
    // stay in the equivalency.
    return r->getKind() == RESOURCE && static_cast<Resource*>(r)->getType() == RMC_TYPE_FIXED &&
           static_cast<Resource*>(r)->getNode() == pNode;
  };
  ObjList removed;
  for (void* m : members) {
    if (onNode(m)) removed.push_back(m);
  }
  bool anything = !removed.empty();
  if (!removed.empty()) {
    for (void* m : removed) members.remove(m);
    bool failed = false;
    cu_error_t* e = writeHandles(its_pDROMA, Repl && !isSelect() && !isDROMAObj(), true, "Equivalency::updByNode",
                                 REG_EQUIVALENCY, &rsrcHndl, kMembershipAttr, bldArray(&members), &failed);
    if (e != nullptr) cu_rel_error_1(e);
    noteFailure(failed, "Equivalency::updByNode", this);
    // Here the registry is written before the model changes, the reverse of updMbr, and only the
    // model change needs the member lock.
    lockMbrs(true);
    for (void* m : removed) chgResinList(CHG_REMOVE, MBRS, static_cast<ResBase*>(m), false, true);
    lockMbrs(false);
    updMbrCnt();
  }
  // Invalid members on the node are not removed; finding one only sets the flag. With no valid
  // member on the node and one invalid one, nothing is written, yet the relationship trees are
  // marked.
  for (void* m : takeCopy(getPtr(INVALID_RES, false, false))) anything = anything || onNode(m);
  for (void* g : takeCopy(ResBase::getPtr(RG_ALLOWEDNODES, false, false))) {
    if (g != this) static_cast<RG*>(g)->setAllowedNode(this, true);
  }
  if (anything) markRelationshipTrees(this);
  // The back links go last, after the groups and relationship trees have been dealt with, so the
  // removed members are not touched again afterwards.
  for (void* m : removed) static_cast<ResBase*>(m)->chgResinList(CHG_REMOVE, EQUIVS, this, false, false);
}

void Equivalency::ResDef(ResBase* pRes) {
  if (pRes == nullptr) return;
  droma_trace(TR_INFO, 2, 875, "Equivalency::ResDef() %s takes %s", nameOf(this), nameOf(pRes));
  if (its_pDROMA != nullptr && its_pDROMA->verifyDynamicSelectRes(pRes, this)) {
    addMbr(pRes);  // both sides; the groups using it compute their nodes again
  }
  // Marks the trees whether or not the resource passed the selection check.
  markRelationshipTrees(this);
}

// ---- groups ----

cu_error_t* RG::altNodeAttr(bool Repl, bool RMC) {
  // The group's AllowedNode is set to the invalid handle. The const_cast is there because the
  // value's pointer field is not const.
  rm_attribute_value value{kAllowedNodeAttr, ZQ_RSRC_HANDLE_PTR,
                           zq_value_t{.ptr_rsrc_handle = const_cast<zq_resource_handle_t*>(cu_ptr_invld_rsrc_hndl_1)}};
  cu_error_t* error = registryWrite(its_pDROMA, Repl, RMC, "RG::altNodeAttr", [&](qopl_rmf2v::RMVerUpd& reg) {
    reg.chgResource(REG_RESOURCEGROUP, &rsrcHndl, &value, 1, nullptr);
  });
  // When the write fails, the root stays valid and no engine work is queued; the caller gets the
  // error and must release it.
  if (error != nullptr) return error;
  if (getRoot() != nullptr) getRoot()->setValid(false, false);
  setModified(512);
  queueEngineWork(MODIFY_ATTRIBUTES);
  return nullptr;
}

void RG::updAllowedNode(ResBase* pRes, bool Repl, bool RMC, bool Modified) {
  (void)pRes;
  // The error is released, and the allowed node in the model is still reset and the tree marked.
  if (cu_error_t* e = altNodeAttr(Repl, RMC)) cu_rel_error_1(e);
  setAllowedNode(nullptr, Modified);
  markChanged(this);
}

// Recurses through nested groups. The outermost call, made with both lists null, owns them; inner
// calls only add the relationships they meet, and the outermost rewrites the survivors once all
// members are done.
cu_error_t* RG::delfromReg(bool Repl, bool RMC, del_t del, ObjList* SRel, ObjList* TRel) {
  (void)del;
  if (cu_error_t* e = deleteRow(its_pDROMA, Repl, RMC, "RG::delfromReg", REG_RESOURCEGROUP, &rsrcHndl)) return e;
  const bool top = SRel == nullptr && TRel == nullptr;
  ObjList localS, localT;
  if (top) {
    SRel = &localS;
    TRel = &localT;
  }
  for (void* m : takeCopy(getPtr(MBRS, false, false))) {
    auto* member = static_cast<Resource*>(m);
    // A member may stand for a nested group. The group is then deleted in its place, and that call
    // removes the standing resource through its_RGToRsrc.
    RG* nested = member->RsrcToRG();
    cu_error_t* e = nested != nullptr ? nested->delfromReg(Repl, RMC, DEL_RG, SRel, TRel)
                                      : member->delfromReg(Repl, RMC, DEL_RG, SRel, TRel);
    if (e != nullptr) return e;
  }
  if (its_RGToRsrc != nullptr) {
    if (cu_error_t* e = its_RGToRsrc->delfromReg(Repl, RMC, DEL_RG, SRel, TRel)) return e;
  }
  if (!top) return nullptr;
  // Every relationship once; those whose source goes are deleted, the others keep the targets
  // that lie outside the group.
  ObjList seen;
  // TRel can name a relationship several times, once for each target in the group. With TRel R1,
  // R2, R1 and SRel R2, R1 is rewritten once and R2 is skipped, because its row was already
  // deleted with its source.
  for (void* r : *TRel) {
    if (std::find(seen.begin(), seen.end(), r) != seen.end()) continue;
    seen.push_back(r);
    if (std::find(SRel->begin(), SRel->end(), r) != SRel->end()) continue;
    if (cu_error_t* e = static_cast<ManagedRelationship*>(r)->setAttrTgts(this, Repl, RMC)) cu_rel_error_1(e);
  }
  return nullptr;
}

// ---- managed resources ----

cu_error_t* Resource::delfromReg(bool Repl, bool RMC, del_t del, ObjList* SRel, ObjList* TRel) {
  // Only the resource's own row depends on this test; its relationships are followed in either
  // case.
  if (!isDROMAObj()) {
    if (cu_error_t* e = deleteRow(its_pDROMA, Repl, RMC, "Resource::delfromReg", REG_MANAGEDRESOURCE, &MgdResHndl)) {
      return e;
    }
  }
  for (void* r : takeCopy(getPtr(SRC_OF, false, false))) {
    // Recorded so that the outermost group call does not rewrite the targets of a relationship
    // deleted here.
    if (SRel != nullptr) SRel->push_back(r);
    if (cu_error_t* e = static_cast<ManagedRelationship*>(r)->delfromReg(Repl, RMC)) return e;
  }
  ObjList targeting = takeCopy(getPtr(TGTS_OF, false, false));
  // For DEL_RG the rewriting is left to the outermost group call, which drops all inside targets
  // in one write instead of one per member. For DEL_NODE the targets are neither rewritten nor
  // collected here.
  if (del != DEL_RG && del != DEL_NODE) {
    for (void* r : targeting) {
      auto* rel = static_cast<ManagedRelationship*>(r);
      ObjList targets = takeCopy(rel->getPtr(MBRS, false, false));
      targets.remove(this);
      if (cu_error_t* e = rel->setAttrTgts(&targets, Repl, RMC)) return e;
    }
  }
  if (del == DEL_RG && TRel != nullptr) TRel->insert(TRel->end(), targeting.begin(), targeting.end());
  return nullptr;
}

void Resource::chgRGName(const char* name) {
  // The lock covers only the name swap, not the registry write. The resource owns the strdup copy,
  // which the next change frees.
  lock();
  std::free(ResRGName);
  ResRGName = name ? strdup(name) : nullptr;
  unlock();
  ConfigUpdates* updates = context().configUpdates;
  // Without a ConfigUpdates object the new name stays in memory only.
  if (updates == nullptr) return;
  auto* update = new UpdObj(COMMAND_UPD, nullptr, nullptr);
  upd_rc_t rc = updates->bgnUpdate(update);
  cu_error_t* error = nullptr;
  // An update that was refused never began, so it is just deleted, without endUpdate, cancelUpd or
  // CMDComplete.
  if (rc == UPD_INVALID_RC || rc == UPD_CANCEL_RC) {
    delete update;
    error = pkgError(13, 13, "Resource::chgRGName", __LINE__, __FILE__, nullptr);
  } else {
    // A null name is written as an empty string, while the field in memory stays null.
    rm_attribute_value value{kMemberOfAttr, ZQ_CHAR_PTR, zq_value_t{.ptr_char = const_cast<char*>(name ? name : "")}};
    error = registryWrite(its_pDROMA, true, false, "Resource::chgRGName", [&](qopl_rmf2v::RMVerUpd& reg) {
      reg.chgResource(REG_MANAGEDRESOURCE, &MgdResHndl, &value, 1, nullptr);
    });
    // The update closes on every path: ended when written, cancelled when not.
    if (error == nullptr) {
      updates->endUpdate(update);
    } else {
      updates->cancelUpd(update);
    }
    // CMDComplete still takes the update, so the delete has to follow it.
    updates->CMDComplete(update);
    delete update;
  }
  // Reached by a refused update as well as a failed write. Nobody receives the error, so it is
  // traced and released; the name in memory is not put back.
  if (error != nullptr) {
    droma_trace(TR_ERRORS, 1, 876, "Resource::chgRGName() %s: %s", nameOf(this), error->message.c_str());
    cu_rel_error_1(error);
  }
}
