// The values of a managed relationship that a define or a change works with, and the checks both
// share before the relationship check of the model.
// Threads: one request's values.
#pragma once

#include <cstdint>

#include "daemon/core/relationship_kinds.h"
#include "platform/cu/cu_error.h"
#include "platform/sr/rm_class_def.h"

class ModelStore;

// The persistent attribute ids of NRV.ManagedRelationship.
enum RelAttributeId : int {
  REL_RESOURCE_HANDLE = 0,
  REL_VARIETY = 1,
  REL_SOURCE = 2,
  REL_TARGET = 3,
  REL_RELATIONSHIP = 4,
  REL_CONDITIONAL = 5,
  REL_NAME = 6,
};

// Values point into the request: none is owned. Absent handles, arrays and texts are null.
struct RelValues {
  const zq_resource_handle_t* source = nullptr;
  zq_array_t* targets = nullptr;
  uint32_t kind = NONE;
  uint32_t condition = NOCONDITION;
  const char* name = nullptr;

  void take(const rm_attribute_value& v);
};

// A kind or condition the engine has no name for (2621-302 naming the attribute); a source that
// is an equivalency, which belongs to no group and so to no tree (2621-158). Null when they pass;
// source may be null (unchanged).
cu_error_t* checkRelationshipValues(ModelStore* droma, const zq_resource_handle_t* source, uint32_t kind,
                                    uint32_t condition, const char* function);
