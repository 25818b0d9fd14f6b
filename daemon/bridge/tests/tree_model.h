// Test support: a model made of the model's own objects (nodes, equivalencies, groups, fixed
// and floating resources, nested groups, relationships), registered with the central object.
// Threads: the creating thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "daemon/core/class_info.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/resource_group.h"
#include "daemon/core/root.h"

class DROMA;

namespace bridge_test {

// A managed resource whose states a test sets as RMC would report them.
class ModelResource : public Resource {
 public:
  using Resource::Resource;
  void setStateForTest(rmc_opstate_t state) { ResState = state; }
  void setMoveStateForTest(zq_movestate_t state) { ResMoveState = state; }
};

class TreeModel {
 public:
  explicit TreeModel(DROMA& droma);

  Node* node(const char* name);
  Equivalency* equivalency(const char* name, const std::vector<ResBase*>& members);
  // A group allowed on the members of an equivalency (or one node); nominal 1 online, 2 offline.
  RG* group(const char* name, ResBase* allowed, uint32_t nominal = 1, uint32_t location = 0, uint32_t priority = 0);
  ModelResource* fixed(const char* name, RG* in, Node* on, ClassInfo& cls);
  // A fixed member that discovery has not reached yet (its node was down): no node, no name.
  template <class R = ModelResource>
  R* undiscovered(RG* in, ClassInfo& cls) {
    zq_resource_handle_t h = nextHandle(cls.getClassId(), true);
    zq_resource_handle_t mgd = nextHandle(18);
    auto* r = new R(&droma, in->getName(true), &mgd, &h, 1, &cls, RESOURCE, nullptr, false, ORDEREDPOLICY, nullptr, nullptr);
    join(r, in);
    return r;
  }
  // A floating resource with one constituent on each of the nodes; without nodeIds its own node
  // list stays empty (a resource defined without NodeIDs runs on every node).
  Resource* floating(const char* name, RG* in, const std::vector<Node*>& nodes, ClassInfo& cls, bool nodeIds = true);
  void nest(RG* child, RG* parent);
  ManagedRelationship* relate(ResBase* source, uint32_t kind, uint32_t condition, const std::vector<ResBase*>& targets);

  ClassInfo testClass{48, 0x8204, "NRV.Test"};
  ClassInfo appClass{32, 0x8004, "NRV.Application"};
  ClassInfo ipClass{33, 0x8004, "NRV.ServiceIP"};

 private:
  // A valid resource, a member of the group when one is given.
  void join(Resource* r, RG* in);
  zq_resource_handle_t nextHandle(uint16_t cls, bool fixedHandle = false);
  DROMA& droma;
  uint64_t seq_ = 0;
  unsigned nodes_ = 0;
};

}  // namespace bridge_test
