// Relationship triggers, dependencies and conditions.
#include "engine/model/qel_relationship_correlations.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/base/qel_snapshot.h"
#include "engine/core/qel_structure.h"
#include "engine/model/qel_resource.h"

using Dependency = QelRelationship::Dependency;
using Condition = QelRelationship::Condition;
using Operator = QelTrigger::Correlation::Operator;

Dependency::Factory Dependency::cv_factory;
Condition::Factory Condition::cv_factory;
Operator::Factory Dependency::Aggrigator::cv_factory;

namespace {
QelStructure* structure() { return QelStructure::current; }
QelImmStr::Dictionary* dict() { return QelVariable::dictionary(); }
const char* text(QelImmStr::Handle* h) { return QelImmStr::getText(h).c_str(); }
QelRelationship::DIRECTION opposite(QelRelationship::DIRECTION d) {
  return d == QelRelationship::FORWARD ? QelRelationship::BACKWARD : QelRelationship::FORWARD;
}
// Builds the id of a root dependency: condition "Up" with FORWARD gives "%fd:Up". The path walk
// appends "/" and the relationship path to it, so the levels below are found by ids such as
// "%fd:Up/RunsOn". A null condition id leaves just the prefix.
std::string dependencyId(const char* conditionId, QelRelationship::DIRECTION dir) {
  return std::string(dir == QelRelationship::FORWARD ? "%fd:" : "%bd:") + (conditionId ? conditionId : "");
}
// The prefix names the defining direction, which is the opposite of the one the Condition itself
// stores (see createCondition). "Up" over "RunsOn", defined FORWARD, becomes "%fc:Up/RunsOn".
// queryCorrelationInfo cuts the name out again and relies on the prefix being four characters
// long.
std::string conditionId(const char* name, const char* relationshipId, QelRelationship::DIRECTION definingDir) {
  return std::string(definingDir == QelRelationship::FORWARD ? "%fc:" : "%bc:") + (name ? name : "") + "/" +
         (relationshipId ? relationshipId : "");
}
QelConfig::Source* updateSource() { return structure() ? structure()->getUpdateConfigSource() : nullptr; }
}  // namespace

// --- The relationship trigger ---

QelRelationship::Trigger::Trigger()
    : QelTrigger(QelImmStr("internalRelationshipTrigger", dict()).getHandle(),
                 QelImmStr("Internal relationship trigger", dict()).getHandle()) {}

QelRelationship::Trigger::~Trigger() { cleanup(); }

void QelRelationship::Trigger::resetVariables(QelTrigger::Correlation* c) {
  if (!structure()) return;
  for (QelResource* r : structure()->allResources()) c->resetVariables(r);
}

void QelRelationship::Trigger::evaluateGlobally(QelTrigger::Correlation* c) {
  if (!structure()) return;
  // An evaluation adds and removes no resource: the structure's own list is read, not a copy of
  // it per correlation (one global evaluation of each at every configuration pass).
  const std::vector<QelResource*>& all = structure()->sortedResources();
  for (std::size_t i = 0; i < all.size(); ++i) {
    QelResource* r = all[i];
    // isEvaluationRequired picks the resources: a condition or sub-dependency applies where the
    // resource has its relationship in its direction. A root dependency has no relationship id and
    // applies nowhere here; it is evaluated through its levels, since evaluate climbs to the root.
    if (c->isEvaluationRequired(r)) c->evaluate(r);
  }
  structure()->removeFromEvaluation(c);
}

// The resources are chosen by the same test as in unlinkRequiredTrigger, made at the time of each
// call. For a single resource, addForEvaluation does the linking and resetConVariables the
// unlinking.
void QelRelationship::Trigger::linkRequiredTrigger(QelTrigger* required, QelTrigger::Correlation* c) {
  if (!structure()) return;
  for (QelResource* r : structure()->allResources()) {
    if (c->isEvaluationRequired(r)) required->linkToResource(r, nullptr);
  }
}

void QelRelationship::Trigger::unlinkRequiredTrigger(QelTrigger* required, QelTrigger::Correlation* c) {
  if (!structure()) return;
  for (QelResource* r : structure()->allResources()) {
    if (c->isEvaluationRequired(r)) required->unlinkFromResource(r, nullptr);
  }
}

void QelRelationship::Trigger::addForEvaluation(DIRECTION dir, QelImmStr::Handle* relationshipId, QelResource* r,
                                                int fLinkRequiredTriggers) {
  // The matches are copied because correlationsOf returns a reference into its index, and a later
  // call clears and rebuilds that index once the set of correlations has changed.
  QelSnapshot<Trigger::Correlation> matching;
  for (Trigger::Correlation* c : correlationsOf(dir, relationshipId)) matching.push_back(c);
  for (Trigger::Correlation* c : matching) {
    if (fLinkRequiredTriggers) c->linkRequiredTriggers(r);
    c->addForEvaluation(r);
  }
}

// Answers from an index by (direction, relationship handle) that is rebuilt on the first call
// after the correlations' version moved. Ids are compared as handles, not as text. The reference
// returned holds until the next rebuild, so a caller that may cause one must copy it.
const std::vector<QelRelationship::Trigger::Correlation*>& QelRelationship::Trigger::correlationsOf(
    DIRECTION dir, QelImmStr::Handle* relationshipId) {
  if (iv_uIndexedVersion != getCorrelationsVersion()) {
    iv_byRelationship.clear();
    for (auto& [id, c] : getCorrelations()) {
      auto* rc = static_cast<Trigger::Correlation*>(c);
      iv_byRelationship[{rc->getDirection(), rc->getRelationshipId()}].push_back(rc);
    }
    iv_uIndexedVersion = getCorrelationsVersion();
  }
  static const std::vector<Trigger::Correlation*> kNone;
  // Looked up with find rather than operator[], so that asking for a relationship without
  // correlations adds no empty entry to the index.
  auto it = iv_byRelationship.find({dir, relationshipId});
  return it == iv_byRelationship.end() ? kNone : it->second;
}

