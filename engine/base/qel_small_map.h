// QelSmallMap: an ordered map of pointer keys for the many maps that hold one entry nearly
// always and now and then very many (a resource's relationship links: one partner for most, a
// node's backward ones thousands). One entry is kept inside the map itself; a second one moves
// both into a std::map kept apart, which stays until the map is empty again. So a map of one
// entry takes no block of its own, and a large one is a tree (inserting among many entries stays
// logarithmic).
// The interface is the part of std::map's its users need, with the same meaning: keys unique,
// walked in `Less` order, `emplace` leaves an existing key's value as it is.
// Unlike std::map, the entry kept inside moves when a second one is added: iterators and
// references are valid only until the next change (a walk that may change the map goes by key,
// see `upper_bound`).
// Threads: none of its own.
// Invariants: keys are never null; iv_pMap is null or non-empty; with iv_pMap null the entry
// inside is held exactly when its key is not null.
#pragma once

#include <cstddef>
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
        iv_pOne = nullptr;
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
    explicit Iter(Ptr one) : iv_pOne(one) {}
    explicit Iter(MapIt it) : iv_it(it) {}
    Ptr iv_pOne = nullptr;  // the entry inside; null for a tree position or the end
    MapIt iv_it{};          // without a tree: the default (end) position
  };
  using iterator = Iter<false>;
  using const_iterator = Iter<true>;

  QelSmallMap() { setOne(nullptr, V()); }
  QelSmallMap(const QelSmallMap&) = delete;
  QelSmallMap& operator=(const QelSmallMap&) = delete;
  ~QelSmallMap() { delete iv_pMap; }

  bool empty() const { return iv_pMap ? false : one().first == nullptr; }
  std::size_t size() const { return iv_pMap ? iv_pMap->size() : one().first ? 1 : 0; }
  // Whether the entries are in a tree apart (for tests and figures).
  bool isSpread() const { return iv_pMap != nullptr; }

  iterator begin() { return iv_pMap ? iterator(iv_pMap->begin()) : one().first ? iterator(&one()) : end(); }
  iterator end() { return iv_pMap ? iterator(iv_pMap->end()) : iterator(); }
  const_iterator begin() const {
    return iv_pMap ? const_iterator(iv_pMap->cbegin()) : one().first ? const_iterator(&one()) : end();
  }
  const_iterator end() const { return iv_pMap ? const_iterator(iv_pMap->cend()) : const_iterator(); }

  iterator find(K key) {
    if (iv_pMap) return iterator(iv_pMap->find(key));
    return key && one().first && !Less()(key, one().first) && !Less()(one().first, key) ? iterator(&one()) : end();
  }
  const_iterator find(K key) const {
    if (iv_pMap) return const_iterator(iv_pMap->find(key));
    return key && one().first && !Less()(key, one().first) && !Less()(one().first, key) ? const_iterator(&one()) : end();
  }
  // The first entry whose key comes after `key` (which need not be in the map).
  iterator upper_bound(K key) {
    if (iv_pMap) return iterator(iv_pMap->upper_bound(key));
    return one().first && Less()(key, one().first) ? iterator(&one()) : end();
  }

  // Adds the entry unless the key is there (then false, the value left as it is); key not null.
  bool emplace(K key, V value) {
    if (iv_pMap) return iv_pMap->emplace(key, value).second;
    if (!one().first) {
      setOne(key, value);
      return true;
    }
    if (!Less()(key, one().first) && !Less()(one().first, key)) return false;
    auto* map = new Map;
    map->emplace(one().first, one().second);
    map->emplace(key, value);
    setOne(nullptr, V());
    iv_pMap = map;
    return true;
  }
  void erase(iterator it) {
    if (!iv_pMap) {
      setOne(nullptr, V());
      return;
    }
    iv_pMap->erase(it.iv_it);
    if (iv_pMap->empty()) {
      delete iv_pMap;
      iv_pMap = nullptr;
    }
  }

 private:
  // The entry inside, as the tree's entries are (a constant key): rebuilt in place to change.
  Entry& one() { return *std::launder(reinterpret_cast<Entry*>(&iv_one)); }
  const Entry& one() const { return *std::launder(reinterpret_cast<const Entry*>(&iv_one)); }
  void setOne(K key, V value) { ::new (static_cast<void*>(&iv_one)) Entry(key, value); }

  alignas(Entry) unsigned char iv_one[sizeof(Entry)];
  Map* iv_pMap = nullptr;
};
