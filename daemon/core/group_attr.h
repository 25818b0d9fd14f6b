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

// The daemon group's attributes for the daemon of node number node: group and local name
// "NRV.Tavelun", client version 1, time limit 180 s, instance number and member id the node.
inline Attr daemonGroupAttr(uint32_t node) {
  Attr a;
  a.groupName = "NRV.Tavelun";
  a.vn = 1;
  a.to = 180;
  a.instNO = a.myID = node;
  a.localname = "NRV.Tavelun";
  return a;
}
