// The operation scheduler on a manual clock: order, removal, stale handles, waiting for a
// running operation.
#include "platform/rmfg/rm_scheduler.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_env.h"

namespace qopl_rmf2v {
namespace {

// Collects the names of operations in the order they ran. mu guards ran, because add is called
// from the scheduler's thread while the test thread waits.
struct Log {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> ran;
  void add(const std::string& s) {
    std::lock_guard<std::mutex> lock(mu);
    ran.push_back(s);
    cv.notify_all();
  }
  // Waits in real time, not on the manual clock, and gives false after five seconds. Entries added
  // before the call count, since the predicate is tested first.
  bool waitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return ran.size() >= n; });
  }
};

struct Op {
  Log* log;
  std::string name;
  static void run(void* p) {
    auto* op = static_cast<Op*>(p);
    op->log->add(op->name);
  }
};

// Late is added first but due last, so time outranks insertion; A and B share a due time, so
// insertion decides between them. The clock steps of 2 and 4 seconds make 6: the first passes 1
// but not 5, the second passes 5.
TEST(SchedulerTest, RunsByTimeThenInsertionAndRemovedOperationsDoNotRun) {
  zq::testing::ScopedManualClock clock;
  Log log;
  // The scheduler is given bare pointers to these, so they are declared before it and outlive it.
  Op late{&log, "late"}, a{&log, "a"}, b{&log, "b"}, gone{&log, "gone"};
  RMScheduler s;
  s.addOperation("Late", Op::run, &late, RMGetFutureTime(5));
  RMOpHandle ha = s.addOperation("A", Op::run, &a, RMGetFutureTime(1));
  s.addOperation("B", Op::run, &b, RMGetFutureTime(1));
  RMOpHandle hg = s.addOperation("Gone", Op::run, &gone, RMGetFutureTime(1, 500));
  EXPECT_TRUE(s.isPending(ha));
  EXPECT_EQ(s.removeOperation(hg), 0);
  EXPECT_EQ(s.removeOperation(hg), 1);
  // The clock moves only once a waiter sleeps on it, so the step cannot come before the wait it is
  // meant to end.
  ASSERT_TRUE(clock.clock().awaitWaiters(1));
  clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(log.waitFor(2));
  EXPECT_EQ(s.removeOperation(ha), 1);  // ran: the stale handle is harmless
  EXPECT_EQ(log.ran, (std::vector<std::string>{"a", "b"}));
  ASSERT_TRUE(clock.clock().awaitWaiters(1));
  clock.advance(std::chrono::seconds(4));
  ASSERT_TRUE(log.waitFor(3));
  EXPECT_EQ(log.ran.back(), "late");
  s.stop();
  EXPECT_EQ(s.addOperation("After", Op::run, &a, RMGetFutureTime(0)), nullptr);
}

struct Blocking {
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, release = false;
  RMScheduler* s = nullptr;
  static void run(void* p) {
    auto* b = static_cast<Blocking*>(p);
    b->s->waitOperation("Slow");  // its own name, from inside: does not wait for itself
    std::unique_lock<std::mutex> lock(b->mu);
    b->started = true;
    b->cv.notify_all();
    b->cv.wait(lock, [&] { return b->release; });
  }
};

TEST(SchedulerTest, WaitOperationReturnsOnlyAfterTheRunningOperationEnded) {
  RMScheduler s;
  Blocking b;
  b.s = &s;
  s.addOperation("Slow", Blocking::run, &b, RMGetFutureTime(0));
  {
    std::unique_lock<std::mutex> lock(b.mu);
    // The waiter starts only when Slow is known to be running; earlier, waitOperation could find
    // nothing to wait for and return at once.
    ASSERT_TRUE(b.cv.wait_for(lock, std::chrono::seconds(5), [&] { return b.started; }));
  }
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    s.waitOperation("Slow");
    waited = true;
  });
  s.waitOperation("Other");  // not running: returns at once
  // release is still false here, so a true value could only mean that the wait ended early.
  EXPECT_FALSE(waited.load());
  {
    std::lock_guard<std::mutex> lock(b.mu);
    b.release = true;
    b.cv.notify_all();
  }
  waiter.join();
  EXPECT_TRUE(waited.load());
}

}  // namespace
}  // namespace qopl_rmf2v
