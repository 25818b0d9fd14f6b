#include "event_delivery/cache/cache_controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "event_delivery/lib/agent_config.h"
#include "event_delivery/lib/ed_filter.h"
#include "event_delivery/lib/ed_runtime.h"
#include "platform/cu/env.h"
#include "testing/test_env.h"

namespace {

// The process function's side: accepts while `accept` is set, records what it accepted.
struct Sink {
  std::atomic<int> accept{1};
  std::atomic<int> calls{0};
  std::mutex mutex;
  std::vector<std::string> got;
};
Sink* gSink = nullptr;

int sink_process(MoxHandle*, const char* text, int length) {
  ++gSink->calls;
  int a = gSink->accept.load();
  if (a <= 0) return a;
  std::lock_guard<std::mutex> g(gSink->mutex);
  gSink->got.emplace_back(text, length);
  return length;
}

std::string ev(int i) { return "Ev" + std::to_string(i) + ";END\n\x01"; }

class CacheControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gSink = &sink_;
    threadInit();
    ed_set_threads_enabled();
    handle_.agent_info = ac_create();
    set("BufEvtPath", root_.file("/etc/Brasko/mox/cache"));
    handle_.event_cache = cache_constructor(static_cast<EventCache*>(calloc(1, sizeof(EventCache))));
  }
  void TearDown() override {
    if (cc_ != nullptr) cc_destroy(cc_);
    cache_destructor(handle_.event_cache);
    free(handle_.event_cache);
    ac_destroy(handle_.agent_info);
    gSink = nullptr;
  }
  void set(const std::string& k, const std::string& v) { ac_set_key_value(handle_.agent_info, k.c_str(), v.c_str()); }
  void open() {
    cc_ = cc_create();
    cc_->owner = &handle_;
    ASSERT_EQ(cc_init(cc_), 0);
    ASSERT_EQ(cc_open(cc_), 0);
  }
  // Waits (bounded) until the cache is empty.
  bool drained(int seconds = 4) {
    for (int i = 0; i < 100 * seconds && !cc_cache_empty(cc_); ++i) doSleepMs(10000);
    return cc_cache_empty(cc_);
  }
  std::vector<std::string> got() {
    std::lock_guard<std::mutex> g(sink_.mutex);
    return sink_.got;
  }
  zq::testing::TempRoot root_;
  Sink sink_;
  MoxHandle handle_{};
  CacheController* cc_ = nullptr;
};

TEST(CacheControllerPeriod, RoundsSixtyOverRate) {
  struct { int rate, period; } cases[] = {{0, 0}, {-3, 0}, {10, 6}, {7, 9}, {1, 60}, {59, 1}, {60, 1}, {500, 1}, {8, 8}};
  for (const auto& c : cases) EXPECT_EQ(cc_flush_period(c.rate), c.period) << c.rate;
}

TEST_F(CacheControllerTest, HoldsWhileRefusedAndDeliversInOrderLater) {
  open();
  sink_.accept = 0;
  ASSERT_EQ(cc_setProcessFunction(cc_, sink_process), 0);
  std::string two = ev(1) + ev(2);
  EXPECT_EQ(cc_put(cc_, two.c_str()), static_cast<int>(two.size()));
  EXPECT_EQ(cc_put(cc_, ev(3).c_str()), static_cast<int>(ev(3).size()));
  for (int i = 0; i < 200 && sink_.calls < 2; ++i) doSleepMs(10000);
  EXPECT_FALSE(cc_cache_empty(cc_));
  EXPECT_FALSE(cc_is_flushing(cc_));  // not empty, but the last send failed
  sink_.accept = 1;
  ASSERT_TRUE(drained());
  EXPECT_EQ(got(), (std::vector<std::string>{ev(1), ev(2), ev(3)}));
  EXPECT_EQ(root_.read("/etc/Brasko/mox/cache").size(), 54u);  // truncated to its header
}

