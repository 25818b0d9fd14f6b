// SQLite storage of one node's registry: tables addressed by path, rows by a binary key kept in
// insertion order, cells by column name holding an encoded value, and the committed version.
//
// Two connections on one database in WAL mode: the writer stages a block inside a transaction
// that stays open from apply to commit or abort; the reader sees only committed data, so table
// reads during a mounted apply never show half a block. A process that dies with the writer's
// transaction open leaves only the last committed state (SQLite rolls it back at next open).
//
// Threads: any thread; reads and writes are serialised by two internal mutexes. Only one
// SrStore per database file per process (Registry keeps that so); other processes must not
// write the same file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zq::sr {

using Bytes = std::string;  // binary-safe

struct StoredRow {
  Bytes key;
  std::map<std::string, Bytes> cells;  // column name -> encoded value
};

// Thrown for any storage failure; the registry turns it into the platform's error exception.
struct StoreError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The file is not a database or is malformed (SQLite's NOTADB / CORRUPT, or its integrity check
// failed when it was opened).
struct DamagedStoreError : StoreError {
  using StoreError::StoreError;
};

class SrStore {
 public:
  // Opens (creating when missing) the database file and checks it; its folder must exist.
  // Throws DamagedStoreError when the file is damaged.
  explicit SrStore(const std::string& path);
  ~SrStore();
  SrStore(const SrStore&) = delete;
  SrStore& operator=(const SrStore&) = delete;

  const std::string& path() const { return path_; }

  // ---- committed data (reader connection) ----
  uint64_t committedVersion();
  std::vector<StoredRow> rows(const std::string& table);
  std::optional<StoredRow> row(const std::string& table, const Bytes& key);
  bool rowExists(const std::string& table, const Bytes& key);
  std::vector<Bytes> keys(const std::string& table);  // in table order

  // ---- staging (writer connection) ----
  void begin();
  void commit(uint64_t newVersion);
  void rollback();
  bool inTransaction();

  // Creates the row when missing (at the end of the table's order) and sets the cells given.
  void putCells(const std::string& table, const Bytes& key, const std::map<std::string, Bytes>& cells);
  // Deletes the row and its cells; returns whether it existed.
  bool deleteRow(const std::string& table, const Bytes& key);
  // Deletes every row of the table.
  void clearTable(const std::string& table);
  bool rowExistsStaged(const std::string& table, const Bytes& key);

  // Caps the database at its current size plus extraPages pages, so that writes past it fail as
  // on a full disk (SQLITE_FULL).
  void limitGrowthForTest(int extraPages);
  std::vector<Bytes> keysStaged(const std::string& table);  // in table order

  struct Conn;  // a connection with its prepared statements (private to the implementation)

 private:
  std::string path_;
  std::unique_ptr<Conn> reader_;
  std::unique_ptr<Conn> writer_;
  std::mutex readMu_;
  std::mutex writeMu_;
  bool inTxn_ = false;
};

}  // namespace zq::sr
