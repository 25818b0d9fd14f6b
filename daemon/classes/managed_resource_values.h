// The values of a managed resource that a define or a change works with, and the checks of the
// attributes both take only from a release of the cluster on.
// Threads: one request's values; the checks read the active version and the publisher agent.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/cu/cu_error.h"
#include "platform/sr/rm_class_def.h"

class ModelStore;
class Resource;

// The persistent attribute ids of NRV.ManagedResource.
enum MRAttributeId : int {
  MR_RESOURCE_HANDLE = 0,
  MR_VARIETY = 1,
  MR_MANAGED_RESOURCE = 2,
  MR_MANDATORY = 3,
  MR_MEMBER_OF = 4,
  MR_SELECT_FROM_POLICY = 5,
  MR_SUBSCRIPTION = 6,
};

// Values point into the request (or, for the current ones, are numbers): none is owned.
struct ManagedValues {
  const zq_resource_handle_t* handle = nullptr;  // the automated resource (ManagedResource)
  uint32_t mandatory = 1;
  const char* memberOf = nullptr;
  uint32_t policy = 1;  // ORDEREDPOLICY
  zq_array_t* subscriptions = nullptr;

  // A new managed resource: the values used when the request gives none.
  static ManagedValues defaults() { return {}; }
  // A change: the resource's Mandatory and selection policy; nothing else.
  static ManagedValues current(Resource& resource);
  // Takes one value of the request that passed its checks.
  void take(const rm_attribute_value& v);
};

// SelectFromPolicy from release 1.2.0.0 (2621-122); Subscription from release 1.2.0.4 (2621-123)
// with its consumers publishers (2621-315). Null for every other attribute.
cu_error_t* checkManagedRelease(ModelStore* droma, const rm_attribute_value& v, const char* function);

// A verification of the model (DROMA::verifyRsrcObj): its refusal whether returned or raised.
cu_error_t* verifiedBy(const std::function<cu_error_t*()>& check);
