// The readers of the inputs of the resource actions of groups and managed resources. An input is
// client structured data: each reader checks the element count and every field's data type
// before it reads a value, and reads nothing past the input's elements. What it hands back
// points into the input (nothing is copied).
// Threads: pure functions of their input (the refusals are packaged with the daemon's catalog).
#pragma once

#include <cstdint>

#include "platform/cu/cu_error.h"
#include "platform/cu/cu_value.h"

// SubmitRequest: Priority u32, Action u32, Source text, Nodes u64 array (groups only), UserID
// text, Comments text. A field the input leaves out, or gives as no value (ZQ_NONE), is absent.
struct SubmitRequestInput {
  bool hasPriority = false;
  bool hasAction = false;
  uint32_t priority = 0;
  uint32_t action = 0;
  const char* source = nullptr;
  const zq_array_t* nodes = nullptr;
  const char* userID = nullptr;
  const char* comments = nullptr;
};
// Null when the input has the shape of the class's input (isGroup: the group's, with Nodes);
// else 2621-025 naming the field and the type it came with (no input at all: "missing input
// parameter"; too many elements: their count, for "input").
cu_error_t* readSubmitRequest(const zq_structured_data_t* input, bool isGroup, SubmitRequestInput* out,
                              const char* function);

// ListRequest: no input or no element gives option 0 (the packed form); else exactly one
// element, Option u32, which must be 1 (text) or 2 (no result). Anything else is 2621-301 naming
// the action.
cu_error_t* readListOption(const zq_structured_data_t* input, uint32_t* option, const char* actionName,
                           const char* function);

// Subscribe: exactly {Consumer text (present), EventFamily u32, EventFilter u64}; anything else
// (no input included) is 2621-301 naming the action.
struct SubscribeInput {
  const char* consumer = nullptr;
  uint32_t family = 0;
  uint64_t filter = 0;
};
cu_error_t* readSubscription(const zq_structured_data_t* input, SubscribeInput* out, const char* actionName,
                             const char* function);
