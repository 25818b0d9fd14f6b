// The registry's change block: the one opaque, self-describing byte form in which changes travel
// between nodes (and in which the whole configuration is saved).
//
// Layout (little-endian): a 36-byte header {magic "SRBK", format 1 (u16), kind (u8), 0 (u8),
// base version (u64), target version (u64), change count (u32), payload length (u32), CRC-32 of
// the header with this field zero followed by the payload (u32)}, then the payload: the tables a
// full block replaces (u32 count, each a length-prefixed path), then the changes, each {op (u8),
// table path, row key, cell count (u32), cells {column name, encoded value}}, every string and
// byte field a u32 length followed by the bytes. Values are in the registry's value form
// (value_codec.h) and are checked on decode like everything else.
//
// Threads: pure functions. Invariant: decodeBlock either returns a block every field of which was
// checked, or throws BlockError and returns nothing.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/sr/sr_store.h"

namespace zq::sr {

enum class BlockKind : uint8_t { DELTA = 1, FULL = 2 };

enum class ChangeOp : uint8_t {
  PUT_ROW = 1,     // a new row: replaces any row with the same key
  UPDATE_ROW = 2,  // sets the cells given; a missing resource row is skipped, a class row made
  DELETE_ROW = 3,  // a missing row is skipped
};

struct Cell {
  std::string column;
  Bytes value;  // encoded value
};

struct Change {
  ChangeOp op;
  std::string table;
  Bytes key;
  std::vector<Cell> cells;
};

struct Block {
  BlockKind kind = BlockKind::DELTA;
  uint64_t baseVersion = 0;
  uint64_t targetVersion = 0;
  std::vector<std::string> replacedTables;  // FULL only: emptied before the changes apply
  std::vector<Change> changes;
};

struct BlockError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

inline constexpr size_t kBlockHeaderSize = 36;
inline constexpr uint16_t kBlockFormat = 1;

Bytes encodeBlock(const Block& b);
Block decodeBlock(const void* data, size_t length);

}  // namespace zq::sr
