// ResBase: the base of every resource-model object (Node, Root, RG, Equivalency, Resource,
// Aggregate, ManagedRelationship) and of the central singleton DROMA. It gives them one identity
// (kind, names, RMC resource handle, control point), one set of links, the cross-reference list
// slots, the request lists, a lock set, a reference count with a deferred-deletion protocol, and
// the virtual contract through which the worker, the engine bridge, the RMC callbacks and the
// control points drive any model object.
//
// Threads: model objects are reached from the worker, the engine thread, the RMC dispatch thread,
// the group-services dispatch threads and the request threads. The object lock (error-checking,
// never taken twice by one thread) guards the names, the error, the valid and initial-state flags,
// link changes, the reference count, the deletion flag and the deletion decision; readers of
// names, links and flags take no lock (the flags read so, the engine's mark and the deletion flag
// among them, and the group and tree links, are atomics).
// Invariants: an object is destroyed only when it is flagged for deletion, not used by the
// engine, no longer referenced by a cross-reference list and without references; whichever of
// these comes last triggers the destruction, exactly once.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/core/qel_mutex.h"
#include "daemon/core/request.h"
#include "daemon/core/state_replication.h"
#include "platform/cu/cu_handle.h"
#include "platform/cu/cu_value.h"

struct cu_error_t;
class ClassInfo;
class DROMA;
struct DaemonContext;
class RG;
class Root;
class Resource;
class Node;
class ResWork;
class ResTime;
class Action;
class RMACSessionV1;
class RMACCommandGroupV1;
class RMACEventCallbackV1;
struct typedObject_t;
struct SendReqPayload;
namespace qopl_rmf2v {
class RMRcp;
}

enum ResKind : int32_t {
  UNDEFINED = 0,
  DROMAOBJ = 1,
  RESGROUP = 2,
  ROOT = 3,
  EQUIVALENCY = 4,
  RELATIONSHIP = 5,
  RESOURCE = 6,
  AGGREGATE = 7,
  FLOATING_RESOURCE = 8,
  CONCURRENT_RESOURCE = 9,
  FIXED_RESOURCE = 10,
  NODE = 11,
  TGTMBR = 12,
  SOURCE = 13,
  EQUMBR = 14,
};

// The cross-reference list kinds.
enum ObjChg_t {
  TGTS_OF = 0,
  SRC_OF = 1,
  EQUIVS = 2,
  MBRS = 3,
  RG_ALLOWEDNODES = 4,
  ALLOWEDNODES = 5,
  RESOURCES = 6,
  DELETE_LIST = 7,
  INVALID_RES = 8,
  NODELIST = 9,
  MOVEFROMNODES = 10,
  RG_EXCLUDEDNODES = 11,
  MBR_EXCLUDEDNODES = 12,
  EQV_RMVDMBRS = 13,
  EQUIV_INVALID_RES = 14,
  CHG_MAX = 15,
};

// Why a resource's definition goes (passed down an undefinition): itself (DEL_NONE, DEL_RES,
// DEL_MGD), its group (DEL_RG), its node (DEL_NODE).
enum del_t { DEL_NONE = 0, DEL_RES = 1, DEL_MGD = 2, DEL_RG = 3, DEL_NODE = 4 };

// The change kinds applied to cross-reference lists.
enum chgd_t { CHG_DELETE = 0, CHG_REMOVE = 1, CHG_ADD = 2, CHG_REPLACE = 3, CHG_SUBSEVENTBIT = 4 };

// Fixed to 32 bits: a registry row may hold any number, which the checks refuse.
enum ResSelPolicy : uint32_t { ANYPOLICY = 0, ORDEREDPOLICY = 1, ROUNDROBINPOLICY = 2 };

// The RMC event registrations an object can hold.
enum RegEvent_t {
  OPSTATE_EVENT = 0,
  MOVESTATE_EVENT = 1,
  CONFIGCHG_EVENT = 2,
  RBOQ_EVENT = 3,
  HEALTHSTATE_EVENT = 4,
};

