/*
 * Builds, changes, counts and tears down a resource group. Both constructors go through
 * buildCommon, which ties the group to a Root and to a representing Resource; group attributes are
 * published to the control points under pRcp. Definition changes enter through changeRGObj, which
 * updates the stored values and marks the root changed. Count changes settle the group's own count
 * first, then travel through container() to the parent group or the root. Teardown undoes these
 * links, so nodes, lists, root and control points no longer point at the group.
 */
#include "daemon/core/resource_group.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "daemon/core/control_points.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/node.h"
#include "daemon/core/oper_error.h"
#include "daemon/core/resource.h"
#include "daemon/core/root.h"
#include "daemon/core/worker.h"

namespace {

// Gives an empty string for a null object or a null name, so the result can go straight to a %s in
// a trace.
const char* nameOf(ResBase* o) { return o && o->getName(true) ? o->getName(true) : ""; }

zq_resource_handle_t copyOrZero(const zq_resource_handle_t* h) {
  zq_resource_handle_t out{};
  if (h != nullptr) out = *h;
  return out;
}

// A new MoveStatus value: status 0 and a token of 16 zero bytes.
zq_structured_data_t* newMoveStatus() {
  zq_structured_data_t* sd = zq_alloc_sd(2);
  if (sd == nullptr) throwOperError("RG::RG", __LINE__, __FILE__, "malloc", ENOMEM);
  sd->elems[0].data_type = ZQ_UINT32;
  sd->elems[0].value.val_uint32 = RMC_MOVESTATUS_NOTSUPPORTED;
  // The buffer has the size of token_t because setRGMoveStatus later copies a token of that size
  // over this binary in place.
  unsigned char zero[sizeof(token_t)] = {};
  sd->elems[1].data_type = ZQ_BINARY_PTR;
  sd->elems[1].value.ptr_binary = zq_alloc_binary(zero, sizeof(zero));
  return sd;
}

}  // namespace

// ---- construction ----

void RG::buildCommon(const zq_resource_handle_t* handle, const char* name, qopl_rmf2v::RMRcp* rcp) {
  setName(name);
  setRsrcHndl(handle);
  takeOverTemporary();
  if (its_pDROMA != nullptr) {
    its_pDROMA->enqueue(LISTRG, this);
    // Reads the tail straight after the enqueue, while it is still this group's element; another
    // LISTRG enqueue in between would record the wrong one.
    setpElmt(its_pDROMA->lastElmt(LISTRG));
  }
  // Set before either constructor publishes anything: setRGTopGroup and the move status both
  // address the group through pRcp.
  pRcp = rcp;
  context().controlPoints->bindGroup(rcp, this);
  setKind(RESGROUP);
  auto* root = new Root(this);
  root->setName(name);
  if (its_pDROMA != nullptr) its_pDROMA->enqueue(LISTROOT, root);
  // Has to precede the invalid units raised below: a group without a parent reaches its root
  // through container(), and without a root those units would be passed to nobody.
  setRoot(root);
  its_RGToRsrc = new Resource(its_pDROMA, name, nullptr, &rsrcHndl, 0, nullptr, RESOURCE, nullptr, true, ORDEREDPOLICY,
                              nullptr, nullptr);
  // This back link is how member walks such as modifyName and MbrRsrcExist recognise a member as a
  // nested group; a plain resource answers null.
  its_RGToRsrc->setRsrcToRG(this);
  its_RGToRsrc->setRG(this);
  its_RGToRsrc->setRoot(root);
  // No members yet (a unit the group keeps) and no allowed nodes (a unit passed to the root).
  incInvalidCnt(2, false);
  its_Mandatory = 1;
}