QelRelationship::Trigger::Correlation::Correlation(QelRelationship::Trigger* trigger, DIRECTION dir, QelImmStr::Handle* id,
                                                   QelImmStr::Handle* relationshipId, StateModel model, unsigned rank)
    : QelTrigger::Correlation(trigger, id, nullptr, model, rank), iv_nDir(dir), iv_strRelationshipId(relationshipId) {}

void QelRelationship::Trigger::Correlation::setupPersistentDescriptor(QelCorrelationDescriptor* d) const {
  QelTrigger::Correlation::setupPersistentDescriptor(d);
  d->hRelationshipId = QelImmStr::getPersistentHandle(getRelationshipId());
  d->uRelationshipDir = iv_nDir;
}

// --- Dependencies ---

Dependency::Dependency(unsigned nRel, Dependency* parent, DIRECTION dir, QelImmStr::Handle* id,
                       QelImmStr::Handle* relationshipId, Condition* condition, StateModel model, unsigned rank)
    : QelConfig::Object(parent ? nullptr : updateSource()),
      Trigger::Correlation(structure()->getRelDepTrigger(), dir, id, relationshipId, model, rank),
      iv_nRel(nRel),
      iv_pParent(parent),
      iv_pCondition(condition) {
  // Sub-dependencies are rebuilt by their conditions, never saved.
  if (parent && getStore()) getStore()->destroyObject(this);
  // The numeric operation sits above the low 8 bits of the relation: 0x0300 selects operation 3.
  // evaluateSubDeps and numericAggregate shift in the same way, so a change of the layout has to
  // reach all of them.
  if (isNumeric()) getCompoundOperator().setOperation(nRel >> 8);
}

// Restores a root only, hence no parent, relationship id or condition. The levels below it come
// back when their conditions are restored and walk their paths through createDependency.
Dependency::Dependency(const PersistentDescriptor* d)
    : QelConfig::Object(nullptr),
      Trigger::Correlation(structure()->getRelDepTrigger(), DIRECTION(d->uDir & 1), dict()->locateHandle(d->hDependencyId),
                           nullptr, savedStateModel(d->uStateModel), savedRank(d->uEvaluationRank)),
      iv_nRel(d->uRel),
      iv_pParent(nullptr),
      iv_pCondition(nullptr) {
  restoreSource(QelConfig::locateRestoredSource(d->hSource), d->fWasUpdated != 0);
  if (isNumeric()) getCompoundOperator().setOperation(iv_nRel >> 8);
}

Dependency::~Dependency() {
  const bool teardown = structure() && structure()->isBeingDestroyed();
  // This walks the resources of the whole structure, so it is left out while the structure itself
  // is being destroyed.
  if (getNumOfBrokenVarDependencies() == 0 && !teardown) getTrigger()->resetVariables(this);
  if (Condition* c = iv_pCondition) {
    // Both pointers between the two are cut before the condition is deleted. Otherwise ~Condition
    // would call setCondition and collectGarbage on this object, which is already being destroyed.
    iv_pCondition = nullptr;
    c->setDependency(nullptr);
    c->getConfigObjectFactory()->deleteConfigObject(c);
  }
  cleanupSubDeps();
  // Takes the pointer out of the parent's map before it dangles. cleanupSubDeps and collectGarbage
  // have already removed the entry and cleared iv_pParent when they delete, so this step is
  // skipped for them.
  if (iv_pParent) iv_pParent->removeSubDependency(this);
  cleanupRequiredTriggers();
}

void Dependency::handlePersistentUpdate() {
  // Only roots have a stored record; the constructor gives up that of a sub-dependency.
  if (!iv_pParent) QelPersistentInstance<Dependency>::handlePersistentUpdate();
}

void Dependency::setupPersistentDescriptor(PersistentDescriptor* d) const {
  d->hSource = QelConfig::persistentHandleOf(getConfigSource());
  d->fWasUpdated = wasUpdated() ? 1 : 0;
  d->uRel = iv_nRel;
  d->uDir = getDirection();
  d->hDependencyId = QelImmStr::getPersistentHandle(getId());
  d->uStateModel = getStateModel();
  d->uEvaluationRank = getEvaluationRank();
}

// Roots and conditions may be restored in either order. If a condition came first, its path walk
// has made a root of this id already, and addOrReplaceDependency moves that root's levels to the
// restored one. An id the dictionary doesn't know restores nothing.
Dependency* Dependency::Factory::restoreObject(const PersistentDescriptor* d) {
  if (!structure() || !dict()->locateHandle(d->hDependencyId)) return nullptr;
  auto* root = new Dependency(d);
  return structure()->getRelDepTrigger()->addOrReplaceDependency(root);
}

void Dependency::setDefaultConfigState() {
  setEvaluationRank(0);
  if (iv_pParent && structure()) structure()->addForGlobalEvaluation(this);
}

// Adds the aggregator, the operator through which the level asks its condition. It is a separate
// step after construction: createDependency and processPathPart call it before they register the
// new object with the trigger.
void Dependency::setup() {
  auto* a = new Aggrigator;
  a->setupDependencies(this);
  getCompoundOperator().addOperator(a);
}

void Dependency::setRelation(unsigned nRel) {
  iv_nRel = nRel;
  if (isNumeric()) getCompoundOperator().setOperation(nRel >> 8);
}

