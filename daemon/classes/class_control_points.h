// The class and resource control points of the five resource classes the daemon serves, as far
// as the daemon core creates and uses them: construction (from the daemon control point or from
// the singleton), the registry class definitions handed to the versioned registry, and the
// dynamic attributes that the model objects publish.
//
// So far the classes define no attributes and serve no requests beyond the framework's defaults;
// the class Parts give them their attributes, actions and registry tables.
// Threads: constructed on the init thread or a request thread; the resource control points'
// setDynAttrValue may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/cu/cu_value.h"
#include "platform/rmf/rm_control_points.h"
#include "platform/sr/rm_class_def.h"

class DROMA;
class Equivalency;
class ManagedRelationship;
class RG;
class Resource;

// The registry class definitions, by class name.
extern const RMClassDef kDROMAControlClassDef;
extern const RMClassDef kResourceGroupClassDef;
extern const RMClassDef kManagedResourceClassDef;
extern const RMClassDef kManagedRelationshipClassDef;
extern const RMClassDef kEquivalencyClassDef;

// The common part of the five class control points: the singleton they serve (null when the
// framework created them through TavelunRmcp::createRCCP).
class DROMARccp : public qopl_rmf2v::RMRccp {
 public:
  DROMARccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, DROMA* droma)
      : RMRccp(className, type, rmcp), its_pDROMA(droma) {}
  DROMA* getDROMA() const { return its_pDROMA; }

 protected:
  // Whether the class's resource table in the registry holds at least one row (traced as
  // "TRUE" or "FALSE").
  bool tableHasRows(const char* path, const RMClassDef& def);

 private:
  DROMA* its_pDROMA;
};

class ResourceGroupRccp : public DROMARccp {
 public:
  ResourceGroupRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, DROMA* droma)
      : DROMARccp(className, type, rmcp, droma) {}
  bool dataInRegistry() { return tableHasRows("/NRV/ResourceGroup/Resources", kResourceGroupClassDef); }
};

class ManagedResourceRccp : public DROMARccp {
 public:
  ManagedResourceRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, DROMA* droma)
      : DROMARccp(className, type, rmcp, droma) {}
  bool dataInRegistry() { return tableHasRows("/NRV/ManagedResource/Resources", kManagedResourceClassDef); }
};

class ManagedRelationshipRccp : public DROMARccp {
 public:
  ManagedRelationshipRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp,
                          DROMA* droma)
      : DROMARccp(className, type, rmcp, droma) {}
  bool dataInRegistry() { return tableHasRows("/NRV/ManagedRelationship/Resources", kManagedRelationshipClassDef); }
};

class EquivalencyRccp : public DROMARccp {
 public:
  EquivalencyRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, DROMA* droma)
      : DROMARccp(className, type, rmcp, droma) {}
  bool dataInRegistry() { return tableHasRows("/NRV/Equivalency/Resources", kEquivalencyClassDef); }
};

class DROMAControlRccp : public DROMARccp {
 public:
  DROMAControlRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, DROMA* droma)
      : DROMARccp(className, type, rmcp, droma) {}
  // The cluster's active version in the class table (packed); 0 while the class table holds no
  // attributes.
  uint32_t readActiveVersionClassAttr();
};

// A resource control point that keeps copies of its dynamic attribute values and reports each
// change to RMC.
class DROMARcp : public qopl_rmf2v::RMRcp {
 public:
  DROMARcp(const zq_resource_handle_t* handle, qopl_rmf2v::RMRccp* rccp) : RMRcp(handle, rccp, 0) {}
  ~DROMARcp() override;
  // The stored value of dynamic attribute index (ZQ_NONE when none is stored).
  rm_attribute_value_t getDynAttrForTest(int index);

 protected:
  void storeAndReport(int index, zq_data_type_t type, const zq_value_t* value);

 private:
  std::mutex its_Lock;
  rm_attribute_value_t its_Dyn[8] = {};
};

class ResourceGroupRcp : public DROMARcp {
 public:
  using DROMARcp::DROMARcp;
  // 1 OpState (uint32), 2 TopGroup (string), 4 MoveStatus (structured data), 5 ConfigValidity
  // (string); other indexes change nothing. The caller keeps what it passes.
  void setDynAttrValue(int index, zq_value_t* value);
  void setpRG(RG* rg) { its_pRG = rg; }
  RG* getpRG() const { return its_pRG; }

 private:
  RG* its_pRG = nullptr;
};

class ManagedRelationshipRcp : public DROMARcp {
 public:
  using DROMARcp::DROMARcp;
  // 1 ConfigValidity (string); other indexes do nothing.
  void setDynAttrValue(int index, zq_value_t* value);
  void setpRel(ManagedRelationship* rel) { its_pRel = rel; }
  ManagedRelationship* getpRel() const { return its_pRel; }

 private:
  ManagedRelationship* its_pRel = nullptr;
};

class ManagedResourceRcp : public DROMARcp {
 public:
  using DROMARcp::DROMARcp;
  void setpRsrc(Resource* rsrc) { its_pRsrc = rsrc; }
  Resource* getpRsrc() const { return its_pRsrc; }

 private:
  Resource* its_pRsrc = nullptr;
};

class EquivalencyRcp : public DROMARcp {
 public:
  using DROMARcp::DROMARcp;
  void setpEqu(Equivalency* equ) { its_pEqu = equ; }
  Equivalency* getpEqu() const { return its_pEqu; }

 private:
  Equivalency* its_pEqu = nullptr;
};
