// ControlPoints: what the daemon's core asks of the control points of the five resource classes
// (daemon/classes implements it): making a class control point and keeping the one the daemon
// uses, their part in the start, the rebuild and the active version, and the model objects'
// side of their resource control points (bound both ways, dynamic attributes reported). The
// replacement of a whole policy (daemon/peer) reaches the classes through it too: the rebuild on
// a lead that stays up, the control class's definitions replicated at its end, the answers of the
// class action announcing the replacement client.
// The classes register their implementation in daemonContext().controlPoints before main.
//
// Threads: each method runs on the caller's thread (the model's threads, the engine thread, the
// framework's request threads for newClassControlPoint); the implementation adds no lock.
// Invariants: a method on a kept class control point (read, replicate and build) is called only
// while hasClassControlPoint of its class is true.
#pragma once

#include <cstdint>

#include "platform/cu/cu_handle.h"
#include "platform/cu/cu_value.h"
#include "platform/rmf/rm_control_points.h"

class DROMA;
class Equivalency;
class RMACInvokeClassActionRequestV1;
class RMACSessionV1;
struct cu_error_t;
class ManagedRelationship;
class RG;
class Resource;

// The five classes the daemon serves.
enum class ControlClass { RESOURCE_GROUP, MANAGED_RESOURCE, MANAGED_RELATIONSHIP, EQUIVALENCY, DROMA_CONTROL };

class ControlPoints {
 public:
  virtual ~ControlPoints() = default;

  // ---- class control points ----
  // A new class control point of cls named className on rmcp, not published; droma null: the
  // daemon object. Throws what the build throws (std::bad_alloc included).
  virtual qopl_rmf2v::RMRccp* newClassControlPoint(ControlClass cls, const char* className, rm_object_type type,
                                                   qopl_rmf2v::RMRmcp* rmcp, DROMA* droma) = 0;
  // rccp when it is a class control point of cls, else null.
  virtual qopl_rmf2v::RMRccp* ofClass(ControlClass cls, qopl_rmf2v::RMRccp* rccp) = 0;
  // Keeps rccp (of cls, or null) as the daemon's class control point of cls.
  virtual void keepClassControlPoint(ControlClass cls, qopl_rmf2v::RMRccp* rccp) = 0;
  // Whether the daemon keeps a class control point of cls.
  virtual bool hasClassControlPoint(ControlClass cls) = 0;
  // Deletes the kept class control point of cls and keeps none.
  virtual void deleteClassControlPoint(ControlClass cls) = 0;
  // Whether rccp is a class control point of cls whose resource table holds a row (traced).
  virtual bool dataInRegistry(ControlClass cls, qopl_rmf2v::RMRccp* rccp) = 0;

  // ---- the kept class control points' work ----
  // The cluster's active version in the control class's table (packed; 0 while it holds none).
  virtual uint32_t readActiveVersion() = 0;
  // Writes the group's active version to the control class's table when it holds another.
  virtual void replicateActiveVersion() = 0;
  // Loads the control class's settings into the daemon object.
  virtual void readControlSettings() = 0;
  // Builds the model objects of the rows in the class's resource table.
  virtual void buildEquivalencies() = 0;
  virtual void buildGroups() = 0;
  // mode 0: every row; mode 1: the row rh only.
  virtual void buildManagedResources(unsigned mode, zq_resource_handle_t rh) = 0;
  // all false: only the relationships built in error before.
  virtual void buildRelationships(bool all) = 0;

  // ---- a class control point the caller found (the replacement of a whole policy) ----
  // Builds the model objects of every row in rccp's resource table (relationships: all of them)
  // when rccp is a class control point of cls; the control class builds none.
  virtual void buildAll(ControlClass cls, qopl_rmf2v::RMRccp* rccp) = 0;
  // Loads the control class's settings into the daemon object from rccp, a class control point
  // of the control class (ofClass said so).
  virtual void readControlSettingsOf(qopl_rmf2v::RMRccp* rccp) = 0;
  // Replicates the control class's definition into the replacement's update from rccp, a class
  // control point of the control class (ofClass said so): null, or the error (the caller's).
  virtual cu_error_t* replicateControlDefinition(qopl_rmf2v::RMRccp* rccp) = 0;
  // Submits request on session with the classes' answer handler of a class action: the
  // submission's result; status gets the answer's (1: accepted), error the first failed
  // answer's error (the caller's; null: none).
  virtual int submitClassAction(RMACSessionV1& session, RMACInvokeClassActionRequestV1& request, unsigned& status,
                                cu_error_t*& error) = 0;

  // ---- resource control points ----
  // Binds the model object to rcp when rcp is its class's resource control point (null: unbinds).
  virtual void bindGroup(qopl_rmf2v::RMRcp* rcp, RG* group) = 0;
  virtual void bindResource(qopl_rmf2v::RMRcp* rcp, Resource* resource) = 0;
  virtual void bindRelationship(qopl_rmf2v::RMRcp* rcp, ManagedRelationship* relationship) = 0;
  virtual void bindEquivalency(qopl_rmf2v::RMRcp* rcp, Equivalency* equivalency) = 0;
  // Stores and reports value as the dynamic attribute id of rcp when it is a group's (a
  // relationship's) resource control point.
  virtual void setGroupAttribute(qopl_rmf2v::RMRcp* rcp, int id, zq_value_t* value) = 0;
  virtual void setRelationshipAttribute(qopl_rmf2v::RMRcp* rcp, int id, zq_value_t* value) = 0;
};
