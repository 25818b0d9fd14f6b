/*
 * Turns registry values and whole tables into text, so that tests can compare them without
 * following pointers. dumpRows selects all rows of a table, reads the asked columns of each,
 * passes every value to describe and frees it. describe calls itself for the elements of handle
 * arrays and structured data. The column helpers take their names from the attribute tables in the
 * header, so a new attribute there is dumped too.
 */
#include "platform/sr/tests/sr_fixture.h"

#include <cinttypes>
#include <cstdio>

namespace zq::sr::test {

std::string describe(zq_data_type_t t, zq_value_t v) {
  char buf[64];
  switch (t) {
    case ZQ_NONE: return "none";
    case ZQ_UINT32: std::snprintf(buf, sizeof buf, "u32:%u", v.val_uint32); return buf;
    case ZQ_UINT64: std::snprintf(buf, sizeof buf, "u64:%" PRIu64, v.val_uint64); return buf;
    case ZQ_CHAR_PTR: return v.ptr_char ? std::string("s:") + v.ptr_char : "s:null";
    case ZQ_RSRC_HANDLE_PTR: return v.ptr_rsrc_handle ? "h:" + cu_format_rsrc_hndl_1(*v.ptr_rsrc_handle) : "h:null";
    case ZQ_RSRC_HANDLE_PTR_ARRAY: {
      // Null and empty stay apart: "ha:null" against "ha:[]".
      if (!v.ptr_array) return "ha:null";
      std::string s = "ha:[";
      for (uint32_t i = 0; i < v.ptr_array->count; ++i) {
        s += describe(ZQ_RSRC_HANDLE_PTR, v.ptr_array->elems[i]) + ";";
      }
      return s + "]";
    }
    case ZQ_SD_PTR: {
      if (!v.ptr_sd) return "sd:null";
      std::string s = "sd:{";
      for (uint32_t i = 0; i < v.ptr_sd->count; ++i) {
        s += describe(v.ptr_sd->elems[i].data_type, v.ptr_sd->elems[i].value) + ";";
      }
      return s + "}";
    }
    // Other types show only their number, not their contents, so two values of such a type give
    // the same text.
    default: std::snprintf(buf, sizeof buf, "type%d", static_cast<int>(t)); return buf;
  }
}

std::vector<std::map<std::string, std::string>> dumpRows(qopl_rmf::RMCachedTable* table,
                                                         const std::vector<const char*>& columns) {
  std::vector<std::map<std::string, std::string>> out;
  qopl_rmf::RMTableResult* r = table->selectAll();
  for (unsigned i = 0; i < r->getRowCount(); ++i) {
    std::vector<zq_value_t> vals(columns.size());
    std::vector<zq_value_t*> slots;
    // The slots point into vals, which must not be resized until the row is read.
    for (auto& v : vals) slots.push_back(&v);
    std::vector<zq_data_type_t> types(columns.size());
    table->readRow(r, i, columns.data(), slots.data(), static_cast<unsigned>(columns.size()), types.data());
    std::map<std::string, std::string> row;
    for (size_t c = 0; c < columns.size(); ++c) {
      // The text is a copy, so the value can be freed right after. Rows are keyed by column name,
      // so the order of the columns does not affect a comparison.
      row[columns[c]] = describe(types[c], vals[c]);
      zq_free_value(types[c], vals[c]);
    }
    out.push_back(std::move(row));
  }
  table->releaseResult(r);
  return out;
}

std::vector<const char*> groupColumns() {
  std::vector<const char*> c;
  for (const auto& d : kGroupResAttrs) c.push_back(d.pName);
  return c;
}

std::vector<const char*> controlColumns() {
  std::vector<const char*> c;
  for (const auto& d : kControlClassAttrs) c.push_back(d.pName);
  return c;
}

}  // namespace zq::sr::test
