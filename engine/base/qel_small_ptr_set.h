// QelSmallPtrSet: an ordered set of pointers to objects that carry their own key, for the many
// sets that hold one object nearly always, often a few, and now and then very many (a
// relationship's links, keyed by their partner's id: one for most, a floating resource's Select
// links one per node, a node's backward ones thousands).
// The whole set is one word: null, the one object's address, an array's (bit 0 set) or a tree's
// (bit 1 set). A second object moves both into a sorted array kept apart (room doubling from 2 up
// to kMostInArray), and one more than that moves them into a tree. The array or the tree stays
// until the set is empty again. Arrays and tree nodes are blocks of their exact size from the
// part's pools. A map of key to object would hold each key twice: here the key is read from the
// object (`KeyOf()(object)`), and must not change while the object is in the set.
// The interface is the part of std::map's its users need, walking (key, object) entries in `Less`
// order of the keys; keys are unique, `emplace` leaves an object of the same key in place.
// Unlike std::map, entries in the array move when others are added or erased: iterators are
// valid only until the next change (a walk that may change the set goes by key, see
// `upper_bound`), and the entry an iterator gives lives in the iterator.
// Threads: none of its own; the part of kind `Part` lives while the set holds a block.
// Invariants: objects are never null and at least 4-aligned; iv_uWord is 0, one object, an array
// (at least one object, sorted, keys unique) or a non-empty tree.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <utility>

#include "engine/base/qel_pool_allocator.h"
#include "engine/base/qel_pool_node_alloc.h"

template <class T, class KeyOf, class Less, class Part>
class QelSmallPtrSet {
 public:
  using Key = decltype(KeyOf()(static_cast<const T*>(nullptr)));
  // One entry of a walk: the object's key and the object.
  struct Entry {
    Key first;
    T* second;
  };
  using value_type = Entry;

 private:
  struct ByKey {
    using is_transparent = void;
    bool operator()(const T* a, const T* b) const { return Less()(KeyOf()(a), KeyOf()(b)); }
    bool operator()(const T* a, Key b) const { return Less()(KeyOf()(a), b); }
    bool operator()(Key a, const T* b) const { return Less()(a, KeyOf()(b)); }
  };
  // Tree nodes, one block each from the part's pools.
  using Tree = std::set<T*, ByKey, QelPoolNodeAlloc<T*, Part>>;

 public:
  static constexpr std::uint32_t kMostInArray = 16;

  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using value_type = Entry;
    using reference = const Entry&;
    using pointer = const Entry*;

    const_iterator() = default;
    const Entry& operator*() const { return iv_entry; }
    const Entry* operator->() const { return &iv_entry; }
    const_iterator& operator++() {
      if (iv_pAt) {
        iv_pAt = iv_pAt == iv_pLast ? nullptr : iv_pAt + 1;
      } else if (iv_pOne) {
        iv_pOne = nullptr;
      } else {
        ++iv_it;
      }
      fill();
      return *this;
    }
    bool operator==(const const_iterator& o) const {
      return iv_pAt == o.iv_pAt && iv_pOne == o.iv_pOne && (iv_pAt || iv_pOne || iv_it == o.iv_it);
    }
    bool operator!=(const const_iterator& o) const { return !(*this == o); }

