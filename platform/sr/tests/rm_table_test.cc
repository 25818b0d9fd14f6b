// Reading registry tables: defaults, keys, class row 0, and selection by selection string.
#include "platform/sr/rm_tree.h"

#include <gtest/gtest.h>

#include "platform/cu/exception.h"
#include "platform/sr/sr_error.h"
#include "platform/sr/tests/sr_node.h"
#include "testing/test_env.h"

namespace zq::sr::test {
namespace {

// Three committed rows chosen for their gaps: g1 has no MemberLocation, g2 no Priority, and none
// writes ResourceHandle or Variety. The tests can so tell a stored value from a default, and see
// that ResourceHandle reads back as the row's own handle.
class TableTest : public ::testing::Test {
 protected:
  // node_ is declared last, so the folder and the handles exist before the constructor uses them,
  // and the node is destroyed before the folder object.
  TableTest() : node_(root_.path() + "/n") {
    node_.vu.addResource(2, &h1_, Values().text(NAME, "g1").u32(PRIORITY, 5).rh(ALLOWED_NODE, h1_)
                                      .handles(EXCLUDED, {h1_, h3_}).data(), 4, nullptr);
    node_.vu.addResource(2, &h2_, Values().text(NAME, "g2").u32(MEMBER_LOCATION, 2).data(), 2, nullptr);
    node_.vu.addResource(2, &h3_, Values().text(NAME, "other").u32(PRIORITY, 10).data(), 2, nullptr);
    node_.sendLocal();
  }

  // Names of the rows a selection string picks.
  std::vector<std::string> select(const char* selection) {
    const char* columns[] = {"ResourceHandle"};
    // The selection yields a table of its own, holding just the matching rows. It is read like any
    // other table and must be closed through the tree.
    qopl_rmf::RMCachedTable* t = node_.groups->selectBySelectString(selection, columns, 1);
    std::vector<std::string> names;
    qopl_rmf::RMTableResult* r = t->selectAll();
    for (unsigned i = 0; i < r->getRowCount(); ++i) {
      zq_value_t v;
      zq_value_t* slot = &v;
      const char* col = "ResourceHandle";
      zq_data_type_t type;
      t->readRow(r, i, &col, &slot, 1, &type);
      EXPECT_EQ(type, ZQ_RSRC_HANDLE_PTR);
      uint64_t seq = cu_get_resource_sequence_1(*v.ptr_rsrc_handle);
      // The sequence number is taken out of the value before it is freed below. Handles 1 and 2
      // are named, and whatever else comes back counts as "other".
      names.push_back(seq == 1 ? "g1" : seq == 2 ? "g2" : "other");
      zq_free_value(type, v);
    }
    // The result belongs to t, so it is released before t is closed.
    t->releaseResult(r);
    node_.vu.getTree()->closeTable(t);
    return names;
  }

