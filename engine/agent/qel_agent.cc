/*
 * Links resources to agents under roles and turns pending order bits into queued agent orders. An
 * agent keeps one RoleLinks per role, which holds the links to resources, while the role keeps the
 * reverse set of agents, its orders and its required triggers. The first link registers the agent
 * with the role and the loss of the last one undoes that, so linking and unlinking must stay
 * mirrored. A new link receives the role's triggers, and a new trigger reaches the existing links.
 * When harvesting, harvestOrder sets the shared gv_pAgentOrder, which addOrderVariables then
 * fills.
 */
#include "engine/agent/qel_agent.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <unordered_map>

#include "engine/agent/qel_agent_queue.h"
#include "engine/core/qel_bridge_callbacks.h"
#include "engine/core/qel_structure.h"
#include "engine/model/qel_resource.h"

namespace {

QelImmStr intern(const std::string& text) { return QelImmStr(text.c_str(), QelVariable::dictionary()); }

}  // namespace

QelAgent* g_pDromaAgent = nullptr;
QelAgent::Link::Factory QelAgent::Link::cv_factory;

namespace {
QelConfig::Source* updateSource() { return QelStructure::current ? QelStructure::current->getUpdateConfigSource() : nullptr; }
QelImmStr::Handle* idOf(QelResource* r) { return r ? r->getId().getHandle() : nullptr; }
}  // namespace

// --- Agents ---

bool QelAgent::RoleLess::operator()(const Role* a, const Role* b) const { return a < b; }
bool QelAgent::RoleLinks::ResourceLess::operator()(const QelResource* a, const QelResource* b) const { return a < b; }

// Deleting a RoleLinks removes its own map entry through unlink(RoleLinks*), so the loop takes the
// first entry each time instead of iterating over a map that shrinks under it.
QelAgent::~QelAgent() {
  while (!iv_collOfRoleLinks.empty()) delete iv_collOfRoleLinks.begin()->second;
}

QelAgent::Link* QelAgent::createLink(RoleLinks* roleLinks, QelResource* resource) {
  return Link::cv_factory.newLink(roleLinks, resource);
}

QelAgent::RoleLinks* QelAgent::locateRoleLinks(Role* role) const {
  auto it = iv_collOfRoleLinks.find(role);
  return it == iv_collOfRoleLinks.end() ? nullptr : it->second;
}

// With fLocateOnly set nothing is created, and null means that there is no link. Otherwise the
// first link for a role also creates its RoleLinks and enters the agent in the role's set, through
// which triggers added to the role later reach the links.
QelAgent::Link* QelAgent::locateOrAddLink(Role* role, QelResource* resource, int fLocateOnly) {
  if (RoleLinks* rl = locateRoleLinks(role)) return rl->locateOrAddLink(resource, fLocateOnly);
  if (fLocateOnly) return nullptr;
  auto* rl = new RoleLinks(role, this);
  iv_collOfRoleLinks[role] = rl;
  role->addAgent(this);
  return rl->locateOrAddLink(resource, 0);
}

void QelAgent::unlink(Role* role) {
  if (RoleLinks* rl = locateRoleLinks(role)) delete rl;
}

// Called from the RoleLinks destructor. The pointer test leaves the entry alone if the role maps
// to another object. The entry goes before removeAgent, so a lookup made from the role no longer
// finds the dying object.
void QelAgent::unlink(RoleLinks* roleLinks) {
  auto it = iv_collOfRoleLinks.find(roleLinks->getRole());
  if (it == iv_collOfRoleLinks.end() || it->second != roleLinks) return;
  iv_collOfRoleLinks.erase(it);
  roleLinks->getRole()->removeAgent(this);
}

// A null role means all roles. The result counts links visited, not changes to the set: a resource
// linked under two roles counts 2, though the set gains or loses it once.
unsigned QelAgent::selectResourcesByRole(std::set<QelResource*>& selection, Role* role, int fAdd) {
  if (role) {
    RoleLinks* rl = locateRoleLinks(role);
    return rl ? rl->selectResources(selection, fAdd) : 0;
  }
  unsigned n = 0;
  for (auto& [r, rl] : iv_collOfRoleLinks) n += rl->selectResources(selection, fAdd);
  return n;
}

