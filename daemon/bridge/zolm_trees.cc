// Operations on whole trees (a root and its top group): define, change and delete through the
// chain of declared trees, the test whether a tree is still active, deactivation and its
// cancellation, reset, suspension of recovery, the selections other operations use, and the
// end of a delayed shutdown.
#include <string>
#include <vector>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolm_contract.h"
#include "daemon/bridge/zolm_objects.h"
#include "daemon/core/node.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"

using namespace zolm;

namespace {

// Observed states in which a tree still holds active resources.
constexpr uint32_t kActive = observed::Starting | observed::Available | observed::Degraded | observed::Problem |
                             observed::Stopping | observed::WasAvailable;

// Null for a null root and equally for a root that no longer has a top group; deleteTree depends
// on the second case to start its search of the chain.
ResBase* topOf(Root* root) { return root != nullptr ? root->getBase() : nullptr; }

}  // namespace

ZOLM_RC DROMA_ZOLM::defineTree(Root* root) {
  if (!startOperation("DefineResource")) return my_rc;
  ResBase* top = topOf(root);
  Add_Configuration(top);
  // The entry is looked up again after the add, and nothing is recorded if there is none. The tree
  // stored here is what lets deleteTree find the entry once the root no longer knows its top
  // group.
  if (Configuration* entry = Find_Config(top)) entry->tree = root;
  return my_rc;
}

// A change is declared in the same way as a new tree, so it also runs and is traced under the
// operation name "DefineResource".
ZOLM_RC DROMA_ZOLM::changeTree(Root* root) { return defineTree(root); }

ZOLM_RC DROMA_ZOLM::deleteTree(Root* root) {
  if (!startOperation("DeleteResource")) return my_rc;
  ResBase* top = topOf(root);
  // A tree whose top group went meanwhile is found by the tree.
  for (Configuration* entry = config_chain; top == nullptr && entry != nullptr; entry = entry->next) {
    // The loop ends as soon as top is set, so the first entry with a root for this tree wins. If
    // none matches, Delete_Configuration is called with null.
    if (entry->tree == root) top = entry->root;
  }
  return Delete_Configuration(top);
}

ZOLM_RC DROMA_ZOLM::testTree(Root* root) {
  ResBase* top = topOf(root);
  if (!startOperation("TestResource")) return my_rc;
  if (!syncFor("TestResurce")) return my_rc;
  QelResource* resource = findEngineResource(top);
  if (resource == nullptr) {
    setRc(RC_SNO);
    log("TestResource, Processing", top);
    log("Unable to find ZOLM resource for DROMA resource");
    return my_rc;
  }
  // The observed status is read only after an evaluation; without it the answer could rest on the
  // state of an earlier one.
  if (!engineOk(my_zolme->Qel_Ins_Evaluate(), "TestResource, Processing: Evaluate failed", top)) return my_rc;
  // RC_NOGO is the answer "still active" here, not a failure of the test. One of the bits is
  // enough: a tree that is merely Stopping still counts as active, and RC_OK means that none was
  // set.
  if ((resource->getVarInt(var::StatusObserved) & kActive) != 0) setRc(RC_NOGO);
  return my_rc;
}

ZOLM_RC DROMA_ZOLM::deactivateTree(Root* root) {
  ResBase* top = topOf(root);
  if (!startOperation("DeactivateResource") || !syncFor("DeactivateResource")) return my_rc;
  // The request below names no resource and applies to the current selection, so the selection has
  // to succeed first.
  selectResource(top);
  if (my_rc != RC_OK) return my_rc;
  // The request is identified by the pair DesiredStatus and SourceDroma. cancelTree removes it by
  // the same pair, so the two methods must be changed together.
  const int rc = my_zolme->Qel_Ins_Add_Request(zolm::request::DesiredStatus, zolm::request::SourceDroma,
                                               "Deactivate Tree", zolm::request::MakeUnavailable, 0x2720000,
                                               zolm::request::ModifierPlain, 0, 0, nullptr);
  if (!stepOk(rc, "DeactivateResource, Processing", top, "Add_Request for deactivateTree failed")) return my_rc;
  eventlog("Resource deactivation requested", top);
  auditlog("Resource deactivation requested for resource", top);
  return my_rc;
}

