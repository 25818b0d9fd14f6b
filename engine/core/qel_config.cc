/*
 * Tracks which objects a configuration source declared and drives the update that replaces them.
 * An owner opens an update on one source; objects declared meanwhile reach Source::add, which
 * files them into one of two linked lists, and completing a complete update deletes what stayed in
 * the current list and swaps the lists' roles through iv_nCollToggle. Deletion runs through
 * factories that can call back into remove and removeConfigSource, so the loops here look at the
 * list or map again after such a call. Sources, objects and owners point at each other, and the
 * destructors cut those links.
 */
#include "engine/core/qel_config.h"

#include "engine/core/qel_config_manager.h"
#include "engine/dv/qel_out_msg.h"
#include "engine/store/qel_persistent_slots.h"

QelConfig::Source::Factory QelConfig::Source::cv_baseFactory;

namespace {

using StructureSource = QelConfigFor<QelPart::Structure>::Source;
using ScheduleSource = QelConfigFor<QelPart::Schedule>::Source;

// The source stores of both part kinds take their slots at start-up.
QelPersistent::QelPersistentStoreSlot<QelPersistentStore<StructureSource>> gStructureSourceSlot{StructureSource::STORE_SLOT};
QelPersistent::QelPersistentStoreSlot<QelPersistentStore<ScheduleSource>> gScheduleSourceSlot{ScheduleSource::STORE_SLOT};

}  // namespace

QelConfig::Source* QelConfig::locateRestoredSource(void* hSource) {
  auto* store = QelPersistentStore<StructureSource>::current;
  return store && hSource ? store->locateObject(hSource) : nullptr;
}

// Objects still listed are only detached: deleting a source with its objects is its factory's
// work (deleteConfigSource).
QelConfig::Source::~Source() {
  leaveConfigPart();
  // A source its factory already took out of the owner has a null iv_pOwner and skips this.
  if (iv_pOwner) iv_pOwner->removeConfigSource(this);
  for (List& l : iv_arrCollOfObjects) {
    for (Object* o : l) o->setSource(nullptr, 0);
    l.clear();
  }
}

void QelConfig::Source::leaveConfigPart() {
  if (iv_pConfigPart) iv_pConfigPart->removeConfigSource(this);
  iv_pConfigPart = nullptr;
}

bool QelConfig::Source::holds(const Object* o) const { return o && o->getConfigSource() == this; }

// With iv_nCollToggle at 0, list 0 is current and list 1 updated; at 1 they trade places. The
// stored list number therefore means nothing without the toggle.
bool QelConfig::Source::wasUpdated(const Object* o) const {
  return holds(o) && o->list() != iv_nCollToggle;
}

// Links the object only; the caller must set its source and list number, and must have taken it
// out of its former list, since an object has just one pair of links.
void QelConfig::Source::List::push_back(Object* o) {
  o->iv_pPrevInList = iv_pLast;
  o->iv_pNextInList = nullptr;
  (iv_pLast ? iv_pLast->iv_pNextInList : iv_pFirst) = o;
  iv_pLast = o;
  ++iv_uSize;
}

// The object must be in this very list: at either end its missing neighbour makes the code rewrite
// iv_pFirst or iv_pLast here.
void QelConfig::Source::List::erase(Object* o) {
  (o->iv_pPrevInList ? o->iv_pPrevInList->iv_pNextInList : iv_pFirst) = o->iv_pNextInList;
  (o->iv_pNextInList ? o->iv_pNextInList->iv_pPrevInList : iv_pLast) = o->iv_pPrevInList;
  o->iv_pPrevInList = o->iv_pNextInList = nullptr;
  --iv_uSize;
}

void QelConfig::Source::add(Object* o) { add(o, iv_updateMode == CompleteUpdate); }

void QelConfig::Source::add(Object* o, bool fWasUpdated) {
  // With the toggle at 1, an updated object goes to list 0 and a current one to list 1. An object
  // declared again during a complete update thus moves out of the current list, which is what
  // saves it from deletion.
  const int list = fWasUpdated ? 1 - iv_nCollToggle : iv_nCollToggle;
  if (o->getConfigSource() == this && o->list() == list) return;
  if (o->getConfigSource()) o->getConfigSource()->remove(o);
  iv_arrCollOfObjects[list].push_back(o);
  o->setSource(this, list);
}