struct ResAttr_t {
  bool Mandatory;
  bool Restartable;
  bool Controllable;
  uint32_t ShareCount;
};

struct classIdShrCnt {
  uint16_t id;
  uint32_t cnt;
};

// A list of model objects; lists hold pointers and own none of the objects.
typedef std::list<void*> ObjList;

// One held event subscription (the consumer, a publisher; the event family; the event filter,
// bit 0: an initial event is wanted); records are shared with the lists handed out and freed
// with the last of them.
struct subscription {
  std::string Consumer;
  uint32_t EventFamily = 0;
  uint64_t EventFilter = 0;
};
typedef std::vector<std::shared_ptr<const subscription>> SubscriptionList;

class ResBase {
 public:
  // The engine bridge's side of the model work port (model_work_port.h) works on its fields.
  friend class ModelWorkOfBridge;

  ResBase();
  // An object of the singleton droma (null: of none, as objects a test makes on their own).
  explicit ResBase(DROMA* droma);
  virtual ~ResBase();
  // The whole-model drop after a replacement, before the object is destroyed: the requests and
  // the lists of relationships and equivalencies that name the object (all of them go too) are
  // freed and set to none. The lists whose entries the destructor must tell (members, nodes)
  // stay for it.
  void cleanupResBase();
  ResBase(const ResBase&) = delete;
  ResBase& operator=(const ResBase&) = delete;

