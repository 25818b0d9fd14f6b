// The structure definition instructions of the updater: resources, relationships, relationship
// classes, dependencies and conditions, triggers and their links, correlations with their
// operators, actions and history messages.
#include <string>
#include <vector>

#include "engine/agent/qel_group.h"
#include "engine/core/qel_interpreters.h"
#include "engine/core/qel_structure_procedure.h"
#include "engine/core/qel_updater_support.h"
#include "engine/model/qel_resource_correlation.h"

namespace {

using DV = QelDataVector;
using UI = QelStructure::UpdaterInterpreter;
using QContext = QelStructure::QueryInterpreter::Context;
using PContext = QelPCode::Interpreter::Context;
using String = QelDataVector::String;
using Handle = QelImmStr::Handle;
using Corr = QelTrigger::Correlation;
using Rel = QelRelationship;

using qel_updater::asQuery;
using qel_updater::inUpdateMode;
using qel_updater::interned;
using qel_updater::located;
using qel_updater::structure;

std::string text(Handle* h) { return QelImmStr::getText(h).c_str(); }

std::vector<QelResource*> selectedResources(PContext* c) {
  const auto& sel = asQuery(c)->getSelectedResources();
  return {sel.begin(), sel.end()};
}

QelResource::Trigger* triggerFor(PContext* c, const String& id, DV::RetCode rc) {
  QelResource::Trigger* t = structure()->locateTrigger(located(c, id));
  if (!t) c->setRetCode(rc, DV::rsnTriggerNotFound, id.getText());
  return t;
}

QelResource::Trigger::Correlation* correlationFor(PContext* c, const String& triggerId, const String& correlationId,
                                                  DV::RetCode rc) {
  QelResource::Trigger* t = triggerFor(c, triggerId, rc);
  if (!t) return nullptr;
  auto* corr = static_cast<QelResource::Trigger::Correlation*>(t->locateCorrelation(located(c, correlationId)));
  if (!corr) c->setRetCode(rc, DV::rsnCorrelationNotFound, correlationId.getText());
  return corr;
}

// One action slot of an owner: none resets it, a missing procedure is a warning and the slot
// names it alone.
void assignAction(PContext* c, QelTrigger::Action::Owner* owner, int slot, const String& id) {
  if (id.isNull()) {
    owner->resetAction(slot);
    return;
  }
  QelImmStr h = interned(c, id);
  QelStructure::Procedure* p = structure()->locateProcedure(h.getHandle());
  if (!p) c->setRetCode(DV::rcWarning, DV::rsnProcedureNotFound, id.getText());
  owner->setAction(slot, p, h.getHandle());
}

// The flat operator list: a closer returns to the enclosing list (one too many is ignored).
void addOperators(Corr* corr, const QelDataVector::ArrayOfOperators* ops) {
  Corr::CompoundOperator* current = nullptr;
  for (unsigned i = 0; ops && i < ops->uCount; ++i) {
    const QelDvOperator& o = (*ops)[i];
    current = o.uAttr == QelDvOperator::cuCloseMark
                  ? corr->closeCompoundOperator(current)
                  : corr->addOperator(o.uAttr, o.strLsVarId.getText(), o.strRsVarId.getText(), o.uRsConst, current);
  }
}

const char* dependencyPrefix(unsigned dir) { return dir == 0 ? "%fd:" : "%bd:"; }
const char* conditionPrefix(unsigned dir) { return dir == 0 ? "%fc:" : "%bc:"; }
Rel::DIRECTION direction(unsigned dir) { return dir == 0 ? Rel::FORWARD : Rel::BACKWARD; }

}  // namespace

// --- resources and relationships ----------------------------------------------------------------

void UI::createResource(PContext* c, const String& id) {
  if (!inUpdateMode(c)) return;
  QelImmStr h = interned(c, id);
  QelResource* r = structure()->createResource(h.getHandle(), 0);
  if (!r) {
    c->setRetCode(DV::rcInstructionError, DV::rsnResourceCouldNotBeCreated, id.getText());
    return;
  }
  asQuery(c)->clearResourceSelection();
  asQuery(c)->addToResourceSelection(r);
}

