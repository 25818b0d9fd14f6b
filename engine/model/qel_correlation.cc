// Triggers' correlations, their evaluation queues, required triggers and operators.
#include "engine/model/qel_correlation.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <typeinfo>
#include <vector>

#include "engine/core/qel_structure.h"
#include "engine/model/qel_relationship_correlations.h"

using Correlation = QelTrigger::Correlation;
using Operator = Correlation::Operator;

namespace {
// Null when no structure is current. The callers below test for that, so triggers and correlations
// can be built and torn down without one; queuing with the structure is then left out.
QelStructure* structure() { return QelStructure::current; }
}  // namespace

Correlation::CompoundOperator::Factory Correlation::CompoundOperator::cv_factory;
Correlation::LocalOperator::Factory Correlation::LocalOperator::cv_factory;

// --- Trigger ---

QelTrigger::~QelTrigger() { cleanup(); }

Correlation* QelTrigger::locateCorrelation(QelImmStr::Handle* id) const {
  auto it = id ? iv_collOfCorrelations.find(id) : iv_collOfCorrelations.end();
  return it == iv_collOfCorrelations.end() ? nullptr : it->second;
}

Correlation* QelTrigger::locateCorrelation(const char* id) const {
  return id && QelVariable::dictionary() ? locateCorrelation(QelVariable::dictionary()->locateHandle(id)) : nullptr;
}

// The old correlation of this id goes first: its destructor takes its entry out of the map, and
// the new entry is then made with the new correlation's own id handle as key. Adding the same
// correlation again deletes nothing. With fNoGlobalEvaluation set, queuing is left to the caller.
void QelTrigger::addOrReplaceCorrelation(Correlation* c, int fNoGlobalEvaluation) {
  if (Correlation* old = locateCorrelation(c->getId()); old && old != c) {
    old->getCorrelationFactory()->deleteCorrelation(old);
  }
  iv_collOfCorrelations[c->getId()] = c;
  ++iv_uCorrelationsVersion;
  if (!fNoGlobalEvaluation && structure()) structure()->addForGlobalEvaluation(c);
}

void QelTrigger::removeCorrelation(Correlation* c) {
  auto it = iv_collOfCorrelations.find(c->getId());
  // The second test keeps a correlation on its way out from removing another that has taken over
  // its id.
  if (it == iv_collOfCorrelations.end() || it->second != c) return;
  iv_collOfCorrelations.erase(it);
  ++iv_uCorrelationsVersion;
}

// A change to the set builds a new vector instead of altering the old one, so a caller still
// walking the list it was given is not disturbed. The shared pointer keeps the list alive, not the
// correlations in it.
QelTrigger::CorrelationList QelTrigger::correlationsInOrder() const {
  if (!iv_pCorrelationsInOrder || iv_uInOrderVersion != iv_uCorrelationsVersion) {
    auto list = std::make_shared<std::vector<Correlation*>>();
    list->reserve(iv_collOfCorrelations.size());
    for (const auto& [id, c] : iv_collOfCorrelations) list->push_back(c);
    iv_pCorrelationsInOrder = std::move(list);
    iv_uInOrderVersion = iv_uCorrelationsVersion;
  }
  return iv_pCorrelationsInOrder;
}

// The guards hold only while the correlations, the operators, the procedure definitions and the
// dictionary are those they were decided from; a change to one of the four makes them stale.
inline bool QelTrigger::guardsCurrent() const {
  const QelStructure* s = structure();
  return iv_uGuardVersion == iv_uCorrelationsVersion && iv_uGuardEdits == Correlation::Operator::editCount() &&
         iv_uGuardProcedures == (s ? s->getProcedureDefinitions() : 0) && iv_pGuardDictionary == QelVariable::dictionary();
}

void QelTrigger::refreshGuards() {
  if (!guardsCurrent()) decideGuards();
}

void QelTrigger::decideGuards() {
  QelStructure* s = structure();
  // Both counters are read before deciding and stored after it, so an operator or procedure
  // changed in between leaves an old stamp and the next check decides again.
  const uint64_t edits = Correlation::Operator::editCount();
  const uint64_t procedures = s ? s->getProcedureDefinitions() : 0;
  QelImmStr::Dictionary* d = QelVariable::dictionary();
  const CorrelationList all = correlationsInOrder();
  for (Correlation* c : *all) c->decideGuard();
  iv_uGuardEdits = edits;
  iv_uGuardProcedures = procedures;
  iv_pGuardDictionary = d;
  iv_uGuardVersion = iv_uCorrelationsVersion;
}

void QelTrigger::addForEvaluation(QelResource* r) {
  const CorrelationList all = correlationsInOrder();
  refreshGuards();
  GuardValues guards(this, r);
  for (Correlation* c : *all) {
    if (!spare(c, r, guards)) c->addForEvaluation(r);
  }
}

// A pair of correlation and resource is spared when a guard is already false, the pair is not
// queued, the correlation's value stays false there and the structure agrees. The three functions
// split these tests so that variable walks can enter at spareAwaiting, after awaitsChangeAt has
// covered the queue.
bool QelTrigger::spare(Correlation* c, QelResource* r, GuardValues& guards) {
  return c->guardFalse(guards) && spareUnqueued(c, r);
}

bool QelTrigger::spareUnqueued(Correlation* c, QelResource* r) {
  return !c->addedForGlobalEvaluation() && !c->isQueuedFor(r) && spareAwaiting(c, r);
}

