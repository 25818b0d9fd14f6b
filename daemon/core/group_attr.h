// The attributes with which the central singleton creates its daemon-group provider: group name,
// client version, time limit, instance number, own member id and local name.
// Threads: filled once by the DROMA constructor, then read only.
#pragma once

#include <cstdint>

struct Attr {
  const char* groupName = nullptr;
  int16_t vn = 0;
  uint16_t to = 0;
  uint32_t instNO = 0;
  uint32_t myID = 0;
  const char* localname = nullptr;
};
