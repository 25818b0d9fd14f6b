// The p-code walk: instructions per second of a loop of control records on the base
// interpreter (one executive lookup and one indirect call per record), of the dumper over a
// procedure of mixed records, and of reading (preprocessing) a 1,000-record procedure.

#include <benchmark/benchmark.h>

#include "engine/base/qel_mem_part.h"
#include "engine/dv/qel_inp_msg.h"
#include "engine/dv/testing/qel_dv_builder.h"
#include "engine/pcode/qel_pcode_context.h"
#include "engine/pcode/qel_pcode_dumper.h"
#include "engine/pcode/qel_pcode_maps.h"
#include "engine/pcode/qel_pcode_procedure.h"

namespace {

using P = QelPCode;

struct Machine {
  Machine() {
    P::setupPreprocessor();
    P::setupExecutive();
    P::setupDumper();
  }
  ~Machine() {
    P::cleanupDumper();
    P::cleanupExecutive();
    P::cleanupPreprocessor();
  }
  QelPart::Structure structure;
  QelPart::Request request;
};

// A loop of SetUserBranchCondition records closed by a backward branch, stopped by the budget.
QelDvBuilder loopVector(unsigned records) {
  QelDvBuilder b;
  b.procedure("MAIN");
  b.record(P::instBranchLabel, {b.str("TOP")});
  for (unsigned i = 0; i < records; ++i) b.record(P::instSetUserBranchCondition, {0x10000001 + i % 4, i & 1});
  b.record(P::instBranch, {0, b.str("TOP"), 0, 0});
  return b;
}

QelDvBuilder mixedVector(unsigned records) {
  QelDvBuilder b;
  b.procedure("MAIN");
  for (unsigned i = 0; i < records; ++i) {
    switch (i % 4) {
      case 0: b.record(P::instAddByName, {2, b.str("R1"), b.str("R2")}); break;
      case 1: b.record(P::instSetNumVariable, {1, b.str("V"), i}); break;
      case 2: b.record(P::instSendOrder, {b.str("Role"), i}); break;
      default: b.record(P::instSetUserBranchCondition, {0x10000002, 1}); break;
    }
  }
  return b;
}

void BM_RunControlLoop(benchmark::State& state) {
  Machine m;
  QelDvBuilder::Words words = loopVector(62).build(false, false);
  QelPCode::Interpreter base;
  QelPCode::Interpreter::Context context(&base);
  QelDataVector::InpMsg input(&m.request, &m.structure, nullptr);
  if (input.preprocess(&context, words.data(), unsigned(words.size() * 4), "B") != 1) {
    state.SkipWithError("not read");
    return;
  }
  auto* main = static_cast<QelPCode::Procedure*>(input.locateProcedure("MAIN"));
  const unsigned steps = 1000000;
  for (auto _ : state) {
    context.reset();
    context.setExecutionStepLimit(steps);
    context.runProcedure(main);
  }
  state.SetItemsProcessed(state.iterations() * steps);
}
BENCHMARK(BM_RunControlLoop)->Unit(benchmark::kMillisecond);

void BM_DumpProcedure(benchmark::State& state) {
  Machine m;
  QelDvBuilder::Words words = mixedVector(1000).build(false, false);
  QelPCode::Interpreter base;
  QelPCode::Interpreter::Context context(&base);
  QelDataVector::InpMsg input(&m.request, &m.structure, nullptr);
  if (input.preprocess(&context, words.data(), unsigned(words.size() * 4), "B") != 1) {
    state.SkipWithError("not read");
    return;
  }
  auto* main = static_cast<QelPCode::Procedure*>(input.locateProcedure("MAIN"));
  for (auto _ : state) benchmark::DoNotOptimize(context.dumpProcedureLines(main));
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_DumpProcedure)->Unit(benchmark::kMicrosecond);

void BM_ReadProcedure(benchmark::State& state) {
  Machine m;
  const QelDvBuilder::Words source = mixedVector(1000).build(false, false);
  QelPCode::Interpreter base;
  QelPCode::Interpreter::Context context(&base);
  for (auto _ : state) {
    state.PauseTiming();
    QelDvBuilder::Words words = source;
    state.ResumeTiming();
    QelDataVector::InpMsg input(&m.request, &m.structure, nullptr);
    benchmark::DoNotOptimize(input.preprocess(&context, words.data(), unsigned(words.size() * 4), "B"));
    context.reset();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ReadProcedure)->Unit(benchmark::kMicrosecond);

}  // namespace
