// The control points of NRV.ManagedRelationship: the class control point (its registry tables,
// the resource control points of its rows) and one resource control point per relationship,
// which keeps its configuration validity and whether its source is valid and links to the
// relationship's model object.
// Threads: see control_point_base.h; setDynAttrValue is called by the model's threads.
#pragma once

#include <atomic>

#include "daemon/classes/policy_class.h"

class ManagedRelationship;

class ManagedRelationshipRccp : public PolicyRccp {
 public:
  ManagedRelationshipRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, DROMA* droma);
  // Named by the row's Name, or by the text of its own handle when the row has none.
  void createRCP(const zq_resource_handle_t* handle, const rm_attribute_value* values, unsigned count) override;
  // Builds the relationship of every row whose source exists (all false: until the first row
  // whose control point already has a valid source); a row whose source is known not to exist
  // is deleted from the registry.
  void createRsrc(bool all);

 protected:
  DROMARcp* newRcp(const zq_resource_handle_t* handle, const char* name, unsigned variety) override;
};

class ManagedRelationshipRcp : public DROMARcp {
 public:
  ManagedRelationshipRcp(const zq_resource_handle_t* handle, ManagedRelationshipRccp* rccp, const char* name = nullptr,
                         unsigned variety = 0);
  // The model object no longer refers to a control point that goes.
  ~ManagedRelationshipRcp() override;

  ManagedRelationshipRccp* getRccp() const { return static_cast<ManagedRelationshipRccp*>(RMRcp::getRccp()); }
  void setpRel(ManagedRelationship* rel) { pRel = rel; }
  ManagedRelationship* getpRel() const { return pRel; }
  bool isValidSource() const { return validSource; }
  void setValidSource(bool valid) { validSource = valid; }

  // 1 ConfigValidity (string): a copy is stored and reported; other ids do nothing.
  void setDynAttrValue(int id, zq_value_t* value);

 private:
  std::atomic<ManagedRelationship*> pRel{nullptr};
  std::atomic<bool> validSource{true};
};
