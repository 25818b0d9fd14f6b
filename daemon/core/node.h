// Node: one node of the peer cluster in the resource model. A full node is made for every node
// the node class reports (name, number, id, handle, state); a pseudo node, known only by its
// number, when the daemon group meets a member whose node is not known yet. A full node of the
// same number takes the pseudo node's place in the node list, and the pseudo node is released.
// A node carries its up or down state, whether it is up in the host membership and whether its
// daemon is a provider of the daemon group, the exclusion flags and the resources on it.
//
// Threads: nodeJoin/nodeLeave run on the RMC dispatch thread and the group-services threads. The
// object lock guards the join-in-progress flag and the RESOURCES list; itsLock guards the two
// exclusion flags; no operation takes both. The node's state is atomic; the counts of nodes up and
// providing are its singleton's (DROMA::getSubscriberCt, getProviderCt).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include <pthread.h>

#include "daemon/core/node_state.h"
#include "daemon/core/res_base.h"
#include "platform/cu/rmc_states.h"

class DROMASubscriber;
class Equivalency;


class Node : public ResBase {
 public:
  // The engine bridge's side of the model work port (model_work_port.h) works on its fields.
  friend class ModelWorkOfBridge;

  // A full node of droma (null: of none); the name (may be null) is copied.
  Node(DROMA* droma, const char* name, unsigned int nodeNum, unsigned long long nodeID,
       const zq_resource_handle_t* handle, DROMASubscriber* subscriber, rmc_opstate_t state);
  // A pseudo node of droma.
  Node(DROMA* droma, unsigned int nodeNum);
  ~Node() override;

  ResKind getKind() override { return NODE; }
  void getTrees(ObjList& trees, ResBase* pRes) override;
  ObjList* getPtr(ObjChg_t type, bool locked, bool actual) override;
  void setPtr(ObjChg_t type, ObjList* list, bool locked, bool actual) override;
  bool hasPtr(ObjChg_t type, bool locked) override;
  bool presentAsMember() override { return true; }
  char* getClassName() override;
  // Engine work of the node (engine thread; the model work port): definition, deletion, state,
  // exclusion, suspension and attribute changes reach the engine.
  bool doZOLMWork(ResWork* work, bool internal) override;
  // The node-suspend timer ended the suspension (worker thread).
  void doTime(ResTime* timer) override;
  // The engine observed that the node runs nothing (mode 1 clears the exclusion).
  void nodeIsEmpty(bool excluded, unsigned long mode);
  // Tells the node's resources of a node or session event (engine thread; the model work port).
  void notifyResources(notify_event_t event);
  // The node's check of an engine action (the model work port).
  bool isActionValid(Action* action) override;
  bool isSuspended() const { return its_Suspended; }

  unsigned int getNodeNum() const { return nodeNum; }
  unsigned long long getNodeID() const { return nodeID; }
  const char* getRsrcName() { return rsrcName; }
  node_state_t getState();
  bool getPseudoNode() const { return its_PseudoNode; }
  bool getExcluded() const { return its_Excluded; }
  bool getExclusionComplete() const { return its_ExclusionComplete; }
  bool getNodeDeletion() const { return its_ReportedNodeDeletion; }
  void setNodeDeletion(bool reported);
  bool isSubscriber() const { return its_Joined; }
  bool isJoinedDROMA() const { return joinedDROMA; }

  // The node came up or went down (host membership or its RMC state).
  void nodeJoin();
  void nodeLeave();
  void setJoining(bool joining);
  // Bracket a configuration update sent while this node's daemon may be joining: false keeps the
  // object lock until allowJoin.
  bool preventJoin();
  void allowJoin();
  void setProvider(bool provider);

  void addResource(ResBase* resource);
  // A resource made just now, which no node's list holds yet.
  void addNewResource(ResBase* resource) { addNewToList(RESOURCES, resource); }
  // A copy of RESOURCES (the caller owns it), null when none.
  ObjList* getRsrc();
  void setExcluded(bool value, bool forced);
  bool checkExcluded(bool forcedOnly);
  void setLeaveCode(unsigned int code, unsigned int reason) {
    its_leave = code;
    its_reason = reason;
  }
  void setSynchError(bool error) { its_SynchError = error; }
  bool getSynchError() const { return its_SynchError; }

  // The node joined (CHG_ADD) or left (CHG_DELETE) the cluster, or the equivalency equ (none:
  // the default equivalency of all nodes): a replicated update (rmc_changes.cc) that every daemon
  // applies to its model and the master writes to the registry.
  void RMCUpd(chgd_t chg, Equivalency* equ = nullptr);
  // The node's name changed (only for a node the engine knows).
  void RMCUpd(chgd_t chg, const char* pName);
  // Applies a begun update (pRMCObj: its RMCObj).
  void doRMCBgn(int RC, void* pRMCObj);
  void ResDef();
  // Takes the node out of the model: its resources, equivalencies, groups, excluded lists and
  // relationships; true when it was destroyed.
  bool ResUnDef(bool Repl);

  void setExclusionCompleteForTest(bool complete) { its_ExclusionComplete = complete; }
  void setStateForTest(node_state_t state) { NodeState = state; }

  ResTime* its_pNST = nullptr;

 private:
  void initFlags();
  // Takes the place of pseudo nodes of the same number in the node list.
  void replacePseudoNodes();

  ObjList* nodeRsrc = nullptr;
  DROMASubscriber* pGSSub = nullptr;
  std::mutex itsLock;
  unsigned int nodeNum = 0;
  unsigned long long nodeID = 0;
  std::atomic<node_state_t> NodeState{NODE_UNKNOWN};  // written by the dispatch threads, read by any
  node_state_t ReportedState = NODE_UNKNOWN;
  bool its_Excluded = false;
  bool its_ExclusionComplete = false;
  bool its_ForcedExclude = false;
  bool its_ReportedExcluded = false;
  bool its_SynchError = false;
  std::atomic<bool> joinedDROMA{false};  // set by the group protocol, read and cleared by any thread
  bool its_Joined = false;
  bool its_JoinInProgress = false;
  bool its_PseudoNode = false;
  bool its_Suspended = false;
  unsigned int its_leave = 0;
  unsigned int its_reason = 0;
  bool its_ReportedNodeDeletion = false;
  // A full node of the same number took this pseudo node's place (and its registrations).
  bool its_Replaced = false;
  // preventJoin kept the object lock on this thread.
  bool its_Preventing = false;
  pthread_t its_PreventHolder{};
};
