// QelAgent: agents (resource groups, agent proxies, the daemon's agent) with their roles, orders
// and links to resources, and the requests and votes that compete on resources. This is the part
// of the agent subsystem that the object model leans on; groups, proxies, propagation and the
// elections of the evaluation cycle fill it in later.
// Threads: engine-lock thread only.
// Invariants: requests and votes carry 32-bit identities (never addresses) that resource
// variables hold and that resolve() turns back into the live object, or null once it is gone.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "engine/base/istring.h"
#include "engine/base/qel_class_pool.h"
#include "engine/base/qel_imm_str.h"
#include "engine/base/qel_time.h"
#include "engine/base/qel_dependencies.h"
#include "engine/base/qel_persistent_object.h"
#include "engine/store/qel_persistent_section.h"
#include "engine/core/qel_config.h"
#include "engine/model/qel_variable.h"

class QelResource;
class QelAgentProxy;
class QelTrigger;

class QelAgent {
 public:
  class Role;
  class Order;
  class RoleLinks;
  class Link;
  class Request;
  using Handle = QelImmStr::Handle;
  struct RoleLess {
    bool operator()(const Role* a, const Role* b) const;
  };
  using CollOfRoleLinks = std::map<Role*, RoleLinks*, RoleLess>;

  QelAgent() = default;
  virtual ~QelAgent();
  QelAgent(const QelAgent&) = delete;
  QelAgent& operator=(const QelAgent&) = delete;

  // A new link of the agent's own kind (made through its link factory); the base kind makes
  // a plain link that ignores orders.
  virtual Link* createLink(RoleLinks* roleLinks, QelResource* resource);
  // The interned name of the agent kind (null for an agent without one).
  virtual Handle* getTypeId() const { return nullptr; }
  virtual QelResource* castToResource() { return nullptr; }
  // The agent as an agent proxy, or null for an agent that is no proxy.
  virtual QelAgentProxy* castToProxy() { return nullptr; }
  // The member policy of a group for one member (groups override it; other agents have none).
  virtual void setGroupMemberPolicy(Handle* memberId, const char* policy) { (void)memberId, (void)policy; }

  // The agent's link to the resource under the role; made (with its role links) when missing
  // unless fLocateOnly.
  Link* locateOrAddLink(Role* role, QelResource* resource, int fLocateOnly);
  RoleLinks* locateRoleLinks(Role* role) const;
  // Destroys the role links of the role with all their links.
  void unlink(Role* role);
  // Takes the role links out of the agent's set and deregisters the agent from their role.
  void unlink(RoleLinks* roleLinks);
  // Adds (fAdd) or removes the linked resources of the role (every role for null); returns
  // the number of links walked.
  unsigned selectResourcesByRole(std::set<QelResource*>& selection, Role* role, int fAdd);
  void linkTrigger(Role* role, QelTrigger* trigger);
  void unlinkTrigger(Role* role, QelTrigger* trigger);
  // Connected links over every role.
  unsigned getNumberOfLinks() const;
  const CollOfRoleLinks& getRoleLinks() const { return iv_collOfRoleLinks; }
  // One row: 0x6021 agent id, 0x6041 type id; per link a block 0x1011 resource id, 0x6011 role.
  void queryResources(QelDataVector::OutMsgTable* table);
  // Per link a block: 0x6021 agent id, 0x1011 resource id.
  void queryGlobalResources(QelDataVector::OutMsgTable* table);

 private:
  CollOfRoleLinks iv_collOfRoleLinks;
};

// The daemon's agent proxy (the resource "DROMA_Agent/AGT"); null while binder relationships
// are deleted.
extern QelAgent* g_pDromaAgent;

