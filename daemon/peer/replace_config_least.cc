// The least bodies of the replacement controller that the resource classes call, until the
// replacement protocol fills them: the replacement maps, the peer control point lists and the
// look-up of the replacement client's address.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "daemon/core/droma.h"
#include "daemon/core/node.h"
#include "daemon/peer/replace_config.h"
#include "platform/rmf/rm_errors.h"

void ReplaceConfig::mapReplaceInsert(MapEntity map, const std::string& name, ReplaceInfo* info) {
  LeastMap& m = its_LeastMaps[map];
  std::lock_guard<std::mutex> g(m.lock);
  m.entries[name].reset(info);
  m.started = false;
}

ReplaceInfo* ReplaceConfig::findReplaceInfoMap(MapEntity map, std::string name) {
  LeastMap& m = its_LeastMaps[map];
  std::lock_guard<std::mutex> g(m.lock);
  auto it = m.entries.find(name);
  return it == m.entries.end() ? nullptr : it->second.get();
}

ReplaceInfo* ReplaceConfig::enumReplaceInfoMap(MapEntity map, bool first) {
  LeastMap& m = its_LeastMaps[map];
  std::lock_guard<std::mutex> g(m.lock);
  if (first || !m.started) {
    m.position = m.entries.begin();
    m.started = true;
  } else if (m.position != m.entries.end()) {
    ++m.position;
  }
  return m.position == m.entries.end() ? nullptr : m.position->second.get();
}

void ReplaceConfig::savePeerRcp(MapEntity map, qopl_rmf2v::RMRcp* rcp) {
  LeastPeers& p = its_LeastPeers[map];
  std::lock_guard<std::mutex> g(p.lock);
  p.rcps.push_back(rcp);
}

std::vector<qopl_rmf2v::RMRcp*> ReplaceConfig::peerRcpsForTest(MapEntity map) {
  LeastPeers& p = its_LeastPeers[map];
  std::lock_guard<std::mutex> g(p.lock);
  return p.rcps;
}

char* ReplaceConfig::getIpString(const char* host) {
  if (host == nullptr || *host == '\0') throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "getaddrinfo", 0);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
    throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "getaddrinfo", 0);
  }
  char text[INET_ADDRSTRLEN] = {0};
  const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
  const char* ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  if (ok == nullptr) throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "inet_ntop", errno);
  char* copy = strdup(text);
  if (copy == nullptr) throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "strdup", errno);
  return copy;
}

const char* ReplaceConfig::getClientName() {
  uint64_t id = getVelmarCfgClient();
  if (id == 0 || gpDROMA == nullptr) return nullptr;
  for (ResBase* object : gpDROMA->snapshot(LISTNODE)) {
    auto* node = static_cast<Node*>(object);
    if (node->getNodeID() == id) return node->getName(true);
  }
  return nullptr;
}
