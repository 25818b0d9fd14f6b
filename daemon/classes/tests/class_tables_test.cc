// The class-definition tables of the five classes against their published definition, and the
// registry tables the control points open with them.
#include "daemon/classes/class_tables.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "daemon/classes/class_control_points.h"
#include "daemon/classes/tests/classes_world.h"

namespace {

using Rows = std::vector<std::string>;

// Renders class-definition tables as compact text rows and compares them with hand-written rows,
// so that a mismatch shows up as a readable line. The small helpers build the parts of a row,
// pers, dyn and actions assemble whole tables, and classCases holds the expected text. The second
// test reuses those same rows: it cuts the default out of each and compares it with what an
// unwritten registry column reads. The order of the classes in classCases is shared by
// cluster_objects, the control points and the paths, which are all indexed together.
std::string typeName(zq_data_type_t t) {
  switch (t) {
    case ZQ_NONE: return "none";
    case ZQ_UINT32: return "u32";
    case ZQ_UINT64: return "u64";
    case ZQ_CHAR_PTR: return "str";
    case ZQ_BINARY_PTR: return "bin";
    case ZQ_RSRC_HANDLE_PTR: return "rh";
    case ZQ_SD_PTR: return "sd";
    case ZQ_UINT32_ARRAY: return "u32[]";
    case ZQ_UINT64_ARRAY: return "u64[]";
    case ZQ_CHAR_PTR_ARRAY: return "str[]";
    case ZQ_RSRC_HANDLE_PTR_ARRAY: return "rh[]";
    case ZQ_SD_PTR_ARRAY: return "sd[]";
    default: return "type" + std::to_string(t);
  }
}

// At least two digits are printed, in upper case, so 0 becomes 0x00. varieties depends on the
// two-character prefix, which it cuts off. The longest result, 0x and eight digits with the
// terminator, needs 11 of the 16 bytes.
std::string hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%02X", v);
  return b;
}

// "=value" as a default reads (nothing for no value).
std::string valueText(zq_data_type_t t, zq_value_t v) {
  switch (t) {
    case ZQ_NONE: return "";
    case ZQ_UINT32: return "=" + std::to_string(v.val_uint32);
    // A null string is rendered apart from an empty one, which gives a bare "=", so the two cannot
    // be mistaken for each other in a comparison.
    case ZQ_CHAR_PTR: return std::string("=") + (v.ptr_char ? v.ptr_char : "(null)");
    case ZQ_CHAR_PTR_ARRAY: {
      std::string s = "={";
      // A null array and one without elements both come out as "={}".
      for (uint32_t i = 0; v.ptr_array && i < v.ptr_array->count; ++i) s += (i ? "," : "") + std::string(v.ptr_array->elems[i].ptr_char);
      return s + "}";
    }
    // Types without a rendering still give visible text with their type name, so such a default
    // cannot pass for a missing one.
    default: return "=?" + typeName(t);
  }
}

std::string varieties(const uint8_t (&v)[8]) {
  // Bit n stands for variety n, so 0x02 means variety 1 alone. That common case prints nothing and
  // keeps the expected rows short, while OpState, valid for varieties 1 to 3, prints v0E (2 + 4 +
  // 8).
  static const uint8_t kDefault[8] = {0x02};
  if (std::equal(v, v + 8, kDefault)) return "";
  std::string s = " v";
  for (uint8_t b : v) {
    if (b != 0) s += hex(b).substr(2);
  }
  return s;
}

// A null definition gives an empty string, which is how an action without input appears as "()" in
// the expected rows.
std::string fields(const sr_sd_def_t* sd) {
  std::string s;
  for (uint32_t i = 0; sd && i < sd->number_of_fields; ++i) {
    s += (i ? "," : "") + typeName(sd->fields[i].type) + " " + sd->fields[i].name;
  }
  return s;
}

// Row position equals attribute id, so the comparison also fixes the numbering. A null table gives
// no rows even when its count is not zero.
Rows pers(const RMPersAttrDefs* p, uint32_t n) {
  Rows out;
  for (uint32_t i = 0; p && i < n; ++i) {
    std::string s = std::string(p[i].pName) + " " + typeName(p[i].dataType) + " " + hex(p[i].properties);
    // A single default is shown as a value. Any other count appears as "defaults:n", text that no
    // expected row contains, so an unexpected count fails the comparison. The space before "="
    // matters, as expectedDefault searches for it.
    if (p[i].pDefaultValue && p[i].numDefaults == 1) s += " " + valueText(p[i].dataType, p[i].pDefaultValue[0]);
    if (p[i].pDefaultValue && p[i].numDefaults != 1) s += " defaults:" + std::to_string(p[i].numDefaults);
    s += varieties(p[i].varieties);
    if (p[i].pSdDef) s += " {" + fields(p[i].pSdDef) + "}";
    out.push_back(s);
  }
  return out;
}

