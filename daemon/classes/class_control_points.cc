#include "daemon/classes/class_control_points.h"

#include "daemon/core/daemon_context.h"

namespace {

template <class Rccp>
qopl_rmf2v::RMRccp* make(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, DROMA* droma) {
  return new Rccp(className, type, rmcp, droma);
}

// Keeps the class control points the daemon made (initRccp, initDROMAControlRccp).
class ClassControlPoints final : public ControlPoints {
 public:
  qopl_rmf2v::RMRccp* newClassControlPoint(ControlClass cls, const char* className, rm_object_type type,
                                           qopl_rmf2v::RMRmcp* rmcp, DROMA* droma) override {
    switch (cls) {
      case ControlClass::RESOURCE_GROUP:
        return make<ResourceGroupRccp>(className, type, rmcp, droma);
      case ControlClass::MANAGED_RESOURCE:
        return make<ManagedResourceRccp>(className, type, rmcp, droma);
      case ControlClass::MANAGED_RELATIONSHIP:
        return make<ManagedRelationshipRccp>(className, type, rmcp, droma);
      case ControlClass::EQUIVALENCY:
        return make<EquivalencyRccp>(className, type, rmcp, droma);
      case ControlClass::DROMA_CONTROL:
        return make<DROMAControlRccp>(className, type, rmcp, droma);
    }
    return nullptr;
  }

  qopl_rmf2v::RMRccp* ofClass(ControlClass cls, qopl_rmf2v::RMRccp* rccp) override {
    switch (cls) {
      case ControlClass::RESOURCE_GROUP:
        return dynamic_cast<ResourceGroupRccp*>(rccp);
      case ControlClass::MANAGED_RESOURCE:
        return dynamic_cast<ManagedResourceRccp*>(rccp);
      case ControlClass::MANAGED_RELATIONSHIP:
        return dynamic_cast<ManagedRelationshipRccp*>(rccp);
      case ControlClass::EQUIVALENCY:
        return dynamic_cast<EquivalencyRccp*>(rccp);
      case ControlClass::DROMA_CONTROL:
        return dynamic_cast<DROMAControlRccp*>(rccp);
    }
    return nullptr;
  }

  void keepClassControlPoint(ControlClass cls, qopl_rmf2v::RMRccp* rccp) override {
    switch (cls) {
      case ControlClass::RESOURCE_GROUP:
        rg_ = static_cast<ResourceGroupRccp*>(rccp);
        return;
      case ControlClass::MANAGED_RESOURCE:
        managedResource_ = static_cast<ManagedResourceRccp*>(rccp);
        return;
      case ControlClass::MANAGED_RELATIONSHIP:
        relationship_ = static_cast<ManagedRelationshipRccp*>(rccp);
        return;
      case ControlClass::EQUIVALENCY:
        equivalency_ = static_cast<EquivalencyRccp*>(rccp);
        return;
      case ControlClass::DROMA_CONTROL:
        control_ = static_cast<DROMAControlRccp*>(rccp);
        return;
    }
  }

  bool hasClassControlPoint(ControlClass cls) override { return kept(cls) != nullptr; }

  void deleteClassControlPoint(ControlClass cls) override {
    delete kept(cls);
    keepClassControlPoint(cls, nullptr);
  }

  uint32_t readActiveVersion() override { return control_->readActiveVersionClassAttr(); }
  void replicateActiveVersion() override { control_->replicateAVN(); }
  void readControlSettings() override { control_->readClassAttr(); }
  void buildEquivalencies() override { equivalency_->createRsrc(); }
  void buildGroups() override { rg_->createRsrc(); }
  void buildManagedResources(unsigned mode, zq_resource_handle_t rh) override { managedResource_->createRsrc(mode, rh); }
  void buildRelationships(bool all) override { relationship_->createRsrc(all); }

  void bindGroup(qopl_rmf2v::RMRcp* rcp, RG* group) override {
    if (auto* groupRcp = dynamic_cast<ResourceGroupRcp*>(rcp)) groupRcp->setpRG(group);
  }
  void bindResource(qopl_rmf2v::RMRcp* rcp, Resource* resource) override {
    if (auto* rsrcRcp = dynamic_cast<ManagedResourceRcp*>(rcp)) rsrcRcp->setpRsrc(resource);
  }
  void bindRelationship(qopl_rmf2v::RMRcp* rcp, ManagedRelationship* relationship) override {
    if (auto* relRcp = dynamic_cast<ManagedRelationshipRcp*>(rcp)) relRcp->setpRel(relationship);
  }
  void bindEquivalency(qopl_rmf2v::RMRcp* rcp, Equivalency* equivalency) override {
    if (auto* equRcp = dynamic_cast<EquivalencyRcp*>(rcp)) equRcp->setpEqu(equivalency);
  }
  void setGroupAttribute(qopl_rmf2v::RMRcp* rcp, int id, zq_value_t* value) override {
    if (auto* groupRcp = dynamic_cast<ResourceGroupRcp*>(rcp)) groupRcp->setDynAttrValue(id, value);
  }
  void setRelationshipAttribute(qopl_rmf2v::RMRcp* rcp, int id, zq_value_t* value) override {
    if (auto* relRcp = dynamic_cast<ManagedRelationshipRcp*>(rcp)) relRcp->setDynAttrValue(id, value);
  }

 private:
  qopl_rmf2v::RMRccp* kept(ControlClass cls) const {
    switch (cls) {
      case ControlClass::RESOURCE_GROUP:
        return rg_;
      case ControlClass::MANAGED_RESOURCE:
        return managedResource_;
      case ControlClass::MANAGED_RELATIONSHIP:
        return relationship_;
      case ControlClass::EQUIVALENCY:
        return equivalency_;
      case ControlClass::DROMA_CONTROL:
        return control_;
    }
    return nullptr;
  }

  ResourceGroupRccp* rg_ = nullptr;
  ManagedResourceRccp* managedResource_ = nullptr;
  ManagedRelationshipRccp* relationship_ = nullptr;
  EquivalencyRccp* equivalency_ = nullptr;
  DROMAControlRccp* control_ = nullptr;
};

// Registered during static initialisation, so that the core finds the classes before main and
// before any test fills the context; the library's link option keeps this file in every program.
[[maybe_unused]] const bool registered = [] {
  daemonContext().controlPoints = &classControlPoints();
  return true;
}();

}  // namespace

ControlPoints& classControlPoints() {
  // Never destroyed: model objects going at exit still unbind from their control points.
  static ClassControlPoints* points = new ClassControlPoints();
  return *points;
}

extern "C" void zq_daemon_classes_registration() {}
