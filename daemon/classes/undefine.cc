/*
 * Removes resources of four classes through one routine that reaches the class-specific steps
 * through a table of function pointers. PolicyRccp::undefineResources picks the row by class index
 * and passes the request on, or falls back to DROMARccp for a class without a row. The work runs
 * in an UpdateEnvelope: its first callback locks the trees and records the deletions, its second
 * answers the handles and takes the objects out of the model. A Removal list carries the objects
 * from one to the other, one entry per handle.
 */
#include "daemon/classes/undefine.h"

#include <vector>

#include "daemon/classes/admission.h"
#include "daemon/classes/class_control_points.h"
#include "daemon/classes/policy_class.h"
#include "daemon/classes/update_envelope.h"
#include "daemon/core/model_store.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/messages.h"
#include "daemon/core/registry_write.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "platform/rmf/rm_errors.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

constexpr const char* kUndefine = "undefineResources";

// ---- the rows ----

// The model object of a control point of class Rcp (null: none, or another class).
template <class Rcp, auto Get>
ResBase* modelOf(qopl_rmf2v::RMRcp* rcp) {
  // The cast yields null for a control point of another class, so the static casts in the rows
  // below see just objects that came from the getter of their own class.
  auto* r = dynamic_cast<Rcp*>(rcp);
  return r != nullptr ? (r->*Get)() : nullptr;
}

// The lambdas bring the differing signatures of the model classes to one pointer type. They pass
// update true and force false, so a refused update comes back as an error and is not silently
// skipped. The null lists given to RG::delfromReg make it the outermost call, the one that
// rewrites the relationships targeting the group's contents from outside.
const UndefineRow kRows[] = {
    {MANAGEDRESOURCE_CLASS_INDEX, (modelOf<ManagedResourceRcp, &ManagedResourceRcp::getpRsrc>),
     [](ResBase* o) { return static_cast<Resource*>(o)->delfromReg(true, false, DEL_NONE, nullptr, nullptr); },
     [](ResBase* o, std::list<void*>& trees) {
       auto* resource = static_cast<Resource*>(o);
       // Read before objUnDef(), while the resource is still in the model and its link to the
       // group can be followed.
       RG* nested = resource->RsrcToRG();
       resource->objUnDef(false, DEL_NONE);
       // The nested group stays, heading a tree of its own, which the engine is told of.
       if (nested != nullptr) nested->getTrees(trees, nullptr);
     }},
    {RESOURCEGROUP_CLASS_INDEX, (modelOf<ResourceGroupRcp, &ResourceGroupRcp::getpRG>),
     [](ResBase* o) { return static_cast<RG*>(o)->delfromReg(true, false, DEL_NONE, nullptr, nullptr); },
     [](ResBase* o, std::list<void*>&) { static_cast<RG*>(o)->objUnDef(false); }},
    {EQUIVALENCY_CLASS_INDEX, (modelOf<EquivalencyRcp, &EquivalencyRcp::getpEqu>),
     [](ResBase* o) { return static_cast<Equivalency*>(o)->delfromReg(true, false); },
     [](ResBase* o, std::list<void*>&) { static_cast<Equivalency*>(o)->objUnDef(false); }},
    {MANAGEDRELATIONSHIP_CLASS_INDEX, (modelOf<ManagedRelationshipRcp, &ManagedRelationshipRcp::getpRel>),
     [](ResBase* o) { return static_cast<ManagedRelationship*>(o)->delfromReg(true, false); },
     [](ResBase* o, std::list<void*>&) { static_cast<ManagedRelationship*>(o)->objUnDef(false); }},
};

// ---- the request ----

// The model objects to remove, in request order (null: a control point without one), each with
// a reference held until the request ends.
class Removal {
 public:
  ~Removal() {
    for (ResBase* o : its_Objects) {
      if (o != nullptr) o->decRef(false);
    }
  }
  // False when the object was undefined meanwhile.
  bool add(ResBase* object) {
    // The reference keeps the object alive from the recording of its rows to objUnDef() after the
    // commit. On failure nothing is stored, so the destructor does not drop a reference that was
    // not taken.
    if (object != nullptr && !object->upRef(false, true)) return false;
    // Null is stored too, to keep the list in step with the handles: if the first of two has no
    // object, the list is {null, B} and objects()[1] still belongs to the second.
    its_Objects.push_back(object);
    return true;
  }
  const std::vector<ResBase*>& objects() const { return its_Objects; }

 private:
  std::vector<ResBase*> its_Objects;
};

// The row of a control point that has no model object, alone (nothing depends on it in the
// model); droma is the daemon's store.
cu_error_t* deleteOwnRow(ModelStore* droma, ClassIndex classIndex, const zq_resource_handle_t& handle) {
  droma_trace(TR_INFO, 1, 3230, "%s %s: no model object, its row alone", kUndefine, cu_format_rsrc_hndl_1(handle).c_str());
  // A refusal comes back as an error just like that of a row's delfromReg, so the caller treats
  // both alike.
  return registryWrite(droma, true, false, kUndefine, [&](qopl_rmf2v::RMVerUpd& registry) {
    registry.delResource(static_cast<int>(classIndex), &handle, nullptr);
  });
}

}  // namespace

