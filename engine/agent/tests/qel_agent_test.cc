// Agents, roles and orders, the order harvest into the agent queue and the response, agent
// proxies (pending orders, disconnection, kind changes, event out-messages).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/agent/qel_agent.h"
#include "engine/agent/qel_agent_proxy.h"
#include "engine/agent/qel_agent_queue.h"
#include "engine/core/qel_bridge_callbacks.h"
#include "engine/core/tests/core_fixture.h"
#include "engine/model/qel_resource_message.h"

namespace {

std::vector<std::string> gPublished;
void publishDouble(void* buffer) { gPublished.emplace_back(static_cast<const char*>(buffer), 4); }

class AgentTest : public CoreTest {
 protected:
  AgentTest() {
    gPublished.clear();
    cv_requestNotifications.clear();
    qelInstallBridgeCallbacks(&publishDouble, &notifyRequestDouble);
    role = structure()->createRole("ClusterManager", 0, 0x1000);
    online = role->createOrder(1, 0, "Online", nullptr);
    online->addOrderVariable("config/pointer");
    role->createOrder(0x1000, 0, "Disconnect", nullptr);
    proxy = static_cast<QelAgentProxy*>(structure()->createResource("DROMA_Agent/AGT", 1));
  }
  ~AgentTest() override { qelInstallBridgeCallbacks(nullptr, nullptr); }

