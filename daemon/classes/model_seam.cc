// Seam of the resource model and the daemon object: the DROMA, ResBase and model operations the
// resource classes call and whose subsystems (the core's checks and factories, subscriptions)
// have not landed yet. Those that stand in for later work are marked "least"; the issues that
// bring the real ones replace them and remove this file. The managed resources' check and
// factory (verifyRsrcObj, createRsrcObj) register no RMC events: the automated resource's model
// object is made from its class record and handle alone.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_set>

#include "daemon/classes/managed_resource.h"
#include "daemon/core/class_info.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"
#include "event/publisher/droma_publisher.h"

namespace {

constexpr const char* kPeerNodeClass = "NRV.PeerNode";
constexpr const char* kEquivalencyClass = "NRV.Equivalency";

bool allZero(const zq_resource_handle_t* h) {
  static const zq_resource_handle_t kZero{};
  return h == nullptr || std::memcmp(h, &kZero, sizeof kZero) == 0;
}

bool ofClass(DROMA& droma, const zq_resource_handle_t* h, const char* className) {
  ClassInfo* info = droma.findClassByName(className);
  return info != nullptr && cu_get_resource_class_id_1(h) == info->getClassId();
}

// The EventFilter of a Subscription entry {Consumer, EventFamily, EventFilter}, or null.
zq_sd_element_t* eventFilter(zq_array_t* subscriptions, uint32_t i) {
  zq_structured_data_t* sd = subscriptions->elems[i].ptr_sd;
  if (sd == nullptr || sd->count < 3 || sd->elems[2].data_type != ZQ_UINT64) return nullptr;
  return &sd->elems[2];
}

const char* nameOf(ResBase* o) { return o != nullptr && o->getName(true) != nullptr ? o->getName(true) : ""; }

// The groups from group up to its top group.
int levelsAbove(RG* group) {
  int level = 0;
  std::unordered_set<RG*> seen;
  for (RG* g = group; g != nullptr && seen.insert(g).second; g = g->getRG()) ++level;
  return level;
}

// The levels of nested groups from group down (group itself included).
int levelsBelow(ResBase* group, std::unordered_set<ResBase*>& path) {
  if (group == nullptr || !path.insert(group).second) return 0;
  int deepest = 0;
  ObjList* members = group->getPtr(MBRS, false, false);
  for (void* m : members ? *members : ObjList()) {
    if (ResBase* nested = static_cast<ResBase*>(m)->representedGroup()) {
      deepest = std::max(deepest, levelsBelow(nested, path));
    }
  }
  delete members;
  path.erase(group);
  return 1 + deepest;
}

// Whether group lies inside outer (outer itself, or nested in it at any depth).
bool inside(RG* group, RG* outer) {
  std::unordered_set<RG*> seen;
  for (RG* g = group; g != nullptr && seen.insert(g).second; g = g->getRG()) {
    if (g == outer) return true;
  }
  return false;
}

// Whether priority exceeds that of group or of any group above it.
bool priorityTooHigh(uint32_t priority, RG* group) {
  std::unordered_set<RG*> seen;
  for (RG* g = group; g != nullptr && seen.insert(g).second; g = g->getRG()) {
    if (priority > g->getPriority()) return true;
  }
  return false;
}

// A group (or equivalency) that a managed resource already nests in another group: its group.
RG* holderOf(RG* group) {
  Resource* rep = group->getRGToRsrc(true);
  RG* holder = rep != nullptr ? rep->getRG() : nullptr;
  return holder != group ? holder : nullptr;
}

}  // namespace

zq_array_t* DROMA::getExclusionComplete() {
  std::vector<uint32_t> numbers;
  for (ResBase* o : snapshot(LISTNODE)) {
    auto* node = static_cast<Node*>(o);
    if (node->getExclusionComplete()) numbers.push_back(node->getNodeNum());
  }
  zq_array_t* out = zq_alloc_array(static_cast<uint32_t>(numbers.size()));
  if (out == nullptr) throw std::bad_alloc();
  for (size_t k = 0; k < numbers.size(); ++k) out->elems[k].val_uint32 = numbers[k];
  return out;
}

