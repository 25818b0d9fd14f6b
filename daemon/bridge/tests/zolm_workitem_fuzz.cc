// Fuzz target: bytes handed to the bridge as an encoded work item (what the class action
// velmarDVS passes from outside), with the minimal test deck loaded. The last input byte chooses
// whether the integrity word is fixed up first, so that inputs reach the engine as well as the
// bridge's own check. Every input must end in RC_OK, RC_NOGO, RC_SNO (orders the bridge cannot
// read) or the engine's refusal.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "daemon/bridge/droma_zolm.h"
#include "daemon/bridge/model_work.h"
#include "daemon/bridge/zolmq.h"
#include "daemon/core/daemon_context.h"
#include "daemon/core/droma.h"
#include "engine/core/qel_zolme.h"
#include "testing/test_env.h"

namespace {

void fixIntegrity(std::vector<uint32_t>& words, size_t size) {
  if (size < 32) return;
  uint32_t total = words[2];
  if (words[0] == 0x78563412) total = __builtin_bswap32(total);
  const size_t n = std::min<size_t>(total / 4, size / 4);
  if (n < 8) return;
  words[7] = 0;
  uint32_t x = 0;
  for (size_t i = 0; i < n; ++i) x ^= words[i];
  words[7] = x;
}

std::vector<char> minimalDeck() {
  std::ifstream in(std::string(ZQ_BRIDGE_DECK_DIR) + "/minimal.dvs", std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Harness {
  Harness() {
    daemonContext().engineQueue = &queue;
    daemonContext().modelWork = &modelWork;
    queue.startQueueForTest(&droma);
    bridge = queue.getBridge();
    std::vector<char> deck = minimalDeck();
    if (bridge->executeWorkitem(deck.data(), long(deck.size()), nullptr, nullptr, nullptr) != RC_OK) __builtin_trap();
    bridge->engine()->getContext().setExecutionStepLimit(4096);
  }
  zq::testing::TempRoot root;
  DROMA droma{DROMA::NoServicesForTest{}};
  ZOLMQ queue{&droma};
  ModelWorkOfBridge modelWork;  // the model objects' engine work beside the queue
  DROMA_ZOLM* bridge = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Harness* harness = new Harness();
  if (size == 0 || size > (1u << 16)) return 0;
  const bool fixUp = (data[size - 1] & 1) != 0;
  const size_t length = size - 1;
  std::vector<uint32_t> words(length / 4 + 2, 0);
  std::memcpy(words.data(), data, length);
  if (fixUp) fixIntegrity(words, length);
  char* response = nullptr;
  unsigned responseLength = 0;
  const ZOLM_RC rc = harness->bridge->executeWorkitem(words.data(), long(length), nullptr, &response, &responseLength);
  delete[] response;
  if (rc != RC_OK && rc != RC_NOGO && rc != RC_SNO && rc != RC_OH_NO) __builtin_trap();
  return 0;
}
