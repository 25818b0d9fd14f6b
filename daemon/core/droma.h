// DROMA: the central singleton of the daemon. It holds the automation manager's view of the
// cluster and its configuration: the object lists of the resource model, the class information
// maps, the control class's settings, this node's identity and the daemon group's state, and the
// pointers to the daemon-wide services its constructor creates (RMC session and its dispatch
// thread, worker, daemon-group provider, versioned registry updates, configuration update
// controller, engine work queue, publisher entry, replace-configuration controller). It is itself
// a model object (kind DROMAOBJ) so that work items and timers can be bound to it.
//
// Threads: each object list has its own lock, taken by every list operation for its own
// duration. Each list has one shared cursor (getFirst/getNext): two enumerations of one list must
// not overlap. The look-ups walk with a position of their own and may run inside an enumeration.
// mapLock guards the class maps; the logic-deck fields are guarded by the object lock; the
// settings and identity fields are single values written by one thread at a time and read
// without a lock; the quorum and node-count fields, which the RMC dispatch thread writes, are
// atomic.
// Lifetime: created once on the init thread (gpDROMA) and never destroyed while the daemon runs.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "daemon/core/group_attr.h"
#include "daemon/core/qel_mutex.h"
#include "daemon/core/res_base.h"
#include "daemon/core/state_replication.h"
#include "platform/cu/rmc_states.h"

class DROMAProvider;
class Message;
class Proposal;
struct State;
// A configuration version number (the registry's committed version).
typedef uint64_t CVN_t;
class DROMAMigration;
class Equivalency;
class ManagedRelationship;
class Node;
class Resource;
class RmcExchange;
class RMACEventCallbackV1;
class TavelunRmcp;
class WKThread;
class UpdCtl;
class ZOLMQ;
class DromaPublisher;
class ReplaceConfig;
class RMACSessionV1;
namespace qopl_rmf2v {
class RMRcp;
class RMVerUpd;
}
struct cu_error_t;

enum Lists {
  LISTCLASS = 0,
  LISTRSRC = 1,
  LISTNODE = 2,
  LISTROOT = 3,
  LISTRG = 4,
  LISTMGDRSRC = 5,
  LISTMGDREL = 6,
  LISTEQU = 7,
  LISTINVALID = 8,
  LISTDROMACNTRL = 9,
  LISTTEMPRSRC = 10,
};
// The reasons of the daemon's worker items.
enum droma_work_t {
  START_CONFIG = 0,
  VERIFY_CONFIG_COMPLETE = 1,
  SYNCHRONIZE_CONFIG = 2,
  GS_JOIN_RETRY = 3,
  POST_MIGRATION = 4,
  SEND_IVN = 5,
  START_QUEUED_PROTOCOL = 6,
  START_NEW_CONFIG = 7,
  REPLICATE_TABLE = 8,
};

// The reasons of the daemon's timers.
enum droma_to_t { SETTLE_DOWN_TO = 1, RMC_SDT_TO = 2, CONFIGMGR_TO = 3, GS_JOIN_RETRY_TO = 4 };

// As declared of old; the lists are 0 to NUMBERLISTS (11 of them).
constexpr int NUMBERLISTS = 10;
constexpr int DROMA_LIST_COUNT = NUMBERLISTS + 1;


struct qel_zq_resource_handle_hash {
  size_t operator()(const zq_resource_handle_t& h) const;
};
struct qel_zq_resource_handle_equal {
  bool operator()(const zq_resource_handle_t& a, const zq_resource_handle_t& b) const;
};
typedef std::unordered_map<zq_resource_handle_t, ResBase*, qel_zq_resource_handle_hash,
                           qel_zq_resource_handle_equal>
    qel_resource_map;

typedef std::list<ResBase*> ResObjList;
typedef ResObjList::iterator ResListIter;

// A private list of model objects with one cursor; owns none of the objects.
class ResList {
 public:
  ResList() : iterRsrc(listRsrc.end()) {}
  ResList(const ResList& other) : listRsrc(other.listRsrc), iterRsrc(listRsrc.end()) {}
  ResList& operator=(const ResList& other);