  // ---- the virtual contract ----
  virtual ResKind getKind();
  virtual ResKind getKind(bool stored);
  virtual zq_resource_handle_t* getRsrcHndl();
  // The same, without a virtual call: a group is listed before its derived part is built.
  const zq_resource_handle_t* listedHandle() const { return &rsrcHndl; }
  virtual void getShareCounts(uint32_t* count, classIdShrCnt** table);
  virtual uint16_t getClassId();
  // Takes a reference; refused (false) for an object flagged for deletion when force is set.
  virtual bool upRef(bool locked, bool force);
  // Drops a reference; true when the object was destroyed. With locked, the caller's object
  // lock is released before a destruction (and still held when the result is false).
  virtual bool decRef(bool locked);
  virtual bool deleteMe(bool onZOLMQ);
  virtual bool deleteSelf();
  virtual void doWork(ResWork* work);
  virtual void doTime(ResTime* timer);
  virtual void doZOLMAction(Action* action, RMACSessionV1* session, RMACCommandGroupV1* group,
                            std::list<typedObject_t>* typedObjects);
  virtual bool doZOLMWork(ResWork* work, bool internal);
  virtual bool isActionValid(Action* action);
  // Queues engine work of reason (with parm) for the object on its daemon's engine queue; nothing
  // without one. locked: the caller holds the object's lock.
  void queueEngineWork(int reason, intptr_t parm = 0, bool locked = false);
  // Adds to trees (one reference each) the configuration trees the object belongs to or affects;
  // pRes is the object that asked (null at the top).
  virtual void getTrees(ObjList& trees, ResBase* pRes);
  virtual void incInvalidCnt(int count, bool locked);
  virtual void decInvalidCnt(int count, bool locked);
  virtual int getInvalidCt();
  virtual void incMembCnt(int count, bool locked);
  virtual void decMembCnt(int count, bool locked);
  virtual void addContainer(ResKind kind, ResBase* container);
  virtual ObjList* getContainer(ResKind kind);
  virtual void rmvContainer(ResKind kind, ResBase* container);
  virtual void addMember(ResBase* member);
  virtual void addMembers(ObjList* members);
  virtual ObjList* getMembers();
  virtual uint32_t getMemberCnt();
  virtual void rmvMember(ResBase* member);
  virtual void objUnDef(bool recursing);
  virtual ResBase* findMbrByRH(const zq_resource_handle_t* handle);
  virtual ResBase* findInvalidMbrByRH(const zq_resource_handle_t* handle);
  virtual void setRG(RG* rg);
  virtual RG* getRG();
  virtual void rmvRG();
  virtual void setRoot(Root* root);
  virtual Root* getRoot();
  virtual void setAggregate(Resource* aggregate);
  virtual Resource* getAggregate();
  virtual void rmvAggregate();
  // Cross-reference lists (the common kinds TGTS_OF, SRC_OF, EQUIVS, MBRS, RG_ALLOWEDNODES,
  // RG_EXCLUDEDNODES, EQUIV_INVALID_RES). A list held is never empty: an empty one is dropped.
  virtual void chgList(chgd_t ctl, ObjChg_t chg, ObjList* list, bool me);
  virtual int chgResinList(chgd_t ctl, ObjChg_t chg, ResBase* pChg, bool locked, bool dontDelete);
  // Adds pChg to the list of kind chg as chgResinList does, without first looking for it there:
  // for an object made just now, which no list holds yet (a node's list of thousands of
  // resources is not walked for each new one).
  void addNewToList(ObjChg_t chg, ResBase* pChg);
  virtual bool notReferenced(bool locked);
  // actual: the object's own list (use under its lock); else a new copy (null when empty).
  virtual ObjList* getPtr(ObjChg_t type, bool locked, bool actual);
  virtual void setPtr(ObjChg_t type, ObjList* list, bool locked, bool actual);
  virtual bool hasPtr(ObjChg_t type, bool locked);
  // Whether the object counts in a container's member count: a container (group, equivalency,
  // floating or concurrent resource, a resource standing for a group) only while it has members
  // of its own; any other object always.
  virtual bool presentAsMember();
  virtual bool isDROMAObj();
  virtual void setDROMAObj(bool isVirtual);
  virtual void unreg();
  // Ends the registrations of the given ids only (a selection given up keeps the object's own).
  void unreg(const std::vector<uint64_t>& ids);
  virtual ClassInfo* getClassInfo();
  // A new text the caller frees (free()).
  virtual char* getClassName();
  // Whether this is a fixed resource on the node named nodeName (the resource class answers;
  // every other object is not).
  virtual bool matchesFixedNode(const char* nodeName) { return false; }
  // The nested group a resource stands for in its parent group (the resource class answers; null
  // for every other object).
  virtual ResBase* representedGroup() { return nullptr; }
  // The RMC resource type (RMC_TYPE_FIXED 0, FLOATING 1, CONCURRENT 2) of a managed resource
  // and the node a fixed one runs on, for its engine name (the managed-resource class answers;
  // every other object is fixed and on no node).
  virtual uint32_t rmcResourceType() { return 0; }
  virtual ResBase* fixedNode() { return nullptr; }
  // The excluded nodes of an object (a resource group keeps them; every other object traces and
  // changes nothing): an undefined node leaves them, the defined list, the nodes it names.
  virtual void rmvExcludedNode(Node* pNode);
  virtual void setExcludedList(zq_array_t* what);
  virtual void updExcludedNodes();

  // ---- names ----
  char* getName(bool pointer);
  // The name, "" when none (for traces).
  const char* nameText() const {
    const char* name = rsrcName.load();
    return name != nullptr ? name : "";
  }
  void setName(const char* name);
  char* getOldName(bool pointer);
  void setOldName(const char* name);
  void modifyName(const char* name);
  const char* getEngineName();
  void setEngineName(const char* name);

  // ---- kind and identity ----
  // The singleton the object belongs to, given when it was made (null: none).
  DROMA* getDROMA() const { return its_pDROMA; }
  // The context of the object's daemon, where it reaches the daemon's services: its singleton's
  // (the singleton's own for the singleton). Every object the daemon makes has its singleton;
  // only a test's object made without one (a bare object, a node of no model) reads the
  // process's.
  DaemonContext& context() const;
  void setKind(ResKind kind) { rsrcKind = kind; }
  void setRsrcHndl(const zq_resource_handle_t* handle);
  void setpRcp(qopl_rmf2v::RMRcp* rcp, const zq_resource_handle_t* handle);
  qopl_rmf2v::RMRcp* getpRcp() { return pRcp; }
  // The control point rcp goes: the object no longer refers to it (nothing if it has another).
  void dropRcp(qopl_rmf2v::RMRcp* rcp) {
    if (pRcp == rcp) pRcp = nullptr;
  }
  void setpElmt(std::list<ResBase*>::iterator position) { pElmt = position; }
  std::list<ResBase*>::iterator getpElmt() { return pElmt; }
  bool isTouched() { return its_Touched; }

