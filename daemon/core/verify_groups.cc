// The checks and creation of equivalencies and resource groups, for a definition through RMC, a
// row of the registry in the rebuild, and a change of an existing object.
#include <cstring>
#include <string>
#include <vector>

#include "daemon/core/class_info.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/verify_support.h"

namespace {

// Null becomes an empty text, so that a missing name can go into a message or a %s.
const char* text(const char* s) { return s ? s : ""; }
// An empty text counts as not given, just like null.
bool given(const char* s) { return s != nullptr && *s != '\0'; }

// A null handle and one with all bytes zero both mean that no allowed node is named; verifyRGObj
// then takes the default equivalency.
bool allZero(const zq_resource_handle_t* h) {
  static const zq_resource_handle_t zero{};
  return h == nullptr || std::memcmp(h, &zero, sizeof zero) == 0;
}

// An object of the kind on the list bears the name (a change to the object's own name too).
bool nameTaken(DROMA& d, Lists list, ResKind kind, const char* name) {
  for (ResBase* o : d.snapshot(list)) {
    const char* n = o->getName(true);
    // Both the kind and the name have to match, and an object without a name matches nothing.
    if (o->getKind() == kind && n != nullptr && std::strcmp(n, name) == 0) return true;
  }
  return false;
}

// The pointer still belongs to the array and may be null; i must be below the count.
const zq_resource_handle_t* handleAt(const zq_array_t* a, uint32_t i) { return a->elems[i].ptr_rsrc_handle; }

// True for every place of a repeated handle, where seenBefore is true only for the later ones: in
// A, B, A this one answers yes at 0 and 2, seenBefore only at 2. The handle at i must not be null;
// null handles at other places are passed over.
bool duplicated(const zq_array_t* a, uint32_t i) {
  for (uint32_t j = 0; j < a->count; ++j) {
    if (j != i && handleAt(a, j) != nullptr && cu_rsrcs_are_same_1(handleAt(a, j), handleAt(a, i))) return true;
  }
  return false;
}

bool seenBefore(const zq_array_t* a, uint32_t i) {
  for (uint32_t j = 0; j < i; ++j) {
    if (handleAt(a, j) != nullptr && cu_rsrcs_are_same_1(handleAt(a, j), handleAt(a, i))) return true;
  }
  return false;
}

// A change of the member class to a class of another id: the finer refusals first.
cu_error_t* classChangeRefusal(Equivalency* eq, bool membersGiven, bool selectGiven) {
  // Each path returns a refusal, so this is called only once the class is known to differ. An
  // equivalency that stands in RG_ALLOWEDNODES is refused first, whatever else the change gives.
  if (eq->hasPtr(RG_ALLOWEDNODES, false)) return VERIFY_REFUSAL(213);
  // The present members or selection belong to the old class, and the change brings nothing to
  // replace them.
  if ((eq->hasPtr(MBRS, false) || eq->isSelect()) && !membersGiven && !selectGiven) return VERIFY_REFUSAL(214);
  return VERIFY_REFUSAL(211);
}

// The members of a group that is to be collocated: a nested group must be collocated itself
// (52); a resource must not be the source of an anti-collocation (53). The first refusal ends
// the walk.
void checkCollocation(RG* rg, Refusals& r) {
  // A copy owned here and deleted after the loop; both break statements lead to that delete. It is
  // null for a group without members.
  ObjList* members = rg->getPtr(MBRS, false, false);
  for (void* m : members ? *members : ObjList()) {
    auto* member = static_cast<Resource*>(m);
    // A member that stands for a group is judged by that group's location alone; its relationships
    // are not looked at.
    if (RG* nested = member->RsrcToRG()) {
      if (nested->getMbrLoc() != COLLOCATED) {
        r.add(VERIFY_REFUSAL(52));
        break;
      }
      continue;
    }
    bool anti = false;
    ObjList* rels = member->getPtr(SRC_OF, false, false);
    for (void* rel : rels ? *rels : ObjList()) {
      anti = anti || static_cast<ManagedRelationship*>(rel)->getRelType().Rel == ANTICOLLOCATE;
    }
    // Freed before the result is tested, so that leaving the loop does not leak it.
    delete rels;
    if (anti) {
      r.add(VERIFY_REFUSAL(53));
      break;
    }
  }
  delete members;
}

}  // namespace

