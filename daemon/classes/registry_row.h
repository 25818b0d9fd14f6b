// Reads of registry rows of the class tables: the values of named columns of one row (each
// freed when the row goes; a column of another type than its definition counts as absent) and
// the selection of every row of a table (released when it goes).
// Threads: one reader per object, on the caller's thread.
#pragma once

#include <cstring>
#include <vector>

#include "daemon/classes/control_point_base.h"
#include "daemon/core/droma_trace.h"
#include "platform/sr/rm_tree.h"

namespace registry_rows {

// The values of named columns of one row, each freed when the row goes.
class Row {
 public:
  Row(qopl_rmf::RMCachedTable* table, const qopl_rmf::RMTableResult* result, unsigned row,
      const std::vector<const char*>& names, const RMPersAttrDefs* defs, unsigned defCount)
      : its_Values(names.size()), its_Types(names.size(), ZQ_NONE) {
    std::vector<zq_value_t*> slots;
    for (zq_value_t& v : its_Values) slots.push_back(&v);
    table->readRow(result, row, names.data(), slots.data(), static_cast<unsigned>(names.size()), its_Types.data());
    for (size_t i = 0; i < names.size(); ++i) {
      zq_data_type_t expected = ZQ_NONE;
      for (unsigned d = 0; d < defCount; ++d) {
        if (std::strcmp(defs[d].pName, names[i]) == 0) expected = defs[d].dataType;
      }
      if (its_Types[i] == ZQ_NONE || its_Types[i] == expected) continue;
      droma_trace(TR_ERRORS, 1, 3101, "registry row: column %s of type %d (not %d) counts as absent", names[i],
                  static_cast<int>(its_Types[i]), static_cast<int>(expected));
      zq_free_value(its_Types[i], its_Values[i]);
      its_Types[i] = ZQ_NONE;
      its_Values[i] = zq_value_t{};
    }
  }
  ~Row() {
    for (size_t i = 0; i < its_Values.size(); ++i) zq_free_value(its_Types[i], its_Values[i]);
  }
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

  bool has(size_t i) const { return its_Types[i] != ZQ_NONE; }
  const char* textAt(size_t i) const { return has(i) ? its_Values[i].ptr_char : nullptr; }
  uint32_t number(size_t i, uint32_t absent) const { return has(i) ? its_Values[i].val_uint32 : absent; }
  const zq_resource_handle_t* handle(size_t i) const { return has(i) ? its_Values[i].ptr_rsrc_handle : nullptr; }
  zq_array_t* array(size_t i) const { return has(i) ? its_Values[i].ptr_array : nullptr; }
  uint32_t count(size_t i) const { return array(i) != nullptr ? array(i)->count : 0; }
  zq_structured_data_t* sd(size_t i) const { return has(i) ? its_Values[i].ptr_sd : nullptr; }

 private:
  std::vector<zq_value_t> its_Values;
  std::vector<zq_data_type_t> its_Types;
};

// Every row of a table, released when it goes.
struct Selection {
  explicit Selection(qopl_rmf::RMCachedTable* t) : table(t), rows(t->selectAll()) {}
  ~Selection() { table->releaseResult(rows); }
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  qopl_rmf::RMCachedTable* table;
  qopl_rmf::RMTableResult* rows;
};

// Reads named columns of row 0 of the class table into use; false when the table holds no row.
template <class Use>
bool readClassRow(DROMARccp& rccp, const std::vector<const char*>& names, Use use) {
  qopl_rmf::RMCachedTable* table = rccp.getClassTable();
  if (table == nullptr) return false;
  const RMClassDef& def = *rccp.getTables().def;
  Selection all(table);
  if (all.rows == nullptr || all.rows->getRowCount() == 0) return false;
  Row row(table, all.rows, 0, names, def.pPersClassAttrs, def.persClassAttrCount);
  use(row);
  return true;
}

}  // namespace registry_rows
