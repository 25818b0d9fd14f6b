// Key operations of the engine's key sets: how a key is taken from an element and compared.
//
// A key-operations class is stateless and has two static functions:
//   static const Key& getKey(const Element& element);   (or Key by value)
//   static int compare(const Key& key, const Element& element);
// and, when its keys are words compared as unsigned values (compare(k, e) is
// qelCompareWords(qelToWord(k), wordOf(e))), a third that lets the search skip the compare:
//   static QelWord wordOf(const Element& element);
// compare is a consistent three-way compare (negative, 0, positive: a total order), and an
// element's key must not change while the element is in a set. The element and key types are
// taken from compare's signature (QelKeyOpsTraits).
//
// Plain values, pointers and id handles compare as unsigned pointer-sized words (QelWord), so the
// order is total over the whole address range and collections keyed by objects or handles are
// ordered by address, not by name.
// Threads: stateless; used under the engine lock like the sets.
#pragma once

#include <cstdint>
#include <type_traits>

// The storage word of pointer sets: one pointer-sized unsigned value per element.
using QelWord = std::uintptr_t;

inline int qelCompareWords(QelWord a, QelWord b) { return a < b ? -1 : (a > b ? 1 : 0); }

template <class T>
QelWord qelToWord(T value) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<QelWord>(value);
  } else {
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "word elements are numbers or pointers");
    return static_cast<QelWord>(value);
  }
}

template <class T>
T qelFromWord(QelWord word) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(word);
  } else {
    return static_cast<T>(word);
  }
}

template <class F>
struct QelCompareSignature;
template <class K, class E>
struct QelCompareSignature<int (*)(K, E)> {
  using Key = std::remove_cvref_t<K>;
  using Element = std::remove_cvref_t<E>;
};
template <class K, class E>
struct QelCompareSignature<int (*)(K, E) noexcept> : QelCompareSignature<int (*)(K, E)> {};

template <class KeyOps>
struct QelKeyOpsTraits : QelCompareSignature<decltype(&KeyOps::compare)> {};

// Sets of plain values or pointers of type T, stored as words: the element is its own key.
// One instance per T, so sets of different element types never share an operations record.
template <class T>
struct QelSetKeyOps {
  static const QelWord& getKey(const QelWord& element) { return element; }
  static int compare(const QelWord& key, const QelWord& element) {
    return qelCompareWords(key, element);
  }
  static QelWord wordOf(const QelWord& element) { return element; }
  // The stored word is the key itself (the vector search compares the slots directly).
  static constexpr bool cfElementIsWord = true;
};

// Collections of objects found by their id, an interned string: the element is a T*, the key is
// the address of the id's handle (T::getId().getHandle()). Objects whose ids are the same interned
// string share one key. The key is typed as an address so that a set of T can be declared while T
// is still incomplete (an object may hold a collection of its own kind).
template <class T>
struct QelObjectCollByIdKeyOps {
  using Key = const void*;
  static Key getKey(T* const& element) { return element->getId().getHandle(); }
  static int compare(const Key& key, T* const& element) {
    return qelCompareWords(qelToWord(key), qelToWord(getKey(element)));
  }
};
