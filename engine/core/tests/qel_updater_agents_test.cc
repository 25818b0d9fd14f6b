// The updater's role, order, outside-agent, timer, message, variable-history and time-reference
// instructions run from work items: what they define, the configuration bracket around them and
// the reports of each check.
#include <algorithm>
#include <string>
#include <vector>

#include "engine/agent/qel_agent_proxy.h"
#include "engine/core/tests/core_fixture.h"
#include "engine/model/qel_resource_message.h"
#include "engine/model/qel_resource_timer.h"
#include "engine/model/qel_variable_history_map.h"

namespace {

// An agent inside the engine (as a group is): not an agent proxy.
class InternalAgent : public QelResourceInstance, public QelAgent {
 public:
  InternalAgent() : QelResourceInstance(static_cast<QelConfig::Source*>(nullptr)) {}
  static void* operator new(std::size_t size) { return ::operator new(size); }
  static void operator delete(void* p) { ::operator delete(p); }
  QelAgent* castToAgent() override { return this; }
  QelResource* castToResource() override { return this; }
};

class UpdaterAgentsTest : public CoreTest {
 protected:
  QelStructure& s() { return *structure(); }
  static B mainOf(const char* source = "SRC") {
    B b;
    b.procedure("MAIN");
    b.record(P::instUpdateConfiguration, {1, b.str(source)});
    return b;
  }
  static B plain() {
    B b;
    b.procedure("MAIN");
    return b;
  }
  std::string row(unsigned rc, DV::RetCodeReason reason, const std::string& text = "") const {
    return rowOf(rc, reason, text);
  }
  bool reported(const std::string& r) const {
    const auto rows = retCodeRows();
    return std::find(rows.begin(), rows.end(), r) != rows.end();
  }
  std::string rows() const { return ::testing::PrintToString(retCodeRows()); }
  static std::string textOf(QelImmStr::Handle* h) { return h ? QelImmStr::getText(h).c_str() : ""; }
  // Role "CM" (disconnect order 0x1000) and the resources named, in update "SRC".
  void defineRoleAndResources(std::vector<const char*> ids) {
    B b = mainOf();
    b.record(P::instAddAgentRole, {b.str("CM"), 0, 0x1000, 0});
    for (const char* id : ids) b.record(P::instCreateResource, {b.str(id)});
    b.record(P::instCompleteConfiguration, {});
    ASSERT_EQ(run(b), 0) << rows();
  }
};

TEST_F(UpdaterAgentsTest, RolesAndOrdersAreDefinedUpdatedAndRemoved) {
  B b = mainOf();
  // The required trigger does not exist yet: a broken dependency.
  b.record(P::instAddAgentRole, {b.str("ClusterManager"), 0, 0x1000, b.str("NeedsMe")});
  b.record(P::instAddAgentOrder, {b.str("ClusterManager"), 1, 0xFFFFFFFE, 0, b.str("Online"), 1,
                                  b.str("config/pointer"), 1, b.str("order/reset")});
  // The same order again: updated, not duplicated; declared again, it has the variables this
  // declaration names.
  b.record(P::instAddAgentOrder, {b.str("ClusterManager"), 1, 0x0000FFFF, b.str("LOCKREQ"), b.str("Online!"), 1,
                                  b.str("config/pointer"), 0});
  b.record(P::instAddAgentOrder, {b.str("ClusterManager"), 0x1000, 0, 0, b.str("Disconnect"), 0, 0});
  b.record(P::instAddAgentOrder, {b.str("Nobody"), 2, 0, 0, 0, 0, 0});
  b.record(P::instCompleteConfiguration, {});
  b.record(P::instAddAgentOrder, {b.str("ClusterManager"), 4, 0, 0, 0, 0, 0});
  run(b);
  EXPECT_TRUE(reported(row(8, DV::rsnRoleNotFound, "Nobody"))) << rows();
  EXPECT_TRUE(reported(row(8, DV::rsnConfigurationUpdateModeIsNotSet))) << rows();

  QelAgent::Role* role = s().locateRole("ClusterManager");
  ASSERT_NE(role, nullptr);
  EXPECT_EQ(role->getConfigSource(), s().locateConfigSource("SRC"));
  EXPECT_EQ(role->getDisconnectOrderId(), 0x1000u);
  EXPECT_FALSE(role->isShared());
  EXPECT_EQ(role->getNumberOfBrokenTriggerDependencies(), 1u);
  ASSERT_EQ(role->getOrders().size(), 2u);
  QelAgent::Order* online = role->locateOrder(1);
  ASSERT_NE(online, nullptr);
  EXPECT_EQ(online->getCounterMask(), 0x0000FFFFu);
  EXPECT_EQ(textOf(online->getDescription()), "Online!");
  EXPECT_TRUE(online->isLockable());
  EXPECT_EQ(textOf(online->getLockRequestId()), "LOCKREQ");
  ASSERT_EQ(online->getOrderVariables().size(), 1u);
  EXPECT_EQ(textOf(online->getOrderVariables()[0].getHandle()), "config/pointer");
  EXPECT_TRUE(online->getResetVariables().empty());
  EXPECT_EQ(role->locateOrder(4), nullptr);
  // Order 0x1000 is named by the character of code 0, kept with its length.
  IString id;
  role->locateOrder(0x1000)->getConfigObjectId(id);
  EXPECT_EQ(std::string(id.c_str(), id.length()), std::string("ClusterManager::\0", 17));

  B r = plain();
  r.record(P::instRemoveAgentOrder, {r.str("Nobody"), 1});
  r.record(P::instRemoveAgentOrder, {r.str("ClusterManager"), 4096 + 1});
  r.record(P::instRemoveAgentOrder, {r.str("ClusterManager"), 1});
  EXPECT_EQ(run(r), 8);
  EXPECT_EQ(retCodeRows(), (std::vector<std::string>{row(4, DV::rsnRoleNotFound, "Nobody"),
                                                      row(8, DV::rsnOrderNotFound, "ClusterManager(4097)")}));
  EXPECT_EQ(role->locateOrder(1), nullptr);
  EXPECT_NE(role->locateOrder(0x1000), nullptr);

  B d = plain();
  d.record(P::instRemoveAgentRole, {d.str("ClusterManager")});
  d.record(P::instRemoveAgentRole, {d.str("ClusterManager")});
  EXPECT_EQ(run(d), 4);
  EXPECT_EQ(retCodeRows(), std::vector<std::string>{row(4, DV::rsnRoleNotFound, "ClusterManager")});
  EXPECT_EQ(s().locateRole("ClusterManager"), nullptr);
}

TEST_F(UpdaterAgentsTest, ConfigurationBracket) {
  B b = plain();
  b.record(P::instUpdateConfiguration, {1, b.str("A")});
  b.record(P::instUpdateConfiguration, {2, b.str("B")});
  EXPECT_EQ(run(b), 8);
  EXPECT_EQ(retCodeRows(), std::vector<std::string>{row(8, DV::rsnConfigurationUpdateModeIsStillSet)});
  ASSERT_NE(s().getUpdateConfigSource(), nullptr);
  EXPECT_EQ(s().getUpdateConfigSource(), s().locateConfigSource("A"));

  // Deleting the source being updated ends the update: a definition after it is refused.
  B d = plain();
  d.record(P::instDeleteConfiguration, {d.str("A")});
  d.record(P::instCreateResource, {d.str("R")});
  d.record(P::instCompleteConfiguration, {});
  d.record(P::instDeleteConfiguration, {d.str("A")});
  EXPECT_EQ(run(d), 8);
  EXPECT_EQ(retCodeRows(), (std::vector<std::string>{row(8, DV::rsnConfigurationUpdateModeIsNotSet),
                                                      row(8, DV::rsnConfigurationUpdateModeIsNotSet),
                                                      row(4, DV::rsnConfigurationSourceNotFound, "A")}));
  EXPECT_EQ(s().getUpdateConfigSource(), nullptr);
  EXPECT_EQ(s().locateResource("R"), nullptr);
}

TEST_F(UpdaterAgentsTest, DisconnectAgentSetsTheProxysLinksAndRefusesInternalAgents) {
  defineRoleAndResources({"R"});
  auto* g = new InternalAgent();
  ASSERT_EQ(s().addResource(g, "G"), 1);

  B b = plain();
  b.record(P::instCreateAgent, {b.str("P")});
  b.record(P::instClearResourceSelection, {});
  b.record(P::instAddByName, {1, b.str("R")});
  b.record(P::instLinkToAgent, {1, b.str("CM")});
  // Only a plain resource selected: no agent.
  b.record(P::instDisconnectAgent, {5, b.str("gone")});
  EXPECT_EQ(run(b), 4);
  EXPECT_EQ(retCodeRows(), std::vector<std::string>{row(4, DV::rsnNoAgentsSelected)});
  QelResource* r = s().locateResource("R");
  QelResource* p = s().locateResource("P");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->castToAgent()->castToProxy(), nullptr);
  EXPECT_EQ(p->getConfigSource(), s().locateConfigSource("ExternalAgents"));
  EXPECT_TRUE(r->isLinkedWithAgent(s().locateRole("CM"), p->castToAgent()));
  EXPECT_EQ(r->getVarInt("agent/CM/disconnected"), 0u);