// A role: the orders an agent of the role understands, the agents with links in it, the
// triggers its resources need. A configuration object of the structure part.
class QelAgent::Role : public QelDependentOn<QelTrigger>,
                       public QelPersistentInstance<QelAgent::Role>,
                       public QelConfig::Object,
                       public QelGlobClassPool<QelPart::Structure, QelAgent::Role, 64>::Element {
 public:
  static constexpr int STORE_SLOT = 16;
  struct PersistentDescriptor {
    void* hSource;
    uint32_t fWasUpdated;
    void* hId;
    uint32_t fShared;
    void* hVarDisconnectId;
    uint32_t uDisconnectOrderId;
    QelPersistentDescriptorSection<void*, 4> requiredTriggersSection;
  };
  class Factory : public QelConfig::Object::Factory {
   public:
    Factory() : QelConfig::Object::Factory("Role") {}
    void deleteConfigObject(QelConfig::Object* o) override { delete static_cast<Role*>(o); }
    // Rebuilds a saved role (its required triggers named again) and registers it.
    static Role* restoreObject(const PersistentDescriptor* d);
  };
  static Factory cv_factory;
  struct OrderLess {
    bool operator()(unsigned a, unsigned b) const { return a < b; }
  };
  using CollOfOrders = std::map<unsigned, Order*, OrderLess>;

  // A role in the structure's open update source (none outside an update).
  Role(const char* id, int fShared, unsigned disconnectOrderId);
  explicit Role(const PersistentDescriptor* d);
  void setupPersistentDescriptor(PersistentDescriptor* d) const;
  ~Role() override;
  Role(const Role&) = delete;
  Role& operator=(const Role&) = delete;

  const QelImmStr& getId() const { return iv_strId; }
  int isShared() const { return iv_fShared; }
  void setShared(int f) {
    iv_fShared = f;
    handlePersistentUpdate();
  }
  unsigned getDisconnectOrderId() const { return iv_uDisconnectOrderId; }
  void setDisconnectOrderId(unsigned id) {
    iv_uDisconnectOrderId = id;
    handlePersistentUpdate();
  }
  // "agent/" + role id + "/disconnected": reset on a resource when an agent links to it.
  Handle* getDisconnectVariable() const { return iv_strDisconnectVar.getHandle(); }
  // "config/pointer": the variable whose value travels with a disconnect order.
  Handle* getDisconnectOrderVarId() const { return iv_strDisconnectOrderVar.getHandle(); }

  // Create or update an order of that id (an existing one keeps its variable lists).
  Order* createOrder(unsigned orderId, unsigned counterMask, Handle* description, Handle* lockRequestId);
  Order* createOrder(unsigned orderId, unsigned counterMask, const char* description, const char* lockRequestId);
  Order* locateOrder(unsigned orderId) const;
  void addOrReplaceOrder(Order* order);
  void removeOrder(Order* order);
  const CollOfOrders& getOrders() const { return iv_collOfOrders; }

  void addAgent(QelAgent* agent) { iv_collOfAgents.insert(agent); }
  void removeAgent(QelAgent* agent) { iv_collOfAgents.erase(agent); }
  const std::set<QelAgent*>& getAgents() const { return iv_collOfAgents; }

  void addRequiredTrigger(Handle* triggerId);
  void addRequiredTrigger(const char* triggerId);
  void linkTrigger(QelTrigger* trigger);
  void unlinkTrigger(QelTrigger* trigger);
  void linkRequiredTriggers(QelResource* resource);
  void unlinkRequiredTriggers(QelResource* resource);
  unsigned getNumberOfBrokenTriggerDependencies() const { return iv_uNumOfBrokenTriDependencies; }
  unsigned getNumberOfRequiredTriggers() const { return static_cast<unsigned>(iv_collOfRequiredTriggers.size()); }
  void breakDependency(QelTrigger* trigger) override;
  void restoreDependency(QelTrigger* trigger) override;

  // The orders of one connected link's pending set (see harvestOrder), in ascending id.
  void harvestOrders(Handle* agentId, unsigned pending, QelDataVector::OutMsgTable* table, QelResource* resource);
  // One agent order and one orders row; the variable, when given, is parameter 0 and a block.
  void harvestOrder(QelDataVector::OutMsgTable* table, unsigned orderId, Handle* agentId, Handle* resourceId,
                    const QelVariable* variable);

  // 0x7010 order id, 0x7020 counter mask, 0x7031 description: a block per order.
  void queryOrders(QelDataVector::OutMsgTable* table);
  void queryDetails(QelDataVector::OutMsgTable* table);
  void queryGlobalResources(QelDataVector::OutMsgTable* table);

  void getConfigObjectId(IString& out) const override;
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return &cv_factory; }
  void setDefaultConfigState() override { cleanupRequiredTriggers(); }
  void handlePersistentUpdate() override { QelPersistentInstance<Role>::handlePersistentUpdate(); }

 private:
  void cleanupRequiredTriggers();
  void roleHeader(QelDataVector::OutMsgTable* table) const;
  QelImmStr iv_strId;
  int iv_fShared;
  CollOfOrders iv_collOfOrders;
  std::set<QelAgent*> iv_collOfAgents;
  QelImmStr iv_strDisconnectVar;
  unsigned iv_uDisconnectOrderId;
  std::set<QelTrigger*> iv_collOfRequiredTriggers;
  std::vector<QelImmStr> iv_collOfRequiredTriggerIds;
  unsigned iv_uNumOfBrokenTriDependencies = 0;
  QelImmStr iv_strDisconnectOrderVar;
};

