/*
 * Checks how the daemon's active version switches code on, how version texts pack into numbers,
 * and how simulation entries order, copy and measure themselves. The version tests share the one
 * daemon context and count on finding it at DROMA_1_1_1_0, so a test that sets another version
 * puts that one back before it ends. The entry tests work on local objects and share no state.
 */
#include <gtest/gtest.h>

#include <queue>
#include <thread>

#include "daemon/core/droma.h"
#include "daemon/core/simulation_entry.h"
#include "daemon/core/versions.h"

namespace {

// Sets the version for a scope. The destructor sets DROMA_1_1_1_0, not the version found on entry,
// so an inner guard would not restore an outer one.
struct ActiveVersion {
  explicit ActiveVersion(uint32_t v) { setActiveVersion(daemonContext(), v); }
  ~ActiveVersion() { setActiveVersion(daemonContext(), DROMA_1_1_1_0); }
};

TEST(Versions, CodeEnabledFollowsTheActiveVersion) {
  EXPECT_EQ(activeVersionText(daemonContext()), "1.1");
  EXPECT_FALSE(DROMA::codeEnabled(daemonContext(), DROMA_1_2_0_0));
  EXPECT_TRUE(DROMA::codeEnabled(daemonContext(), DROMA_1_1_1_0));
  {
    ActiveVersion v(0x01020003);
    EXPECT_EQ(activeVersionText(daemonContext()), "1.2.0.3");
    EXPECT_TRUE(DROMA::codeEnabled(daemonContext(), DROMA_1_2_0_0));
    EXPECT_FALSE(DROMA::codeEnabled(daemonContext(), DROMA_1_2_0_4));
  }
  ActiveVersion v(DROMA_1_2_0_4);
  EXPECT_TRUE(DROMA::codeEnabled(daemonContext(), DROMA_1_2_0_4));
  EXPECT_FALSE(DROMA::codeEnabled(daemonContext(), DROMA_2_1_0_0));
}

// The migration sets the active version on a group-services thread while request threads read it
// and its text (a status query): each read sees one whole version.
TEST(Versions, TheActiveVersionIsReadWholeWhileAnotherThreadSetsIt) {
  std::thread writer([] {
    // The last pass, k = 1999, is odd and leaves DROMA_INSTALL_VN active, hence the reset after
    // the join.
    for (int k = 0; k < 2000; ++k) setActiveVersion(daemonContext(), k % 2 ? DROMA_INSTALL_VN : DROMA_1_2_0_4);
  });
  for (int k = 0; k < 2000; ++k) {
    const std::string text = activeVersionText(daemonContext());
    // The text "1.1" can still be seen until the writer's first store.
    ASSERT_TRUE(text == "1.2.0.4" || text == DROMA_INSTALL_VN_STR || text == "1.1") << text;
    ASSERT_TRUE(DROMA::codeEnabled(daemonContext(), DROMA_1_1_1_0));
  }
  writer.join();
  setActiveVersion(daemonContext(), DROMA_1_1_1_0);
}

TEST(Versions, TextsPackPartByPart) {
  struct Case {
    const char* text;
    uint32_t packed;
  } cases[] = {{"2.2.0.1", 0x02020001}, {"1.2", 0x01020000}, {"abc", 0}, {"", 0},
               {"1.1.1.0", 0x01010100}, {"256.257.1.2", 0x00010102}, {"3", 0x03000000}};
  for (const Case& c : cases) EXPECT_EQ(cvtVersionToNumeric(c.text), c.packed) << c.text;
  EXPECT_EQ(cvtVersionToNumeric(nullptr), 0u);
  EXPECT_EQ(versionText(0x02020001), "2.2.0.1");
  EXPECT_EQ(versionText(DROMA_1_1_1_0), "1.1");
}

TEST(SimulationEntry, OrdersBySmallestStepFirst) {
  SimulationEntry a("rg1", 3, 1), b("rg2", 5, 2);
  // A priority_queue puts the greatest entry on top, so step 5 has to compare as less than step 3.
  EXPECT_TRUE(b < a);
  EXPECT_FALSE(a < b);
  std::priority_queue<SimulationEntry> q;
  q.push(b);
  q.push(a);
  q.push(SimulationEntry("rg3", 4, 0, 1, "Operator", "node1"));
  std::vector<uint32_t> steps;
  while (!q.empty()) {
    steps.push_back(q.top().stepnumber);
    q.pop();
  }
  EXPECT_EQ(steps, (std::vector<uint32_t>{3, 4, 5}));
}

TEST(SimulationEntry, CopiesOwnTheirTextsAndSelfAssignmentKeepsThem) {
  SimulationEntry e("ab", 1, 9, 2, "Operator", "n1");
  SimulationEntry copy(e);
  EXPECT_NE(copy.name, e.name);
  EXPECT_STREQ(copy.nodeName, "n1");
  EXPECT_EQ(copy.priority, 9u);
  SimulationEntry& self = e;
  // An assignment that freed its own texts before copying them would lose them here.
  e = self;
  EXPECT_STREQ(e.name, "ab");
  EXPECT_STREQ(e.source, "Operator");
  SimulationEntry other("x", 2, 3);
  other = e;
  EXPECT_STREQ(other.name, "ab");
  SimulationEntry empty;
  other = empty;
  EXPECT_EQ(other.name, nullptr);
  EXPECT_EQ(other.source, nullptr);
}

TEST(SimulationEntry, SizeEstimates) {
  SimulationEntry e("ab", 1, 2);
  EXPECT_EQ(e.size(), 26u);
  EXPECT_EQ(e.sizeAsOutput(), 14u);
  SimulationEntry full("ab", 1, 0, 2, "src", "node");
  // The text lengths, without terminators, on top of the 24 of an entry with no texts.
  EXPECT_EQ(full.size(), 2u + 3u + 4u + 24u);
  EXPECT_EQ(SimulationEntry().size(), 24u);
}

}  // namespace