void QelAgent::linkTrigger(Role* role, QelTrigger* trigger) {
  if (RoleLinks* rl = locateRoleLinks(role)) rl->linkTrigger(trigger);
}

void QelAgent::unlinkTrigger(Role* role, QelTrigger* trigger) {
  if (RoleLinks* rl = locateRoleLinks(role)) rl->unlinkTrigger(trigger);
}

unsigned QelAgent::getNumberOfLinks() const {
  unsigned n = 0;
  for (const auto& [r, rl] : iv_collOfRoleLinks) n += rl->getNumberOfLinks();
  return n;
}

void QelAgent::queryResources(QelDataVector::OutMsgTable* table) {
  table->addRow();
  table->setData(0x6021, nullptr, idOf(castToResource()));
  table->setData(0x6041, nullptr, getTypeId());
  for (auto& [r, rl] : iv_collOfRoleLinks) rl->queryResources(table);
}

void QelAgent::queryGlobalResources(QelDataVector::OutMsgTable* table) {
  for (auto& [r, rl] : iv_collOfRoleLinks) rl->queryGlobalResources(table);
}

// --- Role links ---

QelAgent::RoleLinks::~RoleLinks() {
  // Leaving the agent first and clearing the pointer matters: each link deleted below calls
  // unlink(), which deletes this object once both collections are empty unless iv_pAgent is null.
  // Without the null, the last link would delete the object a second time.
  if (iv_pAgent) iv_pAgent->unlink(this);
  iv_pAgent = nullptr;
  while (Link* l = iv_collOfLinks.front()) l->getFactory()->deleteLink(l);
  while (!iv_collOfDisconnectedLinks.empty()) {
    Link* l = *iv_collOfDisconnectedLinks.begin();
    l->getFactory()->deleteLink(l);
  }
}

QelAgent::Link* QelAgent::RoleLinks::locateOrAddLink(QelResource* resource, int fLocateOnly) {
  // One search: where the resource's link is, or goes.
  const CollOfLinks::Place place = iv_collOfLinks.place(resource);
  if (place.found || fLocateOnly) return place.found;
  Link* l = iv_pAgent->createLink(this, resource);
  // place comes from the search above, so the link is inserted before the calls below, which could
  // change the list and make it stale.
  iv_collOfLinks.emplaceAt(place, l);
  // A resource linked again is no longer disconnected, so the mark that setDisconnectState may
  // have left is cleared.
  resource->resetVariable(iv_pRole->getDisconnectVariable(), nullptr);
  iv_pRole->linkRequiredTriggers(resource);
  return l;
}

// Takes the link out of the collection it is in. With fKeepDisconnected it is parked in the
// disconnected set; the role's triggers leave the resource at that moment, so removing the link
// later, once it reports itself disconnected, does not unlink them again. When both collections
// are empty the object deletes itself, so callers must not use it afterwards.
void QelAgent::RoleLinks::unlink(Link* link, int fKeepDisconnected) {
  if (link->isDisconnected()) {
    iv_collOfDisconnectedLinks.erase(link);
  } else {
    if (iv_collOfLinks.erase(link)) iv_pRole->unlinkRequiredTriggers(link->getResource());
  }
  if (fKeepDisconnected) iv_collOfDisconnectedLinks.insert(link);
  if (iv_pAgent && iv_collOfLinks.empty() && iv_collOfDisconnectedLinks.empty()) delete this;
}

// Marks the linked resources with the role's disconnect variable; shared roles are left out. With
// fOnlyIfUnset, a variable whose number is nonzero keeps its value. The resources are copied
// first, so that a change to the links while variables are set cannot break the loop.
void QelAgent::RoleLinks::setDisconnectState(unsigned number, Handle* text, int fOnlyIfUnset) {
  if (iv_pRole->isShared()) return;
  Handle* var = iv_pRole->getDisconnectVariable();
  std::vector<QelResource*> all;
  for (auto& [r, l] : iv_collOfLinks) all.push_back(r);
  for (QelResource* r : all) {
    if (fOnlyIfUnset && r->getVariable(var) != 0) continue;
    r->setVariable(var, number, text, 1, nullptr);
  }
}

