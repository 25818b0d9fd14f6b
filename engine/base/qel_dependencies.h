// QelDependencies: the registry of objects that depend on a named target (their dependents),
// so that they can be told when the target goes (breakAll) and when a target of that name is
// created (restore). QelDependentOn<Target> is the interface of a dependent.
//
// The registry moves nobody between registries: a told dependent takes itself out of the
// registry being walked (and enters itself where it now waits) in its own notification. Should
// one fail to, the registry takes it out, so every walk ends.
// Threads: engine-lock thread only.
// Invariants: no empty entry and no empty collection exist; within one entry a dependent is
// held once; one dependent may be registered under several names (the null name included).
#pragma once

#include "engine/base/qel_class_pool.h"
#include "engine/base/qel_dynamic_ptr_coll.h"
#include "engine/base/qel_imm_str.h"
#include "engine/base/qel_typed_sets.h"

template <class Target>
class QelDependentOn {
 public:
  virtual void breakDependency(Target* target) = 0;
  virtual void restoreDependency(Target* target) = 0;

 protected:
  ~QelDependentOn() = default;
};

// One name entry: the name and the dependents registered under it.
template <class Part, class Target, class Dependent>
class QelDeps {
 public:
  using CollOfDependents = QelDynamicPtrColl<Part, Dependent>;

  explicit QelDeps(QelImmStr::Handle* id) : iv_strId(id) {}

  bool isEmpty() const { return iv_collOfDependents.isEmpty(); }
  bool contains(Dependent* d) const { return iv_collOfDependents.contains(d); }
  void add(Dependent* d) { iv_collOfDependents.add(d); }
  bool remove(Dependent* d) { return iv_collOfDependents.remove(d); }
  const QelImmStr& getId() const { return iv_strId; }
  CollOfDependents& getCollOfDependents() { return iv_collOfDependents; }

  // Tells every dependent breakDependency(target), lowest address first.
  template <class Registry>
  void breakAll(Target* target, Registry* owner) {
    walk(owner, [target](Dependent* d) { d->breakDependency(target); });
  }
  template <class Registry>
  void restoreDependency(Target* target, Registry* owner) {
    walk(owner, [target](Dependent* d) { d->restoreDependency(target); });
  }

 private:
  // Ends when the entry is empty or was destroyed during a notification.
  template <class Registry, class Tell>
  void walk(Registry* owner, Tell tell) {
    typename CollOfDependents::RemoveCursor cursor(iv_collOfDependents);
    while (cursor.setToFirst()) {
      Dependent* d = cursor.element();
      tell(d);
      if (!cursor.collectionDeleted() && contains(d)) owner->remove(iv_strId.getHandle(), d);
    }
  }

  QelImmStr iv_strId;
  CollOfDependents iv_collOfDependents;
};

template <class Part, class Target, class Dependent>
class QelDependencies {
 public:
  class Deps : public QelDeps<Part, Target, Dependent>,
               public QelGlobClassPool<Part, Deps, 256>::Element {
   public:
    explicit Deps(QelImmStr::Handle* id) : QelDeps<Part, Target, Dependent>(id) {}
  };
  class CollOfDeps : public QelGlobPoolPtrKeySet<QelObjectCollByIdKeyOps<Deps>, Part, 64, 16, 32, 8>,
                     public QelGlobClassPool<Part, CollOfDeps, 32>::Element {};
  // The dependents of one entry, in address order.
  class Cursor : public QelDynamicPtrColl<Part, Dependent>::Cursor {
   public:
    explicit Cursor(Deps* deps)
        : QelDynamicPtrColl<Part, Dependent>::Cursor(deps->getCollOfDependents()) {}
  };
  using IterateFunc = bool (*)(QelImmStr::Handle* name, void* param);

  QelDependencies() = default;
  QelDependencies(const QelDependencies&) = delete;
  QelDependencies& operator=(const QelDependencies&) = delete;
  // Frees every entry without telling anyone.
  ~QelDependencies() { cleanupDeps(); }

