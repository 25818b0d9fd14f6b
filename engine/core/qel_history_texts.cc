#include "engine/core/qel_history_texts.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace {

// Chunks start small (most work items record a few lines) and double up to kLargestChunk.
constexpr std::size_t kFirstChunk = 256;

// Words and lists are short: a multiply-and-fold over 8-byte pieces, the top half of the last
// fold kept (its top bits choose the slot).
std::uint32_t hashOf(std::string_view text) {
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
  return std::uint32_t((h ^ (h >> 32)) >> 32);
}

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

bool QelHistoryTexts::Table::store(std::uint32_t hash, std::string_view text) {
  if (text.size() > UINT32_MAX || iv_places.size() >= kMaxCount) return false;
  char length[5];
  const std::size_t lengthSize = putGroups(length, std::uint32_t(text.size()));
  const std::size_t need = kHash + lengthSize + text.size() + 1;
  if (iv_chunks.empty() || iv_chunks.back().size - iv_uUsedInLast < need) {
    // A place keeps 32 bits: 2^(32 - kChunkBits) chunks.
    if (iv_chunks.size() >= (std::size_t(1) << (32 - kChunkBits))) return false;
    std::size_t size = iv_chunks.empty() ? kFirstChunk : std::min(2 * iv_chunks.back().size, kLargestChunk);
    size = std::max(size, need);
    iv_chunks.push_back({size, std::make_unique<char[]>(size)});
    iv_uUsedInLast = 0;
  }
  Chunk& c = iv_chunks.back();
  iv_places.push_back(std::uint32_t(((iv_chunks.size() - 1) << kChunkBits) | iv_uUsedInLast));
  char* p = c.bytes.get() + iv_uUsedInLast;
  std::memcpy(p, &hash, kHash);
  std::memcpy(p + kHash, length, lengthSize);
  p += kHash + lengthSize;
  if (!text.empty()) std::memcpy(p, text.data(), text.size());
  p[text.size()] = 0;
  iv_uUsedInLast += need;
  return true;
}

void QelHistoryTexts::Table::place(std::uint32_t hash, std::uint32_t number) {
  const std::size_t mask = iv_slots.size() - 1;
  std::size_t i = slotOf(hash);
  while (iv_slots[i]) i = (i + 1) & mask;
  iv_slots[i] = ((hash & 0xFF) << kNumberBits) | (number + 1);
}

// The old slots are not read: every string's hash is stored with it, and the strings are read
// in storing order (their places rise), so the old and new slots are never held together.
void QelHistoryTexts::Table::grow() {
  std::size_t size = 16;
  while (4 * (count() + 1) > 3 * size) size *= 2;
  std::vector<std::uint32_t>().swap(iv_slots);
  iv_slots.assign(size, 0);
  iv_uSlotBits = unsigned(std::countr_zero(size));
  for (std::uint32_t n = 0; n < count(); ++n) {
    std::uint32_t hash;
    std::memcpy(&hash, at(n), kHash);
    place(hash, n);
  }
}

template <class Equal, class Make>
std::uint32_t QelHistoryTexts::Table::intern(std::uint32_t hash, Equal equal, Make make, bool& added) {
  added = false;
  // At most three quarters full: probes stay short.
  if (4 * (count() + 1) > 3 * iv_slots.size()) grow();
  const std::size_t mask = iv_slots.size() - 1;
  const std::uint32_t tag = (hash & 0xFF) << kNumberBits;
  std::size_t i = slotOf(hash);
  for (; iv_slots[i]; i = (i + 1) & mask) {
    const std::uint32_t slot = iv_slots[i];
    if ((slot & ~((std::uint32_t(1) << kNumberBits) - 1)) != tag) continue;
    const std::uint32_t number = (slot & ((std::uint32_t(1) << kNumberBits) - 1)) - 1;
    if (equal(number)) return number;
  }
  const std::optional<std::string_view> bytes = make();
  if (!bytes || !store(hash, *bytes)) return kFull;
  const auto number = std::uint32_t(count() - 1);
  iv_slots[i] = tag | (number + 1);
  added = true;
  return number;
}

std::size_t QelHistoryTexts::Table::footprint() const {
  std::size_t bytes = (iv_slots.capacity() + iv_places.size()) * sizeof(std::uint32_t);
  for (const Chunk& c : iv_chunks) bytes += c.size;
  return bytes;
}

void QelHistoryTexts::Table::releaseSlots() {
  std::vector<std::uint32_t>().swap(iv_slots);
  iv_uSlotBits = 0;
}

void QelHistoryTexts::Table::clear() {
  iv_chunks.clear();
  std::vector<std::uint32_t>().swap(iv_slots);
  iv_places.clear();
  iv_uSlotBits = 0;
  iv_uUsedInLast = 0;
}

// --- texts as lists of words --------------------------------------------------------------------

std::uint32_t QelHistoryTexts::internWord(std::string_view word) {
  bool added;
  const std::uint32_t number = iv_words.intern(
      hashOf(word), [&](std::uint32_t n) { return iv_words.bytes(n) == word; },
      [&] { return std::optional<std::string_view>(word); }, added);
  if (added) iv_wordAt.push_back(iv_words.at(number));
  return number;
}

// A text's list is found by the hash of the text itself: a text recorded again (most are) is
// matched word by word against the stored list and not split again.
std::uint64_t QelHistoryTexts::intern(std::string_view text) {
  auto equal = [&](std::uint32_t n) {
    const std::string_view list = iv_lines.bytes(n);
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
  auto split = [&]() -> std::optional<std::string_view> {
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
        if (number == Table::kFull) return std::nullopt;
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
  const std::uint32_t number = iv_lines.intern(hashOf(text), equal, split, added);
  return number == Table::kFull ? kFull : number;
}

std::string_view QelHistoryTexts::text(std::uint64_t id) const {
  const std::string_view list = iv_lines.bytes(std::uint32_t(id));
  if (list.empty()) return std::string_view("", 0);
  const char* p = list.data();
  const std::string_view first = word(getGroups(p));
  if (p == list.data() + list.size()) return first;  // one word: as stored (NUL-terminated too)
  // The buffer keeps no more than a long text needs while it is read.
  if (iv_uTextRoom > kLargestChunk) iv_text.reset(), iv_uTextRoom = 0;
  std::size_t used = 0;
  forEachWord(id, [&](std::string_view w) {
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
