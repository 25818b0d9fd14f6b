// The loop check over a chain of resources (linear in resources and links), the cost of adding
// one relationship on an engine with and without a relationship class (and of defining a whole
// policy's relationships one by one, as the bridge does), the aggregation of one dependent
// resource over many partners, many resources linked to one, and one more resource defined on a
// node that holds many.
#include <benchmark/benchmark.h>

#include <algorithm>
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
  Rel::Class* c = e.structure->createRelationshipClass("Dependencies");
  c->addRelationship("DependsOn", Rel::FORWARD, 0);
  // The whole-graph check (a class whose entries grew); later pairs are checked where they are.
  for (auto _ : state) c->checkForRelationshipLoops();
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LoopCheckChain)->RangeMultiplier(4)->Range(64, 4096)->Complexity();

// N resources in chains of 100 ("C<chain>/<i>" DependsOn "C<chain>/<i+1>"), built from the tail
// as a policy declares them: each new resource depends on the chain below it. With a class over
// "DependsOn" when asked; each link is followed by the loop check, as the next evaluation starts.
struct Chains : Engine {
  static constexpr int cuLength = 100;
  Chains(int resources, bool withClass) {
    if (withClass) structure->createRelationshipClass("Dependencies")->addRelationship("DependsOn", Rel::FORWARD, 0);
    for (int i = 0; i < resources; ++i) all.push_back(make("C" + std::to_string(i / cuLength) + "/" + std::to_string(i)));
    structure->checkForRelationshipLoops();
  }
  void link(int i, bool check) {
    all[i]->addRelationship("DependsOn", all[i + 1]->getId().getHandle(), all[i + 1]);
    if (check) structure->checkForRelationshipLoops();
  }
  // Every chain, each from its tail up; checked link by link, or once at the end.
  void linkAll(bool eachChecked) {
    for (int top = 0; top < int(all.size()); top += cuLength) {
      for (int i = std::min(top + cuLength, int(all.size())) - 2; i >= top; --i) link(i, eachChecked);
    }
    structure->checkForRelationshipLoops();
  }
  std::vector<QelResource*> all;
};

// One more relationship on a whole policy, to the first resource of the next chain: from the
// first resource of a chain (nothing above it: the search ends at once) or from its last one
// (the whole chain above it and the whole next chain below: the search walks both). The link
// is removed again, untimed.
void BM_AddOneRelationship(benchmark::State& state) {
  Chains e(int(state.range(0)), state.range(1) != 0);
  e.linkAll(false);
  QelImmStr relId("DependsOn", e.structure->dictionary());
  int chain = 0;
  const int chains = int(e.all.size()) / Chains::cuLength;
  const int fromOffset = state.range(2) != 0 ? Chains::cuLength - 1 : 0;
  for (auto _ : state) {
    QelResource* from = e.all[chain * Chains::cuLength + fromOffset];
    QelResource* to = e.all[((chain + 1) % chains) * Chains::cuLength];
    from->addRelationship(relId.getHandle(), to->getId().getHandle(), to);
    e.structure->checkForRelationshipLoops();
    state.PauseTiming();
    from->removeRelationship(relId.getHandle(), to->getId().getHandle(), 0);
    chain = (chain + 1) % chains;
    state.ResumeTiming();
  }
  state.counters["resources"] = double(e.all.size());
}
BENCHMARK(BM_AddOneRelationship)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}, {0, 1}})
    ->ArgNames({"resources", "class", "fromTail"})
    ->Unit(benchmark::kMicrosecond);

// A whole policy's relationships defined one by one, each followed by the check; per relationship.
void BM_DefineRelationshipsOneByOne(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto e = std::make_unique<Chains>(int(state.range(0)), state.range(1) != 0);
    state.ResumeTiming();
    e->linkAll(true);
    state.PauseTiming();
    e.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * (state.range(0) - state.range(0) / Chains::cuLength));
}
BENCHMARK(BM_DefineRelationshipsOneByOne)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->ArgNames({"resources", "class"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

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

// One more resource on a node that holds N already, as a define adds one: its link queues the
// node's "is any resource on it active" (an OR over the node's backward links, none active), and
// the evaluation answers it. With tallies (the default) or walking every link (tallies off).
void BM_DefineOnANode(benchmark::State& state) {
  const unsigned saved = Rel::cv_uTallyMinLinks;
  if (state.range(1) == 0) Rel::cv_uTallyMinLinks = ~0u;
  {
    Engine e;
    e.structure->getRelDepTrigger()->createDependency("active", Rel::BACKWARD, Rel::Dependency::relOR,
                                                       QelTrigger::Correlation::twoStateCorrelation, 1);
    Rel::Condition* c = e.structure->getRelConTrigger()->createCondition(
        "active", "RunsOn", Rel::BACKWARD, QelTrigger::Correlation::twoStateCorrelation, 0);
    QelImmStr var("state", e.structure->dictionary());
    c->addLocalOperator(QelTrigger::Correlation::Operator::opEquals << 8, var.getHandle(), nullptr, 1);
    QelResource* node = e.make("node");
    int made = 0;
    auto one = [&] {
      QelResource* r = e.make("R" + std::to_string(made++));
      r->addRelationship("RunsOn", node->getId().getHandle(), node);
      e.structure->evaluateCorrelations();
    };
    for (int i = 0; i < state.range(0); ++i) one();
    for (auto _ : state) one();
    benchmark::DoNotOptimize(node->getVarInt("%bd:active"));
  }
  Rel::cv_uTallyMinLinks = saved;
}
BENCHMARK(BM_DefineOnANode)
    ->ArgsProduct({{1000, 10000, 40000}, {0, 1}})
    ->ArgNames({"resources", "tallied"})
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(2000);

}  // namespace

// Many resources related to one (a node's or a shared supporter's backward links): the links
// arrive in the order the resources were defined, or shuffled.
void BM_ManyLinksToOne(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    auto e = std::make_unique<Engine>();
    QelResource* hub = e->make("hub");
    std::vector<QelResource*> all;
    for (int i = 0; i < state.range(0); ++i) all.push_back(e->make("M" + std::to_string(i)));
    if (state.range(1) != 0) std::reverse(all.begin(), all.end());
    state.ResumeTiming();
    for (QelResource* r : all) r->addRelationship("DependsOn", hub->getId().getHandle(), hub);
    state.PauseTiming();
    e.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ManyLinksToOne)->ArgsProduct({{10000, 100000}, {0, 1}})->Unit(benchmark::kMillisecond);
