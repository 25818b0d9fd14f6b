#include "platform/rmc/worker_pool.h"

#include <thread>

#include "platform/cu/env.h"

namespace zq::wire {

void WorkerPool::post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(iv_mu);
  if (iv_draining && iv_workers == 0) return;  // drained: nobody is left to run it
  iv_tasks.push_back(std::move(task));
  // Each idle worker takes one queued task (a notified one counts as idle until it runs): more
  // tasks than that need a new worker, or a burst would queue behind the few that block.
  if (iv_tasks.size() > static_cast<size_t>(iv_idle) && iv_workers < iv_limit) {
    ++iv_workers;
    std::thread([this] { work(); }).detach();
  }
  if (iv_idle > 0) iv_cv.notify_one();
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
    auto task = std::move(iv_tasks.front());
    iv_tasks.pop_front();
    lock.unlock();
    task();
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