unsigned QelAgent::RoleLinks::selectResources(std::set<QelResource*>& selection, int fAdd) {
  unsigned n = 0;
  for (auto& [r, l] : iv_collOfLinks) {
    ++n;
    if (fAdd) {
      selection.insert(r);
    } else {
      selection.erase(r);
    }
  }
  return n;
}

void QelAgent::RoleLinks::linkTrigger(QelTrigger* trigger) {
  std::vector<QelResource*> all;
  for (auto& [r, l] : iv_collOfLinks) all.push_back(r);
  for (QelResource* r : all) trigger->linkToResource(r, nullptr);
}

void QelAgent::RoleLinks::unlinkTrigger(QelTrigger* trigger) {
  std::vector<QelResource*> all;
  for (auto& [r, l] : iv_collOfLinks) all.push_back(r);
  for (QelResource* r : all) trigger->unlinkFromResource(r, nullptr);
}

// Stops at the first callback that returns 0 and passes that on; 1 means that the whole copy was
// visited, also when it was empty. The copy lets a callback remove the link it was given, but not
// one still to come, whose pointer would dangle.
int QelAgent::RoleLinks::iterateLinks(LinkFunc fn, void* context) {
  std::vector<Link*> all;
  for (auto& [r, l] : iv_collOfLinks) all.push_back(l);
  for (Link* l : all) {
    if (!fn(l, iv_pAgent, context)) return 0;
  }
  return 1;
}

void QelAgent::RoleLinks::queryResources(QelDataVector::OutMsgTable* table) {
  for (auto& [r, l] : iv_collOfLinks) {
    table->addBlock(0x1011, idOf(r));
    table->setData(0x6011, nullptr, iv_pRole->getId().getHandle());
  }
}

void QelAgent::RoleLinks::queryGlobalResources(QelDataVector::OutMsgTable* table) {
  Handle* agentId = iv_pAgent ? idOf(iv_pAgent->castToResource()) : nullptr;
  for (auto& [r, l] : iv_collOfLinks) {
    table->addBlock(0x6021, agentId);
    table->setData(0x1011, nullptr, idOf(r));
  }
}

QelAgent::Link::~Link() {
  // The resource finds the link's list by its role: first the resource, then the role links
  // (which may go with their last link).
  if (iv_pResource) iv_pResource->unlink(this);
  iv_pRoleLinks->unlink(this, 0);
}

// --- Roles ---

QelAgent::Role::Role(const char* id, int fShared, unsigned disconnectOrderId)
    : QelConfig::Object(updateSource()),
      iv_strId(id, QelVariable::dictionary()),
      iv_fShared(fShared),
      iv_strDisconnectVar(intern(std::string("agent/") + id + "/disconnected")),
      iv_uDisconnectOrderId(disconnectOrderId),
      iv_strDisconnectOrderVar(intern("config/pointer")) {}

QelAgent::Role::Role(const PersistentDescriptor* d)
    : QelConfig::Object(nullptr),
      iv_strId(QelVariable::dictionary()->locateHandle(d->hId)),
      iv_fShared(d->fShared != 0),
      iv_strDisconnectVar(intern(std::string("agent/") + QelImmStr::getText(iv_strId.getHandle()).c_str() + "/disconnected")),
      iv_uDisconnectOrderId(d->uDisconnectOrderId),
      iv_strDisconnectOrderVar(intern("config/pointer")) {
  restoreSource(QelConfig::locateRestoredSource(d->hSource), d->fWasUpdated != 0);
  // A trigger that does not exist yet is no error: addRequiredTrigger records it as a broken
  // dependency, and restoreDependency connects it later.
  for (QelPersistentDescriptorSection<void*, 4>::RestoreCursor c(d->requiredTriggersSection); c.isValid(); c.setToNext()) {
    addRequiredTrigger(QelVariable::dictionary()->locateHandle(*c.element()));
  }
}

