// Equivalency: one resource of the class NRV.Equivalency: a set of interchangeable members of one
// member class, named explicitly (static) or chosen by a select string (dynamic), with a
// selection policy and a minimum. Groups use equivalencies as allowed-node lists (the default
// equivalency of all nodes is one), relationships as targets. Built on RG for its root and
// representing object; its group part takes no allowed node.
//
// Counting: the equivalency counts its present members; it is valid (its own invalid count 0)
// while that count reaches the minimum. Its first and last member are told to the relationships
// that target it; the groups that use it as allowed-node list compute their nodes again when its
// members change (the allowed-node unit is theirs alone).
// Threads: one member lock (ResBase's, lockMbrs) guards walks and changes of the members; it is
// taken before the object lock. Count operations tell relationships after releasing the object
// lock.
#pragma once

#include <cstdint>

#include "daemon/core/resource_group.h"

class ClassInfo;
struct DaemonContext;
class Node;

enum EquSelPolicy : uint32_t {
  ANY = 0,
  ORDERED = 1,
  SELPOL_FAILBACK = 2,
  SELPOL_HOTSTANDBY = 4,
  SELPOL_NO_FAILURE = 8,
  SELPOL_UNCONTROLLABLE = 16,
  SELPOL_WORKLOAD = 32,
  SELPOL_EXTERNAL = 64,
};

class Equivalency : public RG {
 public:
  // The engine bridge's side of the model work port (model_work_port.h) works on its fields.
  friend class ModelWorkOfBridge;

  // An equivalency of droma (null: of none).
  Equivalency(DROMA* droma, const zq_resource_handle_t* handle, const char* name, const char* memberClass,
              const char* select, EquSelPolicy policy, unsigned int minimum, zq_array_t* subscriptions,
              qopl_rmf2v::RMRcp* rcp);
  ~Equivalency() override;
  // The whole-model drop: the selection string and the invalid and removed resource lists.
  void cleanupEq();

  ResKind getKind() override { return EQUIVALENCY; }
  uint16_t getClassId() override { return EquClassId; }
  void getTrees(ObjList& trees, ResBase* pRes) override;
  void incMembCnt(int count, bool locked) override;
  void decMembCnt(int count, bool locked) override;
  void objUnDef(bool recursing) override;
  // Worker-thread work: RESET_SUBSCRIBER_EVENTBIT resets the subscribers' initial-event bits in
  // the registry; any other reason is only traced (daemon/classes/equivalency_change.cc).
  void doWork(ResWork* work) override;
  ObjList* getPtr(ObjChg_t type, bool locked, bool actual) override;
  void setPtr(ObjChg_t type, ObjList* list, bool locked, bool actual) override;
  bool hasPtr(ObjChg_t type, bool locked) override;
  bool notReferenced(bool locked) override;
  bool presentAsMember() override { return its_MbrCnt > 0; }
  char* getClassName() override;
  // Engine work of the equivalency (engine thread; the model work port): attribute changes and the
  // fail-over when members were removed.
  bool doZOLMWork(ResWork* work, bool internal) override;

  bool changeEqObj(const char* name, const char* memberClass, zq_array_t* members, const char* select,
                   EquSelPolicy policy, unsigned int minimum, zq_array_t* subscriptions, ObjList* memberList);
  EquSelPolicy getPolicy();
  unsigned int getMinimum() { return EquMinimum; }
  const char* getMbrClass() { return EquMbrClass; }
  const char* getSelectStr() { return EquSelectString; }
  bool isSelect() { return EquSelectString != nullptr; }
  void setClassId(unsigned short id) { EquClassId = id; }
  void setMbrClass(const char* name);
  void setSelectStr(const char* select);

  void incInvalidCnt(bool locked);
  void decInvalidCnt(bool locked);
  // Brings the member count to the members present.
  void updMbrCnt();
  // The member lock (taken before the object lock).
  void lockMbrs(bool take);

  // Adds or removes one member on both sides, counts it, and lets the groups that use the
  // equivalency as allowed nodes compute their nodes again (model only).
  void addMbr(ResBase* member);
  void removeMbr(ResBase* member);
  // The members become pMbrs (owned), both sides kept, counted and the groups told.
  void updMbrs(ObjList* pMbrs, uint16_t classId);
  // The select string changes (model only: kept, and the class id).
  void updSelStr(const char* select, uint16_t classId);

  // ---- registry halves of definition and reported changes (registry_changes.cc) ----
  // Deletes the definition, rewrites the Target of the relationships that target it and clears
  // the AllowedNode of the groups that use it.
  cu_error_t* delfromReg(bool Repl, bool RMC);
  // Writes Membership (nothing for a daemon-internal or dynamic equivalency).
  cu_error_t* setAttrMbrs(ObjList* Mbrs, bool Repl, bool RMC);
  // A new array of the objects' resource-handle pointers, in list order; the shared empty array
  // for a missing or empty list. Free it with freeHandleArray (registry_write.h).
  static zq_array_t* bldArray(ObjList* pList);
  // One member added (CHG_ADD) or removed (CHG_DELETE, CHG_REMOVE), Membership written.
  void updMbr(chgd_t chg, void* pRes, bool Repl, bool RMC);
  // The fixed members located on a deleted node leave.
  void updByNode(Node* pNode, bool Repl, bool RMC);
  // A resource newly reported for the (dynamic) equivalency.
  void ResDef(ResBase* pRes);

 private:
  // Lets every group using the equivalency as allowed-node list compute its nodes again, and
  // marks the trees of the relationships that target it changed.
  void membersChanged();

  EquSelPolicy EquPolicy;
  unsigned int EquMinimum;
  ObjList* itsRemvdRes = nullptr;
};