cu_error_t* DROMA::verifyRGObj(const zq_resource_handle_t* allowedNodeRH, const char* name, uint32_t memberLocation,
                               uint32_t priority, uint32_t nominalState, ResBase*& allowedNode, RG* group, bool change,
                               bool goOn) {
  static const char* const kFunc = "DROMA::verifyRGObj";
  droma_trace(TR_INFO, 2, 3180, "%s %s", kFunc, name != nullptr ? name : "");
  cu_error_t* last = nullptr;
  // Keeps the refusal; true when the check ends here.
  auto refuse = [&](cu_error_t* error) {
    if (last != nullptr) cu_rel_error_1(last);
    last = error;
    return !goOn;
  };
  if (name != nullptr && *name != '\0' && findRsrcByName(LISTRG, name, nullptr) != nullptr &&
      refuse(pkgError(50, 32, kFunc, __LINE__, __FILE__, nullptr, name))) {
    return last;
  }
  if (priority > 200 && refuse(pkgError(54, 36, kFunc, __LINE__, __FILE__, nullptr))) return last;
  if (memberLocation > 1 && refuse(pkgError(56, 38, kFunc, __LINE__, __FILE__, nullptr, memberLocation))) return last;
  if (nominalState > 1 && refuse(pkgError(57, 39, kFunc, __LINE__, __FILE__, nullptr, nominalState))) return last;
  if (nominalState == 0 && group == nullptr && !goOn &&
      refuse(pkgError(65, 47, kFunc, __LINE__, __FILE__, nullptr, name != nullptr ? name : ""))) {
    return last;
  }
  zq_resource_handle_t current{};
  if (change && allowedNodeRH == nullptr) {
    if (group == nullptr || !group->getInError()) return last;
    current = group->getAllowedNodeRH();
    allowedNodeRH = &current;
  }
  if (allZero(allowedNodeRH)) {
    allowedNode = getDefaultEqu();
  } else {
    ResBase* found = nullptr;
    bool valid = false;
    if (ofClass(*this, allowedNodeRH, kPeerNodeClass)) {
      found = findRsrcByRH(LISTNODE, allowedNodeRH);
      valid = true;
    } else if (ofClass(*this, allowedNodeRH, kEquivalencyClass)) {
      found = findRsrcByRH(LISTEQU, allowedNodeRH);
      const char* memberClass = found != nullptr ? static_cast<Equivalency*>(found)->getMbrClass() : nullptr;
      valid = found == nullptr || (memberClass != nullptr && std::strcmp(memberClass, kPeerNodeClass) == 0);
    }
    if (valid && found == nullptr && goOn) found = getDefaultEqu();
    if ((!valid || found == nullptr) && refuse(pkgError(51, 33, kFunc, __LINE__, __FILE__, nullptr))) return last;
    allowedNode = found;
  }
  if (change && group != nullptr && memberLocation == 1) {
    ObjList* members = group->getPtr(MBRS, false, false);
    cu_error_t* members_refusal = nullptr;
    for (void* m : members ? *members : ObjList()) {
      auto* member = static_cast<Resource*>(m);
      if (RG* nested = member->RsrcToRG()) {
        if (nested->getMbrLoc() != 1) members_refusal = pkgError(52, 34, kFunc, __LINE__, __FILE__, nullptr);
      } else if (ObjList* relationships = member->getRelationships()) {
        for (void* r : *relationships) {
          if (static_cast<ManagedRelationship*>(r)->getRelType().Rel == 2) {
            members_refusal = pkgError(53, 35, kFunc, __LINE__, __FILE__, nullptr);
            break;
          }
        }
        delete relationships;
      }
      if (members_refusal != nullptr) break;
    }
    delete members;
    if (members_refusal != nullptr) refuse(members_refusal);
  }
  return last;
}

cu_error_t* DROMA::createRGObj(const zq_resource_handle_t* handle, const zq_resource_handle_t* allowedNodeRH,
                               const char* name, uint32_t memberLocation, uint32_t priority, rmc_opstate_t nominalState,
                               qopl_rmf2v::RMRcp* rcp, RG*& result, ResBase* allowedNode, zq_array_t* excluded,
                               zq_array_t* subscriptions, bool invalid) {
  result = new RG(handle, allowedNodeRH, name, memberLocation, priority, nominalState, rcp, allowedNode, excluded,
                  subscriptions);
  result->setInError(invalid);
  if (invalid) result->incInvalidCnt(1, false);
  return nullptr;
}

