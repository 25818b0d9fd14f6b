// ReplaceInfo: one definition staged during a whole-policy replacement, kept in the replacement
// map of its class under its name until the replacement ends or is abandoned. The fields the
// resource classes read: the handle and name of every entry, and by class the equivalency's member
// class, membership, selection string and policy; the group's member location, priority,
// allowed-node equivalency and nominal state; the managed resource's automated resource,
// mandatory value and group name; the relationship's source, targets, kind and condition; the
// variety of managed resources and relationships; the control point staged with it.
// Ownership: the entry owns its texts, handles and arrays (C allocations, freed with it).
// Threads: an entry is written once, before it enters its map; readers read it while the
// replacement that owns it runs.
#pragma once

#include <cstdint>

#include "platform/cu/cu_handle.h"
#include "platform/cu/cu_value.h"

namespace qopl_rmf2v {
class RMRcp;
}

struct ReplaceInfo {
  ReplaceInfo() = default;
  ~ReplaceInfo() {
    zq_free_value(ZQ_CHAR_PTR, zq_value_t{.ptr_char = pName});
    zq_free_value(ZQ_CHAR_PTR, zq_value_t{.ptr_char = pMbrClass});
    zq_free_value(ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = pMbr});
    zq_free_value(ZQ_CHAR_PTR, zq_value_t{.ptr_char = pSlctString});
    zq_free_value(ZQ_RSRC_HANDLE_PTR, zq_value_t{.ptr_rsrc_handle = pSourceRh});
    zq_free_value(ZQ_CHAR_PTR, zq_value_t{.ptr_char = pRg});
    zq_free_value(ZQ_RSRC_HANDLE_PTR, zq_value_t{.ptr_rsrc_handle = pSource});
    zq_free_value(ZQ_RSRC_HANDLE_PTR_ARRAY, zq_value_t{.ptr_array = pTarget});
    zq_free_value(ZQ_RSRC_HANDLE_PTR, zq_value_t{.ptr_rsrc_handle = pAllowedNodeRh});
  }
  ReplaceInfo(const ReplaceInfo&) = delete;
  ReplaceInfo& operator=(const ReplaceInfo&) = delete;

  zq_resource_handle_t rh{};
  char* pName = nullptr;
  // equivalency
  char* pMbrClass = nullptr;
  zq_array_t* pMbr = nullptr;
  char* pSlctString = nullptr;
  uint32_t policy = 0;
  // resource group (the allowed-node handle all zero when none was given)
  uint32_t mbrLoc = 0;
  uint32_t priority = 0;
  zq_resource_handle_t* pAllowedNodeRh = nullptr;
  uint32_t nState = 0;
  // managed resource
  zq_resource_handle_t* pSourceRh = nullptr;
  uint32_t mandatory = 0;
  char* pRg = nullptr;
  // relationship
  zq_resource_handle_t* pSource = nullptr;
  zq_array_t* pTarget = nullptr;
  uint32_t relation = 0;
  uint32_t condition = 0;
  // managed resource and relationship
  uint32_t variety = 1;
  qopl_rmf2v::RMRcp* rcp = nullptr;
};
