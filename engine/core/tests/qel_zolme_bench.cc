// Work items per second through the facade: a small work item (select one resource by name,
// filter it by a variable, query its variables) on an engine holding 10,000 resources.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "engine/agent/qel_resource_instance.h"
#include "engine/core/qel_zolme.h"
#include "engine/dv/testing/qel_dv_builder.h"
#include "engine/pcode/qel_pcode.h"

namespace {

void BM_SmallWorkItemOn10000Resources(benchmark::State& state) {
  static std::string root = "/tmp/zq_zolme_bench_XXXXXX";
  if (::mkdtemp(root.data())) ::setenv("ZQ_ROOT", root.c_str(), 1);
  Qel_ZOLME engine;
  QelStructure* s = QelStructure::current;
  for (int i = 0; i < 10000; ++i) {
    auto* r = new QelResourceInstance(static_cast<QelConfig::Source*>(nullptr));
    const std::string id = "Group" + std::to_string(i / 100) + "/Res" + std::to_string(i);
    s->addResource(r, id.c_str());
    r->setVar("status/observed", unsigned(1u << (i % 4)), "state");
  }
  QelDvBuilder b;
  b.procedure("MAIN");
  b.record(QelPCode::instAddByName, {1, b.str("Group42/*")});
  b.record(QelPCode::instFilterByNumVariable, {1, b.str("status/observed"), 2});
  b.record(QelPCode::instQueryData, {60, 1, 0x80000001, 0, 1, 0x1011, 0, 4, 0x2011, 0x2020, 0x2031, 0x2040});
  const std::vector<std::uint32_t> item = b.build(false, false);
  std::vector<std::uint32_t> words;
  for (auto _ : state) {
    words = item;  // the reader converts the vector in place
    char* response = nullptr;
    int length = 0;
    const int rc = engine.executeWorkitem(words.data(), int(words.size() * 4), &response, &length);
    if (rc > 4) state.SkipWithError("work item failed");
    delete[] response;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmallWorkItemOn10000Resources)->Unit(benchmark::kMicrosecond);

}  // namespace
