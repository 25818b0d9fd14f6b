// The checks and creation of managed resources and managed relationships, and the tests all
// verifications share: whether a class or a handle may serve for a kind of model object.
#include <algorithm>
#include <cstring>
#include <vector>

#include "daemon/core/class_info.h"
#include "daemon/core/control_points.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"
#include "daemon/core/versions.h"
#include "daemon/core/verify_support.h"

namespace {

const char* text(const char* s) { return s ? s : ""; }
bool given(const char* s) { return s != nullptr && *s != '\0'; }

bool isGroupKind(ResBase* o) { return o != nullptr && (o->getKind() == RESGROUP || o->getKind() == EQUIVALENCY); }

// Holds an object's member lock for a scope (none: nothing held).
struct MemberLock {
  explicit MemberLock(ResBase* o) : object(o) {
    if (object != nullptr) object->lockMbr();
  }
  ~MemberLock() {
    if (object != nullptr) object->unlockMbr();
  }
  MemberLock(const MemberLock&) = delete;
  MemberLock& operator=(const MemberLock&) = delete;
  ResBase* object;
};

// The group of that name (equivalencies, which share the list, are not groups).
RG* groupNamed(DROMA& d, const char* name) {
  for (ResBase* o : d.snapshot(LISTRG)) {
    const char* n = o->getName(true);
    if (o->getKind() == RESGROUP && n != nullptr && std::strcmp(n, name) == 0) return static_cast<RG*>(o);
  }
  return nullptr;
}

// The object a source or target handle stands as: a group (or equivalency) by its member object.
ResBase* asMemberObject(ResBase* o) { return isGroupKind(o) ? static_cast<RG*>(o)->getRGToRsrc(false) : o; }

// The entries of a list copy in ascending order (the copy is freed).
std::vector<ResBase*> sorted(ObjList* list) {
  std::vector<ResBase*> out;
  for (void* e : list ? *list : ObjList()) out.push_back(static_cast<ResBase*>(e));
  delete list;
  std::sort(out.begin(), out.end());
  return out;
}

bool opposed(uint32_t a, uint32_t b) {
  auto pair = [&](uint32_t x, uint32_t y) { return (a == x && b == y) || (a == y && b == x); };
  return pair(COLLOCATE, ANTICOLLOCATE) || pair(DEPENDSON, DEPENDSONANY);
}

}  // namespace

// ---- class and handle tests ----

bool DROMA::isListClass(uint16_t classId, Lists list) {
  if (getDROMAclass(list) != 0) return classId == getDROMAclass(list);
  const char* name = nullptr;
  switch (list) {
    case LISTNODE: name = "NRV.PeerNode"; break;
    case LISTRG: name = "NRV.ResourceGroup"; break;
    case LISTMGDRSRC: name = "NRV.ManagedResource"; break;
    case LISTMGDREL: name = "NRV.ManagedRelationship"; break;
    case LISTEQU: name = "NRV.Equivalency"; break;
    default: return false;
  }
  ClassInfo* info = getClsInfo(classId);
  return info != nullptr && std::strcmp(info->getClsName(), name) == 0;
}

bool DROMA::isValidClassforKind(uint16_t classId, ResKind kind) {
  ClassInfo* info = nullptr;
  auto is = [&](Lists list) { return isListClass(classId, list); };
  switch (kind) {
    case TGTMBR:
      getRsrcClsAttr(classId, info, false);
      return !(is(LISTMGDREL) || is(LISTMGDRSRC));
    case RESOURCE:
    case SOURCE:
      getRsrcClsAttr(classId, info, true);
      return !(is(LISTEQU) || is(LISTMGDRSRC) || is(LISTMGDREL) || is(LISTNODE));
    case EQUMBR:
      getRsrcClsAttr(classId, info, false);
      return !(is(LISTEQU) || is(LISTRG) || is(LISTMGDRSRC) || is(LISTMGDREL) || info->hasDependsOn());
    default:
      return false;
  }
}