  void enqueue(ResBase* object) { listRsrc.push_back(object); }
  ResBase* dequeue();
  ResObjList* getList() { return &listRsrc; }
  bool listEmpty() const { return listRsrc.empty(); }
  size_t getCount() const { return listRsrc.size(); }
  void reset() { iterRsrc = listRsrc.begin(); }
  ResBase* getFirst(bool remove);
  ResBase* getNext(bool remove) { return enumerate(remove); }
  ResBase* enumerate(bool remove);
  ResBase* findItemByKey(const void* key, bool (*match)(ResBase*, const void*), bool remove);
  ResListIter lastElmt();
  void eraseThis(ResListIter position);

 private:
  ResObjList listRsrc;
  ResListIter iterRsrc;
};

// ==== Command admission: the answers of DROMA::cmdAllowed and cmdAllowed2 (see the block at
// the end of DROMA) ====
enum cmd_allowed_t {
  CMD_OK = 0,
  CMD_TOO_EARLY = 1,
  CMD_NOT_INQUORUM = 2,
  CMD_REPLICATE_ERR = 3,
  CMD_CONFIG_INPROCESS = 4,
  CMD_MIGRATION_INPROCESS = 5,
  CMD_NEWCONFIG_INIT_INPROCESS = 6,
};

class DROMA : public ResBase {
 public:
  // Builds the singleton and the daemon-wide services, in their fixed order.
  explicit DROMA(TavelunRmcp* rmcp);
  ~DROMA() override;

  // The singleton without the daemon-wide services (lists, maps, settings only).
  struct NoServicesForTest {};
  explicit DROMA(NoServicesForTest);

  // ---- overrides ----
  void setPtr(ObjChg_t type, ObjList* list, bool locked, bool actual) override;
  // The daemon's timers (CONFIGMGR_TO records error 7); releases the timer's reference.
  void doTime(ResTime* timer) override;

  // ---- start-up discovery (on the init thread) ----
  // Quorum type, node count, class records, nodes, the domain's quorum state, quorum counts,
  // the active version in the registry, then the join.
  void initConfig();
  void registerQuorumType();
  void getNodeCnt();
  void initClassInfo();
  void initNodes();
  void initQuorum();
  void setNodeCnt(int count);
  // Completes the class record of a class the first time a resource of it is automated; raises
  // the daemon's error (105 unknown class, 103 no control interface, 15/16/116 from the queries).
  void getRsrcClsAttr(unsigned short classId, ClassInfo*& info, bool controllable);
  void getRsrcClsAttr(const char* className, ClassInfo*& info, bool controllable);
  // The class control points of the four policy classes and the control class, once.
  void initRccp();
  void initDROMAControlRccp();
  // Adds the definition of the daemon's audit log resource to an exchange (neither sent nor
  // waited for).
  void initAuditLogEntry(RmcExchange& exchange);
  // Starts the framework's command delivery, once.
  void createCmdThread();

  // ---- quorum and node counts ----
  // The quorum counts by the quorum type and the total node count.
  void setQuorumCounts();
  void calculateQuorum();
  void plusTotalNodeCnt();
  void minusTotalNodeCnt();
  // The domain's OpQuorumState: 0 to 2 set the quorum flags and queue SET_QUORUM.
  void updateQuorumState(unsigned int opQuorumState);
  // Stops the node-enumeration guard timer while it is pending.
  void stopCFGSDT();
  bool isInPendingQuorum() { return its_InPendingQuorum; }
  Node* nodeNum2nodeObj(unsigned int nodeNum);
  // The daemon group (defined with the peer protocol).
  void Join();
  void nodeJoin();
  void nodeLeave();

