// Triggers defined by work items: a trigger with a two-state correlation over a resource
// variable, its action a procedure the work item makes global, and a trigger link; the action
// runs once per change to true, a flip and flip back runs nothing, a missing procedure is linked
// when it is defined later; the instructions' reports.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/core/tests/core_fixture.h"
#include "engine/model/qel_resource_correlation.h"

namespace {

using Corr = QelTrigger::Correlation;
using Op = Corr::Operator;

class TriggerWorkitemTest : public CoreTest {
 protected:
  QelStructure& s() { return *structure(); }
  // A procedure carried by the work item that sets the cluster name to its own id.
  static void addGlobal(B& b, const char* name) {
    B inner;
    inner.procedure(name);
    inner.record(P::instSetClusterName, {inner.str(name)});
    const unsigned block = 8 + unsigned(inner.buildSubVectors({}).size() * 4);
    b.recordWithEmbedded(P::instAddGlobalProcedure, {b.str(name), 0, block, 0}, inner);
  }
  // MAIN opening a complete update of "SRC".
  static B mainOf() {
    B b;
    b.procedure("MAIN");
    b.record(P::instUpdateConfiguration, {1, b.str("SRC")});
    return b;
  }
  // Trigger T with the two-state correlation UP (state == 1) whose satisfied action is `action`,
  // linked to the new resource R.
  static void defineTrigger(B& b, const char* action) {
    b.record(P::instCreateTrigger, {b.str("T"), b.str("watch")});
    b.record(P::instCreateCorrelation, {b.str("T"), b.str("UP"), 0, 2, 0});
    b.record(P::instAddCorrelationOperator, {b.str("T"), b.str("UP"), 1, unsigned(Op::opEquals) << 8, b.str("state"), 0, 1});
    b.record(P::instAssignCorrelationAction, {b.str("T"), b.str("UP"), b.str(action), 0});
    b.record(P::instCreateResource, {b.str("R")});
    b.record(P::instLinkToTrigger, {1, b.str("T")});
  }
  std::string clusterName() { return QelImmStr::getText(s().getClusterName().getHandle()).c_str(); }
  void setState(unsigned v) { s().locateResource("R")->setVarInt("state", v); }
};

TEST_F(TriggerWorkitemTest, SettingTheVariableRunsTheActionOnce) {
  B b = mainOf();
  addGlobal(b, "ACT");
  defineTrigger(b, "ACT");
  b.record(P::instCompleteConfiguration, {});
  ASSERT_EQ(run(b), 0) << (retCodeRows().empty() ? "" : retCodeRows()[0]);
  QelResource* r = s().locateResource("R");
  ASSERT_NE(r, nullptr);
  QelResource::Trigger* t = s().locateTrigger("T");
  ASSERT_NE(t, nullptr);
  EXPECT_TRUE(t->isAttached(r));
  auto* up = static_cast<QelResource::Trigger::Correlation*>(t->locateCorrelation("UP"));
  ASSERT_NE(up, nullptr);
  EXPECT_EQ(up->getConfigSource(), s().locateConfigSource("SRC"));
  EXPECT_EQ(up->getAction(1), s().locateProcedure("ACT"));
  EXPECT_EQ(up->getEvaluationRank(), 2u);

  ASSERT_EQ(engine->Qel_Ins_Set_Cluster_Name("idle"), 0);
  setState(1);
  EXPECT_EQ(engine->Qel_Ins_Evaluate(), 0);
  EXPECT_EQ(r->getVarInt("UP"), 1u);
  EXPECT_EQ(clusterName(), "ACT");
  // Nothing changed: nothing runs again.
  ASSERT_EQ(engine->Qel_Ins_Set_Cluster_Name("idle"), 0);
  EXPECT_EQ(engine->Qel_Ins_Evaluate(), 0);
  EXPECT_EQ(clusterName(), "idle");
  // Flipped and flipped back before the evaluation: nothing runs.
  setState(0);
  setState(1);
  EXPECT_EQ(engine->Qel_Ins_Evaluate(), 0);
  EXPECT_EQ(clusterName(), "idle");
  // False and evaluated, then true again: it runs again.
  setState(0);
  EXPECT_EQ(engine->Qel_Ins_Evaluate(), 0);
  EXPECT_EQ(r->getVarInt("UP"), 0u);
  EXPECT_EQ(clusterName(), "idle");
  setState(1);
  EXPECT_EQ(engine->Qel_Ins_Evaluate(), 0);
  EXPECT_EQ(clusterName(), "ACT");
}

TEST_F(TriggerWorkitemTest, GlobalRowsOfTriggersCorrelationsAndProcedureUsage) {
  B b = mainOf();
  addGlobal(b, "ACT");
  defineTrigger(b, "ACT");
  b.record(P::instCreateCorrelation, {b.str("T"), b.str("LEVEL"), 1, 0, 1, b.str("Absent")});
  b.record(P::instAssignCorrelationAction, {b.str("T"), b.str("LEVEL"), 0, b.str("ACT")});
  b.record(P::instAssignTriggerAction, {b.str("T"), b.str("ACT"), 0});
  b.record(P::instCompleteConfiguration, {});
  ASSERT_EQ(run(b), 4);
  B q;
  q.procedure("MAIN");
  q.record(P::instQueryData, descriptor(1, 0x80000208, {0xD011, 0xD021, 0xE011, 0xE020, 0xE041, 0xE051, 0xE061},
                                        {0xE071, 0xE080}));
  q.record(P::instQueryData, descriptor(2, 0x8000020B, {0x12011, 0x11011}, {0x12021, 0x12030}));
  ASSERT_EQ(run(q), 0) << (retCodeRows().empty() ? "" : retCodeRows()[0]);
  const auto* corr = answer.table(1);
  ASSERT_NE(corr, nullptr);
  ASSERT_EQ(corr->rows.size(), 2u);
  // In id order: LEVEL, UP.
  const auto& level = corr->rows[0].cells;
  EXPECT_EQ(answer.text(level[0]), "T");
  EXPECT_EQ(answer.text(level[1]), "watch");
  EXPECT_EQ(answer.text(level[2]), "LEVEL");
  EXPECT_EQ(level[3], 1u);
  EXPECT_EQ(answer.text(level[4]), "( )");
  EXPECT_EQ(level[5], 0u);
  EXPECT_EQ(answer.text(level[6]), "ACT");
  ASSERT_EQ(corr->rows[0].blocks.size(), 1u);
  EXPECT_EQ(answer.text(corr->rows[0].blocks[0][0]), "Absent");
  EXPECT_EQ(corr->rows[0].blocks[0][1], 1u);
  const auto& up = corr->rows[1].cells;
  EXPECT_EQ(answer.text(up[2]), "UP");
  EXPECT_EQ(up[3], 0u);  // two-state: no state model cell
  EXPECT_EQ(answer.text(up[4]), "( state == { 0x1 } )");
  EXPECT_EQ(answer.text(up[5]), "ACT");
  EXPECT_TRUE(corr->rows[1].blocks.empty());

  const auto* usage = answer.table(2);
  ASSERT_NE(usage, nullptr);
  ASSERT_EQ(usage->rows.size(), 1u);
  EXPECT_EQ(answer.text(usage->rows[0].cells[0]), "ACT");
  EXPECT_EQ(answer.text(usage->rows[0].cells[1]), "SRC");
  // Slot 1 owners (UP, the trigger T) come before the slot 0 owner (LEVEL).
  std::vector<std::string> owners;
  for (const auto& block : usage->rows[0].blocks) owners.push_back(answer.text(block[0]) + ":" + std::to_string(block[1]));
  std::sort(owners.begin(), owners.begin() + 2);
  EXPECT_EQ(owners, (std::vector<std::string>{"T:2", "UP:2", "LEVEL:1"}));
}

TEST_F(TriggerWorkitemTest, AMissingActionIsLinkedWhenItsProcedureIsDefined) {
  B b = mainOf();
  defineTrigger(b, "LATER");
  // The none-satisfied slot names the same procedure: one broken record stands for both.
  b.record(P::instAssignCorrelationAction, {b.str("T"), b.str("UP"), b.str("LATER"), b.str("LATER")});
  b.record(P::instCompleteConfiguration, {});
  EXPECT_EQ(run(b), 4);
  const auto rows = retCodeRows();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], "4/0x1030/Procedure not found, PROBLEM WITH: LATER");
  auto* up = s().locateTrigger("T")->locateCorrelation("UP");
  EXPECT_TRUE(up->hasBrokenAction(1));
  EXPECT_TRUE(up->hasBrokenAction(0));
  EXPECT_EQ(s().getNumberOfBrokenActionIds(), 1u);

  B later = mainOf();
  addGlobal(later, "LATER");
  later.record(P::instCompleteConfiguration, {});
  ASSERT_EQ(run(later), 0);
  QelStructure::Procedure* p = s().locateProcedure("LATER");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(up->getAction(1), p);
  EXPECT_EQ(up->getAction(0), p);
  EXPECT_EQ(p->getNumberOfOwners(1), 1u);
  EXPECT_EQ(p->getNumberOfOwners(0), 1u);
  EXPECT_EQ(s().getNumberOfBrokenActionIds(), 0u);
  ASSERT_EQ(engine->Qel_Ins_Set_Cluster_Name("idle"), 0);
  setState(1);
  EXPECT_EQ(engine->Qel_Ins_Evaluate(), 0);
  EXPECT_EQ(clusterName(), "LATER");

  // Deleting the procedure leaves the owner broken and recorded again.
  EXPECT_EQ(s().destroyProcedure("LATER"), 1);
  EXPECT_TRUE(up->hasBrokenAction(1));
  EXPECT_TRUE(up->hasBrokenAction(0));
  EXPECT_EQ(s().getNumberOfBrokenActionIds(), 1u);
}