  // ---- validity ----
  // Static forms accept a null object.
  static bool isValid(ResBase* object);
  bool isValid() { return isValid(this); }
  void setValid(bool valid, bool locked);
  void setOpStateIsInitial(bool initial, bool locked);
  static bool isOpStateInitial(ResBase* object);
  bool isOpStateInitial() { return isOpStateInitial(this); }
  // Written by the thread that builds or rebuilds the object, read by the engine thread.
  void setInError(bool inError) { its_InError.store(inError); }
  bool getInError() { return its_InError.load(); }
  void setHasInfo(bool hasInfo) { itsHasInfo = hasInfo; }
  bool getHasInfo() { return itsHasInfo; }
  // Stores error (the object takes it over and releases the previous one).
  void setError(cu_error_t* error);
  cu_error_t* getError();
  // Adds or removes a catalogued configuration problem and publishes the texts as the
  // ConfigValidity attribute of a group (what RESGROUP) or relationship (what RELATIONSHIP).
  void setConfigValidity(ResKind what, uint32_t msgid, bool add);
  // The published ConfigValidity text of the current problems.
  std::string configValidityText();
  bool hasConfigProblem(uint32_t msgid);
  // Finds again the configuration problems of a resource whose nodes shrank: no usable node in
  // its groups (173, 176), no common node with a relationship's partners (174), an
  // anti-collocation left with one node (175). Marks only; changes no definition.
  void dynVerifyRel();

  // ---- attributes ----
  ResAttr_t getAttr();
  void setMandatory(uint32_t mandatory) { its_Mandatory = mandatory; }
  uint32_t getMandatory() { return its_Mandatory; }
  void setRsrcPolicy(ResSelPolicy policy) { its_Policy = policy; }
  ResSelPolicy getRsrcPolicy() { return its_Policy; }
  // A new list of the excluded nodes, or null; the caller owns it.
  ObjList* getExcludedNodes();
  void setParent(RG* parent) { itspParent = parent; }
  RG* getParent() { return itspParent; }
  void setModified(long mask) { its_Modified = static_cast<int32_t>(mask); }
  int32_t getModified() { return its_Modified; }
  // The marks, cleared at once.
  int32_t takeModified() { return its_Modified.exchange(0); }
  uint32_t get_DROMA_IVN() { return its_IVN; }
  void set_DROMA_IVN(uint32_t version) { its_IVN = version; }

  // ---- registrations and requests ----
  void setRegEvntID(RegEvent_t what, uint64_t registrationId, RMACEventCallbackV1* callback);
  size_t getRegEvntCount();
  // The registration ids recorded, in order (no refused registration has one).
  std::vector<uint64_t> regEvntIdsForTest();
  // The held requests and the requests the engine has yet to be told about: use under
  // getReqLock (copyRequests copies the held ones under it).
  std::list<request*>* getRequest() { return &itsRequests; }
  // Applies one operator request replicated from the master (a SENDREQ_MSGID payload, its first
  // 20 bytes the holder's handle); isGroup: the holder is a resource group.
  void modifyRequest(const void* data, unsigned length, bool isGroup);
  std::list<request*>* getNewRequest() { return &itsNewRequests; }
  // Hands the held requests to the caller (who owns them) and leaves the list empty.
  std::list<request*>* getRequestsAndClear();
  // Copies of the held requests, in order (the caller owns them).
  std::list<request*> copyRequests();
  // A group or resource made again after a fail-over takes over the requests (also as new
  // requests) and the replicated state of the temporary object of its handle, which goes.
  void takeOverTemporary();

