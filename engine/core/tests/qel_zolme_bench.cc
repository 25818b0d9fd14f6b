// Work items per second through the facade: a small work item (select one resource by name,
// filter it by a variable, query its variables) on an engine holding 10,000 resources; and a
// policy's relationships declared one by one as the bridge does (select, add, end the work item)
// on an engine with a relationship class.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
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

// N resources in chains of 100, each resource "DependsOn" the next one of its chain, declared
// from each chain's tail up, one relationship per facade sequence; timed per relationship.
void BM_DeclareRelationshipsThroughTheFacade(benchmark::State& state) {
  static std::string root = "/tmp/zq_zolme_bench_XXXXXX";
  if (::mkdtemp(root.data())) ::setenv("ZQ_ROOT", root.c_str(), 1);
  const int resources = int(state.range(0));
  constexpr int cuChain = 100;
  std::vector<std::string> ids;
  for (int i = 0; i < resources; ++i) ids.push_back("C" + std::to_string(i / cuChain) + "/" + std::to_string(i));
  int declared = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = std::make_unique<Qel_ZOLME>();
    QelStructure* s = QelStructure::current;
    s->createRelationshipClass("Dependencies")->addRelationship("DependsOn", QelRelationship::FORWARD, 0);
    for (const std::string& id : ids) s->addResource(new QelResourceInstance(static_cast<QelConfig::Source*>(nullptr)), id.c_str());
    state.ResumeTiming();
    declared = 0;
    for (int top = 0; top < resources; top += cuChain) {
      for (int i = std::min(top + cuChain, resources) - 2; i >= top; --i) {
        char* dependent = ids[i].data();
        Qel_String_Array_Structure selection{1, &dependent};
        (void)engine->Qel_Ins_Update_Configuration("POLICY", QelConfig::PartialUpdate);
        (void)engine->Qel_Ins_Clear_Resource_Selection();
        (void)engine->Qel_Ins_Add_By_Name(&selection);
        declared += engine->Qel_Ins_Add_Relationship("DependsOn", ids[i + 1].c_str()) == 0 ? 1 : 0;
        (void)engine->Qel_Ins_Complete_Configuration();
        (void)engine->Qel_Ins_End_Workitem(nullptr, nullptr, nullptr);
      }
    }
    state.PauseTiming();
    engine.reset();
    state.ResumeTiming();
  }
  if (declared != resources - resources / cuChain) state.SkipWithError("not every relationship was declared");
  state.SetItemsProcessed(state.iterations() * declared);
}
BENCHMARK(BM_DeclareRelationshipsThroughTheFacade)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
