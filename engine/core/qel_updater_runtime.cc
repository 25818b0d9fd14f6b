// The runtime instructions of the updater: variables, requests and winning requests, request
// filters, orders, messages, group policies, histories, timers and binding. They change objects
// that exist already and work on the selection in selection order.
#include <regex.h>

#include <string>
#include <vector>

#include "engine/base/qel_snapshot.h"
#include "engine/core/qel_interpreters.h"
#include "engine/core/qel_updater_support.h"
#include "engine/model/qel_resource_message.h"
#include "engine/model/qel_resource_timer.h"

namespace {

using DV = QelDataVector;
using UI = QelStructure::UpdaterInterpreter;
using UContext = QelStructure::UpdaterInterpreter::Context;
using PContext = QelPCode::Interpreter::Context;
using String = QelDataVector::String;
using Handle = QelImmStr::Handle;
using Request = QelAgent::Request;

using qel_updater::asQuery;
using qel_updater::interned;
using qel_updater::located;
using qel_updater::structure;
UContext* asUpdater(PContext* c) { return static_cast<UContext*>(c); }

std::string text(Handle* h) { return h ? QelImmStr::getText(h).c_str() : ""; }
std::string text(const String& s) { return s.getText() ? s.getText() : ""; }

// The selection copied: the operations may create and destroy objects while the loop runs. A
// procedure mostly works on one resource or a few: those stay on the stack.
QelSnapshot<QelResource> resources(PContext* c) {
  QelSnapshot<QelResource> out;
  for (QelResource* r : asQuery(c)->getSelectedResources()) out.push_back(r);
  return out;
}

bool resourcesSelected(PContext* c, DV::RetCode rc) {
  if (!asQuery(c)->isResourceSelectionEmpty()) return true;
  c->setRetCode(rc, DV::rsnNoResourcesSelected, nullptr);
  return false;
}

bool isNull(PContext*, const String& s) { return s.isNull(); }

std::string resourceText(QelResource* r, const std::string& id) {
  return text(r->getId().getHandle()) + "( " + id + " )";
}

// --- variables ---

void setVariables(PContext* c, int fPersistent, const DV::ArrayOfVars* vars) {
  const bool quiet = fPersistent == -1;
  QelTrigger::Correlation* corr = quiet ? QelResource::corrNoNotify : nullptr;
  for (QelResource* r : resources(c)) {
    for (const QelDvVar& v : *vars) {
      QelImmStr id = interned(c, v.strId);
      QelImmStr value = interned(c, v.strText);
      r->setVariable(id.getHandle(), v.uValue, value.getHandle(), quiet ? 0 : fPersistent, corr);
    }
  }
}

}  // namespace

void UI::setVariable(PContext* c, const ArrayOfVars* vars) {
  if (resourcesSelected(c, DV::rcWarning)) setVariables(c, 1, vars);
}

void UI::setTransientVariable(PContext* c, unsigned fIgnoreVariableChange, const ArrayOfVars* vars) {
  if (resourcesSelected(c, DV::rcWarning)) setVariables(c, fIgnoreVariableChange ? -1 : 0, vars);
}

void UI::setNumVariable(PContext* c, const ArrayOfNumVars* vars) {
  if (!resourcesSelected(c, DV::rcWarning)) return;
  for (QelResource* r : resources(c)) {
    for (const QelDvNumVar& v : *vars) {
      QelImmStr id = interned(c, v.strId);
      r->setVariable(id.getHandle(), v.uValue, static_cast<Handle*>(nullptr), 1, nullptr);
    }
  }
}

void UI::setTxtVariable(PContext* c, const ArrayOfTxtVars* vars) {
  if (!resourcesSelected(c, DV::rcWarning)) return;
  for (QelResource* r : resources(c)) {
    for (const QelDvTxtVar& v : *vars) {
      QelImmStr id = interned(c, v.strId);
      QelImmStr value = interned(c, v.strText);
      r->setVariable(id.getHandle(), r->getVariable(id.getHandle()), value.getHandle(), 1,
                     nullptr);
    }
  }
}

