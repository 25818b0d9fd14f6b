// The rebuild of the model from one fixture registry, through the daemon's own rebuild frame
// (one update around the four classes): what is built, what is built in error, and the repairs
// the update carries.
#include <gtest/gtest.h>

#include "daemon/classes/class_control_points.h"
#include "daemon/classes/tests/policy_world.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/equivalency.h"
#include "daemon/core/managed_relationship.h"
#include "daemon/core/resource.h"
#include "daemon/core/root.h"
#include "daemon/core/tests/rebuild_world.h"

namespace classes_test {
namespace {

using zq::testing::handleOf;

struct RebuildTest : ::testing::Test, PolicyWorld {
  RebuildTest() {
    droma.setRebuildHooksForTest({[this] {
                                    eq.createRsrc();
                                    rg.createRsrc();
                                    mr.createRsrc(0, zq_resource_handle_t{});
                                  },
                                  [] {}, [this] { rel.createRsrc(true); }, nullptr, nullptr});
  }
  ~RebuildTest() override { droma.setRebuildHooksForTest({}); }

  // A committed row of class index whose handle is of the model's class cls.
  zq_resource_handle_t addRow(ClassIndex index, uint16_t cls, uint64_t seq, std::vector<rm_attribute_value> values) {
    zq_resource_handle_t h = handleOf(cls, seq);
    values.push_back({1, ZQ_UINT32, {.val_uint32 = 1}});
    verUpd.addResource(static_cast<int>(index), &h, values.data(), static_cast<unsigned>(values.size()), nullptr);
    commit();
    return h;
  }
  using PolicyWorld::row;
  bool rowExists(DROMARccp& rccp, const zq_resource_handle_t& h) {
    try {
      renderedRow(rccp.getTable(), h, {"Variety"});
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  RG* group(const char* name) { return static_cast<RG*>(droma.findRsrcByName(LISTRG, name, nullptr)); }
  Node* node(unsigned n) {
    return static_cast<Node*>(droma.findRsrcByName(LISTNODE, ("node" + std::to_string(n)).c_str(), nullptr));
  }
  void rebuild() {
    droma.verifyConfig();
    EXPECT_FALSE(droma.rebuildOwnsUpdate());
  }
};

using zq::testing::kEquClass;
using zq::testing::kGroupClass;
using zq::testing::kMgdRelClass;
using zq::testing::kMgdRsrcClass;

TEST_F(RebuildTest, GroupsResolveTheirAllowedNodesTolerantly) {
  zq_resource_handle_t goneEqu = handleOf(kEquClass, 99);
  Handles stranger{&goneEqu};
  zq_resource_handle_t g1 = addRow(RESOURCEGROUP_CLASS_INDEX, kGroupClass, 1,
                                {text(2, "onGone"), handleValue(5, &goneEqu), number(6, 1)});
  addRow(RESOURCEGROUP_CLASS_INDEX, kGroupClass, 2,
      {text(2, "invalid"), handleValue(5, cu_ptr_invld_rsrc_hndl_1), number(6, 1)});
  addRow(RESOURCEGROUP_CLASS_INDEX, kGroupClass, 3, {text(2, "online"), number(6, 0)});
  zq_resource_handle_t g4 = addRow(RESOURCEGROUP_CLASS_INDEX, kGroupClass, 4,
                                {text(2, "excluding"), arrayValue(7, stranger.array)});
  Strings before = row(rg, g1, {"AllowedNode"});
  rebuild();

  RG* gone = group("onGone");
  ASSERT_NE(gone, nullptr);
  EXPECT_FALSE(gone->getInError());
  EXPECT_EQ(row(rg, g1, {"AllowedNode"}), before);

  RG* invalid = group("invalid");
  ASSERT_NE(invalid, nullptr);
  EXPECT_TRUE(invalid->getInError());
  EXPECT_EQ(invalid->configValidityText(), " Allowed node list is empty.");
  ASSERT_NE(invalid->getRoot(), nullptr);
  EXPECT_FALSE(invalid->getRoot()->isValid());

  RG* online = group("online");
  ASSERT_NE(online, nullptr);
  EXPECT_FALSE(online->getInError());
  ASSERT_NE(group("excluding"), nullptr);
  EXPECT_EQ(row(rg, g4, {"ExcludedList"}), Strings({"[h(" + cu_format_rsrc_hndl_1(goneEqu) + ")]"}));
}

TEST_F(RebuildTest, ManagedResourcesAreDeletedOnlyWhenNothingCanHoldThem) {
  addRow(RESOURCEGROUP_CLASS_INDEX, kGroupClass, 1, {text(2, "g")});
  Resource* real = p.resource("app1", 1, nullptr, &p.app);
  zq_resource_handle_t unknownClass = handleOf(0x3ff, 7);
  zq_resource_handle_t built = addRow(MANAGEDRESOURCE_CLASS_INDEX, kMgdRsrcClass, 1,
                                   {handleValue(2, real->getRsrcHndl()), text(4, "g")});
  zq_resource_handle_t orphan = addRow(MANAGEDRESOURCE_CLASS_INDEX, kMgdRsrcClass, 2,
                                    {handleValue(2, real->getRsrcHndl()), text(4, "nowhere")});
  zq_resource_handle_t waiting = addRow(MANAGEDRESOURCE_CLASS_INDEX, kMgdRsrcClass, 3,
                                     {handleValue(2, &unknownClass), text(4, "g")});
  rebuild();
  EXPECT_TRUE(rowExists(mr, built));
  EXPECT_TRUE(real->isMgdRes(true));
  EXPECT_FALSE(rowExists(mr, orphan));   // MemberOf names no group
  EXPECT_TRUE(rowExists(mr, waiting));   // its class is not known yet: kept, not built
  EXPECT_EQ(droma.findRsrcByRH(LISTMGDRSRC, &unknownClass), nullptr);
}

TEST_F(RebuildTest, RepairsWaitForAnUpdateTheRebuildOwns) {
  daemonContext().gpUpdCtl = nullptr;  // no update can begin
  daemonContext().configUpdates = nullptr;
  zq_resource_handle_t orphan = addRow(MANAGEDRESOURCE_CLASS_INDEX, kMgdRsrcClass, 2,
                                    {handleValue(2, p.resource("app1", 1, nullptr, &p.app)->getRsrcHndl()),
                                     text(4, "nowhere")});
  rebuild();
  EXPECT_TRUE(rowExists(mr, orphan));
}

TEST_F(RebuildTest, RelationshipsWithoutSourceAreDeletedOnlyWhenItIsKnownGone) {
  addRow(RESOURCEGROUP_CLASS_INDEX, kGroupClass, 1, {text(2, "g")});
  Resource* a = p.resource("a", 1, nullptr, &p.app);
  Resource* b = p.resource("b", 2, nullptr, &p.app);
  zq_resource_handle_t ma = addRow(MANAGEDRESOURCE_CLASS_INDEX, kMgdRsrcClass, 1, {handleValue(2, a->getRsrcHndl()), text(4, "g")});
  zq_resource_handle_t mb = addRow(MANAGEDRESOURCE_CLASS_INDEX, kMgdRsrcClass, 2, {handleValue(2, b->getRsrcHndl()), text(4, "g")});
  (void)ma;
  zq_resource_handle_t goneSource = handleOf(zq::testing::kAppClass, 50);
  zq_resource_handle_t absentSource = handleOf(zq::testing::kAppClass, 51);
  droma.addToNotExist(goneSource);
  Handles targets{b->getRsrcHndl()};
  zq_resource_handle_t r1 = addRow(MANAGEDRELATIONSHIP_CLASS_INDEX, kMgdRelClass, 1,
                                {handleValue(2, &goneSource), arrayValue(3, targets.array), number(4, 1), text(6, "r1")});
  zq_resource_handle_t r2 = addRow(MANAGEDRELATIONSHIP_CLASS_INDEX, kMgdRelClass, 2,
                                {handleValue(2, &absentSource), arrayValue(3, targets.array), number(4, 1), text(6, "r2")});
  (void)mb;
  rebuild();
  EXPECT_FALSE(rowExists(rel, r1));
  ASSERT_TRUE(rowExists(rel, r2));
  auto* rcp = dynamic_cast<ManagedRelationshipRcp*>(rel.findRcpByHandle(&r2));
  ASSERT_NE(rcp, nullptr);
  EXPECT_FALSE(rcp->isValidSource());
}

TEST_F(RebuildTest, EquivalencyRowsAreRepairedAndAFailingOneSparesTheOthers) {
  Resource* a = p.resource("a", 1, nullptr, &p.app, true);
  Resource* b = p.resource("b", 2, nullptr, &p.app, true);
  zq_resource_handle_t stranger = handleOf(zq::testing::kAppClass, 77, true);
  Handles members{a->getRsrcHndl(), &stranger, b->getRsrcHndl()};
  zq_resource_handle_t e1 = addRow(EQUIVALENCY_CLASS_INDEX, kEquClass, 1,
                                   {text(2, "pair"), text(3, "NRV.Application"), arrayValue(4, members.array)});
  // A selection of a class the daemon has no record of: the row cannot be rebuilt.
  zq_resource_handle_t e2 = addRow(EQUIVALENCY_CLASS_INDEX, kEquClass, 2,
                                   {text(2, "broken"), text(3, "NRV.Nowhere"), text(5, "Name like 'x%'")});
  zq_resource_handle_t e3 = addRow(EQUIVALENCY_CLASS_INDEX, kEquClass, 3,
                                   {text(2, "later"), text(3, "NRV.Application"), arrayValue(4, members.array)});
  addRow(RESOURCEGROUP_CLASS_INDEX, kGroupClass, 1, {text(2, "onBroken"), handleValue(5, &e2)});
  rebuild();
  const std::string pair = "[h(" + cu_format_rsrc_hndl_1(*a->getRsrcHndl()) + "),h(" +
                           cu_format_rsrc_hndl_1(*b->getRsrcHndl()) + ")]";
  EXPECT_EQ(row(eq, e1, {"Membership"}), Strings({pair}));
  EXPECT_EQ(row(eq, e3, {"Membership"}), Strings({pair}));  // rebuilt after the failing row
  EXPECT_NE(droma.findRsrcByRH(LISTEQU, &e3), nullptr);
  RG* g = group("onBroken");
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->getInError());
  EXPECT_EQ(g->configValidityText(), " Allowed node list is empty.");
}

// With RMC: a real resource RMC reports missing takes its row with it; one whose class RMC does
// not know (its manager has not registered it yet) keeps its row on every node.
TEST(RebuildWithRmc, OnlyAResourceReportedMissingLosesItsRow) {
  zq::testing::RebuildWorld w;
  const uint16_t test = zq::testing::kTest;
  zq_resource_handle_t kept = zq::testing::handleOf(test, 1), missing = zq::testing::handleOf(test, 2);
  zq_resource_handle_t unknownClass = zq::testing::handleOf(0x3fd, 3);
  w.regs.domain.setHandler([&](const zq::wire::Request& req, uint32_t) -> std::optional<zq::wire::Response> {
    zq::wire::Response r = w.regs.domain.defaultAnswer(req);
    if (req.kind == zq::wire::RQ_VALIDATE) {
      for (size_t i = 0; i < req.handles.size() && i < r.records.size(); ++i) {
        if (req.handles[i] == zq::wire::toWire(missing)) r.records[i].errnum = 0x10008;
      }
    }
    return r;
  });
  w.group("web", 1);
  zq_resource_handle_t rows[] = {w.member(kept, "web", 1), w.member(missing, "web", 2),
                                 w.member(unknownClass, "web", 3)};
  w.rebuild();
  ASSERT_TRUE(w.until([&] { return w.engineStarts == 1; })) << w.droma.getCount(LISTMGDRSRC);
  auto exists = [&](const zq_resource_handle_t& h) {
    try {
      renderedRow(w.mr.getTable(), h, {"Variety"});
      return true;
    } catch (const std::exception&) {
      return false;
    }
  };
  EXPECT_TRUE(exists(rows[0]));
  EXPECT_FALSE(exists(rows[1]));
  EXPECT_TRUE(exists(rows[2]));
  EXPECT_NE(w.resource(kept), nullptr);
}

// A resource whose class no manager serves yet when the rebuild runs (its node's manager is still
// starting): the row is kept, built again after each wait and built once the class is served;
// a class never served leaves its row unbuilt, and the configuration completes without it.
TEST(RebuildWithRmc, AResourceWhoseClassWasNotServedIsBuiltAfterAWait) {
  for (bool servedLater : {true, false}) {
    SCOPED_TRACE(servedLater ? "served after a wait" : "never served");
    zq::testing::RebuildWorld w;
    zq_resource_handle_t t1 = zq::testing::handleOf(zq::testing::kTest, 1),
                         t2 = zq::testing::handleOf(zq::testing::kTest, 2);
    std::atomic<bool> served{false};
    w.regs.domain.setHandler([&](const zq::wire::Request& req, uint32_t) -> std::optional<zq::wire::Response> {
      zq::wire::Response r = w.regs.domain.defaultAnswer(req);
      if (req.kind == zq::wire::RQ_QUERY_PCLASS && req.className == "NRV.Test" && !served) {
        zq::wire::Record refused;
        refused.errnum = 0x40004;
        refused.errmsg = "no resource manager serves the class";
        r.records = {refused};
      }
      return r;
    });
    w.group("web", 1);
    zq_resource_handle_t row1 = w.member(t1, "web", 1);
    w.member(t2, "web", 2);
    w.rebuild();
    ASSERT_TRUE(w.settle());
    EXPECT_EQ(w.resource(t1), nullptr);
    EXPECT_EQ(w.engineStarts, 0);
    w.pass(36);  // a wait ends while the class is still not served
    EXPECT_EQ(w.resource(t1), nullptr);
    EXPECT_EQ(w.engineStarts, 0);
    served = servedLater;
    w.pass(36);
    if (servedLater) {
      ASSERT_TRUE(w.until([&] { return w.engineStarts == 1; }));
      ASSERT_NE(w.resource(t1), nullptr);
      ASSERT_NE(w.resource(t2), nullptr);
      EXPECT_TRUE(w.resource(t1)->isValid());
      EXPECT_EQ(w.droma.getCount(LISTMGDRSRC), 2);
      continue;
    }
    w.pass(8 * 36);  // the other waits
    ASSERT_TRUE(w.until([&] { return w.engineStarts == 1; }));
    EXPECT_EQ(w.droma.getCount(LISTMGDRSRC), 0);
    try {
      renderedRow(w.mr.getTable(), row1, {"Variety"});
    } catch (const std::exception& e) {
      ADD_FAILURE() << "the row is gone: " << e.what();
    }
  }
}

// The replacement's rebuild hands the port the control point it found for each class: only a
// point of the class named builds, so a point paired with the wrong class builds nothing.
TEST_F(RebuildTest, ThePortBuildsFromAControlPointOfTheClassNamedOnly) {
  addRow(RESOURCEGROUP_CLASS_INDEX, kGroupClass, 1, {text(2, "g")});
  ControlPoints& points = classControlPoints();
  for (ControlClass other : {ControlClass::EQUIVALENCY, ControlClass::MANAGED_RESOURCE,
                             ControlClass::MANAGED_RELATIONSHIP, ControlClass::DROMA_CONTROL}) {
    points.buildAll(other, &rg);
    EXPECT_EQ(group("g"), nullptr) << static_cast<int>(other);
  }
  points.buildAll(ControlClass::RESOURCE_GROUP, &eq);
  EXPECT_EQ(group("g"), nullptr);
  points.buildAll(ControlClass::RESOURCE_GROUP, &rg);
  EXPECT_NE(group("g"), nullptr);
}

}  // namespace
}  // namespace classes_test
