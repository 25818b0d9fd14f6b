#include "daemon/classes/managed_resource.h"

ManagedResourceRccp::ManagedResourceRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp,
                                         DROMA* droma)
    : DROMARccp(className, type, rmcp, droma, managedResourceTables) {
  buildRcps<ManagedResourceRcp>(this, "new ManagedResourceRcp");
}

void ManagedResourceRccp::createRCP(const zq_resource_handle_t* handle, const rm_attribute_value* values,
                                    unsigned count) {
  RowIdentity row = scanRow(values, count, 2);
  std::string name = row.name != nullptr ? cu_format_rsrc_hndl_1(*row.name->rm_value.ptr_rsrc_handle) : "";
  createNamedRcp<ManagedResourceRcp>(this, "new ManagedResourceRcp", handle, name, row.variety);
}

ManagedResourceRcp::ManagedResourceRcp(const zq_resource_handle_t* handle, ManagedResourceRccp* rccp,
                                       const char* name, unsigned variety)
    : DROMARcp(handle, rccp, name, variety), itsAutoDetailsSD(newAutoDetails("")) {}  // no active constituent yet

ManagedResourceRcp::~ManagedResourceRcp() { zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = itsAutoDetailsSD}); }

rm_attribute_value_t ManagedResourceRcp::getDynAttrForTest(int index) {
  std::lock_guard<std::mutex> g(its_Lock);
  switch (index) {
    case 1: return {index, ZQ_SD_PTR, {.ptr_sd = itsAutoDetailsSD}};
    case 2: return {index, ZQ_CHAR_PTR, {.ptr_char = pItsConfigValid.data()}};
    default: return {index, ZQ_NONE, {}};
  }
}
