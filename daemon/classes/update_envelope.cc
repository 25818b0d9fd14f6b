/*
 * Drives one command's update through a small state machine: its_Stage goes from NONE to OPEN,
 * ENDED and CLOSED, or from OPEN straight to CLOSED when the update is cancelled or its end fails.
 * run takes the steps in order; failed and the destructor read its_Stage and its_TreesLocked to
 * decide what is still to be undone. Calls to the controller and the engine go through services(),
 * which picks a test's services or the daemon's own ContextServices. ContextServices looks up the
 * controller and the queue in the context at each call and answers in their place when there is
 * none.
 */
#include "daemon/classes/update_envelope.h"

#include <atomic>
#include <stdexcept>

#include "daemon/core/daemon_context.h"
#include "daemon/core/model_store.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/engine_queue.h"
#include "daemon/core/messages.h"
#include "daemon/core/res_base.h"
#include "daemon/core/tavelun_rmcp.h"
#include "platform/rmf/rm_errors.h"
#include "platform/sr/rm_tree.h"

namespace {

std::atomic<EnvelopeServices*> gTestServices{nullptr};

}  // namespace

EnvelopeServices& EnvelopeServices::current(EnvelopeServices& own) {
  // One load of the atomic, so the null test and the dereference use the same pointer even when a
  // test resets it in between.
  EnvelopeServices* test = gTestServices;
  return test != nullptr ? *test : own;
}

void EnvelopeServices::setForTest(EnvelopeServices* s) { gTestServices = s; }

upd_rc_t ContextServices::bgnUpdate(UpdObj* update) {
  ConfigUpdates* updates = its_Context.configUpdates;
  // Without a controller the answer is not UPD_OWNED_RC, so begin refuses the command.
  return updates != nullptr ? updates->bgnUpdate(update) : UPD_INVALID_RC;
}

upd_rc_t ContextServices::endUpdate(UpdObj* update) {
  ConfigUpdates* updates = its_Context.configUpdates;
  return updates != nullptr ? updates->endUpdate(update) : UPD_INVALID_RC;
}

upd_rc_t ContextServices::cancelUpd(UpdObj* update) {
  ConfigUpdates* updates = its_Context.configUpdates;
  return updates != nullptr ? updates->cancelUpd(update) : UPD_INVALID_RC;
}

void ContextServices::CMDComplete(UpdObj* update) {
  if (ConfigUpdates* updates = its_Context.configUpdates) updates->CMDComplete(update);
}

int ContextServices::LockTrees(std::list<void*>& trees) {
  EngineQueue* queue = its_Context.engineQueue;
  // 1 means locked: with no trees or no queue there is nothing to ask, and lockTrees goes on as if
  // the lock was granted.
  return trees.empty() || queue == nullptr ? 1 : lockEngineTrees(*queue, trees);
}

void ContextServices::informZOLM(std::list<void*>& trees, bool changed) {
  if (EngineQueue* queue = its_Context.engineQueue) {
    queue->informZOLM(trees, changed);
  } else {
    trees.clear();
  }
}

UpdateEnvelope::UpdateEnvelope(ModelStore& store, const char* function, ResBase* object)
    : its_Function(function), its_Store(store), its_Services(store.context()), its_Object(object) {
  // The result is kept because the destructor may only drop a reference that was really taken; run
  // refuses the command when it was not.
  if (object != nullptr) its_Referenced = object->upRef(false, true);
}

UpdateEnvelope::~UpdateEnvelope() {
  try {
    if (its_Stage == Stage::OPEN) cancel();
    releaseTrees();
  } catch (...) {
    droma_trace(TR_EXCEPTIONS, 1, 3121, "%s: exception while closing the update", its_Function);
  }
  delete its_Update;
  if (its_Referenced) its_Object->decRef(false);
}

cu_error_t* UpdateEnvelope::run(const std::function<cu_error_t*()>& record, const std::function<void()>& apply) {
  try {
    if (its_Object != nullptr && !its_Referenced) return pkgCommonError(0x10008, its_Function, __LINE__, __FILE__, nullptr);
    if (cu_error_t* refused = begin()) return refused;
    // Checked only after begin, which may have waited for another command that undefined this very
    // object.
    cu_error_t* refused =
        objectUndefined() ? pkgCommonError(0x10008, its_Function, __LINE__, __FILE__, nullptr) : record();
    if (refused == nullptr && its_NothingToChange) {
      if (its_Stage == Stage::OPEN) cancel();
      releaseTrees();
      return nullptr;
    }
    if (refused == nullptr) refused = its_Stage == Stage::OPEN ? end() : nullptr;
    if (refused != nullptr) {
      if (its_Stage == Stage::OPEN) cancel();
      releaseTrees();
      return refused;
    }
    apply();
    // The trees go back after apply, so that the engine hears about the model as changed, and
    // before complete ends the hold on the controller.
    releaseTrees();
    complete();
    return nullptr;
  } catch (const std::exception& e) {
    return failed(e);
  } catch (...) {
    return failed(std::runtime_error("an exception of unknown type"));
  }
}

