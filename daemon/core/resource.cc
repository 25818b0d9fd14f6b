/*
 * Keeps the state of one resource in step with everything linked to it: its class, its group, its
 * nodes, its aggregate or constituents, and the relationships that point at it. Most of the logic
 * passes two counts upwards: a member count, which says whether the resource is present for its
 * containers, and an invalid count, which the group sees as a single unit however many reasons lie
 * behind it. Setters change flags under the object lock and pass the effect on after releasing it.
 * List getters called with actual set to false hand out copies that the caller deletes.
 */
#include "daemon/core/resource.h"

#include <errno.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "daemon/core/class_info.h"
#include "daemon/core/control_points.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/node.h"
#include "daemon/core/oper_error.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"
#include "daemon/core/worker.h"
#include "platform/cu/cu_error.h"

namespace {

// Gives an empty string for a null object or a missing name, so the %s trace arguments always get
// a valid pointer.
const char* nameOf(ResBase* o) { return o && o->getName(true) ? o->getName(true) : ""; }

// Null in gives null out, so an absent name stays absent. The copy comes from strdup and has to be
// released with free, not delete.
char* copyName(const char* name, const char* function) {
  if (name == nullptr) return nullptr;
  char* copy = strdup(name);
  if (copy == nullptr) throwOperError(function, __LINE__, __FILE__, "strdup", errno);
  return copy;
}

// Every type other than fixed counts as a container, including values outside the known range.
// Such a resource is present only through its members; see presentAsMember.
bool isContainerType(int32_t type) { return type != RMC_TYPE_FIXED; }

}  // namespace

Resource::Resource(DROMA* droma, const char* rgName, const zq_resource_handle_t* mgdHandle,
                   const zq_resource_handle_t* handle, unsigned int mandatory, ClassInfo* info, ResKind kind,
                   qopl_rmf2v::RMRcp* rcp, bool internal, ResSelPolicy policy, zq_array_t*, zq_array_t* subscriptions)
    : ResBase(droma) {
  setKind(kind);
  pResClass = info;
  droma_trace(TR_INFO, 3, 901, "Resource::Resource() %p kind %d", static_cast<void*>(this), static_cast<int>(kind));
  setRsrcHndl(handle);
  // Resources that are not internal go on the managed list here. chgMgdRes makes the same move
  // later for an object that started as internal.
  if (!internal) {
    if (handle == nullptr) droma_trace(TR_INFO, 1, 902, "DANGER: Overwriting managed resource entry");
    if (its_pDROMA != nullptr) its_pDROMA->enqueue(LISTMGDRSRC, this);
  }
  setDROMAObj(internal);
  pRcp = rcp;
  context().controlPoints->bindResource(rcp, this);
  if (mgdHandle != nullptr) {
    MgdResHndl = *mgdHandle;
    itsMgdRsrc = true;
  } else {
    itsMgdRsrc = internal;
  }
  ResRGName = copyName(rgName, "Resource::Resource");
  its_Mandatory = mandatory;
  its_Policy = policy;
  if (subscriptions != nullptr) setSubscription(subscriptions);
  setClsName();
  its_Valid = true;
  takeOverTemporary();
  // Only classes that have a move state start at UNKNOWN; for others both fields keep the value
  // they already had.
  if (info != nullptr && info->getHasMoveState()) {
    ResMoveState = ReportedMoveState = ZQ_MOVESTATE_UNKNOWN;
  }
  if (info != nullptr) {
    droma_trace(TR_INFO, 3, 903, "Resource::Resource Class-%s MoveState:%d", info->getClsName(),
                static_cast<int>(ResMoveState));
  }
}

