#include "engine/core/qel_history_texts.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

namespace {

constexpr std::uint64_t kOffsetBits = 40;
constexpr std::uint64_t kOffsetMask = (std::uint64_t(1) << kOffsetBits) - 1;
constexpr unsigned kTagBits = 64 - kOffsetBits;
// Chunks start small (most work items record a few lines) and double up to kLargestChunk.
constexpr std::size_t kFirstChunk = 256;

// Words and lists are short: a multiply-and-fold over 8-byte pieces, with the top bits (those
// that choose the slot) mixed last.
std::uint64_t hashOf(std::string_view text) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15u;
  std::uint64_t h = text.size() * kMul;
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t piece;
    std::memcpy(&piece, p, 8);
    h = (h ^ piece) * kMul;
    h ^= h >> 29;
  }
  if (n) {
    // The last 8 bytes (some hashed already) when there are 8; else the rest in two 4-byte,
    // 2-byte or 1-byte loads that may overlap.
    std::uint64_t piece = 0;
    if (text.size() >= 8) {
      std::memcpy(&piece, p + n - 8, 8);
    } else if (n >= 4) {
      std::uint32_t a, b;
      std::memcpy(&a, p, 4);
      std::memcpy(&b, p + n - 4, 4);
      piece = (std::uint64_t(a) << 32) | b;
    } else {
      piece = (std::uint64_t(static_cast<unsigned char>(p[0])) << 16) |
              (std::uint64_t(static_cast<unsigned char>(p[n / 2])) << 8) | static_cast<unsigned char>(p[n - 1]);
    }
    h = (h ^ piece) * kMul;
    h ^= h >> 29;
  }
  h *= kMul;
  return h ^ (h >> 32);
}
std::uint64_t tagOf(std::uint64_t hash) { return hash >> kOffsetBits; }

// The first place from `i` on that holds a space or a '/', else n: eight bytes at a time.
std::size_t nextBreak(const char* text, std::size_t i, std::size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, text + i, 8);
      const std::uint64_t spaces = w ^ (kOnes * ' '), slashes = w ^ (kOnes * '/');
      // Each mask's lowest set bit marks its first zero byte exactly (bits above may be false).
      const std::uint64_t hits = ((spaces - kOnes) & ~spaces & kHighs) | ((slashes - kOnes) & ~slashes & kHighs);
      if (hits) return i + std::size_t(std::countr_zero(hits) / 8);
    }
  }
  while (i < n && text[i] != ' ' && text[i] != '/') ++i;
  return i;
}

}  // namespace

std::uint64_t QelHistoryTexts::Table::store(std::string_view text) {
  if (text.size() > UINT32_MAX || iv_uCount >= UINT32_MAX) throw std::length_error("history text too long");
  char length[5];
  const std::size_t lengthSize = putGroups(length, std::uint32_t(text.size()));
  const std::size_t need = kNumber + lengthSize + text.size() + 1;
  if (iv_chunks.empty() || iv_chunks.back().size - iv_uUsedInLast < need) {
    std::size_t size = iv_chunks.empty() ? kFirstChunk : std::min(2 * iv_chunks.back().size, kLargestChunk);
    size = std::max(size, need);
    if (iv_chunks.size() >= (std::size_t(1) << (kOffsetBits - kChunkBits)) - 1) {
      throw std::length_error("history texts too large");
    }
    iv_chunks.push_back({size, std::make_unique<char[]>(size)});
    iv_uUsedInLast = 0;
  }
  Chunk& c = iv_chunks.back();
  const std::uint64_t offset = (std::uint64_t(iv_chunks.size() - 1) << kChunkBits) | iv_uUsedInLast;
  char* p = c.bytes.get() + iv_uUsedInLast;
  const auto number = std::uint32_t(iv_uCount);
  std::memcpy(p, &number, kNumber);
  std::memcpy(p + kNumber, length, lengthSize);
  p += kNumber + lengthSize;
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  p[text.size()] = 0;
  iv_uUsedInLast += need;
  return offset;
}

// A text's slot is chosen by the top bits of its hash: up to 2^24 slots, the tag kept in the
// slot gives them, so growing reads no text.
std::size_t QelHistoryTexts::Table::slotOf(std::uint64_t hash) const {
  return std::size_t(hash >> (64 - iv_uSlotBits));
}

