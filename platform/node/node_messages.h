// The messages between the node processes of two hosts (inside a TLS link), and their encoding
// on the platform's wire. Decoders check every count and length and refuse trailing bytes: what a
// peer sends is outside input, even from a peer that holds the cluster key.
//
// Threads: plain values and functions.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/domain/domain_server.h"
#include "platform/rmc/protocol.h"

namespace zq::node {

// Who the sender is: its cluster, node number and that node's interface.
struct NodeHello {
  std::string cluster;
  uint32_t node = 0;
  std::string iface, netmask;
};

// A call for a resource manager of a class on the receiving node. forClient: made for a client's
// request, not the sender's own work (its event hub's): a read may wait for a resource manager
// the receiving node is starting. A frame of a sender that does not say (it ends after the
// request) is read as not for a client.
struct NodeCall {
  uint32_t node = 0;
  uint16_t classId = 0;
  wire::Request req;
  bool forClient = false;
};

// Control points made or removed on the sender's node, or an attribute change there.
struct NodeRcp {
  bool created = false;
  uint32_t node = 0;
  wire::RcpChange change;
};
struct NodeNotify {
  uint32_t node = 0;
  wire::Notify notify;
};

// A class's resources on the sender's node, each with the nodes holding its control points.
using NodeListing = std::vector<std::pair<wire::HandleBytes, std::set<uint32_t>>>;

std::string encode(const NodeHello& m);
std::string encode(const NodeCall& m);
std::string encode(const domain::CallResult& m);
std::string encode(const NodeRcp& m);
std::string encode(const NodeNotify& m);
std::string encodeListing(const NodeListing& m);

bool decode(std::string_view body, NodeHello* m);
bool decode(std::string_view body, NodeCall* m);
bool decode(std::string_view body, domain::CallResult* m);
bool decode(std::string_view body, NodeRcp* m);
bool decode(std::string_view body, NodeNotify* m);
bool decodeListing(std::string_view body, NodeListing* m);

}  // namespace zq::node
