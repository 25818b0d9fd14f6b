// Parameter forms of instruction records, through the test instructions of the stand-in map.
#include "engine/dv/tests/qel_dv_test_fixture.h"

namespace {

// One record to prepare. The params function returns the parameter words and may add texts to the
// builder's dictionary on the way, so it has to run before the vector is built. It is a plain
// function pointer, so the lambdas in the table cannot capture anything.
struct FormCase {
  const char* name;
  std::vector<std::uint32_t> (*params)(QelDvBuilder& b);
  unsigned code;
  const char* message;  // null: accepted
};

constexpr std::uint32_t E = 0xFFFFFFFF;

// Lays out one interval in 14 words: the count 1, the weekday, a zero, five available slots, a
// zero and five unavailable slots. Short lists are padded with E, the empty slot, and resize would
// cut off a sixth entry. For example, interval(1, {0x17300800}) gives 1, 1, 0, 0x17300800, four
// times E, 0 and five times E.
std::vector<std::uint32_t> interval(std::uint32_t day, std::vector<std::uint32_t> avail,
                                    std::vector<std::uint32_t> unavail = {}) {
  std::vector<std::uint32_t> p{1, day, 0};
  avail.resize(5, E);
  unavail.resize(5, E);
  p.insert(p.end(), avail.begin(), avail.end());
  p.push_back(0);
  p.insert(p.end(), unavail.begin(), unavail.end());
  return p;
}

// A message here is the part that follows the work item, record and code prefix, which the test
// puts in front. The number in brackets is the zero-based element, so a fault in the third
// variable reads [ 2 ].
const FormCase kForms[] = {
    {"entry below count", [](QelDvBuilder& b) { b.str("a"); return std::vector<std::uint32_t>{1}; },
     tcString, nullptr},
    {"var id null at 2",
     [](QelDvBuilder& b) {
       // Three variables of three words each: id, value and text. The third has id 0, which is
       // refused, while the null texts of the second and third are allowed in this form.
       const auto v = b.str("v");
       return std::vector<std::uint32_t>{3, v, 1, 0, v, 2, 0, 0, 3, 0};
     },
     tcVars, "INVALID PARAMETER 'VARIABLE ID'[ 2 ], REASON: NULL STRING IS NOT EXPECTED"},
    {"var text null", [](QelDvBuilder& b) { return std::vector<std::uint32_t>{1, b.str("v"), 1, 0}; },
     tcVars, nullptr},
    {"var text bad regexp",
     [](QelDvBuilder& b) { return std::vector<std::uint32_t>{1, b.str("v"), 1, b.str("(x")}; },
     tcVars, "INVALID PARAMETER 'VARIABLE TEXT'[ 0 ], REASON: INVALID REGULAR EXPRESSION"},
    {"exploding regexp refused",
     [](QelDvBuilder& b) { return std::vector<std::uint32_t>{b.str("w++++")}; }, tcRegExp,
     "INVALID PARAMETER 'REGEXP', REASON: INVALID REGULAR EXPRESSION"},
    {"huge repeat refused",
     [](QelDvBuilder& b) { return std::vector<std::uint32_t>{b.str("(a{1,999}){1,999}")}; },
     tcRegExp, "INVALID PARAMETER 'REGEXP', REASON: INVALID REGULAR EXPRESSION"},
    {"txt var text null",
     [](QelDvBuilder& b) { return std::vector<std::uint32_t>{1, b.str("v"), 0}; }, tcTxtVars,
     "INVALID PARAMETER 'VARIABLE TEXT'[ 0 ], REASON: NULL STRING IS NOT EXPECTED"},
    {"operators balanced",
     [](QelDvBuilder& b) {
       // The group opened by 0x300 is closed by E after one operand. The two rows below break this
       // balance from either side, one closing before anything is open and one never closing.
       return std::vector<std::uint32_t>{3, 0x300, 0, 0, 0, 0x301, b.str("x"), 0, 5, E, 0, 0, 0};
     },
     tcOperators, nullptr},
    {"operators close first",
     [](QelDvBuilder&) { return std::vector<std::uint32_t>{1, E, 0, 0, 0}; }, tcOperators,
     "INVALID OPERATORS STRUCTURE"},
    {"operators never closed",
     [](QelDvBuilder&) { return std::vector<std::uint32_t>{1, 0x300, 0, 0, 0}; }, tcOperators,
     "INVALID OPERATORS STRUCTURE"},
    {"operator set opens nothing",
     [](QelDvBuilder&) { return std::vector<std::uint32_t>{1, 0x10800, 0, 0, 0}; }, tcOperators,
     nullptr},
    {"operator low byte 4",
     [](QelDvBuilder&) { return std::vector<std::uint32_t>{1, 0x304, 0, 0, 0}; }, tcOperators,
     "OPERATOR[ 0 ] IS NOT VALID"},
    {"weekdays 1 and 7", [](QelDvBuilder&) { return std::vector<std::uint32_t>{2, 1, 7}; },
     tcWeekDays, nullptr},
    {"calendar date", [](QelDvBuilder&) { return std::vector<std::uint32_t>{1, 0x20050315}; },
     tcDates, nullptr},
    {"calendar 30 February",
     [](QelDvBuilder&) { return std::vector<std::uint32_t>{1, 0x20050230}; }, tcDates,
     "INVALID PARAMETER 'DATE'[ 0 ], REASON: 20050230 IS NOT VALID"},
    {"interval whole day", [](QelDvBuilder&) { return interval(7, {0x08001730, 0x00002400}); },
     tcIntervals, nullptr},
    {"interval ends before start", [](QelDvBuilder&) { return interval(1, {0x17300800}); },
     tcIntervals,
     "INVALID PARAMETER ' INTERVAL:0 AVAIL SLOT'[ 0 ], REASON: 17300800 IS NOT VALID"},
    {"interval start hour 24",
     [](QelDvBuilder&) { return interval(1, {}, {E, 0x24002400}); }, tcIntervals,
     "INVALID PARAMETER ' INTERVAL:0 UNAVAIL SLOT'[ 1 ], REASON: 24002400 IS NOT VALID"},
    {"interval weekday 9", [](QelDvBuilder&) { return interval(9, {}); }, tcIntervals,
     "INVALID PARAMETER 'WEEKDAY (AS DATE)'[ 0 ], REASON: 9 IS NOT VALID"},
    {"timeout none", [](QelDvBuilder&) { return std::vector<std::uint32_t>{0, 0}; }, tcTimeout,
     nullptr},
    {"timeout latest time",
     [](QelDvBuilder&) {
       // 29 February 2024 at 23:59:59.999: a leap day together with the highest hour, minute and
       // millisecond values, so one step more in any part of the time would be refused.
       return std::vector<std::uint32_t>{(2024u << 16) | (2u << 8) | 29u, (23u << 24) | (59u << 16) | 59999u};
     },
     tcTimeout, nullptr},
    {"timeout null date",
     [](QelDvBuilder&) { return std::vector<std::uint32_t>{0, 1}; }, tcTimeout,
     "INVALID PARAMETER 'EXPIRATION DATE/TIME (NULL DATE, NON-NULL TIME)', REASON: TIME OR DATE "
     "IS NOT VALID"},
    {"timeout minute 60",
     [](QelDvBuilder&) {
       // The date, 1 January 2024, is valid, so the refusal can come only from the minute byte,
       // which is one above 59.
       return std::vector<std::uint32_t>{(2024u << 16) | (1u << 8) | 1u, 60u << 16};
     },
     tcTimeout, "INVALID PARAMETER 'EXPIRATION TIME', REASON: TIME IS NOT VALID"},
    {"relspec direction 3 with option",
     [](QelDvBuilder& b) { return std::vector<std::uint32_t>{1, b.str("r"), 3}; }, tcRelSpecs,
     nullptr},
    {"relspec direction 4",
     [](QelDvBuilder& b) { return std::vector<std::uint32_t>{1, b.str("r"), 4}; }, tcRelSpecs,
     "INVALID PARAMETER 'DIRECTION'[ 0 ]"},
    {"event type 5",
     [](QelDvBuilder& b) { return std::vector<std::uint32_t>{1, 5, b.str("q")}; }, tcEventDescrs,
     "INVALID PARAMETER 'EVENT PARAM TYPE ID'[ 0 ], REASON: 5 IS NOT VALID"},
    {"event type 1 null qualifier",
     [](QelDvBuilder&) { return std::vector<std::uint32_t>{1, 1, 0}; }, tcEventDescrs, nullptr},
    {"event type 2 null qualifier",
     [](QelDvBuilder&) { return std::vector<std::uint32_t>{1, 2, 0}; }, tcEventDescrs,
     "INVALID PARAMETER 'EVENT DATA QUALIFIER'[ 0 ], REASON: NULL STRING IS NOT EXPECTED"},
    {"copy spec destination null",
     [](QelDvBuilder& b) { return std::vector<std::uint32_t>{1, b.str("s"), 0}; }, tcCopyVarSpecs,
     "INVALID PARAMETER 'DESTINATION VARIABLE ID'[ 0 ], REASON: NULL STRING IS NOT EXPECTED"},
    {"history message null",
     [](QelDvBuilder&) { return std::vector<std::uint32_t>{1, 7, 0}; }, tcHistoryMsgs,
     "INVALID PARAMETER 'HISTORY MESSAGE'[ 0 ], REASON: NULL STRING IS NOT EXPECTED"},
    {"numvar id null", [](QelDvBuilder&) { return std::vector<std::uint32_t>{1, 0, 5}; },
     tcNumVars, "INVALID PARAMETER 'VARIABLE ID'[ 0 ], REASON: NULL STRING IS NOT EXPECTED"},
    {"query filter refused",
     [](QelDvBuilder& b) {
       // The first word is the byte length of the query part: 24 covers six words with no columns,
       // and the filter count 1 and its text follow. A fixed column adds two words, a type and a
       // qualifier, which is why the rows with one column say 32.
       return std::vector<std::uint32_t>{24, 1, 0x80000001, 0x80000000, 0, 0, 1, b.str("[z")};
     },
     tcQuery, "INVALID PARAMETER 'REGX FILTER'[ 0 ], REASON: INVALID REGULAR EXPRESSION"},
    {"query qualifier out of range",
     [](QelDvBuilder&) { return std::vector<std::uint32_t>{32, 1, 0x80000001, 0, 1, 0x2020, 99, 0}; },
     tcQuery, "INVALID PARAMETER 'FIXED COLUMN QUALIFIER'[ 0 ], REASON: INVALID DICTIONARY ENTRY"},
    {"query columns past the record",
     [](QelDvBuilder&) { return std::vector<std::uint32_t>{32, 1, 0x80000001, 0, 500, 0}; },
     tcQuery, "INVALID DATA VECTOR: PARAMETER BEYOND ITS RECORD"},
};

class FormTest : public DvTest, public ::testing::WithParamInterface<FormCase> {};

// Puts the case's record alone into a vector, so its label is always MAIN.1. Acceptance is judged
// by the result of read(), a refusal also by the exact text of the last return-code row.
TEST_P(FormTest, PreparesOrRefusesWithTheLabelledMessage) {
  const FormCase& c = GetParam();
  QelDvBuilder b = vector();
  // The params call finishes before record() is entered, so the texts it adds are in the
  // dictionary by the time build() runs.
  b.record(c.code, c.params(b));
  Words w = b.build();
  const int accepted = read(w);
  if (!c.message) {
    // A refusal nobody expected prints its own reason. The check for an empty list is needed
    // because back() on an empty vector is undefined.
    EXPECT_EQ(accepted, 1) << (retCodeTexts().empty() ? "" : retCodeTexts().back());
    return;
  }
  EXPECT_EQ(accepted, 0);
  char code[16];
  // The label shows the code as eight upper-case hexadecimal digits, 07010001 for tcString, so the
  // padding has to match.
  std::snprintf(code, sizeof code, "%08X", c.code);
  EXPECT_EQ(retCodeTexts().back(),
            std::string("BIN-WORKITEM: MAIN.1( 0x") + code + " ): " + c.message);
}

INSTANTIATE_TEST_SUITE_P(Cases, FormTest, ::testing::ValuesIn(kForms), [](const auto& info) {
  std::string n = info.param.name;
  // GoogleTest takes only letters, digits and underscores in these names, and they must be unique,
  // so two cases must differ in more than punctuation. The cast keeps a negative char out of
  // isalnum, where it would be undefined.
  for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

using FormEffectTest = DvTest;

// The empty slot is all ones, the greatest unsigned value, so ascending order also moves it to the
// end: E, 12:00-13:00, 08:00-09:00 becomes 08:00-09:00, 12:00-13:00, E, and the padding stays
// behind them.
TEST_F(FormEffectTest, IntervalSlotsAreSortedWithEmptyEntriesLast) {
  QelDvBuilder b = vector();
  b.record(tcIntervals, interval(2, {E, 0x12001300, 0x08000900}));
  Words w = b.build();
  ASSERT_EQ(read(w), 1);
  auto* p = static_cast<QelDvTestProcedure*>(iv_input->locateProcedure("MAIN"));
  // The first record's parameters start after its two leading words. They are read in the form the
  // reader left them, so w has to stay alive until the checks are done.
  auto& array = *reinterpret_cast<DV::ArrayOfIntervals*>(p->getCode()->records() + 2);
  const auto& t = array[0].slot[0].uTime;
  EXPECT_EQ(std::vector<unsigned>(t, t + 5),
            (std::vector<unsigned>{0x08000900, 0x12001300, E, E, E}));
}

// An array with count 0 is a warning, not a refusal: the return code becomes 4, reading goes on to
// the next record, and the exact comparison of the texts shows that one row was written.
TEST_F(FormEffectTest, AnEmptyArrayWarnsOnceAndTheInstructionIsPrepared) {
  QelDvBuilder b = vector();
  b.record(tcStrings, {0}).record(tcString, {b.str("after")});
  Words w = b.build();
  ASSERT_EQ(read(w), 1);
  EXPECT_EQ(iv_context.getRetCode(), 4u);
  EXPECT_EQ(iv_context.getRetCodeReason(), DV::getReasonCode(DV::rsnArrayIsEmpty));
  EXPECT_EQ(retCodeTexts(),
            std::vector<std::string>{"Array is empty, PROBLEM WITH: STRING-ARRAY"});
}

TEST_F(FormEffectTest, ResolvedStringsGiveTextsAndNull) {
  QelDvBuilder b = vector();
  // The second variable ends in entry 0, which must become a null string with no handle, and not
  // an empty text.
  b.record(tcVars, {2, b.str("id"), 3, b.str("t.*"), b.str("id2"), 4, 0});
  Words w = b.build();
  ASSERT_EQ(read(w), 1);
  auto* p = static_cast<QelDvTestProcedure*>(iv_input->locateProcedure("MAIN"));
  auto& vars = *reinterpret_cast<DV::ArrayOfVars*>(p->getCode()->records() + 2);
  EXPECT_STREQ(vars[0].strId.getText(), "id");
  EXPECT_STREQ(vars[0].strText.getText(), "t.*");
  EXPECT_EQ(vars[0].uValue, 3u);
  EXPECT_TRUE(vars[1].strText.isNull());
  EXPECT_EQ(vars[1].strText.getHandle(), nullptr);
}

}  // namespace