// Writes persistent handles, which the restoring constructor turns back into live ones through
// locateHandle. The trigger ids are written whether or not their triggers exist at the moment.
void QelAgent::Role::setupPersistentDescriptor(PersistentDescriptor* d) const {
  d->hSource = QelConfig::persistentHandleOf(getConfigSource());
  d->fWasUpdated = wasUpdated() ? 1 : 0;
  d->hId = iv_strId.getPersistentHandle();
  d->fShared = iv_fShared ? 1 : 0;
  d->hVarDisconnectId = iv_strDisconnectVar.getPersistentHandle();
  d->uDisconnectOrderId = iv_uDisconnectOrderId;
  QelPersistentDescriptorSection<void*, 4>::SetupCursor c(d->requiredTriggersSection);
  for (const QelImmStr& id : iv_collOfRequiredTriggerIds) *c.addElement() = id.getPersistentHandle();
}

QelAgent::Role* QelAgent::Role::Factory::restoreObject(const PersistentDescriptor* d) {
  QelStructure* s = QelStructure::current;
  if (!s || !QelVariable::dictionary()->locateHandle(d->hId)) return nullptr;
  auto* r = new Role(d);
  s->addOrReplaceRole(r);
  return r;
}

// Several dependents can share an id, so the pair of id and object is looked for and one entry is
// erased. The return right after matters, because erase makes the iterator invalid.
void QelAgent::Role::removeDependency(Handle* id, QelDependentOn<Role>* d) {
  auto [b, e] = iv_roleDependencies.equal_range(id);
  for (auto it = b; it != e; ++it) {
    if (it->second == d) {
      iv_roleDependencies.erase(it);
      return;
    }
  }
}

QelAgent::Role::~Role() {
  // Dependents are told first (each deregisters itself); their links in the role go below.
  while (!iv_roleDependencies.empty()) {
    auto it = iv_roleDependencies.begin();
    QelDependentOn<Role>* d = it->second;
    d->breakDependency(this);
    if (!iv_roleDependencies.empty() && iv_roleDependencies.begin() == it && it->second == d) iv_roleDependencies.erase(it);
  }
  // ~Order takes the order out of this map, which is what ends the loop.
  while (!iv_collOfOrders.empty()) {
    Order* o = iv_collOfOrders.begin()->second;
    o->getConfigObjectFactory()->deleteConfigObject(o);
  }
  while (!iv_collOfAgents.empty()) {
    QelAgent* a = *iv_collOfAgents.begin();
    // Unlinking deletes the agent's RoleLinks, which in turn removes the agent from this set. An
    // agent without links here would not leave that way, so its entry is erased directly and the
    // loop still ends.
    if (a->locateRoleLinks(this)) {
      a->unlink(this);
    } else {
      iv_collOfAgents.erase(a);
    }
  }
  cleanupRequiredTriggers();
  if (QelStructure::current) QelStructure::current->removeRole(this);
}

void QelAgent::Role::getConfigObjectId(IString& out) const { out = QelImmStr::getText(iv_strId.getHandle()); }

QelAgent::Order* QelAgent::Role::createOrder(unsigned orderId, unsigned counterMask, Handle* description,
                                             Handle* lockRequestId) {
  if (Order* o = locateOrder(orderId)) {
    o->performConfigUpdate(updateSource());
    o->setCounterMask(counterMask);
    o->setDescription(description);
    o->setLockRequestId(lockRequestId);
    o->handlePersistentUpdate();
    return o;
  }
  auto* o = new Order(this, orderId, counterMask, nullptr);
  o->setDescription(description);
  o->setLockRequestId(lockRequestId);
  // The constructor does not enter the order in the role, so this is needed for locateOrder and
  // harvesting to find it.
  iv_collOfOrders[orderId] = o;
  return o;
}

