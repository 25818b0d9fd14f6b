// Engine work of the model objects: the tree's state machine (define, change, deactivate,
// delete), and what nodes, groups, equivalencies and resources hand to the engine when they
// change, with the engine's observations that come back to nodes and the cluster. Runs on the
// engine thread; each handler holds its object's lock only around its own fields, never across
// an engine call (the tree test excepted), and returns true only when it destroyed its object.
#include <memory>

#include "daemon/bridge/model_work.h"
#include "daemon/bridge/zolm_work.h"
#include "daemon/bridge/zolmq.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"
#include "daemon/core/worker.h"

namespace {

// Action types of a timed-out action's report.
constexpr int kSendOnline = 1;
constexpr int kSendOffline = 2;
constexpr int kOfflineTimedOut = 29;

// The engine queue of the daemon whose object the work is about.
EngineQueue& queue(const ResBase* object) { return *object->context().engineQueue; }

// A full start with the logic deck has begun in the object's daemon (its queue's
// sZOLMInitialized).
bool zolmInitialized(const ResBase& object) {
  ZOLMQ* engine = bridgeQueue(object.context());
  return engine != nullptr && engine->sZOLMInitialized;
}


// The attribute changes waiting on an object, handed to the engine once it holds the object.
void modifyAttributes(ResBase* object, bool defined) {
  if (!defined) return;
  const int32_t mask = object->takeModified();  // a change marked meanwhile waits for the next
  if (mask == 0) return;
  queue(object).invokeZOLM(MODIFY_ATTRIBUTES, false, object, static_cast<long>(mask));
}

// The request records of a block: into the engine, or kept on the object until the engine
// holds it (its translation injects them).
void modifyRequests(ResBase* object, bool defined, ResWork* work) {
  auto* records = reinterpret_cast<std::list<request*>*>(work->parm);
  work->parm = 0;
  if (records == nullptr) return;
  if (defined) {
    queue(object).invokeZOLM(MODIFY_REQUEST, false, object, records);
    object->setModified(0);
    return;
  }
  Qel_Mutex* lock = object->getReqLock();
  lock->lock();
  object->getNewRequest()->splice(object->getNewRequest()->end(), *records);
  lock->unlock();
  delete records;
}


// Whether the engine holds the object (its definition reached it), read under its lock.
bool definedInEngine(ResBase& object) {
  object.lock();
  const bool defined = object.isTouched();
  object.unlock();
  return defined;
}

// The end of a block: an object flagged for deletion meanwhile goes (true: it was destroyed).
bool goneAfterBlock(ResBase& object) {
  object.lock();
  const bool gone = object.isDeleted();
  object.unlock();
  return gone ? object.deleteMe(false) : false;
}

}  // namespace

// ---- trees ----

void ModelWorkOfBridge::processWork(Root& root, ResWork* work) {
  droma_trace(TR_INFO, 3, 1221, "Root::processWork() %s reason %d", root.nameText(),
              work != nullptr ? work->reason : -1);
  bool valid;
  {
    std::lock_guard<std::mutex> g(root.itsRootLock);
    valid = root.its_Valid;
  }
  root.lock();
  // A locked tree reaches the engine through the lock operations; the mark is read here,
  // under the lock, so one cleared meanwhile is seen cleared.
  if (root.its_Locked) {
    root.unlock();
    return;
  }
  // The engine lets go of the tree: entered with the lock held, left without it.
  auto deleteTree = [&root] {
    root.unlock();
    queue(&root).invokeZOLM(DELETE_TREE, false, &root);
    root.lock();
    root.its_DefinedtoZOLM = false;
    root.its_Changed = false;
    root.unlock();
  };
  if (root.pBaseRG == nullptr && root.its_DefinedtoZOLM) {
    // The top group went while the engine held the tree: the engine lets go of it, so that
    // the tree can go too.
    deleteTree();
    return;
  }
  if (root.pBaseRG == nullptr || root.pBaseRG->getInError()) {
    root.unlock();
    return;
  }
  if (valid) {
    if (root.its_DeactivatePending) {
      root.unlock();
      queue(&root).invokeZOLM(CANCEL_TREE, false, &root, static_cast<int>(DEACTIVATE_TREE));
      root.lock();
      root.its_DeactivatePending = false;
    }
    if (!root.its_DefinedtoZOLM) {
      if (root.its_DeleteMe) {
        root.unlock();
        root.deleteMe(false);
        return;
      }
      if (!zolmInitialized(root)) {
        root.unlock();  // the engine start defines it
        return;
      }
      root.its_DefinedtoZOLM = true;
      root.its_Changed = false;
      root.its_DeactivatePending = false;
      root.unlock();
      queue(&root).invokeZOLM(DEFINE_TREE, false, &root);
      return;
    }
    const bool changed = root.its_Changed;
    root.its_Changed = false;
    root.unlock();
    if (changed) queue(&root).invokeZOLM(CHANGE_TREE, false, &root);
    return;
  }
  if (!root.its_DefinedtoZOLM) {
    root.unlock();
    return;
  }
  // Still active in the engine: deactivated once, deleted on a later pass.
  const ZOLM_RC active = queue(&root).invokeZOLM(TEST_TREE, false, &root, 0);
  if (active == RC_NOGO) {
    if (!root.its_DeactivatePending) {
      root.unlock();
      queue(&root).invokeZOLM(DEACTIVATE_TREE, false, &root);
      root.lock();
      root.its_DeactivatePending = true;
    }
    root.unlock();
    return;
  }
  deleteTree();
}

