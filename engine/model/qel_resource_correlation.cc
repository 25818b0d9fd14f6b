// Correlations of resource triggers: creation and update, the saved form, and the trigger's
// side of resources joining and leaving.
#include "engine/model/qel_resource_correlation.h"

#include <vector>

#include "engine/core/qel_structure.h"

using RCorrelation = QelResource::Trigger::Correlation;

RCorrelation::Factory RCorrelation::cv_factory;

namespace {
QelStructure* structure() { return QelStructure::current; }
QelImmStr::Dictionary* dict() { return QelVariable::dictionary(); }
}  // namespace

// The new object belongs to the update source that is open at this moment, or to none when there
// is no structure.
RCorrelation::Correlation(Trigger* trigger, Handle* id, StateModel model, unsigned rank)
    : QelConfig::Object(structure() ? structure()->getUpdateConfigSource() : nullptr),
      QelTrigger::Correlation(trigger, id, nullptr, model, rank) {
  iv_fOperatorsOnly = true;
}

// The configuration base starts without a source, and restoreSource then puts back the saved one
// with its updated flag. A restored correlation so keeps its own source instead of joining the
// open update source.
RCorrelation::Correlation(Trigger* trigger, const PersistentDescriptor* d)
    : QelConfig::Object(nullptr),
      QelTrigger::Correlation(trigger, dict()->locateHandle(d->correlation.hId), nullptr,
                              savedStateModel(d->correlation.uStateModel), savedRank(d->correlation.uEvaluationRank)) {
  iv_fOperatorsOnly = true;
  restoreSource(qelRestoredSource(d->hSource), d->fWasUpdated != 0);
  restoreFromDescriptor(&d->correlation);
}

RCorrelation::~Correlation() = default;

// Counterpart of the restoring constructor and of restoreObject, which finds the trigger again
// through hTrigger. A field added here must be read back there.
void RCorrelation::setupPersistentDescriptor(PersistentDescriptor* d) const {
  d->hSource = qelPersistentSourceHandle(this);
  d->fWasUpdated = wasUpdated() ? 1 : 0;
  QelTrigger::Correlation::setupPersistentDescriptor(&d->correlation);
  d->hTrigger = getTrigger()->getId().getPersistentHandle();
}

// The trigger has to be restored before its correlations. An id that can't be resolved also gives
// null, and both checks come before the allocation, so a refused record leaves nothing behind.
RCorrelation* RCorrelation::Factory::restoreObject(const PersistentDescriptor* d) {
  QelStructure* s = structure();
  if (!s || !dict()->locateHandle(d->correlation.hId)) return nullptr;
  Trigger* t = s->locateTrigger(dict()->locateHandle(d->hTrigger));
  if (!t) return nullptr;
  auto* c = new Correlation(t, d);
  t->addOrReplaceCorrelation(c, 1);
  return c;
}

// The trigger's id comes first, so equal correlation ids under two triggers stay apart: "C1" gives
// "T1/C1" and "T2/C1".
void RCorrelation::getConfigObjectId(IString& out) const {
  out = QelImmStr::getText(getTrigger()->getId().getHandle());
  out += "/";
  out += QelImmStr::getText(getId()).c_str();
}

void RCorrelation::setDefaultConfigState() { resetConfigState(); }

// --- The trigger's side ---

RCorrelation* QelResource::Trigger::createCorrelation(Handle* id, unsigned stateModel, unsigned rank) {
  if (!id) return nullptr;
  const auto model = QelTrigger::Correlation::StateModel(stateModel);
  // A correlation already known by this id is updated in place and returned, so pointers to it
  // remain valid.
  if (auto* existing = static_cast<Correlation*>(locateCorrelation(id))) {
    // Comes before the two setters, so that a reset done by the update can't wipe the new state
    // model and rank.
    existing->performConfigUpdate(structure() ? structure()->getUpdateConfigSource() : nullptr);
    existing->setStateModel(model);
    existing->setEvaluationRank(rank);
    return existing;
  }
  auto* c = new Correlation(this, id, model, rank);
  addOrReplaceCorrelation(c, 0);
  return c;
}

RCorrelation* QelResource::Trigger::createCorrelation(const char* id, unsigned stateModel, unsigned rank) {
  if (!id) return nullptr;
  // A named local, so that the handle is held until the call below has returned.
  QelImmStr h(id, dict());
  return createCorrelation(h.getHandle(), stateModel, rank);
}

// A resource already in the set returns false, and nothing is linked or queued a second time.
bool QelResource::Trigger::addResource(QelResource* r, bool fDeferEvaluation) {
  if (!iv_collOfResources.insert(r).second) return false;
  iv_fResourcesInOrder = false;
  const CorrelationList all = correlationsInOrder();
  // The links are made before the resource is queued for evaluation below.
  for (QelTrigger::Correlation* c : *all) c->linkRequiredTriggers(r);
  if (!fDeferEvaluation) addForEvaluation(r);
  Action* a = getAction(1);
  // A restore holds back only the action; the trigger's own evaluation depends on fDeferEvaluation
  // alone.
  if (a && !(structure() && structure()->isDoingRestore())) a->addForEvaluation(r);
  return true;
}

// Does nothing for a resource that is not in the set. Otherwise it undoes the links and takes the
// resource out of the trigger's evaluation.
void QelResource::Trigger::removeResource(QelResource* r) {
  if (!iv_collOfResources.erase(r)) return;
  iv_fResourcesInOrder = false;
  const CorrelationList all = correlationsInOrder();
  for (QelTrigger::Correlation* c : *all) c->unlinkRequiredTriggers(r);
  removeFromEvaluation(r, 0);
  // The action is still queued for the resource that has just left, and here without the restore
  // test of addResource.
  if (Action* a = getAction(0)) a->addForEvaluation(r);
}