  QelImmStr::Handle* h(const char* text) { return structure()->locateHandle(text); }
  QelResource* resource(const char* id, const char* pointer) {
    QelResource* r = structure()->createResource(id, 0);
    if (pointer) r->setVariable(QelImmStr("config/pointer", structure()->dictionary()).getHandle(), 0, pointer, 0, nullptr);
    return r;
  }
  // Ends the work item; the response goes to `answer`.
  void endWorkitem() {
    char* response = nullptr;
    int length = 0;
    EXPECT_EQ(engine->Qel_Ins_End_Workitem(&response, &length, nullptr), 0);
    answer = response ? QelDvParsedVector::parse(response, std::size_t(length)) : QelDvParsedVector();
    delete[] response;
  }
  QelAgent::Role* role;
  QelAgent::Order* online;
  QelAgentProxy* proxy;
};

TEST_F(AgentTest, SendOrderIsHarvestedIntoQueueAndResponseAndDeletionDisconnects) {
  EXPECT_EQ(g_pDromaAgent, static_cast<QelAgent*>(proxy));
  EXPECT_STREQ(QelImmStr::getText(proxy->getTypeId()).c_str(), "XAgent");
  QelImmStr::Handle* text = nullptr;
  proxy->getVariable(h("comms/address"), &text);
  EXPECT_STREQ(QelImmStr::getText(text).c_str(), "comms/address");

  // The bridge's pointer text travels as text; the engine never reads it as a pointer.
  const char* pointer = "0x5555deadbeef 1 2 3 4 5";
  QelResource* r = resource("R", pointer);
  r->linkToAgent(role, proxy);
  EXPECT_EQ(r->isOrderSupported(online), 1);
  r->sendOrder(online);
  endWorkitem();
  EXPECT_EQ(drain(), (std::vector<std::string>{std::string("ClusterManager/1/R/config/pointer=") + pointer}));
  EXPECT_EQ(orderRows(), (std::vector<std::string>{std::string("DROMA_Agent/AGT R ClusterManager 1 [config/pointer=") +
                                                   pointer + "]"}));
  EXPECT_EQ(proxy->getNumberOfPendingLinks(), 0u);

  // A pending order on a resource that goes yields only the disconnect order.
  r->sendOrder(online);
  r->getResourceFactory()->deleteResource(r);
  EXPECT_EQ(proxy->getNumberOfLinks(), 0u);
  endWorkitem();
  EXPECT_EQ(drain(), (std::vector<std::string>{std::string("ClusterManager/1000/R/config/pointer=") + pointer}));
  EXPECT_EQ(orderRows(), (std::vector<std::string>{std::string("DROMA_Agent/AGT R ClusterManager 4096 [config/pointer=") +
                                                   pointer + "]"}));
  // The disconnected link was deleted by the harvest and its role links with it.
  EXPECT_EQ(proxy->locateRoleLinks(role), nullptr);
  EXPECT_EQ(role->getAgents().size(), 0u);
  endWorkitem();
  EXPECT_TRUE(drain().empty());
}

TEST_F(AgentTest, HarvestedLockableOrdersLockTheWinningRequest) {
  QelAgent::Order* lockable = role->createOrder(2, 0, "Start", "Start");
  ASSERT_TRUE(lockable->isLockable());
  QelResource* r = resource("R", nullptr);
  r->linkToAgent(role, proxy);
  QelImmStr::Handle* text = nullptr;
  // No request wins: the lock counts from 1 with the text "Default"; each harvest adds one.
  for (unsigned expected : {1u, 2u}) {
    r->sendOrder(lockable);
    endWorkitem();
    EXPECT_EQ(drain().size(), 1u);
    EXPECT_EQ(r->getVariable(h("request/Start/lock"), &text), expected);
    EXPECT_STREQ(QelImmStr::getText(text).c_str(), "Default");
  }
  // An order without a lock request id leaves the lock alone.
  r->sendOrder(online);
  endWorkitem();
  EXPECT_EQ(r->getVariable(h("request/Start/lock"), &text), 2u);
  EXPECT_EQ(r->unlockWinningRequest("Start"), 1);
  EXPECT_EQ(r->getVariable(h("request/Start/lock"), &text), 1u);
}

TEST_F(AgentTest, PendingSetsFollowCounterMasksAndHarvestMatchesOrdersAscending) {
  QelResource* r = resource("R", nullptr);
  auto* link = static_cast<QelAgentProxy::LinkInstance*>(r->linkToAgent(role, proxy));
  struct Case {
    unsigned before, mask, id, after;
  } cases[] = {
      {0x6, 0, 0x1, 0x1},           // mask 0 replaces every pending bit
      {0x6, 0xFFFFFFFF, 0x1, 0x7},  // all ones adds
      {0x6, 0x4, 0x1, 0x5},         // only the bits inside the mask survive
  };
  for (const Case& c : cases) {
    QelAgent::Order probe(role, c.before, 0, nullptr);
    link->processOrder(&probe);
    ASSERT_EQ(link->getPendingOrderIds(), c.before);
    QelAgent::Order o(role, c.id, c.mask, nullptr);
    link->processOrder(&o);
    EXPECT_EQ(link->getPendingOrderIds(), c.after) << std::hex << c.before << " " << c.mask;
    EXPECT_EQ(proxy->getNumberOfPendingLinks(), 1u);  // one entry, however often it changes
  }
  // Orders 1, 4, 0x1000, 0x80000040 (after 0x1000 in unsigned order); pending 0x80000045 | 0x100.
  role->createOrder(4, 0, "Reset", nullptr);
  role->createOrder(0x80000040, 0, "Replicate", nullptr);
  EXPECT_EQ(role->getOrders().rbegin()->first, 0x80000040u);
  EXPECT_EQ(role->createOrder(4, 7, "Again", nullptr), role->locateOrder(4));  // updated, not doubled
  EXPECT_EQ(role->locateOrder(4)->getCounterMask(), 7u);
  QelAgent::Order all(role, 0x80000145, 0, nullptr);
  link->processOrder(&all);
  endWorkitem();
  EXPECT_EQ(drain(), (std::vector<std::string>{"ClusterManager/1/R/config/pointer=", "ClusterManager/4/R/=",
                                               "ClusterManager/80000040/R/="}));
  EXPECT_EQ(orderRows().size(), 3u);
  // The variable the resource does not have: a slot with its id and a block with only the key.
  EXPECT_EQ(orderRows()[0], "DROMA_Agent/AGT R ClusterManager 1 [config/pointer=]");
}

TEST_F(AgentTest, SixteenOrderVariablesFillFifteenSlotsAndSixteenBlocks) {
  QelResource* r = resource("R", nullptr);
  QelAgent::Order* o = role->createOrder(2, 0, "Offline", nullptr);
  for (int i = 0; i < 16; ++i) {
    const std::string id = "v" + std::to_string(i);
    o->addOrderVariable(id.c_str());
    o->addOrderVariable(id.c_str());  // listed once
    r->setVariable(QelImmStr(id.c_str(), structure()->dictionary()).getHandle(), unsigned(i + 1), static_cast<QelImmStr::Handle*>(nullptr), 0, nullptr);
  }
  o->addResetVariable("v3");
  r->linkToAgent(role, proxy);
  r->sendOrder(o);
  endWorkitem();
  AgentOrder* a = engine->agentQueue().dequeueOrder();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->strParmIds[14], "v14");
  EXPECT_EQ(a->intParms[14], 15u);
  EXPECT_EQ(a->findParm("v15"), -1);
  EXPECT_EQ(a->findParm("v2"), 2);
  delete a;
  const auto* t = answer.table(0x80000103);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->rows.at(0).blocks.size(), 16u);
  EXPECT_EQ(r->getVariable(h("v3")), 0u);  // reset by the harvest
  EXPECT_EQ(r->getVariable(h("v4")), 5u);
}

