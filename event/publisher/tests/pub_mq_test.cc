// The publisher queue: start gate, stop after the last item, the failed state, overflow at
// 1,000 items with every dropped item released by the queue's own release hook and counted in
// the trace and the error log, and a producer that waits for room instead.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "event/publisher/pub_error.h"
#include "event/publisher/pub_mq.h"
#include "testing/test_env.h"

namespace {

std::atomic<int> gReleased{0};
void countRelease(void* item) {
  ++gReleased;
  delete static_cast<int*>(item);
}

struct Consumer : PubPublisher {
  std::atomic<int> published{0}, destroyed{0};
  bool failInit = false;
  void init() override {
    if (failInit) throw PubError(0, "init failed");
  }
  void destroy() override { ++destroyed; }
  void publish(void* item) override {
    delete static_cast<int*>(item);
    ++published;
  }
};

TEST(PubMQ, StopComesAfterTheLastItem) {
  PubMQ queue;
  queue.setItemRelease(countRelease);
  EXPECT_EQ(queue.enqueue(nullptr), PUBMQ_NOTHING);  // no consumer yet
  Consumer consumer;
  std::thread t([&] { queue.startQueue(&consumer); });
  for (int i = 0; i < 50; ++i) EXPECT_EQ(queue.enqueue(new int(i)), PUBMQ_QUEUED);  // waits for the start
  EXPECT_EQ(queue.enqueue(nullptr), PUBMQ_STOPPED);
  EXPECT_EQ(consumer.published.load(), 50);
  EXPECT_EQ(consumer.destroyed.load(), 1);
  t.join();
  EXPECT_EQ(queue.enqueue(nullptr), PUBMQ_NOTHING);
}

TEST(PubMQ, OverflowDropsEverythingThroughTheReleaseHook) {
  zq::testing::TempRoot root;
  PubMQ queue;
  queue.setItemRelease(countRelease);
  gReleased = 0;
  gPubMQ_start = 1;  // a consumer that never takes anything
  for (int i = 0; i < PUBMQ_CAPACITY - 1; ++i) ASSERT_EQ(queue.enqueue(new int(i)), PUBMQ_QUEUED);
  EXPECT_EQ(queue.enqueue(new int(0)), PUBMQ_QUEUED);  // the 1,000th
  EXPECT_EQ(queue.size(), PUBMQ_CAPACITY);
  ::testing::internal::CaptureStdout();  // the trace without a trace component
  EXPECT_EQ(queue.enqueue(new int(0)), PUBMQ_OVERFLOW);
  std::string trace = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(queue.size(), 0);
  EXPECT_EQ(gReleased.load(), PUBMQ_CAPACITY + 1);
  // Counted: in the trace and the error log, this overflow's and all of them.
  EXPECT_EQ(queue.dropped(), PUBMQ_CAPACITY + 1);
  EXPECT_NE(trace.find("queue was full and now all events are dropped: 1001 events (1001 since the start)"),
            std::string::npos)
      << trace;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(queue.enqueue(new int(i)), PUBMQ_QUEUED);
  for (int i = 0; i < PUBMQ_CAPACITY - 10; ++i) ASSERT_EQ(queue.enqueue(new int(i)), PUBMQ_QUEUED);
  EXPECT_EQ(queue.enqueue(new int(0)), PUBMQ_OVERFLOW);
  EXPECT_EQ(queue.dropped(), 2 * (PUBMQ_CAPACITY + 1));
  std::string log = root.read("/var/zq/log/error_log");
  EXPECT_NE(log.find("publisher queue was full, events were dropped: 1001 events (2002 since the start)"),
            std::string::npos)
      << log;
  gPubMQ_start = 0;
}

TEST(PubMQ, AProducerThatWaitsForRoomLosesNothing) {
  PubMQ queue;
  queue.setItemRelease(countRelease);
  gReleased = 0;
  Consumer consumer;
  std::thread t([&] { queue.startQueue(&consumer); });
  queue.waitUntilStarted();
  for (int i = 0; i < 5 * PUBMQ_CAPACITY; ++i) {
    queue.waitForRoom();
    ASSERT_EQ(queue.enqueue(new int(i)), PUBMQ_QUEUED);
  }
  EXPECT_EQ(queue.enqueue(nullptr), PUBMQ_STOPPED);
  t.join();
  EXPECT_EQ(consumer.published.load(), 5 * PUBMQ_CAPACITY);
  EXPECT_EQ(gReleased.load(), 0);
  EXPECT_EQ(queue.dropped(), 0);
  queue.waitForRoom();  // no consumer: returns at once
}

TEST(PubMQ, AFailedConsumerDisablesTheQueue) {
  PubMQ queue;
  queue.setItemRelease(countRelease);
  gReleased = 0;
  Consumer consumer;
  consumer.failInit = true;
  queue.startQueue(&consumer);
  EXPECT_EQ(consumer.destroyed.load(), 1);
  EXPECT_EQ(queue.enqueue(new int(1)), PUBMQ_QUEUED);  // dropped and released
  EXPECT_EQ(gReleased.load(), 1);
  EXPECT_EQ(queue.size(), 0);
  EXPECT_NE(queue.enqueue(nullptr), PUBMQ_STOPPED);  // at once
}

}  // namespace
