// The event filter's decisions and derived columns, as a table of rows.
#include <gtest/gtest.h>

#include <optional>
#include <variant>

#include "event/publisher/pub_filter.h"
#include "event/publisher/tests/pub_test_support.h"

namespace {

using Row = PubData::DVS_Table_Row;
// Fills a row cell by cell, passes it through PubFilter::checkEventAttributes and compares the
// verdict and the columns that the filter rewrote in place. Each table entry is a Case: Cells go
// in, and Expects name the columns to check afterwards. Columns are given as plain numbers, with
// number and text set together. A second test covers the translation of engine resource names on
// its own.
struct Cell {
  int column;
  int number;
  const char* text;
};
// The type held by the variant chooses which half of the column is compared. Listing a column
// twice checks both halves, as with {36, 0} and {36, "NotApplicable"}.
struct Expect {
  int column;
  std::variant<int, const char*> value;
};

// Columns missing from out are not compared, so a passing case says nothing about them. The
// dropped cases list none.
struct Case {
  const char* what;
  std::vector<Cell> in;
  bool dropped;
  std::vector<Expect> out;
};

// A resource status row of a fixed resource with the given old and new observed states.
std::vector<Cell> status(int observed, int observedOld, std::vector<Cell> more = {}) {
  // The defaults describe a row in which only the observed state can differ: the pairs 26/27,
  // 28/29 and 24/25 hold new and old values, and the last two pairs are equal.
  std::vector<Cell> c{{0, 2, nullptr}, {1, 1, nullptr}, {2, 1, "RMC"}, {3, 0, "D"}, {8, 0, "r1/Fixed/NRV.Application/nodeA"},
                      {9, 1, nullptr}, {26, observed, nullptr}, {27, observedOld, nullptr}, {28, 1, nullptr},
                      {29, 1, nullptr}, {24, 64, nullptr}, {25, 64, nullptr}};
  // Appended cells are applied after the defaults, so they override them: {2, 2, "X EKZ"} replaces
  // the consumer "RMC".
  c.insert(c.end(), more.begin(), more.end());
  return c;
}

// Neighbouring cases differ in what tips the decision. Equal states 512 and 512 are dropped, but
// column 77 set to 1 lets the row through as "[NoStatusChange]". A request with source "GROUP" is
// dropped when RMC is the sole consumer; with "RMC EKZ" the text shrinks to "EKZ" while the number
// stays 2. "InCluster" drops a relationship, yet a relationship with no name passes. Changed
// health values in 36 and 37 add no reason of their own.
TEST(PubFilter, DecisionsAndDerivedColumns) {
  const Case cases[] = {
      {"family 2 type 2 is no category", {{0, 2, nullptr}, {1, 2, nullptr}}, true, {}},
      {"a marker row passes unchanged", {{4, 23, nullptr}, {5, 0, "[X]"}}, false, {{5, "[X]"}}},
      {"resource created",
       {{0, 1, nullptr}, {1, 1, nullptr}, {3, 0, "D"}, {8, 0, "x?y/Fixed/cls/nodeA"}, {14, 1, nullptr}},
       false,
       {{4, 22}, {8, "cls:x/y:nodeA"}, {9, 1}, {5, "[ConfigurationCreated]"}, {6, 20},
        {7, "2621-756 Velmar detected a new configuration in domain \"D\".  New resource \"cls:x/y:nodeA\" created."}}},
      {"resource created in an unnamed cluster",
       {{0, 1, nullptr}, {1, 1, nullptr}, {3, 0, "DROMA1"}, {8, 0, "g/ResGroup/NRV.ResourceGroup"}, {14, 1, nullptr}},
       true, {}},
      {"status unchanged", status(512, 512), true, {}},
      {"status unchanged but initial", status(512, 512, {{77, 1, nullptr}, {2, 2, "X EKZ"}}), false,
       {{2, "RMC EKZ"}, {5, "[NoStatusChange]"}, {6, 20}}},
      {"status goes online", status(512, 4), false,
       {{4, 21}, {8, "NRV.Application:r1:nodeA"}, {39, "Online"}, {40, "Offline"}, {43, "[Ok]"}, {68, "Ok"}, {41, "Online"},
        {5, "[StatusObservedChanged,StatusCommonObservedChanged]"}, {6, 30}, {36, 0}, {36, "NotApplicable"}}},
      {"health never counts", status(512, 4, {{36, 50, nullptr}, {37, 10, nullptr}}), false,
       {{5, "[StatusObservedChanged,StatusCommonObservedChanged]"}}},
      {"a broken resource", status(8, 512, {{24, 1, nullptr}}), false,
       {{5, "[StatusObservedChanged,StatusCompoundChanged,StatusCommonOperationalChanged,StatusCommonObservedChanged,"
            "StatusCommonCompoundChanged,ResourceBroken]"},
        {6, 50}}},
      {"an excluded node", status(512, 4, {{71, 64, nullptr}}), false, {{73, "NodeExcluded"}, {12, 1}, {12, "Excluded"}}},
      {"domain without reason", {{0, 2, nullptr}, {1, 3, nullptr}, {3, 0, "D"}}, true, {}},
      {"quorum lost",
       {{0, 2, nullptr}, {1, 3, nullptr}, {3, 0, "D"}, {9, 64, nullptr}, {15, 1, nullptr}, {16, 0, nullptr}},
       false,
       {{4, 23}, {5, "[StatusQuorumChanged,NoQuorum]"}, {6, 50},
        {7, "2621-792 Velmar detected a problem in domain \"D\". The operational quorum is lost."}}},
      {"session change", {{0, 2, nullptr}, {1, 3, nullptr}, {3, 0, "D"}, {19, 1, nullptr}}, false,
       {{5, "[StatusSessionChanged]"},
        {7, "2621-751 Velmar detected status change for domain \"D\".  Operational quorum state: \"HasQuorum\""}}},
      {"relationship kind rewritten",
       {{0, 1, nullptr}, {1, 2, nullptr}, {3, 0, "D"}, {14, 1, nullptr}, {53, 0, "bind/DependsOnX"},
        {54, 0, "s/Float/C"}, {56, 0, "d/Fixed/C/n"}},
       false, {{4, 12}, {53, "DependsOnAny"}, {54, "C:s"}, {56, "C:d:n"}}},
      {"relationship StartsAfter", {{0, 1, nullptr}, {1, 2, nullptr}, {14, 2, nullptr}, {53, 0, "StartsAfterX"}}, false,
       {{53, "StartAfter"}, {5, "[ConfigurationDeleted]"}}},
      {"relationship unknown kind", {{0, 1, nullptr}, {1, 2, nullptr}, {14, 1, nullptr}, {53, 0, "InCluster"}}, true, {}},
      {"relationship without a name", {{0, 1, nullptr}, {1, 2, nullptr}, {14, 1, nullptr}}, false, {{4, 12}}},
      {"request by the automation", {{0, 1, nullptr}, {1, 3, nullptr}, {14, 1, nullptr}, {59, 0, "GROUP"}, {2, 1, "RMC"}},
       true, {}},
      {"request by the automation for EKZ",
       {{0, 1, nullptr}, {1, 3, nullptr}, {14, 1, nullptr}, {59, 0, "GROUP"}, {2, 2, "RMC EKZ"}}, false,
       {{2, "EKZ"}, {2, 2}}},
      {"operator request",
       {{0, 1, nullptr}, {1, 3, nullptr}, {3, 0, "D"}, {14, 1, nullptr}, {59, 0, "operator"}, {58, 0, "lock"},
        {60, 0, "g/ResGroup/NRV.ResourceGroup"}, {61, 1, nullptr}, {62, 0x02740000, nullptr}, {63, 0x12, nullptr}},
       false,
       {{4, 13}, {63, "True"}, {62, "High"}, {61, "Lock"}, {8, "NRV.ResourceGroup:g"}, {9, 8},
        {7, "2621-756 Velmar detected a new configuration in domain \"D\".  New request for resource \"NRV.ResourceGroup:g\" "
            "with action \"Lock\" and source \"operator\" created."}}},
      {"request priorities", {{0, 1, nullptr}, {1, 3, nullptr}, {14, 2, nullptr}, {62, 0x05000000, nullptr}, {63, 3, nullptr}},
       false, {{62, "Force"}, {63, "False"}, {9, 0}}},
  };
  // One filter serves all the cases, so a result carried over from one row to the next would show
  // up as a failure.
  PubFilter filter;
  for (const Case& c : cases) {
    // A new row for each case keeps columns derived for the previous one out of this one.
    Row* row = PubData::createDVSTableRow(80);
    for (const Cell& cell : c.in) PubData::setColumn(row, cell.column, cell.number, cell.text);
    // 1 means the event is dropped and 0 that it goes on. The derived columns checked below exist
    // only after this call.
    EXPECT_EQ(filter.checkEventAttributes(row), c.dropped ? 1 : 0) << c.what;
    for (const Expect& e : c.out) {
      if (const int* n = std::get_if<int>(&e.value)) {
        EXPECT_EQ(PubData::getDVSTableRowIntVal(row, e.column), *n) << c.what << " column " << e.column;
      } else {
        const char* t = PubData::getDVSTableRowStrVal(row, e.column);
        // A missing text counts as "", so it fails with a readable message when some text was
        // expected.
        EXPECT_STREQ(t != nullptr ? t : "", std::get<const char*>(e.value)) << c.what << " column " << e.column;
      }
    }
    PubData::deleteDVSTableRow(row);
  }
}

// The parts are name, kind, class and an optional node, and the result is class:name:node. A ? in
// the name becomes a slash, so "x?y/Fixed/cls/nodeA" gives "cls:x/y:nodeA". An empty name or a
// missing class returns 1.
TEST(PubFilter, TranslatesEngineNames) {
  struct {
    const char* in;
    int rc;
    const char* name;
    const char* kind;
  } cases[] = {{"a/b/c", 0, "c:a", "b"}, {"x?y/Fixed/cls/nodeA", 0, "cls:x/y:nodeA", "Fixed"}, {"/a/b", 1, "", ""},
               {"a/b", 1, "", "b"}, {"", 1, "", ""}};
  for (const auto& c : cases) {
    std::string name, kind;
    EXPECT_EQ(PubFilter::translateResourceName(c.in, name, kind), c.rc) << c.in;
    // Compared on failure too: a refused name must leave the output empty, not half built.
    EXPECT_EQ(name, c.name) << c.in;
    // The kind counts only on success. For "a/b" the table lists "b", but that value is not
    // compared.
    if (c.rc == 0) {
      EXPECT_EQ(kind, c.kind) << c.in;
    }
  }
}

}  // namespace
