// invokeZOLM: one engine operation by its code, with the sequence rules and the judging of its
// result. Variable arguments per code (bool arguments arrive promoted to int):
//   START_ZOLM, INITIALIZE_CLUSTER, REINITIALIZE_ENGINE  none
//   STOP_ZOLM                  bool delayed
//   EXECUTE_WORK_ITEM          void* buffer, long length
//   SET_QUORUM                 bool in quorum, bool quorum pending
//   SET_SESSION                bool in session
//   REPORT_STATE               ResBase* object, int state (node_state_t for a Node, else
//                              rmc_opstate_t)
//   DEFINE_NODE, DELETE_NODE, EXCLUDE_NODE, INCLUDE_NODE   Node*
//   DEFINE_TREE, DELETE_TREE, CHANGE_TREE, DEACTIVATE_TREE, UNLOCK_TREE, LOCK_TREE   Root*
//   RESET_TREE                 Root*, Node*
//   TEST_TREE                  Root*, int (not used)
//   CANCEL_TREE                Root*, int code being cancelled
//   MODIFY_ATTRIBUTES          ResBase*, long mask
//   MODIFY_REQUEST             ResBase*, std::list<request*>*
//   REJECT_ACTION              int Action_RC, Action*
//   RETURN_ACTION              int Action_RC, Action*, int RMC return code (traced)
//   REPORT_ACTION              int Action_RC, ResBase*, int action type
//   LOCK_TREES, UNLOCK_TREES   std::list<void*>* trees
//   EXCLUDE_IF                 Node*, int query
//   SUSPEND_NODE               ResBase*, bool suspended
//   REPORT_RSRC_OPQUORUM_STATE ResBase*, int rboq_status_t
//   REPORT_MOVESTATE           ResBase*, int zq_movestate_t
//   REPORT_RSRC_HEALTH_STATE   ResBase*, int rmc_healthstate_t
//   SET_PUBLISHER              char* publisher list (may be null)
//   EQV_MBRSRMVD               ResBase* equivalency, ObjList* removed members
//   SET_OPERATIONAL_FLAGS      unsigned flags
#include <cstdarg>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolmq.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/res_base.h"

