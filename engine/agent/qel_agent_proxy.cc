/*
 * Buffers the orders, messages and events meant for one agent and turns them into outgoing tables
 * when the structure harvests the proxy. Each kind follows the same path: the first entry
 * registers the proxy with the current structure, later ones only add to the list or table, and
 * the harvest deregisters it and empties the buffer. Orders collect as bits in the proxy's links,
 * while messages and events are copied into tables that are replayed into a data vector message
 * and handed to the updater context. Links cut from their resource stay listed until the next
 * order harvest, which sends their disconnect order and deletes them.
 */
#include "engine/agent/qel_agent_proxy.h"

#include <string>
#include <vector>

#include "engine/agent/qel_agent_queue.h"
#include "engine/core/qel_interpreters.h"
#include "engine/dv/qel_inp_msg.h"
#include "engine/dv/qel_out_msg.h"
#include "engine/model/qel_resource_message.h"

QelAgentProxy::LinkInstance::Factory QelAgentProxy::LinkInstance::cv_factory;

namespace {

using DV = QelDataVector;
QelImmStr intern(const char* text) { return QelImmStr(text, QelVariable::dictionary()); }

const QelDvTableDescriptorData& ordersTableDescriptor() {
  static const QelDvTableDescriptorData d(0x80000103, 0x80000103, {0x6021, 0x1011, 0x6011, 0x7010},
                                          {0x2011, 0x2020, 0x2031});
  return d;
}
const QelDvTableDescriptorData& eventsTableDescriptor() {
  static const QelDvTableDescriptorData d(0x80000105, 0x80000105, {0x16010, 0x16020},
                                          {0x16040, 0x16051, 0x16060, 0x16071});
  return d;
}
// The row column list is empty because a subscription row has no cells of its own: getEventTable
// adds it bare and saveEventSubscriber fills only its blocks.
const QelDvTableDescriptorData& eventSubscriptionsTableDescriptor() {
  static const QelDvTableDescriptorData d(0x80000106, 0x80000106, {}, {0x16081});
  return d;
}
const QelDvTableDescriptorData& messageTableDescriptor() {
  static const QelDvTableDescriptorData d(0x80000102, 0x80000102, {0xA011, 0xA021, 0xA031}, {0xA041});
  return d;
}

// The proxy links destroyed while a resource changes kind: (role, proxy), as many as there are.
struct SavedLinks {
  bool fSaving = false;
  std::vector<std::pair<QelAgent::Role*, QelAgent*>> links;
};
SavedLinks& savedLinks() {
  static SavedLinks s;
  return s;
}

// Null without a current structure, and also when the current context is of another kind, so
// callers test the result before they use it.
QelStructure::UpdaterInterpreter::Context* updaterContext() {
  QelStructure* s = QelStructure::current;
  return s ? dynamic_cast<QelStructure::UpdaterInterpreter::Context*>(s->getCurrentContext()) : nullptr;
}

// Copies a collected table into a data vector table: the first cell of a block is its key.
void replay(const QelAgentProxy::Table& from, DV::OutMsgTable* to) {
  for (const QelAgentProxy::Row& row : from.rows()) {
    to->addRow();
    for (const QelAgentProxy::Cell& c : row.cells) {
      if (c.fText) {
        to->setData(c.uColumn, nullptr, c.strText.c_str());
      } else {
        to->setData(c.uColumn, nullptr, c.uNumber);
      }
    }
    for (const auto& block : row.blocks) {
      if (block.empty()) continue;
      QelImmStr key;
      const QelAgentProxy::Cell& first = block.front();
      // A text key goes in through addBlock and is not written again. A number cannot travel as a
      // handle, so the block is opened with a null key and the number is set right after.
      if (first.fText) key = intern(first.strText.c_str());
      to->addBlock(first.uColumn, key.getHandle());
      if (!first.fText) to->setData(first.uColumn, nullptr, first.uNumber);
      for (std::size_t i = 1; i < block.size(); ++i) {
        const QelAgentProxy::Cell& c = block[i];
        if (c.fText) {
          to->setData(c.uColumn, nullptr, c.strText.c_str());
        } else {
          to->setData(c.uColumn, nullptr, c.uNumber);
        }
      }
    }
  }
}

}  // namespace

// --- Proxy ---

QelAgentProxy::QelAgentProxy(QelConfig::Source* source)
    : QelResource(source), iv_strCommsAddressVar(intern("comms/address")), iv_strTypeId(intern("XAgent")) {}