  // ---- daemon group: state value, proposals and protocol phases (daemon/peer) ----
  // A new group state value (malloc'ed; the caller passes it on, normally to
  // Proposal::setState(value, 60, true)) with cvn, or this daemon's CVN when cvn is 0.
  State* bldState(CVN_t cvn);
  // Stores a non-zero cvn as this daemon's, then proposes the group state value (one phase).
  void sendState(unsigned long long cvn);
  // Proposes a MESSAGE protocol carrying pMsg (the proposal owns it).
  void sendMsg(Message* pMsg);
  // Hands the proposal to the provider (which owns it then; pProposal is cleared). A provider that
  // refuses it ends the daemon; without a provider the proposal is traced and dropped.
  void proposeProtocol(Proposal*& pProposal);
  // The start of every protocol callback: the phase, the proposer, the segment delivered (taken
  // into the proposal's message), the current and proposed state values; the proposal becomes
  // a vote. Raises the operation error for a refused segment.
  void getPhaseInfo(Proposal*& pProposal, const char* cb);
  // Handles the message of the proposal in this phase and sets its vote; false when an
  // INVALID_MSGID answer makes this daemon (not the master) reject.
  bool processMsg(Proposal*& pProposal);
  // Runs a protocol callback's body; what it raises is traced and answered, in a phase, with a
  // reject vote (after a final notification the proposal is dropped).
  void runProtocolCallback(Proposal*& pProposal, const char* cb, const std::function<void()>& body);
  // processMsg of an UPDERROR_MSGID.
  void updateError(Proposal* pProposal);
  // Queues START_QUEUED_PROTOCOL on the worker; the worker then runs startQueuedProtocol, which
  // submits the provider's queued proposals.
  void queueStartProtocol();
  void startQueuedProtocol();
  // ---- daemon group: membership, master, departures and the join (daemon/peer) ----
  // After a join, leave or expel: the members' nodes, the master, the configuration quorum, the
  // settle-down timer and the start of the configuration. Always false.
  bool processMembership(bool wasJoined);
  // The master's part of it (itsDROMALock held): the settle-down timer and the start of the
  // configuration.
  void settleDown(int members, bool join, bool newMaster);
  // Starts the engine on the master in configuration (init: the publisher and engine threads
  // first, unless the engine queue runs already); waits until the engine thread runs.
  void startEngine(bool init);
  // Leaves the daemon group: neither master nor joined, disconnecting.
  void disconnect();
  // The join's configuration decision: flags, the message and state value this member adds,
  // and its vote.
  void testCVN(Proposal*& pProposal);
  // Settles the active version against the registry's, the installed and the group's; ends
  // the daemon without restart on a level it cannot support.
  void verifyDROMAVersion(Proposal*& pProposal);
  // The configuration is complete (on the master), and the timers of the configuration phases
  // and of the join retry (true when the timer was one of them); their least bodies until the
  // core's phases come: daemon/peer/recoveryd_iii_seam.cc.
  void inConfig();
  bool doPhaseTime(ResTime* timer);
  // Broadcasts of the master and migration (their least bodies: recoveryd_iv_seam.cc).
  void sendAllRequests();
  void sendIVN();
  void updAutomation(bool on);
  void postMigrationComplete();
  bool getInMigration() const { return its_InMigration; }
  ResTime* settleDownTimerForTest() { return its_pSDT; }
  bool inSettleDownForTest() { return its_InSDT; }
  // The six protocol callbacks, on the group-services dispatch threads.
  void JoinCallback(Proposal*& pProposal);
  void LeaveCallback(Proposal*& pProposal);
  void MsgCallback(Proposal*& pProposal);
  void StateCallback(Proposal*& pProposal);
  void ErrorCallback(Proposal*& pProposal, bool type);
  void ExpelCallback(Proposal*& pProposal);
  // The worker's items for the singleton (so far START_QUEUED_PROTOCOL).
  void doWork(ResWork* work) override;

  // The verification counter (counts only while the configuration is verified).
  void incVerifyCnt();
  void decVerifyCnt();

  // ---- cross-reference lists ----
  // Takes an unreferenced resource off the managed-resource list and deletes it (nothing for a
  // daemon-internal or still referenced object).
  void delRes(ResBase* pRes, bool locked);
  // Empties the list from the front; every resource entry goes to delRes.
  void releaseRsrcList(ObjList* list);
  // Makes a relationship and links it to its source and targets (owns targets); returns null.
  cu_error_t* createRelObj(const zq_resource_handle_t* rh, const zq_resource_handle_t* src, zq_array_t* tgt,
                           uint32_t rel, uint32_t con, const char* name, qopl_rmf2v::RMRcp* rcp, ObjList* targets,
                           Resource* pSource, ManagedRelationship*& result, bool err);
  // Engine work of the central object (engine start and stop, quorum, session, publishers,
  // operational flags); runs on the engine thread; always false. Defined in daemon/bridge.
  bool doZOLMWork(ResWork* pWork, bool internal) override;
  // The engine's observation that the cluster runs nothing (its "flag/mode": 0 stopped, 1
  // started, 2 stopping; other modes change nothing). Defined in daemon/bridge.
  void clusterIsEmpty(unsigned long mode);
  // The daemon-level check of an engine action: quorum, session, the target's node
  // (daemon/bridge).
  bool isActionValid(Action* action) override;
  // Sends the records to the peer daemons in one state replication message (none: nothing).
  void sendStateReplication(const std::vector<StateReplication>& srVect);
  // The object being moved (none: no move in progress).
  ResBase* getMoveInProgress() { return its_MoveInProgress; }
  // Compares two lists of objects by identity: each given output gets a new list (or its list
  // emptied) and receives, in the order of newMbrs, the elements oldMbrs lacks (newAddMbrs) or
  // holds (intersectMbrs); oldDelMbrs, when oldMbrs is given, the elements of oldMbrs newMbrs
  // lacks. The caller owns the outputs.
  static void diffList(ObjList* newMbrs, ObjList* oldMbrs, ObjList** oldDelMbrs, ObjList** newAddMbrs,
                       ObjList** intersectMbrs);

