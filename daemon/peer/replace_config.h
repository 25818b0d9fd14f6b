// The whole-policy replacement controller of every daemon (the context's gpReplaceConfig): its
// replacement state, this daemon's roles in a replacement, the staged definitions (four maps by
// name, indexed by MapEntity) with their checks, the peer control points of a replacement client,
// the begin, end and abort of a replacement with its command timer, and the rebuild of the model
// when the lead stays up after the end.
//
// State: 0 none, 1 a replacement runs, 2 the last one was aborted on the lead; only 1 is
// replacement mode. The state travels unchanged in the group state value.
// Threads: the state, lead, client and client-id fields are atomics, read from the request
// threads, the worker and the dispatch threads without a lock. The replacement lock (recursive)
// is held by begin, end, abort (the timer's too), rmvReplaceInfo, and by each staged definition
// from its timer cancel to its timer restart (holdReplacement); a row is added to the open update
// only under it, so an abort never leaves a row behind. Each map and each peer list has its own
// mutex besides; no two map mutexes are held at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/core/daemon_context.h"
#include "daemon/core/policy_replacement.h"
#include "daemon/core/qel_mutex.h"
#include "daemon/core/worker.h"
#include "daemon/core/replace_info.h"

class DROMA;
class UpdObj;
class RMACSessionV1;
class ReplaceConfig;
class TavelunRmcp;
struct ReplaceInfo;
struct cu_error_t;
struct rm_attribute_value;
namespace qopl_rmf2v {
class RMRcp;
}

// The replacement's command timer (90 s); its expiry aborts the replacement on the worker.
class ReplTime : public TimeBlock {
 public:
  ReplTime(int seconds, ReplaceConfig* owner, int reason);
  void doTime() override;
  int getReason() override { return itsReason; }

 private:
  int itsReason;
  ReplaceConfig* pCallback;
};

class ReplaceConfig final : public PolicyReplacement {
 public:
  // context: the daemon's services (the registry's version update, the update controller, the
  // control point, the keep-alive switch the end reads, the worker that runs the command timer)
  // its replacement works with; droma: the daemon object whose model and state the replacement
  // changes (none: a controller on its own, for tests).
  ReplaceConfig(DaemonContext& context, DROMA* droma);
  ~ReplaceConfig();
  ReplaceConfig(const ReplaceConfig&) = delete;
  ReplaceConfig& operator=(const ReplaceConfig&) = delete;

  // The replacement state (adopted from the group state value by setReplaceConfigState).
  void setReplaceConfigState(int state) { its_ReplaceConfig = state; }
  int getReplaceConfigState() const { return its_ReplaceConfig.load(); }
  bool isInReplaceConfigMode() const override { return its_ReplaceConfig.load() == 1; }
  // Leaves replacement mode (state 0).
  void clearReplaceConfigMode() override { its_ReplaceConfig = 0; }
  // 1 when this daemon leads the running replacement.
  void setReplaceLead(int lead) { its_ReplaceLead = lead; }
  int getReplaceLead() const override { return its_ReplaceLead.load(); }
  // 1 when this daemon is a replacement client.
  void setReplaceClient(int client) override { its_ReplaceClient = client != 0 ? 1 : 0; }
  int getReplaceClient() const override { return its_ReplaceClient.load(); }
  // On the master: the node id of the client node (0: none).
  void setVelmarCfgClientId(uint64_t id) override { its_VelmarCfgClientId = id; }
  uint64_t getVelmarCfgClient() const override { return its_VelmarCfgClientId.load(); }
  bool keepsDaemonAlive() const override { return its_Context.gKeepDaemonAlive; }
  // Ends the client role of this daemon; the peer control points stay in their lists. A client
  // whose replacement ended without its end or abort passing through it keeps the abort to tell.
  void cleanupRepCfgPeer();

  // ---- a replacement that ends without its client (replace_config.cc) ----
  // The master changed (worker thread): a daemon that does not lead leaves a running replacement
  // at once, as an abort would, its peer control points and staged definitions dropped; the new
  // master proposes the state, so that no daemon stays in replacement mode without a lead. A new
  // master whose configuration is still to be built proposes it only once that is done
  // (proposeOwedState): a state in configuration proposed before would start its engine on a
  // model not yet rebuilt, its settings not read.
  void masterLost(bool newMaster) override;
  // The new master's configuration is complete: the state masterLost held back is proposed.
  void proposeOwedState() override;
  // On the client, as a replacement command passes through it to the master: what follows is
  // commanded (an end or abort), and the abort left to tell is told.
  void clientCommands(bool ending) override;
  // 2621-304 while the client has an abort to tell (its policy commands are refused until a
  // replacement command passes through it, or a command timer's span after the last refusal);
  // null otherwise. The caller releases it.
  cu_error_t* abortToTell() override;

