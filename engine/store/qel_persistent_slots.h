// The 36 store slots of the storage, in the order the storage creates them (slot i records its
// object map in tree descriptor i + 1 of the image descriptor). Each slot names its class; the
// slots of the foundation's classes (dictionary entries, time references) and of the dummy class
// are bound here, every other slot is bound by its class's library once that class exists
// (bindStoreSlot, usually through a QelPersistentStoreSlot object) and until then holds a
// placeholder store that never has objects.
// Threads: bindings are made during static initialisation or set-up, before a storage is built;
// a storage reads them once, in its constructor.
#pragma once

#include "engine/store/qel_persistent_store.h"

namespace QelPersistent {

using StoreFactory = Store* (*)(Storage*);

struct StoreSlot {
  const char* szClassName;
  StoreFactory funcCreate;  // null: a placeholder store
};

const StoreSlot& storeSlot(int slot);
// Binds a class's store to its slot; returns the previous factory (null for a placeholder).
StoreFactory bindStoreSlot(int slot, StoreFactory factory);
// The slot's store for a storage being built.
Store* createStore(int slot, Storage* storage);

template <class StoreT>
Store* newStore(Storage* storage) {
  return new StoreT(storage);
}

// Binds the store of T to a slot for the object's lifetime (static objects of class libraries,
// tests).
template <class StoreT>
class QelPersistentStoreSlot {
 public:
  explicit QelPersistentStoreSlot(int slot) : iv_nSlot(slot), iv_funcPrevious(bindStoreSlot(slot, &newStore<StoreT>)) {}
  ~QelPersistentStoreSlot() { bindStoreSlot(iv_nSlot, iv_funcPrevious); }
  QelPersistentStoreSlot(const QelPersistentStoreSlot&) = delete;
  QelPersistentStoreSlot& operator=(const QelPersistentStoreSlot&) = delete;

 private:
  int iv_nSlot;
  StoreFactory iv_funcPrevious;
};

}  // namespace QelPersistent