void Dependency::setCondition(Condition* c) {
  // The operators' dependencies are taken down while iv_pCondition still names the old condition
  // and set up again once it names the new one. Swapping the pointer first would make the cleanup
  // run against the wrong condition.
  getCompoundOperator().cleanupDependencies(this);
  iv_pCondition = c;
  // The level ranks one above its condition: a condition of rank 2 gives 3. Clearing the condition
  // leaves the rank as it was.
  if (c) setEvaluationRank(c->getEvaluationRank() + 1);
  getCompoundOperator().setupDependencies(this);
}

// Gives the whole tree below this level the same relation, state model and rank, replacing ranks
// that setCondition derived from conditions. Only the root passes a configuration source, as the
// levels under it have none of their own.
void Dependency::setConfigState(unsigned nRel, StateModel model, unsigned rank) {
  performConfigUpdate(iv_pParent ? nullptr : updateSource());
  setStateModel(model);
  setRelation(nRel);
  setEvaluationRank(rank);
  handlePersistentUpdate();
  std::vector<Dependency*> subs;
  for (auto& [id, d] : iv_collOfDependencies) subs.push_back(d);
  for (Dependency* d : subs) d->setConfigState(nRel, model, rank);
}

int Dependency::isEvaluationRequired(QelResource* r) {
  return getRelationshipId() && r->hasRelationship(getDirection(), getRelationshipId()) ? 1 : 0;
}

// Tells whether r still has a relationship that one of the direct levels applies to. `except`
// leaves out the level that resetDepVariables has just reset on its way up.
int Dependency::isSubEvaluationRequired(QelResource* r, Dependency* except) {
  for (auto& [id, d] : iv_collOfDependencies) {
    if (d != except && d->isEvaluationRequired(r)) return 1;
  }
  return 0;
}

int Dependency::isAggrigationRequired(QelResource* r) {
  return iv_pParent && iv_pCondition && r->locateRelationship(getDirection(), getRelationshipId()) ? 1 : 0;
}

// Whichever level was queued, the evaluation starts at the root and works through the tree for r,
// because a change in one level can alter the result of every level above it.
void Dependency::evaluate(QelResource* r) {
  Dependency* root = this;
  while (root->iv_pParent) root = root->iv_pParent;
  root->evaluateSubDeps(r);
  // The walk took every level it passed off the queue; only a level it did not reach is left.
  if (isEvaluationPending(r)) removeFromEvaluation(r, 0);
}

namespace {
// Combines a boolean contribution x (-1 none, 0 false, 1 true) into v.
void combine(int& v, int x, bool fOr) {
  // A level without an opinion changes nothing, so a tree in which no level contributes stays at
  // -1.
  if (x == -1) return;
  // The first real value replaces the -1 instead of being combined with it: -1 is nonzero and
  // would count as true, so an OR over a single false would come out true.
  if (v == -1) {
    v = x;
  } else {
    v = fOr ? (v || x) : (v && x);
  }
}
}  // namespace

// Works bottom-up: the sub-levels r has relationships for come first, then the level's own
// condition, then the level's variable is written. For boolean models v is -1 while nothing has
// contributed; for numeric ones it starts at the operation's initial value. With AND and
// contributions 1 and 0, v goes -1, 1, 0.
int Dependency::evaluateSubDeps(QelResource* r) {
  const bool numeric = isNumeric();
  int v = numeric ? getNumericEvaluationInitialValue(iv_nRel >> 8) : -1;
  QelSnapshot<Dependency> subs;
  for (auto& [id, d] : iv_collOfDependencies) subs.push_back(d);
  for (Dependency* s : subs) {
    // Levels whose relationship r lacks are passed over entirely. They add nothing to v, and
    // neither their variables nor their places in the queue are touched here.
    if (!r->hasRelationship(s->getDirection(), s->getRelationshipId())) continue;
    const int x = s->evaluateSubDeps(r);
    if (numeric) {
      numericAggregate(v, unsigned(x));
    } else {
      combine(v, x, iv_nRel == relOR);
    }
  }
  // Read once, before the level is taken off the queue below, since it decides both whether the
  // condition is asked again and whether there is an entry to remove.
  const bool pending = isEvaluationPending(r);
  // The relationship of the level's own aggregation (isAggrigationRequired), found once.
  QelRelationship* rel = iv_pParent && iv_pCondition ? r->locateRelationship(getDirection(), getRelationshipId()) : nullptr;
  if (rel) {
    // A sub-dependency's one operator is its aggregator (setup), asked here through the
    // relationship found above.
    if (numeric) {
      // The partners' values go straight into v.
      rel->aggregateCondition(iv_pCondition, v);
    } else {
      int c;
      // The links are asked only when the level is pending. Otherwise the answer of the last check
      // is taken from iv_collOfResources, so a change of a partner's condition must queue this
      // level to be seen.
      if (pending) {
        c = getNumOfBrokenVarDependencies() == 0 && rel->checkCondition(iv_nRel, iv_pCondition) ? 1 : 0;
        setLevelAggrigationState(r, c);
      } else {
        c = getLevelAggrigationState(r) ? 1 : 0;
      }
      combine(v, c, iv_nRel == relOR);
    }
  }
  // Done before the variable is written, so that an entry made for this level as a result of the
  // write is not removed with the old one.
  if (pending) removeFromEvaluation(r, 0);
  unsigned number;
  // Maps v to the stored number. Two-state keeps 1 for true and 0 for both false and none;
  // three-state shifts by one, so none, false and true become 0, 1 and 2. Numeric models store the
  // bits of v unchanged.
  switch (getStateModel()) {
    case twoStateCorrelation: number = v == 1 ? 1 : 0; break;
    case threeStateCorrelation: number = unsigned(v + 1); break;
    default: number = unsigned(v); break;
  }
  r->setVariable(getVariable(), number, static_cast<QelImmStr::Handle*>(nullptr), 0, this);
  return v;
}

