// QelTextIndex<EntryT>: a hash index of a dictionary's entries by text, beside the ordered key
// set, so that finding the entry of a text that is interned already costs one hash of the text
// and a probe or two, not a search of the ordered set with a comparison at each level. EntryT
// is a QelImmStr::Handle (its text and length never change while it is indexed).
//
// Open addressing with linear probing: a slot holds the entry and 32 bits of its text's hash;
// the home slot is those bits masked, so a removal shifts the run behind it back without
// hashing any text again. The table doubles past three quarters full.
// Threads: none of its own (the dictionary's).
// Invariants: every indexed entry is found from its home slot without crossing an empty slot;
// iv_uCount is the number of slots holding an entry.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/base/qel_imm_str.h"

template <class EntryT>
class QelTextIndex {
 public:
  // Eight bytes at a time, each word mixed in by a multiplication (the texts are names and
  // short messages: a general byte-stream hash spent more on them than the probe does).
  static uint32_t hashOf(const char* text, unsigned length) {
    constexpr uint64_t kMul = 0x9E3779B97F4A7C15ull;
    uint64_t h = uint64_t(length) * kMul;
    unsigned i = 0;
    for (; i + 8 <= length; i += 8) {
      uint64_t w;
      std::memcpy(&w, text + i, 8);
      h = (h ^ w) * kMul;
      h ^= h >> 29;
    }
    if (i < length) {
      uint64_t w = 0;
      std::memcpy(&w, text + i, length - i);
      h = (h ^ w) * kMul;
      h ^= h >> 29;
    }
    h *= kMul;
    return uint32_t(h >> 32);
  }

  // The entry of that text, null when none is indexed.
  EntryT* find(const char* text, unsigned length, uint32_t hash) const {
    if (iv_uCount == 0) return nullptr;
    for (std::size_t i = hash & iv_uMask;; i = (i + 1) & iv_uMask) {
      const Slot& s = iv_slots[i];
      if (!s.entry) return nullptr;
      if (s.hash == hash && s.entry->getTextLength() == length &&
          std::memcmp(s.entry->getText().c_str(), text, length) == 0) {
        return s.entry;
      }
    }
  }
  EntryT* find(const char* text, unsigned length) const { return find(text, length, hashOf(text, length)); }

  // Indexes an entry whose text is not indexed yet.
  void insert(EntryT* e) {
    if ((iv_uCount + 1) * 4 > iv_slots.size() * 3) grow();
    place(Slot{e, hashOf(e->getText().c_str(), e->getTextLength())});
    ++iv_uCount;
  }

  // Takes this entry out; another entry of the same text (there is none) stays.
  void erase(const EntryT* e) {
    if (iv_uCount == 0) return;
    std::size_t i = hashOf(e->getText().c_str(), e->getTextLength()) & iv_uMask;
    for (; iv_slots[i].entry != e; i = (i + 1) & iv_uMask) {
      if (!iv_slots[i].entry) return;
    }
    // Backward shift: an entry behind the hole moves into it when its home slot does not lie
    // strictly between the hole and it (cyclically).
    for (std::size_t j = (i + 1) & iv_uMask; iv_slots[j].entry; j = (j + 1) & iv_uMask) {
      const std::size_t home = iv_slots[j].hash & iv_uMask;
      if (((j - home) & iv_uMask) >= ((j - i) & iv_uMask)) {
        iv_slots[i] = iv_slots[j];
        i = j;
      }
    }
    iv_slots[i] = Slot{};
    if (--iv_uCount == 0) clear();
  }

  void clear() {
    std::vector<Slot>().swap(iv_slots);
    iv_uMask = 0;
    iv_uCount = 0;
  }

  std::size_t size() const { return iv_uCount; }

 private:
  struct Slot {
    EntryT* entry = nullptr;
    uint32_t hash = 0;
  };

  void place(const Slot& s) {
    std::size_t i = s.hash & iv_uMask;
    while (iv_slots[i].entry) i = (i + 1) & iv_uMask;
    iv_slots[i] = s;
  }

  void grow() {
    std::vector<Slot> old;
    old.swap(iv_slots);
    iv_slots.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    iv_uMask = iv_slots.size() - 1;
    for (const Slot& s : old) {
      if (s.entry) place(s);
    }
  }

  std::vector<Slot> iv_slots;
  std::size_t iv_uMask = 0;
  std::size_t iv_uCount = 0;
};
