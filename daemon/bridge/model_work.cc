// Engine work of the model objects: the tree's state machine (define, change, deactivate,
// delete), and what nodes, groups, equivalencies and resources hand to the engine when they
// change, with the engine's observations that come back to nodes and the cluster. Runs on the
// engine thread; each handler holds its object's lock only around its own fields, never across
// an engine call (the tree test excepted), and returns true only when it destroyed its object.
#include <memory>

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

EngineQueue& queue() { return *engineQueue(); }

// A full start with the logic deck has begun (the queue's sZOLMInitialized).
bool zolmInitialized() {
  ZOLMQ* engine = bridgeQueue();
  return engine != nullptr && engine->sZOLMInitialized;
}


// The attribute changes waiting on an object, handed to the engine once it holds the object.
void modifyAttributes(ResBase* object, bool defined) {
  if (!defined) return;
  const int32_t mask = object->takeModified();  // a change marked meanwhile waits for the next
  if (mask == 0) return;
  queue().invokeZOLM(MODIFY_ATTRIBUTES, false, object, static_cast<long>(mask));
}

// The request records of a block: into the engine, or kept on the object until the engine
// holds it (its translation injects them).
void modifyRequests(ResBase* object, bool defined, ResWork* work) {
  auto* records = reinterpret_cast<std::list<request*>*>(work->parm);
  work->parm = 0;
  if (records == nullptr) return;
  if (defined) {
    queue().invokeZOLM(MODIFY_REQUEST, false, object, records);
    object->setModified(0);
    return;
  }
  Qel_Mutex* lock = object->getReqLock();
  lock->lock();
  object->getNewRequest()->splice(object->getNewRequest()->end(), *records);
  lock->unlock();
  delete records;
}


}  // namespace

// ---- trees ----

void Root::processWork(ResWork* work) {
  droma_trace(TR_INFO, 3, 1221, "Root::processWork() %s reason %d", nameText(),
              work != nullptr ? work->reason : -1);
  bool valid;
  {
    std::lock_guard<std::mutex> g(itsRootLock);
    valid = its_Valid;
  }
  lock();
  // A locked tree reaches the engine through the lock operations; the mark is read here,
  // under the lock, so one cleared meanwhile is seen cleared.
  if (its_Locked) {
    unlock();
    return;
  }
  if (pBaseRG == nullptr && its_DefinedtoZOLM) {
    // The top group went while the engine held the tree: the engine lets go of it, so that
    // the tree can go too.
    unlock();
    queue().invokeZOLM(DELETE_TREE, false, this);
    lock();
    its_DefinedtoZOLM = false;
    its_Changed = false;
    unlock();
    return;
  }
  if (pBaseRG == nullptr || pBaseRG->getInError()) {
    unlock();
    return;
  }
  if (valid) {
    if (its_DeactivatePending) {
      unlock();
      queue().invokeZOLM(CANCEL_TREE, false, this, static_cast<int>(DEACTIVATE_TREE));
      lock();
      its_DeactivatePending = false;
    }
    if (!its_DefinedtoZOLM) {
      if (its_DeleteMe) {
        unlock();
        deleteMe(false);
        return;
      }
      if (!zolmInitialized()) {
        unlock();  // the engine start defines it
        return;
      }
      its_DefinedtoZOLM = true;
      its_Changed = false;
      its_DeactivatePending = false;
      unlock();
      queue().invokeZOLM(DEFINE_TREE, false, this);
      return;
    }
    const bool changed = its_Changed;
    its_Changed = false;
    unlock();
    if (changed) queue().invokeZOLM(CHANGE_TREE, false, this);
    return;
  }
  if (!its_DefinedtoZOLM) {
    unlock();
    return;
  }
  // Still active in the engine: deactivated once, deleted on a later pass.
  const ZOLM_RC active = queue().invokeZOLM(TEST_TREE, false, this, 0);
  if (active == RC_NOGO) {
    if (!its_DeactivatePending) {
      unlock();
      queue().invokeZOLM(DEACTIVATE_TREE, false, this);
      lock();
      its_DeactivatePending = true;
    }
    unlock();
    return;
  }
  unlock();
  queue().invokeZOLM(DELETE_TREE, false, this);
  lock();
  its_DefinedtoZOLM = false;
  its_Changed = false;
  unlock();
}