void UI::copyVariable(PContext* c, const ArrayOfCopyVarSpecs* specs) {
  if (!resourcesSelected(c, DV::rcWarning)) return;
  for (QelResource* r : resources(c)) {
    for (const QelDvCopyVarSpec& s : *specs) {
      QelImmStr from = interned(c, s.strSrcVarId);
      QelImmStr to = interned(c, s.strDstVarId);
      r->copyVariable(from.getHandle(), to.getHandle());
    }
  }
}

// --- requests ---

void UContext::addRequest(const String& requestId, const String& sourceId, unsigned orderId, unsigned priority,
                          unsigned modifiers, unsigned timeoutDate, unsigned timeoutTime, unsigned expiredDate,
                          unsigned expiredTime, const String& timeRefId, const ArrayOfVars* vars) {
  if (!isNull(this, timeRefId) && !structure()->locateTimeRef(located(this, timeRefId))) {
    setRetCode(DV::rcInstructionError, DV::rsnTimeRefNotFound, timeRefId.getText());
    return;
  }
  const std::string id = text(requestId);
  const std::string source = text(sourceId);
  const std::string ref = text(timeRefId);
  for (QelResource* r : resources(this)) {
    Request* q = r->createRequest(id.c_str(), source.c_str(), orderId, priority, modifiers, timeoutDate, timeoutTime,
                                  expiredDate, expiredTime, ref.empty() ? nullptr : ref.c_str());
    if (vars) {
      for (const QelDvVar& v : *vars) {
        QelImmStr vid = interned(this, v.strId);
        QelImmStr vtext = interned(this, v.strText);
        q->addVariable(vid.getHandle(), v.uValue, vtext.getHandle());
      }
    }
    r->addRequest(q);
  }
}

void UContext::addRequest(const char* requestId, const char* sourceId, unsigned orderId, unsigned priority,
                          unsigned modifiers, unsigned timeoutDate, unsigned timeoutTime, AddRequestVars addRequestVars,
                          void* param) {
  if (isResourceSelectionEmpty()) {
    setRetCode(DV::rcWarning, DV::rsnNoResourcesSelected, nullptr);
    return;
  }
  for (QelResource* r : resources(this)) {
    Request* q = r->createRequest(requestId ? requestId : "", sourceId ? sourceId : "", orderId, priority, modifiers,
                                  timeoutDate, timeoutTime, 0, 0, nullptr);
    if (addRequestVars) addRequestVars(q, param);
    r->addRequest(q);
  }
}

void UContext::removeRequest(const String& requestId, const String& sourceId) {
  const std::string source = text(sourceId);
  if (!structure()->locateOrAddRequestSource(source.c_str(), 1)) {
    setRetCode(DV::rcWarning, DV::rsnRequestSourceNotFound, source.c_str());
    return;
  }
  Handle* id = located(this, requestId);
  const std::string idText = text(requestId);
  for (QelResource* r : resources(this)) {
    // The source goes with its last request: it is looked up again for every resource.
    Request::Source* s = structure()->locateOrAddRequestSource(source.c_str(), 1);
    if (!s || !r->removeRequest(id, s)) {
      setRetCode(DV::rcWarning, DV::rsnRequestNotFound, resourceText(r, idText).c_str());
    }
  }
}

void UI::addRequest(PContext* c, const String& requestId, const String& sourceId, unsigned orderId, unsigned priority,
                    unsigned modifiers, unsigned timeoutDate, unsigned timeoutTime, unsigned expiredDate,
                    unsigned expiredTime, const String& timeRefId, const ArrayOfVars* vars) {
  if (!resourcesSelected(c, DV::rcWarning)) return;
  asUpdater(c)->addRequest(requestId, sourceId, orderId, priority, modifiers, timeoutDate, timeoutTime, expiredDate,
                           expiredTime, timeRefId, vars);
}

