#include "daemon/classes/droma_control.h"

#include "daemon/core/droma_trace.h"

DROMAControlRccp::DROMAControlRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp,
                                   DROMA* droma)
    : DROMARccp(className, type, rmcp, droma, DROMAControlTables) {}

uint32_t DROMAControlRccp::readActiveVersionClassAttr() {
  droma_trace(TR_INFO, 1, 302, "DROMAControlRccp::readActiveVersionClassAttr() no ActiveVersion in the registry");
  return 0;
}
