// Operators naming resources, the text and flat forms of operator lists, the saved form of a
// correlation and the correlation's side of operand resources going and coming back.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/core/qel_structure.h"
#include "engine/core/qel_structure_procedure.h"
#include "engine/model/qel_correlation.h"

using Correlation = QelTrigger::Correlation;
using Operator = Correlation::Operator;
using GlobalOperator = Correlation::GlobalOperator;
using Handle = QelImmStr::Handle;

Correlation::GlobalOperator::Factory Correlation::GlobalOperator::cv_factory;

namespace {
QelStructure* structure() { return QelStructure::current; }
QelImmStr::Dictionary* dict() { return QelVariable::dictionary(); }
QelDependentOn<QelResource>* asResourceDependent(Correlation* c) { return static_cast<QelDependentOn<QelResource>*>(c); }
}  // namespace

// Splits "variable@resource" at the first '@': "load@db" gives the variable "load" and looks up
// "db". A resource that is found comes back in resource; otherwise its name comes back as a handle
// in resourceId, so at most one of the two is set. Text without '@' leaves both null, and "@db"
// returns a null variable handle while still reporting the resource. The handles are acquired
// here, and addOperator releases them.
Handle* QelVariable::acquireHandle(const char* text, QelResource*& resource, Handle*& resourceId) {
  resource = nullptr;
  resourceId = nullptr;
  if (!text || !dictionary()) return nullptr;
  std::string variable = text;
  if (const char* at = std::strchr(text, '@')) {
    variable.assign(text, size_t(at - text));
    const char* name = at + 1;
    QelStructure* s = structure();
    resource = s ? s->locateResource(name) : nullptr;
    if (!resource) resourceId = dictionary()->acquireHandle(name);
  }
  return variable.empty() ? nullptr : dictionary()->acquireHandle(variable.c_str());
}

// --- Building operator lists ---

Operator* Correlation::addGlobalOperator(unsigned attr, Handle* lsVar, Handle* rsVar, unsigned rsConst,
                                         QelResource* lsResource, QelResource* rsResource, Handle* lsResourceId,
                                         Handle* rsResourceId, CompoundOperator* compound) {
  // The name of a resolved resource is dropped here, so each side starts with either a pointer or
  // a name, not both. The other methods of the operator tell a missing resource from an unnamed
  // one by this.
  auto* o = new GlobalOperator(attr, lsVar, rsVar, rsConst, lsResource, rsResource, lsResource ? nullptr : lsResourceId,
                               rsResource ? nullptr : rsResourceId);
  o->setupDependencies(this);
  (compound ? compound : iv_pCompoundOperator)->addOperator(o);
  QelStructure* s = structure();
  // Each side is counted by itself: if both sides name the same missing resource, the count rises
  // by two. The operator's restoreDependency takes it down again side by side, so the two must
  // keep the same way of counting.
  for (Handle* missing : {lsResource ? nullptr : lsResourceId, rsResource ? nullptr : rsResourceId}) {
    if (!missing) continue;
    ++iv_uNumOfBrokenVarDependencies;
    if (s) s->addBrokenDependency(missing, asResourceDependent(this));
  }
  return o;
}