namespace {

ZOLM_RC runOperation(DROMA_ZOLM& b, zolm_calls_t action, va_list ap, ActionList* workItemActions) {
  switch (action) {
    case START_ZOLM: return b.startZOLM();
    case STOP_ZOLM: return b.stopZOLM(va_arg(ap, int) != 0);
    case INITIALIZE_CLUSTER: return b.initializeCluster();
    case EXECUTE_WORK_ITEM: {
      void* buffer = va_arg(ap, void*);
      long length = va_arg(ap, long);
      // The deck is marked loaded by the start, once the engine also holds every node.
      return b.executeWorkitem(buffer, length, workItemActions, nullptr, nullptr);
    }
    case SET_QUORUM: {
      bool inQuorum = va_arg(ap, int) != 0;
      bool pending = va_arg(ap, int) != 0;
      return b.setQuorum(inQuorum, pending);
    }
    case SET_SESSION: return b.setSession(va_arg(ap, int) != 0);
    case REPORT_STATE: {
      ResBase* object = va_arg(ap, ResBase*);
      int state = va_arg(ap, int);
      if (object != nullptr && object->getKind() == NODE) return b.reportState(object, static_cast<node_state_t>(state));
      return b.reportState(object, static_cast<rmc_opstate_t>(state));
    }
    case DEFINE_NODE: return b.defineNode(va_arg(ap, Node*));
    case DELETE_NODE: return b.deleteNode(va_arg(ap, Node*));
    case DEFINE_TREE: return b.defineTree(va_arg(ap, Root*));
    case DELETE_TREE: return b.deleteTree(va_arg(ap, Root*));
    case CHANGE_TREE: return b.changeTree(va_arg(ap, Root*));
    case DEACTIVATE_TREE: return b.deactivateTree(va_arg(ap, Root*));
    case RESET_TREE: {
      Root* root = va_arg(ap, Root*);
      Node* node = va_arg(ap, Node*);
      return b.resetTree(root, node);
    }
    case UNLOCK_TREE: return b.unlockTree(va_arg(ap, Root*));
    case MODIFY_ATTRIBUTES: {
      ResBase* object = va_arg(ap, ResBase*);
      long mask = va_arg(ap, long);
      return b.modifyAttr(object, mask, nullptr);
    }
    case REJECT_ACTION: {
      auto rc = static_cast<Action_RC>(va_arg(ap, int));
      return b.rejectAction(rc, va_arg(ap, Action*));
    }
    case RETURN_ACTION: {
      auto rc = static_cast<Action_RC>(va_arg(ap, int));
      Action* action = va_arg(ap, Action*);
      int rmcCode = va_arg(ap, int);
      droma_trace(TR_INFO, 2, 1210, "ZOLMQ::invokeZOLM() RETURN_ACTION rc %d RMC code %d", static_cast<int>(rc),
                  rmcCode);
      return b.returnAction(rc, action);
    }
    case REPORT_ACTION: {
      auto rc = static_cast<Action_RC>(va_arg(ap, int));
      ResBase* object = va_arg(ap, ResBase*);
      int type = va_arg(ap, int);
      return b.reportAction(rc, object, type);
    }
    case CANCEL_TREE: {
      Root* root = va_arg(ap, Root*);
      return b.cancelTree(root, static_cast<zolm_calls_t>(va_arg(ap, int)));
    }
    case LOCK_TREE: return b.lockTree(va_arg(ap, Root*));
    case LOCK_TREES: return b.lockTrees(va_arg(ap, std::list<void*>*));
    case UNLOCK_TREES: return b.unlockTrees(va_arg(ap, std::list<void*>*));
    case TEST_TREE: {
      Root* root = va_arg(ap, Root*);
      (void)va_arg(ap, int);
      return b.testTree(root);
    }
    case EXCLUDE_IF: {
      Node* node = va_arg(ap, Node*);
      return b.excludeIfEmpty(node, va_arg(ap, int));
    }
    case EXCLUDE_NODE: return b.excludeNode(va_arg(ap, Node*));
    case INCLUDE_NODE: return b.includeNode(va_arg(ap, Node*));
    case SUSPEND_NODE: {
      ResBase* object = va_arg(ap, ResBase*);
      return b.setSuspended(object, va_arg(ap, int) != 0);
    }
    case REPORT_RSRC_OPQUORUM_STATE: {
      ResBase* object = va_arg(ap, ResBase*);
      return b.setResOpQuorum(object, static_cast<rboq_status_t>(va_arg(ap, int)));
    }
    case REPORT_MOVESTATE: {
      ResBase* object = va_arg(ap, ResBase*);
      return b.reportMoveState(object, static_cast<zq_movestate_t>(va_arg(ap, int)));
    }
    case SET_PUBLISHER: return b.setPublishers(va_arg(ap, char*));
    case EQV_MBRSRMVD: {
      ResBase* equivalency = va_arg(ap, ResBase*);
      return b.initiateFailover(equivalency, va_arg(ap, ObjList*));
    }
    case REINITIALIZE_ENGINE: return b.reinitialize();
    case REPORT_RSRC_HEALTH_STATE: {
      ResBase* object = va_arg(ap, ResBase*);
      return b.setResHealthState(object, static_cast<rmc_healthstate_t>(va_arg(ap, int)));
    }
    case MODIFY_REQUEST: {
      ResBase* object = va_arg(ap, ResBase*);
      return b.modifyAttr(object, 0x40, va_arg(ap, std::list<request*>*));
    }
    case SET_OPERATIONAL_FLAGS: return b.setOperationalFlags(va_arg(ap, unsigned));
  }
  return RC_NOGO;
}

// Results that answer a question rather than report a failure: the tree test's "still active"
// and the exclusion's "not empty". They reach the caller without a system-log message.
bool isAnswer(zolm_calls_t action) { return action == TEST_TREE || action == EXCLUDE_IF; }

}  // namespace

