// The control points of NRV.ResourceGroup: the class control point (its registry tables, the
// resource control points of its rows) and one resource control point per resource group, which
// keeps the group's reported state, top group, automation details, move status and configuration
// validity and links to the group's model object.
// Threads: see control_point_base.h; setDynAttrValue is called by the model's threads.
#pragma once

#include <atomic>
#include <string>

#include "daemon/classes/control_point_base.h"

class RG;

class ResourceGroupRccp : public DROMARccp {
 public:
  ResourceGroupRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, DROMA* droma);
  // Named by the row's Name (empty when absent).
  void createRCP(const zq_resource_handle_t* handle, const rm_attribute_value* values, unsigned count) override;
};

class ResourceGroupRcp : public DROMARcp {
 public:
  ResourceGroupRcp(const zq_resource_handle_t* handle, ResourceGroupRccp* rccp, const char* name = nullptr,
                   unsigned variety = 0);
  ~ResourceGroupRcp() override;

  ResourceGroupRccp* getRccp() const { return static_cast<ResourceGroupRccp*>(RMRcp::getRccp()); }
  void setpRG(RG* rg) { pRG = rg; }
  RG* getpRG() const { return pRG; }
  uint32_t getOpState() const { return itsOpState; }

  // 1 OpState (uint32), 2 TopGroup (string), 4 MoveStatus (structured data), 5 ConfigValidity
  // (string): stored and reported; other indexes change nothing. The caller keeps what it passes.
  void setDynAttrValue(int index, zq_value_t* value);
  rm_attribute_value_t getDynAttrForTest(int index) override;

 private:
  std::atomic<uint32_t> itsOpState{2};  // offline
  std::string pItsTopGroup;
  zq_structured_data_t* itsAutoDetailsSD;
  std::atomic<RG*> pRG{nullptr};
  zq_structured_data_t* itspMoveStatus = nullptr;
};