void QelHistoryTexts::Table::place(std::uint64_t hash, std::uint64_t slot) {
  const std::size_t mask = iv_slots.size() - 1;
  std::size_t i = slotOf(hash);
  while (iv_slots[i]) i = (i + 1) & mask;
  iv_slots[i] = slot;
}

template <class Rehash>
void QelHistoryTexts::Table::grow(Rehash rehash) {
  std::vector<std::uint64_t> old(iv_slots.empty() ? 16 : 2 * iv_slots.size(), 0);
  old.swap(iv_slots);
  iv_uSlotBits = 0;
  while ((std::size_t(1) << iv_uSlotBits) < iv_slots.size()) ++iv_uSlotBits;
  for (std::uint64_t slot : old) {
    if (!slot) continue;
    place(iv_uSlotBits <= kTagBits ? (slot >> kOffsetBits) << kOffsetBits : rehash((slot & kOffsetMask) - 1), slot);
  }
}

// The stored strings lie in storing order, packed from the start of each chunk; a chunk left
// for the next one keeps zero bytes behind its last string, where no number 1 or above starts.
template <class Rehash>
void QelHistoryTexts::Table::rebuild(Rehash rehash) {
  std::size_t slots = 16;
  while (4 * (iv_uCount + 1) > 3 * slots) slots *= 2;
  iv_slots.assign(slots, 0);
  iv_uSlotBits = 0;
  while ((std::size_t(1) << iv_uSlotBits) < slots) ++iv_uSlotBits;
  std::uint32_t next = 0;
  for (std::size_t c = 0; c < iv_chunks.size(); ++c) {
    const std::size_t end = c + 1 == iv_chunks.size() ? iv_uUsedInLast : iv_chunks[c].size;
    for (std::size_t at = 0; at + kNumber <= end && next < iv_uCount;) {
      const std::uint64_t offset = (std::uint64_t(c) << kChunkBits) | at;
      if (number(offset) != next) break;
      const std::string_view stored = bytes(offset);
      const std::uint64_t hash = rehash(offset);
      place(hash, (tagOf(hash) << kOffsetBits) | (offset + 1));
      at = std::size_t(stored.data() + stored.size() + 1 - iv_chunks[c].bytes.get());
      ++next;
    }
  }
}

template <class Equal, class Make, class Rehash>
std::uint64_t QelHistoryTexts::Table::intern(std::uint64_t hash, Equal equal, Make make, Rehash rehash,
                                             std::uint32_t& number, bool& added) {
  if (iv_slots.empty() && iv_uCount) rebuild(rehash);
  // At most three quarters full: probes stay short.
  if (4 * (iv_uCount + 1) > 3 * iv_slots.size()) grow(rehash);
  const std::size_t mask = iv_slots.size() - 1;
  std::size_t i = slotOf(hash);
  for (; iv_slots[i]; i = (i + 1) & mask) {
    const std::uint64_t slot = iv_slots[i];
    if ((slot >> kOffsetBits) != tagOf(hash)) continue;
    const std::uint64_t offset = (slot & kOffsetMask) - 1;
    if (equal(offset)) {
      number = this->number(offset);
      added = false;
      return offset;
    }
  }
  const std::uint64_t offset = store(make());
  iv_slots[i] = (tagOf(hash) << kOffsetBits) | (offset + 1);
  number = std::uint32_t(iv_uCount++);
  added = true;
  return offset;
}

std::size_t QelHistoryTexts::Table::footprint() const {
  std::size_t bytes = iv_slots.capacity() * sizeof(std::uint64_t);
  for (const Chunk& c : iv_chunks) bytes += c.size;
  return bytes;
}

void QelHistoryTexts::Table::releaseSlots() {
  std::vector<std::uint64_t>().swap(iv_slots);
  iv_uSlotBits = 0;
}

void QelHistoryTexts::Table::clear() {
  iv_chunks.clear();
  iv_slots.clear();
  iv_slots.shrink_to_fit();
  iv_uSlotBits = 0;
  iv_uUsedInLast = 0;
  iv_uCount = 0;
}

// --- texts as lists of words --------------------------------------------------------------------

std::uint32_t QelHistoryTexts::internWord(std::string_view word) {
  bool added;
  std::uint32_t number;
  const std::uint64_t offset = iv_words.intern(
      hashOf(word), [&](std::uint64_t o) { return iv_words.bytes(o) == word; }, [&] { return word; },
      [&](std::uint64_t o) { return hashOf(iv_words.bytes(o)); }, number, added);
  if (added) iv_wordAt.push_back(iv_words.at(offset));
  return number;
}