Resource::~Resource() {
  droma_trace(TR_INFO, 3, 904, "Resource::~Resource() %p %s", static_cast<void*>(this), nameOf(this));
  std::free(ResRGName);
  its_Touched = true;
  // Works on a copy because telling a node to drop this resource may change the lists while the
  // loop runs. Nodes that are being deleted themselves are not told.
  ObjList nodes = nodeList ? *nodeList : ObjList();
  for (void* n : nodes) {
    auto* node = static_cast<Node*>(n);
    if (!node->getNodeDeletion()) node->chgResinList(CHG_REMOVE, RESOURCES, this, false, true);
  }
  setPtr(NODELIST, nullptr, false, false);
  setPtr(MOVEFROMNODES, nullptr, false, false);
  // The current node may be missing from the node list and then still has to forget this resource.
  // If it is in the list, the loop above has already dealt with it, so it is skipped here.
  if (Node* on = ResNode.load(); on != nullptr && std::find(nodes.begin(), nodes.end(), on) == nodes.end()) {
    on->chgResinList(CHG_REMOVE, RESOURCES, this, false, true);
  }
  ObjList* constituents = getPtr(MBRS, false, false);
  // Constituents outlive their aggregate, so their back pointers are cleared before this object
  // goes away.
  for (void* c : constituents ? *constituents : ObjList()) static_cast<ResBase*>(c)->setAggregate(nullptr);
  delete constituents;
  cancelResetTO();
  cancelUnreachableTO();
  if (its_AwaitValidation && getRG() != nullptr) getRG()->decInvalidCnt(1, false);
  context().controlPoints->bindResource(pRcp, nullptr);
  // Both directions of the link are cut before the group may delete itself, so neither object can
  // reach the other through a stale pointer during deletion.
  if (RG* group = its_RsrcToRG) {
    its_RsrcToRG = nullptr;
    group->setRGToRsrc(nullptr);
    // A flagged group waited for the object that represented it.
    if (group->isDeleted()) group->deleteMe(false);
  }
  if (its_pDROMA != nullptr) {
    its_pDROMA->removeThis(LISTMGDRSRC, this);
    its_pDROMA->removeThis(LISTINVALID, this);  // one still waiting for its registration or values
  }
  delete[] its_Support;
  std::free(ResClsName);
}

// ---- identity ----

void Resource::getShareCounts(uint32_t* count, classIdShrCnt** table) {
  if (pResClass == nullptr) return ResBase::getShareCounts(count, table);
  uint32_t n = 0;
  classIdShrCnt* entries = nullptr;
  pResClass->getShareCounts(n, entries);
  if (count) *count = n;
  if (table) {
    *table = entries;
  } else {
    delete[] entries;
  }
}

uint16_t Resource::getClassId() {
  return pResClass != nullptr ? pResClass->getClassId() : ResBase::getClassId();
}

// Returns a fresh strdup copy that the caller frees. The result can be null if the allocation
// fails, hence the check in the trace.
char* Resource::getClassName() {
  char* name = strdup(ResClsName ? ResClsName : "Unknown");
  droma_trace(TR_INFO, 4, 905, "Resource::getClassName() %s", name ? name : "");
  return name;
}

void Resource::setClsName() {
  std::free(ResClsName);
  ResClsName = pResClass != nullptr ? copyName(pResClass->getClsName(), "Resource::setClsName") : nullptr;
}

bool Resource::matchesFixedNode(const char* nodeName) {
  Node* node = ResNode;
  return ResType == RMC_TYPE_FIXED && node != nullptr && node->getRsrcName() != nullptr &&
         std::strcmp(node->getRsrcName(), nodeName) == 0;
}

ResBase* Resource::representedGroup() { return its_RsrcToRG; }

// Values from RMC_TYPE_FIXED through RMC_TYPE_CONCURRENT pass unchanged; anything outside that
// range is reported as 0, so callers don't see a negative or unknown type as a large unsigned
// number.
uint32_t Resource::rmcResourceType() {
  int32_t type = ResType;
  bool known = type >= RMC_TYPE_FIXED && type <= RMC_TYPE_CONCURRENT;
  return known ? static_cast<uint32_t>(type) : 0u;
}

ResBase* Resource::fixedNode() { return ResType == RMC_TYPE_FIXED ? ResNode.load() : nullptr; }

// The caller owns the returned copy and releases it with free; null means no group name is set.
char* Resource::getRGName(bool) { return ResRGName ? strdup(ResRGName) : nullptr; }

uint32_t Resource::getRetryCount() { return its_pDROMA != nullptr ? its_pDROMA->getRetryCount() : 0; }

void Resource::setAwait(bool await) {
  lock();
  its_AwaitValidation = await;
  unlock();
}

void Resource::setNode(Node* node) {
  droma_trace(TR_INFO, 4, 906, "Resource::setNode() %p node %p", static_cast<void*>(this), static_cast<void*>(node));
  ResNode = node;
}

