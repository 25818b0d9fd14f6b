/*
 * Describes the five classes as constant tables: attributes, actions, defaults, field lists of
 * structured data and bit sets, tied together by one class record each. An attribute's id is its
 * position in its table, so readers index the rows by id and the bit sets count on the same order.
 * Rows refer to defaults and definitions by address, which is why all of it is static data. Nearly
 * everything is fixed at compile time; the two string-array defaults are built while the program
 * starts.
 */
#include "daemon/classes/class_tables.h"

#include <cstdlib>

namespace {

// Structured-data definitions: a field list and its definition.
template <size_t N>
constexpr sr_sd_def_t sd(const sr_sd_field_def_t (&fields)[N]) {
  // N comes from the array itself, so a field added to a list is counted without further change.
  // The definition only points at the fields, which therefore must be static data and not a
  // temporary.
  return sr_sd_def_t{N, fields};
}
// For actions without input, such as ShutdownCluster and Unsubscribe: the row still points at a
// definition, one with count 0.
constexpr sr_sd_def_t kNoFields{0, nullptr};

// Varieties: 0x02 then zeros unless a row says otherwise.
#define V02 {0x02}

// An array of one string, made once while the program starts and never freed.
zq_value_t oneStringArray(const char* text) {
  zq_value_t v{};
  v.ptr_array = zq_alloc_array(1);
  // An exception leaving static initialisation would end the program anyway; abort does so at the
  // point of failure.
  if (v.ptr_array == nullptr) std::abort();
  v.ptr_array->elems[0].ptr_char = zq_alloc_string(text);
  if (v.ptr_array->elems[0].ptr_char == nullptr) std::abort();
  return v;
}

// Rows hold the address of a shared default, so a new value here changes each attribute that
// points at it, among them a group's Priority and an equivalency's SelectFromPolicy.
const zq_value_t kZero{.val_uint32 = 0};
const zq_value_t kOne{.val_uint32 = 1};

// ---- structured data of the control class ----
const sr_sd_field_def_t kActiveVersionFields[] = {{ZQ_CHAR_PTR, "V_R_M_F"}, {ZQ_CHAR_PTR, "TimeStamp"}};

const sr_sd_field_def_t kConfigCoordIn[] = {
    {ZQ_UINT32, "Operation"}, {ZQ_CHAR_PTR, "Cluster Name"}, {ZQ_CHAR_PTR, "Node Name"}};
const sr_sd_field_def_t kConfigCoordOut[] = {{ZQ_UINT32, "Result"}, {ZQ_CHAR_PTR, "Message"}};
const sr_sd_field_def_t kDiagIn[] = {{ZQ_CHAR_PTR, "Resource Name"}};
const sr_sd_field_def_t kDiagOut[] = {{ZQ_CHAR_PTR, "Diagnosis"}};
const sr_sd_field_def_t kReplaceIn[] = {{ZQ_CHAR_PTR, "UserName"}, {ZQ_UINT32, "Action"}};
// The field is RetCode here, Result in kResultOut and ReturnCode in kReturnCodeOut. The type is
// the same, but a client that looks a field up by name cannot take one for another.
const sr_sd_field_def_t kRetCodeOut[] = {{ZQ_UINT32, "RetCode"}};
// A work item travels as a binary value {length, bytes} in both directions.
const sr_sd_field_def_t kDvsIn[] = {{ZQ_BINARY_PTR, "DVSInput"}};
const sr_sd_field_def_t kDvsOut[] = {{ZQ_BINARY_PTR, "DVSOutput"}};
const sr_sd_field_def_t kMigrationIn[] = {
    {ZQ_UINT32, "Options"}, {ZQ_CHAR_PTR, "NewActiveVersion"}, {ZQ_UINT32, "TimeOutValue"}};
const sr_sd_field_def_t kResultOut[] = {{ZQ_UINT32, "Result"}};
const sr_sd_field_def_t kCfgClientIn[] = {{ZQ_UINT32, "Usage"}, {ZQ_UINT64, "NodeId"}};
const sr_sd_field_def_t kSimulIn[] = {{ZQ_CHAR_PTR_ARRAY, "Name"}, {ZQ_UINT32_ARRAY, "Step"},
                                      {ZQ_UINT32_ARRAY, "Prio"},   {ZQ_UINT32_ARRAY, "Action"},
                                      {ZQ_CHAR_PTR_ARRAY, "Source"}, {ZQ_CHAR_PTR_ARRAY, "Node"}};
// The simulation answers the generated orders' names, step numbers and action codes.
const sr_sd_field_def_t kSimulOut[] = {
    {ZQ_CHAR_PTR_ARRAY, "ResultName"}, {ZQ_UINT32_ARRAY, "ResultStep"}, {ZQ_UINT32_ARRAY, "ResultAction"}};

// The action tables keep the addresses of these definitions, so each needs a name and static life.
const sr_sd_def_t kConfigCoordInSD = sd(kConfigCoordIn), kConfigCoordOutSD = sd(kConfigCoordOut);
const sr_sd_def_t kDiagInSD = sd(kDiagIn), kDiagOutSD = sd(kDiagOut);
const sr_sd_def_t kReplaceInSD = sd(kReplaceIn), kRetCodeOutSD = sd(kRetCodeOut);
const sr_sd_def_t kDvsInSD = sd(kDvsIn), kDvsOutSD = sd(kDvsOut);
const sr_sd_def_t kMigrationInSD = sd(kMigrationIn), kResultOutSD = sd(kResultOut);
const sr_sd_def_t kCfgClientInSD = sd(kCfgClientIn);
const sr_sd_def_t kSimulInSD = sd(kSimulIn), kSimulOutSD = sd(kSimulOut);

// ---- structured data of the policy classes ----
const sr_sd_field_def_t kSubscriptionFields[] = {
    {ZQ_CHAR_PTR, "Consumer"}, {ZQ_UINT32, "EventFamily"}, {ZQ_UINT64, "EventFilter"}};
const sr_sd_field_def_t kCreatePeerRcpIn[] = {{ZQ_RSRC_HANDLE_PTR, "RepCfgRH"}};

const sr_sd_field_def_t kRGSubmitIn[] = {{ZQ_UINT32, "Priority"},      {ZQ_UINT32, "Action"},
                                         {ZQ_CHAR_PTR, "Source"},      {ZQ_UINT64_ARRAY, "Nodes"},
                                         {ZQ_CHAR_PTR, "UserID"},      {ZQ_CHAR_PTR, "Comments"}};
// The group's list without Nodes, so the later fields sit one place earlier: UserID has index 3
// here and 4 for a group.
const sr_sd_field_def_t kRSSubmitIn[] = {{ZQ_UINT32, "Priority"}, {ZQ_UINT32, "Action"}, {ZQ_CHAR_PTR, "Source"},
                                         {ZQ_CHAR_PTR, "UserID"}, {ZQ_CHAR_PTR, "Comments"}};
const sr_sd_field_def_t kSubmitOut[] = {{ZQ_BINARY_PTR, "Token"}, {ZQ_UINT32, "ReturnCode"}};
const sr_sd_field_def_t kListIn[] = {{ZQ_UINT32, "Option"}};
const sr_sd_field_def_t kListOut[] = {{ZQ_BINARY_PTR, "Results"}};
const sr_sd_field_def_t kReturnCodeOut[] = {{ZQ_UINT32, "ReturnCode"}};

const sr_sd_def_t kRGSubmitInSD = sd(kRGSubmitIn), kRSSubmitInSD = sd(kRSSubmitIn), kSubmitOutSD = sd(kSubmitOut);
const sr_sd_def_t kListInSD = sd(kListIn), kListOutSD = sd(kListOut), kReturnCodeOutSD = sd(kReturnCodeOut);

// ---- NRV.DROMAControl ----

const RMPersAttrDefs kDROMAControlPersClassAttrs[9] = {
    {"Variety", ZQ_UINT32, nullptr, &DefVariety, 1, 0x20, V02},
    {"TimeOut", ZQ_UINT32, nullptr, &DefTimeOut, 1, 0x01, V02},
    {"RetryCount", ZQ_UINT32, nullptr, &DefRetryCount, 1, 0x01, V02},
    {"Automation", ZQ_UINT32, nullptr, &DefAutomation, 1, 0x01, V02},
    {"ExcludedNodes", ZQ_RSRC_HANDLE_PTR_ARRAY, nullptr, nullptr, 0, 0x01, V02},
    {"ResourceRestartTimeOut", ZQ_UINT32, nullptr, &DefResourceRestartTimeOut, 1, 0x01, V02},
    {"ActiveVersion", ZQ_SD_PTR, &ActiveVersion_sd_pc, nullptr, 0, 0x21, {0x04}},
    {"EnablePublisher", ZQ_CHAR_PTR, nullptr, &DefPublisher, 1, 0x01, V02},
    {"OperationalFlags", ZQ_UINT32, nullptr, &DefOperationalFlags, 1, 0x01, V02},
};

// Rows without a value have type ZQ_NONE and 3 in the fourth column, rows with a value have 2. In
// the varieties, 0x02 is bit 1 of byte 0, so varietyDefined holds for variety 1 only; OpState's
// 0x0E has bits 1 to 3 and holds for varieties 1, 2 and 3.
const RMDynAttrDefs kDROMAControlDynClassAttrs[4] = {
    {"ResourceDefined", ZQ_NONE, nullptr, 3, 0, V02},
    {"ResourceUndefined", ZQ_NONE, nullptr, 3, 0, V02},
    {"ConfigChanged", ZQ_NONE, nullptr, 3, 0, V02},
    {"NodeExclusionCompleted", ZQ_UINT32_ARRAY, nullptr, 2, 0, V02},
};

// Each row gives the name, the input and the output definition. Three actions share kRetCodeOutSD,
// and CreatePeerRcp uses the same field list, so that list cannot change for one of them alone.
const RMActionDefs kDROMAControlClassActions[8] = {
    {"configCoordination", &kConfigCoordInSD, &kConfigCoordOutSD, 0x03, V02},
    {"velmardiag", &kDiagInSD, &kDiagOutSD, 0x03, V02},
    {"VelmarReplaceConfig", &kReplaceInSD, &kRetCodeOutSD, 0x03, V02},
    {"velmarDVS", &kDvsInSD, &kDvsOutSD, 0x03, V02},
    {"CompleteMigration", &kMigrationInSD, &kResultOutSD, 0x03, V02},
    {"ReplaceConfigClient", &kCfgClientInSD, &kRetCodeOutSD, 0x03, V02},
    {"velmarsimul", &kSimulInSD, &kSimulOutSD, 0x03, V02},
    {"ShutdownCluster", &kNoFields, &kRetCodeOutSD, 0x03, V02},
};

// ---- shared by the four policy classes ----
const RMDynAttrDefs kDynClassAttrs[3] = {
    {"ResourceDefined", ZQ_NONE, nullptr, 3, 0, V02},
    {"ResourceUndefined", ZQ_NONE, nullptr, 3, 0, V02},
    {"ConfigChanged", ZQ_NONE, nullptr, 3, 0, V02},
};
// Both definitions are filled in further down; only their addresses are needed here, so the order
// does not matter.
const RMActionDefs kCreatePeerRcpActions[1] = {{"CreatePeerRcp", &CreatePeerRcpInSD, &CreatePeerRcpOutSD, 0x03, V02}};

// ---- NRV.ResourceGroup ----
const RMDynAttrDefs kRGDynResAttrs[6] = {
    {"ConfigChanged", ZQ_UINT32, nullptr, 2, 0x00, V02},
    {"OpState", ZQ_UINT32, nullptr, 2, 0x01, {0x0E}},
    {"TopGroup", ZQ_CHAR_PTR, nullptr, 2, 0x01, V02},
    {"AutomationDetails", ZQ_SD_PTR, nullptr, 2, 0x01, V02},
    {"MoveStatus", ZQ_SD_PTR, nullptr, 2, 0x01, V02},
    {"ConfigValidity", ZQ_CHAR_PTR, nullptr, 2, 0x01, V02},
};
// Subscribe takes the definition that the persistent Subscription attribute also uses, so a field
// added there changes the action's input and the stored attribute together.
const RMActionDefs kRGResourceActions[4] = {
    {"SubmitRequest", &kRGSubmitInSD, &kSubmitOutSD, 0x03, V02},
    {"ListRequest", &kListInSD, &kListOutSD, 0x03, V02},
    {"Subscribe", &default_Subscription, &kReturnCodeOutSD, 0x03, V02},
    {"Unsubscribe", &kNoFields, &kReturnCodeOutSD, 0x03, V02},
};

// ---- NRV.ManagedResource ----
const RMDynAttrDefs kRSDynResAttrs[3] = {
    {"ConfigChanged", ZQ_UINT32, nullptr, 2, 0x00, V02},
    {"AutomationDetails", ZQ_SD_PTR, nullptr, 2, 0x01, V02},
    {"ConfigValidity", ZQ_CHAR_PTR, nullptr, 2, 0x01, V02},
};
const RMActionDefs kRSResourceActions[2] = {
    {"SubmitRequest", &kRSSubmitInSD, &kSubmitOutSD, 0x03, V02},
    {"ListRequest", &kListInSD, &kListOutSD, 0x03, V02},
};

// ---- NRV.ManagedRelationship ----
const RMDynAttrDefs kRLDynResAttrs[2] = {
    {"ConfigChanged", ZQ_UINT32, nullptr, 2, 0x00, V02},
    {"ConfigValidity", ZQ_CHAR_PTR, nullptr, 2, 0x01, V02},
};

// ---- NRV.Equivalency ----
const RMDynAttrDefs kEQDynResAttrs[5] = {
    {"ConfigChanged", ZQ_UINT32, nullptr, 2, 0x00, V02},
    {"ValidSelectResources", ZQ_RSRC_HANDLE_PTR_ARRAY, nullptr, 2, 0x01, V02},
    {"InvalidResources", ZQ_RSRC_HANDLE_PTR_ARRAY, nullptr, 2, 0x01, V02},
    {"AutomationDetails", ZQ_SD_PTR, nullptr, 2, 0x01, V02},
    {"ConfigValidity", ZQ_CHAR_PTR, nullptr, 2, 0x01, V02},
};

}  // namespace

