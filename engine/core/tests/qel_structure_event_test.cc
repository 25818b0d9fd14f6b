// Structure events: the row a generation writes into an agent proxy (each parameter type), a
// definition declared again, the configuration id and the order of the global rows.
#include <string>
#include <vector>

#include "engine/agent/qel_agent_proxy.h"
#include "engine/core/qel_structure_event.h"
#include "engine/core/tests/core_fixture.h"

namespace {

// Checks structure events at both ends: what a generation writes into an agent proxy's events
// table, and how a global query lists the definitions. An event is keyed by two numbers and holds
// a parameter list; generating it against a resource adds one row with a block per parameter. The
// first test calls the structure directly and then declares and destroys the same key again. The
// second sends the query through a work item and reads the decoded answer.
class StructureEventTest : public CoreTest {
 protected:
  QelStructure& s() { return *structure(); }
};

TEST_F(StructureEventTest, GenerationFillsParametersFromTheResource) {
  QelStructure::Event* e = s().createEvent(5, 12);
  IString id;
  e->getConfigObjectId(id);
  EXPECT_STREQ(id.c_str(), "5:12");
  e->addParam(1, static_cast<const char*>(nullptr));
  e->addParam(2, "n");
  e->addParam(3, "t");
  e->addParam(4, "both");
  e->addParam(2, "onlyText");
  e->addParam(3, "onlyNumber");
  e->addParam(4, "absent");
  QelResource* r = make("R");
  r->setVarInt("n", 7);
  r->setVar("t", 0, "tee");
  r->setVar("both", 9, "nine");
  r->setVar("onlyText", 0, "x");
  r->setVarInt("onlyNumber", 3);
  // Passing 1 makes the resource an agent, which the unchecked static_cast relies on; a null
  // result stays null and is caught below.
  auto* proxy = static_cast<QelAgentProxy*>(s().createResource("Proxy", 1));
  ASSERT_NE(proxy, nullptr);
  e->generate(proxy, r);
  const QelAgentProxy::Table* t = proxy->getEventsTable();
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->rows().size(), 1u);
  const auto& row = t->rows()[0];
  ASSERT_NE(row.cell(0x16010), nullptr);
  EXPECT_EQ(row.cell(0x16010)->uNumber, 5u);
  EXPECT_EQ(row.cell(0x16020)->uNumber, 12u);
  // Each block: the value columns present, as "column=value" after the type and qualifier.
  std::vector<std::string> blocks;
  for (const auto& b : row.blocks) {
    std::string text;
    for (size_t i = 0; i < b.size(); ++i) {
      // Skipping the type and qualifier columns leaves an empty string for a parameter that found
      // no value.
      if (b[i].uColumn == 0x16040 || b[i].uColumn == 0x16051) continue;
      char col[16];
      std::snprintf(col, sizeof col, "%x=", b[i].uColumn);
      text += std::string(col) + (b[i].fText ? b[i].strText : std::to_string(b[i].uNumber)) + " ";
    }
    blocks.push_back(text);
  }
  // Type 2 takes only a number and type 3 only a text, so onlyText and onlyNumber stay empty
  // although both variables exist.
  EXPECT_EQ(blocks, (std::vector<std::string>{"16071=R ", "16060=7 ", "16071=tee ", "16060=9 16071=nine ", "", "", ""}));

  // Declared again: the parameters are replaced, not appended.
  EXPECT_EQ(s().createEvent(5, 12), e);
  EXPECT_TRUE(e->getParams().empty());
  e->addParam(1, static_cast<const char*>(nullptr));
  EXPECT_EQ(e->getParams().size(), 1u);
  EXPECT_EQ(s().destroyEvent(5, 12), 1);
  EXPECT_EQ(s().locateEvent(5, 12), nullptr);
  EXPECT_EQ(s().destroyEvent(5, 12), 0);
}

TEST_F(StructureEventTest, GlobalRowsHighestKeyFirst) {
  s().createEvent(1, 2)->addParam(2, "v");
  s().createEvent(5, 12);
  s().createEvent(5, 0xFFFFFFFF);  // type -1: below 12
  B q;
  q.procedure("MAIN");
  q.record(P::instQueryData, descriptor(1, 0x80000218, {0x16010, 0x16020}, {0x16040, 0x16051}));
  ASSERT_EQ(run(q), 0) << (retCodeRows().empty() ? "" : retCodeRows()[0]);
  const auto* t = answer.table(1);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->rows.size(), 3u);
  EXPECT_EQ(t->rows[0].cells, (std::vector<unsigned>{5, 12}));
  // The second key part compares as signed; unsigned order would put this row first.
  EXPECT_EQ(t->rows[1].cells, (std::vector<unsigned>{5, 0xFFFFFFFF}));
  EXPECT_EQ(t->rows[2].cells, (std::vector<unsigned>{1, 2}));
  ASSERT_EQ(t->rows[2].blocks.size(), 1u);
  EXPECT_EQ(t->rows[2].blocks[0][0], 2u);
  EXPECT_EQ(answer.text(t->rows[2].blocks[0][1]), "v");
}

}  // namespace
