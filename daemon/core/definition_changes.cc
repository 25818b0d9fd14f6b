// Definition changes applied to the model: allowed nodes, moving groups between trees and
// members between groups, membership, targets and sources, and undefinition. Their registry
// halves are in registry_changes.cc, the reported changes that use them in rmc_changes.cc.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "daemon/core/class_info.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"

namespace {

// Gives an empty string for a missing object or name, because the results go straight into %s
// trace arguments.
const char* nameOf(ResBase* o) { return o && o->getName(true) ? o->getName(true) : ""; }

void markChanged(ResBase* o) {
  if (o != nullptr && o->getRoot() != nullptr) o->getRoot()->setChanged();
}

// Reaches the trees by way of the relationships that target the object: the source of each, that
// source's group, and the group's root. A relationship without a source marks nothing.
void markRelationshipTrees(ResBase* target) {
  for (void* r : takeCopy(target->getPtr(TGTS_OF, false, false))) {
    auto* rel = static_cast<ManagedRelationship*>(r);
    if (rel->getSource() != nullptr) markChanged(rel->getSource()->getRG());
  }
}

}  // namespace

// ---- allowed nodes ----

void RG::markProblem(uint32_t msgId, bool on) {
  // A request that matches what MsgID already shows does nothing, so callers state the wanted
  // result each time without checking first.
  bool present = std::find(MsgID.begin(), MsgID.end(), msgId) != MsgID.end();
  if (on != present) setConfigValidity(RESGROUP, msgId, on);
}

void RG::markContainers() {
  for (RG* p = getParent(); p != nullptr && p != this; p = p->getParent()) p->markProblem(176, true);
}

// Only the pointer changes here. The equivalency's RG_ALLOWEDNODES list has to be adjusted by the
// caller, as setAllowedNode does just before clearing the pointer.
void RG::setEquAN(ResBase* equ) {
  pEquAN = equ;
  if (equ == nullptr) droma_trace(TR_INFO, 3, 820, "RG::setEquAN - pEquAN set to NULL ");
}

void RG::modifyAllowedNodeRH(const zq_resource_handle_t* handle) {
  RGAllowedNodeRH = handle ? *handle : zq_resource_handle_t{};
}

// Extends the list under the group's lock, making it on first use and skipping a node already in
// it. Neither the node's own RG_ALLOWEDNODES list nor the validity count is touched, unlike in
// setAllowedNode.
void RG::addAllowedNode(Node* node) {
  if (node == nullptr) return;
  lock();
  if (RGAllowedNodes == nullptr) RGAllowedNodes = new ObjList();
  if (std::find(RGAllowedNodes->begin(), RGAllowedNodes->end(), node) == RGAllowedNodes->end()) {
    RGAllowedNodes->push_back(node);
  }
  unlock();
}

