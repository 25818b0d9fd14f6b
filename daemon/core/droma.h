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
// Lifetime: created once on the init thread (published as the daemon context's gpDROMA) and never
// destroyed while the daemon runs.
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

#include "daemon/core/daemon_context.h"
#include "daemon/core/group_attr.h"
#include "daemon/core/model_store.h"
#include "daemon/core/msg_ids.h"
#include "daemon/core/qel_mutex.h"
#include "daemon/core/res_base.h"
#include "daemon/core/state_replication.h"
#include "platform/cu/rmc_states.h"

class DROMAProvider;
class Membership;
class Message;
// A configuration version number (the registry's committed version).
typedef uint64_t CVN_t;
class DaemonRooms;
class DROMAMigration;
class Equivalency;
class RG;
class UpdObj;
enum EquSelPolicy : uint32_t;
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
  TAKE_ON_LATE = 9,  // a resource whose first values came after the rebuild
  REGISTER_DUE = 10,  // a node joined: the resources due for registration are registered at once
  MASTER_CHANGED = 11,  // a replacement whose lead is gone ends
  REGISTRY_FAILED = 12,  // the registry failed while the daemon runs: it leaves for a restart
  REGISTER_CONSTITUENTS = 13,  // the answers of the aggregates' constituent selections sent ahead
};

// The reasons of the daemon's timers.
// JOIN_RETRY_TO and REGISTRATION_WAIT_TO run the join retry and the rebuild's registration wait
// as timers of the worker, so that the worker keeps serving its other items meanwhile.
// REGISTRATION_RETRY_TO registers again the resources whose registration got no answer.
enum droma_to_t {
  SETTLE_DOWN_TO = 1,
  RMC_SDT_TO = 2,
  CONFIGMGR_TO = 3,
  JOIN_RETRY_TO = 4,
  REGISTRATION_WAIT_TO = 5,
  REGISTRATION_RETRY_TO = 6
};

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


class DROMA : public ResBase, public ModelStore {
 public:
  // Builds the singleton of context's daemon and the daemon-wide services, in their fixed order;
  // rooms makes the other rooms' objects among them.
  DROMA(DaemonContext& context, TavelunRmcp* rmcp, DaemonRooms& rooms);
  ~DROMA() override;

  // The singleton without the daemon-wide services (lists, maps, settings only), of context (a
  // test that names none: the process's).
  struct NoServicesForTest {};
  explicit DROMA(NoServicesForTest, DaemonContext& context = daemonContext());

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
  // publish false: a control point made here stays invisible to the framework's threads (made only
  // to be read and deleted again).
  void initDROMAControlRccp(bool publish = true);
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
  void nodeJoin();
  void nodeLeave();

  // ---- the daemon group (PeerLink, daemon/core/peer_link.h) ----
  // Each forwards to the context's peer link (the daemon group's protocol); without one (a test
  // that builds no provider) nothing is proposed and nothing runs.
  void Join();
  void sendState(unsigned long long cvn) final;
  // False without a peer link: the message was not taken and stays the caller's (the peer's side,
  // which can free it).
  [[nodiscard]] bool sendMsg(Message* pMsg);
  void sendPeerMsg(MSGID id, char* data, int len);
  void queueStartProtocol();
  void startQueuedProtocol();
  // The settle-down timer (its_pSDT, its_InSDT): its firing, and the host membership's changes.
  bool settleDownFired(ResTime* timer);
  void nodeJoinSettleDown(int members, int up, int total);
  void nodeLeaveSettleDown();
  void startEngine(bool init);
  // False also without a peer link.
  bool stopEngine(bool delayed) final;
  ResTime* settleDownTimerForTest() { return its_pSDT; }
  // The worker's items and timers of the singleton (droma_phases.cc).
  void doWork(ResWork* work) override;

  // The verification counter (counts only while the configuration is verified).
  void incVerifyCnt();
  void decVerifyCnt();

