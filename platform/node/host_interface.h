// The host's own network interface as NRV.NetworkInterface shows it: read from the host's real
// interfaces (getifaddrs), the one that holds the node's address.
//
// Threads: any thread.
#pragma once

#include <string>
#include <vector>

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

// Takes down every IPv4 address alias of the host's interfaces (a label "device:number"), as the
// restart of the machine would: the node's reset stands in for one. One line per alias: "NAME
// ADDRESS taken down" or "NAME ADDRESS not taken down: WHY".
std::vector<std::string> dropAddressAliases();

}  // namespace zq::node
