// A pool of worker threads that grows on demand: a task runs on an idle worker, or on a new one
// while fewer than `limit` exist, else waits in order. Tasks may block for long (calls that wait
// for other processes), so the pool keeps many threads rather than few; idle workers end after a
// while.
//
// Threads: post() from any thread; drain() waits until every task ran and every worker ended
// (tasks posted meanwhile run too; once drained, post() drops its task).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace zq::wire {

class WorkerPool {
 public:
  explicit WorkerPool(int limit) : iv_limit(limit) {}
  ~WorkerPool() { drain(); }
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void post(std::function<void()> task);
  // Stops taking new workers' idle time into account and waits for all tasks and workers.
  void drain();

 private:
  void work();

  std::mutex iv_mu;
  std::condition_variable iv_cv, iv_done;
  std::deque<std::function<void()>> iv_tasks;
  int iv_limit;
  int iv_workers = 0;
  int iv_idle = 0;
  bool iv_draining = false;
};

}  // namespace zq::wire
