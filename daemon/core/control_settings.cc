// Control settings of the automation manager (automation mode, operational flags, enabled
// publishers, excluded nodes) handed to the engine as work items, the excluded-node lists of
// resource groups, and node coordination's forced exclusions.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/resource.h"
#include "daemon/core/class_info.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/registry_write.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/versions.h"
#include "daemon/core/worker.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

bool holds(const ObjList& list, void* entry) { return std::find(list.begin(), list.end(), entry) != list.end(); }

constexpr int kExcludedNodesAttr = 4;  // NRV.DROMAControl's ExcludedNodes
constexpr int kExcludedListAttr = 7;   // NRV.ResourceGroup's ExcludedList

// The list's entries are untyped pointers and the cast checks nothing, so it must hold ResBase
// pointers only, as RG::updExcludedNodes stores them.
std::vector<ResBase*> objectsOf(const ObjList& list) {
  std::vector<ResBase*> out;
  for (void* e : list) out.push_back(static_cast<ResBase*>(e));
  return out;
}

}  // namespace

// The queue runs its blocks on the engine thread and keeps what the engine was told.
bool DROMA::doZOLMWork(ResWork* pWork, bool internal) {
  // Null work, or a context without an engine queue, gives false and nothing is handed over.
  EngineQueue* engine = context().engineQueue;
  return pWork != nullptr && engine != nullptr && engine->doZOLMWork(pWork, internal);
}

// ---- the control class's settings ----

void DROMA::updAutomation(bool ctl) {
  // Returns when the mode already matches the request. With its_Automation 1 and ctl true, false
  // != true holds and nothing is queued; with ctl false, false != false fails, so the mode becomes
  // 0 and STOP_ZOLM is queued.
  if ((its_Automation == 0) != ctl) {
    droma_trace(TR_INFO, 1, 850, "DROMA::updAutomation() No need to reset engine's automation mode (its_Automation = %d).",
                static_cast<int>(its_Automation));
    return;
  }
  setAutomation(ctl ? 1 : 0);
  queueEngineWork(ctl ? START_ZOLM : STOP_ZOLM);
}

// Unlike updAutomation, this compares nothing: each call stores the flags and queues the work,
// even for an unchanged value.
void DROMA::updOperationalFlags(uint32_t flags) {
  setOperationalFlags(flags);
  queueEngineWork(SET_OPERATIONAL_FLAGS, static_cast<workparm_t>(flags));
}

void DROMA::updEnablePublishers(const char* publisher) {
  const char* text = publisher != nullptr ? publisher : "";
  droma_trace(TR_INFO, 1, 851, "DROMA::updEnablePublishers() %s", *text != '\0' ? text : " ");
  if (!codeEnabled(context(), DROMA_1_2_0_0)) {
    droma_trace(TR_INFO, 1, 852, "Enable Publisher mode is not enabled... < DROMA_1_2_0_0");
    return;
  }
  // A null publisher counts as the empty text on both sides, so going from none to empty queues
  // nothing.
  if (std::strcmp(its_Publishers != nullptr ? its_Publishers : "", text) == 0) return;
  // The work item carries only a pointer and runs later on the engine thread, so it needs text
  // that outlives the caller's. The copy goes with the item and is not freed here.
  char* copy = strdup(text);
  if (copy == nullptr) die(this, 1, __LINE__, __FILE__);
  queueEngineWork(SET_PUBLISHER, reinterpret_cast<workparm_t>(copy));
}

// Takes ownership of nodes: the list is either deleted here or kept as its_ExcludedList, so the
// caller must not delete it. Null means the same as an empty list. The engine gets only the
// consequences: with {A, B} stored and {B, C} passed, A is queued for INCLUDE_NODE, and B and C
// for EXCLUDE_NODE.
void DROMA::updExcludedNodes(std::list<Node*>* nodes) {
  its_ExcludedLock.lock();
  std::list<Node*>* current = its_ExcludedList;
  bool newEmpty = nodes == nullptr || nodes->empty();
  bool currentEmpty = current == nullptr || current->empty();
  if (newEmpty && currentEmpty) {
    its_ExcludedLock.unlock();
    delete nodes;
    return;
  }
  int k = 0;
  for (Node* n : nodes ? *nodes : std::list<Node*>()) droma_trace(TR_INFO, 2, 853, " Nodes[%d] = %p", k++, static_cast<void*>(n));
  std::list<Node*> include;
  for (Node* n : currentEmpty ? std::list<Node*>() : *current) {
    // newEmpty is tested first, so a null nodes is never dereferenced; with an empty new list
    // every current node is included again.
    if (newEmpty || std::find(nodes->begin(), nodes->end(), n) == nodes->end()) include.push_back(n);
  }
  its_ExcludedList = nodes;
  its_ExcludedLock.unlock();
  k = 0;
  for (Node* n : include) {
    droma_trace(TR_INFO, 2, 854, " DiffNodes[%d] = %p", k++, static_cast<void*>(n));
    n->queueEngineWork(INCLUDE_NODE);
  }
  // Nodes that were already on the old list are queued again too; only the inclusions are a
  // difference of the two lists.
  for (Node* n : newEmpty ? std::list<Node*>() : *nodes) n->queueEngineWork(EXCLUDE_NODE, 1);
  delete current;
}