void UI::removeRequest(PContext* c, const String& requestId, const String& sourceId) {
  if (!resourcesSelected(c, DV::rcWarning)) return;
  asUpdater(c)->removeRequest(requestId, sourceId);
}

namespace {

// The text of a resource variable named by a parameter; null when it has none.
Handle* variableText(PContext* c, QelResource* r, const String& varId, unsigned* number = nullptr) {
  if (number) *number = 0;
  if (isNull(c, varId)) return nullptr;
  Handle* h = located(c, varId);
  Handle* t = nullptr;
  const unsigned n = h ? r->getVariable(h, &t) : 0;
  if (number) *number = n;
  return t;
}

unsigned variableNumber(PContext* c, QelResource* r, const String& varId) {
  unsigned n = 0;
  variableText(c, r, varId, &n);
  return n;
}

}  // namespace

void UI::generateRequest(PContext* c, const String& varRequestId, const String& varSourceId, const String& varOrderId,
                         const String& varPriority, const String& varModifiers, const String& varTimeoutDate,
                         const String& varTimeoutTime, const String& varExpiredDate, const String& varExpiredTime,
                         const String& varTimeRefId, const ArrayOfTxtVars* vars) {
  if (!resourcesSelected(c, DV::rcWarning)) return;
  for (QelResource* r : resources(c)) {
    Handle* requestId = variableText(c, r, varRequestId);
    if (!requestId) {
      c->setRetCode(DV::rcInstructionError, DV::rsnRequestNotFound, varRequestId.getText());
      return;
    }
    Handle* sourceId = variableText(c, r, varSourceId);
    if (!sourceId) {
      c->setRetCode(DV::rcInstructionError, DV::rsnRequestSourceNotFound, varSourceId.getText());
      return;
    }
    std::string ref;
    if (Handle* refId = variableText(c, r, varTimeRefId)) {
      if (!structure()->locateTimeRef(refId)) {
        c->setRetCode(DV::rcInstructionError, DV::rsnTimeRefNotFound, text(refId).c_str());
        return;
      }
      ref = text(refId);
    }
    Request* q = r->createRequest(text(requestId).c_str(), text(sourceId).c_str(), variableNumber(c, r, varOrderId),
                                  variableNumber(c, r, varPriority), variableNumber(c, r, varModifiers),
                                  variableNumber(c, r, varTimeoutDate), variableNumber(c, r, varTimeoutTime),
                                  variableNumber(c, r, varExpiredDate), variableNumber(c, r, varExpiredTime),
                                  ref.empty() ? nullptr : ref.c_str());
    for (const QelDvTxtVar& v : *vars) {
      QelImmStr vid = interned(c, v.strId);
      unsigned number = 0;
      Handle* t = variableText(c, r, v.strText, &number);
      q->addVariable(vid.getHandle(), number, t);
    }
    r->addRequest(q);
  }
}

// --- winning requests ---

namespace {

using WinningOp = int (*)(QelResource* r, const char* requestId);

// refusal null: a refusal is not reported.
void winningRequests(PContext* c, const String& requestId, WinningOp op, const DV::RetCodeReason* refusal) {
  if (!resourcesSelected(c, DV::rcWarning)) return;
  // The resources take the request id as text, also in a global procedure.
  const std::string id = text(requestId);
  for (QelResource* r : resources(c)) {
    if (!op(r, id.c_str()) && refusal) {
      c->setRetCode(DV::rcWarning, *refusal, resourceText(r, id).c_str());
    }
  }
}

constexpr DV::RetCodeReason kNotFound = DV::rsnRequestNotFound;
constexpr DV::RetCodeReason kNotLocked = DV::rsnRequestNotLocked;

}  // namespace

void UI::removeWinningRequest(PContext* c, const String& requestId) {
  winningRequests(c, requestId, [](QelResource* r, const char* id) { return r->removeWinningRequest(id); },
                  &kNotFound);
}

void UI::satisfyWinningRequest(PContext* c, const String& requestId) {
  winningRequests(c, requestId, [](QelResource* r, const char* id) { return r->satisfyWinningRequest(id); },
                  &kNotFound);
}

