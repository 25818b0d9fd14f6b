#include "daemon/classes/droma_control.h"

DROMAControlRccp::DROMAControlRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp,
                                   DROMA* droma)
    : DROMARccp(className, type, rmcp, droma, DROMAControlTables) {}