  // ---- begin, end, abort (replace_config.cc) ----
  // Opens the replacement's command update and enters replacement mode as the lead; 2621-013
  // (state unchanged) when the update controller refuses or cancels the update.
  cu_error_t* beginReplaceConfig(TavelunRmcp* rmcp) override;
  // On the lead: the control class defaults and the deletion of every old definition go into
  // the update, which is committed (2621-008 when that fails; replacement mode ends all the
  // same). 2621-304 outside replacement mode or on a daemon that does not lead (which leaves
  // replacement mode, as an abort there does).
  cu_error_t* endReplaceConfig() override;
  // On the lead: cancels the open update and forgets the staged definitions (state 2). 2621-304
  // outside replacement mode or on a daemon that does not lead (which leaves replacement mode).
  cu_error_t* abortReplaceConfig() override;
  // The command timer: started (90 s, reason 1 begin, 2 after a definition) and cancelled; a
  // cancelled or fired timer is deleted here.
  void startReplTimer(int reason) override;
  void cancelReplTimer() override;
  // The timer's expiry (worker thread): aborts the replacement.
  void doTime(ReplTime* timer);
  // Holds the replacement lock for a staged definition (from its timer cancel to its restart).
  std::unique_lock<std::recursive_mutex> holdReplacement() override { return std::unique_lock(its_ReplLock); }
  // Whether the replacement's update is open (on the lead).
  bool replaceUpdateOpen() const { return replaceUpdBgn.load(); }
  static constexpr int kCommandSeconds = 90;

  // ---- staged definitions (replace_staging.cc) ----
  // The checks against the staged definitions of this replacement (never the old policy).
  // Null, or the refusal (the caller releases it).
  cu_error_t* replace_verifyEQ(const char* name, const char* memberClass, const zq_array_t* membership,
                               const char* selectString, uint32_t policy, uint32_t minimum) override;
  // 2621-050: a staged group has the name.
  cu_error_t* replace_verifyRG(const char* name) override;
  // 2621-104: rgName is given and names no staged group.
  cu_error_t* replace_verifyMR(const zq_resource_handle_t* handle, const char* rgName, unsigned int mandatory) override;
  // Kind 0 (2621-154), a name staged for another relationship (2621-152), no source (2621-150).
  cu_error_t* replace_verifyMRel(const zq_resource_handle_t* source, const zq_array_t* targets, uint32_t kind,
                                 uint32_t condition, const char* name) override;
  // Stage a copy of a definition under name; a name staged already keeps its first record.
  // A copy that cannot be made raises the framework's operation error ("strdup").
  void saveEQ(const zq_resource_handle_t* handle, const char* name, const char* memberClass,
              const zq_array_t* membership, const char* selectString, uint32_t policy, qopl_rmf2v::RMRcp* rcp) override;
  void saveRG(const zq_resource_handle_t* handle, const char* name, uint32_t mbrLoc, uint32_t priority,
              const zq_resource_handle_t* allowedNode, uint32_t nState, qopl_rmf2v::RMRcp* rcp) override;
  void saveMR(const zq_resource_handle_t* handle, const char* name, const zq_resource_handle_t* source,
              unsigned int variety, unsigned int mandatory, const char* rgName, qopl_rmf2v::RMRcp* rcp) override;
  void saveMRel(const zq_resource_handle_t* handle, const char* name, const zq_resource_handle_t* source,
                const zq_array_t* targets, uint32_t kind, uint32_t condition, uint32_t variety,
                qopl_rmf2v::RMRcp* rcp) override;
  // Adds the record under name unless the name is staged already (the map owns it either way:
  // a record not stored is deleted).
  void mapReplaceInsert(MapEntity map, const std::string& name, ReplaceInfo* info);
  // The staged record of name, or null. It stays valid until rmvReplaceInfo.
  ReplaceInfo* findReplaceInfoMap(MapEntity map, std::string name) override;
  // Restarts (first) or continues the map's shared position; null at the end.
  ReplaceInfo* enumReplaceInfoMap(MapEntity map, bool first);
  // The staged names of a map in key order (a snapshot for readers that must not share the
  // map's position).
  std::vector<std::string> stagedNames(MapEntity map) override;
  // Forgets every staged definition: each control point made for one is deleted and its handle
  // reported undefined to its class. Under the replacement lock.
  void rmvReplaceInfo();
  // Adds a row to the replacement's open update. 2621-304 (thrown) once the update is no longer
  // open; a failure of the registry marks updates failed and passes on.
  void defineResourceReplace(unsigned int classIndex, const zq_resource_handle_t* handle,
                             const rm_attribute_value* values, int count) override;
  // Whether error is the refusal of a row after the replacement ended (2621-304): the registry
  // itself did not fail.
  bool refusedAsEnded(const cu_error_t* error) override;

