// The staged definitions of a replacement: their checks against one another, the four maps by
// name, their removal with the control points made for them, and the rows of the open update.
#include <cerrno>
#include <cstring>

#include "daemon/core/class_info.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/messages.h"
#include "daemon/core/verify_support.h"
#include "daemon/peer/replace_config.h"
#include "platform/rmf/rm_control_points.h"
#include "platform/rmf/rm_errors.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

// Holds a Qel_Mutex for a scope.
struct Hold {
  // Taking the lock in the constructor lets every return path, and an exception thrown while a map
  // allocates, release it through the destructor. The mutex is held by reference and must outlive
  // the scope.
  explicit Hold(Qel_Mutex& m) : m(m) { m.lock(); }
  ~Hold() { m.unlock(); }
  Qel_Mutex& m;
};

// Null and empty both count as absent in the checks. The saves test for null only, so an empty
// string is still stored there as an empty copy.
bool given(const char* s) { return s != nullptr && *s != '\0'; }

// No bounds check: i must be below count. The element itself may be null, which copyHandles allows
// for.
const zq_resource_handle_t* handleAt(const zq_array_t* a, uint32_t i) { return a->elems[i].ptr_rsrc_handle; }

// Deep copies; an empty array (count 0) for none. Null when an allocation failed.
zq_array_t* copyHandles(const zq_array_t* a) {
  // A null array is treated as count 0, so a successful copy is never null and the staged record
  // can be read without a null test; saveEQ relies on this when it traces the member count.
  uint32_t n = a != nullptr ? a->count : 0;
  zq_array_t* copy = zq_alloc_array(n);
  if (copy == nullptr) return nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    const zq_resource_handle_t* h = handleAt(a, i);
    // A null element stays null at its own index, so the positions match the source array.
    copy->elems[i].ptr_rsrc_handle = h != nullptr ? zq_alloc_handle(*h) : nullptr;
  }
  return copy;
}

// A new record with the handle and the name (the save throws when a copy failed).
ReplaceInfo* newRecord(const zq_resource_handle_t* handle, const char* name, qopl_rmf2v::RMRcp* rcp) {
  // The handle is copied by value and the name duplicated, so the caller keeps its arguments. The
  // rcp is stored as a plain pointer; rmvReplaceInfo later calls deleteRcp on it.
  auto* info = new ReplaceInfo();
  if (handle != nullptr) info->rh = *handle;
  info->pName = zq_alloc_string(name != nullptr ? name : "");
  info->rcp = rcp;
  return info;
}

// Called once all fields are filled and before the insert, so a record that fails this test never
// reaches a map. On failure it deletes the record itself; the caller must not touch it afterwards.
void copied(ReplaceInfo* info, bool ok, const char* function) {
  if (ok && info->pName != nullptr) return;
  delete info;
  throw qopl_rmf::RMOperError(function, __LINE__, __FILE__, "strdup", ENOMEM);
}

}  // namespace

// ---- checks ----

