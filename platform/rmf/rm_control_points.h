// Class and resource control points of the resource manager framework.
//
// Constructing an RMRccp registers it with its RMRmcp for its class (findRccpById finds it from
// then on); destroying it unregisters it. Constructing an RMRcp with its class control point makes
// it known to the framework, which from then on delivers requests for that handle to it and tells
// the domain process the resource exists; destroying it (or deleteRcp) removes it.
// A resource control point is kept alive while one of its slots runs: deleteRcp, or the commit of
// its row's deletion, removes it from the framework at once and deletes it when the last slot
// running in it returns.
// The framework calls the virtual slots on its request threads, several at a time, with no lock
// of its own held. Every slot answers through its response object (see rm_responses.h); the
// defaults answer as a class without resources or attributes would.
//
// Threads: construction, destruction and the notify calls may happen on any thread.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/cu/cu_handle.h"
#include "platform/cu/cu_value.h"
#include "platform/rmf/rm_responses.h"
#include "platform/sr/rm_class_def.h"
#include "platform/sr/rm_tree.h"

typedef int32_t rmc_attribute_id_t;
typedef int rm_object_type;

struct rm_monitoring_data {
  int32_t rm_attribute_id;
  int32_t rm_reporting_interval;
};

namespace qopl_rmf2v {

class RMRmcp;
class RMRcp;

class RMRccp {
 public:
  // type 0: the basic object type.
  RMRccp(const char* className, rm_object_type type, RMRmcp* rmcp);
  virtual ~RMRccp();
  RMRccp(const RMRccp&) = delete;
  RMRccp& operator=(const RMRccp&) = delete;

  RMRmcp* getRmcp() const { return its_rmcp; }
  const char* getClassName() const { return its_className.c_str(); }
  uint16_t getClassId() const { return its_classId; }
  void setResourceTable(qopl_rmf::RMCachedTable* table) { its_table = table; }
  qopl_rmf::RMCachedTable* getResourceTable() const { return its_table; }
  RMRcp* findRcpByHandle(const zq_resource_handle_t* handle);
  std::vector<zq_resource_handle_t> rcpHandles();
  // New handles of this class made on the node numbered nodeNumber (reserved: 0).
  void makeResourceHandles(uint32_t nodeNumber, int reserved, unsigned count, zq_resource_handle_t* out);
  void notifyPersistentClassAttrsModified(const rm_attribute_value* values, unsigned count);
  void notifyDynamicClassAttrsModified(const rm_attribute_value* values, unsigned count);
  // Resources of this class that no longer exist on this node (e.g. peer control points).
  void notifyResourcesUndefined(const zq_resource_handle_t* handles, unsigned count);

  // For the framework's slots: the control point of handle (null when none), kept alive until
  // the matching releaseRcp.
  RMRcp* acquireRcp(const zq_resource_handle_t* handle);
  void releaseRcp(RMRcp* rcp);
  // Removes the control point of handle (or rcp) from the framework; it is deleted now, or when
  // the last slot running in it returns.
  void retireRcp(const zq_resource_handle_t& handle);
  void retireRcp(RMRcp* rcp);

  // ---- slots, in the framework's order ----
  virtual qopl_rmf::RMCachedTable* getClassTable() { return its_table; }
  virtual void* getMonitor() { return nullptr; }
  virtual void createRCP(const zq_resource_handle_t* handle, const rm_attribute_value* values, unsigned count) {}
  virtual void enumerateResources(RMEnumResourcesResponse* response);
  virtual void enumerateSelectResources(RMEnumResourcesResponse* response, const char* select);
  virtual void validateResourceHandles(RMValidateResourceHandlesResponse* response, const zq_resource_handle_t* handles,
                                       unsigned count);
  virtual void defineResource(RMDefineResourceResponse* response, const zq_structured_data_t* options,
                              const rm_attribute_value* values, unsigned count);
  virtual void undefineResources(RMUndefineResourcesResponse* response, const zq_structured_data_t* options,
                                 const zq_resource_handle_t* handles, unsigned count);
  virtual void refreshConfig(RMSimpleResponse* response);
  virtual void getClassAttributeValues(RMAttributeValueResponse* response, const rmc_attribute_id_t* ids, unsigned count);
  virtual void setClassAttributeValues(RMAttributeIdResponse* response, const rm_attribute_value* values, unsigned count);
  virtual void invokeClassAction(RMActionResponse* response, int index, const zq_structured_data_t* input);
  virtual void enablePersClassAttrsNotification(RMAttributeValueResponse* response, const int* ids, unsigned count);
  virtual void disablePersClassAttrsNotification(RMAttributeIdResponse* response, const int* ids, unsigned count);
  virtual void reportPersAttributeValues(const int* ids, unsigned count, RMAttributeValueResponse* response);
  virtual void startMonitoringClassAttrs(RMAttributeValueResponse* response, const rm_monitoring_data* data,
                                         unsigned count);
  virtual void stopMonitoringClassAttrs(RMAttributeIdResponse* response, const int* ids, unsigned count);
  virtual void reportDynAttributeValues(const int* ids, unsigned count, RMAttributeValueResponse* response);
  virtual void chgClassCommitted(const rm_attribute_value* values, unsigned count, const zq_structured_data_t* options);
  virtual void coordinatorElected(RMSimpleResponse* response);