  void add(QelImmStr::Handle* name, Dependent* d) {
    if (!iv_pCollOfDeps) iv_pCollOfDeps = new CollOfDeps;
    typename CollOfDeps::Cursor c(*iv_pCollOfDeps);
    Deps* deps;
    if (iv_pCollOfDeps->locateElementWithKey(name, c)) {
      deps = c.element();
      if (deps->contains(d)) return;
    } else {
      deps = new Deps(name);
      iv_pCollOfDeps->addAt(deps, c, 0);
    }
    deps->add(d);
  }

  bool remove(QelImmStr::Handle* name, Dependent* d) {
    if (!iv_pCollOfDeps) return false;
    typename CollOfDeps::Cursor c(*iv_pCollOfDeps);
    if (!iv_pCollOfDeps->locateElementWithKey(name, c)) return false;
    Deps* deps = c.element();
    if (!deps->remove(d)) return false;
    if (deps->isEmpty()) {
      iv_pCollOfDeps->removeAt(c, 0);
      delete deps;
      dropEmptyCollection();
    }
    return true;
  }

  // Takes the dependent out of every entry.
  void remove(Dependent* d) {
    if (!iv_pCollOfDeps) return;
    typename CollOfDeps::Cursor c(*iv_pCollOfDeps);
    bool valid = c.setToFirst();
    while (valid) {
      Deps* deps = c.element();
      if (!deps->remove(d) || !deps->isEmpty()) {
        valid = c.setToNext();
        continue;
      }
      const void* next = c.setToNext() ? c.element()->getId().getHandle() : nullptr;
      const bool hasNext = c.isValid();
      typename CollOfDeps::Cursor at(*iv_pCollOfDeps);
      iv_pCollOfDeps->locate(deps, at);
      iv_pCollOfDeps->removeAt(at, 0);
      delete deps;
      valid = hasNext && iv_pCollOfDeps->locateElementWithKey(next, c);
    }
    dropEmptyCollection();
  }

  Deps* locate(QelImmStr::Handle* name) const {
    if (!iv_pCollOfDeps) return nullptr;
    typename CollOfDeps::Cursor c(*iv_pCollOfDeps);
    return iv_pCollOfDeps->locateElementWithKey(name, c) ? c.element() : nullptr;
  }

  bool isEmpty() const { return iv_pCollOfDeps == nullptr; }
  unsigned numberOfEntries() const { return iv_pCollOfDeps ? iv_pCollOfDeps->numberOfElements() : 0; }

  // Tells every dependent breakDependency(target) until the registry is empty.
  void breakAll(Target* target) {
    while (iv_pCollOfDeps) {
      typename CollOfDeps::Cursor c(*iv_pCollOfDeps);
      c.setToFirst();
      c.element()->breakAll(target, this);
    }
  }

  // Tells every dependent waiting under the name restoreDependency(target).
  void restore(Target* target, QelImmStr::Handle* name) {
    if (Deps* deps = locate(name)) deps->restoreDependency(target, this);
  }

  bool iterateDependencies(IterateFunc func, Dependent* d, void* param) const {
    if (!iv_pCollOfDeps) return true;
    typename CollOfDeps::Cursor c(*iv_pCollOfDeps);
    for (bool valid = c.setToFirst(); valid; valid = c.setToNext()) {
      Deps* deps = c.element();
      if (deps->contains(d) && !func(deps->getId().getHandle(), param)) return false;
    }
    return true;
  }

 private:
  void dropEmptyCollection() {
    if (iv_pCollOfDeps && iv_pCollOfDeps->isEmpty()) {
      delete iv_pCollOfDeps;
      iv_pCollOfDeps = nullptr;
    }
  }

  void cleanupDeps() {
    if (!iv_pCollOfDeps) return;
    typename CollOfDeps::Cursor c(*iv_pCollOfDeps);
    while (c.setToFirst()) {
      Deps* deps = c.element();
      iv_pCollOfDeps->removeAt(c, 0);
      delete deps;
    }
    delete iv_pCollOfDeps;
    iv_pCollOfDeps = nullptr;
  }

  CollOfDeps* iv_pCollOfDeps = nullptr;
};
