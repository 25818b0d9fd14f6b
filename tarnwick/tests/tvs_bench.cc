// Encoding and decoding (text form, with the per-record check) of a generated deck of N
// resources with a relationship and a variable each.
#include <benchmark/benchmark.h>

#include <string>

#include "tarnwick/tests/tvs_test_support.h"

namespace {

std::string deck(int n) {
  std::string text = "UpdateConfiguration PARTIAL, \"Bench\";\n";
  for (int i = 0; i < n; ++i) {
    const std::string r = "\"res" + std::to_string(i) + "\"";
    text += "CreateResource " + r + ";\n";
    // Names a resource already in the text: number 5 relates to "res2", and number 0 to itself.
    text += "AddRelationship \"DependsOn\", \"res" + std::to_string(i / 2) + "\";\n";
    text += "SetNumVariable numVar[ 1 ]={ ( \"status/desired\", " + std::to_string(i % 3) + " ) };\n";
  }
  return text + "CompleteConfiguration;\n";
}

void BM_Encode(benchmark::State& state) {
  const std::string text = deck(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tvs_test::encode(text));
  // Three statements per resource are counted; the opening and closing configuration statements
  // are left out.
  state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}
BENCHMARK(BM_Encode)->Arg(1000)->Arg(10000);

void BM_DecodeToText(benchmark::State& state) {
  // Encoding happens once in front of the timed loop, so the figures cover decoding alone. The
  // encoded bytes must outlive the loop, since decode gets a pointer into them.
  const tvs_test::Encoded e = tvs_test::encode(deck(int(state.range(0))));
  for (auto _ : state) benchmark::DoNotOptimize(tvs_test::decode(e.bytes.data(), e.bytes.size()));
  state.SetItemsProcessed(state.iterations() * state.range(0) * 3);
}
BENCHMARK(BM_DecodeToText)->Arg(1000)->Arg(10000);

}  // namespace
