// Dispatch of engine actions as RMC commands: the valid actions of a batch go into one command
// group (split at 65,535 commands), each built by its resource; the answers come back on the
// RMC dispatch thread, start the supervision timers of an accepted command and reach the engine
// thread as RETURN_ACTION blocks.
// Threads: processActions and doZOLMAction on the thread holding the batch (the engine thread,
// or an in-line caller); the callbacks and processResponse on the RMC dispatch thread. The
// resource's command fields are written under its object lock on both sides.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/bridge/action.h"
#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/model_work.h"
#include "daemon/bridge/zolmq.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/model_store.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/node.h"
#include "daemon/core/resource.h"
#include "daemon/core/rmc_exchange.h"
#include "platform/rmc/rmac.h"
#include "platform/rmc/rmc_errors.h"

namespace {

// A resource manager's message in one line for the automation's reason: each run of white
// space (its line breaks and tabs) one blank, any other control byte a '?'.
std::string oneLineOf(const char* message) {
  std::string out;
  for (const char* p = message; *p != '\0'; ++p) {
    const auto ch = static_cast<unsigned char>(*p);
    if (std::isspace(ch)) {
      if (!out.empty() && out.back() != ' ') out += ' ';
    } else {
      out += ch < 0x20 || ch == 0x7f ? '?' : static_cast<char>(ch);
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace

Action_RC resultOfRmcError(uint32_t e, const char* className, const char* message) {
  switch (e) {
    case 0: return ACCEPTED_RC;
    case 0x40001:
    case 0x40002:
    case 0x10012: return RESOURCE_GONE_RC;
    case 0x10000:
    case 0x10010:
    case 0x3001E: return ACTION_NOT_SUPPORTED_RC;
    case 0x18001: return RM_RETURNED_ERROR_RC;
    case 0x40004:
    case 0x4000A:
    case 0x4000B:
    case 0x4000C: return UNREACHABLE_RC;
    case 0x1802D:
    case 0x40007:
    case 0x40011: return NODE_DOWN_RC;
    default: break;
  }
  // Unmapped numbers with high bits are errors of the platform, not of the resource manager.
  if (e >= 0x10000) return RM_RETURNED_ERROR_RC;
  const char* msg = message != nullptr ? message : "";
  const bool application = className != nullptr && std::strncmp(className, "NRV.Application", 15) == 0;
  const bool repeatable = std::strncmp(msg, "2661-018", 8) == 0 || std::strncmp(msg, "2661-007", 8) == 0;
  return application && repeatable ? RM_RETURNED_RECOVERABLE_ERROR_RC : RM_RETURNED_ERROR_RC;
}

// The callback of one command (online, offline or reset): the answer goes to the action's
// resource, which checks the action against its outstanding slot before touching it (a lost
// session may have returned it); the callback then releases the reference the command took on
// its resource and deletes itself. An online's answer first frees its slot of the bound per node.
template <class Base>
class ZOLMCommandCallback : public Base {
 public:
  explicit ZOLMCommandCallback(Action* action, uint64_t ticket = 0)
      : its_pAct(action), its_Target(static_cast<Resource*>(action->target)), its_Ticket(ticket) {}
  int handleCallback(RMACResponseBaseV1* response) override {
    ZOLMQ* queue = its_Ticket != 0 ? bridgeQueue(its_Target->context()) : nullptr;
    if (queue != nullptr && queue->onlinePacing().answered(its_Ticket)) queue->noteOnlinesReady();
    ModelWorkOfBridge::processResponse(*its_Target, response != nullptr ? response->getResponse() : nullptr, its_pAct);
    its_Target->decRef(false);
    delete this;
    return 0;
  }

 private:
  Action* its_pAct;
  Resource* its_Target;
  uint64_t its_Ticket;
};
using ZOLMOnlineCallback = ZOLMCommandCallback<RMACOnlineCallbackV1>;
using ZOLMOfflineCallback = ZOLMCommandCallback<RMACOfflineCallbackV1>;
using ZOLMResetCallback = ZOLMCommandCallback<RMACResetCallbackV1>;

namespace {

void destroyRequests(std::list<typedObject_t>& requests) {
  for (typedObject_t& t : requests) delete static_cast<RMACRequestRootV1*>(t.object);
  requests.clear();
}

void sendGroup(ExchangePtr& group, std::list<typedObject_t>& requests) {
  if (!group) return;
  if (group->group()->isGroupEmpty()) {
    group->session()->finishedCommandGroup(group->group()->getIndex(), true);
  } else {
    droma_trace(TR_INFO, 2, 1250, "ZOLMQ::processActions() sending command group %d with %u commands",
                group->group()->getIndex(), group->group()->numberOfCommands());
    auto* completion = new CompCB(true, group);
    if (int rc = group->session()->sendCommandGroup(group->group()->getIndex(), completion); rc != 0) {
      // Refused only for a group that is gone or was sent already, which a batch's own open
      // group never is: released here, as nothing will call its completion.
      droma_trace(TR_ERRORS, 1, 1272, "ZOLMQ::processActions() command group %d refused (rc %d)",
                  group->group()->getIndex(), rc);
      delete completion;
      group->session()->finishedCommandGroup(group->group()->getIndex(), true);
    }
  }
  // Requests are copied when submitted: the group's objects go once it is sent.
  destroyRequests(requests);
  group.reset();
}

// Submits a command to the group; a group that takes none (it is gone or sent) has the command
// answered as refused here, as its callback will not run, and the reference it took given back
// (an online's slot of its node's bound too: ticket).
void submitCommand(Resource* target, Action* action, RMACSessionV1* session, RMACCommandGroupV1* group,
                   RMACRequestRootV1* request, RMACCallbackBaseV1* callback, uint64_t ticket) {
  if (int rc = session->submitRequest(group->getIndex(), request, callback); rc != 0) {
    droma_trace(TR_ERRORS, 1, 1273, "Resource::doZOLMAction() %s: command refused by group %d (rc %d)",
                target->nameText(), group->getIndex(), rc);
    ZOLMQ* queue = ticket != 0 ? bridgeQueue(target->context()) : nullptr;
    if (queue != nullptr && queue->onlinePacing().answered(ticket)) queue->noteOnlinesReady();
    char message[] = "the command group refused the command";
    const mc_errnum_t refused{rc, message};
    ModelWorkOfBridge::processResponse(*target, &refused, action);
    target->decRef(false);
    delete callback;
  }
}

// Answers an online that never went out as RMC answers one whose node is down, and gives back
// what it held: its request, its callback and the reference on its resource.
void giveBack(const OnlinePacing::Order& o) {
  char message[] = "the node left before the online command was sent";
  const mc_errnum_t lost{static_cast<int>(zq::rmc::RMC_ERR_NODE_DOWN), message};
  ModelWorkOfBridge::processResponse(*o.target, &lost, o.action);
  o.target->decRef(false);
  delete o.callback;
  delete o.request;
}

constexpr unsigned kMaxCommands = 0xFFFF;
std::atomic<unsigned> sCommandLimit{kMaxCommands};

}  // namespace

void ZOLMQ::setCommandLimitForTest(unsigned limit) { sCommandLimit = limit == 0 || limit > kMaxCommands ? kMaxCommands : limit; }

void ZOLMQ::processActions(ActionList& actions) {
  droma_trace(TR_INFO, 3, 1251, "ZOLMQ::processActions() entered with %zu actions", actions.size());
  ExchangePtr group;
  std::list<typedObject_t> requests;
  while (!actions.empty()) {
    while (!actions.empty()) {
      Action* action = actions.front();
      actions.pop_front();
      ResBase* target = action->target;
      bool valid = isActionValid(action);
      // A refused action belongs to its rejection from here on.
      if (valid) valid = target->isActionValid(action);
      if (!valid) continue;
      RMACSessionV1* session = context().gpRMACSession;
      if (session == nullptr) {
        invokeZOLM(REJECT_ACTION, false, static_cast<int>(LOST_SESSION_RC), action);
        continue;
      }
      if (!group) group = RmcExchange::create(session);
      target->doZOLMAction(action, session, group->group(), &requests);
      if (group->group()->numberOfCommands() >= sCommandLimit) sendGroup(group, requests);
    }
    // Rejections opened a sequence: its end may give new actions, which join this group.
    if (inSequence()) {
      DROMA_ZOLM* bridge = getBridge();
      if (bridge != nullptr) judgeSequence(bridge->endSequence(&actions, nullptr, nullptr), "EndSequence");
      setInSequence(false);
    }
  }
  sendGroup(group, requests);
  droma_trace(TR_INFO, 3, 1252, "ZOLMQ::processActions() exits");
}

void ZOLMQ::sendReadyOnlines() {
  std::vector<OnlinePacing::Order> ready = its_Pacing.takeReady();
  if (ready.empty()) return;
  RMACSessionV1* session = context().gpRMACSession;
  if (session == nullptr) {
    // The session went: the resources heard it, and their actions are no longer outstanding.
    for (const OnlinePacing::Order& o : ready) {
      its_Pacing.answered(o.ticket);
      giveBack(o);
    }
    return;
  }
  droma_trace(TR_INFO, 2, 1276, "ZOLMQ::sendReadyOnlines() %zu online commands that waited for their node", ready.size());
  ExchangePtr group = RmcExchange::create(session);
  std::list<typedObject_t> requests;
  for (const OnlinePacing::Order& o : ready) {
    requests.emplace_back(TYPED_ONLINE, o.request);
    submitCommand(o.target, o.action, session, group->group(), o.request, o.callback, o.ticket);
    if (group->group()->numberOfCommands() >= sCommandLimit) sendGroup(group, requests);
    if (!group) group = RmcExchange::create(session);
  }
  sendGroup(group, requests);
}

void ZOLMQ::releaseOnlines(const std::string& node) {
  std::vector<OnlinePacing::Order> waiting = its_Pacing.release(node);
  if (!waiting.empty()) {
    droma_trace(TR_AUDIT, 1, 1277, "%zu online commands waiting for node %s answered as its loss", waiting.size(),
                node.c_str());
  }
  for (const OnlinePacing::Order& o : waiting) giveBack(o);
}

// ---- the resource's commands ----

namespace {

// The online options: a 32-bit 1 and the handles of the supporting resources.
zq_structured_data_t* onlineOptions(const Action* action) {
  zq_structured_data_t* sd = zq_alloc_sd(2);
  zq_array_t* handles = zq_alloc_array(static_cast<uint32_t>(action->supporters.size()));
  sd->elems[0].data_type = ZQ_UINT32;
  sd->elems[0].value.val_uint32 = 1;
  uint32_t i = 0;
  for (ResBase* s : action->supporters) handles->elems[i++].ptr_rsrc_handle = zq_alloc_handle(*s->getRsrcHndl());
  sd->elems[1].data_type = ZQ_RSRC_HANDLE_PTR_ARRAY;
  sd->elems[1].value.ptr_array = handles;
  return sd;
}

void freeOptions(zq_structured_data_t* sd) {
  zq_value_t v;
  v.ptr_sd = sd;
  zq_free_value(ZQ_SD_PTR, v);
}

ResTime* startTimer(ResBase* object, int seconds, RESOURCE_TO reason) {
  Worker* worker = object->context().gpTimerWorkerThread;
  if (worker == nullptr) return nullptr;
  auto* timer = new ResTime(seconds, object);
  timer->reason = reason;
  worker->startTimer(timer, true);
  return timer;
}

}  // namespace

// The back-off after an unreachable refusal: 2 s, doubling to 60 s while the refusals go on.
void ModelWorkOfBridge::startUnreachableBackOff(Resource& resource) {
  constexpr uint32_t kFirst = 2, kLongest = 60;
  const uint32_t seconds =
      resource.its_UnreachableCount >= 5 ? kLongest : std::min(kLongest, kFirst << resource.its_UnreachableCount);
  if (resource.its_UnreachableCount < 5) resource.its_UnreachableCount += 1;
  resource.cancelUnreachableTO();
  resource.its_pUnreachableTO = startTimer(&resource, static_cast<int>(seconds), UNREACHABLE_TO);
  droma_trace(TR_AUDIT, 1, 1275, "Resource manager of %s unreachable: ordered again in %u s", resource.nameText(), seconds);
}

void ModelWorkOfBridge::doZOLMAction(Resource& resource, Action* action, RMACSessionV1* session,
                                     RMACCommandGroupV1* group, std::list<typedObject_t>* typedObjects) {
  RMACRequestRootV1* request = nullptr;
  RMACCallbackBaseV1* callback = nullptr;
  uint64_t ticket = 0;  // an online's, under the bound of its node
  std::string node;
  ZOLMQ* queue = bridgeQueue(resource.context());
  ModelStore* droma = storeOf(resource);
  const uint32_t daemonTimeout = droma != nullptr ? droma->getTimeout() : 0;
  resource.lock();
  Node* onNode = resource.ResNode;
  const char* nodeName = onNode != nullptr ? onNode->getName(true) : "";
  const char* name = resource.nameText();
  resource.its_StartUnsettled = false;
  // A new order: the back-off of an earlier unreachable one reports nothing over its progress.
  resource.cancelUnreachableTO();
  switch (action->requestedAction) {
    case ACT_SEND_ONLINE: {
      resource.its_pAction = action;
      node = nodeName;
      const char* names[] = {node.c_str()};
      zq_structured_data_t* options = onlineOptions(action);
      droma_trace(TR_AUDIT, 1, 1253, "Online Request against %s on node %s", name, nodeName);
      request = new RMACOnlineRequestV1(&resource.rsrcHndl, names, 1, options);
      if (queue != nullptr) ticket = queue->onlinePacing().newTicket();
      callback = new ZOLMOnlineCallback(action, ticket);
      resource.cancelOfflineTO();
      resource.cancelResetTO();
      const uint32_t t = resource.itHasOnlineTimeout ? resource.itsTimeOut : daemonTimeout;
      if (resource.its_Retries == 0) {
        resource.its_pMaximumTO = startTimer(&resource, static_cast<int>(t * resource.getRetryCount()), MAXIMUM_TO);
      }
      resource.its_OnlineSent = true;
      resource.its_StartSeen = false;
      resource.its_RmcResponse = false;
      resource.its_Retries += 1;
      resource.its_OfflineRetries = 0;  // a start ends the stops of an extra instance
      resource.its_RefusedWith.clear();
      freeOptions(options);
      break;
    }
    case ACT_SEND_OFFLINE: {
      resource.its_pAction = action;
      droma_trace(TR_AUDIT, 1, 1254,
                  action->failed() ? "Failed Offline Request against %s on node %s" : "Offline Request against %s on node %s",
                  name, nodeName);
      zq_structured_data_t* options = zq_alloc_sd(0);
      request = new RMACOfflineRequestV1(&resource.rsrcHndl, action->failed() ? MC_OFFLINE_OPTS_FAILED : MC_OFFLINE_OPTS_NONE,
                                         options);
      freeOptions(options);
      typedObjects->emplace_back(TYPED_OFFLINE, request);
      callback = new ZOLMOfflineCallback(action);
      resource.cancelOnlineTO();
      resource.cancelResetTO();
      resource.its_OfflineRetries += 1;
      resource.its_OfflineSent = true;
      resource.its_RefusedWith.clear();
      resource.its_Retries = 0;
      resource.its_MaximumTO = false;
      resource.its_FailedSent = action->failed();
      break;
    }
    case ACT_SEND_RESET: {
      resource.its_pReset = action;
      droma_trace(TR_AUDIT, 1, 1255, "Reset Request against %s on node %s", name, nodeName);
      request = new RMACResetRequestV1(&resource.rsrcHndl, nullptr);
      typedObjects->emplace_back(TYPED_RESET, request);
      callback = new ZOLMResetCallback(action);
      resource.cancelOnlineTO();
      resource.cancelPendingTO();
      resource.cancelOfflineTO();
      resource.its_ResetRetries += 1;
      resource.its_ResetSent = true;
      resource.its_OfflineRetries = 0;
      resource.its_RefusedWith.clear();
      if (resource.its_MaximumTO || resource.its_Retries >= static_cast<int32_t>(resource.getRetryCount())) {
        resource.its_Retries = 0;
        resource.its_MaximumTO = false;
      }
      break;
    }
    default: break;
  }
  // The command's callback holds the resource until the answer came.
  if (callback != nullptr) resource.upRef(true, false);
  resource.unlock();
  if (request == nullptr) return;
  if (action->requestedAction == ACT_SEND_ONLINE) {
    if (ticket != 0 && !queue->onlinePacing().admit(node, {ticket, &resource, action, request, callback})) {
      // Its node has as many onlines in flight as the bound: it goes when one is answered,
      // under the maximum timer started here (which ends an order that waits too long as it
      // ends a slow start).
      droma_trace(TR_INFO, 2, 1278, "Online Request against %s waits for an answer of node %s", name, node.c_str());
      return;
    }
    typedObjects->emplace_back(TYPED_ONLINE, request);
  }
  submitCommand(&resource, action, session, group, request, callback, ticket);
}

void ModelWorkOfBridge::processResponse(Resource& resource, const void* error, Action* action) {
  const auto* info = static_cast<const mc_errnum_t*>(error);
  const uint32_t e = info != nullptr ? static_cast<uint32_t>(info->mc_errnum) : 0;
  const char* message = info != nullptr && info->mc_error_msg != nullptr ? info->mc_error_msg : "";
  char* className = resource.getClassName();
  ModelStore* droma = storeOf(resource);
  const uint32_t daemonTimeout = droma != nullptr ? droma->getTimeout() : 0;
  resource.lock();
  // Which command answered is the action's own kind: a reset may be outstanding beside an
  // online or offline.
  const bool reset = resource.its_pReset == action && action != nullptr;
  const bool command = resource.its_pAction == action && action != nullptr;
  if (!reset && !command) {
    resource.unlock();
    free(className);
    droma_trace(TR_INFO, 1, 1256, "Resource::processResponse() %p: answer for an action no longer outstanding (%u)",
                static_cast<void*>(&resource), e);
    return;
  }
  const ActType type = action->requestedAction;
  const char* name = resource.nameText();
  Node* onNode = resource.ResNode;
  const char* nodeName = onNode != nullptr ? onNode->getName(true) : "";
  auto* work = new ResWork(&resource, RETURN_ACTION, reinterpret_cast<workparm_t>(action));
  Action_RC result = ACCEPTED_RC;
  bool maximumCancelled = false;
  if (e == 0) {
    resource.its_UnreachableCount = 0;
    if (type == ACT_SEND_ONLINE) {
      resource.its_RmcResponse = true;
      // The resource's state may arrive before the answer: an order it already carried out (it
      // reported online) arms no timer, one whose start it already showed no pending timer.
      if (resource.its_OnlineSent) {
        resource.its_pOnlineTO = startTimer(
            &resource, static_cast<int>(resource.itHasOnlineTimeout ? resource.itsTimeOut : daemonTimeout), ONLINE_TO);
        if (!resource.its_StartSeen) {
          resource.its_pPendingTO = startTimer(
              &resource, static_cast<int>(resource.itHasOnlineTimeout ? resource.itsPendingTO : daemonTimeout), PENDING_TO);
        }
      }
    } else if (type == ACT_SEND_OFFLINE) {
      // A stop (or reset) the resource already showed done (it reported offline) is settled: a
      // timer would report a failed stop of a resource that is down.
      if (resource.its_OfflineSent) {
        resource.its_pOfflineTO = startTimer(
            &resource, static_cast<int>(resource.itHasOfflineTimeout ? resource.itsOfflineTO : daemonTimeout), OFFLINE_TO);
      }
    } else if (type == ACT_SEND_RESET) {
      if (resource.its_ResetSent) {
        resource.its_pResetTO = startTimer(
            &resource, static_cast<int>(resource.itHasResetTimeout ? resource.itsResetTO : daemonTimeout), RESET_TO);
      }
    }
  } else {
    result = resultOfRmcError(e, className, message);
    resource.its_RefusedWith = oneLineOf(message);
    if (type == ACT_SEND_ONLINE) {
      resource.its_RmcResponse = true;
      resource.its_OnlineSent = false;
      // An unreachable resource manager ends no start: it is ordered again after the back-off,
      // under the same maximum timer.
      if (result != UNREACHABLE_RC) maximumCancelled = resource.cancelMaxTO();
    } else if (type == ACT_SEND_OFFLINE) {
      resource.its_OfflineSent = false;
      resource.its_FailedSent = false;
    } else {
      resource.its_ResetSent = false;
    }
    resource.cancelPendingTO();
    resource.cancelOfflineTO();
    resource.cancelResetTO();
    const char* verb = type == ACT_SEND_ONLINE ? "online" : type == ACT_SEND_OFFLINE ? "offline" : "reset";
    droma_trace(TR_AUDIT, 1, 1257, "RMC Rejected %s request against %s on node %s", verb, name, nodeName);
    droma_trace(TR_AUDIT, 1, 1258, "RMC message: %s", message);
    if (result == UNREACHABLE_RC) {
      // The command never reached the resource manager: it counts as no retry. The first online
      // of a series stays counted, so its maximum timer is not started again.
      if (type == ACT_SEND_ONLINE && resource.its_Retries > 1) resource.its_Retries -= 1;
      if (type == ACT_SEND_OFFLINE && resource.its_OfflineRetries > 0) resource.its_OfflineRetries -= 1;
      if (type == ACT_SEND_RESET && resource.its_ResetRetries > 0) resource.its_ResetRetries -= 1;
      startUnreachableBackOff(resource);
    }
    work->parm3 = e;
  }
  work->parm2 = result;
  EngineQueue* engine = resource.context().engineQueue;
  if (engine != nullptr) engine->enqueue(work, true);
  if (maximumCancelled) {
    droma_trace(TR_AUDIT, 1, 1259, "Maximum timer cancelled for %s on node %s", name, nodeName);
    droma_trace(TR_INFO, 1, 1260, "processResponse:: Maximum timer cancelled...report the engine. ");
    resource.queueEngineWork(REPORT_ACTION, MAXIMUM_TIMED_OUT_RC, true);
  }
  resource.unlock();
  free(className);
  if (engine == nullptr) delete work;
}
