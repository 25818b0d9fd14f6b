// A host's configuration when the platform runs one node per host: the cluster's name, this
// host's node number, every host of the cluster (number, name, address, link port) and the
// resource managers the node runs. Kept in "<root>/etc/zq/host.conf", one item a line:
//
//   cluster NAME
//   node K                      this host's node number
//   host K NAME ADDRESS [PORT]  one line per host of the cluster (this one too)
//   key PATH                    the cluster key (default <root>/etc/zq/cluster.key)
//   rm COMMAND LINE             a resource manager the node runs
//   corosync                    the host runs Corosync: group services, quorum and node state
//                               come from it
//
// Threads: a plain value.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/domain/domain_config.h"

namespace zq::domain {

struct HostEntry {
  uint32_t number = 0;
  std::string name;
  std::string address;  // IPv4 or IPv6 address text, or a resolvable name
  uint16_t port = 0;
};

struct HostConfig {
  static constexpr uint16_t kDefaultPort = 7150;

  std::string root;  // the install root the file lies under
  std::string clusterName;
  uint32_t node = 0;
  std::vector<HostEntry> hosts;
  std::vector<std::string> programs;
  std::string keyPath;  // "" = the default under the root
  bool corosync = false;

  static std::string pathUnder(const std::string& root) { return root + "/etc/zq/host.conf"; }
  // False with *error when the file is missing or malformed (an unknown item, a host twice,
  // this host's number not among the hosts).
  bool load(const std::string& root, std::string* error);
  // Parses the text of a host.conf; the same checks as load.
  bool parse(const std::string& text, std::string* error);
  std::string text() const;
  bool save(std::string* error) const;

  const HostEntry* host(uint32_t number) const;
  std::string key() const { return keyPath.empty() ? root + "/etc/zq/cluster.key" : keyPath; }
  // The folder of the node process: its socket (the programs' $ZQ_DOMAIN), pid, log, classes.
  std::string nodeFolder() const { return root + "/var/zq/node"; }
  // The node's view of the cluster as the domain process keeps it: every host a node, only this
  // one up (the others come up as their links do), this one supervised with the root as its own.
  DomainConfig domainView() const;
};

// A host from "NUMBER NAME ADDRESS [PORT]" (a host line's words); false when malformed.
bool parseHostEntry(const std::string& words, HostEntry* h);

// The Corosync configuration of a cluster of these hosts (knet transport, votequorum; two hosts
// get two_node, which implies wait_for_all).
std::string corosyncConf(const HostConfig& c);

}  // namespace zq::domain
