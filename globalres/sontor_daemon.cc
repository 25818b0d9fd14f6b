#include "globalres/sontor_daemon.h"

#include <cstdio>
#include <cstring>

#include "globalres/application_class.h"
#include "globalres/application_rccp.h"
#include "globalres/sontor_messages.h"
#include "platform/cu/env.h"
#include "platform/cu/exception.h"
#include "platform/rmc/rmac.h"

using qopl_rmf2v::RMAgVerUpd;

using namespace qopl_rmf2v;

namespace {

struct ClassRow {
  const char* name;
  RMRccp* (*init)(SontorRmcp* rmcp);
};
RMRccp* initApplication(SontorRmcp* rmcp) { return new ApplicationRccp(&ApplicationClassDef, rmcp, 0); }
RMRccp* initServiceIP(SontorRmcp* rmcp) { return new ServiceIPRccp(&ServiceIPClassDef, rmcp, 0); }
const ClassRow resourceClasses[] = {{kApplicationClassName, initApplication}, {kServiceIPClassName, initServiceIP}};

const RMVuObject kApplicationObjects[] = {{255, 1, &ApplicationClassDef}};
const RMVuObject kServiceIPObjects[] = {{255, 2, &ServiceIPClassDef}};

}  // namespace

// ---- version watch ----

class ActiveDromaVersion::VersionCbk : public RMACClassEventCallbackV1 {
 public:
  explicit VersionCbk(ActiveDromaVersion* owner) : iv_owner(owner) {}
  int handleCallback(RMACResponseBaseV1*) override {
    const mc_class_event_t* ev = getClassEvent();
    if (!ev || ev->mc_error.mc_errnum != 0) return 0;
    for (uint32_t k = 0; k < ev->mc_attr_count; ++k) {
      const mc_attribute_t& a = ev->mc_attrs[k];
      if (a.mc_at_name && std::strcmp(a.mc_at_name, "ActiveVersion") == 0)
        iv_owner->setActiveVersion(a.mc_at_dtype, a.mc_at_value);
    }
    return 0;
  }

 private:
  ActiveDromaVersion* iv_owner;
};

ActiveDromaVersion::ActiveDromaVersion() = default;

ActiveDromaVersion::ActiveDromaVersion(RMACSessionV1* session) : pRMSession(session) {
  pVcbk = std::make_unique<VersionCbk>(this);
  const char* names[] = {"ActiveVersion"};
  RMACEventRegClassRequestV1 req("NRV.DROMAControl", names, 1, "ConfigChanged", nullptr, MC_REG_OPTS_IMMED_EVAL,
                                 pVcbk.get());
  RMACRegistrationResponseV1 rsp;
  int rc = session ? session->submitRequest(&req, &rsp) : -1;
  const mc_reg_rsp_t* reg = rc == 0 ? rsp.getRegistration() : nullptr;
  if (!reg || reg->mc_error.mc_errnum != 0) {
    int errnum = reg ? reg->mc_error.mc_errnum : rc;
    const char* text = reg && reg->mc_error.mc_error_msg ? reg->mc_error.mc_error_msg : "no answer";
    cu_error_t* e = pkg_error(SONTOR_ERR_INIT, SONTOR_MSG_RCCP_INIT, "ActiveDromaVersion", nullptr, "NRV.DROMAControl");
    if (gpQpxTrace && gpQpxTrace->isOn(QPX_ERRORS, 1))
      gpQpxTrace->recordFmtString(QPX_ERRORS, 1, -1, "ActiveDromaVersion: registration failed: %d %s", errnum, text);
    QPXException("ActiveDromaVersion", __LINE__, __FILE__, e);
  }
  idVcbk = reg->mc_registration_id;
}

ActiveDromaVersion::~ActiveDromaVersion() {
  if (!pRMSession || !idVcbk) return;
  RMACUnregEventRequestV1 req(idVcbk);
  RMACUnregEventResponseV1 rsp;
  pRMSession->submitRequest(&req, &rsp);  // an unregistration error is dropped
}