RG::RG(DROMA* droma, const zq_resource_handle_t* handle, const zq_resource_handle_t* allowedNodeRH, const char* name,
       uint32_t memberLocation, uint32_t priority, rmc_opstate_t nominalState, qopl_rmf2v::RMRcp* rcp,
       ResBase* allowedNode, zq_array_t* excluded, zq_array_t* subscriptions)
    : ResBase(droma), RGNominalSt(nominalState), RGMbrLocation(memberLocation), RGPriority(priority) {
  droma_trace(TR_INFO, 2, 802, "RG::RG() %s", name ? name : "");
  RGAllowedNodeRH = copyOrZero(allowedNodeRH);
  buildCommon(handle, name, rcp);
  ResBase* an = allowedNode;
  // Without an allowed node the group takes droma's default equivalency; without a droma as well,
  // setAllowedNode is given null.
  if (an == nullptr && its_pDROMA != nullptr) an = its_pDROMA->getDefaultEqu();
  setAllowedNode(an, false);
  setExcludedList(excluded);
  updExcludedNodes();
  setSubscription(subscriptions);
  // A new group heads its own tree, so its own name is the top-group name until it is nested.
  setRGTopGroup(name);
  pMoveStatus = newMoveStatus();
  zq_value_t v;
  v.ptr_sd = pMoveStatus;
  context().controlPoints->setGroupAttribute(pRcp, 4, &v);
  droma_trace(TR_INFO, 2, 803, "RG::RG() %s done", name ? name : "");
}

RG::RG(EquivalencyPart, DROMA* droma, const zq_resource_handle_t* handle, const char* name) : ResBase(droma) {
  buildCommon(handle, name, nullptr);
}

RG::~RG() {
  droma_trace(TR_INFO, 2, 804, "RG::~RG() %p %s", static_cast<void*>(this), nameOf(this));
  RG::cleanupRg();
  if (pMoveStatus != nullptr) zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = pMoveStatus});
  // Nothing keeps a pointer to a group that went.
  if (its_pDROMA != nullptr) its_pDROMA->removeThis(LISTRG, this);
  // A nested group shares the root of its parent's tree, so the root's base is cleared only when
  // it is this group.
  if (Root* root = getRoot(); root != nullptr && root->getBase() == this) root->setBase(nullptr);
  if (its_RGToRsrc != nullptr) its_RGToRsrc->setRsrcToRG(nullptr);
  context().controlPoints->bindGroup(pRcp, nullptr);
}

// Can run before the destructor, which calls it again: the equivalency, excluded nodes and
// top-group name are set to null once released, so the second pass finds nothing to release twice.
void RG::cleanupRg() {
  // No node or equivalency keeps a pointer to a group that went.
  for (void* n : RGAllowedNodes ? *RGAllowedNodes : ObjList()) {
    // The conditional in the loop head yields a temporary copy, so the loop does not depend on the
    // group's live list, and a null list simply gives no rounds.
    static_cast<ResBase*>(n)->chgResinList(CHG_REMOVE, RG_ALLOWEDNODES, this, false, true);
  }
  if (pEquAN != nullptr) pEquAN->chgResinList(CHG_REMOVE, RG_ALLOWEDNODES, this, false, true);
  pEquAN = nullptr;
  setPtr(ALLOWEDNODES, nullptr, false, false);
  // The qualified call picks RG's version of this virtual method even if the object is of a
  // derived class.
  RG::setExcludedList(nullptr);  // the nodes it names no longer list the group
  delete RGExcludedNodes;
  RGExcludedNodes = nullptr;
  std::free(RGTopGroup);
  RGTopGroup = nullptr;
}

char* RG::getClassName() { return strdup("NRV.ResourceGroup"); }

// ---- definition changes ----

