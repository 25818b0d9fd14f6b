// Class and resource control points of resource managers with aggregate resources.
//
// Model: a resource whose ResourceType is 1 (floating, the default of the class table) or 2
// (concurrent) is an aggregate that exists cluster-wide; defining it also defines one fixed
// constituent (ResourceType 0, its node's id in the handle and in NodeIDs, AggregateResource =
// the aggregate) for each node listed in NodeIDs, or for every node when none is given; the
// constituents share the aggregate's other persistent attributes and go with it on undefine and
// attribute changes. A fixed resource defined directly belongs to NodeIDs[0] (the group
// leader's node when none is given). Every node has a control point for every resource; a
// resource is local on the node that owns it (fixed and of this node). Commands (online,
// offline, reset) run only on local resources: an aggregate's command goes to its constituent of
// the node named (or of this node, else the first constituent's node). The OpState of an
// aggregate is derived from its constituents: online if any is online, else pending online,
// pending offline, stuck online, failed offline, offline, ineligible, in that order of
// precedence, else unknown. While an aggregate's OpState is monitored (on the group leader) the
// framework holds an RMC registration on its constituents' OpState, so that each constituent's
// own monitoring runs on its node.
//
// Class definition tables: pReqdAttrList and pInvAttrList are bit lists (bit n = persistent
// resource attribute n, least significant bit first) of the attributes a define must give and
// must not give; pReqdRcpAttrs lists those handed to createRCP (read from the registry, with
// their defaults). Property words and variety lists go to the domain as they stand. The class
// control point flag RMAG_AGGREGATES (8) makes floating and concurrent resources aggregates;
// without it every resource is stored as defined.
//
// Contract with the classes: validators give one error or none per value; Applied callbacks
// refuse by throwing; doOnline, doOffline and doReset end with exactly one opComplete (at once or
// later, from any thread); startMonitoring ends with startMonitoringComplete and stopMonitoring
// with stopMonitoringComplete for the same id; reportDynAttributeValues adds its values through
// the response when one is given (the framework ends it), else pushes them with
// notifyDynamic*AttrsModified; action handlers answer and end their response, or forward it.
// An id is started in the class once while it is monitored, however many watches ask for it.
// A dynamic-attribute query of a local fixed resource starts the ids nobody monitors, answers
// with the values their starts complete with, and then stops them unless a watch came meanwhile;
// that stop may be called from within the start's completion (on the completing thread, with
// the class's locks it holds there). Queries of another member's fixed resource go to its owner.
//
// Threads: slots are called on the framework's request threads, several at once, with no
// framework lock held; completions may come from any thread. lockRccp/lockRcp are recursive.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/cu/rmc_states.h"
#include "platform/rmf/rm_control_points.h"
#include "platform/rmfg/rm_ag_values.h"

class RMACEventCallbackV1;
class RMACResponseBaseV1;

namespace qopl_rmf2v {

class RMRmcpGbl;
class RMAgVerUpd;
class RMAgRcp;
struct RMAgChange;

constexpr unsigned RMAG_AGGREGATES = 8;

// Values a reportDynAttributeValues slot adds when a response is given.
class RMAgAttrResponse {
 public:
  void AttributeValueResponse(const rm_attribute_value* values, unsigned count);
  void ResponseComplete() {}
  const RMAgValues& values() const { return iv_values; }

 private:
  RMAgValues iv_values;
};

using RMScopeLock = std::lock_guard<std::recursive_mutex>;

class RMAgRccp : public RMRccp {
 public:
  RMAgRccp(const RMClassDef* classDef, RMRmcpGbl* rmcp, unsigned flags);
  ~RMAgRccp() override;

