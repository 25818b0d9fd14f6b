// The interning tables of the memory parts: QelGlobDictionary<Part> for the global parts
// (Admin, Schedule, Structure; entries saved with the engine image) and QelThrdDictionary<Part>
// for the request part (transient entries that vanish with the part).
//
// Entries are kept in one key set ordered by text length, then bytes, and indexed by text in a
// hash table beside it (QelTextIndex: a lookup never searches the set, only a new entry does
// to find its place); entries and tree nodes come from the part's own pools. Every memory part
// derives from its dictionary.
// Threads: engine-lock thread only. The dictionary's one cursor makes acquireHandle,
// destroyHandle and cleanupEntries non-reentrant.
// Invariants: one entry per text; an entry's text never changes; usage >= 1 while present; the
// index holds exactly the set's entries.
#pragma once

#include "engine/base/qel_class_pool.h"
#include "engine/base/qel_imm_str.h"
#include "engine/base/qel_persistent_object.h"
#include "engine/base/qel_text_index.h"
#include "engine/base/qel_typed_sets.h"

// Key order of every dictionary: text length first, then the bytes.
template <class EntryT>
struct QelDictionaryKeyOps {
  static const QelImmStr::String& getKey(EntryT* const& e) { return *e; }
  static int compare(const QelImmStr::String& key, EntryT* const& e) {
    return QelImmStr::String::compare(key, *e);
  }
};

// What the two dictionary forms share: interning, lookup, release and clean-up over one set.
template <class EntryT, class CollT>
class QelDictionaryFor : public QelImmStr::Dictionary {
 public:
  using Handle = QelImmStr::Handle;
  using String = QelImmStr::String;
  using QelImmStr::Dictionary::acquireHandle;
  using QelImmStr::Dictionary::locateHandle;

  QelDictionaryFor(Dictionary** ppCurrent, int trackUsage)
      : Dictionary(ppCurrent, trackUsage), iv_cursorForEntries(iv_collOfEntries) {}
  ~QelDictionaryFor() override {
    detach();
    cleanupEntries();
  }

  Handle* acquireHandle(const String& text) override {
    if (EntryT* e = iv_indexOfEntries.find(text.getText().c_str(), text.getTextLength())) {
      QelImmStr::incUsage(e);
      return e;
    }
    if (iv_collOfEntries.locateElementWithKey(text, iv_cursorForEntries)) {
      EntryT* e = iv_cursorForEntries.element();
      QelImmStr::incUsage(e);
      return e;
    }
    EntryT* e = new EntryT(text, this);
    iv_collOfEntries.addAt(e, iv_cursorForEntries, 0);
    iv_indexOfEntries.insert(e);
    return e;
  }

  Handle* locateHandle(const String& text) override {
    return iv_indexOfEntries.find(text.getText().c_str(), text.getTextLength());
  }
  // Straight to the index: a text it does not hold is nowhere (no key form made for the asking;
  // most lookups of a name that is not there, such as a path's parts, end here).
  Handle* locateHandle(const char* text) override {
    return text ? iv_indexOfEntries.find(text, unsigned(std::strlen(text))) : nullptr;
  }

  // Only the entry itself is removed: a handle of another dictionary with the same text
  // leaves this one alone.
  void destroyHandle(Handle* h) override {
    if (!iv_collOfEntries.locateElementWithKey(*h, iv_cursorForEntries)) return;
    if (iv_cursorForEntries.element() != h) return;
    iv_collOfEntries.removeAt(iv_cursorForEntries, 0);
    iv_indexOfEntries.erase(static_cast<EntryT*>(h));
    delete static_cast<EntryT*>(h);
  }

  // Deletes every entry, whatever its usage.
  void cleanupEntries() {
    iv_indexOfEntries.clear();
    while (iv_cursorForEntries.setToFirst()) {
      EntryT* e = iv_cursorForEntries.element();
      iv_collOfEntries.removeAt(iv_cursorForEntries, 0);
      delete e;
    }
  }

  unsigned numberOfEntries() const { return iv_collOfEntries.numberOfElements(); }

 protected:
  Handle* findText(const char* text, unsigned length) override { return iv_indexOfEntries.find(text, length); }

  CollT iv_collOfEntries;
  typename CollT::Cursor iv_cursorForEntries;
  // Every entry of the set, by text: what finds an interned text (the set orders them).
  QelTextIndex<EntryT> iv_indexOfEntries;
};

template <class Part>
class QelGlobDictionary;

