#include "globalres/serviceip_rcp.h"

#include <cstring>

#include "globalres/base_attrs.h"
#include "globalres/ip_alias.h"
#include "globalres/serviceip_class.h"
#include "globalres/serviceip_rccp.h"
#include "globalres/sontor_messages.h"
#include "platform/cu/env.h"
#include "platform/rmf/rm_errors.h"
#include "platform/rmfg/rm_gbl.h"

using namespace qopl_rmf2v;

namespace {

void logDetail(int index, int line, const std::string& detail, int kind) {
  log_error(index, __FILE__, line, "2.1.0", kind, detail.c_str(), static_cast<int>(detail.size()) + 1, nullptr);
}

constexpr int kLogSuccess = 2, kLogFailure = 1;

template <class... A>
void trace(int category, const char* format, A... args) {
  if (gpQpxTrace && gpQpxTrace->isOn(category, 1)) gpQpxTrace->recordFmtString(category, 1, -1, format, args...);
}

}  // namespace

ServiceIPRcp::ServiceIPRcp(const zq_resource_handle_t* handle, ServiceIPRccp* rccp, const Params& p)
    : RMAgRcp(handle, rccp, p.nodeId, &p.aggregate, p.resourceType, 0, p.variety) {
  if (isLocal()) {
    pItsName = p.name;
    pItsNetMask = p.netMask;
    pItsIpAddr = normaliseAddress(p.ipAddress.c_str());
  }
  setProtectionMode(p.protectionMode);
}

ServiceIPRccp* ServiceIPRcp::getRccp() const { return static_cast<ServiceIPRccp*>(getAgRccp()); }

void ServiceIPRcp::validateSetResourceParms(const rm_attribute_value* values, cu_error_t** errors, unsigned count) {
  sipValidateSet(values, errors, count);
}

// ---- OpState ----

void ServiceIPRcp::updateOpState(const NetIfList* list) {
  if (!isLocal() || pItsIpAddr.empty()) return;
  bool found = false;
  for (const NetIfList* e = list; e; e = e->pNext) {
    if (pItsIpAddr != e->ipaddr) continue;
    if (e->flags & 0x1) {
      setOpState(RMC_OPSTATE_ONLINE);
      found = true;
    } else if (e->alias) {
      // Only an alias is taken down: a base interface that carries the address keeps its flags.
      ha_ip_alias::del4(e->pName, pItsIpAddr);
    }
  }
  if (!found) setOpState(RMC_OPSTATE_OFFLINE);
}

void ServiceIPRcp::startMonitoring(int attributeId) {
  if (attributeId == SIP_DYN_OPSTATE) {
    if (isLocal()) {
      bool read = false;
      try {
        NetIfListHolder list;
        list.read();
        read = true;
        updateOpState(list.get());
      } catch (const std::exception& e) {
        trace(QPX_ERRORS, "ServiceIPRcp::startMonitoring: %s", e.what());
      }
      if (read) getRccp()->startMonitoringNetIf();
    } else if (isAggregate()) {
      // The framework derives an aggregate's state from its constituents; with none known yet
      // the aggregate is Failed offline here.
      deriveAggregateState();
      if (getOpState() == RMC_OPSTATE_UNKNOWN) setOpState(RMC_OPSTATE_FAILED_OFFLINE);
    } else if (getOpState() == RMC_OPSTATE_UNKNOWN) {
      // A constituent of another node keeps the state its owner sent.
      setOpState(RMC_OPSTATE_FAILED_OFFLINE);
    }
  }
  startMonitoringComplete(attributeId);
}

void ServiceIPRcp::stopMonitoring(int attributeId) {
  if (attributeId == SIP_DYN_OPSTATE && isLocal()) getRccp()->stopMonitoringNetIf();
  stopMonitoringComplete(attributeId);
}

