#include "daemon/start/daemon_start.h"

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
  context.engineQueue = gpZOLMQ;
  context.hostMembership = gpGroup;
  context.configUpdates = gpUpdCtl;
  context.policyReplacement = gpReplaceConfig;
}

void StartRooms::makeGroup() {
  gpGroup = new Group();
  fillContext();
}

DROMAProvider* StartRooms::makeProvider(DROMA* droma, Attr* attributes) {
  auto* provider = new DROMAProvider(droma, attributes);
  if (gpGroup != nullptr) gpGroup->setDeactivatePath("/usr/sbin/qopl/bin/stopvelmar");
  return provider;
}

void StartRooms::makeVersionUpdate(TavelunRmcp* rmcp, const char* clusterName) {
  gpRMVerUpd = new qopl_rmf2v::RMVerUpd(cluster_objects, num_cluster_objects, rmcp, clusterName, nullptr);
}

bool StartRooms::makeUpdateControl(DROMA* droma, unsigned long long& version) {
  gpUpdCtl = new UpdCtl(droma);
  fillContext();
  return gpUpdCtl->getCVN(version, false);
}

void StartRooms::makeEngineQueue(DROMA* droma) {
  gpZOLMQ = new ZOLMQ(droma);
  fillContext();
}

void StartRooms::makePublisher() { gpPubM = new DromaPublisher(gpZOLMQ); }

void StartRooms::makeReplaceConfig(DROMA* droma) {
  gpReplaceConfig = new ReplaceConfig(droma);
  fillContext();
}

void StartRooms::watchRegistry(DROMA* droma) {
  serveClassControlPoints(droma);
  if (gpGroup != nullptr && gpGroup->getSubscriber() != nullptr) gpGroup->getSubscriber()->serve(droma);
  watchRegistryFailures(droma);
}

int startRecoveryd(MakeTavelunDaemon make) {
  // Lives for the process: the init thread may still be starting when the entry returns.
  static StartRooms rooms;
  daemonContext().rooms = &rooms;
  return recoverydMain(make);
}