int QelConfig::Source::remove(Object* o) {
  if (!holds(o)) return 0;
  // Uses the list number, so it must come before setSource resets it.
  iv_arrCollOfObjects[o->list()].erase(o);
  o->setSource(nullptr, 0);
  return 1;
}

// Objects are taken from the front one at a time: deleting one may delete others of the same
// source (a resource takes its relationship links along), which then leave the list themselves.
void QelConfig::Source::deleteList(int which) {
  List& l = iv_arrCollOfObjects[which];
  while (!l.empty()) {
    Object* o = l.front();
    o->getConfigObjectFactory()->deleteConfigObject(o);
    // A factory that keeps its object must not keep the loop going.
    if (!l.empty() && l.front() == o) remove(o);
  }
}

void QelConfig::Source::deleteCurrentObjects() { deleteList(iv_nCollToggle); }

void QelConfig::Source::deleteAllObjects() {
  deleteList(iv_nCollToggle);
  deleteList(1 - iv_nCollToggle);
}

// The saved form holds the mode and the part, so the persistent update is signalled after both
// have changed. Restoring passes fNoConfigPartChange as true to keep the part it has just linked.
void QelConfig::Source::prepareUpdate(UpdateMode mode, bool fNoConfigPartChange) {
  iv_updateMode = mode;
  if (!fNoConfigPartChange) leaveConfigPart();
  handlePersistentUpdate();
}

void QelConfig::Source::completeUpdate() {
  // Example with the toggle at 0: A and B are in list 0 and only A is declared again, so A moves
  // to list 1. B is deleted, the toggle becomes 1, and list 1 with A is current while the emptied
  // list 0 awaits the next update. A partial update deletes nothing and leaves the toggle alone.
  if (iv_updateMode == CompleteUpdate) {
    deleteCurrentObjects();
    iv_nCollToggle = 1 - iv_nCollToggle;
    // The configuration manager's running part; none outside a configuration part.
    leaveConfigPart();
    Manager* manager = Manager::current;
    if (Part* part = manager ? manager->getCurrentConfigPart() : nullptr) part->addConfigSource(this);
  }
  iv_updateMode = NoUpdate;
  handlePersistentUpdate();
}

void QelConfig::Source::query(QelDataVector::OutMsgTable* table) const {
  table->addRow();
  table->setData(0x11011, nullptr, iv_strId.getHandle());
  if (iv_pConfigPart) table->setData(0x11021, nullptr, iv_pConfigPart->getId().getHandle());
  table->setData(0x11030, nullptr, unsigned(iv_updateMode));
}

void QelConfig::Source::queryObjects(QelDataVector::OutMsgTable* table) const {
  query(table);
  IString id;
  // Current objects come first, then updated ones; the second pass finds something only while a
  // complete update is open.
  for (int pass = 0; pass < 2; ++pass) {
    for (Object* o : pass == 0 ? current() : updated()) {
      table->addBlock(0x11041, nullptr);
      o->getConfigObjectId(id);
      table->setData(0x11041, nullptr, id.c_str());
      table->setData(0x11051, nullptr, o->getNatureId());
      if (pass == 1) table->setData(0x11060, nullptr, 1u);
    }
  }
}

QelConfig::Owner::Owner(Owner** ppCurrent) : iv_ppCurrent(ppCurrent) { *iv_ppCurrent = this; }

QelConfig::Owner::~Owner() {
  // Derived owners delete their sources while their dictionary still lives; anything left here
  // is only unhooked.
  for (auto& [h, s] : iv_collOfConfigSources) s->iv_pOwner = nullptr;
  // A newer owner may have registered itself meanwhile, and its entry must stay.
  if (*iv_ppCurrent == this) *iv_ppCurrent = nullptr;
}

void QelConfig::Owner::prepareConfigUpdate(QelImmStr::Handle* id, UpdateMode mode) {
  prepareConfigUpdate(locateOrAddConfigSource(id), mode, false);
}

void QelConfig::Owner::prepareConfigUpdate(const char* id, UpdateMode mode) {
  prepareConfigUpdate(locateOrAddConfigSource(id), mode, false);
}

void QelConfig::Owner::prepareConfigUpdate(Source* source, UpdateMode mode, bool fNoConfigPartChange) {
  if (!source) return;
  // This also applies when the same source is prepared again: its first update is completed, with
  // the deletions that brings, before the new one starts. A null source returns earlier and leaves
  // an open update open.
  if (iv_pUpdateConfigSource) completeConfigUpdate();
  source->prepareUpdate(mode, fNoConfigPartChange);
  iv_pUpdateConfigSource = source;
}