TEST_F(TriggerWorkitemTest, InstructionReports) {
  B b = mainOf();
  b.record(P::instCreateTrigger, {b.str("T"), 0});
  b.record(P::instCreateCorrelation, {b.str("T"), b.str("N"), 2, 0, 1, b.str("NoSuch")});
  b.record(P::instAssignCorrelationAction, {b.str("T"), b.str("N"), 0, 0});
  b.record(P::instAddCorrelationOperator, {b.str("T"), b.str("X"), 0});
  b.record(P::instCreateCorrelation, {b.str("U"), b.str("N"), 0, 0, 0});
  b.record(P::instLinkToTrigger, {1, b.str("T")});
  b.record(P::instCompleteConfiguration, {});
  b.record(P::instCreateTrigger, {b.str("T2"), 0});
  EXPECT_EQ(run(b), 8);
  EXPECT_EQ(retCodeRows(), (std::vector<std::string>{
                               "4/0x114c/Array is empty, PROBLEM WITH: OPERATOR-ARRAY",
                               "4/0x107c/Trigger not found, PROBLEM WITH: NoSuch",
                               "8/0x11a8/Invalid state-model, PROBLEM WITH: N",
                               "8/0x108c/Correlation not found, PROBLEM WITH: X",
                               "8/0x104c/Trigger not found, PROBLEM WITH: U",
                               "4/0x1004/No resources selected",
                               "8/0x106c/Configuration update mode is not set",
                           }));
  EXPECT_EQ(s().locateTrigger("T2"), nullptr);
  EXPECT_NE(s().locateTrigger("T")->locateCorrelation("N"), nullptr);
}

}  // namespace

