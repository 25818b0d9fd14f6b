// Resource: the model of one automated RMC resource: a managed resource placed in a group
// (listed in LISTMGDRSRC), or a daemon-internal object such as the one that stands for a nested
// group in its parent. It carries the automated resource's handle, its group, class, kind and
// type, the nodes it may run on, the relationships it is source or target of, its constituents
// when it is an aggregate (a floating or concurrent resource whose instances are constituents),
// its observed states and its timers. Aggregate adds the tree rules of aggregates.
//
// Counting: the resource's own invalid count (reasons: in error, an aggregate without
// constituents, a class that depends on others) passes one unit to its group while it is above 0.
// A floating or concurrent resource is present as a member while it has constituents; its first
// and last constituent are told to its group, its equivalencies and the relationships targeting
// it. A resource standing for a group is present while that group has members.
// Threads: the object lock guards the type, the await mark and the node lists; count operations
// tell others after releasing it. The destructor takes each node's lock to leave its list.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "daemon/core/node_state.h"
#include "daemon/core/res_base.h"
#include "platform/cu/rmc_states.h"

namespace qopl_base {
class CException;
}

class ClassInfo;
class Equivalency;
class ManagedRelationship;
class Node;
class RG;
class Root;

// The reasons of a resource's worker items and timers.
enum rsrc_work_t { AGGREGATE_RSRC = 0, RESET_SUBSCRIBER_EVENTBIT = 1 };
// UNREACHABLE_TO: the back-off after a command RMC refused as unreachable.
enum RESOURCE_TO {
  MAXIMUM_TO = 0, ONLINE_TO = 1, PENDING_TO = 2, OFFLINE_TO = 3, NODE_SUSPEND_TO = 4, RESET_TO = 5, UNREACHABLE_TO = 6
};


// The type a resource standing for a group or equivalency carries (no RMC type).
constexpr int32_t RSRC_TYPE_GROUP_MEMBER = 4;

struct support_t {
  int32_t count;
  uint16_t id;
  uint32_t rel;
};

class Resource : public ResBase {
 public:
  // The engine bridge's side of the model work port (model_work_port.h) works on its fields.
  friend class ModelWorkOfBridge;

  // A resource of droma (null: of none).
  Resource(DROMA* droma, const char* rgName, const zq_resource_handle_t* mgdHandle, const zq_resource_handle_t* handle,
           unsigned int mandatory, ClassInfo* info, ResKind kind, qopl_rmf2v::RMRcp* rcp, bool internal,
           ResSelPolicy policy, zq_array_t* unused, zq_array_t* subscriptions);
  ~Resource() override;
  // The whole-model drop: the group and class names.
  void cleanupResource();

  void getShareCounts(uint32_t* count, classIdShrCnt** table) override;
  uint16_t getClassId() override;
  void getTrees(ObjList& trees, ResBase* pRes) override;
  // The unit the resource passes to its group (while its own count is above 0) moves with it.
  void setRG(RG* rg) override;
  void incMembCnt(int count, bool locked) override;
  void decMembCnt(int count, bool locked) override;
  ObjList* getPtr(ObjChg_t type, bool locked, bool actual) override;
  void setPtr(ObjChg_t type, ObjList* list, bool locked, bool actual) override;
  bool hasPtr(ObjChg_t type, bool locked) override;
  bool notReferenced(bool locked) override;
  bool presentAsMember() override;
  ClassInfo* getClassInfo() override { return pResClass; }
  char* getClassName() override;
  bool matchesFixedNode(const char* nodeName) override;
  uint32_t rmcResourceType() override;
  ResBase* fixedNode() override;
  ResBase* representedGroup() override;
  virtual ObjList* getConstituents();

  void changeRsrcObj(const zq_resource_handle_t* handle, const char* rgName, unsigned int mandatory, RG* rg,
                     ResSelPolicy policy, zq_array_t* unused, zq_array_t* subscriptions, ResBase* object);
  // A daemon-internal object becomes a managed resource, and back.
  void chgMgdRes(const zq_resource_handle_t* handle, unsigned int mandatory, ResSelPolicy policy, zq_array_t* unused,
                 zq_array_t* subscriptions, qopl_rmf2v::RMRcp* rcp);
  void chgMgdRes();
  bool isMgdRes(bool realOnly) { return itsMgdRsrc && !(realOnly && its_Virtual); }
  void setMgdRes(bool managed) { itsMgdRsrc = managed; }
  // Links the control point (none unlinks); with a handle, the resource becomes managed.
  void setpRcp(qopl_rmf2v::RMRcp* rcp, const zq_resource_handle_t* handle);

