#include "daemon/classes/equivalency.h"

EquivalencyRccp::EquivalencyRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp,
                                 DROMA* droma)
    : DROMARccp(className, type, rmcp, droma, equivalencyTables) {
  buildRcps<EquivalencyRcp>(this, "new EquivalencyRcp");
}

void EquivalencyRccp::createRCP(const zq_resource_handle_t* handle, const rm_attribute_value* values,
                                unsigned count) {
  createRcpNamedByText<EquivalencyRcp>(this, "new EquivalencyRcp", handle, values, count, 2);
}

EquivalencyRcp::EquivalencyRcp(const zq_resource_handle_t* handle, EquivalencyRccp* rccp, const char* name,
                               unsigned variety)
    : DROMARcp(handle, rccp, name, variety), itsAutoDetailsSD(newAutoDetails(nullptr)) {}

EquivalencyRcp::~EquivalencyRcp() { zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = itsAutoDetailsSD}); }

rm_attribute_value_t EquivalencyRcp::getDynAttrForTest(int index) {
  std::lock_guard<std::mutex> g(its_Lock);
  switch (index) {
    case 3: return {index, ZQ_SD_PTR, {.ptr_sd = itsAutoDetailsSD}};
    case 4: return {index, ZQ_CHAR_PTR, {.ptr_char = pItsConfigValid.data()}};
    default: return {index, ZQ_NONE, {}};
  }
}