// One bit of a role's order word with the variables that travel with it and those the harvest
// resets. A configuration object of the structure part.
class QelAgent::Order : public QelPersistentInstance<QelAgent::Order>,
                        public QelConfig::Object,
                        public QelGlobClassPool<QelPart::Structure, QelAgent::Order, 64>::Element {
 public:
  static constexpr int STORE_SLOT = 17;
  // The role is saved by its id (it is restored before its orders).
  struct PersistentDescriptor {
    void* hSource;
    uint32_t fWasUpdated;
    uint32_t uId;
    void* hRole;
    uint32_t uCounterMask;
    void* hDescription;
    void* hLockRequestId;
    QelPersistentDescriptorSection<void*, 4> orderVarSection;
    QelPersistentDescriptorSection<void*, 4> resetVarSection;
  };
  class Factory : public QelConfig::Object::Factory {
   public:
    Factory() : QelConfig::Object::Factory("Order") {}
    void deleteConfigObject(QelConfig::Object* o) override { delete static_cast<Order*>(o); }
    // Rebuilds a saved order into its role; without the role nothing is kept.
    static Order* restoreObject(const PersistentDescriptor* d);
  };
  static Factory cv_factory;

  Order(Role* role, unsigned id, unsigned counterMask, const char* description, const char* lockRequestId = nullptr);
  ~Order() override;
  Order(const Order&) = delete;
  Order& operator=(const Order&) = delete;
  unsigned getId() const { return iv_uId; }
  Role* getRole() const { return iv_pRole; }
  unsigned getCounterMask() const { return iv_uCounterMask; }
  void setCounterMask(unsigned m) { iv_uCounterMask = m; }
  Handle* getDescription() const { return iv_strDescription.getHandle(); }
  void setDescription(Handle* h) { iv_strDescription.setHandle(h); }
  int isLockable() const { return iv_strLockRequestId.getHandle() != nullptr; }
  Handle* getLockRequestId() const { return iv_strLockRequestId.getHandle(); }
  void setLockRequestId(Handle* h) { iv_strLockRequestId.setHandle(h); }
  void addOrderVariable(const char* id);
  void addOrderVariable(Handle* id);
  void addResetVariable(const char* id);
  void addResetVariable(Handle* id);
  const std::vector<QelImmStr>& getOrderVariables() const { return iv_collOfOrderVariables; }
  const std::vector<QelImmStr>& getResetVariables() const { return iv_collOfResetVariables; }
  // The resource's order variables into the current agent order (15 slots) and the table.
  void addOrderVariables(QelDataVector::OutMsgTable* table, QelResource* resource);
  // Resets the reset variables on the resource without notifying dependents.
  void resetVariables(QelResource* resource);
  void queryOrderVariables(QelDataVector::OutMsgTable* table);
  void queryResetVariables(QelDataVector::OutMsgTable* table);

  // The role id, "::" and the character whose code is the order id's low byte.
  void getConfigObjectId(IString& out) const override;
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return &cv_factory; }
  void setDefaultConfigState() override;
  void handlePersistentUpdate() override { QelPersistentInstance<Order>::handlePersistentUpdate(); }
  void setupPersistentDescriptor(PersistentDescriptor* d) const;

  unsigned iv_uId;
  unsigned iv_uCounterMask;

 private:
  static void addTo(std::vector<QelImmStr>& coll, Handle* id);
  Role* iv_pRole;
  QelImmStr iv_strDescription;
  QelImmStr iv_strLockRequestId;
  std::vector<QelImmStr> iv_collOfOrderVariables;
  std::vector<QelImmStr> iv_collOfResetVariables;
};

// The links of one agent in one role (the disconnected links are held inline).
class QelAgent::RoleLinks : public QelGlobClassPool<QelPart::Structure, QelAgent::RoleLinks, 256>::Element {
 public:
  struct ResourceLess {
    bool operator()(const QelResource* a, const QelResource* b) const;
  };
  using CollOfLinks = std::map<QelResource*, Link*, ResourceLess>;
  using LinkFunc = int (*)(Link* link, QelAgent* agent, void* context);

