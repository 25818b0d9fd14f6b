// Resource timers and their timeouts: set-up of the end, start, stop, expiry, the dependency on
// the variable resource, persistence and the timer queries.
#include "engine/model/qel_resource_timer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/qel_structure.h"
#include "engine/core/qel_structure_procedure.h"
#include "engine/store/qel_persistent_store.h"

namespace {
// Can be null, which is why the callers below test it before use.
QelStructure* structure() { return QelStructure::current; }
QelImmStr intern(const char* text) { return QelImmStr(text, QelVariable::dictionary()); }
std::string ownerText(const QelResource::Timer* t, const QelResource* r) {
  return std::string(t->getId().getText().c_str()) + " on " + QelImmStr::getText(r->getId().getHandle()).c_str();
}
// The timer's timeouts are looked up by resource pointer; sorting by the text of the resource id
// gives query output an order that does not depend on addresses.
bool byResourceId(const QelResource::Timer::Timeout* a, const QelResource::Timer::Timeout* b) {
  return QelHandleTextLess()(a->getResource()->getId().getHandle(), b->getResource()->getId().getHandle());
}
}  // namespace

QelResource::Timer::Factory QelResource::Timer::cv_factory;

QelResource::Timer::Timer(const char* id, const char* description, const char* delayVariableId,
                          const char* stopDateVariableId, const char* stopTimeVariableId,
                          const char* timeRefVariableId, const char* variableResourceId, unsigned modifiers,
                          QelTrigger::Action* action, const char* actionId)
    : QelConfig::Object(structure() ? structure()->getUpdateConfigSource() : nullptr),
      iv_strId(intern(id)),
      iv_strDescription(intern(description)),
      iv_uModifiers(modifiers) {
  // A name for which no resource exists yet gives null here, and setVariables then records the
  // dependency as broken until the resource appears.
  QelResource* vr = variableResourceId && structure() ? structure()->locateResource(variableResourceId) : nullptr;
  setVariables(delayVariableId, stopDateVariableId, stopTimeVariableId, timeRefVariableId, variableResourceId, vr);
  setAction(0, action, intern(actionId).getHandle());
}

// Rebuilds a timer from its stored form. The descriptor holds saved handles, so each is translated
// by locateSavedHandle before use, and the variable resource and the procedure are looked up again
// by id.
QelResource::Timer::Timer(const PersistentDescriptor* d) : QelConfig::Object(nullptr) {
  restoreSource(qelRestoredSource(d->hSource), d->fWasUpdated != 0);
  iv_strId.setHandle(QelVariable::locateSavedHandle(d->hId));
  iv_strDescription.setHandle(QelVariable::locateSavedHandle(d->hDescription));
  iv_uModifiers = d->uModifiers;
  // A name that was not set stays null instead of being read as text.
  auto text = [](void* h) -> const char* {
    QelImmStr::Handle* l = QelVariable::locateSavedHandle(h);
    return l ? QelImmStr::getText(l).c_str() : nullptr;
  };
  QelImmStr::Handle* resId = QelVariable::locateSavedHandle(d->hVariableResourceId);
  QelResource* vr = resId && structure() ? structure()->locateResource(resId) : nullptr;
  setVariables(text(d->hDelayVariableId), text(d->hStopDateVariableId), text(d->hStopTimeVariableId),
               text(d->hTimeRefVariableId), text(d->hVariableResourceId), vr);
  // Without its procedure the timer keeps the action id and has no action.
  QelImmStr::Handle* actionId = QelVariable::locateSavedHandle(d->hActionId);
  QelTrigger::Action* a = structure() ? structure()->locateProcedure(actionId) : nullptr;
  setAction(0, a, actionId);
}

QelResource::Timer::~Timer() {
  // The timeouts go first, while the timer is still whole: each timeout's destructor calls back
  // into the timer and reads its id.
  cleanupTimeouts();
  undoDependency();
  if (structure()) structure()->removeTimer(this);
}