QelAgentProxy::QelAgentProxy(const PersistentDescriptor* d)
    : QelResource(&d->resource, nullptr),
      iv_strCommsAddressVar(QelVariable::dictionary()->locateHandle(d->hVarCommsAddressId)),
      iv_strTypeId(intern("XAgent")) {
  // The saved handle may not resolve in the dictionary. Without this fallback the harvests would
  // look up a null variable id and find no address.
  if (!iv_strCommsAddressVar.getHandle()) iv_strCommsAddressVar = intern("comms/address");
}

void QelAgentProxy::setupPersistentDescriptor(PersistentDescriptor* d) const {
  QelResource::setupPersistentDescriptor(&d->resource);
  d->hVarCommsAddressId = iv_strCommsAddressVar.getPersistentHandle();
}

// The structure is asked to take the proxy only once its id is known to be non-null. On any
// failure the proxy is deleted here and the caller gets null.
QelAgentProxy* QelAgentProxy::Factory::restoreObject(const PersistentDescriptor* d) {
  auto* p = new QelAgentProxy(d);
  QelStructure* s = QelStructure::current;
  if (p->getId().isNull() || !s || !s->addOrReplaceResource(p)) {
    p->removedFromHNS();
    delete p;
    return nullptr;
  }
  return p;
}

void QelAgentProxy::LinkInstance::setupPersistentDescriptor(PersistentDescriptor* d) const {
  d->hRole = getRole()->getId().getPersistentHandle();
  d->hResourceId = getResource() ? getResource()->getId().getPersistentHandle() : nullptr;
  d->hAgentProxy = iv_pProxy ? iv_pProxy->getId().getPersistentHandle() : nullptr;
}

// Role, resource and proxy are looked up by name, so all three must be restored before their
// links. The link is made anew through linkToAgent. Pending order bits are not part of what
// setupPersistentDescriptor writes.
QelAgentProxy::LinkInstance* QelAgentProxy::LinkInstance::Factory::restoreObject(const PersistentDescriptor* d) {
  QelStructure* s = QelStructure::current;
  QelImmStr::Dictionary* dict = QelVariable::dictionary();
  if (!s || !d->hResourceId) return nullptr;  // a disconnected link is not kept
  Role* role = s->locateRole(dict->locateHandle(d->hRole));
  QelResource* r = s->locateResource(dict->locateHandle(d->hResourceId));
  QelResource* p = s->locateResource(dict->locateHandle(d->hAgentProxy));
  QelAgent* agent = p ? p->castToAgent() : nullptr;
  // The castToProxy test also backs the cast below: a proxy's createLink makes LinkInstance
  // objects, while another agent may make a different kind of link.
  if (!role || !r || !agent || !agent->castToProxy()) return nullptr;
  return static_cast<LinkInstance*>(r->linkToAgent(role, agent));
}

QelAgentProxy::~QelAgentProxy() {
  if (g_pDromaAgent == static_cast<QelAgent*>(this)) g_pDromaAgent = nullptr;
  // This has to run while the role links still exist, since they go with the agent base after this
  // body. The final 1 keeps a state that is already set: a resource whose number is 0 gets 1 and
  // "DELETED", one that holds 3 keeps 3.
  setDisconnectState(1, "DELETED", 1);
  QelStructure* s = QelStructure::current;
  if (s) {
    s->removeFromOrdersHarvesting(this);
    s->removeFromEventsHarvesting(this);
    s->removeFromMessageHarvesting(this);
  }
  // The links go with the agent base; none of them may stay listed as pending.
  for (LinkInstance* l : iv_collForPendingOrders) l->iv_fPending = false;
  iv_collForPendingOrders.clear();
}

QelImmStr::Handle* QelAgentProxy::getTypeId() const { return iv_strTypeId.getHandle(); }

QelAgent::Link* QelAgentProxy::createLink(RoleLinks* roleLinks, QelResource* resource) {
  return LinkInstance::cv_factory.newLink(roleLinks, resource);
}

void QelAgentProxy::setup() {
  if (QelImmStr::getText(getId().getHandle()) == "DROMA_Agent/AGT") {
    g_pDromaAgent = this;
    setVariable(iv_strCommsAddressVar.getHandle(), 0, iv_strCommsAddressVar.getHandle(), 0, nullptr);
  }
  QelResource::setup();
}

void QelAgentProxy::setDisconnectState(unsigned state, const char* text, int fOnlyIfUnset) {
  QelImmStr h;
  if (text) h = intern(text);
  setDisconnectState(state, h.getHandle(), fOnlyIfUnset);
}

