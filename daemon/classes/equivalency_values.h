// The values of an equivalency that a define or a change works with, and the checks of the
// attributes both share.
// Threads: one request's values; the checks read the daemon's active version and publishers.
#pragma once

#include <cstdint>

#include "daemon/core/equivalency.h"
#include "platform/cu/cu_error.h"
#include "platform/sr/rm_class_def.h"

class ModelStore;

// The persistent attribute ids of NRV.Equivalency.
enum EquAttributeId : int {
  EQ_RESOURCE_HANDLE = 0,
  EQ_VARIETY = 1,
  EQ_NAME = 2,
  EQ_MEMBER_CLASS = 3,
  EQ_MEMBERSHIP = 4,
  EQ_SELECT_STRING = 5,
  EQ_SELECT_FROM_POLICY = 6,
  EQ_MINIMUM_NECESSARY = 7,
  EQ_SUBSCRIPTION = 8,
};

// Values point into the request: none is owned. Absent texts and arrays are null.
struct EquValues {
  const char* name = nullptr;
  const char* memberClass = nullptr;
  zq_array_t* membership = nullptr;
  const char* select = nullptr;
  uint32_t policy = ANY;
  uint32_t minimum = 1;
  zq_array_t* subscriptions = nullptr;

  // A change starts from the equivalency's policy and minimum; everything else is unchanged.
  static EquValues current(Equivalency& equ);
  void take(const rm_attribute_value& v);
  EquSelPolicy selPolicy() const { return static_cast<EquSelPolicy>(policy); }
};

// Subscription from release 1.2.0.4 (2621-219), its consumers publishers (2621-315).
cu_error_t* checkEquSubscription(ModelStore* droma, const zq_array_t* subscriptions, const char* function);
