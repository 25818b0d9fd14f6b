// The engine facade: construction, work items end to end (rejected data, MAIN procedures with
// configuration brackets and unsupported instructions), instruction operations with plain texts,
// re-initialisation, and due timeouts offered to the bridge.
#include <cstring>

#include "engine/core/qel_admin_structure.h"
#include "engine/core/qel_bridge_callbacks.h"
#include "engine/core/qel_schedule_structure.h"
#include "engine/store/qel_persistent_storage.h"
#include "engine/core/tests/core_fixture.h"

namespace {

using FacadeTest = CoreTest;

// The facade publishes itself through several process-wide pointers. Construction must set them
// and destruction must clear them, because a pointer left behind would refer to a destroyed
// engine.
TEST_F(FacadeTest, ConstructionBuildsTheEngineAndDestructionTearsItDown) {
  ASSERT_NE(structure(), nullptr);
  EXPECT_STREQ(QelImmStr::getText(structure()->getClusterName().getHandle()).c_str(), "DROMA");
  EXPECT_EQ(gv_pAgentQueue, &engine->agentQueue());
  EXPECT_NE(QelPart::Request::getCurrent(), nullptr);
  EXPECT_FALSE(engine->getContext().isRunningGlobalProcedure());
  // The administration structure and its storage, where the structure's objects are kept.
  ASSERT_NE(QelAdmStructure::current, nullptr);
  EXPECT_EQ(QelPersistent::CurrentStorage::current, QelAdmStructure::current->getPersistentStorage());
  EXPECT_NE(QelSchStructure::psCurrent, nullptr);
  engine.reset();
  EXPECT_EQ(QelStructure::current, nullptr);
  EXPECT_EQ(QelAdmStructure::current, nullptr);
  EXPECT_EQ(QelPersistent::CurrentStorage::current, nullptr);
  EXPECT_EQ(gv_pAgentQueue, nullptr);
  EXPECT_EQ(QelPart::Request::getCurrent(), nullptr);
  engine = std::make_unique<Qel_ZOLME>();  // a second facade after the first is gone
  EXPECT_NE(structure(), nullptr);
}

// Both views of the resource set are checked after the re-initialisation: the count is zero and
// the lookup by name no longer finds R1. The cluster name is the one setting shown to outlast it.
TEST_F(FacadeTest, ReinitGivesAnEmptyStructureAndKeepsTheClusterName) {
  EXPECT_EQ(engine->Qel_Ins_Set_Cluster_Name("PROD"), 0);
  make("R1");
  QelStructure* before = structure();
  engine->reinit();
  ASSERT_NE(QelAdmStructure::current, nullptr);
  // The current storage and the administration structure are separate globals, so their agreement
  // has to hold again once reinit has rebuilt the engine state.
  EXPECT_EQ(QelPersistent::CurrentStorage::current, QelAdmStructure::current->getPersistentStorage());
  EXPECT_NE(structure(), nullptr);
  EXPECT_EQ(structure()->getNumberOfResources(), 0u);
  EXPECT_EQ(engine->findResource("R1"), nullptr);
  EXPECT_STREQ(QelImmStr::getText(structure()->getClusterName().getHandle()).c_str(), "PROD");
  (void)before;
}

TEST_F(FacadeTest, TenByteWorkItemIsRejectedWithTheLengthRow) {
  // Aligned to 4 because the wire format consists of 32-bit words. The declared length of 10 is
  // not a whole number of words and is far below cuMinVectorLength (64).
  alignas(4) char buf[12] = {};
  char* response = nullptr;
  int length = 0;
  EXPECT_EQ(engine->executeWorkitem(buf, 10, &response, &length), 12);
  ASSERT_NE(response, nullptr);
  // The caller owns the response and frees it with delete[], so it is parsed before it is
  // released.
  answer = QelDvParsedVector::parse(response, std::size_t(length));
  delete[] response;
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.retCode, 12u);
  // This is cuRejectedInputReason. The input was refused as data, before any instruction could
  // supply a reason from the table.
  EXPECT_EQ(answer.reason, 0x8000u);
  const std::vector<std::string> rows = retCodeRows();
  ASSERT_EQ(rows.size(), 1u);
  // The row is matched in pieces, code and reason first and then the text, so whatever stands
  // around them is left open.
  EXPECT_NE(rows[0].find("12/0x8000/"), std::string::npos) << rows[0];
  EXPECT_NE(rows[0].find("INVALID WORKITEM DATA LENGTH"), std::string::npos) << rows[0];
  // The next work item starts clean.
  EXPECT_EQ(engine->Qel_Ins_Footprint("next"), 0);
}

