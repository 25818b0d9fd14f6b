/*
 * Writes and reads integers byte by byte, lowest byte first, so the encoding does not depend on
 * the machine's byte order or alignment. Reads of every width pass need first, and after one
 * failure all later reads fail too. The checksum works on plain memory and shares no state with
 * the writer or the reader.
 */
#include "platform/sr/byte_io.h"

#include <array>
#include <cstring>

namespace zq::sr {

void ByteWriter::u16(uint16_t v) {
  u8(static_cast<uint8_t>(v));
  u8(static_cast<uint8_t>(v >> 8));
}

void ByteWriter::u32(uint32_t v) {
  for (int i = 0; i < 4; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
}

void ByteWriter::u64(uint64_t v) {
  for (int i = 0; i < 8; ++i) u8(static_cast<uint8_t>(v >> (8 * i)));
}

void ByteWriter::bytes(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  buf_.insert(buf_.end(), b, b + n);
}

void ByteWriter::lenBytes(const void* p, size_t n) {
  u32(static_cast<uint32_t>(n));
  bytes(p, n);
}

// Overwrites in place and does not grow the buffer: pos + 4 must not exceed size().
void ByteWriter::patchU32(size_t pos, uint32_t v) {
  for (int i = 0; i < 4; ++i) buf_[pos + i] = static_cast<uint8_t>(v >> (8 * i));
}

bool ByteReader::need(size_t k) {
  // Compares k with what is left instead of adding it to pos_, so a huge length from the input
  // cannot wrap around.
  if (!ok_ || n_ - pos_ < k) {
    fail();
    return false;
  }
  return true;
}

uint8_t ByteReader::u8() { return need(1) ? p_[pos_++] : 0; }

uint16_t ByteReader::u16() {
  if (!need(2)) return 0;
  uint16_t v = static_cast<uint16_t>(p_[pos_] | (p_[pos_ + 1] << 8));
  pos_ += 2;
  return v;
}

uint32_t ByteReader::u32() {
  if (!need(4)) return 0;
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p_[pos_ + i]) << (8 * i);
  pos_ += 4;
  return v;
}

uint64_t ByteReader::u64() {
  if (!need(8)) return 0;
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(p_[pos_ + i]) << (8 * i);
  pos_ += 8;
  return v;
}

std::string_view ByteReader::bytes(size_t n) {
  if (!need(n)) return {};
  std::string_view v(reinterpret_cast<const char*>(p_ + pos_), n);
  pos_ += n;
  return v;
}

std::string_view ByteReader::lenBytes() {
  uint32_t n = u32();
  return ok_ ? bytes(n) : std::string_view();
}

namespace {
std::array<uint32_t, 256> makeCrcTable() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
}  // namespace

uint32_t crc32(const void* data, size_t n, uint32_t crc) {
  static const std::array<uint32_t, 256> table = makeCrcTable();
  const auto* b = static_cast<const uint8_t*>(data);
  // The inversions on entry and exit cancel between chained calls: crc32(b, nb, crc32(a, na))
  // equals the checksum of a followed by b, and n = 0 returns crc unchanged.
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ b[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

}  // namespace zq::sr