  const char* getRGName() { return ResRGName; }
  char* getRGName(bool copy);
  const zq_resource_handle_t* getMgdResHndl() { return &MgdResHndl; }
  int getInvalidCnt() { return its_RsrcInvalidCt; }
  uint32_t getRetryCount();
  bool onDelList() { return its_onDeleteList; }
  bool getAwait() { return its_AwaitValidation; }
  void setAwait(bool await);
  // A floating or concurrent resource whose registration found no node up serving it ("node
  // offline"): not known until a serving node sends its values. Written by its OpState callback
  // (RMC dispatch), read by the rebuild (worker).
  bool isUnserved() const { return its_Unserved.load(); }
  void setUnserved(bool unserved) { its_Unserved.store(unserved); }
  // Its OpState registration got no answer within the wait, or its node's manager could not be
  // reached: it holds no registration and is registered again by the daemon's retry timer.
  bool registrationDue() const { return its_RegistrationDue.load(); }
  void setRegistrationDue(bool due) { its_RegistrationDue.store(due); }
  // An aggregate's: the same for the selection of its constituents, apart from its own (either
  // may be due while the other is made).
  bool constituentsDue() const { return its_ConstituentsDue.load(); }
  void setConstituentsDue(bool due) { its_ConstituentsDue.store(due); }
  void setNode(Node* node);
  Node* getNode();
  int32_t getType();
  void setType(int32_t type);
  void setRsrcToRG(RG* rg) { its_RsrcToRG = rg; }
  RG* RsrcToRG() { return its_RsrcToRG; }
  // From an array of 64-bit node ids (empty: nothing changes).
  void setNodeList(zq_array_t* ids);
  ObjList* getNodeList() { return getPtr(NODELIST, false, false); }
  void setMoveFromNodes(zq_array_t* ids);
  ObjList* getMoveFromNodes() { return getPtr(MOVEFROMNODES, false, false); }
  ObjList* getRelationships() { return getPtr(SRC_OF, false, false); }
  bool hasConstInfo() const { return its_HasConstInfo.load(); }
  void clearConstInfo() { its_HasConstInfo.store(false); }

  void incInvalidCnt(bool locked);
  void decInvalidCnt(bool locked);
  void setpClsInfo(ClassInfo* info);
  void setClsName();
  void validRelationship(ManagedRelationship* rel, bool add);
  void changeTarget(ManagedRelationship* rel, ResBase* target, bool add);
  // The default DependsOn relationships of a new managed resource in its group, by the classes'
  // start sequences.
  void mkDftStartAfter();
  // Moves the member to another group (model only).
  void switchRG(RG* rg);
  // Records the new name of the resource's group and rewrites MemberOf in an update of its own.
  void chgRGName(const char* name);
  // Deletes the definition and what depends on it (see RG::delfromReg).
  cu_error_t* delfromReg(bool Repl, bool RMC, del_t del, ObjList* SRel, ObjList* TRel);