void ServiceIPRcp::reportDynAttributeValues(const int* ids, unsigned count, RMAgAttrResponse* response) {
  RMAgValues out;
  for (unsigned k = 0; ids && k < count; ++k) {
    int id = ids[k];
    if (id < 0 || id > 2 || out.find(id) || !testMonitoringFlag(id)) continue;
    if (id == SIP_DYN_OPSTATE) out.setU32(id, getOpState());
    else if (id == SIP_DYN_CONFIG_CHANGED) out.setU32(id, itsConfigChangedState);
    else {
      rm_attribute_value v{id, ZQ_CHAR_PTR_ARRAY, {}};
      v.rm_value.ptr_array = cu_ptr_empty_array;
      out.set(v);
    }
  }
  if (!out.size()) return;
  if (response) response->AttributeValueResponse(out.data(), out.size());
  else notifyDynamicResourceAttrsModified(out.data(), out.size());
}

// ---- attribute changes ----

void ServiceIPRcp::chgResourceApplied(const rm_attribute_value* values, unsigned count, const zq_structured_data_t*) {
  if (!isLocal()) return;
  for (unsigned k = 0; k < count; ++k) {
    if (values[k].rm_attribute_id == SIP_IP_ADDRESS) getRccp()->checkBaseAddress(attrText(values[k]).c_str());
  }
}

void ServiceIPRcp::chgResourceCommitted(const rm_attribute_value* values, unsigned count, const zq_structured_data_t*) {
  bool addrChanged = false, maskChanged = false;
  std::string oldAddr;
  for (unsigned k = 0; k < count; ++k) {
    const rm_attribute_value& v = values[k];
    bool text = v.rm_data_type == ZQ_CHAR_PTR && v.rm_value.ptr_char;
    switch (v.rm_attribute_id) {
      case SIP_NAME: pItsName = text ? v.rm_value.ptr_char : ""; break;
      case SIP_IP_ADDRESS:
        if (isLocal() && text) {
          oldAddr = pItsIpAddr;
          pItsIpAddr = normaliseAddress(v.rm_value.ptr_char);
          addrChanged = true;
        }
        break;
      case SIP_NET_MASK:
        if (isLocal() && text) {
          pItsNetMask = v.rm_value.ptr_char;
          maskChanged = true;
        }
        break;
      case SIP_PROTECTION_MODE: setProtectionMode(v.rm_value.val_uint32); break;
      default: break;
    }
  }
  if (!addrChanged && !maskChanged) return;
  try {
    NetIfListHolder list;
    list.read();
    const std::string& look = addrChanged ? oldAddr : pItsIpAddr;
    const NetIfList* on = nullptr;
    // Only an alias is moved: a base interface that carries the address is never rewritten.
    for (const NetIfList* e = list.get(); e && !on; e = e->pNext) {
      if (e->alias && look == e->ipaddr) on = e;
    }
    if (!on) return;
    if (addrChanged) ha_ip_alias::del4(on->pName, oldAddr);
    // An emptied mask puts the alias back with the interface's own netmask.
    std::string mask = pItsNetMask.empty() ? std::string(on->netmask) : pItsNetMask;
    ha_ip_alias::add4(on->pName, pItsIpAddr, mask, "");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ServiceIPRcp::chgResourceCommitted: %s\n", e.what());
    zq::env::exit(0);  // the commit has no way back to the requester
  }
}

// ---- commands ----

std::string ServiceIPRcp::supportingDevice(const zq_resource_handle_t* supporters, unsigned count) {
  RMACSessionV1* session = supporters && count ? RMRmcpGbl::instance()->getRMSession() : nullptr;
  for (unsigned k = 0; session && k < count; ++k) {
    const zq_resource_handle_t& h = supporters[k];
    const char* cls = session->getClassNameById(cu_get_resource_class_id_1(h));
    if (!cls || std::strcmp(cls, DefSuppClsName) != 0) continue;
    const char* names[] = {"Name"};
    mc_class_query_rsp_1_t* rsp = nullptr;
    unsigned n = 0;
    int rc = mc_query_p_handle_bp_1(session, &rsp, &n, &h, names, 1);
    if (rc != 0 || !rsp || n < 1 || rsp[0].mc_error.mc_errnum != 0) {
      int err = rc != 0 || !rsp || n < 1 ? rc : rsp[0].mc_error.mc_errnum;
      if (rsp) mc_free_response_1(rsp);
      throw qopl_rmf::RMOperError(__func__, __LINE__, __FILE__, "mc_quer_p_handle_bp", err);
    }
    bool one = n == 1 && rsp[0].mc_attr_count == 1 && rsp[0].mc_attrs[0].mc_at_name &&
               std::strcmp(rsp[0].mc_attrs[0].mc_at_name, "Name") == 0 && rsp[0].mc_attrs[0].mc_at_dtype == ZQ_CHAR_PTR &&
               rsp[0].mc_attrs[0].mc_at_value.ptr_char;
    std::string name = one ? rsp[0].mc_attrs[0].mc_at_value.ptr_char : "";
    mc_free_response_1(rsp);
    if (!one || name.empty() || name.find(':') != std::string::npos)
      QPXException(__func__, __LINE__, __FILE__, SONTOR_ERR_START, SONTOR_MSG_BAD_INTERFACE);
    // The first supporting interface names the device; further ones are not used.
    return name;
  }
  return "";
}