// Rebuilds the group's node list from one node or from the nodes of an equivalency; an object of
// another kind leaves the list empty. Null takes the short path, which marks the tree invalid and
// reports 171 here and 176 on the containers. Passing modified as true says that the object is the
// same but its members may have changed, which is how membersChanged forces a rebuild.
void RG::setAllowedNode(ResBase* pRes, bool modified) {
  ObjList old = takeCopy(getPtr(ALLOWEDNODES, false, false));
  if (pRes == nullptr) {
    droma_trace(TR_INFO, 2, 821, "RG::setAllowedNode - setting allowed node to NULL and RG invalid");
    RGAllowedNode = nullptr;
    if (getRoot() != nullptr) getRoot()->setValid(false, false);
    for (void* n : old) static_cast<ResBase*>(n)->chgResinList(CHG_REMOVE, RG_ALLOWEDNODES, this, false, true);
    markProblem(171, true);
    markContainers();
    return;
  }
  if (pRes == RGAllowedNode && !modified) return;
  bool hadNodes = !old.empty();
  RGAllowedNode = pRes;
  // Removal from the old nodes comes before the additions below, so a node in both lists ends up
  // listed: going from {A, B} to {B, C}, B loses the group here and gets it back later.
  for (void* n : old) static_cast<ResBase*>(n)->chgResinList(CHG_REMOVE, RG_ALLOWEDNODES, this, false, true);
  // A group that takes another allowed node leaves the equivalency it used.
  if (pEquAN != nullptr && pEquAN != pRes) {
    pEquAN->chgResinList(CHG_REMOVE, RG_ALLOWEDNODES, this, false, true);
    setEquAN(nullptr);
  }
  auto* nodes = new ObjList();
  if (pRes->getKind() == NODE) {
    pRes->chgResinList(CHG_ADD, RG_ALLOWEDNODES, this, false, false);
    nodes->push_back(pRes);
  } else if (pRes->getKind() == EQUIVALENCY) {
    auto* equ = static_cast<Equivalency*>(pRes);
    equ->lockMbrs(true);
    // A rebuild for the equivalency already in use keeps the entry made the first time and does
    // not add it again.
    if (!modified || pEquAN != equ) equ->chgResinList(CHG_ADD, RG_ALLOWEDNODES, this, false, false);
    for (void* m : takeCopy(equ->getPtr(MBRS, false, false))) {
      if (static_cast<ResBase*>(m)->getKind() != NODE) continue;
      nodes->push_back(m);
      static_cast<ResBase*>(m)->chgResinList(CHG_ADD, RG_ALLOWEDNODES, this, false, false);
    }
    equ->lockMbrs(false);
    setEquAN(equ);
  }
  if (nodes->empty()) {
    droma_trace(TR_INFO, 2, 822, "RG::setAllowedNode Node list empty");
  } else {
    droma_trace(TR_INFO, 2, 823, "RG::setAllowedNode Node list size %d", static_cast<int>(nodes->size()));
  }
  bool hasNodes = !nodes->empty();
  ObjList common = *nodes;
  setPtr(ALLOWEDNODES, nodes, false, false);
  markProblem(171, !hasNodes);
  if (!hasNodes) markContainers();
  // Collocated containers must share nodes with the group.
  for (RG* p = getParent(); p != nullptr && p != this; p = p->getParent()) {
    if (p->getMbrLoc() != COLLOCATED) continue;
    ObjList outer = takeCopy(p->getPtr(ALLOWEDNODES, false, false));
    // Narrows the nodes container by container. With {A, B, C} here, {B, C} in the parent and {C,
    // D} above it, C remains; were the top one {D}, nothing would remain and 172 would be raised.
    // A collocated container with no allowed nodes also empties the set.
    common.remove_if([&](void* n) { return std::find(outer.begin(), outer.end(), n) == outer.end(); });
  }
  markProblem(172, common.empty() && getParent() != nullptr && hasNodes);
  if (common.empty() && getParent() != nullptr && hasNodes) markContainers();
  if (getRoot() != nullptr) getRoot()->setChanged();
  // The count moves only when the group passes between having nodes and having none; replacing {A}
  // by {B} leaves it alone.
  if (!hadNodes && hasNodes) decInvalidCnt(1, false);
  if (hadNodes && !hasNodes) incInvalidCnt(1, false);
}

// ---- trees ----

namespace {

// Moves every member below a group into root (no counts move: they travel with the group).
void moveMembers(RG* group, Root* root) {
  for (void* m : takeCopy(group->getPtr(MBRS, false, false))) {
    auto* member = static_cast<Resource*>(m);
    member->setRoot(root);
    // With recursing set, switchTree leaves the counts alone and comes back here for the nested
    // group's own members, so deeper groups follow too.
    if (RG* nested = member->RsrcToRG()) nested->switchTree(root, true);
  }
}

}  // namespace

