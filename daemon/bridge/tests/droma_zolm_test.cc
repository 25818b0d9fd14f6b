// The bridge object: the work-item check, work items with and without an action list, the
// failure paths of the sequences, reinitialisation and the engine timeouts the engine thread
// waits for.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "daemon/bridge/tests/bridge_test_support.h"
#include "daemon/bridge/workitem_check.h"
#include "engine/core/qel_lock.h"
#include "engine/core/qel_zolme.h"

namespace bridge_test {
namespace {

void setWord(std::vector<char>& bytes, size_t offset, uint32_t value) {
  // memcpy, because the offset into a char buffer promises no alignment. The caller keeps offset +
  // 4 within the bytes.
  std::memcpy(bytes.data() + offset, &value, sizeof(value));
}

TEST(WorkitemCheck, RefusesWhatIsNoWholeWorkItem) {
  const std::vector<char> deck = readFile(deckPath("minimal"));
  // Keeps the edits below in range: the cuts at 27 and 28 bytes, and the word at offset 8.
  ASSERT_GT(deck.size(), 64u);
  auto cut = [&](size_t n) { return std::vector<char>(deck.begin(), deck.begin() + long(n)); };
  // The word at offset 8 is the declared total length. 24 is a whole number of words (6 x 4) and
  // so is refused only for being less than the 28 bytes of the prefix; the deck's size less 2 is
  // long enough but leaves a remainder of 2.
  auto withTotal = [&](uint32_t total) {
    std::vector<char> b = deck;
    setWord(b, 8, total);
    return b;
  };
  std::vector<char> flipped = deck;
  // With more than 64 bytes the middle is at 32 or later, behind the 28-byte prefix. The declared
  // length stays true, and only the sum can show the change.
  flipped[deck.size() / 2] ^= 0x10;
  std::vector<char> longer = deck;
  longer.insert(longer.end(), {1, 2, 3, 4, 5, 6, 7, 8});  // bytes past the declared total are not summed
  struct Case {
    const char* what;
    std::vector<char> bytes;
    WorkitemCheck expected;
  } cases[] = {
      {"27 bytes", cut(27), WorkitemCheck::Invalid},
      {"28 bytes of a longer item", cut(28), WorkitemCheck::Short},
      {"total below the prefix", withTotal(24), WorkitemCheck::BadLength},
      {"total not a whole number of words", withTotal(uint32_t(deck.size()) - 2), WorkitemCheck::BadLength},
      {"one bit changed", flipped, WorkitemCheck::BadSum},
      {"the deck", deck, WorkitemCheck::Ok},
      {"the deck in a larger buffer", longer, WorkitemCheck::Ok},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(checkWorkitem(c.bytes.data(), long(c.bytes.size())), c.expected) << c.what;
  }
  // A null pointer has to be refused whatever length comes with it, and a negative length must not
  // turn into a huge unsigned one.
  EXPECT_EQ(checkWorkitem(nullptr, 100), WorkitemCheck::Invalid);
  EXPECT_EQ(checkWorkitem(deck.data(), -1), WorkitemCheck::Invalid);
}

class BridgeObjectTest : public BridgeTest {};

TEST_F(BridgeObjectTest, ARefusedWorkItemNeverTakesTheEngineLock) {
  startBridge();
  std::vector<char> deck = readFile(deckPath("minimal"));
  std::vector<char> flipped = deck;
  // Byte 40 lies behind the prefix, so this item passes the length checks and fails on its sum.
  flipped[40] ^= 1;
  // Another thread holds the engine lock: a refusal must answer without waiting for it.
  std::mutex mu;
  std::condition_variable cv;
  // Both flags are guarded by mu: held tells the test that the lock is taken, release tells the
  // holder to give it back.
  bool held = false, release = false;
  std::thread holder([&] {
    bridge_->engineLock()->ObtainLock(1);
    std::unique_lock<std::mutex> g(mu);
    held = true;
    cv.notify_all();
    // The wait gives up mu but not the engine lock, which stays taken until release is set.
    cv.wait(g, [&] { return release; });
    bridge_->engineLock()->ReleaseLock();
  });
  {
    std::unique_lock<std::mutex> g(mu);
    // Without this wait the refusals could run before the holder has the lock, and the test would
    // prove nothing.
    cv.wait(g, [&] { return held; });
  }
  // release is set only further down, so a call that took the engine lock before its check would
  // hang here instead of failing.
  EXPECT_EQ(bridge_->executeWorkitem(deck.data(), 27, nullptr, nullptr, nullptr), RC_NOGO);
  EXPECT_EQ(bridge_->executeWorkitem(deck.data(), 28, nullptr, nullptr, nullptr), RC_NOGO);
  EXPECT_EQ(bridge_->executeWorkitem(flipped.data(), long(flipped.size()), nullptr, nullptr, nullptr), RC_NOGO);
  EXPECT_TRUE(traced("ExecuteWorkitem: Invalid workitem"));
  EXPECT_TRUE(traced("ExecuteWorkitem: Short workitem"));
  EXPECT_TRUE(traced("ExecuteWorkitem: Bad crc sum"));
  // No item has reached the engine of this new bridge, so there is no engine code to report.
  EXPECT_EQ(bridge_->lastWorkitemCode(), -1);
  {
    std::lock_guard<std::mutex> g(mu);
    release = true;
    cv.notify_all();
  }
  // After the join the engine lock is free, and the whole deck shows that the refusals left the
  // bridge able to work. The thread also uses mu and cv, which must outlive it.
  holder.join();
  EXPECT_EQ(bridge_->executeWorkitem(deck.data(), long(deck.size()), nullptr, nullptr, nullptr), RC_OK);
}

TEST_F(BridgeObjectTest, WorkItemResultsFollowTheWarningRule) {
  startBridge();
  struct Case {
    const char* deck;
    ZOLM_RC expected;
    int engineCode;
  } cases[] = {{"minimal", RC_OK, 0}, {"warns", RC_OK, 4}, {"fails", RC_OH_NO, 8}, {"no_main", RC_OH_NO, 12}};
  for (const Case& c : cases) {
    std::vector<char> deck = readFile(deckPath(c.deck));
    EXPECT_EQ(bridge_->executeWorkitem(deck.data(), long(deck.size()), nullptr, nullptr, nullptr), c.expected)
        << c.deck;
    EXPECT_EQ(bridge_->lastWorkitemCode(), c.engineCode) << c.deck;
    EXPECT_EQ(bridge_->engineLock()->getLockCountForTest(), 0u);  // released on every path
  }
}

TEST_F(BridgeObjectTest, OrdersOfAWorkItemRunWithoutAListAreTakenFromTheEngine) {
  startBridge();
  std::vector<char> deck = readFile(deckPath("minimal"));
  ASSERT_EQ(bridge_->executeWorkitem(deck.data(), long(deck.size()), nullptr, nullptr, nullptr), RC_OK);
  // The resource is linked to the agent before it is destroyed, which is what gives the engine a
  // disconnect order. The call passes no action list, so the bridge has to fetch that order
  // itself.
  std::vector<char> item = workItem(R"(
    main {
      UpdateConfiguration PARTIAL, "Bridge Tests";
      CreateResource "Ordered";
      SetTxtVariable txtVar[ 1 ]={ ( "config/pointer", "object 1" ) };
      SelectAgentByName "DROMA_Agent/AGT";
      LinkToAgent string[ 1 ]={ "ClusterManager" };
      CompleteConfiguration;
      DestroyResource;
    })");
  ASSERT_EQ(bridge_->executeWorkitem(item.data(), long(item.size()), nullptr, nullptr, nullptr), RC_OK);
  // The disconnect order of the destroyed resource was harvested and handed on, not left behind.
  EXPECT_TRUE(traced("ProcessOrder: Disconnect"));
  EXPECT_FALSE(bridge_->engine()->agentQueue().hasMoreOrders());
}

TEST_F(BridgeObjectTest, ASequenceThatCannotEndKeepsTheLockAndReportsTheFailure) {
  startBridge();
  ASSERT_EQ(bridge_->beginSequence(), RC_OK);
  // Another update of the trees' source is open: the chain's update cannot be opened.
  ASSERT_EQ(bridge_->engine()->Qel_Ins_Update_Configuration("DROMA Resources", 2), 0);
  EXPECT_EQ(bridge_->endSequence(nullptr, nullptr, nullptr), RC_OH_NO);
  EXPECT_TRUE(traced("EndSequence: Bad RC from Sync_Config"));
  // This is the lock beginSequence took. The sequence is still open, so its end can be tried again
  // without a new begin.
  EXPECT_EQ(bridge_->engineLock()->getLockCountForTest(), 1u);
  // Closing the other update removes the obstacle; the second end then succeeds and the count goes
  // from 1 to 0.
  ASSERT_EQ(bridge_->engine()->Qel_Ins_Complete_Configuration(), 0);
  EXPECT_EQ(bridge_->endSequence(nullptr, nullptr, nullptr), RC_OK);
  EXPECT_EQ(bridge_->engineLock()->getLockCountForTest(), 0u);
}

TEST_F(BridgeObjectTest, DuringASimulationTheSequenceEndKeepsTheLock) {
  startBridge();
  // simulationMode is static and outlives this bridge, so it is set back to 0 below, before other
  // tests run.
  DROMA_ZOLM::simulationMode = 1;
  ASSERT_EQ(bridge_->beginSequence(), RC_OK);
  EXPECT_EQ(bridge_->endSequence(nullptr, nullptr, nullptr), RC_OK);
  EXPECT_EQ(bridge_->engineLock()->getLockCountForTest(), 1u);
  DROMA_ZOLM::simulationMode = 0;
  // The sequence end kept the lock from beginSequence, so the test gives it back by hand.
  bridge_->engineLock()->ReleaseLock();
}

// Lets the test wait for the engine thread's evaluation of due timeouts.
class TimeoutBridge : public DROMA_ZOLM {
 public:
  using DROMA_ZOLM::DROMA_ZOLM;
  // The count goes up only after the base class has finished, so a waiter that sees it finds the
  // results in the engine.
  ZOLM_RC evaluateDueTimeouts(ActionList* actions) override {
    ZOLM_RC rc = DROMA_ZOLM::evaluateDueTimeouts(actions);
    std::lock_guard<std::mutex> g(mu);
    ++evaluations;
    cv.notify_all();
    return rc;
  }
  void awaitEvaluation() {
    std::unique_lock<std::mutex> g(mu);
    // The count also covers an evaluation that happened before the wait began.
    cv.wait(g, [&] { return evaluations > 0; });
  }
  std::mutex mu;
  std::condition_variable cv;
  int evaluations = 0;
};

TEST_F(BridgeObjectTest, TheEngineThreadWakesWhenAnEngineTimeoutFallsDue) {
  // In place before the engine thread starts, so that its waits run on this clock and the minute
  // costs no real time.
  zq::testing::ScopedManualClock clock;
  auto* bridge = new TimeoutBridge(&droma_);
  // The same object goes to the fixture, so that number() reads the engine this thread serves.
  bridge_ = bridge;
  queue_.adoptBridgeForTest(bridge);
  std::thread engine([&] { queue_.serveForTest(bridge); });
  std::vector<char> item = workItem(R"(
    main {
      UpdateConfiguration PARTIAL, "Bridge Tests";
      CreateResource "Clock";
      procedure "Fire" rank 0 {
        SetNumVariable numVar[ 1 ]={ ( "fired", 1 ) };
      }
      CreateTimer "T", "one minute", "Fire", NULL, NULL, NULL, NULL, NULL, 0;
      CompleteConfiguration;
      AddByName string[ 1 ]={ "Clock" };
      StartTimer "T", 2, 60000, NULL;
    })");
  // In line from this thread: its sequence end tells the engine thread when the timer is due.
  EXPECT_EQ(queue_.invokeZOLM(EXECUTE_WORK_ITEM, true, static_cast<void*>(item.data()), long(item.size())), RC_OK);
  // The engine thread must be waiting on the clock before time moves.
  ASSERT_TRUE(clock.clock().awaitWaiters(1));
  clock.advance(std::chrono::seconds(59));
  // Waits until the engine thread is waiting, still or again, so that the count is not read while
  // it is handling a wake.
  ASSERT_TRUE(clock.clock().awaitWaiters(1));
  {
    std::lock_guard<std::mutex> g(bridge->mu);
    EXPECT_EQ(bridge->evaluations, 0);
  }
  // 59 + 2 = 61 seconds, past the 60000 milliseconds of the timer.
  clock.advance(std::chrono::seconds(2));
  bridge->awaitEvaluation();
  // The engine thread is still running and shares this engine, so the variable is read under the
  // lock.
  bridge->engineLock()->ObtainLock(1);
  EXPECT_EQ(number("Clock", "fired"), 1u);
  bridge->engineLock()->ReleaseLock();
  // The serving loop has to be told to stop first, or the join would wait for it without end.
  queue_.stopForTest();
  engine.join();
}

TEST_F(BridgeObjectTest, ReinitialisationEmptiesTheChainAndTheEngineDeletesTheTrees) {
  startBridge();
  Object a("a", ROOT), b("b", ROOT);
  // Stands in for the real declaration of a tree: a root becomes one bare engine resource of its
  // name.
  bridge_->setDeclareForTest([](DROMA_ZOLM& bridge, ResBase* root) {
    EXPECT_EQ(bridge.engine()->Qel_Ins_Create_Resource(root->getName(true)), 0);
  });
  bridge_->Add_Configuration(&a);
  bridge_->Add_Configuration(&b);
  // The added roots become engine resources here, through the hook above.
  bridge_->Sync_Config();
  ASSERT_TRUE(hasResource("a"));
  ASSERT_TRUE(hasResource("b"));
  EXPECT_EQ(bridge_->reinitialize(), RC_OK);
  // Only the chain entries and the engine resources go; the objects are the test's own and can
  // still be asked below.
  EXPECT_EQ(bridge_->Find_Config(&a), nullptr);
  EXPECT_EQ(bridge_->Find_Config(&b), nullptr);
  EXPECT_FALSE(hasResource("a"));
  EXPECT_FALSE(hasResource("b"));
  EXPECT_TRUE(a.isTouched());  // declared once: the translation keeps the mark
  EXPECT_TRUE(traced("DROMA ZOLM reinitialization complete."));
  EXPECT_EQ(bridge_->engineLock()->getLockCountForTest(), 0u);
}

}  // namespace
}  // namespace bridge_test
