// Action results back into the engine: a rejected action, a returned command and a timer's
// report become the ordered resource's "order/automation/progress" and its reason, which the
// logic deck reacts to. Rejections and returns destroy their action, on every path.
// Runs on the thread holding the engine lock, inside a sequence.
#include <cstdio>
#include <memory>
#include <string>

#include "daemon/bridge/action.h"
#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/model_work.h"
#include "daemon/bridge/zolm_contract.h"
#include "daemon/bridge/zolmq.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"

namespace {

struct Row {
  Action_RC code;
  long reason;
  long progress;
  const char* text;
};

constexpr Row kRejectRows[] = {
    {ACCEPTED_RC, 1024, 2, "Action Accepted!"},
    {NOT_IN_QUORUM_RC, 8, 1, "Lost Quorum"},
    {LOST_SESSION_RC, 16, 1, "Lost Session"},
    {NODE_DOWN_RC, 32, 1, "Lost Node"},
    {NODE_UNTOUCHED_RC, 32, 1, "Lost Node"},
    {NODE_GONE_RC, 32, 1, "Lost Node"},
    {NODE_EXCLUDED_RC, 32, 1, "Node Excluded"},
    {UNREACHABLE_RC, 64, 1, "Resource RMC unreachable"},
    {RETRIES_EXCEEDED_RC, 128, 8, "Retries Exceeded"},
    {NO_ACTION_IN_PROCESS_RC, 256, 1, "Action Not Allowed"},
    {ACTION_IN_PROCESS_RC, 512, 1, "Action Already In Progress!"},
    {RM_RETURNED_ERROR_RC, 4096, 1, "RM Returned Error"},
    {ACTION_NOT_SUPPORTED_RC, 8192, 1, "Action not supported; not controllable"},
    {INVALID_PER_STATE_RC, 16384, 1, "Action invalid in current state"},
    {CONSTITUENT_ACTIVE_RC, 32768, 1, "Consituent Active!"},
    {OFFLINE_RETRIES_EXCEEDED_RC, 65536, 8, "Offline Retries Exceeded!"},
    {RESET_RETRIES_EXCEEDED_RC, 131072, 8, "Reset Retries Exceeded!"},
    {ONLINE_ALREADY_SENT, 262144, 1, "Online order already sent!"},
    {OFFLINE_ALREADY_SENT, 524288, 1, "Offline order already sent!"},
    {RESET_ALREADY_SENT, 1048576, 1, "Reset order already sent!"},
};

constexpr Row kReportRows[] = {
    {ONLINE_TIMED_OUT_RC, 2048, 4, "Online timed out."},
    {PENDING_TIMED_OUT_RC, 2048, 4, "Pending timed out."},
    {RMC_TIMED_OUT_RC, 2048, 4, "RMC timed out."},
    {MAXIMUM_TIMED_OUT_RC, 2048, 8, "Maximum time out reached."},
    {OFFLINE_TIMED_OUT_RC, 2048, 4, "Offline timed out."},
    {RESET_TIMED_OUT_RC, 2048, 4, "Reset timed out."},
    // The back-off after a command refused as unreachable ended: nothing is outstanding.
    {UNREACHABLE_RC, 64, 0, "Resource RMC unreachable: order again"},
};

// The reason, progress and text of a code by a table; false (reason and progress 0, the text
// of unknown) when the table has no row for it.
// The text of an order's end with the resource manager's own words when it refused the command
// (a start command that cannot run names the command, the user and the errno): the reason the
// diagnostics show for the failure.
std::string withRefusal(ResBase* target, const char* text) {
  auto* r = dynamic_cast<Resource*>(target);
  const std::string refused = r != nullptr ? r->refusedWith() : std::string();
  return refused.empty() ? std::string(text) : std::string(text) + " " + refused;
}

template <size_t N>
bool lookUp(const Row (&rows)[N], Action_RC code, const char* unknown, long& reason, long& progress, char* text,
            size_t size) {
  for (const Row& r : rows) {
    if (r.code != code) continue;
    reason = r.reason;
    progress = r.progress;
    std::snprintf(text, size, "%s", r.text);
    return true;
  }
  reason = 0;
  progress = 0;
  std::snprintf(text, size, unknown, static_cast<unsigned>(code));
  return false;
}

// The codes a rejection only logs: nothing reaches the engine.
const char* silentRejection(Action_RC code) {
  switch (code) {
    case INVALID_REQUEST_RC: return "RejectAction: Called with INVALID_REQUEST code!";
    case INVALID_RESOURCE_RC: return "RejectAction: called with INVALID_REQUEST code!";
    case RG_UNTOUCHED_RC: return "RejectAction: called with RG_UNTOUCHED code!";
    case RG_GONE_RC:
    case RESOURCE_GONE_RC: return "RejectAction: called with RESOURCE_GONE code!";
    default: return nullptr;
  }
}

bool lostNode(Action_RC code) { return code == NODE_DOWN_RC || code == NODE_UNTOUCHED_RC || code == NODE_GONE_RC; }

}  // namespace

