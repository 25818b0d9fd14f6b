/*
 * Manages a resource's life from construction or restore to destruction, and keeps its pool of
 * variables. Writes end in the setVariable that takes a text handle: it files, changes or resets a
 * cell, then tells the relationships, asks for a persistent update and calls variableChanged. That
 * passes the change to the condition trigger, the linked triggers and the watchers, and a value
 * produced by a correlation goes on to correlationValueChanged for its actions and history. Those
 * who are told may write to the same resource again, so cells and collections are copied before
 * anyone is called, and state is read afresh afterwards.
 */
#include "engine/model/qel_resource.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "engine/base/qel_snapshot.h"
#include "engine/core/qel_structure.h"
#include "engine/model/qel_correlation.h"
#include "engine/model/qel_resource_queue.h"

namespace {
// May be null, so each caller tests the result before using it.
QelStructure* structure() { return QelStructure::current; }
}  // namespace

// The three markers are compared by address and point at no object. variableChanged turns
// corrPlainChange into null before it looks at the correlation, and setVariable returns before
// notifying when a value is filed under one of the other two.
QelTrigger::Correlation* const QelResource::corrPlainChange = reinterpret_cast<QelTrigger::Correlation*>(-1);
QelTrigger::Correlation* const QelResource::corrNoNotify = reinterpret_cast<QelTrigger::Correlation*>(-2);
QelTrigger::Correlation* const QelResource::corrRestore = reinterpret_cast<QelTrigger::Correlation*>(-3);
unsigned QelResource::cv_uNumOfResources = 0;
uint64_t QelResource::cv_uLastSequence = 0;
uint64_t QelResource::cv_uLastLinkChange = 0;

QelResource::QelResource(QelConfig::Source* source) : QelConfig::Object(source) {
  QelResourceSequences::enter(this);
  ++cv_uNumOfResources;
}

QelResource::QelResource(const PersistentDescriptor* d, QelConfig::Source* source) : QelConfig::Object(nullptr) {
  QelResourceSequences::enter(this);
  QelImmStr::Dictionary* dict = QelVariable::dictionary();
  // The base starts without a source; a source passed in goes before the one named in the
  // descriptor.
  restoreSource(source ? source : QelConfig::locateRestoredSource(d->hSource), d->fWasUpdated != 0);
  iv_strId.setHandle(dict->locateHandle(d->hId));
  using Section = QelPersistentDescriptorSection<PersistentDescriptor::Variable, 4>;
  for (Section::RestoreCursor c(d->variablesSection); c.isValid(); c.setToNext()) {
    const PersistentDescriptor::Variable& v = *c.element();
    // Filed as persistent, but corrRestore keeps the write from asking for a persistent update or
    // notifying anyone: the value has just come from the saved form.
    setVariable(dict->locateHandle(v.hId), v.uNumber, dict->locateHandle(v.hText), 1, corrRestore);
  }
  ++cv_uNumOfResources;
}