TEST_F(AgentTest, RoleLinksLifeCycleAndDisconnectState) {
  QelResource* a = resource("A", nullptr);
  QelResource* b = resource("B", nullptr);
  QelImmStr::Handle* var = role->getDisconnectVariable();
  EXPECT_STREQ(QelImmStr::getText(var).c_str(), "agent/ClusterManager/disconnected");
  a->setVariable(var, 9, static_cast<QelImmStr::Handle*>(nullptr), 1, nullptr);
  QelAgent::Link* l = a->linkToAgent(role, proxy);
  EXPECT_EQ(a->getVariable(var), 0u);  // a new link resets it
  EXPECT_EQ(a->linkToAgent(role, proxy), l);
  b->linkToAgent(role, proxy);
  b->setVariable(var, 3, static_cast<QelImmStr::Handle*>(nullptr), 1, nullptr);
  proxy->setDisconnectState(1, "DELETED", 1);
  EXPECT_EQ(a->getVariable(var), 1u);
  EXPECT_EQ(b->getVariable(var), 3u);  // already set: kept
  proxy->setDisconnectState(2, "gone", 0);
  EXPECT_EQ(b->getVariable(var), 2u);

  QelAgent::Role* shared = structure()->createRole("CMObserver", 1, 0);
  a->linkToAgent(shared, proxy);
  a->resetVariable(shared->getDisconnectVariable(), nullptr);
  proxy->setDisconnectState(5, "x", 0);
  EXPECT_EQ(a->getVariable(shared->getDisconnectVariable()), 0u);  // a shared role never writes it

  std::set<QelResource*> selection;
  EXPECT_EQ(proxy->selectResourcesByRole(selection, nullptr, 1), 3u);
  EXPECT_EQ(selection.size(), 2u);
  EXPECT_EQ(a->unlinkFromAgent(shared, proxy), 1);
  EXPECT_EQ(proxy->locateRoleLinks(shared), nullptr);  // last link gone: role links gone
  EXPECT_EQ(shared->getAgents().count(proxy), 0u);

  // Destroying the role drops the agents' links in it.
  EXPECT_EQ(structure()->destroyRole("ClusterManager"), 1);
  EXPECT_EQ(a->locateAgentLinks(role), nullptr);
  EXPECT_EQ(proxy->getNumberOfLinks(), 0u);
}

// Role links hold one link in a word, a few in an array and many in a tree: in every shape the
// walk goes by resource, each link is found again, unlinks and disconnections leave the others
// in place, and the last one gone takes the role links with it.
TEST_F(AgentTest, RoleLinksOfOneAFewAndManyResourcesStayOrderedAndFindable) {
  for (const int n : {1, 2, 16, 17, 60}) {
    SCOPED_TRACE(n);
    std::vector<QelResource*> resources;
    for (int i = 0; i < n; ++i) resources.push_back(resource(("R" + std::to_string(n) + "_" + std::to_string(i)).c_str(), "p"));
    std::vector<QelAgent::Link*> links(resources.size());
    // Linked in an order unlike the resources' addresses: from both ends inwards.
    for (int lo = 0, hi = n - 1; lo <= hi; ++lo, --hi) {
      links[std::size_t(hi)] = resources[std::size_t(hi)]->linkToAgent(role, proxy);
      if (lo != hi) links[std::size_t(lo)] = resources[std::size_t(lo)]->linkToAgent(role, proxy);
    }
    QelAgent::RoleLinks* rl = proxy->locateRoleLinks(role);
    ASSERT_NE(rl, nullptr);
    auto walk = [&] {
      std::vector<QelResource*> out;
      for (auto& [r, l] : rl->getLinks()) {
        EXPECT_EQ(l->getResource(), r);
        out.push_back(r);
      }
      return out;
    };
    std::vector<QelResource*> expected = resources;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(walk(), expected);
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(proxy->locateOrAddLink(role, resources[std::size_t(i)], 1), links[std::size_t(i)]);
      EXPECT_EQ(resources[std::size_t(i)]->linkToAgent(role, proxy), links[std::size_t(i)]);  // no second link
    }
    EXPECT_EQ(proxy->locateOrAddLink(role, proxy, 1), nullptr);

    // Every third resource unlinked, every third but one deleted (its link kept disconnected).
    for (int i = 0; i < n; i += 3) EXPECT_EQ(resources[std::size_t(i)]->unlinkFromAgent(role, proxy), 1);
    for (int i = 1; i < n; i += 3) resources[std::size_t(i)]->getResourceFactory()->deleteResource(resources[std::size_t(i)]);
    std::vector<QelResource*> left;
    for (int i = 2; i < n; i += 3) left.push_back(resources[std::size_t(i)]);
    std::sort(left.begin(), left.end());
    if (!left.empty() || n > 1) {
      ASSERT_EQ(proxy->locateRoleLinks(role), rl);
      EXPECT_EQ(walk(), left);
      EXPECT_EQ(rl->getNumberOfLinks(), left.size());
      EXPECT_EQ(rl->getNumberOfDisconnectedLinks(), std::size_t((n + 1) / 3));
    }
    for (QelResource* r : left) EXPECT_EQ(proxy->locateOrAddLink(role, r, 1)->getResource(), r);
    for (QelResource* r : left) EXPECT_EQ(r->unlinkFromAgent(role, proxy), 1);
    endWorkitem();  // the harvest deletes the disconnected links
    EXPECT_EQ(proxy->locateRoleLinks(role), nullptr);
    EXPECT_EQ(proxy->getNumberOfLinks(), 0u);
  }
}

