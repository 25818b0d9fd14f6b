// QelHandleMap<V>: a map from interned-name handles to values, kept in one flat table (open
// addressing, linear probing, the address hashed by a multiplication), for the lookups a
// variable change makes on every trigger it reaches: one multiply and a probe or two in a
// contiguous table, where a node-based hash map divides by its bucket count and follows a
// chain of nodes.
// A value lives in its slot: a reference or pointer to it holds until the next insertion or
// removal. The table doubles past three quarters full; a removal shifts the run behind it back.
// Threads: none of its own.
// Invariants: every key is found from its home slot without crossing an empty slot; iv_uCount
// is the number of slots holding a key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/base/qel_imm_str.h"

template <class V>
class QelHandleMap {
 public:
  using Handle = QelImmStr::Handle;

  // The value of the key, null when absent.
  V* find(const Handle* key) {
    if (iv_uCount == 0 || !key) return nullptr;
    for (std::size_t i = homeOf(key);; i = (i + 1) & iv_uMask) {
      Slot& s = iv_slots[i];
      if (s.key == key) return &s.value;
      if (!s.key) return nullptr;
    }
  }

  // The value of the key, made (value-initialized) when absent; the key must not be null.
  V& operator[](Handle* key) {
    if (V* v = find(key)) return *v;
    if ((iv_uCount + 1) * 4 > iv_slots.size() * 3) grow();
    std::size_t i = homeOf(key);
    while (iv_slots[i].key) i = (i + 1) & iv_uMask;
    iv_slots[i].key = key;
    ++iv_uCount;
    return iv_slots[i].value;
  }

  // Removes the key and its value; false when absent.
  bool erase(const Handle* key) {
    if (iv_uCount == 0 || !key) return false;
    std::size_t i = homeOf(key);
    for (; iv_slots[i].key != key; i = (i + 1) & iv_uMask) {
      if (!iv_slots[i].key) return false;
    }
    // Backward shift: a key behind the hole moves into it unless its home slot lies strictly
    // between the hole and it (cyclically).
    for (std::size_t j = (i + 1) & iv_uMask; iv_slots[j].key; j = (j + 1) & iv_uMask) {
      if (((j - homeOf(iv_slots[j].key)) & iv_uMask) >= ((j - i) & iv_uMask)) {
        iv_slots[i] = std::move(iv_slots[j]);
        i = j;
      }
    }
    iv_slots[i] = Slot{};
    if (--iv_uCount == 0) std::vector<Slot>().swap(iv_slots);
    return true;
  }

  std::size_t size() const { return iv_uCount; }
  bool empty() const { return iv_uCount == 0; }

 private:
  struct Slot {
    Handle* key = nullptr;
    V value{};
  };

  std::size_t homeOf(const Handle* key) const {
    return std::size_t((uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull) >> 32) & iv_uMask;
  }

  void grow() {
    std::vector<Slot> old;
    old.swap(iv_slots);
    iv_slots.resize(old.empty() ? 16 : old.size() * 2);
    iv_uMask = iv_slots.size() - 1;
    for (Slot& s : old) {
      if (!s.key) continue;
      std::size_t i = homeOf(s.key);
      while (iv_slots[i].key) i = (i + 1) & iv_uMask;
      iv_slots[i] = std::move(s);
    }
  }

  std::vector<Slot> iv_slots;
  std::size_t iv_uMask = 0;
  std::size_t iv_uCount = 0;
};
