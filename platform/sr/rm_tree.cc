/*
 * Gives typed access to the tables of a cluster's registry: a tree opens the registry and owns its
 * tables, and a table turns stored cells into values by column name. Row reads end in readCells,
 * which takes the stored cell, the row key or the default, in that order. A live table asks the
 * store on each snapshot or key lookup, while a selection yields a detached table that carries its
 * own rows. Selections are evaluated through RowSource, which reads cells the same way and
 * converts them with toExpr.
 */
#include "platform/sr/rm_tree.h"

#include <cstring>
#include <map>

#include "platform/cu/env.h"
#include "platform/expr/expression.h"
#include "platform/sr/sr_error.h"
#include "platform/sr/value_codec.h"

namespace qopl_rmf {

using zq::sr::Bytes;
using zq::sr::StoredRow;

namespace {

// The name becomes one component of the registry's path, so a name that would add a level or step
// to another directory is refused: "a/b" and ".." throw, "..a" passes. Null is refused before the
// string functions see it.
void checkName(const char* name) {
  if (name == nullptr || *name == '\0' || std::strchr(name, '/') != nullptr ||
      std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) {
    zq::sr::throwSrError(__func__, __LINE__, zq::sr::SR_ERR_ARGUMENT,
                         std::string("name \"") + (name ? name : "") + "\"");
  }
}

// Frees what a failed read already filled, so that the caller is left with no values.
struct ReadGuard {
  zq_value_t* const* slots;
  // One entry per filled slot, so its size tells how many to undo. Kept here because the caller's
  // types array may be null.
  std::vector<zq_data_type_t> types;
  bool armed = true;
  ~ReadGuard() {
    if (!armed) return;
    for (size_t i = 0; i < types.size(); ++i) {
      zq_free_value(types[i], *slots[i]);
      std::memset(slots[i], 0, sizeof(zq_value_t));
    }
  }
};

zq::expr::Value toExpr(zq_data_type_t t, zq_value_t v, const sr_sd_def_t* sd);

// Elements are converted without a definition, so a structure inside an array or another structure
// gets no field names.
zq::expr::Value elemToExpr(zq_data_type_t t, zq_value_t v) { return toExpr(t, v, nullptr); }

zq::expr::Value toExpr(zq_data_type_t t, zq_value_t v, const sr_sd_def_t* sd) {
  using zq::expr::Value;
  switch (t) {
    case ZQ_INT32: return Value::ofInt(v.val_int32);
    case ZQ_UINT32: return Value::ofUint(v.val_uint32);
    case ZQ_INT64: return Value::ofInt(v.val_int64);
    case ZQ_UINT64: return Value::ofUint(v.val_uint64);
    case ZQ_FLOAT32: return Value::ofFloat(v.val_float32);
    case ZQ_FLOAT64: return Value::ofFloat(v.val_float64);
    default: break;
  }
  // One null test through ptr_char serves all pointer types, and it must come before the branches
  // below, which dereference v.
  if (!zq_is_ptr_type(t) || v.ptr_char == nullptr) return Value::none();
  if (zq_is_array_type(t)) {
    std::vector<Value> items;
    for (uint32_t i = 0; i < v.ptr_array->count; ++i) {
      items.push_back(elemToExpr(zq_array_elem_type(t), v.ptr_array->elems[i]));
    }
    return Value::ofArray(std::move(items));
  }
  switch (t) {
    case ZQ_CHAR_PTR: return Value::ofText(v.ptr_char);
    case ZQ_BINARY_PTR:
      return Value::ofText(std::string(reinterpret_cast<const char*>(v.ptr_binary->data),
                                       v.ptr_binary->length));
    case ZQ_RSRC_HANDLE_PTR: {
      const auto& h = *v.ptr_rsrc_handle;
      return Value::ofHandle({h.header[0], h.header[1], {h.word[0], h.word[1], h.word[2], h.word[3]}});
    }
    case ZQ_SD_PTR: {
      std::vector<Value> items;
      std::vector<std::string> names;
      for (uint32_t i = 0; i < v.ptr_sd->count; ++i) {
        items.push_back(elemToExpr(v.ptr_sd->elems[i].data_type, v.ptr_sd->elems[i].value));
        if (sd && i < sd->number_of_fields && sd->fields[i].name) names.push_back(sd->fields[i].name);
      }
      // Names go with the items one for one or not at all: three elements against a definition of
      // two fields give two names, which are dropped.
      if (names.size() != items.size()) names.clear();
      return Value::ofStruct(std::move(items), std::move(names));
    }
    default: return Value::none();
  }
}

}  // namespace

// The attributes of one row for the selection evaluator: cells, the key and the defaults.
class RowSource : public zq::expr::AttributeSource {
 public:
  RowSource(RMCachedTable& t, const StoredRow& row) : its_table(t), its_row(row) {}

