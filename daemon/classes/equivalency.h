// The control points of NRV.Equivalency: the class control point (its registry tables, the
// resource control points of its rows, the define of an equivalency) and one resource control
// point per equivalency, which keeps its automation details and configuration validity, links to
// the equivalency's model object, reports its members and invalid resources from it and serves
// the equivalency's attribute changes.
// Threads: see control_point_base.h; setAutoDetails is called by the engine thread.
#pragma once

#include <atomic>
#include <vector>

#include "daemon/classes/policy_class.h"

class DefinitionScan;
class Equivalency;
struct EquValues;

class EquivalencyRccp : public PolicyRccp {
 public:
  EquivalencyRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, ModelStore* droma);
  // Named by the row's Name (empty when absent).
  void createRCP(const zq_resource_handle_t* handle, const rm_attribute_value* values, unsigned count) override;
  // Builds the model object of every row (the rebuild); a row that throws is left unbuilt and
  // the others are still built.
  void createRsrc();
  // Whether the last rebuild left the row of this handle unbuilt (rebuild thread only).
  bool rowUnbuilt(const zq_resource_handle_t* handle) const;
  // The equivalency of the model with that name (exact), or null; the list's own cursor is left
  // alone.
  Equivalency* findRsrcByName(const char* name);
  // The define (equivalency_define.cc): admission, the check of the request, then on the master
  // the verification with the resolution of the members, one replicated update with the new row,
  // the model object, the answer and the report of ResourceDefined; while a policy is replaced,
  // the row staged in the replacement (a definition that cannot be staged ends it).
  void defineResource(qopl_rmf2v::RMDefineResourceResponse* response, const zq_structured_data_t* options,
                      const rm_attribute_value* values, unsigned count) override;

 protected:
  DROMARcp* newRcp(const zq_resource_handle_t* handle, const char* name, unsigned variety) override;

 private:
  void defineOnMaster(qopl_rmf2v::RMDefineResourceResponse* response, const DefinitionScan& scan,
                      const EquValues& values);
  void defineReplacing(qopl_rmf2v::RMDefineResourceResponse* response, const DefinitionScan& scan,
                       const EquValues& values);

  std::vector<zq_resource_handle_t> its_UnbuiltRows;
};

class EquivalencyRcp : public DROMARcp {
 public:
  EquivalencyRcp(const zq_resource_handle_t* handle, EquivalencyRccp* rccp, const char* name = nullptr,
                 unsigned variety = 0);
  // The model object no longer refers to a control point that goes.
  ~EquivalencyRcp() override;

  EquivalencyRccp* getRccp() const { return static_cast<EquivalencyRccp*>(RMRcp::getRccp()); }
  void setpEqu(Equivalency* equ) { pEqu = equ; }
  Equivalency* getpEqu() const { return pEqu; }
  // The first min(count, 7) automation states; reported as AutomationDetails.
  void setAutoDetails(const int* values, unsigned count);

  // A change of the equivalency's attributes (equivalency_change.cc): each refused attribute is
  // answered; then the verification of a changed definition, the refusal to drop online members,
  // the row change, and after the commit the model, the dependent trees reported changed and the
  // engine's work items.
  void setAttributeValues(qopl_rmf2v::RMAttributeIdResponse* response, const rm_attribute_value* values,
                          unsigned count) override;

 protected:
  // ValidSelectResources and InvalidResources: built from the linked equivalency; the empty
  // array while none is linked.
  ReportValue heldValue(ReportSource source, int id, zq_data_type_t type) override;

 private:
  std::atomic<Equivalency*> pEqu{nullptr};
};
