// QelHistoryTexts: the texts of one work-item history that no dictionary holds. Most history
// lines (the binder's, the variable lines) are used once or a few times and never looked up, so
// a history keeps them here instead of as dictionary entries. The lines differ mostly in the
// names and numbers they carry, so a text is kept as its words: a word is a run of spaces or a
// '/', then the run of bytes after it up to the next space or '/' ("BINDER:", "   ...bind",
// " R12", "/Fixed", "/n1"). Each distinct word is stored once, and a text is the list of its
// words' numbers (7-bit groups, the lowest first). Splitting is a function of the text alone,
// so equal texts have equal lists and a text is found again by its list. Words and lists are
// kept alike in a Table: each distinct byte string once, as its number (0, 1, 2 ... in order of
// first storing), its length, its bytes and a closing NUL, in chunks that never move, found
// again through a small open-addressing table of (offset, hash) words. A text is named by its
// list's offset, which stays valid until clear(); reading it joins its words again.
// Threads: engine-lock thread only (as the history owning it).
// Invariants: every offset in a table starts a stored string; no two stored strings of a table
// are equal; every word number in a stored list is below the number of words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QelHistoryTexts {
 public:
  QelHistoryTexts() = default;
  QelHistoryTexts(const QelHistoryTexts&) = delete;
  QelHistoryTexts& operator=(const QelHistoryTexts&) = delete;

  // The offset of the text, stored first when it is not yet.
  std::uint64_t intern(std::string_view text);
  // The text stored at `offset` (NUL-terminated: data()[size()] == 0), built in a buffer of this
  // object: valid until the next text() or intern().
  std::string_view text(std::uint64_t offset) const;
  // Calls fn(word) for the words of the text stored at `offset`, in order (what text() joins).
  template <class Fn>
  void forEachWord(std::uint64_t offset, Fn fn) const {
    const std::string_view list = iv_lines.bytes(offset);
    for (const char *p = list.data(), *end = p + list.size(); p < end;) fn(word(getGroups(p)));
  }
  // The number of the text stored at `offset`: below numberOfTexts().
  std::uint32_t number(std::uint64_t offset) const { return iv_lines.number(offset); }
  std::size_t numberOfTexts() const { return iv_lines.count(); }
  // Bytes held in chunks and tables.
  std::size_t footprint() const;
  // Frees what finds a text again (the lookup tables and the splitting's scratch) while the
  // texts stay readable: for a history that records nothing more. An intern() after it builds
  // the lookup again from the stored texts, with every offset and number kept.
  void releaseLookup();
  void clear();

 private:
  // An offset is a chunk's index above kChunkBits and the place in the chunk below: a chunk is
  // at most kLargestChunk bytes unless it holds one long string alone, at place 0.
  static constexpr unsigned kChunkBits = 20;
  static constexpr std::size_t kLargestChunk = std::size_t(1) << kChunkBits;
  // A stored string: its number (32 bits), its length (7-bit groups), the bytes, a NUL.
  static constexpr std::size_t kNumber = sizeof(std::uint32_t);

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
    // The offset of the string of the given hash that `equal(offset)` accepts, else of
    // `make()`'s bytes stored first (then `added` is set), and its number. `rehash(offset)` gives
    // a stored string's hash (when the table grows past what the slots keep of it).
    template <class Equal, class Make, class Rehash>
    std::uint64_t intern(std::uint64_t hash, Equal equal, Make make, Rehash rehash, std::uint32_t& number,
                         bool& added);
    std::string_view bytes(std::uint64_t offset) const { return bytesAt(at(offset)); }
    // The bytes of the string stored at `stored` (what at(offset) gives: chunks never move).
    static std::string_view bytesAt(const char* stored) {
      const char* p = stored + kNumber;
      const std::uint32_t length = getGroups(p);
      return std::string_view(p, length);
    }
    const char* at(std::uint64_t offset) const {
      return iv_chunks[std::size_t(offset >> kChunkBits)].bytes.get() + (offset & (kLargestChunk - 1));
    }
    std::uint32_t number(std::uint64_t offset) const {
      std::uint32_t n;
      std::memcpy(&n, at(offset), sizeof n);
      return n;
    }
    std::size_t count() const { return iv_uCount; }
    std::size_t footprint() const;
    void releaseSlots();
    void clear();

   private:
    struct Chunk {
      std::size_t size;
      std::unique_ptr<char[]> bytes;
    };
    std::uint64_t store(std::string_view bytes);
    template <class Rehash>
    void grow(Rehash rehash);
    // Slots for every stored string again (after releaseSlots), each hash given by `rehash`.
    template <class Rehash>
    void rebuild(Rehash rehash);
    void place(std::uint64_t hash, std::uint64_t slot);
    std::size_t slotOf(std::uint64_t hash) const;

    std::vector<Chunk> iv_chunks;
    std::size_t iv_uUsedInLast = 0;
    // Slots: 0 empty, else (offset + 1) in the low 40 bits and the hash's top 24 bits above.
    std::vector<std::uint64_t> iv_slots;
    unsigned iv_uSlotBits = 0;  // log2 of the slots
    std::size_t iv_uCount = 0;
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