bool DROMA::isValidRHforKind(const zq_resource_handle_t* rh, ResKind kind, ResBase*& pRes, bool find) {
  pRes = nullptr;
  uint16_t classId = cu_get_resource_class_id_1(rh);
  if (kind == TGTMBR || kind == RESOURCE || kind == SOURCE) {
    if (isListClass(classId, LISTEQU)) {
      if (find) pRes = findRsrcByRH(LISTEQU, rh);
      return true;
    }
    if (isListClass(classId, LISTRG)) {
      if (find) pRes = findRsrcByRH(LISTRG, rh);
      return true;
    }
  } else if (kind != EQUMBR) {
    return false;
  }
  if (!isValidClassforKind(classId, kind)) return false;
  if (!find) return true;
  pRes = findRsrcByRH(LISTMGDRSRC, rh);
  if (pRes == nullptr) {
    if (kind == EQUMBR) {
      ClassInfo* info = getClsInfo(classId);
      if (info == nullptr) throwError(105, 56, "DROMA::isValidRHforKind", __LINE__, __FILE__, nullptr, classId);
      if (std::strcmp(info->getClsName(), "NRV.PeerNode") == 0) pRes = findRsrcByRH(LISTNODE, rh);
    }
    return true;
  }
  if (!static_cast<Resource*>(pRes)->isMgdRes(true)) return kind != SOURCE;
  if (kind == EQUMBR) {
    pRes = nullptr;
    return false;
  }
  return kind != RESOURCE;  // a managed resource stays in pRes: the caller can tell it is managed
}

// ---- managed resources ----

