// The class control point of NRV.DROMAControl, the class of the cluster-wide settings and the
// commands to the automation manager as a whole. It has a class table and no resources.
// Threads: see control_point_base.h.
#pragma once

#include <cstdint>

#include "daemon/classes/control_point_base.h"

class DROMAControlRccp : public DROMARccp {
 public:
  DROMAControlRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, DROMA* droma);
  // The cluster's active version in the class table (packed); 0 while the class table holds no
  // attributes.
  uint32_t readActiveVersionClassAttr();
};
