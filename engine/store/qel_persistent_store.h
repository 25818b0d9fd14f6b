// QelPersistent::Store and QelPersistentStore<T>: the store of one persistent class. A store keeps
// the queue of its objects changed since the last update and a B-tree from each object's
// persistent handle (the storage address of its descriptor) to the object. The map's nodes are
// storage blocks and are saved with their segments. An update writes the descriptors of the
// queued objects and records the map's root data in the image descriptor; a load re-attaches the
// map of the loaded image in place (checked first), a restore recreates one object per loaded
// descriptor, and locateObject translates saved handles for the factories of other classes.
//
// What a persistent class T supplies (through QelPersistentTraits<T>, by default its members):
//   T::PersistentDescriptor                 fixed-size record; value-initialised when new
//   T::setupPersistentDescriptor(D*)        writes every persistent field (sections by cursor)
//   T::Factory::restoreObject(const D*)     a new live object from a loaded descriptor, or null
//   T::Factory::completeRestoreMethod       optional: run over every element after all restores
//   T::Factory::isValidDescriptor(const D*) optional: false refuses the whole image at load (87)
// Threads: engine-lock thread only.
// Invariants: an object is in the current map exactly while it has a descriptor; the queue holds
// each object once, in order of its last report.
#pragma once

#include <type_traits>
#include <unordered_map>

#include "engine/base/qel_persistent_object.h"
#include "engine/store/qel_persistent_allocator.h"

namespace QelPersistent {

class Store : public ObjectStore {
 public:
  static constexpr int TOTAL = 36;
  static constexpr int TOTAL_RESERVED = 6;
  static constexpr int OBJECT_MAP_OUTER_ORDER = 64;
  static constexpr int OBJECT_MAP_INNER_ORDER = 32;

  // Element of the object maps (16 bytes): the saved handle (key) and the live object.
  struct ObjectMapElem {
    void* iv_hObject;
    Object* iv_pObject;
    void* getHandle() const { return iv_hObject; }
    Object* getObject() const { return iv_pObject; }
    void setObject(Object* object) { iv_pObject = object; }
  };
  struct ObjectMapKeyOps {
    static QelWord getKey(const ObjectMapElem& e) { return QelWord(e.iv_hObject); }
    static int compare(const QelWord& key, const ObjectMapElem& e) {
      return qelCompareWords(key, QelWord(e.iv_hObject));
    }
    static QelWord wordOf(const ObjectMapElem& e) { return QelWord(e.iv_hObject); }
  };
  using ObjectMapDefs = QelBTreeDefs<ObjectMapElem, ObjectMapElem, OBJECT_MAP_OUTER_ORDER,
                                     OBJECT_MAP_INNER_ORDER>;
  using OuterNodeAllocator = QelPersistentStorageAllocator<ObjectMapDefs::OUTER_NODE_SIZE>;
  using InnerNodeAllocator = QelPersistentStorageAllocator<ObjectMapDefs::INNER_NODE_SIZE>;

  struct CurrentObjectMapNodeOps : ObjectMapDefs {
    static QelBTree::Node* allocOuterNode(QelBTree*);
    static QelBTree::Node* allocInnerNode(QelBTree*);
    static void freeOuterNode(QelBTree::Node* node, QelBTree*);
    static void freeInnerNode(QelBTree::Node* node, QelBTree*);
    static void handleOuterNodeUpdate(QelBTree::Node* node, QelBTree*);
    static void handleInnerNodeUpdate(QelBTree::Node* node, QelBTree*);
    static constexpr QelBTree::LoadNodeFunc loadOuterNode = nullptr;
    static constexpr QelBTree::LoadNodeFunc loadInnerNode = nullptr;
  };
  // Nodes of a loaded map are used in place inside the loaded segment copies.
  struct LoadedObjectMapNodeOps : ObjectMapDefs {
    static constexpr QelBTree::AllocNodeFunc allocOuterNode = nullptr;
    static constexpr QelBTree::AllocNodeFunc allocInnerNode = nullptr;
    static constexpr QelBTree::FreeNodeFunc freeOuterNode = nullptr;
    static constexpr QelBTree::FreeNodeFunc freeInnerNode = nullptr;
    static QelBTree::Node* loadOuterNode(QelBTree::Node* stored, QelBTree*);
    static QelBTree::Node* loadInnerNode(QelBTree::Node* stored, QelBTree*);
    static constexpr QelBTree::HandleNodeUpdateFunc handleOuterNodeUpdate = nullptr;
    static constexpr QelBTree::HandleNodeUpdateFunc handleInnerNodeUpdate = nullptr;
  };
  using CurrentObjectMap = QelKeySet<ObjectMapKeyOps, CurrentObjectMapNodeOps>;
  using LoadedObjectMap = QelKeySet<ObjectMapKeyOps, LoadedObjectMapNodeOps>;