  RoleLinks(Role* role, QelAgent* agent) : iv_pRole(role), iv_pAgent(agent) {}
  ~RoleLinks();
  RoleLinks(const RoleLinks&) = delete;
  RoleLinks& operator=(const RoleLinks&) = delete;
  Role* getRole() const { return iv_pRole; }
  QelAgent* getAgent() const { return iv_pAgent; }
  Link* locateOrAddLink(QelResource* resource, int fLocateOnly);
  // Takes the link out (keeping it as a disconnected link when asked); role links left with
  // nothing destroy themselves.
  void unlink(Link* link, int fKeepDisconnected);
  // For a role that is not shared: the disconnect variable of every linked resource, set
  // persistently (with fOnlyIfUnset only where its number is 0).
  void setDisconnectState(unsigned number, Handle* text, int fOnlyIfUnset);
  unsigned selectResources(std::set<QelResource*>& selection, int fAdd);
  void linkTrigger(QelTrigger* trigger);
  void unlinkTrigger(QelTrigger* trigger);
  // 0 as soon as a call returns 0, else 1.
  int iterateLinks(LinkFunc fn, void* context);
  unsigned getNumberOfLinks() const { return static_cast<unsigned>(iv_collOfLinks.size()); }
  unsigned getNumberOfDisconnectedLinks() const { return static_cast<unsigned>(iv_collOfDisconnectedLinks.size()); }
  const CollOfLinks& getLinks() const { return iv_collOfLinks; }
  void queryResources(QelDataVector::OutMsgTable* table);
  void queryGlobalResources(QelDataVector::OutMsgTable* table);

 private:
  friend class QelAgent;
  Role* iv_pRole;
  QelAgent* iv_pAgent;
  CollOfLinks iv_collOfLinks;
  std::set<Link*> iv_collOfDisconnectedLinks;
};

// One automated resource of an agent in a role.
class QelAgent::Link {
 public:
  class Factory {
   public:
    virtual ~Factory() = default;
    virtual Link* newLink(RoleLinks* roleLinks, QelResource* resource) { return new Link(roleLinks, resource); }
    virtual void deleteLink(Link* link) { delete link; }
  };
  static Factory cv_factory;
  Link(RoleLinks* roleLinks, QelResource* resource) : iv_pResource(resource), iv_pRoleLinks(roleLinks) {}
  // Leaves its role links and, while it has one, the resource's list of agent links.
  virtual ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  QelAgent* getAgent() const { return iv_pRoleLinks->getAgent(); }
  Role* getRole() const { return iv_pRoleLinks->getRole(); }
  RoleLinks* getRoleLinks() const { return iv_pRoleLinks; }
  QelResource* getResource() const { return iv_pResource; }
  bool isDisconnected() const { return iv_pResource == nullptr; }
  virtual Factory* getFactory() { return &cv_factory; }
  virtual void processOrder(Order*) {}
  // 1 when the link became a disconnected link kept by its role links.
  virtual int disconnect() { return 0; }

 protected:
  void clearResource() { iv_pResource = nullptr; }

 private:
  QelResource* iv_pResource;
  RoleLinks* iv_pRoleLinks;
};

// A request's timeout (its QelTimeout base): the plain timeout first, then its expiration.
class QelAgent::Request : public QelTimeout {
 public:
  enum Status : unsigned {
    stsPending = 0,
    stsLost = 1,
    stsWinning = 2,
    stsLock = 0x10,
    stsSatisfied = 0x10000000,
    stsTimedout = 0x20000000,
    stsExpirationTimeout = 0x40000000,
  };
  enum Modifiers : unsigned {
    modTest = 0x1,
    modTimeoutNotify = 0x2,
    modTimeoutCancel = 0x4,
    modSatisfyNotify = 0x8,
    modVoid = 0x10,
    modVoidLocally = 0x20,
    modNoEvents = 0x40,
    modShadow = 0x80,
    modEventAfterEval = 0x100,
    modLocal = 0x10000000,
    modNotifyDromaAdd = 0x20000000,
    modNotifyDromaDel = 0x40000000,
    modNoSubWinPropag = 0x80000000,
  };
  class Vote;
  class Source;
  class WinningVoteDescriptor;
  class Propagation;
  struct Key {
    QelImmStr::Handle* hId;
    Source* pSource;
  };
  class Factory {
   public:
    virtual ~Factory() = default;
    virtual void deleteRequest(Request* r) { delete r; }
  };