  // ---- cross-reference lists ----
  // Takes an unreferenced resource off the managed-resource list and deletes it (nothing for a
  // daemon-internal or still referenced object).
  void delRes(ResBase* pRes, bool locked) final;
  // Empties the list from the front; every resource entry goes to delRes.
  void releaseRsrcList(ObjList* list) final;
  // Makes a relationship and links it to its source and targets (owns targets); returns null.
  cu_error_t* createRelObj(const zq_resource_handle_t* rh, const zq_resource_handle_t* src, zq_array_t* tgt,
                           uint32_t rel, uint32_t con, const char* name, qopl_rmf2v::RMRcp* rcp, ObjList* targets,
                           Resource* pSource, ManagedRelationship*& result, bool err) final;
  // Engine work of the central object (engine start and stop, quorum, session, publishers,
  // operational flags); runs on the engine thread; always false. The engine queue does it.
  bool doZOLMWork(ResWork* pWork, bool internal) override;

  // ---- object lists ----
  void enqueue(Lists list, ResBase* object) final;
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
  std::vector<ResBase*> snapshot(Lists list) final;
  // Whether an object of the list passes test, walked under the list's lock without a copy, the
  // newest first (test must not take the list's lock nor change the list).
  bool anyNewestFirst(Lists list, const std::function<bool(ResBase*)>& test);

  // ---- look-ups ----
  ResBase* findRsrcByRH(Lists list, const zq_resource_handle_t* handle) final;
  // With nodeName, only a fixed resource on the node of that name matches.
  ResBase* findRsrcByName(Lists list, const char* name, const char* nodeName) final;

  // ---- class maps ----
  // Keeps a class record for the daemon's life (the maps refer to it).
  void keepClassInfo(ClassInfo* info);
  void mapInsert(unsigned short id, ClassInfo* info);
  void mapInsert(const std::string& name, ClassInfo* info);
  ClassInfo* getClsInfo(unsigned short id) final;
  ClassInfo* findClassByName(const char* name);
  void setHasClsInfo(bool has);
  bool getHasClsInfo();
  void setDROMAclass(int index, int classId);
  unsigned short getDROMAclass(int index);

  // ---- control class settings ----
  void setTimeOut(uint32_t v) final;
  void setResourceRestartTimeOut(uint32_t v) final;
  void setRetryCount(uint32_t v) final;
  uint32_t getRetryCount() { return its_RetryCnt; }
  void setOperationalFlags(uint32_t v);
  void setAutomation(uint32_t v) final;
  void setExcludedNodes(const zq_array_t* nodes) final;
  const zq_array_t* getExcludedNodesArray() { return its_ExcludedNodes; }
  void setEnablePublishers(const char* names) final;
  const char* getEnablePublishers() { return its_Publishers; }
  void setLogicDeck(const char* path);
  const char* getLogicDeck() { return its_pDeck; }
  void setLogicDeckLoaded() final;
  bool getLogicDeckLoaded();
  // Waits, holding no lock of the caller, until the logic deck is loaded: up to checks waits of
  // seconds each, each failed one traced. Returns whether it is loaded.
  bool waitLogicDeckLoaded(int checks, int seconds);
  uint32_t getTimeout() final { return its_TimeOut; }
  uint32_t getResourceResetTimeout() final { return its_ResourceResetTimeOut; }
  uint32_t getOperationalFlags() final { return its_OperationalFlags; }
  uint32_t getAutomation() { return its_Automation; }

  // ---- cluster view ----
  int getTotalNodeCnt() final { return itsTotalNodeCnt; }
  // This singleton's nodes up in the host membership (Node::nodeJoin, nodeLeave) and those whose
  // daemon provides the daemon group (Node::setProvider); the add members return the new count.
  int getSubscriberCt() const { return its_SubscriberCt.load(); }
  int getProviderCt() const { return its_ProviderCt.load(); }
  int addSubscriberCt(int delta) { return its_SubscriberCt += delta; }
  int addProviderCt(int delta) { return its_ProviderCt += delta; }
  Equivalency* getDefaultEqu() final { return itsDefaultEqu; }
  void setDefaultEqu(Equivalency* e) { itsDefaultEqu = e; }
  unsigned getMyNodeNum() { return its_myNodeNum; }
  unsigned getMasterNodeNum() final { return its_MasterNodeNum; }
  // The names are kept whole (copies); a returned text stays valid until the next set.
  const char* getMasterName();
  void setMasterName(const char* name);
  const char* getMyNodeName();
  void setMyNodeName(const char* name);
  // The configuration version number once joined, else 0.
  uint64_t getOurCVN() { return its_Joined ? its_OurCVN.load() : 0; }
  int getQuorumCt() { return its_QuorumCt; }
  int getStartupQuorumCt() { return its_StartupQuorumCt; }
  uint32_t getOpQuorumState() { return itsOpQuorumState; }
  quorum_type_t getQuorumType() { return its_QuorumType; }
  void setQuorumType(quorum_type_t t) { its_QuorumType = t; }
  DROMAProvider* getProvider() { return its_pDROMAgrp; }
  // The daemon group as the core sees it: the provider (null while there is none or no peer link).
  Membership* membership() final;
  // This daemon's context: what its objects reach of the other rooms and of the daemon-wide
  // services, as the constructor was given it (a test may hand the singleton another).
  DaemonContext& context() const final { return *its_pContext; }
  void setContextForTest(DaemonContext* context) { its_pContext = context; }
  void setSelf(Node* self);
  void setItsTime(const char* text);
  const char* getItsTime() { return its_Time_ptr; }
  // The time text as it is now (written by more than one thread: read it through this).
  std::string itsTimeCopy();
  const char* getOldConfigFile() { return its_OldConfigFile; }
  // The base name of the saved previous configurations (the same text).
  const char* getSvConfigFn() { return its_OldConfigFile; }
  void setSvConfigFnForTest(const char* base) { std::snprintf(its_OldConfigFile, sizeof its_OldConfigFile, "%s", base); }
  const Attr& getGroupAttr() { return dromaAttr; }

