// The class control point of NRV.ServiceIP: define, change and undefine checks against the
// node's interfaces, the coordination action configCoordinationAll, the class's quantum
// attributes, the making of resources and the periodic interface check "NetIfCheck", which sets
// the OpState of the local constituents from the interface list.
//
// Threads: framework slots on its request threads, the check on the scheduler thread.
// doNetIfCheck, refreshMonitoring, startMonitoringNetIf and stopMonitoringNetIf hold the class
// scope lock (recursive) for their whole run; the other slots read their own interface list.
#pragma once

#include <atomic>

#include "globalres/netif_list.h"
#include "globalres/serviceip_class.h"
#include "platform/rmfg/rm_ag_control_points.h"
#include "platform/rmfg/rm_scheduler.h"

class SontorRmcp;

class ServiceIPRccp : public qopl_rmf2v::RMAgRccp {
 public:
  // Seconds between two interface checks.
  static constexpr unsigned kNetIfCheckSeconds = 5;

  // flags get RMAG_AGGREGATES added; the control points of every stored resource are made.
  ServiceIPRccp(const RMClassDef* classDef, SontorRmcp* rmcp, unsigned flags);
  ~ServiceIPRccp() override;
  static void initStaticData() { initServiceIPStaticData(); }

  qopl_rmf2v::RMAgRcp* createRCP(zq_resource_handle_t* handle, rm_attribute_value* values, unsigned count) override;
  void validateDefineParms(const rm_attribute_value* values, unsigned count, const zq_structured_data_t* options,
                           cu_error_t** error) override;
  void validateSetClassParms(const rm_attribute_value* values, cu_error_t** errors, unsigned count) override;
  void refreshConfig(qopl_rmf2v::RMSimpleResponse* response) override;
  void reportDynAttributeValues(const int* ids, unsigned count, qopl_rmf2v::RMAgAttrResponse* response) override;
  void newResourceApplied(const zq_resource_handle_t* handle, const rm_attribute_value* values, unsigned count,
                          const zq_structured_data_t* options) override;
  void newResourceCommitted(const zq_resource_handle_t* handle, const rm_attribute_value* values, unsigned count,
                            const zq_structured_data_t* options) override;
  void delResourceApplied(const zq_resource_handle_t* handle, const zq_structured_data_t* options) override;
  void delResourceCommitted(const zq_resource_handle_t* handle, const zq_structured_data_t* options) override;
  void invokeClassAction(qopl_rmf2v::RMActionResponse* response, int actionId, const zq_structured_data_t* input) override;
  void invokeCoordinationAction(qopl_rmf2v::RMActionResponse* response, int actionId,
                                const zq_structured_data_t* input) override;

  // Refuses (throws 2661-023) an address that a base (non-alias) interface carries.
  void checkBaseAddress(const char* ipAddress);
  void doNetIfCheck(int force);
  void refreshMonitoring(int force);
  void startMonitoringNetIf();
  void stopMonitoringNetIf();
  int getForceOpStateUpdate() const { return itsForceOpStateUpdate; }
  void setForceOpStateUpdate(int value) { itsForceOpStateUpdate = value; }
  SontorRmcp* getRmcp() const;

 private:
  friend void stubDoNetIfCheck(void* arg);
  void cancelCheck();

  bool itsStopping = false;  // the destructor runs: no further check is scheduled
  int itsMonCount = 0;
  qopl_rmf2v::RMOpHandle pItsMonitorOp = nullptr;
  NetIfList* pItsPrevNetIf = nullptr;
  std::atomic<int> itsForceOpStateUpdate{0};
};

// Resource-enumeration callbacks: token is the interface list (enumUpdOpState) or the walk's
// state (enumChkOnline); 1 goes on, 0 stops.
int enumUpdOpState(void* token, qopl_rmf2v::RMAgRcp* rcp, int last);
int enumChkOnline(void* token, qopl_rmf2v::RMAgRcp* rcp, int last);
// The scheduler entry of "NetIfCheck"; arg is the class control point.
void stubDoNetIfCheck(void* arg);