// Hands out a copy made under the lock, so a caller can walk it while updExcludedNodes replaces
// and deletes the stored list. The Node objects themselves are shared.
std::list<Node*> DROMA::excludedListCopy() {
  its_ExcludedLock.lock();
  std::list<Node*> copy = its_ExcludedList != nullptr ? *its_ExcludedList : std::list<Node*>();
  its_ExcludedLock.unlock();
  return copy;
}

// Drops the node from the daemon-wide list and writes what remains to the registry. It queues no
// engine work, unlike the group's method of the same name.
void DROMA::rmvExcludedNode(Node* pNode) {
  its_ExcludedLock.lock();
  if (its_ExcludedList == nullptr || its_ExcludedList->empty()) {
    its_ExcludedLock.unlock();
    droma_trace(TR_INFO, 2, 862, "DROMA::rmvExcludedNode() entered and leaving.. its_ExcludedList is NULL or empty.");
    return;
  }
  size_t before = its_ExcludedList->size();
  its_ExcludedList->remove(pNode);
  // An unchanged size means the node was not listed, and the registry is left alone.
  if (its_ExcludedList->size() == before) {
    its_ExcludedLock.unlock();
    return;
  }
  // The remaining nodes are copied under the lock so that the registry write runs without holding
  // it.
  std::vector<ResBase*> remaining(its_ExcludedList->begin(), its_ExcludedList->end());
  its_ExcludedLock.unlock();
  zq_array_t* array = handleArrayOf(remaining);
  // The value only points to array, which therefore is freed after the write has returned.
  rm_attribute_value value{kExcludedNodesAttr, ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = array}};
  registryWriteQuietly(this, "DROMA::rmvExcludedNode", [&](qopl_rmf2v::RMVerUpd& reg) {
    reg.chgClass(REG_DROMACONTROL, &value, 1, nullptr);
  });
  freeHandleArray(array);
}

// Accepts a resource whose class is the equivalency's member class and which is not already a
// managed resource of the model. A rejected one is linked with the equivalency in both directions
// as invalid. Null arguments give false without any link.
bool DROMA::verifyDynamicSelectRes(ResBase* pRes, ResBase* pContainerRes) {
  droma_trace(TR_INFO, 3, 863, "verifyDynamicSelectRes entered");
  if (pRes == nullptr || pContainerRes == nullptr) return false;
  // Unchecked cast: the container must be an Equivalency.
  auto* equ = static_cast<Equivalency*>(pContainerRes);
  ClassInfo* cls = findClassByName(equ->getMbrClass());
  bool valid = cls != nullptr && cls->getClassId() == cu_get_resource_class_id_1(pRes->getRsrcHndl());
  if (valid) {
    ResBase* managed = findRsrcByRH(LISTMGDRSRC, pRes->getRsrcHndl());
    // A handle that the model does not know, or knows as another kind, passes this test.
    valid = !(managed != nullptr && managed->getKind() == RESOURCE && static_cast<Resource*>(managed)->isMgdRes(true));
  }
  if (!valid) {
    droma_trace(TR_INFO, 1, 864, "verifyDynamicSelectRes:Invalid Equivalency Resource .. %s",
                pRes->getName(true) ? pRes->getName(true) : "");
    equ->chgResinList(CHG_ADD, INVALID_RES, pRes, false, false);
    pRes->chgResinList(CHG_ADD, EQUIV_INVALID_RES, equ, false, false);
  }
  droma_trace(TR_INFO, 3, 865, "verifyEquSelectRes leaving");
  return valid;
}

// ---- node coordination ----

bool DROMA::RMCUpd(chgd_t chg, Node* pNode) {
  // Returns whether the node's exclusion now matches the change: CHG_DELETE excludes it, CHG_ADD
  // includes it, and other changes give false.
  if (pNode == nullptr) return false;
  bool settled = false;
  const char* name = pNode->getName(true) ? pNode->getName(true) : "";
  EngineQueue* engine = context().engineQueue;
  if (chg == CHG_DELETE) {
    droma_trace(TR_INFO, 1, 855, "DROMA::RMCUpd() remove node %s", name);
    if (pNode->isTouched() && pNode->checkExcluded(true)) {
      settled = true;
    } else {
      // An untouched node is settled without asking the engine. A touched one needs RC_OK from it,
      // so without an engine queue it stays unsettled and its excluded mark is not changed.
      settled = !pNode->isTouched() || (engine != nullptr && engine->invokeZOLM(EXCLUDE_IF, true, pNode, 0) == RC_OK);
      if (settled) pNode->setExcluded(true, true);
    }
  } else if (chg == CHG_ADD) {
    droma_trace(TR_INFO, 1, 856, "DROMA::RMCUpd() add node %s", name);
    if (pNode->isTouched() && !pNode->checkExcluded(false)) {
      settled = true;
    } else {
      settled = !pNode->isTouched() || (engine != nullptr && engine->invokeZOLM(INCLUDE_NODE, true, pNode) == RC_OK);
      if (settled) pNode->setExcluded(false, true);
    }
  }
  droma_trace(TR_INFO, 1, 857, "DROMA::RMCUpd() %s node %s: %s", getChgName(chg), name, settled ? "settled" : "not settled");
  return settled;
}

