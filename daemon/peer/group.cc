#include "daemon/peer/group.h"

#include <errno.h>

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/tavelun_rmcp.h"
#include "platform/cu/env.h"
#include "platform/gs/gs_names.h"
#include "platform/rmf/rm_daemon.h"

Group* gpGroup = nullptr;

namespace {

constexpr int kClientVersion = 0x30012;

}  // namespace

Group::Group() : its_pController(std::make_unique<qopl_gscl_V3::GSController>(kClientVersion)) {}

void Group::setDeactivatePath(const char* path) {
  its_DeactivatePath = path ? path : "";
  its_pController->setDeactivatePath(its_DeactivatePath.c_str());
}

void* GsWKThread::run(void*) {
  for (unsigned calls = 1;; ++calls) {
    droma_trace(TR_INFO, 4, 402, "GsWKThread::run() calling dispatch... (%d)", static_cast<int>(calls));
    int rc = its_pController->dispatch(HA_GS_BLOCKING);
    if (rc == 0) continue;
    int err = errno;
    droma_trace(TR_ERRORS, 1, 403, "GsWKThread::run bad code from ha_gs_dispatch [%s]... errno=%d",
                qopl_gscl::gscl_rc_name(rc), err);
    qopl_rmf2v::RMDaemon* daemon = pRmcp != nullptr ? pRmcp->getRMDaemon() : nullptr;
    if (daemon != nullptr) daemon->exitNoRestart(255);
    zq::env::exitNoRestart(255);
  }
}
