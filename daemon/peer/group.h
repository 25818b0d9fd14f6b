// The group-services set-up of the daemon (gpGroup). So far it holds what the daemon hands to
// the group-services controller (the deactivate command); the controller, its two dispatch
// threads and the host-membership subscription come with the group services client.
// Threads: created on the init thread; read afterwards.
#pragma once

#include <string>

class Group {
 public:
  Group() = default;
  // The command group services run to stop the daemon when it stops responding.
  void setDeactivatePath(const char* path) { its_DeactivatePath = path ? path : ""; }
  const std::string& getDeactivatePath() const { return its_DeactivatePath; }

 private:
  std::string its_DeactivatePath;
};

extern Group* gpGroup;