// Sums, differences and products are taken as unsigned, so they wrap on overflow. Maximum and
// minimum compare as signed: 0xFFFFFFFF counts as -1 and does not raise an acc of 0. With opSet
// the last value wins, so its result depends on the order in which the values arrive.
void Dependency::numericAggregate(int& acc, unsigned value) const {
  const int x = int(value);
  switch (iv_nRel >> 8) {
    case Operator::opPlus: acc = int(unsigned(acc) + value); break;
    case Operator::opMinus: acc = int(unsigned(acc) - value); break;
    case Operator::opTimes: acc = int(unsigned(acc) * value); break;
    case Operator::opMax: if (x > acc) acc = x; break;
    case Operator::opMin: if (x < acc) acc = x; break;
    case Operator::opUnion: acc = int(unsigned(acc) | value); break;
    case Operator::opSet: acc = x; break;
    default: break;  // opDivide, opIntersect and unknown operations keep acc
  }
}

// iv_collOfResources is the set of resources for which this level's last condition check was true.
// evaluateSubDeps reads it back when the level isn't pending, so it has to be cleared together
// with the variables.
void Dependency::setLevelAggrigationState(QelResource* r, int state) {
  if (state) {
    iv_collOfResources.insert(r);
  } else {
    iv_collOfResources.erase(r);
  }
}

void Dependency::resetVariables(QelResource* r) {
  QelTrigger::Correlation::resetVariables(r);
  if (!isNumeric()) setLevelAggrigationState(r, 0);
}

Dependency* Dependency::locateSubDependency(QelImmStr::Handle* id) const {
  auto it = id ? iv_collOfDependencies.find(id) : iv_collOfDependencies.end();
  return it == iv_collOfDependencies.end() ? nullptr : it->second;
}

void Dependency::removeSubDependency(Dependency* d) {
  auto it = iv_collOfDependencies.find(d->getId());
  // The entry is erased only if it is this very object, as another dependency may by now be held
  // under the same id.
  if (it != iv_collOfDependencies.end() && it->second == d) iv_collOfDependencies.erase(it);
}

// Deletes the tree below this level, deepest levels first. Each entry leaves the map and loses its
// parent pointer before it is deleted, so its destructor does not come back to change the map this
// loop is reading.
void Dependency::cleanupSubDeps() {
  while (!iv_collOfDependencies.empty()) {
    Dependency* d = iv_collOfDependencies.begin()->second;
    d->cleanupSubDeps();
    iv_collOfDependencies.erase(iv_collOfDependencies.begin());
    d->iv_pParent = nullptr;
    d->getConfigObjectFactory()->deleteConfigObject(d);
  }
}

// Hands the levels over with their ids unchanged, since those are full paths under the same root
// id. Afterwards this map is empty, so destroying this dependency no longer deletes them.
void Dependency::moveSubDeps(Dependency* to) {
  while (!iv_collOfDependencies.empty()) {
    Dependency* d = iv_collOfDependencies.begin()->second;
    iv_collOfDependencies.erase(iv_collOfDependencies.begin());
    d->iv_pParent = to;
    to->addSubDependency(d);
  }
}

// Climbs from d and deletes levels that have neither a condition nor sub-levels. If the condition
// at "%fd:Up/a/b" goes, b is deleted, then a unless something else hangs on it. The first level
// still in use is queued for global evaluation; a root is neither deleted nor queued here. The
// caller must not use d afterwards.
void Dependency::collectGarbage(Dependency* d) {
  while (d) {
    if (!d->iv_pParent) return;
    if (d->iv_pCondition || !d->iv_collOfDependencies.empty()) break;
    Dependency* parent = d->iv_pParent;
    parent->removeSubDependency(d);
    d->iv_pParent = nullptr;
    d->getConfigObjectFactory()->deleteConfigObject(d);
    d = parent;
  }
  if (d && structure()) structure()->addForGlobalEvaluation(d);
}

// --- The dependency trigger ---

Dependency* Dependency::Trigger::locateDependency(const char* conditionId, DIRECTION dir) const {
  return static_cast<Dependency*>(locateCorrelation(dependencyId(conditionId, dir).c_str()));
}

// An existing root is reconfigured in place together with all levels under it, so its conditions
// stay attached. A new one has no relationship id and starts without levels.
Dependency* Dependency::Trigger::createDependency(const char* conditionId, DIRECTION dir, unsigned nRel,
                                                  StateModel model, unsigned rank) {
  if (Dependency* root = locateDependency(conditionId, dir)) {
    root->setConfigState(nRel, model, rank);
    return root;
  }
  QelImmStr id(dependencyId(conditionId, dir).c_str(), dict());
  auto* root = new Dependency(nRel, nullptr, dir, id.getHandle(), nullptr, nullptr, model, rank);
  root->setup();
  addOrReplaceCorrelation(root, 1);
  return root;
}