// Null for pRoot makes a new tree with this group at its top; otherwise the group joins the given
// tree, and getRG() must already name its new parent, which receives the passed units. With
// recursing set, no counts move.
void RG::switchTree(Root* pRoot, bool recursing) {
  Root* old = getRoot();
  if (pRoot != nullptr && pRoot == old) return;
  bool wasTop = old != nullptr && old->getBase() == this;
  // The units the group passes up: all but its own "no members" unit.
  int passed = its_InvalidCt - (its_MbrCnt == 0 ? 1 : 0);
  if (pRoot == nullptr) {
    RG* parent = getRG();
    pRoot = new Root(this);
    pRoot->setName(rsrcName);
    if (its_pDROMA != nullptr) its_pDROMA->enqueue(LISTROOT, pRoot);
    // The new root counts the group's passed units and, while the group is empty, its own unit.
    if (!recursing) pRoot->incInvalidCnt(std::max(passed, 0) + 1, false);
    // The root was just given one unit more than the group passes up, whether or not the group is
    // empty. Two members and its_InvalidCt 3 give the root 4 units and then a member count of 1;
    // an empty group with its_InvalidCt 1 passes 0, so the root gets 1 unit and no member count.
    if (!recursing && its_MbrCnt > 0) pRoot->incMembCnt(1, false);
    if (parent != nullptr && parent != this) {
      if (!recursing && passed > 0) parent->decInvalidCnt(passed, false);
      markChanged(parent);
    }
    setRG(nullptr);
    if (its_RGToRsrc != nullptr) its_RGToRsrc->chgMgdRes();
  } else {
    pRoot->setChanged();
    if (!recursing && passed > 0 && getRG() != nullptr && getRG() != this) getRG()->incInvalidCnt(passed, false);
  }
  droma_trace(TR_INFO, 2, 824, "RG::switchTree switch trees for RG %s ; from %s, to %s", nameOf(this),
              old && old->getBase() ? nameOf(old->getBase()) : "", pRoot->getBase() ? nameOf(pRoot->getBase()) : "");
  setRoot(pRoot);
  if (its_RGToRsrc != nullptr) its_RGToRsrc->setRoot(pRoot);
  setRGTopGroup(pRoot->getBase() ? pRoot->getBase()->getName(true) : getName(true));
  moveMembers(this, pRoot);
  // The old root goes only when this group was its base, and last, after the listed members have
  // been given the new root.
  if (wasTop) {
    old->setValid(false, false);
    old->setBase(nullptr);
    if (its_pDROMA != nullptr) its_pDROMA->removeThis(LISTROOT, old);
    old->deleteSelf();
  }
}

void Resource::switchRG(RG* rg) {
  RG* old = getRG();
  if (rg == nullptr || old == nullptr || rg == old) return;
  droma_trace(TR_INFO, 2, 925, "RES::switchRG switch RGs for Resource %s ; from %s, to %s", nameOf(this), nameOf(old),
              nameOf(rg));
  old->chgResinList(CHG_DELETE, MBRS, this, false, true);
  markChanged(old);
  if (RG* nested = its_RsrcToRG) {
    // The units the nested group passes up move to its new parent.
    int units = nested->getInvalidCnt() - (nested->getMemberCnt() == 0 ? 1 : 0);
    if (units > 0) old->decInvalidCnt(units, false);
    nested->setRG(rg);
    // recursing is true although the move starts here, because the units are moved by hand on both
    // sides; false would make switchTree add them to rg a second time.
    if (nested->getRoot() != rg->getRoot()) nested->switchTree(rg->getRoot(), true);
    if (units > 0) rg->incInvalidCnt(units, false);
  }
  setRG(rg);  // carries the resource's own unit
  setRoot(rg->getRoot());
  for (void* r : takeCopy(getPtr(SRC_OF, false, false))) static_cast<ManagedRelationship*>(r)->setSourceGroup(rg);
  rg->chgResinList(CHG_ADD, MBRS, this, false, false);
  markChanged(rg);
}

// ---- undefinition ----

