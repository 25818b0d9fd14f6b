// Enumeration, selection and handle validation of the four policy classes, from the registry and,
// during a whole-policy replacement, from the staged definitions; and how the replacement path
// reads a selection string.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "daemon/classes/class_control_points.h"
#include "daemon/classes/replace_select.h"
#include "daemon/classes/tests/classes_world.h"

namespace {

using classes_test::Answer;
using classes_test::ClassesWorld;
using Strings = std::vector<std::string>;
using qopl_rmf2v::RMEnumResourcesResponse;

struct World : classes_test::PolicyClassesOf<ResourceGroupRccp, ManagedResourceRccp, ManagedRelationshipRccp,
                                              EquivalencyRccp> {
  // Stages a definition under name with the handle h(n) and, for a managed resource, a group.
  zq_resource_handle_t stage(MapEntity map, const char* name, unsigned n, const char* group = nullptr) {
    auto* info = new ReplaceInfo();
    info->rh = cu_make_resource_handle_1(7, 1, 0x88, n, false);
    info->pName = zq_alloc_string(name);
    if (group) info->pRg = zq_alloc_string(group);
    replace.mapReplaceInsert(map, name, info);
    return info->rh;
  }
};
using classes_test::number;
using classes_test::text;

// The handles an enumeration answered (as texts) and how it ended.
struct Listed {
  Strings handles;
  Strings calls;
};
Listed listed(Answer& a) {
  Listed l;
  for (const auto& r : a.response.records) {
    if (r.errnum == 0 && !r.handle.isNull()) l.handles.push_back(cu_format_rsrc_hndl_1(zq::wire::fromWire(r.handle)));
  }
  l.calls = a.callsMade();
  return l;
}
Listed enumerate(DROMARccp& cp, const char* select = nullptr) {
  Answer a;
  auto* r = a.make<RMEnumResourcesResponse>();
  select ? cp.enumerateSelectResources(r, select) : cp.enumerateResources(r);
  return listed(a);
}
std::string text(const zq_resource_handle_t& h) { return cu_format_rsrc_hndl_1(h); }

TEST(Enumeration, ListsAndSelectsTheRegistryRows) {
  World w;
  EXPECT_EQ(enumerate(w.rg).calls, Strings{"end"});  // an empty table: no handle, one completion
  zq_resource_handle_t web = w.addRow(2, 1, {text(2, "web"), number(4, 10)});
  zq_resource_handle_t db = w.addRow(2, 2, {text(2, "db"), number(4, 90)});
  EXPECT_EQ(enumerate(w.rg).handles, (Strings{text(web), text(db)}));
  EXPECT_EQ(enumerate(w.rg, "Priority > 50").handles, Strings{text(db)});
  EXPECT_EQ(enumerate(w.rg, "Name == \"none\"").calls, Strings{"end"});
  // An invalid selection string ends with the error only.
  Listed bad = enumerate(w.rg, "Priority >>> ");
  EXPECT_TRUE(bad.handles.empty());
  ASSERT_EQ(bad.calls.size(), 2u);
  EXPECT_EQ(bad.calls[0].substr(0, 6), "error ");
  EXPECT_EQ(bad.calls[1], "end");
}

TEST(Enumeration, ValidatesHandlesAgainstTheClassesControlPoints) {
  World w;
  zq_resource_handle_t web = w.addRow(2, 1, {text(2, "web")});
  zq_resource_handle_t unknown = cu_make_resource_handle_1(2, 1, 0x77, 99, false);
  zq_resource_handle_t both[] = {web, unknown};
  Answer a;
  w.rg.validateResourceHandles(a.make<qopl_rmf2v::RMValidateResourceHandlesResponse>(), both, 2);
  EXPECT_EQ(a.callsMade(), (Strings{"handle", "handle", "end"}));
  ASSERT_EQ(a.response.records.size(), 2u);
  EXPECT_EQ(a.response.records[0].errnum, 0u);
  EXPECT_EQ(a.response.records[1].errnum, 0x10008u);
}

TEST(Enumeration, DuringAReplacementTheStagedDefinitionsAreListed) {
  World w;
  w.addRow(3, 1, {});  // of the policy being replaced: not listed
  zq_resource_handle_t oldGroup = w.addRow(2, 2, {text(2, "g0")});
  w.replace.setReplaceConfigForTest(1, 1, 0);
  zq_resource_handle_t b = w.stage(MRMAP, "b", 2, "g1");
  zq_resource_handle_t a = w.stage(MRMAP, "a", 1, "g2");
  zq_resource_handle_t c = w.stage(MRMAP, "c", 3, "g1");
  zq_resource_handle_t e1 = w.stage(EQMAP, "e1", 4);
  zq_resource_handle_t r1 = w.stage(RLMAP, "r1", 5);
  // In key order; groups and every selection of relationships still come from the registry.
  EXPECT_EQ(enumerate(w.mr).handles, (Strings{text(a), text(b), text(c)}));
  EXPECT_EQ(enumerate(w.eq).handles, Strings{text(e1)});
  EXPECT_EQ(enumerate(w.rel).handles, Strings{text(r1)});
  EXPECT_EQ(enumerate(w.rg).handles, Strings{text(oldGroup)});
  EXPECT_EQ(enumerate(w.rel, "Name == \"x\"").handles, Strings{});
  struct Case {
    DROMARccp* cp;
    const char* select;
    Strings handles;
  } cases[] = {
      {&w.mr, "ManagedResource==\"c\" || ManagedResource=='zz' || ManagedResource=='a'", {text(c), text(a)}},
      {&w.mr, "MemberOf=='g1'", {text(b), text(c)}},
      {&w.mr, "MemberOf==\"g1\" && ManagedResource=='b'", {text(b)}},  // MemberOf only without the other
      {&w.mr, "Mandatory==1", {}},
      {&w.mr, "ManagedResource==", {}},
      {&w.eq, "Name==\"e1\"", {text(e1)}},
      {&w.eq, "Name=='e1'", {text(e1)}},
      {&w.eq, "Name=='e1' || Name=='e2'", {text(e1)}},  // the first occurrence only
      {&w.eq, "MemberClass=='x'", {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.select);
    Listed l = enumerate(*k.cp, k.select);
    EXPECT_EQ(l.handles, k.handles);
    EXPECT_EQ(l.calls.back(), "end");
  }
}

TEST(Enumeration, TheReplacementClientSendsStagedEnumerationsToTheMaster) {
  World w;
  w.notMaster();
  zq_resource_handle_t group = w.addRow(2, 1, {text(2, "g")});
  w.addRow(3, 2, {});
  w.replace.setReplaceConfigForTest(1, 0, 1);
  for (DROMARccp* cp : std::vector<DROMARccp*>{&w.mr, &w.eq, &w.rel}) {
    SCOPED_TRACE(cp->getClassName());
    EXPECT_EQ(enumerate(*cp).calls, (Strings{"redirect 5a51000000010001", "end"}));
  }
  EXPECT_EQ(enumerate(w.mr, "MemberOf=='g'").calls, (Strings{"redirect 5a51000000010001", "end"}));
  EXPECT_EQ(enumerate(w.rg).handles, Strings{text(group)});
  // Not the client, or no replacement: every node answers from its registry.
  w.replace.setReplaceConfigForTest(0, 0, 1);
  EXPECT_EQ(enumerate(w.mr).handles.size(), 1u);
}

TEST(ReplaceSelect, ReadsEveryValueWithinTheString) {
  struct Case {
    const char* select;
    const char* attribute;
    bool every;
    Strings values;
  } cases[] = {
      {"ManagedResource=='a' || ManagedResource==\"b\"", "ManagedResource", true, {"a", "b"}},
      {"ManagedResource=='a' || ManagedResource==\"b\"", "ManagedResource", false, {"a"}},
      {"MemberOf==\"g1\"", "MemberOf", false, {"g1"}},
      {"Name=='it\"s'", "Name", true, {"it"}},  // a value ends at either quote
      {"Name==''", "Name", true, {""}},
      {"ManagedResource==", "ManagedResource", true, {}},             // ends right after the search text
      {"ManagedResource=='", "ManagedResource", true, {""}},          // only the opening quote
      {"ManagedResource=='open", "ManagedResource", true, {"open"}},  // no closing quote
      {"ManagedResource=='a'ManagedResource==", "ManagedResource", true, {"a"}},
      {"ManagedResource == 'a'", "ManagedResource", true, {}},  // the search text has no blanks
      {"", "Name", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.select);
    // A copy of exactly the string's bytes, so that a read past its end is caught.
    std::string_view s(c.select);
    std::unique_ptr<char[]> bytes(new char[s.size()]);
    std::copy(s.begin(), s.end(), bytes.get());
    EXPECT_EQ(replaceSelectValues(std::string_view(bytes.get(), s.size()), c.attribute, c.every), c.values);
  }
}

}  // namespace
