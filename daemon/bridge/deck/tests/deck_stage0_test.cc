// Stage 0 of the logic deck: it loads into a fresh engine with return code 0 and loads again in
// place (its configuration source is updated completely); an engine start with a node and no
// tree orders nothing.
#include "daemon/bridge/deck/tests/deck_test_support.h"

#include "engine/core/qel_structure.h"

namespace zq::deck {
namespace {

TEST_F(DeckTest, TheDeckLoadsCleanAndLoadsAgainInPlace) {
  EngineDeckDriver& d = driver(false);
  EXPECT_EQ(d.loadDeckOnly(), 0);
  QelStructure* s = QelStructure::current;
  ASSERT_NE(s->locateRole("ClusterManager"), nullptr);
  const unsigned procedures = s->getNumberOfProcedures();
  EXPECT_GT(procedures, 0u);
  // The second load declares every object again: nothing is added, nothing lost.
  EXPECT_EQ(d.loadDeckOnly(), 0);
  EXPECT_EQ(s->getNumberOfProcedures(), procedures);
  EXPECT_NE(s->locateTrigger("DromaBase"), nullptr);
  EXPECT_TRUE(d.violations().empty()) << ::testing::PrintToString(d.violations());
}

TEST_F(DeckTest, AStartWithANodeAndNoTreeOrdersNothing) {
  scenario(R"(
    node n1
    start
    expect actions: none
  )");
}

}  // namespace
}  // namespace zq::deck
