/*
 * Gives the core one object through which it makes, keeps, builds and deletes class control points
 * and binds model objects to resource control points. kClassOps supplies the steps that depend on
 * the type, indexed by ControlClass, and kept_ holds one pointer per class. The object is
 * registered before main; serve supplies the store later, and newClassControlPoint falls back on
 * it. A control point has to be kept before the build and read calls that name no control point,
 * since these go straight through the kept pointer.
 */
#include "daemon/classes/class_control_points.h"

#include <atomic>
#include <cstddef>

#include "daemon/classes/policy_class.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "platform/rmc/rmac.h"

namespace {

// What the port does alike for each class, by its type.
struct ClassOps {
  // Creates the control point with new; the caller owns it until it is handed to
  // keepClassControlPoint.
  qopl_rmf2v::RMRccp* (*make)(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp,
                              ModelStore* droma);
  // Gives back rccp if it has this class's type, otherwise null, also for a null rccp.
  qopl_rmf2v::RMRccp* (*of)(qopl_rmf2v::RMRccp* rccp);
};

// Lambdas without captures turn into plain function pointers, which lets kClassOps be a
// compile-time constant, ready before any static initialisation runs.
template <class Rccp>
constexpr ClassOps opsOf() {
  return {[](const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp,
             ModelStore* droma) -> qopl_rmf2v::RMRccp* { return new Rccp(className, type, rmcp, droma); },
          [](qopl_rmf2v::RMRccp* rccp) -> qopl_rmf2v::RMRccp* { return dynamic_cast<Rccp*>(rccp); }};
}

// In the order of ControlClass.
constexpr ClassOps kClassOps[] = {opsOf<ResourceGroupRccp>(), opsOf<ManagedResourceRccp>(),
                                  opsOf<ManagedRelationshipRccp>(), opsOf<EquivalencyRccp>(),
                                  opsOf<DROMAControlRccp>()};
constexpr size_t kClasses = sizeof(kClassOps) / sizeof(kClassOps[0]);
// Checks the number of rows, not their order: two swapped rows would still compile and make the
// wrong type.
static_assert(kClasses == static_cast<size_t>(ControlClass::DROMA_CONTROL) + 1);

size_t indexOf(ControlClass cls) { return static_cast<size_t>(cls); }

// Keeps the class control points the daemon made (initRccp, initDROMAControlRccp), one per class.
class ClassControlPoints final : public ControlPoints {
 public:
  qopl_rmf2v::RMRccp* newClassControlPoint(ControlClass cls, const char* className, rm_object_type type,
                                           qopl_rmf2v::RMRmcp* rmcp, DROMA* droma) override {
    ModelStore* store = droma;  // the core's port names the singleton; the classes hold its store
    // A store passed in wins. Only a null one is replaced by the store of serve, which is itself
    // null until serve has run.
    return kClassOps[indexOf(cls)].make(className, type, rmcp, store != nullptr ? store : droma_.load());
  }
  qopl_rmf2v::RMRccp* ofClass(ControlClass cls, qopl_rmf2v::RMRccp* rccp) override {
    return kClassOps[indexOf(cls)].of(rccp);
  }
  void keepClassControlPoint(ControlClass cls, qopl_rmf2v::RMRccp* rccp) override { kept_[indexOf(cls)] = rccp; }
  bool hasClassControlPoint(ControlClass cls) override { return kept_[indexOf(cls)] != nullptr; }
  // Deleting a null pointer does nothing, and clearing the slot makes hasClassControlPoint false
  // and lets a second call find nothing to delete.
  void deleteClassControlPoint(ControlClass cls) override {
    delete kept_[indexOf(cls)];
    kept_[indexOf(cls)] = nullptr;
  }

  bool dataInRegistry(ControlClass cls, qopl_rmf2v::RMRccp* rccp) override {
    // ofClass gives null for another class's control point and the cast keeps it null, so the
    // answer is then false.
    auto* typed = static_cast<DROMARccp*>(ofClass(cls, rccp));
    return typed != nullptr && typed->dataInRegistry();
  }

