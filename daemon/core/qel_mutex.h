// Thin wrappers over the thread primitives every thread of the daemon uses: a mutex that
// remembers the thread that last acquired it, a read-write lock, a mutex with its own condition,
// a condition used with an outside mutex, and per-thread values.
//
// Threads: the wrappers add no locking of their own. A mutex's owner field is written by the
// thread that just acquired it and read by others for tracing only. Per-thread values are used by
// their own thread only.
// Invariants: the owner is recorded on every acquisition and never cleared by unlock. Timed
// waits measure time on the process clock (platform/cu/env.h), so tests can run them on a manual
// clock; deadlines are given as wall-clock times, as the callers compute them.
#pragma once

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <condition_variable>
#include <list>
#include <mutex>

class Qel_Mutex {
 public:
  enum Type { fast = 0, recursive = 1, errorcheck = 2 };

  // The default kind; cannot fail.
  Qel_Mutex();
  // A mutex of the given kind; a failed creation throws the platform's operation error.
  explicit Qel_Mutex(Type kind);
  virtual ~Qel_Mutex();
  Qel_Mutex(const Qel_Mutex&) = delete;
  Qel_Mutex& operator=(const Qel_Mutex&) = delete;

  // Locks (waiting) and records the caller as owner. Returns the system's result: 0, or for an
  // errorcheck mutex EDEADLK when the caller already holds it (nothing is then recorded).
  int lock();
  // Locks without waiting; records the caller only on success. 0 or EBUSY (EDEADLK: see lock).
  int trylock();
  void unlock();

  pthread_mutex_t* getMutex();
  // The thread that last acquired the mutex (0 before the first acquisition).
  pthread_t getThreadId() const { return _thread_id.load(std::memory_order_relaxed); }
  Type getType() const { return _kind; }

 protected:
  friend class Qel_SharedSynchronize;
  // The default kind runs on a standard mutex so that its condition waits can use the process
  // clock; Qel_Synchronize waits on it.
  std::mutex& stdMutex() { return _std; }
  void recordOwner();
  // After a condition wait gave the mutex back to the caller.
  void recordOwnerAgain() { _thread_id.store(pthread_self(), std::memory_order_relaxed); }

 private:
  Type _kind;
  std::mutex _std;                 // fast kind
  pthread_mutex_t _mutex;          // recursive and errorcheck kinds
  pthread_mutexattr_t _mutex_attr;
  std::atomic<pthread_t> _thread_id{0};
  std::atomic<int> _depth{0};      // acquisitions not yet released (for the destructor)
};

class Qel_RWLock {
 public:
  enum Type { _SHARED = 0, _EXCLUSIVE = 1 };

  Qel_RWLock();
  ~Qel_RWLock();
  Qel_RWLock(const Qel_RWLock&) = delete;
  Qel_RWLock& operator=(const Qel_RWLock&) = delete;

  // Read lock for _SHARED, write lock for every other value. Return the system's result.
  int lock(int mode);
  int trylock(int mode);
  void unlock();
  pthread_rwlock_t* getLock() { return &_rwlock; }
  pthread_t getThreadId() const { return _thread_id.load(std::memory_order_relaxed); }

 private:
  pthread_rwlock_t _rwlock;
  pthread_rwlockattr_t _rwlock_attr;
  std::atomic<pthread_t> _thread_id{0};
};

// A default mutex with its own condition. Usual pattern: lock, test the predicate, wait in a
// loop (or use the predicate forms), unlock; signal or broadcast while holding the mutex.
class Qel_Synchronize : public Qel_Mutex {
 public:
  Qel_Synchronize();
  ~Qel_Synchronize() override;

  void signal();
  void broadcast();
  // Waits with the object's own mutex held by the caller.
  void wait();
  // Waits until signalled or until the wall-clock deadline. 0 when signalled, ETIMEDOUT when the
  // deadline passed (at once for a past deadline); EINTR is passed on. Other results throw.
  int timedwait(const timespec* deadline);

  // Predicate forms (the mutex held): return once pred() holds; the timed form returns false when
  // the deadline passed with pred() still false.
  template <class Pred>
  void wait(Pred pred) {
    while (!pred()) wait();
  }
  template <class Pred>
  bool timedwait(const timespec* deadline, Pred pred) {
    while (!pred()) {
      if (timedwait(deadline) == ETIMEDOUT) return pred();
    }
    return true;
  }

 private:
  std::condition_variable _cond;
  // Counts signals, so that a wait ends on a signal even where the clock's own wait-up report
  // would miss it.
  std::atomic<uint64_t> _signals{0};
};

// A condition used with outside mutexes (of the default kind) that several waiters hold.
class Qel_SharedSynchronize {
 public:
  Qel_SharedSynchronize() = default;
  ~Qel_SharedSynchronize();
  Qel_SharedSynchronize(const Qel_SharedSynchronize&) = delete;
  Qel_SharedSynchronize& operator=(const Qel_SharedSynchronize&) = delete;

  // Waits on the condition with mutex, which the caller holds; remembers the mutex.
  void wait(Qel_Mutex& mutex);
  template <class Pred>
  void wait(Qel_Mutex& mutex, Pred pred) {
    while (!pred()) wait(mutex);
  }
  void signal();
  void broadcast();

 private:
  std::condition_variable_any _cond;
  pthread_mutex_t* _mutexPtr = nullptr;
};

// One value of type T per thread, created on its first use in that thread. A thread's value is
// released when the thread ends, or by the TSD's destructor for the destroying thread.
template <class T>
class TSD {
 public:
  TSD() {
    pthread_key_create(&_key, &TSD::release);
    pthread_setspecific(_key, nullptr);
  }
  ~TSD() {
    release(pthread_getspecific(_key));
    pthread_setspecific(_key, nullptr);
    pthread_key_delete(_key);
  }
  TSD(const TSD&) = delete;
  TSD& operator=(const TSD&) = delete;

 protected:
  T& value() {
    T* v = static_cast<T*>(pthread_getspecific(_key));
    if (v == nullptr) {
      v = new T();
      pthread_setspecific(_key, v);
    }
    return *v;
  }

 private:
  static void release(void* v) { delete static_cast<T*>(v); }
  pthread_key_t _key;
};

class TSD_Bool : public TSD<bool> {
 public:
  operator bool() { return value(); }
  operator unsigned() { return value() ? 1u : 0u; }
  bool operator=(bool b) { return value() = b; }
};

class TSD_List : public TSD<std::list<void*>> {
 public:
  std::list<void*>* operator->() { return &value(); }
};