// Walks a copy of the role links, so a change to the agent's map during the calls does not
// invalidate the loop. A RoleLinks object destroyed meanwhile would still be in the copy.
void QelAgentProxy::setDisconnectState(unsigned state, QelImmStr::Handle* text, int fOnlyIfUnset) {
  std::vector<RoleLinks*> all;
  for (auto& [role, rl] : getRoleLinks()) all.push_back(rl);
  for (RoleLinks* rl : all) rl->setDisconnectState(state, text, fOnlyIfUnset);
}

// The link keeps its own list position, so it can be taken out later without a search, and the
// flag tells whether that position is valid. Only the step from empty to one entry registers the
// proxy: three links becoming pending cause one registration.
void QelAgentProxy::addPendingOrders(LinkInstance* link) {
  if (link->iv_fPending) return;
  link->iv_itPending = iv_collForPendingOrders.insert(iv_collForPendingOrders.end(), link);
  link->iv_fPending = true;
  if (iv_collForPendingOrders.size() == 1 && QelStructure::current) QelStructure::current->addForOrdersHarvesting(this);
}

// Returns 1 if the link was listed, 0 if not, so it may be called for any link. Taking out the
// last one also ends the proxy's registration, the reverse of addPendingOrders.
int QelAgentProxy::removePendingOrders(LinkInstance* link) {
  if (!link->iv_fPending) return 0;
  iv_collForPendingOrders.erase(link->iv_itPending);
  link->iv_fPending = false;
  if (iv_collForPendingOrders.empty() && QelStructure::current) QelStructure::current->removeFromOrdersHarvesting(this);
  return 1;
}

void QelAgentProxy::harvestOrders() {
  QelStructure* s = QelStructure::current;
  if (s) s->removeFromOrdersHarvesting(this);
  if (iv_collForPendingOrders.empty()) return;
  // Stays null when there is no updater context, input message or output message. The loop still
  // runs then, because pending bits must be cleared and disconnected links deleted either way.
  DV::OutMsgTable* table = nullptr;
  QelStructure::UpdaterInterpreter::Context* c = updaterContext();
  if (c && c->getInpMsg()) {
    if (DV::OutMsg* out = c->getInpMsg()->getOutMsg()) table = out->addTable(ordersTableDescriptor().get(), c, 0);
  }
  QelImmStr::Handle* agentId = getId().getHandle();
  while (!iv_collForPendingOrders.empty()) {
    LinkInstance* l = iv_collForPendingOrders.front();
    iv_collForPendingOrders.pop_front();
    // The flag must be cleared before resetPendingOrders: that call may delete the link, and its
    // destructor would otherwise erase a list entry that has just been popped.
    l->iv_fPending = false;
    Role* role = l->getRole();
    if (!l->isDisconnected()) {
      role->harvestOrders(agentId, l->getPendingOrderIds(), table, l->getResource());
    } else if (role->getDisconnectOrderId() != 0) {
      role->harvestOrder(table, role->getDisconnectOrderId(), agentId, l->getDisconnectedResourceHandle(),
                         l->getDisconnectVariable());
    }
    // The link may be gone after this call and must not be touched again.
    l->resetPendingOrders();
  }
}

void QelAgentProxy::harvestEvents() {
  QelStructure* s = QelStructure::current;
  if (s) s->removeFromEventsHarvesting(this);
  // Both tables are moved out before any check, so each early return discards them, and the next
  // event starts fresh tables and registers the proxy again.
  std::unique_ptr<Table> events = std::move(iv_pEventTable);
  std::unique_ptr<Table> subscriptions = std::move(iv_pEventSubscriptionTable);
  if (!events) return;
  QelImmStr::Handle* address = nullptr;
  getVariable(iv_strCommsAddressVar.getHandle(), &address);
  QelStructure::UpdaterInterpreter::Context* c = updaterContext();
  QelPart::Request* part = c && c->getInpMsg() ? c->getInpMsg()->getRequestPart() : nullptr;
  // Without a comms address (or a work item) the events are dropped.
  if (!address || !c || !part || !s) return;
  DV::OutMsg out(nullptr, part, s->dictionary(), nullptr, false, false);
  replay(*events, out.addTable(eventsTableDescriptor().get(), c, 0));
  if (subscriptions) replay(*subscriptions, out.addTable(eventSubscriptionsTableDescriptor().get(), c, 0));
  QelImmStr::Handle* cluster = s->getClusterName().getHandle();
  // The index is fetched before the size is computed because getExternalizedSize and externalize
  // must be given the same value: the buffer is sized for exactly that form.
  const unsigned index = cluster ? out.getDictionaryEntryIndex(cluster) : 0;
  auto* m = new QelStructure::UpdaterInterpreter::Context::OutMsg;
  m->type = QelStructure::UpdaterInterpreter::Context::OutMsg::EVENTS;
  m->data.resize(out.getExternalizedSize(index));
  out.externalize(m->data.data(), 0, 0, index);
  c->addAgentProxyOutMsg(m);
}