  B d = plain();
  d.record(P::instAddByName, {2, d.str("P"), d.str("G")});
  d.record(P::instDisconnectAgent, {7, d.str("down")});
  EXPECT_EQ(run(d), 8);
  EXPECT_EQ(retCodeRows(), std::vector<std::string>{row(8, DV::rsnInternalAgentSelected, "G")});
  EXPECT_EQ(r->getVarInt("agent/CM/disconnected"), 7u);
  EXPECT_STREQ(r->getVarStr("agent/CM/disconnected"), "down");

  // A later disconnect overwrites the earlier state.
  B again = plain();
  again.record(P::instAddByName, {1, again.str("P")});
  again.record(P::instDisconnectAgent, {9, again.str("again")});
  EXPECT_EQ(run(again), 0) << rows();
  EXPECT_EQ(r->getVarInt("agent/CM/disconnected"), 9u);
}

TEST_F(UpdaterAgentsTest, LinkingStopsAtAnUnknownRoleAndKeepsEarlierLinks) {
  defineRoleAndResources({"R1", "R2"});
  B b = plain();
  b.record(P::instCreateAgent, {b.str("P")});
  b.record(P::instClearResourceSelection, {});
  b.record(P::instAddByName, {2, b.str("R1"), b.str("R2")});
  b.record(P::instLinkToAgent, {2, b.str("CM"), b.str("Nope")});
  EXPECT_EQ(run(b), 8);
  EXPECT_EQ(retCodeRows(), std::vector<std::string>{row(8, DV::rsnRoleNotFound, "Nope")});
  QelAgent* p = s().locateResource("P")->castToAgent();
  QelAgent::Role* cm = s().locateRole("CM");
  // Resources are visited in selection order; exactly one got its link before the stop.
  const unsigned linked = unsigned(s().locateResource("R1")->isLinkedWithAgent(cm, p)) +
                          unsigned(s().locateResource("R2")->isLinkedWithAgent(cm, p));
  EXPECT_EQ(linked, 1u);
  EXPECT_EQ(p->getNumberOfLinks(), 1u);

  // The agent-resources scope: a row per selected agent, a block per link.
  B q = plain();
  q.record(P::instSelectAgentByName, {q.str("P")});
  q.record(P::instQueryData, descriptor(1, 0x80000301, {0x6021, 0x6041}, {0x1011, 0x6011}));
  ASSERT_EQ(run(q), 0) << rows();
  const auto* t = answer.table(1);
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->rows.size(), 1u);
  EXPECT_EQ(answer.text(t->rows[0].cells[0]), "P");
  EXPECT_EQ(answer.text(t->rows[0].cells[1]), "XAgent");
  ASSERT_EQ(t->rows[0].blocks.size(), 1u);
  EXPECT_EQ(answer.text(t->rows[0].blocks[0][1]), "CM");
  B none = plain();
  none.record(P::instQueryData, descriptor(1, 0x80000301, {0x6021, 0x6041}, {0x1011, 0x6011}));
  EXPECT_EQ(run(none), 4);
  EXPECT_EQ(retCodeRows(), std::vector<std::string>{row(4, DV::rsnNoAgentsSelected)});

  // Unlinking: an unknown role is a warning and the next role follows; a missing link is named.
  B u = plain();
  u.record(P::instSelectAgentByName, {u.str("P")});
  u.record(P::instAddByName, {2, u.str("R1"), u.str("R2")});
  u.record(P::instUnlinkFromAgent, {2, u.str("Nope"), u.str("CM")});
  EXPECT_EQ(run(u), 4);
  const auto got = retCodeRows();
  ASSERT_EQ(got.size(), 3u) << rows();
  EXPECT_EQ(got[0], row(4, DV::rsnRoleNotFound, "Nope"));
  EXPECT_TRUE(reported(row(4, DV::rsnAgentLinkNotFound, "R1 -> CM(P)")) ||
              reported(row(4, DV::rsnAgentLinkNotFound, "R2 -> CM(P)")))
      << rows();
  EXPECT_EQ(p->getNumberOfLinks(), 0u);
}