// A sender that delivers every event, but slowly (a loaded server).
int slow_process(MoxHandle* h, const char* text, int length) {
  doSleepMs(2000);
  return sink_process(h, text, length);
}

TEST_F(CacheControllerTest, ABurstWaitsForASlowSenderInsteadOfOverwritingUnsentEvents) {
  set("BufEvtMaxSize", "8192");
  open();
  ASSERT_EQ(cc_setProcessFunction(cc_, slow_process), 0);
  // Twice what the cache holds, put faster than it is sent.
  const int count = 2 * 8192 / static_cast<int>(ev(1000).size());
  for (int i = 0; i < count; ++i) ASSERT_GT(cc_put(cc_, ev(i).c_str()), 0) << i;
  ASSERT_TRUE(drained(60));  // up to a cache full of slow sends
  std::vector<std::string> want;
  for (int i = 0; i < count; ++i) want.push_back(ev(i));
  EXPECT_EQ(got(), want);
}

std::mutex gTimesMutex;
std::vector<zq::env::MonoTime> gSendTimes;
int timed_process(MoxHandle*, const char*, int length) {
  std::lock_guard<std::mutex> g(gTimesMutex);
  gSendTimes.push_back(zq::env::monoNow());
  return length;
}
size_t sends() {
  std::lock_guard<std::mutex> g(gTimesMutex);
  return gSendTimes.size();
}