void UI::lockWinningRequest(PContext* c, const String& requestId) {
  winningRequests(c, requestId, [](QelResource* r, const char* id) { return r->lockWinningRequest(id), 1; },
                  nullptr);
}

void UI::unlockWinningRequest(PContext* c, const String& requestId) {
  winningRequests(c, requestId, [](QelResource* r, const char* id) { return r->unlockWinningRequest(id); },
                  &kNotLocked);
}

// --- request filters ---

unsigned UContext::filterRequests(const String& requestId, const String& variableId, const unsigned* number,
                                  const String* pattern) {
  Handle* var = located(this, variableId);
  if (!var) return 0;
  regex_t expression;
  const bool fPattern = pattern != nullptr;
  if (fPattern) {
    const std::string p = text(*pattern);
    if (regcomp(&expression, p.c_str(), REG_EXTENDED | REG_NOSUB) != 0) return 0;
  }
  unsigned count = 0;
  if (Handle* id = located(this, requestId)) {
    for (QelResource* r : resources(this)) {
      count += r->filterRequests(id, fPattern ? &expression : nullptr, var, number);
    }
  }
  if (fPattern) regfree(&expression);
  return count;
}

unsigned UContext::filterRequestsByNumVariable(const String& requestId, const DV::ArrayOfNumVars* vars) {
  if (isResourceSelectionEmpty()) return 0;
  unsigned count = 0;
  for (const QelDvNumVar& v : *vars) count += filterRequests(requestId, v.strId, &v.uValue, nullptr);
  return count;
}

unsigned UContext::filterRequestsByTxtVariable(const String& requestId, const DV::ArrayOfTxtVars* vars) {
  if (isResourceSelectionEmpty()) return 0;
  unsigned count = 0;
  for (const QelDvTxtVar& v : *vars) count += filterRequests(requestId, v.strId, nullptr, &v.strText);
  return count;
}

unsigned UContext::filterRequestsByVariable(const String& requestId, const DV::ArrayOfVars* vars) {
  if (isResourceSelectionEmpty()) return 0;
  unsigned count = 0;
  for (const QelDvVar& v : *vars) count += filterRequests(requestId, v.strId, &v.uValue, &v.strText);
  return count;
}

void UI::filterRequestsByNumVariable(PContext* c, const String& requestId, const ArrayOfNumVars* vars) {
  if (resourcesSelected(c, DV::rcWarning)) asUpdater(c)->filterRequestsByNumVariable(requestId, vars);
}

void UI::filterRequestsByTxtVariable(PContext* c, const String& requestId, const ArrayOfTxtVars* vars) {
  if (resourcesSelected(c, DV::rcWarning)) asUpdater(c)->filterRequestsByTxtVariable(requestId, vars);
}

void UI::filterRequestsByVariable(PContext* c, const String& requestId, const ArrayOfVars* vars) {
  if (resourcesSelected(c, DV::rcWarning)) asUpdater(c)->filterRequestsByVariable(requestId, vars);
}

// --- orders and messages ---

void UI::sendOrder(PContext* c, const String& roleId, unsigned orderId) {
  if (!resourcesSelected(c, DV::rcWarning)) return;
  QelAgent::Role* role = structure()->locateRole(located(c, roleId));
  if (!role) {
    c->setRetCode(DV::rcInstructionError, DV::rsnRoleNotFound, text(roleId).c_str());
    return;
  }
  QelAgent::Order* order = role->locateOrder(orderId);
  if (!order) {
    c->setRetCode(DV::rcInstructionError, DV::rsnOrderNotFound, (text(roleId) + "(" + std::to_string(orderId) + ")").c_str());
    return;
  }
  for (QelResource* r : resources(c)) {
    if (r->isOrderSupported(order)) {
      r->sendOrder(order);
    } else if (!c->isWarningSuppressedNow(DV::rsnOrderIsNotSupported)) {
      // Mostly suppressed (an order sent to a selection of which only some take it).
      const std::string t = text(r->getId().getHandle()) + "( " + text(roleId) + ": " + std::to_string(orderId) + " )";
      c->setRetCode(DV::rcWarning, DV::rsnOrderIsNotSupported, t.c_str());
    }
  }
}

