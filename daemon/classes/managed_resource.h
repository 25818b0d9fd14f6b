// The control points of NRV.ManagedResource: the class control point (its registry tables, the
// resource control points of its rows, the registration retry timer of the rebuild) and one
// resource control point per managed resource, which keeps its automation details (with the
// active constituent), configuration validity and hold mark and links to the resource's model
// object.
// Threads: see control_point_base.h; setAutoDetails is called by the engine thread.
#pragma once

#include <atomic>
#include <string>

#include "daemon/classes/policy_class.h"

class Resource;
class ResTime;

class ManagedResourceRccp : public PolicyRccp {
 public:
  ManagedResourceRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, DROMA* droma);
  // Named by the text of the row's ManagedResource handle (empty when absent).
  void createRCP(const zq_resource_handle_t* handle, const rm_attribute_value* values, unsigned count) override;

 protected:
  DROMARcp* newRcp(const zq_resource_handle_t* handle, const char* name, unsigned variety) override;
  ResTime* pItsRegRetry = nullptr;
};

class ManagedResourceRcp : public DROMARcp {
 public:
  ManagedResourceRcp(const zq_resource_handle_t* handle, ManagedResourceRccp* rccp, const char* name = nullptr,
                     unsigned variety = 0);

  ManagedResourceRccp* getRccp() const { return static_cast<ManagedResourceRccp*>(RMRcp::getRccp()); }
  void setpRsrc(Resource* resource) { pRsrc = resource; }
  Resource* getpRsrc() const { return pRsrc; }
  bool isOnHold() const { return onHold; }
  // The first min(count, 7) automation states and the active constituent (its eighth element);
  // reported as AutomationDetails.
  void setAutoDetails(const int* values, const char* constituent, unsigned count);

 private:
  std::atomic<Resource*> pRsrc{nullptr};
  std::atomic<bool> onHold{false};
};
