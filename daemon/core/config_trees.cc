// Configuration trees: which trees an object belongs to or affects (getTrees of every class),
// locking them in the engine for a command (lockEngineTrees) and telling the engine about them
// afterwards (informEngineTrees, Root::informZOLM).
#include <algorithm>
#include <unordered_set>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"
#include "daemon/core/worker.h"

namespace {

// How deep the calling thread holds treeLock (it is released only around the logic-deck wait).
thread_local int tTreeLockDepth = 0;

// Holds the tree lock of the daemon whose trees the caller works on.
struct TreeLockGuard {
  explicit TreeLockGuard(DaemonContext& context) : lock(context.treeLock) {
    lock.lock();
    ++tTreeLockDepth;
  }
  ~TreeLockGuard() {
    --tTreeLockDepth;
    lock.unlock();
  }
  Qel_Mutex& lock;
};

// Gives the list entry a reference of its own; whoever takes the entry off has to drop it, as
// removeDuplicates and informEngineTrees do.
void addTree(ObjList& trees, Root* root) {
  TreeLockGuard g(root->context());
  root->upRef(false, false);
  trees.push_back(root);
}

// Leaves each tree once (the first occurrence); a dropped entry releases its reference.
void removeDuplicates(DaemonContext& context, ObjList& trees) {
  // Dropped entries are collected here and released after the guard's block, so decRef does not
  // run under this guard. From A, B, A the list becomes A, B and one reference on A is dropped.
  ObjList dropped;
  {
    TreeLockGuard g(context);
    std::unordered_set<void*> seen;
    for (auto it = trees.begin(); it != trees.end();) {
      if (!seen.insert(*it).second) {
        dropped.push_back(*it);
        it = trees.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (void* r : dropped) static_cast<Root*>(r)->decRef(false);
}

// The trees of every object of a list (a copy), each asked with asking as pRes.
void treesOf(ObjList& trees, ObjList* list, ResBase* asking, ResBase* except = nullptr) {
  for (void* o : list ? *list : ObjList()) {
    if (o != except) static_cast<ResBase*>(o)->getTrees(trees, asking);
  }
  delete list;
}

bool queueEnabled(const DaemonContext& context) {
  return context.engineQueue != nullptr && context.engineQueue->enabled();
}

}  // namespace

// ---- the trees of each class ----

void Root::getTrees(ObjList& trees, ResBase* pRes) {
  if (pRes != this) addTree(trees, this);
}

// pRes is the object that passes the question on, or null where a query starts. Several paths can
// lead to the same tree, so duplicates are removed at the start of a query, once the paths below
// it have been followed.
void RG::getTrees(ObjList& trees, ResBase* pRes) {
  if (Root* root = getRoot()) root->getTrees(trees, this);
  if (pRes == nullptr) removeDuplicates(context(), trees);
}

void Resource::getTrees(ObjList& trees, ResBase* pRes) {
  RG* group = getRG();
  // A resource that is in no group, or is asked by its group, follows its equivalencies; otherwise
  // the group's root stands for it.
  if (group == nullptr || group == pRes) {
    treesOf(trees, getPtr(EQUIVS, false, false), this, pRes);
  } else if (Root* root = getRoot()) {
    root->getTrees(trees, this);
  }
  // An aggregate asks its members with itself as pRes, so this test stops the question from going
  // back up.
  if (Resource* aggregate = getAggregate(); aggregate != nullptr && aggregate != pRes) aggregate->getTrees(trees, this);
  if (group == nullptr) treesOf(trees, getPtr(TGTS_OF, false, false), nullptr);
  if (pRes == nullptr) removeDuplicates(context(), trees);
}

void Aggregate::getTrees(ObjList& trees, ResBase* pRes) {
  ResKind kind = getKind(true);
  if (kind != FLOATING_RESOURCE && kind != CONCURRENT_RESOURCE) return;
  if (pRes == nullptr) treesOf(trees, getPtr(EQUIVS, false, false), this);
  if (getRG() != nullptr && pRes != this) {
    if (Root* root = getRoot()) root->getTrees(trees, this);
  }
  treesOf(trees, getPtr(TGTS_OF, false, false), nullptr);
  treesOf(trees, getPtr(MBRS, false, false), this, pRes);
  if (pRes == nullptr) removeDuplicates(context(), trees);
}

void Equivalency::getTrees(ObjList& trees, ResBase* pRes) {
  if (pRes != this) {
    treesOf(trees, ResBase::getPtr(TGTS_OF, false, false), nullptr);
    treesOf(trees, ResBase::getPtr(RG_ALLOWEDNODES, false, false), nullptr);
  }
  if (pRes == nullptr) removeDuplicates(context(), trees);
}

void ManagedRelationship::getTrees(ObjList& trees, ResBase*) {
  // Only the source's tree counts; a source outside any tree adds nothing.
  if (MgdRelSrc != nullptr && MgdRelSrc->getRoot() != nullptr) MgdRelSrc->getRoot()->getTrees(trees, this);
}

void Node::getTrees(ObjList& trees, ResBase*) {
  treesOf(trees, getPtr(RG_ALLOWEDNODES, false, false), nullptr);
  treesOf(trees, getPtr(RESOURCES, false, false), nullptr);
  treesOf(trees, getPtr(EQUIVS, false, false), this);
  treesOf(trees, getPtr(TGTS_OF, false, false), nullptr);
  removeDuplicates(context(), trees);
}

// ---- locking ----

bool Root::shouldLock() {
  bool enabled = queueEnabled(context());
  lock();
  if (!enabled) its_Disabled = true;
  if (!its_DefinedtoZOLM && !its_Disabled) {
    unlock();
    return false;
  }
  bool newMark = !its_Locked;
  its_Locked = true;
  unlock();
  // A set mark owns one reference, so only the change from unmarked to marked takes one. Code that
  // clears the mark has to drop it.
  if (newMark) upRef(false, false);
  return true;
}

void Root::mustLock() {
  lock();
  bool newMark = !its_Locked;
  its_Locked = true;
  unlock();
  if (newMark) upRef(false, false);
}

// Does not drop the mark's reference: a true result leaves that to the caller.
bool Root::clearLockMark() {
  lock();
  bool was = its_Locked;
  its_Locked = false;
  unlock();
  return was;
}

void Root::unLock() {
  lock();
  bool was = its_Locked;
  its_Locked = false;
  its_Disabled = false;
  unlock();
  if (was) decRef(false);
}

int lockEngineTrees(EngineQueue& queue, std::list<void*>& trees) {
  if (trees.empty()) return 1;
  ObjList lockList;
  for (void* t : trees) {
    auto* root = static_cast<Root*>(t);
    if (!root->shouldLock()) continue;
    root->upRef(false, false);
    lockList.push_back(root);
  }
  int result = 1;
  if (queue.enabled() && !lockList.empty()) {
    ZOLM_RC rc = queue.invokeZOLM(LOCK_TREES, true, &lockList);
    if (rc == RC_OK) {
      // This also marks the trees shouldLock left out. With three trees, one of them not defined
      // to the engine, two are sent and all three end up marked; the two already marked get no
      // second reference.
      for (void* t : trees) static_cast<Root*>(t)->mustLock();
    } else {
      // Only RC_OK grants the lock: every other answer refuses it.
      if (rc != RC_NOGO) droma_trace(TR_ERRORS, 1, 1210, "ZOLMQ::LockTrees() engine answered %d: refused", rc);
      for (void* t : trees) {
        auto* root = static_cast<Root*>(t);
        if (root->isLock()) root->unLock();
      }
      result = 0;
    }
  }
  for (void* t : lockList) static_cast<Root*>(t)->decRef(false);
  droma_trace(TR_INFO, 2, 1211, "ZOLMQ::LockTrees() %zu trees, %zu locked: %d", trees.size(), lockList.size(), result);
  return result;
}

// ---- informing the engine ----

TreeReport_t Root::toReport() {
  lock();
  TreeReport_t report = NO_REPORT;
  if (its_DefinedtoZOLM) {
    // Deletion outranks change: a defined tree that is no longer valid is reported as deleted even
    // if its_Changed is set.
    report = !its_Valid ? REPORT_DELETE_TREE : (its_Changed ? REPORT_CHANGED_TREE : NO_REPORT);
  } else if (its_Valid && !its_DeleteMe) {
    report = REPORT_DEFINE_TREE;
  }
  bool releaseMark = false;
  // A mark made while the queue was disabled is taken back here, so informZOLM finds no lock and
  // sends no UNLOCK_TREE for it.
  if (its_Disabled) {
    its_Disabled = false;
    releaseMark = its_Locked;
    its_Locked = false;
  }
  unlock();
  if (releaseMark) decRef(false);
  return report;
}

void Root::defineTree() {
  if (isDefined()) return;
  if (its_pDROMA != nullptr && !its_pDROMA->getLogicDeckLoaded()) {
    // Others collect and inform trees while this one waits for the deck.
    bool release = tTreeLockDepth > 0;
    // Only a thread that holds the tree lock may give it up, and tTreeLockDepth tells whether this
    // one does.
    if (release) context().treeLock.unlock();
    its_pDROMA->waitLogicDeckLoaded(11, 2);
    if (release) context().treeLock.lock();
  }
  lock();
  if (its_DefinedtoZOLM) {  // defined by another thread meanwhile
    unlock();
    return;
  }
  // Set under the same lock as the check above and before the engine is called, so a second thread
  // coming out of the wait does not define the tree again.
  its_DefinedtoZOLM = true;
  its_Changed = false;
  its_DeactivatePending = false;
  bool releaseMark = its_Locked;
  its_Locked = false;
  unlock();
  if (releaseMark) decRef(false);
  context().engineQueue->invokeZOLM(DEFINE_TREE, true, this);
}

void Root::informZOLM() {
  if (!queueEnabled(context())) return;
  TreeReport_t report = toReport();
  if (report == REPORT_DEFINE_TREE) {
    defineTree();
    return;
  }
  lock();
  bool unlockFirst = its_DefinedtoZOLM && its_Locked;
  unlock();
  EngineQueue* queue = context().engineQueue;
  // The lock is given back before the change or deletion is queued. The mark goes only when the
  // engine answers RC_OK, and clearLockMark lets just one thread drop its reference.
  if (unlockFirst && queue->invokeZOLM(UNLOCK_TREE, true, this) == RC_OK && clearLockMark()) decRef(false);
  if (report == REPORT_CHANGED_TREE) queue->enqueue(new ResWork(this, CHANGE_TREE), false);
  if (report == REPORT_DELETE_TREE) queue->enqueue(new ResWork(this, DELETE_TREE), false);
}

void informTrees(DaemonContext& context, ObjList& trees) {
  if (context.engineQueue != nullptr) return context.engineQueue->informZOLM(trees, true);
  for (void* t : trees) static_cast<ResBase*>(t)->decRef(false);
  trees.clear();
}

void informEngineTrees(EngineQueue& queue, std::list<void*>& trees, bool changed) {
  if (trees.empty()) return;
  // The trees of one command are of one daemon's model.
  TreeLockGuard g(static_cast<Root*>(trees.front())->context());
  while (!trees.empty()) {
    auto* root = static_cast<Root*>(trees.front());
    trees.pop_front();
    // Has to come before informZOLM, where toReport reads the flag to choose REPORT_CHANGED_TREE.
    if (changed) root->setChanged();
    if (queue.enabled()) {
      root->informZOLM();
    } else {
      root->unLock();
    }
    // The entry's reference goes last: it keeps root alive after informZOLM or unLock has dropped
    // the mark's.
    root->decRef(false);
  }
}
