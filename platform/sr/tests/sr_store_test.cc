#include "platform/sr/sr_store.h"

#include <gtest/gtest.h>

#include "testing/test_env.h"

namespace zq::sr {
namespace {

class SrStoreTest : public ::testing::Test {
 protected:
  std::string dbPath() const { return root_.path() + "/reg.db"; }
  zq::testing::TempRoot root_;
};

TEST_F(SrStoreTest, StagedChangesAreInvisibleUntilCommitAndKeepOrder) {
  SrStore s(dbPath());
  EXPECT_EQ(s.committedVersion(), 0u);
  s.begin();
  s.putCells("/T", "k2", {{"a", "1"}});
  s.putCells("/T", "k1", {{"a", "2"}, {"b", "3"}});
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

TEST_F(SrStoreTest, RollbackAndDeleteAndClear) {
  SrStore s(dbPath());
  s.begin();
  s.putCells("/T", "k1", {{"a", "1"}});
  s.putCells("/T", "k2", {{"a", "1"}});
  s.putCells("/U", "k1", {{"a", "1"}});
  s.commit(1);
  s.begin();
  EXPECT_TRUE(s.deleteRow("/T", "k1"));
  EXPECT_FALSE(s.deleteRow("/T", "nope"));
  s.clearTable("/U");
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
  s.rollback();
  EXPECT_THROW(s.commit(1), StoreError);
}

}  // namespace
}  // namespace zq::sr