// ---- defaults ----
const zq_value_t DefVariety{.val_uint32 = 1};
const zq_value_t DefTimeOut{.val_uint32 = 60};
const zq_value_t DefRetryCount{.val_uint32 = 3};
const zq_value_t DefAutomation{.val_uint32 = 1};
const zq_value_t DefResourceRestartTimeOut{.val_uint32 = 5};
// Points at a string literal. The const_cast only satisfies the member's type; the text must be
// neither written nor freed.
const zq_value_t DefPublisher{.ptr_char = const_cast<char*>("RMC")};
// 0x3F04 is 0x3F00 + 0x0004: bits 8 to 13 and bit 2.
const zq_value_t DefOperationalFlags{.val_uint32 = 0x3F04};
// Filled at run time, unlike the defaults above. Until then it is zero, a null array pointer, so
// static initialisation in other files must not depend on its content.
const zq_value_t DefClassSequence = oneStringArray("None");
const zq_value_t DefClassDependency = oneStringArray("None");

// More values than AUTO_DETAILS_COUNT would not compile, but a larger count would silently fill
// the rest with zeros.
const uint32_t autoDetailsDef[AUTO_DETAILS_COUNT] = {16, 0, 1, 1, 1, 0, 4};

// ---- structured data ----
const sr_sd_def_t ActiveVersion_sd_pc = sd(kActiveVersionFields);
const sr_sd_def_t default_Subscription = sd(kSubscriptionFields);
const sr_sd_def_t CreatePeerRcpInSD = sd(kCreatePeerRcpIn);
const sr_sd_def_t CreatePeerRcpOutSD = sd(kRetCodeOut);

