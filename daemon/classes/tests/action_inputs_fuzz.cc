// Fuzzes the readers of the resource actions' inputs with the input as RMC delivers it: one
// encoded value (the action's structured data). Every reader reads it, for both classes; what a
// reader hands back is then read whole, so a field is only ever read as the type it was checked
// to have.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "daemon/classes/action_inputs.h"
#include "platform/rmc/c_values.h"

namespace {

size_t textLength(const char* text) { return text != nullptr ? std::strlen(text) : 0; }

size_t touch(const SubmitRequestInput& in) {
  size_t n = in.priority + in.action + textLength(in.source) + textLength(in.userID) + textLength(in.comments);
  for (uint32_t i = 0; in.nodes != nullptr && i < in.nodes->count; ++i) n += in.nodes->elems[i].val_uint64 & 1;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zq_data_type_t type = ZQ_NONE;
  zq_value_t value{};
  if (!zq::wire::decodeC(std::string_view(reinterpret_cast<const char*>(data), size), &type, &value)) return 0;
  const zq_structured_data_t* input = type == ZQ_SD_PTR ? value.ptr_sd : nullptr;
  volatile size_t sink = 0;
  for (bool isGroup : {true, false}) {
    SubmitRequestInput submit;
    cu_error_t* refused = readSubmitRequest(input, isGroup, &submit, "fuzz");
    if (refused == nullptr) sink = sink + touch(submit);
    cu_rel_error_1(refused);
  }
  uint32_t option = 0;
  cu_rel_error_1(readListOption(input, &option, "ListRequest", "fuzz"));
  sink = sink + option;
  SubscribeInput subscription;
  cu_error_t* refused = readSubscription(input, &subscription, "Subscribe", "fuzz");
  if (refused == nullptr) sink = sink + textLength(subscription.consumer) + subscription.family + subscription.filter;
  cu_rel_error_1(refused);
  zq_free_value(type, value);
  return 0;
}