   private:
    friend class QelSmallPtrSet;
    const_iterator(T* const* at, T* const* last) : iv_pAt(at), iv_pLast(last) { fill(); }
    explicit const_iterator(T* one) : iv_pOne(one) { fill(); }
    const_iterator(typename Tree::const_iterator it, typename Tree::const_iterator end) : iv_it(it) {
      if (it != end) iv_entry = Entry{KeyOf()(*it), *it};
      iv_end = end;
      iv_fTree = true;
    }
    void fill() {
      if (T* t = iv_pAt ? *iv_pAt : iv_pOne) {
        iv_entry = Entry{KeyOf()(t), t};
      } else if (iv_fTree && iv_it != iv_end) {
        iv_entry = Entry{KeyOf()(*iv_it), *iv_it};
      }
    }
    T* const* iv_pAt = nullptr;    // the object in the array; null for the one object, a tree or the end
    T* const* iv_pLast = nullptr;  // the array's last object
    T* iv_pOne = nullptr;          // the one object held without a block
    typename Tree::const_iterator iv_it{};  // without a tree: the default (end) position
    typename Tree::const_iterator iv_end{};
    bool iv_fTree = false;
    Entry iv_entry{};
  };
  using iterator = const_iterator;

  QelSmallPtrSet() = default;
  QelSmallPtrSet(const QelSmallPtrSet&) = delete;
  QelSmallPtrSet& operator=(const QelSmallPtrSet&) = delete;
  ~QelSmallPtrSet() { release(); }

  bool empty() const { return iv_uWord == 0; }
  std::size_t size() const { return tree() ? tree()->size() : array() ? array()->size : iv_uWord ? 1 : 0; }
  // Whether the objects are in a block apart, an array or a tree (for tests and figures).
  bool isSpread() const { return (iv_uWord & kTags) != 0; }
  bool isTree() const { return tree() != nullptr; }

  const_iterator begin() const {
    if (Tree* t = tree()) return const_iterator(t->cbegin(), t->cend());
    if (Array* a = array()) return const_iterator(a->begin(), a->end() - 1);
    return iv_uWord ? const_iterator(one()) : const_iterator();
  }
  const_iterator end() const {
    if (Tree* t = tree()) return const_iterator(t->cend(), t->cend());
    return const_iterator();
  }
  // The first object (null when empty).
  T* front() const { return empty() ? nullptr : begin()->second; }
  // The object of that key, or null.
  T* locate(Key key) const {
    if (Tree* t = tree()) {
      auto it = t->find(key);
      return it == t->end() ? nullptr : *it;
    }
    if (Array* a = array()) {
      T* const* at = a->lowerBound(key);
      return at != a->end() && !Less()(key, KeyOf()(*at)) ? *at : nullptr;
    }
    T* o = one();
    return o && !Less()(key, KeyOf()(o)) && !Less()(KeyOf()(o), key) ? o : nullptr;
  }
  // The first entry whose key comes after `key` (which need not be in the set).
  const_iterator upper_bound(Key key) const {
    if (Tree* t = tree()) return const_iterator(t->upper_bound(key), t->cend());
    if (Array* a = array()) {
      T* const* at = std::upper_bound(a->begin(), a->end(), key, ByKey());
      return at == a->end() ? end() : const_iterator(at, a->end() - 1);
    }
    T* o = one();
    return o && Less()(key, KeyOf()(o)) ? const_iterator(o) : end();
  }

  // Where the object of `key` is, or where one would go: `found` is the object held under the key
  // (or null), and while the set does not change `emplaceAt` adds one there without a second
  // search (a caller that makes the object only when none is found searches once).
  struct Place {
    T* found = nullptr;
    std::size_t at = 0;                     // one object or an array: the index it would take
    typename Tree::const_iterator hint{};  // a tree: the first object after the key
  };
  Place place(Key key) const {
    Place p;
    if (Tree* t = tree()) {
      p.hint = t->lower_bound(key);
      if (p.hint != t->end() && !Less()(key, KeyOf()(*p.hint))) p.found = *p.hint;
    } else if (Array* a = array()) {
      T* const* at = a->lowerBound(key);
      p.at = std::size_t(at - a->begin());
      if (at != a->end() && !Less()(key, KeyOf()(*at))) p.found = *at;
    } else if (T* o = one()) {
      if (Less()(KeyOf()(o), key)) {
        p.at = 1;
      } else if (!Less()(key, KeyOf()(o))) {
        p.found = o;
      }
    }
    return p;
  }
  // Adds the object at the place found for its key, none found there, the set unchanged since.
  void emplaceAt(const Place& p, T* object) {
    static_assert(alignof(T) >= 4, "the two lowest address bits tell an object from a block");
    if (Tree* t = tree()) {
      t->insert(p.hint, object);
    } else if (Array* a = array()) {
      if (a->size == a->room && a->room == kMostInArray) {
        auto* more = new Tree;
        for (T* o : *a) more->insert(more->end(), o);
        more->insert(object);
        Array::free(a);
        iv_uWord = reinterpret_cast<std::uintptr_t>(more) | kTree;
        return;
      }
      if (a->size == a->room) {
        a = Array::make(a->room * 2, a);
        iv_uWord = reinterpret_cast<std::uintptr_t>(a) | kArray;
      }
      a->insert(a->begin() + p.at, object);
    } else if (T* o = one()) {
      Array* a = Array::make(2, nullptr);
      a->insert(a->end(), o);
      a->insert(a->begin() + p.at, object);
      iv_uWord = reinterpret_cast<std::uintptr_t>(a) | kArray;
    } else {
      iv_uWord = reinterpret_cast<std::uintptr_t>(object);
    }
  }
  // Adds the object unless one of its key is there (then false, that one left in place).
  bool emplace(T* object) {
    const Place p = place(KeyOf()(object));
    if (p.found) return false;
    emplaceAt(p, object);
    return true;
  }
  // Takes the object out when it is the one held under its key (else false).
  bool erase(T* object) {
    const Key key = KeyOf()(object);
    if (Tree* t = tree()) {
      auto it = t->find(key);
      if (it == t->end() || *it != object) return false;
      t->erase(it);
      if (t->empty()) release();
      return true;
    }
    if (Array* a = array()) {
      T** at = a->lowerBound(key);
      if (at == a->end() || *at != object) return false;
      a->erase(at);
      if (!a->size) release();
      return true;
    }
    if (one() != object) return false;
    iv_uWord = 0;
    return true;
  }

 private:
  static constexpr std::uintptr_t kArray = 1;
  static constexpr std::uintptr_t kTree = 2;
  static constexpr std::uintptr_t kTags = kArray | kTree;
  // Objects in a block of their own: the count and room, then the objects in order.
  struct Array {
    std::uint32_t size;
    std::uint32_t room;
    T** begin() { return reinterpret_cast<T**>(this + 1); }
    T** end() { return begin() + size; }
    T* const* begin() const { return reinterpret_cast<T* const*>(this + 1); }
    T* const* end() const { return begin() + size; }
    T** lowerBound(Key key) { return std::lower_bound(begin(), end(), key, ByKey()); }
    T* const* lowerBound(Key key) const { return std::lower_bound(begin(), end(), key, ByKey()); }
    // Blocks of 2, 4, 8 or 16 objects come from the part's pools.
    template <std::uint32_t Room>
    using Pool = QelGlobPoolAllocator<Part, unsigned(8 + Room * sizeof(T*)), 256>;
    static void* alloc(std::uint32_t room) {
      switch (room) {
        case 2: return Pool<2>::allocBlock();
        case 4: return Pool<4>::allocBlock();
        case 8: return Pool<8>::allocBlock();
        default: return Pool<16>::allocBlock();
      }
    }
    static void free(Array* a) {
      switch (a->room) {
        case 2: return Pool<2>::freeBlock(a);
        case 4: return Pool<4>::freeBlock(a);
        case 8: return Pool<8>::freeBlock(a);
        default: return Pool<16>::freeBlock(a);
      }
    }
    // A block of `room` objects holding `from`'s (then freed), or none.
    static Array* make(std::uint32_t room, Array* from) {
      auto* a = static_cast<Array*>(alloc(room));
      a->size = 0;
      a->room = room;
      if (from) {
        std::memcpy(static_cast<void*>(a->begin()), static_cast<const void*>(from->begin()), from->size * sizeof(T*));
        a->size = from->size;
        free(from);
      }
      return a;
    }
    void insert(T** at, T* object) {
      std::memmove(static_cast<void*>(at + 1), static_cast<const void*>(at), std::size_t(end() - at) * sizeof(T*));
      *at = object;
      ++size;
    }
    void erase(T** at) {
      std::memmove(static_cast<void*>(at), static_cast<const void*>(at + 1), std::size_t(end() - at - 1) * sizeof(T*));
      --size;
    }
  };
  static_assert(kMostInArray == 16, "the array pools are of 2, 4, 8 and 16 objects");

  T* one() const { return iv_uWord & kTags ? nullptr : reinterpret_cast<T*>(iv_uWord); }
  Tree* tree() const { return iv_uWord & kTree ? reinterpret_cast<Tree*>(iv_uWord & ~kTags) : nullptr; }
  Array* array() const { return iv_uWord & kArray ? reinterpret_cast<Array*>(iv_uWord & ~kTags) : nullptr; }
  void release() {
    if (Tree* t = tree()) delete t;
    if (Array* a = array()) Array::free(a);
    iv_uWord = 0;
  }

  std::uintptr_t iv_uWord = 0;
};