const UndefineRow* undefineRowOf(ClassIndex classIndex) {
  for (const UndefineRow& row : kRows) {
    if (row.classIndex == classIndex) return &row;
  }
  return nullptr;
}

void undefineResources(const UndefineRow& row, qopl_rmf2v::RMRccp& rccp,
                       qopl_rmf2v::RMUndefineResourcesResponse* response, const zq_resource_handle_t* handles,
                       unsigned count) {
  ModelStore* droma = static_cast<DROMARccp&>(rccp).getDROMA();
  // On false the response has already been answered, so nothing more may be sent on it.
  if (!admitCommand(droma, CommandResponse(response), ReplaceGate::NONE, AdmissionCheck::CMD_ALLOWED)) return;
  if (handles == nullptr) count = 0;
  // Declared before the envelope and therefore destroyed after it: the objects stay referenced
  // until the envelope is gone.
  Removal removal;
  bool answeredByHandle = false;
  // Answers a handle with error (which it releases): the request then undefines nothing.
  auto refuseHandle = [&](const zq_resource_handle_t& handle, cu_error_t* error) {
    response->UndefineResourcesResponse(&handle, error);
    answeredByHandle = true;
    return error;
  };
  UpdateEnvelope envelope(*droma, kUndefine);
  cu_error_t* error = envelope.run(
      [&]() -> cu_error_t* {
        cu_error_t* unknown = nullptr;
        unsigned found = 0;
        // The first pass goes on past an unknown handle so that all unknown ones are answered.
        // With the first and third of three unknown, both get an answer and the error of the third
        // is returned.
        for (unsigned k = 0; k < count; ++k) {
          qopl_rmf2v::RMRcp* rcp = rccp.findRcpByHandle(&handles[k]);
          if (rcp == nullptr) {
            cu_rel_error_1(unknown);
            unknown = refuseHandle(handles[k], pkgCommonError(0x10008, kUndefine, __LINE__, __FILE__, nullptr));
            continue;
          }
          ++found;
          if (ResBase* object = row.model(rcp)) object->getTrees(envelope.trees(), nullptr);
        }
        // Returned before lockTrees(), so a request with an unknown handle leaves no locked trees
        // to hand back.
        if (unknown != nullptr) return unknown;
        if (found > 0) {
          if (cu_error_t* locked = envelope.lockTrees()) return locked;
        }
        // The second pass looks the handles up again now that the trees are locked, and stops at
        // the first failure. Rows recorded for earlier handles are dropped with the cancelled
        // update.
        for (unsigned k = 0; k < count; ++k) {
          qopl_rmf2v::RMRcp* rcp = rccp.findRcpByHandle(&handles[k]);
          ResBase* object = rcp != nullptr ? row.model(rcp) : nullptr;
          if (rcp == nullptr || !removal.add(object)) {
            return refuseHandle(handles[k], pkgCommonError(0x10008, kUndefine, __LINE__, __FILE__, nullptr));
          }
          cu_error_t* refused = object != nullptr ? row.delfromReg(object) : deleteOwnRow(droma, row.classIndex, handles[k]);
          if (refused != nullptr) return refuseHandle(handles[k], refused);
        }
        return nullptr;
      },
      [&] {
        // Runs after a successful end, which needs the first callback to have passed every handle,
        // so the removal list has exactly count entries.
        for (unsigned k = 0; k < count; ++k) {
          response->UndefineResourcesResponse(&handles[k], nullptr);
          if (ResBase* object = removal.objects()[k]) row.objUnDef(object, envelope.trees());
        }
      });
  if (error != nullptr) {
    // Errors of the envelope itself, such as a begin or lock that was refused, belong to no handle
    // and are answered once with a zeroed one. A handle already answered must not be followed by
    // this second answer.
    if (!answeredByHandle) {
      zq_resource_handle_t none{};
      response->UndefineResourcesResponse(&none, error);
    }
    cu_rel_error_1(error);
    response->ResponseComplete();
    return;
  }
  response->ResponseComplete();
  droma_trace(TR_INFO, 1, 3231, "%s %s: %u undefined", kUndefine, rccp.getClassName(), count);
  int undefined = 1;  // ResourceUndefined
  rccp.reportDynAttributeValues(&undefined, 1, nullptr);
}

void PolicyRccp::undefineResources(qopl_rmf2v::RMUndefineResourcesResponse* response, const zq_structured_data_t*,
                                   const zq_resource_handle_t* handles, unsigned count) {
  const UndefineRow* row = undefineRowOf(getTables().classIndex);
  // The leading :: in the call after this check is needed: inside the member function the plain
  // name finds the member and hides the free function.
  if (row == nullptr) return DROMARccp::undefineResources(response, nullptr, handles, count);
  ::undefineResources(*row, *this, response, handles, count);
}
