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
// settings, identity and quorum fields are single values written by one thread at a time and
// read without a lock.
// Lifetime: created once on the init thread (gpDROMA) and never destroyed while the daemon runs.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <unordered_map>

#include "daemon/core/group_attr.h"
#include "daemon/core/qel_mutex.h"
#include "daemon/core/res_base.h"
#include "platform/cu/rmc_states.h"

class DROMAProvider;
class DROMAMigration;
class Equivalency;
class Node;
class TavelunRmcp;
class WKThread;
class UpdCtl;
class ZOLMQ;
class DromaPublisher;
class ReplaceConfig;
class RMACSessionV1;
namespace qopl_rmf2v {
class RMVerUpd;
}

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
  // Engine work of the central object (engine start and stop, quorum, session, publishers,
  // operational flags); runs on the engine thread; always false. Defined in daemon/bridge.
  bool doZOLMWork(ResWork* pWork, bool internal) override;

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

  // ---- look-ups ----
  ResBase* findRsrcByRH(Lists list, const zq_resource_handle_t* handle);
  // With nodeName, only a fixed resource on the node of that name matches.
  ResBase* findRsrcByName(Lists list, const char* name, const char* nodeName);

  // ---- class maps ----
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
  const char* getMasterName() { return its_MasterName; }
  void setMasterName(const char* name) { its_MasterName = name; }
  const char* getMyNodeName() { return its_myNodeName; }
  void setMyNodeName(const char* name) { its_myNodeName = name; }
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

  // Test set-up of the cluster view (in the daemon, start-up and the group protocol set these).
  void setGroupStateForTest(bool joined, bool master, uint64_t cvn);
  void setCountsForTest(int totalNodes, int quorumCt, int startupQuorumCt);
  void setProviderForTest(DROMAProvider* provider) { its_pDROMAgrp = provider; }

 protected:
  friend void postStatus();
  friend std::string buildStatusText();

  WKThread* pWorkerThread = nullptr;
  char its_Time[200] = {0};
  const char* its_Time_ptr = nullptr;
  ResObjList lists[DROMA_LIST_COUNT];
  ResListIter iters[DROMA_LIST_COUNT];
  pthread_mutex_t listLocks[DROMA_LIST_COUNT];
  qel_resource_map its_managedResources;
  qel_resource_map::iterator its_managedResources_iter;
  bool its_alreadyInitializedRccp = false;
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
  bool its_InPendingQuorum = false;
  quorum_type_t its_QuorumType = NORMAL_MODE;
  int32_t its_QuorumCt = 0;
  int32_t its_StartupQuorumCt = 0;
  uint32_t itsOpQuorumState = 2;
  uint32_t itsPreOpQuorumState = 2;
  bool its_Started = false;
  bool its_Stopping = false;
  bool its_ZOLMAutomation = false;
  bool its_LogicDeckLoaded = false;
  bool its_ReportedQuorum = true;
  bool its_ReportedPendingQuorum = false;
  bool its_ReportedSession = false;
  uint32_t its_myNodeNum = 0;
  uint32_t its_MasterNodeNum = 0;
  const char* its_myNodeName = nullptr;
  const char* its_MasterName = nullptr;
  uint32_t its_RetryCnt = 0;
  uint32_t its_Automation = 0;
  uint32_t its_TimeOut = 0;
  zq_array_t* its_ExcludedNodes = nullptr;
  std::list<Node*>* its_ExcludedList = nullptr;
  uint32_t its_ResourceResetTimeOut = 0;
  uint32_t its_OperationalFlags = 0;
  char* its_Publishers = nullptr;
  int32_t itsTotalNodeCnt = 0;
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

 private:
  friend class ResBase;
  void initBase();
  void createServices(TavelunRmcp* rmcp);
  // The position-walk shared by the look-ups: calls visit for each object of the list, in
  // order, each step under the list's lock, until visit returns true.
  template <class Visit>
  ResBase* walk(Lists list, Visit visit);
  bool validList(Lists list) const { return list >= 0 && list < DROMA_LIST_COUNT; }

  // ==== Command admission (daemon/core/droma_admission.cc) ====
  // The admission flags are written by the membership, join, quorum, migration and replacement
  // handling on their threads and read by the request threads without a lock: each is atomic.
 public:
  bool isMaster() const { return its_Master; }
  bool isJoined() const { return its_Joined; }
  bool isInConfig() const { return its_InConfig; }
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
  // Stores a non-zero configuration version as this daemon's and proposes the new group state
  // (the peer group's; until it lands a seam, daemon/core/send_state_seam.cc).
  void sendState(unsigned long long cvn);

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

std::string buildStatusText();

// ---- process-wide objects ----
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
extern volatile bool gInConfig;
