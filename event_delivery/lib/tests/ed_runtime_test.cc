/*
 * Tests the thin layer over time, locks, conditions, threads, strings and memory that the rest of
 * the library builds on. Short waits run on the real clock, while the long sleep and the
 * microsecond carry use a manual clock so that no test waits for minutes. Thread bodies are
 * lambdas without captures, because runThread takes a plain function, so they reach shared data
 * through statics or the argument pointer. Tests that start a thread poll until it has reported or
 * ended.
 */
#include "event_delivery/lib/ed_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "testing/test_env.h"

namespace {

TEST(Runtime, SleepOfZeroReturnsAtOnce) {
  EXPECT_EQ(doSleepMs(0), 0);
  EXPECT_EQ(doSleepMs(-1), EINVAL);
  EXPECT_EQ(doSleep(-5), EINVAL);
}

TEST(Runtime, ShortSleepWaits) {
  int64_t before = ed_now_us();
  EXPECT_EQ(doSleepMs(20000), 0);
  // The bound is 5000 microseconds under the requested time, which leaves room for a coarse clock.
  EXPECT_GE(ed_now_us() - before, 15000);
}

TEST(Runtime, LongPeriodsDoNotOverflow) {
  // 3000 s in microseconds is beyond 32 bits; a deadline must land in the future, not the past.
  struct timeval rel = {3000, 999999};
  struct timespec deadline;
  ASSERT_EQ(makeAbsoluteFromRelative(&rel, &deadline), 0);
  EXPECT_GT(static_cast<int64_t>(deadline.tv_sec), ed_now_us() / 1000000 + 2999);
  // The fraction 999999 plus almost any current fraction passes one second, so the nanoseconds
  // must carry into the seconds to stay in range.
  EXPECT_LT(deadline.tv_nsec, 1000000000L);
  EdCondition* c = createCondition();
  EXPECT_EQ(waitCondition(c, -1, 0), EINVAL);
  // Added to the current time this value would overflow, so it has to be refused before any
  // deadline is computed.
  EXPECT_EQ(waitCondition(c, INT64_MAX, 0), EINVAL);
  EXPECT_EQ(waitCondition(c, 0, 1000), 110);
  destroyCondition(c);
}

TEST(Runtime, LongSleepOnTheProcessClock) {
  zq::testing::ScopedManualClock clock;
  static std::atomic<int> done;
  done = -1;
  ASSERT_EQ(runThread([](void*) -> void* { done = doSleep(3000); return nullptr; }, nullptr), 0);
  // The sleeper must be waiting before the clock moves. Otherwise it would take its start time
  // from the advanced clock, and the 3001 seconds given in total would not reach its deadline.
  ASSERT_TRUE(clock.clock().awaitWaiters(1));
  clock.advance(std::chrono::seconds(2999));
  // -1 means the sleep has not returned: 2999 of 3000 seconds have passed. The next step brings
  // 3001.
  EXPECT_EQ(done.load(), -1);
  clock.advance(std::chrono::seconds(2));
  while (done.load() == -1) std::this_thread::yield();
  EXPECT_EQ(done.load(), 0);
}

TEST(Runtime, DeadlineCarriesMicroseconds) {
  zq::testing::ScopedManualClock clock;
  clock.advance(std::chrono::microseconds(400000));
  struct timeval now;
  getCurrentTime(&now, nullptr);
  ASSERT_EQ(now.tv_usec, 400000);
  struct timeval rel = {2, 600000};
  struct timespec deadline;
  makeAbsoluteFromRelative(&rel, &deadline);
  // 400000 plus 600000 microseconds is one full second, so the 2 seconds become 3 and no fraction
  // is left.
  EXPECT_EQ(deadline.tv_sec, now.tv_sec + 3);
  EXPECT_EQ(deadline.tv_nsec, 0);
}

TEST(Runtime, RecursiveLock) {
  EdLock* lock = createLock("test");
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(takeLock(lock), 0);
  EXPECT_EQ(takeLock(lock), 0);
  EXPECT_EQ(releaseLock(lock), 0);
  EXPECT_EQ(releaseLock(lock), 0);
  // -2 is neither of the results tested for tryLock, so it can mean "no answer yet".
  std::atomic<int> rc{-2};
  struct Arg { EdLock* lock; std::atomic<int>* rc; } arg{lock, &rc};
  // A second thread is needed, as the owner could take a recursive lock at any time. It gets 0
  // only if both takes above were matched by a release.
  ASSERT_EQ(runThread([](void* p) -> void* {
              auto* a = static_cast<Arg*>(p);
              int r = tryLock(a->lock);
              if (r == 0) releaseLock(a->lock);
              a->rc->store(r);
              return nullptr;
            }, &arg), 0);
  while (rc.load() == -2) doSleepMs(1000);
  EXPECT_EQ(rc.load(), 0);
  EXPECT_EQ(destroyLock(lock), 0);
  EXPECT_EQ(takeLock(nullptr), -1);
  EXPECT_EQ(tryLock(nullptr), -1);
}

TEST(Runtime, FlagCondition) {
  EdConditionEx* c = createConditionEx();
  int64_t before = ed_now_us();
  EXPECT_EQ(waitConditionEx(c, 0), -1);  // looked at once, no sleep
  EXPECT_LT(ed_now_us() - before, 90000);
  EXPECT_EQ(signalConditionEx(c), 1);
  EXPECT_EQ(waitConditionEx(c, 0), 0);
  EXPECT_EQ(waitConditionEx(c, 0), -1);  // the flag was cleared
  EXPECT_EQ(destroyConditionEx(c), 1);
  // A zeroed structure that did not come from createConditionEx is refused. Signal and destroy
  // report that as 0, but wait reports -1, since its 0 means signalled.
  EdConditionEx bad{};
  EXPECT_EQ(signalConditionEx(&bad), 0);
  EXPECT_EQ(waitConditionEx(&bad, 0), -1);
  EXPECT_EQ(destroyConditionEx(&bad), 0);
}

TEST(Runtime, ThreadCountFollowsThreads) {
  static std::atomic<bool> go;
  go = false;
  int base = getThreadCount();
  ASSERT_EQ(runThread([](void*) -> void* { while (!go.load()) doSleepMs(1000); return nullptr; }, nullptr), 0);
  while (getThreadCount() == base) doSleepMs(1000);
  EXPECT_EQ(getThreadCount(), base + 1);
  go = true;
  while (getThreadCount() != base) doSleepMs(1000);
}

TEST(Runtime, Trimming) {
  // t1 is the result when only blanks and tabs are stripped, t3 when line ends go as well. " \n
  // \n" becomes "\n \n" in the first case and empty in the second.
  struct Case { const char* in; const char* t1; const char* t3; } cases[] = {
      {"  a b\t", "a b", "a b"},
      {" \n \n", "\n \n", ""},
      {"\r\nx\r\n", "\r\nx\r\n", "x"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    // Each function gets its own copy because trimming may write into the buffer.
    std::string a = c.in, b = c.in, d = c.in;
    EXPECT_STREQ(trim_string(a.data()), c.t1) << c.in;
    EXPECT_STREQ(trim_string2(d.data()), c.t1) << c.in;
    EXPECT_STREQ(trim_string3(b.data()), c.t3) << c.in;
  }
  EXPECT_EQ(trim_string(nullptr), nullptr);
}

TEST(Runtime, AllocationWrappers) {
  EXPECT_EQ(doMalloc(0), nullptr);
  EXPECT_EQ(doCalloc(0, 4), nullptr);
  EXPECT_EQ(doStrdup(nullptr), nullptr);
  doFree(nullptr);
  EdLock* lock = createLock("mem");
  initMemoryHandler(lock);
  char* s = doStrdup("abc");
  EXPECT_STREQ(s, "abc");
  doFree(s);
}

TEST(Runtime, TrackerReport) {
  ed_enable_mem_tracker_ForTest();
  void* p = dbgMalloc("file.cc", 42, 10);
  void* q = dbgCalloc("other.cc", 7, 3, 4);
  std::string path = ::testing::TempDir() + "/memdump.txt";
  _dump_mem_list(path.c_str());
  FILE* f = fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char buf[4096] = {};
  fread(buf, 1, sizeof buf - 1, f);
  fclose(f);
  EXPECT_NE(strstr(buf, "all.time mem. ptr  bytes line  file\n"), nullptr);
  EXPECT_NE(strstr(buf, "    10 00042 file.cc\n"), nullptr);
  // The total is 10 plus 3 times 4 bytes. It is exact only while no other tracked block is alive,
  // and the dump has to come before the two frees.
  EXPECT_NE(strstr(buf, "\n22 bytes leaked\n\n"), nullptr);
  dbgFree("x", 1, p);
  dbgFree("x", 1, q);
  _rmv_mem_list();
}

}  // namespace
