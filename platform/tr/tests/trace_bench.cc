// Cost of trace points: one whose level is off (the common case in production) and one that
// is written to a trace file, unbuffered and buffered, from one thread and from several; and the
// formatting of the usual lines alone, by the direct rendering and by the general route
// (parse, collect, render: how every line was formatted before), side by side.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <memory>
#include <string>

#include "platform/cu/cu_format.h"
#include "platform/cu/cu_handle.h"
#include "platform/tr/trace.h"
#include "testing/test_env.h"

namespace {

const qopl_trace::tr_category_t kCats[] = {{0, "Errors", 1, 1}, {1, "Info", 0, 0}};

void BM_RecordFiltered(benchmark::State& state) {
  zq::testing::TempRoot root;
  qopl_trace::TraceManager manager;
  manager.setFileName("/var/zq/bench/trace");
  auto* c = manager.newComponent("_BEN", kCats, 2);
  int k = 0;
  for (auto _ : state) c->recordFmtString(1, 2, 1, "value %d text %s", ++k, "abc");
}
BENCHMARK(BM_RecordFiltered);

// One manager for all threads of a run, set up and torn down by the first.
struct Shared {
  std::unique_ptr<zq::testing::TempRoot> root;
  std::unique_ptr<qopl_trace::TraceManager> manager;
  qopl_trace::TrComponent* component = nullptr;
} gShared;

// Argument bufferedArg of the run says whether the file is buffered.
void setUp(const benchmark::State& state, int bufferedArg = 0) {
  if (state.thread_index() != 0) return;
  gShared.root = std::make_unique<zq::testing::TempRoot>();
  gShared.manager = std::make_unique<qopl_trace::TraceManager>();
  gShared.manager->setFileName("/var/zq/bench/trace");
  gShared.manager->setSize(1 << 20);
  gShared.manager->setBuffered(state.range(bufferedArg) != 0);
  gShared.component = gShared.manager->newComponent("_BEN", kCats, 2);
}

void tearDown(const benchmark::State& state) {
  if (state.thread_index() != 0) return;
  gShared.manager.reset();
  gShared.root.reset();
}

// Argument: 0 unbuffered, 1 buffered.
void BM_RecordWritten(benchmark::State& state) {
  setUp(state);
  int k = 0;
  for (auto _ : state) gShared.component->recordFmtString(0, 1, 1, "value %d text %s", ++k, "abc");
  tearDown(state);
}
BENCHMARK(BM_RecordWritten)->ArgName("buffered")->Arg(0)->Arg(1)->Threads(1)->Threads(4);

// The trace code alone: a text already formatted.
void BM_RecordString(benchmark::State& state) {
  setUp(state);
  for (auto _ : state) gShared.component->recordString(0, 1, 1, "value 42 text abc of a usual length");
  tearDown(state);
}
BENCHMARK(BM_RecordString)->ArgName("buffered")->Arg(0)->Arg(1)->Threads(1)->Threads(4);

// The engine's usual line: a binder history line naming a resource and a variable.
void BM_RecordDaemonLine(benchmark::State& state) {
  setUp(state);
  zq_resource_handle_t h = cu_make_resource_handle_1(2, 1, 0x10, 5, true);
  int k = 0;
  for (auto _ : state) {
    gShared.component->recordFmtString(0, 1, 4711, "bind: rsrc %r variable OpState value %d from %s",
                                       &h, ++k & 7, "NRV.Application:web-01");
  }
  tearDown(state);
}
BENCHMARK(BM_RecordDaemonLine)->ArgName("buffered")->Arg(0)->Arg(1)->Threads(1)->Threads(4);

// ---- Formatting alone ----

// Formats into out by the general route (a list of pieces, kept copies of the arguments, a
// snprintf a conversion, a new string: how every line was formatted before) or directly (into a
// buffer reused from line to line, as the trace component does).
void formatBy(bool general, std::string& out, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  if (general) {
    cu_fmt::Format f = cu_fmt::parse(format, true);
    out = cu_fmt::renderOrLiteral(format, f, cu_fmt::collect(f, ap));
  } else {
    out.clear();
    cu_fmt::vformatTo(out, format, ap, true);
  }
  va_end(ap);
}

// The lines a new master writes most at a takeover. Argument 0: the general route, 1: direct.
const char kFindValues[] = "FindValues: Found String: NRV.Application:web-01/Float/IBM.Application";
const char kHistory[] =
    "ZOLME-Hist for NRV.Application:web-01/Float/IBM.Application: BINDER: bind set member "
    "NRV.ServiceIP:ip-01/Float/IBM.ServiceIP placed on node n02";
const zq_resource_handle_t kHandle = cu_make_resource_handle_1(2, 1, 0x10, 5, true);

template <class Line>
void formatCase(benchmark::State& state, Line line) {
  const bool general = state.range(0) == 0;
  std::string out;
  int k = 0;
  for (auto _ : state) {
    line(general, out, ++k);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetLabel(general ? "general route (before)" : "direct (after)");
}

// The bridge's and the engine's lines: a text built by the caller, traced as "%s". Second
// argument: 0 the bridge's FindValues line, 1 an engine history line.
void BM_FormatTextLine(benchmark::State& state) {
  const char* text = state.range(1) == 0 ? kFindValues : kHistory;
  formatCase(state, [text](bool general, std::string& out, int) { formatBy(general, out, "%s", text); });
}
BENCHMARK(BM_FormatTextLine)->ArgNames({"direct", "history"})->ArgsProduct({{0, 1}, {0, 1}});

// A daemon line with a few arguments.
void BM_FormatDaemonLine(benchmark::State& state) {
  formatCase(state, [](bool general, std::string& out, int k) {
    formatBy(general, out, "UpdCtl::bgnUpdate() update %d (%s) begun: %s, %zu waiting, flags 0x%08x", k,
             "ReplaceConfig", "node n02 joined", size_t(3), 0x1f04u);
  });
}
BENCHMARK(BM_FormatDaemonLine)->ArgName("direct")->Arg(0)->Arg(1);

// The engine's binder line with a handle.
void BM_FormatHandleLine(benchmark::State& state) {
  formatCase(state, [](bool general, std::string& out, int k) {
    formatBy(general, out, "bind: rsrc %r variable OpState value %d from %s", &kHandle, k & 7, "NRV.Application:web-01");
  });
}
BENCHMARK(BM_FormatHandleLine)->ArgName("direct")->Arg(0)->Arg(1);

// Widths, precisions and a floating point number (left to snprintf on both routes).
void BM_FormatFieldsLine(benchmark::State& state) {
  formatCase(state, [](bool general, std::string& out, int k) {
    formatBy(general, out, "%-32s %8u %04x %.15s %5.2f", "IBM.Application", unsigned(k), 0xbeefu,
             "a longer text cut here", 1.5);
  });
}
BENCHMARK(BM_FormatFieldsLine)->ArgName("direct")->Arg(0)->Arg(1);

// ---- The daemon's usual line end to end: format, then write to the trace file ----

// The way the trace component recorded a formatted entry before: a string from the general route.
void recordGeneral(qopl_trace::TraceComponent* c, int category, int level, int id, const char* format, ...) {
  if (!c->isOn(category, level)) return;
  va_list ap;
  va_start(ap, format);
  cu_fmt::Format f = cu_fmt::parse(format, true);
  c->recordEntry(category, level, id, cu_fmt::renderOrLiteral(format, f, cu_fmt::collect(f, ap)));
  va_end(ap);
}

// Arguments: route (0 general, 1 direct), buffered file (0, 1), line (0: the bridge's FindValues
// line, as droma_trace gives it to the component; 1: a daemon line with a few arguments).
void BM_DaemonLineEndToEnd(benchmark::State& state) {
  setUp(state, 1);
  const bool direct = state.range(0) != 0;
  const char* f = "UpdCtl::bgnUpdate() update %d (%s) begun: %s, %zu waiting, flags 0x%08x";
  int k = 0;
  for (auto _ : state) {
    if (state.range(2) == 0) {
      if (direct) {
        gShared.component->recordFmtString(0, 1, 220, "%s", kFindValues);
      } else {
        recordGeneral(gShared.component, 0, 1, 220, "%s", kFindValues);
      }
    } else if (direct) {
      gShared.component->recordFmtString(0, 1, 1100, f, ++k, "ReplaceConfig", "node n02 joined", size_t(3), 0x1f04u);
    } else {
      recordGeneral(gShared.component, 0, 1, 1100, f, ++k, "ReplaceConfig", "node n02 joined", size_t(3), 0x1f04u);
    }
  }
  state.SetLabel(direct ? "direct (after)" : "general route (before)");
  tearDown(state);
}
BENCHMARK(BM_DaemonLineEndToEnd)
    ->ArgNames({"direct", "buffered", "line"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}});

}  // namespace