ZOLM_RC DROMA_ZOLM::rejectAction(Action_RC code, Action* action) {
  std::unique_ptr<Action> owned(action);
  if (!startOperation("RejectAction")) return my_rc;
  if (action == nullptr) {
    setRc(RC_SNO);
    log("RejectAction: Called with null action!");
    return my_rc;
  }
  if (const char* line = silentRejection(code)) {
    log(line);
    return my_rc;
  }
  ResBase* target = action->target;
  if (target == nullptr) {
    setRc(RC_SNO);
    log("RejectAction: called with action with null target!");
    return my_rc;
  }
  char text[96];
  long reason = 0, progress = 0;
  if (!lookUp(kRejectRows, code, "Unknown reason: %x", reason, progress, text, sizeof(text))) {
    progress = 1;
    log("RejectAction: Unknown reason", static_cast<long>(code));
  }
  if (lostNode(code) && whatIs(target) == FIXED_RESOURCE) {
    if (auto* r = dynamic_cast<Resource*>(target); r != nullptr && r->getNode() != nullptr) {
      reportState(r->getNode(), r->getNode()->getState());
    }
  }
  log("RejectAction: Rejected:", text);
  // A start whose retries ran out on refusals of its resource manager ends with its words.
  const std::string said = code == RETRIES_EXCEEDED_RC ? withRefusal(target, text) : std::string(text);
  reportProgress(target, reason, said.c_str(), progress);
  if (action->reject_state != kNoRejectState) reportState(target, action->reject_state);
  return my_rc;
}

ZOLM_RC DROMA_ZOLM::returnAction(Action_RC code, Action* action) {
  std::unique_ptr<Action> owned(action);
  if (!startOperation("ReturnAction")) return my_rc;
  if (action == nullptr || action->target == nullptr) {
    setRc(RC_SNO);
    log(action == nullptr ? "ReturnAction: Called with null action!" : "ReturnAction: Called with action with null target!");
    return my_rc;
  }
  log("ReturnAction: Called for resource", action->target);
  char text[96];
  long reason = 4, progress = 1;
  if (code == RM_RETURNED_RECOVERABLE_ERROR_RC) {
    // A repeatable failure of the command: the engine treats it as a time-out.
    reason = 2048;
    progress = 4;
    std::snprintf(text, sizeof(text), "Action timed out.");
    log("ReportAction", text);
  } else if (code == UNREACHABLE_RC) {
    // Told apart from other refusals: the deck orders the resource again after the back-off.
    lookUp(kRejectRows, code, "", reason, progress, text, sizeof(text));
    log("ReturnAction", text);
  } else {
    if (code == ACCEPTED_RC) reason = 0, progress = 2;
    std::snprintf(text, sizeof(text), "Return code 0x%x from whatever DROMA called!", static_cast<unsigned>(code));
    log("ReturnAction", text);
  }
  const bool refused = code != ACCEPTED_RC && code != UNREACHABLE_RC;  // an unreachable one said nothing
  const std::string said = refused ? withRefusal(action->target, text) : std::string(text);
  reportProgress(action->target, reason, said.c_str(), progress);
  if (action->reject_state != kNoRejectState) reportState(action->target, action->reject_state);
  return my_rc;
}

ZOLM_RC DROMA_ZOLM::reportAction(Action_RC code, ResBase* object, int) {
  if (!startOperation("ReportAction")) return my_rc;
  if (object == nullptr) {
    setRc(RC_NOGO);
    log("ReportAction: Called with action with null target!");
    return my_rc;
  }
  log("ReportAction: Resource", object);
  char text[96];
  long reason = 0, progress = 0;
  lookUp(kReportRows, code, "Unknown reason code 0x%x reported!", reason, progress, text, sizeof(text));
  log("ReportAction", text);
  // A start whose command the resource manager refused ends with the maximum timer cancelled.
  const std::string said = code == MAXIMUM_TIMED_OUT_RC ? withRefusal(object, text) : std::string(text);
  return reportProgress(object, reason, said.c_str(), progress);
}

ZOLM_RC DROMA_ZOLM::reportProgress(ResBase* object, long reason, const char* text, long progress) {
  if (!startOperation("ReportProgress")) return my_rc;
  if (object == nullptr) {
    setRc(RC_SNO);
    log("ReportProgress: ReportProgress called with action with null resource!");
    return my_rc;
  }
  if (!syncFor("ReportProgress")) return my_rc;
  QelResource* resource = findEngineResource(object);
  if (resource == nullptr) {
    setRc(RC_NOGO);
    log("ReportProgress: Unable to find ZOLM resource for DROMA resource", object);
    return my_rc;
  }
  resource->setVar(zolm::var::OrderProgress, static_cast<unsigned>(progress), text);
  resource->setVar(zolm::var::OrderProgressReason, static_cast<unsigned>(reason), text);
  switch (progress) {
    case 1: eventlog("Order Rejected against:", object); break;
    case 4: eventlog("Order Timed Out against:", object); break;
    case 8: eventlog("Order Failed against:", object); break;
    default: return my_rc;
  }
  eventlog("Reason", text);
  return my_rc;
}

// ---- the resource's side of a return ----

void ModelWorkOfBridge::returnAction(Resource& resource, ResWork* work) {
  auto* action = reinterpret_cast<Action*>(work->parm);
  if (action == nullptr) return;
  const auto result = static_cast<Action_RC>(work->parm2);
  const auto error = static_cast<uint32_t>(work->parm3);
  resource.lock();
  if (result != ACCEPTED_RC) {
    action->error = error;
    if (result != RM_RETURNED_ERROR_RC) resource.its_priorReject = true;
  }
  if (result == RESOURCE_GONE_RC && !resource.its_DeleteMe) resource.its_DeletePending = true;
  if (action->requestedAction == ACT_SEND_RESET) {
    if (resource.its_pReset == action) resource.its_pReset = nullptr;
  } else if (resource.its_pAction == action) {
    resource.its_pAction = nullptr;
  }
  const bool defined = resource.its_Touched;
  resource.unlock();
  if (defined && resource.context().engineQueue != nullptr) {
    resource.context().engineQueue->invokeZOLM(RETURN_ACTION, false, static_cast<int>(result), action, static_cast<int>(error));
  } else {
    delete action;
  }
}
