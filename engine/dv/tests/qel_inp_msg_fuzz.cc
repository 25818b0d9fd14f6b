// Fuzz target of the data vector reader: any bytes are read as a work item with the stand-in
// preprocessor map (every parameter form, branches, embedded global procedures); the answer is
// then written out, so the writer sees whatever the reader left behind.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/dv/testing/qel_dv_test_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static QelDvTestEngine* engine = new QelDvTestEngine;
  // The reader works in place on word-aligned data, as the engine's callers hand it.
  std::vector<std::uint32_t> words((size + 3) / 4 + 1);
  if (size) std::memcpy(words.data(), data, size);
  // Mutations rarely keep the integrity word right; inputs whose last byte is odd get it fixed
  // so that the checks behind it see them too.
  if (size >= 32 && (data[size - 1] & 1)) {
    std::uint32_t total = words[2];
    if (words[0] == 0x78563412) total = __builtin_bswap32(total);
    const std::size_t n = std::min<std::size_t>(total, size) / 4;
    if (n > 7) words[7] ^= QelDataVector::xorWords(words.data(), n);
  }
  {
    QelDvContext context;
    auto input = engine->newInpMsg();
    (void)input->preprocess(&context, words.data(), unsigned(size), "BIN-WORKITEM");
    if (QelDataVector::OutMsg* out = input->getOutMsg(1)) {
      out->makeDump(&context);
      std::vector<std::uint32_t> answer(out->getExternalizedSize() / 4);
      out->externalize(answer.data(), context.getRetCode(), context.getRetCodeReason());
    }
  }
  return 0;
}