ZOLM_RC DROMA_ZOLM::cancelTree(Root* root, zolm_calls_t) {
  ResBase* top = topOf(root);
  if (!startOperation("CancelResource") || !syncFor("CancelResource")) return my_rc;
  selectResource(top);
  if (my_rc != RC_OK) return my_rc;
  if (!engineOk(my_zolme->Qel_Ins_Remove_Request(zolm::request::DesiredStatus, zolm::request::SourceDroma),
                "CancelResource, Processing: Remove_Request failed", top)) {
    return my_rc;
  }
  // The deactivation had replaced the group's nominal-state request under the same key; the
  // group wants its nominal state again (a tree that did not change is not declared anew).
  if (whatIs(top) == RESGROUP) {
    const uint32_t nominal = static_cast<RG*>(top)->getAttr().NominalState;
    // Only the values 1 and 2 lead to a request; with any other, such as 0, the group is left
    // without one after the cancellation.
    if (nominal == 1 || nominal == 2) injectNominalRequest(nominal, nameOf(top).c_str());
  }
  if (my_rc != RC_OK) return my_rc;
  eventlog("Resource activation/deactivation cancelled", top);
  auditlog("Resource activation/deactivation cancelled", top);
  return my_rc;
}

ZOLM_RC DROMA_ZOLM::resetTree(Root* root, Node* node) {
  ResBase* top = topOf(root);
  if (!startOperation("ResetResource") || !syncFor("ResetResource")) return my_rc;
  selectResource(top);
  if (my_rc != RC_OK) return my_rc;
  // The two strings are named locals because the structures below only point into their
  // characters; they must stay alive and unchanged until Add_Request has returned.
  std::string nodeText = ObjectIds::idText(node);
  std::string variable = var::ResetNode;
  Qel_Variable_Structure vars[] = {{variable.data(), 0, nodeText.data()}};
  const Qel_Variable_Array_Structure array{1, vars};
  const int rc = my_zolme->Qel_Ins_Add_Request(zolm::request::Reset, zolm::request::SourceDroma, "Reset Tree", 1,
                                               0x3720000, zolm::request::ModifierPlain, 0, 0, &array);
  if (!stepOk(rc, "ResetResource, Processing", top, "Add_Request failed")) return my_rc;
  auditlog("ResetResource Request injected", top);
  // Noted before the evaluation, so that the node is already on record while the orders of the
  // reset are produced.
  noteResetNode(top, node);
  // The request lives for this one evaluation: its effect is the orders it produced.
  if (!engineOk(my_zolme->Qel_Ins_Evaluate(), "ResetResource, Processing: Evaluate failed", top)) return my_rc;
  // Remove_Request again works on the selection, which is therefore made anew instead of being
  // expected to survive the evaluation.
  selectResource(top);
  if (my_rc != RC_OK) return my_rc;
  if (!engineOk(my_zolme->Qel_Ins_Remove_Request(zolm::request::Reset, zolm::request::SourceDroma),
                "ResetResource, Processing: Remove_Request failed", top)) {
    return my_rc;
  }
  eventlog("ResetResource Request removed", top);
  auditlog("ResetResource Request removed", top);
  return my_rc;
}

ZOLM_RC DROMA_ZOLM::setSuspended(ResBase* object, bool suspended) {
  if (!startOperation("SetSuspended")) return my_rc;
  // The flag is written straight to the resource, so unlike the tree operations above this needs
  // neither a selection nor a request, and it does not evaluate.
  QelResource* resource = findEngineResource(object);
  if (resource == nullptr) {
    setRc(RC_NOGO);
    log("SetSuspended: Unable to find ZOLM resource for DROMA resource", object);
    return my_rc;
  }
  if (suspended) {
    resource->setVar(var::FlagSuspended, 1, "Recovery suspended");
    eventlog("Resource recovery suspended", object);
  } else {
    resource->setVar(var::FlagSuspended, 0, "Recovery resumed");
    eventlog("Resource recovery resumed", object);
  }
  return my_rc;
}