  // ---- texts ----
  const char* getQuorumTypeStr(unsigned type);
  const char* getQuorumState(unsigned state);
  void log(const char* text) final;
  void eventlog(const char* text);
  void auditlog(const char* text) final;

  // ---- other ----
  // Whether the registry holds configuration data (groups, resources, relationships or
  // equivalencies), as the class control points of the control point see it.
  bool dataExist();
  static bool isAFixedRsrc(const zq_resource_handle_t* handle);
  static short swap16(short v);
  static int swap32(int v);
  // Whether the behaviour of release v is switched on for context's daemon (v not above its
  // active version).
  static bool codeEnabled(const DaemonContext& context, unsigned v);
  // Test set-up of the cluster view (in the daemon, start-up and the group protocol set these).
  void setGroupStateForTest(bool joined, bool master, uint64_t cvn);
  void setCountsForTest(int totalNodes, int quorumCt, int startupQuorumCt);
  void setProviderForTest(DROMAProvider* provider) { its_pDROMAgrp = provider; }
  void setMyNodeNumForTest(uint32_t number) { its_myNodeNum = number; }
  void setMasterForTest(uint32_t nodeNum) { its_MasterNodeNum = nodeNum; }
  // The join proposals Join made, with the configuration version each carried.
  std::vector<uint64_t> joinProposalsForTest();
  ResTime* guardTimerForTest();

 protected:
  friend std::string buildStatusText(DROMA* droma);
  // The steps of the join and message protocols (daemon/peer).
  friend struct JoinProtocol;
  friend struct MessageProtocol;
  // The daemon group's protocol (daemon/peer) works on the cluster view kept here.
  friend class PeerProtocol;
  // The engine queue and the engine bridge (daemon/bridge) keep the engine's view of the cluster
  // here: the engine start, what the engine was told of quorum and session, the deck.
  friend class ZOLMQ;
  friend class DROMA_ZOLM;