Rows dyn(const RMDynAttrDefs* p, uint32_t n) {
  Rows out;
  for (uint32_t i = 0; p && i < n; ++i) {
    // The variable type is printed between data type and properties, which separates the
    // ConfigChanged of a class, "none 3", from that of a resource, "u32 2".
    out.push_back(std::string(p[i].pName) + " " + typeName(p[i].dataType) + " " + std::to_string(p[i].varType) + " " +
                  hex(p[i].properties) + varieties(p[i].varieties) + (p[i].pSdDef ? " {" + fields(p[i].pSdDef) + "}" : ""));
  }
  return out;
}

Rows actions(const RMActionDefs* p, uint32_t n) {
  Rows out;
  for (uint32_t i = 0; p && i < n; ++i) {
    // Input and output fields are listed in their order in the definition, so swapping two
    // parameters of an action fails the comparison just as a changed type does.
    out.push_back(std::string(p[i].pName) + "(" + fields(p[i].pSdIn) + ")->(" + fields(p[i].pSdOut) + ") " +
                  hex(p[i].properties) + varieties(p[i].varieties));
  }
  return out;
}

std::vector<int> bits(const uint8_t* set, uint32_t attrs) {
  std::vector<int> ids;
  // The marker -1 cannot be a bit number, so a missing set stays distinct from a set in which no
  // bit is on.
  if (set == nullptr) return {-1};
  // The count is rounded up to whole bytes so that stray bits behind the last attribute are
  // noticed: 12 attributes are checked as 16 bits. Within a byte the lowest bit comes first, so
  // the ids 0, 1, 2 and 5 correspond to 0x27.
  for (uint32_t id = 0; id < (attrs + 7) / 8 * 8; ++id) {
    if (set[id / 8] >> (id % 8) & 1) ids.push_back(static_cast<int>(id));
  }
  return ids;
}

// The published definition of each class.
struct ClassCase {
  const RMClassDef* def;
  // Identifier of the class in cluster_objects and the number under which resources are added to
  // the registry. It starts at 1 and is therefore one more than the position in classCases.
  unsigned index;
  const char* name;
  uint32_t properties;
  Rows persClass, persRes, dynClass, dynRes, classActions, resActions;
  std::vector<int> invalid, required, requiredByRcp;  // {-1}: no set
};

// Shared by the four policy classes. The control class spells out its own list because it has a
// fourth attribute, NodeExclusionCompleted.
const Rows kPolicyDynClass = {"ResourceDefined none 3 0x00", "ResourceUndefined none 3 0x00",
                              "ConfigChanged none 3 0x00"};
const Rows kPeerRcp = {"CreatePeerRcp(rh RepCfgRH)->(u32 RetCode) 0x03"};
// Used by groups, managed resources and equivalencies; relationships have no such column.
const char* const kSubscription = "Subscription sd[] 0x0B {str Consumer,u32 EventFamily,u64 EventFilter}";

