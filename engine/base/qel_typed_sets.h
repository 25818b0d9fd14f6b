// The typed sets: every keyed collection of the engine is declared as one of these, a key set bound
// to an element storage (pointer or value), a key kind and a node policy (the memory its nodes
// come from). The numbers that size the nodes and their pool segments are written into the type:
//
//   QelKeySet<KeyOps, NodeOps>                     records by value (the persistence maps)
//   QelPtrKeySet<KeyOps, NodeOps>                  pointers, key read from the pointed-to object
//   QelCastSet<T, Word, NodeOps>                   values or pointers of T stored as Word, T is key
//   QelPtrSet<T, NodeOps>                          QelCastSet with QelWord: ordered by address
//   QelGlobPoolPtrKeySet<KeyOps, Part, LB, IB, LO, IO>, QelGlobPoolPtrSet<T, Part, LB, IB, LO, IO>
//   QelThrdPoolPtrKeySet<KeyOps, Part, ...>,        QelThrdPoolPtrSet<T, Part, ...>
//   QelGlobHeapPtrKeySet<KeyOps, LO, IO>,           QelGlobHeapPtrSet<T, LO, IO>
// (LB, IB: leaves and inner nodes per pool segment; LO, IO: leaf and inner order.)
//
// Each distinct typed set has one constant operations record shared by all its objects, so two
// sets over the same key operations but other memory never mix nodes. A set takes its first leaf
// when constructed: a pool set's part must be ready then; heap sets need nothing. Destroying a set
// releases its nodes only.
// Threads: under the engine lock only.
#pragma once

#include "engine/base/qel_key_set.h"
#include "engine/base/qel_node_ops.h"

template <class KeyOps, class NodeOps>
class QelKeySet : public QelBTreeKeySet<KeyOps> {
 public:
  using Element = typename QelBTreeKeySet<KeyOps>::Element;
  using Ops = QelBTreeKeySetOps<KeyOps, QelKeySetElemOps<Element>, NodeOps>;

  QelKeySet() : QelBTreeKeySet<KeyOps>(Ops::cv_ops) {}
  explicit QelKeySet(const QelBTree::Descriptor* pDescriptor)
      : QelBTreeKeySet<KeyOps>(Ops::cv_ops, pDescriptor) {}
};

template <class KeyOps, class NodeOps>
class QelPtrKeySet : public QelBTreeKeySet<KeyOps> {
 public:
  using Element = typename QelBTreeKeySet<KeyOps>::Element;
  static_assert(std::is_pointer_v<Element>, "a pointer key set holds object pointers");
  using Ops = QelBTreeKeySetOps<KeyOps, QelKeySetElemOps<Element>, NodeOps>;

  QelPtrKeySet() : QelBTreeKeySet<KeyOps>(Ops::cv_ops) {}
};

// Values of T kept as storage words; the typed operations convert at the boundary.
template <class T, class Word, class NodeOps>
class QelCastSet : public QelBTreeKeySet<QelSetKeyOps<T>> {
  using Base = QelBTreeKeySet<QelSetKeyOps<T>>;
  static_assert(std::is_same_v<Word, QelWord>, "elements are stored as pointer-sized words");

 public:
  using Ops = QelBTreeKeySetOps<QelSetKeyOps<T>, QelKeySetElemOps<Word>, NodeOps>;

  class Cursor : public Base::Cursor {
   public:
    explicit Cursor(const QelCastSet& set) : Base::Cursor(set) {}
    T element() const { return qelFromWord<T>(Base::Cursor::element()); }
  };

  QelCastSet() : Base(Ops::cv_ops) {}
  QelCastSet(const QelCastSet& source) = default;
  QelCastSet& operator=(const QelCastSet& source) = default;

  int locateElementWithKey(T key, QelBTree::Cursor& cursor) const {
    return Base::locateElementWithKey(qelToWord(key), cursor);
  }
  int locateElementWithGreaterKey(T key, QelBTree::Cursor& cursor) const {
    return Base::locateElementWithGreaterKey(qelToWord(key), cursor);
  }
  int locateElementWithLessKey(T key, QelBTree::Cursor& cursor) const {
    return Base::locateElementWithLessKey(qelToWord(key), cursor);
  }
  int locate(T element, QelBTree::Cursor& cursor) const {
    return Base::locate(qelToWord(element), cursor);
  }
  int containsElementWithKey(T key) const { return Base::containsElementWithKey(qelToWord(key)); }
  int contains(T element) const { return Base::contains(qelToWord(element)); }
  void addAt(T element, QelBTree::Cursor& cursor, int fSeqOrder = 0) {
    Base::addAt(qelToWord(element), cursor, fSeqOrder);
  }
  bool add(T element, int fSeqOrder = 0) { return Base::add(qelToWord(element), fSeqOrder); }
  int remove(T element, int fNoBalance = 0) { return Base::remove(qelToWord(element), fNoBalance); }
};

template <class T, class NodeOps>
class QelPtrSet : public QelCastSet<T, QelWord, NodeOps> {
 public:
  QelPtrSet() = default;
  QelPtrSet(const QelPtrSet& source) = default;
  QelPtrSet& operator=(const QelPtrSet& source) = default;
};

template <class KeyOps, class Part, unsigned LB, unsigned IB, int LO, int IO>
class QelGlobPoolPtrKeySet
    : public QelPtrKeySet<KeyOps, QelGlobPoolKeySetNodeOps<QelWord, Part, LB, IB, LO, IO>> {};

template <class T, class Part, unsigned LB, unsigned IB, int LO, int IO>
class QelGlobPoolPtrSet : public QelPtrSet<T, QelGlobPoolKeySetNodeOps<QelWord, Part, LB, IB, LO, IO>> {};

template <class KeyOps, class Part, unsigned LB, unsigned IB, int LO, int IO>
class QelThrdPoolPtrKeySet
    : public QelPtrKeySet<KeyOps, QelThrdPoolKeySetNodeOps<QelWord, Part, LB, IB, LO, IO>> {};

// Copied and assigned by the query interpreter (its resource selections).
template <class T, class Part, unsigned LB, unsigned IB, int LO, int IO>
class QelThrdPoolPtrSet : public QelPtrSet<T, QelThrdPoolKeySetNodeOps<QelWord, Part, LB, IB, LO, IO>> {
 public:
  QelThrdPoolPtrSet() = default;
  QelThrdPoolPtrSet(const QelThrdPoolPtrSet& source) = default;
  QelThrdPoolPtrSet& operator=(const QelThrdPoolPtrSet& source) = default;
};

template <class KeyOps, int LO, int IO>
class QelGlobHeapPtrKeySet : public QelPtrKeySet<KeyOps, QelGlobHeapKeySetNodeOps<QelWord, LO, IO>> {};

template <class T, int LO, int IO>
class QelGlobHeapPtrSet : public QelPtrSet<T, QelGlobHeapKeySetNodeOps<QelWord, LO, IO>> {};
