// QelHistoryTexts: the texts of one work-item history that no dictionary holds. Most history
// lines (the binder's, the variable lines) are used once or a few times and never looked up, so
// a history keeps them here instead of as dictionary entries. The lines differ mostly in the
// names and numbers they carry, so a text is kept as its words: a word is a run of spaces or a
// '/', then the run of bytes after it up to the next space or '/' ("BINDER:", "   ...bind",
// " R12", "/Fixed", "/n1"). Each distinct word is stored once, and a text is the list of its
// words' numbers (7-bit groups, the lowest first). Splitting is a function of the text alone,
// so equal texts have equal lists and a text is found again by its list. Words and lists are
// kept alike in a Table: each distinct byte string once, numbered 0, 1, 2 ... in order of first
// storing, as its hash (32 bits), its length, its bytes and a closing NUL, in chunks that never
// move; a number's place is kept in 32 bits, and a string is found again through a small
// open-addressing table of 32-bit slots (8 bits of hash and the number). A text is named by its
// number, which stays valid until clear(); reading it joins its words again.
// Threads: engine-lock thread only (as the history owning it).
// Invariants: every kept place starts a stored string; no two stored strings of a table are
// equal; every word number in a stored list is below the number of words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/qel_chunked_vector.h"

class QelHistoryTexts {
 public:
  QelHistoryTexts() = default;
  QelHistoryTexts(const QelHistoryTexts&) = delete;
  QelHistoryTexts& operator=(const QelHistoryTexts&) = delete;

  // What intern() gives when the texts can take no more (about 16 million distinct texts or
  // words, or 4 GB of them): the caller keeps the text elsewhere.
  static constexpr std::uint64_t kFull = ~std::uint64_t(0);
  // The number of the text, stored first when it is not yet (or kFull).
  std::uint64_t intern(std::string_view text);
  // The text of number `id` (NUL-terminated: data()[size()] == 0), built in a buffer of this
  // object: valid until the next text() or intern().
  std::string_view text(std::uint64_t id) const;
  // Calls fn(word) for the words of text `id`, in order (what text() joins).
  template <class Fn>
  void forEachWord(std::uint64_t id, Fn fn) const {
    const std::string_view list = iv_lines.bytes(std::uint32_t(id));
    for (const char *p = list.data(), *end = p + list.size(); p < end;) fn(word(getGroups(p)));
  }
  // The number of text `id`: below numberOfTexts().
  std::uint32_t number(std::uint64_t id) const { return std::uint32_t(id); }
  std::size_t numberOfTexts() const { return iv_lines.count(); }
  // Bytes held in chunks and tables.
  std::size_t footprint() const;
  // Frees what finds a text again (the lookup tables and the splitting's scratch) while the
  // texts stay readable: for a history that records nothing more. An intern() after it builds
  // the lookup again from the stored texts, with every number kept.
  void releaseLookup();
  void clear();

 private:
  // A place is a chunk's index above kChunkBits and the place in the chunk below (32 bits in
  // all): a chunk is at most kLargestChunk bytes unless it holds one long string alone, at 0.
  static constexpr unsigned kChunkBits = 20;
  static constexpr std::size_t kLargestChunk = std::size_t(1) << kChunkBits;
  // A stored string: its hash (32 bits), its length (7-bit groups), the bytes, a NUL.
  static constexpr std::size_t kHash = sizeof(std::uint32_t);

  // A number as 7-bit groups, the lowest first, each but the last with its top bit set: writes
  // at most 5 bytes and gives their count.
  static std::size_t putGroups(char* out, std::uint32_t n) {
    std::size_t k = 0;
    for (; n >= 0x80; n >>= 7) out[k++] = char(0x80 | (n & 0x7F));
    out[k++] = char(n);
    return k;
  }
  // The number written by putGroups at p; p moves behind it.
  static std::uint32_t getGroups(const char*& p) {
    // Word numbers and lengths mostly take one or two groups.
    const auto b0 = static_cast<unsigned char>(p[0]);
    if (b0 < 0x80) {
      ++p;
      return b0;
    }
    const auto b1 = static_cast<unsigned char>(p[1]);
    if (b1 < 0x80) {
      p += 2;
      return std::uint32_t(b0 & 0x7F) | (std::uint32_t(b1) << 7);
    }
    std::uint32_t n = 0;
    for (unsigned shift = 0;; shift += 7) {
      const auto b = static_cast<unsigned char>(*p++);
      n |= std::uint32_t(b & 0x7F) << shift;
      if (b < 0x80) return n;
    }
  }

  // Distinct byte strings, each once (see the head of this file).
  class Table {
   public:
    static constexpr std::uint32_t kFull = ~std::uint32_t(0);
    // The number of the string of the given hash that `equal(number)` accepts, else of
    // `make()`'s bytes stored first (then `added` is set); kFull when nothing more is stored (or
    // make() gives no bytes).
    template <class Equal, class Make>
    std::uint32_t intern(std::uint32_t hash, Equal equal, Make make, bool& added);
    std::string_view bytes(std::uint32_t number) const { return bytesAt(at(number)); }
    // The bytes of the string stored at `stored` (what at(number) gives: chunks never move).
    static std::string_view bytesAt(const char* stored) {
      const char* p = stored + kHash;
      const std::uint32_t length = getGroups(p);
      return std::string_view(p, length);
    }
    const char* at(std::uint32_t number) const {
      const std::uint32_t place = iv_places[number];
      return iv_chunks[place >> kChunkBits].bytes.get() + (place & (kLargestChunk - 1));
    }
    std::size_t count() const { return iv_places.size(); }
    std::size_t footprint() const;
    // Frees the slots; the next intern() makes them again from the stored hashes.
    void releaseSlots();
    void clear();

   private:
    struct Chunk {
      std::size_t size;
      std::unique_ptr<char[]> bytes;
    };
    // A slot: 0 empty, else the hash's low 8 bits above (number + 1).
    static constexpr unsigned kNumberBits = 24;
    static constexpr std::uint32_t kMaxCount = (std::uint32_t(1) << kNumberBits) - 2;
    bool store(std::uint32_t hash, std::string_view bytes);
    // Slots for count() + 1 strings, every stored string placed by its stored hash.
    void grow();
    void place(std::uint32_t hash, std::uint32_t number);
    std::size_t slotOf(std::uint32_t hash) const { return std::size_t(hash >> (32 - iv_uSlotBits)); }

    std::vector<Chunk> iv_chunks;
    std::size_t iv_uUsedInLast = 0;
    // Where each string is, by number: in blocks, so that it never holds old and new room at once.
    QelChunkedVector<std::uint32_t> iv_places;
    std::vector<std::uint32_t> iv_slots;
    unsigned iv_uSlotBits = 0;  // log2 of the slots
  };

  std::uint32_t internWord(std::string_view word);
  std::string_view word(std::uint32_t number) const { return Table::bytesAt(iv_wordAt[number]); }

  Table iv_words;
  Table iv_lines;                     // each text's list of word numbers
  std::vector<const char*> iv_wordAt;  // where a word is stored in iv_words, by number
  std::string iv_list;                // intern's list being built
  // The words of the last text split (up to kWordsKept, as stored, with their numbers): a text
  // is often split right after one of the same kind, and a word found here is not looked up.
  static constexpr std::size_t kWordsKept = 32;
  std::vector<std::pair<std::string_view, std::uint32_t>> iv_lastWords;
  // text()'s buffer and its size.
  mutable std::unique_ptr<char[]> iv_text;
  mutable std::size_t iv_uTextRoom = 0;
};