cu_error_t* DROMA::verifyRsrcObj(const zq_resource_handle_t* rsrcHndl, const char* rgName, uint32_t mandatory,
                                 ResKind kind, RG*& pRG, ResSelPolicy policy, ResBase*& pRsrc, bool& regFailure,
                                 bool& rsrcGone, uint32_t timeout, bool chg, bool init) {
  Refusals r(init);
  regFailure = false;
  if (!chg) {
    pRG = nullptr;
    pRsrc = nullptr;
  }
  try {
    if (rsrcHndl != nullptr) {
      if (!getHasClsInfo()) return r.finish(VERIFY_REFUSAL(110));
      // A change may name the handle the resource has (rewritten as it is), never another.
      if (chg && (pRsrc == nullptr || !cu_rsrcs_are_same_1(pRsrc->getRsrcHndl(), rsrcHndl))) {
        return r.finish(VERIFY_REFUSAL(118));
      }
      if (policy != ANYPOLICY && policy != ORDEREDPOLICY) {
        regFailure = true;
        return r.finish(VERIFY_REFUSAL(121, static_cast<int>(policy)));
      }
      if (mandatory > 1) {
        regFailure = true;
        return r.finish(VERIFY_REFUSAL(112, static_cast<int>(mandatory)));
      }
      if (pRsrc == nullptr && !isValidRHforKind(rsrcHndl, RESOURCE, pRsrc, true)) {
        if (pRsrc == nullptr) return r.finish(VERIFY_REFUSAL(115));
        const char* group = pRsrc->getKind() == RESOURCE ? static_cast<Resource*>(pRsrc)->getRGName() : nullptr;
        if (r.add(VERIFY_REFUSAL(101, text(group)))) return r.take();
      }
      if (pRsrc != nullptr && pRsrc->hasPtr(EQUIVS, false) && r.add(VERIFY_REFUSAL(114, text(pRsrc->getName(true))))) {
        return r.take();
      }
      if (!chg && pRsrc != nullptr) {
        const char* holder = nullptr;
        bool managed = false;
        if (pRsrc->getKind() == RESOURCE && static_cast<Resource*>(pRsrc)->isMgdRes(true)) {
          managed = true;
          holder = static_cast<Resource*>(pRsrc)->getRGName();
        } else if (isGroupKind(pRsrc) && static_cast<RG*>(pRsrc)->getRGToRsrc(true) != nullptr) {
          managed = true;
          holder = pRsrc->getRG() != nullptr ? pRsrc->getRG()->getName(true) : nullptr;
        }
        if (managed && r.add(VERIFY_REFUSAL(101, text(holder)))) return r.take();
      }
    }
    if (given(rgName)) {
      pRG = groupNamed(*this, rgName);
      if (pRG == nullptr && r.add(VERIFY_REFUSAL(104, rgName))) return r.take();
    }
    if (pRG != nullptr && pRsrc != nullptr) {
      auto* nested = pRsrc->getKind() == RESGROUP ? static_cast<RG*>(pRsrc) : nullptr;
      if (nested != nullptr && nested->getRoot() == pRG->getRoot() && r.add(VERIFY_REFUSAL(111))) return r.take();
      if (nestLevel(pRG, pRsrc) > 50) return r.finish(VERIFY_REFUSAL(58));
      if (nested != nullptr && nested->getRGToRsrc(true) != nullptr && nested->getMbrLoc() != COLLOCATED &&
          pRG->getMbrLoc() == COLLOCATED && r.add(VERIFY_REFUSAL(108))) {
        return r.take();
      }
      if (nested != nullptr && !priorityOk(nested->getPriority(), pRG) &&
          r.add(VERIFY_REFUSAL(55, static_cast<int>(nested->getPriority())))) {
        return r.take();
      }
    }
    if (pRsrc != nullptr) {
      pRsrc->setDeleteMe(false);
      auto* resource = pRsrc->getKind() == RESOURCE ? static_cast<Resource*>(pRsrc) : nullptr;
      if (resource != nullptr && resource->getType() == RMC_TYPE_FIXED) {
        Node* on = resource->getNode();
        Node* node = nullptr;
        for (ResBase* n : snapshot(LISTNODE)) {
          if (on != nullptr && static_cast<Node*>(n)->getNodeID() == on->getNodeID()) node = static_cast<Node*>(n);
        }
        if (node != nullptr) {
          node->addResource(resource);
        } else if (r.add(VERIFY_REFUSAL(107))) {
          return r.take();
        }
      }
    } else if (rsrcHndl != nullptr) {
      if (isListClass(cu_get_resource_class_id_1(rsrcHndl), LISTRG)) {
        if (!init) return r.finish(VERIFY_REFUSAL(119));
        r.add(VERIFY_REFUSAL(119));
      } else {
        ClassInfo* info = nullptr;
        Resource* registered = nullptr;
        try {
          getRsrcClsAttr(cu_get_resource_class_id_1(rsrcHndl), info, true);
          regRsrcEvnt(pRG, rgName, nullptr, rsrcHndl, RMC_OPSTATE_UNKNOWN, 0, mandatory, policy, info, RESOURCE,
                      nullptr, registered, rsrcGone, timeout);
        } catch (const std::exception& e) {
          pRsrc = registered;
          regFailure = true;
          r.end(e);
          return r.take();
        }
        pRsrc = registered;
      }
    }
  } catch (const std::exception& e) {
    r.end(e);
  }
  (void)kind;
  return r.take();
}