// Resources linked by the facade within an update, their variables written afterwards: the
// correlations decide for them with the values of the update's end (or of an evaluation within
// it), a link dropped in the same update is never decided, and later changes reach the trigger.
TEST_F(TriggerWorkitemTest, ResourcesLinkedInAnUpdateAreDecidedWithTheValuesWrittenAfterTheLink) {
  B b = mainOf();
  addGlobal(b, "ACT");
  b.record(P::instCreateTrigger, {b.str("T"), b.str("watch")});
  b.record(P::instCreateCorrelation, {b.str("T"), b.str("UP"), 0, 2, 0});
  b.record(P::instAddCorrelationOperator, {b.str("T"), b.str("UP"), 1, unsigned(Op::opEquals) << 8, b.str("state"), 0, 1});
  b.record(P::instAssignCorrelationAction, {b.str("T"), b.str("UP"), b.str("ACT"), 0});
  b.record(P::instCompleteConfiguration, {});
  ASSERT_EQ(run(b), 0) << (retCodeRows().empty() ? "" : retCodeRows()[0]);

  char trigger[] = "T";
  char* triggers[] = {trigger};
  const Qel_String_Array_Structure t{1, triggers};
  auto linked = [&](const char* name, int state) {
    EXPECT_EQ(engine->Qel_Ins_Create_Resource(name), 0);
    EXPECT_EQ(engine->Qel_Ins_Link_To_Trigger(&t), 0);
    QelResource* r = s().locateResource(name);
    if (r && state >= 0) r->setVarInt("state", unsigned(state));
    return r;
  };
  ASSERT_EQ(engine->Qel_Ins_Update_Configuration("CFG", 1), 0);
  QelResource* a = linked("A", 1);
  // Written true and back to false before the end: absent, as if linked with false.
  QelResource* f = linked("F", -1);
  f->setVarInt("state", 1);
  f->setVarInt("state", 0);
  // Linked and deleted again within the update.
  linked("GONE", 1);
  EXPECT_EQ(engine->Qel_Ins_Delete_Resource(), 0);
  EXPECT_EQ(s().locateResource("GONE"), nullptr);
  // An evaluation within the update decides what was linked before it.
  ASSERT_EQ(engine->Qel_Ins_Set_Cluster_Name("idle"), 0);
  EXPECT_EQ(engine->Qel_Ins_Evaluate(), 0);
  EXPECT_EQ(a->getVarInt("UP"), 1u);
  EXPECT_EQ(clusterName(), "ACT");
  QelResource* c = linked("C", 1);
  ASSERT_EQ(engine->Qel_Ins_Complete_Configuration(), 0);
  ASSERT_EQ(engine->Qel_Ins_Set_Cluster_Name("idle"), 0);
  EXPECT_EQ(engine->Qel_Ins_Evaluate(), 0);
  EXPECT_EQ(c->getVarInt("UP"), 1u);
  EXPECT_EQ(clusterName(), "ACT");
  EXPECT_FALSE(f->holdsVariableOf(QelVariable::canonicalHandle(QelImmStr("UP", QelVariable::dictionary()).getHandle())));
  for (QelResource* r : {a, c, f}) EXPECT_TRUE(s().locateTrigger("T")->isAttached(r));

  // From here on the resources' changes reach the trigger as before.
  a->setVarInt("state", 0);
  f->setVarInt("state", 1);
  EXPECT_EQ(engine->Qel_Ins_Evaluate(), 0);
  EXPECT_EQ(a->getVarInt("UP"), 0u);
  EXPECT_EQ(f->getVarInt("UP"), 1u);
  EXPECT_EQ(c->getVarInt("UP"), 1u);
}

