/*
 * Locks, waits and wakes threads through pthread and standard primitives while noting which thread
 * last took each lock. A fast mutex runs on _std and the other kinds on _mutex, so the mutex code
 * branches on _kind. Successful acquisitions go through recordOwner, which also raises a depth
 * that unlock lowers. Qel_Synchronize ends a wait when its signal count changes, while
 * Qel_SharedSynchronize keeps no count, so its callers must recheck their condition. Condition
 * waits need the mutex held on entry and return with it held.
 */
#include "daemon/core/qel_mutex.h"

#include <errno.h>

#include <chrono>

#include "daemon/core/oper_error.h"
#include "platform/cu/env.h"

namespace {

// An adapter that lets condition_variable_any wait on a default-kind mutex already held.
struct HeldLock {
  std::mutex& m;
  void lock() { m.lock(); }
  void unlock() { m.unlock(); }
};

}  // namespace

Qel_Mutex::Qel_Mutex() : _kind(fast) {}

Qel_Mutex::Qel_Mutex(Type kind) : _kind(kind) {
  // The pthread members stay uninitialised for the fast kind, so the destructor and getMutex test
  // _kind before using them.
  if (kind == fast) return;
  pthread_mutexattr_init(&_mutex_attr);
  pthread_mutexattr_settype(&_mutex_attr,
                            kind == recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_ERRORCHECK);
  int rc = pthread_mutex_init(&_mutex, &_mutex_attr);
  if (rc != 0) {
    // A constructor that throws gets no destructor call, so the attribute is released here.
    pthread_mutexattr_destroy(&_mutex_attr);
    throwOperError("Qel_Mutex::Qel_Mutex", __LINE__, __FILE__, "pthread_mutex_init", rc);
  }
}

Qel_Mutex::~Qel_Mutex() {
  // Only the holder may release a mutex, so a mutex still held is released only when the
  // destroying thread is the one that took it.
  if (getThreadId() != 0 && pthread_equal(getThreadId(), pthread_self())) {
    while (_depth.load() > 0) unlock();
  }
  if (_kind != fast) {
    pthread_mutex_destroy(&_mutex);
    pthread_mutexattr_destroy(&_mutex_attr);
  }
}

void Qel_Mutex::recordOwner() {
  _thread_id.store(pthread_self(), std::memory_order_relaxed);
  _depth.fetch_add(1);
}

int Qel_Mutex::lock() {
  int rc = 0;
  if (_kind == fast) {
    _std.lock();
  } else {
    rc = pthread_mutex_lock(&_mutex);
  }
  if (rc == 0) recordOwner();
  return rc;
}

int Qel_Mutex::trylock() {
  int rc;
  if (_kind == fast) {
    rc = _std.try_lock() ? 0 : EBUSY;
  } else {
    rc = pthread_mutex_trylock(&_mutex);
  }
  if (rc == 0) recordOwner();
  return rc;
}

void Qel_Mutex::unlock() {
  if (_kind == fast) {
    _depth.fetch_sub(1);
    _std.unlock();
    return;
  }
  // A refused unlock, such as EPERM when the caller does not hold an errorcheck mutex, leaves the
  // depth as it was.
  if (pthread_mutex_unlock(&_mutex) == 0) _depth.fetch_sub(1);
}

pthread_mutex_t* Qel_Mutex::getMutex() { return _kind == fast ? _std.native_handle() : &_mutex; }

// ---- read-write lock ----

Qel_RWLock::Qel_RWLock() {
  pthread_rwlockattr_init(&_rwlock_attr);
  pthread_rwlock_init(&_rwlock, &_rwlock_attr);
}

Qel_RWLock::~Qel_RWLock() {
  pthread_rwlock_destroy(&_rwlock);
  pthread_rwlockattr_destroy(&_rwlock_attr);
}

int Qel_RWLock::lock(int mode) {
  int rc = mode == _SHARED ? pthread_rwlock_rdlock(&_rwlock) : pthread_rwlock_wrlock(&_rwlock);
  if (rc == 0) _thread_id.store(pthread_self(), std::memory_order_relaxed);
  return rc;
}

int Qel_RWLock::trylock(int mode) {
  int rc = mode == _SHARED ? pthread_rwlock_tryrdlock(&_rwlock) : pthread_rwlock_trywrlock(&_rwlock);
  if (rc == 0) _thread_id.store(pthread_self(), std::memory_order_relaxed);
  return rc;
}

void Qel_RWLock::unlock() { pthread_rwlock_unlock(&_rwlock); }

// ---- mutex with condition ----

Qel_Synchronize::Qel_Synchronize() = default;

Qel_Synchronize::~Qel_Synchronize() { _cond.notify_all(); }

void Qel_Synchronize::signal() {
  // Raised before the notify, since a woken waiter that still saw its starting count would sleep
  // again.
  ++_signals;
  _cond.notify_one();
}

void Qel_Synchronize::broadcast() {
  ++_signals;
  _cond.notify_all();
}

void Qel_Synchronize::wait() {
  // Adopts the caller's hold without locking again; release() below keeps the destructor from
  // unlocking it.
  std::unique_lock<std::mutex> lk(stdMutex(), std::adopt_lock);
  uint64_t start = _signals.load();
  _cond.wait(lk, [&] { return _signals.load() != start; });
  lk.release();
  // Other threads may have taken the mutex meanwhile, so the owner is stored again; the wait left
  // this caller's depth counted.
  recordOwnerAgain();
}

int Qel_Synchronize::timedwait(const timespec* deadline) {
  if (deadline == nullptr || deadline->tv_nsec < 0 || deadline->tv_nsec >= 1000000000L) {
    throwOperError("Qel_Synchronize::timedwait", __LINE__, __FILE__, "pthread_cond_timedwait",
                   EINVAL);
  }
  auto wallDeadline = zq::env::WallTime(std::chrono::duration_cast<zq::env::WallTime::duration>(
      std::chrono::seconds(deadline->tv_sec) + std::chrono::nanoseconds(deadline->tv_nsec)));
  auto& clock = zq::env::clock();
  // Adds the wall time left to the monotonic clock, so a later wall clock change does not move the
  // deadline: due at 1000.5 s, with 998 s wall and 50 s monotonic, it becomes 52.5 s.
  auto monoDeadline = clock.monoNow() + (wallDeadline - clock.wallNow());
  std::unique_lock<std::mutex> lk(stdMutex(), std::adopt_lock);
  uint64_t start = _signals.load();
  bool signalled = clock.waitUntil(_cond, lk, monoDeadline, [&] { return _signals.load() != start; });
  lk.release();
  recordOwnerAgain();
  return signalled ? 0 : ETIMEDOUT;
}

// ---- condition with an outside mutex ----

Qel_SharedSynchronize::~Qel_SharedSynchronize() { _cond.notify_all(); }

void Qel_SharedSynchronize::wait(Qel_Mutex& mutex) {
  _mutexPtr = mutex.getMutex();
  if (mutex.getType() == Qel_Mutex::fast) {
    HeldLock held{mutex.stdMutex()};
    _cond.wait(held);
    mutex.recordOwnerAgain();
  } else {
    // A typed mutex of this wrapper: wait through its own lock and unlock calls.
    struct Typed {
      Qel_Mutex& m;
      void lock() { (void)m.lock(); }
      void unlock() { m.unlock(); }
    } typed{mutex};
    // The wait gives up one level through unlock(), so a recursive mutex must be held exactly once
    // here.
    _cond.wait(typed);
  }
}

void Qel_SharedSynchronize::signal() { _cond.notify_one(); }
void Qel_SharedSynchronize::broadcast() { _cond.notify_all(); }
