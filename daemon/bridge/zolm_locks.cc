// Locks on trees and resources: the engine request "lock" on a top resource, which the logic
// deck grants by setting "lock/status" 1. Holders are counted in "lock/count": the first lock
// injects the request and waits for the verdict, the last unlock withdraws it.
#include <string>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolm_contract.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"
#include "engine/core/qel_lock.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"

using namespace zolm;

namespace {

constexpr const char* kLockText = "Test and grant order lock";

// The pointer is cast straight from void* to Root*, so every root list handed to this class must
// hold pointers that were stored as Root*. A null root gives a null top instead of a dereference.
ResBase* topOf(void* root) { return root != nullptr ? static_cast<Root*>(root)->getBase() : nullptr; }

}  // namespace

// Returns the new count, and callers act on exactly 1: that holder is the first and has to put the
// request to the deck. With a count of 0 the result is 1; with 1 it is 2, and the request already
// in place is shared.
int32_t DROMA_ZOLM::incrementLock(QelResource* resource) {
  const int32_t count = static_cast<int32_t>(resource->getVarInt(var::LockCount)) + 1;
  resource->setVarInt(var::LockCount, static_cast<uint32_t>(count));
  return count;
}

// Returns the holders that remain: 2 becomes 1, and 1 becomes 0, which tells the caller to
// withdraw the request. A count of 0 returns -1 and is not written back, so a caller can tell
// "last lock gone" from "nothing was held".
int32_t DROMA_ZOLM::decrementLock(QelResource* resource) {
  const int32_t count = static_cast<int32_t>(resource->getVarInt(var::LockCount));
  if (count <= 0) {
    // An unbalanced unlock changes nothing: the next lock must still ask the deck.
    log("DecrementLock: Resource is not locked, count stays 0");
    return -1;
  }
  resource->setVarInt(var::LockCount, static_cast<uint32_t>(count - 1));
  return count - 1;
}

// Tests and marks in one step: the resource carries the number of the last pass that saw it. With
// lock_cycle 7, a stored 6 returns false and is replaced by 7, so a second root with the same top
// returns true. A pass must raise lock_cycle before its first call here, or marks of the previous
// pass would still match.
bool DROMA_ZOLM::lockAlreadyChecked(QelResource* resource) {
  const bool checked = static_cast<int32_t>(resource->getVarInt(var::LockCheck)) == lock_cycle;
  resource->setVarInt(var::LockCheck, static_cast<uint32_t>(lock_cycle));
  return checked;
}

// Shared opening of the single-resource operations. The out parameter tells lockEnd whether the
// global lock was taken here; it becomes true only after ObtainLock succeeded, so a caller can run
// lockEnd after any outcome, including a null result. With noGlobalLock the lock is neither taken
// nor released.
QelResource* DROMA_ZOLM::lockStart(const char* operation, ResBase* res, bool noGlobalLock, bool& locked) {
  locked = false;
  if (!startOperation(operation)) return nullptr;
  log((std::string(operation) + ": Called for").c_str(), res);
  if (!noGlobalLock) {
    if (const int rc = my_zolme_lock->ObtainLock(1); rc != 0) {
      log((std::string(operation) + ": Unable to obtain ZOLME lock - rc").c_str(), static_cast<long>(rc));
      setRc(RC_OH_NO);
      return nullptr;
    }
    locked = true;
  }
  Sync_Config();
  if (my_rc != RC_OK) {
    log((std::string(operation) + ": Bad RC from Sync_Config").c_str(), static_cast<long>(my_rc));
    setRc(RC_OH_NO);
    return nullptr;
  }
  QelResource* resource = findEngineResource(res);
  if (resource == nullptr) {
    log((std::string(operation) + ", Processing").c_str(), res);
    log("Unable to find ZOLM resource for DROMA resource");
  }
  return resource;
}

// A failed release overrides the result with RC_OH_NO, even when the operation itself went well.
ZOLM_RC DROMA_ZOLM::lockEnd(const char* operation, bool locked) {
  if (locked && releaseLock(operation) != RC_OK) setRc(RC_OH_NO);
  return my_rc;
}

