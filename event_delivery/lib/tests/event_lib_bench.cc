// Speed of the client library's hot paths: a disabled diagnostic, regular-expression matching,
// a filter decision on an event, normalisation and UTF-8 conversion of an event text.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "event_delivery/lib/ed_diag.h"
#include "event_delivery/lib/ed_filter.h"
#include "event_delivery/lib/ed_text.h"
#include "event_delivery/lib/krt_regex.h"
#include "event_delivery/lib/tis_codeset.h"

namespace {

// The filler adds 17 characters a round, so the text is a little longer than asked: for 256 it
// grows from 45 to 266, and the ending makes it 271.
std::string event_text(size_t n) {
  std::string e = "DiskFull;severity=CRITICAL;origin=node1;msg='";
  while (e.size() < n) e += "the disk is full ";
  return e + "';END";
}

void BM_DisabledDiagnostic(benchmark::State& state) {
  // Nothing in this program calls EdDiag_init, so the loop times a message that is turned away.
  for (auto _ : state) ED_DIAG(ED_DIAG_TR2, "ed_tc", "value %d", 42);
}
BENCHMARK(BM_DisabledDiagnostic);

void BM_RegexMatch(benchmark::State& state) {
  // Each filler phrase holds "full " but only the last is followed by the quote and END, so the
  // matcher meets many false starts before it succeeds.
  krt_regexp* r = krt_regcomp("(full|empty) *';END$");
  std::string text = event_text(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(krt_regexec(r, text.c_str()));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
  free(r);
}
BENCHMARK(BM_RegexMatch)->Arg(256)->Arg(4096);

void BM_FilterDecision(benchmark::State& state) {
  AgentInfo* info = ac_create();
  ac_set_key_value(info, "NO_UTF8_CONVERSION", "YES");
  // The event matches this filter, while the next one fails on its class.
  mox_add_filter(info, "Class=re:'^Disk';severity=CRITICAL", ED_FILTER_SUBMISSION);
  mox_add_filter(info, "Class=Other;origin=re:'node[0-9]+'", ED_FILTER_SUBMISSION);
  std::string text = event_text(512);
  for (auto _ : state) benchmark::DoNotOptimize(common_filter_event(info, text.c_str(), ED_FILTER_SUBMISSION));
  ac_destroy(info);
}
BENCHMARK(BM_FilterDecision);

void BM_NormaliseAndConvert(benchmark::State& state) {
  std::string text = event_text(1024);
  for (auto _ : state) {
    char* u = mox_to_utf8_l(text.data(), text.size(), &utf8_cs);
    // The size of the original text also fits the converted one, because the text is pure ASCII
    // and keeps its length.
    char* n = mox_normalize_msg(u, text.size());
    free(u);
    free(n);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NormaliseAndConvert);

}  // namespace