// Makes sure the path of levels exists and puts the condition on its last one, which is returned.
// "Up" with path "a/b" gives "%fd:Up", "%fd:Up/a" and "%fd:Up/a/b". A missing root is made with
// relAND and three states; one that exists keeps its settings. The result is null when the path is
// empty or has an empty part.
Dependency* Dependency::Trigger::createDependency(const char* conditionId, const char* relationshipPath, DIRECTION dir,
                                                  Condition* condition) {
  Dependency* root = locateDependency(conditionId, dir);
  if (!root) {
    QelImmStr id(dependencyId(conditionId, dir).c_str(), dict());
    root = new Dependency(relAND, nullptr, dir, id.getHandle(), nullptr, nullptr, threeStateCorrelation,
                          condition ? condition->getEvaluationRank() + 1 : 0);
    root->setup();
    addOrReplaceCorrelation(root, 1);
  }
  DDFadd walker(root, relationshipPath ? relationshipPath : "", dir, condition);
  return walker.drillDown();
}

Dependency* Dependency::Trigger::addOrReplaceDependency(Dependency* d) {
  // The old dependency's levels and condition are moved over before the replacement, because
  // ~Dependency deletes whatever is still attached to it.
  if (auto* old = static_cast<Dependency*>(locateCorrelation(d->getId())); old && old != d) {
    old->moveSubDeps(d);
    if (Condition* c = old->iv_pCondition) {
      old->iv_pCondition = nullptr;
      d->iv_pCondition = c;
      c->setDependency(d);
    }
  }
  addOrReplaceCorrelation(d, 1);
  return d;
}

void Dependency::Trigger::resetDepVariables(DIRECTION dir, QelImmStr::Handle* relationshipId, QelResource* r) {
  std::vector<Dependency*> matching;
  for (auto& [id, c] : getCorrelations()) {
    auto* d = static_cast<Dependency*>(c);
    if (d->getDirection() == dir && d->getRelationshipId() == relationshipId) matching.push_back(d);
  }
  // From each matching level the walk goes up, resetting r's variables and queue entries until it
  // finds a level r still needs. That level is queued, since one below it no longer contributes.
  // If even the root is no longer needed, nothing is queued.
  for (Dependency* x : matching) {
    Dependency* previous = nullptr;
    Dependency* y = x;
    while (y) {
      // A root has no relationship of its own to test, so it is needed as long as another of its
      // levels applies to r. `previous` is excluded because it has just been reset.
      const bool required = y->iv_pParent ? r->hasRelationship(dir, y->getRelationshipId()) != 0
                                           : y->isSubEvaluationRequired(r, previous) != 0;
      if (required) break;
      y->resetVariables(r);
      y->removeFromEvaluation(r, 0);
      previous = y;
      y = y->iv_pParent;
    }
    if (y) y->addForEvaluation(r);
  }
}

// --- The aggregator ---

int Dependency::Aggrigator::evaluate(QelResource* r, QelTrigger::Correlation* c) {
  auto* d = static_cast<Dependency*>(c);
  QelRelationship* rel = d->iv_pCondition ? r->locateRelationship(d->getDirection(), d->getRelationshipId()) : nullptr;
  if (rel) return rel->checkCondition(d->iv_nRel, d->iv_pCondition);
  // With no condition or no such relationship the answer is that of an empty set of links: true
  // for relation 0, which asks for all of them, and false for the others, which ask for one.
  return d->iv_nRel == 0 ? 1 : 0;
}

void Dependency::Aggrigator::evaluate(QelResource* r, QelTrigger::Correlation* c, int& acc) {
  auto* d = static_cast<Dependency*>(c);
  QelRelationship* rel = d->iv_pCondition ? r->locateRelationship(d->getDirection(), d->getRelationshipId()) : nullptr;
  if (rel) rel->aggregateCondition(d->iv_pCondition, acc);
}

// --- The path walk ---

Dependency* Dependency::DrillDownFunctor::drillDown() {
  // Splits the path at each "/" and hands over one growing full path per part. For root "%fd:Up"
  // and path "a/b" the steps are "%fd:Up/a" and then "%fd:Up/a/b". The starting path already ends
  // in "/", so none is added before the first part.
  bool first = true;
  for (;;) {
    if (!first) iv_strFullPath += "/";
    first = false;
    const size_t slash = iv_strPath.find('/');
    // Catches a leading "/" and a doubled one: in "a//b" the rest after the first part is "/b".
    // Levels made for the parts before it are left to processError.
    if (slash == 0) {
      processError();
      return iv_pDependency;
    }
    std::string part;
    bool last = false;
    if (slash == std::string::npos) {
      part = iv_strPath;
      iv_strPath.clear();
      last = true;
    } else {
      part = iv_strPath.substr(0, slash);
      iv_strPath.erase(0, slash + 1);
    }
    // An empty last part ("a/") is an empty part as well.
    if (part.empty()) {
      processError();
      return iv_pDependency;
    }
    iv_strFullPath += part;
    if (last) {
      processLastPathPart();
      return iv_pDependency;
    }
    if (!processPathPart(0)) return iv_pDependency;
  }
}

Dependency::DDFadd::DDFadd(Dependency* root, const char* path, DIRECTION dir, Condition* condition)
    : DrillDownFunctor(root, path, (std::string(text(root->getId())) + "/").c_str()),
      iv_nDir(dir),
      iv_pCondition(condition) {}

