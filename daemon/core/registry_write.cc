/*
 * Both write functions pass their callback to one helper, which runs it on the version update held
 * by the daemon context and turns an exception into an error. They differ in the check made first
 * and in what the caller learns of a failure. A failed write marks updates invalid, and the quiet
 * variant then declines further writes while that mark stands. The handle array functions are a
 * separate pair that share one empty array.
 */
#include "daemon/core/registry_write.h"

#include <cstdlib>
#include <atomic>
#include <exception>
#include <stdexcept>

#include "daemon/core/daemon_context.h"
#include "daemon/core/model_store.h"
#include "daemon/core/droma_trace.h"
#include "daemon/core/messages.h"
#include "platform/rmf/rm_errors.h"
#include "platform/sr/rm_ver_upd.h"

namespace {

// Counts down once per attempted write and stays at 0, so with 2 two writes run and the third and
// later ones throw until it is set again.
std::atomic<int> gWritesBeforeFailure{-1};

// Runs the write on the registry's version update of droma's daemon; a failure marks updates
// invalid and becomes the error.
cu_error_t* attempt(ModelStore& droma, const char* who, const std::function<void(qopl_rmf2v::RMVerUpd&)>& write) {
  qopl_rmf2v::RMVerUpd* registry = droma.context().gpRMVerUpd;
  // Without a version update the callback is not run, and both callers take the null as success.
  if (registry == nullptr) return nullptr;
  try {
    // Thrown inside the try so that a test failure takes the same path as a real one.
    if (gWritesBeforeFailure.load() == 0) throw std::runtime_error("registry write failed (test)");
    if (gWritesBeforeFailure.load() > 0) --gWritesBeforeFailure;
    write(*registry);
    return nullptr;
  } catch (const std::exception& e) {
    droma.setUpdInvalid();
    droma_trace(TR_ERRORS, 1, 880, "%s: the registry write failed: %s", who, e.what());
    return qopl_rmf::RMMapExceptionToError(e);
  }
}

}  // namespace

cu_error_t* registryWrite(ModelStore* droma, bool Repl, bool RMC, const char* who,
                          const std::function<void(qopl_rmf2v::RMVerUpd&)>& write, bool* failed) {
  cu_error_t* error = nullptr;
  if (failed != nullptr) *failed = false;
  if (!Repl) return nullptr;
  // A refusal here leaves the updates' validity untouched, unlike a failed write.
  if (droma == nullptr || !droma->updAllowed(RMC)) {
    error = pkgError(13, 13, who, __LINE__, __FILE__, nullptr);
  } else {
    error = attempt(*droma, who, write);
  }
  // Must come before the release below, after which the null result no longer shows the failure.
  if (failed != nullptr) *failed = error != nullptr;
  if (error != nullptr && RMC) {
    cu_rel_error_1(error);
    return nullptr;
  }
  return error;
}

bool registryWriteQuietly(ModelStore* droma, const char* who, const std::function<void(qopl_rmf2v::RMVerUpd&)>& write) {
  // The master owns the updates, also while it rebuilds its configuration (not yet in cluster).
  if (droma == nullptr || !droma->isMaster() || droma->getUpdInvalid()) {
    droma_trace(TR_INFO, 2, 881, "%s: this daemon writes no registry change now", who);
    return false;
  }
  cu_error_t* error = attempt(*droma, who, write);
  if (error == nullptr) return true;
  cu_rel_error_1(error);
  return false;
}

zq_array_t* handleArrayOf(const std::vector<ResBase*>& objects) {
  if (objects.empty()) return cu_ptr_empty_array;
  zq_array_t* a = zq_alloc_array(static_cast<uint32_t>(objects.size()));
  if (a == nullptr) die(1, __LINE__, __FILE__);
  for (size_t k = 0; k < objects.size(); ++k) a->elems[k].ptr_rsrc_handle = objects[k]->getRsrcHndl();
  return a;
}

void registryFailAfterForTest(int writes) { gWritesBeforeFailure = writes; }

void freeHandleArray(zq_array_t* array) {
  // Frees only the array block, since its elements point into the objects; the shared empty array
  // must survive for other users.
  if (array != nullptr && array != cu_ptr_empty_array) std::free(array);
}