  // ---- changes reported through RMC (rmc_changes.cc) ----
  // The resource joined (CHG_ADD) or left (CHG_DELETE) the dynamic equivalency pRes, or (none)
  // went away; the aggregate changed (CHG_ADD, CHG_REPLACE: the new one, CHG_DELETE: the old one);
  // the name changed.
  void RMCUpd(chgd_t chg, Equivalency* pRes = nullptr);
  void RMCUpd(chgd_t chg, Resource* pAggregate);
  void RMCUpd(chgd_t chg, const char* pName);
  // Applies a begun update (pRMCObj: its RMCObj).
  void doRMCBgn(int RC, void* pRMCObj, bool Aggregate);
  void ResDef(bool Repl);
  // Takes the resource out (false when it was already going); true when it was destroyed.
  bool ResUnDef(bool Repl, del_t del);
  // Moves the resource out of its aggregate and into pRes (none: out only).
  void ResSwitch(Resource* pRes);
  // Takes the resource out of the model.
  void objUnDef(bool recursing, del_t del);
  using ResBase::objUnDef;
  // ---- engine actions (their work: the model work port, model_work_port.h) ----
  // The resource's own check of an engine action (refusals are queued as rejections).
  bool isActionValid(Action* action) override;
  // Builds the command of a valid action into the group (engine thread).
  void doZOLMAction(Action* action, RMACSessionV1* session, RMACCommandGroupV1* group,
                    std::list<typedObject_t>* typedObjects) override;
  // A command timer fired (worker thread; resource_timers.cc).
  void doTime(ResTime* timer) override;
  // The command timers: each cancels its timer while the worker still has it (a fired one is
  // left alone), with the object lock held by the caller when other threads may touch it.
  // cancelMaxTO: whether a scheduled timer was cancelled.
  bool cancelMaxTO();
  void cancelOnlineTO();
  void cancelPendingTO();
  void cancelOfflineTO();
  void cancelResetTO();
  void cancelUnreachableTO();
  // Whether the resource reported pending online since its online was sent; object lock held.
  bool startTakenUp() const { return its_OnlineSent && its_StartSeen; }
  // The group or aggregate units of the in-error mark.
  void setInErrorUnit(bool inError);
  void setDependsOnUnit(bool dependsOn);

  // ---- reported states and command timers (resource_states.cc) ----
  // An operational state reported by RMC: the command marks and timers it settles, then one
  // REPORT_STATE for the engine while none is pending (the engine knows the resource).
  // `changed`: the value comes in a change event, which the node's own resource manager raised,
  // unlike the answer to a registration or to a new match, which may be what RMC kept of it.
  void setState(rmc_opstate_t state, bool changed = false);
  // The state; unless peek, it also becomes the reported one.
  rmc_opstate_t getState(bool peek);
  // A fixed resource whose state went stale with its node, once the node is back: its state is
  // asked of the node's resource manager (without waiting). The node's managers may have told
  // their values before this daemon heard the node leave (RMC had the node back before its
  // group did), and a resource whose state does not change tells nothing more: without the
  // question the engine would wait on Unknown for ever. The answer counts only while the state
  // is still stale and the node up; a manager that cannot be reached yet tells its values when
  // RMC has it back. A join asks every stale resource of its node: at most
  // kStaleRereadsInFlight questions are out at once (the domain refuses the calls beyond its
  // bound waiting for one resource manager, and a refused question is lost), the others wait
  // their turn in order; one whose state is no longer stale when its turn comes, or whose node
  // left again, is not asked.
  void rereadStaleState();
  static constexpr int kStaleRereadsInFlight = 16;
  // The answer of that question (the session's dispatch thread). The check and the state taken
  // are one hold of the object lock: a change event cannot come between them.
  void takeRereadState(rmc_opstate_t state);
  // Drops the questions still waiting their turn and forgets the ones out (their answers free no
  // turn): the daemon's session is replaced or ends.
  static void endStaleRereads();
  // Its question's turn came (round: of the session it goes on); not asked when its state is no
  // longer stale or its node left again. Ends the turn and the queue's reference either way, at
  // once or with the answer.
  void askStaleState(uint64_t round);
  // What its resource manager said when it last refused a command ("" when it took the last one).
  std::string refusedWith();
  // Whether it is a constituent of a floating resource; object lock held.
  bool floatingConstituent() const;
  // Says in the error log and the trace that the floating resource it is a constituent of is
  // online on more than one node (naming them) and that its instance here, stopped `stops`
  // times and back each time, is given up. Takes the constituents' locks: not under its own.
  void logExtraInstanceGivenUp(int stops);
  // set false: the stored value stays and only a report is made.
  void setMoveState(zq_movestate_t state, bool set);
  zq_movestate_t getMoveState();
  void setOpQuorumState(unsigned int state, bool set);
  unsigned int getOpQuorumState();
  void setHealthState(unsigned int state, bool set);
  unsigned int getHealthState();
  // Seconds: start command, monitor period, monitor command, stop command, reset.
  void initTimeoutValues(unsigned int start, unsigned int period, unsigned int monitor, unsigned int stop,
                         unsigned int reset);
  void setOnlineTO(unsigned int seconds);
  void setOfflineTO(unsigned int seconds);
  void setResetTO(unsigned int seconds);
  void setRegistrationTO(unsigned int seconds);
  // Never less than 30 seconds.
  unsigned int getRegistrationTO();
  // AGGREGATE_RSRC: registers for the constituents; RESET_SUBSCRIBER_EVENTBIT.
  void doWork(ResWork* work) override;
  // Registers for the constituents (worker); a registration RMC left unanswered makes it due.
  void registerConstituents();
  // Its two halves, for a registration sent ahead with others (DROMA::registerConstituentsAhead):
  // the start (due no longer; true when the aggregate holds its unit until the end) and the end
  // (error: what the registration raised, traced; a due one gets the registration retry).
  bool beginConstituents();
  void constituentsRegistered(bool held, const qopl_base::CException* error);
  // The name of its class (null before its class is known).
  const char* className() const { return ResClsName; }
  // Engine work of the resource (engine thread; daemon/bridge): state reports, attribute and
  // request changes and the results of its actions reach the engine.
  bool doZOLMWork(ResWork* work, bool internal) override;
  // The select string of the aggregate's constituents.
  std::string aggregateSelect();

