#include "daemon/classes/resource_group.h"

ResourceGroupRccp::ResourceGroupRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp,
                                     DROMA* droma)
    : DROMARccp(className, type, rmcp, droma, resourceGroupTables) {
  buildRcps<ResourceGroupRcp>(this, "new ResourceGroupRcp");
}

void ResourceGroupRccp::createRCP(const zq_resource_handle_t* handle, const rm_attribute_value* values,
                                  unsigned count) {
  createRcpNamedByText<ResourceGroupRcp>(this, "new ResourceGroupRcp", handle, values, count, 2);
}

ResourceGroupRcp::ResourceGroupRcp(const zq_resource_handle_t* handle, ResourceGroupRccp* rccp, const char* name,
                                   unsigned variety)
    : DROMARcp(handle, rccp, name, variety), itsAutoDetailsSD(newAutoDetails(nullptr)) {}

ResourceGroupRcp::~ResourceGroupRcp() {
  zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = itsAutoDetailsSD});
  zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = itspMoveStatus});
}

void ResourceGroupRcp::setDynAttrValue(int index, zq_value_t* value) {
  switch (index) {
    case 1:
      itsOpState = value != nullptr ? value->val_uint32 : 0;
      report(1, ZQ_UINT32, zq_value_t{.val_uint32 = itsOpState});
      break;
    case 2: storeTextAndReport(pItsTopGroup, 2, value); break;
    case 4: {
      zq_value_t copy = zq_copy_value(ZQ_SD_PTR, value != nullptr ? *value : zq_value_t{});
      {
        std::lock_guard<std::mutex> g(its_Lock);
        std::swap(itspMoveStatus, copy.ptr_sd);
      }
      zq_free_value(ZQ_SD_PTR, copy);
      if (value != nullptr) report(4, ZQ_SD_PTR, *value);
      break;
    }
    case 5: storeTextAndReport(pItsConfigValid, 5, value); break;
    default: break;
  }
}

rm_attribute_value_t ResourceGroupRcp::getDynAttrForTest(int index) {
  std::lock_guard<std::mutex> g(its_Lock);
  switch (index) {
    case 1: return {index, ZQ_UINT32, {.val_uint32 = itsOpState}};
    case 2: return {index, ZQ_CHAR_PTR, {.ptr_char = pItsTopGroup.data()}};
    case 3: return {index, ZQ_SD_PTR, {.ptr_sd = itsAutoDetailsSD}};
    case 4:
      if (itspMoveStatus != nullptr) return {index, ZQ_SD_PTR, {.ptr_sd = itspMoveStatus}};
      break;
    case 5: return {index, ZQ_CHAR_PTR, {.ptr_char = pItsConfigValid.data()}};
    default: break;
  }
  return {index, ZQ_NONE, {}};
}
