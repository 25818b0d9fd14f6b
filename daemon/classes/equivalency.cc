/*
 * Sets up the control points of the equivalency class and connects them to the model. The class
 * control point hands its report table to the base class and builds a resource control point for
 * each row, named by the row's Name. Each of those holds an atomic link to its model object, from
 * which the two member lists are built on request; other values come from the base class.
 */
#include "daemon/classes/equivalency.h"

#include "daemon/core/model_store.h"
#include "daemon/core/equivalency.h"

namespace {

using S = ReportSource;
// The number opening each group is its entry count and must match the list behind it. The nine
// entries of the last group correspond to attribute ids 0 (the handle) to 8 (Subscription).
const ClassReports kReports = {
    {3, {S::ONE, S::ONE, S::ONE}},
    {1, {S::REGISTRY}},
    {5, {S::CONFIG_CHANGED, S::VALID_MEMBERS, S::INVALID_MEMBERS, S::AUTO_DETAILS, S::CONFIG_VALIDITY}},
    {9,
     {S::OWN_HANDLE, S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY,
      S::REGISTRY}},
};

}  // namespace

EquivalencyRccp::EquivalencyRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, ModelStore* droma)
    : PolicyRccp(className, type, rmcp, droma, equivalencyTables, kReports, EQMAP, "new EquivalencyRcp") {
  buildRcps<EquivalencyRcp>(this, "new EquivalencyRcp");
}

void EquivalencyRccp::createRCP(const zq_resource_handle_t* handle, const rm_attribute_value* values, unsigned count) {
  createRcpNamedByText<EquivalencyRcp>(this, "new EquivalencyRcp", handle, values, count, 2);
}

Equivalency* EquivalencyRccp::findRsrcByName(const char* name) {
  if (name == nullptr || pItsStore == nullptr) return nullptr;
  return static_cast<Equivalency*>(pItsStore->findRsrcByName(LISTEQU, name, nullptr));
}

EquivalencyRcp::EquivalencyRcp(const zq_resource_handle_t* handle, EquivalencyRccp* rccp, const char* name,
                               unsigned variety)
    : DROMARcp(handle, rccp, name, variety) {
  itsAutoDetailsSD = newAutoDetails(nullptr);
}

EquivalencyRcp::~EquivalencyRcp() {
  if (Equivalency* equ = pEqu) equ->dropRcp(this);
}

void EquivalencyRcp::setAutoDetails(const int* values, unsigned count) { storeAutoDetails(values, count, nullptr, 3); }

ReportValue EquivalencyRcp::heldValue(ReportSource source, int id, zq_data_type_t type) {
  if (source != ReportSource::VALID_MEMBERS && source != ReportSource::INVALID_MEMBERS) {
    return DROMARcp::heldValue(source, id, type);
  }
  // Read once, so the null test and the use see the same pointer even if the link changes
  // meanwhile.
  Equivalency* equ = pEqu;
  if (equ == nullptr) return ReportValue::shallowArray(cu_ptr_empty_array);
  // The list returned is this method's to delete, which it does once bldArray has made the handle
  // array.
  ObjList* copy = equ->getPtr(source == ReportSource::VALID_MEMBERS ? MBRS : INVALID_RES, false, false);
  zq_array_t* handles = Equivalency::bldArray(copy);
  delete copy;
  return ReportValue::shallowArray(handles);
}

DROMARcp* EquivalencyRccp::newRcp(const zq_resource_handle_t* handle, const char* name, unsigned variety) {
  return new EquivalencyRcp(handle, this, name, variety);
}