int Dependency::DDFadd::processPathPart(int fLast) {
  QelImmStr id(iv_strFullPath.c_str(), dict());
  Dependency* cur = iv_pDependency;
  // Levels are shared by full path, so conditions over "a/b" and "a/c" under one root hang from
  // the same "a". On the last part the level found takes the new condition in place of any it had.
  if (Dependency* found = cur->locateSubDependency(id.getHandle())) {
    iv_pDependency = found;
    if (fLast) found->setCondition(iv_pCondition);
    return 1;
  }
  // The root id ends at the first "/", which is why a condition name must not contain one. What
  // follows is the relationship id of the level: "%fd:Up/a/b" gives "a/b", the path so far and not
  // just the last part.
  const size_t slash = iv_strFullPath.find('/');
  QelImmStr relId(iv_strFullPath.substr(slash + 1).c_str(), dict());
  auto* sub = new Dependency(cur->iv_nRel, cur, iv_nDir, id.getHandle(), relId.getHandle(),
                             fLast ? iv_pCondition : nullptr, cur->getStateModel(), cur->getEvaluationRank());
  sub->setup();
  // The constructor has stored the condition already; this call is needed for the rank, which it
  // raises to one above the condition's.
  if (fLast && iv_pCondition) sub->setCondition(iv_pCondition);
  sub->getTrigger()->addOrReplaceCorrelation(sub, 0);
  cur->addSubDependency(sub);
  iv_pDependency = sub;
  return 1;
}

void Dependency::DDFadd::processError() {
  // Removes the levels this walk made before it met the bad part, as they have no condition.
  // Levels in use by other conditions stay.
  collectGarbage(iv_pDependency);
  iv_pDependency = nullptr;
}

// --- Conditions ---

Condition::Condition(DIRECTION dir, QelImmStr::Handle* conditionName, QelImmStr::Handle* id,
                     QelImmStr::Handle* relationshipId, StateModel model, unsigned rank)
    : QelConfig::Object(updateSource()),
      Trigger::Correlation(structure()->getRelConTrigger(), dir, id, relationshipId, model, rank),
      iv_strConditionId(conditionName) {}

Condition::Condition(const PersistentDescriptor* d)
    : QelConfig::Object(nullptr),
      Trigger::Correlation(structure()->getRelConTrigger(), DIRECTION(d->correlation.uRelationshipDir & 1),
                           dict()->locateHandle(d->correlation.hId), dict()->locateHandle(d->correlation.hRelationshipId),
                           savedStateModel(d->correlation.uStateModel), savedRank(d->correlation.uEvaluationRank)),
      iv_strConditionId(dict()->locateHandle(d->hConditionId)) {
  // The condition has no dependency yet at this point; addOrReplaceCondition makes or finds its
  // level and joins the two.
  restoreSource(QelConfig::locateRestoredSource(d->hSource), d->fWasUpdated != 0);
  restoreFromDescriptor(&d->correlation);
}

Condition::~Condition() {
  // Tallies hold plain pointers to conditions, so none may outlive this one.
  QelRelationship::dropTallies();
  if (Dependency* d = iv_pDependency) {
    // The back pointer is cleared first, then the level gives up the condition, and only then is
    // it collected. collectGarbage may delete the level and several above it, so d is not touched
    // after that call.
    iv_pDependency = nullptr;
    d->setCondition(nullptr);
    Dependency::collectGarbage(d);
  }
  cleanupRequiredTriggers();
}

void Condition::setupPersistentDescriptor(PersistentDescriptor* d) const {
  d->hSource = QelConfig::persistentHandleOf(getConfigSource());
  d->fWasUpdated = wasUpdated() ? 1 : 0;
  Trigger::Correlation::setupPersistentDescriptor(&d->correlation);
  d->hConditionId = QelImmStr::getPersistentHandle(iv_strConditionId.getHandle());
}

Condition* Condition::Factory::restoreObject(const PersistentDescriptor* d) {
  if (!structure() || !dict()->locateHandle(d->correlation.hId)) return nullptr;
  auto* c = new Condition(d);
  return structure()->getRelConTrigger()->addOrReplaceCondition(c);
}

void Condition::setDefaultConfigState() { resetConfigState(); }

int Condition::isEvaluationRequired(QelResource* r) {
  return r->locateRelationship(getDirection(), getRelationshipId()) ? 1 : 0;
}

// --- The condition trigger ---

Condition* Condition::Trigger::locateCondition(const char* name, const char* relationshipId, DIRECTION nDir) const {
  return static_cast<Condition*>(locateCorrelation(conditionId(name, relationshipId, nDir).c_str()));
}

Condition* Condition::Trigger::createCondition(const char* name, const char* relationshipId, DIRECTION nDir,
                                               StateModel model, unsigned rank) {
  if (Condition* c = locateCondition(name, relationshipId, nDir)) {
    c->performConfigUpdate(updateSource());
    // Has to come before setStateModel: the test needs the old model, and holds() compares against
    // the model, so links tallied under the old one would be counted wrongly. A change of rank
    // alone leaves the tallies valid.
    if (c->getStateModel() != model) QelRelationship::dropTallies();
    c->setStateModel(model);
    c->setEvaluationRank(rank);
    c->handlePersistentUpdate();
    return c;
  }
  QelImmStr id(conditionId(name, relationshipId, nDir).c_str(), dict());
  QelImmStr hName(name, dict());
  QelImmStr hRel(relationshipId, dict());
  // The condition is evaluated at the partners, which see the relationship from its other end. One
  // defined over the forward "RunsOn" of a resource therefore carries BACKWARD, while its id and
  // its dependency keep the defining direction.
  auto* c = new Condition(opposite(nDir), hName.getHandle(), id.getHandle(), hRel.getHandle(), model, rank);
  return addOrReplaceCondition(c);
}

// Takes over c: on success it is registered and joined to the last level of its path. If the
// relationship id is no valid path, such as "a//b", c is unregistered and deleted and the result
// is null, so a caller must go on with the returned pointer and not with c.
Condition* Condition::Trigger::addOrReplaceCondition(Condition* c) {
  addOrReplaceCorrelation(c, 0);
  Dependency* leaf = structure()->getRelDepTrigger()->createDependency(
      text(c->getConditionId()), text(c->getRelationshipId()), c->getDefiningDirection(), c);
  if (!leaf) {
    removeCorrelation(c);
    c->getConfigObjectFactory()->deleteConfigObject(c);
    return nullptr;
  }
  c->setDependency(leaf);
  return c;
}

