// globalresd: the resource manager NRV.Sontor. No arguments are read; the exit status is the
// daemon's run result.
#include <cstdio>
#include <exception>
#include <string>

#include "globalres/sontor_daemon.h"
#include "globalres/sontor_messages.h"
#include "platform/cu/env.h"
#include "platform/cu/program_info.h"
#include "platform/rmf/rm_errors.h"
#include "platform/tr/trace.h"

namespace {
constexpr const char* kUsage =
    "usage: globalresd [--help | --version]\n"
    "The resource manager of applications and service IP addresses (NRV.Application,\n"
    "NRV.ServiceIP). It takes no arguments: the node's supervisor starts it.\n";
constexpr const char* kFiles =
    "Files under the root: /var/zq/<cluster>/registry (its resources), /var/zq/log/error_log\n"
    "(read this first), /var/zq/log/globalresd.trace (its trace).\n";
}  // namespace

int main(int argc, char** argv) {
  if (zq::cu::answerInfoOption(argc, argv, "globalresd", kUsage, zq::cu::kNodeEnvironment, kFiles)) return 0;
  zq::cu::announceLogs("globalresd", "/var/zq/log/globalresd.trace");
  auto& trace = qopl_trace::TraceManager::instance();
  gpQpxTrace = trace.newComponent("_QPX", qpxTraceCategories, qpxNumberOfCategories);
  SontorDaemon* daemon = nullptr;
  SontorRmcp* rmcp = nullptr;
  int rc = 1;
  try {
    daemon = new SontorDaemon("NRV.Sontor", 4194304, 5242880, "*:Errors=255,_RMF:Info=1,_QPX:Info=1,_QPX:Audit=255",
                              "*:*=255", 1);
    rmcp = new SontorRmcp("NRV.Sontor", 1, nullptr, 0, 2);
    std::string summary = std::string("/var/zq/") + rmcp->getClusterName() + "/log/mc/NRV.Sontor/trace_summary";
    trace.setFileMap(summary.c_str(), "_QPX:Audit");
    trace.setFileSize(summary.c_str(), 65536);
    daemon->startInitThread(rmcp);
    rc = daemon->handleSRC(0);
  } catch (const std::exception& ex) {
    std::fprintf(stderr, "Cannot start resource manager %s due to exception %s, see trace file", "NRV.Sontor", ex.what());
    cu_error_t* e = qopl_rmf::RMMapExceptionToError(ex);
    std::fprintf(stderr, " Message=%s\n", e ? e->message.c_str() : "");
    if (gpQpxTrace && e) gpQpxTrace->recordError(QPX_ERRORS, 1, -1, "main", __LINE__, __FILE__, e);
    cu_rel_error_1(e);
    zq::env::exit(1);
  }
  rmcp->stopThreads();
  if (gpQpxTrace) gpQpxTrace->recordFmtString(QPX_INFO, 1, -1, "globalresd ends with %d", rc);
  // Threads of the framework may still run: end without static destructors.
  zq::env::exit(rc);
}
