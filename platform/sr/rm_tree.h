// The registry tree and its tables as resource managers use them: a tree is one view of a
// cluster's registry on this node (its SQLite file under the install root); tables are opened by
// path ("/NRV/ResourceGroup/Resources") with the class's persistent attribute definitions, which
// name the columns and give the defaults read for columns never written.
//
// Reads see committed data only; a block applied and not yet committed stays invisible. A class
// table has exactly one row, row 0 (present from the start, with the defaults). A selection by
// RMC selection string makes a new, detached table of the matching rows.
//
// Threads: any thread; several trees and tables of one registry may be used at once, and one
// table by several threads at once. A result object is used by one thread at a time. Ownership: tables belong to the caller until
// closed with the tree's closeTable (a tree closes what is left when it is deleted); results until
// releaseResult; values read are allocated for the caller (release each with zq_free_value).
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/sr/rm_class_def.h"
#include "platform/sr/sr_registry.h"

namespace qopl_rmf {

class RMCachedTable;

class RMTree {
 public:
  // The registry of the cluster under installRoot, or under the process's install root when
  // null. registryName (default "registry") tells apart the registries of resource managers
  // that keep their own on one node; each file belongs to one process. A cluster or registry
  // name with a '/' (or "." / "..") is refused.
  explicit RMTree(const char* clusterName, const char* installRoot = nullptr,
                  const char* registryName = nullptr);
  virtual ~RMTree();
  RMTree(const RMTree&) = delete;
  RMTree& operator=(const RMTree&) = delete;

  // A count only: mounting marks the span from a block's apply to its commit or abort (and the
  // creation of tables); it blocks nothing and is not bound to a thread.
  void mountTree();
  void unmountTree();
  bool isMounted() const;

  void closeTable(RMCachedTable* table);

  const std::shared_ptr<zq::sr::Registry>& registry() const { return its_registry; }
  const std::string& getClusterName() const { return its_cluster; }

  // Where a cluster's registry lives: "<root>/var/zq/<cluster>/registry/<registryName>.db".
  static std::string registryPath(const char* clusterName, const char* installRoot,
                                  const char* registryName = nullptr);

 private:
  friend class RMCachedTable;
  friend RMCachedTable* RMCreateClassTable(RMTree*, const char*, const RMPersAttrDefs*, unsigned,
                                           const char*);
  friend RMCachedTable* RMCreateResourceTable(RMTree*, const char*, const RMPersAttrDefs*, unsigned,
                                              const char*, void*, int);
  RMCachedTable* track(RMCachedTable* t);

  std::string its_cluster;
  std::shared_ptr<zq::sr::Registry> its_registry;
  std::mutex its_tablesMutex;
  std::set<RMCachedTable*> its_tables;
};

// The rows a select returned, fixed at the time of the select.
class RMTableResult {
 public:
  unsigned getRowCount() const { return static_cast<unsigned>(its_rows.size()); }

 private:
  friend class RMCachedTable;
  std::vector<zq::sr::StoredRow> its_rows;
};

class RMCachedTable {
 public:
  virtual ~RMCachedTable();

  const std::string& getPath() const { return its_path; }
  const std::string& getKeyColumn() const { return its_keyColumn; }
  bool isClassTable() const { return its_classTable; }

  // All rows, in the order they entered the table. A class table gives its one row.
  RMTableResult* selectAll();
  void releaseResult(RMTableResult* result);

  // Reads the named columns of one row of a result into *slots[i] (and their types into
  // types[i] when types is given). A column never written reads as its definition's default, or
  // as ZQ_NONE with value 0 when it has none; the key column reads as the row's handle.
  // Throws for a row out of range or a name that is no column of the table; nothing is left
  // allocated then.
  void readRow(const RMTableResult* result, unsigned row, const char* const* names,
               zq_value_t* const* slots, unsigned count, zq_data_type_t* types = nullptr);
  // The same for the row whose key column equals key (throws when there is none).
  void readRowByKey(const zq_resource_handle_t* key, const char* const* names,
                    zq_value_t* const* slots, unsigned count, zq_data_type_t* types = nullptr);
  // Writes named columns of row 0 of a class table, at once and without a new version.
  void writeClassRow(const char* const* names, zq_value_t* const* values,
                     const zq_data_type_t* types, unsigned count);

  // The rows matching an RMC selection string, as a new table holding the columns given (and
  // the key column); close it through the tree. Throws for a selection string that does not
  // parse.
  RMCachedTable* selectBySelectString(const char* selection, const char* const* columns,
                                      unsigned count);

 private:
  friend RMCachedTable* RMCreateClassTable(RMTree*, const char*, const RMPersAttrDefs*, unsigned,
                                           const char*);
  friend RMCachedTable* RMCreateResourceTable(RMTree*, const char*, const RMPersAttrDefs*, unsigned,
                                              const char*, void*, int);
  RMCachedTable(RMTree* tree, std::string path, const RMPersAttrDefs* defs, unsigned count,
                std::string keyColumn, bool classTable);
  std::vector<zq::sr::StoredRow> snapshot();
  const RMPersAttrDefs* definition(const std::string& name) const;
  void readCells(const zq::sr::StoredRow& row, const char* const* names, zq_value_t* const* slots,
                 unsigned count, zq_data_type_t* types);
  friend class RowSource;

  RMTree* its_tree;
  std::string its_path;
  std::vector<RMPersAttrDefs> its_defs;
  std::string its_keyColumn;
  bool its_classTable;
  // A selection result: its rows, detached from the registry.
  bool its_detached = false;
  std::vector<zq::sr::StoredRow> its_rows;
};

// Open the class table / resource table at path, first creating it. The definitions are the
// class's persistent class (resource) attributes; they must outlive the table. indexes and
// cached are accepted for the callers' sake and change nothing.
RMCachedTable* RMCreateClassTable(RMTree* tree, const char* path, const RMPersAttrDefs* attrs,
                                  unsigned count, const char* keyColumn);
RMCachedTable* RMCreateResourceTable(RMTree* tree, const char* path, const RMPersAttrDefs* attrs,
                                     unsigned count, const char* keyColumn, void* indexes,
                                     int cached);

}  // namespace qopl_rmf
