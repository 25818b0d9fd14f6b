// QelPersistent::Object and QelPersistentInstance<T>: what every persistent engine object carries
// of persistence. They live in the foundation so that foundation classes (dictionary entries, time
// references) can be persistent while the storage and its stores (engine/store) build on top of
// the foundation: an object reaches the store of its class only through the ObjectStore
// interface, which QelPersistentStore<T> implements and installs while it lives.
//
// A new object is queued in its class's store; a changed one reports itself again
// (handlePersistentUpdate); a destroyed one leaves the store, which frees its descriptor. Without
// a live store (no storage, or after it is gone) all three do nothing.
// Threads: engine-lock thread only.
// Invariants: the persistent handle is null until the store first writes the object's
// descriptor; the queue link is in at most one store's queue.
#pragma once

#include "engine/base/qel_list.h"

namespace QelPersistent {

class Store;
using HANDLE = void*;

class Object : public QelListFor<Store, Object>::Element {
 public:
  Object() = default;
  // A copy is a new object: no handle, not queued.
  Object(const Object&) : Object() {}
  Object& operator=(const Object&) { return *this; }
  ~Object() override = default;

  HANDLE getPersistentHandle() const { return iv_hPersistent; }
  void setPersistentHandle(HANDLE handle) { iv_hPersistent = handle; }

 private:
  HANDLE iv_hPersistent = nullptr;
};

// The store of one persistent class, as its objects see it.
class ObjectStore {
 public:
  // Queues the object for the next update (once, at the end of the queue).
  virtual void handleUpdate(Object* object) = 0;
  // Takes the object off the queue and out of the map and frees its descriptor.
  virtual void destroyObject(Object* object) = 0;

 protected:
  ~ObjectStore() = default;
};

}  // namespace QelPersistent

template <class T>
class QelPersistentInstance : public QelPersistent::Object {
 public:
  QelPersistentInstance() {
    if (cv_pStore) cv_pStore->handleUpdate(this);
  }
  QelPersistentInstance(const QelPersistentInstance&) : QelPersistentInstance() {}
  QelPersistentInstance& operator=(const QelPersistentInstance&) { return *this; }
  ~QelPersistentInstance() override {
    if (cv_pStore) cv_pStore->destroyObject(this);
  }

  // Called by T whenever a persistent field changes.
  void handlePersistentUpdate() {
    if (cv_pStore) cv_pStore->handleUpdate(this);
  }

  static QelPersistent::ObjectStore* getStore() { return cv_pStore; }
  // Set by the store of T while it lives.
  static void setStore(QelPersistent::ObjectStore* store) { cv_pStore = store; }

 private:
  static inline QelPersistent::ObjectStore* cv_pStore = nullptr;
};