  // Builds the control points of every resource in the registry (createRCP each); the derived
  // class calls it at the end of its construction, after which its requests are served (once
  // every class of the program has its control point) and the node group's peer requests reach
  // it (RMRmcpGbl::readyRccp; never earlier, as the object is not whole before).
  void createRCPs();
  RMAgRcp* findRcpByHandle(const zq_resource_handle_t* handle);
  // callback(token, rcp, last) gives 1 to go on, 0 to stop.
  void enumerateRcps(int (*callback)(void* token, RMAgRcp* rcp, int last), void* token);
  bool testMonitoringFlag(int attributeId);
  const char* getResourceClassName() const { return getClassName(); }
  RMScopeLock lockRccp() { return RMScopeLock(its_lock); }
  std::recursive_mutex& scopeMutex() { return its_lock; }
  RMRmcpGbl* getRmcpGbl() const { return its_rmcpGbl; }
  const RMClassDef* getClassDef() const { return its_def; }
  RMAgVerUpd* getVerUpd() const { return its_vu; }
  uint64_t getGroupLeaderNodeId();
  // Id of a persistent resource attribute by name, -1 when the class has none.
  int persId(const char* name) const;
  // Id of a persistent class attribute by name, -1 when the class has none.
  int persClassId(const char* name) const;
  // A class attribute (its default when never set; the caller frees it); ZQ_NONE when absent.
  rm_attribute_value readClassAttribute(int id);
  // A stored attribute (the caller frees it with zq_free_value); ZQ_NONE when absent.
  rm_attribute_value readAttribute(const zq_resource_handle_t& handle, int id);
  RMAgValues readAttributes(const zq_resource_handle_t& handle, const std::vector<int>& ids);

  // ---- slots of the classes ----
  // This layer builds its control points itself (rowAdded); the plain framework's slot of the
  // same name is another one, never reached for these classes.
  virtual RMAgRcp* createRCP(zq_resource_handle_t* handle, rm_attribute_value* values, unsigned count) { return nullptr; }
  using RMRccp::createRCP;
  virtual void validateDefineParms(const rm_attribute_value* values, unsigned count,
                                   const zq_structured_data_t* options, cu_error_t** error) {}
  virtual void validateSetClassParms(const rm_attribute_value* values, cu_error_t** errors, unsigned count) {}
  virtual void startMonitoring(int attributeId) {}
  virtual void stopMonitoring(int attributeId) {}
  virtual void reportDynAttributeValues(const int* ids, unsigned count, RMAgAttrResponse* response) {}
  virtual void newResourceApplied(const zq_resource_handle_t* handle, const rm_attribute_value* values,
                                  unsigned count, const zq_structured_data_t* options) {}
  virtual void newResourceCommitted(const zq_resource_handle_t* handle, const rm_attribute_value* values,
                                    unsigned count, const zq_structured_data_t* options) {}
  virtual void delResourceApplied(const zq_resource_handle_t* handle, const zq_structured_data_t* options) {}
  virtual void delResourceCommitted(const zq_resource_handle_t* handle, const zq_structured_data_t* options) {}
  virtual void invokeCoordinationAction(RMActionResponse* response, int actionId, const zq_structured_data_t* input);

  // ---- framework slots (rmf), served here ----
  void defineResource(RMDefineResourceResponse* response, const zq_structured_data_t* options,
                      const rm_attribute_value* values, unsigned count) final;
  void undefineResources(RMUndefineResourcesResponse* response, const zq_structured_data_t* options,
                         const zq_resource_handle_t* handles, unsigned count) final;
  void getClassAttributeValues(RMAttributeValueResponse* response, const rmc_attribute_id_t* ids, unsigned count) final;
  void setClassAttributeValues(RMAttributeIdResponse* response, const rm_attribute_value* values, unsigned count) final;
  void startMonitoringClassAttrs(RMAttributeValueResponse* response, const rm_monitoring_data* data,
                                 unsigned count) final;
  void stopMonitoringClassAttrs(RMAttributeIdResponse* response, const int* ids, unsigned count) final;
  void reportDynAttributeValues(const int* ids, unsigned count, RMAttributeValueResponse* response) final;

  // ---- framework internals ----
  void rowAdded(const zq_resource_handle_t& handle);
  void rowDeleted(const zq_resource_handle_t& handle, bool undefined, const zq_structured_data_t* options);
  void rowChanged(const zq_resource_handle_t& handle, const rm_attribute_value* values, unsigned count,
                  const zq_structured_data_t* options);
  void addConstituent(const zq_resource_handle_t& aggregate, RMAgRcp* rcp);
  void removeConstituent(const zq_resource_handle_t& aggregate, RMAgRcp* rcp);
  std::vector<RMAgRcp*> constituentsOf(const zq_resource_handle_t& aggregate);
  // A define's rows: the resource and, for an aggregate, its constituents; null or the refusal.
  cu_error_t* buildDefine(const rm_attribute_value* values, unsigned count, RMAgChange* change);

 private:
  void createRCPsNow();
  cu_error_t* checkDefineLists(const rm_attribute_value* values, unsigned count);

