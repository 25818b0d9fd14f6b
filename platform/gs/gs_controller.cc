/*
 * Checks the caller's arguments, keeps the deactivate path and responsiveness settings, and passes
 * the work on to the process's one Client. Settings made before initialize are just stored and
 * travel with the connect; once connected, each change is sent at once. Controllers share that
 * client, so its connection state is not private to one of them.
 */
#include "platform/gs/gs_controller.h"

#include <cstring>

#include "platform/gs/gs_client.h"

namespace qopl_gscl_V3 {

namespace {

// The last field holds the four numbers before it, one per byte: 2, 4, 6, 1 gives 0x02040601.
constexpr ha_gs_qopl_version_t kActiveVersion{2, 4, 6, 1, 0x02040601};

zq::gs::Setup setupOf(const std::string& path, int type, unsigned interval, unsigned limit) {
  zq::gs::Setup s;
  s.deactivatePath = path;
  s.responsivenessType = static_cast<uint32_t>(type);
  s.interval = interval;
  s.responseLimit = limit;
  return s;
}

}  // namespace

GSController::GSController(int clientVersion) : its_ClientVersion(clientVersion) {}

GSController::~GSController() {
  // Only the controller whose own initialize made the connection ends it. One that found the
  // client already connected leaves its_Connected untouched.
  if (its_Connected) zq::gs::Client::instance().disconnect();
}

ha_gs_rc_t GSController::setDeactivatePath(const char* path) {
  // The path must be absolute, and its length is counted without the NUL.
  if (!path || path[0] != '/' || std::strlen(path) > zq::gs::MAX_WIRE_NAME) return HA_GS_BAD_PARAMETER;
  if (its_DeactivatePath == path) return HA_GS_OK;
  std::string previous = its_DeactivatePath;
  its_DeactivatePath = path;
  int rc = zq::gs::Client::instance().updateSetup(
      setupOf(its_DeactivatePath, its_ResponsivenessType, its_Interval, its_ResponseLimit));
  // Goes back to the old path when the update is refused. Otherwise the same path given again
  // would match above and return HA_GS_OK without being sent.
  if (rc != HA_GS_OK) its_DeactivatePath = previous;
  return static_cast<ha_gs_rc_t>(rc);
}

ha_gs_rc_t GSController::setResponsiveness(ha_gs_responsiveness_type_t type, unsigned interval,
                                           unsigned responseTimeLimit, void* counterLocation, unsigned counterLength) {
  if (type != HA_GS_NO_RESPONSIVENESS && type != HA_GS_PING_RESPONSIVENESS) return HA_GS_BAD_PARAMETER;
  // Counter-based checking is not offered, so any counter argument is refused before a setting
  // changes.
  if (counterLocation || counterLength) return HA_GS_NOT_SUPPORTED;
  // Zero is refused only with ping; with HA_GS_NO_RESPONSIVENESS both values may be 0.
  if (type == HA_GS_PING_RESPONSIVENESS && (interval == 0 || responseTimeLimit == 0)) return HA_GS_BAD_PARAMETER;
  its_ResponsivenessType = type;
  its_Interval = interval;
  its_ResponseLimit = responseTimeLimit;
  return static_cast<ha_gs_rc_t>(zq::gs::Client::instance().updateSetup(
      setupOf(its_DeactivatePath, its_ResponsivenessType, its_Interval, its_ResponseLimit)));
}

int GSController::initialize() {
  if (zq::gs::Client::instance().connected()) return HA_GS_OK;
  int rc = zq::gs::Client::instance().connect(
      setupOf(its_DeactivatePath, its_ResponsivenessType, its_Interval, its_ResponseLimit));
  its_Connected = rc == HA_GS_OK;
  return rc;
}

ha_gs_rc_t GSController::getLimits(int* maxProviderMessage, int* maxStateValue, int* maxGroupName) {
  if (!maxProviderMessage || !maxStateValue || !maxGroupName) return HA_GS_BAD_PARAMETER;
  // Null pointers are reported ahead of a missing connection, and on either failure no output is
  // written.
  if (!zq::gs::Client::instance().connected()) return HA_GS_NO_INIT;
  *maxProviderMessage = HA_GS_MAX_PROVIDER_MESSAGE;
  *maxStateValue = HA_GS_MAX_STATE_VALUE;
  *maxGroupName = HA_GS_MAX_GROUP_NAME;
  return HA_GS_OK;
}

int GSController::dispatch(ha_gs_dispatch_flag_t flag) {
  if (flag != HA_GS_BLOCKING && flag != HA_GS_NON_BLOCKING) return HA_GS_BAD_DISPATCH_FLAG;
  return zq::gs::Client::instance().dispatch(flag == HA_GS_BLOCKING);
}

ha_gs_rc_t GSController::get_qopl_active_version(ha_gs_qopl_version_t* version) {
  if (!version) return HA_GS_BAD_PARAMETER;
  *version = kActiveVersion;
  return HA_GS_OK;
}

}  // namespace qopl_gscl_V3