bool Root::doZOLMWork(ResWork* work, bool) {
  switch (work->reason) {
    case START_ZOLM:
      processWork(work);
      return false;
    case DEFINE_TREE:
    case DELETE_TREE:
    case CHANGE_TREE:
    case DEACTIVATE_TREE: processWork(work); break;
    case RESET_TREE:
      if (isDefined()) queue().invokeZOLM(RESET_TREE, false, this, reinterpret_cast<Node*>(work->parm));
      break;
    case CANCEL_TREE:
      if (isDefined()) queue().invokeZOLM(CANCEL_TREE, false, this, static_cast<int>(work->parm));
      break;
    default: break;
  }
  lock();
  const bool gone = its_DeleteMe && !its_DefinedtoZOLM;
  unlock();
  // Deferred: the block that names the tree still holds its reference.
  return gone ? deleteMe(true) : false;
}

// ---- nodes ----

bool Node::doZOLMWork(ResWork* work, bool) {
  lock();
  const bool defined = its_Touched;
  unlock();
  switch (work->reason) {
    case START_ZOLM: {
      queue().invokeZOLM(DEFINE_NODE, false, this);
      inUse(true);
      bool excluded;
      {
        std::lock_guard<std::mutex> g(itsLock);
        excluded = its_Excluded;
        if (excluded) its_ReportedExcluded = true;
      }
      if (excluded) queue().invokeZOLM(EXCLUDE_NODE, false, this);
      return false;
    }
    case REPORT_STATE: {
      // The state the report was queued with: a node that left and came back before the report
      // ran is seen leaving, then joining.
      lock();
      const node_state_t state = work->parm != NODE_UNKNOWN ? static_cast<node_state_t>(work->parm) : NodeState.load();
      if (defined) ReportedState = state;
      unlock();
      if (defined) queue().invokeZOLM(REPORT_STATE, false, this, static_cast<int>(state));
      notifyResources(state == NODE_UP ? NODE_JOINED : NODE_FAILURE);
      return false;
    }
    case DEFINE_NODE:
      if (zolmInitialized() && !defined) {
        queue().invokeZOLM(DEFINE_NODE, false, this);
        inUse(true);
      }
      return false;
    case DELETE_NODE:
      if (defined) queue().invokeZOLM(DELETE_NODE, false, this);
      notifyResources(NODE_UNDEFINED);
      setNodeDeletion(true);
      // The engine holds it no longer: nothing keeps a deleted node alive after its last block.
      lock();
      its_Touched = false;
      unlock();
      return deleteMe(false);
    case MODIFY_ATTRIBUTES:
      modifyAttributes(this, defined);
      return false;
    case EXCLUDE_NODE:
    case INCLUDE_NODE: {
      bool excluded = work->parm != 0;
      bool report;
      {
        std::lock_guard<std::mutex> g(itsLock);
        its_Excluded = excluded;
        report = defined && (work->parm3 != 0 || its_Excluded != its_ReportedExcluded);
        if (report) its_ReportedExcluded = its_Excluded;
      }
      if (report) queue().invokeZOLM(excluded ? EXCLUDE_NODE : INCLUDE_NODE, false, this);
      return false;
    }
    case SUSPEND_NODE: {
      const bool suspend = work->parm != 0;
      lock();
      if (!defined && !its_Suspended) {
        unlock();
        return false;
      }
      unlock();
      queue().invokeZOLM(SUSPEND_NODE, false, this, static_cast<int>(suspend));
      lock();
      if (suspend) {
        // A suspension renewed while one runs starts its time again.
        Worker* worker = daemonContext().gpTimerWorkerThread;
        if (its_pNST != nullptr && worker != nullptr && worker->testTimer(its_pNST, true)) {
          worker->cancelTimer(its_pNST, true);
          delete its_pNST;
          its_pNST = nullptr;
        }
        const int seconds = daemonContext().gpDROMA != nullptr ? static_cast<int>(daemonContext().gpDROMA->getResourceResetTimeout()) : 0;
        if (worker != nullptr) {
          its_pNST = new ResTime(seconds, this);
          its_pNST->reason = NODE_SUSPEND_TO;
          droma_trace(TR_INFO, 2, 1225, "Node::doZOLMWork invoking startTimer() for NODE_SUSPEND_TO (%d seconds)",
                      seconds);
          worker->startTimer(its_pNST, true);
        }
        its_Suspended = true;
      } else {
        its_Suspended = false;
      }
      unlock();
      return false;
    }
    default: return false;
  }
}

void Node::doTime(ResTime* timer) {
  droma_trace(TR_INFO, 2, 1226, "Node::doTimer() NODE: %p, Reason %d", static_cast<void*>(this), timer->getReason());
  if (timer->getReason() == NODE_SUSPEND_TO && engineQueue() != nullptr) {
    engineQueue()->enqueue(new ResWork(this, SUSPEND_NODE, 0), false);
  }
  lock();
  if (its_pNST == timer) its_pNST = nullptr;
  unlock();
  delete timer;
  droma_trace(TR_INFO, 2, 1227, "Node::doTime() exits.");
  decRef(false);  // the timer's reference (last, it may destroy the node)
}