void ServiceIPRcp::onlineNow(const zq_resource_handle_t* supporters, unsigned count, std::string* device) {
  NetIfListHolder list;
  list.read();
  *device = supportingDevice(supporters, count);
  OnlinePlan plan = planOnline(list.get(), pItsIpAddr, pItsNetMask, *device);
  *device = plan.device;
  if (plan.alreadyUp) return;
  if (plan.errorMsg == SONTOR_MSG_MAX_ALIASES)
    QPXException(__func__, __LINE__, __FILE__, SONTOR_ERR_START, SONTOR_MSG_MAX_ALIASES, plan.device.c_str());
  if (plan.errorMsg) QPXException(__func__, __LINE__, __FILE__, SONTOR_ERR_START, plan.errorMsg);
  if (plan.parentMask)
    trace(QPX_INFO, "no unique subnet! ip: %s netmask: %s alias: %s aliasnetmask: %s use parent netmask for alias",
          plan.parentAddr.c_str(), plan.parentMaskText.c_str(), pItsIpAddr.c_str(), pItsNetMask.c_str());
  ha_ip_alias::add4(plan.alias, pItsIpAddr, plan.mask, "");
  *device = plan.alias;
  getRccp()->refreshMonitoring(0);
}

void ServiceIPRcp::doOnline(zq_resource_handle_t* supporters, unsigned count) {
  trace(QPX_AUDIT, "Online request: %s %r", pItsName.c_str(), getResourceHandle());
  std::string device;
  cu_error_t* error = nullptr;
  try {
    onlineNow(supporters, count, &device);
  } catch (const std::exception& e) {
    error = qopl_rmf::RMMapExceptionToError(e);
  }
  if (error) {
    logDetail(SONTOR_IPONLINEFAIL, __LINE__, (device.empty() ? std::string("none") : device) + " " + pItsIpAddr,
              kLogFailure);
    getRccp()->setForceOpStateUpdate(1);
    opComplete(error);
    cu_rel_error_1(error);
    return;
  }
  logDetail(SONTOR_IPONLINE, __LINE__, device + " " + pItsIpAddr, kLogSuccess);
  opComplete(nullptr);
}

void ServiceIPRcp::doOffline() {
  trace(QPX_AUDIT, "Offline request: %s %r", pItsName.c_str(), getResourceHandle());
  cu_error_t* error = nullptr;
  try {
    NetIfListHolder list;
    list.read();
    for (const NetIfList* e = list.get(); e; e = e->pNext) {
      // Only an alias carrying the address is taken down; clearing the up flag of a base
      // interface that also carries it would take the whole interface off the network.
      if (pItsIpAddr != e->ipaddr || !e->alias) continue;
      ha_ip_alias::del4(e->pName, pItsIpAddr);
      logDetail(SONTOR_IPOFFLINE, __LINE__, pItsIpAddr, kLogSuccess);
      getRccp()->refreshMonitoring(0);
    }
  } catch (const std::exception& e) {
    error = qopl_rmf::RMMapExceptionToError(e);
  }
  if (error) logDetail(SONTOR_IPOFFLINEFAIL, __LINE__, pItsIpAddr, kLogFailure);
  opComplete(error);
  if (error) cu_rel_error_1(error);
}

void ServiceIPRcp::doReset() {
  trace(QPX_AUDIT, "Reset request: %s %r", pItsName.c_str(), getResourceHandle());
  opComplete(nullptr);
  getRccp()->refreshMonitoring(0);
}
