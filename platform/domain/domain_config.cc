/*
 * Reads, checks and writes the domain's text configuration and answers lookups on it. save()
 * writes the line format that load() parses, so a change to the fields or their order must be made
 * in both. Node lookups scan the list in order and return pointers into it, which stay valid only
 * until the list is changed.
 */
#include "platform/domain/domain_config.h"

#include <arpa/inet.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace zq::domain {

// The number appears in both low 16-bit halves: node 2 gets 0x5A51000000020002. Up to 16383, the
// bound load() sets, the halves do not run into each other.
uint64_t nodeIdFor(uint32_t number) { return 0x5A51000000000000ull | (uint64_t(number) * 0x10001ull); }

bool setNodeValue(NodeConfig& node, const std::string& assignment, std::string* error) {
  size_t eq = assignment.find('=');
  // Without '=' the whole text is the key and the value is empty, so a bare "iface" is refused
  // below. The npos test is needed because npos + 1 wraps to 0 and would make the value the whole
  // text.
  std::string key = assignment.substr(0, eq), value = eq == std::string::npos ? "" : assignment.substr(eq + 1);
  if (key == "iface") {
    if (value.empty() || value.size() > 15 || value.find_first_of(" \t\n/") != std::string::npos) {
      *error = "an interface name has 1 to 15 characters, without blanks or '/': " + value;
      return false;
    }
    node.iface = value;
    return true;
  }
  if (key == "netmask") {
    in_addr a{};
    uint32_t m = ::inet_pton(AF_INET, value.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0;
    if (m == 0 || (~m & (~m + 1)) != 0) {  // the bits after the first 0 are all 0
      *error = "not a netmask: " + value;
      return false;
    }
    node.netmask = value;
    return true;
  }
  *error = "a node's setting is iface=NAME or netmask=MASK, not " + assignment;
  return false;
}

DomainConfig DomainConfig::make(const std::string& dir, unsigned nodeCount, const std::string& cluster) {
  DomainConfig c;
  c.dir = dir;
  c.clusterName = cluster;
  for (unsigned k = 1; k <= nodeCount; ++k) {
    NodeConfig n;
    n.number = k;
    n.id = nodeIdFor(k);
    n.name = "node" + std::to_string(k);
    // Carries into the third part: node 300 gets 127.0.1.44.
    n.address = "127.0." + std::to_string(k / 256) + "." + std::to_string(k % 256);
    c.nodes.push_back(n);
  }
  return c;
}

bool DomainConfig::load(const std::string& dirIn, std::string* error) {
  // Absolute, so the paths built from dir do not depend on the working directory.
  dir = std::filesystem::absolute(dirIn).lexically_normal().string();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::ifstream in(dir + "/domain.conf");
  if (!in) {
    *error = "no domain configuration in " + dir;
    return false;
  }
  // Cleared so that a second load() replaces the lists instead of adding to them. A failure after
  // this point leaves the object partly filled.
  nodes.clear();
  programs.clear();
  clusterName.clear();
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string word;
    s >> word;
    if (word == "cluster") {
      s >> clusterName;
    } else if (word == "node") {
      NodeConfig n;
      int up = 1;
      std::string id;
      s >> n.number >> id >> n.name >> n.address >> up >> n.iface >> n.netmask;
      n.id = std::strtoull(id.c_str(), nullptr, 0);
      n.up = up != 0;
      std::string mark;
      // Taken before the optional mark is read: finding no eighth word sets the stream's fail
      // state, and a complete line without a mark would then look bad.
      const bool fields = static_cast<bool>(s);
      if (fields && s >> mark) n.removed = mark == "removed";
      // node() searches the nodes read so far, so a repeated number is an error, as is any mark
      // other than "removed".
      if (!fields || (!mark.empty() && !n.removed) || n.number == 0 || n.number > 16383 || node(n.number)) {
        *error = "domain.conf line " + std::to_string(lineNo) + ": bad node";
        return false;
      }
      nodes.push_back(n);
    } else if (word == "rm") {
      std::string rest;
      std::getline(s, rest);
      size_t b = rest.find_first_not_of(' ');
      if (b != std::string::npos) programs.push_back(rest.substr(b));
    } else {
      *error = "domain.conf line " + std::to_string(lineNo) + ": unknown item \"" + word + "\"";
      return false;
    }
  }
  if (clusterName.empty() || nodes.empty()) {
    *error = "domain.conf: no cluster name or no nodes";
    return false;
  }
  return true;
}

bool writeOwnerFile(const std::string& path, const std::string& text, std::string* error) {
  // The temporary file lies in the same folder because a rename works only within one file system.
  // The inner block closes the stream before the rename.
  const std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text;
    if (!out) {
      *error = "cannot write " + tmp;
      return false;
    }
  }
  std::error_code ec;
  std::filesystem::permissions(tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ec);
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    *error = "cannot write " + path + ": " + ec.message();
    return false;
  }
  return true;
}

bool DomainConfig::save(std::string* error) const {
  std::ostringstream out;
  out << "# simulated peer domain\ncluster " << clusterName << "\n";
  for (const NodeConfig& n : nodes) {
    char id[32];
    // The 0x prefix matters: load() calls strtoull with base 0, which picks hexadecimal by it.
    std::snprintf(id, sizeof id, "0x%016" PRIx64, n.id);
    out << "node " << n.number << " " << id << " " << n.name << " " << n.address << " " << (n.up ? 1 : 0) << " "
        << n.iface << " " << n.netmask << (n.removed ? " removed" : "") << "\n";
  }
  for (const std::string& p : programs) out << "rm " << p << "\n";
  return writeOwnerFile(dir + "/domain.conf", out.str(), error);
}

const NodeConfig* DomainConfig::node(uint32_t number) const {
  for (const NodeConfig& n : nodes) {
    if (n.number == number) return &n;
  }
  return nullptr;
}
NodeConfig* DomainConfig::node(uint32_t number) {
  // The cast is sound because this object is itself not const here.
  return const_cast<NodeConfig*>(static_cast<const DomainConfig*>(this)->node(number));
}
const NodeConfig* DomainConfig::nodeById(uint64_t id) const {
  for (const NodeConfig& n : nodes) {
    if (n.id == id) return &n;
  }
  return nullptr;
}
const NodeConfig* DomainConfig::nodeByContact(const std::string& contact) const {
  for (const NodeConfig& n : nodes) {
    // The number is compared as text, so "2" finds node 2 but "02" does not.
    if (n.name == contact || n.address == contact || std::to_string(n.number) == contact) return &n;
  }
  return nullptr;
}

std::string DomainConfig::nodeRoot(uint32_t number) const {
  // In a node process its own node uses the given install root, and nodeLogDir() makes the same
  // choice for the log folder; other numbers get the simulated layout.
  if (!localRoot.empty() && number == localNode) return localRoot;
  return dir + "/nodes/" + std::to_string(number) + "/root";
}

std::string DomainConfig::nodeLogDir(uint32_t number) const {
  if (!localRoot.empty() && number == localNode) return dir + "/log";
  return dir + "/nodes/" + std::to_string(number) + "/log";
}

}  // namespace zq::domain