void Resource::objUnDef(bool recursing, del_t del) {
  RG* group = getRG();
  if (!isDROMAObj() && group != nullptr) {
    group->chgResinList(CHG_REMOVE, MBRS, this, false, true);
    markChanged(group);
  }
  // A copy is walked because each relationship takes itself off SRC_OF while it is undefined.
  for (void* r : takeCopy(getPtr(SRC_OF, false, false))) static_cast<ManagedRelationship*>(r)->objUnDef(false);
  setPtr(SRC_OF, nullptr, false, false);
  chgList(CHG_REMOVE, MBRS, getPtr(TGTS_OF, false, true), false);
  setPtr(TGTS_OF, nullptr, false, false);
  // An equivalency that refused the resource as managed takes it as a member now.
  for (void* e : takeCopy(getPtr(EQUIV_INVALID_RES, false, false))) {
    auto* equ = static_cast<Equivalency*>(e);
    droma_trace(TR_INFO, 2, 926, "Verifying if Resource for Equivalency  %s is still valid", nameOf(equ));
    ClassInfo* cls = its_pDROMA != nullptr ? its_pDROMA->findClassByName(equ->getMbrClass()) : nullptr;
    // The resource fits only if its handle's class is the one the equivalency names; otherwise the
    // refusal stays on both sides.
    if (cls == nullptr || cls->getClassId() != cu_get_resource_class_id_1(rsrcHndl)) continue;
    droma_trace(TR_INFO, 2, 927, "Resource, previously invalid for Equivalency %s is now valid", nameOf(equ));
    equ->chgResinList(CHG_REMOVE, INVALID_RES, this, false, true);
    chgResinList(CHG_REMOVE, EQUIV_INVALID_RES, equ, false, true);
    equ->addMbr(this);
  }
  if (!isDROMAObj()) {
    setMgdRes(false);
    setpRcp(nullptr, nullptr);
    setRG(nullptr);
    setRoot(nullptr);
    setInError(false);
    if (RG* nested = its_RsrcToRG) {
      if (its_pDROMA != nullptr) its_pDROMA->removeThis(LISTMGDRSRC, this);
      // DEL_RG comes from RG::objUnDef and means that the group is being undefined as well.
      if (del != DEL_RG && nested->getRGToRsrc(false) == this) {
        // The group stays, at the top of a tree of its own; this object is its daemon-internal
        // member object again (the new tree makes it one), as when the group was made.
        nested->setParent(nullptr);
        setRG(nested);
        nested->switchTree(nullptr, false);
        return;
      }
      // The group goes too (RG::objUnDef deletes this object next).
      setRsrcToRG(nullptr);
      nested->setRGToRsrc(nullptr);
      return;
    }
    if (its_pDROMA != nullptr) its_pDROMA->delRes(this, false);  // may destroy this object
    return;
  }
  if (!isMgdRes(true) && notReferenced(false) && its_pDROMA != nullptr) its_pDROMA->delRes(this, false);
  (void)recursing;
}

void RG::objUnDef(bool recursing) {
  // Read now, because setRoot(nullptr) below clears the link while the root is still needed, to be
  // marked changed or, for the top group, deleted.
  Root* root = getRoot();
  bool wasTop = root != nullptr && root->getBase() == this;
  RG* parent = getRG() != this ? getRG() : nullptr;
  int passed = its_InvalidCt - (its_MbrCnt == 0 ? 1 : 0);
  // Only the outermost group gives its units back; a group reached by recursion has a parent that
  // is going too.
  if (!recursing && !wasTop && parent != nullptr && passed > 0) parent->decInvalidCnt(passed, false);
  if (Resource* rep = its_RGToRsrc) {
    // Leaves the parent while still linked (so the parent counts it right), then goes.
    rep->objUnDef(true, DEL_RG);
    setRGToRsrc(nullptr);
    rep->setRsrcToRG(nullptr);
    rep->setRoot(nullptr);
    rep->deleteSelf();
  }
  // From here on the group's counts concern it alone.
  setRG(nullptr);
  setRoot(nullptr);
  for (void* m : takeCopy(getPtr(MBRS, false, false))) {
    auto* member = static_cast<Resource*>(m);
    // A member that stands for a nested group is undefined by that group's objUnDef, which removes
    // and deletes it as its_RGToRsrc; calling the member's own objUnDef here as well would repeat
    // that.
    if (RG* nested = member->RsrcToRG()) {
      nested->objUnDef(true);
    } else {
      member->objUnDef(true, DEL_RG);
    }
  }
  setPtr(MBRS, nullptr, false, false);
  for (void* n : takeCopy(getPtr(ALLOWEDNODES, false, false))) {
    static_cast<ResBase*>(n)->chgResinList(CHG_REMOVE, RG_ALLOWEDNODES, this, false, true);
  }
  setExcludedList(nullptr);  // the nodes its excluded list names no longer list the group
  if (pEquAN != nullptr) pEquAN->chgResinList(CHG_REMOVE, RG_ALLOWEDNODES, this, false, true);
  if (root != nullptr) root->setChanged();
  if (wasTop) {
    root->setBase(nullptr);
    if (its_pDROMA != nullptr) its_pDROMA->removeThis(LISTROOT, root);
    root->setValid(false, false);
    root->deleteSelf();
  }
  if (its_pDROMA != nullptr) its_pDROMA->removeThis(LISTRG, this);
  deleteSelf();
}

