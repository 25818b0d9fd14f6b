// RG: one resource group of the class NRV.ResourceGroup: its definition values (nominal state,
// member location, priority, allowed-node equivalency, excluded nodes, subscriptions), its
// observed state and move status, and its place in a tree. Every group is made with a Root (the
// head of its tree) and a Resource that represents it when it is nested in a parent group.
//
// Counting (the one rule of the model; see daemon/core/README.md): a group's invalid count holds
// its own units (no members, no allowed nodes, in error) and the units its members pass up. The
// "no members" unit stays with the group: its container (parent group, or the root) learns of the
// group's first and last member through its member count. Every other unit is passed up the
// chain to the root. No count goes below 0 (a count that would is traced and kept at 0).
//
// Threads: definition changes on request threads; counts also from the RMC dispatch and engine
// threads. Count operations change their own count under the object lock and tell containers
// after releasing it (child before container).
#pragma once

#include <atomic>
#include <cstdint>

#include "daemon/core/res_base.h"
#include "daemon/core/request.h"
#include "platform/cu/rmc_states.h"

class Node;
class Resource;

enum Location { NO_LOCATION = 0, COLLOCATED = 1 };
enum ManualMode { MANUALMODE = 0, AUTOMATEMODE = 1 };

// The group record handed to the engine bridge.
struct RGAttr_t {
  uint32_t ManualMode;
  uint32_t MemberLocation;
  uint32_t Priority;
  uint32_t NominalState;
  bool Mandatory;
  bool Restartable;
  bool Controllable;
  uint32_t ShareCount;
};

class RG : public ResBase {
 public:
  // The engine bridge's side of the model work port (model_work_port.h) works on its fields.
  friend class ModelWorkOfBridge;

  // A group of droma (null: of none).
  RG(DROMA* droma, const zq_resource_handle_t* handle, const zq_resource_handle_t* allowedNodeRH, const char* name,
     uint32_t memberLocation, uint32_t priority, rmc_opstate_t nominalState, qopl_rmf2v::RMRcp* rcp,
     ResBase* allowedNode, zq_array_t* excluded, zq_array_t* subscriptions);
  ~RG() override;
  // The whole-model drop: the top-group name, and the allowed and excluded nodes, each told
  // it no longer serves the group.
  void cleanupRg();

  ResKind getKind() override { return RESGROUP; }
  bool deleteMe(bool onZOLMQ) override;
  void getTrees(ObjList& trees, ResBase* pRes) override;
  void incInvalidCnt(int count, bool locked) override;
  void decInvalidCnt(int count, bool locked) override;
  void incMembCnt(int count, bool locked) override;
  void decMembCnt(int count, bool locked) override;
  void objUnDef(bool recursing) override;
  ObjList* getPtr(ObjChg_t type, bool locked, bool actual) override;
  void setPtr(ObjChg_t type, ObjList* list, bool locked, bool actual) override;
  bool hasPtr(ObjChg_t type, bool locked) override;
  bool notReferenced(bool locked) override;
  bool presentAsMember() override { return its_MbrCnt > 0; }
  char* getClassName() override;
  // Engine work of the group (engine thread; the model work port): attribute and request changes.
  bool doZOLMWork(ResWork* work, bool internal) override;
  // The group's check of an engine action, ending with its tree's (the model work port).
  bool isActionValid(Action* action) override;
  // The group's health and quorum as the engine derives them (kept nowhere yet).
  void setRGHealth(rmc_healthstate_t health);
  void setRGQuorum(rboq_status_t quorum);

  // Work on the worker thread: reason 1 resets the initial-event bits of the subscribers.
  void doWork(ResWork* work) override;
  void changeRGObj(const zq_resource_handle_t* allowedNodeRH, const char* name, uint32_t memberLocation,
                   uint32_t priority, rmc_opstate_t nominalState, zq_array_t* excluded, zq_array_t* subscriptions,
                   ResBase* allowedNode);
  void modifyName(const char* name);

  // Makes pRes (a node, an equivalency or null) the allowed node and computes the allowed nodes
  // again; modified: pRes is unchanged but its members changed.
  void setAllowedNode(ResBase* pRes, bool modified);
  void setAllowedNode() { setAllowedNode(RGAllowedNode, false); }
  void setEquAN(ResBase* equ);
  ResBase* getEquAN() { return pEquAN; }
  ResBase* getAllowedNode() { return RGAllowedNode; }
  zq_resource_handle_t getAllowedNodeRH() { return RGAllowedNodeRH; }
  void modifyAllowedNodeRH(const zq_resource_handle_t* handle);
  void addAllowedNode(Node* node);
  ObjList* getAllowedNodes() { return getPtr(ALLOWEDNODES, false, false); }

