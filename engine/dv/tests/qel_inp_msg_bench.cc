// Reading and verifying a 64 MB data vector (integrity word, header, dictionary, tables, records
// of string arrays), beside memcpy of the same buffer. The reader changes the data in place, so
// every iteration starts from a fresh copy made with the timer paused.
#include <benchmark/benchmark.h>

#include <cstring>

#include "engine/dv/testing/qel_dv_builder.h"
#include "engine/dv/testing/qel_dv_test_support.h"

namespace {

constexpr std::size_t kTarget = 64u << 20;

QelDvBuilder::Words makeVector(bool swapped, bool ebcdic) {
  QelDvBuilder b;
  b.procedure("MAIN");
  std::vector<std::uint32_t> ids;
  for (int i = 0; i < 1000; ++i) ids.push_back(b.str(("variable/" + std::to_string(i)).c_str()));
  // Half the bytes in one table: a text and a number column, one text block per row.
  std::vector<QelDvBuilder::Row> rows;
  for (std::size_t r = 0; r < kTarget / 2 / 20; ++r) {
    rows.push_back({{ids[r % 1000], std::uint32_t(r)}, {{ids[(r * 7) % 1000]}}});
  }
  b.table(1, 0x80000001, {{0x1011}, {0x4030}}, {0x2011}, rows);
  rows.clear();
  // The other half in records of text-variable arrays (id and text per element).
  std::vector<std::uint32_t> vars{100};
  for (std::uint32_t i = 0; i < 100; ++i) vars.insert(vars.end(), {ids[i * 9 % 1000], ids[i * 13 % 1000]});
  for (std::size_t n = 0; n < kTarget / 2 / (4 * (vars.size() + 2)); ++n) b.record(tcTxtVars, vars);
  return b.build(swapped, ebcdic);
}

void readVector(benchmark::State& state, bool swapped, bool ebcdic) {
  QelDvTestEngine engine;
  const QelDvBuilder::Words master = makeVector(swapped, ebcdic);
  QelDvBuilder::Words work(master.size());
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(work.data(), master.data(), 4 * master.size());
    QelDvContext context;
    auto input = engine.newInpMsg();
    state.ResumeTiming();
    const int ok = input->preprocess(&context, work.data(), unsigned(4 * work.size()), "BENCH");
    benchmark::DoNotOptimize(ok);
    state.PauseTiming();
    if (!ok) state.SkipWithError("vector rejected");
    input.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(4 * master.size()));
}

void BM_ReadVerifyNative(benchmark::State& state) { readVector(state, false, false); }
void BM_ReadVerifySwappedEbcdic(benchmark::State& state) { readVector(state, true, true); }

void BM_Memcpy(benchmark::State& state) {
  std::vector<std::uint32_t> a(kTarget / 4, 0x5A5A5A5A), b(kTarget / 4);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), kTarget);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kTarget));
}

void BM_IntegrityWordOnly(benchmark::State& state) {
  std::vector<std::uint32_t> a(kTarget / 4, 0x5A5A5A5A);
  for (auto _ : state) benchmark::DoNotOptimize(QelDataVector::xorWords(a.data(), a.size()));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kTarget));
}

BENCHMARK(BM_ReadVerifyNative)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadVerifySwappedEbcdic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IntegrityWordOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