cu_error_t* ReplaceConfig::replace_verifyEQ(const char* name, const char* memberClass, const zq_array_t* membership,
                                            const char* selectString, uint32_t policy, uint32_t minimum) {
  // A null result means accepted. The checks run in a fixed order, so a definition with several
  // faults is answered with the first one met: name, minimum, member class, then the way members
  // are chosen.
  droma_trace(TR_INFO, 2, 332, "ReplaceConfig::replace_verifyEQ() %s", name != nullptr ? name : "");
  try {
    // Only names staged so far are searched, so a name used just by the policy being replaced is
    // no conflict.
    if (given(name) && findReplaceInfoMap(EQMAP, name) != nullptr) return VERIFY_REFUSAL(200, name);
    // The accepted range is 1 to 100: 0 and 101 are both refused.
    if (minimum == 0 || minimum > 100) return VERIFY_REFUSAL(216);
    // Stays 0 when no class was named; the comparison with the members' class is then skipped.
    uint16_t namedClass = 0;
    if (given(memberClass)) {
      ClassInfo* info = its_pDROMA != nullptr ? its_pDROMA->findClassByName(memberClass) : nullptr;
      if (info == nullptr) return VERIFY_REFUSAL(209, memberClass);
      namedClass = info->getClassId();
      // its_pDROMA needs no null test here: without it info would be null and 209 already
      // returned.
      if (!its_pDROMA->isValidClassforKind(namedClass, EQUMBR)) return VERIFY_REFUSAL(210, memberClass);
    }
    if (membership != nullptr && membership->count > 0) {
      // A member list and a select string exclude each other.
      if (given(selectString)) return VERIFY_REFUSAL(201);
      // The first member sets the class that all others must share.
      uint16_t first = cu_get_resource_class_id_1(handleAt(membership, 0));
      if (its_pDROMA == nullptr || its_pDROMA->getClsInfo(first) == nullptr) {
        return VERIFY_REFUSAL(6, static_cast<int>(first));
      }
      // With class 5 named, two different members of class 4 give 205, but members of classes 4
      // and 7 give 207 first, because the loop returns before this result is looked at.
      const bool otherClass = namedClass != 0 && namedClass != first;  // 2621-205, behind the member checks
      for (uint32_t i = 0; i < membership->count; ++i) {
        const zq_resource_handle_t* h = handleAt(membership, i);
        uint16_t c = cu_get_resource_class_id_1(h);
        if (c != first) return VERIFY_REFUSAL(207, static_cast<int>(c), static_cast<int>(first));
        // Each member is compared with the whole list before the next one's class is examined. For
        // A, B, A with B of another class, the repeat of A is found at i = 0, so the answer is 206
        // and not 207.
        for (uint32_t j = 0; j < membership->count; ++j) {
          if (j != i && cu_rsrcs_are_same_1(h, handleAt(membership, j))) return VERIFY_REFUSAL(206, rhText(h).c_str());
        }
      }
      if (otherClass) return VERIFY_REFUSAL(205);
    } else if (given(selectString)) {
      // The policy must equal ANY exactly; a further bit beside it is refused.
      if (policy != ANY) return VERIFY_REFUSAL(215);
      // There are no member handles to take a class from, so it has to be named.
      if (!given(memberClass)) return VERIFY_REFUSAL(208);
    } else if ((policy & ORDERED) != 0) {
      // As the model's check has it: an ordered equivalency over its whole member class.
      if (!given(memberClass)) return VERIFY_REFUSAL(208);
    } else {
      // Neither members, nor a select string, nor an ordered policy: nothing says what the
      // equivalency holds.
      return VERIFY_REFUSAL(217);
    }
  } catch (const std::exception& e) {
    // Exceptions become an error object, so the caller sees a single form of failure.
    return qopl_rmf::RMMapExceptionToError(e);
  }
  droma_trace(TR_INFO, 2, 333, "ReplaceConfig::replace_verifyEQ() passed");
  return nullptr;
}

cu_error_t* ReplaceConfig::replace_verifyRG(const char* name) {
  if (given(name) && findReplaceInfoMap(RGMAP, name) != nullptr) return VERIFY_REFUSAL(50, name);
  return nullptr;
}

cu_error_t* ReplaceConfig::replace_verifyMR(const zq_resource_handle_t*, const char* rgName, unsigned int) {
  // Here absence is the refusal, the reverse of the other lookups: a named group must already be
  // staged, so groups have to be saved before the resources that name them. A resource without a
  // group passes.
  if (given(rgName) && findReplaceInfoMap(RGMAP, rgName) == nullptr) return VERIFY_REFUSAL(104, rgName);
  return nullptr;
}

cu_error_t* ReplaceConfig::replace_verifyMRel(const zq_resource_handle_t* source, const zq_array_t*, uint32_t kind,
                                              uint32_t, const char* name) {
  // The kind is tested before the name and the source, so a relationship lacking all of them is
  // answered with 154. The targets are not examined.
  if (kind == 0) return VERIFY_REFUSAL(154);
  if (given(name) && findReplaceInfoMap(RLMAP, name) != nullptr) return VERIFY_REFUSAL(152, name);
  if (source == nullptr) return VERIFY_REFUSAL(150);
  return nullptr;
}

// ---- saves ----

void ReplaceConfig::saveEQ(const zq_resource_handle_t* handle, const char* name, const char* memberClass,
                           const zq_array_t* membership, const char* selectString, uint32_t policy,
                           qopl_rmf2v::RMRcp* rcp) {
  droma_trace(TR_INFO, 1, 1335, "ReplaceConfig::saveEQ() Enter");
  ReplaceInfo* info = newRecord(handle, name, rcp);
  info->pMbrClass = memberClass != nullptr ? zq_alloc_string(memberClass) : nullptr;
  info->pMbr = copyHandles(membership);
  info->pSlctString = selectString != nullptr ? zq_alloc_string(selectString) : nullptr;
  info->policy = policy;
  // An optional string needs a copy only if one was given; the member array must exist in either
  // case.
  copied(info, (memberClass == nullptr || info->pMbrClass) && info->pMbr && (selectString == nullptr || info->pSlctString),
         "ReplaceConfig::saveEQ");
  // Traced before the insert, which deletes the record if its name is already staged.
  droma_trace(TR_INFO, 1, 1365, "List EQU Info: Name- %s", info->pName);
  droma_trace(TR_INFO, 1, 1366, "List EQU Info: member Count- %d  ", static_cast<int>(info->pMbr->count));
  // Ownership passes to the map here. The key is a separate std::string built from pName, so it
  // outlives a record deleted as a duplicate.
  mapReplaceInsert(EQMAP, info->pName, info);
  droma_trace(TR_INFO, 1, 1336, "ReplaceConfig::saveEQ() Exit");
}

