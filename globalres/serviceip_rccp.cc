#include "globalres/serviceip_rccp.h"

#include <cstring>

#include "globalres/serviceip_rcp.h"
#include "globalres/sontor_daemon.h"
#include "globalres/sontor_messages.h"
#include "platform/rmf/rm_errors.h"

using namespace qopl_rmf2v;

namespace {

bool settled(rmc_opstate_t s) { return s == RMC_OPSTATE_OFFLINE || s == RMC_OPSTATE_FAILED_OFFLINE; }

struct Walk {
  cu_error_t* error = nullptr;
};

}  // namespace

ServiceIPRccp::ServiceIPRccp(const RMClassDef* classDef, SontorRmcp* rmcp, unsigned flags)
    : RMAgRccp(classDef, rmcp, flags + RMAG_AGGREGATES) {
  createRCPs();
}

ServiceIPRccp::~ServiceIPRccp() {
  {
    auto lock = lockRccp();
    itsStopping = true;
    cancelCheck();
  }
  // A check that is running finishes before the object goes.
  getRmcpGbl()->getScheduler()->waitOperation("NetIfCheck");
  auto lock = lockRccp();
  cancelCheck();
  freeNetIfList(pItsPrevNetIf);
  pItsPrevNetIf = nullptr;
}

SontorRmcp* ServiceIPRccp::getRmcp() const { return static_cast<SontorRmcp*>(getRmcpGbl()); }

RMAgRcp* ServiceIPRccp::createRCP(zq_resource_handle_t* handle, rm_attribute_value* values, unsigned count) {
  ServiceIPRcp::Params p;
  for (unsigned k = 0; k < count; ++k) {
    const rm_attribute_value& v = values[k];
    if (p.take(v)) continue;
    uint32_t u = v.rm_value.val_uint32;
    switch (v.rm_attribute_id) {
      case SIP_IP_ADDRESS: p.ipAddress = attrText(v); break;
      case SIP_NET_MASK: p.netMask = attrText(v); break;
      case SIP_PROTECTION_MODE:
        if (v.rm_data_type == ZQ_UINT32) p.protectionMode = u;
        break;
      default: break;
    }
  }
  p.nodeId = p.nodeIdFor(handle);
  return new ServiceIPRcp(handle, this, p);
}

void ServiceIPRccp::validateDefineParms(const rm_attribute_value* values, unsigned count, const zq_structured_data_t*,
                                        cu_error_t** error) {
  *error = sipValidateDefine(values, count);
}

void ServiceIPRccp::validateSetClassParms(const rm_attribute_value*, cu_error_t** errors, unsigned count) {
  for (unsigned k = 0; k < count; ++k) {
    if (errors[k]) cu_rel_error_1(errors[k]);
    errors[k] = nullptr;
  }
}

void ServiceIPRccp::refreshConfig(RMSimpleResponse* response) {
  refreshMonitoring(0);
  response->SimpleResponse(nullptr);
}

void ServiceIPRccp::reportDynAttributeValues(const int* ids, unsigned count, RMAgAttrResponse* response) {
  RMAgValues out;
  for (unsigned k = 0; ids && k < count; ++k) {
    if (ids[k] < 0 || ids[k] > 2 || out.find(ids[k]) || !testMonitoringFlag(ids[k])) continue;
    out.setU32(ids[k], 1);
  }
  if (!out.size()) return;
  if (response) response->AttributeValueResponse(out.data(), out.size());
  else notifyDynamicClassAttrsModified(out.data(), out.size());
}

// ---- define, change and undefine checks ----

void ServiceIPRccp::checkBaseAddress(const char* ipAddress) {
  if (!ipAddress || !*ipAddress) return;
  std::string addr = normaliseAddress(ipAddress);
  NetIfListHolder list;
  list.read();
  for (const NetIfList* e = list.get(); e; e = e->pNext) {
    if (!e->alias && addr == e->ipaddr)
      QPXException(__func__, __LINE__, __FILE__, SONTOR_ERR_BAD_VALUE, SONTOR_MSG_BASE_ADDRESS);
  }
}

void ServiceIPRccp::newResourceApplied(const zq_resource_handle_t*, const rm_attribute_value* values, unsigned count,
                                       const zq_structured_data_t*) {
  for (unsigned k = 0; k < count; ++k) {
    if (values[k].rm_attribute_id == SIP_IP_ADDRESS) checkBaseAddress(attrText(values[k]).c_str());
  }
}

void ServiceIPRccp::newResourceCommitted(const zq_resource_handle_t*, const rm_attribute_value*, unsigned,
                                         const zq_structured_data_t*) {
  refreshMonitoring(1);
}

void ServiceIPRccp::delResourceApplied(const zq_resource_handle_t* handle, const zq_structured_data_t* options) {
  auto* rcp = dynamic_cast<ServiceIPRcp*>(findRcpByHandle(handle));
  if (!rcp || !rcp->isLocal()) return;
  bool force = options && options->count >= 1 && options->elems[0].data_type == ZQ_UINT32 &&
               options->elems[0].value.val_uint32 == 1;
  if (force) {
    if (rcp->isCritical()) rcp->critRsrcChangedState(rcp->getOpState(), RMC_OPSTATE_OFFLINE);
    return;
  }
  if (rcp->getIpAddr().empty()) return;
  NetIfListHolder list;
  list.read();
  for (const NetIfList* e = list.get(); e; e = e->pNext) {
    if (!e->alias || rcp->getIpAddr() != e->ipaddr) continue;
    rm_attribute_value name = rcp->getAttributeValue(SIP_NAME);
    std::string text = attrText(name);
    zq_free_value(name.rm_data_type, name.rm_value);
    QPXException(__func__, __LINE__, __FILE__, SONTOR_ERR_BAD_VALUE, SONTOR_MSG_DELETE_ONLINE, text.c_str());
  }
}