QelResource::~QelResource() {
  // From here on setVariable treats every write as not persistent, and resetVariable neither
  // counts down nor asks for an update. So tearing the variables down does not touch the saved
  // state.
  iv_uNumOfPersistentVars = 0xFFFFFFFF;
  QelStructure* s = structure();
  // Comes before any cleanup, because the subscribers of the event are found through the backward
  // relationships, which are deleted further down.
  if (!iv_strId.isNull() && s) generateDeletionEvent();
  // Watchers of this resource's variables learn that it is gone.
  while (varDeps()) {
    // The entry is taken out before its owner is told, and each round reads the map anew, so
    // breakDependency may itself add or remove watchers.
    QelVariable::Dependent* d = varDeps()->begin()->second;
    varDeps()->erase(varDeps()->begin());
    if (varDeps()->empty()) {
      // Dropping the map with its last entry keeps the rule that the pointer is null while nothing
      // is held; it also ends the loop.
      delete iv_pRare->varDeps;
      iv_pRare->varDeps = nullptr;
    }
    if (auto* on = dynamic_cast<QelDependentOn<QelResource>*>(d)) on->breakDependency(this);
  }
  cleanupTimeouts();
  cleanupRequests();
  cleanupVotes();
  cleanupAgentLinks();
  iv_hnsRelationships[QelRelationship::BACKWARD].removeAll(
      [this](QelRelationship* rel) { rel->breakInverseDependencies(this); }, [](QelRelationship* rel) { delete rel; });
  iv_hnsRelationships[QelRelationship::FORWARD].removeAll([](QelRelationship*) {},
                                                          [](QelRelationship* rel) { delete rel; });
  cleanupTriggerLinks();
  // Comes after the watchers and the trigger links, so the last changes are not delivered to them.
  // The condition trigger can still be told.
  cleanupVariables();
  if (s) {
    // Must follow cleanupVariables: its changes can still reach the condition trigger, and a
    // resource queued there after this point would be evaluated after its destruction.
    s->removeFromEvaluation(this);
    if (s->getRelConTrigger()) s->getRelConTrigger()->removeFromEvaluation(this, 1);
    if (s->getRelDepTrigger()) s->getRelDepTrigger()->removeFromEvaluation(this, 1);
  }
  if (!iv_strId.isNull() && s) {
    // The copy keeps the id for the history line, since leaving the name space can null iv_strId
    // through removedFromHNS.
    QelImmStr id(iv_strId);
    s->removeResourceFromHNS(QelImmStr::getText(id.getHandle()));
    s->recordHistory(id.getHandle(), "QELL6287I Resource deleted", 1, 2);
  }
  --cv_uNumOfResources;
  QelResourceSequences::leave(this);
}

void QelResource::setup() { generateCreationEvent(); }

void QelResource::setDefaultConfigState() {
  for (const char* name : {"attribute/description", "attribute/category", "attribute/subtype",
                           "flag/external/start", "flag/external/stop"}) {
    Handle* h = QelVariable::dictionary()->locateHandle(name);
    // A name the dictionary does not know is held by no resource, so there is nothing to reset.
    if (h) resetVariable(h, nullptr);
  }
}

void QelResource::relationshipEstablished(QelRelationship* rel, QelResource* partner) {
  generateRelationshipCreationEvent(rel, partner);
}

void QelResource::relationshipRemoved(QelRelationship* rel, QelResource* partner) {
  generateRelationshipDeletionEvent(rel, partner);
}

void QelResource::setupPersistentDescriptor(PersistentDescriptor* d) const {
  d->hSource = QelConfig::persistentHandleOf(getConfigSource());
  d->fWasUpdated = wasUpdated() ? 1 : 0;
  d->hId = iv_strId.getPersistentHandle();
  QelPersistentDescriptorSection<PersistentDescriptor::Variable, 4>::SetupCursor c(d->variablesSection);
  for (const Variable& v : persistentVariables()) {
    *c.addElement() = {QelImmStr::getPersistentHandle(v.getId()), v.getNumber(),
                       QelImmStr::getPersistentHandle(v.getText())};
  }
}

// --- Variables ---

static_assert(sizeof(QelVariableCell) == 16, "a variable cell fills no more than its fields");

// The index holds bare handles; the resource keeps a usage of the name and of the text of each
// variable it holds, as a record holding them would.
namespace {
void use(QelImmStr::Handle* h) { QelImmStr::incUsage(h); }
void unuse(QelImmStr::Handle* h) { QelImmStr::decUsage(h); }
}  // namespace

std::vector<QelResource::Variable> QelResource::persistentVariables() const {
  std::vector<Variable> out;
  // Without the second test a resource being destroyed would reserve room for 0xFFFFFFFF entries.
  if (iv_uNumOfPersistentVars == 0 || iv_uNumOfPersistentVars == 0xFFFFFFFF) return out;
  out.reserve(iv_uNumOfPersistentVars);
  iv_collOfVariables.forEach([this, &out](Handle* id, uint32_t at) {
    if (iv_collOfVariables.at(at).mark) out.emplace_back(id, iv_collOfVariables.at(at));
  });
  // Marks 3, 7 and 5 come out as 7, 5, 3; the order in which forEach visits the cells does not
  // matter.
  std::sort(out.begin(), out.end(),
            [](const Variable& a, const Variable& b) { return a.getPersistentOrder() > b.getPersistentOrder(); });
  return out;
}