void UI::destroyResource(PContext* c) {
  QContext* q = asQuery(c);
  if (q->isResourceSelectionEmpty()) {
    c->setRetCode(DV::rcWarning, DV::rsnNoResourcesSelected, nullptr);
    return;
  }
  while (!q->isResourceSelectionEmpty()) {
    QelResource* r = *q->getSelectedResources().begin();
    q->removeFromResourceSelection(r);
    if (QelAgent* a = r->castToAgent()) q->removeFromAgentSelection(a);
    r->getResourceFactory()->deleteResource(r);
  }
}

void UI::createGroup(PContext* c, const String& typeId, const String& groupId) {
  if (!inUpdateMode(c)) return;
  QelResourceGroupFactory* f = structure()->locateResourceGroupFactory(located(c, typeId));
  if (!f) {
    c->setRetCode(DV::rcInstructionError, DV::rsnUnknownGroupType, typeId.getText());
    return;
  }
  QelImmStr h = interned(c, groupId);
  QelResource* r = structure()->createResource(h.getHandle(), 0, f);
  if (!r) {
    c->setRetCode(DV::rcInstructionError, DV::rsnGroupCouldNotBeCreated, groupId.getText());
    return;
  }
  QContext* q = asQuery(c);
  q->clearResourceSelection();
  q->addToResourceSelection(r);
  q->clearAgentSelection();
  q->addToAgentSelection(r->castToAgent());
}

namespace {
// The member instructions: every selected agent must be a group; each id in order.
void changeGroupMembers(PContext* c, const QelDataVector::ArrayOfStrings* ids, bool fAdd) {
  QContext* q = asQuery(c);
  if (q->isAgentSelectionEmpty()) {
    c->setRetCode(DV::rcInstructionError, DV::rsnNoAgentsSelected, nullptr);
    return;
  }
  const std::vector<QelAgent*> agents(q->getSelectedAgents().begin(), q->getSelectedAgents().end());
  for (QelAgent* a : agents) {
    QelResource* r = a->castToResource();
    QelResourceGroup* g = r ? r->castToResourceGroup() : nullptr;
    if (!g) {
      c->setRetCode(DV::rcInstructionError, DV::rsnNonGroupAgentSelected, r ? text(r->getId().getHandle()).c_str() : nullptr);
      return;
    }
    for (unsigned i = 0; ids && i < ids->uCount; ++i) {
      const String& id = (*ids)[i];
      QelImmStr h = interned(c, id);
      QelResource* member = structure()->locateResource(h.getHandle());
      if (!member) c->setRetCode(DV::rcWarning, DV::rsnGroupMemberNotFound, id.getText());
      if (fAdd) {
        if (!g->addGroupMember(member, h.getHandle())) {
          c->setRetCode(DV::rcInstructionError, DV::rsnGroupMemberCouldNotBeAdded, id.getText());
          return;
        }
      } else if (!g->removeGroupMember(member, h.getHandle())) {
        c->setRetCode(DV::rcWarning, DV::rsnNotAGroupMember, id.getText());
      }
    }
  }
}
}  // namespace

void UI::addGroupMember(PContext* c, const ArrayOfStrings* ids) {
  if (!inUpdateMode(c)) return;
  changeGroupMembers(c, ids, true);
}

void UI::removeGroupMember(PContext* c, const ArrayOfStrings* ids) { changeGroupMembers(c, ids, false); }

void UI::addRelationship(PContext* c, const String& relationshipId, const String& supportingId) {
  if (!inUpdateMode(c)) return;
  if (asQuery(c)->isResourceSelectionEmpty()) {
    c->setRetCode(DV::rcWarning, DV::rsnNoResourcesSelected, nullptr);
    return;
  }
  QelImmStr supporting = interned(c, supportingId);
  QelResource* partner = structure()->locateResource(supporting.getHandle());
  if (!partner) c->setRetCode(DV::rcWarning, DV::rsnSupportingResourceNotFound, supportingId.getText());
  QelImmStr rel = interned(c, relationshipId);
  for (QelResource* r : selectedResources(c)) {
    if (!r->addRelationship(rel.getHandle(), supporting.getHandle(), partner)) {
      c->setRetCode(DV::rcInstructionError, DV::rsnRelationshipCouldNotBeAdded, relationshipId.getText());
      return;
    }
  }
}

