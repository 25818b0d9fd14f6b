// The group-services set-up of the daemon, made by the daemon's start on the init thread before
// the central singleton: the controller (deactivate command, responsiveness check, initialisation, limits),
// the two threads that dispatch every group-services callback, and the host-membership
// subscriber. The daemon group itself is joined later through the singleton's DROMAProvider.
//
// Failures: a controller that cannot initialise, a host membership that dissolves and group
// services that die end the daemon without restart (255); five failed subscriptions, 5 seconds
// apart, end it with exit status 1.
// Threads: Group is made on the init thread and only read afterwards; it lives for the process.
// Each GsWKThread runs the controller's dispatch loop.
#pragma once

#include <memory>
#include <string>

#include "daemon/core/membership.h"
#include "daemon/peer/droma_subscriber.h"
#include "platform/cu/runnable.h"
#include "platform/gs/gs_controller.h"

struct DaemonContext;
class GsWKThread;

class Group : public HostMembership {
 public:
  // Also the host membership of context, the daemon's (until the daemon's start fills it).
  explicit Group(DaemonContext& context);
  // Only the controller and the subscriber objects: no connection, threads or subscription.
  struct NoGroupServicesForTest {};
  explicit Group(NoGroupServicesForTest);
  ~Group() override;
  Group(const Group&) = delete;
  Group& operator=(const Group&) = delete;

  qopl_gscl_V3::GSController* getController() override { return gsctrl_p.get(); }
  int registerNode(void* node, unsigned int nodeNum) override;
  void unregisterNode(unsigned int nodeNum) override;
  // The command group services run to stop the daemon when it stops responding.
  void setDeactivatePath(const char* path);
  const std::string& getDeactivatePath() const { return its_DeactivatePath; }
  // The host-membership subscriber.
  DROMASubscriber* getSubscriber() { return gssubs_p.get(); }
  int getMaxGSMsgSize() const { return maxGSMsgSize; }
  int getMaxGSStateSize() const { return maxGSStateSize; }
  int getMaxGSGroupNameSize() const { return maxGSGroupNameSize; }

  void GSInitialize();
  void subscribeGroup();

 private:
  int maxGSMsgSize = 2048;
  int maxGSStateSize = 256;
  int maxGSGroupNameSize = 32;
  std::unique_ptr<GsWKThread> gscallbk1_p;
  std::unique_ptr<GsWKThread> gscallbk2_p;
  std::unique_ptr<qopl_gscl_V3::GSController> gsctrl_p;
  std::unique_ptr<DROMASubscriber> gssubs_p;
  std::string its_DeactivatePath;
  // The daemon's context this group is the host membership of (null: a test's group, none).
  DaemonContext* its_pContext = nullptr;
};

// A group-services dispatch thread: delivers the group protocol callbacks; a failed dispatch
// ends the daemon without restart (exit code 255). Started by its constructor when given a
// controller to serve for the daemon's life (Group); a bare one (tests) is started by the owner.
class GsWKThread : public qopl_base::CRunnable {
 public:
  explicit GsWKThread(qopl_gscl_V3::GSController* controller, bool startNow = false);
  void* run(void*) override;

 private:
  qopl_gscl_V3::GSController* its_pController;
};