void QelResource::Timer::setDescription(const char* text) {
  iv_strDescription = intern(text);
  handlePersistentUpdate();
}

// The dependency is registered in one of two places: with the variable resource when it is known,
// or in the structure's broken dependencies under the resource's id. Only the one in force is
// undone.
void QelResource::Timer::undoDependency() {
  if (iv_pResource) {
    iv_pResource->removeVariableDependent(nullptr, this);
  } else if (!iv_strVariableResourceId.isNull() && structure()) {
    structure()->removeBrokenDependency(iv_strVariableResourceId.getHandle(), static_cast<QelDependentOn<QelResource>*>(this));
  }
  iv_pResource = nullptr;
}

void QelResource::Timer::setVariables(const char* delay, const char* stopDate, const char* stopTime,
                                      const char* timeRef, const char* variableResourceId,
                                      QelResource* variableResource) {
  // This must come before the ids are replaced, because a broken dependency is found under the old
  // variable resource id.
  undoDependency();
  iv_strDelayVariableId = intern(delay);
  iv_strStopDateVariableId = intern(stopDate);
  iv_strStopTimeVariableId = intern(stopTime);
  iv_strTimeRefVariableId = intern(timeRef);
  iv_strVariableResourceId = intern(variableResourceId);
  if (!iv_strVariableResourceId.isNull()) {
    if (variableResource) {
      iv_pResource = variableResource;
      variableResource->addVariableDependent(nullptr, this);
    } else if (structure()) {
      structure()->addBrokenDependency(iv_strVariableResourceId.getHandle(), static_cast<QelDependentOn<QelResource>*>(this));
    }
  }
  handlePersistentUpdate();
}

// Called when the variable resource goes away. The id is kept and registered as broken, so
// restoreDependency can bind the timer again; a call for another resource changes nothing.
void QelResource::Timer::breakDependency(QelResource* r) {
  if (r != iv_pResource || !r) return;
  // The resource is going away and drops its dependents itself.
  iv_pResource = nullptr;
  if (structure()) structure()->addBrokenDependency(iv_strVariableResourceId.getHandle(), static_cast<QelDependentOn<QelResource>*>(this));
}

// The counterpart of breakDependency: binds the timer to the resource and takes it off the broken
// list. A timer that is already bound ignores the call.
void QelResource::Timer::restoreDependency(QelResource* r) {
  if (!r || iv_pResource) return;
  iv_pResource = r;
  r->addVariableDependent(nullptr, this);
  if (structure()) structure()->removeBrokenDependency(iv_strVariableResourceId.getHandle(), static_cast<QelDependentOn<QelResource>*>(this));
}

