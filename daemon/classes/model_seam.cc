// Seam of the resource model and the daemon object: the DROMA, ResBase and model operations the
// resource classes call and whose subsystems (the core's checks and factories, subscriptions)
// have not landed yet. Those that stand in for later work are marked "least"; the issues that
// bring the real ones replace them and remove this file.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "daemon/core/class_info.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "event/publisher/droma_publisher.h"

namespace {

// Supplies array builders, the check and construction of resource groups, and the handling of
// subscriptions. verifyRGObj checks a group's values and resolves its allowed node, which
// createRGObj takes as an argument. validateSubscribers reduces subscription entries to a
// space-separated list for validatePublisherList to judge. For bit 0 of each EventFilter,
// prepSubscription must run first: it strips the bit from the array and remembers it in the
// object, so that prepSubscription2 can put it back or clear it until invalidateResetBit ends
// that.
constexpr const char* kPeerNodeClass = "NRV.PeerNode";
constexpr const char* kEquivalencyClass = "NRV.Equivalency";

// A null pointer and a handle of zero bytes are treated alike, as no handle given.
bool allZero(const zq_resource_handle_t* h) {
  static const zq_resource_handle_t kZero{};
  return h == nullptr || std::memcmp(h, &kZero, sizeof kZero) == 0;
}

// False also when the class name is not found, so an unknown class matches no handle.
bool ofClass(DROMA& droma, const zq_resource_handle_t* h, const char* className) {
  ClassInfo* info = droma.findClassByName(className);
  return info != nullptr && cu_get_resource_class_id_1(h) == info->getClassId();
}

// The EventFilter of a Subscription entry {Consumer, EventFamily, EventFilter}, or null.
zq_sd_element_t* eventFilter(zq_array_t* subscriptions, uint32_t i) {
  // The result points into the caller's array, so writing through it changes the subscription
  // itself.
  zq_structured_data_t* sd = subscriptions->elems[i].ptr_sd;
  if (sd == nullptr || sd->count < 3 || sd->elems[2].data_type != ZQ_UINT64) return nullptr;
  return &sd->elems[2];
}

}  // namespace

// The numbers are gathered first because the array needs its size at allocation. The caller gets a
// new array, with no elements when no node qualifies.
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