Node* Resource::getNode() {
  Node* node = ResNode;
  droma_trace(TR_INFO, 4, 907, "Resource::getNode() %p node %p", static_cast<void*>(this), static_cast<void*>(node));
  return node;
}

int32_t Resource::getType() {
  droma_trace(TR_INFO, 4, 908, "Resource::getType() %p %d", static_cast<void*>(this), ResType.load());
  return ResType;
}

void Resource::setType(int32_t type) {
  droma_trace(TR_INFO, 3, 909, "Resource::setType() %p old %d new %d", static_cast<void*>(this), ResType.load(), type);
  // Presence depends on the type, so it is sampled before the change and compared afterwards. For
  // example, a floating resource with no members that becomes fixed goes from absent to present,
  // and its containers are told once.
  bool wasPresent = presentAsMember();
  lock();
  ResType = type;
  // its_HasConstInfo makes this happen at most once per object: a later switch between floating
  // and concurrent queues no second aggregate job.
  bool schedule = (type == RMC_TYPE_FLOATING || type == RMC_TYPE_CONCURRENT) && pResClass != nullptr &&
                  pResClass->hasAggregate() && !its_HasConstInfo;
  if (schedule) its_HasConstInfo = true;
  unlock();
  // The containers that counted the resource learn that it became (or stopped being) present.
  if (presentAsMember() != wasPresent) tellPresence(!wasPresent);
  if (!schedule) return;
  if (Worker* worker = context().gpTimerWorkerThread) worker->scheduleWork(new ResWork(this, AGGREGATE_RSRC), false);
  // With the flag now set and no members counted yet, this takes an invalid unit, so the resource
  // stays invalid until constituents are known. It runs even when there is no worker to queue the
  // job on.
  syncConstituentUnit();
}

// ---- managed resources ----

void Resource::setpRcp(qopl_rmf2v::RMRcp* rcp, const zq_resource_handle_t* handle) {
  pRcp = rcp;
  if (handle != nullptr) {
    MgdResHndl = *handle;
    itsMgdRsrc = true;
  }
}

// Turns an object DROMA created itself into a managed one; a resource that is already managed is
// left untouched. A null handle is stored as a zeroed handle.
void Resource::chgMgdRes(const zq_resource_handle_t* handle, unsigned int mandatory, ResSelPolicy policy, zq_array_t*,
                         zq_array_t* subscriptions, qopl_rmf2v::RMRcp* rcp) {
  if (!isDROMAObj()) return;
  MgdResHndl = handle != nullptr ? *handle : zq_resource_handle_t{};
  if (rsrcHndl.header[0] == 0) droma_trace(TR_INFO, 1, 902, "DANGER: Overwriting managed resource entry");
  if (its_pDROMA != nullptr) its_pDROMA->enqueue(LISTMGDRSRC, this);
  setDROMAObj(false);
  setMgdRes(true);
  pRcp = rcp;
  context().controlPoints->bindResource(rcp, this);
  its_Mandatory = mandatory;
  its_Policy = policy;
  if (subscriptions != nullptr) setSubscription(subscriptions);
}

void Resource::chgMgdRes() {
  if (isDROMAObj()) return;
  if (its_pDROMA != nullptr) its_pDROMA->removeThis(LISTMGDRSRC, this);
  setDROMAObj(true);
  // The old pRcp must be unbound before setpRcp clears it, since afterwards there would be no key
  // left to unbind with.
  context().controlPoints->bindResource(pRcp, nullptr);
  setpRcp(nullptr, nullptr);
}

