// Fuzzes the filter lexer and parser: the first line is added as a submission filter, a
// pre-filter and a cache filter, the rest is parsed as an event and decided in both modes.
#include <cstdint>
#include <cstdio>
#include <string>

#include "event_delivery/lib/ed_filter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string filter = input.substr(0, nl).c_str();
  std::string event = nl == std::string::npos ? "" : input.substr(nl + 1);
  AgentInfo* info = ac_create();
  ac_set_key_value(info, "NO_UTF8_CONVERSION", "YES");
  mox_add_filter(info, filter.c_str(), ED_FILTER_SUBMISSION);
  mox_add_filter(info, filter.c_str(), ED_FILTER_CACHE);
  mox_add_prefilter(info, filter.c_str());
  for (int in = 0; in < 2; ++in) {
    info->filter_in = in;
    common_filter_event_l(info, event.data(), event.size(), ED_FILTER_SUBMISSION);
    common_filter_event_l(info, event.data(), event.size(), ED_FILTER_CACHE);
  }
  int err = 0;
  deleteFilterOrEvent(parseFilterOrEventL(event.data(), event.size(), 1, &err));
  ed_prefilter_record rec{const_cast<char*>("Application"), 1};
  common_pre_filter_event(info, &rec);
  ac_destroy(info);
  return 0;
}