// Only the step from 0 to 1 holders reaches the engine: count, select the resource, add the
// request, evaluate, then read the deck's verdict from the resource. A refusal takes the count
// back, withdraws the request and returns RC_NOGO.
ZOLM_RC DROMA_ZOLM::lockResource(ResBase* res, bool noGlobalLock, const char* source) {
  const char* origin = source != nullptr ? source : zolm::request::SourceDroma;
  bool locked = false;
  QelResource* resource = lockStart("LockResource", res, noGlobalLock, locked);
  // Every way out releases what this operation took.
  auto finish = [&]() { return lockEnd("LockResource", locked); };
  if (resource == nullptr) return finish();
  if (incrementLock(resource) != 1) {
    log("LockResource: Already locked");
    return finish();
  }
  selectResource(res);
  if (my_rc != RC_OK) {
    // The request was never added, so the count goes back. Left at 1, it would make the next lock
    // report "Already locked" without asking the deck.
    decrementLock(resource);
    return finish();
  }
  // The structure takes writable character pointers, so the texts live in named strings that must
  // outlast the Add_Request call. The variable goes along only when noGlobalLock is set; otherwise
  // the request carries none.
  std::string forceName = var::LockForce;
  std::string forceText = "Force";
  Qel_Variable_Structure force[] = {{forceName.data(), 1, forceText.data()}};
  const Qel_Variable_Array_Structure forced{1, force};
  const int rc = my_zolme->Qel_Ins_Add_Request(zolm::request::Lock, origin, kLockText, zolm::request::LockOrder, 0, 0, 0,
                                               0, noGlobalLock ? &forced : nullptr);
  if (!stepOk(rc, "LockResource, Processing", res, "Add_Request failed")) {
    decrementLock(resource);
    return finish();
  }
  auditlog("LockResource request injected", res);
  if (!engineOk(my_zolme->Qel_Ins_Evaluate(), "LockResource, Processing: Evaluate failed", res)) return finish();
  if (resource->getVarInt(var::LockStatus) != 1) {
    // The request is withdrawn only when no holder is left; with a count still above 0 it stays in
    // place for the others.
    if (decrementLock(resource) == 0) {
      // The evaluation's procedures changed the selection: the request's owner is selected
      // again before the request is withdrawn.
      selectResource(res);
      if (my_rc != RC_OK) {
        setRc(RC_OH_NO);
        return finish();
      }
      if (!engineOk(my_zolme->Qel_Ins_Remove_Request(zolm::request::Lock, origin),
                    "LockResource, Processing: Remove_Request failed", res)) {
        return finish();
      }
      auditlog("LockResource Request removed", res);
    }
    setRc(RC_NOGO);
  }
  // The release comes before the closing line because it can still change my_rc; the line then
  // reports the final result.
  finish();
  log(my_rc != RC_OK ? "LockResource: Completed, lock NOT granted" : "LockResource: Completed, lock granted");
  return my_rc;
}

// The counterpart of lockResource: the request is withdrawn only when the count falls from 1 to 0.
// With 3 holders the count becomes 2 and the engine keeps its request; with none the call logs
// that and leaves the request alone.
ZOLM_RC DROMA_ZOLM::unlockResource(ResBase* res, bool noGlobalLock, const char* source) {
  const char* origin = source != nullptr ? source : zolm::request::SourceDroma;
  bool locked = false;
  QelResource* resource = lockStart("UnlockResource", res, noGlobalLock, locked);
  auto finish = [&]() { return lockEnd("UnlockResource", locked); };
  if (resource == nullptr) return finish();
  const int32_t count = decrementLock(resource);
  if (count != 0) {
    log(count < 0 ? "UnlockResource: Not locked" : "UnlockResource: Other locks remain");
    return finish();
  }
  selectResource(res);
  if (my_rc != RC_OK) return finish();
  if (!engineOk(my_zolme->Qel_Ins_Remove_Request(zolm::request::Lock, origin),
                "UnlockResource, Processing: Remove_Request for UnlockResource failed", res)) {
    return finish();
  }
  auditlog("UnlockResource Request removed", res);
  finish();
  log("UnlockResource: Complete");
  return my_rc;
}