  Request(QelImmStr::Handle* id, Source* source, unsigned orderId, unsigned priority,
          QelResource* resource, unsigned modifiers, unsigned timeoutDate, unsigned timeoutTime,
          unsigned expirationDate, unsigned expirationTime);
  // The lock request that takes over a held lock: same id, source "LOCK-" + the losing request's
  // source id, stsLock and modLocal, the losing request's variables.
  Request(unsigned orderId, Request* losing, QelResource* resource);
  // The saved fields of a restored request (the global id is kept and tracked).
  struct Saved {
    QelImmStr::Handle* hId;
    Source* pSource;
    uint64_t uGlobalId;
    unsigned uStatus, uOrderId, uPriority, uModifiers;
    unsigned uCreationDate, uCreationTime, uTimeoutDate, uTimeoutTime, uExpirationDate, uExpirationTime;
    QelImmStr::Handle* hExpirationTimeRefId;
  };
  Request(const Saved& saved, QelResource* resource);
  ~Request() override;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  void setModifiers(unsigned m) { iv_uModifiers = m; }
  Key key() const { return {iv_strId.getHandle(), iv_pSource}; }
  QelImmStr::Handle* getId() const { return iv_strId.getHandle(); }
  Source* getSource() const { return iv_pSource; }
  unsigned getOrderId() const { return iv_uOrderId; }
  unsigned getPriority() const { return iv_uPriority; }
  QelResource* getResource() const { return iv_pResource; }
  uint64_t getGlobalId() const { return iv_uGlobalId; }
  uint32_t getIdentity() const { return iv_uIdentity; }
  unsigned getStatus() const { return iv_uStatus; }
  void setStatus(unsigned s) { iv_uStatus = s; }
  unsigned getModifiers() const { return iv_uModifiers; }
  bool isVoid() const { return iv_uModifiers & modVoid; }
  bool isTest() const { return iv_uModifiers & modTest; }
  bool isNoEvents() const { return iv_uModifiers & modNoEvents; }
  bool isEventAfterEval() const { return iv_uModifiers & modEventAfterEval; }
  bool isLocal() const { return iv_uModifiers & modLocal; }
  bool isVoidLocally() const { return iv_uModifiers & modVoidLocally; }
  bool isNotifyDromaAdd() const { return iv_uModifiers & modNotifyDromaAdd; }
  bool isNotifyDromaDel() const { return iv_uModifiers & modNotifyDromaDel; }
  bool isNoSubWinPropagation() const { return iv_uModifiers & modNoSubWinPropag; }
  bool isLock() const { return iv_uStatus & stsLock; }
  bool isTimeoutNotify() const { return iv_uModifiers & modTimeoutNotify; }
  bool isTimeoutCancel() const { return iv_uModifiers & modTimeoutCancel; }
  bool isSatisfyNotify() const { return iv_uModifiers & modSatisfyNotify; }
  bool hasTimeout() const { return getTimeoutDate() != 0; }
  bool hasExpiration() const { return iv_uExpirationDate != 0; }
  bool hasExpirationTimeout() const { return iv_uStatus & stsExpirationTimeout; }
  void resetNotifyDromaDel() { iv_uModifiers &= ~static_cast<unsigned>(modNotifyDromaDel); }
  void resetSatisfyNotify() { iv_uModifiers &= ~static_cast<unsigned>(modSatisfyNotify); }
  void resetEventAfterEval() { iv_uModifiers &= ~static_cast<unsigned>(modEventAfterEval); }
  unsigned getExpirationDate() const { return iv_uExpirationDate; }
  unsigned getExpirationTime() const { return iv_uExpirationTime; }
  QelImmStr::Handle* getExpirationTimeRefId() const { return iv_strExpirationTimeRefId.getHandle(); }
  void setExpirationTimeRefId(QelImmStr::Handle* id) { iv_strExpirationTimeRefId.setHandle(id); }
  unsigned getCreationDate() const { return iv_tmCreation.getDate(); }
  unsigned getCreationTime() const { return iv_tmCreation.getTime(); }
  // 1 when the request has an expiration: the timeout ends then and the status gets
  // stsExpirationTimeout; else 0.
  int setupExpirationTimeout();
  // The timeout fired: stsTimedout, the interval cleared.
  void processTimeout() override;
  // Run by the evaluation cycle for a request on the structure's status-evaluation list.
  virtual void evaluateStatus() {}
  void setPendingRequest(Request* r) { iv_uPendingRequest = r ? r->iv_uIdentity : 0; }
  Request* getPendingRequest() const { return resolve(iv_uPendingRequest); }