QelAgent::Order* QelAgent::Role::createOrder(unsigned orderId, unsigned counterMask, const char* description,
                                             const char* lockRequestId) {
  QelImmStr d(description ? description : "", QelVariable::dictionary());
  QelImmStr l;
  if (lockRequestId) l = intern(lockRequestId);
  return createOrder(orderId, counterMask, description ? d.getHandle() : nullptr, l.getHandle());
}

QelAgent::Order* QelAgent::Role::locateOrder(unsigned orderId) const {
  auto it = iv_collOfOrders.find(orderId);
  return it == iv_collOfOrders.end() ? nullptr : it->second;
}

void QelAgent::Role::addOrReplaceOrder(Order* order) {
  if (Order* old = locateOrder(order->getId()); old && old != order) {
    old->getConfigObjectFactory()->deleteConfigObject(old);
  }
  iv_collOfOrders[order->getId()] = order;
}

// Two orders of one role can share an id for a while, as when a restored one replaces an old one;
// the pointer test lets each remove just its own entry.
void QelAgent::Role::removeOrder(Order* order) {
  auto it = iv_collOfOrders.find(order->getId());
  if (it != iv_collOfOrders.end() && it->second == order) iv_collOfOrders.erase(it);
}

void QelAgent::Role::addRequiredTrigger(const char* triggerId) {
  if (triggerId) addRequiredTrigger(intern(triggerId).getHandle());
}

// Ignores null and ids already listed. The id is kept even if no trigger has it yet: the role is
// then filed with the structure under that id and counted as broken. If the trigger exists, it is
// linked at once to the resources that the role's agents hold, and the role registers as its
// dependent.
void QelAgent::Role::addRequiredTrigger(Handle* triggerId) {
  if (!triggerId) return;
  for (const QelImmStr& id : iv_collOfRequiredTriggerIds) {
    if (id.getHandle() == triggerId) return;
  }
  iv_collOfRequiredTriggerIds.emplace_back(triggerId);
  handlePersistentUpdate();
  QelStructure* s = QelStructure::current;
  QelResource::Trigger* t = s ? s->locateTrigger(triggerId) : nullptr;
  if (t) {
    if (iv_collOfRequiredTriggers.insert(t).second) {
      linkTrigger(t);
      t->addDependency(iv_strId.getHandle(), static_cast<QelDependentOn<QelTrigger>*>(this));
    }
  } else if (s) {
    s->addBrokenDependency(triggerId, static_cast<QelDependentOn<QelTrigger>*>(this));
    ++iv_uNumOfBrokenTriDependencies;
  }
}

// Works on a copy of the agents, so that a change to the set while triggers are being linked
// cannot invalidate the loop; unlinkTrigger does the same.
void QelAgent::Role::linkTrigger(QelTrigger* trigger) {
  std::vector<QelAgent*> all(iv_collOfAgents.begin(), iv_collOfAgents.end());
  for (QelAgent* a : all) a->linkTrigger(this, trigger);
}

void QelAgent::Role::unlinkTrigger(QelTrigger* trigger) {
  std::vector<QelAgent*> all(iv_collOfAgents.begin(), iv_collOfAgents.end());
  for (QelAgent* a : all) a->unlinkTrigger(this, trigger);
}

void QelAgent::Role::linkRequiredTriggers(QelResource* resource) {
  for (QelTrigger* t : iv_collOfRequiredTriggers) t->linkToResource(resource, nullptr);
}

void QelAgent::Role::unlinkRequiredTriggers(QelResource* resource) {
  for (QelTrigger* t : iv_collOfRequiredTriggers) t->unlinkFromResource(resource, nullptr);
}

// The requirement outlives the trigger: its id remains in iv_collOfRequiredTriggerIds, and the
// role waits in the structure's broken list for restoreDependency. A trigger not connected here
// returns at once, so the count does not rise twice for one loss.
void QelAgent::Role::breakDependency(QelTrigger* trigger) {
  if (!iv_collOfRequiredTriggers.erase(trigger)) return;
  ++iv_uNumOfBrokenTriDependencies;
  unlinkTrigger(trigger);
  auto* t = static_cast<QelResource::Trigger*>(trigger);
  t->removeDependency(iv_strId.getHandle(), static_cast<QelDependentOn<QelTrigger>*>(this));
  if (QelStructure::current) {
    QelStructure::current->addBrokenDependency(t->getId().getHandle(), static_cast<QelDependentOn<QelTrigger>*>(this));
  }
}