// The cell must not be marked yet, or it would be counted twice. Both calls in setVariable see to
// that.
void QelResource::makePersistent(uint32_t at) {
  if (iv_uLastPersistentOrder == 0xFFFFFFFF) {
    // Orders used up: number the persistent ones again from 1, keeping their order.
    std::vector<std::pair<uint32_t, uint32_t>> all;  // (order, position)
    iv_collOfVariables.forEach([this, &all](Handle*, uint32_t i) {
      // Mark 0 means not persistent, so the cell about to be marked is not in the list either.
      if (uint32_t mark = iv_collOfVariables.at(i).mark) all.emplace_back(mark, i);
    });
    std::sort(all.begin(), all.end());
    uint32_t order = 0;
    // Marks 4, 9 and 0xFFFFFFFF become 1, 2 and 3, and the new variable then gets 4.
    for (const auto& [mark, i] : all) iv_collOfVariables.setMark(i, ++order);
    iv_uLastPersistentOrder = order;
  }
  iv_collOfVariables.setMark(at, ++iv_uLastPersistentOrder);
  ++iv_uNumOfPersistentVars;
}

namespace {
// The key of a variable name in the index.
QelImmStr::Handle* variableKey(QelImmStr::Handle* id) { return QelVariable::canonicalHandle(id); }
}  // namespace

std::optional<QelResource::Variable> QelResource::locateVariable(Handle* id) const {
  if (iv_collOfVariables.empty() || !id) return std::nullopt;
  Handle* key = variableKey(id);
  const uint32_t at = iv_collOfVariables.find(key);
  if (at == CollOfVariables::npos) return std::nullopt;
  // The copy takes no usage of the name or text, so its handles are good only while someone else
  // keeps one.
  return Variable(key, iv_collOfVariables.at(at));
}

unsigned QelResource::getNumberOfVariables() const {
  return static_cast<unsigned>(iv_collOfVariables.size());
}

unsigned QelResource::getVariable(Handle* id) const {
  if (iv_collOfVariables.empty() || !id) return 0;
  return iv_collOfVariables.number(variableKey(id));
}

unsigned QelResource::getVariable(Handle* id, Handle** text) const {
  const uint32_t at = iv_collOfVariables.empty() || !id ? CollOfVariables::npos : iv_collOfVariables.find(variableKey(id));
  // An absent variable reads as number 0 with null text, a pair that no held variable has, because
  // setVariable turns it into a reset.
  const QelVariableCell none{nullptr, 0, 0};
  const QelVariableCell& c = at != CollOfVariables::npos ? iv_collOfVariables.at(at) : none;
  if (text) *text = c.text;
  return c.number;
}

void QelResource::setVariable(Handle* id, unsigned number, const char* text, int fPersistent,
                              QelTrigger::Correlation* corr) {
  // Keeps the text interned until the call below has taken the pool's own usage of it.
  QelImmStr t(text, QelVariable::dictionary());
  setVariable(id, number, t.getHandle(), fPersistent, corr);
}