  // ---- operator requests (requests.cc, request_list.cc) ----
  // SubmitRequest, on the master: checks the input (structured data; rg: of a resource group),
  // sends the request to the group and waits until the master holds it. Success: packet is the
  // request's 16-byte token (malloc'ed, the caller frees it) and len 16. Failure: false, pError
  // the catalogued error, and for 2621-025 mesg the offending value (a new text); nothing sent
  // and nothing changed.
  bool sendRequest(zq_structured_data_t* input, char*& packet, int& len, bool rg, cu_error_t*& pError, char*& mesg);
  // ListRequest: which 1 the text form (returns the characters written), 0 the structured form
  // (returns its size); packet a new buffer of totalLen bytes (null for any other which).
  int listRequest(char*& packet, int& totalLen, int which, bool rg);
  // Applies a received SENDREQ payload of len bytes (a refused payload is traced and changes
  // nothing); on the master it hands the changes to the engine and wakes the sender.
  void modifyRequest(const char* p, int len, bool rg);
  // The engine's notice about the requests of a source (takes the list and its requests).
  void flagResourceRequest(std::list<request*>* aList);
  // Sends a held request to the group again (bit 31 of the action set with schedule); null or
  // the error of the hand-over.
  cu_error_t* sendOneRequest(request* req, bool schedule);
  // Removes a node that goes from the nodes of the held requests.
  void dropRequestNode(Node* node);
  // ---- event subscriptions (subscriptions.cc) ----
  // The held subscriptions become the elements of a Subscription value (an array of structured
  // values Consumer, EventFamily, EventFilter; a malformed one changes nothing); the engine is
  // told when its queue takes work.
  void setSubscription(zq_array_t* what);
  // A new list sharing the current records (null when none); the caller owns the list.
  SubscriptionList* getSubscriptions();
  size_t getSubscriptionCount();
  // The initial-event bits of a value being set: recorded and cleared (prep), set again or
  // cleared for good (prep2 with last).
  void prepSubscription(zq_array_t* what);
  void prepSubscription2(zq_array_t* what, bool last);
  void invalidateResetBit() { itsResetInitBitValid = false; }
  // The reset of the initial-event bits in the registry: scheduled on the worker, then run as a
  // replicated update of its own.
  void resetInitialEventBit();
  void resetSubscriberInitBit();
  void resetSubscriberInitBitUpd();
  // The begin of that update (pRMCObj: its RMCObj); the write and the end only when the begin
  // result lets this daemon write.
  static void doSubscriptionRMCBgn(int RC, void* pRMCObj);
  // The request lock guards both request lists and the hand-over; its condition wakes senders.
  Qel_Synchronize* getReqLock() { return &its_ReqLock; }
  Qel_Synchronize* getReqCV() { return &its_ReqLock; }

  // ---- locks and deletion ----
  // The object lock: taking it twice on one thread is a broken invariant and ends the daemon.
  void lock();
  void unlock();
  void lockMbr() { its_MbrLock.lock(); }
  void unlockMbr() { its_MbrLock.unlock(); }
  void setDeleteMe(bool flag) { its_DeleteMe = flag; }
  bool isDeleted() { return its_DeleteMe; }
  static bool isInitialized(ResBase* object) { return object != nullptr && object->rsrcName; }
  // The engine made (true) or dropped (false) its object for this one.
  void inUse(bool touch);
  // Called by every destructor (the engine bridge forgets the object's id); null: none.
  using GoneHook = void (*)(ResBase* object);
  static void setGoneHook(GoneHook hook);
  uint32_t getRefCt() { return its_RefCt; }
  bool isGone() { return its_Gone; }

  // ---- replicated state ----
  // The record last replicated for the object (on the master) or received for its handle (on the
  // other daemons); all zero when none. Written by the engine thread, the group-services
  // dispatch threads and the hand-over of a temporary object, read by the engine and worker
  // threads: copied in and out under a lock of its own, which no other lock is taken under.
  StateReplication getReplicatedState() const;
  void setReplicatedState(const StateReplication& state);

