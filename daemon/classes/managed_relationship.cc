#include "daemon/classes/managed_relationship.h"

ManagedRelationshipRccp::ManagedRelationshipRccp(const char* className, rm_object_type type,
                                                 qopl_rmf2v::RMRmcp* rmcp, DROMA* droma)
    : DROMARccp(className, type, rmcp, droma, managedRelationshipTables) {
  buildRcps<ManagedRelationshipRcp>(this, "new ManagedRelationshipRcp");
}

void ManagedRelationshipRccp::createRCP(const zq_resource_handle_t* handle, const rm_attribute_value* values,
                                        unsigned count) {
  createRcpNamedByText<ManagedRelationshipRcp>(this, "new ManagedRelationshipRcp", handle, values, count, 6,
                                               cu_format_rsrc_hndl_1(handle ? *handle : zq_resource_handle_t{}));
}

ManagedRelationshipRcp::ManagedRelationshipRcp(const zq_resource_handle_t* handle, ManagedRelationshipRccp* rccp,
                                               const char* name, unsigned variety)
    : DROMARcp(handle, rccp, name, variety) {}

void ManagedRelationshipRcp::setDynAttrValue(int index, zq_value_t* value) {
  if (index == 1) storeTextAndReport(pItsConfigValid, 1, value);
}

rm_attribute_value_t ManagedRelationshipRcp::getDynAttrForTest(int index) {
  std::lock_guard<std::mutex> g(its_Lock);
  if (index == 1) return {index, ZQ_CHAR_PTR, {.ptr_char = pItsConfigValid.data()}};
  return {index, ZQ_NONE, {}};
}