void Node::nodeIsEmpty(bool excluded, unsigned long mode) {
  droma_trace(TR_INFO, 2, 1228, "Node::nodeIsEmpty() %s excluded %d mode %lu", nameText(),
              excluded ? 1 : 0, mode);
  lock();
  if (mode == 1) {
    std::lock_guard<std::mutex> g(itsLock);
    its_Excluded = false;
  }
  unlock();
}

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

bool RG::doZOLMWork(ResWork* work, bool) {
  lock();
  const bool defined = its_Touched;
  unlock();
  if (work->reason == MODIFY_ATTRIBUTES) modifyAttributes(this, defined);
  if (work->reason == MODIFY_REQUEST) modifyRequests(this, defined, work);
  lock();
  const bool gone = its_DeleteMe;
  unlock();
  return gone ? deleteMe(false) : false;
}

bool Equivalency::doZOLMWork(ResWork* work, bool) {
  lock();
  const bool defined = its_Touched;
  unlock();
  if (work->reason == MODIFY_ATTRIBUTES) modifyAttributes(this, defined);
  if (work->reason == EQV_RMVDMBRS && defined) {
    lock();
    auto removed = std::make_unique<ObjList>(itsRemvdRes != nullptr ? *itsRemvdRes : ObjList());
    unlock();
    for (void* m : *removed) droma_trace(TR_INFO, 3, 1229, "doZOLMWork: Removed mbr = %p", m);
    if (!removed->empty()) {
      std::unique_ptr<ObjList> members(getPtr(MBRS, false, false));
      ObjList* stillMembers = nullptr;
      DROMA::diffList(removed.get(), members.get(), nullptr, nullptr, &stillMembers);
      std::unique_ptr<ObjList> both(stillMembers);
      // The fail-over takes the list of every removed member and frees it.
      if (!both->empty()) queue().invokeZOLM(EQV_MBRSRMVD, false, static_cast<ResBase*>(this), removed.release());
    }
    setModified(0);
  }
  lock();
  const bool gone = its_DeleteMe;
  unlock();
  return gone ? deleteMe(false) : false;
}

// ---- managed resources ----

bool Resource::doZOLMWork(ResWork* work, bool) {
  lock();
  const bool defined = its_Touched;
  unlock();
  // A state report: the pending block's slot is cleared and the value read under one hold of the
  // lock, so that a change made once the slot is clear queues a report of its own, and one made
  // before is the value sent; the value reaches the engine when it holds the resource (and, with
  // a last reported value, only when it changed).
  auto report = [&](zolm_calls_t code, ResWork*& slot, auto read, auto* reported) {
    lock();
    slot = nullptr;
    const auto state = read();
    const bool send = defined && (reported == nullptr || state != *reported);
    if (send && reported != nullptr) *reported = state;
    unlock();
    if (send) queue().invokeZOLM(code, false, static_cast<ResBase*>(this), static_cast<int>(state));
  };
  switch (work->reason) {
    case REPORT_STATE:
      // What the engine is told: a stale state is no state.
      report(REPORT_STATE, its_pStateWork, [this] { return its_StateStale ? RMC_OPSTATE_UNKNOWN : ResState; },
             &ReportedState);
      break;
    case REPORT_MOVESTATE:
      report(REPORT_MOVESTATE, its_pMoveWork, [this] { return ResMoveState; }, &ReportedMoveState);
      break;
    case REPORT_RSRC_OPQUORUM_STATE:
      report(REPORT_RSRC_OPQUORUM_STATE, its_pRBOQWork, [this] { return ResBasedOpQuorumState; },
             static_cast<uint32_t*>(nullptr));
      break;
    case REPORT_RSRC_HEALTH_STATE:
      report(REPORT_RSRC_HEALTH_STATE, its_pHealthWork, [this] { return ResHealthState; },
             static_cast<uint32_t*>(nullptr));
      break;
    case MODIFY_ATTRIBUTES: modifyAttributes(this, defined); break;
    case MODIFY_REQUEST: modifyRequests(this, defined, work); break;
    case RETURN_ACTION: returnAction(work); break;
    case REPORT_ACTION: {
      const int code = static_cast<int>(work->parm);
      queue().invokeZOLM(REPORT_ACTION, false, code, static_cast<ResBase*>(this),
                         code == kOfflineTimedOut ? kSendOffline : kSendOnline);
      break;
    }
    default: break;
  }
  lock();
  const bool gone = its_DeleteMe;
  unlock();
  return gone ? deleteMe(false) : false;
}