// ---- equivalencies ----

cu_error_t* DROMA::verifyEquObj(const char* name, const char* cls, zq_array_t* mbr, const char* select,
                                EquSelPolicy policy, uint32_t minimum, ObjList*& pList, Equivalency* eq, bool chg,
                                bool init) {
  // When add() returns true the check ends with that refusal; when it returns false the checks go
  // on, so later steps must cope with the refused value. finish() is used where going on makes no
  // sense. The caller passes pList as an existing list, to which the members found are appended.
  Refusals r(init);
  try {
    // An equivalency in error that is changed without a class has its own class looked up and
    // checked again, as if it had been given.
    if (chg && eq != nullptr && eq->getInError() && !given(cls)) cls = eq->getMbrClass();
    if (given(name) && nameTaken(*this, LISTEQU, EQUIVALENCY, name) && r.add(VERIFY_REFUSAL(200, name))) {
      return r.take();
    }
    if ((minimum == 0 || minimum > 100) && r.add(VERIFY_REFUSAL(216))) return r.take();
    // An array with no elements counts as no members, and the checks for a selection or an ordered
    // policy apply instead.
    const bool explicitMembers = mbr != nullptr && mbr->count >= 1;
    const bool selection = given(select);
    // 0 means that the class is not known. It stays 0 when a refused class name is passed over,
    // and the comparison with the members' class is then skipped.
    uint16_t knownClass = 0;
    if (given(cls)) {
      ClassInfo* info = findClassByName(cls);
      if (info == nullptr) {
        if (r.add(VERIFY_REFUSAL(209, cls))) return r.take();
      } else {
        // The ids are compared, not the names, so only a move to a class with another id is
        // refused here.
        if (chg && eq != nullptr && info->getClassId() != eq->getClassId()) {
          return r.finish(classChangeRefusal(eq, explicitMembers, selection));
        }
        knownClass = info->getClassId();
        if (!isValidClassforKind(knownClass, EQUMBR) && r.add(VERIFY_REFUSAL(210, cls))) return r.take();
      }
    } else if (chg && eq != nullptr) {
      knownClass = eq->getClassId();
    }
    if (explicitMembers) {
      if (selection && r.add(VERIFY_REFUSAL(201))) return r.take();
      // The first member sets the class that the others must have; a null handle in first place
      // counts as class 0.
      const zq_resource_handle_t* first = handleAt(mbr, 0);
      uint16_t firstClass = first != nullptr ? cu_get_resource_class_id_1(first) : 0;
      if (getClsInfo(firstClass) == nullptr && r.add(VERIFY_REFUSAL(6, static_cast<int>(firstClass)))) return r.take();
      if (knownClass != 0 && knownClass != firstClass && r.add(VERIFY_REFUSAL(205))) return r.take();
      zq_array_t* toRegister = zq_alloc_array(mbr->count);
      // The array has room for all members; count restarts at 0 and grows as handles are added, so
      // it can never pass mbr->count.
      toRegister->count = 0;
      // Frees the array on every way out of this block, the early returns and an exception
      // included.
      struct Free {
        zq_array_t* a;
        ~Free() { zq_free_value(ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = a}); }
      } freeLater{toRegister};
      for (uint32_t i = 0; i < mbr->count; ++i) {
        const zq_resource_handle_t* h = handleAt(mbr, i);
        if (h == nullptr) continue;
        uint16_t c = cu_get_resource_class_id_1(h);
        if (c != firstClass && r.add(VERIFY_REFUSAL(207, static_cast<int>(c), static_cast<int>(firstClass)))) {
          return r.take();
        }
        if (!isAFixedRsrc(h)) {
          if (r.add(VERIFY_REFUSAL(218, rhText(h).c_str(), text(name)))) return r.take();
          continue;  // skipped in the rebuild and the change
        }
        if (duplicated(mbr, i)) {
          if (r.add(VERIFY_REFUSAL(206, rhText(h).c_str()))) return r.take();
          if (seenBefore(mbr, i)) continue;  // the first place stands for both
        }
        // A handle not on the list is copied for registration below, a managed resource is refused
        // and left out, and an unmanaged one joins pList at once.
        ResBase* found = findRsrcByRH(LISTMGDRSRC, h);
        if (found == nullptr) {
          toRegister->elems[toRegister->count++].ptr_rsrc_handle = zq_alloc_handle(*h);
        } else if (static_cast<Resource*>(found)->isMgdRes(true)) {
          if (r.add(VERIFY_REFUSAL(212, text(found->getName(true))))) return r.take();
        } else {
          pList->push_back(found);
        }
      }
      if (toRegister->count > 0) {
        regRsrcListByRH(toRegister, pList, EQUMBR, init, false);
        // A new definition needs all its members: with three handles, two known already and one
        // that fails to register, pList holds 2 instead of 3 and the definition is refused. A
        // change or the rebuild goes on with those it has.
        if (!chg && !init && pList->size() != mbr->count) {
          return r.finish(VERIFY_REFUSAL(203));
        }
      }
    } else {
      bool ordered = (policy & ORDERED) != 0;
      if (!selection && !ordered) {
        if (!chg && r.add(VERIFY_REFUSAL(217))) return r.take();
      } else {
        // A selection rules out both ORDERED and SELPOL_FAILBACK; either bit is enough for the
        // refusal.
        if (selection && (policy & (ORDERED | SELPOL_FAILBACK)) != 0 && r.add(VERIFY_REFUSAL(215))) return r.take();
        // Without members there is no handle to take the class from, so it has to be known by now,
        // in the rebuild too.
        if (knownClass == 0) {
          return r.finish(VERIFY_REFUSAL(208));
        }
      }
    }
  } catch (const std::exception& e) {
    r.end(e);
  }
  return r.take();
}

