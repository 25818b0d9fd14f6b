// The engine lock: recursion for its owner, busy without waiting, waiting until the final
// release, and the fatal ends of misuse.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/qel_lock.h"
#include "engine/dv/qel_trace.h"

namespace {

// The tests watch the lock through its trace texts as well as its return codes. The LockTest
// fixture empties the shared trace list and installs capture as the sink, and its destructor takes
// the sink out again. capture stores each text and raises gWaiting once a thread reports that it
// is about to wait, which lets a test go on at that point without sleeping for a guessed time.
std::mutex gTraceMutex;
std::vector<std::string> gTraces;
std::atomic<bool> gWaiting{false};
// Runs on whichever thread traces, so the list is changed under a mutex; gWaiting is atomic
// because the test polls it without that mutex.
void capture(IString*, unsigned, unsigned, const char* text) {
  std::lock_guard<std::mutex> g(gTraceMutex);
  gTraces.emplace_back(text);
  if (std::string(text).find("WAITING-ON-CONDVAR...") != std::string::npos) gWaiting = true;
}

class LockTest : public ::testing::Test {
 protected:
  LockTest() {
    gTraces.clear();
    gWaiting = false;
    qelInstallTraceSink(&capture);
  }
  ~LockTest() override { qelInstallTraceSink(nullptr); }
  Qel_Lock lock;
};

TEST_F(LockTest, OwnerReentersAndReleasesStepByStep) {
  EXPECT_EQ(lock.ObtainLock(1), 0);
  EXPECT_EQ(lock.ObtainLock(0), 0);
  EXPECT_EQ(lock.getLockCountForTest(), 2u);
  EXPECT_EQ(lock.ReleaseLock(), 0);
  EXPECT_EQ(lock.ReleaseLock(), 0);
  EXPECT_EQ(lock.getLockCountForTest(), 0u);
  const std::vector<std::string> want = {
      "Qel_ZOLME::ObtainLock-WAIT: INITIAL LOCK GRANTED! [NO-WAITING-ON-CONDVAR]",
      "Qel_ZOLME::ObtainLock-NOWAIT: RECURSIVE LOCK: 2",
      "Qel_ZOLME::ReleaseLock: RECURSIVE UNLOCK: 2",
      "Qel_ZOLME::ReleaseLock: FINAL UNLOCK!"};
  EXPECT_EQ(gTraces, want);
}

TEST_F(LockTest, OtherThreadIsBusyWithoutWaitingAndBlocksWithWaiting) {
  ASSERT_EQ(lock.ObtainLock(1), 0);
  int busy = -1;
  // The attempt needs a thread of its own: the owner would be granted a recursive lock instead of
  // 4. The join makes busy readable afterwards.
  std::thread([&] { busy = lock.ObtainLock(0); }).join();
  EXPECT_EQ(busy, 4);
  EXPECT_EQ(lock.getLockCountForTest(), 1u);

  std::atomic<bool> granted{false};
  std::atomic<bool> released{false};
  std::thread waiter([&] {
    EXPECT_EQ(lock.ObtainLock(2), 0);
    // The owner's final release came first.
    EXPECT_TRUE(released.load());
    granted = true;
    EXPECT_EQ(lock.ReleaseLock(), 0);
  });
  // The waiter announces that it waits before it sleeps on the condition.
  while (!gWaiting.load()) std::this_thread::yield();
  EXPECT_FALSE(granted.load());
  // The count goes from 1 to 2 and back to 1, so this release is not the final one and the waiter
  // must stay blocked.
  ASSERT_EQ(lock.ObtainLock(1), 0);  // the owner may still re-enter
  EXPECT_EQ(lock.ReleaseLock(), 0);
  EXPECT_FALSE(granted.load());
  // Set before the final release, because the waiter may run at once and checks this flag first.
  released = true;
  EXPECT_EQ(lock.ReleaseLock(), 0);
  waiter.join();
  EXPECT_TRUE(granted.load());
  EXPECT_EQ(lock.getLockCountForTest(), 0u);
}

TEST_F(LockTest, ManyThreadsTakeTurns) {
  // Plain integers on purpose: the lock under test is their sole protection. Six threads with 200
  // turns each give a total of 1200, and maxInside stays 1 if no two threads are ever inside
  // together.
  int inside = 0, maxInside = 0, total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(lock.ObtainLock(1), 0);
        ++inside;
        maxInside = std::max(maxInside, inside);
        ++total;
        --inside;
        ASSERT_EQ(lock.ReleaseLock(), 0);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(maxInside, 1);
  EXPECT_EQ(total, 1200);
}

using LockDeathTest = LockTest;

// EXPECT_DEATH matches the stderr of the child process, so the statement installs a sink that
// prints there in place of capture.
TEST_F(LockDeathTest, ReleaseOfAFreeLockEndsTheProcess) {
  EXPECT_DEATH(
      {
        qelInstallTraceSink([](IString*, unsigned, unsigned, const char* t) { fprintf(stderr, "%s\n", t); });
        lock.ReleaseLock();
      },
      "NO LOCK HELD!");
}

// The lock is held here, but by the child's main thread; the release comes from a second thread
// and must end the process just like a release of a free lock.
TEST_F(LockDeathTest, ReleaseByAThreadThatDoesNotHoldItEndsTheProcess) {
  EXPECT_DEATH(
      {
        qelInstallTraceSink([](IString*, unsigned, unsigned, const char* t) { fprintf(stderr, "%s\n", t); });
        lock.ObtainLock(1);
        std::thread([&] { lock.ReleaseLock(); }).join();
      },
      "NO LOCK HELD!");
}

}  // namespace