 private:
  friend class RMRcp;
  void addRcp(RMRcp* rcp);
  void removeRcp(RMRcp* rcp);
  // Under its_mu: takes rcp out of the map and marks it retired; true when it may go now.
  bool retireLocked(RMRcp* rcp);

  std::string its_className;
  rm_object_type its_type;
  RMRmcp* its_rmcp;
  uint16_t its_classId = 0;
  qopl_rmf::RMCachedTable* its_table = nullptr;
  std::mutex its_mu;
  std::map<cu_handle_key_t, RMRcp*> its_rcps;
};

class RMRcp {
 public:
  RMRcp(const zq_resource_handle_t* handle, RMRccp* rccp, unsigned variety);
  virtual ~RMRcp();
  RMRcp(const RMRcp&) = delete;
  RMRcp& operator=(const RMRcp&) = delete;

  RMRccp* getRccp() const { return its_rccp; }
  RMRmcp* getRmcp() const { return its_rccp->getRmcp(); }
  const zq_resource_handle_t* getResourceHandle() const { return &its_handle; }
  unsigned getResourceVariety() const { return its_variety; }
  // Removes the control point from the framework and deletes it (once no slot runs in it).
  void deleteRcp();
  void notifyPersistentResourceAttrsModified(const rm_attribute_value* values, unsigned count);
  void notifyDynamicResourceAttrsModified(const rm_attribute_value* values, unsigned count);

  // ---- slots, in the framework's order ----
  virtual void getAttributeValues(RMAttributeValueResponse* response, const int* ids, unsigned count);
  virtual void setAttributeValues(RMAttributeIdResponse* response, const rm_attribute_value* values, unsigned count);
  virtual void invokeAction(RMActionResponse* response, int index, const zq_structured_data_t* input);
  virtual void enablePersResourceAttrsNotification(RMAttributeValueResponse* response, const int* ids, unsigned count);
  virtual void disablePersResourceAttrsNotification(RMAttributeIdResponse* response, const int* ids, unsigned count);
  virtual void reportPersAttributeValues(const int* ids, unsigned count, RMAttributeValueResponse* response);
  virtual void startMonitoringResourceAttrs(RMAttributeValueResponse* response, const rm_monitoring_data* data,
                                            unsigned count);
  virtual void stopMonitoringResourceAttrs(RMAttributeIdResponse* response, const int* ids, unsigned count);
  virtual void reportDynAttributeValues(const int* ids, unsigned count, RMAttributeValueResponse* response);
  // Commands (online to the node named, offline with MC_OFFLINE_OPTS_*, reset).
  virtual void online(RMSimpleResponse* response, const char* nodeName, const zq_structured_data_t* options);
  virtual void offline(RMSimpleResponse* response, unsigned offlineOptions, const zq_structured_data_t* options);
  virtual void reset(RMSimpleResponse* response, const zq_structured_data_t* options);

 private:
  friend class RMRccp;
  zq_resource_handle_t its_handle;
  RMRccp* its_rccp;
  unsigned its_variety;
  // Guarded by the class control point's lock.
  bool its_registered = true;
  int its_inUse = 0;
  bool its_retired = false;
};

}  // namespace qopl_rmf2v
