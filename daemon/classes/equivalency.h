// The control points of NRV.Equivalency: the class control point (its registry tables, the
// resource control points of its rows) and one resource control point per equivalency, which
// keeps its automation details and configuration validity and links to the equivalency's model
// object.
// Threads: see control_point_base.h.
#pragma once

#include <atomic>

#include "daemon/classes/control_point_base.h"

class Equivalency;

class EquivalencyRccp : public DROMARccp {
 public:
  EquivalencyRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, DROMA* droma);
  // Named by the row's Name (empty when absent).
  void createRCP(const zq_resource_handle_t* handle, const rm_attribute_value* values, unsigned count) override;
};

class EquivalencyRcp : public DROMARcp {
 public:
  EquivalencyRcp(const zq_resource_handle_t* handle, EquivalencyRccp* rccp, const char* name = nullptr,
                 unsigned variety = 0);
  ~EquivalencyRcp() override;

  EquivalencyRccp* getRccp() const { return static_cast<EquivalencyRccp*>(RMRcp::getRccp()); }
  void setpEqu(Equivalency* equ) { pEqu = equ; }
  Equivalency* getpEqu() const { return pEqu; }
  rm_attribute_value_t getDynAttrForTest(int index) override;

 private:
  zq_structured_data_t* itsAutoDetailsSD;
  std::atomic<Equivalency*> pEqu{nullptr};
};
