// ManagedRelationship: one resource of the class NRV.ManagedRelationship, or a default
// relationship the daemon makes itself: a directed relationship from a source resource to one or
// more targets (managed resources, equivalencies, nodes), with a kind and a condition. It belongs
// to its source's group and reaches the engine as part of that group's tree.
//
// Counting: the member count is the number of usable targets (a fixed target always; a container
// target while it has members). A relationship with targets of which none is usable holds one
// invalid unit; so does one in error. Its invalid count passes one unit to its source's group
// while it is above 0 (taken when it leaves 0, given back when it returns to 0).
// Threads: itsMgdRelLock guards the type, the counts and the supporter count; count operations
// release it before they change the invalid count and tell the group.
#pragma once

#include <cstdint>
#include <mutex>

#include "daemon/core/relationship_kinds.h"
#include "daemon/core/res_base.h"

class Node;
class Resource;
class RG;

struct RelType_t {
  uint32_t Rel;
  uint32_t Cond;
};

class ManagedRelationship : public ResBase {
 public:
  // A relationship of droma (null: of none).
  ManagedRelationship(DROMA* droma, const zq_resource_handle_t* handle, const zq_resource_handle_t* sourceRH,
                      zq_array_t* unused, unsigned int rel, unsigned int cond, const char* name,
                      qopl_rmf2v::RMRcp* rcp);
  ~ManagedRelationship() override;
  // The whole-model drop: the source (it goes too) and the targets.
  void cleanupManagedRel();

  ResKind getKind() override { return RELATIONSHIP; }
  void getTrees(ObjList& trees, ResBase* pRes) override;
  void incMembCnt(int count, bool locked) override;
  void decMembCnt(int count, bool locked) override;
  void objUnDef(bool recursing) override;
  ObjList* getPtr(ObjChg_t type, bool locked, bool actual) override;
  bool notReferenced(bool locked) override;
  char* getClassName() override;

  int changeRelObj(const zq_resource_handle_t* sourceRH, zq_array_t* targets, unsigned int rel, unsigned int cond,
                   const char* name, ObjList* targetList, Resource* source);
  Resource* getSource() { return MgdRelSrc; }
  const zq_resource_handle_t* getSourceRH() { return &MgdRelSrcRH; }
  void setSource(Resource* source);
  ObjList* getSupporters();
  uint32_t getSupporterCnt();
  RelType_t getRelType();
  void modifyRelType(int value, bool kind);
  bool setDangling(bool dangling);
  bool isDangling() { return MgdRelDangling; }
  int getInvalidCnt();

  void incInvalidCnt(bool locked);
  void decInvalidCnt(bool locked);
  // Brings the supporter count to the usable targets.
  void updMbrCnt();
  // The targets become targetList (owned), both sides kept and counted (model only).
  void updTgts(ObjList* targetList);
  // The source changes (model only): SRC_OF on both sources, the group and its unit.
  void updSrc(Resource* source);
  // ---- registry halves of definition and reported changes (registry_changes.cc) ----
  // Deletes the definition; writes Target = the targets given (Tgts stays the caller's), or the
  // current targets that do not lie inside pdelRG (the model lists unchanged).
  cu_error_t* delfromReg(bool Repl, bool RMC);
  cu_error_t* setAttrTgts(ObjList* Tgts, bool Repl, bool RMC);
  cu_error_t* setAttrTgts(RG* pdelRG, bool Repl, bool RMC);
  // Removes one target (its own TGTS_OF is the caller's), or the targets located on a deleted
  // node (both sides), and writes Target.
  void updTgt(ResBase* pRes, bool Repl, bool RMC);
  void updByNode(Node* pNode, bool Repl, bool RMC);

  // The group the relationship's unit goes to follows its source's group.
  void setSourceGroup(RG* rg);
  void setInErrorUnit(bool inError);

 private:
  // The "no usable target" unit follows the supporter count.
  void syncSupportUnit();

  RelType_t MgdRelType;
  Resource* MgdRelSrc = nullptr;
  zq_resource_handle_t MgdRelSrcRH{};
  bool MgdRelDangling = false;
  std::mutex itsMgdRelLock;
  bool its_UnsupportedUnit = false;
  bool its_InErrorUnit = false;
};