  // The relationships whose source is the group (a copy; null without a representing object).
  ObjList* getRelationships();
  RGAttr_t getAttr();
  Resource* getRGToRsrc(bool notInternal);
  void setRGToRsrc(Resource* rsrc) { its_RGToRsrc = rsrc; }
  uint32_t getPriority() { return RGPriority; }
  uint32_t getMbrLoc() { return RGMbrLocation; }
  rmc_opstate_t getRGState() { return RGState; }
  // The nominal state as an operational state (1 online, 2 offline).
  rmc_opstate_t getNomState() { return RGNominalSt; }
  int getInvalidCnt() { return its_InvalidCt; }
  const char* getTopGroup() { return RGTopGroup; }
  void setRGState(rmc_opstate_t state);
  void setRGMoveStatus(unsigned int status, const token_t* token);
  void setRGTopGroup(const char* name);
  void setMbrRGsTopGroup(const char* name);
  void chgAttr(unsigned int mandatory) { its_Mandatory = mandatory; }
  // The validity of the group's tree.
  bool isValid();
  ObjList* getExcludedNodes();
  // Whether the group, or a group nested in it, has a member that is not a group.
  bool MbrRsrcExist();

  // The excluded-node list as defined (the nodes it names list the group), and the nodes
  // resolved from it (reported to the engine).
  void setExcludedList(zq_array_t* excluded) override;
  void updExcludedNodes() override;
  // An undefined node leaves the excluded nodes; the ExcludedList attribute is written again.
  void rmvExcludedNode(Node* pNode) override;
  // Moves the group and everything below it into pRoot (null: the group heads a new tree).
  void switchTree(Root* pRoot, bool recursing);

  // ---- registry halves of definition and reported changes (registry_changes.cc) ----
  // Deletes the definition and everything that depends on it (SRel, TRel: the relationships of a
  // group cascade whose source goes and that target what goes; null at its top). The first error
  // ends it.
  cu_error_t* delfromReg(bool Repl, bool RMC, del_t del, ObjList* SRel, ObjList* TRel);
  // Clears the AllowedNode attribute; on success the tree is invalid and the engine told.
  cu_error_t* altNodeAttr(bool Repl, bool RMC);
  // The group loses its allowed node (its node is deleted).
  void updAllowedNode(ResBase* pRes, bool Repl, bool RMC, bool Modified);

 protected:
  // The group part of an equivalency: a root and a representing object, but no allowed node,
  // no excluded nodes and no published attributes.
  struct EquivalencyPart {};
  RG(EquivalencyPart, DROMA* droma, const zq_resource_handle_t* handle, const char* name);
  // Steps shared by both constructors (handle, take-over, lists, root, representing object).
  void buildCommon(const zq_resource_handle_t* handle, const char* name, qopl_rmf2v::RMRcp* rcp);
  // Publishes a configuration problem once (and takes it back).
  void markProblem(uint32_t msgId, bool on);
  // Marks every containing group with "an enclosed resource group is invalid".
  void markContainers();
  // The container that learns of the group's first and last member.
  ResBase* container();
  // Tells the container (and relationships targeting the group) of the first or last member.
  void tellPresence(bool present);

  char* RGTopGroup = nullptr;
  rmc_opstate_t RGState = RMC_OPSTATE_UNKNOWN;
  // Changed by a definition change on a request thread, read by the engine thread.
  std::atomic<rmc_opstate_t> RGNominalSt{RMC_OPSTATE_UNKNOWN};
  std::atomic<uint32_t> RGMbrLocation{NO_LOCATION};
  std::atomic<uint32_t> RGPriority{0};
  uint32_t RGManualMode = AUTOMATEMODE;
  zq_resource_handle_t RGAllowedNodeRH{};
  ResBase* RGAllowedNode = nullptr;
  ObjList* RGAllowedNodes = nullptr;
  zq_array_t* RGExcludedList = nullptr;
  ObjList* RGExcludedNodes = nullptr;
  Resource* its_RGToRsrc = nullptr;
  ResBase* pEquAN = nullptr;
};
