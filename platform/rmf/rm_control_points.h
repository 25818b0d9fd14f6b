// Class and resource control points of the resource manager framework.
//
// Constructing an RMRccp registers it with its RMRmcp for its class; destroying it unregisters it.
// Constructing an RMRcp with its class control point makes it known to its class control point;
// destroying it (or deleteRcp) removes it.
// Publication: a control point is seen by other threads (lookups, requests, peer work) only once
// it is published, after its constructor (and those of its derived classes) finished; the thread
// that makes it sees it at once. The framework publishes what is made inside its own calls into
// the resource manager (a request slot, createRCCP, a committed change, start()) when that call
// returns, and before a slot's answer is sent; a class control point made outside them after
// start() is published by its maker (publish()), which also publishes the resource control points
// it made for it. A request for a class whose control point another thread is still making waits
// for its publication.
// A resource control point is kept alive while one of its slots runs: deleteRcp, or the commit of
// its row's deletion, removes it from the framework at once and deletes it when the last slot
// running in it returns.
// The framework calls the virtual slots on its request threads, several at a time, with no lock
// of its own held. Every slot answers through its response object (see rm_responses.h); the
// defaults answer as a class without resources or attributes would.
//
// Threads: construction, destruction and the notify calls may happen on any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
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
class RMPublishScope;

class RMRccp {
 public:
  // type 0: the basic object type.
  RMRccp(const char* className, rm_object_type type, RMRmcp* rmcp);
  virtual ~RMRccp();
  RMRccp(const RMRccp&) = delete;
  RMRccp& operator=(const RMRccp&) = delete;

  RMRmcp* getRmcp() const { return its_rmcp; }
  // Makes the control point, and the resource control points this thread made for it, seen by
  // every thread; call it once the most derived constructor returned. Idempotent.
  void publish();
  // Published, or made by the calling thread.
  bool isVisible() const;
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
  friend class RMRmcp;
  friend class RMPublishScope;
  void addRcp(RMRcp* rcp);
  void removeRcp(RMRcp* rcp);
  void publishRcp(RMRcp* rcp);
  // start(): the control point and all its resource control points, except those a framework
  // call on another thread is still making (its scope publishes them when it returns).
  void publishAll();
  // The control point, and its unpublished resource control points: those the calling thread
  // made, or all.
  void publishWith(bool anyMaker);
  // Under its_mu: takes rcp out of the map and marks it retired; true when it may go now.
  bool retireLocked(RMRcp* rcp);
  // Under its_mu: whether rcp may be handed to the calling thread.
  static bool visibleLocked(const RMRcp* rcp);

  std::string its_className;
  rm_object_type its_type;
  RMRmcp* its_rmcp;
  const std::thread::id its_maker = std::this_thread::get_id();
  const bool its_scoped;  // made inside a framework call, whose scope publishes it
  std::atomic<bool> its_published{false};
  RMPublishScope* its_scope = nullptr;  // the maker's scope that publishes it (maker's thread)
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
  // Makes the control point seen by every thread (and announces it to the domain process once
  // the resource manager is started) when its class control point is published; call it once
  // the most derived constructor returned. Idempotent.
  void publish();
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
  friend class RMPublishScope;
  zq_resource_handle_t its_handle;
  RMRccp* its_rccp;
  unsigned its_variety;
  const std::thread::id its_maker = std::this_thread::get_id();
  const bool its_scoped;  // made inside a framework call, whose scope publishes it
  // Guarded by the class control point's lock.
  bool its_registered = true;
  bool its_published = false;  // seen by every thread; announced when published and started
  int its_inUse = 0;
  bool its_retired = false;
  RMPublishScope* its_scope = nullptr;  // the maker's scope that publishes it (maker's thread)
};

// The framework's calls into the resource manager: what the calling thread makes while the scope
// is its innermost one is published when the scope ends (or at flush()). Scopes nest; one that
// begins inside a constructor leaves the object being built to the scope that recorded it.
class RMPublishScope {
 public:
  RMPublishScope();
  ~RMPublishScope();
  RMPublishScope(const RMPublishScope&) = delete;
  RMPublishScope& operator=(const RMPublishScope&) = delete;
  // Publishes what the calling thread's innermost scope recorded so far (before a slot answers:
  // what the slot made is seen by the request that follows the answer).
  static void flushCurrent();

 private:
  friend class RMRccp;
  friend class RMRcp;
  void flush();
  static RMPublishScope*& current();
  template <class T>
  static void leave(T* object, std::vector<T*>& list) {
    std::erase(list, object);
    object->its_scope = nullptr;
  }

  RMPublishScope* its_outer;
  std::vector<RMRccp*> its_rccps;
  std::vector<RMRcp*> its_rcps;
};

}  // namespace qopl_rmf2v