bool QelTrigger::spareAwaiting(Correlation* c, QelResource* r) {
  QelStructure* s = structure();
  return s && c->staysFalseAt(r) && s->spareLocalEvaluation(c, r);
}

// Equal guards share one index, so the search comes before the append. Indexes handed out earlier
// stay valid because this function only appends.
int QelTrigger::guardIndex(const Guard& g) {
  auto at = std::find(iv_collOfGuards.begin(), iv_collOfGuards.end(), g);
  if (at != iv_collOfGuards.end()) return int(at - iv_collOfGuards.begin());
  iv_collOfGuards.push_back(g);
  return int(iv_collOfGuards.size() - 1);
}

bool QelTrigger::GuardValues::work(int index) const {
  const Guard& g = iv_pTrigger->iv_collOfGuards[size_t(index)];
  bool value;
  if (!g.list.empty()) {
    value = runSteps(g.list.data(), 0, unsigned(g.list.size()), iv_pResource) != 0;
  } else {
    const int l = int(iv_pResource->variableNumberOf(g.ls));
    const int rv = g.rs ? int(iv_pResource->variableNumberOf(g.rs)) : int(g.rsConst);
    // The operation sits above the low 8 bits of attr, the relation flags below. Both sides are
    // turned into int first, so the constant 0xFFFFFFFF becomes -1.
    value = Correlation::LocalOperator::compare(g.attr >> 8, l, rv);
  }
  return value != ((g.attr & Operator::relNOT) != 0);
}

int QelTrigger::removeFromEvaluation(QelResource* r, int fDeleted) {
  int any = 0;
  // The results are joined with |=, not ||, so a first success does not keep the other
  // correlations from being asked.
  for (auto& [id, c] : iv_collOfCorrelations) any |= c->removeFromEvaluation(r, fDeleted);
  return any;
}

void QelTrigger::cleanup() {
  while (!iv_collOfCorrelations.empty()) {
    Correlation* c = iv_collOfCorrelations.begin()->second;
    c->getCorrelationFactory()->deleteCorrelation(c);
    // A correlation that did not leave on its own is taken out, so the loop ends.
    auto it = iv_collOfCorrelations.begin();
    if (it != iv_collOfCorrelations.end() && it->second == c) removeCorrelation(c);
  }
}

// Files the correlation under the handle the variable dictionary has for this text, because
// variableChanged looks readers up by that canonical handle; a handle from another dictionary
// would not be found.
void QelTrigger::addDependency(QelImmStr::Handle* variableId, Correlation* c) {
  if (!variableId) return;
  QelImmStr key;
  QelImmStr::Dictionary* d = QelVariable::dictionary();
  if (d && QelImmStr::getDictionary(variableId) != d) {
    key.setText(QelImmStr::getText(variableId).c_str(), d);
  } else {
    key.setHandle(variableId);
  }
  Readers& readers = iv_varDependencies[key.getHandle()];
  if (readers.key.isNull()) readers.key = key;
  // A correlation that names a variable on both sides of one comparison is listed twice here;
  // removeDependency takes out one entry per call, so setups and cleanups must match in number.
  readers.list.push_back(c);
  retireWalk(readers);
  const unsigned b = readFilterBit(key.getHandle());
  // Bit b lives in word b / 64 at position b % 64: 130 sets bit 2 of word 2. removeDependency
  // leaves the bit set, so the filter may let a variable through that is no longer read, which
  // costs a failed lookup, but it does not turn away one that is.
  iv_aReadFilter[b >> 6] |= uint64_t(1) << (b & 63);
}

void QelTrigger::removeDependency(QelImmStr::Handle* variableId, Correlation* c) {
  QelImmStr::Handle* key = QelVariable::canonicalHandle(variableId);
  Readers* readers = iv_varDependencies.find(key);
  if (!readers) return;
  std::vector<Correlation*>& list = readers->list;
  if (auto at = std::find(list.begin(), list.end(), c); at != list.end()) list.erase(at);
  retireWalk(*readers);
  if (list.empty()) iv_varDependencies.erase(key);
}

// While a walk is under way some caller may be iterating over this one, so it is put aside instead
// of freed; readersChanged drops the retired walks when its outermost call ends.
void QelTrigger::retireWalk(Readers& readers) {
  if (readers.walk && iv_uWalksUnderWay) iv_collOfRetiredWalks.push_back(std::move(readers.walk));
  readers.walk.reset();
}

// Splits the readers into plain ones and relationship conditions and lays the latter out by
// direction and relationship. groupEnds holds the index after each group: conditions of
// relationships R1, R2, R1 in one direction become R1, R1, R2 with ends 2 and 3, if R1's handle
// sorts first.
std::unique_ptr<const QelTrigger::ReaderWalk> QelTrigger::makeWalk(const std::vector<Correlation*>& list) {
  auto walk = std::make_unique<ReaderWalk>();
  struct Member {
    int dir;
    QelImmStr::Handle* relationship;
    unsigned came;
    Correlation* c;
  };
  std::vector<Member> conditions;
  for (Correlation* c : list) {
    if (!c->isRelationshipCondition()) {
      walk->plain.push_back(c);
      continue;
    }
    const auto* rc = static_cast<const QelRelationship::Trigger::Correlation*>(c);
    conditions.push_back({int(rc->getDirection()), rc->getRelationshipId(), unsigned(conditions.size()), c});
  }
  // Grouped by relationship (any order of the groups does: a change only queues), each group in
  // the order its members came.
  std::sort(conditions.begin(), conditions.end(), [](const Member& a, const Member& b) {
    if (a.dir != b.dir) return a.dir < b.dir;
    // std::less gives a total order even for unrelated pointers, which a plain < does not promise.
    // The position in came then settles ties, since std::sort does not keep equal members in
    // order.
    if (a.relationship != b.relationship) return std::less<>()(a.relationship, b.relationship);
    return a.came < b.came;
  });
  for (size_t i = 0; i < conditions.size(); ++i) {
    if (i > 0 && (conditions[i].dir != conditions[i - 1].dir || conditions[i].relationship != conditions[i - 1].relationship)) {
      walk->groupEnds.push_back(unsigned(i));
    }
    walk->grouped.push_back(conditions[i].c);
  }
  if (!conditions.empty()) walk->groupEnds.push_back(unsigned(conditions.size()));
  return walk;
}