  WKThread* pWorkerThread = nullptr;
  char its_Time[200] = {0};
  const char* its_Time_ptr = nullptr;
  ResObjList lists[DROMA_LIST_COUNT];
  ResListIter iters[DROMA_LIST_COUNT];
  std::list<ResListIter*> walkers[DROMA_LIST_COUNT];  // positions of the walks in progress
  pthread_mutex_t listLocks[DROMA_LIST_COUNT];
  qel_resource_map its_managedResources;
  qel_resource_map::iterator its_managedResources_iter;
  // The temporary objects of LISTTEMPRSRC by handle (one each), beside their list.
  qel_resource_map its_temporaryByHandle;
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
  std::atomic<uint64_t> its_OurCVN{0};  // written under itsDROMALock or on the group's thread, read by all
  std::atomic<bool> its_InSDT{false};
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
  std::atomic<bool> its_Started{false};
  bool its_Stopping = false;
  std::atomic<bool> its_ZOLMAutomation{false};
  bool its_LogicDeckLoaded = false;
  bool its_ReportedQuorum = true;
  bool its_ReportedPendingQuorum = false;
  bool its_ReportedSession = false;
  uint32_t its_myNodeNum = 0;
  std::atomic<uint32_t> its_MasterNodeNum{0};  // set on a group-services thread, read by requests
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
  std::atomic<int32_t> its_SubscriberCt{0};  // written by the dispatch threads, read by any
  std::atomic<int32_t> its_ProviderCt{0};
  Equivalency* itsDefaultEqu = nullptr;
  uint32_t verifyCnt = 0;  // itsDROMALock
  std::atomic<bool> inVerify{false};
  std::atomic<uint32_t> its_PriorNodeCt{0};
  char* its_pDeck = nullptr;
  char its_OldConfigFile[1024] = {0};
  unsigned short its_ClassIDs[DROMA_LIST_COUNT] = {0};
  std::list<zq_resource_handle_t> notExistRH;  // its_NotExistLock
  Qel_Mutex its_NotExistLock;
  char _type_name[50] = {0};
  void* traceHandler = nullptr;
  std::atomic<ResBase*> its_MoveInProgress{nullptr};  // the group whose move is in progress
  // The start-up registrations' callbacks (nodes, peer domain); they stay registered.
  RMACEventCallbackV1* its_pNodeCbk = nullptr;
  RMACEventCallbackV1* its_pPeerDomainCbk = nullptr;
  Qel_Mutex its_TimerLock;             // the guard timer pointer
  Qel_Synchronize its_DeckLoadedCV;    // signalled when the logic deck is loaded
  std::vector<uint64_t> its_JoinProposals;

 private:
  friend class ResBase;
  DaemonContext* its_pContext;  // the constructor's
  void initBase();
  void createServices(TavelunRmcp* rmcp);
  // The position-walk shared by the look-ups: calls visit for each object of the list, in
  // order, each step under the list's lock, until visit returns true.
  template <class Visit>
  ResBase* walk(Lists list, Visit visit);
  // Erases an entry (list lock held), moving the shared cursor and every walk resting on it.
  ResListIter eraseAt(Lists list, ResListIter position);
  bool validList(Lists list) const { return list >= 0 && list < DROMA_LIST_COUNT; }

  // ==== Configuration rebuild and verification, registrations, phases ====
  // (rebuild.cc, verify_groups.cc, verify_resources.cc, relationship_checks.cc, registration.cc,
  // droma_phases.cc, excluded_nodes.cc). The verify operations return the error found (owned by
  // the caller, null when none): with init false the first refusal ends the check; with init
  // true (the rebuild) checking goes on and the last refusal is returned.
 public:
  // The rebuild of the model from the registry, on the worker; its registration wait and
  // completion run as worker timers and work items.
  void verifyConfig();
  // Whether a rebuild runs inside an update this daemon owns (its repairs of the registry go there).
  bool rebuildOwnsUpdate() const final;
  // A resource found served by no node up, or whose registration's wait ended before its first
  // values, got them: it is taken on by the rebuild's wait, or once the rebuild is over by a
  // worker item (TAKE_ON_LATE). Calls before the item runs share it.
  void scheduleLateTakeOn();
  // A waiting resource whose registration got no answer (registrationDue) is registered again
  // by a worker timer, after 5 s, then twice as long each time up to 300 s, until it registers
  // or leaves the waiting list (deleted); it is then taken on like a late one.
  void scheduleRegistrationRetry() final;
  // A node joined (its manager may be reachable again): the retry runs at once, and its delays
  // start again from 5 s (any thread; the retry runs on the worker).
  void registerDueNow();
  // During a rebuild: a managed-resource row kept unbuilt because no manager serves its real
  // resource's class yet; the rebuild waits for it and builds it again after each wait.
  void keepUnbuiltRow(const zq_resource_handle_t* rh) final;
  // On the master after the verification: the group state, then the engine.
  void inConfig();
  void synchConfig() {}