void QelAgentProxy::harvestMessages() {
  QelStructure* s = QelStructure::current;
  if (s) s->removeFromMessageHarvesting(this);
  // As with events, the table leaves the proxy first, so messages that cannot be delivered now are
  // dropped rather than kept for a later harvest.
  std::unique_ptr<Table> messages = std::move(iv_pMessageTable);
  if (!messages) return;
  QelImmStr::Handle* address = nullptr;
  getVariable(iv_strCommsAddressVar.getHandle(), &address);
  QelStructure::UpdaterInterpreter::Context* c = updaterContext();
  QelPart::Request* part = c && c->getInpMsg() ? c->getInpMsg()->getRequestPart() : nullptr;
  if (!address || !c || !part || !s) return;
  DV::OutMsg out(nullptr, part, s->dictionary(), nullptr, false, false);
  replay(*messages, out.addTable(messageTableDescriptor().get(), c, 0));
  auto* m = new QelStructure::UpdaterInterpreter::Context::OutMsg;
  m->type = QelStructure::UpdaterInterpreter::Context::OutMsg::MESSAGES;
  m->data.resize(out.getExternalizedSize(0));
  out.externalize(m->data.data(), 0, 0, 0);
  c->addAgentProxyOutMsg(m);
}

// Starts recording: from here until the restore call, each proxy link destroyed while it still has
// its resource adds its role and proxy to the saved pairs.
void QelAgentProxy::FIX_GROUP_NATURE_CHANGE_SaveAgentLinksInfo() {
  savedLinks().links.clear();
  savedLinks().fSaving = true;
}

void QelAgentProxy::FIX_GROUP_NATURE_CHANGE_RestoreAgentLinksInfo(QelResource* newResource) {
  SavedLinks& saved = savedLinks();
  // Recording ends before the relinking, so a link destroyed during it is not added. A null
  // resource just discards the pairs.
  saved.fSaving = false;
  std::vector<std::pair<Role*, QelAgent*>> links = std::move(saved.links);
  saved.links.clear();
  if (!newResource) return;
  for (auto& [role, agent] : links) newResource->linkToAgent(role, agent);
}

// --- Link instances ---

QelAgentProxy::LinkInstance::~LinkInstance() {
  SavedLinks& saved = savedLinks();
  // A proxy's own links as an agent are not carried over (the proxy itself is going).
  if (saved.fSaving && getResource() && getRoleLinks()->getAgent()) saved.links.emplace_back(getRole(), iv_pProxy);
  if (iv_pProxy) iv_pProxy->removePendingOrders(this);
}

void QelAgentProxy::LinkInstance::processOrder(QelAgent::Order* order) {
  if (isDisconnected()) return;
  const unsigned old = iv_uPendingOrderIds;
  // The mask keeps the pending orders that may stand beside the new one, then the new bit is
  // added. With 0x5 pending, an order with id 0x2 and mask 0xFFFFFFFE leaves 0x4 and gives 0x6. An
  // order with id 0 only cancels, and if nothing remains the link leaves the pending list.
  iv_uPendingOrderIds = (iv_uPendingOrderIds & order->getCounterMask()) | order->getId();
  if (iv_uPendingOrderIds == old) return;
  if (old == 0) {
    getAgentProxy()->addPendingOrders(this);
  } else if (iv_uPendingOrderIds == 0) {
    getAgentProxy()->removePendingOrders(this);
  }
}

int QelAgentProxy::LinkInstance::disconnect() {
  QelResource* r = getResource();
  // The link must be listed even if it had no orders, because the harvest is what sends the
  // disconnect order and deletes the link. Orders not yet harvested are dropped by the reset that
  // follows.
  getAgentProxy()->addPendingOrders(this);
  iv_uPendingOrderIds = 0;
  iv_pDisconnected = std::make_unique<Disconnected>();
  iv_pDisconnected->strResourceId = r->getId();
  if (getRole()->getDisconnectOrderId() != 0) {
    QelImmStr::Handle* var = getRole()->getDisconnectOrderVarId();
    QelImmStr::Handle* text = nullptr;
    // The value is copied now, since the resource is out of reach once the link is cleared.
    const unsigned number = r->getVariable(var, &text);
    iv_pDisconnected->var = QelVariable(var, number, text);
  }
  // The connected links are ordered by the resource read from the link, so the link has to leave
  // that set before clearResource() makes it null.
  getRoleLinks()->unlink(this, 1);
  clearResource();
  return 1;
}

