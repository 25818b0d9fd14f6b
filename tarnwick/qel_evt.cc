// Event table rows, tables and cursors of decoded streams.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/dv/qel_data_vector.h"
#include "tarnwick/qel_cstream_impl.h"
#include "tarnwick/qel_evt.h"

namespace {

// Ids looked up among the columns a table declares, not positions: a table may order its columns
// differently or lack some.
constexpr std::uint32_t kFamilyColumn = 0x16010, kTypeColumn = 0x16020;
constexpr std::uint32_t kParamType = 0x16040, kParamQualifier = 0x16051, kParamNumber = 0x16060,
                        kParamText = 0x16071;

// The position in this list is the column number: new rows and qel_evt_getTableColName index it
// directly, so moving an entry renames columns.
const char* const kColumnNames[QEL_EVT_COLUMNS] = {
    "EVENT_FAMILY", "EVENT_TYPE", "CONSUMERS", "DOMAIN_NAME", "EVENT_CATEGORY", "EVENT_REASON",
    "SEVERITY", "MESSAGE", "RESOURCE_NAME", "RESOURCE_TYPE", "COLUMN_10", "COLUMN_11",
    "FLAG_EXCLUDED", "FLAG_EXCLUDED_OLD", "CONFIG_CHANGE", "STATUS_QUORUM", "STATUS_QUORUM_OLD",
    "COLUMN_17", "COLUMN_18", "STATUS_SESSION", "STATUS_SESSION_OLD", "COLUMN_21", "COLUMN_22",
    "COLUMN_23", "STATUS_COMPOUND", "STATUS_COMPOUND_OLD", "STATUS_OBSERVED",
    "STATUS_OBSERVED_OLD", "STATUS_DESIRED", "STATUS_DESIRED_OLD", "STATUS_BINDING",
    "STATUS_BINDING_OLD", "STATUS_AUTOMATION", "STATUS_AUTOMATION_OLD", "STATUS_STARTABLE",
    "STATUS_STARTABLE_OLD", "STATUS_HEALTH", "STATUS_HEALTH_OLD", "SYSTEM_LEFT_FLAG",
    "COMMON_OBSERVED", "COMMON_OBSERVED_OLD", "COMMON_DESIRED", "COMMON_DESIRED_OLD",
    "COMMON_OPERATIONAL", "COMMON_OPERATIONAL_OLD", "COLUMN_45", "COLUMN_46", "COLUMN_47",
    "COLUMN_48", "COLUMN_49", "COLUMN_50", "COLUMN_51", "COLUMN_52", "RELATIONSHIP_NAME",
    "SUPPORTING_RESOURCE_NAME", "COLUMN_55", "DEPENDENT_RESOURCE_NAME", "COLUMN_57",
    "REQUEST_TYPE", "REQUEST_SOURCE", "REQUEST_RESOURCE_NAME", "REQUEST_ACTION",
    "REQUEST_PRIORITY", "REQUEST_IS_WINNING", "REQUEST_COMMENT", "REQUEST_OPERATOR_ID",
    "REQUEST_TIME", "SYSTEM_NAME", "COMMON_COMPOUND", "COMMON_COMPOUND_OLD",
    "FLAG_MANAGED_RESOURCE", "CONTROL_STATE", "CONTROL_STATE_OLD", "COMMON_CONTROL",
    "COMMON_CONTROL_OLD", "COLUMN_75", "COLUMN_76", "INITIAL_EVENT", "COLUMN_78", "COLUMN_79",
};

bool validColumn(const qel_evt_table_row_t* row, int column) {
  // Two limits apply: the row's own colNum, which may be below 80, and the size of the array,
  // since colNum is a public field that a caller can change.
  return row != nullptr && column >= 0 && column < row->colNum && column < QEL_EVT_COLUMNS;
}

// Cuts to size - 1 bytes and always ends with NUL, so size must be at least 1; a 128-byte name
// field keeps 127 bytes. Null counts as empty text, and the n > 0 test keeps a null pointer away
// from memcpy.
void copyBounded(char* to, std::size_t size, const char* from) {
  std::size_t n = from != nullptr ? std::strlen(from) : 0;
  if (n >= size) n = size - 1;
  if (n > 0) std::memcpy(to, from, n);
  to[n] = '\0';
}

// Takes the tables of the vector apart once; a table whose words do not hold what its
// descriptor declares keeps the rows read before the fault.
void readTables(qel_cstream* decoded) {
  qel_cstream_impl* impl = decoded->impl;
  if (impl->tablesRead) return;
  // Set before the work starts, so the words are taken apart at most once and later calls use the
  // stored tables.
  impl->tablesRead = true;
  for (const tvs::VPart& part : impl->vector.scope.parts) {
    const bool event = part.id == QelDataVector::svEventTable;
    if (part.id != QelDataVector::svTable && !event) continue;
    tvs::ETable t;
    t.event = event;
    const tvs::Words& w = part.words;
    std::size_t p = 0;
    // Reads one word and moves on, or returns false at the end. The && chains below stop at the
    // first failure, and fields not reached keep their zero defaults.
    auto take = [&](std::uint32_t* out) {
      if (p >= w.size()) return false;
      *out = w[p++];
      return true;
    };
    std::uint32_t length = 0, rows = 0, nF = 0, nB = 0, zero = 0;
    bool ok = true;
    // An event table has two more words, the cluster name's index first, ahead of the header both
    // kinds share. The values read into zero and length are not used; taking them moves p to the
    // next field.
    if (event) ok = take(&t.clusterIndex) && take(&zero);
    ok = ok && take(&length) && take(&t.id) && take(&t.scope) && take(&rows) && take(&nF);
    // Each fixed column takes two words, id and qualifier. Dividing what is left, instead of
    // doubling nF, avoids overflow for a huge count.
    ok = ok && nF <= (w.size() - p) / 2;
    if (ok) {
      for (std::uint32_t c = 0; c < nF; ++c) {
        t.fixedIds.push_back(w[p++]);
        t.fixedQualifiers.push_back(w[p++]);
      }
      ok = take(&nB) && nB <= w.size() - p;
    }
    if (ok) {
      t.blockIds.assign(w.begin() + long(p), w.begin() + long(p + nB));
      p += nB;
      // A row without columns reads nothing: such a table has no rows to keep (its count is
      // outside input and would only allocate).
      if (nF == 0 && nB == 0) rows = 0;
      for (std::uint32_t r = 0; r < rows; ++r) {
        // Every row that gets past this point uses up at least one word, its fixed cells or its
        // block count, so the number of words limits the loop even if the declared count is far
        // larger.
        if (w.size() - p < nF) break;
        tvs::ETable::Row row;
        row.fixed.assign(w.begin() + long(p), w.begin() + long(p + nF));
        p += nF;
        if (nB > 0) {
          std::uint32_t blocks = 0;
          // Again a division, so blocks * nB cannot overflow: with 7 words left and nB = 3, two
          // blocks fit and a count of 3 ends the reading. The row in progress is then dropped, as
          // it is stored only when complete.
          if (!take(&blocks) || (w.size() - p) / nB < blocks) break;
          for (std::uint32_t b = 0; b < blocks; ++b) {
            row.blocks.emplace_back(w.begin() + long(p), w.begin() + long(p + nB));
            p += nB;
          }
        }
        t.rows.push_back(std::move(row));
      }
    }
    // A table whose header was cut short is still stored, without rows, so table numbers follow
    // the order of the table parts in the vector.
    auto desc = std::make_unique<qel_table_desc>();
    desc->tableId = t.id;
    desc->scopeId = t.scope;
    // The rows actually read, which may be fewer than the words declared.
    desc->rows = int(t.rows.size());
    desc->fixedColumns = int(t.fixedIds.size());
    desc->blockColumns = int(t.blockIds.size());
    // Taken before the push below, so it equals the index this table is about to get.
    desc->table = int(impl->tables.size());
    impl->tables.push_back(std::move(t));
    // Descriptors are held by pointer, so the addresses given out by qel_getTableDesc stay put
    // when this vector grows.
    impl->descs.push_back(std::move(desc));
  }
}

// Entry point for the row and cursor calls: it triggers the one-time reading and checks the
// number. The pointer stays valid because the tables are not changed after that reading.
const tvs::ETable* tableOf(qel_cstream* decoded, int table) {
  if (decoded == nullptr || decoded->impl == nullptr || table < 0) return nullptr;
  readTables(decoded);
  if (std::size_t(table) >= decoded->impl->tables.size()) return nullptr;
  return &decoded->impl->tables[std::size_t(table)];
}

// The dictionary text of an index; null for 0 or an index outside the dictionary.
const char* textOf(qel_cstream* decoded, std::uint32_t index) {
  // The text returned belongs to the stream's dictionary and must not be used after the stream is
  // gone.
  const auto& dict = decoded->impl->vector.scope.dict;
  if (index == 0 || index >= dict.size()) return nullptr;
  return dict[index].c_str();
}

// First match wins. Cells stand in the same order as the ids, so the result also indexes a row's
// fixed cells or a block's cells.
int position(const std::vector<std::uint32_t>& ids, std::uint32_t id) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (ids[i] == id) return int(i);
  }
  return -1;
}

}  // namespace