// The response and length pointers are null as well, so the call must report the failure through
// its return value alone.
TEST_F(FacadeTest, NullWorkItemHasNoMain) {
  EXPECT_EQ(engine->executeWorkitem(nullptr, 0, nullptr, nullptr), 12);
}

TEST_F(FacadeTest, MainWithConfigurationBracketAndAnUnsupportedInstruction) {
  B b;
  b.procedure("MAIN");
  b.record(P::instFootprint, textWords("deck 1"));
  b.record(P::instUpdateConfiguration, {2, b.str("SRC")});
  b.record(P::instStartProcessing, {});
  b.record(P::instCompleteConfiguration, {});
  // The single row comes from StartProcessing. The footprint and the two bracket instructions add
  // none, and the work item ends with that row's code, 8.
  EXPECT_EQ(run(b), 8);
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.retCode, 8u);
  EXPECT_EQ(answer.reason, 0x10a8u);
  const std::vector<std::string> rows = retCodeRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], "8/0x10a8/Unsupported instruction");
  const auto* t = answer.table(DV::OutMsg::cuRetCodeTableId);
  // Cell 2 names the procedure that was running, prefixed with BIN-WORKITEM, and cell 5 names the
  // instruction that was refused.
  EXPECT_EQ(answer.text(t->rows[0].cells[2]), "BIN-WORKITEM.MAIN");
  EXPECT_EQ(answer.text(t->rows[0].cells[5]), "StartProcessing");
  // The bracket ran: the source exists and no update is open; the context is clean again.
  ASSERT_NE(structure()->locateConfigSource("SRC"), nullptr);
  EXPECT_EQ(structure()->getUpdateConfigSource(), nullptr);
  EXPECT_EQ(engine->getContext().getRetCode(), 0u);
  EXPECT_EQ(engine->getContext().getInpMsg(), nullptr);
  EXPECT_FALSE(engine->getContext().isRunningGlobalProcedure());
}

TEST_F(FacadeTest, VectorWithoutMainEndsWith12AndProcedureNotFound) {
  B b;
  b.procedure("OTHER");
  b.record(P::instCompleteConfiguration, {});
  // The vector itself is readable, so the reason comes from the reason table, unlike the 0x8000 of
  // rejected data. What fails is finding the entry point, which is looked up by the name MAIN.
  EXPECT_EQ(run(b), 12);
  EXPECT_EQ(answer.reason, 0x1030u);
}

TEST_F(FacadeTest, ConfigurationOperationsReportTheirStates) {
  EXPECT_EQ(engine->Qel_Ins_Complete_Configuration(), 8);  // none open
  EXPECT_EQ(engine->Qel_Ins_Update_Configuration("A", 2), 0);
  EXPECT_EQ(engine->Qel_Ins_Update_Configuration("B", 2), 8);  // still set
  // A refused second update must not replace the open one: A stays the source being updated.
  EXPECT_EQ(structure()->getUpdateConfigSource(), structure()->locateConfigSource("A"));
  EXPECT_EQ(engine->Qel_Ins_Delete_Configuration("A"), 0);  // ends the update first
  EXPECT_EQ(structure()->getUpdateConfigSource(), nullptr);
  EXPECT_EQ(structure()->locateConfigSource("A"), nullptr);
  EXPECT_EQ(engine->Qel_Ins_Delete_Configuration("A"), 4);  // not found
  // Instructions the engine does not carry out yet answer as unsupported.
  EXPECT_EQ(engine->Qel_Ins_Create_Resource("R"), 8);
}