bool DROMA::validateSubscribers(const zq_array_t* subscriptions, char** answer) {
  std::string list;
  for (uint32_t i = 0; subscriptions != nullptr && i < subscriptions->count; ++i) {
    const zq_structured_data_t* sd = subscriptions->elems[i].ptr_sd;
    if (sd == nullptr || sd->count == 0 || sd->elems[0].data_type != ZQ_CHAR_PTR) continue;
    const char* consumer = sd->elems[0].value.ptr_char;
    if (consumer == nullptr || *consumer == '\0') continue;
    list += (list.empty() ? "" : " ") + std::string(consumer);
  }
  if (list.empty()) {
    *answer = strdup("");
    if (*answer == nullptr) throw std::bad_alloc();
    return true;
  }
  return validatePublisherList(list.c_str(), answer, true);
}

// Least: while the publisher agent cannot check (it runs with the engine on the master), only the
// built-in "RMC" is known; the first other name is refused.
bool DROMA::validatePublisherList(const char* list, char** answer, bool configured) {
  std::string names = list != nullptr ? list : "";
  char* result = nullptr;
  bool valid = false;
  if (gpPubM != nullptr)
    valid = gpPubM->validateConsumerList(names.c_str(), configured ? nullptr : its_Publishers, &result) == 0;
  if (result == nullptr) {
    std::string refused;
    for (size_t at = 0; at < names.size() && refused.empty();) {
      size_t end = names.find(' ', at);
      if (end == std::string::npos) end = names.size();
      std::string name = names.substr(at, end - at);
      if (!name.empty() && name != "RMC") refused = name;
      at = end + 1;
    }
    valid = refused.empty();
    result = strdup(valid ? names.c_str() : refused.c_str());
    if (result == nullptr) throw std::bad_alloc();
  }
  droma_trace(TR_INFO, 2, 3181, "DROMA::validatePublisherList() [%s]: %s [%s]", names.c_str(),
              valid ? "valid" : "refused", result);
  *answer = result;
  return valid;
}

zq_array_t* Equivalency::bldArray(ObjList* objects) {
  if (objects == nullptr || objects->empty()) return cu_ptr_empty_array;
  zq_array_t* out = zq_alloc_array(static_cast<uint32_t>(objects->size()));
  if (out == nullptr) die(1, __LINE__, __FILE__);
  uint32_t k = 0;
  for (void* o : *objects) out->elems[k++].ptr_rsrc_handle = static_cast<ResBase*>(o)->getRsrcHndl();
  return out;
}

void ResBase::prepSubscription(zq_array_t* subscriptions) {
  itsResetInitBit.clear();
  itsResetInitBitValid = subscriptions != nullptr && subscriptions->count > 0;
  for (uint32_t i = 0; itsResetInitBitValid && i < subscriptions->count; ++i) {
    zq_sd_element_t* filter = eventFilter(subscriptions, i);
    itsResetInitBit.push_back(filter != nullptr && (filter->value.val_uint64 & 1) != 0);
    if (filter != nullptr) filter->value.val_uint64 &= ~1ull;
  }
}

void ResBase::prepSubscription2(zq_array_t* subscriptions, bool clear) {
  if (!itsResetInitBitValid || subscriptions == nullptr) return;
  for (uint32_t i = 0; i < subscriptions->count && i < itsResetInitBit.size(); ++i) {
    zq_sd_element_t* filter = eventFilter(subscriptions, i);
    if (filter == nullptr || !itsResetInitBit[i]) continue;
    filter->value.val_uint64 = clear ? filter->value.val_uint64 & ~1ull : filter->value.val_uint64 | 1ull;
  }
}

void ResBase::invalidateResetBit() { itsResetInitBitValid = false; }

// Least: the registry never holds an initial-event bit (prepSubscription clears it before every
// write), so there is nothing to reset until the subscriptions keep their own.
void ResBase::resetSubscriberInitBit() {
  droma_trace(TR_INFO, 2, 3182, "ResBase::resetSubscriberInitBit() %s", rsrcName != nullptr ? rsrcName : "");
}

