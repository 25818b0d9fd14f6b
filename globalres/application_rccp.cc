#include "globalres/application_rccp.h"

#include <cstring>

#include "globalres/application_rcp.h"
#include "globalres/sontor_daemon.h"
#include "globalres/sontor_messages.h"
#include "platform/cu/exception.h"
#include "platform/rmf/rm_errors.h"

using qopl_rmf2v::RMAgRcp;

using namespace qopl_rmf2v;

namespace {

bool settled(rmc_opstate_t s) {
  return s == RMC_OPSTATE_OFFLINE || s == RMC_OPSTATE_FAILED_OFFLINE || s == RMC_OPSTATE_INELIGIBLE;
}

}  // namespace

ApplicationRccp::ApplicationRccp(const RMClassDef* classDef, SontorRmcp* rmcp, unsigned flags)
    : RMAgRccp(classDef, rmcp, flags + qopl_rmf2v::RMAG_AGGREGATES) {
  createRCPs();
}

SontorRmcp* ApplicationRccp::getRmcp() const { return static_cast<SontorRmcp*>(getRmcpGbl()); }

RMAgRcp* ApplicationRccp::createRCP(zq_resource_handle_t* handle, rm_attribute_value* values, unsigned count) {
  ApplicationRcp::Params p;
  for (unsigned k = 0; k < count; ++k) {
    const rm_attribute_value& v = values[k];
    if (p.take(v)) continue;
    uint32_t u = v.rm_value.val_uint32;
    switch (v.rm_attribute_id) {
      case APP_MONITOR_COMMAND: p.monitorCommand = attrText(v); break;
      case APP_MONITOR_PERIOD: p.monitorPeriod = u; break;
      case APP_MONITOR_TIMEOUT: p.monitorTimeout = u; break;
      case APP_USER_NAME: p.userName = attrText(v); break;
      case APP_PROTECTION_MODE: p.protectionMode = u; break;
      case APP_HEALTH_COMMAND: p.healthCommand = attrText(v); break;
      case APP_HEALTH_PERIOD: p.healthPeriod = u; break;
      case APP_HEALTH_TIMEOUT: p.healthTimeout = u; break;
      case APP_INSTANCE_NAME: p.instanceName = attrText(v); break;
      case APP_INSTANCE_LOCATION: p.instanceLocation = attrText(v); break;
      default: break;
    }
  }
  p.nodeId = p.nodeIdFor(handle);
  return new ApplicationRcp(handle, this, p);
}

void ApplicationRccp::validateDefineParms(const rm_attribute_value* values, unsigned count, const zq_structured_data_t*,
                                          cu_error_t** error) {
  *error = appValidateDefine(values, count);
}

void ApplicationRccp::validateSetClassParms(const rm_attribute_value*, cu_error_t** errors, unsigned count) {
  for (unsigned k = 0; k < count; ++k) {
    if (errors[k]) cu_rel_error_1(errors[k]);
    errors[k] = nullptr;
  }
}

void ApplicationRccp::refreshConfig(RMSimpleResponse* response) { response->SimpleResponse(nullptr); }

void ApplicationRccp::reportDynAttributeValues(const int* ids, unsigned count, qopl_rmf2v::RMAgAttrResponse* response) {
  qopl_rmf2v::RMAgValues out;
  for (unsigned k = 0; ids && k < count; ++k) {
    if (ids[k] < 0 || ids[k] > 2 || out.find(ids[k]) || !testMonitoringFlag(ids[k])) continue;
    out.setU32(ids[k], 1);
  }
  if (!out.size()) return;
  if (response) response->AttributeValueResponse(out.data(), out.size());
  else notifyDynamicClassAttrsModified(out.data(), out.size());
}

