#include "daemon/classes/admission.h"

#include "daemon/classes/redirection.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/policy_replacement.h"

namespace {

constexpr const char* kFunc = "admitCommand";

struct Refusal {
  int errorId;
  int msgId;
};

// By admission code: error id and message (2621-028 carries error id 25).
constexpr Refusal kRefusals[] = {{0, 0}, {9, 9}, {10, 10}, {11, 11}, {12, 12}, {25, 28}, {31, 31}};

// 2621-313: configuration commands wait for the replacement.
cu_error_t* replaceModeRefusal() { return pkgError(30, 121, kFunc, __LINE__, __FILE__, nullptr); }

// The replacement gate: null when the command may go on, else its refusal.
cu_error_t* replaceGate(ReplaceGate gate, ModelStore& droma) {
  PolicyReplacement* replace = policyReplacement(droma.context());
  if (gate == ReplaceGate::NONE || replace == nullptr) return nullptr;
  // A client whose replacement ended without it refuses what would go into the live policy.
  if (cu_error_t* ended = replace->abortToTell()) return ended;
  if (!replace->isInReplaceConfigMode()) return nullptr;
  {
    // A begin or an abort sets the mode and the lead together under the replacement lock: read
    // them under it too, or a command racing an abort would take the lead's reset for a master
    // that does not lead and abandon the replacement.
    auto hold = replace->holdReplacement();
    if (!replace->isInReplaceConfigMode()) return nullptr;
    if (!droma.isMaster()) {
      const bool passOn = gate == ReplaceGate::PASS_ON || replace->getReplaceClient() == 1;
      return passOn ? nullptr : replaceModeRefusal();
    }
    if (gate == ReplaceGate::NOT_CLIENT || replace->getReplaceLead() == 1) return nullptr;
    droma_trace(TR_INFO, 1, 3110, "admitCommand() the master does not lead the replacement: abandoning it");
    if (replace->getReplaceClient() == 1) {
      replace->rmvPeerRcps();
      replace->setReplaceClient(0);
    }
    replace->clearReplaceConfigMode();
  }
  droma.sendState(0);
  return replaceModeRefusal();
}

}  // namespace

void CommandResponse::refuse(const cu_error_t* error, const zq_resource_handle_t* handle) const {
  zq_resource_handle_t none{};
  struct Answer {
    const cu_error_t* error;
    const zq_resource_handle_t* handle;
    int index;
    void operator()(qopl_rmf2v::RMDefineResourceResponse* r) const { r->DefineResourceResponse(handle, error); }
    void operator()(qopl_rmf2v::RMUndefineResourcesResponse* r) const {
      r->UndefineResourcesResponse(handle, error);
      r->ResponseComplete();
    }
    void operator()(qopl_rmf2v::RMAttributeIdResponse* r) const {
      r->AttributeIdResponse(index, error);
      r->ResponseComplete();
    }
    void operator()(qopl_rmf2v::RMActionResponse* r) const {
      r->ActionErrorResponse(index, error);
      r->ResponseComplete();
    }
  };
  std::visit(Answer{error, handle != nullptr ? handle : &none, its_Index}, its_Response);
}

void CommandResponse::redirect(uint64_t nodeId) const {
  std::visit([nodeId](auto* r) { r->RedirectResponse(nodeId); }, its_Response);
}

cu_error_t* admissionRefusal(cmd_allowed_t code) {
  if (code <= CMD_OK || code > CMD_NEWCONFIG_INIT_INPROCESS) return nullptr;
  const Refusal& r = kRefusals[code];
  return pkgError(r.errorId, r.msgId, kFunc, __LINE__, __FILE__, nullptr);
}

bool admitCommand(ModelStore* droma, const CommandResponse& response, ReplaceGate gate, AdmissionCheck check,
                  bool quorumLifted) {
  cu_error_t* refusal = nullptr;
  if (droma == nullptr) {
    refusal = admissionRefusal(CMD_TOO_EARLY);
  } else if ((refusal = replaceGate(gate, *droma)) == nullptr) {
    cmd_allowed_t code = check == AdmissionCheck::CMD_ALLOWED2 ? droma->cmdAllowed2() : droma->cmdAllowed(!quorumLifted);
    if (code == CMD_OK && !goesToMaster(droma, RequestKind::COMMAND)) return true;
    if (code == CMD_OK) {
      response.redirect(masterForRedirect(droma, "admitCommand()"));
      return false;
    }
    refusal = admissionRefusal(code);
  }
  response.refuse(refusal);
  cu_rel_error_1(refusal);
  return false;
}