  // The request's vote for an order word, made on demand.
  Vote* getVote(unsigned orderWord);
  // Handle of "request/" + id + "/lock" (no usage taken).
  QelImmStr::Handle* getLockVariable() const { return iv_strLockVar.getHandle(); }
  // Handle of "request/history/" + id (no usage taken).
  QelImmStr::Handle* getOrderHistoryVariable() const { return iv_strOrderHistoryVar.getHandle(); }
  // The request's variables in id order (for saving and events).
  using VariableFunc = void (*)(QelImmStr::Handle* id, unsigned number, QelImmStr::Handle* text, void* param);
  void forEachVariable(VariableFunc fn, void* param) const;
  // The request's own variables, written onto a resource while it wins there.
  unsigned getVariable(QelImmStr::Handle* id, QelImmStr::Handle** text) const;
  void setRequestVariable(const char* id, unsigned number, const char* text);
  void writeVariables(QelResource* resource, int fReset) const;
  int isWinningOn(QelResource* resource) const;
  // The request's cells (0x4011 id, 0x4090 status, 0x4051 owner, 0x4021 source, 0x4030
  // priority, 0x4040 order word, 0x4080 modifiers, timeout, expiration and creation stamps).
  template <class Table>
  void query(Table* table) const;
  // A block per variable (0x2011 id; 0x2020 number and 0x2031 text qualified by the id): all of
  // them in id order, or those the table's qualifiers name.
  template <class Table>
  void queryVariables(Table* table) const;
  template <class Table>
  void queryQualifiedVariables(Table* table) const;
  // A new row with the cells, then all variables or only the table's qualified ones.
  template <class Table>
  void queryRow(Table* table, bool fQualified) const {
    table->addRow();
    query(table);
    if (fQualified) {
      queryQualifiedVariables(table);
    } else {
      queryVariables(table);
    }
  }
  // A block per variable: 0x16040 = 0x10027, 0x16051 id, 0x16060 number, 0x16071 text.
  template <class EventTable>
  void addVariablesEventParams(EventTable* table) const;
  // The winning-vote history line of the request on the resource.
  QelImmStr formatHistory(QelResource* resource, Vote* vote) const;
  virtual Factory* getFactory() { return &cv_factory; }
  // Tells the bridge of a placed (0x20000000), removed (0x40000000) or satisfied (0) request,
  // passing the text of the resource's "config/pointer" variable as the object (never read as
  // an address here); nothing without that text. Calls are counted.
  void notifyDroma(unsigned what);
  static unsigned getNumberOfDromaNotifications() { return cv_uDromaNotifications; }

  static Request* resolve(uint32_t identity);
  // The id handle of a resource (the resource header is above this one).
  static QelImmStr::Handle* ownerIdOf(QelResource* resource);

  // Sets "request/" + id + "/counter" on the resource one up or down (transient, plain change).
  static void updateRequestCounter(QelImmStr::Handle* id, int fAdd, QelResource* resource);

 private:
  void enterRegistry();
  static Factory cv_factory;
  static unsigned cv_uDromaNotifications;
  QelImmStr iv_strId;
  Source* iv_pSource;
  unsigned iv_uOrderId;
  unsigned iv_uPriority;
  QelResource* iv_pResource;
  unsigned iv_uModifiers;
  unsigned iv_uStatus = stsPending;
  unsigned iv_uExpirationDate;
  unsigned iv_uExpirationTime;
  QelImmStr iv_strExpirationTimeRefId;
  QelTime::Stamp iv_tmCreation;
  uint64_t iv_uGlobalId = 0;
  uint32_t iv_uIdentity = 0;
  uint32_t iv_uPendingRequest = 0;
  QelImmStr iv_strLockVar;
  QelImmStr iv_strOrderHistoryVar;
  static uint64_t cv_uLastGlobalId;
  std::map<unsigned, Vote*> iv_collOfVotes;
  std::map<QelImmStr::Handle*, std::pair<unsigned, QelImmStr>> iv_collOfVariables;
};

