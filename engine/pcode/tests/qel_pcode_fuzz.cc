// Fuzz target: a data vector read with the real preprocessor map, then every prepared procedure
// dumped, run on the base interpreter within a small step budget, and the answer (return-code
// rows and procedure dumps) written out. The integrity word is fixed up so that inputs reach the
// records.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/base/qel_mem_part.h"
#include "engine/dv/qel_inp_msg.h"
#include "engine/dv/qel_out_msg.h"
#include "engine/pcode/qel_pcode_context.h"
#include "engine/pcode/qel_pcode_dumper.h"
#include "engine/pcode/qel_pcode_maps.h"
#include "engine/pcode/qel_pcode_procedure.h"

namespace {

struct Engine {
  Engine() {
    QelPCode::setupPreprocessor();
    QelPCode::setupExecutive();
    QelPCode::setupDumper();
  }
  QelPart::Structure structure;
};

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Engine engine;
  if (size > (1u << 16)) return 0;
  std::vector<std::uint32_t> words((size + 3) / 4 + 1, 0);
  std::memcpy(words.data(), data, size);
  fixIntegrity(words, size);

  QelPart::Request request;
  QelPCode::Interpreter base;
  QelPCode::Interpreter::Context context(&base);
  context.setExecutionStepLimit(64);
  {
    QelDataVector::InpMsg input(&request, &engine.structure, nullptr);
    if (input.preprocess(&context, words.data(), unsigned(size), "FUZZ") == 1) {
      auto* main = static_cast<QelPCode::Procedure*>(input.locateProcedure("MAIN"));
      if (main != nullptr) {
        (void)context.dumpProcedureLines(main);
        context.runProcedure(main);
      }
    }
    QelDataVector::OutMsg* out = input.getOutMsg();
    out->makeDump(&context);
    std::vector<char> answer(out->getExternalizedSize());
    out->externalize(answer.data(), context.getRetCode(), context.getRetCodeReason());
  }
  context.reset();
  return 0;
}