// A text's list is found by the hash of the text itself: a text recorded again (most are) is
// matched word by word against the stored list and not split again.
std::uint64_t QelHistoryTexts::intern(std::string_view text) {
  auto equal = [&](std::uint64_t offset) {
    const std::string_view list = iv_lines.bytes(offset);
    const char* rest = text.data();
    std::size_t left = text.size();
    for (const char *p = list.data(), *end = p + list.size(); p < end;) {
      const std::string_view w = word(getGroups(p));
      if (w.size() > left || std::memcmp(rest, w.data(), w.size()) != 0) return false;
      rest += w.size();
      left -= w.size();
    }
    return left == 0;
  };
  auto split = [&] {
    std::size_t used = 0;
    const std::size_t n = text.size();
    for (std::size_t begin = 0, k = 0; begin < n; ++k) {
      std::size_t end = begin;
      if (text[end] == '/') {
        ++end;
      } else {
        while (end < n && text[end] == ' ') ++end;
      }
      end = nextBreak(text.data(), end, n);
      const std::string_view piece = text.substr(begin, end - begin);
      std::uint32_t number;
      if (k < iv_lastWords.size() && iv_lastWords[k].first == piece) {
        number = iv_lastWords[k].second;
      } else {
        number = internWord(piece);
        if (k < kWordsKept) {
          if (k == iv_lastWords.size()) iv_lastWords.emplace_back();
          iv_lastWords[k] = {word(number), number};
        }
      }
      if (iv_list.size() - used < 5) iv_list.resize(2 * iv_list.size() + 64);
      used += putGroups(iv_list.data() + used, number);
      begin = end;
    }
    return std::string_view(iv_list.data(), used);
  };
  bool added;
  std::uint32_t number;
  return iv_lines.intern(
      hashOf(text), equal, split, [&](std::uint64_t offset) { return hashOf(this->text(offset)); }, number, added);
}

std::string_view QelHistoryTexts::text(std::uint64_t offset) const {
  const std::string_view list = iv_lines.bytes(offset);
  if (list.empty()) return std::string_view("", 0);
  const char* p = list.data();
  const std::string_view first = word(getGroups(p));
  if (p == list.data() + list.size()) return first;  // one word: as stored (NUL-terminated too)
  // The buffer keeps no more than a long text needs while it is read.
  if (iv_uTextRoom > kLargestChunk) iv_text.reset(), iv_uTextRoom = 0;
  std::size_t used = 0;
  forEachWord(offset, [&](std::string_view w) {
    if (iv_uTextRoom - used <= w.size()) {
      const std::size_t room = std::max(2 * iv_uTextRoom, used + w.size() + 256);
      auto bigger = std::make_unique<char[]>(room);
      if (used) std::memcpy(bigger.get(), iv_text.get(), used);
      iv_text = std::move(bigger);
      iv_uTextRoom = room;
    }
    std::memcpy(iv_text.get() + used, w.data(), w.size());
    used += w.size();
  });
  iv_text[used] = 0;
  return std::string_view(iv_text.get(), used);
}

std::size_t QelHistoryTexts::footprint() const {
  return iv_words.footprint() + iv_lines.footprint() + iv_wordAt.capacity() * sizeof(iv_wordAt[0]) +
         iv_list.capacity() + iv_uTextRoom + iv_lastWords.capacity() * sizeof(iv_lastWords[0]);
}

void QelHistoryTexts::releaseLookup() {
  iv_words.releaseSlots();
  iv_lines.releaseSlots();
  std::string().swap(iv_list);
  // The last words are views into words that stay: dropped only for their room.
  std::vector<std::pair<std::string_view, std::uint32_t>>().swap(iv_lastWords);
}

void QelHistoryTexts::clear() {
  iv_words.clear();
  iv_lines.clear();
  iv_wordAt.clear();
  iv_wordAt.shrink_to_fit();
  iv_list.clear();
  iv_list.shrink_to_fit();
  iv_lastWords.clear();  // views into the words just freed
  iv_lastWords.shrink_to_fit();
  iv_text.reset();
  iv_uTextRoom = 0;
}