// ---- bit sets ----
const uint8_t RGInvAttrList[2] = {0x03, 0x00};
// Bit i stands for row i of RGpersResAttrs: 0x04 is bit 2, Name. Twelve attributes need two bytes,
// with ids 8 to 11 in the second.
const uint8_t RGReqdAttrList[2] = {0x04, 0x00};
const uint8_t RGReqdRcpAttrList[2] = {0x02, 0x00};
const uint8_t ManagedResourceInvAttrList[1] = {0x03};
const uint8_t ManagedResourceReqdAttrList[1] = {0x04};
// 0x27 is bits 0, 1, 2 and 5: ResourceHandle, Variety, ManagedResource and SelectFromPolicy. A row
// inserted before SelectFromPolicy calls for a new mask.
const uint8_t ManagedResourceReqdRcpAttrList[1] = {0x27};
const uint8_t ManagedRelationshipInvAttrList[1] = {0x03};
// 0x14 is bits 2 and 4: Source and Relationship.
const uint8_t ManagedRelationshipReqdAttrList[1] = {0x14};
const uint8_t ManagedRelationshipReqdRcpAttrList[1] = {0x03};
const uint8_t EquivalencyInvAttrList[2] = {0x03, 0x00};
// Nine attributes, so the last one, Subscription with id 8, has its bit in the second byte.
const uint8_t EquivalencyReqdAttrList[2] = {0x04, 0x00};
const uint8_t EquivalencyReqdRcpAttrList[2] = {0x03, 0x00};

