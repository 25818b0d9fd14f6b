// QelSmallMap: an ordered map of pointer keys for the many maps that hold one entry nearly
// always, often a few, and now and then very many (a resource's trigger and agent links; where
// the value carries its own key, QelSmallPtrSet holds it in half the room). One entry is kept inside the map itself; a second one moves both into a sorted
// array kept apart (room doubling from 2 up to kMostInArray entries), and one more than that
// moves them into a std::map. The array or the tree stays until the map is empty again. So a
// map of one entry takes no block of its own, a map of a few one small block, and a large one
// is a tree (inserting among many entries stays logarithmic).
// The interface is the part of std::map's its users need, with the same meaning: keys unique,
// walked in `Less` order, `emplace` leaves an existing key's value as it is.
// Unlike std::map, entries inside and in the array move when others are added or erased:
// iterators and references are valid only until the next change (a walk that may change the
// map goes by key, see `upper_bound`).
// Threads: none of its own.
// Invariants: keys are never null; iv_uBlock is 0, an array (bit 0 set: at least one entry,
// sorted, keys unique) or a non-empty tree; with iv_uBlock 0 the entry inside is held exactly
// when its key is not null.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <map>
#include <new>
#include <type_traits>
#include <utility>

template <class K, class V, class Less>
class QelSmallMap {
  static_assert(std::is_pointer_v<K>, "the key is a pointer: null marks the entry inside as free");
  static_assert(std::is_trivially_destructible_v<V> && std::is_trivially_copyable_v<V>,
                "the entry inside is overwritten and dropped without its destructor");
  using Map = std::map<K, V, Less>;
  using Entry = typename Map::value_type;

 public:
  using value_type = Entry;

  template <bool Const>
  class Iter {
    using MapIt = std::conditional_t<Const, typename Map::const_iterator, typename Map::iterator>;
    using Ref = std::conditional_t<Const, const Entry&, Entry&>;
    using Ptr = std::conditional_t<Const, const Entry*, Entry*>;

   public:
    using iterator_category = std::forward_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using value_type = Entry;
    using reference = Ref;
    using pointer = Ptr;

    Iter() = default;
    Ref operator*() const { return iv_pOne ? *iv_pOne : *iv_it; }
    Ptr operator->() const { return &**this; }
    Iter& operator++() {
      if (iv_pOne) {
        iv_pOne = iv_pOne == iv_pLast ? nullptr : iv_pOne + 1;
      } else {
        ++iv_it;
      }
      return *this;
    }
    Iter operator++(int) {
      Iter old = *this;
      ++*this;
      return old;
    }
    bool operator==(const Iter& o) const { return iv_pOne == o.iv_pOne && (iv_pOne || iv_it == o.iv_it); }
    bool operator!=(const Iter& o) const { return !(*this == o); }

   private:
    friend class QelSmallMap;
    Iter(Ptr at, Ptr last) : iv_pOne(at), iv_pLast(last) {}
    explicit Iter(MapIt it) : iv_it(it) {}
    Ptr iv_pOne = nullptr;   // the entry inside or in the array; null for a tree position or the end
    Ptr iv_pLast = nullptr;  // the last entry of the run iv_pOne walks
    MapIt iv_it{};           // without a tree: the default (end) position
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  QelSmallMap() { setOne(nullptr, V()); }
  QelSmallMap(const QelSmallMap&) = delete;
  QelSmallMap& operator=(const QelSmallMap&) = delete;
  ~QelSmallMap() { release(); }

  static constexpr std::uint32_t kMostInArray = 16;

  bool empty() const { return iv_uBlock ? false : one().first == nullptr; }
  std::size_t size() const { return tree() ? tree()->size() : array() ? array()->size : one().first ? 1 : 0; }
  // Whether the entries are in a block apart, an array or a tree (for tests and figures).
  bool isSpread() const { return iv_uBlock != 0; }
  bool isTree() const { return tree() != nullptr; }

  iterator begin() { return first<iterator>(this); }
  iterator end() { return tree() ? iterator(tree()->end()) : iterator(); }
  const_iterator begin() const { return first<const_iterator>(this); }
  const_iterator end() const { return tree() ? const_iterator(tree()->cend()) : const_iterator(); }

  iterator find(K key) { return findIn<iterator>(this, key); }
  const_iterator find(K key) const { return findIn<const_iterator>(this, key); }
  // The first entry whose key comes after `key` (which need not be in the map).
  iterator upper_bound(K key) {
    if (Map* t = tree()) return iterator(t->upper_bound(key));
    if (Array* a = array()) {
      Entry* at = std::upper_bound(a->begin(), a->end(), key, [](K k, const Entry& e) { return Less()(k, e.first); });
      return at == a->end() ? end() : iterator(at, a->end() - 1);
    }
    return one().first && Less()(key, one().first) ? iterator(&one(), &one()) : end();
  }