  // ---- object lists ----
  void enqueue(Lists list, ResBase* object);
  void dequeue(Lists list, ResBase*& object);
  void removeThis(Lists list, ResBase* object);
  void eraseThis(Lists list, ResListIter position);
  ResListIter lastElmt(Lists list);
  int getCount(Lists list);
  ResBase* getFirst(Lists list, bool remove) { return enumerate(true, list, remove); }
  ResBase* getNext(Lists list, bool remove) { return enumerate(false, list, remove); }
  ResBase* enumerate(bool first, Lists list, bool remove);
  static void getListName(char* out, Lists list);
  // A copy of a list's objects, in order (the managed resources in the map's order).
  std::vector<ResBase*> snapshot(Lists list);

  // ---- look-ups ----
  ResBase* findRsrcByRH(Lists list, const zq_resource_handle_t* handle);
  // With nodeName, only a fixed resource on the node of that name matches.
  ResBase* findRsrcByName(Lists list, const char* name, const char* nodeName);

  // ---- class maps ----
  // Keeps a class record for the daemon's life (the maps refer to it).
  void keepClassInfo(ClassInfo* info);
  void mapInsert(unsigned short id, ClassInfo* info);
  void mapInsert(const std::string& name, ClassInfo* info);
  ClassInfo* getClsInfo(unsigned short id);
  ClassInfo* findClassByName(const char* name);
  void setHasClsInfo(bool has);
  bool getHasClsInfo();
  void setDROMAclass(int index, int classId);
  unsigned short getDROMAclass(int index);

  // ---- control class settings ----
  void setTimeOut(uint32_t v);
  void setResourceRestartTimeOut(uint32_t v);
  void setRetryCount(uint32_t v);
  uint32_t getRetryCount() { return its_RetryCnt; }
  void setOperationalFlags(uint32_t v);
  void setAutomation(uint32_t v);
  void setExcludedNodes(const zq_array_t* nodes);
  const zq_array_t* getExcludedNodesArray() { return its_ExcludedNodes; }
  void setEnablePublishers(const char* names);
  const char* getEnablePublishers() { return its_Publishers; }
  void setLogicDeck(const char* path);
  const char* getLogicDeck() { return its_pDeck; }
  // Reads the whole logic deck file into a new buffer (free()); only a regular file is read.
  // A missing or unreadable deck ends the daemon (die 6), no memory for it too (die 1).
  // Defined in daemon/bridge.
  void getLogicDeck(char*& pDeck, long& DeckLen);
  void setLogicDeckLoaded();
  bool getLogicDeckLoaded();
  // Waits, holding no lock of the caller, until the logic deck is loaded: up to checks waits of
  // seconds each, each failed one traced. Returns whether it is loaded.
  bool waitLogicDeckLoaded(int checks, int seconds);
  uint32_t getTimeout() { return its_TimeOut; }
  uint32_t getResourceResetTimeout() { return its_ResourceResetTimeOut; }
  uint32_t getOperationalFlags() { return its_OperationalFlags; }
  uint32_t getAutomation() { return its_Automation; }

