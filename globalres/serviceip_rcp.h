// One NRV.ServiceIP resource. The constituent of this node puts its address on an alias of a
// network interface (doOnline), takes the alias down again (doOffline) and takes its OpState
// from the interface list: Online while the address sits on an up interface, else Offline.
// Every other resource (the floating aggregate, constituents of other nodes) reports Failed
// offline when its OpState monitoring starts here.
//
// Threads: framework slots on request threads; the interface check calls updateOpState on the
// scheduler thread under the class scope lock. Name, address and mask are written only by
// chgResourceCommitted, which the framework runs alone for the resource.
#pragma once

#include <cstdint>
#include <string>

#include "globalres/base_attrs.h"
#include "globalres/netif_list.h"
#include "platform/rmfg/rm_ag_control_points.h"

class ServiceIPRccp;

class ServiceIPRcp : public qopl_rmf2v::RMAgRcp {
 public:
  struct Params : BaseAttrs {
    uint64_t nodeId = 0;
    uint32_t protectionMode = 1;
    std::string ipAddress, netMask;
  };
  ServiceIPRcp(const zq_resource_handle_t* handle, ServiceIPRccp* rccp, const Params& p);

  void validateSetResourceParms(const rm_attribute_value* values, cu_error_t** errors, unsigned count) override;
  void startMonitoring(int attributeId) override;
  void stopMonitoring(int attributeId) override;
  void reportDynAttributeValues(const int* ids, unsigned count, qopl_rmf2v::RMAgAttrResponse* response) override;
  void chgResourceApplied(const rm_attribute_value* values, unsigned count, const zq_structured_data_t* options) override;
  void chgResourceCommitted(const rm_attribute_value* values, unsigned count, const zq_structured_data_t* options) override;
  void doOnline(zq_resource_handle_t* supporters, unsigned count) override;
  void doOffline() override;
  void doReset() override;

  // OpState from list (for a local resource): Online when an up entry carries the address;
  // alias entries that carry it while down are taken off.
  void updateOpState(const NetIfList* list);

  ServiceIPRccp* getRccp() const;
  const std::string& getName() const { return pItsName; }
  const std::string& getIpAddr() const { return pItsIpAddr; }
  const std::string& getNetMask() const { return pItsNetMask; }

 private:
  // The device name of the first supporting NRV.NetworkInterface (empty when none); throws
  // 2661-014 when its Name is unusable.
  std::string supportingDevice(const zq_resource_handle_t* supporters, unsigned count);
  void onlineNow(const zq_resource_handle_t* supporters, unsigned count, std::string* device);

  uint32_t itsConfigChangedState = 0;
  std::string pItsName, pItsIpAddr, pItsNetMask;
};