namespace {

void sendMessages(PContext* c, const String& messageId, const DV::ArrayOfStrings* strings, bool fResourceMessage) {
  QelResource::Message* m = structure()->locateMessage(located(c, messageId));
  if (!m) {
    c->setRetCode(DV::rcInstructionError, DV::rsnMessageNotFound, messageId.getText());
    return;
  }
  std::vector<QelImmStr> parms;
  if (strings) {
    for (const String& s : *strings) parms.push_back(interned(c, s));
  }
  QelResource* globals = structure()->locateResource("QelGlobals");
  if (!fResourceMessage) {
    if (globals) globals->sendMessage(m, nullptr, parms);
    return;
  }
  for (QelResource* r : resources(c)) {
    r->sendMessage(m, r->getId().getHandle(), parms);
    if (globals && globals != r) globals->sendMessage(m, r->getId().getHandle(), parms);
  }
}

}  // namespace

void UI::sendMessage(PContext* c, const String& messageId, const ArrayOfStrings* strings) {
  sendMessages(c, messageId, strings, false);
}

void UI::sendResourceMessage(PContext* c, const String& messageId, const ArrayOfStrings* strings) {
  if (resourcesSelected(c, DV::rcWarning)) sendMessages(c, messageId, strings, true);
}

// --- group policies ---

namespace {

std::vector<QelAgent*> agents(PContext* c) {
  const auto& sel = asQuery(c)->getSelectedAgents();
  return {sel.begin(), sel.end()};
}

bool agentsSelected(PContext* c) {
  if (!asQuery(c)->isAgentSelectionEmpty()) return true;
  c->setRetCode(DV::rcInstructionError, DV::rsnNoAgentsSelected, nullptr);
  return false;
}

std::string agentId(QelAgent* a) {
  QelResource* r = a->castToResource();
  return r ? text(r->getId().getHandle()) : "";
}

}  // namespace

void UI::setGroupPolicy(PContext* c, const ArrayOfStrings* policies) {
  if (!agentsSelected(c)) return;
  for (QelAgent* a : agents(c)) {
    if (!a->isResourceGroup()) {
      c->setRetCode(DV::rcInstructionError, DV::rsnNonGroupAgentSelected, agentId(a).c_str());
      return;
    }
    for (const String& p : *policies) {
      const std::string policy = text(p);
      if (!a->setGroupPolicy(policy.c_str())) {
        c->setRetCode(DV::rcInstructionError, DV::rsnGroupPolicyCouldNotBeSet, (policy + " for " + agentId(a)).c_str());
      }
    }
  }
}

void UI::setGroupMemberPolicy(PContext* c, const String& memberId, const ArrayOfStrings* policies) {
  if (!agentsSelected(c)) return;
  const std::string member = text(memberId);
  for (QelAgent* a : agents(c)) {
    if (!a->isResourceGroup()) {
      c->setRetCode(DV::rcInstructionError, DV::rsnNonGroupAgentSelected, agentId(a).c_str());
      return;
    }
    QelResource* m = structure()->locateResource(located(c, memberId));
    if (!m) {
      c->setRetCode(DV::rcWarning, DV::rsnGroupMemberNotFound, member.c_str());
    } else if (!a->hasMember(m)) {
      c->setRetCode(DV::rcWarning, DV::rsnNotAGroupMember, member.c_str());
    }
    // The policies are set in either case: a member may join later.
    QelImmStr id = interned(c, memberId);
    for (const String& p : *policies) {
      const std::string policy = text(p);
      if (!a->setGroupMemberPolicy(id.getHandle(), policy.c_str())) {
        c->setRetCode(DV::rcInstructionError, DV::rsnGroupMemberPolicyCouldNotBeSet,
                      (policy + " for " + member + " in " + agentId(a)).c_str());
      }
    }
  }
}