// Tells whether id is in one of the sets above. The count must be that of the class the set
// belongs to, as it alone keeps id / 8 inside the set. The control class has null sets, which give
// false. With RGReqdAttrList, id 2 reads 0x04 >> 2 & 1 = 1, while id 9 reads bit 1 of byte 1 and
// gives 0.
bool attrBitSet(const uint8_t* bits, uint32_t persResAttrCount, int id) {
  if (bits == nullptr || id < 0 || static_cast<uint32_t>(id) >= persResAttrCount) return false;
  return (bits[id / 8] >> (id % 8) & 1) != 0;
}

// ---- persistent attribute tables ----
const RMPersAttrDefs* const DROMAControlPersClassAttrs = kDROMAControlPersClassAttrs;

// Each row has the read-only bit 0x20. Clearing it would not make an attribute changeable, since
// setClassAttributeValues of the policy classes refuses valid ids in any case.
const RMPersAttrDefs RGPersClassAttrs[3] = {
    {"Variety", ZQ_UINT32, nullptr, &DefVariety, 1, 0x20, V02},
    {"ClassSequence", ZQ_CHAR_PTR_ARRAY, nullptr, &DefClassSequence, 1, 0x21, V02},
    {"ClassDependency", ZQ_CHAR_PTR_ARRAY, nullptr, &DefClassDependency, 1, 0x21, V02},
};

