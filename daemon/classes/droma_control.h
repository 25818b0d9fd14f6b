// The class control point of NRV.DROMAControl, the class of the cluster-wide settings and the
// commands to the automation manager as a whole. It has a class table and no resources.
//
// Settings (droma_control.cc): nine class attributes in row 0 of the class table, read on any
// node, changed only on the master in one replicated update and then applied to the daemon
// object; every node loads them from the registry when it builds its configuration.
// Active version (active_version.cc): CompleteMigration, the ActiveVersion attribute written
// after a migration and read at start, and the settings set back to their defaults when a whole
// policy is replaced.
// Actions (control_actions.cc, engine_actions.cc): every class action runs on the master; a
// non-master redirects it.
//
// Threads: see control_point_base.h. The services below are read on request threads; tests
// replace them before any request runs.
#pragma once

#include <cstdint>
#include <functional>
#include <list>

#include "daemon/classes/control_point_base.h"
#include "daemon/core/res_base.h"
#include "daemon/core/simulation_entry.h"

class Node;

// What the control class asks of the daemon, the engine bridge and the replacement controller.
// The defaults call the daemon's; a test replaces single members (and restores them). droma: the
// daemon object the asking control point serves (never null: admission refuses a command on a
// control point that serves none).
struct ControlServices {
  // DROMA::validatePublisherList of a new publisher setting.
  std::function<bool(ModelStore* droma, const char* publishers, char** answer)> validatePublisherList;
  // DROMA::RMCUpd: whether the node's exclusion by coordination was settled.
  std::function<bool(ModelStore* droma, chgd_t change, Node* node)> RMCUpd;
  // Whether the engine runs on this node (the gZOLMQ of the daemon's context).
  std::function<bool(ModelStore* droma)> engineRunning;
  // The engine's diagnosis of a model object or of an engine name (a new text, free()), by the
  // engine queue of the object's daemon or of droma.
  std::function<char*(ResBase* object)> diagnoseObject;
  std::function<char*(ModelStore* droma, const char* engineName)> diagnoseName;
  // DROMA_ZOLM::executeWorkitem with no order list: its result; *out a new buffer (delete[]).
  std::function<int(ModelStore* droma, void* bytes, long length, char** out, unsigned* outLength)> executeWorkitem;
  // DROMA_ZOLM::startSimulation: its result; the list then holds the generated orders.
  std::function<int(ModelStore* droma, std::list<SimulationEntry>* entries)> startSimulation;
  // The whole-policy replacement controller: null, or its error (the caller releases it).
  std::function<cu_error_t*(ModelStore* droma)> beginReplaceConfig;
  std::function<cu_error_t*(ModelStore* droma)> endReplaceConfig;
  // Announces this node to the master as the replacement client (throws on failure).
  std::function<void(ModelStore* droma, uint64_t nodeId)> velmarCfgClient;
  // The daemons of the daemon group, and the start of a migration (DROMAMigration's).
  std::function<int(ModelStore* droma)> memberCount;
  std::function<cu_error_t*(ModelStore* droma, unsigned options, unsigned version)> completeMigration;
  // After a successful end of a replacement: leaves the daemon group and ends the process.
  std::function<void(ModelStore* droma)> exitAfterReplacement;
  // DROMA::stopEngine(true): whether the delayed shutdown was handed to the engine.
  std::function<bool(ModelStore* droma)> shutdownCluster;
};
ControlServices& controlServices();

class DROMAControlRccp : public DROMARccp {
 public:
  DROMAControlRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, ModelStore* droma);

  // ---- settings ----
  void setClassAttributeValues(qopl_rmf2v::RMAttributeIdResponse* response, const rm_attribute_value* values,
                               unsigned count) override;
  void chgClassCommitted(const rm_attribute_value* values, unsigned count,
                         const zq_structured_data_t* options) override;
  // Loads the persistent class attributes into the daemon object, in this order: time-out,
  // retries, automation (as stored), excluded nodes, restart time-out, operational flags
  // (queued for the engine), the excluded nodes marked, publishers.
  void readClassAttr();

  // ---- active version ----
  // The cluster's active version in the class table (packed; the text "1.1" is 1.1.1.0); 0 while
  // the table holds none or a malformed one.
  uint32_t readActiveVersionClassAttr();
  // Writes the group's active version as the ActiveVersion class attribute (with the local
  // time of the change) in a replicated update of its own, when the registry holds another.
  void replicateAVN();
  // Changes ActiveVersion inside an open update; sd gets the value written (the caller frees it).
  void saveActiveVersion(const char* version, const char* timeStamp, zq_structured_data_t*& sd);
  // The seven settable attributes set back to their defaults inside the replacement's update:
  // null, or 2621-008 (the caller releases it).
  cu_error_t* replDromaCtrlDef();

  // ---- actions ----
  void invokeClassAction(qopl_rmf2v::RMActionResponse* response, int index,
                         const zq_structured_data_t* input) override;
  void configCoordination(qopl_rmf2v::RMActionResponse* response, int index, const zq_structured_data_t* input,
                          const char* name);
  void velmardiag(qopl_rmf2v::RMActionResponse* response, int index, const zq_structured_data_t* input,
                  const char* name);
  void velmarReplaceConfig(qopl_rmf2v::RMActionResponse* response, int index, const zq_structured_data_t* input,
                           const char* name);
  void velmarDVS(qopl_rmf2v::RMActionResponse* response, int index, const zq_structured_data_t* input,
                 const char* name);
  void completeMigration(qopl_rmf2v::RMActionResponse* response, int index, const zq_structured_data_t* input,
                         const char* name);
  void processVelmarCfgClient(qopl_rmf2v::RMActionResponse* response, int index, const zq_structured_data_t* input,
                              const char* name);
  void velmarSimul(qopl_rmf2v::RMActionResponse* response, int index, const zq_structured_data_t* input,
                   const char* name);
  // The delayed shutdown: every automated resource offline in reverse order, then automation
  // stops ("flag/mode" 0) until Automation is switched off and on again or a new master starts.
  void shutdownCluster(qopl_rmf2v::RMActionResponse* response, int index, const zq_structured_data_t* input,
                       const char* name);

  // The largest work item velmarDVS takes.
  static constexpr uint32_t kMaxWorkitem = 64u << 20;

 private:
  // Admission of a change with the quorum exceptions; true when it runs here.
  bool admitChange(qopl_rmf2v::RMAttributeIdResponse* response, const rm_attribute_value* values, unsigned count);
  // ConfigChanged reported when it is monitored.
  void reportConfigChanged();
};
