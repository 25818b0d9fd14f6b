/*
 * Creates the control points of resource groups and keeps the state each one reports. A new value
 * enters through setDynAttrValue or setAutoDetails, is stored, and is then reported by its id.
 * heldValue supplies the operational state, top group and move status for a report and leaves the
 * other sources to the base class. its_Lock guards the move status pointer between the threads
 * that set it and those that report it.
 */
#include "daemon/classes/resource_group.h"

#include "daemon/core/resource_group.h"

namespace {

using S = ReportSource;
// Each row gives a count and then that many sources. In the third row the position is the id used
// below: 1 is OP_STATE, 3 AUTO_DETAILS, 4 MOVE_STATUS.
const ClassReports kReports = {
    {3, {S::ONE, S::ONE, S::ONE}},
    {3, {S::REGISTRY, S::REGISTRY, S::REGISTRY}},
    {6, {S::CONFIG_CHANGED, S::OP_STATE, S::TOP_GROUP, S::AUTO_DETAILS, S::MOVE_STATUS, S::CONFIG_VALIDITY}},
    {12,
     {S::OWN_HANDLE, S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY,
      S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY}},
};

}  // namespace

ResourceGroupRccp::ResourceGroupRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, ModelStore* droma)
    : PolicyRccp(className, type, rmcp, droma, resourceGroupTables, kReports, RGMAP, "new ResourceGroupRcp") {
  buildRcps<ResourceGroupRcp>(this, "new ResourceGroupRcp");
}

void ResourceGroupRccp::createRCP(const zq_resource_handle_t* handle, const rm_attribute_value* values,
                                  unsigned count) {
  createRcpNamedByText<ResourceGroupRcp>(this, "new ResourceGroupRcp", handle, values, count, 2);
}

ResourceGroupRcp::ResourceGroupRcp(const zq_resource_handle_t* handle, ResourceGroupRccp* rccp, const char* name,
                                   unsigned variety)
    : DROMARcp(handle, rccp, name, variety) {
  itsAutoDetailsSD = newAutoDetails(nullptr);
}

ResourceGroupRcp::~ResourceGroupRcp() {
  // Loads the atomic pointer once, so the test and the call use the same group.
  if (RG* group = pRG) group->dropRcp(this);
  zq_free_value(ZQ_SD_PTR, zq_value_t{.ptr_sd = itspMoveStatus});
}

void ResourceGroupRcp::setDynAttrValue(int id, zq_value_t* value) {
  if (value == nullptr) return;
  switch (id) {
    case 1:
      itsOpState = value->val_uint32;
      break;
    case 2:
      // Returns past the reportOne call below, which only ids 1 and 4 reach.
      return storeTextAndReport(pItsTopGroup, 2, value);
    case 4: {
      zq_value_t copy = copyValue(ZQ_SD_PTR, *value);
      {
        std::lock_guard<std::mutex> g(its_Lock);
        // After the swap copy holds the former status, which is freed once the lock is released.
        std::swap(itspMoveStatus, copy.ptr_sd);
      }
      zq_free_value(ZQ_SD_PTR, copy);
      break;
    }
    case 5:
      return storeTextAndReport(pItsConfigValid, 5, value);
    default:
      return;
  }
  reportOne(id);
}

void ResourceGroupRcp::setAutoDetails(const int* values, unsigned count) {
  storeAutoDetails(values, count, nullptr, 3);
}

ReportValue ResourceGroupRcp::heldValue(ReportSource source, int id, zq_data_type_t type) {
  switch (source) {
    case ReportSource::OP_STATE:
      return ReportValue::of(zq_value_t{.val_uint32 = itsOpState}, false);
    case ReportSource::TOP_GROUP: {
      std::lock_guard<std::mutex> g(its_Lock);
      return textValue(pItsTopGroup);
    }
    case ReportSource::MOVE_STATUS: {
      std::lock_guard<std::mutex> g(its_Lock);
      if (itspMoveStatus == nullptr) return ReportValue::none();
      // Copied under the lock, because a setter may free the held status right after swapping it
      // out.
      return ReportValue::of(copyValue(ZQ_SD_PTR, zq_value_t{.ptr_sd = itspMoveStatus}));
    }
    default:
      return DROMARcp::heldValue(source, id, type);
  }
}

DROMARcp* ResourceGroupRccp::newRcp(const zq_resource_handle_t* handle, const char* name, unsigned variety) {
  return new ResourceGroupRcp(handle, this, name, variety);
}