 protected:
  // The list a common cross-reference kind is kept in (null for other kinds).
  ObjList** slot(ObjChg_t type);
  // The body of chgResinList; absent: pChg is known to be in no list of this object.
  int changeList(chgd_t ctl, ObjChg_t chg, ResBase* pChg, bool locked, bool dontDelete, bool absent);
  // The common body of setPtr for a list field of a class: an empty list is freed and none
  // kept, the previous list freed; nothing happens with actual.
  void storeList(ObjList*& field, ObjList* list, bool locked, bool actual);
  // The common body of getPtr for a list field of a class: a copy of the list, the field read
  // under the lock (storeList replaces it under the lock while other threads read); with actual
  // the list itself, for a caller that holds the lock.
  ObjList* loadList(ObjList* const& field, bool locked, bool actual);

  // Readers hold these pointers without the lock: a replaced text is kept in its_RetiredNames
  // (under the object lock) until the object is destroyed.
  std::atomic<char*> rsrcName{nullptr};
  // Set once, when the object is made; what the object asks of the daemon goes to it.
  DROMA* const its_pDROMA = nullptr;
  uint32_t its_IVN = 0;
  std::atomic<char*> rsrcOldName{nullptr};
  std::vector<char*> its_RetiredNames;
  zq_resource_handle_t rsrcHndl{};
  char* engineName = nullptr;
  std::list<ResBase*>::iterator pElmt{};
  std::atomic<bool> its_Valid{false};  // read without the object lock (isValid)
  std::atomic<bool> its_Named{false};  // rsrcName is set; read without the object lock (isValid)
  std::atomic<bool> its_Touched{false};   // set and cleared by the engine thread, read by all
  std::atomic<bool> its_DeleteMe{false};  // set under the object lock, read without it
  bool its_DeletePending = false;
  bool its_ManualMode = false;
  bool its_OnlineSent = false;
  bool its_OnlineTO = false;
  // An online order timed out: the resource may still come up whatever it last reported, so an
  // offline order goes out even while it reads offline. Cleared by the next order and by a report
  // of online, offline or failed offline.
  bool its_StartUnsettled = false;
  bool its_MaximumTO = false;
  bool its_PendingTO = false;
  bool its_OfflineTO = false;
  bool its_OfflineSent = false;
  bool its_ResetTO = false;
  bool its_ResetSent = false;
  bool its_Gone = false;
  bool its_Virtual = false;
  std::atomic<bool> its_OpStateIsInitial{true};  // read without the object lock (isOpStateInitial)
  int32_t its_Retries = 0;
  int32_t its_OfflineRetries = 0;
  int32_t its_ResetRetries = 0;
  std::atomic<int32_t> its_Modified{0};  // set by request threads, read and cleared by the engine thread
  int32_t its_InvalidCt = 0;
  std::atomic<bool> its_InError{false};
  Qel_Mutex its_Lock{Qel_Mutex::errorcheck};
  Qel_Mutex its_MbrLock;
  Qel_Synchronize its_ReqLock;
  // Senders waiting for the master to apply their request: the token sent, and whether applied.
  struct ReqWait {
    token_t token;
    bool applied;
  };
  std::list<ReqWait> its_ReqWaits;
  cu_error_t* pError = nullptr;
  // The RMC registrations recorded on it, each with the callback it owns. Threads record side by
  // side (a define or a rebuild its own, the worker an aggregate's constituents' selection), so
  // they are kept under its_RegLock; they are ended outside it (ending one is a call to RMC).
  struct Registration {
    uint64_t id;
    RMACEventCallbackV1* callback;
  };
  std::mutex its_RegLock;
  std::vector<Registration> its_Registrations;
  // Ends the registrations taken out of its_Registrations.
  void endRegistrations(const std::vector<Registration>& taken);
  qopl_rmf2v::RMRcp* pRcp = nullptr;
  ObjList* itsMbrOfEqu = nullptr;
  ObjList* itsInValidMbrOfEqu = nullptr;
  ObjList* itsTgtOfRel = nullptr;
  ObjList* itsSrcOfRel = nullptr;
  ObjList* itsAllowedNodeOfRG = nullptr;
  ObjList* itsExcludedNodeOfRG = nullptr;
  ObjList* its_MbrRsrc = nullptr;
  // Changed under the owning object's lock; read without it (presentAsMember, getMemberCnt).
  std::atomic<uint32_t> its_MbrCnt{0};
  // Set by a define on a request thread once the object's registrations may already deliver
  // events; read by the RMC dispatch thread.
  std::atomic<RG*> its_pRG{nullptr};
  std::atomic<Root*> its_pRoot{nullptr};
  Resource* its_pAggr = nullptr;
  uint32_t its_RefCt = 0;
  ResKind rsrcKind = UNDEFINED;
  uint32_t its_Mandatory = 0;
  ResSelPolicy its_Policy = ANYPOLICY;
  zq_array_t* RsrcExcludedList = nullptr;
  ObjList* RsrcExcludedNodes = nullptr;
  uint32_t its_NodeIDCnt = 0;
  SubscriptionList itsSubscriptions;  // its_SubLock
  std::mutex its_SubLock;
  char* EquSelectString = nullptr;
  char* EquMbrClass = nullptr;
  uint16_t EquClassId = 0;
  ObjList* itsInvalidRes = nullptr;
  ClassInfo* pResClass = nullptr;
  std::list<request*> itsRequests;
  std::list<request*> itsNewRequests;
  bool itsHasInfo = true;
  bool its_RequestsHeard = false;  // its_ReqLock: a request message reached it (a temporary's mark)
  zq_structured_data_t* pMoveStatus = nullptr;
  RG* itspParent = nullptr;
  std::list<uint32_t> MsgID;
  std::vector<bool> itsResetInitBit;
  StateReplication srData{};  // its_SrLock
  mutable std::mutex its_SrLock;
  bool itsResetInitBitValid = false;

