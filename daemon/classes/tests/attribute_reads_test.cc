// Reads of the persistent attributes of a resource: refusals, one registry read per request, the
// answer per value, and the staged definitions of a whole-policy replacement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/classes/class_control_points.h"
#include "daemon/classes/tests/classes_world.h"

namespace {

using classes_test::Answer;
using classes_test::ClassesWorld;
using Strings = std::vector<std::string>;
using qopl_rmf2v::RMAttributeValueResponse;

struct World : classes_test::PolicyClassesOf<ResourceGroupRccp, ManagedResourceRccp, ManagedRelationshipRccp,
                                              EquivalencyRccp> {
  DROMARcp* addRcp(unsigned index, unsigned n, std::vector<rm_attribute_value> values) {
    zq_resource_handle_t h = addRow(index, n, std::move(values));
    DROMARccp* all[] = {nullptr, nullptr, &rg, &mr, &rel, &eq};
    return dynamic_cast<DROMARcp*>(all[index]->findRcpByHandle(&h));
  }
};
using classes_test::number;
using classes_test::text;

struct Read {
  Strings calls;
  Strings values;
};
Read read(DROMARcp& rcp, std::vector<int> ids) {
  Answer a;
  rcp.getAttributeValues(a.make<RMAttributeValueResponse>(), ids.data(), static_cast<unsigned>(ids.size()));
  return {a.callsMade(), a.values()};
}

TEST(Reads, RefusalsComeFirstAndTheRestIsReadOnceAndAnsweredPerValue) {
  World w;
  DROMARcp* rg = w.addRcp(2, 1, {text(2, "web"), number(4, 30), text(10, "the web tier")});
  ASSERT_NE(rg, nullptr);
  std::string own = "h(" + cu_format_rsrc_hndl_1(*rg->getResourceHandle()) + ")";
  struct Case {
    std::vector<int> ids;
    Strings calls;
    Strings values;
    unsigned registryReads;
  } cases[] = {
      {{}, {"end"}, {}, 0},
      {{2, 12, 4}, {"error 65542 @12", "values 2", "values 4", "end"}, {"2='web'", "4=30"}, 1},
      {{-1, 40}, {"error 65542 @-1", "error 65542 @40", "end"}, {}, 0},
      // A repeat is refused; the first is answered. Unwritten columns read their defaults (a
      // column without one travels empty).
      {{4, 4, 6, 0, 10, 11},
       {"error 98308 @4", "values 4", "values 6", "values 0", "values 10", "values 11", "end"},
       {"4=30", "6=1", "0=" + own, "10='the web tier'", "11=''"},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calls.front());
    unsigned before = DROMARcp::registryReadsForTest();
    Read r = read(*rg, c.ids);
    EXPECT_EQ(r.calls, c.calls);
    EXPECT_EQ(r.values, c.values);
    EXPECT_EQ(DROMARcp::registryReadsForTest() - before, c.registryReads);
  }
}

TEST(Reads, AttributesOfAnotherVarietyAndAFailedRegistryRead) {
  World w;
  zq_resource_handle_t h = cu_make_resource_handle_1(3, 1, 0x77, 5, false);
  ManagedResourceRcp variety2(&h, &w.mr, "x", 2);
  EXPECT_EQ(read(variety2, {0, 3}).calls, (Strings{"error 65557 @0", "error 65557 @3", "end"}));
  // A resource without a row: every accepted attribute gets the mapped error.
  ManagedResourceRcp orphan(&h, &w.mr, "x", 1);
  Read r = read(orphan, {3, 9, 4});
  ASSERT_EQ(r.calls.size(), 4u);
  EXPECT_EQ(r.calls[0], "error 65542 @9");
  EXPECT_EQ(r.calls[1].substr(r.calls[1].size() - 3), " @3");
  EXPECT_EQ(r.calls[2].substr(r.calls[2].size() - 3), " @4");
  EXPECT_EQ(r.calls[3], "end");
}

// A staged equivalency, managed resource and relationship named as their control points.
void stageAll(World& w, const zq_resource_handle_t& source) {
  auto* eq = new ReplaceInfo();
  eq->pName = zq_alloc_string("e1");
  eq->pMbrClass = zq_alloc_string("NRV.PeerNode");
  w.replace.mapReplaceInsert(EQMAP, "e1", eq);
  auto* mr = new ReplaceInfo();
  mr->pSourceRh = zq_alloc_handle(source);
  mr->mandatory = 0;
  mr->pRg = zq_alloc_string("g1");
  w.replace.mapReplaceInsert(MRMAP, "m1", mr);
  auto* rel = new ReplaceInfo();
  rel->pName = zq_alloc_string("r1");
  rel->relation = 7;
  rel->condition = 2;
  w.replace.mapReplaceInsert(RLMAP, "r1", rel);
}

TEST(Reads, DuringAReplacementTheMasterAnswersFromTheStagedDefinition) {
  World w;
  zq_resource_handle_t source = cu_make_resource_handle_1(48, 2, 0x99, 7, true);
  zq_resource_handle_t h = cu_make_resource_handle_1(5, 1, 0x88, 1, false);
  EquivalencyRcp eq(&h, &w.eq, "e1", 1);
  ManagedResourceRcp mr(&h, &w.mr, "m1", 1);
  ManagedRelationshipRcp rel(&h, &w.rel, "r1", 1);
  DROMARcp* group = w.addRcp(2, 1, {text(2, "web")});
  DROMARcp* old = w.addRcp(5, 2, {text(2, "old"), text(3, "NRV.PeerNode")});
  stageAll(w, source);
  w.replace.setReplaceConfigForTest(1, 1, 0);
  unsigned before = DROMARcp::registryReadsForTest();
  std::string own = "h(" + cu_format_rsrc_hndl_1(h) + ")";
  EXPECT_EQ(read(eq, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}).values,
            (Strings{"0=" + own, "1=1", "2='e1'", "3='NRV.PeerNode'", "4=[]", "5=''", "6=0", "7=1", "8=[]"}));
  EXPECT_EQ(read(mr, {2, 3, 4, 5, 6, 1}).values,
            (Strings{"2=h(" + cu_format_rsrc_hndl_1(source) + ")", "3=0", "4='g1'", "5=1", "6=[]", "1=1"}));
  EXPECT_EQ(read(rel, {4, 5, 6, 2, 2}).calls,
            (Strings{"error 98308 @2", "values 4", "values 5", "values 6", "values 2", "end"}));
  EXPECT_EQ(DROMARcp::registryReadsForTest(), before);
  // Nothing staged under the name (a resource of the old policy): the registry, as outside.
  EXPECT_EQ(read(*old, {2}).values, Strings{"2='old'"});
  // Groups are always read from the registry.
  EXPECT_EQ(read(*group, {2}).values, Strings{"2='web'"});
  EXPECT_EQ(DROMARcp::registryReadsForTest(), before + 2);
}

TEST(Reads, TheReplacementClientSendsEquivalencyAndRelationshipReadsToTheMaster) {
  World w;
  w.notMaster();
  DROMARcp* eq = w.addRcp(5, 1, {text(2, "e1")});
  DROMARcp* rel = w.addRcp(4, 2, {text(6, "r1")});
  DROMARcp* mr = w.addRcp(3, 3, {number(3, 0)});
  DROMARcp* rg = w.addRcp(2, 4, {text(2, "g")});
  w.replace.setReplaceConfigForTest(1, 0, 1);
  EXPECT_EQ(read(*eq, {2}).calls, (Strings{"redirect 5a51000000010001", "end"}));
  EXPECT_EQ(read(*rel, {6}).calls, (Strings{"redirect 5a51000000010001", "end"}));
  // Managed resources and groups are answered here (nothing staged on this node: the registry).
  EXPECT_EQ(read(*mr, {3}).values, Strings{"3=0"});
  EXPECT_EQ(read(*rg, {2}).values, Strings{"2='g'"});
  // Another node that is not the client: no redirection, the registry.
  w.replace.setReplaceConfigForTest(1, 0, 0);
  EXPECT_EQ(read(*eq, {2}).values, Strings{"2='e1'"});
}

}  // namespace