  // ---- tests ----
  struct MarksForTest {
    bool onlineSent, maximumTO, pendingTO, offlineSent, resetSent, failedSent;
    int retries, offlineRetries, resetRetries;
  };
  MarksForTest marksForTest();
  void setMarksForTest(const MarksForTest& marks);
  // The timer slot of a kind (the test arms it).
  ResTime*& timerForTest(RESOURCE_TO kind);
  struct TimeoutsForTest {
    uint32_t online, pending, offline, reset, registration;
  };
  TimeoutsForTest timeoutsForTest();
  ResWork* stateWorkForTest() { return its_pStateWork; }
  ResWork* moveWorkForTest() { return its_pMoveWork; }
  ResWork* quorumWorkForTest() { return its_pRBOQWork; }
  ResWork* healthWorkForTest() { return its_pHealthWork; }
  rmc_opstate_t reportedStateForTest() { return ReportedState; }
  // The questions of stale states out and waiting their turn.
  struct StaleRereadsForTest {
    int out;
    size_t waiting;
  };
  static StaleRereadsForTest staleRereadsForTest();
  // Called by takeRereadState between its check and the state it takes (object lock held).
  static inline void (*rereadCheckedForTest)(Resource*) = nullptr;

 protected:
  // The resource's "no constituents" unit: held by an aggregate registered for constituents
  // while it has none, and while the registration of its constituents that found it without any
  // runs. True when the unit was given back.
  bool syncConstituentUnit();
  // Tells the group, the equivalencies and the relationships targeting the resource of its first
  // or last constituent.
  void tellPresence(bool present);
  void resolveNodes(zq_array_t* ids, ObjChg_t list);

