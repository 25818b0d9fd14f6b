/*
 * Exercises the process-wide surroundings of the code: the root that fixed paths are mapped under,
 * node and domain settings, the clock, and the way a process ends. All of these are global, so the
 * tests set environment variables and clear them again, or use scoped helpers that replace the
 * root, the clock or the exit calls. Timed tests with the manual clock follow one order: start a
 * thread, wait until the clock counts it as a waiter, then advance the time.
 */
#include "platform/cu/env.h"

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "testing/test_env.h"

namespace zq {
namespace {

using namespace std::chrono_literals;

TEST(InstallRoot, MapsFixedPathsUnderTheRoot) {
  {
    testing::TempRoot root;
    EXPECT_EQ(env::installRoot(), root.path());
    EXPECT_EQ(env::rootedPath("/var/zq/x"), root.path() + "/var/zq/x");
    // A relative path is returned as it is; only absolute ones are placed under the root.
    EXPECT_EQ(env::rootedPath("work.file"), "work.file");
    root.write("/var/zq/a/b", "hello");
    EXPECT_EQ(root.read("/var/zq/a/b"), "hello");
  }
  unsetenv("ZQ_ROOT");
  // Without the variable the root is "/", and paths come back unchanged, with no doubled slash.
  EXPECT_EQ(env::installRoot(), "/");
  EXPECT_EQ(env::rootedPath("/var/zq/x"), "/var/zq/x");
  // Trailing slashes of the root are dropped before joining. The new value takes effect at once,
  // so the variable is not cached from the earlier calls.
  setenv("ZQ_ROOT", "/tmp/r//", 1);
  EXPECT_EQ(env::rootedPath("/var/zq/x"), "/tmp/r/var/zq/x");
  // ".." may not climb out of the root; within it, it is left to the system.
  EXPECT_EQ(env::rootedPath("/var/zq/../x"), "/tmp/r/var/zq/../x");
  // Empty and "." parts add no depth: "var" goes down one level and ".." comes back to the root,
  // which is still allowed.
  EXPECT_EQ(env::rootedPath("/var//./../x"), "/tmp/r/var//./../x");
  // Each path steps above the root at some point and yields an empty string. For "/var/../../x"
  // the depth runs 1, 0, -1, and what follows cannot make up for it.
  for (const char* out : {"/..", "/../../elsewhere/lib.so", "/var/../../x", "/./../x", "/var/zq/../../../x"})
    EXPECT_EQ(env::rootedPath(out), "") << out;
  unsetenv("ZQ_ROOT");
}

TEST(InstallRoot, TempRootIsRemovedAndPreviousRootRestored) {
  // An outer value is needed to tell restoring the variable from merely unsetting it.
  setenv("ZQ_ROOT", "/outer", 1);
  std::string path;
  {
    testing::TempRoot root;
    path = root.path();
    root.write("/x/y", "z");
  }
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(env::installRoot(), "/outer");
  unsetenv("ZQ_ROOT");
}

TEST(NodeAndDomain, ReadFromTheEnvironmentWithTheirDefaults) {
  // Only a whole positive number in range is taken. Unset, empty, zero, negative, overflowing and
  // partly numeric texts such as "2x" all fall back to node 1.
  struct {
    const char* node;
    uint32_t expected;
  } nodes[] = {{nullptr, 1}, {"", 1}, {"3", 3}, {"0", 1}, {"x", 1}, {"2x", 1}, {"-4", 1}, {"99999999999", 1}};
  for (const auto& c : nodes) {
    if (c.node) ::setenv("ZQ_NODE", c.node, 1);
    else ::unsetenv("ZQ_NODE");
    EXPECT_EQ(env::nodeNumber(), c.expected) << (c.node ? c.node : "unset");
  }
  ::unsetenv("ZQ_NODE");
  ::unsetenv("ZQ_DOMAIN");
  EXPECT_EQ(env::domainFolder(), "");
  ::setenv("ZQ_DOMAIN", "/tmp/d", 1);
  EXPECT_EQ(env::domainFolder(), "/tmp/d");
  ::unsetenv("ZQ_DOMAIN");
}

TEST(ManualClock, TimeMovesOnlyWhenAdvanced) {
  testing::ScopedManualClock manual;
  auto mono = env::monoNow();
  auto wall = env::wallNow();
  EXPECT_EQ(env::monoNow(), mono);
  // Both clocks move by the same amount, and the wall time of a fresh manual clock starts at
  // 1767225600 seconds.
  manual.advance(90s);
  EXPECT_EQ(env::monoNow() - mono, 90s);
  EXPECT_EQ(env::wallNow() - wall, 90s);
  EXPECT_EQ(env::wallSeconds(), 1767225600 + 90);
}

TEST(ManualClock, SleeperWakesOnlyAfterItsDeadline) {
  testing::ScopedManualClock manual;
  std::atomic<bool> woke{false};
  std::thread sleeper([&] {
    env::sleepFor(20s);
    woke = true;
  });
  // Advancing before the sleeper waits would set its deadline 20 s after the already moved time,
  // and the join could then hang.
  ASSERT_TRUE(manual.clock().awaitWaiters(1));
  manual.advance(19s);
  // This short pause is real time; it gives a thread that was woken too early the chance to show
  // it.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(woke);
  // 19 s and 1 s add up to exactly the deadline, which already counts as reached.
  manual.advance(1s);
  sleeper.join();
  EXPECT_TRUE(woke);
}

TEST(ManualClock, TimedWaitTimesOutWhenAdvancedAndReturnsOnNotify) {
  testing::ScopedManualClock manual;
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  // -1 means the thread is still waiting, 0 that it timed out and 1 that the predicate held.
  std::atomic<int> result{-1};
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lk(mu);
    result = env::clock().waitFor(cv, lk, 30s, [&] { return ready; }) ? 1 : 0;
  });
  ASSERT_TRUE(manual.clock().awaitWaiters(1));
  manual.advance(29s);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(result, -1);
  manual.advance(1s);
  waiter.join();
  EXPECT_EQ(result, 0);

