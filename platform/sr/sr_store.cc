/*
 * Keeps the registry's rows, cells and version number in one SQLite file through two connections.
 * Changes are staged on the writer between begin and commit or rollback, while the plain read
 * methods use the reader and so see only committed state; the methods named "Staged" look through
 * the writer and see the open transaction too. Each connection has its own mutex, which also
 * protects its cached statements. Failures become StoreError, or DamagedStoreError when the file
 * itself is corrupt, and some are told to a process-wide listener first.
 */
#include "platform/sr/sr_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace zq::sr {

namespace {

// A row lives in sr_rows and its cells in sr_cells, joined by table and key, so a row may exist
// with no cells. The seq column keeps the order in which the rows of a table were added. Every
// statement tolerates what already exists, since the schema runs at each open.
const char* const kSchema =
    "CREATE TABLE IF NOT EXISTS sr_meta(name TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sr_rows(tbl TEXT NOT NULL, rkey BLOB NOT NULL,"
    " seq INTEGER NOT NULL, PRIMARY KEY(tbl, rkey));"
    "CREATE INDEX IF NOT EXISTS sr_rows_order ON sr_rows(tbl, seq);"
    "CREATE TABLE IF NOT EXISTS sr_cells(tbl TEXT NOT NULL, rkey BLOB NOT NULL,"
    " col TEXT NOT NULL, val BLOB NOT NULL, PRIMARY KEY(tbl, rkey, col));";

std::mutex gListenerMu;
// Built on first use, so a store made during static initialisation still finds it constructed.
StoreFailureListener& listener() {
  static StoreFailureListener l;
  return l;
}

// Failures of a write that say the file cannot take writes (not a full disk, not a busy lock).
bool unwritable(int code) {
  return code == SQLITE_READONLY || code == SQLITE_CANTOPEN || code == SQLITE_IOERR || code == SQLITE_PERM;
}

// The listener is copied under the lock and called outside it, so it may itself call
// setStoreFailureListener. A method such as putCells still holds its store's mutex at this point,
// so the listener should not call back into that store.
void tellListener(const StoreFailure& f) {
  StoreFailureListener l;
  {
    std::lock_guard lk(gListenerMu);
    l = listener();
  }
  if (l) l(f);
}

}  // namespace

void setStoreFailureListener(StoreFailureListener l) {
  std::lock_guard lk(gListenerMu);
  listener() = std::move(l);
}

// One connection with its prepared statements. Statements are reset after every use.
struct SrStore::Conn {
  sqlite3* db = nullptr;
  // Keyed by the SQL text. Two users of the same text share one statement, so they must not
  // overlap on a connection.
  std::map<std::string, sqlite3_stmt*> stmts;
  std::string path;     // of the database, for the failure listener
  bool writes = false;  // the writer connection

  ~Conn() {
    // Statements go first: sqlite3_close refuses to close a connection that still has some.
    for (auto& [sql, st] : stmts) sqlite3_finalize(st);
    if (db) sqlite3_close(db);
  }

  [[noreturn]] void fail(const std::string& what) { raise(what + ": " + (db ? sqlite3_errmsg(db) : "no database")); }

  // A damaged file is told apart from other failures (a full disk, a busy database).
  [[noreturn]] void raise(const std::string& what) {
    // The mask reduces an extended result code to its primary one: 266, a read error, becomes 10,
    // SQLITE_IOERR. The code is that of the latest call on the connection, so no other SQLite call
    // that could change it may come between the failure and this line.
    int code = db ? sqlite3_errcode(db) & 0xff : SQLITE_ERROR;
    const bool damaged = code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
    // Damage is reported from either connection, but an unwritable file only from the writer. The
    // listener hears of it before the exception starts to unwind.
    if (damaged || (writes && unwritable(code))) tellListener({path, damaged, what});
    if (damaged) throw DamagedStoreError(what);
    throw StoreError(what);
  }

