// QelOpenTable<Slot, Traits>: the flat hash table under the engine's small indexes (open
// addressing, linear probing, a power-of-two table that doubles past three quarters full, a
// removal shifting the run behind it back). A slot holds a key and what goes with it; Traits
// says whether a slot is used (`used(slot)`) and the hash that places it (`hashOf(slot)`), so a
// removal moves slots without asking the caller for their keys. A lookup gives its key's hash and
// a test of a slot for that key.
// Threads: none of its own.
// Invariants: every used slot is found from its home slot (hash & mask) without crossing an
// unused one; iv_uCount is the number of used slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// The hash of an address for the tables keyed by one: a multiplication by 2^64 / phi, whose high
// half spreads the aligned low bits of the address over the table.
inline std::size_t qelAddressHash(const void* p) {
  return std::size_t((uint64_t(reinterpret_cast<uintptr_t>(p)) * 0x9E3779B97F4A7C15ull) >> 32);
}

template <class Slot, class Traits>
class QelOpenTable {
 public:
  // The used slot for which `match` holds, searched from the hash's home; null when none.
  template <class Match>
  Slot* find(std::size_t hash, Match match) {
    if (iv_uCount == 0) return nullptr;
    for (std::size_t i = hash & iv_uMask;; i = (i + 1) & iv_uMask) {
      Slot& s = iv_slots[i];
      if (!Traits::used(s)) return nullptr;
      if (match(s)) return &s;
    }
  }
  template <class Match>
  const Slot* find(std::size_t hash, Match match) const {
    return const_cast<QelOpenTable*>(this)->find(hash, match);
  }

  // Places a slot whose key is not in the table yet (the table grows first when it must).
  Slot& insert(Slot s) {
    if ((iv_uCount + 1) * 4 > iv_slots.size() * 3) grow();
    ++iv_uCount;
    return place(std::move(s));
  }

  // Removes the used slot for which `match` holds; false when there is none.
  template <class Match>
  bool erase(std::size_t hash, Match match) {
    Slot* found = find(hash, match);
    if (!found) return false;
    std::size_t i = std::size_t(found - iv_slots.data());
    // Backward shift: a slot behind the hole moves into it unless its home lies strictly between
    // the hole and it (cyclically).
    for (std::size_t j = (i + 1) & iv_uMask; Traits::used(iv_slots[j]); j = (j + 1) & iv_uMask) {
      const std::size_t home = Traits::hashOf(iv_slots[j]) & iv_uMask;
      if (((j - home) & iv_uMask) >= ((j - i) & iv_uMask)) {
        iv_slots[i] = std::move(iv_slots[j]);
        i = j;
      }
    }
    iv_slots[i] = Slot{};
    if (--iv_uCount == 0) clear();
    return true;
  }

  // Calls f on every used slot, in table order (which says nothing about the keys).
  template <class F>
  void forEach(F f) const {
    for (const Slot& s : iv_slots) {
      if (Traits::used(s)) f(s);
    }
  }

  void swap(QelOpenTable& other) noexcept {
    iv_slots.swap(other.iv_slots);
    std::swap(iv_uMask, other.iv_uMask);
    std::swap(iv_uCount, other.iv_uCount);
  }

  void clear() {
    std::vector<Slot>().swap(iv_slots);
    iv_uMask = 0;
    iv_uCount = 0;
  }
  std::size_t size() const { return iv_uCount; }

 private:
  Slot& place(Slot s) {
    std::size_t i = Traits::hashOf(s) & iv_uMask;
    while (Traits::used(iv_slots[i])) i = (i + 1) & iv_uMask;
    iv_slots[i] = std::move(s);
    return iv_slots[i];
  }

  void grow() {
    std::vector<Slot> old;
    old.swap(iv_slots);
    iv_slots.resize(old.empty() ? 16 : old.size() * 2);
    iv_uMask = iv_slots.size() - 1;
    for (Slot& s : old) {
      if (Traits::used(s)) place(std::move(s));
    }
  }

  std::vector<Slot> iv_slots;
  std::size_t iv_uMask = 0;
  std::size_t iv_uCount = 0;
};
