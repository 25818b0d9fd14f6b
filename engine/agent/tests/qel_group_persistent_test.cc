// Resource groups through a snapshot: each kind's fields, member policies on their links,
// memberships and the group request.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "engine/agent/qel_group.h"
#include "engine/agent/qel_group_instance.h"
#include "engine/core/qel_structure.h"
#include "engine/store/qel_persistent_media.h"
#include "engine/store/qel_persistent_slots.h"
#include "engine/store/qel_persistent_storage.h"
#include "engine/store/tests/persistent_test_classes.h"
#include "engine/store/tests/snapshot_file.h"
#include "engine/testing/qel_test_root.h"

namespace {

using QelPersistent::Storage;

// Each test builds groups in `structure`, calls saveAndRestore(), and then finds them again by id
// in the structure that came back. Group, policy and handle pointers taken before the restart
// belong to the old structure, so code after it goes through located(), locateResource() and
// locateHandle() again.
class GroupSnapshotTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so storage and structure already exist when the
  // directory is made.
  GroupSnapshotTest() { std::filesystem::create_directories(root.path() + "/var/zq"); }
  ~GroupSnapshotTest() override {
    // The structure goes first, while the storage it was built over is still there.
    structure.reset();
    storage.reset();
  }
  void saveAndRestore() { store_test::restartFromSnapshot(storage, structure); }
  template <class G>
  G* group(const char* nature, const char* id) {
    // The cast is unchecked: G has to be the class that belongs to `nature`. After a restart
    // located() does the checked cast instead.
    return static_cast<G*>(structure->createResource(id, 0, structure->locateResourceGroupFactory(nature)));
  }
  QelResource* member(const char* id) {
    QelResource* r = structure->createResource(id, 0);
    r->setVar("status/observed", 512, "Available");
    r->setVarInt("status/startable", 1);
    return r;
  }
  template <class G>
  G* located(const char* id) {
    // Gives null for an unknown id, for a resource that is not a group and for a group of another
    // kind, so a group restored as the wrong kind fails the test instead of being misread.
    QelResource* r = structure->locateResource(id);
    return r ? dynamic_cast<G*>(r->castToResourceGroup()) : nullptr;
  }

  // Members are built in this order and destroyed in reverse: the root outlives the parts, the
  // storage and the structure.
  QelTestRoot root;
  QelPart::Admin admin;
  QelPart::Structure part;
  QelPart::Schedule schedule;
  QelPart::Request request;
  std::unique_ptr<Storage> storage = std::make_unique<Storage>(QelPersistent::MEDIA_FILE, QelPersistent::SEGMENT_SIZE);
  std::unique_ptr<QelStructure> structure = std::make_unique<QelStructure>();
};