// Applies only what differs. A null rgName leaves the group alone and null subscriptions leave the
// subscriptions alone, while mandatory and policy are compared every time. The error state is
// cleared even if nothing changed, but the root is marked as changed only when something did.
void Resource::changeRsrcObj(const zq_resource_handle_t* handle, const char* rgName, unsigned int mandatory, RG* rg,
                             ResSelPolicy policy, zq_array_t*, zq_array_t* subscriptions, ResBase*) {
  droma_trace(TR_INFO, 1, 910, "Resource::changeRsrcObj Resource %s modified, changes are:", nameOf(this));
  droma_trace(TR_INFO, 1, 911, "group= %s, handle given= %d", rgName ? rgName : "", handle ? 1 : 0);
  bool changed = false;
  if (rgName != nullptr) {
    switchRG(rg);
    chgRGName(rgName);
    // A group represented by this resource has to follow it to the new parent.
    if (its_RsrcToRG != nullptr) its_RsrcToRG->setParent(rg);
    changed = true;
  }
  if (changeTo(its_Mandatory, mandatory)) {
    if (its_RsrcToRG != nullptr) its_RsrcToRG->chgAttr(mandatory);
    changed = true;
  }
  // changeTo stands on the left of || on purpose: the other way round, an earlier change would
  // short-circuit the expression and the new policy would not be stored.
  changed = changeTo(its_Policy, policy) || changed;
  if (subscriptions != nullptr) {
    setSubscription(subscriptions);
    changed = true;
  }
  if (getInError()) {
    setInError(false);
    setInErrorUnit(false);
  }
  if (changed && getRG() != nullptr && getRG()->getRoot() != nullptr) getRG()->getRoot()->setChanged();
  droma_trace(TR_INFO, 1, 912, "Resource::changeRsrcObj Resource %s done", nameOf(this));
}

// ---- node lists ----

void Resource::resolveNodes(zq_array_t* ids, ObjChg_t list) {
  if (ids == nullptr || ids->count == 0) return;
  auto* found = new ObjList();
  std::vector<ResBase*> nodes = its_pDROMA ? its_pDROMA->snapshot(LISTNODE) : std::vector<ResBase*>();
  lock();
  its_NodeIDCnt = ids->count;
  for (uint32_t i = 0; i < ids->count; ++i) {
    Node* match = nullptr;
    for (ResBase* o : nodes) {
      if (static_cast<Node*>(o)->getNodeID() == ids->elems[i].val_uint64) match = static_cast<Node*>(o);
    }
    if (match != nullptr) found->push_back(match);
  }
  // The lock is released before setPtr, which is told through its locked argument that the caller
  // doesn't hold it.
  unlock();
  droma_trace(TR_INFO, 3, 913, "Resource %s: %u node ids, %zu nodes", nameOf(this), ids->count, found->size());
  if (found->empty()) {
    delete found;  // no node resolved: the list stays as it was
    return;
  }
  setPtr(list, found, false, false);
}

void Resource::setNodeList(zq_array_t* ids) { resolveNodes(ids, NODELIST); }

void Resource::setMoveFromNodes(zq_array_t* ids) { resolveNodes(ids, MOVEFROMNODES); }

// Null means that no member list exists yet, which is different from an empty list. Constituents
// whose node is being deleted are filtered out; those without a node stay in.
ObjList* Resource::getConstituents() {
  ObjList* members = getPtr(MBRS, false, false);
  if (members == nullptr) {
    droma_trace(TR_INFO, 3, 914, "Resource::getConstituents() %s: not yet reported by RMC", nameOf(this));
    return nullptr;
  }
  return pruneCopy(members, [](void* m) {
    Node* node = static_cast<Resource*>(m)->getNode();
    return node != nullptr && node->getNodeDeletion();
  });
}

// ---- cross-reference lists: NODELIST and MOVEFROMNODES are the resource's own ----

ObjList* Resource::getPtr(ObjChg_t type, bool locked, bool actual) {
  if (type == MOVEFROMNODES) return loadList(moveFromNodes, locked, actual);
  if (type != NODELIST) return ResBase::getPtr(type, locked, actual);
  ObjList* list = loadList(nodeList, locked, actual);
  // With actual set the caller gets the stored list itself, deleted nodes included, and must not
  // delete it. Otherwise nodes marked for deletion are pruned from a copy.
  if (actual) return list;
  return pruneCopy(list, [](void* n) {
    bool gone = static_cast<Node*>(n)->getNodeDeletion();
    if (gone) droma_trace(TR_INFO, 3, 915, "Resource::getPtr(NODELIST) ignore %p", n);
    return gone;
  });
}

void Resource::setPtr(ObjChg_t type, ObjList* list, bool locked, bool actual) {
  if (type == NODELIST) return storeList(nodeList, list, locked, actual);
  if (type == MOVEFROMNODES) return storeList(moveFromNodes, list, locked, actual);
  ResBase::setPtr(type, list, locked, actual);
}

bool Resource::hasPtr(ObjChg_t type, bool locked) {
  if (type == NODELIST) return nodeList != nullptr && !nodeList->empty();
  return ResBase::hasPtr(type, locked);
}