// Keep the classes in index order, and the rows of a class in attribute order: the tests pair them
// with other arrays by position, and the default check skips the first two resource rows by
// position too.
std::vector<ClassCase> classCases() {
  return {
      {&DROMAControlClassDef, 1, "NRV.DROMAControl", 0x05,
       {"Variety u32 0x20 =1", "TimeOut u32 0x01 =60", "RetryCount u32 0x01 =3", "Automation u32 0x01 =1",
        "ExcludedNodes rh[] 0x01", "ResourceRestartTimeOut u32 0x01 =5",
        "ActiveVersion sd 0x21 v04 {str V_R_M_F,str TimeStamp}", "EnablePublisher str 0x01 =RMC",
        "OperationalFlags u32 0x01 =16132"},
       {},
       {"ResourceDefined none 3 0x00", "ResourceUndefined none 3 0x00", "ConfigChanged none 3 0x00",
        "NodeExclusionCompleted u32[] 2 0x00"},
       {},
       {"configCoordination(u32 Operation,str Cluster Name,str Node Name)->(u32 Result,str Message) 0x03",
        "velmardiag(str Resource Name)->(str Diagnosis) 0x03",
        "VelmarReplaceConfig(str UserName,u32 Action)->(u32 RetCode) 0x03",
        "velmarDVS(bin DVSInput)->(bin DVSOutput) 0x03",
        "CompleteMigration(u32 Options,str NewActiveVersion,u32 TimeOutValue)->(u32 Result) 0x03",
        "ReplaceConfigClient(u32 Usage,u64 NodeId)->(u32 RetCode) 0x03",
        "velmarsimul(str[] Name,u32[] Step,u32[] Prio,u32[] Action,str[] Source,str[] Node)->"
        "(str[] ResultName,u32[] ResultStep,u32[] ResultAction) 0x03",
        "ShutdownCluster()->(u32 RetCode) 0x03"},
       {},
       {-1},
       {-1},
       {-1}},
      {&resourceGroupClassDef, 2, "NRV.ResourceGroup", 0x15,
       {"Variety u32 0x20 =1", "ClassSequence str[] 0x21 ={None}", "ClassDependency str[] 0x21 ={None}"},
       {"ResourceHandle rh 0x32", "Variety u32 0x32", "Name str 0x07", "MemberLocation u32 0x0B =1",
        "Priority u32 0x0B =0", "AllowedNode rh 0x0B", "NominalState u32 0x0B =1", "ExcludedList rh[] 0x0B",
        kSubscription, "Owner str 0x0B", "Description str 0x0B", "Location str 0x0B"},
       kPolicyDynClass,
       {"ConfigChanged u32 2 0x00", "OpState u32 2 0x01 v0E", "TopGroup str 2 0x01", "AutomationDetails sd 2 0x01",
        "MoveStatus sd 2 0x01", "ConfigValidity str 2 0x01"},
       kPeerRcp,
       {"SubmitRequest(u32 Priority,u32 Action,str Source,u64[] Nodes,str UserID,str Comments)->"
        "(bin Token,u32 ReturnCode) 0x03",
        "ListRequest(u32 Option)->(bin Results) 0x03",
        "Subscribe(str Consumer,u32 EventFamily,u64 EventFilter)->(u32 ReturnCode) 0x03",
        "Unsubscribe()->(u32 ReturnCode) 0x03"},
       {0, 1},
       {2},
       {1}},
      {&managedResourceClassDef, 3, "NRV.ManagedResource", 0x15,
       {"Variety u32 0x20 =1"},
       {"ResourceHandle rh 0x32", "Variety u32 0x32", "ManagedResource rh 0x07", "Mandatory u32 0x0B =1",
        "MemberOf str 0x07", "SelectFromPolicy u32 0x0B =1", kSubscription},
       kPolicyDynClass,
       {"ConfigChanged u32 2 0x00", "AutomationDetails sd 2 0x01", "ConfigValidity str 2 0x01"},
       kPeerRcp,
       {"SubmitRequest(u32 Priority,u32 Action,str Source,str UserID,str Comments)->(bin Token,u32 ReturnCode) 0x03",
        "ListRequest(u32 Option)->(bin Results) 0x03"},
       {0, 1},
       {2},
       {0, 1, 2, 5}},
      {&managedRelationshipClassDef, 4, "NRV.ManagedRelationship", 0x15,
       {"Variety u32 0x20 =1"},
       {"ResourceHandle rh 0x32", "Variety u32 0x32", "Source rh 0x07", "Target rh[] 0x0B",
        "Relationship u32 0x07 =0", "Conditional u32 0x0B =0", "Name str 0x0B"},
       kPolicyDynClass,
       {"ConfigChanged u32 2 0x00", "ConfigValidity str 2 0x01"},
       kPeerRcp,
       {},
       {0, 1},
       {2, 4},
       {0, 1}},
      {&equivalencyClassDef, 5, "NRV.Equivalency", 0x15,
       {"Variety u32 0x20 =1"},
       {"ResourceHandle rh 0x32", "Variety u32 0x32", "Name str 0x07", "MemberClass str 0x07",
        "Membership rh[] 0x0B", "SelectString str 0x0B", "SelectFromPolicy u32 0x0B =0",
        "MinimumNecessary u32 0x0B =1", kSubscription},
       kPolicyDynClass,
       {"ConfigChanged u32 2 0x00", "ValidSelectResources rh[] 2 0x01", "InvalidResources rh[] 2 0x01",
        "AutomationDetails sd 2 0x01", "ConfigValidity str 2 0x01"},
       kPeerRcp,
       {},
       {0, 1},
       {2},
       {0, 1}},
  };
}

