// The group services controller of a process: set-up of the connection to group services
// (deactivate command, responsiveness check), the platform limits and version, and the
// dispatch loop that delivers every provider and subscriber notification.
//
// Threads: set-up calls on one thread before initialize; dispatch on any number of threads at
// once (each notification is delivered once; one provider or subscriber never gets two
// notifications at the same time). One controller per process.
#pragma once

#include <string>

#include "platform/gs/gs_types.h"

namespace qopl_gscl_V3 {

class GSController {
 public:
  explicit GSController(int clientVersion);
  virtual ~GSController();
  GSController(const GSController&) = delete;
  GSController& operator=(const GSController&) = delete;

  // The command group services runs on this node when it deactivates one of its providers
  // (expulsion), with the deactivate flag as its argument. An absolute path under the install
  // root. Calling it again with the same path changes nothing.
  ha_gs_rc_t setDeactivatePath(const char* path);
  ha_gs_rc_t setResponsiveness(ha_gs_responsiveness_type_t type, unsigned interval, unsigned responseTimeLimit,
                               void* counterLocation, unsigned counterLength);
  // 0 = connected; HA_GS_CONNECT_FAILED when group services cannot be reached.
  [[nodiscard]] int initialize();
  [[nodiscard]] ha_gs_rc_t getLimits(int* maxProviderMessage, int* maxStateValue, int* maxGroupName);
  // Blocks (HA_GS_BLOCKING) until a notification arrives and delivers it on the calling thread;
  // 0 = go on, non-zero only when group services is lost or was never initialised.
  [[nodiscard]] int dispatch(ha_gs_dispatch_flag_t flag);
  // The platform's active version.
  [[nodiscard]] ha_gs_rc_t get_qopl_active_version(ha_gs_qopl_version_t* version);

 private:
  [[maybe_unused]] int its_ClientVersion;
  std::string its_DeactivatePath;
  int its_ResponsivenessType = HA_GS_NO_RESPONSIVENESS;
  unsigned its_Interval = 0;
  unsigned its_ResponseLimit = 0;
  bool its_Connected = false;  // this controller made the process's connection
};

}  // namespace qopl_gscl_V3
