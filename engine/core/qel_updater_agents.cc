// The updater's remaining definition instructions: agent roles and their orders, request
// propagation rules, timers, messages, variable history maps and time references; and the
// disconnection of outside agents. The structure's registries of timers and messages are
// created through here too.
#include <string>
#include <vector>

#include "engine/agent/qel_agent_proxy.h"
#include "engine/core/qel_structure_procedure.h"
#include "engine/core/qel_updater_support.h"
#include "engine/model/qel_resource_message.h"
#include "engine/model/qel_resource_timer.h"
#include "engine/model/qel_variable_history_map.h"

namespace {

using DV = QelDataVector;
using UI = QelStructure::UpdaterInterpreter;
using PContext = QelPCode::Interpreter::Context;
using String = QelDataVector::String;
using Handle = QelImmStr::Handle;

using qel_updater::asQuery;
using qel_updater::inUpdateMode;
using qel_updater::interned;
using qel_updater::located;
using qel_updater::structure;

// A null handle reads as an empty string, so details can be concatenated without a test. The
// result is a copy, and a caller that passes its c_str() on must keep it alive for the call.
std::string text(Handle* h) { return h ? QelImmStr::getText(h).c_str() : ""; }
// The null test is needed because building a std::string from a null pointer is undefined.
std::string text(const String& s) { return s.getText() ? s.getText() : ""; }
// The text a structure operation of the text form is given (null stays null).
const char* textOf(const QelImmStr& s) { return s.isNull() ? nullptr : QelImmStr::getText(s.getHandle()).c_str(); }

// Reports the missing role itself, so callers just stop on null. They choose the severity: adding
// an order to an unknown role is an instruction error, while the two removals only warn.
QelAgent::Role* roleFor(PContext* c, const String& id, DV::RetCode rc) {
  QelAgent::Role* role = structure()->locateRole(located(c, id));
  if (!role) c->setRetCode(rc, DV::rsnRoleNotFound, id.getText());
  return role;
}

}  // namespace

// --- the structure's timers and messages --------------------------------------------------------

QelResource::Timer* QelStructure::createTimer(Handle* id, Handle* description, Handle* delayVariableId,
                                              Handle* stopDateVariableId, Handle* stopTimeVariableId,
                                              Handle* timeRefVariableId, Handle* variableResourceId,
                                              unsigned modifiers, QelTrigger::Action* action, Handle* actionId,
                                              QelResource* variableResource) {
  // The createTimer instruction does not test its timer id, so a null one ends here with nothing
  // registered.
  if (!id) return nullptr;
  // Unlike text() above, this keeps null as null, so the timer can tell an id that was not given
  // from an empty one.
  auto t = [](Handle* h) -> const char* { return h ? QelImmStr::getText(h).c_str() : nullptr; };
  // A timer declared again is changed in place: the object and its address stay, and every field
  // is overwritten, so an argument left null replaces the earlier value as well.
  if (QelResource::Timer* timer = locateTimer(id)) {
    timer->performConfigUpdate(getUpdateConfigSource());
    timer->setDescription(t(description));
    timer->setModifiers(modifiers);
    timer->setVariables(t(delayVariableId), t(stopDateVariableId), t(stopTimeVariableId), t(timeRefVariableId),
                        t(variableResourceId), variableResource);
    timer->setAction(0, action, actionId);
    // Comes after the last setter, so that the store is told about the timer in its complete new
    // state.
    timer->handlePersistentUpdate();
    return timer;
  }
  auto* timer = new QelResource::Timer(t(id), t(description), t(delayVariableId), t(stopDateVariableId),
                                       t(stopTimeVariableId), t(timeRefVariableId), t(variableResourceId),
                                       modifiers, action, t(actionId));
  addOrReplaceTimer(timer);
  return timer;
}

int QelStructure::destroyTimer(Handle* id) {
  QelResource::Timer* t = locateTimer(id);
  if (!t) return 0;
  // The object names the factory that deletes it, so it is destroyed as the class it was made as.
  // The 0 returned above is what the instruction turns into its warning.
  t->getConfigObjectFactory()->deleteConfigObject(t);
  return 1;
}

QelResource::Message* QelStructure::createMessage(Handle* id, Handle* text) {
  if (!id) return nullptr;
  // A message declared again keeps the text it has.
  if (QelResource::Message* m = locateMessage(id)) {
    // The text argument is ignored here, but the caller gets the existing message back, so
    // addMessage still adds the classes of the new declaration to it.
    m->performConfigUpdate(getUpdateConfigSource());
    return m;
  }
  auto* m = new QelResource::Message(id, text);
  addOrReplaceMessage(m);
  return m;
}

