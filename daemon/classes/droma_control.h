// The class control point of NRV.DROMAControl, the class of the cluster-wide settings and the
// commands to the automation manager as a whole. It has a class table and no resources.
// Threads: see control_point_base.h.
#pragma once

#include <cstdint>

#include "daemon/classes/control_point_base.h"

class DROMAControlRccp : public DROMARccp {
 public:
  DROMAControlRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, DROMA* droma);
  // The cluster's active version in the class table (packed; the text "1.1" is 1.1.1.0); 0 while
  // the table holds none.
  uint32_t readActiveVersionClassAttr();
  // The persistent class attributes set on the daemon object (time-out, retries, automation,
  // excluded nodes, restart time-out, operational flags, publishers).
  void readClassAttr();
  // Writes the group's active version as the ActiveVersion class attribute (with the local
  // time of the change) in a replicated update of its own, when the registry holds another.
  void replicateAVN();
};
