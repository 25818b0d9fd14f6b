/*
 * Pending operations sit in two maps guarded by one mutex: a queue keyed by due time and id, which
 * the loop takes from the front, and an index from id to due time, through which a handle finds
 * its queue entry. Both maps change together under the lock. One condition variable serves the
 * loop and the callers of waitOperation, so changes notify all of them and each rechecks its own
 * condition.
 */
#include "platform/rmfg/rm_scheduler.h"

#include <cstdio>
#include <cstring>
#include <exception>

namespace qopl_rmf2v {

RMTime RMGetFutureTime(unsigned seconds, unsigned milliseconds) {
  return RMTime{zq::env::monoNow() + std::chrono::seconds(seconds) + std::chrono::milliseconds(milliseconds)};
}

RMScheduler::RMScheduler() { iv_thread = std::thread([this] { loop(); }); }

RMScheduler::~RMScheduler() { stop(); }

RMOpHandle RMScheduler::addOperation(const char* name, RMSchedFn fn, void* arg, const RMTime& when) {
  if (!fn) return nullptr;
  std::lock_guard<std::mutex> lock(iv_mu);
  if (iv_stop) return nullptr;
  // Ids start at 1, so a handle is never null; with equal due times, id 4 runs before id 5.
  uint64_t id = iv_nextId++;
  iv_queue.emplace(std::make_pair(when.when, id), Op{id, name ? name : "", fn, arg});
  iv_index[id] = when.when;
  iv_cv.notify_all();
  return reinterpret_cast<RMOpHandle>(static_cast<uintptr_t>(id));
}

int RMScheduler::removeOperation(RMOpHandle handle) {
  uint64_t id = reinterpret_cast<uintptr_t>(handle);
  std::lock_guard<std::mutex> lock(iv_mu);
  auto it = iv_index.find(id);
  if (it == iv_index.end()) return 1;
  iv_queue.erase({it->second, id});
  iv_index.erase(it);
  iv_cv.notify_all();
  return 0;
}

bool RMScheduler::isPending(RMOpHandle handle) {
  std::lock_guard<std::mutex> lock(iv_mu);
  return iv_index.count(reinterpret_cast<uintptr_t>(handle)) != 0;
}

// The caller holds iv_mu. On the scheduler thread the answer is false, since an operation waiting
// for its own name would never return.
bool RMScheduler::runningAny(const char* const* names, unsigned count) {
  if (!iv_running || std::this_thread::get_id() == iv_threadId) return false;
  for (unsigned k = 0; k < count; ++k) {
    if (names[k] && iv_runningName == names[k]) return true;
  }
  return false;
}

void RMScheduler::waitOperation(const char* name) { waitOperation(&name, 1); }

void RMScheduler::waitOperation(const char* const* names, unsigned count) {
  std::unique_lock<std::mutex> lock(iv_mu);
  // Real-time wait: the running operation ends on its own, the clock does not end it.
  iv_cv.wait(lock, [&] { return !runningAny(names, count); });
}

void RMScheduler::stop() {
  {
    std::unique_lock<std::mutex> lock(iv_mu);
    iv_stop = true;
    iv_queue.clear();
    iv_index.clear();
    iv_cv.notify_all();
  }
  if (iv_thread.joinable()) {
    if (iv_thread.get_id() == std::this_thread::get_id()) iv_thread.detach();
    else iv_thread.join();
  }
}

void RMScheduler::loop() {
  std::unique_lock<std::mutex> lock(iv_mu);
  iv_threadId = std::this_thread::get_id();
  while (!iv_stop) {
    if (iv_queue.empty()) {
      iv_cv.wait(lock);
      continue;
    }
    auto first = iv_queue.begin();
    zq::env::MonoTime due = first->first.first;
    if (zq::env::monoNow() < due) {
      // A notify can end this wait early, so the loop starts over and picks up an earlier
      // operation or a stop.
      zq::env::clock().waitUntil(iv_cv, lock, due);
      continue;
    }
    Op op = std::move(first->second);
    iv_queue.erase(first);
    // Gone from both maps before it runs: from here removeOperation returns 1 and isPending false.
    iv_index.erase(op.id);
    iv_running = true;
    iv_runningName = op.name;
    lock.unlock();
    // An exception leaving the thread function would terminate the process.
    try {
      op.fn(op.arg);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "scheduled operation %s failed: %s\n", op.name.c_str(), e.what());
    } catch (...) {
      std::fprintf(stderr, "scheduled operation %s failed\n", op.name.c_str());
    }
    lock.lock();
    iv_running = false;
    iv_runningName.clear();
    iv_cv.notify_all();
  }
}

}  // namespace qopl_rmf2v