// Runs `op` on its own thread while moving the manual clock on in 100 ms steps, one step per
// real millisecond (the controller waits by polling the clock); returns once `op` has returned.
void while_clock_moves(zq::env::ManualClock& clock, const std::function<void()>& op) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    op();
    done = true;
  });
  while (!done) {
    if (clock.awaitWaiters(1, std::chrono::milliseconds(20))) clock.advance(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  t.join();
}

// Real-time wait (bounded) for `n` sends.
bool sent(size_t n) {
  for (int i = 0; i < 1000 && sends() < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return sends() >= n;
}

TEST_F(CacheControllerTest, FlushRatePacesSendsOnTheClock) {
  struct Case {
    const char* rate;
    int period_ms;
  } cases[] = {{nullptr, 0}, {"10", 6000}, {"7", 9000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate ? c.rate : "unset");
    zq::env::ManualClock clock;
    zq::env::Clock* previous = zq::env::setClockForTest(&clock);
    gSendTimes.clear();
    if (c.rate) set("BufferFlushRate", c.rate);
    handle_.agent_info->initialized = 0;
    open();
    for (int i = 0; i < 3; ++i) ASSERT_GT(cc_put(cc_, ev(i).c_str()), 0);
    while_clock_moves(clock, [&] { EXPECT_EQ(cc_setProcessFunction(cc_, timed_process), 0); });
    // Only the flush thread waits on the clock now: after each send it pauses one period.
    for (size_t k = 1; k < 3; ++k) {
      ASSERT_TRUE(sent(k));
      if (c.period_ms > 0) {
        ASSERT_TRUE(clock.awaitWaiters(1));
        zq::env::MonoTime due;
        {
          std::lock_guard<std::mutex> g(gTimesMutex);
          due = gSendTimes[k - 1] + std::chrono::milliseconds(c.period_ms);
        }
        auto ahead = due - std::chrono::milliseconds(100) - clock.monoNow();
        if (ahead > zq::env::MonoTime::duration::zero()) clock.advance(ahead);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(sends(), k);  // not before the period is over
        // Time moves only while the flush thread waits on it: a thread whose pause is over
        // sends and waits again before the next step.
        for (int step = 0; step < 20 && sends() == k; ++step) {
          clock.advance(std::chrono::milliseconds(100));
          ASSERT_TRUE(clock.awaitWaiters(1));
        }
      }
    }
    ASSERT_TRUE(sent(3));
    {
      std::lock_guard<std::mutex> g(gTimesMutex);
      for (size_t i = 1; i < gSendTimes.size(); ++i) {
        // At most a few 100 ms steps late (the start-up moved the clock while the thread ran).
        EXPECT_GE(gSendTimes[i] - gSendTimes[i - 1], std::chrono::milliseconds(c.period_ms)) << i;
        EXPECT_LT(gSendTimes[i] - gSendTimes[i - 1], std::chrono::milliseconds(c.period_ms + 1000)) << i;
      }
    }
    while_clock_moves(clock, [&] { cc_destroy(cc_); });
    cc_ = nullptr;
    zq::env::setClockForTest(previous);
  }
}

TEST_F(CacheControllerTest, PacketsAndSecondStartRunsOneThread) {
  open();
  handle_.agent_info->maxPacketSize = 64;
  for (int i = 0; i < 5; ++i) ASSERT_GT(cc_put(cc_, ev(i).c_str()), 0);
  ASSERT_EQ(cc_setProcessFunction(cc_, sink_process), 0);
  ASSERT_EQ(cc_start(cc_), 0);
  ASSERT_TRUE(drained());
  std::string all;
  for (const auto& p : got()) all += p;
  EXPECT_EQ(all, ev(0) + ev(1) + ev(2) + ev(3) + ev(4));
  EXPECT_LT(got().size(), 5u);
}

TEST_F(CacheControllerTest, CacheFilterDropsWhileConnectionDown) {
  ASSERT_EQ(mox_add_filter(handle_.agent_info, "Class=Drop", ED_FILTER_CACHE), 0);
  open();
  cc_->connectionAvailable = 0;
  std::string drop = std::string("Drop;a=1;END\n\x01");
  EXPECT_EQ(cc_put(cc_, drop.c_str()), 0);
  EXPECT_TRUE(cc_cache_empty(cc_));
  EXPECT_GT(cc_put(cc_, ev(1).c_str()), 0);
  cc_->connectionAvailable = 1;
  EXPECT_GT(cc_put(cc_, drop.c_str()), 0);  // filters apply only while the connection is down
}

TEST_F(CacheControllerTest, NeverDeliveringTransportStopsResending) {
  open();
  sink_.accept = CC_NEVER_DELIVERS;
  ASSERT_GT(cc_put(cc_, ev(1).c_str()), 0);
  ASSERT_EQ(cc_setProcessFunction(cc_, sink_process), 0);
  for (int i = 0; i < 200 && sink_.calls < 1; ++i) doSleepMs(10000);
  doSleepMs(300000);
  EXPECT_EQ(sink_.calls.load(), 1);
  EXPECT_TRUE(cc_delivery_impossible(cc_));
  EXPECT_FALSE(cc_cache_empty(cc_));  // kept for a later run
}

TEST_F(CacheControllerTest, NullAndUnstartedController) {
  EXPECT_EQ(cc_get(nullptr, 0), nullptr);
  EXPECT_FALSE(cc_commit_cache(nullptr, true));
  EXPECT_FALSE(cc_is_flushing(nullptr));
  EXPECT_TRUE(cc_cache_empty(nullptr));
  int taken = 0, status = 0;
  EXPECT_EQ(send_event_packet(nullptr, &taken, 0, true, &status), -1);
  EXPECT_EQ(cc_put(nullptr, "x\x01"), -1);
  open();
  EXPECT_EQ(cc_destroy(cc_), 0);  // thread never started: returns at once
  cc_ = nullptr;
}

TEST_F(CacheControllerTest, GetTakesEventsAndPackets) {
  open();
  for (int i = 0; i < 3; ++i) ASSERT_GT(cc_put(cc_, ev(i).c_str()), 0);
  char* one = cc_get(cc_, 0);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(std::string(one), ev(0));
  free(one);
  char* rest = cc_get(cc_, 4096);
  ASSERT_NE(rest, nullptr);
  EXPECT_EQ(std::string(rest), ev(1) + ev(2));
  free(rest);
  EXPECT_TRUE(cc_cache_empty(cc_));
}

}  // namespace
