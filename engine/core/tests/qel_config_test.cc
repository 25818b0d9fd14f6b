// Configuration sources: objects join the source being updated, a complete update deletes what
// it did not declare again, a partial one deletes nothing, and a source goes as a whole.
#include "engine/core/tests/core_fixture.h"

namespace {

class ConfigTest : public CoreTest {
 protected:
  QelStructure& s() { return *structure(); }
  // A resource made inside the open update (it joins the update source).
  QelResource* declare(const char* id) {
    if (QelResource* r = s().locateResource(id)) {
      r->performConfigUpdate(s().getUpdateConfigSource());
      return r;
    }
    return make(id, s().getUpdateConfigSource());
  }
};

TEST_F(ConfigTest, CompleteUpdateDeletesWhatWasNotDeclaredAgain) {
  s().prepareConfigUpdate("A", QelConfig::CompleteUpdate);
  declare("R1");
  declare("R2");
  declare("R2");  // twice in one update: once in the list
  QelConfig::Source* a = s().getUpdateConfigSource();
  EXPECT_EQ(a->getNumberOfObjects(), 2u);
  s().completeConfigUpdate();
  EXPECT_EQ(a->getNumberOfObjects(), 2u);
  EXPECT_FALSE(a->wasUpdated(s().locateResource("R1")));

  s().prepareConfigUpdate("A", QelConfig::CompleteUpdate);
  declare("R2");
  EXPECT_TRUE(a->wasUpdated(s().locateResource("R2")));
  EXPECT_FALSE(a->wasUpdated(s().locateResource("R1")));
  s().completeConfigUpdate();
  EXPECT_EQ(s().locateResource("R1"), nullptr);  // not declared again
  ASSERT_NE(s().locateResource("R2"), nullptr);
  EXPECT_EQ(a->getNumberOfObjects(), 1u);

  s().prepareConfigUpdate("A", QelConfig::CompleteUpdate);
  s().completeConfigUpdate();  // declares nothing: everything goes
  EXPECT_EQ(s().locateResource("R2"), nullptr);
  EXPECT_EQ(a->getUpdateMode(), QelConfig::NoUpdate);
}

TEST_F(ConfigTest, PartialUpdateDeletesNothingAndObjectsMoveBetweenSources) {
  s().prepareConfigUpdate("A", QelConfig::PartialUpdate);
  declare("R1");
  declare("R2");
  s().completeConfigUpdate();
  s().prepareConfigUpdate("A", QelConfig::PartialUpdate);
  s().completeConfigUpdate();
  EXPECT_NE(s().locateResource("R1"), nullptr);

  // Declared in B's complete update, R2 moves to B; A no longer deletes it.
  s().prepareConfigUpdate("B", QelConfig::CompleteUpdate);
  QelConfig::Source* b = s().getUpdateConfigSource();
  declare("R2");
  EXPECT_EQ(s().locateResource("R2")->getConfigSource(), b);
  // Opening another update completes B's first.
  s().prepareConfigUpdate("A", QelConfig::CompleteUpdate);
  EXPECT_EQ(b->getUpdateMode(), QelConfig::NoUpdate);
  EXPECT_EQ(s().getUpdateConfigSource(), s().locateConfigSource("A"));
  s().completeConfigUpdate();  // A's complete update without R1: R1 goes, R2 stays with B
  EXPECT_EQ(s().locateResource("R1"), nullptr);
  EXPECT_NE(s().locateResource("R2"), nullptr);
}

TEST_F(ConfigTest, DeletingASourceDeletesItsObjectsAndEndsItsUpdate) {
  s().prepareConfigUpdate("A", QelConfig::CompleteUpdate);
  declare("R1");
  s().createTrigger("T1", "d");
  s().completeConfigUpdate();
  s().prepareConfigUpdate("B", QelConfig::PartialUpdate);
  declare("Other");
  s().completeConfigUpdate();
  EXPECT_EQ(engine->Qel_Ins_Update_Configuration("A", 1), 0);
  EXPECT_EQ(engine->Qel_Ins_Delete_Configuration("A"), 0);
  EXPECT_EQ(s().getUpdateConfigSource(), nullptr);
  EXPECT_EQ(s().locateConfigSource("A"), nullptr);
  EXPECT_EQ(s().locateResource("R1"), nullptr);
  EXPECT_EQ(s().locateTrigger("T1"), nullptr);
  EXPECT_NE(s().locateResource("Other"), nullptr);
  // The internal sources come back when deleted, so their globals never dangle.
  EXPECT_EQ(engine->Qel_Ins_Delete_Configuration("CurrentDynamicBinderRels"), 0);
  EXPECT_EQ(QelStructure::gv_pCfgSourceForCurrentDynamicBinderRels, s().locateConfigSource("CurrentDynamicBinderRels"));
  EXPECT_NE(QelStructure::gv_pCfgSourceForCurrentDynamicBinderRels, nullptr);
}

TEST_F(ConfigTest, SourceAndObjectTablesListTheUpdateState) {
  s().prepareConfigUpdate("A", QelConfig::CompleteUpdate);
  declare("R1");
  s().completeConfigUpdate();
  s().prepareConfigUpdate("A", QelConfig::CompleteUpdate);
  declare("R2");
  B b;
  b.procedure("MAIN");
  b.record(P::instQueryData, descriptor(7, 0x8000020e, {0x11011, 0x11021, 0x11030}, {0x11041, 0x11051, 0x11060}));
  EXPECT_EQ(run(b), 0) << retCodeRows().size();
  const auto* t = answer.table(7);
  ASSERT_NE(t, nullptr);
  // Sources in handle order; find A's row.
  const QelDvParsedVector::Table::Row* row = nullptr;
  for (const auto& r : t->rows) {
    if (answer.text(r.cells[0]) == "A") row = &r;
  }
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row->cells[2], 2u);  // complete update open
  ASSERT_EQ(row->blocks.size(), 2u);
  EXPECT_EQ(answer.text(row->blocks[0][0]), "R1");
  EXPECT_EQ(answer.text(row->blocks[0][1]), "Resource");
  EXPECT_EQ(row->blocks[0][2], 0u);
  EXPECT_EQ(answer.text(row->blocks[1][0]), "R2");
  EXPECT_EQ(row->blocks[1][2], 1u);  // declared again in the open update
  s().completeConfigUpdate();
}

}  // namespace