bool ModelWorkOfBridge::doZOLMWork(Root& root, ResWork* work, bool) {
  switch (work->reason) {
    case START_ZOLM:
      processWork(root, work);
      return false;
    case DEFINE_TREE:
    case DELETE_TREE:
    case CHANGE_TREE:
    case DEACTIVATE_TREE: processWork(root, work); break;
    case RESET_TREE:
      if (root.isDefined()) queue(&root).invokeZOLM(RESET_TREE, false, &root, reinterpret_cast<Node*>(work->parm));
      break;
    case CANCEL_TREE:
      if (root.isDefined()) queue(&root).invokeZOLM(CANCEL_TREE, false, &root, static_cast<int>(work->parm));
      break;
    default: break;
  }
  root.lock();
  const bool gone = root.its_DeleteMe && !root.its_DefinedtoZOLM;
  root.unlock();
  // Deferred: the block that names the tree still holds its reference.
  return gone ? root.deleteMe(true) : false;
}

// ---- nodes ----

bool ModelWorkOfBridge::doZOLMWork(Node& node, ResWork* work, bool) {
  const bool defined = definedInEngine(node);
  switch (work->reason) {
    case START_ZOLM: {
      queue(&node).invokeZOLM(DEFINE_NODE, false, &node);
      node.inUse(true);
      bool excluded;
      {
        std::lock_guard<std::mutex> g(node.itsLock);
        excluded = node.its_Excluded;
        if (excluded) node.its_ReportedExcluded = true;
      }
      if (excluded) queue(&node).invokeZOLM(EXCLUDE_NODE, false, &node);
      return false;
    }
    case REPORT_STATE: {
      // The state the report was queued with: a node that left and came back before the report
      // ran is seen leaving, then joining.
      node.lock();
      const node_state_t state = work->parm != NODE_UNKNOWN ? static_cast<node_state_t>(work->parm) : node.NodeState.load();
      if (defined) node.ReportedState = state;
      node.unlock();
      if (defined) queue(&node).invokeZOLM(REPORT_STATE, false, &node, static_cast<int>(state));
      node.notifyResources(state == NODE_UP ? NODE_JOINED : NODE_FAILURE);
      return false;
    }
    case DEFINE_NODE:
      if (zolmInitialized(node) && !defined) {
        queue(&node).invokeZOLM(DEFINE_NODE, false, &node);
        node.inUse(true);
      }
      return false;
    case DELETE_NODE:
      if (defined) queue(&node).invokeZOLM(DELETE_NODE, false, &node);
      node.notifyResources(NODE_UNDEFINED);
      node.setNodeDeletion(true);
      // The engine holds it no longer: nothing keeps a deleted node alive after its last block.
      node.lock();
      node.its_Touched = false;
      node.unlock();
      return node.deleteMe(false);
    case MODIFY_ATTRIBUTES:
      modifyAttributes(&node, defined);
      return false;
    case EXCLUDE_NODE:
    case INCLUDE_NODE: {
      bool excluded = work->parm != 0;
      bool report;
      {
        std::lock_guard<std::mutex> g(node.itsLock);
        node.its_Excluded = excluded;
        report = defined && (work->parm3 != 0 || node.its_Excluded != node.its_ReportedExcluded);
        if (report) node.its_ReportedExcluded = node.its_Excluded;
      }
      if (report) queue(&node).invokeZOLM(excluded ? EXCLUDE_NODE : INCLUDE_NODE, false, &node);
      return false;
    }
    case SUSPEND_NODE: {
      const bool suspend = work->parm != 0;
      node.lock();
      if (!defined && !node.its_Suspended) {
        node.unlock();
        return false;
      }
      node.unlock();
      queue(&node).invokeZOLM(SUSPEND_NODE, false, &node, static_cast<int>(suspend));
      node.lock();
      if (suspend) {
        // A suspension renewed while one runs starts its time again.
        Worker* worker = node.context().gpTimerWorkerThread;
        if (node.its_pNST != nullptr && worker != nullptr && worker->testTimer(node.its_pNST, true)) {
          worker->cancelTimer(node.its_pNST, true);
          delete node.its_pNST;
          node.its_pNST = nullptr;
        }
        ModelStore* droma = storeOf(node);
        const int seconds = droma != nullptr ? static_cast<int>(droma->getResourceResetTimeout()) : 0;
        if (worker != nullptr) {
          node.its_pNST = new ResTime(seconds, &node);
          node.its_pNST->reason = NODE_SUSPEND_TO;
          droma_trace(TR_INFO, 2, 1225, "Node::doZOLMWork invoking startTimer() for NODE_SUSPEND_TO (%d seconds)",
                      seconds);
          worker->startTimer(node.its_pNST, true);
        }
        node.its_Suspended = true;
      } else {
        node.its_Suspended = false;
      }
      node.unlock();
      return false;
    }
    default: return false;
  }
}