TEST_F(AgentTest, RequiredTriggerNamedBeforeItExistsFollowsItsLifeCycle) {
  QelResource* r = resource("R", nullptr);
  r->linkToAgent(role, proxy);
  role->addRequiredTrigger("Needed");
  role->addRequiredTrigger("Needed");  // named once
  EXPECT_EQ(role->getNumberOfBrokenTriggerDependencies(), 1u);
  EXPECT_EQ(r->locateTriggerLinks(h("Needed")), nullptr);
  structure()->createTrigger("Needed", "made later");
  EXPECT_EQ(role->getNumberOfBrokenTriggerDependencies(), 0u);
  EXPECT_NE(r->locateTriggerLinks(h("Needed")), nullptr);
  QelResource* late = resource("Late", nullptr);
  late->linkToAgent(role, proxy);  // a new link gets the required triggers too
  EXPECT_NE(late->locateTriggerLinks(h("Needed")), nullptr);
  EXPECT_EQ(structure()->destroyTrigger("Needed"), 1);
  EXPECT_EQ(role->getNumberOfBrokenTriggerDependencies(), 1u);
  EXPECT_EQ(r->locateTriggerLinks(h("Needed")), nullptr);
  structure()->createTrigger("Needed", "again");
  EXPECT_NE(late->locateTriggerLinks(h("Needed")), nullptr);
  // An unlinked resource loses the role's triggers.
  EXPECT_EQ(late->unlinkFromAgent(role, proxy), 1);
  EXPECT_EQ(late->locateTriggerLinks(h("Needed")), nullptr);
}

TEST_F(AgentTest, OrderConfigurationIdsKeepTheLowByteWithItsLength) {
  IString id1, id2;
  role->locateOrder(1)->getConfigObjectId(id1);
  role->locateOrder(0x1000)->getConfigObjectId(id2);
  EXPECT_EQ(id1, IString("ClusterManager::\x01"));
  EXPECT_EQ(id2.length(), std::strlen("ClusterManager::") + 1);  // the NUL character is part of it
  EXPECT_NE(id2, IString("ClusterManager::"));
  IString roleId;
  role->getConfigObjectId(roleId);
  EXPECT_EQ(roleId, IString("ClusterManager"));
}

