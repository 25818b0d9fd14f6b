// QelAgentProxy: a resource that stands for an outside agent. Orders sent to resources linked
// to it become pending on its links; what the engine tells the agent (messages, events) goes
// into the proxy's outgoing tables. The end of the work item harvests both (orders into the
// response and the agent queue, events into out-messages of the updater context).
// Threads: engine-lock thread only.
// Invariants: a table exists from its first row until it is harvested; cells hold no 0 number
// and no null text (such values write nothing); a cell goes into the row's last block while one
// is open, else into the row.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "engine/agent/qel_agent.h"
#include "engine/base/qel_class_pool.h"
#include "engine/model/qel_resource.h"
#include "engine/model/qel_variable.h"

// Proxies come from a block pool of the structure part (64 a segment); the factory is built by
// the structure and sits in cv_pFactory while that structure lives.
class QelAgentProxy : public QelResource,
                      public QelAgent,
                      public QelPersistentInstance<QelAgentProxy>,
                      public QelGlobClassPool<QelPart::Structure, QelAgentProxy, 64>::Element {
 public:
  static constexpr int STORE_SLOT = 22;
  struct PersistentDescriptor {
    QelResource::PersistentDescriptor resource;
    void* hVarCommsAddressId;
  };
  struct Cell {
    unsigned uColumn;
    unsigned uNumber;
    std::string strText;
    bool fText;
  };
  struct Row {
    std::vector<Cell> cells;
    std::vector<std::vector<Cell>> blocks;
    // The cell of a column in the row's fixed part, or null.
    const Cell* cell(unsigned column) const;
  };
  class Table {
   public:
    void addRow() { iv_collOfRows.emplace_back(); }
    void addBlock() { iv_collOfRows.back().blocks.emplace_back(); }
    void setData(unsigned column, unsigned number);
    void setData(unsigned column, QelImmStr::Handle* text);
    void setData(unsigned column, const char* text);
    const std::vector<Row>& rows() const { return iv_collOfRows; }

   private:
    std::vector<Cell>& target();
    std::vector<Row> iv_collOfRows;
  };
  class Factory : public QelResource::Factory {
   public:
    Factory() : QelResource::Factory("XAgent", &cv_pFactory) {}
    void deleteResource(QelResource* r) override { delete r; }
    // Rebuilds a saved proxy and registers it (which sets it up).
    static QelAgentProxy* restoreObject(const PersistentDescriptor* d);
  };
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;
  class LinkInstance;

  explicit QelAgentProxy(QelConfig::Source* source);
  explicit QelAgentProxy(std::nullptr_t) : QelAgentProxy(static_cast<QelConfig::Source*>(nullptr)) {}
  explicit QelAgentProxy(const PersistentDescriptor* d);
  void setupPersistentDescriptor(PersistentDescriptor* d) const;
  ~QelAgentProxy() override;
  QelAgent* castToAgent() override { return this; }
  QelResource* castToResource() override { return this; }
  QelAgentProxy* castToProxy() override { return this; }
  QelAgent::Link* createLink(RoleLinks* roleLinks, QelResource* resource) override;
  // "XAgent".
  QelImmStr::Handle* getTypeId() const override;
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
  void handlePersistentUpdate() override { QelPersistentInstance<QelAgentProxy>::handlePersistentUpdate(); }
  // Run once the structure holds the proxy: the daemon's proxy ("DROMA_Agent/AGT") becomes
  // g_pDromaAgent and gets its comms address.
  void setup() override;

  // Disconnect state of every role links of the proxy.
  void setDisconnectState(unsigned state, const char* text, int fOnlyIfUnset);
  void setDisconnectState(unsigned state, QelImmStr::Handle* text, int fOnlyIfUnset);
  void addPendingOrders(LinkInstance* link);
  int removePendingOrders(LinkInstance* link);
  unsigned getNumberOfPendingLinks() const { return static_cast<unsigned>(iv_collForPendingOrders.size()); }
  // The end of the work item, proxy by proxy: orders into the response and the agent queue,
  // events (and messages) into out-messages of the updater context.
  void harvestOrders();
  void harvestEvents();
  void harvestMessages();

  // Around the replacement of a resource by one of another kind: the proxy links destroyed in
  // between are saved (as many as there are) and made again on the new resource.
  static void FIX_GROUP_NATURE_CHANGE_SaveAgentLinksInfo();
  static void FIX_GROUP_NATURE_CHANGE_RestoreAgentLinksInfo(QelResource* newResource);

  // A row in the outgoing message table: 0xA011 user, 0xA021 message id, 0xA031 message text,
  // then a block with 0xA041 = the resource id (when given) and the strings (0xA061 each).
  void sendMessage(QelImmStr::Handle* user, Message* message, QelImmStr::Handle* resourceId,
                   const std::vector<QelImmStr>& strings);
  // A row in the events table (0x16010 family, 0x16020 type) and one in the event-subscriptions
  // table; returns the events table.
  Table* getEventTable(unsigned family, unsigned type);
  // A block with 0x16081 = the name in the current event-subscriptions row.
  void saveEventSubscriber(QelImmStr::Handle* name);

  const Table* getMessageTable() const { return iv_pMessageTable.get(); }
  const Table* getEventsTable() const { return iv_pEventTable.get(); }
  const Table* getEventSubscriptionsTable() const { return iv_pEventSubscriptionTable.get(); }
  // Hands the tables over and starts afresh.
  void takeTables(std::unique_ptr<Table>& messages, std::unique_ptr<Table>& events,
                  std::unique_ptr<Table>& subscriptions);

 private:
  std::unique_ptr<Table> iv_pMessageTable;
  std::unique_ptr<Table> iv_pEventTable;
  std::unique_ptr<Table> iv_pEventSubscriptionTable;
  std::list<LinkInstance*> iv_collForPendingOrders;
  QelImmStr iv_strCommsAddressVar;
  QelImmStr iv_strTypeId;
};