// The global lock is held around the whole call, and lockResource obtains it again inside, so
// ObtainLock has to nest and each level needs its own release. A failed outer release replaces the
// result.
ZOLM_RC DROMA_ZOLM::lockTree(Root* root) {
  if (const int rc = my_zolme_lock->ObtainLock(1); rc != 0) {
    log("LockTree: Unable to obtain ZOLME lock - rc", static_cast<long>(rc));
    return RC_OH_NO;
  }
  ZOLM_RC result = lockResource(topOf(root), false, nullptr);
  if (releaseLock("LockTree") != RC_OK) result = RC_OH_NO;
  return result;
}

ZOLM_RC DROMA_ZOLM::unlockTree(Root* root) {
  if (const int rc = my_zolme_lock->ObtainLock(1); rc != 0) {
    log("UnlockTree: Unable to obtain ZOLME lock - rc", static_cast<long>(rc));
    return RC_OH_NO;
  }
  ZOLM_RC result = unlockResource(topOf(root), false, nullptr);
  if (releaseLock("UnlockTree") != RC_OK) result = RC_OH_NO;
  return result;
}

// Locks several trees as one step: the first loop counts holders and collects the trees that had
// none, then one request over their selection and one evaluation serve them all. A single refusal
// fails the whole call. The caller's list is used up and comes back empty; a null list counts as
// empty.
ZOLM_RC DROMA_ZOLM::lockTrees(std::list<void*>* rootList) {
  if (!startOperation("LockTrees")) return my_rc;
  log("LockTrees: Entered");
  if (const int rc = my_zolme_lock->ObtainLock(1); rc != 0) {
    log("LockTrees: Unable to obtain ZOLME lock - rc", static_cast<long>(rc));
    setRc(RC_OH_NO);
    return my_rc;
  }
  auto finish = [&]() {
    if (releaseLock("LockTree") != RC_OK) setRc(RC_OH_NO);
    return my_rc;
  };
  if (!syncFor("LockTrees")) return finish();
  // A new pass number makes the marks of earlier passes stale.
  ++lock_cycle;
  std::list<void*> toSelect, toUndo, toCheck;
  ResBase* lastTop = nullptr;
  while (rootList != nullptr && !rootList->empty() && my_rc == RC_OK) {
    void* root = rootList->front();
    rootList->pop_front();
    ResBase* top = topOf(root);
    lastTop = top;
    log("LockTrees: Checking", top);
    QelResource* resource = findEngineResource(top);
    if (resource == nullptr) {
      log("LockTrees: Processing", top);
      log("Unable to find ZOLM resource for DROMA resource");
      continue;
    }
    // The mark is tested before the count is raised, so two roots with the same top add one
    // holder, not two.
    if (lockAlreadyChecked(resource)) {
      log("LockTrees: Tree already checked!");
    } else if (incrementLock(resource) == 1) {
      log("LockTrees: Tree not locked");
      // Separate lists are needed because unlockTrees empties the one it is given, while the
      // verdict loop below still walks toCheck.
      toSelect.push_back(root);
      toUndo.push_back(root);
      toCheck.push_back(root);
    } else {
      log("LockTrees: Tree already locked");
    }
  }
  if (rootList != nullptr) rootList->clear();
  // No tree went from 0 to 1, so there is nothing to ask the deck and neither a request nor an
  // evaluation takes place.
  if (toCheck.empty()) {
    log("LockTrees: All trees already locked");
    return finish();
  }
  log("LockTrees: Selecting unlocked trees");
  selectTrees(&toSelect);
  log("LockTrees: Back from selecting trees, my_rc", static_cast<long>(my_rc));
  if (my_rc != RC_OK) return finish();
  log("LockTrees: Creating lock request");
  if (!stepOk(my_zolme->Qel_Ins_Add_Request(zolm::request::Lock, zolm::request::SourceDroma, kLockText,
                                            zolm::request::LockOrder, 0, 0, 0, 0, nullptr),
              "LockTrees", lastTop, "LockTrees: Add_Request for lockTrees failed, rc")) {
    return finish();
  }
  auditlog("LockTrees Request injected", lastTop);
  log("LockTrees: Evaluating");
  if (!engineOk(my_zolme->Qel_Ins_Evaluate(), "LockTrees: Evaluate for lockTrees failed")) return finish();
  // Trees are looked up again after the evaluation, and the first one without a granted lock ends
  // the loop.
  for (void* root : toCheck) {
    if (my_rc != RC_OK) break;
    ResBase* top = topOf(root);
    log("LockTrees: Checking tree", top);
    QelResource* resource = findEngineResource(top);
    if (resource == nullptr) {
      setRc(RC_SNO);
      log("LockTrees, Processing", top);
      log("Unable to find ZOLM resource for DROMA resource");
      break;
    }
    const uint32_t status = resource->getVarInt(var::LockStatus);
    if (status != 1) {
      log("LockTrees: Tree not locked, value", static_cast<long>(status));
      log("LockTrees: Var request/lock", static_cast<long>(resource->getVarInt(var::RequestLock)));
      setRc(RC_NOGO);
    } else {
      log("LockTree: Tree locked");
    }
  }
  if (my_rc == RC_NOGO || my_rc == RC_SNO) {
    // Every tree this pass counted is unlocked again (the vanished one is skipped there).
    const ZOLM_RC kept = my_rc;
    log("LockTrees: One or more trees not locked, removing lock request");
    // unlockTrees raises lock_cycle itself; without that, the marks set by the pass above would
    // make it skip these trees as already checked.
    const ZOLM_RC undone = unlockTrees(&toUndo);
    if (undone != RC_OK) {
      log("LockTrees: UnlockTrees failed", static_cast<long>(undone));
      my_rc = undone;
    } else {
      // A successful unlockTrees leaves my_rc at RC_OK, so the refusal has to be put back, or the
      // caller would take the lock as granted.
      my_rc = kept;
    }
  }
  finish();
  log(my_rc != RC_OK ? "LockTrees: Complete, lock NOT granted" : "LockTrees: Complete, lock granted");
  return my_rc;
}