// Decides whether containers should count this resource. One that stands for a group is present
// while that group has members, a fixed one is always present, and other types need at least one
// constituent.
bool Resource::presentAsMember() {
  if (its_RsrcToRG != nullptr) return its_RsrcToRG->getMemberCnt() > 0;
  return !isContainerType(ResType) || its_MbrCnt > 0;
}

// Tells whether nothing still needs this resource. Its own relationships, and a managed resource
// standing for a group, settle the matter at once. Otherwise, for known types, the rest of the
// aggregate is consulted: a fixed constituent asks its aggregate, and a container asks its
// constituents. For instance, a floating resource with two constituents stays referenced if just
// one of them is the target of a relationship.
bool Resource::notReferenced(bool locked) {
  auto related = [](ResBase* o) {
    return o->hasPtr(SRC_OF, false) || o->hasPtr(TGTS_OF, false) || o->hasPtr(EQUIVS, false);
  };
  auto managed = [](ResBase* o) { return static_cast<Resource*>(o)->isMgdRes(true); };
  bool referenced = related(this) || (isMgdRes(true) && its_RsrcToRG != nullptr);
  if (int32_t type = ResType; !referenced && type >= RMC_TYPE_FIXED && type <= RMC_TYPE_CONCURRENT) {
    Resource* aggregate = getAggregate();
    // A deleted resource isn't held by its aggregate or constituents, only by the direct
    // references tested above.
    if (isDeleted()) {
      referenced = false;
    } else if (ResType == RMC_TYPE_FIXED && aggregate != nullptr) {
      referenced = related(aggregate) || managed(aggregate);
    } else {
      referenced = isMgdRes(true);
      ObjList* constituents = getPtr(MBRS, locked, false);
      for (void* c : constituents ? *constituents : ObjList()) {
        referenced = referenced || related(static_cast<ResBase*>(c)) || managed(static_cast<ResBase*>(c));
      }
      delete constituents;
    }
  }
  droma_trace(TR_INFO, 4, 916, "Resource::notReferenced() %s type %d: %d", nameOf(this), ResType.load(), referenced ? 0 : 1);
  return !referenced;
}

// ---- counts ----

void Resource::setRG(RG* rg) {
  lock();
  RG* old = its_pRG.exchange(rg);
  bool holds = its_RsrcInvalidCt > 0;
  unlock();
  if (!holds || old == rg) return;
  if (old != nullptr) old->decInvalidCnt(1, false);
  if (rg != nullptr) rg->incInvalidCnt(1, false);
}

// Counts one more reason for being invalid. The group hears only of the step from 0 to 1: three
// calls leave its_RsrcInvalidCt at 3 but add 1 to the group. The group is read under the lock, to
// pair the count with the group held at that time, and called after it.
void Resource::incInvalidCnt(bool locked) {
  lockUnless(locked);
  int before = its_RsrcInvalidCt;
  applyCount(its_RsrcInvalidCt, 1, "Resource invalid", rsrcName);
  droma_trace(TR_INFO, 3, 917, "Resource::Increasing Invalid Count for %s, its_InvalidCt=%d", nameOf(this),
              its_RsrcInvalidCt);
  RG* group = getRG();
  unlockUnless(locked);
  if (before == 0 && group != nullptr) group->incInvalidCnt(1, false);
}

void Resource::decInvalidCnt(bool locked) {
  lockUnless(locked);
  int before = its_RsrcInvalidCt;
  applyCount(its_RsrcInvalidCt, -1, "Resource invalid", rsrcName);
  droma_trace(TR_INFO, 3, 918, "Resource::Decreasing Invalid Count for %s, its_InvalidCt=%d", nameOf(this),
              its_RsrcInvalidCt);
  RG* group = getRG();
  unlockUnless(locked);
  // Only the step from 1 to 0 returns the unit to the group. Testing the old value too means that
  // a decrement on a count that is already 0 can't give back a unit the group doesn't hold.
  if (before == 1 && its_RsrcInvalidCt == 0 && group != nullptr) group->decInvalidCnt(1, false);
}