cu_error_t* DROMA::createRsrcObj(const zq_resource_handle_t* mgdrh, const char* rgName,
                                 const zq_resource_handle_t* rsrcHndl, uint32_t mandatory, ResKind kind,
                                 qopl_rmf2v::RMRcp* pRcp, RG* pRG, ResSelPolicy policy, zq_array_t* excluded,
                                 zq_array_t* subscription, ResBase* pRsrc, Resource*& pMgdRes, bool error) {
  Resource* created = nullptr;
  try {
    ClassInfo* info = getClsInfo(cu_get_resource_class_id_1(rsrcHndl));
    RG* group = isGroupKind(pRsrc) ? static_cast<RG*>(pRsrc) : nullptr;
    if (group != nullptr) {
      Resource* member = group->getRGToRsrc(false);
      if (member == nullptr) {
        member = created = new Resource(this, rgName, mgdrh, rsrcHndl, mandatory, info, RESOURCE, pRcp, false, policy,
                                        excluded, subscription);
      } else {
        if (group->getKind() == EQUIVALENCY && group->getRoot() == nullptr) {
          // An equivalency without a root of its own gets one, named after it, and keeps it.
          auto* root = new Root(group);
          root->setName(group->getName(true));
          enqueue(LISTROOT, root);
          group->setRoot(root);
          member->setRoot(root);
        }
        member->chgMgdRes(mgdrh, mandatory, policy, excluded, subscription, pRcp);
        group->chgAttr(mandatory);
      }
      member->setName(group->getName(true));
      pMgdRes = member;
    } else {
      pMgdRes = static_cast<Resource*>(pRsrc);
    }
    Resource* member = pMgdRes;
    if (kind == RESOURCE && member != nullptr) {
      // The resource's selection may already deliver events, each handled under its member lock
      // (the constituents and its count of them): its links to the group and the group's count
      // of it are set in one piece against them.
      MemberLock events(group == nullptr ? member : nullptr);
      if (group != nullptr) {
        member->setRG(pRG);
        group->setRG(pRG);
        group->setParent(pRG);
        group->setRGToRsrc(member);
        member->setRsrcToRG(group);
        member->setType(RSRC_TYPE_GROUP_MEMBER);
        if (pRG != nullptr && !error && group->getKind() == RESGROUP) {
          group->switchTree(pRG->getRoot(), false);
          if (pRG->getRoot() != nullptr) pRG->getRoot()->setChanged();
        }
        droma_trace(TR_INFO, 2, 1811, "DROMA::createRsrcObj() group %s nested by %s", text(group->getName(true)),
                    rhText(mgdrh).c_str());
      } else {
        if (!member->isMgdRes(false) && pRcp != nullptr && mgdrh != nullptr) {
          member->setpRcp(pRcp, mgdrh);  // bound both ways
          context().controlPoints->bindResource(pRcp, member);
        }
        if (pRG != nullptr) {
          member->setRG(pRG);
          member->setRoot(pRG->getRoot());
          if (pRG->getRoot() != nullptr) pRG->getRoot()->setChanged();
        }
        member->mkDftStartAfter();
      }
      if (pRG != nullptr) pRG->chgResinList(CHG_ADD, MBRS, member, false, false);
      if (info != nullptr && info->hasDependsOn()) member->setDependsOnUnit(true);
      member->setInError(error);
      if (error) member->setInErrorUnit(true);
    }
  } catch (const std::exception& e) {
    droma_trace(TR_ERRORS, 1, 1812, "DROMA::createRsrcObj() %s: %s", text(rgName), e.what());
    delete created;
    pMgdRes = nullptr;
    return qopl_rmf::RMMapExceptionToError(e);
  }
  return nullptr;
}

// ---- managed relationships ----