void UI::removeRelationship(PContext* c, const String& relationshipId, const String& supportingId, int fIncludingSubRels) {
  if (asQuery(c)->isResourceSelectionEmpty()) {
    c->setRetCode(DV::rcWarning, DV::rsnNoResourcesSelected, nullptr);
    return;
  }
  Handle* supporting = located(c, supportingId);
  for (QelResource* r : selectedResources(c)) {
    if (!r->removeRelationship(relationshipId.getText(), supporting, fIncludingSubRels)) {
      const std::string detail = text(r->getId().getHandle()) + " -> " + (relationshipId.getText() ? relationshipId.getText() : "") +
                                 " -> " + (supportingId.getText() ? supportingId.getText() : "");
      c->setRetCode(DV::rcWarning, DV::rsnRelationshipNotFound, detail.c_str());
    }
  }
}

void UI::addRelationshipClass(PContext* c, const String& classId, const ArrayOfRelSpecs* specs) {
  if (!inUpdateMode(c)) return;
  Rel::Class* cls = structure()->createRelationshipClass(classId.getText());
  for (unsigned i = 0; cls && specs && i < specs->uCount; ++i) {
    const auto& spec = (*specs)[i];
    cls->addRelationship(spec.strId.getText(), direction(spec.nDir & ~2u), (spec.nDir & 2u) ? 1 : 0);
  }
}

void UI::removeRelationshipClass(PContext* c, const String& classId, const ArrayOfRelSpecs* specs) {
  Rel::Class* cls = structure()->locateRelationshipClass(located(c, classId));
  if (!cls) {
    c->setRetCode(DV::rcWarning, DV::rsnRelationshipClassNotFound, classId.getText());
    return;
  }
  if (!specs || specs->uCount == 0) {
    cls->getConfigObjectFactory()->deleteConfigObject(cls);
    return;
  }
  for (unsigned i = 0; i < specs->uCount; ++i) {
    const auto& spec = (*specs)[i];
    const unsigned dir = spec.nDir & ~2u;
    if (!cls->removeRelationship(spec.strId.getText(), direction(dir))) {
      const std::string detail = std::string(classId.getText() ? classId.getText() : "") + " -> " +
                                 (spec.strId.getText() ? spec.strId.getText() : "") + ":" +
                                 (dir == 0 ? "FORWARD" : "BACKWARD");
      c->setRetCode(DV::rcWarning, DV::rsnRelationshipNotFound, detail.c_str());
    }
  }
}

// --- relationship dependencies and conditions ----------------------------------------------------

void UI::addRelationshipDependency(PContext* c, const String& conditionId, unsigned dir, unsigned relation,
                                   unsigned stateModel, unsigned rank) {
  if (!inUpdateMode(c)) return;
  auto* dep = structure()->getRelDepTrigger();
  if (!dep) {
    c->setRetCode(DV::rcInstructionError, DV::rsnTriggerNotFound, "RelDep");
    return;
  }
  dep->createDependency(conditionId.getText(), direction(dir), relation, Corr::StateModel(stateModel), rank);
}

void UI::removeRelationshipDependency(PContext* c, const String& conditionId, unsigned dir) {
  auto* dep = structure()->getRelDepTrigger();
  if (!dep) {
    c->setRetCode(DV::rcWarning, DV::rsnTriggerNotFound, "RelDep");
    return;
  }
  Rel::Dependency* d = dep->locateDependency(conditionId.getText(), direction(dir));
  if (!d) {
    const std::string detail = std::string(dependencyPrefix(dir)) + (conditionId.getText() ? conditionId.getText() : "");
    c->setRetCode(DV::rcWarning, DV::rsnDependencyNotFound, detail.c_str());
    return;
  }
  d->getCorrelationFactory()->deleteCorrelation(d);
}

namespace {
std::string conditionText(unsigned dir, const String& conditionId, const String& relationshipId) {
  return std::string(conditionPrefix(dir)) + (conditionId.getText() ? conditionId.getText() : "") + "/" +
         (relationshipId.getText() ? relationshipId.getText() : "");
}
}  // namespace

