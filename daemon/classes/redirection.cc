#include "daemon/classes/redirection.h"

#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/peer/replace_config.h"

bool goesToMaster(RequestKind kind) {
  DROMA* droma = gpDROMA;
  if (droma == nullptr || droma->isMaster()) return false;
  switch (kind) {
    case RequestKind::COMMAND:
    case RequestKind::RESOURCE_ACTION:
    case RequestKind::CONTROL_ACTION:
    case RequestKind::FLAGS:
      return true;
    case RequestKind::ENUMERATION:
    case RequestKind::READ:
      return gpReplaceConfig != nullptr && gpReplaceConfig->isInReplaceConfigMode() &&
             gpReplaceConfig->getReplaceClient() == 1;
    case RequestKind::CREATE_PEER:
      return false;
  }
  return false;
}

uint64_t masterForRedirect(const char* what) {
  DROMA* droma = gpDROMA;
  if (droma == nullptr) return 0;
  droma_trace(TR_INFO, 1, 3140, "%s sent on to the master, node number %u", what, droma->getMasterNodeNum());
  return droma->getMasterID();
}