void QelTrigger::variableChanged(QelVariable::ChangeDescriptor* change) {
  QelImmStr::Handle* key = QelVariable::canonicalHandle(change->hVariableId);
  if (key && mayBeRead(key)) readersChanged(key, change);
}

void QelTrigger::readersChanged(QelImmStr::Handle* key, QelVariable::ChangeDescriptor* change) {
  Readers* found = iv_varDependencies.find(key);
  if (!found) return;
  if (!found->walk) found->walk = makeWalk(found->list);
  // From here on the walk is used and not found: handling a change may add or remove readers and
  // so move or erase the map entry, while the walk itself is at worst retired.
  const ReaderWalk* walk = found->walk.get();
  struct UnderWay {
    QelTrigger* t;
    explicit UnderWay(QelTrigger* trigger) : t(trigger) { ++t->iv_uWalksUnderWay; }
    ~UnderWay() {
      if (--t->iv_uWalksUnderWay == 0 && !t->iv_collOfRetiredWalks.empty()) t->iv_collOfRetiredWalks.clear();
    }
  } underWay(this);
  QelResource* r = change->pResource;
  if (!r) {
    for (Correlation* c : walk->plain) c->variableChanged(change);
    for (Correlation* c : walk->grouped) c->variableChanged(change);
    return;
  }
  if (!walk->plain.empty()) {
    if (!guardsCurrent()) decideGuards();
    GuardValues guards(this, r);
    for (Correlation* c : walk->plain) {
      // Queued already (or globally), or broken: neither the spare nor the queuing would do
      // anything, and its guards are not worked out.
      if (!c->awaitsChangeAt(r)) continue;
      if (c->guardFalse(guards) && spareAwaiting(c, r)) continue;
      c->variableChanged(change);
    }
  }
  // What Correlation::variableChanged does for each, the question whether it applies at the
  // resource asked once per group.
  unsigned from = 0;
  for (const unsigned end : walk->groupEnds) {
    // -1 means not asked yet, 0 ends the group at once and 1 holds for the members that follow.
    // The question is put off until a member still awaits a change, so a group already queued
    // costs none.
    int applies = -1;
    for (unsigned i = from; i < end && applies != 0; ++i) {
      Correlation* c = walk->grouped[i];
      if (!c->awaitsChangeAt(r)) continue;
      if (applies < 0) applies = c->isEvaluationRequired(r) ? 1 : 0;
      if (applies) c->addForEvaluation(r);
    }
    from = end;
  }
}

void QelTrigger::queryCorrelations(QelDataVector::OutMsgTable* table, QelResource* resource) {
  for (auto& [id, c] : iv_collOfCorrelations) {
    // addRow comes first since setData and addBlock fill the newest row, and the required triggers
    // come last because their blocks hang on it. Without a resource the two resource columns stay
    // unset.
    table->addRow();
    queryCorrelationInfo(c, table);
    if (c->getStateModel() != Correlation::twoStateCorrelation) table->setData(0xE020, nullptr, unsigned(c->getStateModel()));
    IString expr;
    c->buildExpression(expr);
    table->setData(0xE041, nullptr, expr.c_str());
    table->setData(0xE051, nullptr, c->getActionId(1));
    table->setData(0xE061, nullptr, c->getActionId(0));
    if (resource) {
      table->setData(0x1011, nullptr, resource->getId().getHandle());
      table->setData(0xE030, nullptr, resource->getVariable(c->getVariable()));
    }
    c->queryRequiredTriggersStatus(table);
  }
}

void QelTrigger::queryCorrelationInfo(Correlation* c, QelDataVector::OutMsgTable* table) {
  table->setData(0xD011, nullptr, iv_strId.getHandle());
  table->setData(0xD021, nullptr, iv_strDescription.getHandle());
  table->setData(0xE011, nullptr, c->getId());
}

// --- Correlation ---

Correlation::Correlation(QelTrigger* trigger, Handle* id, const char* prefix, StateModel model, unsigned rank)
    : iv_strId(id),
      iv_pTrigger(trigger),
      iv_stateModel(model),
      iv_uEvaluationRank(rank),
      iv_pCompoundOperator(new CompoundOperator(unsigned(Operator::opSet) << 8, nullptr)) {
  // Numbers correlations from 1 in the order they are made, across all triggers. Relaxed order is
  // enough, as fetch_add alone makes the numbers unique.
  static std::atomic<uint64_t> created{0};
  iv_uCreation = created.fetch_add(1, std::memory_order_relaxed) + 1;
  if (prefix) {
    std::string v = prefix;
    v += QelImmStr::getText(id).c_str();
    iv_strVariable = QelImmStr(v.c_str(), QelVariable::dictionary());
  } else {
    iv_strVariable.setHandle(id);
  }
}