TEST_F(UpdaterAgentsTest, TimersMessagesHistoriesAndTimeReferences) {
  B b = mainOf();
  b.record(P::instCreateResource, {b.str("R")});
  b.record(P::instCreateTimer, {b.str("T1"), b.str("tick"), b.str("NoProc"), b.str("delay"), 0, 0, 0,
                                b.str("Missing"), 1});
  // Defined again: the new description, modifiers and resource.
  b.record(P::instCreateTimer, {b.str("T2"), 0, b.str("NoProc"), 0, 0, 0, 0, b.str("R"), 0});
  b.record(P::instCreateTimer, {b.str("T2"), b.str("again"), b.str("NoProc"), 0, 0, 0, 0, b.str("R"), 2});
  b.record(P::instAddMessage, {b.str("M1"), b.str("first text"), 0});
  b.record(P::instAddMessage, {b.str("M1"), b.str("second text"), 1, b.str("Operator")});
  b.record(P::instAddMessage, {b.str("M2"), b.str("two"), 1, b.str("Operator")});
  b.record(P::instLoadMessage, {1, 7});
  b.record(P::instAddVariableHistory, {b.str("state"), 2, 1, b.str("one %TEXT%"), 2, b.str("two")});
  b.record(P::instCompleteConfiguration, {});
  b.record(P::instLoadMessage, {0});
  b.record(P::instSetTimeRef, {b.str("EST"), b.str("eastern"), 0});
  run(b);
  const auto got = retCodeRows();
  EXPECT_EQ(std::count(got.begin(), got.end(), row(4, DV::rsnProcedureNotFound, "NoProc")), 3) << rows();
  EXPECT_TRUE(reported(row(4, DV::rsnTimerResourceNotFound, "Missing"))) << rows();
  EXPECT_TRUE(reported(row(4, DV::rsnNoMessageClassesDefined, "M1"))) << rows();
  // LoadMessage checks the mode only.
  EXPECT_EQ(std::count(got.begin(), got.end(), row(8, DV::rsnConfigurationUpdateModeIsNotSet)), 1) << rows();

  QelResource::Timer* t1 = s().locateTimer("T1");
  ASSERT_NE(t1, nullptr);
  EXPECT_TRUE(t1->isBroken());
  EXPECT_TRUE(t1->isPermanent());
  EXPECT_EQ(textOf(t1->getActionId(0)), "NoProc");
  EXPECT_EQ(t1->getAction(0), nullptr);
  QelResource::Timer* t2 = s().locateTimer("T2");
  ASSERT_NE(t2, nullptr);
  EXPECT_EQ(textOf(t2->getDescription().getHandle()), "again");
  EXPECT_EQ(t2->getModifiers(), 2u);
  EXPECT_EQ(t2->getVariableResource(), s().locateResource("R"));
  EXPECT_EQ(t2->getConfigSource(), s().locateConfigSource("SRC"));

  QelResource::Message* m1 = s().locateMessage("M1");
  ASSERT_NE(m1, nullptr);
  EXPECT_EQ(textOf(m1->getText().getHandle()), "first text");
  EXPECT_TRUE(m1->hasClass("Operator"));
  QelVariable::HistoryMap* map = s().locateVariableHistoryMap(s().locateHandle("state"));
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(map->getNumberOfMessages(), 2u);
  ASSERT_NE(s().locateTimeRef("EST"), nullptr);

  B r = plain();
  r.record(P::instRemoveMessage, {2, r.str("M1"), r.str("M3")});
  r.record(P::instDestroyTimer, {r.str("T1")});
  r.record(P::instDestroyTimer, {r.str("T1")});
  r.record(P::instRemoveVariableHistory, {r.str("state"), 2, 1, 3});
  r.record(P::instRemoveTimeRef, {r.str("EST")});
  r.record(P::instRemoveTimeRef, {r.str("EST")});
  EXPECT_EQ(run(r), 4);
  EXPECT_EQ(retCodeRows(), (std::vector<std::string>{row(4, DV::rsnMessageNotFound, "M3"),
                                                      row(4, DV::rsnTimerNotFound, "T1"),
                                                      row(4, DV::rsnVariableHistoryNotFound, "state: 3"),
                                                      row(4, DV::rsnTimeRefNotFound, "EST")}));
  EXPECT_EQ(s().locateMessage("M1"), nullptr);
  EXPECT_NE(s().locateMessage("M2"), nullptr);
  EXPECT_EQ(s().locateTimer("T1"), nullptr);
  EXPECT_EQ(map->getNumberOfMessages(), 1u);
  EXPECT_EQ(s().locateTimeRef("EST"), nullptr);

  // The last message removed destroys the map; the map is then unknown.
  B last = plain();
  last.record(P::instRemoveVariableHistory, {last.str("state"), 1, 2});
  last.record(P::instRemoveVariableHistory, {last.str("state"), 0});
  EXPECT_EQ(run(last), 4);
  EXPECT_EQ(retCodeRows(), std::vector<std::string>{row(4, DV::rsnVariableHistoryNotFound, "state")});
  EXPECT_EQ(s().locateVariableHistoryMap(s().locateHandle("state")), nullptr);
}