void RG::changeRGObj(const zq_resource_handle_t* allowedNodeRH, const char* name, uint32_t memberLocation,
                     uint32_t priority, rmc_opstate_t nominalState, zq_array_t* excluded, zq_array_t* subscriptions,
                     ResBase* allowedNode) {
  droma_trace(TR_INFO, 1, 805, "RG::changeRGObj RG %s modified changes are:", nameOf(this));
  droma_trace(TR_INFO, 1, 806, "name= %s, locate=%d, priority=%d, state=%d, node=%s", name ? name : "",
              static_cast<int>(memberLocation), static_cast<int>(priority), static_cast<int>(nominalState),
              allowedNode ? nameOf(allowedNode) : "DefaultEq");
  bool changed = false;
  if (name != nullptr && (rsrcName == nullptr || std::strcmp(name, rsrcName) != 0)) modifyName(name);
  if (allowedNodeRH != nullptr) {
    RGAllowedNodeRH = *allowedNodeRH;
    setAllowedNode(allowedNode, false);
    changed = true;
  }
  // changeTo stands on the left of || so that it is evaluated even when changed is already true.
  // With the operands swapped, a call giving both a new allowed node and priority 5 instead of 0
  // would leave the priority at 0.
  changed = changeTo(RGNominalSt, nominalState) || changed;
  changed = changeTo(RGPriority, priority) || changed;
  changed = changeTo(RGMbrLocation, memberLocation) || changed;
  if (excluded != nullptr) {
    setExcludedList(excluded);
    updExcludedNodes();
    changed = true;
  }
  if (subscriptions != nullptr) {
    setSubscription(subscriptions);
    changed = true;
  }
  // A new definition clears the error mark and gives back the one invalid unit that goes with it;
  // without the check, repeated changes would take away units held for other reasons.
  if (getInError()) {
    setInError(false);
    decInvalidCnt(1, false);
  }
  if (changed && getRoot() != nullptr) getRoot()->setChanged();
  droma_trace(TR_INFO, 1, 807, "RG::changeRGObj RG %s done", nameOf(this));
}

void RG::modifyName(const char* name) {
  Root* root = getRoot();
  ResBase::modifyName(name);
  // Only the head of a tree lends its name as the top-group name. If A holds B and B holds C,
  // renaming A updates the top group of all three, while renaming B only tells B's members their
  // group's new name.
  bool top = root != nullptr && root->getBase() == this;
  if (top) setRGTopGroup(name);
  ObjList* members = getPtr(MBRS, false, false);
  for (void* m : members ? *members : ObjList()) {
    auto* member = static_cast<Resource*>(m);
    member->chgRGName(name);
    if (top && member->RsrcToRG() != nullptr) {
      member->RsrcToRG()->setRGTopGroup(name);
      member->RsrcToRG()->setMbrRGsTopGroup(name);
    }
  }
  delete members;
}

void RG::setMbrRGsTopGroup(const char* name) {
  ObjList* members = getPtr(MBRS, false, false);
  for (void* m : members ? *members : ObjList()) {
    if (RG* nested = static_cast<Resource*>(m)->RsrcToRG()) {
      nested->setRGTopGroup(name);
      nested->setMbrRGsTopGroup(name);
    }
  }
  delete members;
}

// The old string is freed before name is copied, so name must not be this group's own
// getTopGroup() pointer.
void RG::setRGTopGroup(const char* name) {
  std::free(RGTopGroup);
  RGTopGroup = name ? strdup(name) : nullptr;
  zq_value_t v;
  v.ptr_char = RGTopGroup;
  context().controlPoints->setGroupAttribute(pRcp, 2, &v);
}

void RG::setRGState(rmc_opstate_t state) {
  RGState = state;
  zq_value_t v;
  v.val_uint32 = static_cast<uint32_t>(state);
  context().controlPoints->setGroupAttribute(pRcp, 1, &v);
}

void RG::setRGMoveStatus(unsigned int status, const token_t* token) {
  // The EquivalencyPart constructor creates no move status, so there is nothing to update or
  // publish for such a group.
  if (pMoveStatus == nullptr) return;
  pMoveStatus->elems[0].value.val_uint32 = status;
  // A null token keeps the previous one: only the status changes, yet the whole structure is
  // published again.
  if (token != nullptr) std::memcpy(pMoveStatus->elems[1].value.ptr_binary->data, token, sizeof(token_t));
  zq_value_t v;
  v.ptr_sd = pMoveStatus;
  context().controlPoints->setGroupAttribute(pRcp, 4, &v);
}

// ---- readers ----

