// The growing worker pool: tasks that block never keep a later task from a worker while the
// pool is below its limit, even when the burst starts with idle workers.
#include "platform/rmc/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "testing/test_env.h"

namespace zq::wire {
namespace {

TEST(WorkerPool, ABurstOfBlockingTasksGetsAWorkerEach) {
  zq::testing::ScopedManualClock clock;
  WorkerPool pool(16);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int round = 0; round < 3; ++round) {
    // Idle workers left by the rounds before (they wait on the process clock when idle).
    for (int k = 0; k < 4; ++k) pool.post([released] { released.wait(); });
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    pool.post([&ran] { ran.set_value(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "round " << round;
  }
  release.set_value();
  pool.drain();
}


// Owned tasks queue up to the bound; an owner's queued tasks go at once; a task still queued at
// its deadline is answered by its expiry instead of running late.
TEST(WorkerPool, OwnedTasksAreBoundedCancelledAndExpired) {
  zq::testing::ScopedManualClock clock;
  WorkerPool pool(1, 3);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started;
  pool.post([&started, released] {
    started.set_value();
    released.wait();
  });
  started.get_future().wait();
  std::atomic<int> ran{0}, expired{0};
  const env::MonoTime soon = env::monoNow() + std::chrono::seconds(5);
  EXPECT_TRUE(pool.postOwned(7, [&] { ++ran; }));
  EXPECT_TRUE(pool.postOwned(7, [&] { ++ran; }));
  EXPECT_TRUE(pool.postOwned(8, [&] { ++ran; }, soon, [&] { ++expired; }));
  EXPECT_FALSE(pool.postOwned(9, [&] { ++ran; }));  // the bound: refused, not queued
  pool.post([&] { ++ran; });                          // the process's own work always queues
  EXPECT_EQ(pool.queuedOwned(), 3u);
  EXPECT_EQ(pool.cancel(7), 2u);
  pool.expireDue(env::monoNow());
  EXPECT_EQ(expired, 0);
  clock.advance(std::chrono::seconds(6));
  pool.expireDue(env::monoNow());
  EXPECT_EQ(expired, 1);
  EXPECT_EQ(pool.queuedOwned(), 0u);
  EXPECT_TRUE(pool.postOwned(9, [&] { ++ran; }));
  release.set_value();
  pool.drain();
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace zq::wire
