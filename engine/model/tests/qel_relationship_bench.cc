// The loop check over a chain of resources (linear in resources and links) and the aggregation
// of one dependent resource over many partners.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/agent/qel_resource_instance.h"
#include "engine/core/qel_structure.h"

namespace {

using Rel = QelRelationship;

struct Engine {
  QelPart::Structure part;
  QelPart::Request request;
  std::unique_ptr<QelStructure> structure = std::make_unique<QelStructure>();
  QelResource* make(const std::string& id) {
    auto* r = new QelResourceInstance(static_cast<QelConfig::Source*>(nullptr));
    structure->addResource(r, id.c_str());
    return r;
  }
  ~Engine() { structure.reset(); }
};

void BM_LoopCheckChain(benchmark::State& state) {
  Engine e;
  std::vector<QelResource*> chain;
  for (int i = 0; i < state.range(0); ++i) chain.push_back(e.make("R" + std::to_string(i)));
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    chain[i]->addRelationship("DependsOn", chain[i + 1]->getId().getHandle(), chain[i + 1]);
  }
  e.structure->createRelationshipClass("Dependencies")->addRelationship("DependsOn", Rel::FORWARD, 0);
  for (auto _ : state) e.structure->checkForRelationshipLoops();
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoopCheckChain)->RangeMultiplier(4)->Range(64, 4096)->Complexity();

void BM_AggregateOverPartners(benchmark::State& state) {
  Engine e;
  QelResource* a = e.make("A");
  Rel::Condition* c = e.structure->getRelConTrigger()->createCondition(
      "up", "DependsOn", Rel::FORWARD, QelTrigger::Correlation::twoStateCorrelation, 0);
  QelImmStr var("state", e.structure->dictionary());
  c->addLocalOperator(QelTrigger::Correlation::Operator::opEquals << 8, var.getHandle(), nullptr, 1);
  std::vector<QelResource*> partners;
  for (int i = 0; i < state.range(0); ++i) {
    QelResource* p = e.make("P" + std::to_string(i));
    p->setVarInt("state", 1);
    a->addRelationship("DependsOn", p->getId().getHandle(), p);
    partners.push_back(p);
  }
  e.structure->evaluateCorrelations();
  unsigned flip = 0;
  for (auto _ : state) {
    partners[0]->setVarInt("state", flip ^= 1);
    e.structure->evaluateCorrelations();
    benchmark::DoNotOptimize(a->getVarInt("%fd:up"));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AggregateOverPartners)->RangeMultiplier(4)->Range(16, 1024)->Complexity();

}  // namespace
