#include "daemon/classes/droma_control.h"

#include "daemon/core/droma_trace.h"

namespace {

using S = ReportSource;
// ResourceDefined and ResourceUndefined are monitored but never reported for the control class.
const ClassReports kReports = {
    {4, {S::NO_ENTRY, S::NO_ENTRY, S::ONE, S::EXCLUSIONS}},
    {9,
     {S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY, S::REGISTRY,
      S::REGISTRY}},
    {0, {}},
    {0, {}},
};

}  // namespace

DROMAControlRccp::DROMAControlRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, DROMA* droma)
    : DROMARccp(className, type, rmcp, droma, DROMAControlTables, kReports) {}