  // ---- cluster view ----
  int getTotalNodeCnt() { return itsTotalNodeCnt; }
  Equivalency* getDefaultEqu() { return itsDefaultEqu; }
  void setDefaultEqu(Equivalency* e) { itsDefaultEqu = e; }
  unsigned getMyNodeNum() { return its_myNodeNum; }
  unsigned getMasterNodeNum() { return its_MasterNodeNum; }
  // The names are kept whole (copies); a returned text stays valid until the next set.
  const char* getMasterName();
  void setMasterName(const char* name);
  const char* getMyNodeName();
  void setMyNodeName(const char* name);
  // The configuration version number once joined, else 0.
  uint64_t getOurCVN() { return its_Joined ? its_OurCVN : 0; }
  int getQuorumCt() { return its_QuorumCt; }
  int getStartupQuorumCt() { return its_StartupQuorumCt; }
  uint32_t getOpQuorumState() { return itsOpQuorumState; }
  quorum_type_t getQuorumType() { return its_QuorumType; }
  void setQuorumType(quorum_type_t t) { its_QuorumType = t; }
  DROMAProvider* getProvider() { return its_pDROMAgrp; }
  void setSelf(Node* self);
  void setItsTime(const char* text);
  const char* getItsTime() { return its_Time_ptr; }
  const char* getOldConfigFile() { return its_OldConfigFile; }
  // The base name of the saved previous configurations (the same text).
  const char* getSvConfigFn() { return its_OldConfigFile; }
  void setSvConfigFnForTest(const char* base) { std::snprintf(its_OldConfigFile, sizeof its_OldConfigFile, "%s", base); }
  const Attr& getGroupAttr() { return dromaAttr; }

  // ---- texts ----
  const char* getQuorumTypeStr(unsigned type);
  const char* getQuorumState(unsigned state);
  void log(const char* text);
  void eventlog(const char* text);
  void auditlog(const char* text);

  // ---- other ----
  // Whether the registry holds configuration data (groups, resources, relationships or
  // equivalencies), as the class control points of the control point see it.
  bool dataExist();
  static bool isAFixedRsrc(const zq_resource_handle_t* handle);
  static short swap16(short v);
  static int swap32(int v);
  // Whether the behaviour of release v is switched on (v not above the active version).
  static bool codeEnabled(unsigned v);
  // A new uint32 array (the caller frees it) of the node numbers, in node-list order, of the
  // nodes whose exclusion has completed.
  zq_array_t* getExclusionComplete();

  // ---- checks and factories of model objects for the resource classes ----
  // The values of a group definition (change false, group null) or change: null, or the
  // refusal; allowedNode gets the node or equivalency the group may run on. goOn (rebuild):
  // every check runs and the last refusal is returned.
  cu_error_t* verifyRGObj(const zq_resource_handle_t* allowedNodeRH, const char* name, uint32_t memberLocation,
                          uint32_t priority, uint32_t nominalState, ResBase*& allowedNode, RG* group, bool change,
                          bool goOn);
  // A new group from checked values; invalid marks it in error. Always null.
  cu_error_t* createRGObj(const zq_resource_handle_t* handle, const zq_resource_handle_t* allowedNodeRH,
                          const char* name, uint32_t memberLocation, uint32_t priority, rmc_opstate_t nominalState,
                          qopl_rmf2v::RMRcp* rcp, RG*& result, ResBase* allowedNode, zq_array_t* excluded,
                          zq_array_t* subscriptions, bool invalid);
  // The consumers of a Subscription array as a publisher list: true when valid; *answer gets a
  // new text (free()), on false what the publisher check refused.
  bool validateSubscribers(const zq_array_t* subscriptions, char** answer);
  // A blank-separated publisher list checked by the publisher agent (configured: against the
  // publisher configuration file and "RMC"); *answer gets a new text (free()).
  bool validatePublisherList(const char* list, char** answer, bool configured);

  // Test set-up of the cluster view (the start-up and group Parts set these in the daemon).
  void setGroupStateForTest(bool joined, bool master, uint64_t cvn);
  void setCountsForTest(int totalNodes, int quorumCt, int startupQuorumCt);
  void setProviderForTest(DROMAProvider* provider) { its_pDROMAgrp = provider; }
  void setMyNodeNumForTest(uint32_t number) { its_myNodeNum = number; }
  void setMasterForTest(uint32_t nodeNum) { its_MasterNodeNum = nodeNum; }
  // The join proposals Join made, with the configuration version each carried.
  std::vector<uint64_t> joinProposalsForTest();
  ResTime* guardTimerForTest();

 protected:
  friend void postStatus();
  friend std::string buildStatusText();
  // The steps of the join and message protocols (daemon/peer).
  friend struct JoinProtocol;
  friend struct MessageProtocol;