  uint32_t readActiveVersion() override { return control()->readActiveVersionClassAttr(); }
  void replicateActiveVersion() override { control()->replicateAVN(); }
  void readControlSettings() override { control()->readClassAttr(); }
  void buildEquivalencies() override { kept<EquivalencyRccp>(ControlClass::EQUIVALENCY)->createRsrc(); }
  void buildGroups() override { kept<ResourceGroupRccp>(ControlClass::RESOURCE_GROUP)->createRsrc(); }
  void buildManagedResources(unsigned mode, zq_resource_handle_t rh) override {
    kept<ManagedResourceRccp>(ControlClass::MANAGED_RESOURCE)->createRsrc(mode, rh);
  }
  void buildRelationships(bool all) override {
    kept<ManagedRelationshipRccp>(ControlClass::MANAGED_RELATIONSHIP)->createRsrc(all);
  }

  // Works on the given control point, not the kept one. The ofClass check has to come first
  // because the static_casts below do not verify the type; null or a mismatch builds nothing.
  void buildAll(ControlClass cls, qopl_rmf2v::RMRccp* rccp) override {
    if (ofClass(cls, rccp) == nullptr) return;
    switch (cls) {
      case ControlClass::EQUIVALENCY: return static_cast<EquivalencyRccp*>(rccp)->createRsrc();
      case ControlClass::RESOURCE_GROUP: return static_cast<ResourceGroupRccp*>(rccp)->createRsrc();
      case ControlClass::MANAGED_RESOURCE:
        // Fixed to mode 0 and an empty handle, where buildManagedResources lets the caller choose
        // both.
        return static_cast<ManagedResourceRccp*>(rccp)->createRsrc(0, zq_resource_handle_t{});
      case ControlClass::MANAGED_RELATIONSHIP: return static_cast<ManagedRelationshipRccp*>(rccp)->createRsrc(true);
      case ControlClass::DROMA_CONTROL: return;
    }
  }
  // The cast is unchecked, so rccp must be the one of the control class; the same holds for
  // replicateControlDefinition.
  void readControlSettingsOf(qopl_rmf2v::RMRccp* rccp) override {
    static_cast<DROMAControlRccp*>(rccp)->readClassAttr();
  }
  cu_error_t* replicateControlDefinition(qopl_rmf2v::RMRccp* rccp) override {
    return static_cast<DROMAControlRccp*>(rccp)->replDromaCtrlDef();
  }
  int submitClassAction(RMACSessionV1& session, RMACInvokeClassActionRequestV1& request, unsigned& status,
                        cu_error_t*& error) override {
    // Lives only for this call, so status and error are taken out of it before the return,
    // whatever submitRequest gave back.
    PeerCB answer;
    const int submitted = session.submitRequest(&request, &answer);
    status = answer.getResponseStatus();
    error = answer.getError();
    return submitted;
  }

  // Does nothing for a null rcp or one of another class; the other bind and set calls behave
  // alike.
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
  // Stores the pointer only; the store is not deleted here.
  void serve(ModelStore* droma) { droma_ = droma; }

  void setRelationshipAttribute(qopl_rmf2v::RMRcp* rcp, int id, zq_value_t* value) override {
    if (auto* relRcp = dynamic_cast<ManagedRelationshipRcp*>(rcp)) relRcp->setDynAttrValue(id, value);
  }

 private:
  // The kept one of cls, of the class's type (ofClass or newClassControlPoint made it so).
  template <class Rccp>
  Rccp* kept(ControlClass cls) const {
    return static_cast<Rccp*>(kept_[indexOf(cls)]);
  }
  DROMAControlRccp* control() const { return kept<DROMAControlRccp>(ControlClass::DROMA_CONTROL); }

  qopl_rmf2v::RMRccp* kept_[kClasses] = {};
  // Given on the init thread while the framework's request threads may already read it.
  std::atomic<ModelStore*> droma_{nullptr};
};

// Registered during static initialisation, so that the core finds the classes before main and
// before any test fills the context; the library's link option keeps this file in every program.
[[maybe_unused]] const bool registered = [] {
  // classControlPoints makes the object on first use, so it exists here whatever the order of
  // static initialisation.
  daemonContext().controlPoints = &classControlPoints();
  return true;
}();

}  // namespace

ControlPoints& classControlPoints() {
  // Never destroyed: model objects going at exit still unbind from their control points.
  static ClassControlPoints* points = new ClassControlPoints();
  return *points;
}

// The downcast holds because classControlPoints has just this one type of object to return.
void serveClassControlPoints(ModelStore* droma) { static_cast<ClassControlPoints&>(classControlPoints()).serve(droma); }

// Does nothing when called. Its unmangled name is something a linker option can ask for, and
// resolving it brings in this object file with the registration above.
extern "C" void zq_daemon_classes_registration() {}
