// Variable history maps: entries by value, their saved form and the query row.
#include "engine/model/qel_variable_history_map.h"

#include <cstring>

#include "engine/core/qel_structure.h"
#include "engine/model/qel_trigger.h"

using HistoryMap = QelVariable::HistoryMap;

HistoryMap::Factory HistoryMap::cv_factory;

namespace {
QelStructure* structure() { return QelStructure::current; }
// The marker may stand anywhere in the text, in exactly this case; a null message has none.
bool hasMarker(QelImmStr::Handle* message) {
  return message && std::strstr(QelImmStr::getText(message).c_str(), "%TEXT%") != nullptr;
}
}  // namespace

HistoryMap::HistoryMap(Handle* id)
    : QelConfig::Object(structure() ? structure()->getUpdateConfigSource() : nullptr), iv_strId(id) {}

// The descriptor holds persistent handles, which mean nothing to live code until the dictionary
// gives the live handle for each. The map is not registered here; restoreObject does that.
HistoryMap::HistoryMap(const PersistentDescriptor* d) : QelConfig::Object(nullptr) {
  restoreSource(qelRestoredSource(d->hSource), d->fWasUpdated != 0);
  QelImmStr::Dictionary* dy = dictionary();
  iv_strId.setHandle(dy->locateHandle(d->hId));
  using Section = QelPersistentDescriptorSection<PersistentDescriptor::Element, 16>;
  for (Section::RestoreCursor c(d->mapSection); c.isValid(); c.setToNext()) {
    // The saved flag is kept as it was saved.
    iv_map[c.element()->uNumber] = {QelImmStr(dy->locateHandle(c.element()->hMessageId)), c.element()->fInsertText != 0};
  }
}

HistoryMap::~HistoryMap() {
  cleanupMap();
  // The id member is destroyed only after this body, so the structure can still read it from the
  // map.
  if (QelStructure* s = structure()) s->removeVariableHistoryMap(this);
}

HistoryMap* HistoryMap::Factory::restoreObject(const PersistentDescriptor* d) {
  QelStructure* s = structure();
  // Tested before anything is built: an id the dictionary no longer finds gives null and leaves
  // the registered maps untouched.
  if (!s || !dictionary()->locateHandle(d->hId)) return nullptr;
  auto* m = new HistoryMap(d);
  s->addOrReplaceVariableHistoryMap(m);
  return m;
}

void HistoryMap::addMessage(unsigned number, Handle* message) {
  // Creates the entry or reuses the one of that number, so a second message for 5 replaces the
  // first. A null message still leaves an entry, with the flag off.
  MapElem& e = iv_map[number];
  e.hMessage.setHandle(message);
  e.fInsertText = hasMarker(message);
}

void HistoryMap::addMessage(unsigned number, const char* message) {
  // The local string keeps the handle in use until the entry has taken it.
  QelImmStr h(message, dictionary());
  addMessage(number, message ? h.getHandle() : nullptr);
}

int HistoryMap::removeMessage(unsigned number) {
  if (!iv_map.erase(number)) return 0;
  handlePersistentUpdate();
  return 1;
}

// A null result does not prove that the number has no entry, as an entry may hold a null message.
QelImmStr::Handle* HistoryMap::locateMessage(unsigned number, int& fInsertText) const {
  auto it = iv_map.find(number);
  fInsertText = it == iv_map.end() ? 0 : it->second.fInsertText;
  return it == iv_map.end() ? nullptr : it->second.hMessage.getHandle();
}

// Erasing an entry releases its message. Unlike removeMessage, this does not mark the map changed;
// the destructor runs it too.
void HistoryMap::cleanupMap() {
  while (!iv_map.empty()) iv_map.erase(std::prev(iv_map.end()));
}

void HistoryMap::query(QelDataVector::OutMsgTable* table) const {
  table->addRow();
  table->setData(0x2011, nullptr, iv_strId.getHandle());
  if (QelConfig::Source* src = getConfigSource()) table->setData(0x11011, nullptr, src->getId().getHandle());
  for (const auto& [number, e] : iv_map) {
    table->addBlock(0x2020, nullptr);
    table->setData(0x2020, nullptr, number);
    table->setData(0x2051, nullptr, e.hMessage.getHandle());
  }
}

// Writes what the restoring constructor reads back. Handles go out in persistent form because live
// addresses do not outlast the process, and the marker flag is saved, not worked out again on
// restore.
void HistoryMap::setupPersistentDescriptor(PersistentDescriptor* d) const {
  d->hSource = qelPersistentSourceHandle(this);
  d->fWasUpdated = wasUpdated() ? 1 : 0;
  d->hId = iv_strId.getPersistentHandle();
  QelPersistentDescriptorSection<PersistentDescriptor::Element, 16>::SetupCursor c(d->mapSection);
  for (const auto& [number, e] : iv_map) {
    *c.addElement() = {number, e.hMessage.getPersistentHandle(), e.fInsertText ? 1u : 0u};
  }
}