// cleanup walks the operators to drop their dependencies, so it must run before
// iv_pCompoundOperator is deleted, and it needs the trigger. Leaving the map and telling the
// structure follow while the id is still valid.
Correlation::~Correlation() {
  cleanup(0);
  iv_pTrigger->removeCorrelation(this);
  if (QelStructure* s = structure()) s->correlationDestroyed(this);
  delete iv_pCompoundOperator;
}

void Correlation::setEvaluationRank(unsigned rank) {
  if (rank == iv_uEvaluationRank) return;
  QelStructure* s = structure();
  if (s && s->addedForEvaluation(this)) {
    // A queued correlation is taken out under its old rank and queued again under the new one.
    // Whether it was queued globally is noted first, because the removal may change the flag.
    const bool global = iv_fAddedForGlobalEvaluation;
    s->removeFromEvaluation(this);
    iv_uEvaluationRank = rank;
    if (global) {
      s->addForGlobalEvaluation(this);
    } else {
      s->addForLocalEvaluation(this);
    }
    return;
  }
  iv_uEvaluationRank = rank;
}

void Correlation::setHistoryMsg(int index, Handle* message) {
  // Two-state correlations use index 0 and 1 as slots 0 and 1; the others count from -1, so -1, 0
  // and 1 become 0, 1 and 2. An index outside the slots is ignored.
  const int slot = iv_stateModel == twoStateCorrelation ? index : index + 1;
  if (slot >= 0 && slot < 3) iv_strHistoryMsg[slot].setHandle(message);
}

Operator* Correlation::addLocalOperator(unsigned attr, Handle* lsVar, Handle* rsVar, unsigned rsConst,
                                        CompoundOperator* compound) {
  auto* o = new LocalOperator(attr, lsVar, rsVar, rsConst);
  o->setupDependencies(this);
  (compound ? compound : iv_pCompoundOperator)->addOperator(o);
  return o;
}

Correlation::CompoundOperator* Correlation::addCompoundOperator(unsigned attr, CompoundOperator* compound) {
  CompoundOperator* outer = compound ? compound : iv_pCompoundOperator;
  auto* o = new CompoundOperator(attr, outer);
  outer->addOperator(o);
  return o;
}

void Correlation::buildExpression(IString& out) const { iv_pCompoundOperator->buildExpression(out); }

void Correlation::addForEvaluation(QelResource* r) {
  // insert fails for a resource already waiting, so the structure hears of each pair once until it
  // is evaluated or removed.
  if (iv_fAddedForGlobalEvaluation || !iv_collForEvaluation.insert(r)) return;
  if (structure()) structure()->addForLocalEvaluation(this, r);
}

// With every step of the outer list joined by AND, any one of them that is false makes the
// value false (it skips those after it, and one before it false would have skipped it): the
// steps that compare variables of the resource are the guards, also in a list the flat program
// cannot stand for (one that reads another resource), and so is the last step when it is a list
// in parentheses of such comparisons only (run as the flat program runs it: pure reads of the
// resource). A list elsewhere is left out: those of the deck mostly hold, and working them out
// at each change costs more than they spare. A variable a procedure names may be written while a
// spared pair would have been queued, and the evaluation it was spared would then have set it
// back: such a correlation has none.
void Correlation::decideGuard() {
  QelStructure* s = structure();
  // Set first, so that the early returns below leave the correlation without guards.
  iv_uGuards = 0;
  if (!s || !iv_fOperatorsOnly || !QelVariable::dictionary()) return;
  const std::vector<Operator*>& steps = iv_pCompoundOperator->getOperators();
  if (steps.empty()) return;
  for (size_t i = 1; i < steps.size(); ++i) {
    if (!steps[i]->hasAndRelation()) return;
  }
  if (s->procedureNames(iv_strVariable.getHandle())) return;
  iv_hGuardedVariable = QelVariable::canonicalHandle(iv_strVariable.getHandle());
  if (!iv_hGuardedVariable) return;
  std::vector<QelTrigger::Guard> found;
  for (const Operator* o : steps) {
    const std::type_info& kind = typeid(*o);
    // The AND flag is dropped so that the same comparison gives an equal guard whether it stands
    // first or later; NOT stays, as it changes the value.
    const unsigned attr = o->getAttr() & ~unsigned(Operator::relAND);
    if (kind == typeid(CompoundOperator) && o != steps.back()) continue;
    if (kind == typeid(CompoundOperator)) {
      std::vector<Step> list;
      // An empty list is not taken: GuardValues::work would see it as a plain comparison with no
      // left variable.
      if (appendSteps(*static_cast<const CompoundOperator*>(o), list) && !list.empty()) {
        found.push_back({nullptr, nullptr, 0, attr, std::move(list)});
      }
    } else if (kind == typeid(LocalOperator)) {
      const auto* l = static_cast<const LocalOperator*>(o);
      if (l->getLsVar() && readAsIs(l->getLsVar()) && readAsIs(l->getRsVar())) {
        // The constant is set to 0 when a right variable is present, so an unused constant does
        // not make equal guards differ.
        found.push_back({l->getLsVar(), l->getRsVar(), l->getRsVar() ? 0 : l->getRsConst(), attr, {}});
      }
    }
  }
  // The first ones and the last one: a rule's last step is mostly the one that decides.
  if (found.size() > kGuards) {
    found[kGuards - 1] = std::move(found.back());
    found.resize(kGuards);
  }
  for (const QelTrigger::Guard& g : found) iv_aGuards[iv_uGuards++] = iv_pTrigger->guardIndex(g);
}

