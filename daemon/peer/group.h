// The group-services set-up of the daemon (gpGroup) and the body of its dispatch threads.
//
// So far Group makes the group-services controller and hands it the deactivate command; the
// connection, the two dispatch threads and the host-membership subscription come with the
// daemon-group set-up.
// Threads: Group is created on the init thread and read afterwards; each GsWKThread runs the
// controller's dispatch loop.
#pragma once

#include <memory>
#include <string>

#include "daemon/peer/droma_subscriber.h"
#include "platform/cu/runnable.h"
#include "platform/gs/gs_controller.h"

class Group {
 public:
  Group();
  qopl_gscl_V3::GSController* getController() { return its_pController.get(); }
  // The command group services run to stop the daemon when it stops responding.
  void setDeactivatePath(const char* path);
  const std::string& getDeactivatePath() const { return its_DeactivatePath; }
  // The host-membership subscriber.
  DROMASubscriber* getSubscriber() { return &its_Subscriber; }

 private:
  std::unique_ptr<qopl_gscl_V3::GSController> its_pController;
  std::string its_DeactivatePath;
  DROMASubscriber its_Subscriber;
};

extern Group* gpGroup;

// A group-services dispatch thread: delivers the group protocol callbacks; a failed dispatch
// ends the daemon without restart (exit code 255).
class GsWKThread : public qopl_base::CRunnable {
 public:
  explicit GsWKThread(qopl_gscl_V3::GSController* controller)
      : CRunnable(0, 0, 1, 0), its_pController(controller) {}
  void* run(void*) override;

 private:
  qopl_gscl_V3::GSController* its_pController;
};