// --- histories ---

void UI::recordHistory(PContext* c, const String& message) {
  QelImmStr m = interned(c, message);
  structure()->recordHistory(nullptr, m.getHandle(), 1, 2);
}

void UI::recordResourceHistory(PContext* c, const String& message) {
  if (!resourcesSelected(c, DV::rcInstructionError)) return;
  QelImmStr m = interned(c, message);
  for (QelResource* r : resources(c)) structure()->recordHistory(r->getId().getHandle(), m.getHandle(), 1, 2);
}

void UI::recordVariableHistory(PContext* c, const String& variableId) {
  if (!resourcesSelected(c, DV::rcInstructionError)) return;
  QelImmStr id = interned(c, variableId);
  for (QelResource* r : resources(c)) r->recordVariableHistory(id.getHandle());
}

void UI::recordWinningVoteHistory(PContext* c, const String& requestId) {
  if (!resourcesSelected(c, DV::rcInstructionError)) return;
  Request::WinningVoteDescriptor d(interned(c, requestId).getHandle());
  for (QelResource* r : resources(c)) r->recordWinningVoteHistory(d);
}

// --- timers ---

void UI::startTimer(PContext* c, const String& timerId, unsigned stopDate, unsigned stopTime, const String& timeRefId) {
  QelResource::Timer* t = structure()->locateTimer(located(c, timerId));
  if (!t) {
    c->setRetCode(DV::rcInstructionError, DV::rsnTimerNotFound, timerId.getText());
    return;
  }
  QelTime::Ref* ref = nullptr;
  if (!isNull(c, timeRefId)) {
    ref = structure()->locateTimeRef(located(c, timeRefId));
    if (!ref) {
      c->setRetCode(DV::rcInstructionError, DV::rsnTimeRefNotFound, timeRefId.getText());
      return;
    }
  }
  if (!resourcesSelected(c, DV::rcInstructionError)) return;
  const std::string id = text(t->getId().getHandle());
  if (t->isBrokenForStart(stopDate, stopTime)) {
    c->setRetCode(DV::rcInstructionError, DV::rsnTimerResourceNotFound,
                  (id + "(" + text(t->getVariableResourceId().getHandle()) + ")").c_str());
    return;
  }
  for (QelResource* r : resources(c)) {
    if (t->locateTimeout(r) && !t->isOverrideEnabled()) {
      c->setRetCode(DV::rcInstructionError, DV::rsnTimerOverride,
                    (id + "(" + text(r->getId().getHandle()) + ")").c_str());
      continue;
    }
    t->startOn(r, stopDate, stopTime, ref);
  }
}

void UI::stopTimer(PContext* c, const String& timerId) {
  QelResource::Timer* t = structure()->locateTimer(located(c, timerId));
  if (!t) {
    c->setRetCode(DV::rcWarning, DV::rsnTimerNotFound, timerId.getText());
    return;
  }
  if (!resourcesSelected(c, DV::rcInstructionError)) return;
  const std::string id = text(t->getId().getHandle());
  for (QelResource* r : resources(c)) {
    if (!t->stopOn(r)) {
      c->setRetCode(DV::rcWarning, DV::rsnTimerIsNotRunning, (id + "(" + text(r->getId().getHandle()) + ")").c_str());
    }
  }
}

// --- binding, request events ---

void UI::bind(PContext* c) {
  if (!resourcesSelected(c, DV::rcInstructionError)) return;
  for (QelResource* r : resources(c)) structure()->addForBinding(r);
}

void UI::unbind(PContext* c) {
  if (!resourcesSelected(c, DV::rcInstructionError)) return;
  for (QelResource* r : resources(c)) r->unbind();
}

void UI::generateRequestEvent(PContext* c, const String&) {
  // Request events come with the requests themselves; the instruction only checks the selection.
  resourcesSelected(c, DV::rcWarning);
}
