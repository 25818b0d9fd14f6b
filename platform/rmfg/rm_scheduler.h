// The framework's operation scheduler: named one-shot operations run at a time on one scheduler
// thread, ordered by time and then by insertion.
//
// A handle names one operation; it is an id, not an address, so removing an operation that has
// already run (or a handle of another scheduler) is harmless and simply reports "not pending".
// removeOperation never waits: a running operation is left to finish, and waitOperation waits
// until no operation of the given names is running (from inside an operation it does not wait
// for that operation itself).
//
// Threads: any thread; operations run on the scheduler thread with no scheduler lock held, so
// they may add and remove operations themselves.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/cu/env.h"

namespace qopl_rmf2v {

typedef struct rm_sched_op_s* RMOpHandle;  // null: no operation
typedef void (*RMSchedFn)(void*);

struct RMTime {
  zq::env::MonoTime when;
};

// The time seconds and milliseconds from now on the process clock.
RMTime RMGetFutureTime(unsigned seconds, unsigned milliseconds = 0);

class RMScheduler {
 public:
  RMScheduler();
  ~RMScheduler();
  RMScheduler(const RMScheduler&) = delete;
  RMScheduler& operator=(const RMScheduler&) = delete;

  // Schedules fn(arg) at when (now when already past); null after stop().
  RMOpHandle addOperation(const char* name, RMSchedFn fn, void* arg, const RMTime& when);
  // 0: removed before it ran; 1: not pending (ran, running or unknown).
  int removeOperation(RMOpHandle handle);
  bool isPending(RMOpHandle handle);
  // Waits until no operation named name (or any of names) is running.
  void waitOperation(const char* name);
  void waitOperation(const char* const* names, unsigned count);
  // Drops every pending operation, waits for a running one and ends the thread.
  void stop();

 private:
  struct Op {
    uint64_t id;
    std::string name;
    RMSchedFn fn;
    void* arg;
  };
  void loop();
  bool runningAny(const char* const* names, unsigned count);

  std::mutex iv_mu;
  std::condition_variable iv_cv;
  std::map<std::pair<zq::env::MonoTime, uint64_t>, Op> iv_queue;
  std::map<uint64_t, zq::env::MonoTime> iv_index;
  uint64_t iv_nextId = 1;
  bool iv_stop = false;
  bool iv_running = false;
  std::string iv_runningName;
  std::thread::id iv_threadId;
  std::thread iv_thread;
};

}  // namespace qopl_rmf2v
