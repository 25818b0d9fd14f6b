/*
 * Turns the line-based text of host.conf into a HostConfig and back, and derives two other forms
 * from it: the node's DomainConfig and the Corosync configuration. load sets the root and hands
 * the file's text to parse, which checks each line as it comes and the relations between lines at
 * the end. save writes what text produces, in the form parse reads. host is the lookup behind both
 * the duplicate check and the check of this host's own number.
 */
#include "platform/domain/host_config.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace zq::domain {

namespace {
// Names and addresses are written unquoted into host.conf and the Corosync text, so a blank, quote
// or brace in one would break the line or block around it.
bool validName(const std::string& s) {
  return !s.empty() && s.size() <= 255 && s.find_first_of(" \t\r\n/\\\"'{}#") == std::string::npos;
}

bool parseNumber(const std::string& word, uint64_t max, uint64_t* out) {
  // Six digits at most keep stoull from overflowing or throwing; signs are refused too. "007"
  // gives 7, while "0" passes here and fails the range check below.
  if (word.empty() || word.size() > 6 || word.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoull(word);
  return *out >= 1 && *out <= max;
}

bool parseHost(std::istringstream& s, HostEntry* h) {
  std::string number, port;
  uint64_t v = 0;
  s >> number >> h->name >> h->address;
  if (!parseNumber(number, 16383, &v) || !validName(h->name) || !validName(h->address)) return false;
  h->number = static_cast<uint32_t>(v);
  h->port = HostConfig::kDefaultPort;
  if (s >> port) {
    if (!parseNumber(port, 65535, &v)) return false;
    h->port = static_cast<uint16_t>(v);
  }
  std::string extra;
  // A fifth word makes the host malformed.
  return !(s >> extra);
}
}  // namespace

bool parseHostEntry(const std::string& words, HostEntry* h) {
  std::istringstream s(words);
  return parseHost(s, h);
}

bool HostConfig::load(const std::string& rootIn, std::string* error) {
  root = rootIn;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  std::ifstream in(pathUnder(root));
  if (!in) {
    *error = "no host configuration at " + pathUnder(root);
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  return parse(text.str(), error);
}

bool HostConfig::parse(const std::string& text, std::string* error) {
  // Everything but root is reset, since load has set root before the call. After a failure the
  // fields hold what was read up to the bad line.
  clusterName.clear();
  node = 0;
  hosts.clear();
  programs.clear();
  keyPath.clear();
  corosync = false;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  auto bad = [&](const std::string& why) {
    *error = "host.conf line " + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string word, rest;
    s >> word;
    if (word == "cluster") {
      if (!(s >> clusterName) || !validName(clusterName) || (s >> rest)) return bad("bad cluster name");
    } else if (word == "node") {
      uint64_t v = 0;
      if (!(s >> rest) || !parseNumber(rest, 16383, &v)) return bad("bad node number");
      node = static_cast<uint32_t>(v);
    } else if (word == "host") {
      // A fresh entry per line: a word the line lacks leaves its field empty, which parseHost
      // refuses.
      HostEntry h;
      if (!parseHost(s, &h)) return bad("a host is: host NUMBER NAME ADDRESS [PORT]");
      if (host(h.number)) return bad("host " + std::to_string(h.number) + " twice");
      hosts.push_back(h);
    } else if (word == "corosync") {
      if (s >> rest) return bad("corosync takes no value");
      corosync = true;
    } else if (word == "key" || word == "rm") {
      // The rest of the line is taken whole so that a command keeps its arguments: "rm /opt/a -v
      // 3" gives "/opt/a -v 3". A later key replaces an earlier one, while each rm adds a program.
      std::getline(s, rest);
      size_t b = rest.find_first_not_of(' ');
      if (b == std::string::npos) return bad(word + " needs a value");
      (word == "key" ? keyPath : programs.emplace_back()) = rest.substr(b);
    } else {
      return bad("unknown item \"" + word + "\"");
    }
  }
  if (clusterName.empty() || hosts.empty() || !node) {
    *error = "host.conf: no cluster name, no hosts or no node number";
    return false;
  }
  // Checked after the loop because the node line may stand before the host lines.
  if (!host(node)) {
    *error = "host.conf: this host's node " + std::to_string(node) + " is not among the hosts";
    return false;
  }
  return true;
}

std::string HostConfig::text() const {
  std::ostringstream out;
  out << "# zq host configuration (zqdomain host init writes it)\ncluster " << clusterName << "\nnode " << node << "\n";
  for (const HostEntry& h : hosts) out << "host " << h.number << " " << h.name << " " << h.address << " " << h.port << "\n";
  if (!keyPath.empty()) out << "key " << keyPath << "\n";
  for (const std::string& p : programs) out << "rm " << p << "\n";
  if (corosync) out << "corosync\n";
  return out.str();
}

bool HostConfig::save(std::string* error) const {
  const std::string path = pathUnder(root);
  std::error_code ec;
  // With ec this reports failure without throwing; ec is not examined, so the result is that of
  // the write.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  return writeOwnerFile(path, text(), error);
}

// The pointer leads into hosts and holds until that vector changes.
const HostEntry* HostConfig::host(uint32_t number) const {
  for (const HostEntry& h : hosts) {
    if (h.number == number) return &h;
  }
  return nullptr;
}

DomainConfig HostConfig::domainView() const {
  DomainConfig c;
  c.dir = nodeFolder();
  c.clusterName = clusterName;
  c.programs = programs;
  c.localNode = node;
  c.localRoot = root;
  for (const HostEntry& h : hosts) {
    NodeConfig n;
    n.number = h.number;
    n.id = nodeIdFor(h.number);
    n.name = h.name;
    n.address = h.address;
    n.up = h.number == node;
    c.nodes.push_back(n);
  }
  return c;
}

std::string corosyncConf(const HostConfig& c) {
  std::ostringstream out;
  out << "# written by zqdomain host init for cluster " << c.clusterName << "\n"
      << "totem {\n  version: 2\n  cluster_name: " << c.clusterName << "\n  transport: knet\n"
      << "  crypto_cipher: aes256\n  crypto_hash: sha256\n  keyfile: " << c.key() << "\n}\n\nnodelist {\n";
  for (const HostEntry& h : c.hosts) {
    out << "  node {\n    name: " << h.name << "\n    nodeid: " << h.number << "\n    ring0_addr: " << h.address
        << "\n  }\n";
  }
  out << "}\n\nquorum {\n  provider: corosync_votequorum\n";
  // Two votes need both for a majority; two_node lets one remaining host keep quorum.
  if (c.hosts.size() == 2) out << "  two_node: 1\n";
  out << "}\n\nlogging {\n  to_syslog: yes\n  to_stderr: yes\n}\n";
  return out.str();
}

}  // namespace zq::domain
