// The class control point of the four policy classes (NRV.Equivalency, NRV.ResourceGroup,
// NRV.ManagedResource, NRV.ManagedRelationship): what they answer alike beyond DROMARccp.
//
// Undefine (undefine.cc): one algorithm for the four classes, by the class's row (undefine.h).
// Enumeration and selection (enumeration.cc): the resources of the class from its registry
// table; while a whole policy is being replaced, the equivalency, managed-resource and
// relationship classes list the staged definitions instead (or, on the replacement client other
// than the master, send the request on to the master), as the class's row of the enumeration
// table says. validateResourceHandles answers from the class's control points.
// Peer control points (peer_control_points.cc): CreatePeerRcp, the class's one class action,
// makes a control point for a handle staged on the master, on the replacement client only
// (2621-304 on any other node, 2621-301 for bad input; a handle that has one already answers
// RetCode 1 and makes none); invokePeerRcp asks the replacement client for it from the master,
// over an RMC session to the client's address, and waits at most kPeerRcpTimeout.
//
// Staging (staging.cc): the define of a class while a whole policy is being replaced: the class's
// check against the staged definitions, the new handle, the row added to the replacement's
// update, the control point made directly, the definition saved with the replacement and the peer
// control point asked for; a refusal ends the replacement, an exception too (and marks this
// node's updates failed).
//
// Threads: request threads; enumerations of one replacement map at a time (its position is
// shared).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "daemon/classes/control_point_base.h"
#include "daemon/core/policy_replacement.h"
#include "platform/rmc/rmac.h"

class CommandResponse;

class PolicyRccp : public DROMARccp {
 public:
  PolicyRccp(const char* className, rm_object_type type, qopl_rmf2v::RMRmcp* rmcp, ModelStore* droma,
             const ClassTables& tables, const ClassReports& reports, MapEntity entity, const char* rcpWhat)
      : DROMARccp(className, type, rmcp, droma, tables, reports), its_Entity(entity), its_RcpWhat(rcpWhat) {}

  MapEntity getMapEntity() const { return its_Entity; }

  // ---- enumeration and selection ----
  void enumerateResources(qopl_rmf2v::RMEnumResourcesResponse* response) override;
  void enumerateSelectResources(qopl_rmf2v::RMEnumResourcesResponse* response, const char* select) override;
  void validateResourceHandles(qopl_rmf2v::RMValidateResourceHandlesResponse* response,
                               const zq_resource_handle_t* handles, unsigned count) override;

  // ---- undefine (undefine.cc) ----
  void undefineResources(qopl_rmf2v::RMUndefineResourcesResponse* response, const zq_structured_data_t* options,
                         const zq_resource_handle_t* handles, unsigned count) override;

  // ---- peer control points ----
  void invokeClassAction(qopl_rmf2v::RMActionResponse* response, int index, const zq_structured_data_t* input) override;
  void createPeerRcp(qopl_rmf2v::RMActionResponse* response, int index, const zq_structured_data_t* input,
                     const char* actionName);
  // A new peer control point for handle (no name, variety 1), listed with the replacement
  // controller; the framework's operation error naming the construction when it cannot be made.
  void makePeerRcp(const zq_resource_handle_t* handle);
  // On the master: has the replacement client make the peer control point of handle. Raises on
  // every failure (address, session, submission, time-out, an error answer), after releasing the
  // session, the request, the callback and the address.
  void invokePeerRcp(const zq_resource_handle_t* handle);

  static constexpr std::chrono::seconds kPeerRcpTimeout{30};

  // The registry row of a new handle.
  using StagedRow = std::function<std::vector<rm_attribute_value>(zq_resource_handle_t& handle)>;
  // A new handle of the class's next resource, and its row added to the update this define owns;
  // function names the caller in the error when no update registry is there.
  void addNewRow(const char* function, unsigned classIndex, zq_resource_handle_t& handle, const StagedRow& row);

  // Answers a define whose request was refused (frees error); during a replacement it ends the
  // replacement, which cannot go on without the definition.
  void refuseDefinition(CommandResponse& answer, cu_error_t* error, bool replacing);

  // ---- staging during a replacement ----
  // Under the replacement lock, with the command timer stopped: verify checks the definition
  // against the staged ones (a refusal is answered and ends the replacement); row is the registry
  // row of the new handle; save keeps the definition with the replacement (the control point's
  // name, the control point). Answers the define; true when staged (the timer then runs again).
  using VerifyStaged = std::function<cu_error_t*()>;
  using SaveStaged = std::function<void(const zq_resource_handle_t& handle, const std::string& name, DROMARcp* rcp)>;
  bool stageDefinition(qopl_rmf2v::RMDefineResourceResponse* response, const char* function, unsigned classIndex,
                       int attributeCount, const char* givenName, const VerifyStaged& verify, const StagedRow& row,
                       const SaveStaged& save);

 protected:
  // A new resource control point of the class.
  virtual DROMARcp* newRcp(const zq_resource_handle_t* handle, const char* name, unsigned variety) = 0;

 private:
  // The registry path of enumerateResources and enumerateSelectResources (select null: all).
  void enumerateRegistry(qopl_rmf2v::RMEnumResourcesResponse* response, const char* select);
  // The replacement path: the staged definitions.
  void enumerateStaged(qopl_rmf2v::RMEnumResourcesResponse* response);
  void selectStaged(qopl_rmf2v::RMEnumResourcesResponse* response, const char* select);

  MapEntity its_Entity;
  const char* its_RcpWhat;
};

// The answer handler of one CreatePeerRcp request (the four classes' peer callbacks are one).
// It keeps the error of the first failed answer, which the requester takes over.
class PeerCB : public RMACClassActionCallbackV1 {
 public:
  PeerCB();
  ~PeerCB() override;
  int handleCallback(RMACResponseBaseV1* response) override;
  cu_error_t* getError() const { return pItsError; }
  unsigned getResponseStatus() const { return responseStatus; }
  static int liveForTest();

 private:
  cu_error_t* pItsError = nullptr;
  unsigned responseStatus = 0;
};
using EquivalencyPeerCB = PeerCB;
using ResourceGroupPeerCB = PeerCB;
using ManagedResourcePeerCB = PeerCB;
using ManagedRelationshipPeerCB = PeerCB;
