// Three services of the singleton's cluster view: the excluded nodes (marking, removing an
// undefined node, the exclusion-complete report), the resource handles known not to exist, and
// the test of a resource an equivalency's select string picks up.
#include <algorithm>
#include <cstring>

#include "daemon/classes/class_tables.h"
#include "daemon/core/class_info.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "platform/cu/exception.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

constexpr int kExcludedNodesAttr = 4;

const char* nameOf(ResBase* o) { return o && o->getName(true) ? o->getName(true) : ""; }

}  // namespace

void DROMA::markNodeExcluded() {
  if (its_ExcludedList == nullptr) {
    its_ExcludedList = new std::list<Node*>();
  } else {
    its_ExcludedList->clear();
  }
  for (uint32_t i = 0; its_ExcludedNodes != nullptr && i < its_ExcludedNodes->count; ++i) {
    const zq_resource_handle_t* h = its_ExcludedNodes->elems[i].ptr_rsrc_handle;
    auto* node = h != nullptr ? static_cast<Node*>(findRsrcByRH(LISTNODE, h)) : nullptr;
    if (node == nullptr) continue;
    node->setExcluded(true, false);
    its_ExcludedList->push_back(node);
  }
  droma_trace(TR_INFO, 1, 1901, "DROMA::markNodeExcluded -  list elements #%d", static_cast<int>(its_ExcludedList->size()));
}

zq_array_t* DROMA::getExclusionComplete() {
  std::vector<uint32_t> complete;
  for (ResBase* o : snapshot(LISTNODE)) {
    auto* node = static_cast<Node*>(o);
    if (node->getExclusionComplete()) complete.push_back(node->getNodeNum());
  }
  zq_array_t* out = zq_alloc_array(static_cast<uint32_t>(complete.size()));
  if (out == nullptr) die(1, __LINE__, __FILE__);
  for (size_t i = 0; i < complete.size(); ++i) out->elems[i].val_uint32 = complete[i];
  return out;
}

void DROMA::addToNotExist(const zq_resource_handle_t& handle) {
  its_NotExistLock.lock();
  notExistRH.push_back(handle);
  its_NotExistLock.unlock();
}

bool DROMA::doesNotExist(const zq_resource_handle_t& handle) {
  its_NotExistLock.lock();
  bool listed = std::any_of(notExistRH.begin(), notExistRH.end(),
                            [&](const zq_resource_handle_t& h) { return cu_rsrcs_are_same_1(h, handle); });
  its_NotExistLock.unlock();
  return listed;
}

void DROMA::rmvExcludedNode(Node* pNode) {
  if (its_ExcludedList == nullptr || its_ExcludedList->empty()) {
    droma_trace(TR_INFO, 2, 1902,
                "DROMA::rmvExcludedNode() entered and leaving.. its_ExcludedList is NULL or empty.");
    return;
  }
  size_t before = its_ExcludedList->size();
  its_ExcludedList->remove(pNode);
  if (its_ExcludedList->size() == before) return;
  zq_array_t* handles = its_ExcludedList->empty() ? cu_ptr_empty_array
                                                  : zq_alloc_array(static_cast<uint32_t>(its_ExcludedList->size()));
  if (handles == nullptr) die(1, __LINE__, __FILE__);
  uint32_t i = 0;
  for (Node* n : *its_ExcludedList) {
    handles->elems[i++].ptr_rsrc_handle = zq_alloc_handle(*n->getRsrcHndl());
  }
  rm_attribute_value value{kExcludedNodesAttr, ZQ_RSRC_HANDLE_PTR_ARRAY, {}};
  value.rm_value.ptr_array = handles;
  droma_trace(TR_INFO, 1, 1903, "DROMA::rmvExcludedNode() node %u: %u excluded nodes written", pNode->getNodeNum(),
              handles->count);
  try {
    if (gpRMVerUpd != nullptr) gpRMVerUpd->chgClass(DROMACONTROL_CLASS_INDEX, &value, 1, nullptr);
  } catch (const qopl_base::CException& e) {
    droma_trace(TR_ERRORS, 1, 1904, "DROMA::rmvExcludedNode() the registry refused: %s", e.what());
  }
  if (handles != cu_ptr_empty_array) zq_free_value(ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = handles});
}

bool DROMA::verifyDynamicSelectRes(ResBase* pRes, ResBase* pContainerRes) {
  droma_trace(TR_INFO, 3, 1905, "verifyDynamicSelectRes entered");
  auto* equ = static_cast<Equivalency*>(pContainerRes);
  ClassInfo* memberClass = findClassByName(equ->getMbrClass());
  bool valid = memberClass != nullptr && cu_get_resource_class_id_1(pRes->getRsrcHndl()) == memberClass->getClassId();
  if (valid) {
    auto* managed = findRsrcByRH(LISTMGDRSRC, pRes->getRsrcHndl());
    valid = !(managed != nullptr && static_cast<Resource*>(managed)->isMgdRes(true));
  }
  if (!valid) {
    droma_trace(TR_INFO, 1, 1906, "verifyDynamicSelectRes:Invalid Equivalency Resource .. %s", nameOf(pRes));
    equ->chgResinList(CHG_ADD, INVALID_RES, pRes, false, false);
    pRes->chgResinList(CHG_ADD, EQUIV_INVALID_RES, equ, false, false);
  }
  droma_trace(TR_INFO, 3, 1907, "verifyEquSelectRes leaving");
  return valid;
}