 protected:
  void lockUnless(bool locked) {
    if (!locked) lock();
  }
  void unlockUnless(bool locked) {
    if (!locked) unlock();
  }

 private:
  // The SENDREQ hand-over: sends the payload and waits until the master applied its request.
  cu_error_t* handOver(const SendReqPayload& p);
  // Applies a received request to the lists (request lock held); changes: the engine's copies.
  void applyRequest(const SendReqPayload& in, uint32_t action, bool rg, std::list<request*>* changes);
  void wakeSender(const token_t& token);
  static void notifyGone(ResBase* object);
  void publishConfigValidity(ResKind what, const std::string& text);
  static void replaceText(std::atomic<char*>& field, const char* text, const char* operation, ResBase* self);
};

// Removes the entries pred selects from a copy of a list; an emptied copy is freed and null
// returned (readers take a missing list for no entries).
template <class Pred>
ObjList* pruneCopy(ObjList* copy, Pred pred) {
  if (copy == nullptr) return nullptr;
  copy->remove_if(pred);
  if (!copy->empty()) return copy;
  delete copy;
  return nullptr;
}

// The entries of a copy handed out by getPtr, which is freed: an empty list for none (walks that
// change the lists they walk use it).
ObjList takeCopy(ObjList* copy);

// Whether a list entry is a resource whose registration reported an error (copies of the
// members of equivalencies and relationships leave those out).
bool lacksInformation(void* entry);

// Assigns value when it differs; true when the field changed.
template <class T>
bool changeTo(T& field, const T& value) {
  if (field == value) return false;
  field = value;
  return true;
}
template <class T>
bool changeTo(std::atomic<T>& field, const T& value) {
  return field.exchange(value) != value;
}

// The texts of the change and list kinds (static strings).
const char* getChgName(chgd_t chg);
const char* getListName(ObjChg_t list);
// Appends every entry of from to to, in order.
void copyList(const ObjList* from, ObjList* to);

// Adds delta to a count that never goes below 0: a change that would is traced and the count
// kept at 0. Returns the change actually made.
int applyCount(int32_t& count, int delta, const char* what, const char* name);
int applyCount(uint32_t& count, int delta, const char* what, const char* name);
// The caller holds the lock that serialises the count's changes; readers may not.
int applyCount(std::atomic<uint32_t>& count, int delta, const char* what, const char* name);