Correlation::CompoundOperator* Correlation::addOperator(unsigned attr, const char* lhs, const char* rhs, unsigned rsConst,
                                                        CompoundOperator* compound) {
  CompoundOperator* list = compound ? compound : iv_pCompoundOperator;
  // With neither operand given, any operation but opSet (the bits of attr above the low eight)
  // opens a nested list, and the result is handed back so that later operators can go into it. An
  // opSet without operands is still an ordinary operator.
  if (!lhs && !rhs && (attr >> 8) != Operator::opSet) return addCompoundOperator(attr, list);
  QelResource *lsRes, *rsRes;
  Handle *lsResId, *rsResId;
  Handle* lsVar = QelVariable::acquireHandle(lhs, lsRes, lsResId);
  Handle* rsVar = QelVariable::acquireHandle(rhs, rsRes, rsResId);
  // One side naming a resource, found or not, is enough to make the whole operator global; a side
  // without '@' then still reads the resource being evaluated.
  if (lsRes || rsRes || lsResId || rsResId) {
    addGlobalOperator(attr, lsVar, rsVar, rsConst, lsRes, rsRes, lsResId, rsResId, list);
  } else {
    addLocalOperator(attr, lsVar, rsVar, rsConst, list);
  }
  // Gives back what the two acquireHandle calls took. This must come after the operator is built,
  // since it is built from these handles.
  for (Handle* h : {lsVar, rsVar, lsResId, rsResId}) QelVariable::releaseHandle(h);
  return list;
}

Correlation::CompoundOperator* Correlation::closeCompoundOperator(CompoundOperator* current) {
  CompoundOperator* list = current ? current : iv_pCompoundOperator;
  // A closer without an open list is ignored: the outermost list stays current.
  return list->getOuterCompoundOperator() ? list->getOuterCompoundOperator() : list;
}

Correlation::CompoundOperator* Correlation::addOperatorRecord(const QelCorrelationDescriptor::Operator& o,
                                                              CompoundOperator* current) {
  CompoundOperator* list = current ? current : iv_pCompoundOperator;
  // The closing mark has to be tested first: a closing record carries no variables, just like the
  // record that opens a list, and the test on null variables below would take it for an opener.
  if (o.uAttr == cuCloseMark) return closeCompoundOperator(list);
  QelImmStr::Dictionary* dy = dict();
  // These handles are located, not acquired, so nothing is released at the end, unlike in
  // addOperator.
  Handle* lsVar = dy->locateHandle(o.hLsVarId);
  Handle* rsVar = dy->locateHandle(o.hRsVarId);
  if (!lsVar && !rsVar && (o.uAttr >> 8) != Operator::opSet) return addCompoundOperator(o.uAttr, list);
  Handle* lsResId = dy->locateHandle(o.hLsResId);
  Handle* rsResId = dy->locateHandle(o.hRsResId);
  if (lsResId || rsResId) {
    QelStructure* s = structure();
    // Resources are looked up afresh by name, whatever their state was when the record was
    // written. One that is absent now, or a missing structure, leaves a null pointer, and
    // addGlobalOperator then counts that side as broken.
    QelResource* lsRes = lsResId && s ? s->locateResource(lsResId) : nullptr;
    QelResource* rsRes = rsResId && s ? s->locateResource(rsResId) : nullptr;
    addGlobalOperator(o.uAttr, lsVar, rsVar, o.uRsConst, lsRes, rsRes, lsResId, rsResId, list);
  } else {
    addLocalOperator(o.uAttr, lsVar, rsVar, o.uRsConst, list);
  }
  return list;
}

void Correlation::setHistoryMsg(int index, const char* message) {
  // The interned string lives until the end of this method, so its handle is valid throughout the
  // call to the other overload. A null message passes a null handle.
  QelImmStr h(message, dict());
  setHistoryMsg(index, message ? h.getHandle() : nullptr);
}

// --- Operand resources ---

void Correlation::breakDependency(QelResource* r) {
  // Variables are reset only on the way from whole to broken, and before the operators let go of
  // their resource pointers. While the count is already above zero, a further loss does not reset
  // them again.
  if (iv_uNumOfBrokenVarDependencies == 0) iv_pTrigger->resetVariables(this);
  const unsigned before = iv_uNumOfBrokenVarDependencies;
  iv_pCompoundOperator->breakDependency(this, r);
  // The count is compared with its earlier value so that the correlation is registered only if an
  // operator really used the resource, and once per call even when several sides did.
  if (iv_uNumOfBrokenVarDependencies != before && structure()) {
    structure()->addBrokenDependency(r->getId().getHandle(), asResourceDependent(this));
  }
}