class QelAgent::Request::Source {
 public:
  explicit Source(const char* name);
  ~Source();
  const QelImmStr& getId() const { return iv_strId; }
  void addRequest(Request* r) { iv_collOfRequests.insert(r); }
  void removeRequest(Request* r) { iv_collOfRequests.erase(r); }
  unsigned getNumberOfRequests() const { return static_cast<unsigned>(iv_collOfRequests.size()); }
  // One row per request in list order: its cells, then all its variables or, for a qualified
  // table, the qualified ones.
  template <class Table>
  void queryRequests(Table* table, bool fQualified) const {
    for (const Request* r : iv_collOfRequests) r->queryRow(table, fQualified);
  }

 private:
  QelImmStr iv_strId;
  struct ByIdentity {
    bool operator()(const Request* a, const Request* b) const {
      return a->getIdentity() < b->getIdentity();
    }
  };
  std::set<Request*, ByIdentity> iv_collOfRequests;
};

class QelAgent::Request::Vote {
 public:
  enum Status : unsigned { MISSING = 0, PENDING = 1, WINNING = 2, WINNING_REQUEST = 4 };
  struct UsageDescriptor {
    unsigned iv_uUsage = 1;
    unsigned iv_voteStatus = PENDING;
    unsigned decUsage() { return --iv_uUsage; }
    unsigned getVoteStatus() const { return iv_voteStatus; }
  };
  class Evaluation;

  Vote(Request* request, unsigned orderWord);
  ~Vote();
  Vote(const Vote&) = delete;
  Vote& operator=(const Vote&) = delete;
  Request* getRequest() const { return iv_pRequest; }
  unsigned getOrderId() const { return iv_uOrderId & 0xFF; }
  unsigned getUnmaskedOrderId() const { return iv_uOrderId; }
  uint32_t getIdentity() const { return iv_uIdentity; }
  unsigned getPriority() const;
  // "request/" + id + "/" + one character whose code is the order id.
  QelImmStr::Handle* getDescriptorVariable() const { return iv_strDescriptorVar.getHandle(); }
  unsigned getStatusOn(QelResource* r) const;
  bool isWinningOn(QelResource* r) const { return getStatusOn(r) & WINNING; }
  UsageDescriptor* getUsageDescriptor(QelResource* r);
  void addResource(QelResource* r);
  unsigned incUsage(QelResource* r);
  int removeResource(QelResource* r);
  int isBeating(const Vote* other, const QelResource* resource, int fRequestLevel) const;
  void setWinningState(QelResource* r, int fWinningRequest);
  void resetWinningState(QelResource* r, int fRemovedVote, unsigned fWinningRequest);

  static Vote* resolve(uint32_t identity);

 private:
  Request* iv_pRequest;
  unsigned iv_uOrderId;
  uint32_t iv_uIdentity;
  QelImmStr iv_strDescriptorVar;
  std::map<QelResource*, UsageDescriptor> iv_collOfUsageDescriptors;
};

// A propagation rule carries a winning vote of a request id and order along a relationship;
// the descriptor names the relationship (id, direction, sub-relationships) and the order id the
// partners' vote gets. The rules themselves (kept per request id and order) come with the
// propagation registry; here is the descriptor a resource needs to pass a vote on.
class QelAgent::Request::Propagation {
 public:
  class Descriptor {
   public:
    Descriptor(QelImmStr::Handle* relationshipId, unsigned dir, int fIncludingSubRels, unsigned targetOrderId)
        : iv_strRelationshipId(relationshipId), iv_uDir(dir), iv_fIncludingSubRels(fIncludingSubRels),
          iv_uTargetOrderId(targetOrderId) {}
    virtual ~Descriptor() = default;
    QelImmStr::Handle* getRelationshipId() const { return iv_strRelationshipId.getHandle(); }
    unsigned getRelationshipDir() const { return iv_uDir; }
    int isIncludingSubRels() const { return iv_fIncludingSubRels; }
    unsigned getTargetOrderId() const { return iv_uTargetOrderId; }

   private:
    QelImmStr iv_strRelationshipId;
    unsigned iv_uDir;
    int iv_fIncludingSubRels;
    unsigned iv_uTargetOrderId;
  };
};

