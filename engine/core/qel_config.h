// QelConfig: configuration sources and the configuration-object base. Every object a
// configuration defines (resources, triggers, trigger links, relationship links, procedures, ...)
// belongs to one named source or to none, so that a whole source can be updated or deleted at
// once: a complete update deletes at its end every object of the source it did not declare
// again. An owner (one per part kind; the structure is the structure part's) holds the sources by
// id and at most one open update.
// Threads: engine-lock thread only.
// Invariants: an object is in exactly one of its source's two lists (current, updated) or has no
// source; while no update is open the updated list is empty; an owner has at most one open
// update, and a source deleted while open has its update completed first.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <type_traits>

#include "engine/base/istring.h"
#include "engine/base/qel_dictionary.h"
#include "engine/base/qel_imm_str.h"
#include "engine/base/qel_mem_part.h"
#include "engine/base/qel_persistent_object.h"
#include "engine/dv/qel_data_vector.h"

class QelConfig {
 public:
  enum UpdateMode { NoUpdate = 0, PartialUpdate = 1, CompleteUpdate = 2 };
  class Object;
  class Source;
  class Owner;
  // The configuration part whose procedure completed a source's last complete update, and the
  // manager that reads and applies parts (qel_config_manager.h).
  class Part;
  class Manager;

  // The saved form of an object's source, and the restored structure-part source a saved
  // handle stands for (null for none or an unknown handle).
  static void* persistentHandleOf(const Source* s) { return s ? s->getPersistentSourceHandle() : nullptr; }
  static Source* locateRestoredSource(void* hSource);
  // The same for configuration parts (the saved form of a source's part).
  static void* persistentHandleOfPart(const Part* p);
  static Part* locateRestoredPart(void* hPart);
  static void linkRestoredSource(Part* p, Source* s);

  class Source {
   public:
    class Factory {
     public:
      virtual ~Factory() = default;
      // The base deletes nothing: sources made on the stack (tests, internal use) live on.
      virtual void deleteConfigSource(Source*) {}
    };

    explicit Source(QelImmStr::Handle* id, Part* part = nullptr) : iv_strId(id), iv_pConfigPart(part) {}
    virtual ~Source();
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;

    virtual Factory* getConfigSourceFactory() { return &cv_baseFactory; }
    virtual void handlePersistentUpdate() {}
    // The handle saved objects store for their source (null: a source that is not saved).
    virtual void* getPersistentSourceHandle() const { return nullptr; }

    const QelImmStr& getId() const { return iv_strId; }
    UpdateMode getUpdateMode() const { return iv_updateMode; }
    Part* getConfigPart() const { return iv_pConfigPart; }
    unsigned getNumberOfObjects() const { return unsigned(current().size() + updated().size()); }
    bool holds(const Object* o) const;
    bool wasUpdated(const Object* o) const;

    // Into the updated list in a complete update, else into the current list.
    void add(Object* o);
    // Restore form: the list is given.
    void add(Object* o, bool fWasUpdated);
    // 1 when the object was in one of the lists; its source is cleared.
    int remove(Object* o);
    void performConfigUpdate(Object* o) { add(o); }
    void deleteCurrentObjects();
    // Deletes every object of both lists (the source itself stays).
    void deleteAllObjects();
    void prepareUpdate(UpdateMode mode, bool fNoConfigPartChange);
    void completeUpdate();

    // 0x11011 id, 0x11021 part id when there is a part, 0x11030 mode.
    void query(QelDataVector::OutMsgTable* table) const;
    // query, then a block per current object (0x11041 id, 0x11051 nature) and per updated one
    // (the same, with 0x11060 = 1).
    void queryObjects(QelDataVector::OutMsgTable* table) const;

    // Owner bookkeeping (the owner's set of sources).
    Owner* getOwner() const { return iv_pOwner; }

   private:
    friend class Owner;
    friend class Object;
    friend class Part;
    void leaveConfigPart();
    // The objects of one of the two lists, in the order they joined, linked through the
    // objects themselves (a node of its own per object cost more than the links do).
    class List {
     public:
      class iterator {
       public:
        explicit iterator(Object* o) : iv_pObject(o) {}
        Object* operator*() const { return iv_pObject; }
        iterator& operator++() {
          iv_pObject = iv_pObject->iv_pNextInList;
          return *this;
        }
        bool operator!=(const iterator& o) const { return iv_pObject != o.iv_pObject; }

       private:
        Object* iv_pObject;
      };
      iterator begin() const { return iterator(iv_pFirst); }
      iterator end() const { return iterator(nullptr); }
      bool empty() const { return iv_pFirst == nullptr; }
      std::size_t size() const { return iv_uSize; }
      Object* front() const { return iv_pFirst; }
      void push_back(Object* o);
      void erase(Object* o);
      // Forgets every object (their links are rewritten when they join a list again).
      void clear() {
        iv_pFirst = iv_pLast = nullptr;
        iv_uSize = 0;
      }