// Shared by managed resources, relationships and equivalencies: a row added here reaches all
// three, and the count in each of their records has to follow.
const RMPersAttrDefs persClassAttrs[1] = {{"Variety", ZQ_UINT32, nullptr, &DefVariety, 1, 0x20, V02}};

// The position is the id, so a row inserted in the middle shifts the later ids away from their
// bits in the sets above. The fifth column is 1 where a default is given, as for MemberLocation,
// and 0 where the pointer is null.
const RMPersAttrDefs RGpersResAttrs[12] = {
    {"ResourceHandle", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V02},
    {"Variety", ZQ_UINT32, nullptr, nullptr, 0, 0x32, V02},
    {"Name", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0x07, V02},
    {"MemberLocation", ZQ_UINT32, nullptr, &kOne, 1, 0x0B, V02},
    {"Priority", ZQ_UINT32, nullptr, &kZero, 1, 0x0B, V02},
    {"AllowedNode", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x0B, V02},
    {"NominalState", ZQ_UINT32, nullptr, &kOne, 1, 0x0B, V02},
    {"ExcludedList", ZQ_RSRC_HANDLE_PTR_ARRAY, nullptr, nullptr, 0, 0x0B, V02},
    {"Subscription", ZQ_SD_PTR_ARRAY, &default_Subscription, nullptr, 0, 0x0B, V02},
    {"Owner", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0x0B, V02},
    {"Description", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0x0B, V02},
    {"Location", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0x0B, V02},
};

const RMPersAttrDefs RSpersResAttrs[7] = {
    {"ResourceHandle", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V02},
    {"Variety", ZQ_UINT32, nullptr, nullptr, 0, 0x32, V02},
    {"ManagedResource", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x07, V02},
    {"Mandatory", ZQ_UINT32, nullptr, &kOne, 1, 0x0B, V02},
    {"MemberOf", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0x07, V02},
    {"SelectFromPolicy", ZQ_UINT32, nullptr, &kOne, 1, 0x0B, V02},
    {"Subscription", ZQ_SD_PTR_ARRAY, &default_Subscription, nullptr, 0, 0x0B, V02},
};

const RMPersAttrDefs RLpersResAttrs[7] = {
    {"ResourceHandle", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V02},
    {"Variety", ZQ_UINT32, nullptr, nullptr, 0, 0x32, V02},
    {"Source", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x07, V02},
    {"Target", ZQ_RSRC_HANDLE_PTR_ARRAY, nullptr, nullptr, 0, 0x0B, V02},
    {"Relationship", ZQ_UINT32, nullptr, &kZero, 1, 0x07, V02},
    {"Conditional", ZQ_UINT32, nullptr, &kZero, 1, 0x0B, V02},
    {"Name", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0x0B, V02},
};

const RMPersAttrDefs EQpersResAttrs[9] = {
    {"ResourceHandle", ZQ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V02},
    {"Variety", ZQ_UINT32, nullptr, nullptr, 0, 0x32, V02},
    {"Name", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0x07, V02},
    {"MemberClass", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0x07, V02},
    {"Membership", ZQ_RSRC_HANDLE_PTR_ARRAY, nullptr, nullptr, 0, 0x0B, V02},
    {"SelectString", ZQ_CHAR_PTR, nullptr, nullptr, 0, 0x0B, V02},
    {"SelectFromPolicy", ZQ_UINT32, nullptr, &kZero, 1, 0x0B, V02},
    {"MinimumNecessary", ZQ_UINT32, nullptr, &kOne, 1, 0x0B, V02},
    {"Subscription", ZQ_SD_PTR_ARRAY, &default_Subscription, nullptr, 0, 0x0B, V02},
};