  // Takes scripts of several statements, such as the schema, and keeps nothing prepared.
  void exec(const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
      std::string msg = err ? err : "unknown";
      sqlite3_free(err);
      raise("registry store: " + msg);
    }
  }

  // One statement without parameters or rows (a transaction's BEGIN, COMMIT or ROLLBACK), kept
  // prepared: every read of a row is a transaction, and would parse both again.
  void run(const char* sql) {
    sqlite3_stmt* st = prepare(sql);
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
      // Copied before the reset, because the text belongs to the connection and later calls may
      // overwrite it.
      std::string msg = sqlite3_errmsg(db);
      sqlite3_reset(st);
      raise("registry store: " + msg);
    }
    sqlite3_reset(st);
  }

  // The first column of the first row of a statement without parameters.
  std::string firstText(const char* sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) fail(sql);
    int rc = sqlite3_step(st);
    std::string out;
    // The text belongs to the statement, so it is copied before the finalize. No row, or a null,
    // gives an empty string.
    if (rc == SQLITE_ROW && sqlite3_column_text(st, 0)) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) fail(sql);
    return out;
  }

  sqlite3_stmt* prepare(const std::string& sql) {
    auto it = stmts.find(sql);
    if (it != stmts.end()) return it->second;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) fail("prepare");
    stmts.emplace(sql, st);
    return st;
  }
};

