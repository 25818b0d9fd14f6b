// What a binding problem's discovery writes to the work item's history: the banner and the
// always-lines at trace level 0, the detail lines that explain every culled resource and every
// binding subgroup, the derivation and sort traces, and the audit line of a run out of memory.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/binder/qel_bind_constraints.h"
#include "engine/binder/qel_bind_discovery.h"
#include "engine/binder/tests/bind_engine_fixture.h"
#include "engine/binder/tests/bind_fixture.h"

namespace {

constexpr uint32_t FIXED = NATURE_FIXED | NATURE_BINDABLE;
constexpr uint32_t FLOATING = NATURE_FLOATING | NATURE_BINDABLE;

using Lines = std::vector<std::string>;

class BindHistoryTest : public BindEngineFixture {
 protected:
  ~BindHistoryTest() override { free_bp(bp); }
  // Nodes N1, N2; the anti-collocated G (inside Outer) holds the floating F1 and F2; F1 selects
  // C1 and C2, F2 selects C3; X is alone. Outer is recorded twice (as G's enclosing group and
  // when culled), so it primes subgroups 1 and 2 and its members keep 2.
  void policy(BindTable& t) {
    t.addAll("N1 N2", NATURE_NODE);
    t.add("G", NATURE_GROUP | NATURE_GROUP_ANTICOLLOC);
    t.add("Outer", NATURE_GROUP);
    t.addAll("F1 F2", FLOATING);
    t.addAll("C1 C2 C3", NATURE_FIXED);
    t.add("X", FIXED);
    t.links("Outer HasMember G; G bind/HasMember F1; G bind/HasMember F2; F1 Selects C1; F1 Selects C2;"
            "F2 Selects C3; C1 RunsOn N1; C2 RunsOn N2; C3 RunsOn N1; X RunsOn N2");
  }
  static bool has(const Lines& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }
  binding_problem_structure* bp = nullptr;
};

TEST_F(BindHistoryTest, AtTraceLevelZeroOnlyTheBannerAndTheAlwaysLinesAreWritten) {
  BindTable t;
  policy(t);
  bp = binder_discovery(t.data(), t.count(), 0, true);
  ASSERT_NE(bp, nullptr);
  const Lines lines = binderLines();
  ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0].rfind("Binder problem discovery, build ", 0), 0u);
  EXPECT_EQ(lines[1], "...priming up binding subgroups...");
  EXPECT_EQ(lines[2], "...setting up binding subgroups...");
  // The banner also stands before a table that gives no problem.
  EXPECT_EQ(binder_discovery(t.data(), 0, 0, true), nullptr);
  EXPECT_EQ(binderLines().size(), 4u);
}

TEST_F(BindHistoryTest, WithDetailTheHistoryExplainsEveryResourceOfTheTable) {
  BindTable t;
  policy(t);
  bp = binder_discovery(t.data(), t.count(), TRACE_DETAIL, true);
  ASSERT_NE(bp, nullptr);
  const Lines lines = binderLines();
  for (const char* line : {"Culled Node N1", "Culled Node N2", "Culled Group G", "Culled Group Outer",
                           "Culled selectable resource C1", "Culled selectable resource C2",
                           "Culled selectable resource C3", "      ...Adding group G...",
                           "      ...Adding group Outer...", "...resource F1 in binding subgroup 2...",
                           "...resource F2 in binding subgroup 2...", "...resource X in binding subgroup 3...",
                           "Calculating constraint from F1 to F2..."}) {
    EXPECT_TRUE(has(lines, line)) << line;
  }
  for (const resource_structure& r : t.entries) {
    const std::string name = r.name;
    const bool named = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
      const std::size_t at = line.find(name);
      // The name as a whole word (so that "C1" is not found inside another name).
      return at != std::string::npos && (at + name.size() == line.size() || line[at + name.size()] == '.' ||
                                         line[at + name.size()] == ' ' || line[at + name.size()] == '-');
    });
    EXPECT_TRUE(named) << name;
  }
}

TEST_F(BindHistoryTest, TheDerivationTracesItsPathAndResult) {
  BindTable t;
  t.add("G", NATURE_GROUP | NATURE_GROUP_COLLOC);
  t.addAll("M1 M2", FIXED);
  t.links("G HasMember M1; G HasMember M2");
  EXPECT_EQ(constraint(t.at("M1"), t.at("M2"), nullptr, TRACE_DETAIL), CONSTRAINT_COLLOC);
  EXPECT_EQ(binderLines(), (Lines{"Calculating constraint from M1 to M2...", "...checking through resource G...",
                                  " ... group member of G...", "...M1->M2...", "  collocated..."}));
  EXPECT_EQ(constraint(t.at("M1"), t.at("M2"), nullptr, 0), CONSTRAINT_COLLOC);
  EXPECT_EQ(binderLines().size(), 5u);  // nothing without the detail bit
}

TEST_F(BindHistoryTest, ACircularOrderingIsSwappedUntilTheCountRunsOutThenCombined) {
  BindTable t;
  t.addAll("A B C D", FIXED);
  t.links("A bind/DependsOn B; B bind/DependsOn A");
  bp = binder_discovery(t.data(), t.count(), TRACE_DETAIL, true);
  ASSERT_NE(bp, nullptr);
  Lines sorting;
  for (const std::string& line : binderLines()) {
    if (line.find("bind subgroups") != std::string::npos) sorting.push_back(line);
  }
  // Four subgroups: the fifth change combines.
  EXPECT_EQ(sorting, (Lines{"...sorting bind subgroups...", "   ...swapping bind subgroups 1 and 2...",
                            "   ...swapping bind subgroups 1 and 2...", "   ...swapping bind subgroups 1 and 2...",
                            "   ...swapping bind subgroups 1 and 2...", "   ...combining bind subgroups 1 and 2..."}));
  EXPECT_EQ(bp->num_bsg, 3);
}

TEST_F(BindHistoryTest, RunningOutOfPrivateMemoryWritesAnAuditLine) {
  BindTable t;
  policy(t);
  set_binder_mem_max_blocks(0);
  EXPECT_EQ(binder_discovery(t.data(), t.count(), 0, true), nullptr);
  const Lines lines = binderLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("Binder ran out of private memory (block cap reached, 0 blocks", 0), 0u) << lines[1];
  const bool audited = std::any_of(cv_lines.begin(), cv_lines.end(), [](const Line& l) {
    return l.category == 4 && l.level == 2 && l.text.find("ran out of private memory") != std::string::npos;
  });
  EXPECT_TRUE(audited);
  // Once per run: the next refusal before the release writes nothing more.
  EXPECT_EQ(perm_mem(8), nullptr);
  EXPECT_EQ(binderLines().size(), 2u);
}

}  // namespace
