// A registry that fails while the daemon runs, and one that cannot be written when it joins.
#include "daemon/peer/registry_failure.h"

#include <chrono>
#include <mutex>
#include <optional>

#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "daemon/core/worker.h"
#include "daemon/peer/droma_provider.h"
#include "daemon/peer/upd_ctl.h"
#include "platform/cu/env.h"
#include "platform/sr/rm_tree.h"
#include "platform/sr/rm_ver_upd.h"
#include "platform/sr/sr_registry.h"
#include "platform/sr/sr_store.h"

namespace {

std::mutex gFailureMu;
// The first failure met, with the daemon object that met it.
struct KeptFailure {
  zq::sr::StoreFailure failure;
  DROMA* droma;
};
std::optional<KeptFailure> gFailure;
bool gUnwritableLogged = false;

// Error-log entry 2621-402 (stopped or exiting on an error) and 2621-400, with texts of their own.
constexpr int kExitEntry = 11;
constexpr int kErrorEntry = 9;

// The registry of the daemon of context (null: it has none).
std::shared_ptr<zq::sr::Registry> registry(DaemonContext& context) {
  if (context.gpRMVerUpd == nullptr || context.gpRMVerUpd->getTree() == nullptr) return nullptr;
  return context.gpRMVerUpd->getTree()->registry();
}

}  // namespace

void watchRegistryFailures(DROMA* droma) {
  zq::sr::setStoreFailureListener([droma](const zq::sr::StoreFailure& failure) { registryFailed(failure, droma); });
}

void registryFailed(const zq::sr::StoreFailure& failure, DROMA* droma) {
  // From now on this daemon's votes do not hold the others' changes back (it is leaving).
  if (droma != nullptr && droma->context().gpUpdCtl != nullptr) droma->context().gpUpdCtl->registryFailed();
  {
    std::lock_guard lk(gFailureMu);
    if (gFailure) return;
    gFailure = KeptFailure{failure, droma};
  }
  droma_trace(TR_ERRORS, 1, 4360, "DROMA: registry failure (%s): %s", failure.damaged ? "damaged" : "not writable",
              failure.what.c_str());
  if (droma != nullptr && droma->context().gpTimerWorkerThread != nullptr) {
    droma->context().gpTimerWorkerThread->scheduleWork(new ResWork(droma, REGISTRY_FAILED), false);
  }
}

bool registryHasFailed() {
  std::lock_guard lk(gFailureMu);
  return gFailure.has_value();
}

void forgetRegistryFailureForTest() {
  std::lock_guard lk(gFailureMu);
  gFailure.reset();
}

void leaveForRegistry(DaemonContext& context) {
  zq::sr::StoreFailure failure;
  DROMA* droma = nullptr;
  {
    std::lock_guard lk(gFailureMu);
    if (!gFailure) return;
    failure = gFailure->failure;
    droma = gFailure->droma;
  }
  // A block met the failure in its apply: the vote this daemon gives it goes in first, and the
  // daemon leaves once its protocol ended (gone before, it would count against the block).
  if (context.gpUpdCtl != nullptr && !context.gpUpdCtl->awaitAbstentions(std::chrono::seconds(10))) {
    droma_trace(TR_ERRORS, 1, 4365, "DROMA: the block this daemon did not apply has not ended: leaving anyway");
  }
  if (droma != nullptr && droma->isJoined() && droma->getProvider() != nullptr) {
    droma_trace(TR_INFO, 1, 4361, "DROMA: leaving the daemon group, the registry %s failed", failure.path.c_str());
    droma->getProvider()->goodbyeGroup();
  }
  std::string aside;
  if (failure.damaged) {
    try {
      if (auto r = registry(context)) aside = r->setAsideNow();
    } catch (const std::exception& e) {
      droma_trace(TR_ERRORS, 1, 4362, "DROMA: the damaged registry stays in place: %s", e.what());
    }
  }
  log_message(kExitEntry, __FILE__, __LINE__, "1", 1, nullptr, 0, nullptr,
              "NRV.Tavelun daemon is exiting: its registry %s %s (%s)%s%s; it rejoins with the configuration of the "
              "other nodes.",
              failure.path.c_str(), failure.damaged ? "is damaged" : "cannot be written", failure.what.c_str(),
              aside.empty() ? "" : "; set aside as ", aside.c_str());
  droma_trace(TR_ERRORS, 1, 4363, "DROMA: exiting for a restart; the registry %s is %s", failure.path.c_str(),
              aside.empty() ? "kept" : aside.c_str());
  zq::env::exit(1);
}

void UpdCtl::leaveForRegistry() { ::leaveForRegistry(its_Context); }

bool registryWritable(DaemonContext& context) {
  auto r = registry(context);
  std::string why;
  if (r == nullptr || r->store().writable(&why)) {
    std::lock_guard lk(gFailureMu);
    gUnwritableLogged = false;
    return true;
  }
  droma_trace(TR_ERRORS, 1, 4364, "DROMA::Join() no join, tried again later: %s", why.c_str());
  bool first;
  {
    std::lock_guard lk(gFailureMu);
    first = !gUnwritableLogged;
    gUnwritableLogged = true;
  }
  if (first) {
    log_message(kErrorEntry, __FILE__, __LINE__, "1", 1, nullptr, 0, nullptr,
                "NRV.Tavelun daemon does not join its group while its registry %s cannot be written (%s); it tries "
                "again later.",
                r->path().c_str(), why.c_str());
  }
  return false;
}