     private:
      Object* iv_pFirst = nullptr;
      Object* iv_pLast = nullptr;
      std::size_t iv_uSize = 0;
    };
    List& current() { return iv_arrCollOfObjects[iv_nCollToggle]; }
    List& updated() { return iv_arrCollOfObjects[1 - iv_nCollToggle]; }
    const List& current() const { return iv_arrCollOfObjects[iv_nCollToggle]; }
    const List& updated() const { return iv_arrCollOfObjects[1 - iv_nCollToggle]; }
    void deleteList(int which);

    static Factory cv_baseFactory;
    QelImmStr iv_strId;
    UpdateMode iv_updateMode = NoUpdate;
    Part* iv_pConfigPart;
    int iv_nCollToggle = 0;
    List iv_arrCollOfObjects[2];
    Owner* iv_pOwner = nullptr;
  };

  class Object {
   public:
    class Factory {
     public:
      explicit Factory(const char* typeName) : iv_szTypeName(typeName) {}
      // A factory that holds its class's registration slot while it lives: building it stores
      // it there, destroying it empties the slot.
      Factory(const char* typeName, Factory** slot) : iv_szTypeName(typeName), iv_ppSlot(slot) {
        if (slot) *slot = this;
      }
      virtual ~Factory() {
        if (iv_ppSlot && *iv_ppSlot == this) *iv_ppSlot = nullptr;
      }
      Factory(const Factory&) = delete;
      Factory& operator=(const Factory&) = delete;
      virtual void deleteConfigObject(Object* o) = 0;
      const char* getTypeName() const { return iv_szTypeName; }

     private:
      const char* iv_szTypeName;
      Factory** iv_ppSlot = nullptr;
    };

    explicit Object(Source* source) {
      if (source) source->add(this);
    }
    virtual ~Object() { leave(); }
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    virtual void getConfigObjectId(IString& out) const = 0;
    virtual Factory* getConfigObjectFactory() const = 0;
    virtual void handlePersistentUpdate() = 0;
    virtual void setDefaultConfigState() {}

    Source* getConfigSource() const { return reinterpret_cast<Source*>(iv_uSourceAndList & ~std::uintptr_t(1)); }
    // The type name of the object's factory.
    const char* getNatureId() const { return getConfigObjectFactory()->getTypeName(); }
    bool wasUpdated() const { return getConfigSource() && getConfigSource()->wasUpdated(this); }
    void setConfigSource(Source* source) {
      if (source == getConfigSource()) return;
      leave();
      if (source) source->add(this);
    }
    // A configuration declares the object again: it moves to that source (or joins the source's
    // updated list in a complete update), then its configuration state goes back to defaults.
    void performConfigUpdate(Source* source) {
      if (source != getConfigSource()) {
        setConfigSource(source);
      } else if (source) {
        source->performConfigUpdate(this);
      }
      setDefaultConfigState();
      handlePersistentUpdate();
    }

   protected:
    void restoreSource(Source* source, bool updated) {
      leave();
      if (source) source->add(this, updated);
    }

   private:
    friend class Source;
    void leave() {
      if (getConfigSource()) getConfigSource()->remove(this);
    }
    // The source and, in bit 0, which of its two lists holds the object (a source is aligned):
    // with the two links the object costs what the source pointer, list number and list
    // iterator did.
    int list() const { return int(iv_uSourceAndList & 1); }
    void setSource(Source* source, int list) {
      iv_uSourceAndList = reinterpret_cast<std::uintptr_t>(source) | std::uintptr_t(list & 1);
    }
    std::uintptr_t iv_uSourceAndList = 0;
    // The neighbours in the source's list that holds the object (while it has a source).
    Object* iv_pPrevInList = nullptr;
    Object* iv_pNextInList = nullptr;
  };

  // The sources of one part kind by id handle, and the one open update.
  class Owner {
   public:
    explicit Owner(Owner** ppCurrent);
    virtual ~Owner();
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;

    Source* getUpdateConfigSource() const { return iv_pUpdateConfigSource; }
    // Sets the open source without preparing or completing anything; returns the previous one.
    Source* setUpdateConfigSource(Source* s) {
      Source* previous = iv_pUpdateConfigSource;
      iv_pUpdateConfigSource = s;
      return previous;
    }
    void prepareConfigUpdate(QelImmStr::Handle* id, UpdateMode mode);
    void prepareConfigUpdate(const char* id, UpdateMode mode);
    void prepareConfigUpdate(Source* source, UpdateMode mode, bool fNoConfigPartChange);
    void completeConfigUpdate();