ModelStore* ModelWorkOfBridge::storeOf(const ResBase& object) { return object.getDROMA(); }

void DROMA_ZOLM::clusterIsEmpty(unsigned long mode) {
  DROMA& droma = *my_droma;
  droma.lock();
  switch (mode) {
    case 0: droma.its_Started = false, droma.its_Stopping = false; break;
    case 1: droma.its_Started = true, droma.its_Stopping = false; break;
    case 2: droma.its_Started = false, droma.its_Stopping = true; break;
    default: break;
  }
  droma.unlock();
}

// ---- groups and equivalencies ----

bool ModelWorkOfBridge::doZOLMWork(RG& group, ResWork* work, bool) {
  const bool defined = definedInEngine(group);
  if (work->reason == MODIFY_ATTRIBUTES) modifyAttributes(&group, defined);
  if (work->reason == MODIFY_REQUEST) modifyRequests(&group, defined, work);
  return goneAfterBlock(group);
}

bool ModelWorkOfBridge::doZOLMWork(Equivalency& equivalency, ResWork* work, bool) {
  const bool defined = definedInEngine(equivalency);
  if (work->reason == MODIFY_ATTRIBUTES) modifyAttributes(&equivalency, defined);
  if (work->reason == EQV_RMVDMBRS && defined) {
    equivalency.lock();
    auto removed = std::make_unique<ObjList>(equivalency.itsRemvdRes != nullptr ? *equivalency.itsRemvdRes : ObjList());
    equivalency.unlock();
    for (void* m : *removed) droma_trace(TR_INFO, 3, 1229, "doZOLMWork: Removed mbr = %p", m);
    if (!removed->empty()) {
      std::unique_ptr<ObjList> members(equivalency.getPtr(MBRS, false, false));
      ObjList* stillMembers = nullptr;
      DROMA::diffList(removed.get(), members.get(), nullptr, nullptr, &stillMembers);
      std::unique_ptr<ObjList> both(stillMembers);
      // The fail-over takes the list of every removed member and frees it.
      if (!both->empty()) queue(&equivalency).invokeZOLM(EQV_MBRSRMVD, false, static_cast<ResBase*>(&equivalency), removed.release());
    }
    equivalency.setModified(0);
  }
  return goneAfterBlock(equivalency);
}

// ---- managed resources ----

bool ModelWorkOfBridge::doZOLMWork(Resource& resource, ResWork* work, bool) {
  const bool defined = definedInEngine(resource);
  // A state report: the pending block's slot is cleared and the value read under one hold of the
  // lock, so that a change made once the slot is clear queues a report of its own, and one made
  // before is the value sent; the value reaches the engine when it holds the resource (and, with
  // a last reported value, only when it changed).
  auto report = [&](zolm_calls_t code, ResWork*& slot, auto read, auto* reported) {
    resource.lock();
    slot = nullptr;
    const auto state = read();
    const bool send = defined && (reported == nullptr || state != *reported);
    if (send && reported != nullptr) *reported = state;
    resource.unlock();
    if (send) queue(&resource).invokeZOLM(code, false, static_cast<ResBase*>(&resource), static_cast<int>(state));
  };
  switch (work->reason) {
    case REPORT_STATE:
      // What the engine is told: a stale state is no state.
      report(REPORT_STATE, resource.its_pStateWork, [&resource] { return resource.its_StateStale ? RMC_OPSTATE_UNKNOWN : resource.ResState; },
             &resource.ReportedState);
      break;
    case REPORT_MOVESTATE:
      report(REPORT_MOVESTATE, resource.its_pMoveWork, [&resource] { return resource.ResMoveState; }, &resource.ReportedMoveState);
      break;
    case REPORT_RSRC_OPQUORUM_STATE:
      report(REPORT_RSRC_OPQUORUM_STATE, resource.its_pRBOQWork, [&resource] { return resource.ResBasedOpQuorumState; },
             static_cast<uint32_t*>(nullptr));
      break;
    case REPORT_RSRC_HEALTH_STATE:
      report(REPORT_RSRC_HEALTH_STATE, resource.its_pHealthWork, [&resource] { return resource.ResHealthState; },
             static_cast<uint32_t*>(nullptr));
      break;
    case MODIFY_ATTRIBUTES: modifyAttributes(&resource, defined); break;
    case MODIFY_REQUEST: modifyRequests(&resource, defined, work); break;
    case RETURN_ACTION: returnAction(resource, work); break;
    case REPORT_ACTION: {
      const int code = static_cast<int>(work->parm);
      queue(&resource).invokeZOLM(REPORT_ACTION, false, code, static_cast<ResBase*>(&resource),
                         code == kOfflineTimedOut ? kSendOffline : kSendOnline);
      break;
    }
    default: break;
  }
  return goneAfterBlock(resource);
}