  explicit Store(Storage* storage);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  virtual ~Store();

  virtual void update(QelBTree::Descriptor* treeDescriptor) = 0;
  virtual void restore() = 0;
  virtual void completeRestore() = 0;

  void handleUpdate(Object* object) override;
  void removeObject(Object* object);
  void addObject(Object* object);
  virtual bool isUpdateRequired() const { return !iv_collOfUpdatedObjects.isEmpty(); }
  // Attaches the loaded map of the saved tree after checking it; throws the medium's LoadError
  // (87) when the tree or a descriptor it names lies outside the loaded segments.
  void load(const QelBTree::Descriptor* treeDescriptor);
  Object* locateObject(void* savedHandle) const;
  void cleanupLoad();

  unsigned numberOfObjects() const { return iv_currentObjectMap.numberOfElements(); }
  unsigned numberOfUpdatedObjects() const { return iv_collOfUpdatedObjects.numberOfElements(); }
  unsigned numberOfLoadedObjects() const {
    return iv_pLoadedObjectMap ? iv_pLoadedObjectMap->numberOfElements() : 0;
  }
  const QelListFor<Store, Object>& updatedObjects() const { return iv_collOfUpdatedObjects; }

 protected:
  // Bytes of one descriptor of the class (0: no descriptors are read).
  virtual unsigned descriptorSize() const = 0;
  // Whether a loaded descriptor holds numbers a saving engine can have written.
  virtual bool isValidDescriptor(const void*) const { return true; }
  // A restored object leaves the loaded map when it is destroyed before the load ends (a later
  // object of an image replaced it), so no saved handle resolves to it afterwards.
  void noteRestoredObject(Object* object, void* savedHandle) { iv_collOfRestoredObjects[object] = savedHandle; }
  // Writes the map's root data; the update of every store ends with it.
  void setupTreeDescriptor(QelBTree::Descriptor* treeDescriptor) const {
    iv_currentObjectMap.setupDescriptor(treeDescriptor, nullptr);
  }

  Storage* iv_pStorage;
  CurrentObjectMap iv_currentObjectMap;
  LoadedObjectMap* iv_pLoadedObjectMap = nullptr;
  QelListFor<Store, Object> iv_collOfUpdatedObjects;
  CurrentObjectMap::Cursor iv_currentCursor;
  LoadedObjectMap::Cursor* iv_pLoadedCursor = nullptr;
  std::unordered_map<Object*, void*> iv_collOfRestoredObjects;
};

}  // namespace QelPersistent

// How the store of T reaches T's persistence members; specialised for classes that cannot name
// storage types themselves (the foundation's dictionary entries).
template <class T>
struct QelPersistentTraits {
  using Descriptor = typename T::PersistentDescriptor;
  static void setup(T& object, Descriptor* d) { object.setupPersistentDescriptor(d); }
  static T* restore(const Descriptor* d) { return T::Factory::restoreObject(d); }
  static bool isValid(const Descriptor* d) {
    if constexpr (requires { T::Factory::isValidDescriptor(d); }) {
      return T::Factory::isValidDescriptor(d);
    } else {
      return true;
    }
  }
  static constexpr bool hasCompleteRestore() {
    return requires { T::Factory::completeRestoreMethod; };
  }
  static void completeRestore(T* object) {
    if constexpr (hasCompleteRestore()) {
      if (T::Factory::completeRestoreMethod) T::Factory::completeRestoreMethod(object);
    }
  }
};

template <class T, class Traits = QelPersistentTraits<T>>
class QelPersistentStore : public QelPersistent::Store {
  using Object = QelPersistent::Object;
  using Storage = QelPersistent::Storage;

 public:
  using Descriptor = typename Traits::Descriptor;
  using CompleteRestoreMethod = void (*)(T*);
  using DescriptorAllocator = QelPersistentStorageAllocator<qelPersistentBlockSize(sizeof(Descriptor))>;