TEST_F(AgentTest, KindChangeCarriesEveryProxyLinkOver) {
  // More proxies than any fixed array of 16 would hold.
  QelAgent::Role* shared = structure()->createRole("Observer", 1, 0);
  QelResource* r = resource("R", nullptr);
  std::vector<QelAgentProxy*> proxies;
  for (int i = 0; i < 20; ++i) {
    auto* p = static_cast<QelAgentProxy*>(structure()->createResource(("P" + std::to_string(i)).c_str(), 1));
    r->linkToAgent(shared, p);
    proxies.push_back(p);
  }
  r->linkToAgent(role, proxy);
  QelResource* changed = structure()->createResource("R", 1);  // now an agent proxy
  ASSERT_NE(changed, nullptr);
  EXPECT_NE(changed->castToAgent(), nullptr);
  for (QelAgentProxy* p : proxies) EXPECT_EQ(changed->isLinkedWithAgent(shared, p), 1);
  EXPECT_EQ(changed->isLinkedWithAgent(role, proxy), 1);
  endWorkitem();
  EXPECT_TRUE(drain().empty());  // no disconnect orders for a kind change
}

TEST_F(AgentTest, EventsLeaveThroughTheBridgeOnlyWithACommsAddress) {
  auto* silent = static_cast<QelAgentProxy*>(structure()->createResource("Other/AGT", 1));
  for (QelAgentProxy* p : {proxy, silent}) {
    p->getEventTable(1, 1);
    p->saveEventSubscriber(h("comms/address"));
  }
  endWorkitem();
  EXPECT_EQ(gPublished.size(), 1u);  // the proxy without "comms/address" lost its events
  EXPECT_EQ(proxy->getEventsTable(), nullptr);
  EXPECT_EQ(silent->getEventsTable(), nullptr);
  endWorkitem();
  EXPECT_EQ(gPublished.size(), 1u);

  // Messages are built and released undelivered; a message without resource id or inserts has a
  // row and no block; three subscribers of one event make one subscriptions row of three blocks.
  QelImmStr id("MSG1", structure()->dictionary()), text("Hello", structure()->dictionary());
  auto* m = new QelResource::Message(id.getHandle(), text.getHandle());
  proxy->sendMessage(h("comms/address"), m, nullptr, {});
  ASSERT_NE(proxy->getMessageTable(), nullptr);
  EXPECT_TRUE(proxy->getMessageTable()->rows().at(0).blocks.empty());
  proxy->getEventTable(1, 2);
  for (const char* who : {"a", "b", "c"}) proxy->saveEventSubscriber(QelImmStr(who, structure()->dictionary()).getHandle());
  ASSERT_EQ(proxy->getEventSubscriptionsTable()->rows().size(), 1u);
  EXPECT_EQ(proxy->getEventSubscriptionsTable()->rows()[0].blocks.size(), 3u);
  endWorkitem();
  EXPECT_EQ(gPublished.size(), 2u);  // the event only
  EXPECT_EQ(proxy->getMessageTable(), nullptr);
  delete m;
}

TEST_F(AgentTest, NotifiedRequestsPassTheConfigPointerTextToTheBridge) {
  QelResource* r = resource("R", "0x1 2 3 4 5 6");
  QelResource* bare = resource("Bare", nullptr);
  const unsigned mods = QelAgent::Request::modNotifyDromaAdd | QelAgent::Request::modNotifyDromaDel;
  QelAgent::Request* q = r->createRequest("desiredStatus", "Operator", 1, 7, mods, 0, 0, 0, 0);
  r->addRequest(q);
  bare->addRequest(bare->createRequest("desiredStatus", "Operator", 1, 7, mods, 0, 0, 0, 0));
  EXPECT_EQ(cv_requestNotifications, (std::vector<std::string>{"0x1 2 3 4 5 6 7 1 Operator 20000000"}));
  EXPECT_EQ(r->removeRequest(q), 1);
  EXPECT_EQ(cv_requestNotifications.back(), "0x1 2 3 4 5 6 7 1 Operator 40000000");
  delete q;
  EXPECT_EQ(cv_requestNotifications.size(), 2u);  // nothing for the resource without the text
}

TEST(AgentQueueTest, FirstInFirstOut) {
  AgentQueue q;
  EXPECT_EQ(q.dequeueOrder(), nullptr);
  auto* a = new AgentOrder(nullptr, nullptr, 1);
  auto* b = new AgentOrder(nullptr, nullptr, 2);
  q.enqueueOrder(a);
  q.enqueueOrder(b);
  EXPECT_EQ(q.dequeueOrder(), a);
  EXPECT_EQ(q.dequeueOrder(), b);
  EXPECT_EQ(q.hasMoreOrders(), 0);
  EXPECT_EQ(q.lastOrder, nullptr);
  q.enqueueOrder(a);
  EXPECT_EQ(q.orders, a);
  EXPECT_EQ(q.lastOrder, a);
  delete b;  // a goes with the queue
}

}  // namespace
