// Qel_Lock: the engine lock. The engine takes no locks of its own; every caller that drives it
// (the bridge's engine thread, request threads running work items or diagnostics) obtains this
// lock first and releases it when its work item or sequence is done. The lock is recursive for
// its owner, can be asked for without waiting, and ends the process (trace line, abort) on any
// thread-library failure and on a release by a thread that does not hold it.
// Threads: any thread may call; the internal mutex is held only while the count and owner are
// read and changed, never while the engine runs.
// Invariants: the owner is meaningful only while the count is above 0; only the owner's final
// release signals a waiter, and a woken waiter checks the count again.
#pragma once

#include <pthread.h>

class Qel_Lock {
 public:
  Qel_Lock();
  ~Qel_Lock();
  Qel_Lock(const Qel_Lock&) = delete;
  Qel_Lock& operator=(const Qel_Lock&) = delete;

  // 0 when granted (first grant or re-entry); 4 when another thread holds it and `wait` is 0.
  // Any non-zero `wait` waits.
  int ObtainLock(int wait);
  // 0; a release without holding the lock ends the process.
  int ReleaseLock();

  // How often the owner holds the lock (0: free); for tests and diagnostics.
  unsigned getLockCountForTest();

 private:
  unsigned iv_uLockCount = 0;
  pthread_mutex_t iv_mtxLock;
  pthread_cond_t iv_cndLockFree;
  pthread_t iv_tidLockOwner{};
};
