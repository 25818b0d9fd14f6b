// The control points of the five classes: how they are built on the registry, how a new row's
// control point is named, and the operations every class answers alike.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon/classes/class_control_points.h"
#include "daemon/classes/tests/classes_world.h"

namespace {

using classes_test::Answer;
using classes_test::ClassesWorld;

struct World : ClassesWorld {
  World()
      : control("NRV.DROMAControl", 0, &rmcp, &droma),
        rg("NRV.ResourceGroup", 0, &rmcp, &droma),
        mr("NRV.ManagedResource", 0, &rmcp, &droma),
        rel("NRV.ManagedRelationship", 0, &rmcp, &droma),
        eq("NRV.Equivalency", 0, &rmcp, &droma) {}
  DROMARccp* byIndex(unsigned index) {
    DROMARccp* all[] = {&control, &rg, &mr, &rel, &eq};
    return all[index - 1];
  }
  DROMAControlRccp control;
  ResourceGroupRccp rg;
  ManagedResourceRccp mr;
  ManagedRelationshipRccp rel;
  EquivalencyRccp eq;
};

zq_resource_handle_t handle(unsigned n) { return cu_make_resource_handle_1(9, 1, 0x77, n, false); }

rm_attribute_value text(int id, const char* s) { return {id, ZQ_CHAR_PTR, {.ptr_char = const_cast<char*>(s)}}; }
rm_attribute_value number(int id, uint32_t n) { return {id, ZQ_UINT32, {.val_uint32 = n}}; }

// The framework makes a class control point for a request without naming a daemon object: it
// serves the one handed to the classes (none before that); one the daemon makes serves the object
// it names.
TEST(ControlPoints, AClassControlPointServesTheDaemonObjectItIsMadeFor) {
  ClassesWorld world;  // hands its daemon object to the classes
  DROMA other{DROMA::NoServicesForTest{}};
  struct Case {
    ControlClass cls;
    const char* name;
  };
  const Case cases[] = {{ControlClass::RESOURCE_GROUP, "NRV.ResourceGroup"},
                        {ControlClass::MANAGED_RESOURCE, "NRV.ManagedResource"},
                        {ControlClass::MANAGED_RELATIONSHIP, "NRV.ManagedRelationship"},
                        {ControlClass::EQUIVALENCY, "NRV.Equivalency"},
                        {ControlClass::DROMA_CONTROL, "NRV.DROMAControl"}};
  auto served = [&](const Case& c, DROMA* named) {
    std::unique_ptr<qopl_rmf2v::RMRccp> made(classControlPoints().newClassControlPoint(
        c.cls, c.name, static_cast<rm_object_type>(0), &world.rmcp, named));
    auto* rccp = dynamic_cast<DROMARccp*>(made.get());
    return rccp != nullptr ? rccp->getDROMA() : nullptr;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(served(c, nullptr), &world.droma);
    EXPECT_EQ(served(c, &other), &other);
  }
  serveClassControlPoints(nullptr);
  EXPECT_EQ(served(cases[0], nullptr), nullptr);
}

TEST(ControlPoints, ANewRowsControlPointIsNamedByItsClass) {
  World w;
  zq_resource_handle_t real = cu_make_resource_handle_1(48, 2, 0x99, 7, true);
  struct Case {
    unsigned index;
    std::vector<rm_attribute_value> values;
    std::string name;  // "<own>": the text of the row's own handle
  } cases[] = {
      {5, {text(2, "eq1"), number(1, 3)}, "eq1"},
      {5, {}, ""},
      {2, {text(2, "web")}, "web"},
      {2, {number(2, 17)}, ""},  // a Name of another type is not read
      {3, {{2, ZQ_RSRC_HANDLE_PTR, {.ptr_rsrc_handle = &real}}}, cu_format_rsrc_hndl_1(real)},
      {3, {text(4, "web")}, ""},
      {4, {text(6, "dep")}, "dep"},
      {4, {number(4, 7)}, "<own>"},
  };
  for (unsigned index = 2; index <= 5; ++index) EXPECT_FALSE(w.byIndex(index)->dataInRegistry());
  unsigned n = 0;
  for (const Case& c : cases) {
    zq_resource_handle_t h = handle(++n);
    SCOPED_TRACE(n);
    w.verUpd.addResource(static_cast<int>(c.index), &h, c.values.data(), static_cast<unsigned>(c.values.size()),
                         nullptr);
    w.commit();
    auto* rcp = dynamic_cast<DROMARcp*>(w.byIndex(c.index)->findRcpByHandle(&h));
    ASSERT_NE(rcp, nullptr);
    EXPECT_EQ(rcp->getName(), c.name == "<own>" ? cu_format_rsrc_hndl_1(h) : c.name);
    EXPECT_EQ(rcp->getResourceVariety(), c.values.size() == 2 ? 3u : 0u);
    EXPECT_TRUE(w.byIndex(c.index)->dataInRegistry());
  }
}

TEST(ControlPoints, ValuesOfTheWrongTypeAreNeverReadAsPointers) {
  World w;
  zq_resource_handle_t h = handle(1);
  // A text where a handle belongs, and ids outside the table: the name stays empty.
  rm_attribute_value values[] = {text(2, "short"), text(1, "x"), text(-3, "y"), text(40, "z")};
  w.mr.createRCP(&h, values, 4);
  auto* rcp = dynamic_cast<ManagedResourceRcp*>(w.mr.findRcpByHandle(&h));
  ASSERT_NE(rcp, nullptr);
  EXPECT_EQ(rcp->getName(), "");
  EXPECT_EQ(rcp->getResourceVariety(), 0u);
  zq_resource_handle_t h2 = handle(2);
  w.rel.createRCP(&h2, nullptr, 3);
  EXPECT_EQ(dynamic_cast<DROMARcp*>(w.rel.findRcpByHandle(&h2))->getName(), cu_format_rsrc_hndl_1(h2));
}

TEST(ControlPoints, TheClassBuildsAnUnnamedControlPointForEveryRowAlreadyInTheRegistry) {
  ClassesWorld world;  // no class control points yet: committed rows make none
  std::vector<zq_resource_handle_t> hs = {handle(1), handle(2)};
  for (auto& h : hs) {
    rm_attribute_value v[] = {text(2, "named"), number(1, 4)};
    world.verUpd.addResource(2, &h, v, 2, nullptr);
    world.verUpd.addResource(3, &h, nullptr, 0, nullptr);
  }
  world.commit();
  ResourceGroupRccp rg("NRV.ResourceGroup", 0, &world.rmcp, &world.droma);
  ManagedResourceRccp mr("NRV.ManagedResource", 0, &world.rmcp, &world.droma);
  for (auto& h : hs) {
    auto* group = dynamic_cast<ResourceGroupRcp*>(rg.findRcpByHandle(&h));
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->getName(), "");
    EXPECT_EQ(group->getResourceVariety(), 4u);
    EXPECT_EQ(group->getRccp(), &rg);
    auto* managed = dynamic_cast<ManagedResourceRcp*>(mr.findRcpByHandle(&h));
    ASSERT_NE(managed, nullptr);
    EXPECT_EQ(managed->getResourceVariety(), 0u);
  }
  EXPECT_EQ(rg.rcpHandles().size(), 2u);
}

