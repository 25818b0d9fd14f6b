/*
 * Sets up the surroundings a bridge test runs in and lets it look into the engine. The fixture's
 * constructor points the shared daemon context at its own trace, queue and model work, and its
 * destructor takes them out again, so no pointer to a finished test stays behind. startWith makes
 * the bridge when there is none yet and runs the engine start as a queued block on the calling
 * thread. The readers go through bridge_, so a bridge must exist before they are called.
 */
#include "daemon/bridge/tests/bridge_test_support.h"

#include <fstream>
#include <iterator>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "daemon/core/daemon_context.h"
#include "daemon/core/worker.h"
#include "engine/core/qel_zolme.h"
#include "engine/model/qel_resource.h"
#include "tarnwick/tarnwick.h"

namespace bridge_test {

std::string deckPath(const char* name) { return std::string(ZQ_BRIDGE_DECK_DIR) + "/" + name + ".dvs"; }

// A file that cannot be opened gives an empty vector and no failure here.
std::vector<char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<char> workItem(const std::string& text) {
  std::vector<char> source(text.begin(), text.end());
  // The buffer only points into source, which therefore has to live until the encoding is done.
  qel_buffer input{source.data(), static_cast<unsigned>(source.size()), 0};
  qel_trace_handler* trace = qel_createTraceHandler(0, 0, 0, 0);
  qel_stream* os = qel_new_instruction_stream(nullptr, trace);
  qel_encoding* encoding = qel_prepareEncoding(os, 1, "test");
  const bool ok = encoding != nullptr && qel_encodeBufferIH(encoding, &input) != 0;
  std::vector<char> bytes;
  // The code lies in the stream's memory, so it is copied out before the stream is deleted.
  if (ok) bytes.assign(os->start, os->end);
  qel_deleteEncoding(encoding);
  qel_deleteStream(os);
  qel_deleteTraceHandler(trace);
  EXPECT_TRUE(ok) << text;
  return bytes;
}

std::vector<zq::testing::ExitTrap::Call> exitsOf(const std::function<void()>& call) {
  zq::testing::ExitTrap trap;
  try {
#if defined(__SANITIZE_ADDRESS__)
    // What the ending code holds is abandoned, as a real exit abandons it: not a leak.
    __lsan::ScopedDisabler abandoned;
#endif
    call();
  } catch (const zq::testing::ExitTrapped&) {
  }
  return trap.calls();
}

// For a reason holding "(code 12)", the search stops at the bracket, 6 skips "(code " and atoi
// reads 12 up to the closing bracket. Two exits, another kind of exit or a reason without a code
// also give -1.
int dieCode(const std::function<void()>& call) {
  auto calls = exitsOf(call);
  if (calls.size() != 1 || calls[0].kind != zq::env::ExitKind::DIE) return -1;
  const std::string& why = calls[0].reason;
  const size_t at = why.find("(code ");
  return at == std::string::npos ? -1 : std::atoi(why.c_str() + at + 6);
}

BridgeTest::BridgeTest() {
  daemonContext().pTrace = &trace_;
  daemonContext().engineQueue = &queue_;
  daemonContext().modelWork = &modelWork_;
  std::strcpy(daemonContext().gMyClusterName, "TestCluster");
  queue_.resetEngineStartForTest();
  // The sequence flag and the action list belong to ZOLMQ and not to queue_, so they are reset
  // here rather than by making a new queue.
  ZOLMQ::setInSequence(false);
  ZOLMQ::sequenceActions().clear();
  ZOLMQ::setNoGoLogForTest([this](const char* detail) { noGo_.push_back(detail != nullptr ? detail : ""); });
}

BridgeTest::~BridgeTest() {
  // The hook captured this fixture, so it has to go before the fixture does.
  ZOLMQ::setNoGoLogForTest(nullptr);
  ZOLMQ::setInSequence(false);
  daemonContext().engineQueue = nullptr;
  daemonContext().modelWork = nullptr;
  daemonContext().gZOLMQ = false;
  daemonContext().pTrace = nullptr;
}

DROMA_ZOLM* BridgeTest::startBridge() {
  queue_.startQueueForTest(&droma_);
  bridge_ = queue_.getBridge();
  return bridge_;
}

void BridgeTest::runDromaWork(int reason, workparm_t parm) {
  queue_.enqueue(new ResWork(&droma_, reason, parm), false);
  queue_.runBatchForTest();
}

void BridgeTest::startWith(const char* deck) {
  if (bridge_ == nullptr) startBridge();
  // The start block runs inside runDromaWork, so the deck has to be named before it.
  droma_.setLogicDeck(deckPath(deck).c_str());
  runDromaWork(START_ZOLM, 1);
}

void BridgeTest::endBatch() {
  if (!ZOLMQ::inSequence()) return;
  EXPECT_EQ(bridge_->endSequence(&ZOLMQ::sequenceActions(), nullptr, nullptr), RC_OK);
  ZOLMQ::setInSequence(false);
}

// A missing resource also reads as 0; hasResource tells the two apart.
unsigned BridgeTest::number(const char* resource, const char* variable) {
  QelResource* r = bridge_->engine()->findResource(resource);
  return r != nullptr ? r->getVarInt(variable) : 0;
}

std::string BridgeTest::text(const char* resource, const char* variable) {
  QelResource* r = bridge_->engine()->findResource(resource);
  const char* t = r != nullptr ? r->getVarStr(variable) : nullptr;
  return t != nullptr ? t : "";
}

bool BridgeTest::hasResource(const char* resource) { return bridge_->engine()->findResource(resource) != nullptr; }

// A failed ASSERT leaves only this function; the calling test runs on.
void BridgeTest::createResources(const std::vector<std::string>& names) {
  Qel_ZOLME* e = bridge_->engine();
  ASSERT_EQ(e->Qel_Ins_Update_Configuration("Bridge Tests", 1), 0);
  for (const std::string& n : names) ASSERT_EQ(e->Qel_Ins_Create_Resource(n.c_str()), 0) << n;
  ASSERT_EQ(e->Qel_Ins_Complete_Configuration(), 0);
}

bool BridgeTest::traced(const std::string& text) const {
  for (const auto& e : trace_.entries()) {
    if (e.text.find(text) != std::string::npos) return true;
  }
  return false;
}

}  // namespace bridge_test
