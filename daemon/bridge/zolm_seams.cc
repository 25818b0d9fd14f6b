// Least bodies of the bridge operations that the tree translation, the node, tree, lock,
// attribute and request work, the action work and the diagnostics reports replace. Each is
// marked "least": it touches nothing in the engine, traces and answers RC_OK, so that the
// dispatch, the sequences and the engine start run whole meanwhile.
#include <cstdlib>
#include <cstring>
#include <string>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolm_work.h"
#include "daemon/bridge/zolmq.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/res_base.h"
#include "engine/agent/qel_agent_queue.h"

namespace {

constexpr size_t kMaxEngineName = 256;

char* newText(const std::string& s) { return strdup(s.c_str()); }

}  // namespace

// Least: declares nothing of the tree.
void DROMA_ZOLM::makeResource(ResBase* object, const uint32_t nodeMask[4]) {
  (void)nodeMask;
  log("makeResource: tree not translated (least)", object);
}

// Least: the orders are not turned into actions; each is traced and deleted.
void DROMA_ZOLM::getActions(ActionList* actList) {
  (void)actList;
  if (my_queue == nullptr) return;
  while (AgentOrder* order = my_queue->dequeueOrder()) {
    char text[512];
    std::snprintf(text, sizeof(text), "%s %u %s", order->role.c_str(), order->orderId, order->resourceName.c_str());
    log("GetActions: order dropped (least)", text);
    delete order;
  }
}

// Least: nothing to send (no order becomes an action yet).
void ZOLMQ::processActions(ActionList& actions) {
  if (!actions.empty()) {
    droma_trace(TR_ERRORS, 1, 1230, "ZOLMQ::processActions() %zu actions not sent (least)", actions.size());
  }
  actions.clear();
}

// Least: the node's resources are not told of the session yet.
void notifyNodeResources(ResBase* node, bool sessionGained) {
  droma_trace(TR_INFO, 2, 1231, "notifyNodeResources() %s %s (least)", node ? node->getName(true) : "",
              sessionGained ? "SESSION_GAINED" : "SESSION_FAILURE");
}

// Not least: a defined or changed tree shows no problem in this system.
ZOLM_RC DROMA_ZOLM::verifyTree(Root* root, std::list<void*>* problems) {
  (void)root;
  (void)problems;
  return RC_OK;
}

#define ZOLM_LEAST_OPERATION(signature, name) \
  ZOLM_RC DROMA_ZOLM::signature {             \
    log(name, "not built yet (least)");       \
    return RC_OK;                             \
  }

ZOLM_LEAST_OPERATION(defineNode(Node*), "DefineNode")
ZOLM_LEAST_OPERATION(deleteNode(Node*), "DeleteNode")
ZOLM_LEAST_OPERATION(defineTree(Root*), "DefineTree")
ZOLM_LEAST_OPERATION(deleteTree(Root*), "DeleteTree")
ZOLM_LEAST_OPERATION(changeTree(Root*), "ChangeTree")
ZOLM_LEAST_OPERATION(deactivateTree(Root*), "DeactivateTree")
ZOLM_LEAST_OPERATION(resetTree(Root*, Node*), "ResetTree")
ZOLM_LEAST_OPERATION(unlockTree(Root*), "UnlockTree")
ZOLM_LEAST_OPERATION(modifyAttr(ResBase*, long, std::list<request*>*), "ModifyAttr")
ZOLM_LEAST_OPERATION(rejectAction(Action_RC, Action*), "RejectAction")
ZOLM_LEAST_OPERATION(returnAction(Action_RC, Action*), "ReturnAction")
ZOLM_LEAST_OPERATION(reportAction(Action_RC, ResBase*, int), "ReportAction")
ZOLM_LEAST_OPERATION(cancelTree(Root*, zolm_calls_t), "CancelTree")
ZOLM_LEAST_OPERATION(lockTree(Root*), "LockTree")
ZOLM_LEAST_OPERATION(lockTrees(std::list<void*>*), "LockTrees")
ZOLM_LEAST_OPERATION(unlockTrees(std::list<void*>*), "UnlockTrees")
ZOLM_LEAST_OPERATION(testTree(Root*), "TestTree")
ZOLM_LEAST_OPERATION(excludeIfEmpty(Node*, int), "ExcludeIfEmpty")
ZOLM_LEAST_OPERATION(excludeNode(Node*), "ExcludeNode")
ZOLM_LEAST_OPERATION(includeNode(Node*), "IncludeNode")
ZOLM_LEAST_OPERATION(setSuspended(ResBase*, bool), "SetSuspended")
ZOLM_LEAST_OPERATION(initiateFailover(ResBase*, ObjList*), "InitiateFailover")

#undef ZOLM_LEAST_OPERATION

// Least: the report's head and the note that the engine does not hold the resource.
char* DROMA_ZOLM::getDiagnostics(const char* name, diag_type) {
  if (name == nullptr || *name == '\0') return newText("No resource name given.\n");
  if (std::strlen(name) >= kMaxEngineName) return newText("Resource name too long.\n");
  std::string resource(name);
  std::string section;
  size_t slash = resource.rfind('/');
  if (slash != std::string::npos) {
    section = resource.substr(slash);
    static const char* const known[] = {"/vars", "/hist", "/reqs", "/votes", "/all", "/core", "/trace", "/rtrace"};
    bool isSection = false;
    for (const char* k : known) isSection = isSection || section == k;
    if (isSection) {
      resource.resize(slash);
    } else {
      section.clear();
    }
  }
  if (section == "/core") {
    // A daemon request from outside must not end the daemon.
    droma_trace(TR_ERRORS, 1, 1201, "DROMA_ZOLM::getDiagnostics() refused abort request for %s",
                resource.c_str());
    return newText("Request to end the daemon refused.\n");
  }
  return newText("Resource " + resource + "\n  Not loaded into the ZOLME.\n");
}

char* DROMA_ZOLM::getDiagnostics(ResBase* object, diag_type type) {
  if (object == nullptr) return newText("Null resource passed as a parameter!\n");
  const char* name = object->getEngineName();
  return getDiagnostics(name ? name : "", type);
}
