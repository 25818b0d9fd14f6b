/*
 * Makes the daemon's long-lived objects one step at a time and publishes them through the shared
 * DaemonContext. Steps that make an object behind a port call fillContext() again, so ports not
 * yet made stay null. Order matters, because later steps pass on what earlier ones stored.
 */
#include "daemon/start/daemon_start.h"

#include "daemon/bridge/model_work.h"
#include "daemon/bridge/zolmq.h"
#include "daemon/classes/class_control_points.h"
#include "daemon/classes/class_tables.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/tavelun_rmcp.h"
#include "daemon/peer/droma_provider.h"
#include "daemon/peer/droma_subscriber.h"
#include "daemon/peer/group.h"
#include "daemon/peer/registry_failure.h"
#include "daemon/peer/replace_config.h"
#include "daemon/peer/upd_ctl.h"
#include "event/publisher/droma_publisher.h"
#include "platform/sr/rm_ver_upd.h"

void StartRooms::fillContext() {
  // The one place where the start fills the context, after each object it makes (the classes'
  // control points register themselves as the program starts).
  DaemonContext& context = daemonContext();
  context.engineQueue = its_queue;
  context.modelWork = its_pModelWork;
  context.hostMembership = its_pGroup;
  context.peerLink = its_pPeerLink;
  context.configUpdates = context.gpUpdCtl;
  context.policyReplacement = context.gpReplaceConfig;
}

void StartRooms::makeGroup() {
  its_pGroup = new Group(daemonContext());
  fillContext();
}

// Needs the group first, since the provider is given its_pGroup as it stands. The peer link comes
// from inside the provider, so the provider must outlive the context's use of it.
DROMAProvider* StartRooms::makeProvider(DROMA* droma, Attr* attributes) {
  auto* provider = new DROMAProvider(droma, attributes, its_pGroup);
  if (its_pGroup != nullptr) its_pGroup->setDeactivatePath("/usr/sbin/qopl/bin/stopvelmar");
  its_pPeerLink = &provider->protocol();
  fillContext();
  return provider;
}

void StartRooms::makeVersionUpdate(TavelunRmcp* rmcp, const char* clusterName) {
  daemonContext().gpRMVerUpd = new qopl_rmf2v::RMVerUpd(cluster_objects, num_cluster_objects, rmcp, clusterName, nullptr);
}

// Run makeVersionUpdate() first: without a registry, getCVN() reports success with version 0.
// False means the committed version could not be read.
bool StartRooms::makeUpdateControl(DROMA* droma, unsigned long long& version) {
  daemonContext().gpUpdCtl = new UpdCtl(daemonContext(), droma);
  fillContext();
  return daemonContext().gpUpdCtl->getCVN(version, false);
}

void StartRooms::makeEngineQueue(DROMA* droma) {
  its_queue = new ZOLMQ(droma);
  its_pModelWork = new ModelWorkOfBridge();
  fillContext();
}

// The publisher takes its_queue as it is now, so makeEngineQueue() has to come before.
void StartRooms::makePublisher() { daemonContext().gpPubM = new DromaPublisher(its_queue); }

void StartRooms::makeReplaceConfig(DROMA* droma) {
  daemonContext().gpReplaceConfig = new ReplaceConfig(daemonContext(), droma);
  fillContext();
}

void StartRooms::watchRegistry(DROMA* droma) {
  serveClassControlPoints(droma);
  if (its_pGroup != nullptr && its_pGroup->getSubscriber() != nullptr) its_pGroup->getSubscriber()->serve(droma);
  watchRegistryFailures(droma);
}

int startRecoveryd(MakeTavelunDaemon make) {
  // Lives for the process: the init thread may still be starting when the entry returns.
  static StartRooms rooms;
  // Set before recoverydMain(), whose start-up calls back into these rooms.
  daemonContext().rooms = &rooms;
  return recoverydMain(make);
}
