// The values of a resource group that a define or a change works with, and the checks of the
// attributes both take only from a release of the cluster on.
// Threads: one request's values; the checks read the daemon's node list and publisher agent.
#pragma once

#include <cstdint>

#include "platform/cu/cu_error.h"
#include "platform/cu/rmc_states.h"
#include "platform/sr/rm_class_def.h"

class ModelStore;
class DefinitionScan;
class RG;

// The persistent attribute ids of NRV.ResourceGroup.
enum RGAttributeId : int {
  RG_RESOURCE_HANDLE = 0,
  RG_VARIETY = 1,
  RG_NAME = 2,
  RG_MEMBER_LOCATION = 3,
  RG_PRIORITY = 4,
  RG_ALLOWED_NODE = 5,
  RG_NOMINAL_STATE = 6,
  RG_EXCLUDED_LIST = 7,
  RG_SUBSCRIPTION = 8,
  RG_OWNER = 9,
  RG_DESCRIPTION = 10,
  RG_LOCATION = 11,
};

// Values point into the request (or, for the current ones, are numbers): none is owned.
struct GroupValues {
  const char* name = nullptr;
  uint32_t memberLocation = 1;
  uint32_t priority = 0;
  uint32_t nominalState = 1;  // 0 online, 1 offline
  const zq_resource_handle_t* allowedNodeRH = nullptr;
  zq_array_t* excluded = nullptr;
  zq_array_t* subscriptions = nullptr;

  // A new group: the values used when the request gives none.
  static GroupValues defaults() { return {}; }
  // A change: the group's member location, priority and nominal state; nothing else.
  static GroupValues current(RG& group);
  // Takes one value of the request that passed its checks.
  void take(const rm_attribute_value& v);
  void take(const DefinitionScan& scan);
  rmc_opstate_t nominalOpState() const { return nominalState == 0 ? RMC_OPSTATE_ONLINE : RMC_OPSTATE_OFFLINE; }
};

// ExcludedList from release 1.2.0.0 (2621-060), every handle a node of the cluster (2621-061).
cu_error_t* checkExcludedList(ModelStore* droma, const zq_array_t* excluded, const char* function);
// Subscription from release 1.2.0.4 (2621-068), its consumers publishers (2621-315).
cu_error_t* checkSubscription(ModelStore* droma, const zq_array_t* subscriptions, const char* function);
