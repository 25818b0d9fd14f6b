// Inside of a decoded stream: the vector taken apart, its words, the printed deck (made on first
// use) and the tables (taken apart on first use, for the row and cursor calls).
// Threads: one decoded stream is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tarnwick/tarnwick.h"
#include "tarnwick/tvs_model.h"
#include "tarnwick/tvs_printer.h"

struct qel_table_desc;

namespace tvs {

// One table of a vector; cells as they stand on the wire (texts as dictionary indexes).
struct ETable {
  std::uint32_t id = 0, scope = 0, clusterIndex = 0;
  bool event = false;
  std::vector<std::uint32_t> fixedIds, fixedQualifiers, blockIds;
  struct Row {
    std::vector<std::uint32_t> fixed;
    std::vector<std::vector<std::uint32_t>> blocks;
  };
  std::vector<Row> rows;
};

}  // namespace tvs

struct qel_cstream_impl {
  tvs::VVector vector;
  tvs::Words words;
  bool printed = false;
  tvs::PrintedDeck deck;
  bool headWritten = false;
  bool tablesRead = false;
  std::vector<tvs::ETable> tables;
  std::vector<std::unique_ptr<qel_table_desc>> descs;
};