void QelResource::setVariable(Handle* id, unsigned number, Handle* text, int fPersistent,
                              QelTrigger::Correlation* corr) {
  if (!id) return;
  // Number 0 without text means the same as not held, so such a cell is never filed.
  if (number == 0 && !text) {
    resetVariable(id, corr);
    return;
  }
  // Most writes are of a value held already or of a zero where nothing is held: the frame of
  // those stays small, what they do not reach is called out of line.
  if (variableKey(id) != id) {
    // A name of another dictionary, as the variables' dictionary holds it.
    [&]() __attribute__((noinline)) {
      QelImmStr canonical(QelImmStr::getText(id).c_str(), QelVariable::dictionary());
      // Goes one level deep only, as the handle passed on is its own key. The local string keeps
      // the name interned until the nested call has taken a usage.
      setVariable(canonical.getHandle(), number, text, fPersistent, corr);
    }();
    return;
  }
  const bool persistent = fPersistent && iv_uNumOfPersistentVars != 0xFFFFFFFF;
  // Also answers for a name not held, giving the place emplaceAt can fill without a second search.
  // That is why held() decides below, and not npos alone.
  uint32_t at = iv_collOfVariables.position(id);
  // A copy, because the old text and mark are still needed after the cell is overwritten.
  const QelVariableCell c = at != CollOfVariables::npos ? iv_collOfVariables.at(at) : QelVariableCell{nullptr, 0, 0};
  if (c.held()) {
    // Writing the value already held ends here, so nobody is told of a change that is none.
    if (c.text == text && c.number == number) return;
    // The new text is taken into use before the cell refers to it, and the old one is let go only
    // after the cell has dropped it.
    if (c.text != text) use(text);
    iv_collOfVariables.set(at, number, text);
    if (c.text != text) unuse(c.text);
    if (persistent && !c.mark) makePersistent(at);
  } else {
    use(id);
    use(text);
    // A new persistent variable takes its order as it is filed (unless the orders are used up
    // and must be numbered again first), so its cell is kept once.
    const bool ordered = persistent && iv_uLastPersistentOrder != 0xFFFFFFFF;
    // With 7 as the last order the cell is filed with mark 8 and the counter follows. With the
    // orders used up it is filed with mark 0, and makePersistent renumbers and marks it.
    at = iv_collOfVariables.emplaceAt(at, id, number, text, ordered ? iv_uLastPersistentOrder + 1 : 0);
    if (ordered) {
      ++iv_uLastPersistentOrder;
      ++iv_uNumOfPersistentVars;
    } else if (persistent) {
      makePersistent(at);
    }
  }
  // Told of each change of a cell, even when the marker passed in keeps everyone else from being
  // notified.
  QelRelationship::variableWritten(this, id);
  if (persistent) {
    if (corr == corrRestore) return;
    // Asked for before the notifications, which may write further variables.
    handlePersistentUpdate();
  }
  if (corr == corrNoNotify || corr == corrRestore) return;
  variableChanged(id, corr, false);
}

void QelResource::resetVariable(Handle* id, QelTrigger::Correlation* corr) {
  Handle* key = variableKey(id);
  if (iv_collOfVariables.empty() || !key) return;
  const uint32_t at = iv_collOfVariables.find(key);
  if (at == CollOfVariables::npos) return;  // mostly: a zero written where nothing is held
  [&]() __attribute__((noinline)) {
    // Copied because the cell is gone after the erase, while its text and mark are still needed.
    const QelVariableCell c = iv_collOfVariables.at(at);
    iv_collOfVariables.erase(at);
    QelRelationship::variableWritten(this, key);
    unuse(c.text);
    // The cell is already erased, so whoever is told reads 0 and may even file the variable anew.
    if (corr != corrNoNotify) variableChanged(key, corr, true);
    if (c.mark && iv_uNumOfPersistentVars != 0xFFFFFFFF) {
      --iv_uNumOfPersistentVars;
      handlePersistentUpdate();
    }
    // The name's usage is given up last, since the notification above still works with the handle.
    unuse(key);
    // Tested only now, because a notification may have filed something meanwhile.
    if (iv_collOfVariables.empty()) iv_collOfVariables.release();
  }();
}

// In name order; a variable a notification sets meanwhile goes in a later round.
void QelResource::cleanupVariables() {
  while (!iv_collOfVariables.empty()) {
    for (const auto& [id, c] : iv_collOfVariables.inTextOrder()) {
      if (iv_collOfVariables.empty()) break;  // a notification reset the last one
      const uint32_t at = iv_collOfVariables.find(id);
      if (at == CollOfVariables::npos) continue;
      const QelVariableCell now = iv_collOfVariables.at(at);
      // A cell changed since the walk began is left to the next round. If the walk saw A=1 and
      // B=2, and the reset of A makes a watcher set B to 5, B is skipped here and erased as 5 in
      // the next round.
      if (now.text != c.text || now.number != c.number || now.mark != c.mark) continue;
      iv_collOfVariables.erase(at);
      QelRelationship::variableWritten(this, id);
      variableChanged(id, nullptr, true);
      unuse(now.text);
      unuse(id);
    }
  }
  iv_collOfVariables.release();
  // With no marks left, numbering starts over and the next persistent variable gets order 1.
  iv_uLastPersistentOrder = 0;
  iv_uNumOfPersistentVars = 0;
}

