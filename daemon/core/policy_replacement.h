// PolicyReplacement: what the core and the resource classes need of the whole-policy replacement
// (the peer room's ReplaceConfig implements it): whether a replacement runs and this daemon's
// roles in it, its begin, end and abort with the command timer, the staged definitions of the
// policy classes (by MapEntity) with their checks, the peer control points of the replacement
// client, the model rebuilt after one, and the replacement's answer to a change of master.
//
// Threads: the mode, lead, client and client-id reads from any thread; createNewRsrc, masterLost,
// proposeOwedState and the timer's expiry on the worker thread; the rest on the request threads.
// Invariants: a staged record stays valid while its replacement runs (until the staged
// definitions are forgotten); a row is added to the open update only under holdReplacement().
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/core/daemon_context.h"
#include "platform/cu/cu_handle.h"
#include "platform/cu/cu_value.h"

class RMACSessionV1;
class TavelunRmcp;
struct ReplaceInfo;
struct cu_error_t;
struct rm_attribute_value;
namespace qopl_rmf2v {
class RMRcp;
}

// The staged maps and peer lists of a replacement, one per policy class.
enum MapEntity { EQMAP = 0, RGMAP = 1, MRMAP = 2, RLMAP = 3 };
constexpr int kMapEntities = 4;

class PolicyReplacement {
 public:
  virtual ~PolicyReplacement() = default;

  // ---- the state and this daemon's roles ----
  // Whether a replacement runs (the state shown in the daemon's status).
  virtual bool isInReplaceConfigMode() const = 0;
  // Leaves replacement mode.
  virtual void clearReplaceConfigMode() = 0;
  // 1 when this daemon leads the running replacement.
  virtual int getReplaceLead() const = 0;
  // 1 when this daemon is a replacement client (any non-zero value sets 1).
  virtual void setReplaceClient(int client) = 0;
  virtual int getReplaceClient() const = 0;
  // On the master: the node id of the client node (0: none).
  virtual void setVelmarCfgClientId(uint64_t id) = 0;
  virtual uint64_t getVelmarCfgClient() const = 0;
  // Whether the lead stays up after a successful end and rebuilds the model (else it exits).
  virtual bool keepsDaemonAlive() const = 0;
  // On the client, as a replacement command passes through it: an end or abort follows.
  virtual void clientCommands(bool ending) = 0;
  // The refusal owed to the client's policy commands after a replacement it did not end; null
  // when none (the caller releases it).
  virtual cu_error_t* abortToTell() = 0;

  // ---- begin, end, abort and the command timer ----
  // Opens the replacement's command update as the lead; the refusal when it cannot be opened.
  virtual cu_error_t* beginReplaceConfig(TavelunRmcp* rmcp) = 0;
  // Ends the replacement (the lead commits it); null or the refusal (the caller releases it).
  virtual cu_error_t* endReplaceConfig() = 0;
  // Abandons the replacement; null or the refusal (the caller releases it).
  virtual cu_error_t* abortReplaceConfig() = 0;
  // Starts the command timer (reason 1 begin, 2 after a definition).
  virtual void startReplTimer(int reason) = 0;
  // Stops the command timer.
  virtual void cancelReplTimer() = 0;
  // Holds the replacement lock for a staged definition (from its timer cancel to its restart).
  virtual std::unique_lock<std::recursive_mutex> holdReplacement() = 0;

  // ---- the staged definitions ----
  // The checks of a definition against the staged ones: null, or the refusal (caller releases).
  virtual cu_error_t* replace_verifyEQ(const char* name, const char* memberClass, const zq_array_t* membership,
                                       const char* selectString, uint32_t policy, uint32_t minimum) = 0;
  virtual cu_error_t* replace_verifyRG(const char* name) = 0;
  virtual cu_error_t* replace_verifyMR(const zq_resource_handle_t* handle, const char* rgName,
                                       unsigned int mandatory) = 0;
  virtual cu_error_t* replace_verifyMRel(const zq_resource_handle_t* source, const zq_array_t* targets,
                                         uint32_t kind, uint32_t condition, const char* name) = 0;
  // Stage a copy of a definition under name (a name staged already keeps its first record).
  virtual void saveEQ(const zq_resource_handle_t* handle, const char* name, const char* memberClass,
                      const zq_array_t* membership, const char* selectString, uint32_t policy,
                      qopl_rmf2v::RMRcp* rcp) = 0;
  virtual void saveRG(const zq_resource_handle_t* handle, const char* name, uint32_t mbrLoc, uint32_t priority,
                      const zq_resource_handle_t* allowedNode, uint32_t nState, qopl_rmf2v::RMRcp* rcp) = 0;
  virtual void saveMR(const zq_resource_handle_t* handle, const char* name, const zq_resource_handle_t* source,
                      unsigned int variety, unsigned int mandatory, const char* rgName, qopl_rmf2v::RMRcp* rcp) = 0;
  virtual void saveMRel(const zq_resource_handle_t* handle, const char* name, const zq_resource_handle_t* source,
                        const zq_array_t* targets, uint32_t kind, uint32_t condition, uint32_t variety,
                        qopl_rmf2v::RMRcp* rcp) = 0;
  // The staged record of name, or null.
  virtual ReplaceInfo* findReplaceInfoMap(MapEntity map, std::string name) = 0;
  // The staged names of a map in key order.
  virtual std::vector<std::string> stagedNames(MapEntity map) = 0;
  // Adds a row to the replacement's open update (raises once the update is no longer open).
  virtual void defineResourceReplace(unsigned int classIndex, const zq_resource_handle_t* handle,
                                     const rm_attribute_value* values, int count) = 0;
  // Whether error refuses a row because the replacement ended (the registry did not fail).
  virtual bool refusedAsEnded(const cu_error_t* error) = 0;

  // ---- the replacement client and its peer control points ----
  // Announces this node (nodeId) to the master as the client; failures are only traced.
  virtual void velmarCfgClient(unsigned int usage, uint64_t nodeId) = 0;
  // Lists a peer control point of a class.
  virtual void savePeerRcp(MapEntity map, qopl_rmf2v::RMRcp* rcp) = 0;
  // Deletes every peer control point, each reported undefined to its class.
  virtual void rmvPeerRcps() = 0;
  // The node name of the replacement client (null: none known).
  virtual const char* getClientName() = 0;
  // The first IPv4 address of host, newly allocated (free()); raises when it does not resolve.
  virtual char* getIpString(const char* host) = 0;
  // A session to a peer's address; raises (naming function) when none can be made.
  virtual std::unique_ptr<RMACSessionV1> openPeerSession(const char* address, const char* function) = 0;

  // ---- the model after a replacement and a change of master ----
  // Builds the model from the registry again after a replacement the lead stays up for.
  virtual void createNewRsrc() = 0;
  // The master changed: a daemon that does not lead leaves a running replacement (newMaster: this one).
  virtual void masterLost(bool newMaster) = 0;
  // The new master's configuration is complete: the replacement state it held back is proposed.
  virtual void proposeOwedState() = 0;
};

// The replacement of context's daemon (null before the daemon's start).
inline PolicyReplacement* policyReplacement(const DaemonContext& context) { return context.policyReplacement; }