  cu_error_t* verifyEquObj(const char* name, const char* cls, zq_array_t* mbr, const char* select,
                           EquSelPolicy policy, uint32_t minimum, ObjList*& pList, Equivalency* eq, bool chg,
                           bool init) final;
  cu_error_t* createEquObj(const zq_resource_handle_t* rh, const char* name, const char* cls, const char* select,
                           EquSelPolicy policy, uint32_t minimum, zq_array_t* subscription,
                           qopl_rmf2v::RMRcp* rcp, ObjList* pList, Equivalency*& equ, bool err) final;
  cu_error_t* verifyRGObj(const zq_resource_handle_t* allowedNodeRH, const char* name, uint32_t location,
                          uint32_t priority, uint32_t state, ResBase*& an, RG* rg, bool chg, bool init) final;
  cu_error_t* createRGObj(const zq_resource_handle_t* hndl, const zq_resource_handle_t* allowedNodeRH,
                          const char* name, uint32_t location, uint32_t priority, rmc_opstate_t state,
                          qopl_rmf2v::RMRcp* rcp, RG*& rg, ResBase* allowedNode, zq_array_t* excluded,
                          zq_array_t* subscription, bool error) final;
  cu_error_t* verifyRsrcObj(const zq_resource_handle_t* rsrcHndl, const char* rgName, uint32_t mandatory,
                            ResKind kind, RG*& pRG, ResSelPolicy policy, ResBase*& pRsrc, bool& regFailure,
                            bool& rsrcGone, uint32_t timeout, bool chg, bool init) final;
  cu_error_t* createRsrcObj(const zq_resource_handle_t* mgdrh, const char* rgName, const zq_resource_handle_t* rsrcHndl,
                            uint32_t mandatory, ResKind kind, qopl_rmf2v::RMRcp* pRcp, RG* pRG, ResSelPolicy policy,
                            zq_array_t* excluded, zq_array_t* subscription, ResBase* pRsrc, Resource*& pMgdRes,
                            bool error) final;
  cu_error_t* verifyRelObj(const zq_resource_handle_t* src, zq_array_t* tgt, uint32_t rel, uint32_t con,
                           const char* name, ObjList*& pList, Resource*& pSource, ManagedRelationship* pRel,
                           bool chg, bool init) final;
  // Whether a handle may serve for kind; with find, the object it names (see the check).
  bool isValidRHforKind(const zq_resource_handle_t* rh, ResKind kind, ResBase*& pRes, bool find);
  bool isValidClassforKind(uint16_t classId, ResKind kind);
  // Whether a class id is the class of the objects of a list (nodes, groups, managed resources,
  // relationships, equivalencies): the id kept for the list, or the class record of its name.
  bool isListClass(uint16_t classId, Lists list) final;

  // ---- relationship loops and nesting (they change nothing) ----
  bool chkCirRel(ResBase* src, uint32_t rel, uint32_t con, ObjList* tgt);
  // Whether base is reached from src along relationships of type rel and condition cond; each
  // object is visited once.
  bool circularRel(ResBase* base, uint32_t rel, uint32_t cond, ResBase* src) final;
  bool conflictInStopSeqRel(ResBase* base, uint32_t rel, uint32_t cond, ResBase* tgtBase);
  // The nesting depth placing obj (a group, or a resource: its own members standing for groups)
  // into group would give.
  int nestLevel(RG* group, ResBase* obj);
  int levelUp(RG* group);
  int levelDown(ResBase* obj);