// ---- equivalency members ----

void Equivalency::membersChanged() {
  // setAllowedNode with modified set makes the groups that use the equivalency rebuild their node
  // lists from the new members.
  for (void* g : takeCopy(ResBase::getPtr(RG_ALLOWEDNODES, false, false))) {
    auto* group = static_cast<RG*>(g);
    if (group != this) group->setAllowedNode(this, true);
  }
  markRelationshipTrees(this);
}

void Equivalency::addMbr(ResBase* member) {
  if (member == nullptr) return;
  lockMbrs(true);
  int changed = chgResinList(CHG_ADD, MBRS, member, false, false);
  member->chgResinList(CHG_ADD, EQUIVS, this, false, false);
  lockMbrs(false);
  // Called after the unlock, since setAllowedNode takes the same member lock; an unchanged list
  // skips the rebuild.
  if (changed) membersChanged();
}

void Equivalency::removeMbr(ResBase* member) {
  if (member == nullptr) return;
  lockMbrs(true);
  int changed = chgResinList(CHG_REMOVE, MBRS, member, false, true);
  lockMbrs(false);
  if (!changed) return;
  // The groups are rebuilt while the member still exists, because the call after this may delete
  // it.
  membersChanged();
  member->chgResinList(CHG_REMOVE, EQUIVS, this, false, false);  // may delete an unreferenced member
}

// Takes over pMbrs, deleting it once copied; null stands for an empty list. From members {A, B} to
// {B, C}, A is dropped and C added, and then the members' EQUIVS lists follow. A selection string
// is cleared, because the explicit list replaces it.
void Equivalency::updMbrs(ObjList* pMbrs, uint16_t classId) {
  setClassId(classId);
  if (ClassInfo* info = its_pDROMA ? its_pDROMA->getClsInfo(classId) : nullptr) {
    pResClass = info;
    setMbrClass(info->getClsName());
  }
  if (isSelect()) setSelectStr(nullptr);
  ObjList oldMembers = takeCopy(ResBase::getPtr(MBRS, false, false));
  ObjList next = pMbrs ? *pMbrs : ObjList();
  delete pMbrs;
  lockMbrs(true);
  for (void* m : oldMembers) {
    if (std::find(next.begin(), next.end(), m) != next.end()) continue;
    chgResinList(CHG_REMOVE, MBRS, static_cast<ResBase*>(m), false, true);
  }
  for (void* m : next) chgResinList(CHG_ADD, MBRS, static_cast<ResBase*>(m), false, false);
  lockMbrs(false);
  for (void* m : next) static_cast<ResBase*>(m)->chgResinList(CHG_ADD, EQUIVS, this, false, false);
  for (void* m : oldMembers) {
    if (std::find(next.begin(), next.end(), m) == next.end()) {
      static_cast<ResBase*>(m)->chgResinList(CHG_REMOVE, EQUIVS, this, false, false);
    }
  }
  updMbrCnt();
  membersChanged();
}

void Equivalency::updSelStr(const char* select, uint16_t classId) {
  if (isSelect()) unreg();
  updMbrs(nullptr, classId);
  // Set only after updMbrs, which clears the string of an equivalency that has one.
  setSelectStr(select);
  markRelationshipTrees(this);
}

