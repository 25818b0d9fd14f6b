// Fuzz target: a binary work item run through the facade end to end (reading, MAIN on the
// updater interpreter, the end-of-work-item evaluation, the response, the history file). The
// integrity word is fixed up so that inputs reach the records; the engine starts afresh for
// every input so that what one input configures cannot grow across runs.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/core/qel_zolme.h"

namespace {

void fixIntegrity(std::vector<std::uint32_t>& words, std::size_t size) {
  if (size < 32) return;
  std::uint32_t total = words[2];
  if (words[0] == 0x78563412) total = __builtin_bswap32(total);
  std::size_t n = std::min<std::size_t>(total / 4, size / 4);
  if (n < 8) return;
  words[7] = 0;
  std::uint32_t x = 0;
  for (std::size_t i = 0; i < n; ++i) x ^= words[i];
  words[7] = x;
}

Qel_ZOLME& engine() {
  static Qel_ZOLME* e = [] {
    // Files the engine writes go to a private install root.
    static std::string root = "/tmp/zq_zolme_fuzz_XXXXXX";
    if (::mkdtemp(root.data())) ::setenv("ZQ_ROOT", root.c_str(), 1);
    return new Qel_ZOLME();
  }();
  return *e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 16)) return 0;
  Qel_ZOLME& z = engine();
  z.reinit();
  z.getContext().setExecutionStepLimit(256);
  std::vector<std::uint32_t> words((size + 3) / 4 + 1, 0);
  if (size != 0) std::memcpy(words.data(), data, size);
  fixIntegrity(words, size);
  char* response = nullptr;
  int length = 0;
  (void)z.executeWorkitem(words.data(), int(size), &response, &length);
  delete[] response;
  // A facade sequence afterwards works on what the work item left.
  (void)z.Qel_Ins_Set_Cluster_Name("FUZZ");
  (void)z.Qel_Ins_End_Workitem(nullptr, nullptr, nullptr);
  return 0;
}