  // ---- RMC event registrations (not on the RMC dispatch thread) ----
  // Validates handles through RMC (the daemon's own classes locally); raises a DROMAError unless
  // relax. rsrcGone: RMC reported a handle gone (each such handle is noted as not existing).
  void validateRsrcRH(const zq_resource_handle_t* handles, uint32_t cnt, bool relax, bool& rsrcGone);
  void regRsrcEvnt(RG* pRG, const char* rgName, const zq_resource_handle_t* rh, const zq_resource_handle_t* rsrcHndl,
                   rmc_opstate_t state, uint32_t instance, uint32_t mandatory, ResSelPolicy policy, ClassInfo* pClass,
                   ResKind kind, qopl_rmf2v::RMRcp* pRcp, Resource*& pRsrc, bool& rsrcGone, uint32_t timeout);
  // Registers the events of r (regRsrcEvnt's registrations, also for a resource whose earlier
  // registration failed); raises as regRsrcEvnt does, leaving r with no registration but those
  // RMC accepted before a wait ran out.
  void regRsrcEvents(Resource* r, const zq_resource_handle_t* rsrcHndl, ClassInfo* pClass, uint32_t timeout);
  // Registrations sent together ahead of the calls that take them: the handles of many managed
  // resources are validated and their events registered in a few exchanges (one per class and
  // node of the handle, of a bounded size), all sent before any is waited for. regRsrcEvnt for a
  // handle given here (with the same group name, mandatory mark and policy) takes its
  // resource and answers, waiting only for what is still outstanding of them, and ends as its own
  // exchange would have; what no call takes is ended by dropRegistrationsAhead. Waits are bounded
  // by timeout seconds from the last answer that came, so a resource whose answers are lost holds
  // the others once at most.
  void registerAhead(const std::vector<AheadRow>& rows, uint32_t timeout) final;
  void dropRegistrationsAhead() final;
  // The resources registered ahead that no call took yet.
  size_t registrationsAheadForTest() const;
  // Whether every registration sent ahead for the resource of handle h was answered (false once a
  // call took it, or when its exchange is not out yet).
  bool registrationAheadAnsweredForTest(const zq_resource_handle_t& h) const;
  struct Ahead;  // registrations sent ahead (registration.cc); worker thread only
  void regRsrcListBySlct(const char* select, const char* cls, ResBase* container, bool chkCtrl);
  // The constituents of aggregates registered as regRsrcListBySlct does for each (the same
  // registrations, one kind after another per aggregate), with many aggregates' selections out
  // at once, a bounded number: an aggregate is queued (with a reference) and the worker sends
  // what fits and takes the answers in work items of its own (REGISTER_CONSTITUENTS), each a
  // bounded number of answers, so that its other work and timers are served meanwhile. Each
  // aggregate ends as Resource::registerConstituents would (constituentsRegistered); one
  // undefined meanwhile has its selection ended and its answers change nothing. Worker thread.
  void registerConstituentsAhead(Resource* aggregate);
  // Registers them for each of aggregates, and for every aggregate queued before, returning when
  // all are done.
  void registerConstituentsNow(const std::vector<Resource*>& aggregates);
  // Ends every selection still out (each registration given up) and drops the queue.
  void dropConstituentSelections();
  // The aggregates whose selections are out.
  size_t constituentSelectionsOutForTest() const;
  struct Selection;     // one container's selection (registration.cc)
  struct Constituents;  // the selections sent ahead (registration.cc); worker thread only
  void regRsrcListByRH(zq_array_t* mbr, ObjList*& listRsrc, ResKind kind, bool relax, bool chkCtrl);

  // ---- cluster view ----
  void markNodeExcluded() final;
  // A new array (the caller frees it, zq_free_value ZQ_UINT32_ARRAY) of the node numbers whose
  // exclusion completed, in node-list order.
  zq_array_t* getExclusionComplete() final;
  void addToNotExist(const zq_resource_handle_t& handle);
  bool doesNotExist(const zq_resource_handle_t& handle) final;
  // Takes an undefined node out of the excluded nodes and writes the rest to the registry.
  void rmvExcludedNode(Node* pNode) override;
  // Whether a resource picked by an equivalency's select string may be its member; a refused one
  // is listed as invalid on both sides.
  bool verifyDynamicSelectRes(ResBase* pRes, ResBase* pContainerRes);

  // ---- tests ----
  uint32_t verifyCountForTest();
  bool inVerifyForTest() const { return inVerify; }
  bool inSettleDownForTest() const { return its_InSDT; }
  bool inClusterForTest() const { return its_InCluster; }
  bool startedForTest() const { return its_Started; }
  void setInVerifyForTest(bool v) { inVerify = v; }
  // The configuration timer of a rebuild whose command group was sent.
  void armConfigTimerForTest() { armConfigTimer(); }
  void setQuorumFlagsForTest(bool inCluster, bool inConfig) {
    its_InCluster = inCluster;
    its_InConfig = inConfig;
  }
  // What the rebuild and the phases would do otherwise (the rebuild's class walks; the engine
  // start), replaced in tests.
  struct RebuildHooksForTest {
    std::function<void()> createRows;         // equivalencies, groups, managed resources
    std::function<void()> readClassAttr;
    std::function<void()> createRelationships;
    std::function<void()> startEngine;
    std::function<void()> sendState;
  };
  void setRebuildHooksForTest(RebuildHooksForTest hooks);
  // Drops a rebuild a trapped die left (the process would have ended).
  void dropRebuildForTest() { releaseRebuild(); }