  explicit QelPersistentStore(Storage* storage) : Store(storage) {
    current = this;
    QelPersistentInstance<T>::setStore(this);
  }
  ~QelPersistentStore() override {
    if (current == this) current = nullptr;
    if (QelPersistentInstance<T>::getStore() == this) QelPersistentInstance<T>::setStore(nullptr);
  }

  void update(QelBTree::Descriptor* treeDescriptor) override {
    while (Object* o = iv_collOfUpdatedObjects.getFirstElement()) {
      auto* d = static_cast<Descriptor*>(o->getPersistentHandle());
      if (d == nullptr) {
        d = new (DescriptorAllocator::allocBlock()) Descriptor();
        o->setPersistentHandle(d);
        addObject(o);
      } else {
        DescriptorAllocator::handleBlockUpdate(d);
      }
      Traits::setup(*toObject(o), d);
      iv_collOfUpdatedObjects.remove(o);
    }
    setupTreeDescriptor(treeDescriptor);
  }

  void restore() override {
    if (iv_pLoadedObjectMap == nullptr) return;
    LoadedObjectMap::Cursor c(*iv_pLoadedObjectMap);
    for (c.setToFirst(); c.isValid(); c.setToNext()) {
      auto* d = static_cast<const Descriptor*>(
          iv_pStorage->remapLoadedBlock(c.element().getHandle(), sizeof(Descriptor)));
      T* object = d ? Traits::restore(d) : nullptr;
      c.element().setObject(object ? toBase(object) : nullptr);
      if (object) noteRestoredObject(toBase(object), c.element().getHandle());
    }
  }

  void completeRestore() override {
    if (!Traits::hasCompleteRestore() || iv_pLoadedObjectMap == nullptr) return;
    LoadedObjectMap::Cursor c(*iv_pLoadedObjectMap);
    for (c.setToFirst(); c.isValid(); c.setToNext()) {
      Object* o = c.element().getObject();
      Traits::completeRestore(o ? toObject(o) : nullptr);
    }
  }

  void destroyObject(Object* object) override {
    removeObject(object);
    if (auto* d = static_cast<Descriptor*>(object->getPersistentHandle())) {
      d->~Descriptor();
      DescriptorAllocator::freeBlock(d);
      object->setPersistentHandle(nullptr);
    }
  }

  T* locateObject(void* savedHandle) const {
    Object* o = Store::locateObject(savedHandle);
    return o ? toObject(o) : nullptr;
  }

  static inline QelPersistentStore* current = nullptr;

 protected:
  unsigned descriptorSize() const override { return sizeof(Descriptor); }
  bool isValidDescriptor(const void* d) const override {
    if constexpr (requires { Traits::isValid(static_cast<const Descriptor*>(d)); }) {
      return Traits::isValid(static_cast<const Descriptor*>(d));
    } else {
      return true;
    }
  }

 private:
  static T* toObject(Object* o) { return static_cast<T*>(static_cast<QelPersistentInstance<T>*>(o)); }
  static Object* toBase(T* t) { return static_cast<QelPersistentInstance<T>*>(t); }
};

namespace QelPersistent {

// The store of a slot whose class is not part of this engine build: it never holds objects,
// writes an empty tree, and reads nothing of a loaded image's tree for its slot.
class PlaceholderStore : public Store {
 public:
  explicit PlaceholderStore(Storage* storage) : Store(storage) {}
  void update(QelBTree::Descriptor* treeDescriptor) override { setupTreeDescriptor(treeDescriptor); }
  void restore() override {}
  void completeRestore() override {}
  void destroyObject(Object* object) override { removeObject(object); }

 protected:
  unsigned descriptorSize() const override { return 0; }
};

}  // namespace QelPersistent

// Fills store slots 32 and 33: no object is ever made; both stores stay empty.
class QelPersistentDummy : public QelPersistentInstance<QelPersistentDummy> {
 public:
  struct PersistentDescriptor {
    void* hSomething;
    unsigned uSomething;
  };
  void setupPersistentDescriptor(PersistentDescriptor*) {}
  struct Factory {
    static QelPersistentDummy* restoreObject(const PersistentDescriptor*) { return nullptr; }
  };

 private:
  QelPersistentDummy() = default;
};
