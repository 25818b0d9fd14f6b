// The host's own network interface as NRV.NetworkInterface shows it: read from the host's real
// interfaces (getifaddrs), the one that holds the node's address.
//
// Threads: any thread.
#pragma once

#include <string>

namespace zq::node {

struct HostInterface {
  std::string name;
  std::string address;
  std::string netmask;
};

// The interface holding the IPv4 address the node's address (a name or an address text) stands
// for; else the first interface that is up and not the loopback one; false when the host has no
// IPv4 interface at all.
bool hostInterface(const std::string& nodeAddress, HostInterface* out);

}  // namespace zq::node