void UI::addRelationshipCondition(PContext* c, const String& conditionId, const String& relationshipId, unsigned dir,
                                  unsigned stateModel, unsigned rank, const ArrayOfStrings* requiredTriggers) {
  if (!inUpdateMode(c)) return;
  QelStructure* s = structure();
  if (!s->getRelDepTrigger()) {
    c->setRetCode(DV::rcInstructionError, DV::rsnTriggerNotFound, "RelDep");
    return;
  }
  if (!s->getRelDepTrigger()->locateDependency(conditionId.getText(), direction(dir))) {
    const std::string detail = std::string(dependencyPrefix(dir)) + (conditionId.getText() ? conditionId.getText() : "");
    c->setRetCode(DV::rcInstructionError, DV::rsnDependencyNotFound, detail.c_str());
    return;
  }
  if (!s->getRelConTrigger()) {
    c->setRetCode(DV::rcInstructionError, DV::rsnTriggerNotFound, "RelCon");
    return;
  }
  Rel::Condition* cond = s->getRelConTrigger()->createCondition(conditionId.getText(), relationshipId.getText(),
                                                                direction(dir), Corr::StateModel(stateModel), rank);
  if (!cond) {
    c->setRetCode(DV::rcInstructionError, DV::rsnConditionCouldNotBeAdded,
                  conditionText(dir, conditionId, relationshipId).c_str());
    return;
  }
  for (unsigned i = 0; requiredTriggers && i < requiredTriggers->uCount; ++i) {
    const String& id = (*requiredTriggers)[i];
    QelImmStr h = interned(c, id);
    if (!s->locateTrigger(h.getHandle())) c->setRetCode(DV::rcWarning, DV::rsnRequiredTriggerNotFound, id.getText());
    cond->addRequiredTrigger(h.getHandle());
  }
  cond->handlePersistentUpdate();
}

void UI::removeRelationshipCondition(PContext* c, const String& conditionId, const String& relationshipId, unsigned dir) {
  auto* con = structure()->getRelConTrigger();
  if (!con) {
    c->setRetCode(DV::rcWarning, DV::rsnTriggerNotFound, "RelCon");
    return;
  }
  Rel::Condition* cond = con->locateCondition(conditionId.getText(), relationshipId.getText(), direction(dir));
  if (!cond) {
    c->setRetCode(DV::rcWarning, DV::rsnConditionNotFound, conditionText(dir, conditionId, relationshipId).c_str());
    return;
  }
  cond->getCorrelationFactory()->deleteCorrelation(cond);
}

void UI::addRelationshipConditionOperator(PContext* c, const String& conditionId, const String& relationshipId,
                                          unsigned dir, const ArrayOfOperators* ops) {
  if (!inUpdateMode(c)) return;
  auto* con = structure()->getRelConTrigger();
  if (!con) {
    c->setRetCode(DV::rcInstructionError, DV::rsnTriggerNotFound, "RelCon");
    return;
  }
  Rel::Condition* cond = con->locateCondition(conditionId.getText(), relationshipId.getText(), direction(dir));
  if (!cond) {
    c->setRetCode(DV::rcInstructionError, DV::rsnConditionNotFound, conditionText(dir, conditionId, relationshipId).c_str());
    return;
  }
  addOperators(cond, ops);
  cond->handlePersistentUpdate();
}

// --- triggers, links and correlations ------------------------------------------------------------

void UI::linkToTrigger(PContext* c, const ArrayOfStrings* ids) {
  if (!inUpdateMode(c)) return;
  if (asQuery(c)->isResourceSelectionEmpty()) {
    c->setRetCode(DV::rcWarning, DV::rsnNoResourcesSelected, nullptr);
    return;
  }
  QelStructure* s = structure();
  for (unsigned i = 0; ids && i < ids->uCount; ++i) {
    const String& id = (*ids)[i];
    QelImmStr h = interned(c, id);
    QelResource::Trigger* t = s->locateTrigger(h.getHandle());
    if (!t) c->setRetCode(DV::rcWarning, DV::rsnTriggerNotFound, id.getText());
    // Outside a procedure's run the correlations decide for the resources before the next
    // evaluation, with the values the rest of the update gives them.
    const bool defer = !c->isRunningGlobalProcedure();
    for (QelResource* r : selectedResources(c)) r->linkToTrigger(t, h.getHandle(), s->getUpdateConfigSource(), defer);
  }
}

void UI::unlinkFromTrigger(PContext* c, const ArrayOfStrings* ids) {
  if (!inUpdateMode(c)) return;
  if (asQuery(c)->isResourceSelectionEmpty()) {
    c->setRetCode(DV::rcWarning, DV::rsnNoResourcesSelected, nullptr);
    return;
  }
  QelStructure* s = structure();
  for (unsigned i = 0; ids && i < ids->uCount; ++i) {
    const String& id = (*ids)[i];
    Handle* h = located(c, id);
    for (QelResource* r : selectedResources(c)) {
      if (!h || !r->unlinkFromTrigger(h, s->getUpdateConfigSource())) {
        const std::string detail = text(r->getId().getHandle()) + " -> " + (id.getText() ? id.getText() : "");
        c->setRetCode(DV::rcWarning, DV::rsnTriggerLinkNotFound, detail.c_str());
      }
    }
  }
}