namespace {

// Binds text and blob parameters in order and resets the statement when it goes out of scope.
class Stmt {
 public:
  // Borrows a statement owned by the connection's cache. The reset at the end of the scope matters
  // for reads too: a SELECT left halfway would keep the reader on an old snapshot.
  Stmt(sqlite3_stmt* st) : st_(st) {}
  ~Stmt() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  Stmt& text(const std::string& s) {
    // SQLite numbers parameters from 1, hence the increment before use. SQLITE_TRANSIENT makes it
    // copy the bytes, so the argument need not outlive the call.
    sqlite3_bind_text(st_, ++idx_, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& blob(const Bytes& b) {
    sqlite3_bind_blob(st_, ++idx_, b.data(), static_cast<int>(b.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& i64(int64_t v) {
    sqlite3_bind_int64(st_, ++idx_, v);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int step() { return sqlite3_step(st_); }
  Bytes colBlob(int i) {
    const void* p = sqlite3_column_blob(st_, i);
    return Bytes(static_cast<const char*>(p), static_cast<size_t>(sqlite3_column_bytes(st_, i)));
  }
  std::string colText(int i) {
    const unsigned char* p = sqlite3_column_text(st_, i);
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(st_, i)) : "";
  }
  int64_t colI64(int i) { return sqlite3_column_int64(st_, i); }

 private:
  sqlite3_stmt* st_;
  int idx_ = 0;
};


// The connection decides the view: the reader lists committed keys, the writer also those staged.
// Keys come in the order their rows were added.
std::vector<Bytes> keysOn(SrStore::Conn& c, const std::string& table) {
  std::vector<Bytes> out;
  Stmt st(c.prepare("SELECT rkey FROM sr_rows WHERE tbl=? ORDER BY seq"));
  st.text(table);
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) out.push_back(st.colBlob(0));
  if (rc != SQLITE_DONE) c.fail("read keys");
  return out;
}

}  // namespace

void SrStore::open(std::unique_ptr<Conn>& c) {
  c = std::make_unique<Conn>();
  c->path = path_;
  // Compares addresses, so callers must pass the member itself. Path and role are set before the
  // open so that a failure to open is already reported properly.
  c->writes = &c == &writer_;
  if (sqlite3_open_v2(path_.c_str(), &c->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    c->fail("open registry " + path_);
  }
  // Waits up to 5000 ms for a lock held elsewhere before a statement fails as busy.
  sqlite3_busy_timeout(c->db, 5000);
}

void SrStore::openWriter() {
  // Born 0600 (and kept so): the database's journal files take its mode.
  int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd >= 0) {
    (void)::fchmod(fd, 0600);
    ::close(fd);
  }
  open(writer_);
  // The check runs before anything is written to the file. A new, empty database passes it as
  // "ok"; any other answer becomes DamagedStoreError, on which Registry::open sets the file aside.
  std::string check = writer_->firstText("PRAGMA quick_check;");
  if (check != "ok") throw DamagedStoreError("registry " + path_ + " failed its check: " + check);
  // With a write-ahead log, readers keep seeing the last commit while a block is staged on the
  // writer.
  writer_->exec("PRAGMA journal_mode=WAL;");
  // The log is synced at each commit, so a committed block survives a power failure.
  writer_->exec("PRAGMA synchronous=FULL;");
  // Room for a large block's pages, so that staging does not spill them to the log early.
  writer_->exec("PRAGMA cache_size=-65536;");
  writer_->exec(kSchema);
}

SrStore::SrStore(const std::string& path) : path_(path) {
  // The writer comes first: it creates the file and the tables that the reader's statements name.
  openWriter();
  open(reader_);
}

SrStore::~SrStore() {
  std::lock_guard lk(writeMu_);
  if (inTxn_) {
    try {
      writer_->run("ROLLBACK;");
    } catch (const StoreError&) {
      // The connection closes next; SQLite discards the transaction anyway.
    }
  }
}

// Gives 0 when no version was ever committed. A version being staged does not show here.
uint64_t SrStore::committedVersion() {
  std::lock_guard lk(readMu_);
  Stmt st(reader_->prepare("SELECT value FROM sr_meta WHERE name='cvn'"));
  int rc = st.step();
  if (rc == SQLITE_ROW) return static_cast<uint64_t>(st.colI64(0));
  if (rc != SQLITE_DONE) reader_->fail("read version");
  return 0;
}

std::vector<StoredRow> SrStore::rows(const std::string& table) {
  std::lock_guard lk(readMu_);
  // One read transaction, so that rows and cells come from the same committed state.
  reader_->run("BEGIN;");
  // Rows are read first and cells second, and the index places each cell without a query per row.
  // With rows A and B the index is {A: 0, B: 1}, so a cell of B goes to out[1]. A cell whose key
  // has no row is passed over.
  std::vector<StoredRow> out;
  std::map<Bytes, size_t> index;
  try {
    {
      Stmt st(reader_->prepare("SELECT rkey FROM sr_rows WHERE tbl=? ORDER BY seq"));
      st.text(table);
      int rc;
      while ((rc = st.step()) == SQLITE_ROW) {
        index.emplace(st.colBlob(0), out.size());
        out.push_back(StoredRow{st.colBlob(0), {}});
      }
      if (rc != SQLITE_DONE) reader_->fail("read rows");
    }
    {
      Stmt st(reader_->prepare("SELECT rkey, col, val FROM sr_cells WHERE tbl=?"));
      st.text(table);
      int rc;
      while ((rc = st.step()) == SQLITE_ROW) {
        auto it = index.find(st.colBlob(0));
        if (it != index.end()) out[it->second].cells.emplace(st.colText(1), st.colBlob(2));
      }
      if (rc != SQLITE_DONE) reader_->fail("read cells");
    }
  } catch (...) {
    // Unwinding has already reset the statement by now, so no read is still running when the
    // transaction ends.
    reader_->run("ROLLBACK;");
    throw;
  }
  reader_->run("COMMIT;");
  return out;
}

// An empty result means there is no such row; a row without cells comes back with an empty cell
// map.
std::optional<StoredRow> SrStore::row(const std::string& table, const Bytes& key) {
  std::lock_guard lk(readMu_);
  reader_->run("BEGIN;");
  std::optional<StoredRow> out;
  try {
    {
      Stmt st(reader_->prepare("SELECT 1 FROM sr_rows WHERE tbl=? AND rkey=?"));
      st.text(table).blob(key);
      int rc = st.step();
      if (rc == SQLITE_ROW) out = StoredRow{key, {}};
      else if (rc != SQLITE_DONE) reader_->fail("read row");
    }
    if (out) {
      Stmt st(reader_->prepare("SELECT col, val FROM sr_cells WHERE tbl=? AND rkey=?"));
      st.text(table).blob(key);
      int rc;
      while ((rc = st.step()) == SQLITE_ROW) out->cells.emplace(st.colText(0), st.colBlob(1));
      if (rc != SQLITE_DONE) reader_->fail("read row cells");
    }
  } catch (...) {
    reader_->run("ROLLBACK;");
    throw;
  }
  reader_->run("COMMIT;");
  return out;
}

bool SrStore::rowExists(const std::string& table, const Bytes& key) {
  std::lock_guard lk(readMu_);
  Stmt st(reader_->prepare("SELECT 1 FROM sr_rows WHERE tbl=? AND rkey=?"));
  st.text(table).blob(key);
  int rc = st.step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) reader_->fail("find row");
  return rc == SQLITE_ROW;
}

std::vector<Bytes> SrStore::keys(const std::string& table) {
  std::lock_guard lk(readMu_);
  return keysOn(*reader_, table);
}

void SrStore::begin() {
  std::lock_guard lk(writeMu_);
  if (inTxn_) throw StoreError("registry store: a staged block is already open");
  // IMMEDIATE takes the write lock now, so a conflict with another writer shows here and not
  // halfway through staging.
  writer_->run("BEGIN IMMEDIATE;");
  inTxn_ = true;
}

void SrStore::commit(uint64_t newVersion) {
  std::lock_guard lk(writeMu_);
  if (!inTxn_) throw StoreError("registry store: nothing staged to commit");
  {
    // The version is written in the same transaction as the rows, so the two change together or
    // not at all. If this or the COMMIT throws, inTxn_ stays true and the caller can still roll
    // back.
    Stmt st(writer_->prepare("INSERT OR REPLACE INTO sr_meta(name, value) VALUES('cvn', ?)"));
    st.i64(static_cast<int64_t>(newVersion));
    if (st.step() != SQLITE_DONE) writer_->fail("write version");
  }
  writer_->run("COMMIT;");
  inTxn_ = false;
}

void SrStore::rollback() {
  std::lock_guard lk(writeMu_);
  if (!inTxn_) return;
  // Cleared first because SQLite may have rolled back by itself, for example after a full disk.
  // ROLLBACK then fails, but the store no longer counts a transaction as open.
  inTxn_ = false;
  writer_->run("ROLLBACK;");
}

void SrStore::limitGrowthForTest(int extraPages) {
  std::lock_guard lk(writeMu_);
  Stmt st(writer_->prepare("PRAGMA page_count"));
  if (st.step() != SQLITE_ROW) writer_->fail("page count");
  // With 10 pages in use and extraPages 2 the limit is 12; a write needing more fails as if the
  // disk were full. The limit belongs to this connection and is not stored in the file.
  std::string sql = "PRAGMA max_page_count=" + std::to_string(st.colI64(0) + extraPages) + ";";
  writer_->exec(sql.c_str());
}

bool SrStore::inTransaction() {
  std::lock_guard lk(writeMu_);
  return inTxn_;
}

// Adds the row if missing, then sets the given cells and leaves its others alone. Nothing here
// checks for an open transaction: without begin, each statement would commit on its own.
void SrStore::putCells(const std::string& table, const Bytes& key,
                       const std::map<std::string, Bytes>& cells) {
  std::lock_guard lk(writeMu_);
  {
    // An existing row is ignored and so keeps its place. A new one gets the table's highest seq
    // plus one: 1 in an empty table, 6 after 1, 2 and 5. The subquery reuses the first parameter,
    // so only two are bound.
    Stmt st(writer_->prepare(
        "INSERT OR IGNORE INTO sr_rows(tbl, rkey, seq) VALUES(?, ?,"
        " (SELECT IFNULL(MAX(seq), 0) + 1 FROM sr_rows WHERE tbl=?1))"));
    st.text(table).blob(key);
    if (st.step() != SQLITE_DONE) writer_->fail("insert row");
  }
  for (const auto& [col, val] : cells) {
    Stmt st(writer_->prepare(
        "INSERT OR REPLACE INTO sr_cells(tbl, rkey, col, val) VALUES(?, ?, ?, ?)"));
    st.text(table).blob(key).text(col).blob(val);
    if (st.step() != SQLITE_DONE) writer_->fail("write cell");
  }
}

bool SrStore::deleteRow(const std::string& table, const Bytes& key) {
  std::lock_guard lk(writeMu_);
  {
    Stmt st(writer_->prepare("DELETE FROM sr_cells WHERE tbl=? AND rkey=?"));
    st.text(table).blob(key);
    if (st.step() != SQLITE_DONE) writer_->fail("delete cells");
  }
  Stmt st(writer_->prepare("DELETE FROM sr_rows WHERE tbl=? AND rkey=?"));
  st.text(table).blob(key);
  if (st.step() != SQLITE_DONE) writer_->fail("delete row");
  // Counts the latest DELETE only, so the row's deletion has to come after that of its cells.
  // False means there was no such row.
  return sqlite3_changes(writer_->db) > 0;
}

void SrStore::clearTable(const std::string& table) {
  std::lock_guard lk(writeMu_);
  // The schema has no cascade, so both tables are emptied explicitly.
  for (const char* sql : {"DELETE FROM sr_cells WHERE tbl=?", "DELETE FROM sr_rows WHERE tbl=?"}) {
    Stmt st(writer_->prepare(sql));
    st.text(table);
    if (st.step() != SQLITE_DONE) writer_->fail("clear table");
  }
}

std::vector<Bytes> SrStore::keysStaged(const std::string& table) {
  std::lock_guard lk(writeMu_);
  return keysOn(*writer_, table);
}

// Sees earlier changes of the block being staged, which Registry::applyChange relies on to tell a
// new row from a changed one.
bool SrStore::rowExistsStaged(const std::string& table, const Bytes& key) {
  std::lock_guard lk(writeMu_);
  Stmt st(writer_->prepare("SELECT 1 FROM sr_rows WHERE tbl=? AND rkey=?"));
  st.text(table).blob(key);
  int rc = st.step();
  if (rc != SQLITE_ROW && rc != SQLITE_DONE) writer_->fail("find row");
  return rc == SQLITE_ROW;
}

// Fills why, which must not be null, only when it returns false.
bool SrStore::writable(std::string* why) {
  std::lock_guard lk(writeMu_);
  const std::string folder = std::filesystem::path(path_).parent_path().string();
  for (const std::string& p : {path_, folder, path_ + "-wal", path_ + "-shm"}) {
    // The log files may be absent, as SQLite makes them when needed; a missing database or folder
    // counts as a failure.
    if (::access(p.c_str(), W_OK) != 0 && (p == path_ || p == folder || errno != ENOENT)) {
      *why = "registry " + p + " cannot be written: " + std::strerror(errno);
      unwritableSeen_ = true;
      return false;
    }
  }
  // Connections opened while the files could not be written keep failing every write; both
  // close first, since the connections of one process share what they opened of the log files.
  if ((unwritableSeen_ || sqlite3_db_readonly(writer_->db, "main") == 1) && !inTxn_) {
    // Taken after writeMu_; the other methods here hold only one of the two, so the order cannot
    // deadlock. A staged block puts the reopening off, since closing the writer would discard it.
    std::lock_guard rk(readMu_);
    try {
      reader_.reset();
      writer_.reset();
      openWriter();
      open(reader_);
    } catch (const StoreError& e) {
      *why = e.what();
      return false;
    }
    // Cleared only once both connections have opened, so after a failed attempt a flag already set
    // makes the next call try again.
    unwritableSeen_ = false;
  }
  // SQLite falls back to read-only access when it may not write a file, so a successful open alone
  // proves nothing.
  if (sqlite3_db_readonly(writer_->db, "main") == 1) {
    *why = "registry " + path_ + " is open for reading only";
    return false;
  }
  return true;
}

}  // namespace zq::sr