TEST_F(UpdaterAgentsTest, PropagationRulesAreAddedAndRemovedByTheirKey) {
  B b = mainOf();
  b.record(P::instAddRequestPropagation, {b.str("Online"), 1, b.str("HasMember"), 0, 0, 1});
  b.record(P::instAddRequestPropagation, {b.str("Online"), 1, b.str("DependsOn"), 1, 1, 2});
  b.record(P::instCompleteConfiguration, {});
  b.record(P::instAddRequestPropagation, {b.str("Online"), 2, b.str("HasMember"), 0, 0, 1});
  EXPECT_EQ(run(b), 8);
  EXPECT_EQ(retCodeRows(), std::vector<std::string>{row(8, DV::rsnConfigurationUpdateModeIsNotSet)});
  EXPECT_EQ(s().getNumberOfPropagations(), 1u);

  B r = plain();
  // Direction and sub-relationship flag are part of the key.
  r.record(P::instRemoveRequestPropagation, {r.str("Online"), 1, r.str("DependsOn"), 0, 1});
  r.record(P::instRemoveRequestPropagation, {r.str("Online"), 1, r.str("DependsOn"), 1, 1});
  r.record(P::instRemoveRequestPropagation, {r.str("Online"), 1, r.str("HasMember"), 0, 0});
  r.record(P::instRemoveRequestPropagation, {r.str("Never"), 1, r.str("HasMember"), 0, 0});
  EXPECT_EQ(run(r), 4);
  EXPECT_EQ(retCodeRows(), (std::vector<std::string>{row(4, DV::rsnPropagationNotFound),
                                                      row(4, DV::rsnPropagationNotFound)}));
  // The rule went with its last descriptor.
  EXPECT_EQ(s().getNumberOfPropagations(), 0u);
}