// Null means accepted. With goOn false the first refusal ends the check; with goOn true the checks
// carry on and the last refusal is returned. For example, priority 201 with memberLocation 2 and
// otherwise valid values returns error 54 in the first mode and error 56 in the second.
cu_error_t* DROMA::verifyRGObj(const zq_resource_handle_t* allowedNodeRH, const char* name, uint32_t memberLocation,
                               uint32_t priority, uint32_t nominalState, ResBase*& allowedNode, RG* group, bool change,
                               bool goOn) {
  static const char* const kFunc = "DROMA::verifyRGObj";
  droma_trace(TR_INFO, 2, 3180, "%s %s", kFunc, name != nullptr ? name : "");
  cu_error_t* last = nullptr;
  // Keeps the refusal; true when the check ends here.
  auto refuse = [&](cu_error_t* error) {
    // Only one error can be returned, so the one being replaced is released here.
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
  // A nominal state of 0 is refused only when there is no group object yet, and only in the mode
  // that stops at the first refusal.
  if (nominalState == 0 && group == nullptr && !goOn &&
      refuse(pkgError(65, 47, kFunc, __LINE__, __FILE__, nullptr, name != nullptr ? name : ""))) {
    return last;
  }
  zq_resource_handle_t current{};
  if (change && allowedNodeRH == nullptr) {
    if (group == nullptr || !group->getInError()) return last;
    // Copied into a variable of function scope, because allowedNodeRH points at it for the checks
    // that follow.
    current = group->getAllowedNodeRH();
    allowedNodeRH = &current;
  }
  if (allZero(allowedNodeRH)) {
    allowedNode = getDefaultEqu();
  } else {
    // Two separate questions: found says whether the object exists, valid whether its kind is
    // acceptable. A peer node handle that matches no node is valid but missing.
    ResBase* found = nullptr;
    bool valid = false;
    if (ofClass(*this, allowedNodeRH, kPeerNodeClass)) {
      found = findRsrcByRH(LISTNODE, allowedNodeRH);
      valid = true;
    } else if (ofClass(*this, allowedNodeRH, kEquivalencyClass)) {
      found = findRsrcByRH(LISTEQU, allowedNodeRH);
      const char* memberClass = found != nullptr ? static_cast<Equivalency*>(found)->getMbrClass() : nullptr;
      // A missing equivalency counts as valid so that the next step can substitute the default one
      // when goOn is set. An equivalency whose members are of another class is refused in both
      // modes.
      valid = found == nullptr || (memberClass != nullptr && std::strcmp(memberClass, kPeerNodeClass) == 0);
    }
    if (valid && found == nullptr && goOn) found = getDefaultEqu();
    if ((!valid || found == nullptr) && refuse(pkgError(51, 33, kFunc, __LINE__, __FILE__, nullptr))) return last;
    allowedNode = found;
  }
  // Member location 1 has to suit what the group already contains: nested groups must have it too,
  // and a plain member may have no relationship whose Rel is 2. The first conflict ends the walk,
  // so at most one error is held.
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
            // Leaves only the inner loop, so the relationship list is still deleted below.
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

// Checks nothing itself and always returns null, so refusals have to come from verifyRGObj
// beforehand. An invalid group is still built, then marked in error and counted.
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

// Entries without a consumer name are skipped, not refused: the consumers "A", "" and "B" give the
// list "A B". Subscriptions that name nobody are valid, with an empty answer.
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
  // If this is still null after the agent's turn, there was no answer from it, and the fallback
  // below sets both the result and valid.
  char* result = nullptr;
  bool valid = false;
  if (gpPubM != nullptr)
    valid = gpPubM->validateConsumerList(names.c_str(), configured ? nullptr : its_Publishers, &result) == 0;
  if (result == nullptr) {
    std::string refused;
    // For "RMC foo bar" the first pass takes "RMC" and moves on to position 4; the second refuses
    // "foo", which ends the loop. Doubled spaces give empty names, which are passed over.
    for (size_t at = 0; at < names.size() && refused.empty();) {
      size_t end = names.find(' ', at);
      if (end == std::string::npos) end = names.size();
      std::string name = names.substr(at, end - at);
      if (!name.empty() && name != "RMC") refused = name;
      at = end + 1;
    }
    valid = refused.empty();
    // The answer is the whole list when valid, otherwise the first refused name.
    result = strdup(valid ? names.c_str() : refused.c_str());
    if (result == nullptr) throw std::bad_alloc();
  }
  droma_trace(TR_INFO, 2, 3181, "DROMA::validatePublisherList() [%s]: %s [%s]", names.c_str(),
              valid ? "valid" : "refused", result);
  *answer = result;
  return valid;
}

// Null or empty input returns the library's shared empty array, not a new one. Otherwise the
// elements are the handle pointers the objects return, so they are good only as long as those
// handles are. The list must hold ResBase pointers, because the cast from void* is unchecked.
zq_array_t* Equivalency::bldArray(ObjList* objects) {
  if (objects == nullptr || objects->empty()) return cu_ptr_empty_array;
  zq_array_t* out = zq_alloc_array(static_cast<uint32_t>(objects->size()));
  if (out == nullptr) die(1, __LINE__, __FILE__);
  uint32_t k = 0;
  for (void* o : *objects) out->elems[k++].ptr_rsrc_handle = static_cast<ResBase*>(o)->getRsrcHndl();
  return out;
}

// Changes the caller's array: an EventFilter of 5 is saved as true and becomes 4.
void ResBase::prepSubscription(zq_array_t* subscriptions) {
  itsResetInitBit.clear();
  itsResetInitBitValid = subscriptions != nullptr && subscriptions->count > 0;
  for (uint32_t i = 0; itsResetInitBitValid && i < subscriptions->count; ++i) {
    zq_sd_element_t* filter = eventFilter(subscriptions, i);
    // An entry without a filter saves false, which keeps the saved bits in step with the array's
    // indexes.
    itsResetInitBit.push_back(filter != nullptr && (filter->value.val_uint64 & 1) != 0);
    if (filter != nullptr) filter->value.val_uint64 &= ~1ull;
  }
}

// Expects the entries in the order prepSubscription saw, since bits are matched by index. A filter
// of 4 that was 5 before becomes 5 again with clear false and stays 4 with clear true; entries
// whose bit was not set are left alone.
void ResBase::prepSubscription2(zq_array_t* subscriptions, bool clear) {
  if (!itsResetInitBitValid || subscriptions == nullptr) return;
  for (uint32_t i = 0; i < subscriptions->count && i < itsResetInitBit.size(); ++i) {
    zq_sd_element_t* filter = eventFilter(subscriptions, i);
    if (filter == nullptr || !itsResetInitBit[i]) continue;
    filter->value.val_uint64 = clear ? filter->value.val_uint64 & ~1ull : filter->value.val_uint64 | 1ull;
  }
}

// The saved bits stay in the vector, but prepSubscription2 ignores them until prepSubscription has
// run again with at least one entry.
void ResBase::invalidateResetBit() { itsResetInitBitValid = false; }

// Least: the registry never holds an initial-event bit (prepSubscription clears it before every
// write), so there is nothing to reset until the subscriptions keep their own.
void ResBase::resetSubscriberInitBit() {
  droma_trace(TR_INFO, 2, 3182, "ResBase::resetSubscriberInitBit() %s", rsrcName != nullptr ? rsrcName : "");
}
