// QelHistoryTexts: the texts of one work-item history that no dictionary holds. Most history
// lines (the binder's, the variable lines) are used once or a few times and never looked up, so
// a history keeps them here instead of as dictionary entries: each distinct text once, as its
// length, its number (0, 1, 2 ... in order of first storing), its bytes and a closing NUL, in
// chunks that never move, found again through a small
// open-addressing table of (offset, hash) words. A text is named by its offset, which stays
// valid until clear().
// Threads: engine-lock thread only (as the history owning it).
// Invariants: every offset in the table starts a stored text; no two stored texts are equal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class QelHistoryTexts {
 public:
  QelHistoryTexts() = default;
  QelHistoryTexts(const QelHistoryTexts&) = delete;
  QelHistoryTexts& operator=(const QelHistoryTexts&) = delete;

  // The offset of the text, stored first when it is not yet.
  std::uint64_t intern(std::string_view text);
  // The text stored at `offset` (NUL-terminated: data()[size()] == 0).
  std::string_view text(std::uint64_t offset) const;
  // The number of the text stored at `offset`: below numberOfTexts().
  std::uint32_t number(std::uint64_t offset) const;
  std::size_t numberOfTexts() const { return iv_uCount; }
  // Bytes held in chunks and the table.
  std::size_t footprint() const;
  void clear();

 private:
  struct Chunk {
    std::uint64_t base;  // offset of its first byte
    std::size_t size;
    std::unique_ptr<char[]> bytes;
  };
  const char* at(std::uint64_t offset) const;
  std::uint64_t store(std::string_view text);
  void grow();
  std::size_t slotOf(std::uint64_t hash) const;

  std::vector<Chunk> iv_chunks;
  std::size_t iv_uUsedInLast = 0;
  std::uint64_t iv_uEnd = 0;  // offset behind the last chunk
  // Slots: 0 empty, else (offset + 1) in the low 40 bits and the hash's top 24 bits above.
  std::vector<std::uint64_t> iv_slots;
  unsigned iv_uSlotBits = 0;  // log2 of the slots
  std::size_t iv_uCount = 0;
};