void Condition::Trigger::resetConVariables(DIRECTION dir, QelImmStr::Handle* relationshipId, QelResource* r) {
  std::vector<Condition*> matching;
  for (auto& [id, c] : getCorrelations()) {
    auto* cond = static_cast<Condition*>(c);
    if (cond->getDirection() == dir && cond->getRelationshipId() == relationshipId) matching.push_back(cond);
  }
  for (Condition* c : matching) {
    c->unlinkRequiredTriggers(r);
    c->resetVariables(r);
    // The queue entry goes last, so that one made by the two calls before it is dropped too.
    c->removeFromEvaluation(r, 0);
  }
}

void Condition::Trigger::queryCorrelationInfo(QelTrigger::Correlation* c, QelDataVector::OutMsgTable* table) {
  QelTrigger::queryCorrelationInfo(c, table);
  auto* cond = static_cast<Condition*>(c);
  table->setData(0x3011, nullptr, cond->getRelationshipId());
  if (cond->getDirection() == BACKWARD) table->setData(0x3020, nullptr, 1u);
  std::string t = text(c->getId());
  // Recovers the condition name from the id: "%fc:Up/RunsOn" loses its four-character prefix and
  // is then cut at the first "/", leaving "Up".
  t = t.size() > 4 ? t.substr(4) : std::string();
  table->setData(0x3041, nullptr, t.substr(0, t.find('/')).c_str());
}

// --- Relationships and resources ---

void QelRelationship::supportingConditionChanged(Dependency* dependency) {
  if (!dependency) return;
  // Queuing evaluates nothing, so the links stay as they are while they are read.
  for (auto& [id, l] : iv_collOfLinks) {
    if (!l->isBroken()) dependency->addForEvaluation(l->getLinkedResource());
  }
}

// --- Tallies ---
//
// A node's backward "RunsOn" relationship reaches every fixed resource on it; its dependency
// (is any of them active) is queued at the node whenever one of them is made or changes, and a
// walk of all the links to answer it made each define cost more than the one before. A tally
// keeps, for one relationship and one condition asked over it, the set of its established links
// whose partner holds the condition. It follows every write of the condition's variable at a
// partner (QelResource's writes call variableWritten, told or not) and every link added,
// re-linked or removed, so it is exact whenever it is read; it is read only while the condition
// is pending nowhere, when the walk would evaluate nothing and only read the same values.

bool QelRelationship::cv_fTallies = false;
// One bit per variable, chosen by variableBit. Several variables can share a bit, so a set bit
// means only that a tallied variable may be meant; byVariable gives the exact answer.
uint64_t QelRelationship::cv_uTalliedVariables = 0;
unsigned QelRelationship::cv_uTallyMinLinks = 64;
unsigned long QelRelationship::cv_uTallyAnswers = 0;

namespace {
struct Tally {
  // The condition and the links are plain pointers that the tally does not own. They must be taken
  // out before the objects go, through dropTallies or tallyLink.
  Condition* condition;
  std::unordered_set<QelRelationship::Link*> held;
};
struct Tallies {
  std::unordered_map<const QelRelationship*, std::vector<Tally>> byRelationship;
  // The tallied conditions by their variable (canonical handle).
  std::unordered_map<QelImmStr::Handle*, Condition*> byVariable;
};
Tallies& tallies() {
  static Tallies t;
  return t;
}
// This test decides what a tally contains. The direct walk in checkCondition makes the same
// comparison by hand, and both must stay alike or the answer would depend on the number of links.
bool holds(const QelResource* r, Condition* condition) {
  return r->getVariable(condition->getVariable()) != unsigned(condition->getStateModel());
}
// The link counts in a tally of its relationship: it is held there, established, and its
// partner holds the condition.
bool counts(QelRelationship* rel, QelRelationship::Link* l, Condition* condition) {
  return l->getId() && rel->locateLink(l->getId()) == l && !l->isBroken() &&
         holds(l->getLinkedResource(), condition);
}
void setCounted(Tally& t, QelRelationship::Link* l, bool on) {
  if (on) {
    t.held.insert(l);
  } else {
    t.held.erase(l);
  }
}
}  // namespace

// Costs only time: checkCondition builds a tally again from the links when it next needs one.
void QelRelationship::dropTallies() {
  Tallies& t = tallies();
  t.byRelationship.clear();
  t.byVariable.clear();
  cv_uTalliedVariables = 0;
  cv_fTallies = false;
}

// Recounts one link in each tally of this relationship; null drops them all. A link being removed
// must be passed after it has left iv_collOfLinks, because counts() still accepts it while it is
// held there.
void QelRelationship::tallyLink(Link* link) {
  auto& all = tallies().byRelationship;
  auto it = all.find(this);
  if (it == all.end()) return;
  if (!link) {
    all.erase(it);
    return;
  }
  for (Tally& t : it->second) setCounted(t, link, counts(this, link, t.condition));
}

void QelRelationship::conditionVariableWritten(QelResource* r, QelImmStr::Handle* key) {
  Tallies& t = tallies();
  auto c = t.byVariable.find(key);
  if (c == t.byVariable.end()) return;
  Condition* condition = c->second;
  // r is the partner here, so its own links are followed back to the relationships that ask. When
  // a resource that runs on a node has its variable written, its forward link leads to the node,
  // and the inverse of that link is the one the node's backward tally holds.
  QelRelationship* rel = r->locateRelationship(condition->getDirection(), condition->getRelationshipId());
  if (!rel) return;
  for (auto& [id, l] : rel->iv_collOfLinks) {
    if (l->isBroken()) continue;
    Link* inverse = l->getInverse();
    auto found = t.byRelationship.find(inverse->getRelationship());
    if (found == t.byRelationship.end()) continue;
    for (Tally& x : found->second) {
      if (x.condition == condition) setCounted(x, inverse, counts(inverse->getRelationship(), inverse, condition));
    }
  }
}