// Containers are told only when the count leaves 0. Adding 3 to an empty resource therefore raises
// the group by 1, not by 3, and adding more later tells nobody.
void Resource::incMembCnt(int count, bool locked) {
  lockUnless(locked);
  bool first = its_MbrCnt == 0;
  applyCount(its_MbrCnt, count, "Resource member", rsrcName);
  first = first && its_MbrCnt != 0;
  unlockUnless(locked);
  if (!first) return;
  tellPresence(true);
  syncConstituentUnit();
}

// Mirror of incMembCnt: only reaching 0 from a nonzero count is passed on. Going from 3 to 1 stays
// local.
void Resource::decMembCnt(int count, bool locked) {
  lockUnless(locked);
  bool had = its_MbrCnt != 0;
  applyCount(its_MbrCnt, -count, "Resource member", rsrcName);
  bool last = had && its_MbrCnt == 0;
  unlockUnless(locked);
  if (!last) return;
  tellPresence(false);
  syncConstituentUnit();
}

void Resource::tellPresence(bool present) {
  // The group counts its floating and concurrent members while they have constituents.
  if (RG* group = getRG(); group != nullptr && its_RsrcToRG == nullptr) {
    present ? group->incMembCnt(1, false) : group->decMembCnt(1, false);
  }
  for (ObjChg_t kind : {EQUIVS, TGTS_OF}) {
    ObjList* list = getPtr(kind, false, false);
    droma_trace(TR_INFO, 3, 919, "Resource::%sMembCnt() %s tells %s", present ? "inc" : "dec", nameOf(this),
                kind == EQUIVS ? "EQUIVS" : "TGTS_OF");
    for (void* o : list ? *list : ObjList()) {
      present ? static_cast<ResBase*>(o)->incMembCnt(1, false) : static_cast<ResBase*>(o)->decMembCnt(1, false);
    }
    delete list;
  }
}

// Keeps its_NoConstUnit equal to whether an invalid unit is due for missing constituents. The unit
// is held while constituents are expected and none is counted, or while they are still
// registering. Because the flag records what is held, repeated calls neither take nor release
// twice. Returns true only when this call released the unit.
bool Resource::syncConstituentUnit() {
  lock();
  bool want = its_HasConstInfo && (its_MbrCnt == 0 || its_ConstituentsRegistering);
  bool change = want != its_NoConstUnit;
  its_NoConstUnit = want;
  unlock();
  if (change) want ? incInvalidCnt(false) : decInvalidCnt(false);
  return change && !want;
}

// The flag stands for at most one unit in the invalid count, so setting the same value again has
// no effect. The count is changed after unlock because incInvalidCnt(false) and
// decInvalidCnt(false) take the lock themselves.
void Resource::setInErrorUnit(bool inError) {
  lock();
  bool change = inError != its_InErrorUnit;
  its_InErrorUnit = inError;
  unlock();
  if (change) inError ? incInvalidCnt(false) : decInvalidCnt(false);
}

// Same pattern as setInErrorUnit with a flag of its own, so the two reasons can hold units side by
// side and be released in any order.
void Resource::setDependsOnUnit(bool dependsOn) {
  lock();
  bool change = dependsOn != its_DependsOnUnit;
  its_DependsOnUnit = dependsOn;
  unlock();
  if (change) dependsOn ? incInvalidCnt(false) : decInvalidCnt(false);
}

// ---- support table ----

void Resource::setpClsInfo(ClassInfo* info) {
  pResClass = info;
  setClsName();
  delete[] its_Support;
  its_Support = nullptr;
  its_SupportCt = info != nullptr ? info->getSupportCnt() : 0;
  if (its_SupportCt == 0) return;
  its_Support = new support_t[its_SupportCt];
  const classIdRel_t* rows = info->getSupportCls();
  for (uint32_t i = 0; i < its_SupportCt; ++i) its_Support[i] = support_t{0, rows[i].id, rows[i].rel};
}

namespace {

// The class id a target counts with for the support table, or 0 when it does not count.
uint16_t supportClassOf(ResBase* target) {
  if (target->getKind() == EQUIVALENCY) return target->hasPtr(MBRS, false) ? target->getClassId() : 0;
  if (target->getKind() != RESOURCE) return 0;
  auto* r = static_cast<Resource*>(target);
  bool counts = r->getType() == RMC_TYPE_FLOATING || r->getType() == RMC_TYPE_CONCURRENT || r->hasPtr(MBRS, false);
  return counts ? r->getClassId() : 0;
}

}  // namespace