int QelStructure::destroyMessage(Handle* id) {
  QelResource::Message* m = locateMessage(id);
  if (!m) return 0;
  m->getConfigObjectFactory()->deleteConfigObject(m);
  return 1;
}

// --- roles and orders ---------------------------------------------------------------------------

void UI::addAgentRole(PContext* c, const String& roleId, unsigned fShared, unsigned disconnectOrderId,
                      const String& requiredTriggerId) {
  if (!inUpdateMode(c)) return;
  // The local must outlive the createRole call: textOf hands out a pointer into the interned text,
  // not a copy.
  QelImmStr id = interned(c, roleId);
  QelAgent::Role* role = structure()->createRole(textOf(id), fShared != 0, disconnectOrderId);
  // The required trigger is optional; without one the role is already complete at this point.
  if (!role || requiredTriggerId.isNull()) return;
  QelImmStr trigger = interned(c, requiredTriggerId);
  role->addRequiredTrigger(trigger.getHandle());
}

void UI::removeAgentRole(PContext* c, const String& roleId) {
  QelAgent::Role* role = roleFor(c, roleId, DV::rcWarning);
  if (role) role->getConfigObjectFactory()->deleteConfigObject(role);
}

void UI::addAgentOrder(PContext* c, const String& roleId, unsigned orderId, unsigned counterMask,
                       const String& lockRequestId, const String& description, const ArrayOfStrings* orderVarIds,
                       const ArrayOfStrings* resetVarIds) {
  if (!inUpdateMode(c)) return;
  QelAgent::Role* role = roleFor(c, roleId, DV::rcInstructionError);
  if (!role) return;
  // Description and lock request may be null and are then passed on as null handles. Both locals
  // hold their texts until the order has been created.
  QelImmStr desc = interned(c, description);
  QelImmStr lock = interned(c, lockRequestId);
  QelAgent::Order* order = role->createOrder(orderId, counterMask, desc.getHandle(), lock.getHandle());
  if (!order) return;
  // An absent array counts as an empty one, and null elements are skipped without ending the loop:
  // of three ids with the second null, the first and third are added, in that order.
  for (unsigned i = 0; orderVarIds && i < orderVarIds->uCount; ++i) {
    QelImmStr v = interned(c, (*orderVarIds)[i]);
    if (!v.isNull()) order->addOrderVariable(v.getHandle());
  }
  for (unsigned i = 0; resetVarIds && i < resetVarIds->uCount; ++i) {
    QelImmStr v = interned(c, (*resetVarIds)[i]);
    if (!v.isNull()) order->addResetVariable(v.getHandle());
  }
}

void UI::removeAgentOrder(PContext* c, const String& roleId, unsigned orderId) {
  QelAgent::Role* role = roleFor(c, roleId, DV::rcWarning);
  if (!role) return;
  QelAgent::Order* order = role->locateOrder(orderId);
  if (!order) {
    // Names both parts of the key, since an order number means something only within its role:
    // role "OPS" and order 12 give "OPS(12)". The string is a local so that its text lives through
    // the setRetCode call.
    const std::string detail = text(roleId) + "(" + std::to_string(orderId) + ")";
    c->setRetCode(DV::rcInstructionError, DV::rsnOrderNotFound, detail.c_str());
    return;
  }
  order->getConfigObjectFactory()->deleteConfigObject(order);
}

// --- request propagation rules --------------------------------------------------------------------

void UI::addRequestPropagation(PContext* c, const String& requestId, unsigned sourceOrderId,
                               const String& relationshipId, unsigned dir, unsigned fIncludingSubRels,
                               unsigned targetOrderId) {
  if (!inUpdateMode(c)) return;
  QelImmStr request = interned(c, requestId);
  QelImmStr relationship = interned(c, relationshipId);
  // A rule needs both texts; with either one null the instruction ends without a return code.
  if (request.isNull() || relationship.isNull()) return;
  structure()->createPropagation(request.getHandle(), sourceOrderId, relationship.getHandle(), dir,
                                 fIncludingSubRels != 0, targetOrderId);
}

