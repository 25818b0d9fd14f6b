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

namespace {

// Holds a Qel_Mutex for a scope.
struct Hold {
  explicit Hold(Qel_Mutex& m) : m(m) { m.lock(); }
  ~Hold() { m.unlock(); }
  Qel_Mutex& m;
};

}  // namespace

void ReplaceConfig::mapReplaceInsert(MapEntity map, const std::string& name, ReplaceInfo* info) {
  Hold g(replaceMapLock[map]);
  ReplaceInfo*& slot = mapReplace[map][name];
  delete slot;
  slot = info;
  iterReplaceMap[map] = mapReplace[map].end();
}

ReplaceInfo* ReplaceConfig::findReplaceInfoMap(MapEntity map, std::string name) {
  Hold g(replaceMapLock[map]);
  auto it = mapReplace[map].find(name);
  return it == mapReplace[map].end() ? nullptr : it->second;
}

ReplaceInfo* ReplaceConfig::enumReplaceInfoMap(MapEntity map, bool first) {
  Hold g(replaceMapLock[map]);
  auto& at = iterReplaceMap[map];
  if (first) {
    at = mapReplace[map].begin();
  } else if (at != mapReplace[map].end()) {
    ++at;
  }
  return at == mapReplace[map].end() ? nullptr : at->second;
}

void ReplaceConfig::savePeerRcp(MapEntity map, qopl_rmf2v::RMRcp* rcp) {
  Hold g(peerRcpLock[map]);
  listPeerRcp[map].push_back(rcp);
}

std::vector<qopl_rmf2v::RMRcp*> ReplaceConfig::peerRcpsForTest(MapEntity map) {
  Hold g(peerRcpLock[map]);
  return {listPeerRcp[map].begin(), listPeerRcp[map].end()};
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
