// zqrmc's session with the domain process and the requests its commands share: one RMC session
// on a node, requests answered in order, refusals printed on standard error with their numbers.
// Threads: one thread uses a Client; the functions are plain.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/rmc/domain_link.h"
#include "platform/rmc/protocol.h"

namespace zq::zqrmc {

// Message texts from catalogs end with a newline; the error number follows on the same line.
std::string oneLine(std::string text);

class Client {
 public:
  // timeout: seconds a resource manager may take to answer (0: the domain's own).
  explicit Client(uint32_t timeout) : iv_timeout(timeout) {}
  // A session on node (0: $ZQ_NODE, else 1); false with the reason printed.
  bool open(const std::string& dir, uint32_t node);
  enum class Opened { YES, REFUSED, NO_DOMAIN };
  // A session on node; REFUSED when the domain answered but would not (the node is down).
  Opened openNode(const std::string& dir, uint32_t node, std::string* error);
  uint32_t node() const { return iv_node; }
  // One request; false (message printed) when it failed as a whole.
  bool call(wire::Request req, wire::Response* resp);
  wire::DomainLink& link() { return iv_link; }

 private:
  wire::DomainLink iv_link;
  uint32_t iv_node = 0;
  uint32_t iv_seq = 1;
  uint32_t iv_timeout;
};

// Prints the refusals a response holds; true when there is one.
bool failed(const wire::Response& r);

// A query of the attributes named of the resources of cls that select matches.
wire::Request selectQuery(const std::string& cls, const std::string& select, std::vector<std::string> names);

// Types of the attributes of a class (class or resource level).
bool attrTypes(Client& c, const std::string& cls, bool classLevel, std::map<std::string, uint32_t>* out);

// Node id -> node name, from NRV.PeerNode (empty when the class cannot be read).
std::map<uint64_t, std::string> nodeNames(Client& c);

struct NodeRef {
  uint64_t id = 0;  // 0: no such node
  std::string name;
  wire::HandleBytes handle;  // its NRV.PeerNode
};
// The node named by its name or its number (its NRV.PeerNode).
NodeRef nodeNamed(Client& c, const std::string& text);

}  // namespace zq::zqrmc