// For a disconnected link this deletes the object itself, so neither this method nor its caller
// may use it afterwards.
void QelAgentProxy::LinkInstance::resetPendingOrders() {
  if (isDisconnected()) {
    getFactory()->deleteLink(this);
    return;
  }
  iv_uPendingOrderIds = 0;
}

const QelAgentProxy::Cell* QelAgentProxy::Row::cell(unsigned column) const {
  for (const Cell& c : cells) {
    if (c.uColumn == column) return &c;
  }
  return nullptr;
}

// Cells go to the newest block once the row has one, so a row's own cells must all be set before
// its first addBlock(). Callers make sure that a row exists.
std::vector<QelAgentProxy::Cell>& QelAgentProxy::Table::target() {
  Row& row = iv_collOfRows.back();
  return row.blocks.empty() ? row.cells : row.blocks.back();
}

// A zero is not stored, so an absent cell stands for 0; a call before the first row is ignored.
void QelAgentProxy::Table::setData(unsigned column, unsigned number) {
  if (number == 0 || iv_collOfRows.empty()) return;
  target().push_back({column, number, {}, false});
}

void QelAgentProxy::Table::setData(unsigned column, QelImmStr::Handle* text) {
  if (!text) return;
  setData(column, QelImmStr::getText(text).c_str());
}

void QelAgentProxy::Table::setData(unsigned column, const char* text) {
  if (!text || iv_collOfRows.empty()) return;
  target().push_back({column, 0, text, true});
}

void QelAgentProxy::sendMessage(QelImmStr::Handle* user, Message* message, QelImmStr::Handle* resourceId,
                                const std::vector<QelImmStr>& strings) {
  if (!iv_pMessageTable) {
    iv_pMessageTable = std::make_unique<Table>();
    if (QelStructure::current) QelStructure::current->addForMessageHarvesting(this);
  }
  Table& t = *iv_pMessageTable;
  t.addRow();
  t.setData(0xA011, user);
  t.setData(0xA021, message->getId().getHandle());
  t.setData(0xA031, message->getText().getHandle());
  // With neither a resource nor strings the row ends without a block.
  if (!resourceId && strings.empty()) return;
  t.addBlock();
  t.setData(0xA041, resourceId);
  for (const QelImmStr& s : strings) t.setData(0xA061, s.getHandle());
}

// Adds one row to both tables on each call, so row n of the subscriptions belongs to event n. The
// returned table stays owned by the proxy and is valid only until the next harvest or
// takeTables().
QelAgentProxy::Table* QelAgentProxy::getEventTable(unsigned family, unsigned type) {
  if (!iv_pEventTable) {
    iv_pEventTable = std::make_unique<Table>();
    if (QelStructure::current) QelStructure::current->addForEventsHarvesting(this);
  }
  if (!iv_pEventSubscriptionTable) iv_pEventSubscriptionTable = std::make_unique<Table>();
  iv_pEventTable->addRow();
  iv_pEventTable->setData(0x16010, family);
  iv_pEventTable->setData(0x16020, type);
  iv_pEventSubscriptionTable->addRow();
  return iv_pEventTable.get();
}

// The name goes to the newest row, which is the event last opened by getEventTable, so subscribers
// must be saved before the next event starts. A null name leaves an empty block that replay skips.
void QelAgentProxy::saveEventSubscriber(QelImmStr::Handle* name) {
  if (!iv_pEventSubscriptionTable || iv_pEventSubscriptionTable->rows().empty()) return;
  iv_pEventSubscriptionTable->addBlock();
  iv_pEventSubscriptionTable->setData(0x16081, name);
}

// Hands over ownership without deregistering the proxy. A harvest that still comes finds null
// tables and returns, and the next message or event creates a table and registers again.
void QelAgentProxy::takeTables(std::unique_ptr<Table>& messages, std::unique_ptr<Table>& events,
                               std::unique_ptr<Table>& subscriptions) {
  messages = std::move(iv_pMessageTable);
  events = std::move(iv_pEventTable);
  subscriptions = std::move(iv_pEventSubscriptionTable);
}
