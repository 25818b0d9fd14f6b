// RMC error numbers the stand-in produces and the callers test, with their default texts.
//
// Numbers below 0x10000 are a resource manager's own error ids, passed through unchanged.
// The numbers used for refusals the callers do not single out (bad selection, bad expression,
// unknown class or attribute) avoid the bits 0x40004, which a peer-domain registration reads as
// "the platform's configuration resource manager is gone".
// Threads: constants and a pure function.
#pragma once

#include <cstdint>

namespace zq::rmc {

enum : uint32_t {
  RMC_OK = 0,
  RMC_ERR_NOT_SUPPORTED = 0x10000,        // the class or resource does not support the request
  RMC_ERR_RM_FAILED = 0x18001,            // the resource manager failed the request
  RMC_ERR_NO_RESOURCE = 0x10008,          // the handle names no resource
  RMC_ERR_UNKNOWN_CLASS = 0x10009,        // no such resource class
  RMC_ERR_BAD_SELECT = 0x10011,           // invalid selection string
  RMC_ERR_BAD_EXPRESSION = 0x10019,       // invalid event expression
  RMC_ERR_UNKNOWN_ATTR = 0x10021,         // no such attribute in the class
  RMC_ERR_BAD_REQUEST = 0x10031,          // malformed or incomplete request
  RMC_ERR_UNKNOWN_ACTION = 0x10010,       // action not supported
  RMC_ERR_REDIRECT_LOOP = 0x10041,        // a forwarded request was redirected again
  RMC_ERR_TIMED_OUT = 0x10050,            // the resource manager did not answer within the time-out
  RMC_ERR_RESOURCE_GONE = 0x40001,        // command on an undefined resource
  RMC_ERR_UNREACHABLE = 0x40004,          // the owning node or its resource manager cannot be reached
  RMC_ERR_NODE_NOT_REACHABLE = 0x4000A,   // validation: node not reachable now
  RMC_ERR_SESSION_LOST = 0x4000B,         // the session to the domain process is gone
  RMC_ERR_RM_BUSY = 0x4000C,              // not passed on: too many calls already wait for the manager
  RMC_ERR_NODE_OFFLINE = 0x40011,         // validation: node down
  RMC_ERR_ATTR_NOT_MONITORED = 0x40015,   // an event attribute the resource does not have
  RMC_ERR_NODE_DOWN = 0x1802D,            // command to a node that is down
};

// Default message text for an error number ("" for the resource managers' own numbers).
const char* rmcErrorText(uint32_t errnum);

}  // namespace zq::rmc
