// QelVariableIndex: a resource's variables keyed by the address of their name's handle, in an
// open-addressing table (linear probing, Fibonacci hashing of the address, the hash's high bits
// scaled to the table's size), so a lookup is a hash and a probe or two instead of a search.
// The caller keys every entry with the handle of the name in one dictionary (one handle per
// text there), so an address lookup finds what a text lookup would. A slot holds the variable's
// number beside its key, so reading a number touches the slot alone; the values themselves sit
// in a dense array right behind the slots, in the same block. Tables grow by a quarter past 64
// slots (doubling below), so a resource's table is never much larger than its variables need.
// Where the variables are shown or walked, `inTextOrder` gives them in name order; the table
// itself has no order.
// Threads: none of its own (the engine lock).
// Invariants: keys unique and non-null; the table's size is 0 or a multiple of 16, at most 13/16
// full; every key sits on the probe chain from its home slot without a free slot between; a
// slot's number is the one last stored for it (setNumber); every used value index is held by one
// slot, and the value indexes given back are chained from iv_uFree; the value array holds
// 13/16 of the slot count, which bounds both the entries and the indexes ever handed out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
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

  QelVariableIndex() = default;
  QelVariableIndex(const QelVariableIndex&) = delete;
  QelVariableIndex& operator=(const QelVariableIndex&) = delete;
  ~QelVariableIndex() { ::operator delete(iv_pSlots); }

  iterator end() { return nullptr; }
  bool empty() const { return iv_uCount == 0; }
  std::size_t size() const { return iv_uCount; }
  // Slots in the table (0 before the first entry and after release).
  std::size_t slotCount() const { return iv_uSize; }

  iterator find(Handle* key) { return const_cast<Slot*>(std::as_const(*this).locate(key)); }
  V* valueAt(iterator it) const { return values()[it->uValue].pValue; }
  // The value under the key, null when there is none.
  V* value(Handle* key) const {
    const Slot* e = locate(key);
    return e ? values()[e->uValue].pValue : nullptr;
  }
  // The number kept with the key, 0 when there is none: the slot alone is read.
  unsigned number(Handle* key) const {
    const Slot* e = locate(key);
    return e ? e->uNumber : 0;
  }
  static void setNumber(iterator it, unsigned number) { it->uNumber = number; }
  // Asks the processor to load the whole slot array ahead of many lookups (a hint).
  void prefetchSlots() const {
    const char* p = reinterpret_cast<const char*>(iv_pSlots);
    for (std::size_t at = 0; at < iv_uSize * sizeof(Slot); at += 64) __builtin_prefetch(p + at);
  }
  // Adds the entry; the key must not be there yet.
  void emplace(Handle* key, V* value, unsigned number = 0) {
    if (iv_uCount + 1 > capacity(iv_uSize)) grow();
    uint32_t at;
    if (iv_uFree != kNone) {
      at = iv_uFree;
      iv_uFree = values()[at].uNextFree;
    } else {
      at = iv_uUsed++;
    }
    values()[at].pValue = value;
    place(Slot{key, number, at});
    ++iv_uCount;
  }
  void erase(iterator it) {
    values()[it->uValue].uNextFree = iv_uFree;
    iv_uFree = it->uValue;
    // Backward-shift deletion: later entries of the chain move into the hole unless their
    // home lies cyclically after it.
    std::size_t hole = std::size_t(it - iv_pSlots);
    for (std::size_t j = next(hole); iv_pSlots[j].first; j = next(j)) {
      if (distance(home(iv_pSlots[j].first), j) >= distance(hole, j)) {
        iv_pSlots[hole] = iv_pSlots[j];
        hole = j;
      }
    }
    iv_pSlots[hole] = Slot{nullptr, 0, 0};
    if (--iv_uCount == 0) {
      iv_uUsed = 0;
      iv_uFree = kNone;
    }
  }

  // Gives the table's memory back; the index must be empty.
  void release() {
    ::operator delete(iv_pSlots);
    iv_pSlots = nullptr;
    iv_uSize = iv_uCount = iv_uUsed = 0;
    iv_uFree = kNone;
  }

  // Calls fn(key, value) for every entry, in no particular order; fn must not change the index.
  template <class F>
  void forEach(F fn) const {
    for (std::size_t i = 0; i < iv_uSize; ++i) {
      if (iv_pSlots[i].first) fn(iv_pSlots[i].first, values()[iv_pSlots[i].uValue].pValue);
    }
  }

  std::vector<Entry> inTextOrder() const {
    std::vector<Entry> out;
    out.reserve(iv_uCount);
    for (std::size_t i = 0; i < iv_uSize; ++i) {
      const Slot& e = iv_pSlots[i];
      if (e.first) out.emplace_back(e.first, values()[e.uValue].pValue);
    }
    std::sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return QelHandleTextLess()(a.first, b.first); });
    return out;
  }

 private:
  // A value cell: the value while its index is used, else the next index given back.
  union Value {
    V* pValue;
    uint32_t uNextFree;
  };
  static constexpr uint32_t kNone = ~0u;
  // Many resources carry a handful of variables, the logic deck's some fifty to a hundred.
  static constexpr uint32_t kInitialSlots = 16;

  static constexpr uint32_t capacity(uint32_t slots) { return slots / 16 * 13; }
  static constexpr uint32_t grownSize(uint32_t slots) {
    if (slots < 64) return slots * 2;
    return slots + (uint32_t(1) << (31 - __builtin_clz(slots))) / 4;
  }

  Value* values() const { return reinterpret_cast<Value*>(iv_pSlots + iv_uSize); }
  const Slot* locate(Handle* key) const {
    if (!iv_pSlots || !key) return nullptr;
    for (std::size_t i = home(key);; i = next(i)) {
      const Slot& e = iv_pSlots[i];
      if (e.first == key) return &e;
      if (!e.first) return nullptr;
    }
  }
  std::size_t next(std::size_t i) const { return i + 1 == iv_uSize ? 0 : i + 1; }
  // Slots from `from` forward to `to`, wrapping at the end.
  std::size_t distance(std::size_t from, std::size_t to) const {
    return to >= from ? to - from : to + iv_uSize - from;
  }
  std::size_t home(Handle* key) const {
    const uint64_t h = uint64_t(reinterpret_cast<uintptr_t>(key)) * 0x9E3779B97F4A7C15ull;
    return std::size_t((unsigned __int128)h * iv_uSize >> 64);
  }
  void place(const Slot& e) {
    std::size_t i = home(e.first);
    while (iv_pSlots[i].first) i = next(i);
    iv_pSlots[i] = e;
  }
  void grow() {
    const uint32_t size = iv_uSize ? grownSize(iv_uSize) : kInitialSlots;
    auto* slots = static_cast<Slot*>(::operator new(size * sizeof(Slot) + capacity(size) * sizeof(Value)));
    std::fill_n(slots, size, Slot{nullptr, 0, 0});
    Slot* old = iv_pSlots;
    const uint32_t oldSize = iv_uSize;
    if (old) std::memcpy(static_cast<void*>(slots + size), static_cast<const void*>(values()), iv_uUsed * sizeof(Value));
    iv_pSlots = slots;
    iv_uSize = size;
    for (uint32_t i = 0; i < oldSize; ++i) {
      if (old[i].first) place(old[i]);
    }
    ::operator delete(old);
  }

  // What a lookup reads first sits together at the front.
  Slot* iv_pSlots = nullptr;  // iv_uSize slots, then capacity(iv_uSize) values
  uint32_t iv_uSize = 0;
  uint32_t iv_uCount = 0;
  uint32_t iv_uUsed = 0;  // value indexes handed out since the index was last empty
  uint32_t iv_uFree = kNone;
};