extern "C" {

// calloc leaves every text empty and every number 0. All 80 columns get name and index even when
// colNum is smaller.
qel_evt_table_row_t* qel_evt_createTableRow(int columns) {
  auto* row = static_cast<qel_evt_table_row_t*>(std::calloc(1, sizeof(qel_evt_table_row_t)));
  if (row == nullptr) return nullptr;
  row->colNum = columns > 0 && columns <= QEL_EVT_COLUMNS ? columns : QEL_EVT_COLUMNS;
  for (int c = 0; c < QEL_EVT_COLUMNS; ++c) {
    copyBounded(row->colTable[c].name, QEL_EVT_NAME_SIZE, kColumnNames[c]);
    row->colTable[c].index = c;
  }
  return row;
}

// Rows come from calloc, so they must be released here and not with delete.
void qel_evt_deleteTableRow(qel_evt_table_row_t* row) { std::free(row); }

// Names, indexes and colNum stay. Clearing the first byte is enough to make a text empty, as texts
// are read up to their NUL.
void qel_evt_resetTableRow(qel_evt_table_row_t* row) {
  if (row == nullptr) return;
  row->colUsed = 0;
  for (auto& c : row->colTable) {
    c.strVal[0] = '\0';
    c.intVal = 0;
  }
}

// The pointer leads into the row itself: a later set or reset changes the text behind it, and
// deleting the row ends it.
const char* qel_evt_getTableRowStrVal(const qel_evt_table_row_t* row, int column) {
  if (!validColumn(row, column) || row->colTable[column].strVal[0] == '\0') return nullptr;
  return row->colTable[column].strVal;
}

void qel_evt_setTableRowStrVal(qel_evt_table_row_t* row, int column, const char* text) {
  if (!validColumn(row, column)) return;
  copyBounded(row->colTable[column].strVal, QEL_EVT_TEXT_SIZE, text);
  // Counts successful set calls, so a column whose number and text are set separately adds two.
  ++row->colUsed;
}

int qel_evt_getTableRowIntVal(const qel_evt_table_row_t* row, int column) {
  return validColumn(row, column) ? row->colTable[column].intVal : 0;
}

void qel_evt_setTableRowIntVal(qel_evt_table_row_t* row, int column, int value) {
  if (!validColumn(row, column)) return;
  row->colTable[column].intVal = value;
  ++row->colUsed;
}

const char* qel_evt_getTableColName(int column) {
  return column >= 0 && column < QEL_EVT_COLUMNS ? kColumnNames[column] : "";
}

// Searches the names stored in the row, within its colNum columns. Both halves are overwritten, a
// null text empties the old one, and colUsed rises by one for the pair.
int qel_evt_addTableCol(qel_evt_table_row_t* row, const char* name, int value, const char* text) {
  if (row == nullptr || name == nullptr) return 1;
  for (int c = 0; c < row->colNum; ++c) {
    if (std::strcmp(row->colTable[c].name, name) == 0) {
      row->colTable[c].intVal = value;
      copyBounded(row->colTable[c].strVal, QEL_EVT_TEXT_SIZE, text);
      ++row->colUsed;
      return 0;
    }
  }
  return 1;
}

// Nothing is reset here: columns the event does not mention keep what the row held before.
int qel_evt_getEventTableRow(qel_cstream* decoded, qel_evt_table_row_t* row, int table,
                             int rowNumber) {
  const tvs::ETable* t = tableOf(decoded, table);
  if (t == nullptr || row == nullptr || rowNumber < 0 || std::size_t(rowNumber) >= t->rows.size()) {
    return 1;
  }
  const tvs::ETable::Row& r = t->rows[std::size_t(rowNumber)];
  // A column the table does not declare reads as 0, the same as a stored 0.
  auto fixed = [&](std::uint32_t id) {
    const int at = position(t->fixedIds, id);
    return at < 0 ? 0u : r.fixed[std::size_t(at)];
  };
  qel_evt_setTableRowIntVal(row, 0, int(fixed(kFamilyColumn)));
  qel_evt_setTableRowIntVal(row, 1, int(fixed(kTypeColumn)));
  if (const char* cluster = textOf(decoded, t->clusterIndex)) qel_evt_setTableRowStrVal(row, 3, cluster);
  const int typeAt = position(t->blockIds, kParamType), qualAt = position(t->blockIds, kParamQualifier),
            numAt = position(t->blockIds, kParamNumber), textAt = position(t->blockIds, kParamText);
  // Without a type column no block can be matched to a row column, so the call succeeds with just
  // the fixed values and cluster name set.
  if (typeAt < 0) return 0;
  for (const auto& block : r.blocks) {
    const std::uint32_t type = block[std::size_t(typeAt)];
    const char* qualifier = qualAt < 0 ? nullptr : textOf(decoded, block[std::size_t(qualAt)]);
    const int column = qel_evt_paramColumn(type, qualifier);
    if (column < 0) continue;
    // Zero numbers and missing texts are not stored, so they do not wipe what an earlier block put
    // into the same column. Otherwise the later block wins.
    if (numAt >= 0 && block[std::size_t(numAt)] != 0) {
      qel_evt_setTableRowIntVal(row, column, int(block[std::size_t(numAt)]));
    }
    if (textAt >= 0) {
      if (const char* text = textOf(decoded, block[std::size_t(textAt)])) {
        qel_evt_setTableRowStrVal(row, column, text);
      }
    }
  }
  return 0;
}

int qel_evt_getPrintableTableRow(const qel_evt_table_row_t* row, char** buffer) {
  if (row == nullptr || buffer == nullptr || *buffer == nullptr) return 1;
  std::string out;
  for (int c = 0; c < row->colNum; ++c) {
    const qel_evt_table_col_t& col = row->colTable[c];
    // A column that is both 0 and empty is left out, even if it was set to that. Number 5 and text
    // "up" in column 7 of a new row print as "MESSAGE[7]=5 'up'; ".
    if (col.intVal == 0 && col.strVal[0] == '\0') continue;
    out += std::string(col.name) + "[" + std::to_string(c) + "]=" + std::to_string(col.intVal);
    if (col.strVal[0] != '\0') out += std::string(" '") + col.strVal + "'";
    out += "; ";
  }
  copyBounded(*buffer, QEL_EVT_PRINTABLE_SIZE, out.c_str());
  return 0;
}

int qel_getTableNumber(qel_cstream* decoded) {
  if (decoded == nullptr || decoded->impl == nullptr) return 0;
  readTables(decoded);
  return int(decoded->impl->tables.size());
}

int qel_getTableRowNumber(qel_cstream* decoded, int table) {
  const tvs::ETable* t = tableOf(decoded, table);
  return t == nullptr ? 0 : int(t->rows.size());
}

const qel_table_desc* qel_getTableDesc(qel_cstream* decoded, int table) {
  // Tables and descriptors are added in pairs, so a number valid for one list is valid for the
  // other.
  if (tableOf(decoded, table) == nullptr) return nullptr;
  return decoded->impl->descs[std::size_t(table)].get();
}

qel_cursor* qel_createCursor(qel_cstream* decoded) {
  if (decoded == nullptr) return nullptr;
  // Yields null when memory runs out instead of throwing. The cursor does not own the stream,
  // which must outlive it, and it is on no row until a descriptor is set.
  return new (std::nothrow) qel_cursor{decoded, nullptr, 0, 0};
}

void qel_cursorSetTableDesc(qel_cursor* cursor, const qel_table_desc* desc) {
  if (cursor == nullptr) return;
  // Only the pointer is kept, and its table number is later applied to the cursor's own stream, so
  // the descriptor must come from that stream. For an empty table row 0 does not exist, and the
  // calls below report nothing.
  cursor->tableDesc = desc;
  cursor->row = 0;
  cursor->repeat = 0;
}

void qel_deleteCursor(qel_cursor* cursor) { delete cursor; }

namespace {
// The shared check of the cursor calls: null means no cursor, no table set, or a position outside
// the rows.
const tvs::ETable::Row* currentRow(const qel_cursor* cursor) {
  if (cursor == nullptr || cursor->tableDesc == nullptr) return nullptr;
  const tvs::ETable* t = tableOf(cursor->decoded, cursor->tableDesc->table);
  if (t == nullptr || cursor->row < 0 || std::size_t(cursor->row) >= t->rows.size()) return nullptr;
  return &t->rows[std::size_t(cursor->row)];
}
}  // namespace

int qel_cursorNextRow(qel_cursor* cursor) {
  if (cursor == nullptr || cursor->tableDesc == nullptr) return 0;
  // Setting the table already stands on row 0, so a loop handles the current row before calling
  // this. With two rows the first call returns 1 and the second 0.
  ++cursor->row;
  cursor->repeat = 0;
  return currentRow(cursor) != nullptr ? 1 : 0;
}

int qel_cursorFirstVarRpt(qel_cursor* cursor) {
  // A count of 0 can mean a row without blocks or no row at all.
  const tvs::ETable::Row* r = currentRow(cursor);
  if (r == nullptr) return 0;
  cursor->repeat = 0;
  return int(r->blocks.size());
}

int qel_cursorValidVarRpt(const qel_cursor* cursor) {
  const tvs::ETable::Row* r = currentRow(cursor);
  return r != nullptr && cursor->repeat >= 0 && std::size_t(cursor->repeat) < r->blocks.size() ? 1 : 0;
}

int qel_cursorNextVarRpt(qel_cursor* cursor) {
  if (cursor == nullptr) return 0;
  // Steps on even past the last block; the check then answers 0 until the cursor is positioned
  // again.
  ++cursor->repeat;
  return qel_cursorValidVarRpt(cursor);
}

char* qel_dec_allocate_col(const qel_cursor* cursor, unsigned* length, int position) {
  if (length != nullptr) *length = 0;
  // The check also proves that the cursor, its table and its current row exist, so the lines below
  // use them without testing for null.
  if (!qel_cursorValidVarRpt(cursor) || position < 1) return nullptr;
  const tvs::ETable* t = tableOf(cursor->decoded, cursor->tableDesc->table);
  if (std::size_t(position) > t->blockIds.size()) return nullptr;
  const std::uint32_t id = t->blockIds[std::size_t(position - 1)];
  const std::uint32_t cell = currentRow(cursor)->blocks[std::size_t(cursor->repeat)][std::size_t(position - 1)];
  std::string value;
  // An odd column id marks a text cell holding a dictionary index, as with 0x16051 and 0x16071;
  // even ids such as 0x16060 hold plain numbers. An index without text gives an empty string, not
  // null.
  if (id & 1) {
    const char* text = textOf(cursor->decoded, cell);
    value = text != nullptr ? text : "";
  } else {
    value = std::to_string(cell);
  }
  // Allocated with malloc to match the free in qel_dec_delete_col, with one byte more for the NUL,
  // which *length does not count.
  char* out = static_cast<char*>(std::malloc(value.size() + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, value.c_str(), value.size() + 1);
  if (length != nullptr) *length = unsigned(value.size());
  return out;
}

void qel_dec_delete_col(char* value) { std::free(value); }

}  // extern "C"
