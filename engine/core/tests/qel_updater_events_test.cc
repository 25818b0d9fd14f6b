// Structure event instructions of a work item: DefineEvent keeps a definition with its
// parameters (defining it again replaces them), UndefineEvent and GenerateEvent report a missing
// definition, GenerateEvent an empty selection.
#include <string>

#include "engine/core/qel_structure_event.h"
#include "engine/core/tests/core_fixture.h"

namespace {

class UpdaterEventsTest : public CoreTest {
 protected:
  QelStructure& s() { return *structure(); }
};

TEST_F(UpdaterEventsTest, DefineReplacesParametersAndMissingDefinitionsAreReported) {
  make("R");
  B w;
  w.procedure("MAIN");
  w.record(P::instDefineEvent, {2, 12, 3, 1, 0, 2, w.str("load"), 3, w.str("state")});
  w.record(P::instDefineEvent, {1, 1, 1, 1, 0});
  ASSERT_EQ(run(w), 0) << (retCodeRows().empty() ? "" : retCodeRows()[0]);
  QelStructure::Event* e = s().locateEvent(2, 12);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->getParams().size(), 3u);
  IString id;
  e->getConfigObjectId(id);
  EXPECT_EQ(std::string(id.c_str()), "2:12");
  ASSERT_NE(s().locateEvent(1, 1), nullptr);

  B again;
  again.procedure("MAIN");
  again.record(P::instDefineEvent, {2, 12, 1, 2, again.str("other")});
  again.record(P::instUndefineEvent, {1, 1});
  again.record(P::instUndefineEvent, {0, 3});
  again.record(P::instGenerateEvent, {2, 12});  // nothing selected
  again.record(P::instAddByName, {1, again.str("R")});
  again.record(P::instGenerateEvent, {2, 12});  // no subscriber: nothing to write, no report
  again.record(P::instGenerateEvent, {1, 4});
  EXPECT_EQ(run(again), 8);
  ASSERT_EQ(e, s().locateEvent(2, 12));
  ASSERT_EQ(e->getParams().size(), 1u);
  EXPECT_EQ(e->getParams()[0].iv_uTypeId, 2u);
  EXPECT_EQ(s().locateEvent(1, 1), nullptr);
  const std::vector<std::string> rows = retCodeRows();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].substr(0, 2), "4/");
  EXPECT_EQ(rows[0].substr(rows[0].size() - 5), ": 0:3");
  EXPECT_EQ(rows[1].substr(0, 2), "4/");
  EXPECT_EQ(rows[2].substr(0, 2), "8/");
  EXPECT_EQ(rows[2].substr(rows[2].size() - 5), ": 1:4");
}

}  // namespace