ObjList* RG::getRelationships() {
  return its_RGToRsrc != nullptr ? its_RGToRsrc->getPtr(SRC_OF, false, false) : nullptr;
}

RGAttr_t RG::getAttr() {
  ResAttr_t base = ResBase::getAttr();
  // The values are matched to RGAttr_t by position, so a field added or moved there must be added
  // or moved here too.
  return RGAttr_t{RGManualMode, RGMbrLocation, RGPriority, static_cast<uint32_t>(RGNominalSt),
                  base.Mandatory,  base.Restartable, base.Controllable, base.ShareCount};
}

Resource* RG::getRGToRsrc(bool notInternal) {
  // With notInternal, a representing object for which isDROMAObj() holds counts as absent;
  // notReferenced uses this so that such an object alone does not keep the group referenced.
  if (notInternal && its_RGToRsrc != nullptr && its_RGToRsrc->isDROMAObj()) return nullptr;
  return its_RGToRsrc;
}

bool RG::isValid() {
  bool valid = ResBase::isValid(getRoot());
  droma_trace(TR_INFO, 4, 808, "RG::isValid called. this=0x%lx. valid=%d", reinterpret_cast<unsigned long>(this),
              valid ? 1 : 0);
  return valid;
}

// The caller gets its own copy to delete, or null when no excluded nodes are resolved.
ObjList* RG::getExcludedNodes() { return RGExcludedNodes ? new ObjList(*RGExcludedNodes) : nullptr; }

bool RG::MbrRsrcExist() {
  ObjList* members = getPtr(MBRS, false, false);
  bool found = false;
  for (void* m : members ? *members : ObjList()) {
    RG* nested = static_cast<Resource*>(m)->RsrcToRG();
    // A nested group counts only if it holds a real resource somewhere below. If A holds just an
    // empty group B, the answer for A is false; it turns true once B gains a resource.
    if (nested == nullptr || nested->MbrRsrcExist()) {
      found = true;
      break;
    }
  }
  delete members;
  return found;
}

bool RG::notReferenced(bool locked) {
  if (!locked) lock();
  bool referenced = getRGToRsrc(true) != nullptr || hasPtr(MBRS, true) || hasPtr(SRC_OF, true) || hasPtr(TGTS_OF, true);
  if (!locked) unlock();
  return !referenced;
}

// ---- deletion ----

bool RG::deleteMe(bool onZOLMQ) {
  if (!isDeleted()) return false;
  if (Resource* rep = its_RGToRsrc) {
    // The group goes with the object that represents it (its destructor asks again).
    rep->setDeleteMe(true);
    // The group may be gone when this returns, so no member may be touched afterwards. A repeated
    // request reaches ResBase::deleteMe only once its_RGToRsrc is null.
    return rep->deleteMe(false);
  }
  return ResBase::deleteMe(onZOLMQ);
}

// ---- counts ----

ResBase* RG::container() {
  // The test against this stops a group recorded as its own parent from passing counts to itself
  // without end.
  if (RG* parent = getRG(); parent != nullptr && parent != this) return parent;
  return getRoot();
}

void RG::incInvalidCnt(int count, bool locked) {
  lockUnless(locked);
  // What goes up is the change applyCount reports, not the count asked for. Lowering a count of 1
  // by 3 stops at 0 and lowers the container by 1, which keeps the levels in step.
  int applied = applyCount(its_InvalidCt, count, "RG invalid", rsrcName);
  droma_trace(TR_INFO, 3, 809, "RG::incInvalidCnt() %s its_InvalidCt=%d", nameOf(this), its_InvalidCt);
  unlockUnless(locked);
  if (ResBase* c = container(); c != nullptr && applied != 0) c->incInvalidCnt(applied, false);
}

void RG::decInvalidCnt(int count, bool locked) {
  lockUnless(locked);
  int applied = -applyCount(its_InvalidCt, -count, "RG invalid", rsrcName);
  droma_trace(TR_INFO, 3, 810, "RG::decInvalidCnt() %s its_InvalidCt=%d", nameOf(this), its_InvalidCt);
  unlockUnless(locked);
  if (ResBase* c = container(); c != nullptr && applied != 0) c->decInvalidCnt(applied, false);
}