TEST_F(FacadeTest, SelectionOperationsCarryOverAndArraysRunPerElement) {
  make("A/x");
  make("A/y");
  make("B");
  EXPECT_EQ(engine->Qel_Ins_Clear_Resource_Selection(), 4);  // already empty
  // Writable arrays, because the structure holds char* elements and a string literal does not
  // convert to that.
  char n1[] = "A/*", n2[] = "Nothing";
  char* names[] = {n1, n2};
  Qel_String_Array_Structure arr{2, names};
  EXPECT_EQ(engine->Qel_Ins_Add_By_Name(&arr), 4);  // the second name matches nothing
  EXPECT_EQ(engine->getContext().getSelectedResources().size(), 2u);
  // With a count of zero the null element pointer must not be followed, and the call succeeds
  // without doing anything.
  Qel_String_Array_Structure none{0, nullptr};
  EXPECT_EQ(engine->Qel_Ins_Add_By_Name(&none), 0);
  std::vector<std::string> seen;
  // The callback captures nothing and receives the vector through the untyped pointer. Two visits
  // returning 1 each give 1 and not the sum 2, and a non-zero return does not stop the iteration.
  EXPECT_EQ(engine->forEachSelectedResource(
                [](QelResource* r, void* p) {
                  static_cast<std::vector<std::string>*>(p)->push_back(QelImmStr::getText(r->getId().getHandle()).c_str());
                  return 1;
                },
                &seen),
            1);
  EXPECT_EQ(seen.size(), 2u);
  // Emptied first so that the count below is exact: a heading, one line for each of the two
  // selected resources and the END line make 4.
  cv_traces.clear();
  EXPECT_EQ(engine->Qel_Debug_Dump_Selection(), 0);
  ASSERT_EQ(cv_traces.size(), 4u);
  EXPECT_EQ(cv_traces.front(), "ZOLME-PCODE resource selection dump: 2");
  EXPECT_EQ(cv_traces.back(), "ZOLME-PCODE resource selection dump: END");
  // The selection persists from one facade call to the next until the work item ends.
  EXPECT_EQ(engine->Qel_Ins_End_Workitem(nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(engine->getContext().getSelectedResources().empty());
}

// A timeout that counts its firing.
struct CountingTimeout : QelTimeout {
  CountingTimeout(const QelTime::Stamp& at, int* fired)
      : QelTimeout(at.getDate(), at.getTime(), at.getDate(), at.getTime(), static_cast<QelImmStr::Handle*>(nullptr)),
        iv_pFired(fired) {}
  // The timeout is a local variable of the test, so firing only counts and must not delete the
  // object.
  void processTimeout() override { ++*iv_pFired; }
  int* iv_pFired;
};

TEST_F(FacadeTest, DueTimeoutsFireWhenTheBridgeAsks) {
  // The test clock is moved 60000 ms ahead, read into the stamp and moved back, which makes the
  // timeout due exactly one minute from now.
  cv_nowMS += 60000;
  QelTime::Stamp at;
  at.setToCurrentGMT();
  cv_nowMS -= 60000;
  int fired = 0;
  CountingTimeout t(at, &fired);
  structure()->addTimeout(&t);
  EXPECT_EQ(engine->Qel_Ins_End_Workitem(nullptr, nullptr, nullptr), 0);  // evaluates, not due
  EXPECT_EQ(fired, 0);
  EXPECT_FALSE(structure()->isEvaluateTimeoutsSet());
  // The return value is 0 whether or not something fires, as the later call shows, so only the
  // counter tells the two cases apart.
  EXPECT_EQ(engine->evaluateDueTimeouts(), 0);
  EXPECT_EQ(fired, 0);
  cv_nowMS += 60000;  // now due, yet nothing in the structure notices by itself
  EXPECT_FALSE(structure()->isEvaluateTimeoutsSet());
  EXPECT_EQ(engine->evaluateDueTimeouts(), 0);
  EXPECT_EQ(fired, 1);
  // Firing also takes the timeout out of the structure; it was the only one added here.
  EXPECT_EQ(structure()->getEarliestTimeout(), nullptr);
}

}  // namespace

namespace {

// At namespace scope because the publisher callback is a plain function that receives only the
// buffer. It keeps its contents between tests, so the test clears it first.
std::vector<std::string> gPublished;
// Reads the buffer as a zero-terminated string, so the message data has to include the terminator.
void publishDouble(void* buffer) { gPublished.emplace_back(static_cast<const char*>(buffer)); }

TEST_F(FacadeTest, OnlyEventMessagesWithDataReachThePublisherAtTheEndOfAWorkItem) {
  gPublished.clear();
  qelInstallBridgeCallbacks(&publishDouble, nullptr);
  using M = Qel_ZOLME::Context::OutMsg;
  auto add = [&](M::ContentsType type, const char* text) {
    auto* m = new M;
    m->type = type;
    // The extra 1 copies the terminating zero: "event-1" has 7 characters and gives 8 bytes of
    // data.
    if (text) m->data.assign(text, text + std::strlen(text) + 1);
    // The context takes the message over and destroys it, at the end of the work item or in a
    // reset, so nothing here deletes it.
    engine->getContext().addAgentProxyOutMsg(m);
  };
  add(M::EVENTS, "event-1");
  add(M::ORDERS, "orders");
  add(M::MESSAGES, "messages");
  add(M::EVENTS, nullptr);  // no data
  add(M::EVENTS, "event-2");
  EXPECT_EQ(engine->Qel_Ins_End_Workitem(nullptr, nullptr, nullptr), 0);
  // Of five messages two arrive, in the order they were added. The others are dropped for their
  // type or for having no data, yet they leave the queue too.
  EXPECT_EQ(gPublished, (std::vector<std::string>{"event-1", "event-2"}));
  EXPECT_EQ(engine->getContext().getNumberOfAgentProxyOutMsgs(), 0u);
  // A reset destroys what is left without publishing.
  add(M::EVENTS, "dropped");
  engine->getContext().reset();
  EXPECT_EQ(gPublished.size(), 2u);
  EXPECT_EQ(engine->getContext().getNumberOfAgentProxyOutMsgs(), 0u);
  // The callbacks outlive the engine object, so they are removed here; otherwise events of later
  // tests would still reach publishDouble.
  qelInstallBridgeCallbacks(nullptr, nullptr);
  publish_events(const_cast<char*>("nobody listens"));  // without a bridge nothing happens
  EXPECT_EQ(gPublished.size(), 2u);
}

}  // namespace

namespace {

TEST_F(FacadeTest, SoftwareAgentsAreDefinedSelectedAndLinked) {
  QelResource* r = make("R");
  // The role must exist before the link below, which finds it by name.
  structure()->createRole("Automater", 1, 0);
  EXPECT_EQ(engine->defineSoftwareAgent("Agent1"), 0);
  QelResource* agent = engine->findResource("Agent1");
  ASSERT_NE(agent, nullptr);
  ASSERT_NE(agent->castToAgent(), nullptr);
  EXPECT_EQ(agent->getConfigSource(), structure()->locateConfigSource("ExternalAgents"));
  EXPECT_EQ(engine->getContext().getSelectedAgents().size(), 1u);
  // Defining the same name again finds the existing agent, and the pointer comparison shows that
  // it was not replaced.
  EXPECT_EQ(engine->defineSoftwareAgent("Agent1"), 0);  // kept
  EXPECT_EQ(engine->findResource("Agent1"), agent);
  // Link R to the agent under two roles, the second unknown: the first link stays.
  EXPECT_EQ(engine->Qel_Ins_Clear_Resource_Selection(), 0);
  char n[] = "R";
  char* names[] = {n};
  Qel_String_Array_Structure res{1, names};
  EXPECT_EQ(engine->Qel_Ins_Add_By_Name(&res), 0);
  char r1[] = "Automater", r2[] = "Unknown";
  char* roles[] = {r1, r2};
  Qel_String_Array_Structure arr{2, roles};
  // Links the selected resource R to the selected agent, once per role. Clearing the resource
  // selection did not touch the agent selection, so Agent1 is still chosen here.
  EXPECT_EQ(engine->Qel_Ins_Link_To_Agent(&arr), 8);
  EXPECT_TRUE(r->isLinkedWithAgent(structure()->locateRole("Automater"), agent->castToAgent()));
  Qel_String_Array_Structure none{0, nullptr};
  EXPECT_EQ(engine->Qel_Ins_Link_To_Agent(&none), 0);
  EXPECT_EQ(engine->Qel_Ins_Clear_Agent_Selection(), 0);
  EXPECT_EQ(engine->Qel_Ins_Link_To_Agent(&arr), 4);  // no agents selected
  // R exists as a resource, so the 8 comes from its kind and not from a failed lookup.
  EXPECT_EQ(engine->Qel_Ins_Select_Agent("R"), 8);     // not an agent
  EXPECT_EQ(engine->Qel_Ins_Select_Agent("Agent1"), 0);
}

}  // namespace