ZOLM_RC DROMA_ZOLM::checkStopComplete(long clusterMode) {
  // In every other mode this does nothing and returns my_rc as it stands, so it can be called
  // without checking the mode first.
  if (clusterMode != mode::DelayedShutdown) return my_rc;
  QelResource* cluster = my_zolme->findResource(name::Cluster);
  if (cluster == nullptr) {
    setRc(RC_SNO);
    log("CheckStopComplete: Unable to find ZOLM resource for DROMA Cluster resource");
    return my_rc;
  }
  cluster->setVar(var::FlagMode, mode::Offline, "Delayed Stop completed");
  eventlog("*** Cluster shutdown complete ***");
  eventlog("*** DROMA_ZOLM Stopped ***");
  return my_rc;
}

void DROMA_ZOLM::selectResource(ResBase* object) {
  // Clearing first makes the object the only one selected; otherwise the next request would also
  // reach whatever an earlier operation had selected. There is no return value, so callers must
  // look at my_rc afterwards.
  if (!stepOk(my_zolme->Qel_Ins_Clear_Resource_Selection(), "SelectResource", object,
              "SelectResource: Clear_Resource_Selection failed")) {
    return;
  }
  std::string name = nameOf(object);
  char* names[] = {name.data()};
  const Qel_String_Array_Structure array{1, names};
  stepOk(my_zolme->Qel_Ins_Add_By_Name(&array), "SelectResource, Processing", object, "Add_By_Name failed", RC_NOGO);
}

// The list is used up: whichever way this returns, a list that was passed in is empty afterwards.
// The list object itself is not deleted.
void DROMA_ZOLM::selectTrees(std::list<void*>* roots) {
  log("SelectTrees: Entering");
  if (!stepOk(my_zolme->Qel_Ins_Clear_Resource_Selection(), "SelectTrees", static_cast<const char*>(nullptr),
              "SelectTrees: Clear_Resource_Selection failed")) {
    if (roots != nullptr) roots->clear();
    return;
  }
  std::vector<std::string> names;
  auto addNames = [&] {
    std::vector<char*> texts;
    // The pointers are taken only once the block is complete, because a push_back on names can
    // move the strings and leave earlier pointers dangling. Clearing names afterwards starts the
    // next block.
    for (std::string& n : names) texts.push_back(n.data());
    const Qel_String_Array_Structure array{static_cast<int>(texts.size()), texts.data()};
    stepOk(my_zolme->Qel_Ins_Add_By_Name(&array), "SelectTrees", static_cast<const char*>(nullptr),
           "SelectTrees: Add_By_Name failed");
    names.clear();
  };
  while (roots != nullptr && !roots->empty() && my_rc == RC_OK) {
    ResBase* top = topOf(static_cast<Root*>(roots->front()));
    roots->pop_front();
    log("SelectTrees: Selecting resource", top);
    names.push_back(nameOf(top));
    // Names go to the engine in blocks of ten: 23 roots give blocks of 10, 10 and 3, while 20 give
    // two blocks and nothing for the step after the loop. A failed block sets my_rc, which ends
    // the loop and skips the rest.
    if (names.size() == 10) {
      log("SelectTrees: Selecting block of 10");
      addNames();
    }
  }
  if (!names.empty() && my_rc == RC_OK) {
    log("SelectTrees: Selecting odd group of", static_cast<long>(names.size()));
    addNames();
  }
  if (roots != nullptr) roots->clear();
  log("SelectTrees: Complete");
}

// A defined or changed tree shows no problem in this system.
ZOLM_RC DROMA_ZOLM::verifyTree(Root* root, std::list<void*>* problems) {
  (void)root;
  (void)problems;
  // A constant, not my_rc: an error left by an earlier operation does not show here, and the
  // problems list is not touched.
  return RC_OK;
}
