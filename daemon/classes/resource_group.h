// The control points of NRV.ResourceGroup: the class control point (its registry tables, the
// resource control points of its rows, the define of a group) and one resource control point per
// resource group, which keeps the group's reported state, top group, automation details, move
// status and configuration validity, links to the group's model object and serves the group's
// attribute changes and actions.
// Threads: see control_point_base.h; setDynAttrValue is called by the model's threads,
// setAutoDetails by the engine thread.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "daemon/classes/policy_class.h"

class RG;

struct GroupValues;
class DefinitionScan;

class ResourceGroupRccp : public PolicyRccp {
 public:
  ResourceGroupRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, ModelStore* droma);
  // Named by the row's Name (empty when absent).
  void createRCP(const zq_resource_handle_t* handle, const rm_attribute_value* values, unsigned count) override;
  // Builds the model object of every row (the rebuild).
  void createRsrc();
  // The define of a group (resource_group_define.cc): admission, the check of the request, the
  // verification of its values, one replicated update with the new row, the model object, the
  // answer and the report of ResourceDefined.
  void defineResource(qopl_rmf2v::RMDefineResourceResponse* response, const zq_structured_data_t* options,
                      const rm_attribute_value* values, unsigned count) override;
  // The checks of a group staged during a replacement (no model object is looked at but the
  // nodes): the name among the staged groups (2621-050), the values (2621-054, 056, 057, 065),
  // and an AllowedNode that is absent or all zero, a node, or a staged equivalency of nodes
  // (2621-051), among the nodes of droma. Null, or the refusal (the caller releases it).
  static cu_error_t* verifyStaged(ModelStore& droma, const GroupValues& g);

 private:
  // On the lead of a replacement: the group checked, staged in the open update and mirrored.
  void defineReplacing(qopl_rmf2v::RMDefineResourceResponse* response, const DefinitionScan& scan,
                       const GroupValues& g);

 protected:
  DROMARcp* newRcp(const zq_resource_handle_t* handle, const char* name, unsigned variety) override;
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
  // (string): a copy is stored and the attribute reported; other ids, or no value, change
  // nothing. The caller keeps what it passes.
  void setDynAttrValue(int id, zq_value_t* value);
  // The first min(count, 7) automation states; reported as AutomationDetails.
  void setAutoDetails(const int* values, unsigned count);

  // A change of the group's attributes (resource_group_change.cc), in attribute mode.
  void setAttributeValues(qopl_rmf2v::RMAttributeIdResponse* response, const rm_attribute_value* values,
                          unsigned count) override;
  // How a change ended in action mode: CHANGED (or found nothing to change), REFUSED (each
  // refusal answered with ActionErrorResponse, the action completes), ANSWERED (admission
  // answered and completed the response).
  enum class ChangeOutcome { CHANGED, REFUSED, ANSWERED };
  // Called once the change owns the update, with the request's Subscription array: may replace
  // it by the array to write (the caller keeps that one); false when there is nothing to change.
  using SubscriptionsInUpdate = std::function<bool(zq_array_t*& subscriptions)>;
  // The change itself. Attribute mode: response given, actionResponse null; action mode (the
  // Subscribe action): response null, the action's index and response, which the action
  // completes unless admission refused the change.
  ChangeOutcome _setAttributeValues(qopl_rmf2v::RMAttributeIdResponse* response, const rm_attribute_value* values,
                                    unsigned count, int actionIndex, qopl_rmf2v::RMActionResponse* actionResponse,
                                    const SubscriptionsInUpdate& inUpdate = nullptr);

  // The resource actions (resource_actions.cc): 0 SubmitRequest, 1 ListRequest, 2 Subscribe,
  // 3 Unsubscribe.
  void invokeAction(qopl_rmf2v::RMActionResponse* response, int index, const zq_structured_data_t* input) override;
  void submitRequest(qopl_rmf2v::RMActionResponse* response, int index, const zq_structured_data_t* input,
                     const char* actionName);
  void listRequest(qopl_rmf2v::RMActionResponse* response, int index, const zq_structured_data_t* input,
                   const char* actionName);
  void subscribe(qopl_rmf2v::RMActionResponse* response, int index, const zq_structured_data_t* input,
                 const char* actionName);
  void unsubscribe(qopl_rmf2v::RMActionResponse* response, int index, const zq_structured_data_t* input,
                   const char* actionName);

 protected:
  ReportValue heldValue(ReportSource source, int id, zq_data_type_t type) override;

 private:
  std::atomic<uint32_t> itsOpState{2};  // offline
  std::string pItsTopGroup;
  std::atomic<RG*> pRG{nullptr};
  // A copy of the group's move status; null until the group first sets it.
  zq_structured_data_t* itspMoveStatus = nullptr;
};
