// QelBTreeKeySet: the engine's ordered map, a QelBTree whose elements carry their own key, in
// ascending key order with at most one element per key.
//
// A thin typed layer: it turns typed keys and elements into the tree's untyped addresses and
// combines search, insertion at a searched position and removal at a cursor into map operations.
// The operations record handed to the constructor (a typed set's cv_ops, qel_typed_sets.h) fixes
// element size, orders, node memory and the search compiled for KeyOps.
// Find-or-create idiom: locate..., then on 0 addAt at the same cursor (one search).
// Threads: none of its own; one thread at a time under the engine lock.
// Invariants: no two elements with one key (add refuses a duplicate); cursors are not tracked and
// must be positioned again after any change of the set, except the one passed to addAt (on the
// added element) and removeAt (INVALID). Pointer sets never own what their elements point to.
#pragma once

#include <cassert>

#include "engine/base/qel_btree.h"
#include "engine/base/qel_key_ops.h"

template <class KeyOps>
class QelBTreeKeySet : public QelBTree {
 public:
  using Key = typename QelKeyOpsTraits<KeyOps>::Key;
  using Element = typename QelKeyOpsTraits<KeyOps>::Element;

  class Cursor : public QelBTree::Cursor {
   public:
    explicit Cursor(const QelBTreeKeySet& set) : QelBTree::Cursor(set) {}
    // The element slot under the cursor; the state is not checked.
    Element& element() const {
      return reinterpret_cast<Element*>(reinterpret_cast<char*>(iv_pNode) + NODE_HEADER_SIZE)[iv_nElem];
    }
  };

  explicit QelBTreeKeySet(const Ops& ops) : QelBTree(ops) {}
  // For the persistence maps: the nodes already exist in storage.
  QelBTreeKeySet(const Ops& ops, const Descriptor* pDescriptor) : QelBTree(ops, pDescriptor) {}
  QelBTreeKeySet(const QelBTreeKeySet& source) : QelBTree(source.ops()) { addFrom(source); }
  QelBTreeKeySet& operator=(const QelBTreeKeySet& source) {
    if (this != &source) {
      removeAll();
      addFrom(source);
    }
    return *this;
  }

  int locateElementWithKey(const Key& key, QelBTree::Cursor& cursor) const {
    return QelBTree::locateElementWithKey(&key, cursor);
  }
  int locateElementWithGreaterKey(const Key& key, QelBTree::Cursor& cursor) const {
    return QelBTree::locateElementWithGreaterKey(&key, cursor);
  }
  int locateElementWithLessKey(const Key& key, QelBTree::Cursor& cursor) const {
    return QelBTree::locateElementWithLessKey(&key, cursor);
  }
  int locate(const Element& element, QelBTree::Cursor& cursor) const {
    return locateElementWithKey(KeyOps::getKey(element), cursor);
  }
  int containsElementWithKey(const Key& key) const {
    return QelBTree::containsElementWithKey(&key);
  }
  // 1 when an element with the same key is present (in a set by id, maybe another object).
  int contains(const Element& element) const {
    return containsElementWithKey(KeyOps::getKey(element));
  }

  // The cursor must come from a locate on this set that returned 0, with no change since.
  void addAt(const Element& element, QelBTree::Cursor& cursor, int fSeqOrder = 0) {
    QelBTree::addAt(&element, cursor, fSeqOrder);
  }
  // Locate and insert in one call. A duplicate key is a broken precondition: it is refused, so the
  // set never holds two elements of one key (and asserts in debug builds). True when added.
  bool add(const Element& element, int fSeqOrder = 0) {
    Cursor c(*this);
    if (locate(element, c)) {
      assert(!"QelBTreeKeySet::add: duplicate key");
      return false;
    }
    addAt(element, c, fSeqOrder);
    return true;
  }
  // Removes the element with the element's key; 1 if there was one.
  int remove(const Element& element, int fNoBalance = 0) {
    Cursor c(*this);
    if (!locate(element, c)) return 0;
    removeAt(c, fNoBalance);
    return 1;
  }
  // Adds every element of other whose key is not yet here; elements already here stay.
  void addFrom(const QelBTreeKeySet& other) {
    Cursor s(other);
    Cursor t(*this);
    for (s.setToFirst(); s.isValid(); s.setToNext()) {
      if (!locate(s.element(), t)) addAt(s.element(), t, 0);
    }
  }
};