// Undoes breakDependency: the role registers again, the trigger goes to the linked resources and
// the waiting entry is dropped. A trigger already connected is left as it is.
void QelAgent::Role::restoreDependency(QelTrigger* trigger) {
  auto* t = static_cast<QelResource::Trigger*>(trigger);
  if (!iv_collOfRequiredTriggers.insert(trigger).second) return;
  t->addDependency(iv_strId.getHandle(), static_cast<QelDependentOn<QelTrigger>*>(this));
  linkTrigger(trigger);
  if (QelStructure::current) {
    QelStructure::current->removeBrokenDependency(t->getId().getHandle(), static_cast<QelDependentOn<QelTrigger>*>(this));
  }
  // The count is unsigned, so the test keeps it from wrapping below 0.
  if (iv_uNumOfBrokenTriDependencies) --iv_uNumOfBrokenTriDependencies;
}

void QelAgent::Role::cleanupRequiredTriggers() {
  while (!iv_collOfRequiredTriggers.empty()) {
    QelTrigger* trigger = *iv_collOfRequiredTriggers.begin();
    iv_collOfRequiredTriggers.erase(iv_collOfRequiredTriggers.begin());
    unlinkTrigger(trigger);
    static_cast<QelResource::Trigger*>(trigger)->removeDependency(iv_strId.getHandle(),
                                                                  static_cast<QelDependentOn<QelTrigger>*>(this));
  }
  if (iv_uNumOfBrokenTriDependencies && QelStructure::current) {
    // The count does not say which ids are waiting, so removal is asked for each listed id. The
    // ids are cleared after this loop, which needs them.
    for (const QelImmStr& id : iv_collOfRequiredTriggerIds) {
      QelStructure::current->removeBrokenDependency(id.getHandle(), static_cast<QelDependentOn<QelTrigger>*>(this));
    }
  }
  iv_uNumOfBrokenTriDependencies = 0;
  iv_collOfRequiredTriggerIds.clear();
}

void QelAgent::Role::roleHeader(QelDataVector::OutMsgTable* table) const {
  table->setData(0x6011, nullptr, iv_strId.getHandle());
  if (iv_fShared) table->setData(0x6030, nullptr, 1u);
  if (iv_uDisconnectOrderId) table->setData(0x6050, nullptr, iv_uDisconnectOrderId);
}

void QelAgent::Role::queryOrders(QelDataVector::OutMsgTable* table) {
  for (auto& [id, o] : iv_collOfOrders) {
    table->addBlock(0x7010, nullptr);
    table->setData(0x7010, nullptr, id);
    table->setData(0x7020, nullptr, o->getCounterMask());
    table->setData(0x7031, nullptr, o->getDescription());
  }
}

void QelAgent::Role::queryDetails(QelDataVector::OutMsgTable* table) {
  for (auto& [id, o] : iv_collOfOrders) {
    table->addRow();
    roleHeader(table);
    table->setData(0x7010, nullptr, id);
    table->setData(0x7020, nullptr, o->getCounterMask());
    table->setData(0x7031, nullptr, o->getDescription());
    o->queryOrderVariables(table);
    o->queryResetVariables(table);
  }
}

void QelAgent::Role::queryGlobalResources(QelDataVector::OutMsgTable* table) {
  for (QelAgent* a : iv_collOfAgents) {
    table->addRow();
    roleHeader(table);
    a->queryGlobalResources(table);
  }
}

// --- Orders ---

QelAgent::Order::Order(Role* role, unsigned id, unsigned counterMask, const char* description,
                       const char* lockRequestId)
    : QelConfig::Object(updateSource()), iv_uId(id), iv_uCounterMask(counterMask), iv_pRole(role) {
  if (description) iv_strDescription = intern(description);
  if (lockRequestId) iv_strLockRequestId = intern(lockRequestId);
}

