/*
 * Maps slot numbers to store factories, and converts interned text to and from its stored block
 * form. Binding swaps a slot's factory and hands back the old one for later reinstatement; a
 * storage being built then gets a store from each factory, or a placeholder where it is null. Text
 * is restored block by block and checked against its saved length.
 */
#include "engine/store/qel_persistent_slots.h"

#include <cstring>

#include "engine/store/qel_persistent_entries.h"

namespace QelPersistent {

namespace {

// The position is the slot number, so entries must keep their order: QelTime::Ref is fourth, hence
// slot 3, with its tree at index 4 of the image descriptor. The initialisers are constants, so the
// table is filled before static objects elsewhere bind to it.
StoreSlot gSlots[Storage::STORE_TOTAL] = {
    {"QelGlobDictionary<QelPart::Admin>::Entry", &newStore<QelPersistentEntryStore<QelPart::Admin>>},
    {"QelGlobDictionary<QelPart::Structure>::Entry", &newStore<QelPersistentEntryStore<QelPart::Structure>>},
    {"QelGlobDictionary<QelPart::Schedule>::Entry", &newStore<QelPersistentEntryStore<QelPart::Schedule>>},
    {"QelTime::Ref", &newStore<QelPersistentTimeRefStore>},
    {"QelConfig::Part", nullptr},
    {"QelConfigFor<QelPart::Structure>::Source", nullptr},
    {"QelConfigFor<QelPart::Schedule>::Source", nullptr},
    {"QelStructure::Procedure", nullptr},
    {"QelAgent::Request::Propagation::Descriptor", nullptr},
    {"QelResource::Message", nullptr},
    {"QelStructure::History", nullptr},
    {"QelVariable::HistoryMap", nullptr},
    {"QelResource::Trigger", nullptr},
    {"QelResource::Trigger::Correlation", nullptr},
    {"QelRelationship::Dependency", nullptr},
    {"QelRelationship::Condition", nullptr},
    {"QelAgent::Role", nullptr},
    {"QelAgent::Order", nullptr},
    {"QelResourceInstance", nullptr},
    {"QelBasicGroupInstance", nullptr},
    {"QelMoveGroupInstance", nullptr},
    {"QelServerGroupInstance", nullptr},
    {"QelAgentProxy", nullptr},
    {"QelAgentProxy::LinkInstance", nullptr},
    {"QelRelationship::Class", nullptr},
    {"QelRelationship::ForwardLink", nullptr},
    {"QelResource::TriggerLinks::ExplicitLink", nullptr},
    {"QelMoveGroup::GroupMemberPolicy", nullptr},
    {"QelResource::Timer", nullptr},
    {"QelResource::Timer::Timeout", nullptr},
    {"QelResource::Request", nullptr},
    {"QelResourceGroup::GroupRequest", nullptr},
    {"QelPersistentDummy", &newStore<QelPersistentStore<QelPersistentDummy>>},
    {"QelPersistentDummy", &newStore<QelPersistentStore<QelPersistentDummy>>},
    {"QelDromaGroupInstance", nullptr},
    {"QelStructure::Event", nullptr},
};

}  // namespace

const StoreSlot& storeSlot(int slot) { return gSlots[slot]; }

// Undo nested bindings of one slot newest first. With A bound, then B, undoing A first puts back
// null, and undoing B then reinstates A.
StoreFactory bindStoreSlot(int slot, StoreFactory factory) {
  StoreFactory previous = gSlots[slot].funcCreate;
  gSlots[slot].funcCreate = factory;
  return previous;
}

Store* createStore(int slot, Storage* storage) {
  StoreFactory f = gSlots[slot].funcCreate;
  return f ? f(storage) : new PlaceholderStore(storage);
}

}  // namespace QelPersistent

// ---------------------------------------------------------------------------------------------
// Interned text descriptors

void QelPersistentStringDescriptor::setup(const QelImmStr::String& text) {
  uTextLength = text.getTextLength();
  const char nul = '\0';
  textSection.setup(text.getText(), uTextLength, &nul);
}

// Blocks are converted in a copy: the loaded image itself is only read.
bool QelPersistentStringDescriptor::restore(IString& text) const {
  text.erase();
  QelPersistentDescriptorTextSection<16>::RestoreCursor c(textSection);
  unsigned length = 0;
  for (; c.isValidBlock(); c.setToNextBlock()) {
    char block[16];
    std::memcpy(block, c.blockData(), sizeof block);
    QelPersistent::CurrentStorage::current->translateChars(block, sizeof block);
    unsigned n = unsigned(strnlen(block, c.elementsInBlock()));
    for (unsigned i = 0; i < n; ++i) text += block[i];
    length += n;
  }
  // A 20-character text read as 16 + 4 matches. A nul at index 5 of the first block would give 5 +
  // 4 = 9 and false, with the shortened text left in the result.
  return length == uTextLength;
}