    Source* locateConfigSource(QelImmStr::Handle* id) const;
    Source* locateConfigSource(const char* id) const;
    Source* locateOrAddConfigSource(QelImmStr::Handle* id);
    Source* locateOrAddConfigSource(const char* id);
    // Restore: a source of the same id is deleted through its factory first.
    void addOrReplaceConfigSource(Source* source);
    int removeConfigSource(Source* source);
    // Deletes every source through its factory (and so every object of the part kind).
    void deleteConfiguration();
    unsigned getNumberOfConfigSources() const { return unsigned(iv_collOfConfigSources.size()); }
    template <class F>
    void forEachConfigSource(F f) const {
      for (const auto& [h, s] : iv_collOfConfigSources) f(s);
    }
    void queryConfigSources(QelDataVector::OutMsgTable* table) const;
    void queryConfigObjects(QelDataVector::OutMsgTable* table) const;

   protected:
    // Told after a restored source replaced or joined the set.
    virtual void configSourceRestored() {}
    // The dictionary of the part kind (ids are interned there).
    virtual QelImmStr::Dictionary* configDictionary() const = 0;
    // A new, empty source of the part kind.
    virtual Source* newConfigSource(QelImmStr::Handle* id) = 0;

   private:
    void insert(Source* s);
    Source* iv_pUpdateConfigSource = nullptr;
    std::map<QelImmStr::Handle*, Source*, QelHandleTextLess> iv_collOfConfigSources;
    Owner** iv_ppCurrent;
  };
};

// The sources and owner of one part kind (QelPart::Structure, QelPart::Schedule): sources that
// the owner makes are deleted through the kind's factory, and are persistent (store slot 5 for
// the structure part, 6 for the schedule part) with their id, update mode and part.
template <class P>
class QelConfigFor {
 public:
  class Owner;
  class Source : public QelConfig::Source, public QelPersistentInstance<Source> {
   public:
    static constexpr int STORE_SLOT = std::is_same_v<P, QelPart::Structure> ? 5 : 6;
    // The saved form: persistent handles of the id and of the part (null: none), the mode.
    struct PersistentDescriptor {
      void* hId;
      unsigned uUpdateMode;
      void* hConfigPart;
    };
    class Factory : public QelConfig::Source::Factory {
     public:
      // The source leaves its owner, then its objects go, then the source.
      void deleteConfigSource(QelConfig::Source* s) override {
        if (!s) return;
        if (s->getOwner()) s->getOwner()->removeConfigSource(s);
        s->deleteAllObjects();
        delete s;
      }
      // Rebuilds a saved source and hands it to the owner (an open update is opened again).
      static Source* restoreObject(const PersistentDescriptor* d);
    };
    static inline Factory cv_factory;

    explicit Source(QelImmStr::Handle* id) : QelConfig::Source(id) {}
    Factory* getConfigSourceFactory() override { return &cv_factory; }
    void handlePersistentUpdate() override { QelPersistentInstance<Source>::handlePersistentUpdate(); }
    void* getPersistentSourceHandle() const override { return QelPersistent::Object::getPersistentHandle(); }
    void setupPersistentDescriptor(PersistentDescriptor* d) const {
      d->hId = getId().getPersistentHandle();
      d->uUpdateMode = unsigned(getUpdateMode());
      d->hConfigPart = QelConfig::persistentHandleOfPart(getConfigPart());
    }
  };

  class Owner : public QelConfig::Owner {
   public:
    static inline QelConfig::Owner* current = nullptr;
    Owner() : QelConfig::Owner(&current) {}

   protected:
    QelImmStr::Dictionary* configDictionary() const override { return QelGlobDictionary<P>::current; }
    QelConfig::Source* newConfigSource(QelImmStr::Handle* id) override { return new Source(id); }
  };
};

template <class P>
typename QelConfigFor<P>::Source* QelConfigFor<P>::Source::Factory::restoreObject(const PersistentDescriptor* d) {
  QelImmStr::Dictionary* dict = QelGlobDictionary<P>::current;
  QelConfig::Owner* owner = Owner::current;
  QelImmStr::Handle* id = dict && d->hId ? dict->locateHandle(d->hId) : nullptr;
  if (!id || !owner) return nullptr;
  auto* s = new Source(id);
  const unsigned mode = d->uUpdateMode;
  owner->addOrReplaceConfigSource(s);
  if (QelConfig::Part* part = QelConfig::locateRestoredPart(d->hConfigPart)) QelConfig::linkRestoredSource(part, s);
  if (mode == QelConfig::PartialUpdate || mode == QelConfig::CompleteUpdate) {
    owner->prepareConfigUpdate(s, QelConfig::UpdateMode(mode), true);
  }
  return s;
}
