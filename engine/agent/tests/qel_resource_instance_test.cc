// The concrete resource kinds, roles and orders: their factories live in their class slots
// exactly while a structure lives, and their objects (with roles, orders and role links) come from the structure
// part's block pools.
#include <gtest/gtest.h>

#include "engine/agent/qel_agent_proxy.h"
#include "engine/agent/qel_resource_instance.h"
#include "engine/core/tests/core_fixture.h"

namespace {

class ResourceInstanceTest : public CoreTest {};

template <class T, unsigned N>
unsigned blocksInUse() {
  return QelGlobPoolAllocator<QelPart::Structure, unsigned(sizeof(T)), N>::blocksInUse();
}

TEST_F(ResourceInstanceTest, FactoriesSitInTheirSlotsWhileAStructureLives) {
  QelConfig::Object::Factory* resource = QelResourceInstance::cv_pFactory;
  QelConfig::Object::Factory* proxy = QelAgentProxy::cv_pFactory;
  ASSERT_NE(resource, nullptr);
  ASSERT_NE(proxy, nullptr);
  EXPECT_STREQ(resource->getTypeName(), "Resource");
  EXPECT_STREQ(proxy->getTypeName(), "XAgent");
  ASSERT_NE(QelAgent::Role::cv_pFactory, nullptr);
  ASSERT_NE(QelAgent::Order::cv_pFactory, nullptr);
  QelAgent::Role* role = structure()->createRole("CM", 0, 0);
  EXPECT_STREQ(role->getNatureId(), "Role");
  EXPECT_STREQ(role->createOrder(1, 0, "Online", nullptr)->getNatureId(), "Order");

  QelResource* r = structure()->createResource("R", 0);
  QelResource* p = structure()->createResource("P", 1);
  ASSERT_NE(r, nullptr);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(r->getConfigObjectFactory(), resource);
  EXPECT_STREQ(r->getNatureId(), "Resource");
  EXPECT_EQ(p->getConfigObjectFactory(), proxy);
  EXPECT_STREQ(p->getNatureId(), "XAgent");
  // A null resource is ignored.
  r->getResourceFactory()->deleteResource(nullptr);
  p->getResourceFactory()->deleteResource(p);
  EXPECT_EQ(structure()->locateResource("P"), nullptr);

  // A new structure builds its own factories; none is left once the last structure is gone.
  engine->reinit();
  EXPECT_NE(QelResourceInstance::cv_pFactory, nullptr);
  EXPECT_NE(QelAgentProxy::cv_pFactory, nullptr);
  EXPECT_EQ(structure()->locateResource("R"), nullptr);
  engine.reset();
  EXPECT_EQ(QelStructure::current, nullptr);
  EXPECT_EQ(QelResourceInstance::cv_pFactory, nullptr);
  EXPECT_EQ(QelAgentProxy::cv_pFactory, nullptr);
  EXPECT_EQ(QelAgent::Role::cv_pFactory, nullptr);
  EXPECT_EQ(QelAgent::Order::cv_pFactory, nullptr);
}

TEST_F(ResourceInstanceTest, InstancesRolesOrdersAndRoleLinksComeFromThePools) {
  const unsigned resources = blocksInUse<QelResourceInstance, 512>();
  const unsigned proxies = blocksInUse<QelAgentProxy, 64>();
  const unsigned roles = blocksInUse<QelAgent::Role, 64>();
  const unsigned orders = blocksInUse<QelAgent::Order, 64>();
  const unsigned roleLinks = blocksInUse<QelAgent::RoleLinks, 256>();

  QelAgent::Role* role = structure()->createRole("CM", 0, 0);
  role->createOrder(1, 0, "Online", nullptr);
  role->createOrder(2, 0, "Offline", nullptr);
  QelResource* p = structure()->createResource("P", 1);
  for (const char* id : {"A", "B", "C"}) structure()->createResource(id, 0)->linkToAgent(role, p->castToAgent());
  EXPECT_EQ((blocksInUse<QelResourceInstance, 512>()), resources + 3);
  EXPECT_EQ((blocksInUse<QelAgentProxy, 64>()), proxies + 1);
  EXPECT_EQ((blocksInUse<QelAgent::Role, 64>()), roles + 1);
  EXPECT_EQ((blocksInUse<QelAgent::Order, 64>()), orders + 2);
  EXPECT_EQ((blocksInUse<QelAgent::RoleLinks, 256>()), roleLinks + 1);

  // Deleting gives every block back: the role with its orders, the proxy with its role links.
  structure()->destroyRole("CM");
  p->getResourceFactory()->deleteResource(p);
  for (const char* id : {"A", "B", "C"}) {
    QelResource* r = structure()->locateResource(id);
    r->getResourceFactory()->deleteResource(r);
  }
  EXPECT_EQ((blocksInUse<QelResourceInstance, 512>()), resources);
  EXPECT_EQ((blocksInUse<QelAgentProxy, 64>()), proxies);
  EXPECT_EQ((blocksInUse<QelAgent::Role, 64>()), roles);
  EXPECT_EQ((blocksInUse<QelAgent::Order, 64>()), orders);
  EXPECT_EQ((blocksInUse<QelAgent::RoleLinks, 256>()), roleLinks);
}

}  // namespace
