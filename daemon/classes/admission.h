// Command admission of the resource classes: whether a definition, undefinition, attribute change
// or action may run on this node now, is sent on to the master, or is refused. A refusal is
// answered in the shape of the command's own response.
//
// In this order: the replacement gate (while a whole policy is being replaced: (a) a node that is
// neither the master nor the replacement client refuses with 2621-313, except under the pass-on
// gate, which sends the command to the master like any other; (b, full and pass-on gates) a master
// that does not lead the replacement abandons it and refuses with 2621-313; a client whose
// replacement ended without its end or abort refuses every gated command with 2621-304 until a
// replacement command passes through it); the daemon's check
// (DROMA::cmdAllowed, or cmdAllowed2 without its quorum and new-configuration tests); a node that
// is not the master and finds nothing against the command redirects it to the master; any
// refusal is answered here with its message (2621-009, -010, -011, -012, -028, -031).
// Threads: request threads; reads the daemon's admission flags and the replacement marks.
#pragma once

#include <variant>

#include "daemon/core/model_store.h"
#include "platform/cu/cu_error.h"
#include "platform/rmf/rm_responses.h"

// The response of the command being admitted.
class CommandResponse {
 public:
  explicit CommandResponse(qopl_rmf2v::RMDefineResourceResponse* response) : its_Response(response) {}
  explicit CommandResponse(qopl_rmf2v::RMUndefineResourcesResponse* response) : its_Response(response) {}
  // Command-level errors of an attribute change are answered against attributeId.
  explicit CommandResponse(qopl_rmf2v::RMAttributeIdResponse* response, int attributeId = 0)
      : its_Response(response), its_Index(attributeId) {}
  // An attribute change made by the action at actionIndex.
  CommandResponse(qopl_rmf2v::RMActionResponse* response, int actionIndex)
      : its_Response(response), its_Index(actionIndex) {}

  // Answers the whole command with error: a definition with the handle given (else a zero
  // handle), an undefinition with a zero handle, an attribute change against its attribute id,
  // an action against its index; completes the response where its kind has a completion.
  void refuse(const cu_error_t* error, const zq_resource_handle_t* handle = nullptr) const;
  // Sends the command on to the node with that id; nothing else is answered.
  void redirect(uint64_t nodeId) const;

 private:
  std::variant<qopl_rmf2v::RMDefineResourceResponse*, qopl_rmf2v::RMUndefineResourcesResponse*,
               qopl_rmf2v::RMAttributeIdResponse*, qopl_rmf2v::RMActionResponse*>
      its_Response;
  int its_Index = 0;
};

enum class ReplaceGate { NONE, NOT_CLIENT, FULL, PASS_ON };
enum class AdmissionCheck { CMD_ALLOWED, CMD_ALLOWED2 };

// True when the command runs here (this daemon is the master and nothing is against it); false
// when it was answered (redirected or refused). quorumLifted: the configuration quorum does not
// count against this command (the control class's exceptions). droma: the daemon object (none
// yet: too early).
bool admitCommand(ModelStore* droma, const CommandResponse& response, ReplaceGate gate, AdmissionCheck check,
                  bool quorumLifted = false);

// The refusal for an admission code (null for CMD_OK); the caller releases it.
cu_error_t* admissionRefusal(cmd_allowed_t code);
