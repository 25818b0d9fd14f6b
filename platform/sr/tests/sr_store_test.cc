/*
 * Tests SrStore and the Registry built on it against real files under a temporary root. Changes
 * are staged between begin and commit or rollback, and the tests check what readers see at each
 * stage and after a reopen. The later tests overwrite database files, before opening or while
 * open, and expect Registry to move them to a ".damaged-" name and start empty. Inner scopes
 * matter throughout: they close a store or registry before its path is opened again.
 */
#include "platform/sr/sr_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/sr/sr_registry.h"
#include "testing/test_env.h"

namespace zq::sr {
namespace {

class SrStoreTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so each one starts with its own root and no database
  // at this path.
  std::string dbPath() const { return root_.path() + "/reg.db"; }
  zq::testing::TempRoot root_;
};

TEST_F(SrStoreTest, StagedChangesAreInvisibleUntilCommitAndKeepOrder) {
  SrStore s(dbPath());
  EXPECT_EQ(s.committedVersion(), 0u);
  s.begin();
  // k2 goes in before k1 so that insertion order differs from key order. rows must return them as
  // inserted.
  s.putCells("/T", "k2", {{"a", "1"}});
  s.putCells("/T", "k1", {{"a", "2"}, {"b", "3"}});
  // rowExistsStaged looks into the open transaction, while rows still shows the committed state.
  EXPECT_TRUE(s.rowExistsStaged("/T", "k1"));
  EXPECT_TRUE(s.rows("/T").empty());  // reader sees committed state only
  s.commit(7);
  EXPECT_EQ(s.committedVersion(), 7u);
  auto rows = s.rows("/T");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].key, "k2");
  EXPECT_EQ(rows[1].key, "k1");
  EXPECT_EQ(rows[1].cells.at("b"), "3");
}

// The registry holds every application's commands and users: neither its folder nor its files
// are open to other users, whatever the umask.
TEST_F(SrStoreTest, TheRegistryIsItsOwnersAlone) {
  // With this mask a file created with mode 0666 would come out as 0644, readable by others. The
  // check below therefore passes only if the modes are set tighter than the mask alone would make
  // them.
  const mode_t oldMask = ::umask(022);
  const std::string folder = root_.path() + "/var/zq/c1/registry";
  {
    auto r = Registry::open(folder + "/registry.db");
    r->store().begin();
    r->store().putCells("/T", "k", {{"c", "1"}});
    r->store().commit(1);
    // The empty name is the folder itself. The registry is still open here because SQLite normally
    // removes the -wal and -shm files when the last connection closes.
    for (const char* name : {"", "/registry.db", "/registry.db-wal", "/registry.db-shm"}) {
      struct stat st {};
      ASSERT_EQ(::stat((folder + name).c_str(), &st), 0) << name;
      // 077 picks the group and other bits: 0600 gives 0, while 0644 would give 044.
      EXPECT_EQ(st.st_mode & 077, 0u) << name;
    }
  }
  ::umask(oldMask);
}

TEST_F(SrStoreTest, RollbackAndDeleteAndClear) {
  SrStore s(dbPath());
  s.begin();
  s.putCells("/T", "k1", {{"a", "1"}});
  s.putCells("/T", "k2", {{"a", "1"}});
  s.putCells("/U", "k1", {{"a", "1"}});
  s.commit(1);
  s.begin();
  // deleteRow tells whether there was such a row: true for k1, false for a key that was never
  // stored.
  EXPECT_TRUE(s.deleteRow("/T", "k1"));
  EXPECT_FALSE(s.deleteRow("/T", "nope"));
  s.clearTable("/U");
  // Must undo both the deleted row and the cleared table, and leave the version at 1. The same
  // steps are then repeated with a commit to show that they do take effect.
  s.rollback();
  EXPECT_EQ(s.rows("/T").size(), 2u);
  EXPECT_EQ(s.rows("/U").size(), 1u);
  EXPECT_EQ(s.committedVersion(), 1u);
  s.begin();
  s.deleteRow("/T", "k1");
  s.clearTable("/U");
  s.commit(2);
  EXPECT_EQ(s.rows("/T").size(), 1u);
  EXPECT_TRUE(s.rows("/U").empty());
  EXPECT_FALSE(s.row("/T", "k1").has_value());
  EXPECT_EQ(s.row("/T", "k2")->cells.at("a"), "1");
}

TEST_F(SrStoreTest, BinaryKeysAndValuesSurviveReopen) {
  // The explicit lengths keep the zero bytes. A key or value treated as C text would be cut at the
  // first of them.
  const Bytes key("\0\1\0\xff", 4);
  const Bytes val("\0\0\x7f", 3);
  {
    SrStore s(dbPath());
    s.begin();
    s.putCells("/T", key, {{"c", val}});
    s.commit(3);
    s.begin();
    s.putCells("/T", "uncommitted", {{"c", val}});
    // Destroyed with the transaction open: it must not survive.
  }
  // The first store is closed by now, so version 3 and the single row come from the file.
  SrStore s(dbPath());
  EXPECT_EQ(s.committedVersion(), 3u);
  auto rows = s.rows("/T");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].key, key);
  EXPECT_EQ(rows[0].cells.at("c"), val);
}

