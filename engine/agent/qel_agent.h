// QelAgent: agents (resource groups, agent proxies, the daemon's agent) with their roles, orders
// and links to resources; the requests, votes and propagation rules that compete on resources
// are in qel_request.h (included at the end).
// Threads: engine-lock thread only.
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
#include "engine/base/qel_small_ptr_set.h"
#include "engine/store/qel_persistent_section.h"
#include "engine/core/qel_config.h"
#include "engine/model/qel_variable.h"

class QelResource;
class QelRelationship;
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
  // Resource groups override these: whether the agent is a group, whether a resource is one of
  // its members, and setting a group or member policy (1 when set; other agents refuse).
  virtual int isResourceGroup() const { return 0; }
  virtual int hasMember(QelResource* resource) const { return (void)resource, 0; }
  virtual int setGroupPolicy(const char* policy) { return (void)policy, 0; }
  virtual int setGroupMemberPolicy(Handle* memberId, const char* policy) { return (void)memberId, (void)policy, 0; }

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
    Factory() : QelConfig::Object::Factory("Role", &cv_pFactory) {}
    void deleteConfigObject(QelConfig::Object* o) override { delete static_cast<Role*>(o); }
    // Rebuilds a saved role (its required triggers named again) and registers it.
    static Role* restoreObject(const PersistentDescriptor* d);
  };
  // The factory the structure registered (null while no structure lives).
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;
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

  // Dependents of the role (resource groups), under their ids: told when the role goes.
  void addDependency(Handle* id, QelDependentOn<Role>* d) { iv_roleDependencies.emplace(id, d); }
  void removeDependency(Handle* id, QelDependentOn<Role>* d);
  unsigned getNumberOfDependents() const { return unsigned(iv_roleDependencies.size()); }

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
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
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
  std::multimap<Handle*, QelDependentOn<Role>*> iv_roleDependencies;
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
    Factory() : QelConfig::Object::Factory("Order", &cv_pFactory) {}
    void deleteConfigObject(QelConfig::Object* o) override { delete static_cast<Order*>(o); }
    // Rebuilds a saved order into its role; without the role nothing is kept.
    static Order* restoreObject(const PersistentDescriptor* d);
  };
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;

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
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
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
// The connected links are kept by their resource, read from the link itself: one link in the
// set's word, a few in an array, many (the daemon's agent holds one per resource) in a tree whose
// nodes come from the structure's pools, so a link costs no map node of its own.
class QelAgent::RoleLinks : public QelGlobClassPool<QelPart::Structure, QelAgent::RoleLinks, 256>::Element {
 public:
  struct ResourceLess {
    bool operator()(const QelResource* a, const QelResource* b) const;
  };
  struct ResourceOf {
    QelResource* operator()(const Link* l) const;
  };
  using CollOfLinks = QelSmallPtrSet<Link, ResourceOf, ResourceLess, QelPart::Structure>;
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

// A connected link keeps its resource while it is in its role links (disconnect() takes it out
// first).
inline QelResource* QelAgent::RoleLinks::ResourceOf::operator()(const Link* l) const { return l->getResource(); }

#include "engine/agent/qel_request.h"