TEST(ClassTables, EveryClassMatchesItsPublishedDefinition) {
  std::vector<ClassCase> cases = classCases();
  // A fatal check, because the loop indexes cluster_objects with the position of the case and must
  // not run past its end.
  ASSERT_EQ(num_cluster_objects, 5);
  for (size_t k = 0; k < cases.size(); ++k) {
    const ClassCase& c = cases[k];
    const RMClassDef& d = *c.def;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cluster_objects[k].type, 0xFFu);
    EXPECT_EQ(cluster_objects[k].id, c.index);
    // The address is compared, not the content: the list has to refer to the very definition that
    // the case examines.
    EXPECT_EQ(cluster_objects[k].pData, c.def);
    EXPECT_STREQ(d.pClassName, c.name);
    EXPECT_EQ(d.properties, c.properties);
    EXPECT_EQ(pers(d.pPersClassAttrs, d.persClassAttrCount), c.persClass);
    EXPECT_EQ(pers(d.pPersResAttrs, d.persResAttrCount), c.persRes);
    EXPECT_EQ(dyn(d.pDynClassAttrs, d.dynClassAttrCount), c.dynClass);
    EXPECT_EQ(dyn(d.pDynResAttrs, d.dynResAttrCount), c.dynRes);
    EXPECT_EQ(actions(d.pClassActions, d.classActionCount), c.classActions);
    EXPECT_EQ(actions(d.pResActions, d.resActionCount), c.resActions);
    // All three sets are indexed by persistent resource attribute, hence the same count each time.
    // The control class has no such attributes and no sets, which reads as {-1}.
    EXPECT_EQ(bits(d.pInvAttrList, d.persResAttrCount), c.invalid);
    EXPECT_EQ(bits(d.pReqdAttrList, d.persResAttrCount), c.required);
    EXPECT_EQ(bits(d.pReqdRcpAttrs, d.persResAttrCount), c.requiredByRcp);
  }
  // These are the initial automation details that the attribute reports show until states are set.
  // Copying them into a vector lets a failure print all the values.
  EXPECT_EQ(std::vector<uint32_t>(autoDetailsDef, autoDetailsDef + AUTO_DETAILS_COUNT),
            (std::vector<uint32_t>{16, 0, 1, 1, 1, 0, 4}));
  EXPECT_STREQ(resourceGroupClassDef.pResActions[3].pName, "Unsubscribe");
  EXPECT_EQ(std::string(RMC_Publishers) + "|" + PublishersOnly + "|" + RMCOnly + "|" + None, "ALL RMC|ALL|RMC|");
  EXPECT_EQ((std::vector<uint32_t>{MinTimeOut, MaxTimeOut, MinRetryCount, MaxRetryCount, MinResourceRestartTimeOut,
                                   MaxResourceRestartTimeOut}),
            (std::vector<uint32_t>{1, 360, 1, 20, 2, 360}));
}

// The "=value" part of an expected row ("" when it has no default).
std::string expectedDefault(const std::string& row) {
  // For "TimeOut u32 0x01 =60" this finds the space before "=", and the result is "=60". The text
  // ends at the next space, so varieties or fields after the default are cut off; when nothing
  // follows, the length is oversized and substr stops at the end of the row.
  size_t at = row.find(" =");
  return at == std::string::npos ? "" : row.substr(at + 1, row.find(' ', at + 1) - at - 1);
}

// Reads the named columns of row 0 of a result and renders each as a default reads.
std::vector<std::string> readColumns(qopl_rmf::RMCachedTable* table, const RMPersAttrDefs* attrs, uint32_t from,
                                     uint32_t count) {
  qopl_rmf::RMTableResult* result = table->selectAll();
  std::vector<std::string> out;
  // The parameter count is the end of the range, not a number of columns: from 2 and count 12 read
  // the ten columns 2 to 11.
  for (uint32_t i = from; i < count; ++i) {
    zq_value_t v{};
    zq_value_t* slot = &v;
    zq_data_type_t t = ZQ_NONE;
    const char* name = attrs[i].pName;
    // Names and slots are passed as arrays, here with one element each. The type written to t
    // decides how the value is rendered and freed; ZQ_NONE renders as an empty string, matching an
    // expected row without a default.
    table->readRow(result, 0, &name, &slot, 1, &t);
    out.push_back(valueText(t, v));
    // The value has to be freed under the type that the read reported, and after its text has been
    // taken.
    zq_free_value(t, v);
  }
  table->releaseResult(result);
  return out;
}

