// The engine work queue and the engine thread: blocks before the queue is enabled, batches in
// one sequence, the reference a block holds, deferred deletions, and an in-line call from another
// thread waiting for the batch; a group the engine's loop protection refused, marked in a work
// item of its own once its batch ended.
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "daemon/bridge/tests/bridge_test_support.h"
#include "daemon/core/worker.h"
#include "engine/core/qel_structure.h"

namespace bridge_test {
namespace {

thread_local const char* tThread = "test";

// Records the sequence bracket of every thread, around the real one.
class RecordingBridge : public DROMA_ZOLM {
 public:
  using DROMA_ZOLM::DROMA_ZOLM;

  ZOLM_RC beginSequence() override {
    record("begin requested");
    ZOLM_RC rc = DROMA_ZOLM::beginSequence();
    record("begin");
    return rc;
  }
  // Recorded while the engine lock is still held.
  ZOLM_RC endSequence(ActionList* actions, char** response, unsigned* length) override {
    record("end");
    return DROMA_ZOLM::endSequence(actions, response, length);
  }
  ZOLM_RC retryLoopRefused(ActionList* actions) override {
    ZOLM_RC rc = DROMA_ZOLM::retryLoopRefused(actions);
    record("retry");
    return rc;
  }
  void record(const std::string& what) {
    std::lock_guard<std::mutex> g(mu_);
    events_.push_back(std::string(tThread) + ": " + what);
    cv_.notify_all();
  }
  std::vector<std::string> events() {
    std::lock_guard<std::mutex> g(mu_);
    return events_;
  }
  // Waits until the event has been recorded `count` times.
  void awaitEvent(const std::string& event, size_t count = 1) {
    std::unique_lock<std::mutex> g(mu_);
    cv_.wait(g, [&] {
      size_t n = 0;
      for (const auto& e : events_) n += e == event;
      return n >= count;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

// A one-shot latch (C++20's std::latch without its count).
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> g(mu_);
    open_ = true;
    cv_.notify_all();
  }
  void await() {
    std::unique_lock<std::mutex> g(mu_);
    cv_.wait(g, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A target whose engine work is a function; counts the references the queue drops.
class Target : public Object {
 public:
  explicit Target(const char* name) : Object(name, RESOURCE) {}
  std::function<bool(ResWork*)> work = [](ResWork*) { return false; };
  bool doZOLMWork(ResWork* w, bool) override { return work(w); }
  bool decRef(bool locked) override {
    ++drops;
    return ResBase::decRef(locked);
  }
  int drops = 0;
};

class Work : public ResWork {
 public:
  Work(ResBase* target, int reason, bool* gone) : ResWork(target, reason), gone_(gone) {}
  ~Work() override { *gone_ = true; }

 private:
  bool* gone_;
};

class QueueTest : public BridgeTest {
 protected:
  QueueTest() {
    // Every engine call of these tests is the quorum report, answered without the engine.
    queue_.overrideOperationForTest(SET_QUORUM, [] { return RC_OK; });
  }
  ~QueueTest() override {
    if (engine_.joinable()) {
      queue_.stopForTest();
      engine_.join();
    }
  }
  RecordingBridge* serve() {
    auto* bridge = new RecordingBridge(&droma_);
    bridge_ = bridge;
    queue_.adoptBridgeForTest(bridge);  // enabled before anything is queued
    engine_ = std::thread([this, bridge] {
      tThread = "engine";
      engineId_ = std::this_thread::get_id();
      queue_.serveForTest(bridge);
    });
    return bridge;
  }
  static ZOLM_RC engineCall(bool inlne = false) { return daemonContext().engineQueue->invokeZOLM(SET_QUORUM, inlne, 1, 0); }

  std::thread engine_;
  std::thread::id engineId_;
};

TEST_F(QueueTest, BlocksBeforeTheQueueIsEnabledAreDestroyedUnrunWithoutAReference) {
  Target target("early");
  bool ran = false, gone = false;
  target.work = [&](ResWork*) { return ran = true; };
  queue_.enqueue(new Work(&target, REPORT_STATE, &gone), false);
  EXPECT_TRUE(gone);
  EXPECT_FALSE(ran);
  EXPECT_EQ(target.getRefCt(), 0u);
  EXPECT_EQ(queue_.queuedForTest(), 0u);
}

TEST_F(QueueTest, OneSequencePerBatchAndBlocksQueuedMeanwhileJoinIt) {
  RecordingBridge* bridge = serve();
  Target first("first"), second("second"), third("third"), later("later");
  second.work = third.work = later.work = [&](ResWork* w) {
    engineCall();
    bridge->record(w->pCallback->getName(true));
    return false;
  };
  first.work = [&](ResWork*) {
    engineCall();
    bridge->record("first");
    queue_.enqueue(new ResWork(&second, REPORT_STATE), false);
    queue_.enqueue(new ResWork(&third, REPORT_STATE), false);
    return false;
  };
  queue_.enqueue(new ResWork(&first, REPORT_STATE), false);
  bridge->awaitEvent("engine: end");
  queue_.enqueue(new ResWork(&later, REPORT_STATE), false);
  bridge->awaitEvent("engine: end", 2);
  EXPECT_EQ(bridge->events(), (std::vector<std::string>{
                                  "engine: begin requested", "engine: begin", "engine: first", "engine: second",
                                  "engine: third", "engine: end", "engine: begin requested", "engine: begin",
                                  "engine: later", "engine: end"}));
}

TEST_F(QueueTest, ABatchWithoutEngineCallsOpensNoSequence) {
  RecordingBridge* bridge = serve();
  Gate ran;
  Target quiet("quiet"), marker("marker");
  marker.work = [&](ResWork*) {
    ran.open();
    return false;
  };
  queue_.enqueue(new ResWork(&quiet, REPORT_STATE), false);
  queue_.enqueue(new ResWork(&marker, REPORT_STATE), false);
  ran.await();
  queue_.stopForTest();
  engine_.join();
  EXPECT_TRUE(bridge->events().empty());
}

TEST_F(QueueTest, AHandlerThatDestroyedItsTargetGetsNoReferenceDroppedOthersExactlyOne) {
  serve();
  Gate done;
  Target destroyed("destroyed"), kept("kept"), marker("marker");
  destroyed.work = [](ResWork*) { return true; };
  marker.work = [&](ResWork*) {
    done.open();
    return true;
  };
  queue_.enqueue(new ResWork(&destroyed, REPORT_STATE), false);
  queue_.enqueue(new ResWork(&kept, REPORT_STATE), false);
  queue_.enqueue(new ResWork(&marker, REPORT_STATE), false);
  done.await();
  queue_.stopForTest();
  engine_.join();
  EXPECT_EQ(destroyed.drops, 0);
  EXPECT_EQ(destroyed.getRefCt(), 1u);  // the handler owned it: the queue left it alone
  EXPECT_EQ(kept.drops, 1);
  EXPECT_EQ(kept.getRefCt(), 0u);
}

// Destroyed objects say on which thread and after which bracket event they went.
class Deferred : public Object {
 public:
  Deferred(RecordingBridge* bridge, std::thread::id* diedOn) : Object("deferred", RESOURCE), bridge_(bridge), diedOn_(diedOn) {}
  ~Deferred() override {
    *diedOn_ = std::this_thread::get_id();
    bridge_->record("destroyed");
  }

 private:
  RecordingBridge* bridge_;
  std::thread::id* diedOn_;
};

TEST_F(QueueTest, DeferredObjectsDieOnTheirThreadAfterTheBatchWasDispatched) {
  RecordingBridge* bridge = serve();
  std::thread::id diedOn;
  auto* doomed = new Deferred(bridge, &diedOn);
  Target handler("handler");
  handler.work = [&](ResWork*) {
    engineCall();
    doomed->setDeleteMe(true);
    EXPECT_FALSE(doomed->deleteMe(true));  // deferred: still alive here
    bridge->record("deferred");
    return false;
  };
  queue_.enqueue(new ResWork(&handler, REPORT_STATE), false);
  bridge->awaitEvent("engine: destroyed");
  EXPECT_EQ(diedOn, engineId_);
  EXPECT_EQ(bridge->events(), (std::vector<std::string>{"engine: begin requested", "engine: begin",
                                                         "engine: deferred", "engine: end", "engine: destroyed"}));
}

TEST_F(QueueTest, AnInlineCallFromAnotherThreadWaitsForTheBatchAndRunsASequenceOfItsOwn) {
  RecordingBridge* bridge = serve();
  Gate inBatch, release;
  Target handler("handler");
  handler.work = [&](ResWork*) {
    engineCall();
    bridge->record("batch work");
    inBatch.open();
    release.await();
    return false;
  };
  queue_.enqueue(new ResWork(&handler, REPORT_STATE), false);
  inBatch.await();
  std::thread::id diedOn;
  auto* doomed = new Deferred(bridge, &diedOn);
  std::thread other([&] {
    tThread = "other";
    doomed->setDeleteMe(true);
    doomed->deleteMe(true);
    EXPECT_EQ(engineCall(true), RC_OK);
    EXPECT_FALSE(ZOLMQ::inSequence());
  });
  bridge->awaitEvent("other: begin requested");
  release.open();
  other.join();
  EXPECT_NE(diedOn, engineId_);
  EXPECT_EQ(bridge->events(),
            (std::vector<std::string>{"engine: begin requested", "engine: begin", "engine: batch work",
                                      "other: begin requested", "engine: end", "other: begin", "other: end",
                                      "other: destroyed"}));
}

// The engine refused a group's second placement in a batch's work item: once the batch ended the
// engine thread marks the group for the logic deck, which places it again, in a work item of its
// own; nothing is left to retry.
TEST_F(QueueTest, AGroupTheLoopProtectionRefusedIsMarkedInAWorkItemOfItsOwnOnceTheBatchEnded) {
  RecordingBridge* bridge = serve();
  const char* group = "web/ResGroup/NRV.ResourceGroup";
  ASSERT_NO_FATAL_FAILURE(createResources({group}));
  Target refusing("refusing");
  refusing.work = [&](ResWork*) {
    engineCall();
    QelStructure::current->noteBindRefused(QelStructure::current->locateResource(group));
    bridge->record("refused");
    return false;
  };
  queue_.enqueue(new ResWork(&refusing, REPORT_STATE), false);
  bridge->awaitEvent("engine: retry");
  EXPECT_EQ(bridge->events(), (std::vector<std::string>{"engine: begin requested", "engine: begin",
                                                        "engine: refused", "engine: end", "engine: retry"}));
  EXPECT_EQ(number(group, "deck/looped/kick"), 1u);
  EXPECT_TRUE(bridge->loopRefusedForTest().empty());
}

}  // namespace
}  // namespace bridge_test
