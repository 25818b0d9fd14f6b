// The stores of the foundation's persistent classes: the dictionary entries of the three global
// parts (slots 0 to 2) and the time references (slot 3).
//
// An entry's descriptor holds its text in a text section (15 characters and a NUL a block); its
// restore interns the text in the part's dictionary with one usage for the restore itself, which
// the completion step gives back once every restored object holds its own. While an entry store
// lives it is its dictionary's persistent locator: loaded handles name restored entries.
// Threads: engine-lock thread only.
#pragma once

#include "engine/base/qel_mem_part.h"
#include "engine/base/qel_time_ref.h"
#include "engine/store/qel_persistent_section.h"
#include "engine/store/qel_persistent_store.h"

// QelImmStr::String::PersistentDescriptor: an interned text.
struct QelPersistentStringDescriptor {
  unsigned uTextLength;
  QelPersistentDescriptorTextSection<16> textSection;

  void setup(const QelImmStr::String& text);
  // The text of a loaded descriptor; false when its blocks do not hold a text of its length.
  bool restore(IString& text) const;
};

template <class Part>
struct QelPersistentEntryTraits {
  using Entry = typename QelGlobDictionary<Part>::Entry;
  using Descriptor = QelPersistentStringDescriptor;
  static void setup(Entry& e, Descriptor* d) { d->setup(e); }
  // No entry without the part's dictionary (an image may carry entries of a part not built).
  static Entry* restore(const Descriptor* d) {
    IString text;
    if (QelGlobDictionary<Part>::current == nullptr || !d->restore(text)) return nullptr;
    return Entry::Factory::restoreObject(QelImmStr::String(text, d->uTextLength));
  }
  static constexpr bool hasCompleteRestore() { return true; }
  static void completeRestore(Entry* e) {
    if (e) Entry::Factory::completeRestore(e);
  }
};

template <class Part>
class QelPersistentEntryStore
    : public QelPersistentStore<typename QelGlobDictionary<Part>::Entry, QelPersistentEntryTraits<Part>> {
  using Entry = typename QelGlobDictionary<Part>::Entry;
  using Base = QelPersistentStore<Entry, QelPersistentEntryTraits<Part>>;

 public:
  explicit QelPersistentEntryStore(QelPersistent::Storage* storage) : Base(storage) {
    QelGlobDictionary<Part>::setPersistentLocator(&locate);
  }
  ~QelPersistentEntryStore() override { QelGlobDictionary<Part>::setPersistentLocator(nullptr); }

 private:
  static Entry* locate(void* savedHandle) {
    return Base::current ? Base::current->locateObject(savedHandle) : nullptr;
  }
};

// Time references name entries of the structure's dictionary: none are made without it.
template <>
struct QelPersistentTraits<QelTime::Ref> {
  using Descriptor = QelTime::Ref::PersistentDescriptor;
  static void setup(QelTime::Ref& ref, Descriptor* d) { ref.setupPersistentDescriptor(d); }
  static QelTime::Ref* restore(const Descriptor* d) {
    if (QelGlobDictionary<QelPart::Structure>::current == nullptr) return nullptr;
    return QelTime::Ref::Factory::restoreObject(d);
  }
  static constexpr bool hasCompleteRestore() { return false; }
  static void completeRestore(QelTime::Ref*) {}
};

using QelPersistentTimeRefStore = QelPersistentStore<QelTime::Ref>;