  const RMClassDef* its_def;
  RMRmcpGbl* its_rmcpGbl;
  unsigned its_flags;
  RMAgVerUpd* its_vu = nullptr;
  qopl_rmf::RMCachedTable* its_table = nullptr;
  qopl_rmf::RMCachedTable* its_classTable = nullptr;
  std::recursive_mutex its_lock;
  std::mutex its_mu;  // monitoring flags and constituents
  std::set<int> its_monitored;
  std::map<cu_handle_key_t, std::set<RMAgRcp*>> its_constituents;
};

class RMAgRcp : public RMRcp {
 public:
  // nodeId: the owning node of a fixed resource (0 for an aggregate); aggregate: the aggregate of
  // a constituent (null or a null handle for none); reserved is 0.
  RMAgRcp(const zq_resource_handle_t* handle, RMAgRccp* rccp, uint64_t nodeId, const zq_resource_handle_t* aggregate,
          uint32_t resourceType, int reserved, uint32_t variety);
  ~RMAgRcp() override;

  RMAgRccp* getAgRccp() const { return its_agRccp; }
  bool isLocal() const;
  bool isAggregate() const { return !its_fixed; }
  bool isFixed() const { return its_fixed; }
  uint64_t getNodeId() const { return its_nodeId; }
  const zq_resource_handle_t* getAggregateHandle() const { return &its_aggregate; }
  uint32_t getResourceType() const { return its_resourceType; }
  bool isDeleted() const { return its_deleted; }
  rmc_opstate_t getOpState();
  // Stores the state; a change is pushed when OpState is monitored, sent to the other members
  // for a local resource, and re-derives the aggregate's state.
  void setOpState(rmc_opstate_t state);
  void opComplete(const cu_error_t* error);
  void startMonitoringComplete(int attributeId, const cu_error_t* error = nullptr);
  void startMonitoringComplete(const rm_attribute_value& value, const cu_error_t* error = nullptr);
  void stopMonitoringComplete(int attributeId);
  bool testMonitoringFlag(int attributeId);
  // A critical resource of this node changed state outside a state the framework stored (a
  // forced undefine): the domain's protection follows `to`.
  void critRsrcChangedState(rmc_opstate_t from, rmc_opstate_t to);
  // Protection mode 1: the node is reset when it loses quorum while this resource is active.
  bool isCritical();
  void setProtectionMode(uint32_t mode);
  void reserve();
  void unreserve();
  bool isReserved();
  // Runs hook (no lock held) once a query that started monitoring for itself has been answered,
  // before that monitoring is ended: a test's watch then comes between the two.
  void onQueryAnsweredForTest(std::function<void()> hook);
  RMScopeLock lockRcp() { return RMScopeLock(its_lock); }
  // A stored persistent attribute (the caller frees it with zq_free_value); ZQ_NONE when absent.
  rm_attribute_value getAttributeValue(int attributeId);
  qopl_rmf::RMCachedTable* getResourceTable() const { return getRccp()->getResourceTable(); }
  // Ends the action request here: the domain sends it to the same resource on that node.
  void forwardAction(RMActionResponse* response, uint64_t nodeId) { response->RedirectResponse(nodeId); }
  // Node to forward an action to (0: handle it here): the group leader for an aggregate (none
  // on the leader), the owner for a fixed resource of another member node.
  uint64_t actionTarget();
  // Submits an RMC select registration on this aggregate's constituents (selection
  // 'AggregateResource == "<its handle>"') with the event expression and callback (null: none);
  // the response gets the answer. The submit's return code. No lock may be held: evaluating the
  // selection asks this resource manager's control points.
  int submitConstituentEvent(unsigned options, const char* expression, RMACEventCallbackV1* cb,
                             RMACResponseBaseV1* response);
  // Ends such a registration (its id); the response gets the answer. The submit's return code
  // (-1 without a session). No lock may be held.
  int cancelConstituentEvent(uint64_t registrationId, RMACResponseBaseV1* response);

  // ---- slots of the classes ----
  virtual void validateSetResourceParms(const rm_attribute_value* values, cu_error_t** errors, unsigned count) {}
  virtual void startMonitoring(int attributeId) { startMonitoringComplete(attributeId); }
  virtual void stopMonitoring(int attributeId) { stopMonitoringComplete(attributeId); }
  // Default: OpState, when asked and monitored.
  virtual void reportDynAttributeValues(const int* ids, unsigned count, RMAgAttrResponse* response);
  virtual void chgResourceApplied(const rm_attribute_value* values, unsigned count, const zq_structured_data_t* options) {}
  virtual void chgResourceCommitted(const rm_attribute_value* values, unsigned count,
                                    const zq_structured_data_t* options) {}
  virtual void doOnline(zq_resource_handle_t* supporters, unsigned count) { opComplete(nullptr); }
  virtual void doOffline() { opComplete(nullptr); }
  virtual void doReset() { opComplete(nullptr); }

