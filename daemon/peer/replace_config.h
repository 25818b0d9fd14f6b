// The whole-policy replacement controller of every daemon (gpReplaceConfig): its replacement
// state, this daemon's roles in a replacement, and the containers the replacement fills (the
// saved definitions by name and the peer control points, four of each, indexed by MapEntity).
//
// State: 0 none, 1 a replacement runs, 2 the last one was aborted on the lead; only 1 is
// replacement mode. The state travels unchanged in the group state value.
// So far nothing here begins, ends or aborts a replacement; the containers are filled and read
// through the least bodies of replace_config_least.cc.
// Threads: the state, lead, client and client-id fields are read and written from the request
// threads, the worker and the dispatch threads without a lock (each is atomic); each map and
// each peer list has its own mutex.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "daemon/core/qel_mutex.h"
#include "daemon/peer/replace_info.h"

class UpdObj;
class ReplTime;
struct ReplaceInfo;
struct cu_error_t;
struct rm_attribute_value;
namespace qopl_rmf2v {
class RMRcp;
}

enum MapEntity { EQMAP = 0, RGMAP = 1, MRMAP = 2, RLMAP = 3 };
constexpr int kMapEntities = 4;

class ReplaceConfig {
 public:
  ReplaceConfig();
  ~ReplaceConfig();
  ReplaceConfig(const ReplaceConfig&) = delete;
  ReplaceConfig& operator=(const ReplaceConfig&) = delete;

  // The replacement state (adopted from the group state value by setReplaceConfigState).
  void setReplaceConfigState(int state) { its_ReplaceConfig = state; }
  int getReplaceConfigState() const { return its_ReplaceConfig.load(); }
  bool isInReplaceConfigMode() const { return its_ReplaceConfig.load() == 1; }
  // Leaves replacement mode (state 0).
  void clearReplaceConfigMode() { its_ReplaceConfig = 0; }
  // 1 when this daemon leads the running replacement.
  void setReplaceLead(int lead) { its_ReplaceLead = lead; }
  int getReplaceLead() const { return its_ReplaceLead.load(); }
  // 1 when this daemon is a replacement client.
  void setReplaceClient(int client) { its_ReplaceClient = client != 0 ? 1 : 0; }
  int getReplaceClient() const { return its_ReplaceClient.load(); }
  // On the master: the node id of the client node (0: none).
  void setVelmarCfgClientId(uint64_t id) { its_VelmarCfgClientId = id; }
  uint64_t getVelmarCfgClient() const { return its_VelmarCfgClientId.load(); }
  // Ends the client role of this daemon; the peer control points stay in their lists.
  void cleanupRepCfgPeer();
  // Removes the control points made on this node for the replacement's definitions (none yet).
  void rmvPeerRcps() { ++its_PeerRemovals; }
  // Builds the model objects of a replaced policy (nothing to build without a replacement).
  void createNewRsrc() {}

  void setReplaceConfigForTest(int state, int lead, int client) {
    its_ReplaceConfig = state;
    its_ReplaceLead = lead;
    its_ReplaceClient = client;
  }
  int peerRemovalsForTest() const { return its_PeerRemovals.load(); }

  // ---- least bodies (replace_config_least.cc) until the replacement protocol fills them ----
  // The replacement maps by class (EQMAP .. RLMAP): staged definitions by name, in key order,
  // each map under its own lock with one shared position; the maps own their entries.
  // Adds (or replaces) the entry under name; the map takes it over.
  void mapReplaceInsert(MapEntity map, const std::string& name, ReplaceInfo* info);
  ReplaceInfo* findReplaceInfoMap(MapEntity map, std::string name);
  // Restarts (first) or continues the map's shared position; null at the end.
  ReplaceInfo* enumReplaceInfoMap(MapEntity map, bool first);
  // Appends a control point to the peer list of its class, under that list's lock.
  void savePeerRcp(MapEntity map, qopl_rmf2v::RMRcp* rcp);
  std::vector<qopl_rmf2v::RMRcp*> peerRcpsForTest(MapEntity map);
  // The name of the node of the daemon's node list whose id is the replacement client's (null
  // when none is recorded or no node has it); the node keeps the text.
  const char* getClientName();
  // The first IPv4 address of host as text, newly allocated (free()); a missing name or one that
  // does not resolve raises the framework's operation error naming "getaddrinfo".
  static char* getIpString(const char* host);

  // ---- what the managed-resource define asks during a replacement (least bodies,
  // replace_config_least.cc) ----
  // The replacement's command timer: cancelled while a definition is staged, started again
  // (90 s, reason) after it.
  void cancelReplTimer();
  void startReplTimer(int reason);
  int replTimerReasonForTest() const { return its_ReplTimerReason.load(); }
  // Null when rgName is absent or empty, or names a staged group; else 2621-104 naming it.
  cu_error_t* replace_verifyMR(const zq_resource_handle_t* handle, const char* rgName, unsigned int mandatory);
  // Adds a row to the replacement's open update; an exception marks updates failed and passes on.
  void defineResourceReplace(unsigned int classIndex, const zq_resource_handle_t* handle,
                             const rm_attribute_value* values, int count);
  // Stages a copy of a managed-resource definition under name (MRMAP).
  void saveMR(const zq_resource_handle_t* handle, const char* name, const zq_resource_handle_t* source,
              unsigned int variety, unsigned int mandatory, const char* rgName, qopl_rmf2v::RMRcp* rcp);
  // Ends the running replacement without applying it (2621-304 outside replacement mode).
  cu_error_t* abortReplaceConfig();

 private:
  std::atomic<int> its_ReplaceConfig{0};
  std::atomic<int> its_ReplaceLead{0};
  std::atomic<int> its_ReplaceClient{0};
  std::atomic<uint64_t> its_VelmarCfgClientId{0};
  bool replaceUpdBgn = false;
  UpdObj* pReplaceUpdObj = nullptr;
  std::map<std::string, ReplaceInfo*> mapReplace[kMapEntities];
  std::map<std::string, ReplaceInfo*>::iterator iterReplaceMap[kMapEntities];
  Qel_Mutex replaceMapLock[kMapEntities];
  std::list<qopl_rmf2v::RMRcp*> listPeerRcp[kMapEntities];
  std::list<qopl_rmf2v::RMRcp*>::iterator iterListPeerRcp[kMapEntities];
  Qel_Mutex peerRcpLock[kMapEntities];
  ReplTime* its_replaceCommandTO = nullptr;
  std::atomic<int> its_PeerRemovals{0};
  std::atomic<int> its_ReplTimerReason{0};  // 0: the command timer is not running
};