  // Adds the entry unless the key is there (then false, the value left as it is); key not null.
  bool emplace(K key, V value) {
    if (Map* t = tree()) return t->emplace(key, value).second;
    if (Array* a = array()) {
      Entry* at = a->lowerBound(key);
      if (at != a->end() && !Less()(key, at->first)) return false;
      if (a->size == a->room && a->room == kMostInArray) {
        auto* map = new Map;
        for (const Entry& e : *a) map->emplace_hint(map->end(), e.first, e.second);
        map->emplace(key, value);
        ::operator delete(a);
        iv_uBlock = reinterpret_cast<std::uintptr_t>(map);
        return true;
      }
      if (a->size == a->room) {
        const std::size_t i = std::size_t(at - a->begin());
        a = Array::make(a->room * 2, a);
        iv_uBlock = reinterpret_cast<std::uintptr_t>(a) | 1;
        at = a->begin() + i;
      }
      a->insert(at, key, value);
      return true;
    }
    if (!one().first) {
      setOne(key, value);
      return true;
    }
    if (!Less()(key, one().first) && !Less()(one().first, key)) return false;
    Array* a = Array::make(2, nullptr);
    a->insert(a->end(), one().first, one().second);
    a->insert(a->lowerBound(key), key, value);
    setOne(nullptr, V());
    iv_uBlock = reinterpret_cast<std::uintptr_t>(a) | 1;
    return true;
  }
  void erase(iterator it) {
    if (Map* t = tree()) {
      t->erase(it.iv_it);
      if (t->empty()) release();
    } else if (Array* a = array()) {
      a->erase(it.iv_pOne);
      if (!a->size) release();
    } else {
      setOne(nullptr, V());
    }
  }

 private:
  // Entries in a block of their own: the count and room, then the entries in order.
  struct Array {
    std::uint32_t size;
    std::uint32_t room;
    Entry* begin() { return std::launder(reinterpret_cast<Entry*>(this + 1)); }
    Entry* end() { return begin() + size; }
    const Entry* begin() const { return std::launder(reinterpret_cast<const Entry*>(this + 1)); }
    const Entry* end() const { return begin() + size; }
    const Entry* lowerBound(K key) const {
      return std::lower_bound(begin(), end(), key, [](const Entry& e, K k) { return Less()(e.first, k); });
    }
    Entry* lowerBound(K key) { return const_cast<Entry*>(static_cast<const Array*>(this)->lowerBound(key)); }
    // A block of `room` entries holding `from`'s (then freed), or none.
    static Array* make(std::uint32_t room, Array* from) {
      auto* a = static_cast<Array*>(::operator new(sizeof(Array) + room * sizeof(Entry)));
      a->size = 0;
      a->room = room;
      if (from) {
        std::memcpy(static_cast<void*>(a + 1), static_cast<const void*>(from + 1), from->size * sizeof(Entry));
        a->size = from->size;
        ::operator delete(from);
      }
      return a;
    }
    void insert(Entry* at, K key, V value) {
      std::memmove(static_cast<void*>(at + 1), static_cast<const void*>(at), std::size_t(end() - at) * sizeof(Entry));
      ::new (static_cast<void*>(at)) Entry(key, value);
      ++size;
    }
    void erase(const Entry* at) {
      Entry* p = begin() + (at - begin());
      std::memmove(static_cast<void*>(p), static_cast<const void*>(p + 1), std::size_t(end() - p - 1) * sizeof(Entry));
      --size;
    }
  };
  static_assert(sizeof(Array) % alignof(Entry) == 0, "the entries follow the count and room aligned");

  Map* tree() const { return iv_uBlock & 1 ? nullptr : reinterpret_cast<Map*>(iv_uBlock); }
  Array* array() const { return iv_uBlock & 1 ? reinterpret_cast<Array*>(iv_uBlock & ~std::uintptr_t(1)) : nullptr; }
  void release() {
    if (Map* t = tree()) delete t;
    if (Array* a = array()) ::operator delete(a);
    iv_uBlock = 0;
  }
  template <class It, class Self>
  static It first(Self* self) {
    if (Map* t = self->tree()) return It(t->begin());
    if (Array* a = self->array()) return It(a->begin(), a->end() - 1);
    return self->one().first ? It(&self->one(), &self->one()) : It();
  }
  template <class It, class Self>
  static It findIn(Self* self, K key) {
    if (Map* t = self->tree()) return It(t->find(key));
    if (Array* a = self->array()) {
      Entry* at = a->lowerBound(key);
      return at != a->end() && !Less()(key, at->first) ? It(at, a->end() - 1) : It();
    }
    const Entry& one = self->one();
    return key && one.first && !Less()(key, one.first) && !Less()(one.first, key) ? It(&self->one(), &self->one()) : It();
  }

  // The entry inside, as the tree's entries are (a constant key): rebuilt in place to change.
  Entry& one() { return *std::launder(reinterpret_cast<Entry*>(&iv_one)); }
  const Entry& one() const { return *std::launder(reinterpret_cast<const Entry*>(&iv_one)); }
  void setOne(K key, V value) { ::new (static_cast<void*>(&iv_one)) Entry(key, value); }

  alignas(Entry) unsigned char iv_one[sizeof(Entry)];
  std::uintptr_t iv_uBlock = 0;  // an array's address with bit 0 set, a tree's, or 0
};
