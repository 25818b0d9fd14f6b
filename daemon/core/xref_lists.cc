// The vocabulary of the cross-reference lists and the deletion of unreferenced resources.
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/res_base.h"

// A value outside the four cases still gets a text, so the result is never null and can go
// straight into a %s.
const char* getChgName(chgd_t chg) {
  switch (chg) {
    case CHG_DELETE: return "Delete";
    case CHG_REMOVE: return "Remove";
    case CHG_ADD: return "Add";
    case CHG_REPLACE: return "Replace";
    default: return "Unknown chgd_t";
  }
}

const char* getListName(ObjChg_t list) {
  switch (list) {
    case TGTS_OF: return "Targets Of";
    case SRC_OF: return "Source Of";
    case EQUIVS: return "Equivalencies";
    case MBRS: return "Members";
    case RG_ALLOWEDNODES: return "referenced from RG Allowed Nodes";
    case ALLOWEDNODES: return "RG Allowed Nodes";
    case RESOURCES: return "Resources on Node";
    case DELETE_LIST: return "Resources pending Deletion";
    case INVALID_RES: return "Invalid Resources from Select String";
    case NODELIST: return "Resource NodeList";
    case RG_EXCLUDEDNODES: return "RG Excluded Nodes";
    case EQUIV_INVALID_RES: return "Invalid Resource on Equivalency";
    default: return "Unknown ObjChg_t";
  }
}

// The entry must have been stored as a ResBase pointer, because the cast from void* checks
// nothing. An entry of another kind than RESOURCE never counts as lacking information.
bool lacksInformation(void* entry) {
  auto* o = static_cast<ResBase*>(entry);
  return o->getKind() == RESOURCE && !o->getHasInfo();
}

// Appends: what the target already holds stays in front, and duplicates are not filtered out.
void copyList(const ObjList* from, ObjList* to) {
  if (from == nullptr || to == nullptr) return;
  to->insert(to->end(), from->begin(), from->end());
}

void DROMA::delRes(ResBase* pRes, bool locked) {
  if (pRes == nullptr || pRes->isDROMAObj() || !pRes->notReferenced(locked)) return;
  droma_trace(TR_INFO, 2, 240, "DROMA::delRes() %s %p", pRes->getName(true) ? pRes->getName(true) : "",
              static_cast<void*>(pRes));
  // Comes before the choice below, so the object is off this list even when its deletion has to
  // wait.
  removeThis(LISTMGDRSRC, pRes);
  if (locked) {
    // The caller holds the object's lock: the object is flagged and goes at its next release
    // (a reference, the engine's use) instead of under the caller's feet.
    pRes->setDeleteMe(true);
    return;
  }
  pRes->deleteSelf();
}

void DROMA::releaseRsrcList(ObjList* list) {
  if (list == nullptr) return;
  // Each entry is popped before delRes may delete it, so the list never holds a pointer to a
  // deleted object. Entries of another kind are only dropped from the list, and the list itself
  // stays with the caller, empty.
  while (!list->empty()) {
    auto* entry = static_cast<ResBase*>(list->front());
    list->pop_front();
    if (entry->getKind() == RESOURCE) delRes(entry, false);
  }
}

namespace {

template <class T>
int applyTo(T& count, int delta, const char* what, const char* name) {
  // Added in 64 bits, since an unsigned count would wrap instead of going below 0. A count of 2
  // with delta -5 gives -3 here, is stored as 0, and the caller gets -2.
  int64_t next = static_cast<int64_t>(count) + delta;
  if (next < 0) {
    droma_trace(TR_ERRORS, 1, 241, "%s count of %s would fall below 0 (%lld %+d): kept at 0", what, name ? name : "",
                static_cast<long long>(count), delta);
    next = 0;
  }
  // The change really made, which differs from delta when the count was held at 0.
  int applied = static_cast<int>(next - static_cast<int64_t>(count));
  count = static_cast<T>(next);
  return applied;
}

}  // namespace

int applyCount(int32_t& count, int delta, const char* what, const char* name) {
  return applyTo(count, delta, what, name);
}

int applyCount(uint32_t& count, int delta, const char* what, const char* name) {
  return applyTo(count, delta, what, name);
}

int applyCount(std::atomic<uint32_t>& count, int delta, const char* what, const char* name) {
  uint32_t value = count.load();
  int applied = applyTo(value, delta, what, name);
  count.store(value);
  return applied;
}
