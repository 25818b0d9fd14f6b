// The control points of NRV.Equivalency: the class control point (its registry tables, the
// resource control points of its rows) and one resource control point per equivalency, which
// keeps its automation details and configuration validity, links to the equivalency's model
// object and reports its members and invalid resources from it.
// Threads: see control_point_base.h; setAutoDetails is called by the engine thread.
#pragma once

#include <atomic>

#include "daemon/classes/policy_class.h"

class Equivalency;

class EquivalencyRccp : public PolicyRccp {
 public:
  EquivalencyRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, DROMA* droma);
  // Named by the row's Name (empty when absent).
  void createRCP(const zq_resource_handle_t* handle, const rm_attribute_value* values, unsigned count) override;
  // Builds the model object of every row (the rebuild); an exception ends the equivalencies'
  // part of it.
  void createRsrc();
  // The equivalency of the model with that name (exact), or null; the list's own cursor is left
  // alone.
  Equivalency* findRsrcByName(const char* name);

 protected:
  DROMARcp* newRcp(const zq_resource_handle_t* handle, const char* name, unsigned variety) override;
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

 protected:
  // ValidSelectResources and InvalidResources: built from the linked equivalency; the empty
  // array while none is linked.
  ReportValue heldValue(ReportSource source, int id, zq_data_type_t type) override;

 private:
  std::atomic<Equivalency*> pEqu{nullptr};
};