  WKThread* pWorkerThread = nullptr;
  char its_Time[200] = {0};
  const char* its_Time_ptr = nullptr;
  ResObjList lists[DROMA_LIST_COUNT];
  ResListIter iters[DROMA_LIST_COUNT];
  std::list<ResListIter*> walkers[DROMA_LIST_COUNT];  // positions of the walks in progress
  pthread_mutex_t listLocks[DROMA_LIST_COUNT];
  qel_resource_map its_managedResources;
  qel_resource_map::iterator its_managedResources_iter;
  bool its_alreadyInitializedRccp = false;
  std::vector<ClassInfo*> its_ClassRecords;  // owned
  std::map<unsigned short, ClassInfo*> mapClass;
  std::map<std::string, ClassInfo*> mapName;
  Qel_Synchronize itsDROMALock;
  Qel_Mutex mapLock;
  Qel_Mutex its_CmdThreadStart;
  bool hasClsInfo = false;
  bool its_CmdThread = false;
  DROMAProvider* its_pDROMAgrp = nullptr;
  Attr dromaAttr;
  ResTime* its_pSDT = nullptr;
  ResTime* its_pRMCSDT = nullptr;
  ResTime* its_pCFGSDT = nullptr;
  uint64_t its_OurCVN = 0;
  bool its_InSDT = false;
  bool its_ZOLMReady = true;
  bool its_SRCWait = false;
  bool its_SRCReplace = false;
  int its_SRCVote = 0;
  std::atomic<bool> its_InPendingQuorum{false};
  quorum_type_t its_QuorumType = NORMAL_MODE;
  std::atomic<int32_t> its_QuorumCt{0};
  std::atomic<int32_t> its_StartupQuorumCt{0};
  std::atomic<uint32_t> itsOpQuorumState{2};
  std::atomic<uint32_t> itsPreOpQuorumState{2};
  bool its_Started = false;
  bool its_Stopping = false;
  bool its_ZOLMAutomation = false;
  bool its_LogicDeckLoaded = false;
  bool its_ReportedQuorum = true;
  bool its_ReportedPendingQuorum = false;
  bool its_ReportedSession = false;
  uint32_t its_myNodeNum = 0;
  uint32_t its_MasterNodeNum = 0;
  std::string its_myNodeName;
  std::string its_MasterName;
  Qel_Mutex its_NameLock;
  uint32_t its_RetryCnt = 0;
  uint32_t its_Automation = 0;
  uint32_t its_TimeOut = 0;
  zq_array_t* its_ExcludedNodes = nullptr;
  std::list<Node*>* its_ExcludedList = nullptr;
  uint32_t its_ResourceResetTimeOut = 0;
  uint32_t its_OperationalFlags = 0;
  char* its_Publishers = nullptr;
  std::atomic<int32_t> itsTotalNodeCnt{0};
  Equivalency* itsDefaultEqu = nullptr;
  uint32_t verifyCnt = 0;
  bool inVerify = false;
  uint32_t its_PriorNodeCt = 0;
  char* its_pDeck = nullptr;
  char its_OldConfigFile[1024] = {0};
  unsigned short its_ClassIDs[DROMA_LIST_COUNT] = {0};
  std::list<zq_resource_handle_t> notExistRH;
  char _type_name[50] = {0};
  void* traceHandler = nullptr;
  ResBase* its_MoveInProgress = nullptr;
  // The start-up registrations' callbacks (nodes, peer domain); they stay registered.
  RMACEventCallbackV1* its_pNodeCbk = nullptr;
  RMACEventCallbackV1* its_pPeerDomainCbk = nullptr;
  Qel_Mutex its_TimerLock;             // the guard timer pointer
  Qel_Synchronize its_DeckLoadedCV;    // signalled when the logic deck is loaded
  std::vector<uint64_t> its_JoinProposals;

 private:
  friend class ResBase;
  void initBase();
  void createServices(TavelunRmcp* rmcp);
  // The position-walk shared by the look-ups: calls visit for each object of the list, in
  // order, each step under the list's lock, until visit returns true.
  template <class Visit>
  ResBase* walk(Lists list, Visit visit);
  // Erases an entry (list lock held), moving the shared cursor and every walk resting on it.
  ResListIter eraseAt(Lists list, ResListIter position);
  bool validList(Lists list) const { return list >= 0 && list < DROMA_LIST_COUNT; }

