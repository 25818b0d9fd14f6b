// A pool of worker threads that grows on demand: a task runs on an idle worker, or on a new one
// while fewer than `limit` exist, else waits in order. Tasks may block for long (calls that wait
// for other processes), so the pool keeps many threads rather than few; idle workers end after a
// while.
//
// A task may belong to an owner (a connection, by a non-zero number): the owner's queued tasks
// can be cancelled at once, and owned tasks queue only up to `maxOwnedQueued` in all, so that a
// flood of requests cannot grow the queue without bound. An owned task may carry a deadline and
// an expiry: a task still queued at its deadline is taken out and its expiry runs instead
// (expireDue), so that its requester hears of it in time. Tasks without owner (the process's
// own work) always queue.
//
// Threads: post(), cancel(), expireDue() from any thread; drain() waits until every task ran and
// every worker ended (tasks posted meanwhile run too; once drained, post() drops its task).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>

#include "platform/cu/env.h"

namespace zq::wire {

class WorkerPool {
 public:
  explicit WorkerPool(int limit, size_t maxOwnedQueued = 4096) : iv_limit(limit), iv_maxOwned(maxOwnedQueued) {}
  ~WorkerPool() { drain(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> task) { (void)postOwned(0, std::move(task)); }
  // False (the task dropped) when it belongs to an owner and as many owned tasks already queue.
  bool postOwned(uint64_t owner, std::function<void()> task, env::MonoTime deadline = {},
                 std::function<void()> expire = {});
  // Drops the queued tasks of an owner (tasks running are left alone); how many.
  size_t cancel(uint64_t owner);
  // Takes out the queued tasks whose deadline is before `now` and runs their expiry here.
  void expireDue(env::MonoTime now);
  size_t queuedOwned();
  // Stops taking new workers' idle time into account and waits for all tasks and workers.
  void drain();

 private:
  struct Task {
    std::function<void()> run;
    uint64_t owner = 0;
    env::MonoTime deadline{};
    std::function<void()> expire;
  };
  void work();

  std::mutex iv_mu;
  std::condition_variable iv_cv, iv_done;
  std::deque<Task> iv_tasks;
  int iv_limit;
  size_t iv_maxOwned;
  size_t iv_owned = 0;  // owned tasks in iv_tasks
  int iv_workers = 0;
  int iv_idle = 0;
  bool iv_draining = false;
};

}  // namespace zq::wire