cu_error_t* DROMA::verifyRelObj(const zq_resource_handle_t* src, zq_array_t* tgt, uint32_t rel, uint32_t con,
                                const char* name, ObjList*& pList, Resource*& pSource, ManagedRelationship* pRel,
                                bool chg, bool init) {
  Refusals r(init);
  pSource = nullptr;
  try {
    if (chg && pRel != nullptr && pRel->getInError() && name == nullptr) name = pRel->getName(true);
    if (rel == NONE && r.add(VERIFY_REFUSAL(154))) return r.take();
    if (!codeEnabled(context(), DROMA_1_2_0_0) && (rel == STOPSAFTER || rel == FORCEDOWN)) {
      droma_trace(TR_INFO, 1, 1813, "Relations STOPSAFTER and FORCEDOWN not supported.. < DROMA_1_2_0_0");
      if (r.add(VERIFY_REFUSAL(161))) return r.take();
    }
    if (!chg && given(name) && findRsrcByName(LISTMGDREL, name, nullptr) != nullptr &&
        r.add(VERIFY_REFUSAL(152, name))) {
      return r.take();
    }
    const zq_resource_handle_t* sourceHandle = src;
    if (src == nullptr) {
      pSource = pRel != nullptr ? pRel->getSource() : nullptr;
      sourceHandle = pRel != nullptr ? pRel->getSourceRH() : nullptr;
      if (pSource == nullptr) return r.finish(VERIFY_REFUSAL(150));
    } else {
      if (!getHasClsInfo()) return r.finish(VERIFY_REFUSAL(110));
      ResBase* object = nullptr;
      if (!isValidRHforKind(src, SOURCE, object, true)) {
        return r.finish(object == nullptr ? VERIFY_REFUSAL(158) : VERIFY_REFUSAL(150));
      }
      if (object == nullptr) {
        droma_trace(TR_INFO, 2, 1814, "DROMA::verifyRelObj() source %s waits for its registration: %d",
                    rhText(src).c_str(), findRsrcByRH(LISTINVALID, src) != nullptr ? 1 : 0);
        return r.finish(VERIFY_REFUSAL(150));
      }
      pSource = static_cast<Resource*>(asMemberObject(object));
      if (pSource == nullptr) return r.finish(VERIFY_REFUSAL(150));
    }
    if (tgt == nullptr || tgt->count == 0) return r.take();
    std::vector<zq_resource_handle_t> toRegister;
    RG* sourceGroup = pSource->getRG();
    bool collocated = sourceGroup != nullptr && sourceGroup->getMbrLoc() == COLLOCATED && rel == ANTICOLLOCATE;
    for (uint32_t i = 0; i < tgt->count; ++i) {
      const zq_resource_handle_t* t = tgt->elems[i].ptr_rsrc_handle;
      if (t == nullptr) continue;
      if (sourceHandle != nullptr && cu_rsrcs_are_same_1(t, sourceHandle)) {
        if (r.add(VERIFY_REFUSAL(155))) return r.take();
        continue;
      }
      if (collocated && sourceGroup->findMbrByRH(t) != nullptr && r.add(VERIFY_REFUSAL(159))) return r.take();
      bool repeated = false, later = false;
      for (uint32_t j = 0; j < tgt->count; ++j) {
        const zq_resource_handle_t* other = tgt->elems[j].ptr_rsrc_handle;
        if (j == i || other == nullptr || !cu_rsrcs_are_same_1(t, other)) continue;
        repeated = true;
        later = later || j < i;
      }
      if (repeated) {
        if (r.add(VERIFY_REFUSAL(153))) return r.take();
        if (later) continue;  // the first place stands for both
      }
      ResBase* object = nullptr;
      if (!isValidRHforKind(t, TGTMBR, object, true)) {
        if (r.add(VERIFY_REFUSAL(158))) return r.take();
        continue;
      }
      if (object != nullptr) {
        pList->push_back(asMemberObject(object));
        continue;
      }
      uint16_t c = cu_get_resource_class_id_1(t);
      if (isListClass(c, LISTEQU) || isListClass(c, LISTRG)) {
        if (r.add(VERIFY_REFUSAL(151))) return r.take();
        continue;
      }
      toRegister.push_back(*t);
    }
    if (!toRegister.empty()) {
      zq_array_t* handles = zq_alloc_array(static_cast<uint32_t>(toRegister.size()));
      for (size_t k = 0; k < toRegister.size(); ++k) handles->elems[k].ptr_rsrc_handle = zq_alloc_handle(toRegister[k]);
      struct Free {
        zq_array_t* a;
        ~Free() { zq_free_value(ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = a}); }
      } freeLater{handles};
      regRsrcListByRH(handles, pList, TGTMBR, init, false);
    }
    if (pList->size() != tgt->count && r.add(VERIFY_REFUSAL(151))) return r.take();
    // Targets compare in one order whatever the order they were given in.
    pList->sort([](void* a, void* b) { return a < b; });
    std::vector<ResBase*> mine = sorted(new ObjList(*pList));
    ObjList* existing = pSource->getPtr(SRC_OF, false, false);
    for (void* e : existing ? *existing : ObjList()) {
      auto* other = static_cast<ManagedRelationship*>(e);
      if (other == pRel) continue;
      std::vector<ResBase*> theirs = sorted(other->getPtr(MBRS, false, false));
      if (theirs.empty() || theirs != mine) continue;
      RelType_t t = other->getRelType();
      if (t.Cond != con) continue;
      if (t.Rel == rel && r.add(VERIFY_REFUSAL(157))) break;
      if (opposed(t.Rel, rel) && r.add(VERIFY_REFUSAL(156))) break;
    }
    delete existing;
    if (chkCirRel(pSource, rel, con, pList) && r.add(VERIFY_REFUSAL(160))) return r.take();
  } catch (const std::exception& e) {
    r.end(e);
  }
  return r.take();
}