 protected:
  struct Rebuild;  // the rebuild in progress (rebuild.cc)
  Rebuild* its_pRebuild = nullptr;
  Ahead* its_pAhead = nullptr;
  Constituents* its_pConstituents = nullptr;
  // The work item of REGISTER_CONSTITUENTS: takes a bounded number of answers and queues itself
  // again while selections are out or queued.
  void takeConstituentAnswers();
  // Sends what fits and takes answers, at most steps of them (0: until none is out or queued).
  void driveConstituents(size_t steps);
  // Sends the registrations of the batches sent ahead up to that one (excluded).
  void sendAheadUpTo(size_t batches);
  // regRsrcEvnt's work for a handle registered ahead; false when it was not (or with other
  // values), and the call makes its own exchange.
  bool takeAhead(const char* rgName, const zq_resource_handle_t* rh, const zq_resource_handle_t* rsrcHndl,
                 uint32_t mandatory, ResSelPolicy policy, ClassInfo* pClass, qopl_rmf2v::RMRcp* pRcp, Resource*& pRsrc,
                 bool& rsrcGone);
  RebuildHooksForTest its_RebuildHooks;
  ResTime* its_pJoinRetry = nullptr;
  ResTime* its_pRegRetry = nullptr;  // guarded by the object lock
  int its_RegRetrySeconds = 0;       // the next retry's delay (worker)
  std::atomic<bool> its_LateTakeOnDue{false};  // a TAKE_ON_LATE item is scheduled
  void retryDueRegistrations();
  void retryDueRegistrationsNow();
  // Registers each of resources again (each failure traced) as its registration by handle would,
  // their registrations out together: in
  // exchanges of one class and node of a few resources each, a few exchanges out at a time, each
  // resource taken in order, its wait counted from the later of its exchange's sending and the
  // last answer seen, so that one left unanswered holds the others for one wait only.
  void registerAgain(const std::vector<Resource*>& resources);
  // The rebuild's steps after the registration wait.
  void finishRebuild();
  void releaseRebuild();
  void registrationWaitExpired(ResTime* timer);
  // The waiting managed resources that hold no registration (theirs failed) register again, and
  // the rows kept unbuilt are built again.
  void retryRegistrations();
  // Whether the rebuild still waits for a resource to register or a row to be built; after a
  // wait, not for a floating resource served by no node up (servedByNoNodeUp).
  bool rebuildWaits(bool afterAWait = false);
  // Whether a resource the rebuild waits for still lacks its values (or a row is unbuilt).
  bool rebuildLacksValues();
  // The rebuild's wait ends now when nothing it waits for lacks its values.
  void endRegistrationWaitEarly();
  bool servedByNoNodeUp(ResBase* object);
  bool anyNodeDown();  // a node of the cluster is down or gone
  // A waiting resource that registered: taken on as a managed resource.
  void takeOnRegistered(Resource* r);
  // The waiting resources whose values came once the rebuild was over, with their trees.
  void takeOnLate();
  void armConfigTimer();

  // ==== Requests, replication, control settings, subscriptions and migration ====
  // (requests.cc, replication.cc, control_settings.cc,
  // subscriptions.cc, migration.cc)
 public:
  Node* findNodeByID(uint64_t nodeId) final;
  // The group whose move is in progress (null: none). setMoveInProgress sets group only while no
  // move is in progress (false otherwise); clearMoveInProgress clears it only while it is group.
  ResBase* getMoveInProgress() const final { return its_MoveInProgress.load(); }
  bool setMoveInProgress(ResBase* group);
  void clearMoveInProgress(ResBase* group);
  // The group's time limit (seconds) a sender waits for the master to apply its request.
  int getGroupTimeLimit() const { return dromaAttr.to > 0 ? dromaAttr.to : 180; }

  // ---- replication to the peers (on the master) ----
  // The time, every held request and the replicated states, for a daemon that joined.
  void sendAllRequests();
  // One STATE_REPL message with the records (nothing for none).
  void sendStateReplication(const std::vector<StateReplication>& srVect) final;
  // Compares a new and an old list by identity: the outputs given receive what old lacks
  // (newAddMbrs), what both hold (intersectMbrs), both in new's order, and what new lacks
  // (oldDelMbrs, in old's order; only when old is given). Outputs are created or emptied first.
  static void diffList(ObjList* newMbrs, ObjList* oldMbrs, ObjList** oldDelMbrs, ObjList** newAddMbrs,
                       ObjList** intersectMbrs);
  // Runs apply on the temporary object of a handle (made when none) on a daemon that is not the
  // master, under the temporary list's lock: a hand-over that takes the object out of the list
  // (takeTemporary) never meets it in use. apply takes no lock of that list.
  void withTemporary(const zq_resource_handle_t& handle, const std::function<void(ResBase*)>& apply);
  // The temporary object of a handle taken out of its list (the caller owns it); null: none.
  ResBase* takeTemporary(const zq_resource_handle_t& handle);

