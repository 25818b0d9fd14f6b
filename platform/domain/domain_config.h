// The simulated peer domain's configuration: cluster name, nodes, the resource managers every
// node runs, and the folder layout under the domain folder.
//
// Layout of a domain folder DIR:
//   DIR/domain.conf           this configuration (text, one item a line)
//   DIR/zqdomaind.sock        the domain process's socket
//   DIR/zqdomaind.pid, .log   the domain process's pid and log
//   DIR/nodes/K/root          install root of node K (ZQ_ROOT of its processes)
//   DIR/nodes/K/log/P.out     standard output and error of resource manager P on node K
//
// Threads: a plain value; load/save are called by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zq::domain {

struct NodeConfig {
  uint32_t number = 0;
  uint64_t id = 0;
  std::string name;
  std::string address;   // the node's IPv4 address text ("127.0.0.K")
  bool up = true;
  bool removed = false;  // out of the domain (then down): its PeerNode and interface are gone
  std::string iface = "eth0";
  std::string netmask = "255.0.0.0";
};

struct DomainConfig {
  std::string dir;
  std::string clusterName;
  std::vector<NodeConfig> nodes;
  std::vector<std::string> programs;  // resource managers started on every node (command lines)
  // One node per host (the node process, host_config.h): the one node whose resource managers
  // this process supervises, and that node's install root; 0 and "" in the simulated domain.
  uint32_t localNode = 0;
  std::string localRoot;

  static DomainConfig make(const std::string& dir, unsigned nodeCount, const std::string& cluster);
  // False with *error when the file is missing or malformed.
  bool load(const std::string& dir, std::string* error);
  bool save(std::string* error) const;

  const NodeConfig* node(uint32_t number) const;
  NodeConfig* node(uint32_t number);
  const NodeConfig* nodeById(uint64_t id) const;
  // A node by name, address or decimal number.
  const NodeConfig* nodeByContact(const std::string& contact) const;

  std::string socketPath() const { return dir + "/zqdomaind.sock"; }
  std::string pidPath() const { return dir + "/zqdomaind.pid"; }
  std::string logPath() const { return dir + "/zqdomaind.log"; }
  std::string nodeRoot(uint32_t number) const;
  std::string nodeLogDir(uint32_t number) const;
  // Whether this process supervises the node's resource managers (every node in the simulated domain).
  bool supervises(uint32_t number) const { return localNode == 0 || number == localNode; }
};

// Writes a file readable by its owner only, in one step (a temporary file renamed over it).
bool writeOwnerFile(const std::string& path, const std::string& text, std::string* error);

// Node ids are fixed from the node number, so handles stay valid across restarts.
uint64_t nodeIdFor(uint32_t number);

// Sets the node's network interface from "iface=NAME" (a device name: 1 to 15 characters, no
// blank or "/") or "netmask=MASK" (a contiguous IPv4 mask such as 255.255.255.0), as its
// NRV.NetworkInterface shows them; false with *error otherwise.
bool setNodeValue(NodeConfig& node, const std::string& assignment, std::string* error);

}  // namespace zq::domain