// Many resources of one kind linked to two triggers in one update: some share the values their
// guards read (state, and x against y), the last ones each have their own (more distinct sets
// than are kept per kind), and one holds a correlation's variable already, with the values of
// others that do not. Each is decided by its own values, as if it were linked alone.
TEST_F(TriggerWorkitemTest, ResourcesLinkedTogetherAreEachDecidedByTheirOwnValues) {
  B b = mainOf();
  b.record(P::instCreateTrigger, {b.str("T"), b.str("watch")});
  b.record(P::instCreateCorrelation, {b.str("T"), b.str("UP"), 0, 2, 0});
  b.record(P::instAddCorrelationOperator, {b.str("T"), b.str("UP"), 2, unsigned(Op::opEquals) << 8, b.str("state"), 0, 1,
                                           (unsigned(Op::opLesser) << 8) | Op::relAND, b.str("x"), b.str("y"), 0});
  b.record(P::instCreateTrigger, {b.str("T2"), b.str("watch")});
  b.record(P::instCreateCorrelation, {b.str("T2"), b.str("DOWN"), 0, 1, 0});
  b.record(P::instAddCorrelationOperator, {b.str("T2"), b.str("DOWN"), 1, unsigned(Op::opEquals) << 8, b.str("state"), 0, 0});
  b.record(P::instCompleteConfiguration, {});
  ASSERT_EQ(run(b), 0) << (retCodeRows().empty() ? "" : retCodeRows()[0]);

  struct Case {
    unsigned state, x, y;
    bool holdsUp;
  };
  std::vector<Case> cases;
  for (unsigned i = 0; i < 36; ++i) cases.push_back({i % 2, 1 + i % 3, 1 + (i / 6) % 3, false});
  cases.push_back({0, 1, 1, true});
  cases.push_back({1, 1, 2, true});
  for (unsigned i = 0; i < 40; ++i) cases.push_back({1, 100 + i, 100 + 2 * (i % 2) * i, false});

  char t1[] = "T";
  char t2[] = "T2";
  char* triggers[] = {t1, t2};
  const Qel_String_Array_Structure t{2, triggers};
  ASSERT_EQ(engine->Qel_Ins_Update_Configuration("CFG", 1), 0);
  std::vector<QelResource*> made;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "R" + std::to_string(i);
    EXPECT_EQ(engine->Qel_Ins_Create_Resource(name.c_str()), 0);
    EXPECT_EQ(engine->Qel_Ins_Link_To_Trigger(&t), 0);
    QelResource* r = s().locateResource(name.c_str());
    ASSERT_NE(r, nullptr);
    r->setVarInt("state", cases[i].state);
    r->setVarInt("x", cases[i].x);
    r->setVarInt("y", cases[i].y);
    if (cases[i].holdsUp) r->setVarInt("UP", 1);
    made.push_back(r);
  }
  ASSERT_EQ(engine->Qel_Ins_Complete_Configuration(), 0);
  EXPECT_EQ(engine->Qel_Ins_Evaluate(), 0);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(made[i]->getVarInt("UP"), c.state == 1 && c.x < c.y ? 1u : 0u) << "R" << i;
    EXPECT_EQ(made[i]->getVarInt("DOWN"), c.state == 0 ? 1u : 0u) << "R" << i;
  }
}