int Correlation::removeFromEvaluation(QelResource* r, int fDeleted) {
  if (fDeleted) resourceDeleted(r);
  if (iv_fAddedForGlobalEvaluation) return 1;
  if (!iv_collForEvaluation.erase(r)) return 0;
  QelResource::noteCorrelationQueueTaken();
  if (iv_collForEvaluation.empty() && structure()) structure()->removeFromEvaluation(this);
  return 1;
}

void Correlation::evaluate() {
  if (!iv_fAddedForGlobalEvaluation) return;
  iv_pTrigger->evaluateGlobally(this);
}

void Correlation::evaluate(QelResource* r) {
  // With a variable dependency broken no value is set, but the resource still leaves the queue
  // below.
  if (iv_uNumOfBrokenVarDependencies == 0) {
    unsigned value;
    const bool flat = programReady();
    if (iv_stateModel == numericCorrelation) {
      int acc = iv_pCompoundOperator->getInitialValue();
      if (flat) {
        int inner = acc;
        runNumericList(0, unsigned(iv_program.size()), inner, r);
        LocalOperator::combine(iv_pCompoundOperator->getOperation(), acc, inner);
      } else {
        iv_pCompoundOperator->evaluate(r, this, acc);
      }
      value = unsigned(acc);
    } else {
      const int result = flat ? runCondition(0, unsigned(iv_program.size()), r) : iv_pCompoundOperator->evaluate(r, this);
      // The model's number is the value for false and the next one the value for true: a model
      // numbered 2 yields 2 or 3.
      value = unsigned(result ? 1 : 0) + unsigned(iv_stateModel);
    }
    r->setVariable(iv_strVariable.getHandle(), value, static_cast<Handle*>(nullptr), 0, this);
  }
  removeFromEvaluation(r, 0);
}

bool Correlation::makeProgram() {
  // Stamps are taken before the steps are built, so an edit during the work leaves the program
  // looking stale. An unusable program is emptied, as appendSteps may have stopped halfway.
  const uint64_t edits = Operator::editCount();
  QelImmStr::Dictionary* d = QelVariable::dictionary();
  iv_program.clear();
  iv_fProgramUsable = appendSteps(*iv_pCompoundOperator, iv_program);
  if (!iv_fProgramUsable) iv_program.clear();
  iv_program.shrink_to_fit();
  iv_uProgramEdits = edits;
  iv_pProgramDictionary = d;
  return iv_fProgramUsable;
}

// The steps of a list's operators, each compound one followed by its own; false for an operator
// the flat list cannot stand for (it keeps the tree's evaluation then).
bool Correlation::appendSteps(const CompoundOperator& list, std::vector<Step>& program) {
  for (Operator* o : list.getOperators()) {
    // An index and not a reference, because steps appended for a nested list may move the vector's
    // storage.
    const unsigned at = unsigned(program.size());
    if (typeid(*o) == typeid(CompoundOperator)) {
      program.push_back({o->getAttr(), 0, nullptr, nullptr, 0, true});
      if (!appendSteps(*static_cast<CompoundOperator*>(o), program)) return false;
    } else if (typeid(*o) == typeid(LocalOperator)) {
      const auto* l = static_cast<const LocalOperator*>(o);
      if (!readAsIs(l->getLsVar()) || !readAsIs(l->getRsVar())) return false;
      program.push_back({o->getAttr(), 0, l->getLsVar(), l->getRsVar(), l->getRsConst(), false});
    } else {
      return false;
    }
    // end is the index after the step and all nested in it. A, ( B, C ), D becomes steps 0 to 4
    // with ends 1, 4, 3, 4 and 5, and skipping step 1 lands on D.
    program[at].end = unsigned(program.size());
  }
  return true;
}

int Correlation::runCondition(unsigned from, unsigned to, QelResource* r) const {
  return runSteps(iv_program.data(), from, to, r);
}

// The flat counterpart of CompoundOperator::evaluate; both must give the same result, so change
// them together. For A OR B AND C with A true, B is skipped and C alone decides; with A false and
// B false, C is skipped and the result is false. An empty range gives 0.
int QelTrigger::runSteps(const ProgramStep* steps, unsigned from, unsigned to, QelResource* r) {
  int result = 0;
  unsigned i = from;
  while (i < to) {
    const ProgramStep& s = steps[i];
    if (s.compound) {
      result = runSteps(steps, i + 1, s.end, r) ? 1 : 0;
    } else {
      const int l = int(r->variableNumberOf(s.ls));
      const int rv = s.rs ? int(r->variableNumberOf(s.rs)) : int(s.rsConst);
      result = Correlation::LocalOperator::compare(s.attr >> 8, l, rv) ? 1 : 0;
    }
    if (s.attr & Operator::relNOT) result = !result;
    i = s.end;
    while (i < to && (result ? (steps[i].attr & Operator::relAND) == 0 : (steps[i].attr & Operator::relAND) != 0)) {
      i = steps[i].end;
    }
  }
  return result;
}

