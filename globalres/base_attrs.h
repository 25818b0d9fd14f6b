// The persistent attributes every resource of globalresd's classes begins with (Name, Variety,
// NodeIDs, ResourceType and AggregateResource, ids 1 to 5 in NRV.Application and NRV.ServiceIP
// alike), read in one place for each class's createRCP; and the text of a string value.
// Threads: plain data and functions.
#pragma once

#include <cstdint>
#include <string>

#include "platform/sr/rm_class_def.h"

constexpr int BASE_NAME = 1, BASE_VARIETY = 2, BASE_NODE_IDS = 3, BASE_RESOURCE_TYPE = 4, BASE_AGGREGATE_RESOURCE = 5;

struct BaseAttrs {
  std::string name;
  uint32_t variety = 0;
  uint32_t resourceType = 1;
  zq_resource_handle_t aggregate{};
  uint64_t firstNode = 0;  // the first of NodeIDs

  // Takes the value when it is one of the base attributes (true); anything else is left (false).
  bool take(const rm_attribute_value& value);
  // The node a resource of this handle runs on: the first of NodeIDs when fixed, else none (0).
  uint64_t nodeIdFor(const zq_resource_handle_t* handle) const;
};

// The text of a string value; "" for a value of another type.
std::string attrText(const rm_attribute_value& value);
