/*
 * Creates the control points of relationships and ties each one to its model object. The class
 * constructor passes tables and report sources to PolicyRccp, then builds the resource control
 * points with buildRcps; createRCP makes one for a given row and newRcp makes the bare object. A
 * control point that goes tells its model object through the shared pRel link.
 */
#include "daemon/classes/managed_relationship.h"

#include "daemon/core/managed_relationship.h"

namespace {

using S = ReportSource;
// The leading number of each group is the length of its source list, so the two must change
// together.
const ClassReports kReports = {
    {3, {S::ONE, S::ONE, S::ONE}},
    {1, {S::REGISTRY}},
    {2, {S::CONFIG_CHANGED, S::CONFIG_VALIDITY}},
    {7, {S::OWN_HANDLE, S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY}},
};

}  // namespace

ManagedRelationshipRccp::ManagedRelationshipRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp,
                                                 ModelStore* droma)
    : PolicyRccp(className, type, rmcp, droma, managedRelationshipTables, kReports, RLMAP,
                 "new ManagedRelationshipRcp") {
  buildRcps<ManagedRelationshipRcp>(this, "new ManagedRelationshipRcp");
}

void ManagedRelationshipRccp::createRCP(const zq_resource_handle_t* handle, const rm_attribute_value* values,
                                        unsigned count) {
  // The handle's text is computed even for a row that has a Name; a null handle is formatted as a
  // zero handle instead of being dereferenced.
  createRcpNamedByText<ManagedRelationshipRcp>(this, "new ManagedRelationshipRcp", handle, values, count, 6,
                                               cu_format_rsrc_hndl_1(handle ? *handle : zq_resource_handle_t{}));
}

ManagedRelationshipRcp::ManagedRelationshipRcp(const zq_resource_handle_t* handle, ManagedRelationshipRccp* rccp,
                                               const char* name, unsigned variety)
    : DROMARcp(handle, rccp, name, variety) {}

ManagedRelationshipRcp::~ManagedRelationshipRcp() {
  // The atomic link is read once, so the test and the call use the same pointer.
  if (ManagedRelationship* rel = pRel) rel->dropRcp(this);
}

void ManagedRelationshipRcp::setDynAttrValue(int id, zq_value_t* value) {
  if (id == 1 && value != nullptr) storeTextAndReport(pItsConfigValid, 1, value);
}

DROMARcp* ManagedRelationshipRccp::newRcp(const zq_resource_handle_t* handle, const char* name, unsigned variety) {
  return new ManagedRelationshipRcp(handle, this, name, variety);
}
