// Structure events: parameters, the row a generation writes, the saved form and the registry.
#include "engine/core/qel_structure_event.h"

#include <string>

#include "engine/agent/qel_agent_proxy.h"

using Event = QelStructure::Event;

Event::Factory Event::cv_factory;

namespace {
QelStructure* structure() { return QelStructure::current; }
}  // namespace

int Event::Key::operator-(const Key& other) const {
  if (iv_uFamily != other.iv_uFamily) return iv_uFamily < other.iv_uFamily ? -1 : 1;
  return int(iv_uType - other.iv_uType);
}

Event::Event(unsigned family, unsigned type)
    : QelConfig::Object(structure() ? structure()->getUpdateConfigSource() : nullptr), iv_key{family, type} {}

Event::Event(const PersistentDescriptor* d) : QelConfig::Object(nullptr), iv_key{d->uFamily, d->uType} {
  restoreSource(qelRestoredSource(d->hSource), d->fWasUpdated != 0);
  using Section = QelPersistentDescriptorSection<PersistentDescriptor::Param, 16>;
  for (Section::RestoreCursor c(d->paramSection); c.isValid(); c.setToNext()) {
    addParam(c.element()->uTypeId, QelVariable::dictionary()->locateHandle(c.element()->hQualifier));
  }
}

Event::~Event() {
  cleanupParams();
  if (QelStructure* s = structure()) s->removeEvent(this);
}

Event* Event::Factory::restoreObject(const PersistentDescriptor* d) {
  QelStructure* s = structure();
  if (!s) return nullptr;
  auto* e = new Event(d);
  s->addOrReplaceEvent(e);
  return e;
}

void Event::addParam(unsigned typeId, QelImmStr::Handle* qualifier) { iv_params.push_back({typeId, QelImmStr(qualifier)}); }

void Event::addParam(unsigned typeId, const char* qualifier) {
  QelImmStr h(qualifier, QelVariable::dictionary());
  addParam(typeId, qualifier ? h.getHandle() : nullptr);
}

void Event::cleanupParams() {
  while (!iv_params.empty()) iv_params.pop_back();
}

void Event::query(QelDataVector::OutMsgTable* table) const {
  table->addRow();
  table->setData(0x16010, nullptr, iv_key.iv_uFamily);
  table->setData(0x16020, nullptr, iv_key.iv_uType);
  for (const Param& p : iv_params) {
    table->addBlock(0x16040, nullptr);
    table->setData(0x16040, nullptr, p.iv_uTypeId);
    table->setData(0x16051, nullptr, p.iv_hQualifier.getHandle());
  }
}

void Event::generate(QelAgentProxy* proxy, QelResource* resource) {
  QelAgentProxy::Table* t = proxy->getEventTable(iv_key.iv_uFamily, iv_key.iv_uType);
  for (const Param& p : iv_params) {
    t->addBlock();
    t->setData(0x16040, p.iv_uTypeId);
    t->setData(0x16051, p.iv_hQualifier.getHandle());
    if (p.iv_uTypeId == ptResourceName) {
      t->setData(0x16071, resource->getId().getHandle());
      continue;
    }
    QelImmStr::Handle* text = nullptr;
    const unsigned number = resource->getVariable(p.iv_hQualifier.getHandle(), &text);
    if (number != 0 && p.iv_uTypeId != ptText) t->setData(0x16060, number);
    if (text && p.iv_uTypeId != ptNumber) t->setData(0x16071, text);
  }
}

void Event::setupPersistentDescriptor(PersistentDescriptor* d) const {
  d->hSource = qelPersistentSourceHandle(this);
  d->fWasUpdated = wasUpdated() ? 1 : 0;
  d->uFamily = iv_key.iv_uFamily;
  d->uType = iv_key.iv_uType;
  QelPersistentDescriptorSection<PersistentDescriptor::Param, 16>::SetupCursor c(d->paramSection);
  for (const Param& p : iv_params) *c.addElement() = {p.iv_uTypeId, p.iv_hQualifier.getPersistentHandle()};
}

void Event::getConfigObjectId(IString& out) const {
  out = (std::to_string(iv_key.iv_uFamily) + ":" + std::to_string(iv_key.iv_uType)).c_str();
}

// --- the structure's registry --------------------------------------------------------------------

bool QelStructure::EventKeyLater::operator()(const std::pair<unsigned, unsigned>& a,
                                             const std::pair<unsigned, unsigned>& b) const {
  return (Event::Key{a.first, a.second} - Event::Key{b.first, b.second}) > 0;
}

QelStructure::Event* QelStructure::createEvent(unsigned family, unsigned type) {
  if (Event* e = locateEvent(family, type)) {
    // Declared again: back to its default state (no parameters) in the open update.
    e->performConfigUpdate(getUpdateConfigSource());
    return e;
  }
  auto* e = new Event(family, type);
  iv_collOfEvents.emplace(std::make_pair(family, type), e);
  return e;
}

QelStructure::Event* QelStructure::locateEvent(unsigned family, unsigned type) const {
  auto it = iv_collOfEvents.find({family, type});
  return it == iv_collOfEvents.end() ? nullptr : it->second;
}

void QelStructure::addOrReplaceEvent(Event* e) {
  const std::pair<unsigned, unsigned> key{e->getFamily(), e->getType()};
  if (Event* old = locateEvent(key.first, key.second); old && old != e) old->getConfigObjectFactory()->deleteConfigObject(old);
  iv_collOfEvents[key] = e;
}

void QelStructure::removeEvent(Event* e) {
  auto it = iv_collOfEvents.find({e->getFamily(), e->getType()});
  if (it != iv_collOfEvents.end() && it->second == e) iv_collOfEvents.erase(it);
}

int QelStructure::destroyEvent(unsigned family, unsigned type) {
  Event* e = locateEvent(family, type);
  if (!e) return 0;
  e->getConfigObjectFactory()->deleteConfigObject(e);
  return 1;
}