// Nine tables are five class tables and four resource tables, the control class having none for
// resources.
TEST(ClassTables, TheControlPointsOpenTheNineTablesWhoseUnwrittenColumnsReadTheirDefaults) {
  // Declared ahead of the control points so that it outlives them; they hold pointers to its rmcp
  // and droma.
  classes_test::ClassesWorld world;
  std::vector<std::unique_ptr<DROMARccp>> rccps;
  rccps.emplace_back(new DROMAControlRccp("NRV.DROMAControl", 0, &world.rmcp, &world.droma));
  rccps.emplace_back(new ResourceGroupRccp("NRV.ResourceGroup", 0, &world.rmcp, &world.droma));
  rccps.emplace_back(new ManagedResourceRccp("NRV.ManagedResource", 0, &world.rmcp, &world.droma));
  rccps.emplace_back(new ManagedRelationshipRccp("NRV.ManagedRelationship", 0, &world.rmcp, &world.droma));
  rccps.emplace_back(new EquivalencyRccp("NRV.Equivalency", 0, &world.rmcp, &world.droma));
  const char* const paths[5][2] = {{"/NRV/DROMAControl/Class", nullptr},
                                   {"/NRV/ResourceGroup/Class", "/NRV/ResourceGroup/Resources"},
                                   {"/NRV/ManagedResource/Class", "/NRV/ManagedResource/Resources"},
                                   {"/NRV/ManagedRelationship/Class", "/NRV/ManagedRelationship/Resources"},
                                   {"/NRV/Equivalency/Class", "/NRV/Equivalency/Resources"}};
  std::vector<ClassCase> cases = classCases();
  // One row per class with only its handle and variety, written through the versioned registry.
  std::vector<zq_resource_handle_t> handles;
  for (unsigned k = 1; k < 5; ++k) {
    handles.push_back(cu_make_resource_handle_1(static_cast<uint16_t>(k), 1, 1, k, false));
    // The pointer is taken after push_back and used within the same round, since the next
    // push_back may move the elements of the vector.
    rm_attribute_value v[2] = {{0, ZQ_RSRC_HANDLE_PTR, {.ptr_rsrc_handle = &handles.back()}},
                               {1, ZQ_UINT32, {.val_uint32 = 1}}};
    world.verUpd.addResource(static_cast<int>(cases[k].index), &handles.back(), v, 2, nullptr);
  }
  // The added rows have to be committed before the loop below reads row 0 of the resource tables.
  world.commit();
  for (unsigned k = 0; k < 5; ++k) {
    const RMClassDef& d = *cases[k].def;
    SCOPED_TRACE(d.pClassName);
    DROMARccp& rccp = *rccps[k];
    ASSERT_NE(rccp.getClassTable(), nullptr);
    EXPECT_EQ(rccp.getClassTable()->getPath(), paths[k][0]);
    std::vector<std::string> want;
    for (const std::string& row : cases[k].persClass) want.push_back(expectedDefault(row));
    EXPECT_EQ(readColumns(rccp.getClassTable(), d.pPersClassAttrs, 0, d.persClassAttrCount), want);
    if (paths[k][1] == nullptr) {
      EXPECT_EQ(rccp.getTable(), nullptr);
      continue;
    }
    ASSERT_NE(rccp.getTable(), nullptr);
    EXPECT_EQ(rccp.getTable()->getPath(), paths[k][1]);
    EXPECT_EQ(rccp.getResourceTable(), rccp.getTable());
    want.clear();
    // Columns 0 and 1, handle and variety, were written above and would not show a default, so the
    // comparison starts at 2 on both sides.
    for (size_t i = 2; i < cases[k].persRes.size(); ++i) want.push_back(expectedDefault(cases[k].persRes[i]));
    EXPECT_EQ(readColumns(rccp.getTable(), d.pPersResAttrs, 2, d.persResAttrCount), want);
    EXPECT_TRUE(rccp.dataInRegistry());
  }
}

}  // namespace
