#include "engine/core/qel_history_texts.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace {

constexpr std::uint64_t kOffsetBits = 40;
constexpr std::uint64_t kOffsetMask = (std::uint64_t(1) << kOffsetBits) - 1;
constexpr unsigned kTagBits = 64 - kOffsetBits;
// Chunks start small (most work items record a few lines) and double up to 1 MiB.
constexpr std::size_t kFirstChunk = 256;
constexpr std::size_t kLargestChunk = std::size_t(1) << 20;

std::uint64_t hashOf(std::string_view text) { return std::hash<std::string_view>()(text); }
std::uint64_t tagOf(std::uint64_t hash) { return hash >> kOffsetBits; }

}  // namespace

const char* QelHistoryTexts::at(std::uint64_t offset) const {
  // The last chunk whose base is not above the offset.
  auto it = std::upper_bound(iv_chunks.begin(), iv_chunks.end(), offset,
                             [](std::uint64_t o, const Chunk& c) { return o < c.base; });
  const Chunk& c = *std::prev(it);
  return c.bytes.get() + (offset - c.base);
}

// A stored text: its length and number (32 bits each), the bytes, a NUL.
constexpr std::size_t kHeader = 2 * sizeof(std::uint32_t);

std::string_view QelHistoryTexts::text(std::uint64_t offset) const {
  const char* p = at(offset);
  std::uint32_t length;
  std::memcpy(&length, p, sizeof length);
  return std::string_view(p + kHeader, length);
}

std::uint32_t QelHistoryTexts::number(std::uint64_t offset) const {
  std::uint32_t n;
  std::memcpy(&n, at(offset) + sizeof(std::uint32_t), sizeof n);
  return n;
}

std::uint64_t QelHistoryTexts::store(std::string_view text) {
  if (text.size() > UINT32_MAX || iv_uCount >= UINT32_MAX) throw std::length_error("history text too long");
  const std::size_t need = kHeader + text.size() + 1;
  if (iv_chunks.empty() || iv_chunks.back().size - iv_uUsedInLast < need) {
    std::size_t size = iv_chunks.empty() ? kFirstChunk : std::min(2 * iv_chunks.back().size, kLargestChunk);
    size = std::max(size, need);
    iv_chunks.push_back({iv_uEnd, size, std::make_unique<char[]>(size)});
    iv_uEnd += size;
    iv_uUsedInLast = 0;
  }
  Chunk& c = iv_chunks.back();
  const std::uint64_t offset = c.base + iv_uUsedInLast;
  if (offset > kOffsetMask - 1) throw std::length_error("history texts too large");
  char* p = c.bytes.get() + iv_uUsedInLast;
  const std::uint32_t header[2] = {std::uint32_t(text.size()), std::uint32_t(iv_uCount)};
  std::memcpy(p, header, kHeader);
  if (!text.empty()) std::memcpy(p + kHeader, text.data(), text.size());
  p[kHeader + text.size()] = 0;
  iv_uUsedInLast += need;
  return offset;
}

// A text's slot is chosen by the top bits of its hash: up to 2^24 slots, the tag kept in the
// slot gives them, so growing reads no text.
std::size_t QelHistoryTexts::slotOf(std::uint64_t hash) const {
  return std::size_t(hash >> (64 - iv_uSlotBits));
}

void QelHistoryTexts::grow() {
  std::vector<std::uint64_t> old(iv_slots.empty() ? 16 : 2 * iv_slots.size(), 0);
  old.swap(iv_slots);
  iv_uSlotBits = 0;
  while ((std::size_t(1) << iv_uSlotBits) < iv_slots.size()) ++iv_uSlotBits;
  const std::size_t mask = iv_slots.size() - 1;
  for (std::uint64_t slot : old) {
    if (!slot) continue;
    const std::uint64_t hash = iv_uSlotBits <= kTagBits ? (slot >> kOffsetBits) << kOffsetBits
                                                        : hashOf(text((slot & kOffsetMask) - 1));
    std::size_t i = slotOf(hash);
    while (iv_slots[i]) i = (i + 1) & mask;
    iv_slots[i] = slot;
  }
}

std::uint64_t QelHistoryTexts::intern(std::string_view text) {
  // At most three quarters full: probes stay short.
  if (4 * (iv_uCount + 1) > 3 * iv_slots.size()) grow();
  const std::uint64_t hash = hashOf(text);
  const std::size_t mask = iv_slots.size() - 1;
  std::size_t i = slotOf(hash);
  for (; iv_slots[i]; i = (i + 1) & mask) {
    const std::uint64_t slot = iv_slots[i];
    if ((slot >> kOffsetBits) != tagOf(hash)) continue;
    const std::uint64_t offset = (slot & kOffsetMask) - 1;
    if (this->text(offset) == text) return offset;
  }
  const std::uint64_t offset = store(text);
  iv_slots[i] = (tagOf(hash) << kOffsetBits) | (offset + 1);
  ++iv_uCount;
  return offset;
}

std::size_t QelHistoryTexts::footprint() const {
  std::size_t bytes = iv_slots.capacity() * sizeof(std::uint64_t);
  for (const Chunk& c : iv_chunks) bytes += c.size;
  return bytes;
}

void QelHistoryTexts::clear() {
  iv_chunks.clear();
  iv_slots.clear();
  iv_slots.shrink_to_fit();
  iv_uSlotBits = 0;
  iv_uUsedInLast = 0;
  iv_uEnd = 0;
  iv_uCount = 0;
}
