// Roles, orders, agent proxies and their links through a snapshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "engine/agent/qel_agent.h"
#include "engine/agent/qel_agent_proxy.h"
#include "engine/agent/qel_resource_instance.h"
#include "engine/core/qel_structure.h"
#include "engine/store/qel_persistent_media.h"
#include "engine/store/qel_persistent_slots.h"
#include "engine/store/qel_persistent_storage.h"
#include "engine/store/tests/persistent_test_classes.h"
#include "engine/store/tests/snapshot_file.h"
#include "engine/testing/qel_test_root.h"

namespace {

using QelPersistent::Storage;
template <class T>
using Slot = QelPersistent::QelPersistentStoreSlot<QelPersistentStore<T>>;

class AgentSnapshotTest : public ::testing::Test {
 protected:
  AgentSnapshotTest() { std::filesystem::create_directories(root.path() + "/var/zq"); }
  ~AgentSnapshotTest() override {
    structure.reset();
    storage.reset();
  }
  void saveAndRestore() { store_test::restartFromSnapshot(storage, structure); }

  QelTestRoot root;
  QelPart::Admin admin;
  QelPart::Structure part;
  QelPart::Schedule schedule;
  QelPart::Request request;
  Slot<QelAgent::Role> roles{QelAgent::Role::STORE_SLOT};
  Slot<QelAgent::Order> orders{QelAgent::Order::STORE_SLOT};
  Slot<QelResourceInstance> resources{QelResourceInstance::STORE_SLOT};
  Slot<QelAgentProxy> proxies{QelAgentProxy::STORE_SLOT};
  Slot<QelAgentProxy::LinkInstance> links{QelAgentProxy::LinkInstance::STORE_SLOT};
  std::unique_ptr<Storage> storage = std::make_unique<Storage>(QelPersistent::MEDIA_FILE, QelPersistent::SEGMENT_SIZE);
  std::unique_ptr<QelStructure> structure = std::make_unique<QelStructure>();
};

TEST_F(AgentSnapshotTest, RolesOrdersProxiesAndLinksComeBack) {
  structure->prepareConfigUpdate("Policy", QelConfig::PartialUpdate);
  QelAgent::Role* role = structure->createRole("ClusterManager", 0, 0x1000);
  role->addRequiredTrigger("Later");
  QelAgent::Order* online = role->createOrder(1, 6, "Online", "desiredStatus");
  online->addOrderVariable("config/pointer");
  online->addResetVariable("done");
  role->createOrder(0x1000, 0, "Disconnect", nullptr);
  structure->completeConfigUpdate();
  QelResource* proxy = structure->createResource("DROMA_Agent/AGT", 1);
  QelResource* r = structure->createResource("R", 0);
  ASSERT_NE(r, nullptr);
  r->linkToAgent(role, proxy->castToAgent());
  g_pDromaAgent = nullptr;

  saveAndRestore();

  QelAgent::Role* back = structure->locateRole("ClusterManager");
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->getDisconnectOrderId(), 0x1000u);
  EXPECT_EQ(back->getConfigSource(), structure->locateConfigSource("Policy"));
  EXPECT_EQ(back->getNumberOfBrokenTriggerDependencies(), 1u);
  ASSERT_EQ(back->getOrders().size(), 2u);
  QelAgent::Order* o = back->locateOrder(1);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->getCounterMask(), 6u);
  EXPECT_STREQ(QelImmStr::getText(o->getDescription()).c_str(), "Online");
  EXPECT_STREQ(QelImmStr::getText(o->getLockRequestId()).c_str(), "desiredStatus");
  ASSERT_EQ(o->getOrderVariables().size(), 1u);
  EXPECT_STREQ(QelImmStr::getText(o->getOrderVariables()[0].getHandle()).c_str(), "config/pointer");
  EXPECT_EQ(o->getResetVariables().size(), 1u);

  QelResource* p = structure->locateResource("DROMA_Agent/AGT");
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->castToAgent(), nullptr);
  EXPECT_EQ(g_pDromaAgent, p->castToAgent());  // set up again on restore
  QelResource* rb = structure->locateResource("R");
  ASSERT_NE(rb, nullptr);
  EXPECT_EQ(rb->isLinkedWithAgent(back, p->castToAgent()), 1);
}

TEST_F(AgentSnapshotTest, PropagationRulesComeBackInTheirSource) {
  structure->prepareConfigUpdate("Rules", QelConfig::PartialUpdate);
  structure->createPropagation("desiredStatus", 8, "HasMember", 0, 0, 8);
  structure->createPropagation("desiredStatus", 8, "DependsOn", 1, 1, 4);
  structure->completeConfigUpdate();
  saveAndRestore();
  using Propagation = QelAgent::Request::Propagation;
  Propagation* p = structure->locatePropagation(structure->locateHandle("desiredStatus"), 8);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->getDescriptors().size(), 2u);
  Propagation::Descriptor* d = p->locateDescriptor(structure->locateHandle("DependsOn"), 1, 1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->getTargetOrderId(), 4u);
  ASSERT_NE(d->getConfigSource(), nullptr);
  EXPECT_EQ(d->getConfigSource(), structure->locateConfigSource("Rules"));
  IString name;
  d->getConfigObjectId(name);
  EXPECT_EQ(std::string(name.c_str()), "DependsOn::BACKWARD:WITH-SUBRELS");
  EXPECT_EQ(structure->destroyPropagation("desiredStatus", 8, "HasMember", 0, 0), 1);
  EXPECT_EQ(structure->destroyPropagation("desiredStatus", 8, "DependsOn", 1, 1), 1);
  EXPECT_EQ(structure->getNumberOfPropagations(), 0u);
}

}  // namespace
