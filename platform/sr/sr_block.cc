/*
 * Converts a change block between its structure in memory and the bytes exchanged between nodes: a
 * fixed header, the replaced table paths, then the changes with their cells. encodeBlock writes
 * the header with gaps and fills in payload length and checksum at the end. decodeBlock checks
 * header, length and checksum before it reads the payload, and throws BlockError at the first
 * thing wrong, so a caller never gets a partly decoded block.
 */
#include "platform/sr/sr_block.h"

#include <cstring>

#include "platform/sr/byte_io.h"
#include "platform/sr/value_codec.h"

namespace zq::sr {

namespace {

constexpr uint8_t kMagic[4] = {'S', 'R', 'B', 'K'};
constexpr size_t kCrcOffset = 32;
constexpr size_t kMaxName = 4096;

void putString(ByteWriter& w, const std::string& s) { w.lenBytes(s.data(), s.size()); }

std::string getName(ByteReader& r, const char* what) {
  std::string_view v = r.lenBytes();
  if (!r.ok()) throw BlockError(std::string("change block truncated in ") + what);
  if (v.size() > kMaxName) throw BlockError(std::string("change block has an oversized ") + what);
  return std::string(v);
}

Change decodeChange(ByteReader& r) {
  Change c;
  uint8_t op = r.u8();
  if (op < 1 || op > 3) throw BlockError("change block has an unknown change kind");
  c.op = static_cast<ChangeOp>(op);
  c.table = getName(r, "table path");
  if (c.table.empty()) throw BlockError("change block names an empty table path");
  // The key may be empty, as it is for a class table's row, and is not held to kMaxName.
  std::string_view key = r.lenBytes();
  if (!r.ok()) throw BlockError("change block truncated in row key");
  c.key = Bytes(key);
  uint32_t cells = r.u32();
  // Each cell takes at least 8 bytes, so the count cannot exceed what is left.
  if (!r.ok() || cells > r.remaining() / 8) throw BlockError("change block has a bad cell count");
  if (c.op == ChangeOp::DELETE_ROW && cells != 0) throw BlockError("row deletion carries cells");
  // The check above bounds this allocation: with 80 bytes left, at most 10 cells are accepted.
  c.cells.reserve(cells);
  for (uint32_t i = 0; i < cells; ++i) {
    Cell cell;
    cell.column = getName(r, "column name");
    std::string_view v = r.lenBytes();
    if (!r.ok()) throw BlockError("change block truncated in value");
    if (!valueIsWellFormed(v)) throw BlockError("change block holds a malformed value");
    cell.value = Bytes(v);
    c.cells.push_back(std::move(cell));
  }
  return c;
}

}  // namespace

Bytes encodeBlock(const Block& b) {
  ByteWriter w;
  w.bytes(kMagic, 4);
  w.u16(kBlockFormat);
  w.u8(static_cast<uint8_t>(b.kind));
  w.u8(0);
  w.u64(b.baseVersion);
  w.u64(b.targetVersion);
  w.u32(static_cast<uint32_t>(b.changes.size()));
  // The payload length is known only once everything is written, so its place is remembered and
  // filled with 0.
  size_t lenPos = w.size();
  w.u32(0);
  w.u32(0);  // CRC, patched below
  w.u32(static_cast<uint32_t>(b.replacedTables.size()));
  for (const auto& t : b.replacedTables) putString(w, t);
  for (const auto& c : b.changes) {
    w.u8(static_cast<uint8_t>(c.op));
    putString(w, c.table);
    w.lenBytes(c.key.data(), c.key.size());
    w.u32(static_cast<uint32_t>(c.cells.size()));
    for (const auto& cell : c.cells) {
      putString(w, cell.column);
      w.lenBytes(cell.value.data(), cell.value.size());
    }
  }
  // The length must be patched before the checksum, which covers it; the checksum's own field
  // still holds 0 at that point. A block without tables and changes has a payload of 4 bytes, the
  // table count alone.
  w.patchU32(lenPos, static_cast<uint32_t>(w.size() - kBlockHeaderSize));
  w.patchU32(kCrcOffset, crc32(w.buffer().data(), w.size()));
  const auto& buf = w.buffer();
  return Bytes(reinterpret_cast<const char*>(buf.data()), buf.size());
}

Block decodeBlock(const void* data, size_t length) {
  if (data == nullptr || length < kBlockHeaderSize) throw BlockError("change block too short");
  const auto* p = static_cast<const uint8_t*>(data);
  if (std::memcmp(p, kMagic, 4) != 0) throw BlockError("not a registry change block");
  ByteReader h(p + 4, kBlockHeaderSize - 4);
  uint16_t format = h.u16();
  if (format != kBlockFormat) throw BlockError("change block of an unknown format");
  Block b;
  uint8_t kind = h.u8();
  if (kind != 1 && kind != 2) throw BlockError("change block of an unknown kind");
  b.kind = static_cast<BlockKind>(kind);
  if (h.u8() != 0) throw BlockError("change block has a reserved byte set");
  b.baseVersion = h.u64();
  b.targetVersion = h.u64();
  uint32_t count = h.u32();
  uint32_t payload = h.u32();
  uint32_t crc = h.u32();
  if (payload != length - kBlockHeaderSize) throw BlockError("change block length does not match");
  // Repeats the sum as encodeBlock took it, with four zero bytes standing in for the checksum
  // field, so the input need not be changed or copied.
  uint8_t zero[4] = {0, 0, 0, 0};
  uint32_t actual = crc32(p, kCrcOffset);
  actual = crc32(zero, 4, actual);
  actual = crc32(p + kBlockHeaderSize, payload, actual);
  if (actual != crc) throw BlockError("change block checksum does not match");

  ByteReader r(p + kBlockHeaderSize, payload);
  uint32_t tables = r.u32();
  if (!r.ok() || tables > r.remaining() / 4) throw BlockError("change block has a bad table count");
  if (b.kind == BlockKind::DELTA && tables != 0) throw BlockError("delta block replaces tables");
  for (uint32_t i = 0; i < tables; ++i) b.replacedTables.push_back(getName(r, "table path"));
  // A change takes at least 14 bytes.
  if (count > r.remaining() / 14) throw BlockError("change block has a bad change count");
  // The limit behind this reserve: 1 byte of kind, 4 of path length, 1 of path (an empty one is
  // refused), 4 of key length and 4 of cell count make 14. With 140 bytes left, a count of 11 is
  // refused before any memory is taken for it.
  b.changes.reserve(count);
  for (uint32_t i = 0; i < count; ++i) b.changes.push_back(decodeChange(r));
  if (!r.atEnd()) throw BlockError("change block has trailing bytes");
  return b;
}

}  // namespace zq::sr