// The numeric evaluation of every operator of the steps [from, to) into acc.
void Correlation::runNumericList(unsigned from, unsigned to, int& acc, QelResource* r) const {
  for (unsigned i = from; i < to; i = iv_program[i].end) runNumeric(i, acc, r);
}

void Correlation::runNumeric(unsigned at, int& acc, QelResource* r) const {
  const Step& s = iv_program[at];
  if (s.compound) {
    // The nested list starts from its own operation's initial value and is then joined to acc
    // once. TIMES with acc 2 and one member 3 gives inner 1 * 3 = 3 and acc 6; starting from 0
    // would give 0.
    int inner = getNumericEvaluationInitialValue(s.attr >> 8);
    runNumericList(at + 1, s.end, inner, r);
    LocalOperator::combine(s.attr >> 8, acc, inner);
    return;
  }
  const int l = s.ls ? int(r->variableNumberOf(s.ls)) : 0;
  const int rv = s.rs ? int(r->variableNumberOf(s.rs)) : int(s.rsConst);
  LocalOperator::accumulate(s.attr >> 8, acc, l, rv);
}

void Correlation::resetVariables(QelResource* r) { r->resetVariable(iv_strVariable.getHandle(), this); }

void Correlation::addRequiredTrigger(Handle* id) {
  // A repeated id stops here, so one use per id is taken below and cleanupRequiredTriggers gives
  // back exactly that.
  if (!id || !iv_collOfRequiredTriggerIds.insert(id).second) return;
  QelImmStr::incUsage(id);
  QelStructure* s = structure();
  QelResource::Trigger* t = s ? s->locateTrigger(id) : nullptr;
  if (t) {
    if (iv_collOfRequiredTriggers.insert(t).second) {
      iv_pTrigger->linkRequiredTrigger(t, this);
      t->addDependency(getId(), static_cast<QelDependentOn<QelTrigger>*>(this));
    }
  } else if (s) {
    // A trigger not defined yet is filed under its id; restoreDependency links it once it is
    // handed in and lowers the counter again.
    s->addBrokenDependency(id, static_cast<QelDependentOn<QelTrigger>*>(this));
    ++iv_uNumOfBrokenTriDependencies;
  }
}

void Correlation::addRequiredTrigger(const char* id) {
  QelImmStr h(id, QelVariable::dictionary());
  addRequiredTrigger(h.getHandle());
}

void Correlation::linkRequiredTriggers(QelResource* r) {
  if (iv_collOfRequiredTriggers.empty()) return;  // most require none (asked per resource linked)
  std::vector<QelTrigger*> all(iv_collOfRequiredTriggers.begin(), iv_collOfRequiredTriggers.end());
  for (QelTrigger* t : all) t->linkToResource(r, nullptr);
}

void Correlation::unlinkRequiredTriggers(QelResource* r) {
  if (iv_collOfRequiredTriggers.empty()) return;
  std::vector<QelTrigger*> all(iv_collOfRequiredTriggers.begin(), iv_collOfRequiredTriggers.end());
  for (QelTrigger* t : all) t->unlinkFromResource(r, nullptr);
}

void Correlation::cleanupRequiredTriggers() {
  while (!iv_collOfRequiredTriggers.empty()) {
    QelTrigger* t = *iv_collOfRequiredTriggers.begin();
    // The trigger leaves the set before its links are cut, so the loop advances whatever those
    // calls do.
    iv_collOfRequiredTriggers.erase(iv_collOfRequiredTriggers.begin());
    iv_pTrigger->unlinkRequiredTrigger(t, this);
    static_cast<QelResource::Trigger*>(t)->removeDependency(getId(), static_cast<QelDependentOn<QelTrigger>*>(this));
  }
  for (Handle* h : iv_collOfRequiredTriggerIds) QelImmStr::releaseHandle(h);
  iv_collOfRequiredTriggerIds.clear();
}

void Correlation::queryRequiredTriggersStatus(QelDataVector::OutMsgTable* table) const {
  for (QelTrigger* t : iv_collOfRequiredTriggers) table->addBlock(0xE071, t->getId().getHandle());
  for (Handle* id : iv_collOfRequiredTriggerIds) {
    QelStructure* s = structure();
    if (s && !s->locateTrigger(id)) {
      table->addBlock(0xE071, id);
      table->setData(0xE080, nullptr, 1u);
    }
  }
}

void Correlation::breakDependency(QelTrigger* t) {
  ++iv_uNumOfBrokenTriDependencies;
  static_cast<QelResource::Trigger*>(t)->removeDependency(getId(), static_cast<QelDependentOn<QelTrigger>*>(this));
  iv_pTrigger->unlinkRequiredTrigger(t, this);
  // The id stays in iv_collOfRequiredTriggerIds: restoreDependency accepts a trigger only if its
  // id is there.
  if (iv_collOfRequiredTriggers.erase(t) && structure()) {
    structure()->addBrokenDependency(t->getId().getHandle(), static_cast<QelDependentOn<QelTrigger>*>(this));
  }
}

void Correlation::restoreDependency(QelTrigger* t) {
  if (!iv_collOfRequiredTriggerIds.count(t->getId().getHandle()) || iv_collOfRequiredTriggers.count(t)) return;
  iv_collOfRequiredTriggers.insert(t);
  static_cast<QelResource::Trigger*>(t)->addDependency(getId(), static_cast<QelDependentOn<QelTrigger>*>(this));
  iv_pTrigger->linkRequiredTrigger(t, this);
  if (structure()) structure()->removeBrokenDependency(t->getId().getHandle(), static_cast<QelDependentOn<QelTrigger>*>(this));
  if (iv_uNumOfBrokenTriDependencies) --iv_uNumOfBrokenTriDependencies;
}