// Names the request variables of one request id without a request.
class QelAgent::Request::WinningVoteDescriptor {
 public:
  explicit WinningVoteDescriptor(QelImmStr::Handle* requestId);
  QelImmStr::Handle* getRequestLockVariable() const { return iv_strLockVar.getHandle(); }
  QelImmStr::Handle* getRequestDescriptorVariable() const { return iv_strDescriptorVar.getHandle(); }
  QelImmStr::Handle* getRequestId() const { return iv_strRequestId.getHandle(); }
  // The request-level winner recorded on the resource, or null.
  Vote* getWinningVote(QelResource* resource) const;

 private:
  QelImmStr iv_strRequestId;
  QelImmStr iv_strLockVar;
  QelImmStr iv_strDescriptorVar;
};

// A queued election of one request id at resources: an order id, or 0x80000000 for the
// request-level election.
class QelAgent::Request::Vote::Evaluation {
 public:
  static constexpr unsigned REQUEST_LEVEL = 0x80000000u;
  Evaluation(QelImmStr::Handle* requestId, unsigned orderId)
      : iv_strRequestId(requestId), iv_uOrderId(orderId), iv_descriptor(requestId) {}
  QelImmStr::Handle* getRequestId() const { return iv_strRequestId.getHandle(); }
  unsigned getOrderId() const { return iv_uOrderId; }
  void addForEvaluation(QelResource* r) { iv_collForEvaluation.insert(r); }
  void removeFromEvaluation(QelResource* r) { iv_collForEvaluation.erase(r); }
  bool isPending(QelResource* r) const { return iv_collForEvaluation.count(r) != 0; }
  const std::set<QelResource*>& getResources() const { return iv_collForEvaluation; }
  // The order-level winner recorded on the resource (its vote descriptor variable of this order).
  Vote* getWinningVote(QelResource* r) const;
  Vote* getRequestWinningVote(QelResource* r) const { return iv_descriptor.getWinningVote(r); }

 private:
  QelImmStr iv_strRequestId;
  unsigned iv_uOrderId;
  WinningVoteDescriptor iv_descriptor;
  std::set<QelResource*> iv_collForEvaluation;
};

template <class Table>
void QelAgent::Request::query(Table* table) const {
  table->setData(0x4011, nullptr, getId());
  table->setData(0x4090, nullptr, iv_uStatus);
  if (QelResource* owner = getResource()) table->setData(0x4051, nullptr, ownerIdOf(owner));
  if (iv_pSource) table->setData(0x4021, nullptr, iv_pSource->getId().getHandle());
  table->setData(0x4030, nullptr, iv_uPriority);
  table->setData(0x4040, nullptr, iv_uOrderId);
  table->setData(0x4080, nullptr, iv_uModifiers);
  if (hasTimeout() && !hasExpirationTimeout()) {
    table->setData(0x40A0, nullptr, getTimeoutDate());
    table->setData(0x40B0, nullptr, getTimeoutTime());
  }
  if (hasExpiration()) {
    table->setData(0x40C0, nullptr, iv_uExpirationDate);
    table->setData(0x40D0, nullptr, iv_uExpirationTime);
    table->setData(0x40E1, nullptr, iv_strExpirationTimeRefId.getHandle());
  }
  table->setData(0x40F0, nullptr, iv_tmCreation.getDate());
  table->setData(0x4100, nullptr, iv_tmCreation.getTime());
}

template <class Table>
void QelAgent::Request::queryVariables(Table* table) const {
  struct P {
    Table* t;
  } p{table};
  forEachVariable(
      [](QelImmStr::Handle* id, unsigned number, QelImmStr::Handle* text, void* param) {
        Table* t = static_cast<P*>(param)->t;
        t->addBlock(0x2011, id);
        t->setData(0x2020, id, number);
        t->setData(0x2031, id, text);
      },
      &p);
}

template <class Table>
void QelAgent::Request::queryQualifiedVariables(Table* table) const {
  for (QelImmStr::Handle* q : table->qualifiers()) {
    auto it = iv_collOfVariables.find(q);
    if (it == iv_collOfVariables.end()) continue;
    table->setData(0x2020, q, it->second.first);
    table->setData(0x2031, q, it->second.second.getHandle());
  }
}

template <class EventTable>
void QelAgent::Request::addVariablesEventParams(EventTable* table) const {
  forEachVariable(
      [](QelImmStr::Handle* id, unsigned number, QelImmStr::Handle* text, void* param) {
        auto* t = static_cast<EventTable*>(param);
        t->addBlock();
        t->setData(0x16040, 0x10027u);
        t->setData(0x16051, id);
        t->setData(0x16060, number);
        t->setData(0x16071, text);
      },
      table);
}