// The link of one resource to a proxy in one role: pending order bits while connected; once its
// resource is gone, the resource's id and its "config/pointer" value for the disconnect order.
class QelAgentProxy::LinkInstance : public QelAgent::Link, public QelPersistentInstance<QelAgentProxy::LinkInstance> {
 public:
  static constexpr int STORE_SLOT = 23;
  // Role, resource and proxy by their ids; pending orders and a disconnection are not saved.
  struct PersistentDescriptor {
    void* hRole;
    void* hResourceId;
    void* hAgentProxy;
  };
  class Factory : public QelAgent::Link::Factory {
   public:
    static LinkInstance* restoreObject(const PersistentDescriptor* d);
    QelAgent::Link* newLink(RoleLinks* roleLinks, QelResource* resource) override {
      return new LinkInstance(roleLinks, resource);
    }
    void deleteLink(QelAgent::Link* link) override { delete link; }
  };
  static Factory cv_factory;
  LinkInstance(RoleLinks* roleLinks, QelResource* resource)
      : QelAgent::Link(roleLinks, resource), iv_pProxy(roleLinks->getAgent()->castToProxy()) {}
  ~LinkInstance() override;
  QelAgent::Link::Factory* getFactory() override { return &cv_factory; }
  // pending = (pending AND the order's counter mask) OR the order's id.
  void processOrder(QelAgent::Order* order) override;
  // Always 1: the link waits for the harvest of the disconnect order.
  int disconnect() override;
  unsigned getPendingOrderIds() const { return iv_uPendingOrderIds; }
  // A connected link's pending set is emptied; a disconnected link is deleted.
  void resetPendingOrders();
  QelAgentProxy* getAgentProxy() const { return iv_pProxy; }
  QelImmStr::Handle* getDisconnectedResourceHandle() const {
    return iv_pDisconnected ? iv_pDisconnected->strResourceId.getHandle() : nullptr;
  }
  // The "config/pointer" value kept for the disconnect order (null when none was kept).
  const QelVariable* getDisconnectVariable() const {
    return iv_pDisconnected && iv_pDisconnected->var.getId() ? &iv_pDisconnected->var : nullptr;
  }
  void setupPersistentDescriptor(PersistentDescriptor* d) const;

 private:
  friend class QelAgentProxy;
  // The proxy stays known while its role links are being destroyed.
  QelAgentProxy* iv_pProxy;
  // Its place in the proxy's pending list while it is there.
  std::list<LinkInstance*>::iterator iv_itPending;
  unsigned iv_uPendingOrderIds = 0;
  bool iv_fPending = false;  // beside the order word: no padding
  // What the disconnect order needs once the resource is gone: made by disconnect(), so that
  // a connected link (nearly all of them) carries one word for it.
  struct Disconnected {
    QelImmStr strResourceId;
    QelVariable var{nullptr, 0, nullptr};
  };
  std::unique_ptr<Disconnected> iv_pDisconnected;
};
