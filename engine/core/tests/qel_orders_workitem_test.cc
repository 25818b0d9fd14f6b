// The road of an order through work items only: a role with its orders, the daemon's software
// agent, a resource linked to it under the role, SendOrder at the end of a work item into the
// agent queue and the response's orders table, and the Disconnect order with its parameter
// block once the resource is deleted; a request with the notify modifier told to the bridge, and
// a request on a group propagated over "HasMember" to its members.
#include <string>
#include <vector>

#include "engine/agent/qel_agent_proxy.h"
#include "engine/core/qel_bridge_callbacks.h"
#include "engine/core/tests/core_fixture.h"

namespace {

class OrdersWorkitemTest : public CoreTest {
 protected:
  // The bridge's object text: never read as an address by the engine.
  static constexpr const char* cszPointer = "0x7f3a5c001230 NRV.ManagedResource R";

  static B mainOf() {
    B b;
    b.procedure("MAIN");
    return b;
  }
  std::string rows() const { return ::testing::PrintToString(retCodeRows()); }

  void definePolicy() {
    B b = mainOf();
    b.record(P::instUpdateConfiguration, {1, b.str("POLICY")});
    b.record(P::instAddAgentRole, {b.str("ClusterManager"), 0, 0x1000, 0});
    b.record(P::instAddAgentOrder,
             {b.str("ClusterManager"), 1, 0, 0, b.str("Online"), 1, b.str("config/pointer"), 0});
    b.record(P::instAddAgentOrder, {b.str("ClusterManager"), 0x1000, 0, 0, b.str("Disconnect"), 0, 0});
    b.record(P::instCompleteConfiguration, {});
    ASSERT_EQ(run(b), 0) << rows();
    ASSERT_EQ(engine->defineSoftwareAgent("DROMA_Agent/AGT"), 0);

    B r = mainOf();
    r.record(P::instUpdateConfiguration, {1, r.str("POLICY")});
    r.record(P::instCreateResource, {r.str("R")});
    r.record(P::instSetTxtVariable, {1, r.str("config/pointer"), r.str(cszPointer)});
    r.record(P::instSelectAgentByName, {r.str("DROMA_Agent/AGT")});
    r.record(P::instLinkToAgent, {1, r.str("ClusterManager")});
    r.record(P::instCompleteConfiguration, {});
    ASSERT_EQ(run(r), 0) << rows();
    ASSERT_TRUE(drain().empty());
  }
};

TEST_F(OrdersWorkitemTest, SendOrderReachesTheQueueAndTheResponseAndDeletionDisconnects) {
  definePolicy();
  QelResource* r = structure()->locateResource("R");
  ASSERT_NE(r, nullptr);
  QelAgent::Role* role = structure()->locateRole("ClusterManager");
  ASSERT_NE(role, nullptr);
  EXPECT_TRUE(r->isLinkedWithAgent(role, g_pDromaAgent));

  B send = mainOf();
  send.record(P::instAddByName, {1, send.str("R")});
  send.record(P::instSendOrder, {send.str("ClusterManager"), 1});
  ASSERT_EQ(run(send), 0) << rows();
  const std::string parameter = std::string("config/pointer=") + cszPointer;
  EXPECT_EQ(orderRows(), std::vector<std::string>{"DROMA_Agent/AGT R ClusterManager 1 [" + parameter + "]"});
  EXPECT_EQ(drain(), std::vector<std::string>{"ClusterManager/1/R/" + parameter});

  // Nothing pending: the next work item harvests nothing.
  ASSERT_EQ(run(mainOf()), 0) << rows();
  EXPECT_TRUE(orderRows().empty());
  EXPECT_TRUE(drain().empty());

  B del = mainOf();
  del.record(P::instAddByName, {1, del.str("R")});
  del.record(P::instDestroyResource, {});
  ASSERT_EQ(run(del), 0) << rows();
  EXPECT_EQ(structure()->locateResource("R"), nullptr);
  EXPECT_EQ(orderRows(), std::vector<std::string>{"DROMA_Agent/AGT R ClusterManager 4096 [" + parameter + "]"});
  EXPECT_EQ(drain(), std::vector<std::string>{"ClusterManager/1000/R/" + parameter});
  // The disconnected link went with its harvest.
  EXPECT_TRUE(role->getAgents().empty());
}

TEST_F(OrdersWorkitemTest, NotifiedRequestsAndPropagationToMembers) {
  cv_requestNotifications.clear();
  qelInstallBridgeCallbacks(nullptr, &notifyRequestDouble);
  definePolicy();
  B b = mainOf();
  b.record(P::instUpdateConfiguration, {1, b.str("POLICY")});
  b.record(P::instAddRequestPropagation, {b.str("desiredStatus"), 1, b.str("HasMember"), 0, 0, 1});
  for (const char* m : {"M1", "M2"}) b.record(P::instCreateResource, {b.str(m)});
  b.record(P::instCreateResource, {b.str("G")});
  b.record(P::instAddRelationship, {b.str("HasMember"), b.str("M1")});
  b.record(P::instAddRelationship, {b.str("HasMember"), b.str("M2")});
  b.record(P::instCompleteConfiguration, {});
  // The request on R asks for the bridge's notification when it is placed.
  b.record(P::instClearResourceSelection, {});
  b.record(P::instAddByName, {1, b.str("R")});
  b.record(P::instAddRequest, {b.str("desiredStatus"), b.str("operator"), 1, 7,
                               unsigned(QelAgent::Request::modNotifyDromaAdd), 0, 0, 0, 0, 0, 0});
  b.record(P::instClearResourceSelection, {});
  b.record(P::instAddByName, {1, b.str("G")});
  b.record(P::instAddRequest, {b.str("desiredStatus"), b.str("operator"), 1, 5, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(run(b), 0) << rows();
  qelInstallBridgeCallbacks(nullptr, nullptr);
  ASSERT_EQ(cv_requestNotifications.size(), 1u) << ::testing::PrintToString(cv_requestNotifications);
  EXPECT_EQ(cv_requestNotifications[0], std::string(cszPointer) + " 7 1 operator 20000000");
  // The members hold the group's winning vote of order 1; the group's own number carries the
  // owner bit.
  const std::string descriptor = std::string("request/desiredStatus/") + '\x01';
  for (const char* m : {"M1", "M2"}) {
    QelResource* member = structure()->locateResource(m);
    ASSERT_NE(member, nullptr);
    EXPECT_NE(member->getVarInt(descriptor.c_str()), 0u) << m;
    EXPECT_EQ(member->getVarInt("request/desiredStatus"), 1u) << m;
  }
  EXPECT_EQ(structure()->locateResource("G")->getVarInt("request/desiredStatus"), 0x80000001u);
}

}  // namespace