void Correlation::restoreDependency(QelResource* r) {
  iv_pCompoundOperator->restoreDependency(this, r);
  if (QelStructure* s = structure()) s->removeBrokenDependency(r->getId().getHandle(), asResourceDependent(this));
  // Evaluation is queued only when no operand is missing any more. With two resources gone the
  // count is 2: the first to return brings it to 1 and queues nothing, the second brings it to 0
  // and queues the correlation.
  if (iv_uNumOfBrokenVarDependencies == 0 && structure()) structure()->addForGlobalEvaluation(this);
}

// --- Global operators ---

namespace {
// Reads one side of an operator: the named resource wins over the one being evaluated, and a side
// without a variable counts as 0. If own is null and var is not, evaluated must not be null.
int sideValue(QelResource* own, QelResource* evaluated, Handle* var) {
  if (!var) return 0;
  return int((own ? own : evaluated)->getVariable(var));
}
}  // namespace

Handle* GlobalOperator::getLsResourceId() const {
  // Answers with the name in either state, resolved or missing, so the saved form keeps the
  // resource of a broken operand too.
  return iv_pLsResource ? iv_pLsResource->getId().getHandle() : iv_strLsResourceId.getHandle();
}

Handle* GlobalOperator::getRsResourceId() const {
  return iv_pRsResource ? iv_pRsResource->getId().getHandle() : iv_strRsResourceId.getHandle();
}

int GlobalOperator::evaluate(QelResource* r, Correlation*) {
  const int l = sideValue(iv_pLsResource, r, getLsVar());
  // The constant is used only when there is no right-hand variable; buildExpression makes the same
  // choice when it prints the operator.
  const int rv = getRsVar() ? sideValue(iv_pRsResource, r, getRsVar()) : int(getRsConst());
  return compare(getOperation(), l, rv);
}

void GlobalOperator::evaluate(QelResource* r, Correlation*, int& acc) {
  const int l = sideValue(iv_pLsResource, r, getLsVar());
  const int rv = getRsVar() ? sideValue(iv_pRsResource, r, getRsVar()) : int(getRsConst());
  accumulate(getOperation(), acc, l, rv);
}

// A side is registered in one of three ways. With a resolved resource, this operator becomes a
// dependent of the variable there; with no resource named, the correlation depends on the variable
// through its own trigger; with a missing resource nothing is registered until restoreDependency.
void GlobalOperator::setupDependencies(Correlation* c) {
  iv_pCorrelation = c;
  if (iv_pLsResource) {
    if (getLsVar()) iv_pLsResource->addVariableDependent(getLsVar(), this);
  } else if (iv_strLsResourceId.isNull() && getLsVar()) {
    c->getTrigger()->addDependency(getLsVar(), c);
  }
  if (iv_pRsResource) {
    if (getRsVar()) iv_pRsResource->addVariableDependent(getRsVar(), this);
  } else if (getRsVar() && iv_strRsResourceId.isNull()) {
    c->getTrigger()->addDependency(getRsVar(), c);
  }
}

// Must take the same branches as setupDependencies, so the resource pointers and saved names have
// to be still in place when this runs.
void GlobalOperator::cleanupDependencies(Correlation* c) {
  if (iv_pLsResource) {
    if (getLsVar()) iv_pLsResource->removeVariableDependent(getLsVar(), this);
  } else if (iv_strLsResourceId.isNull() && getLsVar()) {
    c->getTrigger()->removeDependency(getLsVar(), c);
  }
  if (iv_pRsResource) {
    if (getRsVar()) iv_pRsResource->removeVariableDependent(getRsVar(), this);
  } else if (getRsVar() && iv_strRsResourceId.isNull()) {
    c->getTrigger()->removeDependency(getRsVar(), c);
  }
}