// Least: the checks of a managed-resource definition in their order; a new automated resource
// gets its model object from its class record (no RMC registration, so the two flags stay clear).
cu_error_t* DROMA::verifyRsrcObj(const zq_resource_handle_t* rsrcHndl, const char* rgName, uint32_t mandatory,
                                 ResKind, RG*& pRG, ResSelPolicy policy, ResBase*& pRsrc, bool& regFailure,
                                 bool& rsrcGone, uint32_t timeout, bool chg, bool init) {
  static const char* const kFunc = "DROMA::verifyRsrcObj";
  droma_trace(TR_INFO, 2, 3183, "%s %s group %s", kFunc, rsrcHndl ? cu_format_rsrc_hndl_1(*rsrcHndl).c_str() : "-",
              rgName ? rgName : "-");
  if (!chg) {
    pRG = nullptr;
    pRsrc = nullptr;
  }
  regFailure = false;
  rsrcGone = false;
  cu_error_t* last = nullptr;
  auto refuse = [&](cu_error_t* error) {
    cu_rel_error_1(last);
    last = error;
    return !init;
  };
  if (rsrcHndl != nullptr) {
    if (!getHasClsInfo() && refuse(pkgError(110, 61, kFunc, __LINE__, __FILE__, nullptr))) return last;
    if (chg && pRsrc != nullptr && !cu_rsrcs_are_same_1(pRsrc->getRsrcHndl(), rsrcHndl) &&
        refuse(pkgError(118, 69, kFunc, __LINE__, __FILE__, nullptr))) {
      return last;
    }
    if (policy > ORDEREDPOLICY && refuse(pkgError(121, 72, kFunc, __LINE__, __FILE__, nullptr, policy))) return last;
    if (mandatory > 1 && refuse(pkgError(112, 63, kFunc, __LINE__, __FILE__, nullptr, mandatory))) return last;
    if (pRsrc == nullptr && (pRsrc = findRsrcByRH(LISTRG, rsrcHndl)) == nullptr &&
        (pRsrc = findRsrcByRH(LISTEQU, rsrcHndl)) == nullptr) {
      ClassInfo* info = getClsInfo(cu_get_resource_class_id_1(rsrcHndl));
      std::string cls = info != nullptr ? info->getClsName() : "";
      if (cls == "NRV.ResourceGroup" || cls == kEquivalencyClass) {
        // A group or equivalency the daemon does not know: refused below.
      } else if (info == nullptr || cls == "NRV.ManagedResource" || cls == "NRV.ManagedRelationship" ||
                 cls == kPeerNodeClass) {
        if (refuse(pkgError(115, 66, kFunc, __LINE__, __FILE__, nullptr))) return last;
      } else if ((pRsrc = findRsrcByRH(LISTMGDRSRC, rsrcHndl)) != nullptr &&
                 static_cast<Resource*>(pRsrc)->isMgdRes(true) &&
                 refuse(pkgError(101, 52, kFunc, __LINE__, __FILE__, nullptr, nameOf(pRsrc->getRG())))) {
        return last;
      }
    }
    if (pRsrc != nullptr) {
      if (pRsrc->hasPtr(EQUIVS, false) &&
          refuse(pkgError(114, 65, kFunc, __LINE__, __FILE__, nullptr, nameOf(pRsrc)))) {
        return last;
      }
      bool isGroup = pRsrc->getKind() == RESGROUP || pRsrc->getKind() == EQUIVALENCY;
      RG* holder = isGroup ? holderOf(static_cast<RG*>(pRsrc)) : pRsrc->getRG();
      bool held = isGroup ? holder != nullptr : static_cast<Resource*>(pRsrc)->isMgdRes(true);
      if (!chg && held && refuse(pkgError(101, 52, kFunc, __LINE__, __FILE__, nullptr, nameOf(holder)))) return last;
    }
  }
  if (rgName != nullptr && *rgName != '\0') {
    pRG = static_cast<RG*>(findRsrcByName(LISTRG, rgName, nullptr));
    if (pRG == nullptr && refuse(pkgError(104, 55, kFunc, __LINE__, __FILE__, nullptr, rgName))) return last;
  }
  if (pRsrc != nullptr && pRG != nullptr && (pRsrc->getKind() == RESGROUP || pRsrc->getKind() == EQUIVALENCY)) {
    auto* group = static_cast<RG*>(pRsrc);
    std::unordered_set<ResBase*> path;
    if (inside(pRG, group) && refuse(pkgError(111, 62, kFunc, __LINE__, __FILE__, nullptr))) return last;
    if (levelsAbove(pRG) + levelsBelow(group, path) > 50 &&
        refuse(pkgError(58, 40, kFunc, __LINE__, __FILE__, nullptr))) {
      return last;
    }
    if (holderOf(group) != nullptr && group->getMbrLoc() != COLLOCATED && pRG->getMbrLoc() == COLLOCATED &&
        refuse(pkgError(108, 59, kFunc, __LINE__, __FILE__, nullptr))) {
      return last;
    }
    if (priorityTooHigh(group->getPriority(), pRG) &&
        refuse(pkgError(55, 37, kFunc, __LINE__, __FILE__, nullptr, group->getPriority()))) {
      return last;
    }
  }
  if (pRsrc == nullptr && rsrcHndl != nullptr) {
    ClassInfo* info = getClsInfo(cu_get_resource_class_id_1(rsrcHndl));
    std::string cls = info != nullptr ? info->getClsName() : "";
    if (info == nullptr || cls == "NRV.ResourceGroup" || cls == kEquivalencyClass) {
      refuse(pkgError(119, 70, kFunc, __LINE__, __FILE__, nullptr));
      return last;
    }
    auto* made = new Resource(rgName, nullptr, rsrcHndl, mandatory, info, RESOURCE, nullptr, false, policy, nullptr,
                              nullptr);
    made->setName(cu_format_rsrc_hndl_1(*rsrcHndl).c_str());
    pRsrc = made;
    droma_trace(TR_INFO, 2, 3184, "%s new resource %p, registration time-out %u", kFunc, static_cast<void*>(made),
                timeout);
  }
  if (pRsrc != nullptr && pRsrc->getKind() == RESOURCE) {
    auto* resource = static_cast<Resource*>(pRsrc);
    resource->setDeleteMe(false);
    if (isAFixedRsrc(resource->getRsrcHndl()) && resource->getNode() == nullptr) {
      Node* node = nullptr;
      for (ResBase* o : snapshot(LISTNODE)) {
        if (static_cast<Node*>(o)->getNodeID() == cu_get_resource_node_id_1(resource->getRsrcHndl())) {
          node = static_cast<Node*>(o);
        }
      }
      if (node == nullptr) {
        refuse(pkgError(107, 58, kFunc, __LINE__, __FILE__, nullptr));
        return last;
      }
      resource->setNode(node);
      node->chgResinList(CHG_ADD, RESOURCES, resource, false, false);
    }
  }
  return last;
}

