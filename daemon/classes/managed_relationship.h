// The control points of NRV.ManagedRelationship: the class control point (its registry tables,
// the resource control points of its rows) and one resource control point per relationship,
// which keeps its configuration validity and whether its source is valid and links to the
// relationship's model object.
// Threads: see control_point_base.h; setDynAttrValue is called by the model's threads.
#pragma once

#include <atomic>

#include "daemon/classes/policy_class.h"

class DefinitionScan;
class ManagedRelationship;
struct RelValues;

class ManagedRelationshipRccp : public PolicyRccp {
 public:
  ManagedRelationshipRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, ModelStore* droma);
  // Named by the row's Name, or by the text of its own handle when the row has none.
  void createRCP(const zq_resource_handle_t* handle, const rm_attribute_value* values, unsigned count) override;
  // Builds the relationship of every row whose source exists; a row whose source is known not to
  // exist is deleted from the registry. all false (a resource taken on after the rebuild): each
  // relationship built in error is verified again and, when sound now, takes its targets and
  // leaves its error (its source's trees are told to the engine).
  void createRsrc(bool all);
  // The define (managed_relationship_define.cc): admission, the check of the request, then on the
  // master the relationship check, the source's trees locked, one replicated update with the new
  // row, the model object, the answer and the report of ResourceDefined; while a policy is
  // replaced, the row staged in the replacement (a definition that cannot be staged ends it).
  void defineResource(qopl_rmf2v::RMDefineResourceResponse* response, const zq_structured_data_t* options,
                      const rm_attribute_value* values, unsigned count) override;

 protected:
  DROMARcp* newRcp(const zq_resource_handle_t* handle, const char* name, unsigned variety) override;

 private:
  // The partial rebuild of one row's relationship.
  void verifyAgain(zq_array_t* targetHandles, uint32_t rel, uint32_t con, const zq_resource_handle_t* rh);
  void defineOnMaster(qopl_rmf2v::RMDefineResourceResponse* response, const DefinitionScan& scan,
                      const RelValues& values);
  void defineReplacing(qopl_rmf2v::RMDefineResourceResponse* response, const DefinitionScan& scan,
                       const RelValues& values);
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
  bool getValidSource() const { return validSource; }
  void setValidSource(bool valid) { validSource = valid; }

  // A change of the relationship's attributes (managed_relationship_change.cc): each refused
  // attribute is answered; then the relationship check of the changed definition, the trees of
  // the old and new source locked for a structural change, the row change, and after the commit
  // the model and the engine told. A relationship the change leaves without targets is removed
  // in a second update (a removal that fails answers its error against Target).
  void setAttributeValues(qopl_rmf2v::RMAttributeIdResponse* response, const rm_attribute_value* values,
                          unsigned count) override;

  // 1 ConfigValidity (string): a copy is stored and reported; other ids do nothing.
  void setDynAttrValue(int id, zq_value_t* value);

 private:
  // Deletes the row, the model object and this control point in an update of their own.
  void removeWithoutTargets(qopl_rmf2v::RMAttributeIdResponse* response, ManagedRelationship* rel);

  std::atomic<ManagedRelationship*> pRel{nullptr};
  std::atomic<bool> validSource{true};
};