void Correlation::cleanup(int fDeleteOperators) {
  iv_pCompoundOperator->cleanupDependencies(this);
  QelStructure* s = structure();
  if (iv_uNumOfBrokenTriDependencies && s) {
    // Must come before cleanupRequiredTriggers, which releases these ids and empties the set.
    for (Handle* id : iv_collOfRequiredTriggerIds) s->removeBrokenDependency(id, static_cast<QelDependentOn<QelTrigger>*>(this));
    iv_uNumOfBrokenTriDependencies = 0;
  }
  cleanupRequiredTriggers();
  // With broken variable dependencies the counter is cleared and the variables are left alone;
  // they are also left when the structure itself is going away.
  if (iv_uNumOfBrokenVarDependencies) {
    iv_uNumOfBrokenVarDependencies = 0;
  } else if (!(s && s->isBeingDestroyed())) {
    iv_pTrigger->resetVariables(this);
  }
  if (fDeleteOperators) iv_pCompoundOperator->deleteOperators();
}

void Correlation::resetConfigState() {
  cleanup(1);
  if (structure()) structure()->addForGlobalEvaluation(this);
  setEvaluationRank(0);
  resetAction(0);
  resetAction(1);
  resetHistoryMsg(0);
  resetHistoryMsg(1);
  if (iv_stateModel != twoStateCorrelation) resetHistoryMsg(-1);
}

void Correlation::variableChanged(QelVariable::ChangeDescriptor* change) {
  if (iv_uNumOfBrokenVarDependencies) return;
  if (QelResource* r = change->pResource) {
    if (awaitsChangeAt(r) && isEvaluationRequired(r)) addForEvaluation(r);
  } else if (structure()) {
    structure()->addForGlobalEvaluation(this);
  }
}

int Correlation::getNumericEvaluationInitialValue(unsigned op) {
  // MAX and MIN start at the far end of the range so that a first operand replaces the start: MAX
  // over -5 and -3 gives -3 from INT_MIN, but would give 0 from 0.
  switch (op) {
    case Operator::opMax: return INT_MIN;
    case Operator::opMin: return INT_MAX;
    case Operator::opTimes: return 1;
    default: return 0;
  }
}

// --- Operators ---

const char* Operator::getMnemonic() const {
  switch (getOperation()) {
    case opElement: return " E { ";
    case opLesser: return " < { ";
    case opLesserEquals: return " <= { ";
    case opEquals: return " == { ";
    case opGreaterEquals: return " => { ";
    case opGreater: return " > { ";
    case opPlus: return " + { ";
    case opMinus: return " - { ";
    case opTimes: return " * { ";
    case opDivide: return " / { ";
    case opMax: return " MAX { ";
    case opMin: return " MIN { ";
    case opUnion: return " UNION { ";
    case opIntersect: return " INTERSECT { ";
    case opSet: return " SET { ";
    default: return " ? { ";
  }
}

void Correlation::CompoundOperator::deleteOperators() {
  // The edit count makes programs and guards built from these operators stale; they hold the
  // operators' variable handles and must not be run after the deletion.
  if (!iv_collOfOperators.empty()) noteEdit();
  while (!iv_collOfOperators.empty()) {
    Operator* o = iv_collOfOperators.front();
    iv_collOfOperators.erase(iv_collOfOperators.begin());
    o->getFactory()->deleteOperator(o);
  }
}

// Left to right with short cut and no precedence: after a true value operators joined by OR are
// skipped up to the next AND; after a false one operators joined by AND up to the next OR.
int Correlation::CompoundOperator::evaluate(QelResource* r, Correlation* c) {
  int result = 0;
  size_t i = 0;
  while (i < iv_collOfOperators.size()) {
    Operator* o = iv_collOfOperators[i];
    result = o->evaluate(r, c) ? 1 : 0;
    // NOT is applied before the skipping, so for a false A, NOT A counts as true and the OR
    // operators after it are skipped.
    if (o->hasNotRelation()) result = !result;
    ++i;
    while (i < iv_collOfOperators.size() &&
           (result ? iv_collOfOperators[i]->hasOrRelation() : iv_collOfOperators[i]->hasAndRelation())) {
      ++i;
    }
  }
  return result;
}

namespace {
int divide(int a, int b) {
  // Division by zero gives the largest int, whatever the sign of a. INT_MIN / -1 overflows, which
  // is undefined in C++, so it is answered with INT_MIN, the wrapped result.
  if (b == 0) return 0x7FFFFFFF;
  if (a == INT_MIN && b == -1) return INT_MIN;
  return a / b;
}
// Arithmetic goes through unsigned because signed overflow is undefined; 0x7FFFFFFF + 1 thus wraps
// to INT_MIN.
unsigned u(int v) { return static_cast<unsigned>(v); }
int wrap(unsigned v) { return static_cast<int>(v); }
}  // namespace

void Correlation::CompoundOperator::evaluate(QelResource* r, Correlation* c, int& acc) {
  int inner = getInitialValue();
  for (Operator* o : iv_collOfOperators) o->evaluate(r, c, inner);
  LocalOperator::combine(getOperation(), acc, inner);
}