void RG::incMembCnt(int count, bool locked) {
  lockUnless(locked);
  droma_trace(TR_INFO, 3, 811, "RG::incMembCnt() %s count %u + %d invalid %d", nameOf(this), its_MbrCnt.load(), count,
              its_InvalidCt);
  bool first = its_MbrCnt == 0;
  applyCount(its_MbrCnt, count, "RG member", rsrcName);
  first = first && its_MbrCnt != 0;
  // Changes the count directly instead of through decInvalidCnt, because the "no members" unit was
  // never the container's to give back. Going from 0 to 3 members removes one unit here and tells
  // the container of one member, not three; going from 3 to 4 tells it nothing.
  if (first) applyCount(its_InvalidCt, -1, "RG invalid", rsrcName);
  unlockUnless(locked);
  if (first) tellPresence(true);
}

void RG::decMembCnt(int count, bool locked) {
  lockUnless(locked);
  // Remembered before the change so that lowering a count already at 0 neither adds a second "no
  // members" unit nor tells the container again.
  bool had = its_MbrCnt != 0;
  applyCount(its_MbrCnt, -count, "RG member", rsrcName);
  bool last = had && its_MbrCnt == 0;
  if (last) applyCount(its_InvalidCt, 1, "RG invalid", rsrcName);
  droma_trace(TR_INFO, 3, 812, "RG::decMembCnt() %s count %u invalid %d", nameOf(this), its_MbrCnt.load(), its_InvalidCt);
  unlockUnless(locked);
  if (last) tellPresence(false);
}

void RG::tellPresence(bool present) {
  // The container's own incMembCnt or decMembCnt may in turn see its first or last member, so the
  // news climbs only as far as a level whose presence does not change.
  if (ResBase* c = container()) present ? c->incMembCnt(1, false) : c->decMembCnt(1, false);
  ObjList* rels = its_RGToRsrc ? its_RGToRsrc->getPtr(TGTS_OF, false, false) : nullptr;
  for (void* r : rels ? *rels : ObjList()) {
    present ? static_cast<ResBase*>(r)->incMembCnt(1, false) : static_cast<ResBase*>(r)->decMembCnt(1, false);
  }
  delete rels;
}

// ---- cross-reference lists: ALLOWEDNODES is the group's own ----

ObjList* RG::getPtr(ObjChg_t type, bool locked, bool actual) {
  // getPtr, setPtr and hasPtr must divert the same type: if one of them left ALLOWEDNODES to
  // ResBase, it would work on a different list from the others.
  if (type != ALLOWEDNODES) return ResBase::getPtr(type, locked, actual);
  return loadList(RGAllowedNodes, locked, actual);
}

void RG::setPtr(ObjChg_t type, ObjList* list, bool locked, bool actual) {
  if (type != ALLOWEDNODES) return ResBase::setPtr(type, list, locked, actual);
  storeList(RGAllowedNodes, list, locked, actual);
}

bool RG::hasPtr(ObjChg_t type, bool locked) {
  // An empty list counts the same as no list.
  if (type == ALLOWEDNODES) return RGAllowedNodes != nullptr && !RGAllowedNodes->empty();
  return ResBase::hasPtr(type, locked);
}

// The engine derives the group's health and quorum itself: the group keeps no copy.
void RG::setRGHealth(rmc_healthstate_t) {}
void RG::setRGQuorum(rboq_status_t) {}

// The group's work on the worker thread.
void RG::doWork(ResWork* work) {
  // A null work item becomes reason -1, which is traced and then ignored.
  int reason = work != nullptr ? work->reason : -1;
  droma_trace(TR_INFO, 2, 3195, "RG::doWork reason %d", reason);
  if (reason != RESET_SUBSCRIBER_EVENTBIT) return;
  droma_trace(TR_INFO, 2, 3196, "RG::doWork -Calling resetSubscriberInitBit");
  resetSubscriberInitBit();
}