// An entry of a global part's dictionary, a persistent object of its part's entry store: a new
// entry is queued there, and its persistent handle is set once the store writes its descriptor.
template <class Part>
class QelGlobDictionaryEntry
    : public QelImmStr::Handle,
      public QelGlobClassPool<Part, QelGlobDictionaryEntry<Part>, 512>::Element,
      public QelPersistentInstance<QelGlobDictionaryEntry<Part>> {
 public:
  QelGlobDictionaryEntry(const QelImmStr::String& text, QelImmStr::Dictionary*)
      : QelImmStr::Handle(text) {}
  QelImmStr::Dictionary* getDictionary() const override;
  using QelPersistent::Object::getPersistentHandle;
  using QelPersistent::Object::setPersistentHandle;

  // Called by the part's entry store during a restore.
  class Factory {
   public:
    // The entry of the restored text, with one usage for the restore itself.
    static QelGlobDictionaryEntry* restoreObject(const QelImmStr::String& text);
    // Takes away the restore's usage once every restored object holds its own.
    static void completeRestore(QelGlobDictionaryEntry* e) { QelImmStr::decUsage(e); }
  };
};

template <class Part>
class QelGlobDictionary
    : public QelDictionaryFor<
          QelGlobDictionaryEntry<Part>,
          QelGlobPoolPtrKeySet<QelDictionaryKeyOps<QelGlobDictionaryEntry<Part>>, Part, 64, 32,
                               128, 64>> {
 public:
  using Entry = QelGlobDictionaryEntry<Part>;
  using CollKeyOps = QelDictionaryKeyOps<Entry>;
  using Base = QelDictionaryFor<Entry, QelGlobPoolPtrKeySet<CollKeyOps, Part, 64, 32, 128, 64>>;
  using Handle = QelImmStr::Handle;
  using Base::acquireHandle;
  using Base::locateHandle;
  // Finds the entry restored for a stored persistent handle; installed by the persistence layer.
  using LocateFunc = Entry* (*)(void* persistentHandle);

  QelGlobDictionary(QelImmStr::Dictionary** ppCurrent, int trackUsage)
      : Base(ppCurrent, trackUsage) {}

  Handle* locateHandle(void* persistentHandle) override {
    return cv_funcLocate && persistentHandle ? cv_funcLocate(persistentHandle) : nullptr;
  }
  void* getPersistentHandle(Handle* h) override {
    return h ? static_cast<Entry*>(h)->getPersistentHandle() : nullptr;
  }
  static void setPersistentLocator(LocateFunc func) { cv_funcLocate = func; }

  // The live part's dictionary of this kind; null while none lives.
  static inline QelImmStr::Dictionary* current = nullptr;

 private:
  static inline LocateFunc cv_funcLocate = nullptr;
};

template <class Part>
QelImmStr::Dictionary* QelGlobDictionaryEntry<Part>::getDictionary() const {
  return QelGlobDictionary<Part>::current;
}

template <class Part>
QelGlobDictionaryEntry<Part>* QelGlobDictionaryEntry<Part>::Factory::restoreObject(
    const QelImmStr::String& text) {
  return static_cast<QelGlobDictionaryEntry*>(QelGlobDictionary<Part>::current->acquireHandle(text));
}

template <class Part>
class QelThrdDictionaryEntry
    : public QelImmStr::Handle,
      public QelThrdClassPool<Part, QelThrdDictionaryEntry<Part>, 512>::Element {
 public:
  QelThrdDictionaryEntry(const QelImmStr::String& text, QelImmStr::Dictionary* owner)
      : QelImmStr::Handle(text), iv_pDictionary(owner) {}
  QelImmStr::Dictionary* getDictionary() const override { return iv_pDictionary; }

 private:
  QelImmStr::Dictionary* iv_pDictionary;
};

template <class Part>
class QelThrdDictionary
    : public QelDictionaryFor<
          QelThrdDictionaryEntry<Part>,
          QelThrdPoolPtrKeySet<QelDictionaryKeyOps<QelThrdDictionaryEntry<Part>>, Part, 64, 32,
                               128, 64>> {
 public:
  using Entry = QelThrdDictionaryEntry<Part>;
  using CollKeyOps = QelDictionaryKeyOps<Entry>;
  using Base = QelDictionaryFor<Entry, QelThrdPoolPtrKeySet<CollKeyOps, Part, 64, 32, 128, 64>>;
  using Handle = QelImmStr::Handle;
  using Base::acquireHandle;
  using Base::locateHandle;

  explicit QelThrdDictionary(int trackUsage) : Base(nullptr, trackUsage) {}

  // Request-part entries are never saved.
  Handle* locateHandle(void*) override { return nullptr; }
  void* getPersistentHandle(Handle*) override { return nullptr; }
};
