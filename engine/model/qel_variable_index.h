// QelVariableIndex: a resource's variables keyed by the address of their name's handle, in an
// open-addressing table (linear probing, Fibonacci hashing of the address), so a lookup is a
// hash and a probe or two instead of a search. The caller keys every entry with the handle of
// the name in one dictionary (one handle per text there), so an address lookup finds what a
// text lookup would. Where the variables are shown or walked, `inTextOrder` gives them in name
// order; the table itself has no order.
// Threads: none of its own (the engine lock).
// Invariants: keys unique and non-null; the table's size is a power of two, at most 13/16 full;
// every key sits on the probe chain from its home slot without a free slot between.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/base/qel_imm_str.h"

template <class V>
class QelVariableIndex {
 public:
  using Handle = QelImmStr::Handle;
  using Entry = std::pair<Handle*, V*>;
  // A found entry, or end() (null); valid until the next change of the index.
  using iterator = Entry*;

  iterator end() { return nullptr; }
  bool empty() const { return iv_uCount == 0; }
  std::size_t size() const { return iv_uCount; }

  iterator find(Handle* key) { return const_cast<Entry*>(std::as_const(*this).locate(key)); }
  // The value under the key, null when there is none.
  V* value(Handle* key) const {
    const Entry* e = locate(key);
    return e ? e->second : nullptr;
  }
  // Adds the entry; the key must not be there yet.
  void emplace(Handle* key, V* value) {
    if ((iv_uCount + 1) * 16 > iv_slots.size() * 13) grow();
    place(Entry(key, value));
    ++iv_uCount;
  }
  void erase(iterator it) {
    // Backward-shift deletion: later entries of the chain move into the hole unless their
    // home lies cyclically after it.
    std::size_t hole = std::size_t(it - iv_slots.data());
    for (std::size_t j = next(hole); iv_slots[j].first; j = next(j)) {
      const std::size_t h = home(iv_slots[j].first);
      if (((j - h) & mask()) >= ((j - hole) & mask())) {
        iv_slots[hole] = iv_slots[j];
        hole = j;
      }
    }
    iv_slots[hole] = Entry(nullptr, nullptr);
    --iv_uCount;
  }

  // Gives the table's memory back; the index must be empty.
  void release() { std::vector<Entry>().swap(iv_slots); }

  std::vector<Entry> inTextOrder() const {
    std::vector<Entry> out;
    out.reserve(iv_uCount);
    for (const Entry& e : iv_slots) {
      if (e.first) out.push_back(e);
    }
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return QelHandleTextLess()(a.first, b.first); });
    return out;
  }

 private:
  // A resource carries some fifty variables once the logic deck ran on it.
  static constexpr std::size_t kInitialSlots = 64;

  const Entry* locate(Handle* key) const {
    if (iv_slots.empty() || !key) return nullptr;
    for (std::size_t i = home(key);; i = next(i)) {
      const Entry& e = iv_slots[i];
      if (e.first == key) return &e;
      if (!e.first) return nullptr;
    }
  }
  std::size_t mask() const { return iv_slots.size() - 1; }
  std::size_t next(std::size_t i) const { return (i + 1) & mask(); }
  std::size_t home(Handle* key) const {
    return std::size_t((uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull) >> iv_uShift);
  }
  void place(const Entry& e) {
    std::size_t i = home(e.first);
    while (iv_slots[i].first) i = next(i);
    iv_slots[i] = e;
  }
  void grow() {
    std::vector<Entry> old(iv_slots.empty() ? kInitialSlots : iv_slots.size() * 2, Entry(nullptr, nullptr));
    old.swap(iv_slots);
    iv_uShift = 64 - unsigned(__builtin_ctzll(iv_slots.size()));
    for (const Entry& e : old) {
      if (e.first) place(e);
    }
  }

  std::vector<Entry> iv_slots;
  std::size_t iv_uCount = 0;
  unsigned iv_uShift = 64;
};