#undef V02

// ---- class records ----
const RMClassDef DROMAControlClassDef = {
    "NRV.DROMAControl", 0x05, nullptr, nullptr, nullptr, kDROMAControlPersClassAttrs, 9, nullptr, 0,
    kDROMAControlDynClassAttrs, 4, nullptr, 0, kDROMAControlClassActions, 8, nullptr, 0};

// The count after each table is written by hand and must match its length, here 3, 12, 3, 6, 1 and
// 4. classAttrRefusal has the class attribute count as its only upper bound, so a larger number
// would let it read past the table.
const RMClassDef resourceGroupClassDef = {
    "NRV.ResourceGroup", 0x15, RGInvAttrList, RGReqdAttrList, RGReqdRcpAttrList, RGPersClassAttrs, 3,
    RGpersResAttrs, 12, kDynClassAttrs, 3, kRGDynResAttrs, 6, kCreatePeerRcpActions, 1, kRGResourceActions, 4};

const RMClassDef managedResourceClassDef = {
    "NRV.ManagedResource", 0x15, ManagedResourceInvAttrList, ManagedResourceReqdAttrList,
    ManagedResourceReqdRcpAttrList, persClassAttrs, 1, RSpersResAttrs, 7, kDynClassAttrs, 3, kRSDynResAttrs, 3,
    kCreatePeerRcpActions, 1, kRSResourceActions, 2};

// Relationships have no resource actions, hence the null table with count 0; the equivalency
// record ends the same way.
const RMClassDef managedRelationshipClassDef = {
    "NRV.ManagedRelationship", 0x15, ManagedRelationshipInvAttrList, ManagedRelationshipReqdAttrList,
    ManagedRelationshipReqdRcpAttrList, persClassAttrs, 1, RLpersResAttrs, 7, kDynClassAttrs, 3, kRLDynResAttrs, 2,
    kCreatePeerRcpActions, 1, nullptr, 0};

const RMClassDef equivalencyClassDef = {
    "NRV.Equivalency", 0x15, EquivalencyInvAttrList, EquivalencyReqdAttrList, EquivalencyReqdRcpAttrList,
    persClassAttrs, 1, EQpersResAttrs, 9, kDynClassAttrs, 3, kEQDynResAttrs, 5, kCreatePeerRcpActions, 1, nullptr, 0};

// The index constants appear again in the ClassTables objects below, and a class must have the
// same index and record in both places.
const RMVuObject cluster_objects[num_cluster_objects] = {
    {0xFF, DROMACONTROL_CLASS_INDEX, &DROMAControlClassDef},
    {0xFF, RESOURCEGROUP_CLASS_INDEX, &resourceGroupClassDef},
    {0xFF, MANAGEDRESOURCE_CLASS_INDEX, &managedResourceClassDef},
    {0xFF, MANAGEDRELATIONSHIP_CLASS_INDEX, &managedRelationshipClassDef},
    {0xFF, EQUIVALENCY_CLASS_INDEX, &equivalencyClassDef},
};

// The control class has no resource attributes, and its resource path is null; code that uses this
// path for any class has to allow for that.
const ClassTables DROMAControlTables = {&DROMAControlClassDef, DROMACONTROL_CLASS_INDEX, "/NRV/DROMAControl/Class",
                                        nullptr};
const ClassTables resourceGroupTables = {&resourceGroupClassDef, RESOURCEGROUP_CLASS_INDEX,
                                         "/NRV/ResourceGroup/Class", "/NRV/ResourceGroup/Resources"};
const ClassTables managedResourceTables = {&managedResourceClassDef, MANAGEDRESOURCE_CLASS_INDEX,
                                           "/NRV/ManagedResource/Class", "/NRV/ManagedResource/Resources"};
const ClassTables managedRelationshipTables = {&managedRelationshipClassDef, MANAGEDRELATIONSHIP_CLASS_INDEX,
                                               "/NRV/ManagedRelationship/Class",
                                               "/NRV/ManagedRelationship/Resources"};
const ClassTables equivalencyTables = {&equivalencyClassDef, EQUIVALENCY_CLASS_INDEX, "/NRV/Equivalency/Class",
                                       "/NRV/Equivalency/Resources"};