  // ---- the replacement client and its peer control points (replace_client.cc) ----
  // Announces this node (nodeId) to the master as the client; failures are only traced.
  void velmarCfgClient(unsigned int usage, uint64_t nodeId) override;
  // Appends a control point to the peer list of its class (outside 0..3: nothing stored).
  void savePeerRcp(MapEntity map, qopl_rmf2v::RMRcp* rcp) override;
  // Deletes every peer control point, list by list, each reported undefined to its class.
  void rmvPeerRcps() override;
  std::vector<qopl_rmf2v::RMRcp*> peerRcpsForTest(MapEntity map);
  // The name of the node of the daemon's node list whose id is the replacement client's (null
  // when none is recorded or no node has it); the node keeps the text.
  const char* getClientName() override;
  // The first IPv4 address of host as text, newly allocated (free()); a missing name or one that
  // does not resolve raises the framework's operation error naming "getaddrinfo".
  char* getIpString(const char* host) override;
  // A session of the RMC access client to a peer's address (local scope, IP authentication);
  // the framework's operation error "new RMACSession" when none can be made.
  std::unique_ptr<RMACSessionV1> openPeerSession(const char* address, const char* function) override;

  // ---- the rebuild when the lead stays up (replace_rebuild.cc) ----
  // Destroys every policy object of the model but the default equivalency of all nodes.
  void removeAllObjects();
  // (Worker thread.) Builds the model from the registry as at start, hands each tree to the
  // engine once, reads the control class's attributes again, then clears the new-configuration mark.
  void createNewRsrc() override;

  void setReplaceConfigForTest(int state, int lead, int client) {
    its_ReplaceConfig = state;
    its_ReplaceLead = lead;
    its_ReplaceClient = client;
  }
  bool timerStartedForTest();
  int peerRemovalsForTest() const { return its_PeerRemovals.load(); }
  int replTimerReasonForTest();

 private:
  // An end or abort on a daemon that does not lead: the replacement ends here as on a master
  // loss, and the state (out of replacement mode) is proposed.
  void leaveAsFollower(const char* op);
  // Lock held, not the lead: peer control points, staged definitions and the client role are
  // dropped, and replacement mode is left (state 0).
  void endWithoutLead();
  // On a master: the state is proposed now, or once its configuration is built (proposeOwedState).
  void proposeStateOnceBuilt();
  // On the lead, lock held: cancels the update and forgets the staged definitions.
  void abortOnLead();
  // The old definitions deleted inside the open update.
  void deleteOldDefinitions();
  // Deletes the timer when it is no longer queued.
  void dropTimer(ReplTime* timer);

  DaemonContext& its_Context;
  std::atomic<int> its_ReplaceConfig{0};
  std::atomic<int> its_ReplaceLead{0};
  std::atomic<int> its_ReplaceClient{0};
  std::atomic<uint64_t> its_VelmarCfgClientId{0};
  std::atomic<bool> replaceUpdBgn{false};
  UpdObj* pReplaceUpdObj = nullptr;
  DROMA* const its_pDROMA;
  std::map<std::string, ReplaceInfo*> mapReplace[kMapEntities];
  std::map<std::string, ReplaceInfo*>::iterator iterReplaceMap[kMapEntities];
  Qel_Mutex replaceMapLock[kMapEntities];
  std::list<qopl_rmf2v::RMRcp*> listPeerRcp[kMapEntities];
  std::list<qopl_rmf2v::RMRcp*>::iterator iterListPeerRcp[kMapEntities];
  Qel_Mutex peerRcpLock[kMapEntities];
  std::mutex its_TimerLock;  // guards its_replaceCommandTO
  ReplTime* its_replaceCommandTO = nullptr;
  std::recursive_mutex its_ReplLock;
  std::atomic<int> its_PeerRemovals{0};
  // The client's side of an end it did not command (guarded by its_TimerLock).
  bool its_ClientEnding = false;
  bool its_AbortToTell = false;
  std::atomic<bool> its_StateOwed{false};
  std::chrono::steady_clock::time_point its_AbortToldAt{};
};
