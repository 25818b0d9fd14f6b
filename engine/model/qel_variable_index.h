// QelVariableIndex: a resource's variables keyed by the address of their name's handle, in an
// open-addressing table (linear probing, Fibonacci hashing of the address), so a lookup is a
// hash and a probe or two instead of a search. The caller keys every entry with the handle of
// the name in one dictionary (one handle per text there), so an address lookup finds what a
// text lookup would. A slot holds the variable's number beside its key, so reading a number
// touches the slot alone; the values themselves sit in a dense array the slot points into.
// Where the variables are shown or walked, `inTextOrder` gives them in name order; the table
// itself has no order.
// Threads: none of its own (the engine lock).
// Invariants: keys unique and non-null; the table's size is a power of two, at most 13/16 full;
// every key sits on the probe chain from its home slot without a free slot between; a slot's
// number is the one last stored for it (setNumber); every used value index is held by one slot.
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
  struct Slot {
    Handle* first;  // the key, null for a free slot
    unsigned uNumber;
    uint32_t uValue;  // index into the value array
  };
  // A found slot, or end() (null); valid until the next change of the index.
  using iterator = Slot*;

  iterator end() { return nullptr; }
  bool empty() const { return iv_uCount == 0; }
  std::size_t size() const { return iv_uCount; }

  iterator find(Handle* key) { return const_cast<Slot*>(std::as_const(*this).locate(key)); }
  V* valueAt(iterator it) const { return iv_values[it->uValue]; }
  // The value under the key, null when there is none.
  V* value(Handle* key) const {
    const Slot* e = locate(key);
    return e ? iv_values[e->uValue] : nullptr;
  }
  // The number kept with the key, 0 when there is none: the slot alone is read.
  unsigned number(Handle* key) const {
    const Slot* e = locate(key);
    return e ? e->uNumber : 0;
  }
  static void setNumber(iterator it, unsigned number) { it->uNumber = number; }
  // Asks the processor to load the key's home slot ahead of a lookup (a hint: nothing changes).
  void prefetch(Handle* key) const {
    if (!iv_slots.empty()) __builtin_prefetch(iv_slots.data() + home(key));
  }
  // Adds the entry; the key must not be there yet.
  void emplace(Handle* key, V* value, unsigned number = 0) {
    if ((iv_uCount + 1) * 16 > iv_slots.size() * 13) grow();
    uint32_t at;
    if (!iv_free.empty()) {
      at = iv_free.back();
      iv_free.pop_back();
      iv_values[at] = value;
    } else {
      at = uint32_t(iv_values.size());
      iv_values.push_back(value);
    }
    place(Slot{key, number, at});
    ++iv_uCount;
  }
  void erase(iterator it) {
    iv_values[it->uValue] = nullptr;
    iv_free.push_back(it->uValue);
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
    iv_slots[hole] = Slot{nullptr, 0, 0};
    if (--iv_uCount == 0) {
      iv_values.clear();
      iv_free.clear();
    }
  }

  // Gives the table's memory back; the index must be empty.
  void release() {
    std::vector<Slot>().swap(iv_slots);
    std::vector<V*>().swap(iv_values);
    std::vector<uint32_t>().swap(iv_free);
  }

  std::vector<Entry> inTextOrder() const {
    std::vector<Entry> out;
    out.reserve(iv_uCount);
    for (const Slot& e : iv_slots) {
      if (e.first) out.emplace_back(e.first, iv_values[e.uValue]);
    }
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return QelHandleTextLess()(a.first, b.first); });
    return out;
  }

 private:
  // A resource carries some fifty variables once the logic deck ran on it.
  static constexpr std::size_t kInitialSlots = 64;

  const Slot* locate(Handle* key) const {
    if (iv_slots.empty() || !key) return nullptr;
    for (std::size_t i = home(key);; i = next(i)) {
      const Slot& e = iv_slots[i];
      if (e.first == key) return &e;
      if (!e.first) return nullptr;
    }
  }
  std::size_t mask() const { return iv_slots.size() - 1; }
  std::size_t next(std::size_t i) const { return (i + 1) & mask(); }
  std::size_t home(Handle* key) const {
    return std::size_t((uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull) >> iv_uShift);
  }
  void place(const Slot& e) {
    std::size_t i = home(e.first);
    while (iv_slots[i].first) i = next(i);
    iv_slots[i] = e;
  }
  void grow() {
    std::vector<Slot> old(iv_slots.empty() ? kInitialSlots : iv_slots.size() * 2, Slot{nullptr, 0, 0});
    old.swap(iv_slots);
    iv_uShift = 64 - unsigned(__builtin_ctzll(iv_slots.size()));
    for (const Slot& e : old) {
      if (e.first) place(e);
    }
  }

  // What a lookup reads first sits together at the front.
  std::vector<Slot> iv_slots;
  unsigned iv_uShift = 64;
  std::size_t iv_uCount = 0;
  std::vector<V*> iv_values;
  std::vector<uint32_t> iv_free;  // value indexes given back by erase, reused first
};