void GlobalOperator::breakDependency(Correlation* c, QelResource* r) {
  if (iv_pLsResource == r) {
    // The name is saved before the pointer is cleared, because restoreDependency finds the side
    // again by that name alone. Both sides are checked, so an operator using the resource twice
    // adds two to the count.
    iv_strLsResourceId.setHandle(r->getId().getHandle());
    if (getLsVar()) r->removeVariableDependent(getLsVar(), this);
    iv_pLsResource = nullptr;
    c->countBrokenDependencies(1);
  }
  if (iv_pRsResource == r) {
    iv_strRsResourceId.setHandle(r->getId().getHandle());
    if (getRsVar()) r->removeVariableDependent(getRsVar(), this);
    iv_pRsResource = nullptr;
    c->countBrokenDependencies(1);
  }
}

void GlobalOperator::restoreDependency(Correlation* c, QelResource* r) {
  Handle* id = r->getId().getHandle();
  // Names are interned, so comparing handles is enough. The pointer takes the place of the name,
  // which is cleared so that the side no longer counts as missing.
  if (!iv_strLsResourceId.isNull() && iv_strLsResourceId.getHandle() == id) {
    if (getLsVar()) r->addVariableDependent(getLsVar(), this);
    iv_strLsResourceId.setToNull();
    iv_pLsResource = r;
    c->countBrokenDependencies(-1);
  }
  if (!iv_strRsResourceId.isNull() && iv_strRsResourceId.getHandle() == id) {
    if (getRsVar()) r->addVariableDependent(getRsVar(), this);
    iv_strRsResourceId.setToNull();
    iv_pRsResource = r;
    c->countBrokenDependencies(-1);
  }
}

void GlobalOperator::variableChanged(QelVariable::ChangeDescriptor* change) {
  // A named resource's variable is read by the correlation on every resource of its trigger.
  QelVariable::ChangeDescriptor everywhere(change->hVariableId, nullptr);
  if (iv_pCorrelation) iv_pCorrelation->variableChanged(&everywhere);
}

void GlobalOperator::breakDependency(QelResource* r) {
  // The loss is passed up to the correlation instead of being handled here, so that its whole
  // operator tree drops the resource and the broken count and registration stay in step. The call
  // comes back to this operator through the overload taking a correlation.
  if (iv_pCorrelation) iv_pCorrelation->breakDependency(r);
}

// Prints "load@db" for a resolved resource, "load@BROKEN< db >" for a missing one and plain "load"
// when no resource is named.
void GlobalOperator::expressionSide(IString& out, Handle* var, QelResource* res, const QelImmStr& missing) const {
  out += QelImmStr::getText(var).c_str();
  if (res) {
    out += "@";
    out += QelImmStr::getText(res->getId().getHandle()).c_str();
  } else if (!missing.isNull()) {
    out += "@BROKEN< ";
    out += QelImmStr::getText(missing.getHandle()).c_str();
    out += " >";
  }
}

void GlobalOperator::buildExpression(IString& out) const {
  expressionSide(out, getLsVar(), iv_pLsResource, iv_strLsResourceId);
  out += getMnemonic();
  if (getRsVar()) {
    expressionSide(out, getRsVar(), iv_pRsResource, iv_strRsResourceId);
  } else {
    appendConstant(out);
  }
  out += " } ";
}

// --- Saved form ---

