// The concrete group classes: each group kind plus a block of its class pool and a persistent
// instance in its own store, made, deleted and restored through its factory ("Basic", "Move",
// "Server", "Droma"; the nature bits 1, 2, 4, 8). The factories live as long as the structure
// that registered them; each class finds its factory in cv_pFactory (null without a structure).
// Threads: engine-lock thread only.
#pragma once

#include "engine/agent/qel_group.h"
#include "engine/base/qel_persistent_object.h"
#include "engine/core/qel_structure.h"

template <class Group, class Self, int Slot, unsigned Nature>
class QelGroupInstance : public Group, public QelPersistentInstance<Self> {
 public:
  static constexpr int STORE_SLOT = Slot;
  using PersistentDescriptor = typename Group::PersistentDescriptor;
  class Factory : public QelResourceGroupFactory {
   public:
    explicit Factory(const char* name) : QelResourceGroupFactory(name, Nature) { cv_pFactory = this; }
    ~Factory() override {
      if (cv_pFactory == this) cv_pFactory = nullptr;
    }
    QelResourceGroup* createResourceGroup() override { return new Self(); }
    void deleteResource(QelResource* r) override { delete r; }
    // Rebuilds a saved group and registers it (replacing a resource of its id).
    static Self* restoreObject(const PersistentDescriptor* d) {
      auto* g = new Self(d);
      QelStructure* s = QelStructure::current;
      if (g->getId().isNull() || !s || !s->addOrReplaceResource(g)) {
        g->removedFromHNS();
        delete g;
        return nullptr;
      }
      return g;
    }
  };
  static inline Factory* cv_pFactory = nullptr;

  QelGroupInstance() = default;
  explicit QelGroupInstance(const PersistentDescriptor* d) : Group(d) {}
  QelResourceGroupFactory* getResourceGroupFactory() const override { return cv_pFactory; }
  void handlePersistentUpdate() override { QelPersistentInstance<Self>::handlePersistentUpdate(); }
  void setupPersistentDescriptor(PersistentDescriptor* d) const { Group::setupPersistentDescriptor(d); }
  static void* operator new(std::size_t) { return QelGlobClassPool<QelPart::Structure, Self, 256>::allocBlock(); }
  static void operator delete(void* block) { QelGlobClassPool<QelPart::Structure, Self, 256>::freeBlock(block); }
};

class QelBasicGroupInstance : public QelGroupInstance<QelBasicGroup, QelBasicGroupInstance, 19, 1> {
 public:
  using QelGroupInstance::QelGroupInstance;
};
class QelMoveGroupInstance : public QelGroupInstance<QelMoveGroup, QelMoveGroupInstance, 20, 2> {
 public:
  using QelGroupInstance::QelGroupInstance;
};
class QelServerGroupInstance : public QelGroupInstance<QelServerGroup, QelServerGroupInstance, 21, 4> {
 public:
  using QelGroupInstance::QelGroupInstance;
};
class QelDromaGroupInstance : public QelGroupInstance<QelDromaGroup, QelDromaGroupInstance, 34, 8> {
 public:
  using QelGroupInstance::QelGroupInstance;
};
