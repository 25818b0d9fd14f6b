/*
 * Scans a bounded copy of the text into six values preset to zero, so a number sscanf cannot match
 * leaves its part zero.
 */
#include "daemon/classes/handle_text.h"

#include <cstdio>

zq_resource_handle_t handleFromText(const char* text) {
  char copy[128];
  std::snprintf(copy, sizeof copy, "%s", text != nullptr ? text : "");
  unsigned v[6] = {0, 0, 0, 0, 0, 0};
  std::sscanf(copy, "%x %x %x %x %x %x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
  zq_resource_handle_t h{};
  h.header[0] = static_cast<uint16_t>(v[0]);
  h.header[1] = static_cast<uint16_t>(v[1]);
  for (int i = 0; i < 4; ++i) h.word[i] = v[2 + i];
  return h;
}
