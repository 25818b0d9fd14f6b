// The class-definition tables of the five resource classes the daemon serves: one RMClassDef per
// class with its persistent and dynamic attribute tables, action tables and structured-data
// definitions, the three bit sets per class (invalid and required at definition, required by the
// framework's control points), the defaults and limits, the initial automation details, and
// cluster_objects, the list that gives each class its registry class index.
//
// The position of a persistent resource attribute in its table is its attribute id; the position
// of an action is the index the framework passes to the action slots. Bit n of a bit set (byte
// n/8, bit n mod 8) stands for the persistent resource attribute with id n.
// Threads: constant data. The control class's persistent class table is filled once during static
// initialisation, before main; nothing writes any table afterwards.
#pragma once

#include <cstdint>

#include "platform/sr/rm_class_def.h"

// ---- the class records and the registry list ----
extern const RMClassDef DROMAControlClassDef;         // "NRV.DROMAControl", class index 1
extern const RMClassDef resourceGroupClassDef;        // "NRV.ResourceGroup", 2
extern const RMClassDef managedResourceClassDef;      // "NRV.ManagedResource", 3
extern const RMClassDef managedRelationshipClassDef;  // "NRV.ManagedRelationship", 4
extern const RMClassDef equivalencyClassDef;          // "NRV.Equivalency", 5

constexpr int num_cluster_objects = 5;
extern const RMVuObject cluster_objects[num_cluster_objects];

// Registry class indexes (the ids of cluster_objects).
enum ClassIndex : unsigned {
  DROMACONTROL_CLASS_INDEX = 1,
  RESOURCEGROUP_CLASS_INDEX = 2,
  MANAGEDRESOURCE_CLASS_INDEX = 3,
  MANAGEDRELATIONSHIP_CLASS_INDEX = 4,
  EQUIVALENCY_CLASS_INDEX = 5,
};

// ---- bit sets ----
extern const uint8_t RGInvAttrList[2];
extern const uint8_t RGReqdAttrList[2];
extern const uint8_t RGReqdRcpAttrList[2];
extern const uint8_t ManagedResourceInvAttrList[1];
extern const uint8_t ManagedResourceReqdAttrList[1];
extern const uint8_t ManagedResourceReqdRcpAttrList[1];
extern const uint8_t ManagedRelationshipInvAttrList[1];
extern const uint8_t ManagedRelationshipReqdAttrList[1];
extern const uint8_t ManagedRelationshipReqdRcpAttrList[1];
extern const uint8_t EquivalencyInvAttrList[2];
extern const uint8_t EquivalencyReqdAttrList[2];
extern const uint8_t EquivalencyReqdRcpAttrList[2];

// Whether bit id is set in a bit set of the class (false for a null set or an id beyond it).
bool attrBitSet(const uint8_t* bits, uint32_t persResAttrCount, int id);

// ---- the attribute tables ----
extern const RMPersAttrDefs* const DROMAControlPersClassAttrs;  // 9 rows, filled at start
extern const RMPersAttrDefs RGPersClassAttrs[3];
extern const RMPersAttrDefs persClassAttrs[1];  // Variety: managed resources, relationships, equivalencies
extern const RMPersAttrDefs RGpersResAttrs[12];
extern const RMPersAttrDefs RSpersResAttrs[7];
extern const RMPersAttrDefs RLpersResAttrs[7];
extern const RMPersAttrDefs EQpersResAttrs[9];

extern const sr_sd_def_t ActiveVersion_sd_pc;
extern const sr_sd_def_t default_Subscription;
extern const sr_sd_def_t CreatePeerRcpInSD;
extern const sr_sd_def_t CreatePeerRcpOutSD;

// ---- defaults and limits ----
extern const zq_value_t DefVariety;
extern const zq_value_t DefTimeOut;
extern const zq_value_t DefRetryCount;
extern const zq_value_t DefAutomation;
extern const zq_value_t DefResourceRestartTimeOut;
extern const zq_value_t DefPublisher;
extern const zq_value_t DefOperationalFlags;
extern const zq_value_t DefClassSequence;    // an array of one string, "None"
extern const zq_value_t DefClassDependency;  // an array of one string, "None"

constexpr uint32_t MinTimeOut = 1;
constexpr uint32_t MaxTimeOut = 360;
constexpr uint32_t MinRetryCount = 1;
constexpr uint32_t MaxRetryCount = 20;
constexpr uint32_t MinResourceRestartTimeOut = 2;
constexpr uint32_t MaxResourceRestartTimeOut = 360;

// The EnablePublisher keywords.
inline constexpr const char* PublishersOnly = "ALL";
inline constexpr const char* RMC_Publishers = "ALL RMC";
inline constexpr const char* RMCOnly = "RMC";
inline constexpr const char* None = "";

// The seven elements a new control point's AutomationDetails starts with.
constexpr int AUTO_DETAILS_COUNT = 7;
extern const uint32_t autoDetailsDef[AUTO_DETAILS_COUNT];

// ---- where a class keeps its registry rows ----
struct ClassTables {
  const RMClassDef* def;
  ClassIndex classIndex;
  const char* classTablePath;
  const char* resourceTablePath;  // null for the control class, which has no resources
};
extern const ClassTables DROMAControlTables;
extern const ClassTables resourceGroupTables;
extern const ClassTables managedResourceTables;
extern const ClassTables managedRelationshipTables;
extern const ClassTables equivalencyTables;

// The key columns of the class tables and the resource tables.
inline constexpr const char* CLASS_KEY_COLUMN = "Variety";
inline constexpr const char* RESOURCE_KEY_COLUMN = "ResourceHandle";
