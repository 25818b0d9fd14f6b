// QelDynamicPtrColl: a set of object pointers that costs two words while empty and allocates
// its B-tree (from the part's pools) only while it holds something; its RemoveCursor walks the
// elements while the walking code removes them or destroys the collection's owner.
// QelNotification: the record of an error or diagnostic event (it has no effect).
//
// Threads: engine-lock thread only. Invariants: iv_pColl is null exactly when the collection
// is empty; at most one remove cursor is registered on a collection at a time.
#pragma once

#include <optional>

#include "engine/base/qel_class_pool.h"
#include "engine/base/qel_typed_sets.h"

template <class Part, class T>
class QelDynamicPtrColl {
 public:
  class Coll : public QelGlobPoolPtrSet<T*, Part, 32, 8, 32, 8>,
               public QelGlobClassPool<Part, Coll, 32>::Element {};

  // A plain walk in address order; the collection must not change meanwhile.
  class Cursor {
   public:
    explicit Cursor(const QelDynamicPtrColl& coll) {
      if (coll.iv_pColl) iv_cursor.emplace(*coll.iv_pColl);
    }
    bool setToFirst() { return iv_cursor && iv_cursor->setToFirst(); }
    bool setToNext() { return iv_cursor && iv_cursor->setToNext(); }
    bool isValid() const { return iv_cursor && iv_cursor->isValid(); }
    T* element() const { return iv_cursor->element(); }

   private:
    std::optional<typename Coll::Cursor> iv_cursor;
  };

  // Each setToFirst restarts at the lowest element, so no position goes stale; the flag tells
  // when the collection itself was destroyed during a handling.
  class RemoveCursor {
   public:
    explicit RemoveCursor(QelDynamicPtrColl& coll) : iv_coll(coll) {
      iv_coll.iv_pfDeleted = &iv_fDeleted;
    }
    RemoveCursor(const RemoveCursor&) = delete;
    RemoveCursor& operator=(const RemoveCursor&) = delete;
    ~RemoveCursor() {
      if (!iv_fDeleted) iv_coll.iv_pfDeleted = nullptr;
    }
    bool setToFirst() {
      if (iv_fDeleted || !iv_coll.iv_pColl) return false;
      typename Coll::Cursor c(*iv_coll.iv_pColl);
      c.setToFirst();
      iv_pObject = c.element();
      return true;
    }
    T* element() const { return iv_pObject; }
    bool collectionDeleted() const { return iv_fDeleted; }

   private:
    QelDynamicPtrColl& iv_coll;
    T* iv_pObject = nullptr;
    bool iv_fDeleted = false;
  };

  QelDynamicPtrColl() = default;
  QelDynamicPtrColl(const QelDynamicPtrColl&) = delete;
  QelDynamicPtrColl& operator=(const QelDynamicPtrColl&) = delete;
  ~QelDynamicPtrColl() {
    delete iv_pColl;
    if (iv_pfDeleted) *iv_pfDeleted = true;
  }

  void add(T* object) {
    if (!iv_pColl) iv_pColl = new Coll;
    typename Coll::Cursor c(*iv_pColl);
    if (!iv_pColl->locate(object, c)) iv_pColl->addAt(object, c, 0);
  }
  bool remove(T* object) {
    if (!iv_pColl || !iv_pColl->remove(object, 0)) return false;
    if (iv_pColl->isEmpty()) {
      delete iv_pColl;
      iv_pColl = nullptr;
    }
    return true;
  }
  bool contains(T* object) const { return iv_pColl && iv_pColl->contains(object); }
  bool isEmpty() const { return iv_pColl == nullptr; }
  unsigned numberOfElements() const { return iv_pColl ? iv_pColl->numberOfElements() : 0; }

 private:
  Coll* iv_pColl = nullptr;
  bool* iv_pfDeleted = nullptr;
};

class QelNotification {
 public:
  QelNotification(long number, const char* text1 = nullptr, const char* text2 = nullptr,
                  const char* text3 = nullptr, const char* text4 = nullptr,
                  const char* text5 = nullptr, const char* text6 = nullptr,
                  const char* text7 = nullptr, const char* text8 = nullptr,
                  const char* text9 = nullptr) {}
  void send() {}
};