void ReplaceConfig::saveRG(const zq_resource_handle_t* handle, const char* name, uint32_t mbrLoc, uint32_t priority,
                           const zq_resource_handle_t* allowedNode, uint32_t nState, qopl_rmf2v::RMRcp* rcp) {
  droma_trace(TR_INFO, 1, 1337, "ReplaceConfig::saveRG() Enter");
  ReplaceInfo* info = newRecord(handle, name, rcp);
  info->mbrLoc = mbrLoc;
  info->priority = priority;
  // Without an allowed node a value-initialised handle is stored, so this field is never null in a
  // staged record, unlike the source handle in saveMR.
  info->pAllowedNodeRh = zq_alloc_handle(allowedNode != nullptr ? *allowedNode : zq_resource_handle_t{});
  info->nState = nState;
  copied(info, info->pAllowedNodeRh != nullptr, "ReplaceConfig::saveRG");
  droma_trace(TR_INFO, 1, 1367, "List RG Info: Name- %s", info->pName);
  mapReplaceInsert(RGMAP, info->pName, info);
  droma_trace(TR_INFO, 1, 1338, "ReplaceConfig::saveRG() Exit");
}

void ReplaceConfig::saveMR(const zq_resource_handle_t* handle, const char* name, const zq_resource_handle_t* source,
                           unsigned int variety, unsigned int mandatory, const char* rgName,
                           qopl_rmf2v::RMRcp* rcp) {
  droma_trace(TR_INFO, 1, 1339, "ReplaceConfig::saveMR() Enter");
  ReplaceInfo* info = newRecord(handle, name, rcp);
  info->pSourceRh = source != nullptr ? zq_alloc_handle(*source) : nullptr;
  info->pRg = rgName != nullptr ? zq_alloc_string(rgName) : nullptr;
  info->variety = variety;
  info->mandatory = mandatory;
  copied(info, (source == nullptr || info->pSourceRh) && (rgName == nullptr || info->pRg), "ReplaceConfig::saveMR");
  droma_trace(TR_INFO, 1, 1368, "List MR Info: Name- %s", info->pName);
  mapReplaceInsert(MRMAP, info->pName, info);
  droma_trace(TR_INFO, 1, 1340, "ReplaceConfig::saveMR() Exit");
}

void ReplaceConfig::saveMRel(const zq_resource_handle_t* handle, const char* name, const zq_resource_handle_t* source,
                             const zq_array_t* targets, uint32_t kind, uint32_t condition, uint32_t variety,
                             qopl_rmf2v::RMRcp* rcp) {
  droma_trace(TR_INFO, 1, 1341, "ReplaceConfig::saveMRel() Enter");
  ReplaceInfo* info = newRecord(handle, name, rcp);
  info->pSource = source != nullptr ? zq_alloc_handle(*source) : nullptr;
  // No targets gives an empty array rather than null.
  info->pTarget = copyHandles(targets);
  info->relation = kind;
  info->condition = condition;
  info->variety = variety;
  copied(info, (source == nullptr || info->pSource) && info->pTarget, "ReplaceConfig::saveMRel");
  mapReplaceInsert(RLMAP, info->pName, info);
  droma_trace(TR_INFO, 1, 1342, "ReplaceConfig::saveMRel() Exit");
}

// ---- the maps ----

void ReplaceConfig::mapReplaceInsert(MapEntity map, const std::string& name, ReplaceInfo* info) {
  Hold g(replaceMapLock[map]);
  if (!mapReplace[map].emplace(name, info).second) delete info;  // the first record of a name stays
}

ReplaceInfo* ReplaceConfig::findReplaceInfoMap(MapEntity map, std::string name) {
  Hold g(replaceMapLock[map]);
  auto it = mapReplace[map].find(name);
  // The lock ends with this return while the map keeps ownership, so the pointer is good only
  // until rmvReplaceInfo deletes the record.
  return it == mapReplace[map].end() ? nullptr : it->second;
}

