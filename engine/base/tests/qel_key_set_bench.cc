// The B-tree key set against std::set and a reference B-tree set: insert, lookup, ordered walk and
// remove of N random 64-bit keys (N = 10^3, 10^5, 10^6). Items per second are reported per key.

#include <algorithm>
#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include <benchmark/benchmark.h>

#ifdef ZQ_HAVE_ABSL
#include <absl/container/btree_set.h>
#endif

#include "engine/base/qel_typed_sets.h"

namespace {

using Key = std::uintptr_t;

// Builds the keys for a size on first use and returns the same ones afterwards, so the containers
// are compared on equal input. Sizes other than 1000 and 100000 share slot 2; a fourth size needs
// a slot of its own, or two sizes would keep replacing each other's keys.
const std::vector<Key>& keys(size_t n) {
  static std::vector<Key> cache[3];
  std::vector<Key>& v = cache[n == 1000 ? 0 : n == 100000 ? 1 : 2];
  if (v.size() != n) {
    std::mt19937_64 rng(42);
    // The set drops repeated random numbers, so filling goes on until there are n distinct keys.
    std::set<Key> seen;
    while (seen.size() < n) seen.insert(rng());
    v.assign(seen.begin(), seen.end());
    // The keys come out of the set in ascending order; without the shuffle the inserts would
    // measure sorted input.
    std::shuffle(v.begin(), v.end(), rng);
  }
  return v;
}

// Uniform access to the containers under test.
template <class S>
struct Std {
  S s;
  void add(Key k) { s.insert(k); }
  bool find(Key k) const { return s.find(k) != s.end(); }
  void remove(Key k) { s.erase(k); }
  Key walk() const {
    Key sum = 0;
    for (Key k : s) sum += k;
    return sum;
  }
};

// Offers the same four operations as Std, so one benchmark template serves both kinds of
// container.
template <class S>
struct Qel {
  S s;
  void add(Key k) { s.add(k); }
  bool find(Key k) const { return s.containsElementWithKey(k); }
  void remove(Key k) { s.remove(k); }
  Key walk() const {
    Key sum = 0;
    typename S::Cursor c(s);
    for (c.setToFirst(); c.isValid(); c.setToNext()) sum += c.element();
    return sum;
  }
};

using QelLarge = Qel<QelGlobHeapPtrSet<Key, 128, 64>>;  // large collections' shape
using QelNumbers = Qel<QelGlobHeapPtrSet<Key, 128, 32>>;  // the heap number sets' shape
using QelSmall = Qel<QelGlobHeapPtrSet<Key, 8, 4>>;      // the commonest shape
// The engine's other small shapes.
using Qel16x4 = Qel<QelGlobHeapPtrSet<Key, 16, 4>>;
using Qel32x8 = Qel<QelGlobHeapPtrSet<Key, 32, 8>>;
using Qel64x8 = Qel<QelGlobHeapPtrSet<Key, 64, 8>>;
using StdSet = Std<std::set<Key>>;
#ifdef ZQ_HAVE_ABSL
using AbslSet = Std<absl::btree_set<Key>>;
#endif

template <class C>
void BM_Insert(benchmark::State& state) {
  const auto& ks = keys(state.range(0));
  for (auto _ : state) {
    // The container is made and destroyed inside the timed loop, so the insert figure includes its
    // teardown.
    C c;
    for (Key k : ks) c.add(k);
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(state.iterations() * ks.size());
}

template <class C>
void BM_Lookup(benchmark::State& state) {
  const auto& ks = keys(state.range(0));
  C c;
  for (Key k : ks) c.add(k);
  // Probes in another order than the keys were added, so lookups don't follow the insertion
  // pattern.
  std::vector<Key> probe(ks);
  std::shuffle(probe.begin(), probe.end(), std::mt19937_64(7));
  for (auto _ : state) {
    size_t hits = 0;
    for (Key k : probe) hits += c.find(k);
    benchmark::DoNotOptimize(hits);
  }
  state.SetItemsProcessed(state.iterations() * ks.size());
}

template <class C>
void BM_Walk(benchmark::State& state) {
  const auto& ks = keys(state.range(0));
  C c;
  for (Key k : ks) c.add(k);
  for (auto _ : state) benchmark::DoNotOptimize(c.walk());
  state.SetItemsProcessed(state.iterations() * ks.size());
}

template <class C>
void BM_Remove(benchmark::State& state) {
  const auto& ks = keys(state.range(0));
  std::vector<Key> order(ks);
  std::shuffle(order.begin(), order.end(), std::mt19937_64(9));
  for (auto _ : state) {
    state.PauseTiming();
    // Kept on the heap so that its destruction, like the filling, can be placed where the timer is
    // paused; only the removals are timed.
    auto* c = new C;
    for (Key k : ks) c->add(k);
    state.ResumeTiming();
    for (Key k : order) c->remove(k);
    state.PauseTiming();
    delete c;
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * ks.size());
}

// Starts with an arrow because it is chained onto the registration that BENCHMARK returns.
#define ZQ_SIZES ->Arg(1000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMicrosecond)
#define ZQ_ALL(C)                  \
  BENCHMARK(BM_Insert<C>) ZQ_SIZES; \
  BENCHMARK(BM_Lookup<C>) ZQ_SIZES; \
  BENCHMARK(BM_Walk<C>) ZQ_SIZES;   \
  BENCHMARK(BM_Remove<C>) ZQ_SIZES;

ZQ_ALL(QelLarge)
ZQ_ALL(QelNumbers)
ZQ_ALL(QelSmall)
BENCHMARK(BM_Lookup<Qel16x4>) ZQ_SIZES;
BENCHMARK(BM_Lookup<Qel32x8>) ZQ_SIZES;
BENCHMARK(BM_Lookup<Qel64x8>) ZQ_SIZES;
ZQ_ALL(StdSet)
#ifdef ZQ_HAVE_ABSL
ZQ_ALL(AbslSet)
#endif

}  // namespace
