// The whole-policy replacement controller (gpReplaceConfig).
//
// So far (until the replacement protocol lands) the controller only keeps its state: the
// replacement state (1 while a replacement runs on this node), whether this node leads it and
// whether it is the replacement client. Nothing here enters replacement mode, so it is never in
// replacement outside tests; there are no peer control points to remove yet.
// Threads: any; each mark is atomic.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/peer/replace_info.h"

namespace qopl_rmf2v {
class RMRcp;
}

enum MapEntity { EQMAP = 0, RGMAP = 1, MRMAP = 2, RLMAP = 3 };
constexpr int kMapEntities = 4;

class ReplaceConfig {
 public:
  ReplaceConfig() = default;
  bool isInReplaceConfigMode() const { return its_ReplaceState.load() == 1; }
  int getReplaceConfigState() const { return its_ReplaceState.load(); }
  // Leaves replacement mode (state 0).
  void clearReplaceConfigMode() { its_ReplaceState = 0; }
  // 1 when this node leads the replacement.
  int getReplaceLead() const { return its_ReplaceLead.load(); }
  // 1 when this node is the replacement client (the node other than the master that started it).
  int getReplaceClient() const { return its_ReplaceClient.load(); }
  void setReplaceClient(int client) { its_ReplaceClient = client != 0 ? 1 : 0; }
  // Removes the control points made on this node for the replacement's definitions (none yet).
  void rmvPeerRcps() { ++its_PeerRemovals; }
  // Builds the model objects of a replaced policy (nothing to build without a replacement).
  void createNewRsrc() {}

  void setReplaceConfigForTest(int state, int lead, int client) {
    its_ReplaceState = state;
    its_ReplaceLead = lead;
    its_ReplaceClient = client;
  }
  int peerRemovalsForTest() const { return its_PeerRemovals.load(); }

  // ---- least bodies (replace_config_least.cc) until the replacement protocol fills them ----
  // The replacement maps by class (EQMAP .. RLMAP): staged definitions by name, in key order,
  // each map under its own lock with one shared position.
  // Adds (or replaces) the entry under name; the map takes it over.
  void mapReplaceInsert(MapEntity map, const std::string& name, ReplaceInfo* info);
  ReplaceInfo* findReplaceInfoMap(MapEntity map, std::string name);
  // Restarts (first) or continues the map's shared position; null at the end.
  ReplaceInfo* enumReplaceInfoMap(MapEntity map, bool first);
  // The peer control points of this node, one list per class, each under its own lock.
  void savePeerRcp(MapEntity map, qopl_rmf2v::RMRcp* rcp);
  std::vector<qopl_rmf2v::RMRcp*> peerRcpsForTest(MapEntity map);
  // On the master: the node id of the replacement client (0: none), all 64 bits.
  void setVelmarCfgClientId(uint64_t id) { its_LeastClientId = id; }
  uint64_t getVelmarCfgClient() const { return its_LeastClientId.load(); }
  // The name of the node of the daemon's node list whose id is the replacement client's (null
  // when none is recorded or no node has it); the node keeps the text.
  const char* getClientName();
  // The first IPv4 address of host as text, newly allocated (free()); a missing name or one that
  // does not resolve raises the framework's operation error naming "getaddrinfo".
  static char* getIpString(const char* host);

 private:
  struct LeastMap {
    std::mutex lock;
    std::map<std::string, std::unique_ptr<ReplaceInfo>> entries;
    std::map<std::string, std::unique_ptr<ReplaceInfo>>::iterator position;
    bool started = false;
  };
  struct LeastPeers {
    std::mutex lock;
    std::vector<qopl_rmf2v::RMRcp*> rcps;
  };
  LeastMap its_LeastMaps[kMapEntities];
  LeastPeers its_LeastPeers[kMapEntities];
  std::atomic<uint64_t> its_LeastClientId{0};

  std::atomic<int> its_ReplaceState{0};
  std::atomic<int> its_ReplaceLead{0};
  std::atomic<int> its_ReplaceClient{0};
  std::atomic<int> its_PeerRemovals{0};
};