// The dispatcher's reach into the queue's per-thread state and test hooks.
class ZolmDispatch {
 public:
  static bool scripted(ZOLMQ& q, zolm_calls_t action, ZOLM_RC& rc) {
    q.its_ZOLMQ_CV.lock();
    q.its_Invoked.push_back(action);
    auto it = q.its_Script.find(action);
    const bool found = it != q.its_Script.end();
    if (found) rc = it->second;
    q.its_ZOLMQ_CV.unlock();
    return found;
  }
  static ZOLMQ::OperationForTest overridden(ZOLMQ& q, zolm_calls_t action) {
    q.its_ZOLMQ_CV.lock();
    auto it = q.its_Override.find(action);
    ZOLMQ::OperationForTest op = it != q.its_Override.end() ? it->second : nullptr;
    q.its_ZOLMQ_CV.unlock();
    return op;
  }
};

ZOLM_RC ZOLMQ::invokeZOLM(zolm_calls_t action, bool inlne, ...) {
  ZOLM_RC scriptedRc = RC_OK;
  if (ZolmDispatch::scripted(*this, action, scriptedRc)) return scriptedRc;
  DROMA_ZOLM* bridge = enabled() && isLogicDeckValid() ? getBridge() : nullptr;
  if (bridge == nullptr) {
    // A rejected or returned action belongs to the call: unrun, it goes here.
    if (action == REJECT_ACTION || action == RETURN_ACTION) {
      va_list ap;
      va_start(ap, inlne);
      (void)va_arg(ap, int);
      delete va_arg(ap, Action*);
      va_end(ap);
    }
    return RC_NOGO;
  }
  if (static_cast<int>(action) < 0 || static_cast<int>(action) >= ZOLM_CALL_COUNT) {
    droma_trace(TR_ERRORS, 1, 1211, "ZOLMQ::invokeZOLM() unknown operation code %d", static_cast<int>(action));
    return RC_NOGO;
  }
  const bool hadSequence = inSequence();
  if (inlne || (!hadSequence && action != EXECUTE_WORK_ITEM)) {
    judgeSequence(bridge->beginSequence(), "BeginSequence");
    if (!inlne) setInSequence(true);
  }
  // The call's own actions (in line, or a work item outside a sequence); a work item inside the
  // batch adds its orders to the batch's list.
  ActionList own;
  ActionList* workItemActions = hadSequence && !inlne ? &sequenceActions() : &own;
  ZOLM_RC rc;
  if (OperationForTest op = ZolmDispatch::overridden(*this, action)) {
    rc = op();
  } else {
    va_list ap;
    va_start(ap, inlne);
    rc = runOperation(*bridge, action, ap, workItemActions);
    va_end(ap);
  }
  if (action == EXECUTE_WORK_ITEM) {
    // Goes back to the caller, which reports it (the logic deck load names the deck).
  } else if (rc == RC_NOGO) {
    if (!isAnswer(action)) logNoGo(nullptr);
  } else if (rc > RC_NOGO) {
    droma_trace(TR_ERRORS, 1, 1212, "ZOLMQ::invokeZOLM() operation %d failed with %d", static_cast<int>(action),
                static_cast<int>(rc));
    die(4, __LINE__, __FILE__);
  }
  if (action == DEFINE_TREE || action == CHANGE_TREE) {
    va_list ap;
    va_start(ap, inlne);
    Root* root = va_arg(ap, Root*);
    va_end(ap);
    ZOLM_RC verified = bridge->verifyTree(root, nullptr);
    if (verified > rc) rc = verified;
  }
  if (inlne) {
    judgeSequence(bridge->endSequence(&own, nullptr, nullptr), "EndSequence");
    // An in-line call leaves the thread as it found it.
    setInSequence(hadSequence);
  }
  if (!own.empty()) processActions(own);
  deleteDeferred();
  return rc;
}
