// QelTime::Ref: a named time reference that gives the timeouts set in it an offset from GMT,
// or follows local time. References live in the structure part and are registered with the
// automation structure, which keeps them by id and shifts their timeouts when an offset changes.
//
// The structure reaches the references, and they reach it, through QelTime::Ref::Registry,
// installed by the structure while it lives; without one, registration is skipped.
// Threads: engine-lock thread only.
// Invariant: iv_fLocal is set exactly when the last offset asked for was 0xFFFFFFFF.
#pragma once

#include "engine/base/qel_class_pool.h"
#include "engine/base/qel_mem_part.h"
#include "engine/base/qel_persistent_object.h"
#include "engine/base/qel_time.h"

class QelTime::Ref : public QelGlobClassPool<QelPart::Structure, QelTime::Ref, 64>::Element,
                     public QelPersistentInstance<QelTime::Ref> {
 public:
  // What the automation structure does for its time references.
  class Registry {
   public:
    virtual void addOrReplaceTimeRef(Ref* ref) = 0;
    virtual void removeTimeRef(Ref* ref) = 0;
    // Shifts the pending timeouts given in the reference `refId` from one offset to another.
    virtual void adjustTimeouts(QelImmStr::Handle* refId, unsigned oldOffset,
                                unsigned newOffset) = 0;

   protected:
    ~Registry() = default;
  };

  // The stored form (engine image, store slot 3): persistent handles of the id and description
  // entries.
  struct PersistentDescriptor {
    void* hId;
    void* hDescription;
    unsigned fLocal;
    unsigned uOffsetFromGMT;
  };

  class Factory {
   public:
    // Builds the reference from its stored form and registers it with the structure.
    static Ref* restoreObject(const PersistentDescriptor* descriptor);
  };

  // 0xFFFFFFFF as offset: follow local time (the current local offset is stored).
  Ref(QelImmStr::Handle* id, QelImmStr::Handle* description, unsigned offset);
  explicit Ref(const PersistentDescriptor* descriptor);
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref();

  void setupPersistentDescriptor(PersistentDescriptor* descriptor) const;

  const QelImmStr& getId() const { return iv_strId; }
  const QelImmStr& getDescription() const { return iv_strDescription; }
  void setDescription(QelImmStr::Handle* description) {
    iv_strDescription.setHandle(description);
    handlePersistentUpdate();
  }
  bool isLocal() const { return iv_fLocal; }
  unsigned getOffsetFromGMT() const { return iv_uOffsetFromGMT; }
  // 1 when the offset changed (the structure's timeouts are shifted), else 0.
  int setOffsetFromGMT(unsigned offset);

  // Adds one row to an output-message table: id, description, local flag, offset.
  template <class Table>
  void query(Table* table) const {
    table->addRow();
    table->setData(0x15011u, nullptr, iv_strId.getHandle());
    table->setData(0x15021u, nullptr, iv_strDescription.getHandle());
    if (iv_fLocal) table->setData(0x15030u, nullptr, 1u);
    table->setData(0x15040u, nullptr, iv_uOffsetFromGMT);
  }

  static void setRegistry(Registry* registry) { cv_pRegistry = registry; }
  static Registry* getRegistry() { return cv_pRegistry; }

 private:
  QelImmStr iv_strId;
  QelImmStr iv_strDescription;
  bool iv_fLocal = false;
  unsigned iv_uOffsetFromGMT = 0;

  static inline Registry* cv_pRegistry = nullptr;
};