  int32_t its_RsrcInvalidCt = 0;
  zq_resource_handle_t MgdResHndl{};
  // Set by the event workers as a resource's first values come, read by the engine's thread as it
  // translates the model, without the resource's lock.
  std::atomic<int32_t> ResType{RMC_TYPE_FIXED};
  rmc_opstate_t ResState = RMC_OPSTATE_UNKNOWN;
  uint32_t ResBasedOpQuorumState = 65535;
  uint32_t ResHealthState = 4;
  rmc_opstate_t ReportedState = RMC_OPSTATE_UNKNOWN;
  zq_movestate_t ResMoveState = ZQ_MOVESTATE_NOTSUPPORTED;
  zq_movestate_t ReportedMoveState = ZQ_MOVESTATE_NOTSUPPORTED;
  rmc_opstate_t PriorState = RMC_OPSTATE_UNKNOWN;
  // Set by the event workers as a constituent is made, read by the engine's thread without the
  // resource's lock.
  std::atomic<Node*> ResNode{nullptr};
  char* ResRGName = nullptr;
  char* ResClsName = nullptr;
  void* its_pAction = nullptr;
  void* its_pReset = nullptr;
  ResWork* its_pStateWork = nullptr;
  ResWork* its_pMoveWork = nullptr;  // the move state's report: its own, so neither hides the other
  ResWork* its_pRBOQWork = nullptr;
  ResWork* its_pHealthWork = nullptr;
  ResTime* its_pOnlineTO = nullptr;
  ResTime* its_pPendingTO = nullptr;
  ResTime* its_pMaximumTO = nullptr;
  ResTime* its_pOfflineTO = nullptr;
  ResTime* its_pResetTO = nullptr;
  // The back-off after a command refused as unreachable: when it ends the engine may order the
  // resource again; it doubles while the refusals go on.
  ResTime* its_pUnreachableTO = nullptr;
  uint32_t its_UnreachableCount = 0;
  // What its resource manager said when it last refused a command (one line; empty when it took
  // the last one): the reason the automation reports for the order's end. Object lock.
  std::string its_RefusedWith;
  bool its_FailedSent = false;
  bool its_priorReject = false;
  bool its_Report = true;
  // A fixed resource whose state was read before its node left, or while it was away: the node's
  // resource managers start afresh when it comes back, so the state says nothing of it then. The
  // engine is told Unknown instead until a value comes while the node is up, or a change event
  // while it is still away (the node is back in RMC's view before it is in this daemon's group,
  // and its manager reported afresh). Object lock.
  bool its_StateStale = false;
  bool its_RmcResponse = false;
  bool its_StartSeen = false;  // pending online reported since the online was sent
  bool its_AwaitValidation = false;
  std::atomic<bool> its_Unserved{false};
  std::atomic<bool> its_RegistrationDue{false};
  std::atomic<bool> its_ConstituentsDue{false};
  bool its_onDeleteList = false;
  std::atomic<bool> its_HasConstInfo{false};
  bool itsMgdRsrc = false;
  bool its_Supported = false;
  uint32_t its_SupportCt = 0;
  support_t* its_Support = nullptr;
  bool itHasOnlineTimeout = false;
  bool itHasOfflineTimeout = false;
  bool itHasResetTimeout = false;
  uint32_t itsTimeOut = 0;
  uint32_t itsPendingTO = 0;
  uint32_t itsOfflineTO = 0;
  uint32_t itsResetTO = 0;
  uint32_t itsRegistrationTimeOut = 30;
  ObjList* nodeList = nullptr;
  ObjList* moveFromNodes = nullptr;
  RG* its_RsrcToRG = nullptr;
  // What setState leaves to do once the object lock is released.
  struct StateTaken {
    ResWork* report = nullptr;
    Resource* aggregate = nullptr;  // floating, online: its other constituents' timers end
    rmc_opstate_t now = RMC_OPSTATE_UNKNOWN;
  };
  // The state taken with the object lock held, and the rest of it after the lock is released.
  StateTaken takeStateLocked(rmc_opstate_t state, bool changed);
  void finishStateTaken(const StateTaken& taken);
  // Cancels a timer the worker still has (the object lock held), clearing the slot.
  void cancelOwnTimer(ResTime*& slot, const char* what);
  // Queues a report made under the object lock, after releasing it.
  void queueReport(ResWork* work);
  // What the quorum and health setters trace and queue.
  struct ReportTexts {
    const char* what;
    const char* reporting;
    const char* notReported;
    int reason;
  };
  void setReportedValue(uint32_t& field, ResWork*& slot, unsigned int value, bool set, const ReportTexts& texts);
  // The units held in the own invalid count for these reasons.
  bool its_NoConstUnit = false;
  // The constituents' registration runs and the "no constituents" unit is kept through it: the
  // first values of every constituent come in one event each, and a tree made valid by the first
  // one would be placed with that constituent alone.
  bool its_ConstituentsRegistering = false;
  bool its_InErrorUnit = false;
  bool its_DependsOnUnit = false;
};

// The model of aggregates: a Resource of kind AGGREGATE (the daemon makes no object of this
// class itself) with the tree rules of aggregates.
class Aggregate : public Resource {
 public:
  using Resource::Resource;
  enum Act { ADD = 0, DELETE = 1, MODIFY = 2 };
  void getTrees(ObjList& trees, ResBase* pRes) override;
  ObjList* getConstituents() override { return getPtr(MBRS, false, false); }
  // ADD adds the constituent to the aggregate (a Resource of kind AGGREGATE, or of floating or
  // concurrent type); DELETE and MODIFY do nothing.
  static void modifyConstituents(Resource* aggregate, Resource* constituent, Act act);
};
