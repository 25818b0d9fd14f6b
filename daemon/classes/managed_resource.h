// The control points of NRV.ManagedResource: the class control point (its registry tables, the
// resource control points of its rows, the registration retry timer of the rebuild, the define
// of a managed resource) and one resource control point per managed resource, which keeps its
// automation details (with the active constituent), configuration validity and hold mark, links
// to the resource's model object, and serves the resource's attribute changes and its actions.
// Threads: see control_point_base.h; setAutoDetails is called by the engine thread.
#pragma once

#include <atomic>
#include <string>

#include "daemon/classes/policy_class.h"

class DefinitionScan;
class Resource;
class ResTime;
struct ManagedValues;

class ManagedResourceRccp : public PolicyRccp {
 public:
  ManagedResourceRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, ModelStore* droma);
  // Named by the text of the row's ManagedResource handle (empty when absent).
  void createRCP(const zq_resource_handle_t* handle, const rm_attribute_value* values, unsigned count) override;
  // The define (managed_resource_define.cc): admission, the check of the request, then on the
  // master the group, the verification of the automated resource, one replicated update with the
  // new row, the model object, the answer and the report of ResourceDefined; during a whole-policy
  // replacement the row is staged in the replacement's update instead.
  void defineResource(qopl_rmf2v::RMDefineResourceResponse* response, const zq_structured_data_t* options,
                      const rm_attribute_value* values, unsigned count) override;
  // Builds the model objects of every row (mode 0; other modes, a per-resource retry, rebuild
  // nothing), registering the resources' events; a row no group can hold, or whose real resource
  // RMC reported missing, is deleted from the registry.
  void createRsrc(unsigned int mode, zq_resource_handle_t rh);

 protected:
  DROMARcp* newRcp(const zq_resource_handle_t* handle, const char* name, unsigned variety) override;
  ResTime* pItsRegRetry = nullptr;

 private:
  void defineOnMaster(qopl_rmf2v::RMDefineResourceResponse* response, const DefinitionScan& scan,
                      const ManagedValues& m);
  void defineReplacing(qopl_rmf2v::RMDefineResourceResponse* response, const DefinitionScan& scan,
                       const ManagedValues& m);
};

class ManagedResourceRcp : public DROMARcp {
 public:
  ManagedResourceRcp(const zq_resource_handle_t* handle, ManagedResourceRccp* rccp, const char* name = nullptr,
                     unsigned variety = 0);
  // The model object no longer refers to a control point that goes.
  ~ManagedResourceRcp() override;

  ManagedResourceRccp* getRccp() const { return static_cast<ManagedResourceRccp*>(RMRcp::getRccp()); }
  void setpRsrc(Resource* resource) { pRsrc = resource; }
  Resource* getpRsrc() const { return pRsrc; }
  bool isOnHold() const { return onHold; }
  // While on hold, changes are refused (2621-120); the rebuild clears it.
  void setOnHold(bool hold) { onHold = hold; }
  // The first min(count, 7) automation states and the active constituent (its eighth element);
  // reported as AutomationDetails.
  void setAutoDetails(const int* values, const char* constituent, unsigned count);

  // A change of the resource's attributes (managed_resource_change.cc).
  void setAttributeValues(qopl_rmf2v::RMAttributeIdResponse* response, const rm_attribute_value* values,
                          unsigned count) override;
  // The resource actions (resource_actions.cc): 0 SubmitRequest, 1 ListRequest.
  void invokeAction(qopl_rmf2v::RMActionResponse* response, int index, const zq_structured_data_t* input) override;
  void submitRequest(qopl_rmf2v::RMActionResponse* response, int index, const zq_structured_data_t* input,
                     const char* actionName);
  void listRequest(qopl_rmf2v::RMActionResponse* response, int index, const zq_structured_data_t* input,
                   const char* actionName);

 private:
  std::atomic<Resource*> pRsrc{nullptr};
  std::atomic<bool> onHold{false};
};