cu_error_t* DROMA::createEquObj(const zq_resource_handle_t* rh, const char* name, const char* cls, const char* select,
                                EquSelPolicy policy, uint32_t minimum, zq_array_t* subscription,
                                qopl_rmf2v::RMRcp* rcp, ObjList* pList, Equivalency*& equ, bool err) {
  // Noted now because pList is set to null further down, once the object has taken the list.
  const bool noList = pList == nullptr;
  try {
    equ = new Equivalency(this, rh, name, cls, select, policy, minimum, subscription, rcp);
    if (pList != nullptr && !pList->empty()) {
      // Each member gets its reference back to the equivalency while the list is still at hand;
      // setPtr then takes the list over, and the pointer is cleared so that the delete below
      // spares it. A list that came in empty is freed by that delete.
      equ->chgList(CHG_ADD, EQUIVS, pList, false);
      equ->setPtr(MBRS, pList, false, false);
      pList = nullptr;
      equ->updMbrCnt();  // the members present count
    }
    delete pList;
    // An equivalency in error looks up its selection only if no list was passed; an empty list
    // counts as passed.
    if (given(select) && (!err || noList)) regRsrcListBySlct(select, cls, equ, false);
    equ->setInError(err);
    if (err) equ->incInvalidCnt(false);
  } catch (const std::exception& e) {
    droma_trace(TR_ERRORS, 1, 1801, "DROMA::createEquObj() %s: %s", text(name), e.what());
    return qopl_rmf::RMMapExceptionToError(e);
  }
  return nullptr;
}

// ---- resource groups ----

