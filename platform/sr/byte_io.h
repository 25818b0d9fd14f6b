// Little-endian byte writer and bounds-checked reader for the registry's change blocks, plus the
// CRC-32 that guards them.
//
// Threads: instances are not shared; use one per thread. Invariants: ByteReader never reads past
// the end it was given; every failed read sets the failed flag, returns a zero value and leaves
// the position at the end, so a decoder can check ok() once after a group of reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zq::sr {

class ByteWriter {
 public:
  void u8(uint8_t v) { buf_.push_back(v); }
  void u16(uint16_t v);
  void u32(uint32_t v);
  void u64(uint64_t v);
  void bytes(const void* p, size_t n);
  // A 32-bit length followed by the bytes.
  void lenBytes(const void* p, size_t n);
  // Overwrites 4 bytes at pos (for lengths and checksums written after the fact).
  void patchU32(size_t pos, uint32_t v);

  size_t size() const { return buf_.size(); }
  std::vector<uint8_t>& buffer() { return buf_; }

 private:
  std::vector<uint8_t> buf_;
};

class ByteReader {
 public:
  ByteReader(const uint8_t* p, size_t n) : p_(p), n_(n) {}

  uint8_t u8();
  uint16_t u16();
  uint32_t u32();
  uint64_t u64();
  // Returns a view of the next n bytes (empty and failed when fewer remain).
  std::string_view bytes(size_t n);
  // A 32-bit length followed by that many bytes.
  std::string_view lenBytes();

  bool ok() const { return ok_; }
  void fail() { ok_ = false; pos_ = n_; }
  size_t remaining() const { return n_ - pos_; }
  bool atEnd() const { return pos_ == n_; }

 private:
  bool need(size_t k);
  const uint8_t* p_;
  size_t n_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// CRC-32 (IEEE 802.3 polynomial, reflected), continuing from crc (0 to start).
uint32_t crc32(const void* data, size_t n, uint32_t crc = 0);

}  // namespace zq::sr