// The current values of a resource control point's dynamic attributes, as a query gets them.
std::vector<std::string> current(DROMARcp& rcp, std::vector<int> ids) {
  Answer a;
  rcp.reportDynAttributeValues(ids.data(), static_cast<unsigned>(ids.size()),
                               a.make<qopl_rmf2v::RMAttributeValueResponse>());
  EXPECT_TRUE(a.sent);
  return a.values();
}

TEST(ControlPoints, ResourceControlPointsStartWithTheirInitialState) {
  World w;
  w.droma.setAdmissionForTest(ClassesWorld::master());  // the values are queried on the master
  zq_resource_handle_t h = handle(1);
  EquivalencyRcp eq(&h, &w.eq);
  ResourceGroupRcp rg(&h, &w.rg, "web", 1);
  ManagedResourceRcp mr(&h, &w.mr);
  ManagedRelationshipRcp rel(&h, &w.rel);
  const std::string seven = "{16,0,1,1,1,0,4}";
  // No equivalency linked yet: both member lists read empty. No move status yet: left out.
  EXPECT_EQ(current(eq, {0, 1, 2, 3, 4}), (std::vector<std::string>{"0=0", "1=[]", "2=[]", "3=" + seven, "4=''"}));
  EXPECT_EQ(current(rg, {0, 1, 2, 3, 4, 5}), (std::vector<std::string>{"0=0", "1=2", "2=''", "3=" + seven, "5=''"}));
  EXPECT_EQ(current(mr, {0, 1, 2}), (std::vector<std::string>{"0=0", "1={16,0,1,1,1,0,4,''}", "2=''"}));
  EXPECT_EQ(current(rel, {0, 1}), (std::vector<std::string>{"0=0", "1=''"}));
  EXPECT_EQ(rg.getOpState(), 2u);
  EXPECT_EQ(rg.getName(), "web");
  EXPECT_TRUE(rel.isValidSource());
  EXPECT_FALSE(mr.isOnHold());
  for (DROMARcp* rcp : std::vector<DROMARcp*>{&eq, &rg, &mr, &rel}) {
    EXPECT_EQ(rcp->getConfigValid(), "");
    EXPECT_EQ(rcp->getConfigChangedState(), 0u);
    EXPECT_EQ(rcp->getMonitoringFlags(), 0);
    EXPECT_EQ(rcp->getNotificationFlags(), 0);
  }
  EXPECT_EQ(eq.getpEqu(), nullptr);
  EXPECT_EQ(rg.getpRG(), nullptr);
  EXPECT_EQ(mr.getpRsrc(), nullptr);
  EXPECT_EQ(rel.getpRel(), nullptr);
}

TEST(ControlPoints, EveryClassAnswersRefreshAndCoordinatorElectionWithSuccess) {
  World w;
  for (unsigned index = 1; index <= 5; ++index) {
    DROMARccp* rccp = w.byIndex(index);
    SCOPED_TRACE(rccp->getClassName());
    EXPECT_EQ(rccp->getMonitor(), nullptr);
    EXPECT_EQ(rccp->getMonitoringFlags(), 0);
    EXPECT_EQ(rccp->getNotificationFlags(), 0);
    for (bool refresh : {true, false}) {
      Answer a;
      auto* r = new qopl_rmf2v::RMSimpleResponse(a.sink());
      refresh ? rccp->refreshConfig(r) : rccp->coordinatorElected(r);
      EXPECT_TRUE(a.sent);
      EXPECT_EQ(a.error().errnum, 0u);
    }
  }
}

TEST(ControlPoints, AClassThatCannotBeBuiltIsReportedNotInitialised) {
  ClassesWorld world;
  world.rmcp.cleanup();  // the registry tree is gone
  for (const char* name : {"NRV.Equivalency", "NRV.DROMAControl"}) {
    cu_error_t* error = nullptr;
    EXPECT_EQ(world.rmcp.createRCCP(name, &error), nullptr);
    classes_test::Error e(error);
    EXPECT_EQ(e.id(), 0x18001);
    EXPECT_EQ(e.text(), std::string("2621-004 Could not initialize control point for class \"") + name + "\".\n");
    EXPECT_EQ(world.rmcp.findRccpByName(name), nullptr);
  }
}

}  // namespace
