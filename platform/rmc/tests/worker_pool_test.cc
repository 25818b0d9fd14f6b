// The growing worker pool: tasks that block never keep a later task from a worker while the
// pool is below its limit, even when the burst starts with idle workers.
#include "platform/rmc/worker_pool.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace zq::wire