cu_error_t* UpdateEnvelope::lockTrees() {
  if (its_TreesLocked) return nullptr;
  if (services().LockTrees(its_Trees) == 0) {
    droma_trace(TR_INFO, 1, 3122, "%s: the engine refused to lock %zu trees", its_Function, its_Trees.size());
    return pkgError(14, 14, its_Function, __LINE__, __FILE__, nullptr);
  }
  its_TreesLocked = true;
  return nullptr;
}

cu_error_t* UpdateEnvelope::begin() {
  TavelunRmcp* rmcp = its_Store.context().pRmcp;
  its_Update = new UpdObj(COMMAND_UPD, rmcp != nullptr ? rmcp->getTree() : nullptr, nullptr);
  upd_rc_t rc = services().bgnUpdate(its_Update);
  if (rc != UPD_OWNED_RC) {
    droma_trace(TR_INFO, 1, 3123, "%s: the update could not begin, rc %d", its_Function, static_cast<int>(rc));
    delete its_Update;
    its_Update = nullptr;
    return pkgError(13, 13, its_Function, __LINE__, __FILE__, nullptr);
  }
  its_Stage = Stage::OPEN;
  return nullptr;
}

bool UpdateEnvelope::objectUndefined() {
  if (its_Object == nullptr) return false;
  its_Object->lock();
  bool gone = its_Object->isDeleted();
  its_Object->unlock();
  if (gone) droma_trace(TR_INFO, 1, 3124, "%s: the object was undefined meanwhile", its_Function);
  return gone;
}

cu_error_t* UpdateEnvelope::end() {
  upd_rc_t rc = services().endUpdate(its_Update);
  // Two results count, the controller's answer and the code in the update itself: an accepted end
  // with any update code other than UPD_SUCCESSFUL_RC still fails.
  bool ok = rc != UPD_INVALID_RC && rc != UPD_CANCEL_RC && its_Update->getRC() == UPD_SUCCESSFUL_RC;
  its_Stage = ok ? Stage::ENDED : Stage::CLOSED;
  if (ok) return nullptr;
  droma_trace(TR_INFO, 1, 3125, "%s: the update failed, rc %d, update rc %d", its_Function, static_cast<int>(rc),
              static_cast<int>(its_Update->getRC()));
  return pkgError(8, 8, its_Function, __LINE__, __FILE__, nullptr);
}

void UpdateEnvelope::cancel() {
  // The stage moves first: if cancelUpd throws, neither failed nor the destructor cancels a second
  // time.
  its_Stage = Stage::CLOSED;
  services().cancelUpd(its_Update);
}

void UpdateEnvelope::complete() {
  its_Stage = Stage::CLOSED;
  services().CMDComplete(its_Update);
}

void UpdateEnvelope::releaseTrees() {
  if (!its_TreesLocked) return;
  its_TreesLocked = false;
  services().informZOLM(its_Trees, its_TreesChanged);
}

cu_error_t* UpdateEnvelope::failed(const std::exception& e) {
  cu_error_t* error = qopl_rmf::RMMapExceptionToError(e);
  droma_trace(TR_EXCEPTIONS, 1, 3126, "%s: exception in the update: %s", its_Function, e.what());
  its_Store.setUpdInvalid();
  try {
    // An update still open is cancelled; one that ended no longer holds the controller.
    if (its_Stage == Stage::OPEN) cancel();
    // True when apply threw, for example; after the cancel above the stage is CLOSED and this is
    // skipped.
    if (its_Stage == Stage::ENDED) complete();
  } catch (...) {
    droma_trace(TR_EXCEPTIONS, 1, 3127, "%s: exception while closing the update", its_Function);
  }
  // A try block of its own, so the trees go back even when closing the update threw.
  try {
    releaseTrees();
  } catch (...) {
    droma_trace(TR_EXCEPTIONS, 1, 3128, "%s: exception while handing the trees back", its_Function);
  }
  return error;
}
