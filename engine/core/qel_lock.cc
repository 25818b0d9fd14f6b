/*
 * Builds a recursive, owner-checked lock from a plain mutex, a condition variable, a hold count
 * and a thread id. ObtainLock takes the mutex, then grants, re-enters, waits or reports busy
 * according to count and owner. ReleaseLock takes back one hold and wakes a waiter after the last,
 * so each grant needs a matching release by the same thread.
 */
#include "engine/core/qel_lock.h"

#include <cstdlib>
#include <string>

#include "engine/dv/qel_trace.h"

namespace {

void traceProgress(const std::string& text) { droma_daemon_zolme_trace(nullptr, 1, 2, text.c_str()); }

// Traces before aborting so that the reason is on record; callers rely on it not returning and
// have no error path of their own.
[[noreturn]] void fail(const char* text, int rc, bool withNumber = true) {
  std::string line = text;
  if (withNumber) line += std::to_string(rc);
  droma_daemon_zolme_trace(nullptr, 0, 1, line.c_str());
  std::abort();
}

std::string modeLine(int wait, const char* tail) {
  return std::string("Qel_ZOLME::ObtainLock-") + (wait ? "WAIT" : "NOWAIT") + tail;
}

}  // namespace

Qel_Lock::Qel_Lock() {
  if (int rc = pthread_mutex_init(&iv_mtxLock, nullptr)) {
    fail("Qel_ZOLME::CreateLock: pthread_mutex_init() failed: ", rc, false);
  }
  if (int rc = pthread_cond_init(&iv_cndLockFree, nullptr)) {
    fail("Qel_ZOLME::CreateLock: pthread_mutex_init() failed: ", rc, false);
  }
}

Qel_Lock::~Qel_Lock() {
  (void)pthread_cond_destroy(&iv_cndLockFree);
  (void)pthread_mutex_destroy(&iv_mtxLock);
}

int Qel_Lock::ObtainLock(int wait) {
  if (int rc = pthread_mutex_lock(&iv_mtxLock)) fail("Qel_ZOLME::ObtainLock: pthread_mutex_lock() failed: ", rc);
  bool busy = false;
  const pthread_t self = pthread_self();
  if (iv_uLockCount == 0) {
    iv_uLockCount = 1;
    iv_tidLockOwner = self;
    traceProgress(modeLine(wait, ": INITIAL LOCK GRANTED! [NO-WAITING-ON-CONDVAR]"));
  } else if (pthread_equal(iv_tidLockOwner, self)) {
    ++iv_uLockCount;
    traceProgress(modeLine(wait, ": RECURSIVE LOCK: ") + std::to_string(iv_uLockCount));
  } else if (wait) {
    traceProgress("Qel_ZOLME::ObtainLock-WAIT: INITIAL LOCK REQUESTED -- WAITING-ON-CONDVAR...");
    do {
      // The wait gives the mutex up while asleep and holds it again on return. The loop tests the
      // count again because wakeups can be spurious and because another thread can take the free
      // lock before the woken one runs.
      if (int rc = pthread_cond_wait(&iv_cndLockFree, &iv_mtxLock)) {
        fail("Qel_ZOLME::ObtainLock-WAIT: pthread_cond_wait() failed: ", rc);
      }
    } while (iv_uLockCount != 0);
    iv_uLockCount = 1;
    iv_tidLockOwner = self;
    traceProgress("Qel_ZOLME::ObtainLock-WAIT: INITIAL LOCK GRANTED! [AFTER-WAITING-ON-CONDVAR]");
  } else {
    traceProgress("Qel_ZOLME::ObtainLock-NOWAIT: BUSY!");
    busy = true;
  }
  if (int rc = pthread_mutex_unlock(&iv_mtxLock)) fail("Qel_ZOLME::ObtainLock: pthread_mutex_unlock() failed: ", rc);
  return busy ? 4 : 0;
}

int Qel_Lock::ReleaseLock() {
  if (int rc = pthread_mutex_lock(&iv_mtxLock)) fail("Qel_ZOLME::ReleaseLock: pthread_mutex_lock() failed: ", rc);
  if (iv_uLockCount == 0 || !pthread_equal(iv_tidLockOwner, pthread_self())) {
    droma_daemon_zolme_trace(nullptr, 0, 1, "Qel_ZOLME::ReleaseLock: NO LOCK HELD!");
    std::abort();
  }
  const unsigned before = iv_uLockCount--;
  if (iv_uLockCount == 0) {
    traceProgress("Qel_ZOLME::ReleaseLock: FINAL UNLOCK!");
  } else {
    // Prints the count from before this release: going from 3 holds to 2 traces 3, whereas
    // ObtainLock traces the count after its change.
    traceProgress("Qel_ZOLME::ReleaseLock: RECURSIVE UNLOCK: " + std::to_string(before));
  }
  // Decided while the mutex is still held; after the unlock another thread may already have
  // changed the count.
  const bool signal = iv_uLockCount == 0;
  if (int rc = pthread_mutex_unlock(&iv_mtxLock)) fail("Qel_ZOLME::ReleaseLock: pthread_mutex_unlock() failed: ", rc);
  if (signal) {
    if (int rc = pthread_cond_signal(&iv_cndLockFree)) fail("Qel_ZOLME::ReleaseLock: pthread_cond_signal() failed: ", rc);
  }
  return 0;
}

unsigned Qel_Lock::getLockCountForTest() {
  pthread_mutex_lock(&iv_mtxLock);
  unsigned n = iv_uLockCount;
  pthread_mutex_unlock(&iv_mtxLock);
  return n;
}