void QelAgent::Order::setupPersistentDescriptor(PersistentDescriptor* d) const {
  d->hSource = QelConfig::persistentHandleOf(getConfigSource());
  d->fWasUpdated = wasUpdated() ? 1 : 0;
  d->uId = iv_uId;
  d->hRole = iv_pRole ? iv_pRole->getId().getPersistentHandle() : nullptr;
  d->uCounterMask = iv_uCounterMask;
  d->hDescription = iv_strDescription.getPersistentHandle();
  d->hLockRequestId = iv_strLockRequestId.getPersistentHandle();
  QelPersistentDescriptorSection<void*, 4>::SetupCursor o(d->orderVarSection);
  for (const QelImmStr& id : iv_collOfOrderVariables) *o.addElement() = id.getPersistentHandle();
  QelPersistentDescriptorSection<void*, 4>::SetupCursor r(d->resetVarSection);
  for (const QelImmStr& id : iv_collOfResetVariables) *r.addElement() = id.getPersistentHandle();
}

// Needs the role to be restored first; without it, or without a current structure, the result is
// null. The order is filled through the handle setters and entered in the role last, so the role
// does not show it half built.
QelAgent::Order* QelAgent::Order::Factory::restoreObject(const PersistentDescriptor* d) {
  QelStructure* s = QelStructure::current;
  QelImmStr::Dictionary* dict = QelVariable::dictionary();
  Role* role = s ? s->locateRole(dict->locateHandle(d->hRole)) : nullptr;
  if (!role) return nullptr;
  auto* o = new Order(role, d->uId, d->uCounterMask, nullptr);
  o->restoreSource(QelConfig::locateRestoredSource(d->hSource), d->fWasUpdated != 0);
  o->setDescription(dict->locateHandle(d->hDescription));
  o->setLockRequestId(dict->locateHandle(d->hLockRequestId));
  for (QelPersistentDescriptorSection<void*, 4>::RestoreCursor c(d->orderVarSection); c.isValid(); c.setToNext()) {
    o->addOrderVariable(dict->locateHandle(*c.element()));
  }
  for (QelPersistentDescriptorSection<void*, 4>::RestoreCursor c(d->resetVarSection); c.isValid(); c.setToNext()) {
    o->addResetVariable(dict->locateHandle(*c.element()));
  }
  role->addOrReplaceOrder(o);
  return o;
}

QelAgent::Order::~Order() {
  setDefaultConfigState();
  if (iv_pRole) iv_pRole->removeOrder(this);
}

void QelAgent::Order::getConfigObjectId(IString& out) const {
  // The low byte may be 0 (order 0x1000): the id keeps that character and its length.
  out = QelImmStr::getText(iv_pRole ? iv_pRole->getId().getHandle() : nullptr);
  out += "::";
  // For example, order 0x40 of role Op gives Op::@, as 0x40 is the character @.
  out += static_cast<char>(iv_uId & 0xFF);
}

// Keeps the sequence in which ids were added, which fixes the parameter slots in
// addOrderVariables. Null and repeated ids are dropped; equal texts share a handle in the
// dictionary, so comparing handles is enough.
void QelAgent::Order::addTo(std::vector<QelImmStr>& coll, Handle* id) {
  if (!id) return;
  for (const QelImmStr& v : coll) {
    if (v.getHandle() == id) return;
  }
  coll.emplace_back(id);
}

void QelAgent::Order::addOrderVariable(const char* id) {
  if (id) addOrderVariable(intern(id).getHandle());
}
void QelAgent::Order::addOrderVariable(Handle* id) {
  addTo(iv_collOfOrderVariables, id);
  handlePersistentUpdate();
}
void QelAgent::Order::addResetVariable(const char* id) {
  if (id) addResetVariable(intern(id).getHandle());
}
void QelAgent::Order::addResetVariable(Handle* id) {
  addTo(iv_collOfResetVariables, id);
  handlePersistentUpdate();
}

void QelAgent::Order::setDefaultConfigState() {
  iv_collOfOrderVariables.clear();
  iv_collOfResetVariables.clear();
}

