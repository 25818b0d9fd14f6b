// zqrmc's readable output: values, state names, tables and watch lines.
#include "platform/domain/rmc_output.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>

#include "platform/rmc/wire.h"
#include "platform/rmc/wire_value.h"

namespace {

using namespace zq::wire;
using zq::domain::displayValue;

// The value is the encoded form, as the enc functions return it, not the text to be shown.
Attr attr(const std::string& name, std::string value) {
  Attr a;
  a.name = name;
  a.value = std::move(value);
  return a;
}

zq::env::WallTime at(int64_t epochMs) { return zq::env::WallTime(std::chrono::milliseconds(epochMs)); }

class RmcOutput : public ::testing::Test {
 protected:
  // The expected time stamps are written in UTC, so the zone is fixed before each test; tzset
  // makes the C library take up the changed TZ. The setting stays for the rest of the process.
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
};

// Text alone is shown bare, but quoted inside an array or structure. A newline in text is kept,
// while other control bytes become \x and two hex digits. A value cut short, one with a byte left
// over, and one whose type is not known all show as "?".
TEST_F(RmcOutput, ValuesReadAsTheirTypes) {
  HandleBytes h;
  h.header[0] = 1;
  h.header[1] = 0x11;
  h.word[3] = 7;
  // Built by count, because a string literal converted to std::string would end at its first zero
  // byte. With the two bytes added below it makes six bytes, shown as twelve hex digits.
  const std::string zeros(4, '\0');
  struct Case {
    std::string encoded, shown;
  } cases[] = {
      {encUint32(2), "2"},
      {encInt64(-5), "-5"},
      {encFloat64(1.5), "1.5"},
      {encText("web"), "web"},
      {encText("two\nlines"), "two\nlines"},
      // Control bytes of a name would reach the terminal: an escape sequence, a carriage return.
      {encText("web\x1b[2J\rx\x7f"), "web\\x1b[2J\\x0dx\\x7f"},
      {encTextArray({"a\x1b]0;t\x07"}), "{\"a\\x1b]0;t\\x07\"}"},
      {encBinary(zeros + "\x0a\xff"), "0x000000000aff"},
      {encBinary(""), "0x"},
      {encHandle(h), "0x0001 0x0011 0x00000000 0x00000000 0x00000000 0x00000007"},
      {encTextArray({"a", "b"}), "{\"a\", \"b\"}"},
      {encUint64Array({}), "{}"},
      // A structure with a binary token (a group's MoveStatus) stays whole on its line.
      {encStruct({encUint32(0), encBinary(std::string(16, '\0'))}), "{0, 0x" + std::string(32, '0') + "}"},
      {encStruct({encText("MOX"), encUint32(1), encUint64(0)}), "{\"MOX\", 1, 0}"},
      {encUint32(2).substr(0, 6), "?"},
      {encUint32(2) + "x", "?"},
      {std::string("\x63\0\0\0", 4), "?"},
  };
  for (const Case& c : cases) EXPECT_EQ(displayValue(c.encoded), c.shown) << c.shown;
}

// The value here is the displayed text, not the encoded form. The attribute chooses the names, so
// "1" is Online for OpState but Offline for NominalState. A number without a name, an empty text,
// or one that is not wholly a number comes back unchanged; 129 is named as 1 is but keeps its own
// number.
TEST_F(RmcOutput, StateNumbersCarryTheirNames) {
  struct Case {
    const char *attr, *value, *shown;
  } cases[] = {
      {"OpState", "1", "1 (Online)"},          {"OpState", "3", "3 (Failed offline)"},
      {"OpState", "6", "6 (Pending offline)"}, {"OpState", "129", "129 (Online)"},
      {"OpState", "99", "99"},                 {"OpState", "", ""},
      {"OpState", "1x", "1x"},                 {"NominalState", "0", "0 (Online)"},
      {"NominalState", "1", "1 (Offline)"},    {"Priority", "1", "1"},
      {"Relationship", "6", "6 (StartsAfter)"}, {"Relationship", "7", "7 (DependsOn)"},
      {"Relationship", "13", "13"},
  };
  for (const Case& c : cases) EXPECT_EQ(zq::domain::withStateName(c.attr, c.value), c.shown) << c.attr << c.value;
}

TEST_F(RmcOutput, TablesAlignTheirColumns) {
  // The second row has no NominalState, which must give an empty cell and not shift or drop the
  // row.
  const std::vector<std::vector<Attr>> rows = {
      {attr("Name", encText("web")), attr("OpState", encUint32(1)), attr("NominalState", encUint32(0))},
      {attr("Name", encText("backup\nset")), attr("OpState", encUint32(2))},
  };
  // Each column but the last is padded to its widest cell or heading plus two spaces: "backup set"
  // has 10 characters, so OpState starts after 12. The newline in that name becomes a space, which
  // keeps the row on one line. The gap before the empty last cell remains at the line's end.
  EXPECT_EQ(zq::domain::table({"Name", "OpState", "NominalState"}, rows),
            "Name        OpState      NominalState\n"
            "web         1 (Online)   0 (Online)\n"
            "backup set  2 (Offline)  \n");
}

TEST_F(RmcOutput, TablesNameTheResourcesTheirHandlesStandFor) {
  HandleBytes app, db, other;
  app.word[3] = 1;
  db.word[3] = 2;
  other.word[3] = 3;
  // Keyed by the formatted handle. The third handle is left out on purpose of the lookup's
  // fallback: it appears as its formatted text.
  const zq::domain::HandleNames names = {{formatHandle(app), "app"}, {formatHandle(db), "db"}};
  const std::vector<std::vector<Attr>> rows = {
      {attr("ResourceHandle", encHandle(app)), attr("Source", encHandle(app)),
       attr("Target", encHandleArray({db, other})), attr("Relationship", encUint32(6))},
  };
  const std::string target = "{db, " + formatHandle(other) + "}";
  // The Target column is as wide as its cell, so the heading's 6 characters are padded by
  // target.size() - 6, and 2 more separate the columns.
  EXPECT_EQ(zq::domain::table({"Source", "Target", "Relationship"}, rows, names),
            "Source  Target" + std::string(target.size() - 6 + 2, ' ') + "Relationship\n" +
                "app     " + target + "  6 (StartsAfter)\n");
  // The ResourceHandle column keeps the handle itself, although names has an entry for it.
  EXPECT_EQ(zq::domain::table({"ResourceHandle"}, rows, names), "ResourceHandle\n" + formatHandle(app) + "\n");
  // Handles are found inside an array within a structure, in the order they are stored; the number
  // beside them is passed over.
  const std::vector<HandleBytes> found = zq::domain::handlesIn(encStruct({encUint32(1), encHandleArray({db, other})}));
  // Stops the test here on a wrong count, since the next lines index the vector.
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0], db);
  EXPECT_EQ(found[1], other);
  EXPECT_TRUE(zq::domain::handlesIn(encText("x")).empty());
}

