/*
 * Sets up the daemon's group-services session and feeds its notifications to the daemon. The
 * constructor initializes the controller, starts two threads that dispatch on it, then subscribes
 * to host membership; each step needs the one before. Node registrations are passed through to the
 * subscriber. A failure to initialize, subscribe or dispatch leads to a process exit rather than
 * an error return.
 */
#include "daemon/peer/group.h"

#include <errno.h>

#include <chrono>
#include <new>

#include "daemon/core/daemon_context.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/oper_error.h"
#include "daemon/peer/droma_provider.h"
#include "platform/cu/env.h"
#include "platform/gs/gs_names.h"

namespace {

constexpr int kClientVersion = 0x30012;
constexpr const char* kDeactivatePath = "/usr/sbin/qopl/bin/stopvelmar";
constexpr int kSubscribeTries = 5;

}  // namespace

Group::Group(DaemonContext& context) : its_pContext(&context) {
  droma_trace(TR_INFO, 1, 4220, "GroupInit() Enter");
  GSInitialize();
  gscallbk1_p.reset(new (std::nothrow) GsWKThread(gsctrl_p.get(), true));
  if (!gscallbk1_p) throwOperError("Group::Group", __LINE__, __FILE__, "new GsWKThread (1)", ENOMEM);
  gscallbk2_p.reset(new (std::nothrow) GsWKThread(gsctrl_p.get(), true));
  if (!gscallbk2_p) throwOperError("Group::Group", __LINE__, __FILE__, "new GsWKThread (2)", ENOMEM);
  subscribeGroup();
  // An already installed host membership is kept; the destructor likewise clears the pointer only
  // when it is this group's own.
  if (context.hostMembership == nullptr) context.hostMembership = this;
  droma_trace(TR_INFO, 1, 4221, "GroupInit() Exit");
}

Group::Group(NoGroupServicesForTest)
    : gsctrl_p(std::make_unique<qopl_gscl_V3::GSController>(kClientVersion)),
      gssubs_p(std::make_unique<DROMASubscriber>("HostMembership")) {}

// Only tests end a Group; their groups have no dispatch threads.
Group::~Group() {
  if (its_pContext != nullptr && its_pContext->hostMembership == this) its_pContext->hostMembership = nullptr;
}

int Group::registerNode(void* node, unsigned int nodeNum) {
  // Without a subscriber the result is 0, the value of NO_STATE, so the caller sees no earlier
  // join or leave.
  return gssubs_p ? gssubs_p->nodeRegister(node, nodeNum, nullptr) : 0;
}

void Group::unregisterNode(unsigned int nodeNum) {
  if (gssubs_p) gssubs_p->nodeUnRegister(nodeNum);
}

void Group::setDeactivatePath(const char* path) {
  // The controller is handed a pointer into this member, not the caller's text, so the caller's
  // buffer may go away after the call.
  its_DeactivatePath = path ? path : "";
  gsctrl_p->setDeactivatePath(its_DeactivatePath.c_str());
}

void Group::GSInitialize() {
  gsctrl_p.reset(new (std::nothrow) qopl_gscl_V3::GSController(kClientVersion));
  if (!gsctrl_p) throwOperError("Group::GSInitialize", __LINE__, __FILE__, "new GSController", ENOMEM);
  // The path and the responsiveness are set before initialize, the limits are read only after it
  // has succeeded.
  setDeactivatePath(kDeactivatePath);
  gsctrl_p->setResponsiveness(HA_GS_PING_RESPONSIVENESS, 300, 180, nullptr, 0);
  if (gsctrl_p->initialize() != 0) {
    droma_trace(TR_ERRORS, 1, 4222, "Group::GSInitialize() GS initialization failure. Calling exitNoRestart()...");
    exitDaemonNoRestart(255);
  }
  ha_gs_rc_t rc = gsctrl_p->getLimits(&maxGSMsgSize, &maxGSStateSize, &maxGSGroupNameSize);
  if (rc != HA_GS_OK) {
    droma_trace(TR_ERRORS, 1, 4223, "Group::GSInitialize() GSCL getLimits() failed - %s", qopl_gscl::gscl_rc_name(rc));
    // A failed limits query is not fatal: these fixed sizes stand in, and start-up goes on.
    maxGSMsgSize = 2048;
    maxGSStateSize = 256;
    maxGSGroupNameSize = 32;
  }
  droma_trace(TR_INFO, 1, 4224, "Group::GSInitialize() GSCL API is now initialized. initTries = %d.", 0);
}

void Group::subscribeGroup() {
  if (!gssubs_p) {
    gssubs_p.reset(new (std::nothrow) DROMASubscriber("HostMembership"));
    if (!gssubs_p) throwOperError("Group::subscribeGroup", __LINE__, __FILE__, "new DROMASubscriber", ENOMEM);
  }
  // Attempts 0 to 4 each pause 5 seconds after a failure, the last one too, so about 25 seconds of
  // pauses pass before the exit. The final trace prints 4, the number of the last attempt.
  for (int attempt = 0; attempt < kSubscribeTries; ++attempt) {
    if (gssubs_p->subscribeGroup() == HA_GS_OK) {
      droma_trace(TR_INFO, 1, 4225, "SubscribeNodeGroup() exit");
      return;
    }
    droma_trace(TR_ERRORS, 1, 4226, "subscribeGroup() subscribing the HA_GS_HOST_MEMBERSHIP_GROUP (%d)", attempt);
    zq::env::sleepFor(std::chrono::seconds(5));
  }
  droma_trace(TR_ERRORS, 1, 4227, "SubscribeNodeGroup() subscribeGroup(HA_GS_HOST_MEMBERSHIP_GROUP) failed (retry_count=%d)",
              kSubscribeTries - 1);
  zq::env::exit(1);
}

GsWKThread::GsWKThread(qopl_gscl_V3::GSController* controller, bool startNow)
    : CRunnable(0, 0, 1, 0), its_pController(controller) {
  // The new thread may enter run before this constructor returns; its_pController is already set
  // by then.
  if (startNow) start(controller);
}

void* GsWKThread::run(void*) {
  for (unsigned calls = 1;; ++calls) {
    droma_trace(TR_INFO, 4, 402, "GsWKThread::run() calling dispatch... (%d)", static_cast<int>(calls));
    // Blocks until there is something to dispatch; the subscriber's callbacks run on this thread,
    // so a slow one holds up this loop.
    int rc = its_pController->dispatch(HA_GS_BLOCKING);
    if (rc == 0) continue;
    // Saved before the trace call, which could change errno.
    int err = errno;
    droma_trace(TR_ERRORS, 1, 403, "GsWKThread::run bad code from ha_gs_dispatch [%s]... errno=%d",
                qopl_gscl::gscl_rc_name(rc), err);
    exitDaemonNoRestart(255);
  }
}