void QelResource::Timer::setDefaultConfigState() {
  iv_uModifiers = 0;
  iv_strDescription.setToNull();
  // Null ids also undo the dependency. Without a variable resource id the timer reads its
  // variables from the resource it is started on.
  setVariables(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  resetAction(0);
}

int QelResource::Timer::setupTimeout(Timeout* timeout, unsigned stopDate, unsigned stopTime, QelTime::Ref* ref,
                                     QelResource* resource) {
  // The begin is the structure's start time; the clock is read only when there is no structure.
  QelTime::Stamp start = structure() ? structure()->getStartTime() : QelStructure::currentTime();
  return setupTimeoutFrom(start, timeout, stopDate, stopTime, ref, resource);
}

// stopDate selects how the end is found: 0 adds the delay variable to the begin, 1 takes date and
// time from variables, 2 adds stopTime as milliseconds, and anything else is itself the stop date,
// with stopTime and ref. So stopDate 2 with stopTime 5000 ends five seconds after begin. Returns 0
// when no end can be set.
int QelResource::Timer::setupTimeoutFrom(const QelTime::Stamp& begin, Timeout* timeout, unsigned stopDate,
                                         unsigned stopTime, QelTime::Ref* ref, QelResource* resource) {
  // A named variable resource replaces the started resource entirely: while it is missing, vars is
  // null and there is no fallback to the resource's own variables.
  QelResource* vars = iv_strVariableResourceId.isNull() ? resource : iv_pResource;
  // Only modes 0 and 1 read variables, so a timer with a broken dependency can still be started
  // with an explicit delay or date.
  if (stopDate <= 1 && !vars) return 0;  // broken
  timeout->getBeg() = begin;
  QelTime::Stamp end = begin;
  QelTime::Ref* useRef = nullptr;
  switch (stopDate) {
    case 0:
      end.addMS(vars->getVariable(iv_strDelayVariableId.getHandle()));
      break;
    case 1: {
      end.set(vars->getVariable(iv_strStopDateVariableId.getHandle()),
              vars->getVariable(iv_strStopTimeVariableId.getHandle()));
      Handle* refText = nullptr;
      vars->getVariable(iv_strTimeRefVariableId.getHandle(), &refText);
      if (refText) {
        Handle* refId = structure() ? structure()->locateHandle(QelImmStr::getText(refText).c_str()) : nullptr;
        useRef = refId ? structure()->locateTimeRef(refId) : nullptr;
        // A time reference that is named but unknown fails the set-up, since the end would
        // otherwise be taken without its conversion. The begin is already overwritten while the
        // end is still the old one, so startOn and processTimeout delete the timeout after such a
        // failure.
        if (!useRef) {
          std::string text = std::string(QelImmStr::getText(refText).c_str()) + ownerText(this, resource);
          QelStructure::setRetCodeOnCurrentContext("setupTimeout", 7466, QelDataVector::rcWorkItemError, QelDataVector::rsnTimeRefNotFound,
                                   text.c_str());
          return 0;
        }
      }
      break;
    }
    case 2:
      end.addMS(stopTime);
      break;
    default:
      end.set(stopDate, stopTime);
      useRef = ref;
      break;
  }
  timeout->getEnd() = end;
  // The end must be stored before this call, which converts it.
  timeout->setTimeRef(useRef);
  // The reference converts the end (given in its local time) to GMT; the begin is GMT already.
  timeout->getBeg() = begin;
  return 1;
}

QelResource::Timer::Timeout* QelResource::Timer::locateTimeout(QelResource* resource) const {
  auto it = iv_collOfTimeouts.find(resource);
  return it == iv_collOfTimeouts.end() ? nullptr : it->second;
}

// A timer runs at most once per resource. If it runs already, it is left alone and 0 is returned,
// unless override is enabled; then the same timeout object gets a new end.
int QelResource::Timer::startOn(QelResource* resource, unsigned stopDate, unsigned stopTime, QelTime::Ref* ref) {
  QelStructure* s = structure();
  if (Timeout* t = locateTimeout(resource)) {
    if (!isOverrideEnabled()) return 0;
    // The timeout leaves the structure before its end changes and is added again with the new one.
    if (s) s->removeTimeout(t);
    if (!setupTimeout(t, stopDate, stopTime, ref, resource)) {
      // A timer whose end cannot be set up does not run.
      delete t;
      return 0;
    }
    t->QelPersistentInstance<Timeout>::handlePersistentUpdate();
    if (s) s->addTimeout(t);
    return 1;
  }
  auto* t = new Timeout(this, resource);
  if (!setupTimeout(t, stopDate, stopTime, ref, resource)) {
    // Nothing has been registered yet. The destructor still works, because the timer and the
    // resource drop an entry only when it is this very timeout.
    delete t;
    return 0;
  }
  // A running timeout is known in three places: the timer, the resource and the structure. Its
  // destructor undoes all three, so deleting it is enough to stop the timer.
  iv_collOfTimeouts.emplace(resource, t);
  resource->addTimeout(t, iv_strId.getHandle());
  if (s) s->addTimeout(t);
  return 1;
}

// Returns 0 when the timer is not running on the resource; otherwise the delete takes the timeout
// out of everything that knows it.
int QelResource::Timer::stopOn(QelResource* resource) {
  Timeout* t = locateTimeout(resource);
  if (!t) return 0;
  delete t;
  return 1;
}

void QelResource::Timer::removeTimeout(Timeout* timeout) {
  auto it = iv_collOfTimeouts.find(timeout->getResource());
  // The pointer is compared because a timeout that was not registered may share its resource with
  // one that is, whose entry must stay.
  if (it != iv_collOfTimeouts.end() && it->second == timeout) iv_collOfTimeouts.erase(it);
}

void QelResource::Timer::addOrReplaceTimeout(Timeout* timeout) {
  Timeout* old = locateTimeout(timeout->getResource());
  if (old == timeout) return;
  // The old timeout's destructor erases its entry, and this has to happen first: emplace does not
  // overwrite an existing key. Deleting null when there was none does nothing.
  delete old;
  iv_collOfTimeouts.emplace(timeout->getResource(), timeout);
}

// Each delete erases its own entry through the destructor, so the loop takes begin() afresh
// instead of keeping an iterator, and ends when the map is empty.
void QelResource::Timer::cleanupTimeouts() {
  while (!iv_collOfTimeouts.empty()) delete iv_collOfTimeouts.begin()->second;
}

// Writes the fields that the constructor taking a descriptor reads back; the two must change
// together. The variable resource and the action are stored by id only, not by pointer.
void QelResource::Timer::setupPersistentDescriptor(PersistentDescriptor* d) const {
  d->hSource = qelPersistentSourceHandle(this);
  d->fWasUpdated = wasUpdated() ? 1 : 0;
  d->hId = iv_strId.getPersistentHandle();
  d->hDescription = iv_strDescription.getPersistentHandle();
  d->hActionId = QelImmStr::getPersistentHandle(getActionId(0));
  d->hDelayVariableId = iv_strDelayVariableId.getPersistentHandle();
  d->hStopDateVariableId = iv_strStopDateVariableId.getPersistentHandle();
  d->hStopTimeVariableId = iv_strStopTimeVariableId.getPersistentHandle();
  d->hTimeRefVariableId = iv_strTimeRefVariableId.getPersistentHandle();
  d->hVariableResourceId = iv_strVariableResourceId.getPersistentHandle();
  d->uModifiers = iv_uModifiers;
}

QelResource::Timer* QelResource::Timer::Factory::restoreObject(const PersistentDescriptor* d) {
  auto* t = new Timer(d);
  // A timer whose id does not resolve could not be found by name, so it is dropped and null
  // returned.
  if (t->getId().isNull() || !structure()) {
    delete t;
    return nullptr;
  }
  structure()->addOrReplaceTimer(t);
  return t;
}

// --- Timeouts ---

QelResource::Timer::Timeout::~Timeout() {
  iv_pTimer->removeTimeout(this);
  // The resource keeps its timeouts by timer id, and addTimeout overwrites an entry, so another
  // timeout may stand there by now; only this one's own entry is removed.
  if (iv_pResource->locateTimeout(iv_pTimer->getId().getHandle()) == this) {
    iv_pResource->removeTimeout(iv_pTimer->getId().getHandle());
  }
  if (structure()) structure()->removeTimeout(this);
}

// Handles the expiry. The procedure is queued for the resource rather than run here, and a missing
// one is reported but does not keep a permanent timer from being armed again. Unless it is armed
// again the timeout deletes itself, so a caller must not touch it afterwards.
void QelResource::Timer::Timeout::processTimeout() {
  Timer* timer = iv_pTimer;
  if (QelTrigger::Action* a = timer->getAction(0)) {
    a->addForEvaluation(iv_pResource);
  } else {
    QelStructure::setRetCodeOnCurrentContext("processTimeout", 7647, QelDataVector::rcWorkItemError,
                             QelDataVector::rsnProcedureNotFound, ownerText(timer, iv_pResource).c_str());
  }
  if (timer->isPermanent()) {
    // Re-armed from its expiry, or from now when that end would already be past: a permanent
    // timer never runs behind, and one without delay fires once per pass.
    const QelTime::Stamp now = QelStructure::currentTime();
    const QelTime::Stamp expiry = getEnd();
    // The stop date 0 means the delay variable is read anew, however the timer was first started,
    // so a changed delay takes effect from this round. With expiry 10:00:00 and a delay of 60000
    // the next end is 10:01:00; if it is already 10:05:00, the next line makes it 10:06:00.
    if (timer->setupTimeoutFrom(expiry, this, 0, 0, nullptr, iv_pResource)) {
      if (getEnd() < now) timer->setupTimeoutFrom(now, this, 0, 0, nullptr, iv_pResource);
      if (structure()) structure()->addTimeout(this);
      QelPersistentInstance<Timeout>::handlePersistentUpdate();
      return;
    }
    // Reached when the new end cannot be set up, for instance because the variable resource is
    // gone; the timer then stops on this resource.
    QelStructure::setRetCodeOnCurrentContext("processTimeout", 7676, QelDataVector::rcWorkItemError,
                             QelDataVector::rsnTimerIsNotRunning, ownerText(timer, iv_pResource).c_str());
  }
  delete this;
}

// The timer is stored by its persistent handle and the resource by its id, which is how
// restoreObject finds them again.
void QelResource::Timer::Timeout::setupPersistentDescriptor(PersistentDescriptor* d) const {
  d->hTimer = iv_pTimer->getPersistentHandle();
  d->uStartDate = getStartDate();
  d->uStartTime = getStartTime();
  d->uStopDate = getTimeoutDate();
  d->uStopTime = getTimeoutTime();
  d->hTimeRefId = getTimeRefId().getPersistentHandle();
  d->hResourceId = iv_pResource->getId().getPersistentHandle();
}

QelResource::Timer::Timeout* QelResource::Timer::Timeout::Factory::restoreObject(const PersistentDescriptor* d) {
  auto* store = QelPersistentStore<Timer>::current;
  // The timer is looked up in the store, so timers have to be restored before their timeouts.
  Timer* timer = store ? store->locateObject(d->hTimer) : nullptr;
  QelImmStr::Handle* resId = QelVariable::locateSavedHandle(d->hResourceId);
  QelResource* r = resId && structure() ? structure()->locateResource(resId) : nullptr;
  // A timeout without its timer or its resource has nothing to run for and is not restored.
  if (!timer || !r) return nullptr;
  auto* t = new Timeout(timer, r);
  // The stamps are stored in GMT; only the reference's id comes back with them.
  static_cast<QelTimeout&>(*t) = QelTimeout(d->uStartDate, d->uStartTime, d->uStopDate, d->uStopTime, QelVariable::locateSavedHandle(d->hTimeRefId));
  // Registers the timeout in the same three places as startOn, but replaces one already running
  // for the resource.
  timer->addOrReplaceTimeout(t);
  r->addTimeout(t, timer->getId().getHandle());
  if (structure()) structure()->addTimeout(t);
  return t;
}

// --- Queries ---

void QelResource::Timer::queryCells(QelDataVector::OutMsgTable* table, Handle* q) const {
  // q says whose cells these are: null when the timer is the row itself, the timer's id when it is
  // listed under a resource.
  table->setData(0x13011, q, iv_strId.getHandle());
  table->setData(0x13021, q, iv_strDescription.getHandle());
  table->setData(0x13031, q, getActionId(0));
  table->setData(0x13041, q, iv_strDelayVariableId.getHandle());
  table->setData(0x13051, q, iv_strStopDateVariableId.getHandle());
  table->setData(0x13061, q, iv_strStopTimeVariableId.getHandle());
  table->setData(0x13071, q, iv_strTimeRefVariableId.getHandle());
  table->setData(0x13081, q, iv_strVariableResourceId.getHandle());
  table->setData(0x13090, q, iv_uModifiers);
  if (isBroken()) table->setData(0x130A0, q, 1u);
  if (getConfigSource()) table->setData(0x11011, nullptr, getConfigSource()->getId().getHandle());
}

// The qualifier is the other side of the pair: the resource's id in a timer query, the timer's id
// in a resource query.
void QelResource::Timer::Timeout::query(QelDataVector::OutMsgTable* table, Handle* q) const {
  table->setData(0x130B0, q, getStartDate());
  table->setData(0x130C0, q, getStartTime());
  table->setData(0x130D0, q, getTimeoutDate());
  table->setData(0x130E0, q, getTimeoutTime());
  table->setData(0x15011, q, getTimeRefId().getHandle());
}

void QelResource::Timer::query(QelDataVector::OutMsgTable* table) const {
  table->addRow();
  queryCells(table, nullptr);
  std::vector<Timeout*> timeouts;
  for (auto& [r, t] : iv_collOfTimeouts) timeouts.push_back(t);
  std::sort(timeouts.begin(), timeouts.end(), byResourceId);
  for (Timeout* t : timeouts) {
    Handle* rid = t->getResource()->getId().getHandle();
    table->addBlock(0x1011, rid);
    t->query(table, rid);
  }
}

// Lists only the resources named by the table's qualifiers. An unknown resource, or one the timer
// is not running on, gets no block, while the timer's own row is written either way.
void QelResource::Timer::queryQualified(QelDataVector::OutMsgTable* table) const {
  table->addRow();
  queryCells(table, nullptr);
  for (Handle* q : table->qualifiers()) {
    QelResource* r = structure() ? structure()->locateResource(q) : nullptr;
    Timeout* t = r ? locateTimeout(r) : nullptr;
    if (!t) continue;
    table->addBlock(0x1011, q);
    t->query(table, q);
  }
}

// --- The resource's side ---

void QelResource::addTimeout(QelTimeout* timeout, Handle* timerId) {
  // The map is made on first use. The assignment below replaces an entry of the same timer id
  // without deleting the timeout it pointed to.
  if (!collOfTimeouts()) rare().timeouts = new Timeouts;
  (*collOfTimeouts())[timerId] = timeout;
}

void QelResource::removeTimeout(Handle* timerId) {
  if (!collOfTimeouts()) return;
  collOfTimeouts()->erase(timerId);
  // The map is freed with its last entry, so a null pointer means no timeouts; the loop in
  // cleanupTimeouts ends on that.
  if (collOfTimeouts()->empty()) {
    delete iv_pRare->timeouts;
    iv_pRare->timeouts = nullptr;
  }
}

QelTimeout* QelResource::locateTimeout(Handle* timerId) const {
  if (!collOfTimeouts() || !timerId) return nullptr;
  auto it = collOfTimeouts()->find(timerId);
  return it == collOfTimeouts()->end() ? nullptr : it->second;
}

// Each delete comes back through removeTimeout, which erases the entry and finally frees the map.
void QelResource::cleanupTimeouts() {
  while (collOfTimeouts()) delete collOfTimeouts()->begin()->second;
}

void QelResource::queryTimers(QelDataVector::OutMsgTable* table) const {
  table->addRow();
  table->setData(0x1011, nullptr, iv_strId.getHandle());
  if (!collOfTimeouts()) return;
  for (auto& [id, t] : *collOfTimeouts()) {
    // The map holds base pointers; the cast relies on its entries being timer timeouts, which is
    // what startOn and restoreObject put in.
    auto* timeout = static_cast<Timer::Timeout*>(t);
    table->addBlock(0x13011, id);
    timeout->getTimer()->queryCells(table, id);
    timeout->query(table, id);
  }
}

void QelResource::queryQualifiedTimers(QelDataVector::OutMsgTable* table) const {
  table->addRow();
  table->setData(0x1011, nullptr, iv_strId.getHandle());
  for (Handle* q : table->qualifiers()) {
    auto* timeout = static_cast<Timer::Timeout*>(locateTimeout(q));
    // The cast leaves null as null, so a timer that is not running on this resource is skipped
    // here.
    if (!timeout) continue;
    table->addBlock(0x13011, q);
    timeout->getTimer()->queryCells(table, q);
    timeout->query(table, q);
  }
}
