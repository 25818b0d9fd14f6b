/*
 * Turns an RMC error number into a fixed English sentence. One switch covers the listed codes and
 * its default branch sorts the remaining numbers by range, so the result is never a null pointer.
 */
#include "platform/rmc/rmc_errors.h"

namespace zq::rmc {

// The pointer refers to a string literal: it stays valid for the whole run and must not be freed
// or written to. An enum value of 0x10000 or above that has no case here gets the general
// sentence.
const char* rmcErrorText(uint32_t errnum) {
  switch (errnum) {
    case RMC_OK: return "";
    case RMC_ERR_NOT_SUPPORTED: return "The request is not supported by the resource class.";
    case RMC_ERR_RM_FAILED: return "The resource manager failed the request.";
    case RMC_ERR_NO_RESOURCE: return "The resource handle does not name an existing resource.";
    case RMC_ERR_UNKNOWN_CLASS: return "The resource class is not defined.";
    case RMC_ERR_BAD_SELECT: return "The selection string is not valid.";
    case RMC_ERR_BAD_EXPRESSION: return "The event expression is not valid.";
    case RMC_ERR_UNKNOWN_ATTR: return "The attribute is not defined for the resource class.";
    case RMC_ERR_BAD_REQUEST: return "The request is not valid.";
    case RMC_ERR_UNKNOWN_ACTION: return "The action is not defined for the resource class.";
    case RMC_ERR_REDIRECT_LOOP: return "The request was redirected more than once.";
    case RMC_ERR_TIMED_OUT: return "The resource manager did not answer within the time-out.";
    case RMC_ERR_RESOURCE_GONE: return "The resource is no longer defined.";
    case RMC_ERR_UNREACHABLE: return "The resource manager of the node cannot be reached.";
    case RMC_ERR_NODE_NOT_REACHABLE: return "The node cannot be reached now.";
    case RMC_ERR_RM_BUSY: return "The resource manager has too many requests waiting; the request was not passed on.";
    case RMC_ERR_SESSION_LOST: return "The session to the resource monitoring and control subsystem was lost.";
    case RMC_ERR_NODE_OFFLINE: return "The node is offline.";
    case RMC_ERR_ATTR_NOT_MONITORED: return "The attribute is not available for the resource.";
    case RMC_ERR_NODE_DOWN: return "The node is down.";
    // An id such as 0x2A belongs to a resource manager, so no text is invented for it; an unlisted
    // 0x10002 yields the general sentence.
    default: return errnum < 0x10000 ? "" : "The request failed.";
  }
}

}  // namespace zq::rmc
