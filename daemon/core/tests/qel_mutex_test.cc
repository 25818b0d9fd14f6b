/*
 * Checks the locking wrappers and the per-thread values by their return codes and by what a second
 * thread sees. Ownership is probed from a helper thread that is joined before its result is read,
 * so the results need no lock of their own. The wait tests change the shared state under the mutex
 * that the waiter holds when it tests its condition. Deadlines are computed from the wall time of
 * a manual clock, so time-outs need no real waiting.
 */
#include "daemon/core/qel_mutex.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <thread>

#include "platform/cu/env.h"
#include "testing/test_env.h"

namespace {

TEST(QelMutex, TrylockOnHeldMutexIsBusyAndKeepsTheHolder) {
  for (auto kind : {Qel_Mutex::fast, Qel_Mutex::recursive, Qel_Mutex::errorcheck}) {
    Qel_Mutex m(kind);
    ASSERT_EQ(m.lock(), 0);
    pthread_t holder = pthread_self();
    int rc = -1;
    // The attempt has to come from another thread, since the recursive kind would grant it to its
    // holder. The failed attempt must not overwrite the recorded thread id.
    std::thread([&] { rc = m.trylock(); }).join();
    EXPECT_EQ(rc, EBUSY) << kind;
    EXPECT_TRUE(pthread_equal(m.getThreadId(), holder)) << kind;
    m.unlock();
  }
}

TEST(QelMutex, RecursiveNeedsTwoUnlocksAndErrorcheckReportsDeadlock) {
  Qel_Mutex r(Qel_Mutex::recursive);
  ASSERT_EQ(r.lock(), 0);
  ASSERT_EQ(r.lock(), 0);
  // One of the two levels is still held, so the helper below gets EBUSY; after the second unlock
  // it gets 0.
  r.unlock();
  int rc = -1;
  std::thread([&] { rc = r.trylock(); }).join();
  EXPECT_EQ(rc, EBUSY);
  r.unlock();
  std::thread([&] {
    rc = r.trylock();
    // The helper gives the mutex back before it ends, or r would be destroyed while held by a
    // finished thread.
    if (rc == 0) r.unlock();
  }).join();
  EXPECT_EQ(rc, 0);

  Qel_Mutex e(Qel_Mutex::errorcheck);
  ASSERT_EQ(e.lock(), 0);
  EXPECT_EQ(e.lock(), EDEADLK);
  // The refused second lock took nothing, so one unlock is enough.
  e.unlock();
}

TEST(QelMutex, DestroyingAMutexItsThreadHoldsReleasesIt) {
  auto* m = new Qel_Mutex(Qel_Mutex::errorcheck);
  ASSERT_EQ(m->lock(), 0);
  delete m;  // must neither hang nor complain
}

TEST(QelRWLock, ReadersShareWritersExclude) {
  Qel_RWLock l;
  ASSERT_EQ(l.lock(Qel_RWLock::_SHARED), 0);
  int rc = -1;
  std::thread([&] {
    rc = l.trylock(Qel_RWLock::_SHARED);
    if (rc == 0) l.unlock();
  }).join();
  EXPECT_EQ(rc, 0);
  std::thread([&] { rc = l.trylock(7); }).join();  // any non-zero mode is a write
  EXPECT_EQ(rc, EBUSY);
  l.unlock();
}

TEST(QelSynchronize, TimedwaitWithPastDeadlineTimesOutAtOnce) {
  zq::testing::ScopedManualClock clock;
  Qel_Synchronize s;
  s.lock();
  timespec past{static_cast<time_t>(zq::env::wallSeconds() - 5), 0};
  EXPECT_EQ(s.timedwait(&past), ETIMEDOUT);
  s.unlock();
}

TEST(QelSynchronize, TimedwaitEndsWhenTheClockPassesTheDeadline) {
  zq::testing::ScopedManualClock clock;
  Qel_Synchronize s;
  int rc = -1;
  std::thread waiter([&] {
    s.lock();
    timespec deadline{static_cast<time_t>(zq::env::wallSeconds() + 30), 0};
    rc = s.timedwait(&deadline);
    s.unlock();
  });
  // The clock may move only once the waiter is waiting. If it moved earlier, the deadline would be
  // computed from the advanced time, nothing would advance the clock again, and the join would
  // hang.
  ASSERT_TRUE(clock.clock().awaitWaiters(1));
  clock.advance(std::chrono::seconds(31));
  waiter.join();
  EXPECT_EQ(rc, ETIMEDOUT);
}

TEST(QelSynchronize, PredicateWaitsIgnoreWakeUpsUntilTheConditionHolds) {
  Qel_Synchronize s;
  int stage = 0;
  std::thread waiter([&] {
    s.lock();
    // Stage 1 wakes the waiter in vain. If the thread starts after both broadcasts, it finds stage
    // 2 at once and does not wait for a lost wake-up.
    s.wait([&] { return stage == 2; });
    stage = 3;
    s.unlock();
  });
  for (int i = 1; i <= 2; ++i) {
    s.lock();
    stage = i;
    s.broadcast();
    s.unlock();
  }
  waiter.join();
  EXPECT_EQ(stage, 3);
}

TEST(QelSharedSynchronize, WaitsWithAnOutsideMutex) {
  Qel_Mutex m;
  Qel_SharedSynchronize cv;
  bool ready = false;
  std::thread waiter([&] {
    m.lock();
    cv.wait(m, [&] { return ready; });
    m.unlock();
  });
  m.lock();
  ready = true;
  cv.broadcast();
  m.unlock();
  waiter.join();
  EXPECT_TRUE(ready);
}

TEST(TSD, EachThreadStartsWithItsOwnValue) {
  TSD_Bool flag;
  TSD_List list;
  flag = true;
  list->push_back(&flag);
  // Both start with values the new thread must replace, so false and 0 prove that it read its own
  // fresh copies.
  bool other = true;
  size_t otherSize = 99;
  std::thread([&] {
    other = flag;
    otherSize = list->size();
    flag = true;
  }).join();
  EXPECT_FALSE(other);
  EXPECT_EQ(otherSize, 0u);
  EXPECT_TRUE(static_cast<bool>(flag));
  EXPECT_EQ(static_cast<unsigned>(flag), 1u);
  EXPECT_EQ(list->size(), 1u);
}

}  // namespace
