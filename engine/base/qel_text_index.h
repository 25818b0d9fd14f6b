// QelTextIndex<EntryT>: a hash index of a dictionary's entries by text, beside the ordered key
// set, so that finding the entry of a text that is interned already costs one hash of the text
// and a probe or two, not a search of the ordered set with a comparison at each level. EntryT
// is a QelImmStr::Handle (its text and length never change while it is indexed).
//
// A slot of the table (QelOpenTable) is one word: the entry's address in the low 48 bits and the
// high 16 bits of its text's hash above them, so that a probe passes over almost every other
// entry without reading it. A dictionary of a large model holds a few hundred thousand entries:
// a word a slot instead of two halves the table. The hash that places a slot is the text's,
// hashed again when the table grows or a removal shifts the run behind it back.
// Threads: none of its own (the dictionary's).
// Invariants: the table holds exactly the indexed entries, each once.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "engine/base/qel_imm_str.h"
#include "engine/base/qel_open_table.h"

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
    const uint64_t tag = tagOf(hash);
    const Slot* s = iv_table.find(hash, [&](const Slot& s) {
      if ((s.word & kTagMask) != tag) return false;
      const EntryT* e = s.entry();
      return e->getTextLength() == length && std::memcmp(e->getText().c_str(), text, length) == 0;
    });
    return s ? s->entry() : nullptr;
  }
  EntryT* find(const char* text, unsigned length) const { return find(text, length, hashOf(text, length)); }

  // Indexes an entry whose text is not indexed yet.
  void insert(EntryT* e) {
    const uint64_t address = uint64_t(reinterpret_cast<uintptr_t>(e));
    assert((address & kTagMask) == 0);
    iv_table.insert(Slot{address | tagOf(hashOf(*e))});
  }

  // Takes this entry out; another entry of the same text (there is none) stays.
  void erase(const EntryT* e) {
    iv_table.erase(hashOf(*e), [e](const Slot& s) { return s.entry() == e; });
  }

  void clear() { iv_table.clear(); }
  std::size_t size() const { return iv_table.size(); }

 private:
  static_assert(sizeof(uintptr_t) == 8, "a slot packs an address and a tag into 64 bits");
  static constexpr unsigned kTagShift = 48;
  static constexpr uint64_t kTagMask = ~uint64_t(0) << kTagShift;
  static uint64_t tagOf(uint32_t hash) { return uint64_t(hash >> 16) << kTagShift; }
  static uint32_t hashOf(const EntryT& e) { return hashOf(e.getText().c_str(), e.getTextLength()); }

  struct Slot {
    uint64_t word = 0;  // 0: unused
    EntryT* entry() const { return reinterpret_cast<EntryT*>(uintptr_t(word & ~kTagMask)); }
  };
  struct Traits {
    static bool used(const Slot& s) { return s.word != 0; }
    static std::size_t hashOf(const Slot& s) { return QelTextIndex::hashOf(*s.entry()); }
  };
  QelOpenTable<Slot, Traits> iv_table;
};