void Correlation::setupPersistentDescriptor(QelCorrelationDescriptor* d) const {
  d->hId = QelImmStr::getPersistentHandle(getId());
  d->uStateModel = getStateModel();
  d->hVariableId = QelImmStr::getPersistentHandle(getVariable());
  for (int i = 0; i < 2; ++i) d->hActionId[i] = QelImmStr::getPersistentHandle(getActionId(i));
  d->uEvaluationRank = getEvaluationRank();
  for (unsigned i = 0; i < 3; ++i) d->hHistoryMsgId[i] = QelImmStr::getPersistentHandle(getHistoryMsg(i));
  {
    QelPersistentDescriptorSection<QelCorrelationDescriptor::Operator, 4>::SetupCursor c(d->operatorSection);
    struct Writer {
      decltype(c)& cursor;
      void write(const CompoundOperator& list) {
        // Flattens the tree into records in order: a nested list becomes an opening record, its
        // contents and a closing mark. The list A, (B, C), D is written as six records: A, open,
        // B, C, close, D. addOperatorRecord relies on this order to rebuild the nesting.
        for (Operator* o : list.getOperators()) {
          if (auto* nested = dynamic_cast<CompoundOperator*>(o)) {
            *cursor.addElement() = {o->getAttr(), nullptr, nullptr, 0, nullptr, nullptr};
            write(*nested);
            *cursor.addElement() = {cuCloseMark, nullptr, nullptr, 0, nullptr, nullptr};
          } else if (auto* global = dynamic_cast<GlobalOperator*>(o)) {
            *cursor.addElement() = {o->getAttr(), QelImmStr::getPersistentHandle(global->getLsVar()),
                                    QelImmStr::getPersistentHandle(global->getRsVar()), global->getRsConst(),
                                    QelImmStr::getPersistentHandle(global->getLsResourceId()),
                                    QelImmStr::getPersistentHandle(global->getRsResourceId())};
          } else if (auto* local = dynamic_cast<LocalOperator*>(o)) {
            *cursor.addElement() = {o->getAttr(), QelImmStr::getPersistentHandle(local->getLsVar()),
                                    QelImmStr::getPersistentHandle(local->getRsVar()), local->getRsConst(), nullptr,
                                    nullptr};
          }
        }
      }
    } writer{c};
    // The outermost list gets no opening or closing record of its own; restoring starts in the
    // correlation's existing outermost list.
    writer.write(*iv_pCompoundOperator);
  }
  {
    QelPersistentDescriptorSection<QelCorrelationDescriptor::TriggerId, 4>::SetupCursor c(d->requiredTriggersSection);
    for (Handle* h : getRequiredTriggerIds()) c.addElement()->hId = QelImmStr::getPersistentHandle(h);
  }
  d->hRelationshipId = nullptr;
  d->uRelationshipDir = 0;
}

void Correlation::restoreFromDescriptor(const QelCorrelationDescriptor* d) {
  QelImmStr::Dictionary* dy = dict();
  // For a two-state correlation slots 0, 1, 2 go in as indexes 0, 1, 2; for other state models
  // they go in as -1, 0, 1.
  for (int i = 0; i < 3; ++i) {
    // Slots are stored as they are; setHistoryMsg takes an index relative to the state model.
    setHistoryMsg(getStateModel() == twoStateCorrelation ? i : i - 1, dy->locateHandle(d->hHistoryMsgId[i]));
  }
  QelStructure* s = structure();
  for (int i : {1, 0}) {
    Handle* id = dy->locateHandle(d->hActionId[i]);
    if (!id) continue;
    // A procedure that cannot be found leaves a null action, but its id is still handed to
    // setAction.
    QelStructure::Procedure* p = s ? s->locateProcedure(id) : nullptr;
    setAction(i, p ? static_cast<QelTrigger::Action*>(p) : nullptr, id);
  }
  CompoundOperator* current = iv_pCompoundOperator;
  using Section = QelPersistentDescriptorSection<QelCorrelationDescriptor::Operator, 4>;
  // The list returned for one record receives the next, so the records must be read in the order
  // they were written.
  for (Section::RestoreCursor c(d->operatorSection); c.isValid(); c.setToNext()) {
    current = addOperatorRecord(*c.element(), current);
  }
  using Triggers = QelPersistentDescriptorSection<QelCorrelationDescriptor::TriggerId, 4>;
  for (Triggers::RestoreCursor c(d->requiredTriggersSection); c.isValid(); c.setToNext()) {
    addRequiredTrigger(dy->locateHandle(c.element()->hId));
  }
}
