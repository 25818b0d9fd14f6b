// QelResourceInstance: the plain concrete resource kind ("Resource"), persistent in its own store
// (slot 18), its objects taken from a block pool of the structure part (512 a segment). Its
// descriptor is the resource's descriptor: configuration part, id, persistent variables. The
// owner of the storage binds the store before it builds the storage
// (QelPersistent::QelPersistentStoreSlot<QelPersistentStore<QelResourceInstance>>(STORE_SLOT)).
// Its factory is built by the structure and sits in cv_pFactory while that structure lives.
// Threads: engine-lock thread only.
// Invariants: a restored instance is registered with the current structure under its saved id;
// a class derived from this one brings its own operator new (the pool's blocks have this size).
#pragma once

#include "engine/base/qel_class_pool.h"
#include "engine/base/qel_persistent_object.h"
#include "engine/model/qel_resource.h"

class QelResourceInstance : public QelResource,
                            public QelPersistentInstance<QelResourceInstance>,
                            public QelGlobClassPool<QelPart::Structure, QelResourceInstance, 512>::Element {
 public:
  static constexpr int STORE_SLOT = 18;
  using PersistentDescriptor = QelResource::PersistentDescriptor;
  class Factory : public QelResource::Factory {
   public:
    Factory() : QelResource::Factory("Resource", &cv_pFactory) {}
    void deleteResource(QelResource* r) override { delete r; }
    // Rebuilds a saved resource and registers it; a resource whose id the image does not hold
    // is not kept.
    static QelResourceInstance* restoreObject(const PersistentDescriptor* d);
  };
  // The registered factory (null while no structure lives).
  static inline QelConfig::Object::Factory* cv_pFactory = nullptr;

  explicit QelResourceInstance(QelConfig::Source* source) : QelResource(source) {}
  explicit QelResourceInstance(const PersistentDescriptor* d) : QelResource(d, nullptr) {}
  QelConfig::Object::Factory* getConfigObjectFactory() const override { return cv_pFactory; }
  void handlePersistentUpdate() override { QelPersistentInstance<QelResourceInstance>::handlePersistentUpdate(); }
  void setupPersistentDescriptor(PersistentDescriptor* d) const { QelResource::setupPersistentDescriptor(d); }
};
