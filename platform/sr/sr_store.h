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
#include <functional>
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

// A failure of a store that the process may need to act on: the file is damaged (on any read or
// write), or a write to it failed for want of permission or of a writable file (read-only,
// cannot be opened, an I/O error). A full disk or a busy database is not one.
struct StoreFailure {
  std::string path;
  bool damaged = false;
  std::string what;
};
using StoreFailureListener = std::function<void(const StoreFailure&)>;
// The listener of every store of the process (none: nullptr). It is called on the failing thread,
// just before the error is thrown, with the store's lock held: it must not call the store.
void setStoreFailureListener(StoreFailureListener listener);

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

  // Whether the file can be written now (the file and its folder take writes, and the database is
  // not open for reading only: a connection opened so while the file could not be written is
  // opened again); false with *why otherwise.
  bool writable(std::string* why);

  // Caps the database at its current size plus extraPages pages, so that writes past it fail as
  // on a full disk (SQLITE_FULL).
  void limitGrowthForTest(int extraPages);
  std::vector<Bytes> keysStaged(const std::string& table);  // in table order

  struct Conn;  // a connection with its prepared statements (private to the implementation)

 private:
  void open(std::unique_ptr<Conn>& c);
  // (Re)opens the writer connection and checks the file.
  void openWriter();
  std::string path_;
  std::unique_ptr<Conn> reader_;
  std::unique_ptr<Conn> writer_;
  std::mutex readMu_;
  std::mutex writeMu_;
  bool inTxn_ = false;
  bool unwritableSeen_ = false;  // by writable(): its connections are opened again once it is
};

}  // namespace zq::sr