// A node id missing from the map is shown as its number (77). Without node ids, whether the array
// is empty or the attribute absent, the "on" part is dropped, and a missing Name shows as "?".
TEST_F(RmcOutput, WatchLinesNameTheResourceItsNodeAndItsState) {
  const std::map<uint64_t, std::string> nodes = {{42, "node2"}};
  const zq::env::WallTime t = at(1798384801234);  // 2026-12-27 15:20:01.234 UTC
  EXPECT_EQ(zq::domain::timeStamp(t), "2026-12-27 15:20:01.234");
  struct Case {
    std::vector<Attr> attrs;
    // What follows the time stamp and its two spaces, which the check puts in front.
    std::string line;
  } cases[] = {
      {{attr("Name", encText("app")), attr("NodeIDs", encUint64Array({42})), attr("OpState", encUint32(5))},
       "app on node2  OpState = 5 (Pending online)"},
      {{attr("Name", encText("app")), attr("NodeIDs", encUint64Array({77})), attr("OpState", encUint32(1))},
       "app on 77  OpState = 1 (Online)"},
      {{attr("Name", encText("app")), attr("NodeIDs", encUint64Array({})), attr("OpState", encUint32(2))},
       "app  OpState = 2 (Offline)"},
      {{attr("Name", encText("web")), attr("OpState", encUint32(6))}, "web  OpState = 6 (Pending offline)"},
      {{attr("OpState", encUint32(1))}, "?  OpState = 1 (Online)"},
  };
  for (const Case& c : cases) EXPECT_EQ(zq::domain::watchLine(t, c.attrs, nodes), "2026-12-27 15:20:01.234  " + c.line);
}

}  // namespace