// ---- a group's excluded nodes ----

void ResBase::rmvExcludedNode(Node*) { droma_trace(TR_INFO, 3, 858, "ResBase::rmvExcludedNode() %s: none kept", nameText()); }
void ResBase::setExcludedList(zq_array_t*) { droma_trace(TR_INFO, 3, 859, "ResBase::setExcludedList() %s: none kept", nameText()); }
void ResBase::updExcludedNodes() { droma_trace(TR_INFO, 3, 860, "ResBase::updExcludedNodes() %s: none kept", nameText()); }

// Keeps the group's own copy of the handles and the back links from the nodes to this group. The
// old links go first, because the old handles are needed to find their nodes. The caller keeps its
// array.
void RG::setExcludedList(zq_array_t* excluded) {
  if (RGExcludedList != nullptr) {
    for (uint32_t i = 0; i < RGExcludedList->count; ++i) {
      ResBase* node =
          its_pDROMA ? its_pDROMA->findRsrcByRH(LISTNODE, RGExcludedList->elems[i].ptr_rsrc_handle) : nullptr;
      if (node != nullptr && node->hasPtr(RG_EXCLUDEDNODES, false)) {
        node->chgResinList(CHG_REMOVE, RG_EXCLUDEDNODES, this, false, false);
      }
    }
    zq_free_value(ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = RGExcludedList});
    // Cleared before the early return below, so an empty or null new list leaves no pointer to
    // freed memory.
    RGExcludedList = nullptr;
  }
  if (excluded == nullptr || excluded->count == 0) return;
  bool ok = true;
  RGExcludedList = zq_copy_value(ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = excluded}, &ok).ptr_array;
  if (!ok) die(its_pDROMA, 1, __LINE__, __FILE__);
  for (uint32_t i = 0; i < RGExcludedList->count; ++i) {
    ResBase* node = its_pDROMA ? its_pDROMA->findRsrcByRH(LISTNODE, RGExcludedList->elems[i].ptr_rsrc_handle) : nullptr;
    if (node != nullptr) node->chgResinList(CHG_ADD, RG_EXCLUDEDNODES, this, false, false);
  }
}

// Rebuilds the node list from the handles in RGExcludedList, so it belongs after setExcludedList.
// Without handles the list stays null, but the engine is still told.
void RG::updExcludedNodes() {
  lock();
  ObjList* old = RGExcludedNodes;
  RGExcludedNodes = nullptr;
  unlock();
  delete old;
  if (RGExcludedList != nullptr && its_pDROMA != nullptr) {
    auto* nodes = new ObjList();
    for (uint32_t i = 0; i < RGExcludedList->count; ++i) {
      ResBase* node = its_pDROMA->findRsrcByRH(LISTNODE, RGExcludedList->elems[i].ptr_rsrc_handle);
      // Handles without a node in the model are skipped, so the list can be shorter than the
      // array.
      if (node == nullptr) continue;
      droma_trace(TR_INFO, 3, 861, "  ExcludedNodes[%d] = %p", static_cast<int>(i), static_cast<void*>(node));
      nodes->push_back(node);
    }
    // The list is filled before it is published, so holders of the lock see either none or the
    // complete one.
    lock();
    RGExcludedNodes = nodes;
    unlock();
  }
  setModified(128);
  queueEngineWork(MODIFY_ATTRIBUTES);
}

void RG::rmvExcludedNode(Node* pNode) {
  lock();
  // A node that is not listed causes neither a registry write nor engine work.
  if (RGExcludedNodes == nullptr || !holds(*RGExcludedNodes, pNode)) {
    unlock();
    return;
  }
  RGExcludedNodes->remove(pNode);
  std::vector<ResBase*> remaining = objectsOf(*RGExcludedNodes);
  unlock();
  zq_array_t* array = handleArrayOf(remaining);
  // The whole attribute is replaced: removing B from {A, B, C} writes {A, C}.
  rm_attribute_value value{kExcludedListAttr, ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = array}};
  registryWriteQuietly(its_pDROMA, "RG::rmvExcludedNode", [&](qopl_rmf2v::RMVerUpd& reg) {
    reg.chgResource(REG_RESOURCEGROUP, &rsrcHndl, &value, 1, nullptr);
  });
  freeHandleArray(array);
  setModified(128);
  queueEngineWork(MODIFY_ATTRIBUTES);
}
