// invokeZOLM: calls refused without an engine, how each result is judged (system-log message,
// end of the daemon, returned), the sequence rules per thread, and the two forms of REPORT_STATE.
#include "daemon/bridge/tests/bridge_test_support.h"
#include "engine/core/qel_lock.h"
#include "engine/model/qel_resource.h"

namespace bridge_test {
namespace {

// Runs calls through queue_.invokeZOLM and checks what comes back together with what is left
// behind: messages counted, trace lines, the engine lock and the thread's sequence flag. Scripted
// results and overridden operations replace the real engine work where only the handling of a
// result matters. The flag is read through static ZOLMQ calls rather than from a queue object, so
// the tests check or reset it after calls that may leave it set. The last test calls engineOk
// directly, to show how an engine return code becomes the bridge's result.
class DispatchTest : public BridgeTest {};

// Whether the call ended the daemon with die code 4.
bool diesWith4(const std::function<void()>& call) { return dieCode(call) == 4; }

TEST_F(DispatchTest, WithoutAnEnabledQueueOrAValidDeckEveryCallIsRefusedSilently) {
  Object r("r", RESOURCE, "NRV.Test");
  EXPECT_EQ(queue_.invokeZOLM(REPORT_STATE, false, &r, 1), RC_NOGO);  // not enabled
  startBridge();
  // The bridge is up by now, so the cleared started flag alone causes the refusals below.
  queue_.setStarted(false);
  EXPECT_EQ(queue_.invokeZOLM(REPORT_STATE, false, &r, 1), RC_NOGO);
  EXPECT_EQ(queue_.invokeZOLM(EXECUTE_WORK_ITEM, true, nullptr, 0L), RC_NOGO);
  EXPECT_EQ(noGoCount(), 0u);
  EXPECT_FALSE(ZOLMQ::inSequence());
  EXPECT_EQ(bridge_->engineLock()->getLockCountForTest(), 0u);
  // Refused calls are still recorded, in call order: three entries although none of them ran.
  EXPECT_EQ(queue_.invokedForTest(), (std::vector<zolm_calls_t>{REPORT_STATE, REPORT_STATE, EXECUTE_WORK_ITEM}));
}

TEST_F(DispatchTest, ScriptedResultsAnswerAtOnce) {
  // The queue was not started, so RC_SNO can only come from the script; once that is cleared, the
  // same call falls through to the ordinary refusal, RC_NOGO.
  queue_.scriptResultForTest(LOCK_TREES, RC_SNO);
  EXPECT_EQ(queue_.invokeZOLM(LOCK_TREES, true, nullptr), RC_SNO);  // no die: no work at all
  queue_.clearScriptForTest();
  EXPECT_EQ(queue_.invokeZOLM(LOCK_TREES, true, nullptr), RC_NOGO);  // not enabled
  EXPECT_EQ(queue_.invokedForTest(), (std::vector<zolm_calls_t>{LOCK_TREES, LOCK_TREES}));
}

TEST_F(DispatchTest, ResultsAreJudgedByTheirSeverity) {
  startBridge();
  struct Case {
    zolm_calls_t code;
    ZOLM_RC rc;
    size_t messages;  // 2621-407 written
    bool dies;
  } cases[] = {
      {SET_QUORUM, RC_OK, 0, false},   {SET_QUORUM, RC_NOGO, 1, false}, {DEFINE_TREE, RC_NOGO, 1, false},
      // Answers, not errors: the tree still holds active resources, the node is not empty.
      {TEST_TREE, RC_NOGO, 0, false},  {EXCLUDE_IF, RC_NOGO, 0, false},
      {SET_QUORUM, RC_SNO, 0, true},   {CHANGE_TREE, RC_OH_NO, 0, true}, {TEST_TREE, RC_SNO, 0, true},
  };
  // The operation counts as well as the result: RC_NOGO costs SET_QUORUM one message but TEST_TREE
  // none, while RC_SNO ends the daemon for both.
  for (const Case& c : cases) {
    // The count adds up over calls, so it is emptied to make c.messages the number for this case
    // alone.
    noGo_.clear();
    // The lambda holds c by reference, so the override is taken out again before the loop moves
    // on.
    queue_.overrideOperationForTest(c.code, [&] { return c.rc; });
    ZOLM_RC got = RC_OK;
    const bool died = diesWith4([&] { got = queue_.invokeZOLM(c.code, true, nullptr, 0); });
    EXPECT_EQ(died, c.dies) << c.code << " " << c.rc;
    if (!c.dies) {
      EXPECT_EQ(got, c.rc) << c.code;
    }
    EXPECT_EQ(noGoCount(), c.messages) << c.code << " " << c.rc;
    queue_.overrideOperationForTest(c.code, nullptr);
    // A call that ended the daemon may not have closed its sequence; a flag left set would make
    // the next case run as if inside one.
    ZOLMQ::setInSequence(false);
  }
}

TEST_F(DispatchTest, AWorkItemsFailureGoesBackToItsCaller) {
  startBridge();
  std::vector<char> noMain = readFile(deckPath("no_main"));
  ASSERT_FALSE(noMain.empty());
  // RC_OH_NO ended the daemon for CHANGE_TREE in the table above; from a work item it is returned,
  // and the engine's own code, 12, is kept in the bridge.
  EXPECT_EQ(queue_.invokeZOLM(EXECUTE_WORK_ITEM, true, static_cast<void*>(noMain.data()), long(noMain.size())),
            RC_OH_NO);
  EXPECT_EQ(bridge_->lastWorkitemCode(), 12);
  char shortItem[27] = {};
  EXPECT_EQ(queue_.invokeZOLM(EXECUTE_WORK_ITEM, true, static_cast<void*>(shortItem), 27L), RC_NOGO);
  EXPECT_EQ(noGoCount(), 0u);
  EXPECT_FALSE(droma_.deckLoaded());  // the start marks it
  EXPECT_EQ(bridge_->engineLock()->getLockCountForTest(), 0u);
  // 99 matches no operation; the call is refused with a trace line that gives the number.
  EXPECT_EQ(queue_.invokeZOLM(static_cast<zolm_calls_t>(99), true), RC_NOGO);
  EXPECT_TRUE(traced("unknown operation code 99"));
}

// Counts the sequences a thread opens.
class CountingBridge : public DROMA_ZOLM {
 public:
  using DROMA_ZOLM::DROMA_ZOLM;
  // Counts on entry and then hands over to the base class, so sequences and locking work as usual
  // and a failing begin is counted too.
  ZOLM_RC beginSequence() override {
    ++begins;
    return DROMA_ZOLM::beginSequence();
  }
  ZOLM_RC endSequence(ActionList* a, char** r, unsigned* l) override {
    ++ends;
    return DROMA_ZOLM::endSequence(a, r, l);
  }
  int begins = 0, ends = 0;
};

TEST_F(DispatchTest, CallsOfABatchShareOneSequenceAndAWorkItemOutsideOneOpensNone) {
  auto* bridge = new CountingBridge(&droma_);
  queue_.adoptBridgeForTest(bridge);
  // Queue and fixture must use the same bridge; the local pointer keeps the derived type, which
  // gives access to the counters.
  bridge_ = bridge;
  queue_.overrideOperationForTest(SET_QUORUM, [] { return RC_OK; });
  EXPECT_EQ(queue_.invokeZOLM(SET_QUORUM, false, 1, 0), RC_OK);
  EXPECT_EQ(queue_.invokeZOLM(SET_QUORUM, false, 1, 0), RC_OK);
  // The first call with false opened the sequence and the second joined it, so two calls make one
  // begin.
  EXPECT_EQ(bridge->begins, 1);
  EXPECT_TRUE(ZOLMQ::inSequence());
  EXPECT_EQ(bridge->engineLock()->getLockCountForTest(), 1u);  // held until the batch ends
  endBatch();
  EXPECT_EQ(bridge->engineLock()->getLockCountForTest(), 0u);

  std::vector<char> deck = readFile(deckPath("minimal"));
  EXPECT_EQ(queue_.invokeZOLM(EXECUTE_WORK_ITEM, false, static_cast<void*>(deck.data()), long(deck.size())), RC_OK);
  // Still the 1 from the batch above: the work item added no begin, although it too was passed
  // false.
  EXPECT_EQ(bridge->begins, 1);
  EXPECT_FALSE(ZOLMQ::inSequence());
  EXPECT_EQ(bridge->engineLock()->getLockCountForTest(), 0u);

  // In line: a sequence of its own, closed before the call returns.
  EXPECT_EQ(queue_.invokeZOLM(SET_QUORUM, true, 1, 0), RC_OK);
  EXPECT_EQ(bridge->begins, 2);
  // The totals cover the whole test: one pair from the batch, one from this call.
  EXPECT_EQ(bridge->ends, 2);
  EXPECT_FALSE(ZOLMQ::inSequence());
}

TEST_F(DispatchTest, AStateReportReachesTheNodeOrTheResourceFormByKind) {
  startBridge();
  Object node("n1", NODE, "NRV.Node");
  Object resource("r1", RESOURCE, "NRV.Test", RMC_TYPE_FLOATING);
  // These names must equal the ones the bridge builds from the two objects, or the reports would
  // not reach these resources.
  createResources({"n1/Node/NRV.Node", "r1/Float/NRV.Test"});
  EXPECT_EQ(queue_.invokeZOLM(REPORT_STATE, true, &node, static_cast<int>(NODE_UP)), RC_OK);
  EXPECT_EQ(queue_.invokeZOLM(REPORT_STATE, true, &resource, static_cast<int>(RMC_OPSTATE_ONLINE)), RC_OK);
  // Both forms store 512, so this number cannot tell which one ran; the operational text can,
  // being empty for the node and "Okay" for the resource.
  EXPECT_EQ(number("n1/Node/NRV.Node", "status/reported"), 512u);
  EXPECT_EQ(text("n1/Node/NRV.Node", "status/operational"), "");  // the node form writes none
  EXPECT_EQ(number("r1/Float/NRV.Test", "status/reported"), 512u);
  EXPECT_EQ(text("r1/Float/NRV.Test", "status/operational"), "Okay");
}

TEST_F(DispatchTest, EngineWarningsPassAndAreTracedFailuresRaiseTheResult) {
  startBridge();
  struct Case {
    int engineRc;
    bool ok;
    ZOLM_RC after;
  } cases[] = {{0, true, RC_OK}, {4, true, RC_OK}, {8, false, RC_OH_NO}, {12, false, RC_OH_NO}};
  for (const Case& c : cases) {
    // Sets the result outright, where setRc only raises it. Without this, case 12 would find the
    // RC_OH_NO left by case 8 and pass without raising anything.
    bridge_->setRcForTest(RC_OK);
    EXPECT_EQ(bridge_->engineOk(c.engineRc, "Step"), c.ok) << c.engineRc;
    EXPECT_EQ(bridge_->getRc(), c.after) << c.engineRc;
  }
  EXPECT_TRUE(traced("Step: engine warning (4)"));
  EXPECT_TRUE(traced("Engine return code: 12"));
  // A failure of another kind raises to that kind; the result never goes down.
  bridge_->setRcForTest(RC_OK);
  // Code 8 gave RC_OH_NO in the table; the fourth argument makes it RC_NOGO here.
  bridge_->engineOk(8, "Lookup", nullptr, RC_NOGO);
  EXPECT_EQ(bridge_->getRc(), RC_NOGO);
  bridge_->setRc(RC_OH_NO);
  bridge_->setRc(RC_NOGO);
  EXPECT_EQ(bridge_->getRc(), RC_OH_NO);
}

}  // namespace
}  // namespace bridge_test
