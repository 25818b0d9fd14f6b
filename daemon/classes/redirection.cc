#include "daemon/classes/redirection.h"

#include "daemon/core/model_store.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/node.h"
#include "daemon/core/policy_replacement.h"

bool goesToMaster(ModelStore* droma, RequestKind kind) {
  if (droma == nullptr || droma->isMaster()) return false;
  switch (kind) {
    case RequestKind::COMMAND:
    case RequestKind::RESOURCE_ACTION:
    case RequestKind::CONTROL_ACTION:
    case RequestKind::FLAGS:
    case RequestKind::DYNAMIC_QUERY:
      return true;
    case RequestKind::ENUMERATION:
    case RequestKind::READ: {
      const PolicyReplacement* replace = policyReplacement(droma->context());
      return replace != nullptr && replace->isInReplaceConfigMode() && replace->getReplaceClient() == 1;
    }
    case RequestKind::CREATE_PEER:
      return false;
  }
  return false;
}

uint64_t masterForRedirect(ModelStore* droma, const char* what) {
  if (droma == nullptr) return 0;
  unsigned number = droma->getMasterNodeNum();
  if (!droma->isJoined()) {
    // Not in the daemon group: the trace names a node of the node list.
    std::vector<ResBase*> nodes = droma->snapshot(LISTNODE);
    number = nodes.empty() ? 0 : static_cast<Node*>(nodes.front())->getNodeNum();
  }
  droma_trace(TR_INFO, 1, 3140, "%s sent on to the master, node number %u", what, number);
  return droma->getMasterID();
}
