// Records with which a resource manager describes its resource classes to the framework and the
// registry: attribute values, persistent and dynamic attribute definitions, action definitions,
// structured-data definitions, class definitions and the versioned-update object list.
// Programs supply constant instances; the registry reads them to name and default its columns.
//
// Threads: constant data, read from any thread. Invariants: a table's position is the id of the
// attribute (or the index of the action) it defines; counts match the tables they go with.
#pragma once

#include <cstdint>

#include "platform/cu/cu_value.h"

// One attribute value of a request, answer or registry change.
typedef struct rm_attribute_value {
  int32_t rm_attribute_id;
  zq_data_type_t rm_data_type;
  zq_value_t rm_value;
} rm_attribute_value_t;

// One field of a structured-data definition; its position is the element index.
typedef struct sr_sd_field_def {
  zq_data_type_t type;
  const char* name;
} sr_sd_field_def_t;

typedef struct sr_sd_def {
  uint32_t number_of_fields;
  const sr_sd_field_def_t* fields;
} sr_sd_def_t;

struct RMPersAttrDefs {
  const char* pName;
  zq_data_type_t dataType;
  const sr_sd_def_t* pSdDef;      // ZQ_SD_PTR and ZQ_SD_PTR_ARRAY attributes, else null
  const zq_value_t* pDefaultValue;  // numDefaults values of dataType, or null
  uint32_t numDefaults;
  uint32_t properties;
  uint8_t varieties[8];
};

struct RMDynAttrDefs {
  const char* pName;
  zq_data_type_t dataType;
  const sr_sd_def_t* pSdDef;
  uint32_t varType;  // RMC variable type: 0 counter, 1 quantity, 2 state, 3 quantum
  uint32_t properties;
  uint8_t varieties[8];
};

struct RMActionDefs {
  const char* pName;
  const sr_sd_def_t* pSdIn;
  const sr_sd_def_t* pSdOut;
  uint32_t properties;
  uint8_t varieties[8];
};

struct RMClassDef {
  const char* pClassName;
  uint32_t properties;
  const uint8_t* pInvAttrList;   // bit n = persistent resource attribute n, LSB first
  const uint8_t* pReqdAttrList;
  const uint8_t* pReqdRcpAttrs;
  const RMPersAttrDefs* pPersClassAttrs;
  uint32_t persClassAttrCount;
  const RMPersAttrDefs* pPersResAttrs;
  uint32_t persResAttrCount;
  const RMDynAttrDefs* pDynClassAttrs;
  uint32_t dynClassAttrCount;
  const RMDynAttrDefs* pDynResAttrs;
  uint32_t dynResAttrCount;
  const RMActionDefs* pClassActions;
  uint32_t classActionCount;
  const RMActionDefs* pResActions;
  uint32_t resActionCount;
};

// One class of a versioned-update object list; id is the class index the registry calls use.
struct RMVuObject {
  uint32_t type;
  uint32_t id;
  const RMClassDef* pData;
};