  const zq::expr::Value* current(std::string_view name) const override {
    std::string n(name);
    auto it = its_cache.find(n);
    if (it != its_cache.end()) return it->second.kind == zq::expr::Value::Kind::NONE ? nullptr : &it->second;
    zq::expr::Value v;
    // readCells throws for a name it does not know. This test keeps such a name from reaching it,
    // and the evaluator gets null instead.
    if (its_table.definition(n) != nullptr || its_row.cells.count(n) || n == its_table.its_keyColumn) {
      zq_value_t slot{};
      zq_value_t* slots[1] = {&slot};
      const char* names[1] = {n.c_str()};
      zq_data_type_t type = ZQ_NONE;
      its_table.readCells(its_row, names, slots, 1, &type);
      const RMPersAttrDefs* d = its_table.definition(n);
      v = toExpr(type, slot, d ? d->pSdDef : nullptr);
      zq_free_value(type, slot);
    }
    // Map nodes do not move, so pointers handed out earlier stay valid while further attributes
    // are cached. A stored NONE marks an attribute without a value, which is then not read again.
    auto& stored = its_cache[n] = std::move(v);
    return stored.kind == zq::expr::Value::Kind::NONE ? nullptr : &stored;
  }

 private:
  RMCachedTable& its_table;
  const StoredRow& its_row;
  mutable std::map<std::string, zq::expr::Value> its_cache;
};

// ---- RMTree ----

std::string RMTree::registryPath(const char* clusterName, const char* installRoot,
                                 const char* registryName) {
  if (registryName == nullptr) registryName = "registry";
  checkName(clusterName);
  checkName(registryName);
  std::string root = installRoot ? installRoot : zq::env::installRoot();
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // A root of "/" is emptied to avoid a double slash. With root "/opt/", cluster "c1" and no
  // registry name, the path is /opt/var/zq/c1/registry/registry.db.
  if (root == "/") root.clear();
  return root + "/var/zq/" + clusterName + "/registry/" + registryName + ".db";
}

RMTree::RMTree(const char* clusterName, const char* installRoot, const char* registryName) {
  std::string path = registryPath(clusterName, installRoot, registryName);
  its_cluster = clusterName;
  try {
    its_registry = zq::sr::Registry::open(path);
  } catch (...) {
    zq::sr::rethrowAsPlatform(__func__, __LINE__);
  }
}

RMTree::~RMTree() {
  // Tables still open go with the tree, so their pointers must not be used afterwards.
  for (RMCachedTable* t : its_tables) delete t;
}

void RMTree::mountTree() { its_registry->mount(); }
void RMTree::unmountTree() { its_registry->unmount(); }
bool RMTree::isMounted() const { return its_registry->mountCount() > 0; }

void RMTree::closeTable(RMCachedTable* table) {
  if (table == nullptr) return;
  std::unique_lock lk(its_tablesMutex);
  // Membership in the set means ownership: a table of another tree is refused here, before the
  // delete.
  if (its_tables.erase(table) == 0) {
    zq::sr::throwSrError(__func__, __LINE__, zq::sr::SR_ERR_ARGUMENT, "table not opened through this tree");
  }
  delete table;
}

// Takes ownership: from here on the table lives until closeTable or the tree's destructor.
RMCachedTable* RMTree::track(RMCachedTable* t) {
  std::lock_guard lk(its_tablesMutex);
  its_tables.insert(t);
  return t;
}

// ---- RMCachedTable ----

RMCachedTable::RMCachedTable(RMTree* tree, std::string path, const RMPersAttrDefs* defs,
                             unsigned count, std::string keyColumn, bool classTable)
    : its_tree(tree), its_path(std::move(path)), its_defs(defs, defs + count),
      its_keyColumn(std::move(keyColumn)), its_classTable(classTable) {}

RMCachedTable::~RMCachedTable() = default;

std::vector<StoredRow> RMCachedTable::snapshot() {
  // Tested first so that a selection from a class table that kept nothing stays empty instead of
  // being resized to one row below.
  if (its_detached) return its_rows;
  try {
    std::vector<StoredRow> rows = its_tree->registry()->store().rows(its_path);
    if (its_classTable) {
      // Row 0 exists from the start; only a written one is stored.
      rows.resize(1);
    }
    return rows;
  } catch (...) {
    zq::sr::rethrowAsPlatform(__func__, __LINE__);
  }
}

// The result is a copy of the rows, so row indexes into it stay put when the registry changes
// later. The caller owns it and gives it back through releaseResult.
RMTableResult* RMCachedTable::selectAll() {
  auto r = std::make_unique<RMTableResult>();
  r->its_rows = snapshot();
  return r.release();
}

void RMCachedTable::releaseResult(RMTableResult* result) { delete result; }

// The pointer leads into this table's own list and dies with the table. With duplicate names the
// first wins.
const RMPersAttrDefs* RMCachedTable::definition(const std::string& name) const {
  for (const auto& d : its_defs) {
    if (d.pName && name == d.pName) return &d;
  }
  return nullptr;
}

// All or nothing: the guard stays armed until the last column is read, so a throw at column 2
// frees and zeroes slots 0 and 1. On success the caller owns the values and must free them by
// type. types may be null.
void RMCachedTable::readCells(const StoredRow& row, const char* const* names,
                              zq_value_t* const* slots, unsigned count, zq_data_type_t* types) {
  ReadGuard guard{slots, {}};
  for (unsigned i = 0; i < count; ++i) {
    if (names[i] == nullptr || slots[i] == nullptr) {
      zq::sr::throwSrError(__func__, __LINE__, zq::sr::SR_ERR_ARGUMENT, "null column name or slot");
    }
    std::string name = names[i];
    zq_data_type_t type = ZQ_NONE;
    zq_value_t v{};
    auto cell = row.cells.find(name);
    const RMPersAttrDefs* d = definition(name);
    if (cell != row.cells.end()) {
      try {
        v = zq::sr::decodeValue(cell->second, &type);
      } catch (...) {
        zq::sr::rethrowAsPlatform(__func__, __LINE__);
      }
    } else if (!its_classTable && name == its_keyColumn) {
      // A resource row has the encoded handle as its key, so the key column needs neither a cell
      // nor a definition.
      zq_resource_handle_t h;
      if (!zq::sr::decodeHandle(row.key, &h)) {
        zq::sr::throwSrError(__func__, __LINE__, zq::sr::SR_ERR_STORE, "stored row key is not a handle");
      }
      type = ZQ_RSRC_HANDLE_PTR;
      v.ptr_rsrc_handle = zq_alloc_handle(h);
    } else if (d != nullptr) {
      // A column with neither a cell nor a default is no error: it gives a zero value of type
      // ZQ_NONE. The default is copied, since the caller frees the slot while the definition stays
      // in use.
      if (d->pDefaultValue != nullptr && d->numDefaults > 0) {
        type = d->dataType;
        v = zq_copy_value(d->dataType, d->pDefaultValue[0]);
      }
    } else {
      zq::sr::throwSrError(__func__, __LINE__, zq::sr::SR_ERR_ARGUMENT,
                           "\"" + name + "\" is no column of " + its_path);
    }
    *slots[i] = v;
    guard.types.push_back(type);
    if (types) types[i] = type;
  }
  guard.armed = false;
}

void RMCachedTable::readRow(const RMTableResult* result, unsigned row, const char* const* names,
                            zq_value_t* const* slots, unsigned count, zq_data_type_t* types) {
  if (result == nullptr || row >= result->its_rows.size()) {
    zq::sr::throwSrError(__func__, __LINE__, zq::sr::SR_ERR_ARGUMENT,
                         "row " + std::to_string(row) + " of " + its_path);
  }
  readCells(result->its_rows[row], names, slots, count, types);
}

void RMCachedTable::readRowByKey(const zq_resource_handle_t* key, const char* const* names,
                                 zq_value_t* const* slots, unsigned count, zq_data_type_t* types) {
  if (key == nullptr) {
    zq::sr::throwSrError(__func__, __LINE__, zq::sr::SR_ERR_ARGUMENT, "null key");
  }
  Bytes k = zq::sr::encodeHandle(*key);
  std::optional<StoredRow> row;
  // A detached table looks only in the rows it kept, so a key the selection dropped ends in
  // SR_ERR_NO_ROW even while the store has it.
  if (its_detached) {
    for (const auto& r : its_rows) {
      if (r.key == k) row = r;
    }
  } else {
    try {
      row = its_tree->registry()->store().row(its_path, k);
    } catch (...) {
      zq::sr::rethrowAsPlatform(__func__, __LINE__);
    }
  }
  if (!row) {
    zq::sr::throwSrError(__func__, __LINE__, zq::sr::SR_ERR_NO_ROW, cu_format_rsrc_hndl_1(*key));
  }
  readCells(*row, names, slots, count, types);
}

void RMCachedTable::writeClassRow(const char* const* names, zq_value_t* const* values,
                                  const zq_data_type_t* types, unsigned count) {
  if (!its_classTable || its_detached) {
    zq::sr::throwSrError(__func__, __LINE__, zq::sr::SR_ERR_ARGUMENT, its_path + " is not a class table");
  }
  // The columns are all checked and encoded before the write, so one bad column leaves the stored
  // row untouched. If a name occurs twice, the later value wins.
  std::map<std::string, Bytes> cells;
  for (unsigned i = 0; i < count; ++i) {
    if (names[i] == nullptr || values[i] == nullptr || !zq_is_known_type(types[i]) ||
        definition(names[i]) == nullptr) {
      zq::sr::throwSrError(__func__, __LINE__, zq::sr::SR_ERR_ARGUMENT, "bad column of " + its_path);
    }
    cells[names[i]] = zq::sr::encodeValue(types[i], *values[i]);
  }
  try {
    its_tree->registry()->writeDirect(its_path, Bytes(), cells);
  } catch (...) {
    zq::sr::rethrowAsPlatform(__func__, __LINE__);
  }
}

RMCachedTable* RMCachedTable::selectBySelectString(const char* selection,
                                                   const char* const* columns, unsigned count) {
  std::string error;
  auto expr = zq::expr::Expression::parse(selection ? selection : "", &error);
  if (!expr) zq::sr::throwSrError(__func__, __LINE__, zq::sr::SR_ERR_SELECTION, error);
  std::vector<RMPersAttrDefs> defs;
  for (unsigned i = 0; i < count; ++i) {
    const RMPersAttrDefs* d = columns[i] ? definition(columns[i]) : nullptr;
    // The key column is allowed without a definition, as readCells can take it from a resource
    // row's key.
    if (d == nullptr && !(columns[i] && its_keyColumn == columns[i])) {
      zq::sr::throwSrError(__func__, __LINE__, zq::sr::SR_ERR_ARGUMENT,
                           std::string("\"") + (columns[i] ? columns[i] : "") + "\" is no column of " + its_path);
    }
    if (d) defs.push_back(*d);
  }
  auto result = std::unique_ptr<RMCachedTable>(new RMCachedTable(
      its_tree, its_path, defs.data(), static_cast<unsigned>(defs.size()), its_keyColumn, its_classTable));
  result->its_detached = true;
  for (auto& row : snapshot()) {
    // Evaluated against this table and the full row, so the selection can test columns that the
    // result leaves out.
    if (!expr->evaluate(RowSource(*this, row))) continue;
    StoredRow kept{row.key, {}};
    for (unsigned i = 0; i < count; ++i) {
      auto cell = row.cells.find(columns[i]);
      // Only stored cells are copied. A missing one still reads as its default, because its
      // definition went into the result.
      if (cell != row.cells.end()) kept.cells.insert(*cell);
    }
    result->its_rows.push_back(std::move(kept));
  }
  return its_tree->track(result.release());
}

// ---- table creation ----

namespace {

RMCachedTable* checkCreateArgs(RMTree* tree, const char* path, const RMPersAttrDefs* attrs,
                               unsigned count, const char* keyColumn) {
  if (tree == nullptr || path == nullptr || *path != '/' || keyColumn == nullptr ||
      (attrs == nullptr && count > 0)) {
    zq::sr::throwSrError("RMCreateTable", __LINE__, zq::sr::SR_ERR_ARGUMENT,
                         std::string("table ") + (path ? path : "(none)"));
  }
  return nullptr;
}

}  // namespace

// Builds only the object; the store is first asked when the table is read or written. The true
// flag makes it a one-row table that writeClassRow accepts.
RMCachedTable* RMCreateClassTable(RMTree* tree, const char* path, const RMPersAttrDefs* attrs,
                                  unsigned count, const char* keyColumn) {
  checkCreateArgs(tree, path, attrs, count, keyColumn);
  return tree->track(new RMCachedTable(tree, path, attrs, count, keyColumn, true));
}

// With the flag false, rows are keyed by encoded handle and writeClassRow refuses the table.
RMCachedTable* RMCreateResourceTable(RMTree* tree, const char* path, const RMPersAttrDefs* attrs,
                                     unsigned count, const char* keyColumn, void* indexes,
                                     int cached) {
  checkCreateArgs(tree, path, attrs, count, keyColumn);
  return tree->track(new RMCachedTable(tree, path, attrs, count, keyColumn, false));
}

}  // namespace qopl_rmf
