#include "daemon/classes/droma_control.h"

#include "daemon/core/droma_trace.h"

DROMAControlRccp::DROMAControlRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp,
                                   DROMA* droma)
    : DROMARccp(className, type, rmcp, droma, DROMAControlTables) {}

// Least body until the version migration comes (it writes the active version then).
void DROMAControlRccp::replicateAVN() {
  droma_trace(TR_INFO, 1, 303, "DROMAControlRccp::replicateAVN() the active version is written with the migration");
}
