// Three services of the singleton's cluster view: the excluded nodes (marking, removing an
// undefined node, the exclusion-complete report), the resource handles known not to exist, and
// the test of a resource an equivalency's select string picks up.
#include <algorithm>
#include <cstring>

#include "daemon/core/class_info.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/messages.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "platform/cu/exception.h"
#include "platform/sr/rm_ver_upd.h"

void DROMA::markNodeExcluded() {
  its_ExcludedLock.lock();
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
  int count = static_cast<int>(its_ExcludedList->size());
  its_ExcludedLock.unlock();
  droma_trace(TR_INFO, 1, 1901, "DROMA::markNodeExcluded -  list elements #%d", count);
}

zq_array_t* DROMA::getExclusionComplete() {
  std::vector<uint32_t> complete;
  for (ResBase* o : snapshot(LISTNODE)) {
    auto* node = static_cast<Node*>(o);
    if (node->getExclusionComplete()) complete.push_back(node->getNodeNum());
  }
  zq_array_t* out = zq_alloc_array(static_cast<uint32_t>(complete.size()));
  if (out == nullptr) die(this, 1, __LINE__, __FILE__);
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