void QelResource::copyVariable(Handle* source, Handle* target) {
  // With an empty pool there is neither a source to copy nor a target to reset.
  if (iv_collOfVariables.empty()) return;
  const std::optional<Variable> v = locateVariable(source);
  if (!v) {
    resetVariable(target, nullptr);
    return;
  }
  // The copy is persistent whatever the mark of the source. The text stays in use through the
  // source variable while the target is written.
  setVariable(target, v->getNumber(), v->getText(), 1, nullptr);
}

void QelResource::copyVariable(const char* source, const char* target) {
  if (iv_collOfVariables.empty()) return;
  QelImmStr t(target, QelVariable::dictionary());
  Handle* s = source ? QelVariable::dictionary()->locateHandle(source) : nullptr;
  if (!s) {
    resetVariable(t.getHandle(), nullptr);
    return;
  }
  copyVariable(s, t.getHandle());
}

void QelResource::dumpVariables(std::ostream& os) const {
  os << "-- BEGIN of VARIABLES\n";
  if (iv_collOfVariables.empty()) {
    os << "   !!! POOL IS EMPTY !!!\n";
  } else {
    for (const auto& [id, c] : iv_collOfVariables.inTextOrder()) {
      // A persistent variable "a" with number 3 and text "x" prints as "a P= 3 (x)"; T stands in
      // place of P for one that is not persistent.
      os << QelImmStr::getText(id).c_str() << (c.mark ? " P= " : " T= ") << c.number;
      if (c.text) os << " (" << QelImmStr::getText(c.text).c_str() << ")";
      os << "\n";
    }
  }
  os << "-- END of VARIABLES\n";
}

// Returns 0 when a callback ended the walk by returning 0, else 1, also for an empty pool.
int QelResource::forEachVariable(VariableFunc fn, void* param) const {
  if (iv_collOfVariables.empty()) return 1;
  for (const auto& [id, c] : iv_collOfVariables.inTextOrder()) {
    if (!fn(QelImmStr::getText(id), c.number, c.text ? QelImmStr::getText(c.text).c_str() : nullptr, param))
      return 0;
  }
  return 1;
}

// A name no variable of the dictionary holds is not interned for the asking: the lookup finds
// it when it is there (every variable held keeps a usage of its name), and otherwise no
// resource holds it.
unsigned QelResource::getVarInt(const char* name) const { return getVariable(QelVariable::locateHandle(name)); }

const char* QelResource::getVarStr(const char* name) const { return getVarStr(QelVariable::locateHandle(name)); }

const char* QelResource::getVarStr(Handle* name) const {
  Handle* text = nullptr;
  getVariable(name, &text);
  // Points into the interned text, so it must not be kept across a write that could drop the
  // text's last usage.
  return text ? QelImmStr::getText(text).c_str() : nullptr;
}

void QelResource::setVar(const char* name, unsigned number, const char* text) {
  if (Handle* h = QelVariable::locateHandle(name)) {
    setVariable(h, number, text, 1, nullptr);
  } else if (number != 0 || text) {
    QelImmStr id(name, QelVariable::dictionary());
    setVariable(id.getHandle(), number, text, 1, nullptr);
  }
}

void QelResource::setVarInt(const char* name, unsigned number) {
  if (Handle* h = QelVariable::locateHandle(name)) {
    // The cast picks the handle overload, as a bare null would fit both. Writing a number this way
    // also drops a text held before.
    setVariable(h, number, static_cast<Handle*>(nullptr), 1, nullptr);
  } else if (number != 0) {
    QelImmStr id(name, QelVariable::dictionary());
    setVariable(id.getHandle(), number, static_cast<Handle*>(nullptr), 1, nullptr);
  }
}

void QelResource::addVariableDependent(Handle* id, QelVariable::Dependent* d) {
  if (!varDeps()) rare().varDeps = new VariableDependents;
  varDeps()->emplace(id, d);
}

void QelResource::removeVariableDependent(Handle* id, QelVariable::Dependent* d) {
  if (!varDeps()) return;
  auto range = varDeps()->equal_range(id);
  // Takes out one registration per call, so a watcher entered twice must be removed twice.
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second == d) {
      varDeps()->erase(it);
      if (varDeps()->empty()) {
        delete iv_pRare->varDeps;
        iv_pRare->varDeps = nullptr;
      }
      return;
    }
  }
}