void Resource::changeTarget(ManagedRelationship* rel, ResBase* target, bool add) {
  if (its_SupportCt == 0 || rel == nullptr || target == nullptr) return;
  uint16_t id = supportClassOf(target);
  bool missing = false;
  for (uint32_t i = 0; i < its_SupportCt; ++i) {
    support_t& e = its_Support[i];
    if (e.rel != rel->getRelType().Rel) continue;
    // A target with id 0 leaves the counts alone, but the rows are still checked below, so the
    // supported state is evaluated either way.
    if (id != 0 && id == e.id) e.count += add ? 1 : -1;
    missing = missing || e.count <= 0;
  }
  // its_Supported remembers whether the unit for missing support is currently released, so only a
  // real switch touches the invalid count. If a row goes from 1 to 0, one unit is taken; further
  // removals take no more.
  if (!its_Supported && !missing) {
    its_Supported = true;
    decInvalidCnt(false);
  } else if (its_Supported && missing) {
    its_Supported = false;
    incInvalidCnt(false);
  }
}

// Runs each target of a whole relationship through changeTarget, which counts them as added or
// removed. The target list is a copy and is deleted here.
void Resource::validRelationship(ManagedRelationship* rel, bool add) {
  if (its_SupportCt == 0 || rel == nullptr) return;
  ObjList* targets = rel->getPtr(MBRS, false, false);
  for (void* t : targets ? *targets : ObjList()) changeTarget(rel, static_cast<ResBase*>(t), add);
  delete targets;
}

// ---- default relationships ----

void Resource::mkDftStartAfter() {
  droma_trace(TR_INFO, 2, 920, "Resource::mkDftStartAfter() %s start", nameOf(this));
  RG* group = getRG();
  if (group == nullptr || its_pDROMA == nullptr) return;
  uint16_t myClass = getClassId();
  uint32_t count = 0;
  uint16_t* sequence = nullptr;
  if (pResClass != nullptr) pResClass->getStartSeq(count, sequence);
  auto inSequence = [](const uint16_t* ids, uint32_t n, uint16_t id) { return std::find(ids, ids + n, id) != ids + n; };
  ObjList* members = group->getPtr(MBRS, false, false);
  auto* collected = new ObjList();
  for (void* m : members ? *members : ObjList()) {
    auto* member = static_cast<ResBase*>(m);
    if (member == this) continue;
    ClassInfo* info = member->getClassInfo();
    uint32_t n = 0;
    uint16_t* theirs = nullptr;
    if (info != nullptr) info->getStartSeq(n, theirs);
    auto* source = dynamic_cast<Resource*>(member);
    // Only a member that really is a Resource can be the source, so the dynamic_cast filters out
    // groups and other kinds. They can still be collected as targets below.
    if (theirs != nullptr && source != nullptr && inSequence(theirs, n, myClass)) {
      ManagedRelationship* rel = nullptr;
      cu_rel_error_1(its_pDROMA->createRelObj(nullptr, source->getRsrcHndl(), nullptr, DEPENDSON, NOCONDITION, nullptr,
                                              nullptr, new ObjList{this}, source, rel, false));
      if (rel != nullptr) rel->setDROMAObj(true);
    }
    delete[] theirs;
    if (sequence != nullptr && inSequence(sequence, count, member->getClassId())) collected->push_back(member);
  }
  // An empty target list creates no relationship and is freed here; a filled one is handed to
  // createRelObj and not deleted afterwards.
  if (collected->empty()) {
    delete collected;
  } else {
    ManagedRelationship* rel = nullptr;
    cu_rel_error_1(its_pDROMA->createRelObj(nullptr, getRsrcHndl(), nullptr, DEPENDSON, NOCONDITION, nullptr, nullptr,
                                            collected, this, rel, false));
    if (rel != nullptr) rel->setDROMAObj(true);
  }
  delete[] sequence;
  delete members;
  droma_trace(TR_INFO, 2, 921, "Resource::mkDftStartAfter() %s end", nameOf(this));
}

// ---- aggregates ----

void Aggregate::modifyConstituents(Resource* aggregate, Resource* constituent, Act act) {
  if (aggregate == nullptr || constituent == nullptr || act != ADD) return;
  aggregate->chgResinList(CHG_ADD, MBRS, constituent, false, false);
}