// One group of each kind gets settings that differ from its defaults, so a field lost in the
// snapshot shows up as a default value.
TEST_F(GroupSnapshotTest, EveryKindComesBackWithItsPoliciesAndRequest) {
  structure->prepareConfigUpdate("Policy", QelConfig::PartialUpdate);
  structure->createRole("GroupObserver", 1, 0)->createOrder(1, 0, "StatusUpdate", nullptr);
  QelAgent::Role* automater = structure->createRole("GroupAutomater", 0, 0);
  automater->createOrder(2, 0, "MakeUnavailable", nullptr);
  structure->completeConfigUpdate();
  auto* basic = group<QelBasicGroup>("Basic", "B");
  auto* move = group<QelMoveGroup>("Move", "M");
  auto* server = group<QelServerGroup>("Server", "S");
  auto* droma = group<QelDromaGroup>("Droma", "D");
  QelResource* a = member("A");
  QelResource* x = member("X");
  basic->addGroupMember(a, a->getId().getHandle());
  move->addGroupMember(x, x->getId().getHandle());
  // The DROMA group gets its member through the relationship and not through addGroupMember(), so
  // the membership checked after the restart depends on the relationship being observed again.
  droma->addRelationship("bind/HasMember", a->getId().getHandle(), a);
  ASSERT_EQ(basic->setGroupPolicy("PASSIVE=YES"), 1);
  ASSERT_EQ(droma->setGroupPolicy("PASSIVE=YES"), 1);
  ASSERT_EQ(move->setGroupPolicy("AVOID=n1 EXCLUDE=n2"), 1);
  ASSERT_EQ(move->setGroupMemberPolicy("X", "PREF=1200 PREFADJ=-5 SYSTEMS=n3"), 1);
  ASSERT_EQ(server->setGroupPolicy("AVTGT=3 AVTGTADJ=-1 SATTGT=-1 SATTGTADJ=2"), 1);
  // Automation order 2 becomes a group request for order 4, but not before the evaluation.
  // Recovery mode comes from the EXCLUDE setting above.
  move->sendOrder(automater->locateOrder(2));
  structure->evaluate(nullptr, 0);
  ASSERT_EQ(move->getRequestedOrderId(), 4u);
  ASSERT_TRUE(move->isInRecoveryMode());

  saveAndRestore();

  auto* b = located<QelBasicGroup>("B");
  auto* m = located<QelMoveGroup>("M");
  auto* s = located<QelServerGroup>("S");
  auto* d = located<QelDromaGroup>("D");
  ASSERT_TRUE(b && m && s && d);
  EXPECT_EQ(b->getResourceGroupFactory(), QelBasicGroupInstance::cv_pFactory);
  EXPECT_EQ(d->getResourceGroupFactory(), QelDromaGroupInstance::cv_pFactory);
  EXPECT_TRUE(b->isPassive());
  EXPECT_TRUE(d->isPassive());
  EXPECT_TRUE(b->hasGroupMember(structure->locateResource("A")));
  EXPECT_TRUE(d->hasGroupMember(structure->locateResource("A")));  // observed through bind/HasMember
  EXPECT_FALSE(b->isBroken());
  EXPECT_TRUE(m->isInRecoveryMode());
  EXPECT_STREQ(QelImmStr::getText(m->getPolicyAvoid().getHandle()).c_str(), "n1");
  EXPECT_STREQ(QelImmStr::getText(m->getPolicyExclude().getHandle()).c_str(), "n2");
  QelMoveGroup::GroupMemberPolicy* p = m->locateGroupMemberPolicy(structure->locateHandle("X"));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->getPref(), 1200);
  EXPECT_EQ(p->getPrefAdj(), -5);
  EXPECT_STREQ(QelImmStr::getText(p->getSystems().getHandle()).c_str(), "n3");
  auto* link = static_cast<QelMoveGroup::MoveGroupObserverLink*>(
      m->getObserverLinks()->locateOrAddLink(structure->locateResource("X"), 1));
  ASSERT_NE(link, nullptr);
  // The link has to point at the very policy object the lookup finds. An equal copy would miss
  // later policy changes.
  EXPECT_EQ(link->getGroupMemberPolicy(), p);
  // The targets come back as configured, negative values included, and not as the adjusted numbers
  // an evaluation derives from them.
  EXPECT_EQ(s->getAvailTarget(), 3);
  EXPECT_EQ(s->getAvailTargetAdj(), -1);
  EXPECT_EQ(s->getSatisTarget(), -1);
  EXPECT_EQ(s->getSatisTargetAdj(), 2);
  // The group request is back (its restore evaluated the group at once).
  ASSERT_NE(m->getGroupRequest(), nullptr);
  EXPECT_EQ(m->getRequestedOrderId(), 4u);
  // The bare "GROUP M" marks a request made without a winning vote; one made from a vote has that
  // vote's source appended.
  EXPECT_EQ(std::string(QelImmStr::getText(m->getGroupRequest()->getSource()->getId().getHandle()).c_str()), "GROUP M");
  EXPECT_TRUE(m->getGroupRequest()->isEntryPoint());
}

}  // namespace