void QelConfig::Owner::completeConfigUpdate() {
  Source* s = iv_pUpdateConfigSource;
  if (!s) return;
  // Cleared before the work, so that a factory called during the deletions sees no open update and
  // a nested completeConfigUpdate returns at once.
  iv_pUpdateConfigSource = nullptr;
  s->completeUpdate();
}

QelConfig::Source* QelConfig::Owner::locateConfigSource(QelImmStr::Handle* id) const {
  auto it = id ? iv_collOfConfigSources.find(id) : iv_collOfConfigSources.end();
  return it == iv_collOfConfigSources.end() ? nullptr : it->second;
}

QelConfig::Source* QelConfig::Owner::locateConfigSource(const char* id) const {
  QelImmStr::Dictionary* d = configDictionary();
  return id && d ? locateConfigSource(d->locateHandle(id)) : nullptr;
}

QelConfig::Source* QelConfig::Owner::locateOrAddConfigSource(QelImmStr::Handle* id) {
  if (!id) return nullptr;
  if (Source* s = locateConfigSource(id)) return s;
  Source* s = newConfigSource(id);
  insert(s);
  return s;
}

QelConfig::Source* QelConfig::Owner::locateOrAddConfigSource(const char* id) {
  if (!id) return nullptr;
  // Must live until the call returns, because a new source builds its own id from this handle.
  QelImmStr h(id, configDictionary());
  return locateOrAddConfigSource(h.getHandle());
}

void QelConfig::Owner::insert(Source* s) {
  // The key is the handle held by the source itself. Assigning over an entry of equal text would
  // keep the old source's handle as key, which is why addOrReplaceConfigSource takes the old
  // source out first.
  iv_collOfConfigSources[s->getId().getHandle()] = s;
  s->iv_pOwner = this;
}

void QelConfig::Owner::addOrReplaceConfigSource(Source* source) {
  QelImmStr::Handle* id = source->getId().getHandle();
  if (Source* old = locateConfigSource(id); old && old != source) {
    // Done before the deletion, since removeConfigSource would otherwise reset the open update to
    // null when the old source leaves.
    if (iv_pUpdateConfigSource == old) iv_pUpdateConfigSource = source;
    old->getConfigSourceFactory()->deleteConfigSource(old);
    // A base-factory source stays alive; it leaves the set all the same (looked up by id: a
    // deleted one must not be touched again).
    auto it = iv_collOfConfigSources.find(id);
    if (it != iv_collOfConfigSources.end() && it->second == old) removeConfigSource(old);
  }
  insert(source);
  configSourceRestored();
}

// Unlists the source without deleting it or its objects. It returns 0 when the id is unknown or
// belongs to a different source, so a stale source cannot push out its replacement.
int QelConfig::Owner::removeConfigSource(Source* source) {
  auto it = iv_collOfConfigSources.find(source->getId().getHandle());
  if (it == iv_collOfConfigSources.end() || it->second != source) return 0;
  iv_collOfConfigSources.erase(it);
  source->iv_pOwner = nullptr;
  if (iv_pUpdateConfigSource == source) iv_pUpdateConfigSource = nullptr;
  return 1;
}

void QelConfig::Owner::deleteConfiguration() {
  // Drops the open update without completing it, as its objects are about to go anyway.
  iv_pUpdateConfigSource = nullptr;
  while (!iv_collOfConfigSources.empty()) {
    auto first = iv_collOfConfigSources.begin();
    Source* s = first->second;
    const QelImmStr id(s->getId());  // the lookup below reads the id's text
    s->getConfigSourceFactory()->deleteConfigSource(s);
    // A source the factory kept is still listed under its id; a deleted one is gone.
    auto it = iv_collOfConfigSources.find(id.getHandle());
    // The pointer s may be dangling here, so it is only compared until the map shows that it is
    // still listed. Removing a kept source also guarantees that the loop advances.
    if (it != iv_collOfConfigSources.end() && it->second == s && removeConfigSource(s)) s->deleteAllObjects();
  }
}

void QelConfig::Owner::queryConfigSources(QelDataVector::OutMsgTable* table) const {
  for (const auto& [h, s] : iv_collOfConfigSources) s->query(table);
}

void QelConfig::Owner::queryConfigObjects(QelDataVector::OutMsgTable* table) const {
  for (const auto& [h, s] : iv_collOfConfigSources) s->queryObjects(table);
}