cu_error_t* DROMA::verifyRGObj(const zq_resource_handle_t* allowedNodeRH, const char* name, uint32_t location,
                               uint32_t priority, uint32_t state, ResBase*& an, RG* rg, bool chg, bool init) {
  Refusals r(init);
  // Stays null on a refusal that ends the check early, and on a change that names no allowed node.
  an = nullptr;
  zq_resource_handle_t current{};
  // A group in error is checked against its present allowed node again. The copy lives as long as
  // the function, so the pointer to it stays valid for all the checks below.
  if (chg && rg != nullptr && rg->getInError() && allowedNodeRH == nullptr) {
    current = rg->getAllowedNodeRH();
    allowedNodeRH = &current;
  }
  if (given(name) && nameTaken(*this, LISTRG, RESGROUP, name) && r.add(VERIFY_REFUSAL(50, name))) return r.take();
  // Priorities run from 0 to 200, both included; the type is unsigned, so there is no lower check.
  if (priority > 200 && r.add(VERIFY_REFUSAL(54))) return r.take();
  if (location != NO_LOCATION && location != COLLOCATED &&
      r.add(VERIFY_REFUSAL(56, static_cast<int>(location)))) {
    return r.take();
  }
  if (state != 0 && state != 1 && r.add(VERIFY_REFUSAL(57, static_cast<int>(state)))) return r.take();
  // State 0 is refused when there is no group yet, except in the rebuild, where such a row is
  // accepted.
  if (rg == nullptr && state == 0 && !init) {
    r.end(VERIFY_REFUSAL(65, text(name)));
    return r.take();
  }
  // A change that sets the member location to collocated has its members checked with or
  // without a new allowed node.
  const bool becomesCollocated = chg && rg != nullptr && location == COLLOCATED && rg->getMbrLoc() != COLLOCATED;
  if (chg && allowedNodeRH == nullptr) {
    if (becomesCollocated) checkCollocation(rg, r);
    return r.take();
  }
  // Null gets here only outside a change, since a change without a handle has returned above. A
  // change can still ask for the default with a zero handle.
  if (allZero(allowedNodeRH)) {
    an = itsDefaultEqu;
  } else {
    uint16_t c = cu_get_resource_class_id_1(allowedNodeRH);
    if (isListClass(c, LISTEQU)) {
      auto* equ = static_cast<Equivalency*>(findRsrcByRH(LISTEQU, allowedNodeRH));
      // Only an equivalency that exists and has another member class, or none, is refused here.
      // One that is not found leaves an null and is dealt with below.
      if (equ != nullptr && !(equ->getMbrClass() != nullptr && std::strcmp(equ->getMbrClass(), "NRV.PeerNode") == 0)) {
        if (r.add(VERIFY_REFUSAL(51))) return r.take();
      } else {
        an = equ;
      }
    } else if (isListClass(c, LISTNODE)) {
      an = findRsrcByRH(LISTNODE, allowedNodeRH);
    } else if (r.add(VERIFY_REFUSAL(51))) {
      return r.take();
    }
    // A definition or change is refused when the allowed node cannot be found; the rebuild falls
    // back to the default equivalency so that the group can still be created.
    if (an == nullptr) {
      if (!init) {
        return r.finish(VERIFY_REFUSAL(51));
      }
      an = itsDefaultEqu;
    }
  }
  // Runs even if the group was collocated before, as the change names an allowed node; without
  // one, only a group that becomes collocated has its members checked.
  if (chg && rg != nullptr && location == COLLOCATED) checkCollocation(rg, r);
  return r.take();
}

cu_error_t* DROMA::createRGObj(const zq_resource_handle_t* hndl, const zq_resource_handle_t* allowedNodeRH,
                               const char* name, uint32_t location, uint32_t priority, rmc_opstate_t state,
                               qopl_rmf2v::RMRcp* rcp, RG*& rg, ResBase* allowedNode, zq_array_t* excluded,
                               zq_array_t* subscription, bool error) {
  // Nothing is checked here, so the arguments must have been through verifyRGObj. The result is
  // always null, and an exception from the constructor goes on to the caller, whereas createEquObj
  // turns one into an error.
  rg = new RG(this, hndl, allowedNodeRH, name, location, priority, state, rcp, allowedNode, excluded, subscription);
  rg->setInError(error);
  // A group created in error also counts itself as one invalid entry.
  if (error) rg->incInvalidCnt(1, false);
  return nullptr;
}