ReplaceInfo* ReplaceConfig::enumReplaceInfoMap(MapEntity map, bool first) {
  Hold g(replaceMapLock[map]);
  // Each map has one shared cursor, so two walks of the same map would take records from each
  // other. With two records, the calls true, false, false give the first, the second and null.
  auto& at = iterReplaceMap[map];
  if (first) at = mapReplace[map].begin();
  if (at == mapReplace[map].end()) return nullptr;
  return (at++)->second;
}

std::vector<std::string> ReplaceConfig::stagedNames(MapEntity map) {
  // The names are copied under the lock, so the caller can go through them without holding it or
  // moving the cursor.
  Hold g(replaceMapLock[map]);
  std::vector<std::string> names;
  names.reserve(mapReplace[map].size());
  for (const auto& entry : mapReplace[map]) names.push_back(entry.first);
  return names;
}

void ReplaceConfig::rmvReplaceInfo() {
  static const char* const kSizes[kMapEntities] = {"Map EQ Size :  %d be removed ..", "Map RG Size :  %d be removed ..",
                                                   "Map MR Size :  %d be removed ..", "Map RL Size :  %d be removed .."};
  // The replacement is held before any map lock; code needing both must keep that order.
  auto hold = holdReplacement();
  droma_trace(TR_INFO, 1, 1343, "ReplaceConfig::rmvReplaceInfo() Enter");
  for (int m = 0; m < kMapEntities; ++m) {
    Hold g(replaceMapLock[m]);
    for (auto& [name, info] : mapReplace[m]) {
      droma_trace(TR_INFO, 1, 1369, "Map remove: Name- %s", name.c_str());
      if (info->rcp != nullptr) {
        qopl_rmf2v::RMRccp* rccp = info->rcp->getRccp();
        // The class point and the handle are fetched before deleteRcp, since the notification
        // after it still needs them and the rcp may no longer be used.
        zq_resource_handle_t handle = *info->rcp->getResourceHandle();
        info->rcp->deleteRcp();
        if (rccp != nullptr) rccp->notifyResourcesUndefined(&handle, 1);
      }
      delete info;
    }
    // The size still counts the records just deleted, because the entries stay until clear().
    droma_trace(TR_INFO, 1, 1370, kSizes[m], static_cast<int>(mapReplace[m].size()));
    mapReplace[m].clear();
    // clear() invalidates the cursor; at the end position, a continued enumeration returns null.
    iterReplaceMap[m] = mapReplace[m].end();
  }
  droma_trace(TR_INFO, 1, 1344, "ReplaceConfig::rmvReplaceInfo() Exit");
}

bool ReplaceConfig::refusedAsEnded(const cu_error_t* error) {
  // Matches the number defineResourceReplace throws once the update is no longer open, so callers
  // can tell that case from other failures.
  return error != nullptr && error->msg_num == tavelunMsgIdOf(304);
}

void ReplaceConfig::defineResourceReplace(unsigned int classIndex, const zq_resource_handle_t* handle,
                                          const rm_attribute_value* values, int count) {
  droma_trace(TR_INFO, 1, 1333, "ReplaceConfig::defineResourceReplace() class %u", classIndex);
  // Held through both the flag test and addResource, so that no other holder can end the
  // replacement between them.
  auto hold = holdReplacement();
  // A timer abort that got in first cancelled the update: a row added now would stay among the
  // registry's collected changes and leave with the next unrelated update.
  if (!replaceUpdBgn.load()) {
    // Thrown outside the try block, so setUpdInvalid is not called for an update that has already
    // ended.
    throw qopl_base::CErrorException(
        pkgError(0x1000f, tavelunMsgIdOf(304), "ReplaceConfig::defineResourceReplace", __LINE__, __FILE__, nullptr),
        "ReplaceConfig::defineResourceReplace", droma_trace_component());
  }
  try {
    if (its_Context.gpRMVerUpd == nullptr) throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "RMVerUpd", 0);
    its_Context.gpRMVerUpd->addResource(static_cast<int>(classIndex), handle, values, static_cast<unsigned>(count), nullptr);
  } catch (...) {
    // A row that could not be added leaves the update incomplete, so it is marked invalid before
    // the exception goes on. A missing gpRMVerUpd takes this path too.
    if (its_pDROMA != nullptr) its_pDROMA->setUpdInvalid();
    throw;
  }
  droma_trace(TR_INFO, 1, 1334, "ReplaceConfig::defineResourceReplace() Exit");
}