void Equivalency::objUnDef(bool) {
  if (its_pDROMA != nullptr && its_pDROMA->getDefaultEqu() == this) return;
  if (isSelect()) setSelectStr(nullptr);
  updMbrs(nullptr, EquClassId);
  for (void* r : takeCopy(getPtr(INVALID_RES, false, false))) {
    static_cast<ResBase*>(r)->chgResinList(CHG_REMOVE, EQUIV_INVALID_RES, this, false, true);
  }
  setPtr(INVALID_RES, nullptr, false, false);
  for (void* g : takeCopy(ResBase::getPtr(RG_ALLOWEDNODES, false, false))) {
    auto* group = static_cast<RG*>(g);
    group->setAllowedNode(nullptr, false);
    // The null path of setAllowedNode returns before it deals with pEquAN, so the pointer to this
    // equivalency has to be cleared here, before deleteSelf.
    group->setEquAN(nullptr);
  }
  ResBase::setPtr(RG_ALLOWEDNODES, nullptr, false, false);
  for (void* r : takeCopy(getPtr(TGTS_OF, false, false))) {
    static_cast<ResBase*>(r)->chgResinList(CHG_REMOVE, MBRS, this, false, true);
  }
  setPtr(TGTS_OF, nullptr, false, false);
  if (its_pDROMA != nullptr) its_pDROMA->removeThis(LISTEQU, this);
  deleteSelf();
}

// ---- relationship targets and source ----

void ManagedRelationship::updTgts(ObjList* targetList) {
  droma_trace(TR_INFO, 2, 1020, "ManagedRelationship::updTgts() %s", nameOf(this));
  if (MgdRelSrc != nullptr) markChanged(MgdRelSrc->getRG());
  ObjList old = takeCopy(getPtr(MBRS, false, false));
  if (old.empty() && (targetList == nullptr || targetList->empty())) {
    delete targetList;
    return;
  }
  if (!old.empty()) {
    if (MgdRelSrc != nullptr) MgdRelSrc->validRelationship(this, false);
    for (void* t : old) static_cast<ResBase*>(t)->chgResinList(CHG_REMOVE, TGTS_OF, this, false, true);
  }
  chgList(CHG_ADD, TGTS_OF, targetList, false);
  setPtr(MBRS, targetList, false, false);
  setDangling(!hasPtr(MBRS, false));
  updMbrCnt();
  if (MgdRelSrc != nullptr) MgdRelSrc->validRelationship(this, true);
  // delRes comes last: a target in both the old and the new list has its TGTS_OF entry again by
  // now, so it is judged with that reference in place.
  for (void* t : old) {
    auto* target = static_cast<ResBase*>(t);
    if (target->getKind() == RESOURCE && its_pDROMA != nullptr) its_pDROMA->delRes(target, false);
  }
}

void ManagedRelationship::updSrc(Resource* source) {
  Resource* old = MgdRelSrc;
  if (source == old) return;
  // Both trees are marked, the one left and the one joined, and the old source goes to delRes only
  // after the relationship has stopped naming it.
  if (old != nullptr) {
    old->validRelationship(this, false);
    markChanged(old->getRG());
    old->chgResinList(CHG_REMOVE, SRC_OF, this, false, true);
  }
  setSource(source);
  if (source != nullptr) {
    source->chgResinList(CHG_ADD, SRC_OF, this, false, false);
    source->validRelationship(this, true);
    markChanged(source->getRG());
  }
  if (old != nullptr && its_pDROMA != nullptr) its_pDROMA->delRes(old, false);
}

void ManagedRelationship::objUnDef(bool) {
  if (Resource* source = MgdRelSrc) {
    markChanged(source->getRG());
    source->chgResinList(CHG_REMOVE, SRC_OF, this, false, true);
  }
  // Kept apart because the targets are still needed for delRes after setPtr(MBRS, nullptr) has
  // dropped the list.
  ObjList targets = takeCopy(getPtr(MBRS, false, false));
  for (void* t : targets) static_cast<ResBase*>(t)->chgResinList(CHG_REMOVE, TGTS_OF, this, false, true);
  // The units the relationship passed to the group go back before it leaves.
  setInErrorUnit(false);
  setPtr(MBRS, nullptr, false, false);
  syncSupportUnit();
  setSource(nullptr);
  for (void* t : targets) {
    auto* target = static_cast<ResBase*>(t);
    if (target->getKind() == RESOURCE && its_pDROMA != nullptr) its_pDROMA->delRes(target, false);
  }
  if (its_pDROMA != nullptr) its_pDROMA->removeThis(LISTMGDREL, this);
  deleteSelf();
}
