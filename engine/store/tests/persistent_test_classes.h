// Persistent classes for the tests, fuzz target and benchmark of the storage: small objects
// with interned names, handles to objects of an earlier slot, byte sections, and the engine
// environment they need (memory parts, a storage with these classes bound to free slots).
//   TestPeer<Tag>  a number (slot 4; slot 34 and 35 for the version gates)
//   TestItem       a name (structure dictionary), a value, peers (handles), code bytes (slot 7)
// Every live test object is listed, so a test can compare and delete what a restore recreated.
// Threads: the test's thread only.
#pragma once

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "engine/base/qel_mem_part.h"
#include "engine/store/qel_persistent_entries.h"
#include "engine/store/qel_persistent_media.h"
#include "engine/store/qel_persistent_section.h"
#include "engine/store/qel_persistent_slots.h"

namespace store_test {

template <class T>
struct Registry {
  static std::set<T*>& all() {
    static std::set<T*> objects;
    return objects;
  }
  static void deleteAll() {
    while (!all().empty()) delete *all().begin();
  }
};

template <int Tag>
class TestPeer : public QelPersistentInstance<TestPeer<Tag>>, public Registry<TestPeer<Tag>> {
 public:
  struct PersistentDescriptor {
    unsigned uNumber;
    unsigned uCheck;
  };
  explicit TestPeer(unsigned number) : iv_uNumber(number) { this->all().insert(this); }
  ~TestPeer() override { this->all().erase(this); }

  void setupPersistentDescriptor(PersistentDescriptor* d) const {
    d->uNumber = iv_uNumber;
    d->uCheck = ~iv_uNumber;
  }
  struct Factory {
    static TestPeer* restoreObject(const PersistentDescriptor* d) {
      return d->uCheck == ~d->uNumber ? new TestPeer(d->uNumber) : nullptr;
    }
  };
  void setNumber(unsigned n) {
    iv_uNumber = n;
    this->handlePersistentUpdate();
  }
  unsigned iv_uNumber;
};
using Peer = TestPeer<4>;

class TestItem : public QelPersistentInstance<TestItem>, public Registry<TestItem> {
 public:
  struct PersistentDescriptor {
    void* hName;
    unsigned uValue;
    QelPersistentDescriptorSection<void*, 4> peers;
    QelPersistentDescriptorSection<char, 64> code;
  };
  TestItem(const char* name, unsigned value)
      : iv_strName(name, QelGlobDictionary<QelPart::Structure>::current), iv_uValue(value) {
    all().insert(this);
  }
  ~TestItem() override { all().erase(this); }

  void setupPersistentDescriptor(PersistentDescriptor* d) const {
    d->hName = iv_strName.getPersistentHandle();
    d->uValue = iv_uValue;
    {
      QelPersistentDescriptorSection<void*, 4>::SetupCursor c(d->peers);
      for (Peer* p : iv_peers) *c.addElement() = p->getPersistentHandle();
    }
    d->code.setup(iv_code.data(), unsigned(iv_code.size()), nullptr);
  }
  struct Factory {
    static TestItem* restoreObject(const PersistentDescriptor* d) {
      QelImmStr::Handle* name = QelGlobDictionary<QelPart::Structure>::current->locateHandle(d->hName);
      auto* item = new TestItem(QelImmStr::getText(name), d->uValue);
      for (QelPersistentDescriptorSection<void*, 4>::RestoreCursor c(d->peers); c.isValid(); c.setToNext()) {
        if (Peer* p = QelPersistentStore<Peer>::current->locateObject(*c.element())) item->iv_peers.push_back(p);
      }
      item->iv_code.resize(d->code.numberOfLoadableElements());
      item->iv_code.resize(d->code.restore(item->iv_code.data()));
      return item;
    }
  };

  QelImmStr iv_strName;
  unsigned iv_uValue;
  std::vector<Peer*> iv_peers;
  std::string iv_code;
};

// Memory parts and the slots of the test classes; the storage itself is made by the test.
class Environment {
 public:
  Environment()
      : iv_peers(4), iv_peers34(34), iv_peers35(35), iv_items(7) {}
  ~Environment() { deleteObjects(); }

  static void deleteObjects() {
    Registry<TestItem>::deleteAll();
    Registry<Peer>::deleteAll();
    Registry<TestPeer<34>>::deleteAll();
    Registry<TestPeer<35>>::deleteAll();
  }

  QelPart::Admin admin;
  QelPart::Structure structure;
  QelPart::Schedule schedule;

 private:
  QelPersistent::QelPersistentStoreSlot<QelPersistentStore<Peer>> iv_peers;
  QelPersistent::QelPersistentStoreSlot<QelPersistentStore<TestPeer<34>>> iv_peers34;
  QelPersistent::QelPersistentStoreSlot<QelPersistentStore<TestPeer<35>>> iv_peers35;
  QelPersistent::QelPersistentStoreSlot<QelPersistentStore<TestItem>> iv_items;
};

// The time references the structure would keep.
struct TimeRefs : QelTime::Ref::Registry {
  void addOrReplaceTimeRef(QelTime::Ref* r) override { refs.insert(r); }
  void removeTimeRef(QelTime::Ref* r) override { refs.erase(r); }
  void adjustTimeouts(QelImmStr::Handle*, unsigned, unsigned) override {}
  std::set<QelTime::Ref*> refs;
};

// Collects load errors as a work item's context would.
struct RecordingContext : QelPersistent::LoadContext {
  void setRetCode(unsigned rc, QelDataVector::RetCodeReason r, const char* text) override {
    retCode = rc;
    reason = unsigned(r);
    this->text = text ? text : "";
  }
  unsigned retCode = 0;
  unsigned reason = 0;
  std::string text;
};

}  // namespace store_test
