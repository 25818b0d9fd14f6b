#include "daemon/core/worker.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "daemon/core/res_base.h"
#include "testing/test_env.h"

namespace {

using std::chrono::seconds;

// Records what ran, in order, and lets the test wait (in real time, briefly) for it.
struct Log {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> events;
  void add(int e) {
    std::lock_guard<std::mutex> g(mu);
    events.push_back(e);
    cv.notify_all();
  }
  bool awaitCount(size_t n) {
    std::unique_lock<std::mutex> lk(mu);
    return cv.wait_for(lk, std::chrono::seconds(5), [&] { return events.size() >= n; });
  }
  std::vector<int> get() {
    std::lock_guard<std::mutex> g(mu);
    return events;
  }
};

struct Item : WorkBlock {
  Item(Log* l, int r) : log(l), reason(r) {}
  void doWork() override {
    log->add(reason);
    delete this;
  }
  int getReason() override { return reason; }
  WORK_TYPE getType() override { return RESWORK_TYPE; }
  Log* log;
  int reason;
};

struct Timer : TimeBlock {
  Timer(Log* l, int r, int secs) : TimeBlock(secs), log(l), reason(r) {}
  void doTime() override { log->add(reason); }
  void decRef(bool) override { ++released; }
  void upRef(bool) override { ++taken; }
  int getReason() override { return reason; }
  Log* log;
  int reason;
  int taken = 0;
  int released = 0;
};

class WorkerTest : public ::testing::Test {
 protected:
  zq::testing::ScopedManualClock clock;
  Log log;
  // Lets the worker reach its two-second wait, then lets the wait time out.
  void timeOutOnce() {
    ASSERT_TRUE(clock.clock().awaitWaiters(1));
    clock.advance(seconds(2));
  }
};

TEST_F(WorkerTest, RunsWorkItemsInArrivalOrder) {
  Worker w;
  for (int i = 1; i <= 5; ++i) w.scheduleWork(new Item(&log, i), false);
  ASSERT_TRUE(log.awaitCount(5));
  EXPECT_EQ(log.get(), (std::vector<int>{1, 2, 3, 4, 5}));
}

// A handler that lets an exception out (one that met a failed registry, say) does not end the
// worker: the items behind it run, the daemon's leave for that registry among them.
TEST_F(WorkerTest, AnItemThatThrowsLeavesTheWorkerRunning) {
  struct Throwing : WorkBlock {
    void doWork() override {
      std::unique_ptr<Throwing> gone(this);
      throw std::runtime_error("The registry store failed: read rows: file is not a database.");
    }
    int getReason() override { return 0; }
    WORK_TYPE getType() override { return RESWORK_TYPE; }
  };
  Worker w;
  w.scheduleWork(new Item(&log, 1), false);
  w.scheduleWork(new Throwing, false);
  w.scheduleWork(new Item(&log, 2), false);
  ASSERT_TRUE(log.awaitCount(2));
  EXPECT_EQ(log.get(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(w.isRunning());
}

TEST_F(WorkerTest, TimersFireOnlyWhenAWaitTimesOutAndInStartOrder) {
  Worker w;
  Timer a(&log, 10, 0), b(&log, 11, 0), later(&log, 12, 60);
  w.startTimer(&a, false);
  w.startTimer(&later, false);
  w.startTimer(&b, false);
  EXPECT_EQ(a.taken, 1);
  EXPECT_TRUE(log.get().empty());  // a zero-second timer does not fire at once
  timeOutOnce();
  ASSERT_TRUE(log.awaitCount(2));
  EXPECT_EQ(log.get(), (std::vector<int>{10, 11}));
  EXPECT_EQ(a.released, 0);  // firing leaves the reference to the handler
  EXPECT_TRUE(w.testTimer(&later, false));
  EXPECT_FALSE(w.testTimer(&a, false));
}

TEST_F(WorkerTest, ALockedTimerWaitsForUnlock) {
  Worker w;
  Timer t(&log, 20, 0);
  w.startTimer(&t, false);
  ASSERT_TRUE(w.testTimer(&t, true));
  timeOutOnce();
  timeOutOnce();  // the first pass has run by the time the worker waits again
  ASSERT_TRUE(clock.clock().awaitWaiters(1));
  EXPECT_TRUE(log.get().empty());
  w.unLockTimer(&t);
  clock.advance(seconds(2));
  ASSERT_TRUE(log.awaitCount(1));
}

TEST_F(WorkerTest, AStreamOfWorkDoesNotHoldTheTimersOff) {
  Worker w;
  Timer due(&log, 50, 2);
  w.startTimer(&due, false);
  ASSERT_TRUE(clock.clock().awaitWaiters(1));  // the worker runs and waits
  // Each step queues work before the wait can time out; the due timer still fires, ahead of
  // the work that came with the step it became due in.
  for (int step = 1; step <= 2; ++step) {
    clock.advance(seconds(1));
    w.scheduleWork(new Item(&log, step), false);
    ASSERT_TRUE(log.awaitCount(step == 1 ? 1 : 3)) << ::testing::PrintToString(log.get());
  }
  EXPECT_EQ(log.get(), (std::vector<int>{1, 50, 2}));
}

// A clock whose monotonic time runs while the time of day stands still, as a scaled real clock
// looks over a short span (ZQ_TIME_SCALE shortens monotonic time only).
class MonotonicOnlyClock : public zq::env::Clock {
 public:
  zq::env::MonoTime monoNow() override { return inner.monoNow(); }
  zq::env::WallTime wallNow() override { return wall; }
  void sleepFor(zq::env::Duration d) override { inner.sleepFor(d); }
  bool waitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, zq::env::MonoTime d) override {
    return inner.waitUntil(cv, lk, d);
  }
  bool waitUntilPred(std::condition_variable& cv, std::unique_lock<std::mutex>& lk, zq::env::MonoTime d,
                     const std::function<bool()>& pred) override {
    return inner.waitUntilPred(cv, lk, d, pred);
  }
  zq::env::ManualClock inner;
  zq::env::WallTime wall = zq::env::WallTime(std::chrono::seconds(1767225600));
};

TEST(WorkerClock, TimerExpiriesFollowTheMonotonicTimeNotTheTimeOfDay) {
  MonotonicOnlyClock clock;
  zq::env::Clock* previous = zq::env::setClockForTest(&clock);
  Log log;
  {
    Worker w;
    Timer settle(&log, 40, 20), later(&log, 41, 60);
    w.startTimer(&settle, false);
    w.startTimer(&later, false);
    for (int i = 0; i < 10; ++i) {  // 20 s of monotonic time in steps of the worker's wait
      ASSERT_TRUE(clock.inner.awaitWaiters(1));
      clock.inner.advance(seconds(2));
    }
    ASSERT_TRUE(log.awaitCount(1));
    EXPECT_EQ(log.get(), std::vector<int>{40});
    EXPECT_TRUE(w.testTimer(&later, false));
    // A timer set again is measured from now.
    ASSERT_TRUE(w.testTimer(&later, true));
    later.setTime(4);
    w.unLockTimer(&later);
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(clock.inner.awaitWaiters(1));
      clock.inner.advance(seconds(2));
    }
    ASSERT_TRUE(log.awaitCount(2));
    EXPECT_EQ(log.get(), (std::vector<int>{40, 41}));
  }
  zq::env::setClockForTest(previous);
}

TEST_F(WorkerTest, CancelReleasesOnlyAStartedTimer) {
  Worker w;
  Timer t(&log, 30, 60);
  w.cancelTimer(&t, false);  // never started
  EXPECT_EQ(t.released, 0);
  w.startTimer(&t, false);
  w.cancelTimer(&t, false);
  EXPECT_EQ(t.released, 1);
  w.cancelTimer(&t, false);
  EXPECT_EQ(t.released, 1);
  EXPECT_FALSE(w.testTimer(&t, false));
}

// Among many started timers, cancelling some (one started twice, once) leaves the others to fire
// in the order they were started; the twice-started one stays started until cancelled again.
TEST_F(WorkerTest, CancelledTimersAmongManyLeaveTheOthersInStartOrder) {
  Worker w;
  std::vector<std::unique_ptr<Timer>> timers;
  for (int i = 0; i < 100; ++i) timers.push_back(std::make_unique<Timer>(&log, i, 0));
  for (auto& t : timers) w.startTimer(t.get(), false);
  Timer& twice = *timers[50];
  w.startTimer(&twice, false);  // started again: it stands at the end too
  std::vector<int> expected;
  for (int i = 0; i < 100; ++i) {
    if (i % 3 == 0) {
      w.cancelTimer(timers[i].get(), false);
      EXPECT_FALSE(w.testTimer(timers[i].get(), false));
      EXPECT_EQ(timers[i]->released, 1);
    } else if (i != 50) {
      expected.push_back(i);
    }
  }
  w.cancelTimer(&twice, false);
  EXPECT_TRUE(w.testTimer(&twice, false));
  expected.push_back(50);
  timeOutOnce();
  ASSERT_TRUE(log.awaitCount(expected.size()));
  EXPECT_EQ(log.get(), expected);
  for (int i : expected) EXPECT_FALSE(w.testTimer(timers[i].get(), false));
}

// A model object whose destructor cancels its other timer, as resources do.
struct TimedObject : ResBase {
  TimedObject(Worker* w, bool* gone) : worker(w), destroyed(gone), other(60, this) {}
  ~TimedObject() override {
    worker->cancelTimer(&other, true);
    *destroyed = true;
  }
  Worker* worker;
  bool* destroyed;
  ResTime other;
};

TEST_F(WorkerTest, CancellingTheLastReferenceMayCallBackIntoTheWorker) {
  Worker w;
  bool destroyed = false;
  auto* object = new TimedObject(&w, &destroyed);
  ResTime timer(60, object);
  w.startTimer(&timer, false);
  object->setDeleteMe(true);
  w.cancelTimer(&timer, false);  // drops the last reference: the object goes
  EXPECT_TRUE(destroyed);
}

TEST_F(WorkerTest, ResWorkRunsTheObjectsHandlerAndReleasesItsReference) {
  struct Counting : ResBase {
    void doWork(ResWork* wk) override { reasons.push_back(wk->reason); }
    std::vector<int> reasons;
  } object;
  Worker w;
  w.scheduleWork(new ResWork(&object, 7), false);
  w.scheduleWork(new Item(&log, 1), false);
  ASSERT_TRUE(log.awaitCount(1));
  EXPECT_EQ(object.reasons, std::vector<int>{7});
  EXPECT_EQ(object.getRefCt(), 0u);
}

TEST(IntervalHitter, LimitsHitsToOnePerInterval) {
  zq::testing::ScopedManualClock clock;
  IntervalHitter h(60);
  EXPECT_EQ(h.remaining_secs_to_hit(), 0);
  EXPECT_TRUE(h.hit());
  clock.advance(seconds(10));
  EXPECT_FALSE(h.hit());
  EXPECT_EQ(h.remaining_secs_to_hit(), 50);
  clock.advance(seconds(50));
  EXPECT_TRUE(h.hit());
  IntervalHitter always(0);
  EXPECT_TRUE(always.hit());
  EXPECT_TRUE(always.hit());
  EXPECT_EQ(always.remaining_secs_to_hit(), 0);
}

}  // namespace
