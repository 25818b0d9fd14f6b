// Construction of the singleton with the daemon-wide services, in their fixed order, and the
// daemon's status text.
#include <chrono>
#include <cstdio>

#include "daemon/core/control_points.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/daemon_rooms.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_migration.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/tavelun_daemon.h"
#include "daemon/core/tavelun_rmcp.h"
#include "daemon/core/worker.h"
#include "platform/cu/env.h"
#include "platform/rmc/rmac.h"

// The constructor builds the daemon-wide services in an order where later ones use earlier ones:
// names and paths, then the session and worker threads, then the group provider, and last the
// version, update and engine rooms. Most results land in the shared context, where other code
// finds them. dataExist() asks the control points for stored resources, and postStatus() hands the
// current status text to the daemon object.
DROMA::DROMA(DaemonContext& daemon, TavelunRmcp* rmcp, DaemonRooms& rooms) : its_pContext(&daemon) {
  initBase();
  context().pRmcp = rmcp;
  droma_trace(TR_INFO, 2, 230, "DROMA::DROMA() its_managedResources: buckets %d, size %d",
              static_cast<int>(its_managedResources.bucket_count()),
              static_cast<int>(its_managedResources.size()));
  context().gpDROMAMigration = new DROMAMigration(context(), this);

  its_myNodeNum = rmcp->getNodeNumber();
  // Copied first because the path below and makeVersionUpdate() read it from the context. A name
  // longer than the buffer is cut.
  std::snprintf(context().gMyClusterName, sizeof(context().gMyClusterName), "%s", rmcp->getClusterName());
  std::snprintf(its_OldConfigFile, sizeof(its_OldConfigFile), "/var/zq/%s/log/mc/%s/oldConfig",
                context().gMyClusterName, "NRV.Tavelun");
  droma_trace(TR_INFO, 2, 231, "DROMA::DROMA() cluster %s, old configuration %s, node id 0x%llx",
              context().gMyClusterName, its_OldConfigFile, static_cast<unsigned long long>(rmcp->getNodeId()));

  // The session must exist before the worker thread, which receives it both on construction and on
  // start.
  context().gpRMACSession = new RMACSessionV1(RMAC_TRACE_LEVEL_FYI, nullptr, 0, MC_SESSION_OPTS_SR_SCOPE);
  its_InSession = true;
  pWorkerThread = new WKThread(context().gpRMACSession);
  pWorkerThread->start(context().gpRMACSession);

  // The loop that follows holds construction until the worker reports that it runs, testing every
  // 100 ms without an upper limit.
  context().gpTimerWorkerThread = new Worker();
  while (!context().gpTimerWorkerThread->isRunning()) zq::env::sleepFor(std::chrono::milliseconds(100));

  // Filled before makeProvider(), which is given the address of this member.
  dromaAttr = daemonGroupAttr(its_myNodeNum);
  droma_trace(TR_INFO, 2, 232, "DROMA::DROMA() dromaAttr.vn = %d", dromaAttr.vn);
  droma_trace(TR_INFO, 2, 233, "DROMA::DROMA() calling new DROMAProvider...");
  its_pDROMAgrp = rooms.makeProvider(this, &dromaAttr);

  inVerify = false;
  verifyCnt = 0;
  // setLogicDeck() keeps a copy of its own, so the temporary path string may end with this
  // statement.
  setLogicDeck(zq::env::rootedPath("/usr/sbin/qopl/bin/DROMA_LOGIC.DVS").c_str());

  rooms.makeVersionUpdate(rmcp, context().gMyClusterName);
  unsigned long long cvn = 0;
  // its_OurCVN takes the number only when makeUpdateControl() returns true; otherwise it keeps its
  // value.
  if (rooms.makeUpdateControl(this, cvn)) its_OurCVN = cvn;

  rooms.makeEngineQueue(this);
  rooms.makePublisher();
  rooms.makeReplaceConfig(this);
  droma_trace(TR_INFO, 2, 234, "DROMA::DROMA() done");
}

bool DROMA::dataExist() {
  bool exists = false;
  auto* rmcp = context().pRmcp;
  // Without an rmcp the answer is false and controlPoints is not touched; with one, controlPoints
  // must already be set.
  if (rmcp != nullptr) {
    ControlPoints& points = *context().controlPoints;
    auto has = [&](const char* name, ControlClass cls) {
      return points.dataInRegistry(cls, rmcp->findRccpByName(name));
    };
    // The search ends at the first class that has data.
    exists = has("NRV.ResourceGroup", ControlClass::RESOURCE_GROUP) ||
             has("NRV.ManagedResource", ControlClass::MANAGED_RESOURCE) ||
             has("NRV.ManagedRelationship", ControlClass::MANAGED_RELATIONSHIP) ||
             has("NRV.Equivalency", ControlClass::EQUIVALENCY);
  }
  droma_trace(TR_INFO, 2, 235, "DROMA::dataExist() %s", exists ? "TRUE" : "FALSE");
  return exists;
}

void postStatus(DROMA* droma) {
  std::string text = buildStatusText(droma);
  // Without a singleton (none made yet) the process's daemon object shows the empty status.
  TavelunDaemon* daemon = (droma != nullptr ? droma->context() : daemonContext()).pRMDaemon;
  // The text is passed as an argument to "%s", so a percent sign in a node name is not taken as a
  // conversion. Without a daemon object it is dropped.
  if (daemon != nullptr) daemon->setStatusString("%s", text.c_str());
}