void UI::createTrigger(PContext* c, const String& id, const String& description) {
  if (!inUpdateMode(c)) return;
  structure()->createTrigger(id.getText(), description.getText());
}

void UI::destroyTrigger(PContext* c, const String& id) {
  QelResource::Trigger* t = triggerFor(c, id, DV::rcWarning);
  if (t) t->getConfigObjectFactory()->deleteConfigObject(t);
}

void UI::createCorrelation(PContext* c, const String& triggerId, const String& correlationId, unsigned stateModel,
                           unsigned rank, const ArrayOfStrings* requiredTriggers) {
  if (!inUpdateMode(c)) return;
  QelResource::Trigger* t = triggerFor(c, triggerId, DV::rcInstructionError);
  if (!t) return;
  QelImmStr h = interned(c, correlationId);
  QelResource::Trigger::Correlation* corr = t->createCorrelation(h.getHandle(), stateModel, rank);
  if (!corr) return;
  for (unsigned i = 0; requiredTriggers && i < requiredTriggers->uCount; ++i) {
    const String& id = (*requiredTriggers)[i];
    QelImmStr r = interned(c, id);
    if (!structure()->locateTrigger(r.getHandle())) c->setRetCode(DV::rcWarning, DV::rsnRequiredTriggerNotFound, id.getText());
    corr->addRequiredTrigger(r.getHandle());
  }
  corr->handlePersistentUpdate();
}

void UI::destroyCorrelation(PContext* c, const String& triggerId, const String& correlationId) {
  if (QelResource::Trigger::Correlation* corr = correlationFor(c, triggerId, correlationId, DV::rcWarning)) {
    corr->getCorrelationFactory()->deleteCorrelation(corr);
  }
}

void UI::addCorrelationOperator(PContext* c, const String& triggerId, const String& correlationId,
                                const ArrayOfOperators* ops) {
  if (!inUpdateMode(c)) return;
  QelResource::Trigger::Correlation* corr = correlationFor(c, triggerId, correlationId, DV::rcInstructionError);
  if (!corr) return;
  addOperators(corr, ops);
  corr->handlePersistentUpdate();
}

void UI::assignCorrelationAction(PContext* c, const String& triggerId, const String& correlationId,
                                 const String& satisfiedId, const String& nonSatisfiedId) {
  if (!inUpdateMode(c)) return;
  QelResource::Trigger::Correlation* corr = correlationFor(c, triggerId, correlationId, DV::rcInstructionError);
  if (!corr) return;
  if (corr->getStateModel() == Corr::numericCorrelation) {
    c->setRetCode(DV::rcInstructionError, DV::rsnInvalidStateModel, correlationId.getText());
    return;
  }
  assignAction(c, corr, 1, satisfiedId);
  assignAction(c, corr, 0, nonSatisfiedId);
  corr->handlePersistentUpdate();
}

void UI::assignCorrelationHistory(PContext* c, const String& triggerId, const String& correlationId,
                                  const String& satisfied, const String& nonSatisfied, const String& unevaluated) {
  if (!inUpdateMode(c)) return;
  QelResource::Trigger::Correlation* corr = correlationFor(c, triggerId, correlationId, DV::rcInstructionError);
  if (!corr) return;
  corr->setHistoryMsg(0, nonSatisfied.getText());
  corr->setHistoryMsg(1, satisfied.getText());
  if (corr->getStateModel() == Corr::threeStateCorrelation) corr->setHistoryMsg(-1, unevaluated.getText());
  corr->handlePersistentUpdate();
}

void UI::assignTriggerAction(PContext* c, const String& triggerId, const String& setupId, const String& cleanupId) {
  if (!inUpdateMode(c)) return;
  QelResource::Trigger* t = triggerFor(c, triggerId, DV::rcInstructionError);
  if (!t) return;
  assignAction(c, t, 1, setupId);
  assignAction(c, t, 0, cleanupId);
  t->handlePersistentUpdate();
}