TEST_F(UpdaterAgentsTest, DefinitionsDeclaredAgainInACompleteUpdateStay) {
  auto define = [this](const char* history) {
    B b;
    b.procedure("MAIN");
    b.record(P::instUpdateConfiguration, {2, b.str("SRC")});
    b.record(P::instAddAgentRole, {b.str("CM"), 0, 0, 0});
    b.record(P::instAddAgentOrder, {b.str("CM"), 1, 0, 0, 0, 0, 0});
    b.record(P::instAddMessage, {b.str("M"), b.str("text"), 1, b.str("Operator")});
    b.record(P::instCreateTimer, {b.str("T"), 0, b.str("NoProc"), 0, 0, 0, 0, 0, 0});
    b.record(P::instAddVariableHistory, {b.str("state"), 1, 1, b.str(history)});
    b.record(P::instCompleteConfiguration, {});
    run(b);
  };
  define("first");
  define("second");
  EXPECT_NE(s().locateRole("CM"), nullptr);
  ASSERT_NE(s().locateRole("CM"), nullptr);
  EXPECT_NE(s().locateRole("CM")->locateOrder(1), nullptr);
  EXPECT_NE(s().locateMessage("M"), nullptr);
  EXPECT_NE(s().locateTimer("T"), nullptr);
  QelVariable::HistoryMap* map = s().locateVariableHistoryMap(s().locateHandle("state"));
  ASSERT_NE(map, nullptr);
  int fInsert = 0;
  EXPECT_EQ(textOf(map->locateMessage(1, fInsert)), "second");
  // Not declared again: gone at the end of the next complete update.
  B empty;
  empty.procedure("MAIN");
  empty.record(P::instUpdateConfiguration, {2, empty.str("SRC")});
  empty.record(P::instCompleteConfiguration, {});
  ASSERT_EQ(run(empty), 0) << rows();
  EXPECT_EQ(s().locateRole("CM"), nullptr);
  EXPECT_EQ(s().locateMessage("M"), nullptr);
  EXPECT_EQ(s().locateTimer("T"), nullptr);
  EXPECT_EQ(s().locateVariableHistoryMap(s().locateHandle("state")), nullptr);
}

}  // namespace