// Relation 0 asks whether all links' partners hold the condition, any other relation whether at
// least one does. Three ways lead to the answer: a tally for many links, a plain read of the
// values, and a walk that evaluates first. The first two need a condition that is pending nowhere,
// as they evaluate nothing.
int QelRelationship::checkCondition(unsigned nRel, Condition* condition) {
  if (getNumberOfLinks() >= cv_uTallyMinLinks && !condition->addedForGlobalEvaluation() &&
      condition->getNumberOfPendingResources() == 0) {
    Tallies& all = tallies();
    std::vector<Tally>& mine = all.byRelationship[this];
    Tally* tally = nullptr;
    for (Tally& t : mine) {
      if (t.condition == condition) tally = &t;
    }
    if (!tally) {
      QelImmStr::Handle* key = QelVariable::canonicalHandle(condition->getVariable());
      // Each variable has one tallied condition, since conditionVariableWritten looks up just one
      // for a key.
      auto [at, added] = all.byVariable.emplace(key, condition);
      cv_uTalliedVariables |= uint64_t(1) << variableBit(key);
      if (!added && at->second != condition) {
        // Another condition of that variable: it went, so what was tallied for it goes too.
        dropTallies();
        // dropTallies has emptied both maps, so `mine` and `at` no longer refer to anything and
        // the call starts over. The second time the variable is free, so this does not repeat.
        return checkCondition(nRel, condition);
      }
      Tally made{condition, {}};
      for (auto& [id, l] : iv_collOfLinks) {
        if (!l->isBroken() && holds(l->getLinkedResource(), condition)) made.held.insert(l);
      }
      mine.push_back(std::move(made));
      tally = &mine.back();
      cv_fTallies = true;
    }
    ++cv_uTallyAnswers;
    // With 100 links of which 99 are held, relation 0 gives 0 and any other relation gives 1.
    return nRel == 0 ? tally->held.size() == getNumberOfLinks() : !tally->held.empty();
  }
  // The value that lets the walk go on. For all, the first link that gives 0 decides; for any, the
  // first that gives 1. Without links the target itself is the answer: 1 for all, 0 for any.
  const int target = nRel == 0 ? 1 : 0;
  if (!condition->addedForGlobalEvaluation() && condition->getNumberOfPendingResources() == 0) {
    // Pending nowhere: the walk evaluates nothing, so no link can come or go under it and the
    // partners' values are read as they are held.
    QelImmStr::Handle* key = QelVariable::canonicalHandle(condition->getVariable());
    const unsigned none = unsigned(condition->getStateModel());
    for (auto& [id, l] : iv_collOfLinks) {
      // A broken link counts as not holding the condition, so a single one makes the answer for
      // all false.
      const int x = !l->isBroken() && l->getLinkedResource()->variableNumberOf(key) != none ? 1 : 0;
      if (x != target) return x;
    }
    return target;
  }
  int x = target;
  walkLinks([&](Link* l) {
    x = !l->isBroken() && l->getLinkedResource()->checkCondition(condition) ? 1 : 0;
    return x == target;
  });
  return x;
}

void QelRelationship::aggregateCondition(Condition* condition, int& acc) {
  // Evaluating a condition at a partner may run further evaluations, so the loop goes over a copy
  // and not over the map itself.
  std::vector<Link*> links;
  for (auto& [id, l] : iv_collOfLinks) links.push_back(l);
  for (Link* l : links) {
    if (!l->isBroken()) l->getLinkedResource()->aggregateCondition(condition, acc);
  }
}

void QelRelationship::Link::queryCondition(QelDataVector::OutMsgTable* table, QelImmStr::Handle* hCondition) {
  table->addBlock(0x3061, getId());
  if (isBroken()) {
    table->setData(0x3030, getId(), 1u);
    return;
  }
  // A zero is left out of the table, so a block with neither value stands for an established link
  // whose variable is 0.
  const unsigned n = getLinkedResource()->getVariable(hCondition);
  if (n) table->setData(0x3050, getId(), n);
}

void QelRelationship::queryConditions(QelDataVector::OutMsgTable* table, QelImmStr::Handle* hCondition) {
  for (auto& [id, l] : iv_collOfLinks) l->queryCondition(table, hCondition);
}

void QelRelationship::queryQualifiedConditions(QelDataVector::OutMsgTable* table, QelImmStr::Handle* hCondition) {
  for (QelImmStr::Handle* q : table->qualifiers()) {
    if (Link* l = locateLink(q)) l->queryCondition(table, hCondition);
  }
}

int QelResource::checkCondition(QelRelationship::Condition* condition) {
  // A pending condition is evaluated on the spot, so the caller gets a current value whatever the
  // order of the queue.
  if (condition->isEvaluationPending(this)) condition->evaluate(this);
  return holds(this, condition) ? 1 : 0;
}

void QelResource::aggregateCondition(QelRelationship::Condition* condition, int& acc) {
  if (condition->isEvaluationPending(this)) condition->evaluate(this);
  // The value is combined by the operation of the condition's own dependency level. A condition
  // that is not joined to one leaves acc unchanged.
  if (Dependency* d = condition->getDependency()) d->numericAggregate(acc, getVariable(condition->getVariable()));
}
