// The control points of the five resource classes the daemon serves, in one include: the class
// control points (NRV.DROMAControl, NRV.ResourceGroup, NRV.ManagedResource,
// NRV.ManagedRelationship, NRV.Equivalency) and the resource control points of the four classes
// with resources. The class tables are in class_tables.h.
// classControlPoints: the classes' side of the core's ControlPoints, registered in
// daemonContext().controlPoints during static initialisation; serveClassControlPoints names the
// daemon object they serve.
// Threads: see control_point_base.h; classControlPoints may be called on any thread.
#pragma once

#include "daemon/classes/class_tables.h"
#include "daemon/classes/control_point_base.h"
#include "daemon/classes/droma_control.h"
#include "daemon/classes/equivalency.h"
#include "daemon/classes/managed_relationship.h"
#include "daemon/classes/managed_resource.h"
#include "daemon/classes/resource_group.h"
#include "daemon/core/control_points.h"

// The classes' one implementation of the core's port; it lasts for the process's life.
ControlPoints& classControlPoints();
// The daemon object that the class control points made without one named serve (the framework's,
// made for a request); the start gives it once the singleton is published, a test its own.
void serveClassControlPoints(ModelStore* droma);