void ServiceIPRccp::delResourceCommitted(const zq_resource_handle_t* handle, const zq_structured_data_t*) {
  (void)findRcpByHandle(handle);
}

// ---- coordination action ----

void ServiceIPRccp::invokeClassAction(RMActionResponse* response, int actionId, const zq_structured_data_t* input) {
  if (actionId == SIP_ACTION_CONFIG_COORDINATION_ALL) return invokeCoordinationAction(response, actionId, input);
  cu_error_t* error = nullptr;
  qopl_rmf::RMPkgCommonError(qopl_rmf::RM_COMMON_ACTION_NOT_SERVED, nullptr, &error);
  response->ActionErrorResponse(actionId, error);
  cu_rel_error_1(error);
  response->ResponseComplete();
}

int enumChkOnline(void* token, RMAgRcp* r, int) {
  auto* walk = static_cast<Walk*>(token);
  auto* rcp = dynamic_cast<ServiceIPRcp*>(r);
  if (!rcp || !rcp->isLocal() || settled(rcp->getOpState())) return 1;
  walk->error =
      pkg_error(SONTOR_ERR_REFUSED, SONTOR_MSG_CLASS_ONLINE, "invokeCoordinationAction", nullptr, kServiceIPClassName);
  return 0;
}

void ServiceIPRccp::invokeCoordinationAction(RMActionResponse* response, int actionId,
                                             const zq_structured_data_t* input) {
  cu_error_t* error = nullptr;
  const zq_sd_element_t* e = input ? input->elems : nullptr;
  bool ok = input && input->count >= 2 && e[0].data_type == ZQ_UINT32 && e[0].value.val_uint32 <= 2 &&
            e[1].data_type == ZQ_CHAR_PTR;
  uint32_t op = ok ? e[0].value.val_uint32 : 0;
  if (ok && op == 1)
    ok = input->count >= 4 && e[2].data_type == ZQ_CHAR_PTR && e[3].data_type == ZQ_UINT64 && e[3].value.val_uint64 != 0;
  if (!ok) {
    error = pkg_error(SONTOR_ERR_INVALID, SONTOR_MSG_BAD_ACTION_INPUT, __func__, nullptr, getResourceClassName());
  } else if (op != 1 || e[3].value.val_uint64 == getRmcpGbl()->getNodeId()) {
    bool idle;
    {
      auto lock = lockRccp();
      idle = itsMonCount == 0;
    }
    if (idle) doNetIfCheck(1);
    Walk walk;
    enumerateRcps(enumChkOnline, &walk);
    error = walk.error;
  }
  if (error) {
    response->ActionErrorResponse(actionId, error);
    cu_rel_error_1(error);
  } else {
    zq_structured_data_t* out = qopl_rmf::RMMakeSdImm(1, ZQ_UINT32, 1u);
    response->ActionResponse(actionId, out);
    RMAgFreeSd(out);
  }
  response->ResponseComplete();
}

// ---- interface check ----

int enumUpdOpState(void* token, RMAgRcp* r, int) {
  auto* rcp = dynamic_cast<ServiceIPRcp*>(r);
  if (rcp && rcp->isLocal()) rcp->updateOpState(static_cast<const NetIfList*>(token));
  return 1;
}

void stubDoNetIfCheck(void* arg) {
  auto* rccp = static_cast<ServiceIPRccp*>(arg);
  rccp->doNetIfCheck(rccp->getForceOpStateUpdate());
  rccp->setForceOpStateUpdate(0);
}

void ServiceIPRccp::cancelCheck() {
  if (pItsMonitorOp) getRmcpGbl()->getScheduler()->removeOperation(pItsMonitorOp);
  pItsMonitorOp = nullptr;
}

void ServiceIPRccp::doNetIfCheck(int force) {
  auto lock = lockRccp();
  if (itsStopping || (!force && itsMonCount <= 0)) return;
  try {
    NetIfListHolder list;
    list.read();
    if (force || cmpNetIfList(list.get(), pItsPrevNetIf) != 0) {
      enumerateRcps(enumUpdOpState, list.get());
      freeNetIfList(pItsPrevNetIf);
      pItsPrevNetIf = list.release();
    }
  } catch (const std::exception& e) {
    if (gpQpxTrace && gpQpxTrace->isOn(QPX_ERRORS, 1))
      gpQpxTrace->recordFmtString(QPX_ERRORS, 1, -1, "doNetIfCheck: %s", e.what());
  }
  cancelCheck();
  pItsMonitorOp = getRmcpGbl()->getScheduler()->addOperation("NetIfCheck", stubDoNetIfCheck, this,
                                                             RMGetFutureTime(kNetIfCheckSeconds));
}

void ServiceIPRccp::refreshMonitoring(int force) {
  auto lock = lockRccp();
  if (itsMonCount <= 0) return;
  cancelCheck();
  doNetIfCheck(force);
}

void ServiceIPRccp::startMonitoringNetIf() {
  auto lock = lockRccp();
  if (++itsMonCount != 1 || itsStopping) return;
  cancelCheck();
  pItsMonitorOp = getRmcpGbl()->getScheduler()->addOperation("NetIfCheck", stubDoNetIfCheck, this,
                                                             RMGetFutureTime(kNetIfCheckSeconds));
}

void ServiceIPRccp::stopMonitoringNetIf() {
  auto lock = lockRccp();
  if (itsMonCount > 0) --itsMonCount;
  if (itsMonCount > 0) return;
  cancelCheck();
  freeNetIfList(pItsPrevNetIf);
  pItsPrevNetIf = nullptr;
}