// Least: the verified object (a resource, or the object standing for a group or equivalency)
// becomes the managed resource of mgdrh and a member of pRG.
cu_error_t* DROMA::createRsrcObj(const zq_resource_handle_t* mgdrh, const char* rgName, const zq_resource_handle_t*,
                                 uint32_t mandatory, ResKind, qopl_rmf2v::RMRcp* pRcp, RG* pRG, ResSelPolicy policy,
                                 zq_array_t*, zq_array_t* subscription, ResBase* pRsrc, Resource*& pMgdRes,
                                 bool error) {
  pMgdRes = nullptr;
  if (pRsrc == nullptr || pRG == nullptr) return nullptr;
  if (pRsrc->getKind() == RESGROUP || pRsrc->getKind() == EQUIVALENCY) {
    auto* group = static_cast<RG*>(pRsrc);
    Resource* rep = group->getRGToRsrc(false);
    if (rep == nullptr) return nullptr;
    rep->chgMgdRes(mgdrh, mandatory, policy, nullptr, subscription, pRcp);
    rep->chgRGName(rgName);
    group->chgAttr(mandatory);
    rep->setRG(pRG);
    group->setRG(pRG);
    group->setParent(pRG);
    group->switchTree(pRG->getRoot(), false);
    pMgdRes = rep;
  } else {
    auto* resource = static_cast<Resource*>(pRsrc);
    resource->setpRcp(pRcp, mgdrh);
    if (auto* rcp = dynamic_cast<ManagedResourceRcp*>(pRcp)) rcp->setpRsrc(resource);
    resource->chgRGName(rgName);
    resource->setMandatory(mandatory);
    resource->setRsrcPolicy(policy);
    if (subscription != nullptr) resource->setSubscription(subscription);
    resource->setRG(pRG);
    resource->setRoot(pRG->getRoot());
    pMgdRes = resource;
  }
  pRG->chgResinList(CHG_ADD, MBRS, pMgdRes, false, false);
  if (error) {
    pMgdRes->setInError(true);
    pMgdRes->setInErrorUnit(true);
  }
  if (pRG->getRoot() != nullptr) pRG->getRoot()->setChanged();
  return nullptr;
}

uint32_t Resource::getRegistrationTO() { return itsRegistrationTimeOut < 30 ? 30 : itsRegistrationTimeOut; }