void UI::removeRequestPropagation(PContext* c, const String& requestId, unsigned sourceOrderId,
                                  const String& relationshipId, unsigned dir, unsigned fIncludingSubRels) {
  Handle* request = located(c, requestId);
  Handle* relationship = located(c, relationshipId);
  // The tests short-circuit, so destroyPropagation gets only non-null handles, and an unknown
  // request, an unknown relationship and an unknown rule all end in the same warning. The target
  // order is not part of what identifies the rule to remove.
  if (!request || !relationship ||
      !structure()->destroyPropagation(request, sourceOrderId, relationship, dir, fIncludingSubRels != 0)) {
    c->setRetCode(DV::rcWarning, DV::rsnPropagationNotFound, nullptr);
  }
}

// --- outside agents -------------------------------------------------------------------------------

void UI::disconnectAgent(PContext* c, unsigned reason, const String& reasonText) {
  bool agentSeen = false;
  const auto& sel = asQuery(c)->getSelectedResources();
  // Walks a copy of the selection, so a change to the selection during the loop cannot invalidate
  // the iteration. Only the pointers are copied; the resources themselves are not kept alive by
  // it.
  const std::vector<QelResource*> resources(sel.begin(), sel.end());
  for (QelResource* r : resources) {
    QelAgent* a = r->castToAgent();
    if (!a) continue;
    // Set before the proxy test, so an internal agent counts as seen. A selection holding just one
    // internal agent yields the instruction error below but not the warning that no agent was
    // selected.
    agentSeen = true;
    if (QelAgentProxy* proxy = a->castToProxy()) {
      // A global procedure has its texts interned in the structure, so the reason can be passed as
      // a handle. Otherwise the text belongs to the work item, whose buffer is freed after the
      // call, and is passed as characters.
      if (c->isRunningGlobalProcedure()) {
        proxy->setDisconnectState(reason, reasonText.getHandle(), 0);
      } else {
        proxy->setDisconnectState(reason, reasonText.getText(), 0);
      }
      continue;
    }
    // The loop goes on after this error, so proxies later in the selection are still disconnected.
    c->setRetCode(DV::rcInstructionError, DV::rsnInternalAgentSelected, text(r->getId().getHandle()).c_str());
  }
  if (!agentSeen) c->setRetCode(DV::rcWarning, DV::rsnNoAgentsSelected, nullptr);
}

// --- timers -----------------------------------------------------------------------------------------

void UI::createTimer(PContext* c, const String& timerId, const String& description, const String& actionId,
                     const String& delayVariableId, const String& stopDateVariableId,
                     const String& stopTimeVariableId, const String& timeRefVariableId,
                     const String& variableResourceId, unsigned modifiers) {
  if (!inUpdateMode(c)) return;
  QelStructure* s = structure();
  QelImmStr action;
  QelTrigger::Action* pAction = nullptr;
  // An unknown procedure does not stop the declaration: the timer is created with the action's id
  // and a null action, and the work item gets a warning.
  if (!actionId.isNull()) {
    action = interned(c, actionId);
    pAction = s->locateProcedure(action.getHandle());
    if (!pAction) c->setRetCode(DV::rcWarning, DV::rsnProcedureNotFound, actionId.getText());
  }
  QelImmStr resourceId;
  QelResource* resource = nullptr;
  // Handled like the action: an unknown resource gives a warning, and its id is still passed on
  // beside a null pointer.
  if (!variableResourceId.isNull()) {
    resourceId = interned(c, variableResourceId);
    resource = s->locateResource(resourceId.getHandle());
    if (!resource) c->setRetCode(DV::rcWarning, DV::rsnTimerResourceNotFound, variableResourceId.getText());
  }
  QelImmStr id = interned(c, timerId);
  QelImmStr desc = interned(c, description);
  QelImmStr delay = interned(c, delayVariableId);
  QelImmStr stopDate = interned(c, stopDateVariableId);
  QelImmStr stopTime = interned(c, stopTimeVariableId);
  QelImmStr timeRef = interned(c, timeRefVariableId);
  // The first seven arguments are all handles, so the compiler does not notice two that are
  // swapped. Their order also differs from the instruction's, which has the action id third.
  s->createTimer(id.getHandle(), desc.getHandle(), delay.getHandle(), stopDate.getHandle(), stopTime.getHandle(),
                 timeRef.getHandle(), resourceId.getHandle(), modifiers, pAction, action.getHandle(), resource);
}

void UI::destroyTimer(PContext* c, const String& timerId) {
  if (!structure()->destroyTimer(located(c, timerId))) {
    c->setRetCode(DV::rcWarning, DV::rsnTimerNotFound, timerId.getText());
  }
}

