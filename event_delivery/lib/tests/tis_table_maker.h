// Builds code-set conversion table files for the tests, in the table file format the converter
// reads. Mappings for real code sets are taken from the C library's iconv.
// Single-threaded test support.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "event_delivery/lib/tis_codeset.h"

namespace tis_test {

// One code and its character. The table maker stores `ucs` in 16-bit fields, with 0xFFFF marking
// "no mapping".
struct Mapping {
  std::vector<uint8_t> bytes;  // 1 or 2 bytes of the code set
  uint32_t ucs;
};

// Unicode value of `bytes` in `codeset` per iconv, or 0xFFFF when iconv has none.
inline uint32_t iconv_ucs(const char* codeset, const std::vector<uint8_t>& bytes) {
  iconv_t cd = iconv_open("UTF-32LE", codeset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0xFFFF;
  char in[8], out[16];
  memcpy(in, bytes.data(), bytes.size());
  char* ip = in;
  char* op = out;
  size_t il = bytes.size(), ol = sizeof out;
  size_t rc = iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  // Only input that was consumed whole and gave exactly one 4-byte unit counts. A byte sequence
  // that expands to two code points yields 8 bytes and is reported as 0xFFFF.
  if (rc == static_cast<size_t>(-1) || il != 0 || sizeof out - ol != 4) return 0xFFFF;
  uint32_t v;
  memcpy(&v, out, 4);
  return v;
}

class TableMaker {
 public:
  TableMaker(int type, const char* name) : type_(type), data_(1504, 0) {
    put32(TIS_HDR_ROW_AREA, 1504);
    memcpy(&data_[TIS_HDR_MAGIC], "ucv", 3);
    // The limit of 22 includes the NUL, so the name ends at byte 37, just before TIS_HDR_GB_RANGES
    // at 38.
    snprintf(reinterpret_cast<char*>(&data_[TIS_HDR_NAME]), 22, "%s", name);
    // Single-byte EBCDIC is stored as type 1 plus the 0x1100 mark; the loader tests the mark
    // before the type, so both writes are needed.
    put16(TIS_HDR_TYPE, type == TIS_EBCDIC_SBCS ? 1 : type);
    if (type == TIS_EBCDIC_SBCS) put16(TIS_HDR_EBCDIC_MARK, 0x1100);
    put16(TIS_HDR_SUBST_UCS, 0x001A);
    data_[TIS_HDR_SUBST_BYTE] = type == TIS_EBCDIC_SBCS || type == TIS_EBCDIC_DBCS ? 0x3F : 0x1A;
  }
  void add(const Mapping& m) { maps_.push_back(m); }

  // Resets the conversion arrays in the header, so edits to them through data() must come after
  // this call. Rows are added behind whatever append() has already stored.
  std::vector<uint8_t> build() {
    bool single = type_ == TIS_ASCII_SBCS || type_ == TIS_EBCDIC_SBCS;
    for (int b = 0; b < 256; ++b) put16(TIS_HDR_TO_ARRAY + 2 * b, 0xFFFF);
    for (int b = 0; b < 256; ++b) data_[TIS_HDR_CLASSES + b] = single ? 1 : 255;
    if (single) {
      for (const auto& m : maps_) put16(TIS_HDR_TO_ARRAY + 2 * m.bytes[0], m.ucs);
    } else {
      uint32_t srow = new_row(512, 0xFF);
      // In multi-byte tables the array holds row positions, and entry 0 is taken by the row of
      // single-byte codes. A two-byte mapping therefore must not lead with byte 0.
      put16(TIS_HDR_TO_ARRAY, srow);
      std::map<int, uint32_t> leads;
      for (const auto& m : maps_) {
        if (m.bytes.size() == 1) {
          data_[TIS_HDR_CLASSES + m.bytes[0]] = 1;
          put16(row_off(srow) + 2 * m.bytes[0], m.ucs);
          continue;
        }
        int lead = m.bytes[0];
        if (!leads.count(lead)) {
          leads[lead] = new_row(512, 0xFF);
          put16(TIS_HDR_TO_ARRAY + 2 * lead, leads[lead]);
          // Lead bytes of EBCDIC double-byte tables keep class 255.
          if (type_ != TIS_EBCDIC_DBCS) data_[TIS_HDR_CLASSES + lead] = 2;
        }
        put16(row_off(leads[lead]) + 2 * m.bytes[1], m.ucs);
      }
    }
    // from-Unicode rows
    size_t entry = single ? 1 : 2;
    uint8_t fill = single ? data_[TIS_HDR_SUBST_BYTE] : 0xFF;
    // All high bytes without a mapping share this one filler row.
    uint32_t empty = new_row(256 * entry, fill);
    std::map<int, uint32_t> rows;
    for (int hi = 0; hi < 256; ++hi) put16(TIS_HDR_FROM_INDEX + 2 * hi, empty);
    for (const auto& m : maps_) {
      // The index has one entry for each high byte of a 16-bit value, so larger code points cannot
      // be entered.
      if (m.ucs > 0xFFFF) continue;
      int hi = m.ucs >> 8;
      if (!rows.count(hi)) {
        rows[hi] = new_row(256 * entry, fill);
        put16(TIS_HDR_FROM_INDEX + 2 * hi, rows[hi]);
      }
      // U+20AC in a double-byte table uses the row for 0x20, at offset 2 * 0xAC = 344. If two
      // mappings share a code point, the later one wins.
      size_t at = row_off(rows[hi]) + entry * (m.ucs & 0xFF);
      uint32_t code = m.bytes.size() == 1 ? m.bytes[0] : (m.bytes[0] << 8) | m.bytes[1];
      if (single) data_[at] = static_cast<uint8_t>(code); else put16(at, code);
    }
    if (data_.size() < TIS_MIN_TABLE) data_.resize(TIS_MIN_TABLE, 0);
    return data_;
  }

  // Appends raw bytes (aligned to 4) to the row area; returns their position.
  uint32_t append(const std::vector<uint8_t>& bytes) {
    uint32_t pos = new_row(bytes.size(), 0);
    // The address is taken after new_row, because growing the vector may move its storage.
    memcpy(&data_[row_off(pos)], bytes.data(), bytes.size());
    return pos;
  }
  void put16(size_t off, uint32_t v) {
    uint16_t x = static_cast<uint16_t>(v);
    memcpy(&data_[off], &x, 2);
  }
  void put32(size_t off, uint32_t v) { memcpy(&data_[off], &v, 4); }
  std::vector<uint8_t>& data() { return data_; }
  // Positions count 4-byte units from the end of the 1504-byte header: position 128 is byte 2016.
  size_t row_off(uint32_t pos) const { return 1504 + 4 * static_cast<size_t>(pos); }

 private:
  // Rounds the size up to a multiple of 4 (10 bytes take 12), so that the next row also starts on
  // a whole position.
  uint32_t new_row(size_t bytes, uint8_t fill) {
    while (data_.size() % 4) data_.push_back(0);
    uint32_t pos = static_cast<uint32_t>((data_.size() - 1504) / 4);
    data_.resize(data_.size() + ((bytes + 3) & ~size_t{3}), fill);
    return pos;
  }

  int type_;
  std::vector<uint8_t> data_;
  std::vector<Mapping> maps_;
};

inline void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  // The temporary stream closes at the end of the statement, so the file can be read as soon as
  // this returns.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// Single-byte table of an iconv code set (every byte iconv maps).
inline std::vector<uint8_t> iconv_sbcs(const char* codeset, const char* name) {
  TableMaker t(TIS_ASCII_SBCS, name);
  for (int b = 0; b < 256; ++b) {
    uint32_t u = iconv_ucs(codeset, {static_cast<uint8_t>(b)});
    // Bytes left out here keep the 0xFFFF that build() puts in the array.
    if (u != 0xFFFF) t.add({{static_cast<uint8_t>(b)}, u});
  }
  return t.build();
}

}  // namespace tis_test