// Drops one holder per distinct top resource, then selects the trees whose count reached 0 and
// withdraws their request with one call. Trees with other holders stay out of the selection and
// keep their request. Like lockTrees, it empties the caller's list.
ZOLM_RC DROMA_ZOLM::unlockTrees(std::list<void*>* rootList) {
  if (!startOperation("UnlockTrees")) return my_rc;
  log("UnlockTrees: Entered");
  if (const int rc = my_zolme_lock->ObtainLock(1); rc != 0) {
    log("UnlockTrees: Unable to obtain ZOLME lock - rc", static_cast<long>(rc));
    setRc(RC_OH_NO);
    return my_rc;
  }
  auto finish = [&]() {
    if (releaseLock("UnlockTrees") != RC_OK) setRc(RC_OH_NO);
    return my_rc;
  };
  if (!syncFor("UnlockTrees")) return finish();
  ++lock_cycle;
  std::list<void*> toUnlock;
  while (rootList != nullptr && !rootList->empty() && my_rc == RC_OK) {
    void* root = rootList->front();
    rootList->pop_front();
    ResBase* top = topOf(root);
    log("UnlockTrees: Checking", top);
    QelResource* resource = findEngineResource(top);
    if (resource == nullptr) {
      log("UnlockTrees: Processing", top);
      log("Unable to find ZOLM resource for DROMA resource");
      continue;
    }
    if (lockAlreadyChecked(resource)) {
      log("UnlockTrees: Tree already checked!");
      continue;
    }
    const int32_t count = decrementLock(resource);
    if (count == 0) {
      log("UnlockTrees: Unlocking last lock");
      toUnlock.push_back(root);
    } else {
      log(count < 0 ? "UnlockTrees: Tree not locked" : "UnlockTrees: Other locks remain");
    }
  }
  if (rootList != nullptr) rootList->clear();
  if (toUnlock.empty()) {
    log("UnlockTrees: All trees remain locked");
    return finish();
  }
  log("UnlockTrees: Selecting trees to unlock");
  selectTrees(&toUnlock);
  log("UnlockTrees: Back from selecting trees, my_rc", static_cast<long>(my_rc));
  if (my_rc != RC_OK) return finish();
  if (!engineOk(my_zolme->Qel_Ins_Remove_Request(zolm::request::Lock, zolm::request::SourceDroma),
                "UnlockTrees: Remove_Request for unlockTrees failed")) {
    return finish();
  }
  // The cast picks the text overload; a bare nullptr would fit the ResBase* overload equally well
  // and not compile.
  auditlog("UnlockTrees Request removed", static_cast<const char*>(nullptr));
  finish();
  log("UnlockTrees: Leaving");
  return my_rc;
}