void ActiveDromaVersion::setActiveVersion(const char* text) {
  if (!text) return;
  unsigned parts[4] = {V, R, M, F};
  int n = std::sscanf(text, "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]);
  (void)n;  // parts that did not parse keep their value
  bool changed = parts[0] != V || parts[1] != R || parts[2] != M || parts[3] != F;
  V = parts[0];
  R = parts[1];
  M = parts[2];
  F = parts[3];
  // The first report is traced also when it keeps the version.
  if (changed || !iv_reported.exchange(true)) traceVersion("active version now");
}

void ActiveDromaVersion::setActiveVersion(zq_data_type_t type, const zq_value_t& value) {
  if (type == ZQ_CHAR_PTR) return setActiveVersion(value.ptr_char);
  // The automation manager's own class keeps it as a structure of the text and a time stamp.
  const zq_structured_data_t* sd = type == ZQ_SD_PTR ? value.ptr_sd : nullptr;
  if (sd && sd->count >= 1 && sd->elems[0].data_type == ZQ_CHAR_PTR) setActiveVersion(sd->elems[0].value.ptr_char);
}

void ActiveDromaVersion::traceVersion(const char* what) const {
  if (gpQpxTrace && gpQpxTrace->isOn(QPX_INFO, 1))
    gpQpxTrace->recordFmtString(QPX_INFO, 1, -1, "ActiveDromaVersion: %s %u.%u.%u.%u", what, V.load(), R.load(),
                                M.load(), F.load());
}

bool ActiveDromaVersion::versionAvailable(uint32_t v, uint32_t r, uint32_t m, uint32_t f) const {
  const uint32_t have[4] = {V, R, M, F};
  const uint32_t want[4] = {v, r, m, f};
  for (int k = 0; k < 4; ++k)
    if (have[k] != want[k]) return have[k] > want[k];
  return true;
}

bool sontorVersionAvailable(uint32_t v, uint32_t r, uint32_t m, uint32_t f) {
  auto* rmcp = static_cast<SontorRmcp*>(qopl_rmf2v::RMRmcpGbl::instance());
  ActiveDromaVersion* w = rmcp ? rmcp->getActiveDromaVersion() : nullptr;
  return w && w->versionAvailable(v, r, m, f);
}

// ---- control point ----

SontorRmcp::SontorRmcp(const char* name, unsigned version, const RMClassEntry* classes, unsigned classCount,
                       unsigned flags)
    : RMRmcpGbl(name, version, classes, classCount, flags) {}

SontorRmcp::~SontorRmcp() = default;

RMRccp* SontorRmcp::createRCCP(const char* className, cu_error_t** error) {
  for (const ClassRow& row : resourceClasses) {
    if (!className || std::strcmp(className, row.name) != 0) continue;
    try {
      return row.init(this);
    } catch (const std::exception&) {
      *error = pkg_error(SONTOR_ERR_INIT, SONTOR_MSG_RCCP_INIT, __func__, nullptr, className);
      return nullptr;
    }
  }
  *error = pkg_error(SONTOR_ERR_CLASS_NOT_SERVED, SONTOR_MSG_BAD_CLASS, __func__, nullptr, className ? className : "");
  return nullptr;
}

void SontorRmcp::asyncError(rm_async_error_level level, int errorId, cu_error_t* info) {
  if (gpQpxTrace && gpQpxTrace->isOn(QPX_ERRORS, 1))
    gpQpxTrace->recordError(QPX_ERRORS, 1, -1, __func__, __LINE__, __FILE__, info);
  if (level == RM_ASYNC_ERROR_SEVERE) zq::env::exit(1);
}

void SontorRmcp::connectionChanged(int state) {
  if (gpQpxTrace && gpQpxTrace->isOn(QPX_INFO, 1))
    gpQpxTrace->recordFmtString(QPX_INFO, 1, -1, "connectionChanged: %d", state);
}

void SontorRmcp::startDromaVersionControl() {
  pActiveDromaVersion = std::make_unique<ActiveDromaVersion>(getRMSession());
  // Without a resource manager of NRV.DROMAControl no event ever comes: the first version holds.
  pActiveDromaVersion->traceVersion("works at active version (until NRV.DROMAControl reports another)");
}

// ---- daemon ----

SontorDaemon::~SontorDaemon() = default;

void SontorDaemon::mainInitThread(void* token) {
  auto* rmcp = static_cast<SontorRmcp*>(token);
  if (std::strcmp(rmcp->getClusterName(), "IW") == 0) return exitNoRestart(255);
  connectSubsystems(this, 1);
  try {
    its_applVu = std::make_unique<RMAgVerUpd>(kApplicationObjects, 1, rmcp, rmcp->getClusterName(),
                                              rmcp->getController(), kApplicationClassName, rmcp->getNumNodes(),
                                              "-Appl");
    ServiceIPRccp::initStaticData();
    its_ipVu = std::make_unique<RMAgVerUpd>(kServiceIPObjects, 1, rmcp, rmcp->getClusterName(), rmcp->getController(),
                                            kServiceIPClassName, rmcp->getNumNodes(), "-IP");
    while (!isExiting() && (its_applVu->isReady(-1) < 0 || its_ipVu->isReady(-1) < 0))
      zq::env::sleepFor(std::chrono::seconds(1));
    if (isExiting()) return;
    rmcp->startDromaVersionControl();
    its_applRccp = std::make_unique<ApplicationRccp>(&ApplicationClassDef, rmcp, 0);
    its_ipRccp = std::make_unique<ServiceIPRccp>(&ServiceIPClassDef, rmcp, 0);
    rmcp->startCallbackThread();
  } catch (...) {
    its_ipRccp.reset();
    its_applRccp.reset();
    its_ipVu.reset();
    its_applVu.reset();
    throw;
  }
}
