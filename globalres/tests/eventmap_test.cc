/*
 * Checks eventmap by parsing literal event texts and comparing the whole resulting map, then
 * covers lookup, null input and printing on their own. The table pins the grammar: semicolons
 * outside quotes split items, empty items are skipped, the first item is stored under "event", and
 * the last of several is dropped as the terminator.
 */
#include "globalres/eventmap.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace {

using Entries = std::map<std::string, std::string>;

struct Case {
  const char* text;
  Entries expected;
};

class EventmapTable : public ::testing::TestWithParam<Case> {};

TEST_P(EventmapTable, BuildsTheEntries) {
  const Case& c = GetParam();
  eventmap map(c.text);
  // Copying into a std::map compares complete contents, so a surplus key fails just as a missing
  // one does.
  EXPECT_EQ(Entries(map.begin(), map.end()), c.expected) << c.text;
}

// In "C1;a=1;a=2;END" the earlier a=1 wins over a=2 and END is dropped; likewise event=C2 cannot
// replace C1.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventmapTable,
    ::testing::Values(
        Case{"C1;a=1;b=2;END", {{"event", "C1"}, {"a", "1"}, {"b", "2"}}},
        Case{"C1;a=1;b=2;", {{"event", "C1"}, {"a", "1"}}},  // b=2 is the terminator
        Case{"C1;msg=\"x;y\";END", {{"event", "C1"}, {"msg", "x;y"}}},
        Case{"C1;a=1;a=2;END", {{"event", "C1"}, {"a", "1"}}},
        Case{"C1;event=C2;END", {{"event", "C1"}}},
        Case{"C1;;a=;flag;END", {{"event", "C1"}, {"a", ""}, {"flag", "flag"}}},
        Case{"C1;k=\"\";END", {{"event", "C1"}, {"k", "\""}}},
        Case{";;C1;a=1;;END;", {{"event", "C1"}, {"a", "1"}}},
        Case{"C1", {{"event", "C1"}}},
        Case{"C1;a=1", {{"event", "C1"}}},
        Case{"C1; a = 1 ;END", {{"event", "C1"}, {" a ", " 1 "}}},
        Case{"C1;a=b=c;END", {{"event", "C1"}, {"a", "b=c"}}},
        Case{"C1;msg=\"open;x=1;END", {{"event", "C1"}}},  // the unclosed quote swallows the rest
        Case{"C1;msg=\"open;x=1;END\";z", {{"event", "C1"}, {"msg", "open;x=1;END"}}},
        Case{"\"C;1\";a=\"\"\"\";END", {{"event", "C;1"}, {"a", "\"\""}}},
        Case{"", {}}, Case{";;;", {}}));

TEST(Eventmap, AbsentKeyReadsEmpty) {
  eventmap map("C1;severity=WARNING;END");
  EXPECT_EQ(map["severity"], "WARNING");
  EXPECT_TRUE(map["msg"].empty());
}

TEST(Eventmap, NullTextGivesEmptyMap) { EXPECT_TRUE(eventmap(static_cast<const char*>(nullptr)).empty()); }

TEST(Eventmap, PrintsInKeyOrder) {
  eventmap map("C1;b=2;a=1;END");
  std::ostringstream os;
  os << map;
  // The text gives b before a, so this output shows sorting by key, with "event" placed like any
  // other.
  EXPECT_EQ(os.str(), "a=1\nb=2\nevent=C1\n");
}

}  // namespace