// --- messages ---------------------------------------------------------------------------------------

void UI::addMessage(PContext* c, const String& messageId, const String& messageText, const ArrayOfStrings* classes) {
  if (!inUpdateMode(c)) return;
  QelImmStr id = interned(c, messageId);
  QelImmStr txt = interned(c, messageText);
  QelResource::Message* m = structure()->createMessage(id.getHandle(), txt.getHandle());
  if (!m) return;
  // By now the message is registered, and it stays so: a declaration without classes only earns a
  // warning.
  if (!classes || classes->uCount == 0) {
    c->setRetCode(DV::rcWarning, DV::rsnNoMessageClassesDefined, messageId.getText());
    return;
  }
  // Classes are only added here; declaring a message again with a shorter list takes none away.
  for (unsigned i = 0; i < classes->uCount; ++i) {
    QelImmStr cls = interned(c, (*classes)[i]);
    if (!cls.isNull()) m->addClass(cls.getHandle());
  }
}

void UI::removeMessage(PContext* c, const ArrayOfStrings* ids) {
  for (unsigned i = 0; ids && i < ids->uCount; ++i) {
    const String& id = (*ids)[i];
    // Each id stands alone: one that is not found gives a warning naming it, and the rest are
    // still removed.
    if (!structure()->destroyMessage(located(c, id))) {
      c->setRetCode(DV::rcWarning, DV::rsnMessageNotFound, id.getText());
    }
  }
}

void UI::loadMessage(PContext* c, const ArrayOfUInts*) { inUpdateMode(c); }

// --- variable history maps ----------------------------------------------------------------------------

void UI::addVariableHistory(PContext* c, const String& variableId, const ArrayOfVarHistoryMsgs* messages) {
  if (!inUpdateMode(c)) return;
  QelImmStr id = interned(c, variableId);
  if (id.isNull()) return;
  QelVariable::HistoryMap* map = structure()->createVariableHistoryMap(textOf(id));
  if (!map) return;
  for (unsigned i = 0; messages && i < messages->uCount; ++i) {
    // The number is the key under which removeVariableHistory later takes the message out again.
    const QelDvVarHistoryMsg& m = (*messages)[i];
    QelImmStr msg = interned(c, m.strHistoryMsg);
    map->addMessage(m.uNumber, msg.getHandle());
  }
}

void UI::removeVariableHistory(PContext* c, const String& variableId, const ArrayOfUInts* values) {
  QelStructure* s = structure();
  Handle* id = located(c, variableId);
  QelVariable::HistoryMap* map = s->locateVariableHistoryMap(id);
  if (!map) {
    c->setRetCode(DV::rcWarning, DV::rsnVariableHistoryNotFound, variableId.getText());
    return;
  }
  // No values means the whole map, not nothing.
  if (!values || values->uCount == 0) {
    s->deleteVariableHistoryMap(id);
    return;
  }
  // With numbers 1 and 2 in the map, the values 1 and 9 remove the first, warn with the variable
  // id and ": 9", and leave the map holding 2.
  for (unsigned i = 0; i < values->uCount; ++i) {
    const unsigned v = (*values)[i];
    if (!map->removeMessage(v)) {
      const std::string detail = text(variableId) + ": " + std::to_string(v);
      c->setRetCode(DV::rcWarning, DV::rsnVariableHistoryNotFound, detail.c_str());
    }
  }
  // Deleting waits until the loop is done because the loop still uses the map. A map whose last
  // message was removed does not stay behind empty.
  if (map->isEmpty()) s->deleteVariableHistoryMap(id);
}

// --- time references ----------------------------------------------------------------------------------

void UI::setTimeRef(PContext* c, const String& timeRefId, const String& description, unsigned offsetFromGMT) {
  QelImmStr id = interned(c, timeRefId);
  if (id.isNull()) return;
  QelImmStr desc = interned(c, description);
  structure()->createTimeRef(textOf(id), textOf(desc), offsetFromGMT);
}

void UI::removeTimeRef(PContext* c, const String& timeRefId) {
  Handle* id = located(c, timeRefId);
  // The null test has to come first, as the id's text is read for the call. An id that is not in
  // the dictionary gets the same warning as one without a time reference.
  if (!id || !structure()->destroyTimeRef(QelImmStr::getText(id).c_str())) {
    c->setRetCode(DV::rcWarning, DV::rsnTimeRefNotFound, timeRefId.getText());
  }
}