  // ==== Command admission (daemon/core/droma_admission.cc) ====
  // The admission flags are written by the membership, join, quorum, migration and replacement
  // handling on their threads and read by the request threads without a lock: each is atomic.
 public:
  bool isMaster() const { return its_Master; }
  bool isJoined() const { return its_Joined; }
  bool isInConfig() const { return its_InConfig; }
  bool isInCluster() const { return its_InCluster; }
  bool isInConfigQuorum() const { return its_InConfigQuorum; }
  bool isInQuorum() const { return its_InQuorum; }
  uint64_t getMasterID() const { return its_MasterID; }
  void setMasterID(uint64_t id) { its_MasterID = id; }
  // Stores whether a client registration was sent on to the master.
  void mustRedirect(bool flag);
  bool getRedirect() const { return its_Redirect; }
  void setNewCfgInit(unsigned value);
  void setInMigration(unsigned value);
  // Marks this node's configuration updates as failed until the daemon restarts.
  void setUpdInvalid();
  bool getUpdInvalid() const { return its_UpdInvalid; }
  // The first reason that refuses a command now (CMD_OK: none); cmdAllowed2 leaves out the
  // configuration quorum and the new-configuration initialisation.
  cmd_allowed_t cmdAllowed();
  cmd_allowed_t cmdAllowed2();
  // cmdAllowed, optionally without its quorum test (the control class lifts it for some changes).
  cmd_allowed_t cmdAllowed(bool withQuorum);
  // Whether a registry change may be made on this node now: on the master in the cluster only;
  // with flag, unless updates failed; without, when cmdAllowed2 allows and the RMC session is up.
  bool updAllowed(bool flag);

  struct AdmissionStateForTest {
    bool master = false, joined = false, inConfig = false, inCluster = false, inConfigQuorum = false,
         inQuorum = false, disconnect = false, updInvalid = false, cfgReplaceBin = false,
         inMigration = false, newCfgInit = false, inSession = false;
    uint64_t masterId = 0;
  };
  void setAdmissionForTest(const AdmissionStateForTest& state);

 protected:
  std::atomic<bool> its_Master{false};
  std::atomic<bool> its_Joined{false};
  std::atomic<bool> its_InConfig{false};
  std::atomic<bool> its_InCluster{false};
  std::atomic<bool> its_InConfigQuorum{false};
  std::atomic<bool> its_InQuorum{false};
  std::atomic<bool> its_Disconnect{false};
  std::atomic<bool> its_UpdInvalid{false};
  std::atomic<bool> its_CfgReplaceBin{false};
  std::atomic<bool> its_InMigration{false};
  std::atomic<bool> its_NewCfgInit{false};
  std::atomic<bool> its_Redirect{false};
  std::atomic<bool> its_InSession{false};
  std::atomic<uint64_t> its_MasterID{0};
  // ==== end of command admission ====
};

// Sets the daemon's status string from the singleton's view.
void postStatus();
// The status text postStatus sets.
std::string buildStatusText();

// ---- process-wide objects ----
class ResourceGroupRccp;
class ManagedResourceRccp;
class ManagedRelationshipRccp;
class EquivalencyRccp;
class DROMAControlRccp;
// The class control points the daemon made (initRccp, initDROMAControlRccp).
extern ResourceGroupRccp* pRGRccp;
extern ManagedResourceRccp* pMgdRsrcRccp;
extern ManagedRelationshipRccp* pMgdRelRccp;
extern EquivalencyRccp* pEquRccp;
extern DROMAControlRccp* pDROMAControlRccp;
// The cluster's active version as the registry holds it (0 when it holds none).
extern uint32_t gAVNInRegistry;
extern DROMA* gpDROMA;
extern TavelunRmcp* pRmcp;
extern DROMAMigration* gpDROMAMigration;
extern Qel_Mutex* treeLock;
extern RMACSessionV1* gpRMACSession;
extern qopl_rmf2v::RMVerUpd* gpRMVerUpd;
extern UpdCtl* gpUpdCtl;
extern ZOLMQ* gpZOLMQ;
extern DromaPublisher* gpPubM;
extern ReplaceConfig* gpReplaceConfig;
extern char gMyClusterName[128];
extern Node* gpSelf;
// The engine thread has created the engine bridge; the engine runs the complete configuration.
extern std::atomic<bool> gZOLMQ;
// Sets gZOLMQ (the engine thread, once its queue runs) and wakes those that wait for it.
void announceEngineQueue();
// Blocks until gZOLMQ is set.
void awaitEngineQueue();
extern volatile bool gInConfig;