  // ---- framework slots (rmf), served here ----
  void getAttributeValues(RMAttributeValueResponse* response, const int* ids, unsigned count) final;
  void setAttributeValues(RMAttributeIdResponse* response, const rm_attribute_value* values, unsigned count) final;
  void startMonitoringResourceAttrs(RMAttributeValueResponse* response, const rm_monitoring_data* data,
                                    unsigned count) final;
  void stopMonitoringResourceAttrs(RMAttributeIdResponse* response, const int* ids, unsigned count) final;
  void reportDynAttributeValues(const int* ids, unsigned count, RMAttributeValueResponse* response) final;
  void online(RMSimpleResponse* response, const char* nodeName, const zq_structured_data_t* options) final;
  void offline(RMSimpleResponse* response, unsigned offlineOptions, const zq_structured_data_t* options) final;
  void reset(RMSimpleResponse* response, const zq_structured_data_t* options) final;

  // ---- framework internals ----
  void markDeleted() { its_deleted = true; }
  // A state sent by the owning node; no further sending.
  void peerState(rmc_opstate_t state);
  void deriveAggregateState();

 private:
  enum Command { ONLINE, OFFLINE, RESET };
  struct MonJoin;
  void command(Command c, RMSimpleResponse* response, const zq_structured_data_t* options);
  RMAgRcp* commandTarget(const char* nodeName, uint64_t* redirect);
  void storeState(rmc_opstate_t state, bool send);
  // Tells the domain whether this resource of this node, with protection on, is active in the
  // given state (starting, online, stopping); only a change since the last report is sent.
  void reportCritical(rmc_opstate_t state);
  void logStateChange(rmc_opstate_t before, rmc_opstate_t after) const;
  // Monitoring (rm_ag_monitoring.cc).
  bool isDynamicId(int id) const;
  void startInClass(const std::vector<int>& ids);
  std::vector<MonJoin*> takeStarting(int attributeId);
  void finishStart(MonJoin* join, int id, const rm_attribute_value* value, const cu_error_t* error);
  void finishQuery(MonJoin* join);
  // Stops the ids in the class; the response (none for a query's own stop) gets the answer.
  // queryOnly: a query's own monitoring, ended only for the ids no watch took on meanwhile.
  void stopInClass(RMAttributeIdResponse* response, const std::vector<int>& ids, bool queryOnly);
  void finishStop(MonJoin* join, int id);
  // Ends the requests still waiting (the resource goes).
  void abandonMonitoring();
  // Runs the rest of a start of an aggregate's monitoring (its registrations on the
  // constituents, which this manager serves too) on a thread of its own, the control point kept
  // alive meanwhile, so that request threads never all wait on such nested calls; a fixed
  // resource's, and one of a control point already retired, runs here.
  void runAside(std::function<void()> rest);
  // Supporters of an online request that names none (rm_ag_supporters.cc).
  std::vector<zq_resource_handle_t> deriveSupporters();
  // The aggregate's registration on its constituents' OpState; made and ended without locks
  // (the selection's evaluation asks this resource manager's control points).
  void watchConstituents();
  void unwatchConstituents();

  RMAgRccp* its_agRccp;
  uint64_t its_nodeId;
  zq_resource_handle_t its_aggregate{};
  bool its_hasAggregate = false;
  bool its_fixed;
  uint32_t its_resourceType;
  std::atomic<bool> its_deleted{false};
  std::recursive_mutex its_lock;
  std::mutex its_mu;  // state, monitoring, pending request
  rmc_opstate_t its_opState = RMC_OPSTATE_UNKNOWN;
  std::set<int> its_monitored;
  std::set<int> its_queryOnly;  // monitored for a query alone: stopped once it is answered
  std::map<int, std::vector<MonJoin*>> its_starting;  // requests waiting for an id's first value
  std::map<int, MonJoin*> its_stopping;
  std::function<void()> its_queryAnsweredForTest;
  RMSimpleResponse* its_pending = nullptr;
  uint32_t its_protection = 0;
  std::mutex its_critMu;         // orders the reports
  int its_criticalReported = -1;  // under its_critMu: -1 none yet, else the last report
  int its_reserved = 0;
  uint64_t its_constituentWatch = 0;  // RMC registration id
  bool its_constituentWatching = false;
};

}  // namespace qopl_rmf2v
