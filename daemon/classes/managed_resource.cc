/*
 * Creates the control points of managed resources and ties each one to its model object. The class
 * constructor passes tables and report sources to PolicyRccp, then builds the resource control
 * points; createRCP makes one for a given row. Each starts with automation details already in
 * place, which setAutoDetails later replaces, and its destructor tells the model object that it
 * goes.
 */
#include "daemon/classes/managed_resource.h"

#include "daemon/core/resource.h"

namespace {

using S = ReportSource;
const ClassReports kReports = {
    {3, {S::ONE, S::ONE, S::ONE}},
    {1, {S::REGISTRY}},
    {3, {S::CONFIG_CHANGED, S::AUTO_DETAILS, S::CONFIG_VALIDITY}},
    {7, {S::OWN_HANDLE, S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY}},
};

}  // namespace

ManagedResourceRccp::ManagedResourceRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp,
                                         ModelStore* droma)
    : PolicyRccp(className, type, rmcp, droma, managedResourceTables, kReports, MRMAP, "new ManagedResourceRcp") {
  buildRcps<ManagedResourceRcp>(this, "new ManagedResourceRcp");
}

void ManagedResourceRccp::createRCP(const zq_resource_handle_t* handle, const rm_attribute_value* values,
                                    unsigned count) {
  // Attribute 2 is the managed resource's handle, so the name is formatted from a handle and not
  // copied from a text attribute.
  RowIdentity row = scanRow(values, count, 2);
  std::string name = row.name != nullptr ? cu_format_rsrc_hndl_1(*row.name->rm_value.ptr_rsrc_handle) : "";
  createNamedRcp<ManagedResourceRcp>(this, "new ManagedResourceRcp", handle, name, row.variety);
}

ManagedResourceRcp::ManagedResourceRcp(const zq_resource_handle_t* handle, ManagedResourceRccp* rccp, const char* name,
                                       unsigned variety)
    : DROMARcp(handle, rccp, name, variety) {
  itsAutoDetailsSD = newAutoDetails("");  // no active constituent yet
}

ManagedResourceRcp::~ManagedResourceRcp() {
  // One read of the atomic link serves both the test and the call.
  if (Resource* resource = pRsrc) resource->dropRcp(this);
}

void ManagedResourceRcp::setAutoDetails(const int* values, const char* constituent, unsigned count) {
  storeAutoDetails(values, count, constituent != nullptr ? constituent : "", 1);
}

DROMARcp* ManagedResourceRccp::newRcp(const zq_resource_handle_t* handle, const char* name, unsigned variety) {
  return new ManagedResourceRcp(handle, this, name, variety);
}