  std::thread waiter2([&] {
    std::unique_lock<std::mutex> lk(mu);
    result = env::clock().waitFor(cv, lk, 30s, [&] { return ready; }) ? 1 : 0;
  });
  ASSERT_TRUE(manual.clock().awaitWaiters(1));
  {
    // The flag is changed under the mutex, so the waiter cannot check it and then miss the
    // notification. Time stands still in this half, so only the notify can end the wait.
    std::lock_guard<std::mutex> lk(mu);
    ready = true;
  }
  cv.notify_all();
  waiter2.join();
  EXPECT_EQ(result, 1);
}

// A test moves time only while a thread waits on it: a waiter whose deadline a move passed must
// count no more before it runs again, or the next move lands while it runs.
TEST(ManualClock, AWaiterWhoseDeadlinePassedIsNoLongerCounted) {
  testing::ScopedManualClock manual;
  std::mutex mu;
  std::condition_variable cv;
  std::thread waiter([&] {
    std::unique_lock<std::mutex> lk(mu);
    env::clock().waitFor(cv, lk, 30s);
  });
  ASSERT_TRUE(manual.clock().awaitWaiters(1));
  {
    std::lock_guard<std::mutex> held(mu);  // the waiter cannot leave its wait meanwhile
    manual.advance(10s);
    EXPECT_EQ(manual.clock().waiters(), 1);
    // 10 s and 20 s reach the 30 s deadline. The count drops inside advance, although the waiter
    // still cannot take the mutex; the lock has to be released before the join.
    manual.advance(20s);
    EXPECT_EQ(manual.clock().waiters(), 0);
  }
  waiter.join();
}

// No other thread moves the time here, so a wait that really blocked would never return.
TEST(ManualClock, WaitWithPassedDeadlineReturnsAtOnce) {
  testing::ScopedManualClock manual;
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lk(mu);
  EXPECT_FALSE(env::clock().waitFor(cv, lk, 0s));
  EXPECT_FALSE(env::clock().waitUntil(cv, lk, env::monoNow() - 1s));
}

TEST(RealClock, ScaledWaitsAreShortAndMonotonicTimeMatches) {
  auto before = env::monoNow();
  env::sleepFor(5ms);
  EXPECT_GE(env::monoNow() - before, 5ms);
}

TEST(RealClock, TimeScaleDividesWaits) {
  // Re-executed child: its real clock is first used after ZQ_TIME_SCALE is set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With a scale of 1000 the clock must show at least 10 s passed while under 2 s of real time
  // went by. The child reports the outcome through its exit code, and _Exit ends it without
  // running exit handlers.
  EXPECT_EXIT(
      {
        setenv("ZQ_TIME_SCALE", "1000", 1);
        auto realStart = std::chrono::steady_clock::now();
        auto start = env::monoNow();
        env::sleepFor(10s);  // 10 ms real
        auto scaled = env::monoNow() - start;
        auto real = std::chrono::steady_clock::now() - realStart;
        bool ok = scaled >= 10s && real < 2s;
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// While the trap exists, the exit calls throw and are recorded in order, so the test can go on
// after each of them.
TEST(ExitHook, TrapRecordsEveryKindOfExit) {
  testing::ExitTrap trap;
  EXPECT_THROW(env::exitNoRestart(255), testing::ExitTrapped);
  EXPECT_THROW(env::exit(3), testing::ExitTrapped);
  try {
    env::die("cannot go on");
    // Reached only if die returned, which it must not do even under the trap.
    FAIL();
  } catch (const testing::ExitTrapped& e) {
    EXPECT_EQ(e.kind, env::ExitKind::DIE);
    EXPECT_STREQ(e.what(), "cannot go on");
  }
  auto calls = trap.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, env::ExitKind::EXIT_NO_RESTART);
  EXPECT_EQ(calls[0].code, 255);
  EXPECT_EQ(calls[1].kind, env::ExitKind::EXIT);
  EXPECT_EQ(calls[1].code, 3);
}

// With no trap set the process does end, so each call runs in a child process of its own.
TEST(ExitHook, WithoutHookTheProcessReallyEnds) {
  EXPECT_EXIT(env::exitNoRestart(255), ::testing::ExitedWithCode(255), "");
  EXPECT_DEATH(env::die("broken invariant"), "fatal: broken invariant");
}

}  // namespace
}  // namespace zq