TEST_F(SrStoreTest, SecondBeginIsRefused) {
  SrStore s(dbPath());
  s.begin();
  EXPECT_THROW(s.begin(), StoreError);
  // The refused begin leaves the first transaction open, so this rollback still has something to
  // end. After it, commit has no transaction and must throw.
  s.rollback();
  EXPECT_THROW(s.commit(1), StoreError);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A file that is no database, and one whose pages were overwritten, are set aside whole and
// the registry starts empty; a sound file is opened as it is.
TEST_F(SrStoreTest, ADamagedRegistryFileIsSetAsideAndTheRegistryStartsEmpty) {
  struct Case {
    const char* name;
    void (*damage)(const std::string& path);
  } cases[] = {
      {"not a database", [](const std::string& path) { std::ofstream(path) << std::string(8192, 'x'); }},
      {"malformed pages", [](const std::string& path) {
         {
           // The store is closed at the end of this scope, before the file is overwritten, so that
           // its pages are in the main file and no open connection writes over the damage.
           SrStore s(path);
           s.begin();
           // 200 values of 100 bytes make 20000 bytes, more than the 16384 that the first four
           // pages hold, so the overwritten range lies inside the file.
           for (int k = 0; k < 200; ++k) s.putCells("/T", "key" + std::to_string(k), {{"c", std::string(100, 'v')}});
           s.commit(4);
         }
         std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
         // Skipping the first 4096 bytes keeps the database header, so the file still looks like a
         // database and the damage shows only when its other pages are read.
         f.seekp(4096);  // pages 2 to 4
         f << std::string(3 * 4096, '\xa5');
       }},
  };
  for (const Case& c : cases) {
    std::string path = root_.path() + "/" + c.name + ".db";
    c.damage(path);
    // Taken before the registry opens the file, to prove that the copy set aside is unchanged byte
    // for byte.
    std::string damaged = readFile(path);
    {
      auto r = Registry::open(path);
      ASSERT_FALSE(r->setAsideAs().empty()) << c.name;
      // rfind from position 0 is a prefix test, so the ending after ".damaged-" is left open.
      EXPECT_EQ(r->setAsideAs().rfind(path + ".damaged-", 0), 0u) << r->setAsideAs();
      EXPECT_EQ(readFile(r->setAsideAs()), damaged) << c.name;
      EXPECT_EQ(r->committedVersion(), 0u) << c.name;
      EXPECT_TRUE(r->store().rows("/T").empty()) << c.name;
      r->store().begin();
      r->store().putCells("/T", "k", {{"c", "1"}});
      r->store().commit(1);
    }
    // Still known as set aside when opened again, until its contents are restored.
    std::string aside = Registry::open(path)->setAsideAs();
    EXPECT_EQ(aside.rfind(path + ".damaged-", 0), 0u) << aside;
    // restored ends the set-aside state but keeps the data: the version committed above is still 1
    // afterwards.
    Registry::open(path)->restored();
    auto again = Registry::open(path);
    EXPECT_TRUE(again->setAsideAs().empty()) << c.name;
    EXPECT_EQ(again->committedVersion(), 1u) << c.name;
  }
}

// Damage met while the file is open is told to the process's listener, with the file; the
// registry then sets the file aside itself, and the next open starts empty.
TEST_F(SrStoreTest, DamageMetWhileOpenIsToldToTheListenerAndTheFileCanBeSetAside) {
  std::vector<StoreFailure> told;
  // The listener holds a reference to told, so it must be taken off again before the test returns.
  setStoreFailureListener([&](const StoreFailure& f) { told.push_back(f); });
  const std::string path = dbPath();
  {
    auto r = Registry::open(path);
    r->store().begin();
    for (int k = 0; k < 200; ++k) r->store().putCells("/T", "key" + std::to_string(k), {{"c", std::string(100, 'v')}});
    r->store().commit(3);
    std::string why;
    EXPECT_TRUE(r->store().writable(&why)) << why;
    r->store().rows("/T");  // a reader that holds no pages of its own
    // SQLite may read a page from the main file or from the write-ahead log, so both are
    // overwritten, at their full size.
    for (const char* file : {"", "-wal"}) {
      std::fstream f(path + file, std::ios::in | std::ios::out | std::ios::binary);
      f << std::string(static_cast<size_t>(std::filesystem::file_size(path + file)), '\x5a');
    }
    bool failed = false;
    try {
      // Any of these four calls may be the one that meets the damage. The test asks only that one
      // of them throws.
      r->store().begin();
      r->store().putCells("/T", "more", {{"c", "1"}});
      r->store().commit(4);
      r->store().rows("/T");
    } catch (const StoreError&) {
      failed = true;
    }
    EXPECT_TRUE(failed);
    ASSERT_FALSE(told.empty());
    EXPECT_EQ(told[0].path, path);
    EXPECT_TRUE(told[0].damaged) << told[0].what;
    const std::string aside = r->setAsideNow();
    EXPECT_EQ(aside.rfind(path + ".damaged-", 0), 0u) << aside;
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(std::filesystem::exists(aside));
    EXPECT_EQ(r->setAsideNow(), aside);  // once
  }
  setStoreFailureListener(nullptr);
  auto again = Registry::open(path);
  EXPECT_EQ(again->committedVersion(), 0u);
  // The new, empty registry still reports the file set aside, because restored was not called.
  EXPECT_FALSE(again->setAsideAs().empty());
}

}  // namespace
}  // namespace zq::sr