  // ---- control settings ----
  void updAutomation(bool ctl) final;
  void updOperationalFlags(uint32_t flags) final;
  void updEnablePublishers(const char* publisher) final;
  // The new excluded nodes (taken over; null when the attribute names none).
  void updExcludedNodes(std::list<Node*>* nodes) final;
  // A copy of the excluded nodes (empty when none).
  std::list<Node*> excludedListCopy();
  // Node coordination: removes (CHG_DELETE) or adds (CHG_ADD) the node's forced exclusion in the
  // engine; whether it was settled.
  bool RMCUpd(chgd_t chg, Node* pNode) final;

  // ---- subscriptions ----
  // The consumers of a Subscription value as a publisher list: true when valid; *answer gets a
  // new text (free()): the publisher agent's, or "" for no value and " " for consumers without
  // names.
  bool validateSubscribers(const zq_array_t* what, char** answer) final;
  // A blank-separated publisher list checked by the publisher agent (velmarCtrl: a new publisher
  // setting, checked without the current one); *answer gets the agent's new text (free()).
  bool validatePublisherList(const char* publishers, char** answer, bool velmarCtrl) final;
  // A deep copy of a Subscription value (ends the daemon when memory cannot be had).
  static zq_array_t* copySubscriptionValues(zq_array_t* what);

  // ---- migration ----
  void postMigrationComplete();
  void sendIVN();
  bool getInMigration() const { return its_InMigration; }

 protected:
  Qel_Mutex its_ExcludedLock;  // its_ExcludedList
  // After a migration: every managed resource reports its quorum and move states again.
  void refreshResourceStates();

  // ==== Command admission (daemon/core/droma_admission.cc) ====
  // The admission flags are written by the membership, join, quorum, migration and replacement
  // handling on their threads and read by the request threads without a lock: each is atomic.
 public:
  bool isMaster() const final { return its_Master; }
  bool isJoined() const final { return its_Joined; }
  bool isInConfig() const { return its_InConfig; }
  bool isInCluster() const { return its_InCluster; }
  bool isInConfigQuorum() const { return its_InConfigQuorum; }
  bool isInQuorum() const final { return its_InQuorum; }
  uint64_t getMasterID() const final { return its_MasterID; }
  void setMasterID(uint64_t id) { its_MasterID = id; }
  // Stores whether a client registration was sent on to the master.
  void mustRedirect(bool flag);
  bool getRedirect() const { return its_Redirect; }
  void setNewCfgInit(unsigned value) final;
  // After a replacement on a lead that stays up: sets the new-configuration mark and has the
  // worker rebuild the model from the registry (START_NEW_CONFIG).
  void scheduleNewCfgInit() final;
  void setInMigration(unsigned value);
  // Marks this node's configuration updates as failed until the daemon restarts.
  void setUpdInvalid() final;
  bool getUpdInvalid() const final { return its_UpdInvalid; }
  // The first reason that refuses a command now (CMD_OK: none); cmdAllowed2 leaves out the
  // configuration quorum and the new-configuration initialisation.
  cmd_allowed_t cmdAllowed() final;
  cmd_allowed_t cmdAllowed2() final;
  // cmdAllowed, optionally without its quorum test (the control class lifts it for some changes).
  cmd_allowed_t cmdAllowed(bool withQuorum) final;
  // Whether a registry change may be made on this node now: on the master in the cluster only;
  // with flag, unless updates failed; without, when cmdAllowed2 allows and the RMC session is up.
  bool updAllowed(bool flag) final;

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

// Whether priority does not exceed the priority of pRG or of any group above it.
bool priorityOk(uint32_t priority, RG* pRG);

// Sets the status string of droma's daemon object from droma's view (null: an empty text, on the
// process's daemon object).
void postStatus(DROMA* droma);
// The status text postStatus sets (empty without droma).
std::string buildStatusText(DROMA* droma);
