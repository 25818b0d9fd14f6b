#include "platform/rmc/worker_pool.h"

#include <thread>
#include <vector>

namespace zq::wire {

bool WorkerPool::postOwned(uint64_t owner, std::function<void()> task, env::MonoTime deadline,
                           std::function<void()> expire) {
  std::unique_lock<std::mutex> lock(iv_mu);
  if (iv_draining && iv_workers == 0) return false;  // drained: nobody is left to run it
  // A task that finds a worker free never waits, so it does not count against the bound.
  const bool takenAtOnce = iv_tasks.size() < static_cast<size_t>(iv_idle) || iv_workers < iv_limit;
  if (owner != 0 && !takenAtOnce && iv_owned >= iv_maxOwned) return false;
  iv_tasks.push_back(Task{std::move(task), owner, deadline, std::move(expire)});
  iv_owned += owner != 0;
  // Each idle worker takes one queued task (a notified one counts as idle until it runs): more
  // tasks than that need a new worker, or a burst would queue behind the few that block.
  if (iv_tasks.size() > static_cast<size_t>(iv_idle) && iv_workers < iv_limit) {
    ++iv_workers;
    std::thread([this] { work(); }).detach();
  }
  // Woken once the lock is let go: the worker takes it first thing, and would wait for it again.
  const bool wake = iv_idle > 0;
  lock.unlock();
  if (wake) iv_cv.notify_one();
  return true;
}

size_t WorkerPool::cancel(uint64_t owner) {
  std::deque<Task> dropped;  // destroyed outside the lock: a task's captures may be heavy
  std::lock_guard<std::mutex> lock(iv_mu);
  for (auto it = iv_tasks.begin(); it != iv_tasks.end();) {
    if (it->owner != owner) {
      ++it;
      continue;
    }
    dropped.push_back(std::move(*it));
    it = iv_tasks.erase(it);
    --iv_owned;
  }
  return dropped.size();
}

void WorkerPool::expireDue(env::MonoTime now) {
  std::vector<Task> due;
  {
    std::lock_guard<std::mutex> lock(iv_mu);
    for (auto it = iv_tasks.begin(); it != iv_tasks.end();) {
      if (it->owner == 0 || it->deadline == env::MonoTime{} || it->deadline > now) {
        ++it;
        continue;
      }
      due.push_back(std::move(*it));
      it = iv_tasks.erase(it);
      --iv_owned;
    }
  }
  for (Task& t : due) {
    if (t.expire) t.expire();
  }
}

size_t WorkerPool::queuedOwned() {
  std::lock_guard<std::mutex> lock(iv_mu);
  return iv_owned;
}

void WorkerPool::work() {
  std::unique_lock<std::mutex> lock(iv_mu);
  for (;;) {
    if (iv_tasks.empty()) {
      if (iv_draining) break;
      ++iv_idle;
      bool woken = env::clock().waitFor(iv_cv, lock, std::chrono::seconds(30),
                                        [&] { return !iv_tasks.empty() || iv_draining; });
      --iv_idle;
      if (!woken) break;  // idle long enough
      continue;
    }
    Task task = std::move(iv_tasks.front());
    iv_tasks.pop_front();
    iv_owned -= task.owner != 0;
    lock.unlock();
    task.run();
    task = Task{};  // its captures go before the lock is taken again
    lock.lock();
  }
  --iv_workers;
  iv_done.notify_all();
}

void WorkerPool::drain() {
  std::unique_lock<std::mutex> lock(iv_mu);
  iv_draining = true;
  iv_cv.notify_all();
  iv_done.wait(lock, [&] { return iv_workers == 0; });
}

}  // namespace zq::wire
