// The request that carries a group's nominal state (the relationships and attribute variables
// are the tree translation's, tree_translation.cc).
#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/zolm_contract.h"
#include "engine/core/qel_zolme.h"

using namespace zolm;

// Any nominal value other than 1, zero included, asks for offline. The request goes to whatever
// the engine has selected: groupName serves only the messages, so the caller must have selected
// the group first. Online carries 0x740000 and offline the lower 0x720000. When the engine
// refuses, false comes back and neither the event log nor the audit log is written.
bool DROMA_ZOLM::injectNominalRequest(uint32_t nominal, const char* groupName) {
  const bool online = nominal == 1;
  const int rc = my_zolme->Qel_Ins_Add_Request(
      zolm::request::DesiredStatus, zolm::request::SourceDroma, online ? "Nominal State: Online" : "Nominal State: Ofline",
      online ? zolm::request::MakeAvailable : zolm::request::MakeUnavailable, online ? 0x740000 : 0x720000,
      zolm::request::ModifierPlain, 0, 0, nullptr);
  if (!stepOk(rc, "UpdateRGAttr, Processing", groupName,
              online ? "Add_Request for Nominal State: Online failed" : "Add_Request for Nominal State: Offline failed")) {
    return false;
  }
  eventlog(online ? "Nominal State: Online requested injected:" : "Nominal State: Offline requested injected:",
           groupName);
  auditlog(online ? "Online request injected" : "Offline request injected", groupName);
  return true;
}