// A change reaches the relationship conditions, the trigger links and the watchers of the
// variable; a value produced by a correlation then runs the correlation's actions and history.
void QelResource::variableChanged(Handle* id, QelTrigger::Correlation* corr, bool gone) {
  const bool plain = corr == corrPlainChange;
  // The marker is no real correlation and must not reach correlationValueChanged; the flag
  // remembers that history is wanted.
  if (plain) corr = nullptr;
  QelStructure* s = structure();
  QelVariable::ChangeDescriptor change(id, this);
  // The writes and resets pass the variable's key (variableKey), so the triggers need not look
  // it up again.
  if (s && s->getRelConTrigger() && !conditionsQueuedSinceMade()) s->getRelConTrigger()->keyChanged(id, &change);
  if (iv_aTriggerLinks[0]) {
    Trigger* triggers[kInlineTriggerLinks];
    unsigned n = 0;
    // Both triggers are copied before the first is told, since keyChanged may alter the links.
    for (; n < kInlineTriggerLinks && iv_aTriggerLinks[n]; ++n) triggers[n] = iv_aLinkedTriggers[n];
    for (unsigned i = 0; i < n; ++i) {
      if (triggers[i]) triggers[i]->keyChanged(id, &change);
    }
  } else if (iv_pCollOfTriggerLinks) {
    QelSnapshot<TriggerLinks> entries;
    for (auto& [id, e] : *iv_pCollOfTriggerLinks) entries.push_back(e);
    for (TriggerLinks* e : entries) e->variableChanged(&change);
  }
  if (varDeps()) {
    // Looked up only after the triggers were told, and copied again, so a watcher may remove
    // itself while it is being notified.
    auto range = varDeps()->equal_range(id);
    QelSnapshot<QelVariable::Dependent> deps;
    for (auto it = range.first; it != range.second; ++it) deps.push_back(it->second);
    for (QelVariable::Dependent* d : deps) d->variableChanged(&change);
  }
  if (corr) {
    // The number is read now, after the notifications, so a value they changed counts; a reset
    // passes 0.
    correlationValueChanged(id, gone ? 0 : iv_collOfVariables.number(id), corr);
  } else if (plain && s) {
    recordVariableHistory(id);
  }
}

void QelResource::correlationValueChanged(Handle* id, unsigned number, QelTrigger::Correlation* corr) {
  if (corr->isRelationshipCondition()) {
    auto* cond = static_cast<QelRelationship::Condition*>(corr);
    if (QelRelationship* rel = locateRelationship(cond->getDirection(), cond->getRelationshipId())) {
      rel->supportingConditionChanged(cond->getDependency());
    }
  }
  const auto model = corr->getStateModel();
  if (model == QelTrigger::Correlation::numericCorrelation) {
    // Slot 2 of a numeric correlation's history messages switches its variable history on.
    if (corr->getHistoryMsg(2)) recordVariableHistory(id);
    return;
  }
  // Zero is neither of the two states here, so whichever action is still pending is withdrawn and
  // none is queued.
  if (model == QelTrigger::Correlation::threeStateCorrelation && number == 0) {
    for (int i : {1, 0}) {
      if (QelTrigger::Action* a = corr->getAction(i)) a->removeFromEvaluation(this, 0);
    }
  } else {
    // A number equal to the state model's own value selects action 0, any other number action 1.
    const int state = number != unsigned(model) ? 1 : 0;
    QelTrigger::Action* opposite = corr->getAction(1 - state);
    // A pending opposite action and the new one cancel out. If action 1 is still queued when the
    // value returns to state 0, it is taken off and action 0 is not queued, as nothing has
    // happened yet that it would have to undo.
    if (!(opposite && opposite->removeFromEvaluation(this, 0))) {
      if (QelTrigger::Action* a = corr->getAction(state)) a->addForEvaluation(this);
    }
  }
  if (QelImmStr::Handle* msg = corr->getHistoryMsg(number); msg && structure()) {
    structure()->recordHistory(iv_strId.getHandle(), QelImmStr::getText(msg), 1, 2);
  }
}