void Correlation::LocalOperator::combine(unsigned op, int& acc, int inner) {
  switch (op) {
    case opPlus: acc = wrap(u(acc) + u(inner)); break;
    case opMinus: acc = wrap(u(acc) - u(inner)); break;
    case opTimes: acc = wrap(u(acc) * u(inner)); break;
    case opDivide: acc = divide(acc, inner); break;
    case opMax: if (inner > acc) acc = inner; break;
    case opMin: if (inner < acc) acc = inner; break;
    case opUnion: acc = wrap(u(acc) | u(inner)); break;
    case opIntersect: acc = wrap(u(acc) & u(inner)); break;
    case opSet: acc = inner; break;
    default: break;
  }
}

void Correlation::CompoundOperator::setupDependencies(Correlation* c) {
  for (Operator* o : iv_collOfOperators) o->setupDependencies(c);
}

void Correlation::CompoundOperator::cleanupDependencies(Correlation* c) {
  for (Operator* o : iv_collOfOperators) o->cleanupDependencies(c);
}

void Correlation::CompoundOperator::breakDependency(Correlation* c, QelResource* r) {
  for (Operator* o : iv_collOfOperators) o->breakDependency(c, r);
}

void Correlation::CompoundOperator::restoreDependency(Correlation* c, QelResource* r) {
  for (Operator* o : iv_collOfOperators) o->restoreDependency(c, r);
}

void Correlation::CompoundOperator::buildExpression(IString& out) const {
  out += "( ";
  bool first = true;
  for (Operator* o : iv_collOfOperators) {
    // The relation is printed before an operator and left out for the first, which has nothing to
    // its left. An equality with constant 5 and a comparison with variable C read ( A == { 0x5 }
    // AND B > { C } ).
    if (!first) out += o->hasOrRelation() ? "OR " : "AND ";
    first = false;
    if (o->hasNotRelation()) out += "NOT ";
    o->buildExpression(out);
  }
  out += iv_pOuter ? ") " : ")";
}

void Correlation::LocalOperator::accumulate(unsigned op, int& acc, int l, int rv) {
  // A right side of 0 counts as absent for times, divide and intersect: TIMES with acc 2, left 3,
  // right 0 gives 6, not 0. Otherwise divide uses the sum of both, so acc 20 with 3 and 2 gives 4.
  switch (op) {
    case opPlus: acc = wrap(u(acc) + u(l) + u(rv)); break;
    case opMinus: acc = wrap(u(acc) - (u(l) + u(rv))); break;
    case opTimes: acc = wrap(rv != 0 ? u(acc) * u(l) * u(rv) : u(acc) * u(l)); break;
    case opDivide: acc = rv == 0 ? divide(acc, l) : divide(acc, wrap(u(l) + u(rv))); break;
    case opMax: acc = std::max({acc, l, rv}); break;
    case opMin: acc = std::min({acc, l, rv}); break;
    case opUnion: acc = wrap(u(acc) | u(l) | u(rv)); break;
    case opIntersect: acc = wrap(rv != 0 ? u(acc) & u(l) & u(rv) : u(acc) & u(l)); break;
    case opSet: acc = l != 0 ? l : rv; break;
    default: break;
  }
}

int Correlation::LocalOperator::evaluate(QelResource* r, Correlation*) {
  const int l = int(r->getVariable(iv_strLsVar.getHandle()));
  const int rv = iv_strRsVar.isNull() ? int(iv_uRsConst) : int(r->getVariable(iv_strRsVar.getHandle()));
  return compare(getOperation(), l, rv);
}

void Correlation::LocalOperator::evaluate(QelResource* r, Correlation*, int& acc) {
  const int l = iv_strLsVar.isNull() ? 0 : int(r->getVariable(iv_strLsVar.getHandle()));
  const int rv = iv_strRsVar.isNull() ? int(iv_uRsConst) : int(r->getVariable(iv_strRsVar.getHandle()));
  accumulate(getOperation(), acc, l, rv);
}

void Correlation::LocalOperator::setupDependencies(Correlation* c) {
  if (!iv_strLsVar.isNull()) c->getTrigger()->addDependency(iv_strLsVar.getHandle(), c);
  if (!iv_strRsVar.isNull()) c->getTrigger()->addDependency(iv_strRsVar.getHandle(), c);
}

void Correlation::LocalOperator::cleanupDependencies(Correlation* c) {
  // Mirrors setupDependencies name for name, since the reader lists keep one entry per
  // registration.
  if (!iv_strLsVar.isNull()) c->getTrigger()->removeDependency(iv_strLsVar.getHandle(), c);
  if (!iv_strRsVar.isNull()) c->getTrigger()->removeDependency(iv_strRsVar.getHandle(), c);
}

void Correlation::LocalOperator::buildExpression(IString& out) const {
  out += QelImmStr::getText(iv_strLsVar.getHandle()).c_str();
  out += getMnemonic();
  if (!iv_strRsVar.isNull()) {
    out += QelImmStr::getText(iv_strRsVar.getHandle()).c_str();
  } else {
    appendConstant(out);
  }
  out += " } ";
}

void Correlation::LocalOperator::appendConstant(IString& out) const {
  // 0 prints as NULL. The buffer holds 0x, eight hex digits and the end mark of a 32-bit unsigned
  // with room to spare.
  if (iv_uRsConst) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", iv_uRsConst);
    out += buf;
  } else {
    out += "NULL";
  }
}