void ApplicationRccp::newResourceApplied(const zq_resource_handle_t* handle, const rm_attribute_value* values,
                                         unsigned count, const zq_structured_data_t*) {
  if (!cu_rsrc_is_fixed_1(handle)) return;
  std::string start, stop, monitor, user, health;
  uint64_t node = 0;
  for (unsigned k = 0; k < count; ++k) {
    const rm_attribute_value& v = values[k];
    switch (v.rm_attribute_id) {
      case APP_START_COMMAND: start = attrText(v); break;
      case APP_STOP_COMMAND: stop = attrText(v); break;
      case APP_MONITOR_COMMAND: monitor = attrText(v); break;
      case APP_USER_NAME: user = attrText(v); break;
      case APP_HEALTH_COMMAND: health = attrText(v); break;
      case APP_NODE_IDS:
        if (v.rm_data_type == ZQ_UINT64_ARRAY && v.rm_value.ptr_array && v.rm_value.ptr_array->count)
          node = v.rm_value.ptr_array->elems[0].val_uint64;
        break;
      default: break;
    }
  }
  if (node != getRmcpGbl()->getNodeId()) return;
  UserInfo info;
  getUserInfo(user.c_str(), &info);
  checkCommand(monitor.c_str(), user.c_str(), info, "MonitorCommand", false);
  checkCommand(start.c_str(), user.c_str(), info, "StartCommand", false);
  checkCommand(stop.c_str(), user.c_str(), info, "StopCommand", false);
  if (!health.empty()) checkCommand(health.c_str(), user.c_str(), info, "HealthCommand", false);
}

rmc_opstate_t ApplicationRccp::currentState(ApplicationRcp* rcp) {
  if (rcp->testMonitoringFlag(APP_DYN_OPSTATE)) return rcp->getOpState();
  return rcp->runMonitorWait();
}

void ApplicationRccp::delResourceApplied(const zq_resource_handle_t* handle, const zq_structured_data_t* options) {
  auto* rcp = dynamic_cast<ApplicationRcp*>(findRcpByHandle(handle));
  if (!rcp || !rcp->isLocal()) return;
  rmc_opstate_t state = currentState(rcp);
  bool force = options && options->count >= 1 && options->elems[0].data_type == ZQ_UINT32 &&
               options->elems[0].value.val_uint32 == 1;
  if (force) {
    if (rcp->isCritical()) rcp->critRsrcChangedState(state, RMC_OPSTATE_OFFLINE);
    return;
  }
  if (!settled(state))
    QPXException(__func__, __LINE__, __FILE__, SONTOR_ERR_BAD_VALUE, SONTOR_MSG_DELETE_ONLINE, rcp->name().c_str());
}

void ApplicationRccp::delResourceCommitted(const zq_resource_handle_t* handle, const zq_structured_data_t*) {
  auto* rcp = dynamic_cast<ApplicationRcp*>(findRcpByHandle(handle));
  if (!rcp || !rcp->isLocal()) return;
  rcp->commandTimedOut(true);
  rcp->setProtectionMode(0);
}

void ApplicationRccp::invokeClassAction(RMActionResponse* response, int actionId, const zq_structured_data_t* input) {
  if (actionId == APP_ACTION_CONFIG_COORDINATION_ALL) return invokeCoordinationAction(response, actionId, input);
  cu_error_t* error = nullptr;
  qopl_rmf::RMPkgCommonError(qopl_rmf::RM_COMMON_ACTION_NOT_SERVED, nullptr, &error);
  response->ActionErrorResponse(actionId, error);
  cu_rel_error_1(error);
  response->ResponseComplete();
}

namespace {
struct Walk {
  uint64_t node;
  cu_error_t* error = nullptr;
};
}  // namespace

void ApplicationRccp::invokeCoordinationAction(RMActionResponse* response, int actionId,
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
    Walk walk{getRmcpGbl()->getNodeId()};
    enumerateRcps(
        [](void* token, RMAgRcp* r, int) -> int {
          auto* w = static_cast<Walk*>(token);
          auto* rcp = dynamic_cast<ApplicationRcp*>(r);
          if (!rcp || !rcp->isLocal()) return 1;
          if (!settled(currentState(rcp))) {
            w->error = pkg_error(SONTOR_ERR_REFUSED, SONTOR_MSG_CLASS_ONLINE, "invokeCoordinationAction", nullptr,
                                 kApplicationClassName);
            return 0;
          }
          return 1;
        },
        &walk);
    error = walk.error;
  }
  if (error) {
    response->ActionErrorResponse(actionId, error);
    cu_rel_error_1(error);
  } else {
    zq_structured_data_t* out = qopl_rmf::RMMakeSdImm(1, ZQ_UINT32, 1u);
    response->ActionResponse(actionId, out);
    qopl_rmf2v::RMAgFreeSd(out);
  }
  response->ResponseComplete();
}
