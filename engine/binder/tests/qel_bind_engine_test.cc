// The binder's engine side: the two switches of the resource "Cluster", the relationship codes
// of engine relationship names, and the three history functions.
#include "engine/binder/qel_bind_engine.h"

#include <string>
#include <tuple>
#include <vector>

#include "engine/binder/tests/bind_engine_fixture.h"

namespace {

using BindEngineTest = BindEngineFixture;

// The same structure pointer is used throughout while the variables change underneath it, so a
// value kept from an earlier call would fail the later expectations.
TEST_F(BindEngineTest, SwitchesAreReadFromTheClusterResourceOnEveryCall) {
  QelStructure* s = structure();
  EXPECT_FALSE(s->newBinderImplementation());
  EXPECT_EQ(s->traceLevel(), 0u);
  QelResource* cluster = make("Cluster");
  // A Cluster resource without the two variables reads the same as no Cluster at all: switch off,
  // level 0.
  EXPECT_FALSE(s->newBinderImplementation());
  EXPECT_EQ(s->traceLevel(), 0u);
  cluster->setVarInt("attribute/code/version", 0x7);  // bit 8 clear
  cluster->setVarInt("attribute/tracing/level", 0xe0);
  EXPECT_FALSE(s->newBinderImplementation());
  EXPECT_EQ(s->traceLevel(), 0xe0u);
  // 0x1f has bit 8 set where 0x7 did not, and that turns the switch on. The trace level is
  // returned as stored, whichever way the switch stands.
  cluster->setVarInt("attribute/code/version", 0x1f);
  cluster->setVarInt("attribute/tracing/level", 0x80);
  EXPECT_TRUE(s->newBinderImplementation());
  EXPECT_EQ(s->traceLevel(), 0x80u);
  // Variables of another resource do not count.
  QelResource* other = make("Cluster2");
  // The name begins with "Cluster", so a lookup by prefix could pick up 0x40 instead of 0x80.
  other->setVarInt("attribute/tracing/level", 0x40);
  EXPECT_EQ(s->traceLevel(), 0x80u);
}

// A keyword gives the type, and the text after one separator gives either a condition or, for
// Selects, an order. "StopsAfter/IfOffline" thus becomes type 14, condition 3 and order -1, where
// -1 means that no order was given.
TEST(BindRelationshipCodes, NamesParseByTheirLeadingKeywordInTableOrder) {
  struct Case {
    const char* name;
    int32_t reltype, relcond, order;
  };
  // A suffix that cannot be read does not make the name fail: the type still stands, with
  // condition 0 or order -1. Negative orders such as -3 are kept as they are.
  const Case cases[] = {
      {"RunsOn", 1, 0, -1},
      {"DependsOn/IfOnline", 2, 1, -1},
      {"DependsOn", 2, 0, -1},
      {"DependsOn/Chosen", 2, 0, -1},
      {"StartsAfter/IfNotOnline", 3, 2, -1},
      {"StopsAfter/IfOffline", 14, 3, -1},
      {"ForceDown/IfNotOffline", 15, 4, -1},
      {"HasMember/IfPossible", 4, 5, -1},
      {"bind/DependsOn", 5, 0, -1},
      {"bind/StartsAfter", 6, 0, -1},
      {"bind/StopsAfter", 16, 0, -1},
      {"bind/ForceDown", 17, 0, -1},
      {"bind/HasMember", 7, 0, -1},
      {"Collocated", 8, 0, -1},
      {"AntiCollocated/IfOnline", 10, 1, -1},  // tested after Collocated, still its own code
      {"Affinity/IfOnline", 9, 1, -1},
      {"AntiAffinity", 11, 0, -1},
      {"IsStartable", 12, 0, -1},
      {"Selects/5", 13, 0, 5},
      {"Selects/-3", 13, 0, -3},
      {"Selects", 13, 0, -1},
      {"Selects/", 13, 0, -1},
      {"Selects/x", 13, 0, -1},
      {"Selects/IfOnline", 13, 0, -1},           // a Select has no condition
      {"Selects/99999999999", 13, 0, -1},        // no 32-bit number
      {"DependsOn/IfOnlineX", 2, 0, -1},         // the condition must match exactly
      {"DependsOn:IfOnline", 2, 1, -1},          // any one separator character
      {"DependsOn/", 2, 0, -1},
  };
  for (const Case& c : cases) {
    // No case expects -9, so an output the parser failed to write shows up in the comparison.
    int32_t reltype = -9, relcond = -9, order = -9;
    QEL_BOOL mandatory = -9;
    ASSERT_EQ(parseRelForBinder(c.name, reltype, relcond, order, mandatory), 1) << c.name;
    EXPECT_EQ(std::make_tuple(reltype, relcond, order, mandatory), std::make_tuple(c.reltype, c.relcond, c.order, 0))
        << c.name;
  }
  // Matching is case-sensitive, so "runsOn" and "Bind/HasMember" are refused although "RunsOn" and
  // "bind/HasMember" parse. A refused name must leave all four outputs untouched, which the -9
  // values show.
  for (const char* name : {"Uses", "InCluster", "", "runsOn", "Bind/HasMember", "Shadow"}) {
    int32_t reltype = -9, relcond = -9, order = -9;
    QEL_BOOL mandatory = -9;
    EXPECT_EQ(parseRelForBinder(name, reltype, relcond, order, mandatory), 0) << name;
    EXPECT_EQ(std::make_tuple(reltype, relcond, order, mandatory), std::make_tuple(-9, -9, -9, -9)) << name;
  }
  int32_t a = 0, b = 0, c = 0;
  QEL_BOOL m = 0;
  EXPECT_EQ(parseRelForBinder(nullptr, a, b, c, m), 0);
}

// The codes are those the parser returns, but the spelling differs: 7 is "bind/HasMember" there
// and "Bind_HasMember" here. Codes just outside the range, -1, 0 and 20, give "X" instead of
// reading past the names.
TEST(BindRelationshipCodes, TraceNamesByCode) {
  EXPECT_STREQ(reltypeName(0), "X");
  EXPECT_STREQ(reltypeName(7), "Bind_HasMember");
  EXPECT_STREQ(reltypeName(10), "Anti_Collocated");
  EXPECT_STREQ(reltypeName(13), "Select");
  EXPECT_STREQ(reltypeName(19), "MakesWay");
  EXPECT_STREQ(reltypeName(20), "X");
  EXPECT_STREQ(reltypeName(-1), "X");
}

// The history takes all three texts in call order with the same prefix; only the trace tells them
// apart, by category and level.
TEST_F(BindEngineTest, HistoryLinesGoToTheWorkItemHistoryAndTheTraceByCategoryAndLevel) {
  recordBindHistory("progress");
  recordDetailedBindHistory("detail");
  recordAuditBindHistory("audit");
  EXPECT_EQ(globalHistory(), (std::vector<std::string>{"BINDER: progress", "BINDER: detail", "BINDER: audit"}));
  std::vector<std::tuple<unsigned, unsigned, std::string>> traced;
  for (const Line& l : cv_lines) {
    // The text is cut at the prefix, so anything the trace puts before it does not matter, and
    // lines without the prefix are skipped.
    const std::size_t at = l.text.find("BINDER: ");
    if (at != std::string::npos) traced.emplace_back(l.category, l.level, l.text.substr(at));
  }
  // Detail shares category 1 with progress but sits one level higher, at 3; audit has level 2 like
  // progress, under category 4.
  EXPECT_EQ(traced, (std::vector<std::tuple<unsigned, unsigned, std::string>>{
                        {1, 2, "BINDER: progress"}, {1, 3, "BINDER: detail"}, {4, 2, "BINDER: audit"}}));
}

// A plain TEST without the engine fixture, since the functions have to be called while no current
// structure exists.
TEST(BindHistoryWithoutEngine, RecordsNothingAndDoesNotCrash) {
  // Stops the test if a structure is still current, because the calls below would then not
  // exercise the case without an engine.
  ASSERT_EQ(QelStructure::current, nullptr);
  recordBindHistory("nothing");
  recordAuditBindHistory(nullptr);
}

}  // namespace