// Must follow harvestOrder, which points gv_pAgentOrder at the order to fill. Slots are given out
// in list sequence until cuNumOfParms is reached; variables after that still go to the table but
// not to the queued order.
void QelAgent::Order::addOrderVariables(QelDataVector::OutMsgTable* table, QelResource* resource) {
  unsigned slot = 0;
  for (const QelImmStr& id : iv_collOfOrderVariables) {
    Handle* text = nullptr;
    const unsigned number = resource->getVariable(id.getHandle(), &text);
    if (slot < AgentOrder::cuNumOfParms && gv_pAgentOrder) gv_pAgentOrder->setParm(slot++, id.getHandle(), number, text);
    if (table) {
      table->addBlock(0x2011, id.getHandle());
      table->setData(0x2020, id.getHandle(), number);
      table->setData(0x2031, id.getHandle(), text);
    }
  }
}

void QelAgent::Order::resetVariables(QelResource* resource) {
  for (const QelImmStr& id : iv_collOfResetVariables) resource->resetVariable(id.getHandle(), QelResource::corrNoNotify);
}

void QelAgent::Order::queryOrderVariables(QelDataVector::OutMsgTable* table) {
  for (const QelImmStr& id : iv_collOfOrderVariables) table->addBlock(0x2011, id.getHandle());
}

void QelAgent::Order::queryResetVariables(QelDataVector::OutMsgTable* table) {
  for (const QelImmStr& id : iv_collOfResetVariables) table->addBlock(0x2011, id.getHandle());
}

// --- Harvest ---

void QelAgent::Role::harvestOrders(Handle* agentId, unsigned pending, QelDataVector::OutMsgTable* table,
                                   QelResource* resource) {
  // Each order id is a bit mask tested against pending. With pending 0x5 and orders 0x1, 0x2 and
  // 0x4, the first is harvested and leaves 0x4, the second is skipped, and the third leaves 0.
  // Bits that match no order are dropped without a message.
  for (auto& [id, o] : iv_collOfOrders) {
    if (!pending) return;
    if (!(id & pending)) continue;
    harvestOrder(table, id, agentId, idOf(resource), nullptr);
    o->addOrderVariables(table, resource);
    // Comes after addOrderVariables, since a variable may be in both lists and its value has to be
    // read before it is reset.
    o->resetVariables(resource);
    if (o->isLockable()) resource->lockWinningRequest(QelImmStr::getText(o->getLockRequestId()).c_str());
    pending &= ~id;
  }
}

void QelAgent::Role::harvestOrder(QelDataVector::OutMsgTable* table, unsigned orderId, Handle* agentId,
                                  Handle* resourceId, const QelVariable* variable) {
  auto* order = new AgentOrder(resourceId, iv_strId.getHandle(), orderId);
  // The pointer is shared with addOrderVariables, so the order just made is filled after it is
  // queued, and the queue has to keep it alive that long.
  gv_pAgentOrder = order;
  if (gv_pAgentQueue) {
    gv_pAgentQueue->enqueueOrder(order);
  } else {
    delete order;  // no facade: nobody would read it
    // Null tells the setParm calls here and in addOrderVariables that there is no order to fill;
    // the table is still written.
    gv_pAgentOrder = nullptr;
  }
  if (table) {
    table->addRow();
    table->setData(0x6021, nullptr, agentId);
    table->setData(0x1011, nullptr, resourceId);
    table->setData(0x6011, nullptr, iv_strId.getHandle());
    table->setData(0x7010, nullptr, orderId);
  }
  if (!variable) return;
  // A single variable passed in takes slot 0, where addOrderVariables also starts, so
  // harvestOrders passes null and leaves the slots to the order's own list.
  if (gv_pAgentOrder) gv_pAgentOrder->setParm(0, variable->getId(), variable->getNumber(), variable->getText());
  if (table) {
    table->addBlock(0x2011, variable->getId());
    table->setData(0x2020, variable->getId(), variable->getNumber());
    table->setData(0x2031, variable->getId(), variable->getText());
  }
}
