// The class control point of NRV.Application: define and undefine checks, the coordination
// action configCoordinationAll, the class's quantum attributes and the making of resources.
//
// Threads: framework slots on its request threads, several at once.
#pragma once

#include "globalres/application_class.h"
#include "platform/rmfg/rm_ag_control_points.h"

class SontorRmcp;
class ApplicationRcp;

class ApplicationRccp : public qopl_rmf2v::RMAgRccp {
 public:
  // flags get RMAG_AGGREGATES added; the control points of every stored resource are made.
  ApplicationRccp(const RMClassDef* classDef, SontorRmcp* rmcp, unsigned flags);

  qopl_rmf2v::RMAgRcp* createRCP(zq_resource_handle_t* handle, rm_attribute_value* values, unsigned count) override;
  void validateDefineParms(const rm_attribute_value* values, unsigned count, const zq_structured_data_t* options,
                           cu_error_t** error) override;
  void validateSetClassParms(const rm_attribute_value* values, cu_error_t** errors, unsigned count) override;
  void refreshConfig(qopl_rmf2v::RMSimpleResponse* response) override;
  void reportDynAttributeValues(const int* ids, unsigned count, qopl_rmf2v::RMAgAttrResponse* response) override;
  void newResourceApplied(const zq_resource_handle_t* handle, const rm_attribute_value* values, unsigned count,
                          const zq_structured_data_t* options) override;
  void delResourceApplied(const zq_resource_handle_t* handle, const zq_structured_data_t* options) override;
  void delResourceCommitted(const zq_resource_handle_t* handle, const zq_structured_data_t* options) override;
  void invokeClassAction(qopl_rmf2v::RMActionResponse* response, int actionId, const zq_structured_data_t* input) override;
  void invokeCoordinationAction(qopl_rmf2v::RMActionResponse* response, int actionId, const zq_structured_data_t* input) override;

  SontorRmcp* getRmcp() const;

 private:
  // The state a local resource is in: the framework's when OpState is monitored, else the
  // monitor's result.
  static rmc_opstate_t currentState(ApplicationRcp* rcp);
};