  zq::testing::TempRoot root_;
  zq_resource_handle_t h1_ = handle(1), h2_ = handle(2), h3_ = handle(3);
  Node node_;
};

TEST_F(TableTest, SelectionStringsPickTheMatchingRows) {
  using V = std::vector<std::string>;
  const std::string h1Padded = cu_format_rsrc_hndl_1(h1_);
  // The same handle as h2_ written without leading zeros. The case matches only if handles are
  // compared by value and not as text.
  const std::string h2Unpadded = "0x1 0x102 0x11223344 0x55667788 0x0 0x2";
  // Expected names stand in table order, which is the order of insertion. Defaults take part in
  // matching: MemberLocation==1 picks g1 and other, which never wrote it. For a handle list, ==
  // matches when one element is equal, so h3 finds g1's list of h1 and h3. An unknown attribute
  // matches no row and is not an error.
  const std::vector<std::pair<std::string, V>> cases = {
      {R"(Name=="g1")", {"g1"}},
      {R"(Name=='g2')", {"g2"}},
      {"Priority>0", {"g1", "other"}},
      {"Priority==0", {"g2"}},            // never written: the default
      {"MemberLocation==1", {"g1", "other"}},
      {R"(Name=~"^g[0-9]$")", {"g1", "g2"}},
      {R"(Name like "o%")", {"other"}},
      {"AllowedNode==\"" + h1Padded + "\"", {"g1"}},
      {"ResourceHandle==\"" + h2Unpadded + "\"", {"g2"}},
      {"ExcludedList==\"" + cu_format_rsrc_hndl_1(h3_) + "\"", {"g1"}},
      {R"(Priority>=5 && !(Name=="other"))", {"g1"}},
      {R"(Name=="g2" || Priority==10)", {"g2", "other"}},
      {R"(NoSuchAttribute=="x")", {}},
      {"Variety==1", {"g1", "g2", "other"}},
  };
  for (const auto& [selection, expected] : cases) {
    SCOPED_TRACE(selection);
    EXPECT_EQ(select(selection.c_str()), expected);
  }
}

TEST_F(TableTest, BadSelectionStringsAreRefused) {
  // In turn: no right operand, an unclosed quote, an unclosed parenthesis, no left operand, a
  // regular expression that does not compile, and text after a complete expression.
  for (const char* bad : {"Name==", R"(Name=="g1)", "(Priority>0", "&& Name==1", "Name=~\"(\"", "Name==\"g1\" junk"}) {
    SCOPED_TRACE(bad);
    const char* columns[] = {"ResourceHandle"};
    int id = 0;
    try {
      // Should a bad string be accepted, the table is still closed and id stays 0, so the check
      // below fails for that string.
      node_.vu.getTree()->closeTable(node_.groups->selectBySelectString(bad, columns, 1));
    } catch (const qopl_base::CErrorException& e) {
      id = e.getErrorCode();
    }
    EXPECT_EQ(id, SR_ERR_SELECTION);
  }
}

TEST_F(TableTest, ReadsByKeyGiveValuesDefaultsAndTypes) {
  const char* names[] = {"Name", "MemberLocation", "AllowedNode", "ResourceHandle", "Variety"};
  zq_value_t v[5];
  zq_value_t* slots[5] = {&v[0], &v[1], &v[2], &v[3], &v[4]};
  zq_data_type_t types[5];
  // One call fills five values and their types. The type array says which member of each value to
  // read and how to free it.
  node_.groups->readRowByKey(&h2_, names, slots, 5, types);
  EXPECT_STREQ(v[0].ptr_char, "g2");
  EXPECT_EQ(types[1], ZQ_UINT32);
  EXPECT_EQ(v[1].val_uint32, 2u);
  EXPECT_EQ(types[2], ZQ_NONE);  // absent, no default
  EXPECT_EQ(v[2].ptr_rsrc_handle, nullptr);
  // An ASSERT, because the next line dereferences the pointer; with another type it would read the
  // wrong member of the value.
  ASSERT_EQ(types[3], ZQ_RSRC_HANDLE_PTR);
  EXPECT_TRUE(cu_rsrcs_are_same_1(*v[3].ptr_rsrc_handle, h2_));
  EXPECT_EQ(v[4].val_uint32, 1u);
  for (int i = 0; i < 5; ++i) zq_free_value(types[i], v[i]);

  // The class table has its row 0 from the start, with the defaults, and a direct write.
  qopl_rmf::RMTableResult* r = node_.control->selectAll();
  EXPECT_EQ(r->getRowCount(), 1u);
  node_.control->releaseResult(r);
  zq_value_t timeout{.val_uint32 = 120};
  zq_value_t* wv[] = {&timeout};
  const char* wn[] = {"TimeOut"};
  zq_data_type_t wt[] = {ZQ_UINT32};
  // Changes the class row without going through a block, so the version stays at the 1 that the
  // fixture's own block gave it.
  node_.control->writeClassRow(wn, wv, wt, 1);
  EXPECT_EQ(node_.controlRow()[0]["TimeOut"], "u32:120");
  EXPECT_EQ(node_.cvn(), 1u);  // a direct write is no new version
  // The same call on a resource table is refused: only a class table has a class row.
  EXPECT_THROW(node_.groups->writeClassRow(wn, wv, wt, 1), qopl_base::CErrorException);
}

TEST_F(TableTest, TablesOfTwoTreesAreViewsOfOneRegistry) {
  // Built from the same cluster name and root as the node's own tree, so both reach one registry:
  // the rows are equal, and a mount through one shows in the other.
  qopl_rmf::RMTree other("testdomain", node_.root.c_str());
  qopl_rmf::RMCachedTable* t = qopl_rmf::RMCreateResourceTable(&other, kGroups, kGroupResAttrs, 8,
                                                               "ResourceHandle", nullptr, 1);
  EXPECT_EQ(dumpRows(t, groupColumns()), node_.rows());
  other.mountTree();
  EXPECT_TRUE(node_.vu.getTree()->isMounted());
  other.unmountTree();
  other.closeTable(t);
  // Sharing a registry does not share tables: a tree closes only those created through it.
  EXPECT_THROW(other.closeTable(node_.groups), qopl_base::CErrorException);
  // A registry of another name on the same node is another registry.
  qopl_rmf::RMTree own("testdomain", node_.root.c_str(), "NRV.Test");
  // Compares the registry objects themselves. The name passed as third argument sets them apart,
  // although cluster and root are the same.
  EXPECT_NE(own.registry(), other.registry());
  EXPECT_THROW(qopl_rmf::RMTree("testdomain", node_.root.c_str(), ".."), qopl_base::CErrorException);
  // An empty table of a class that has no rows yet.
  qopl_rmf::RMCachedTable* empty = qopl_rmf::RMCreateResourceTable(
      &other, "/NRV/Equivalency/Resources", kGroupResAttrs, 8, "ResourceHandle", nullptr, 1);
  qopl_rmf::RMTableResult* r = empty->selectAll();
  EXPECT_EQ(r->getRowCount(), 0u);
  empty->releaseResult(r);
}

}  // namespace
}  // namespace zq::sr::test
